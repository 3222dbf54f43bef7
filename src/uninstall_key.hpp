// The release's uninstall entry under the machine's list of installed
// programs (written, opened, deleted), and the walk over every uninstall entry
// that lists the family's installed products for the plug-in page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.hpp"
#include "error.hpp"
#include "installable.hpp"
#include "platform/registry.hpp"

namespace installer {

// SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall of HKEY_LOCAL_MACHINE.
inline constexpr std::string_view kUninstallListPath =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// The entry path of a key name: the uninstall list, "\" and the name.
std::string uninstall_entry_path(std::string_view key_name);

// Creates or opens the entry and writes its eleven values inside one registry
// transaction; on any failure the registry is as before. `extra_uninstall_argument`
// is added to UninstallString after a blank. Failures: `Io` (transaction, key,
// commit), `RegistryEncodeError` (a value, or a path that is not text).
Result<void> write_uninstall_key(const Path& install_location, const Path& installer_path,
                                 std::string_view key_name, std::string_view display_name,
                                 const std::optional<std::string>& extra_uninstall_argument,
                                 std::uint32_t estimated_size_kib, bool modifiable);

// Opens the entry for reading. Any failure is `RegistryEncodeError`
// "Could not find Uninstall key"; a failure other than a missing key is logged.
Result<platform::registry::Key> open_uninstall_key(std::string_view key_name);

// Deletes the entry with its values and sub-keys; a missing entry is `Io`.
Result<void> delete_uninstall_key(std::string_view key_name);

// The family's installed products, sorted by product (several products last).
Result<std::vector<Installable>> find_installed_products();

struct VersionedExeName {
  std::string base;
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  bool operator==(const VersionedExeName&) const = default;
};
// The version in an executable's name: "qdorbika20253.exe" gives (qdorbika, 2025, 3).
VersionedExeName parse_versioned_exe_name(std::string_view file_name);

}  // namespace installer
