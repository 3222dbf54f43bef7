// Installed products of the family: which products an installation directory
// holds (from its executables and its installation records), as the record
// that the plug-in page lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "product.hpp"

namespace installer {

// Whether this release's plug-in is in an installed product.
enum class PluginState : std::uint8_t {
  NotInstalled = 0,
  ServicePack = 1,
  Installed = 2,
  // The names the plug-in runs use for the same states.
  Missing = NotInstalled,
  Outdated = ServicePack,
};
using PluginStatus = PluginState;

// One installed product (or group of products) in one directory.
struct Installable {
  std::string name;  // display name, major "." minor; later the entry's DisplayName
  std::string install_location;
  std::string plugin_version;  // DisplayVersion of this release's plug-in entry
  std::vector<std::string> running_processes;
  std::vector<Product> products;  // never empty
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t plugin_patch = 0;  // Patch of this release's plug-in entry
  PluginState plugin_state = PluginState::NotInstalled;
  Product product = Product::QDAll;  // the only product, or QDAll for several

  // The names other callers use for the same fields.
  const std::string& display_name() const { return name; }
  const std::string& install_dir() const { return install_location; }
  const std::string& display_version() const { return plugin_version; }
  std::uint32_t patch() const { return plugin_patch; }
  PluginState plugin_status() const { return plugin_state; }
  // The state as a number: 0 not installed, 1 service pack, 2 installed.
  std::uint8_t source() const { return static_cast<std::uint8_t>(plugin_state); }

  bool operator==(const Installable&) const = default;
};

// Looks into an installation directory: the products whose executables it
// holds, replaced by the products of its one installation record of another
// product when there is exactly one. Nothing when no executable is found;
// `Io` when the directory cannot be listed.
Result<std::optional<Installable>> find_installed_product(std::string_view install_location,
                                                          std::uint32_t major,
                                                          std::uint32_t minor);

// The record for a list of products; nothing for an empty list.
std::optional<Installable> new_installable(std::vector<Product> products, std::uint32_t major,
                                           std::uint32_t minor, std::string install_location);

void set_installable_name(Installable& installable, std::string_view name);

// "Pellora 2026.1 - " + name: the uninstall entry of this release's plug-in in the product.
std::string plugin_uninstall_key_name(const Installable& installable);

// name "." major "." minor: the identity of an entry on the plug-in page.
std::string installable_version_text(const Installable& installable);

// A deep copy (the record owns its texts and lists); absent stays absent. Runs
// get clones, so later refreshes of the page's records never reach them.
inline Installable clone_installable(const Installable& installable) { return installable; }
inline std::optional<Installable> clone_installable(const std::optional<Installable>& installable) {
  return installable;
}

// The names other callers use for the same operations.
inline Result<std::optional<Installable>> scan_installable_dir(std::string_view install_location,
                                                               std::uint32_t major,
                                                               std::uint32_t minor) {
  return find_installed_product(install_location, major, minor);
}
inline std::optional<Installable> installable_from_dir(std::vector<Product> products,
                                                       std::uint32_t major, std::uint32_t minor,
                                                       std::string install_dir) {
  return new_installable(std::move(products), major, minor, std::move(install_dir));
}

}  // namespace installer
