#include "redistributable.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "defaults.hpp"
#include "error.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"

namespace installer {

namespace {

constexpr const char* kTarget = "installer::redistributable";

// Exit codes of the redistributable installer that mean success.
constexpr std::int32_t kInstalled = 0;
constexpr std::int32_t kAlreadyInstalled = 1638;     // a same or newer version is installed
constexpr std::int32_t kRestartStarted = 1641;       // installed, a restart was started
constexpr std::int32_t kRestartRequired = 3010;      // installed, a restart is required

void log_failure(const Error& error) {
  LOG_ERROR(kTarget, "error while executing redistributable installer: {}", fmt_error(error));
}

// Writes the file, runs it and judges its exit code.
void run_one(const Redistributable& row, const Path& file, const Path& dir, bool quiet) {
  if (auto written = decompress_to_file(file, row.data); !written) {
    log_failure(written.error());
    return;
  }
  platform::ProcessOptions options;
  options.program = file;
  options.arguments = {"/install", quiet ? "/quiet" : "/passive", "/norestart"};
  options.working_directory = dir;
  options.no_window = false;       // no extra creation flags
  options.capture_output = false;  // the installer's own standard handles
  auto run = platform::run_process(options);
  if (!run) {
    log_failure(Error::Io{run.error()});
    return;
  }
  switch (run->exit_code) {
    case kInstalled:
    case kRestartStarted:
    case kRestartRequired:
      break;
    case kAlreadyInstalled:
      LOG_WARN(kTarget, "Already installed");
      break;
    default:
      log_failure(Error::UnexpectedReturnCode{"", run->exit_code});
      break;
  }
}

}  // namespace

void install_redistributable(const Path& dir, bool quiet, std::span<const Redistributable> rows) {
  for (const Redistributable& row : rows) {
    auto temp = platform::temp_path();
    if (!temp) {
      log_failure(Error::Windows{WindowsError::from_win32(temp.error())});
      continue;
    }
    const std::string name = fmt::format("{}.{}.exe", row.name, platform::current_process_id());
    LOG_INFO(kTarget, "Installing redistributable {}", name);
    // A folder of its own, so that nobody can put a program at the name first.
    auto folder = platform::create_private_directory(*temp, fmt::format("{}.", package_id()));
    if (!folder) {
      log_failure(Error::DirectoryCreate{folder.error(), *temp});
      continue;
    }
    const Path file = *folder / name;
    run_one(row, file, dir, quiet);
    // The file goes in every case, also when writing or running it failed.
    if (auto removed = platform::remove_file(file); !removed) {
      LOG_ERROR(kTarget, "error while removing redistributable installer executable: {}",
                fmt_error(Error::FileDeletion{removed.error(), file}));
    }
    if (auto removed = platform::remove_directory(*folder); !removed) {
      LOG_ERROR(kTarget, "error while removing redistributable installer executable: {}",
                fmt_error(Error::DirectoryDelete{removed.error(), *folder}));
    }
  }
}

}  // namespace installer
