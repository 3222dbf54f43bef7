// The values the installer falls back on when neither the command line nor the
// installed state gives them: installation directory, interface language, log
// file, temporary directory, and the ProgramData folder. None of them fails.
#pragma once

#include <span>
#include <string>

#include "base/paths.hpp"
#include "platform/system.hpp"
#include "product.hpp"
#include "release_identity.hpp"

namespace installer {

// Constants of the release.
inline constexpr std::string_view kMakerName = "Quindle";
inline constexpr std::string_view kProductDisplayName = "Pellora";
inline constexpr std::string_view kReleaseName = "Pellora 2026.1";
inline constexpr std::uint32_t kMajorVersion = 2026;
inline constexpr std::uint32_t kMinorVersion = 1;
inline constexpr std::string_view kInstallerFileName = "pellora2026.1.exe";

// <Program Files>/Quindle/Pellora 2026.1, or an empty path when the Program
// Files folder cannot be found (logged).
Path default_install_dir();

// The interface language from the user's preferred languages; EN when they
// cannot be read (logged) or none of them has interface texts.
Language system_ui_language();

// The first preferred-language tag that starts with a known prefix ("de-",
// "en-", ..., "zh-Hans", case-sensitive) decides; EN when none does.
Language language_from_preferred(std::span<const std::string> tags);

// windows_temp_dir() joined with a new log file name for the current UTC time.
Path default_log_file();

// "Pellora20261-" + the time stamp + ".log".
std::string log_file_name(const platform::SystemTime& time);

// DDMMYYYYhhmmss: every field but the year zero-padded to two digits.
std::string file_time_stamp(const platform::SystemTime& time);

// <Windows>/Temp when it can be read, else the process's temporary folder.
Path windows_temp_dir();

// The ProgramData folder; the system drive's ProgramData when it cannot be found.
Path program_data_dir();

}  // namespace installer
