/*
 * Runs the plug-in install of this release into another product's existing directory.
 * silent_plugin_install picks the matching installable and passes it to run_plugin_install. That
 * function either patches the record already in the directory or does an install with rollback,
 * and both paths use the configuration from plugin_install_config. Before anything is written, the
 * directory's install_config.json must carry this product's display name.
 */
#include "plugin.hpp"

#include <utility>

#include "base/log.hpp"
#include "defaults.hpp"
#include "install.hpp"
#include "install_config_builders.hpp"
#include "install_config_check.hpp"
#include "install_config_file.hpp"
#include "patch.hpp"
#include "platform/fs.hpp"
#include "platform/win32_codes.hpp"

namespace installer {

namespace {

constexpr const char* kTarget = "installer::plugin";

Error foreign_record() {
  return Error::ConfigurationError{"Install directory holds another product's installation record"};
}

// Only the application name is compared; the record's version plays no part here.
bool this_release_record(const InstallConfig& record) {
  return record.application_name == kProductDisplayName;
}

// A plug-in install writes and, on failure, removes install_config.json in the
// product's directory: that must never be another product's record. No record
// at all is fine; one that cannot be read is treated as someone else's.
Result<void> check_directory_record(const Path& dir) {
  if (auto meta = platform::metadata(dir / kInstallConfigFileName); !meta) {
    // Only file-not-found counts as no record; access denied or any other metadata failure is
    // refused as foreign.
    if (meta.error().code == static_cast<std::int32_t>(platform::win32::kErrorFileNotFound)) return {};
    return fail(foreign_record());
  }
  auto record = read_install_config(dir);
  if (!record || !this_release_record(*record)) return fail(foreign_record());
  return {};
}

}  // namespace

InstallConfig plugin_install_config(const Path& install_dir, const Path& log_file, Language language) {
  InstallConfig config = new_install_config(install_dir, log_file, language, false);
  // Each builder takes the config by value and returns it extended, so the order is files,
  // directories, resources, then archives.
  config = with_files(std::move(config));
  config = with_directories(std::move(config));
  config = with_resources(std::move(config));
  return with_archives(std::move(config));
}

Result<InstallerWarnings> run_plugin_install(Path log_file, std::optional<Installable> selected,
                                             Language language) {
  if (!selected) return fail(Error::ConfigurationError{"No selected product"});
  const Path dir = path_from_text(selected->install_dir());
  // The patch needs the installed record as its baseline, so it must be read and owned by this
  // release first.
  if (selected->plugin_state == PluginState::ServicePack) {
    auto installed = read_checked_install_config(dir);
    if (!installed) {
      return fail(Error::ConfigurationError{"Could not read config file: " +
                                            install_config_error_text(installed.error())});
    }
    if (!this_release_record(*installed)) return fail(foreign_record());
    return run_patch(plugin_install_config(dir, log_file, language), std::move(*installed), false);
  }
  // Checked before install_with_rollback, so a rollback can never delete another product's record.
  TRY(check_directory_record(dir));
  return install_with_rollback(plugin_install_config(dir, log_file, language));
}

Result<void> silent_plugin_install(bool eula_accepted, std::span<const Installable> installables,
                                   const std::optional<std::string>& install_dir, Path log_file,
                                   Language language) {
  if (!eula_accepted) return fail(Error::MissingTermAndCondition{});
  if (!install_dir) return fail(Error::ConfigurationError{"Please enter install directory"});
  std::optional<Installable> selected;
  for (const Installable& installable : installables) {
    // The directory comparison is plain string equality: "C:\App" never matches "C:\App\". With no
    // match, selected stays empty and the run fails with "No selected product".
    if (installable.install_dir() == *install_dir && installable.major == kMajorVersion &&
        installable.minor == kMinorVersion) {
      LOG_INFO(kTarget, "Found installable matched by install dir and version");
      selected = installable;
      break;
    }
  }
  TRY(run_plugin_install(std::move(log_file), std::move(selected), language));
  return {};
}

}  // namespace installer
