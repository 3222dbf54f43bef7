#include "clean.hpp"

#include <optional>
#include <utility>

#include "base/log.hpp"
#include "defaults.hpp"
#include "platform/win32_codes.hpp"
#include "post_uninstall.hpp"
#include "uninstall_key.hpp"

namespace installer {

namespace {

constexpr const char* kTarget = "installer::clean";

// The entry is already gone: the clean has nothing left to do there.
bool entry_missing(const Error& error) {
  const auto* io = error.get<Error::Io>();
  return io != nullptr && io->error.code == static_cast<std::int32_t>(platform::win32::kErrorFileNotFound);
}

}  // namespace

namespace clean {

Result<InstallerWarnings> run() {
  // Every event of the run carries its span, whatever the level: the writers
  // filter by level.
  const LogSpan span("run");
  LOG_INFO(kTarget, "Delete uninstall key from windows registry");
  if (auto deleted = delete_uninstall_key(kReleaseName); !deleted) {
    LOG_ERROR(kTarget, "Could not clean uninstall key: {}", fmt_error(deleted.error()));
    // Anything but a missing entry (access denied, a store that cannot be
    // written) leaves the release registered: that is no success.
    if (!entry_missing(deleted.error())) return fail(std::move(deleted.error()));
  }
  return InstallerWarnings{};
}

}  // namespace clean

Result<void> silent_clean(const std::optional<Path>& install_location) {
  TRY(clean::run());
  if (install_location) {
    if (auto started = start_post_uninstall_script(*install_location); !started) {
      LOG_ERROR(kTarget, "Could not execute post uninstall {}", fmt_error(started.error()));
    }
  }
  return {};
}

}  // namespace installer
