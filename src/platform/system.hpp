// Machine facts that depend on the machine: known folders, the temporary
// folder, the clock, the user's preferred languages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.hpp"
#include "base/result.hpp"

namespace installer::platform {

enum class KnownFolder : std::uint8_t {
  ProgramFilesX64,  // <root>/Program Files
  Windows,          // <root>/Windows
  ProgramData,      // <root>/ProgramData
  CommonPrograms,   // <root>/ProgramData/Microsoft/Windows/Start Menu/Programs
  CommonStartup,    // .../Start Menu/Programs/Startup
  PublicDesktop,    // <root>/Users/Public/Desktop
};

// The folder's path (created when missing), or the HRESULT of the failure.
Expected<Path, std::int32_t> known_folder(KnownFolder folder);

// The temporary folder, with a trailing separator as the system gives it, or the
// Win32 error of the failure.
Expected<Path, std::uint32_t> temp_path();

// UTC time as the system clock gives it.
struct SystemTime {
  std::uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0,
                milliseconds = 0, day_of_week = 0;
};
SystemTime system_time_utc();

// The user's preferred languages as BCP-47 tags, most preferred first
// ("de-DE", "en-US"), or the HRESULT of the failure.
Expected<std::vector<std::string>, std::int32_t> preferred_languages();

// The environment variable that fixes the number of workers of parallel work
// (a number from 1 up), for tests and measurements.
inline constexpr std::string_view kWorkersVariable = "INSTALLER_WORKERS";

// How many threads parallel work (such as extracting the payload) should use:
// the processors this process may run on, or the number set in
// INSTALLER_WORKERS (or by `set_worker_count`); never more than `limit`,
// never fewer than 1. A setting that is not a positive number is ignored.
unsigned worker_count(unsigned limit);

// The value of an environment variable of this process; nothing when unset.
std::optional<std::string> environment_variable(std::string_view name);

// Tests fix the machine-dependent values here; cleared by passing nothing.
struct SystemOverrides {
  std::optional<SystemTime> time;
  std::optional<std::vector<std::string>> languages;
};
void set_system_overrides(std::optional<SystemOverrides> overrides);

// Tests fix the number of workers here, before the environment's setting;
// cleared by passing nothing.
void set_worker_count(std::optional<unsigned> workers);

}  // namespace installer::platform
