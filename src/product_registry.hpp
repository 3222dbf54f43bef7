// The product registry: the record's registry entries written in one
// transaction at install and removed at uninstall, and the family's version
// record that decides which installed release owns the shared registrations.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "install_config.hpp"
#include "platform/registry.hpp"
#include "registry_values.hpp"

namespace installer {

// The release that owns a set of shared registrations.
struct InstalledVersion {
  std::string name;
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t priority = 0;

  // major * 10 + minor, wrapping.
  std::uint32_t version_number() const { return major * 10u + minor; }
  bool operator==(const InstalledVersion&) const = default;
};

// InstalledVersion { name: "Pellora", major: 2026, minor: 1, priority: 0 }
std::string installed_version_debug(const InstalledVersion& version);

// The record this release writes: "Pellora", 2026, 1, priority 0.
InstalledVersion this_release_version();
// An install takes shared registrations over from this owner: no priority and
// not newer than this release.
bool may_take_over(const InstalledVersion& owner);
// This release is the recorded owner (the priority is not looked at).
bool is_this_release(const InstalledVersion& owner);

// SOFTWARE\Quindle\Common\LastInstalled under HKEY_LOCAL_MACHINE.
inline constexpr std::string_view kLastInstalledPath = "SOFTWARE\\Quindle\\Common\\LastInstalled";

// Reads the record from a key under HKEY_LOCAL_MACHINE. With `missing_allowed`,
// a key that is not there gives the empty record; any other failure is `Io`.
Result<InstalledVersion> read_last_installed(std::string_view path, bool missing_allowed);

// Writes "name", "major", "minor", "priority" through the writer.
Expected<void, std::string> write_installed_version(RecordWriter& writer,
                                                    const InstalledVersion& version);

// Creates or opens the key in the transaction and writes this release's record
// into it: `Io` when the key fails, `RegistryEncodeError` when the record does.
Result<void> write_installed_version_key(platform::registry::Hive hive, std::string_view path,
                                         platform::registry::Transaction& transaction);

// [HKEY_LOCAL_MACHINE], and HKEY_CURRENT_USER after it for user entries.
std::vector<platform::registry::Hive> registry_hives(bool user_registry);

// A registry path names a key below a hive root: not empty, no leading "\",
// no empty component.
bool valid_registry_path(std::string_view path);

// Uninstalls an old Explorer integration that was installed as a Windows
// Installer package, from both uninstall lists (64-bit first).
Result<void> remove_old_explorer_integration();

// Writes the record's registry entries (and, when this release may take the
// shared ones over, the family's version record) in one transaction.
Result<void> create_registries(const InstallConfig& config);

// Removes what the record's entries wrote: the values they list, then each of
// their keys left empty. Shared entries only when this release owns them.
// Failures are logged.
void remove_registries(const InstallConfig& config);

}  // namespace installer
