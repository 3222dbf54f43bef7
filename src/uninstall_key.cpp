/*
 * Maintains the product's entry in the machine-wide Uninstall list of the registry, always
 * addressed through the path that uninstall_entry_path builds. write_uninstall_key creates or
 * opens the entry inside a registry transaction, writes every value through write_settings and
 * then commits. open_uninstall_key and delete_uninstall_key reach the same path.
 * find_installed_products enumerates the list's subkeys and turns the entries of this maker into
 * Installable values, sorted by product. parse_versioned_exe_name takes major and minor from the
 * digits of an ".exe" name and also serves to read an entry's display version.
 */
#include "uninstall_key.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "defaults.hpp"
#include "registry_values.hpp"
#include "release_identity.hpp"
#include "windows_error.hpp"

namespace installer {

namespace {

constexpr const char* kTarget = "installer::uninstall_key";

// Wraps text in double quotes without escaping anything inside it.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// The values of the entry, written in this order.
Expected<void, std::string> write_settings(RecordWriter& writer, const Path& install_location,
                                           const std::string& uninstall_string,
                                           const std::string& modify_path,
                                           std::string_view display_name,
                                           std::uint32_t estimated_size_kib, bool modifiable) {
  // Each write goes through TRY, so the first failing value ends the function and the caller never
  // commits.
  TRY(writer.text("DisplayName", display_name));
  TRY(writer.text("DisplayVersion", fmt::format("{}.{}", kMajorVersion, kMinorVersion)));
  TRY(writer.text("Publisher", kMakerName));
  TRY(writer.path("DisplayIcon", install_location / "Qdlogo.ico"));
  TRY(writer.path("InstallLocation", install_location));
  TRY(writer.text("UninstallString", uninstall_string));
  // NoModify is the inverse of `modifiable`; NoRepair is always set.
  TRY(writer.boolean("NoModify", !modifiable));
  TRY(writer.boolean("NoRepair", true));
  TRY(writer.u32("Patch", RELEASE_IDENTITY.patch));
  TRY(writer.u32("EstimatedSize", estimated_size_kib));
  TRY(writer.text("ModifyPath", modify_path));
  return {};
}

// The product's position in the enumeration; entries of several products last.
int sort_key(const Installable& i) {
  // Example: QDAll gets key 99; every other product uses its enum value, so QDAll sorts after any
  // product with a lower value.
  return i.product == Product::QDAll ? 99 : static_cast<int>(i.product);
}

// Completes an installable from its entry and its plug-in entry.
void complete_installable(Installable& installable, const reg::Key& entry) {
  // A missing display name is logged, and the installable keeps the name it came with.
  if (auto name = read_text_value(entry, "DisplayName")) {
    set_installable_name(installable, *name);
  } else {
    LOG_ERROR(kTarget, "Could not read display name {}", system_error_text(name.error()));
  }
  auto plugin = reg::open_key(reg::Hive::LocalMachine,
                              uninstall_entry_path(plugin_uninstall_key_name(installable)),
                              reg::kKeyRead);
  // Without a plug-in entry the plug-in fields stay untouched and nothing is logged.
  if (!plugin) return;
  if (auto patch = read_u32_value(*plugin, "Patch")) {
    installable.plugin_patch = *patch;
  } else {
    LOG_INFO(kTarget, "Could not read patch {}", system_error_text(patch.error()));
  }
  // The plug-in counts as installed as soon as its key opens, even when Patch or DisplayVersion
  // cannot be read.
  installable.plugin_state = PluginState::Installed;
  if (auto version = read_text_value(*plugin, "DisplayVersion")) {
    installable.plugin_version = std::move(*version);
  } else {
    LOG_ERROR(kTarget, "Could not read display version {}", system_error_text(version.error()));
  }
}

// One entry of the walk: an installable, or nothing when the entry is not one
// of the family's or cannot be read (logged).
std::optional<Installable> examine_entry(const reg::Key& list, const std::string& name) {
  auto entry = reg::open_key(list, name, reg::kKeyRead);
  if (!entry) {
    LOG_ERROR(kTarget, "Could not open registry for {}", name);
    return std::nullopt;
  }
  const std::string publisher = read_text_value(*entry, "Publisher").value_or(std::string());
  // An entry whose publisher lacks the maker name, or whose key name contains the product display
  // name, is skipped without a log line.
  if (publisher.find(kMakerName) == std::string::npos ||
      name.find(kProductDisplayName) != std::string::npos) {
    return std::nullopt;
  }
  auto version = read_text_value(*entry, "DisplayVersion");
  if (!version) {
    LOG_ERROR(kTarget, "Could not parse registry: {}", fmt_error(registry_io_error(version.error())));
    return std::nullopt;
  }
  // The version is wrapped as a file name so that parse_versioned_exe_name accepts it. Example:
  // "1.2" becomes "something1.2.exe", whose digits 1 and 2 give major 1 and minor 2.
  const VersionedExeName parsed = parse_versioned_exe_name("something" + *version + ".exe");
  auto location = read_text_value(*entry, "InstallLocation");
  if (!location) {
    LOG_ERROR(kTarget, "Could not parse registry: {}", fmt_error(registry_io_error(location.error())));
    return std::nullopt;
  }
  auto installable = find_installed_product(*location, parsed.major, parsed.minor);
  if (!installable) {
    LOG_ERROR(kTarget, "Could not parse registry: {}", fmt_error(installable.error()));
    return std::nullopt;
  }
  // A lookup that succeeds but finds no product skips the entry without a log line.
  if (!*installable) return std::nullopt;
  complete_installable(**installable, *entry);
  return std::move(*installable);
}

}  // namespace

std::string uninstall_entry_path(std::string_view key_name) {
  return fmt::format("{}\\{}", kUninstallListPath, key_name);
}

Result<void> write_uninstall_key(const Path& install_location, const Path& installer_path,
                                 std::string_view key_name, std::string_view display_name,
                                 const std::optional<std::string>& extra_uninstall_argument,
                                 std::uint32_t estimated_size_kib, bool modifiable) {
  // Paths that are not text fail when their value is written, inside the transaction.
  const std::string installer_text = path_text_lossy(installer_path);
  // Example: with the extra argument "--quiet" this gives the quoted installer path followed by "
  // -u --quiet".
  std::string uninstall_string = quoted(installer_text) + " -u";
  if (extra_uninstall_argument) uninstall_string += " " + *extra_uninstall_argument;
  const bool installer_is_text = path_text(installer_path).has_value();

  auto transaction = TRY(reg::create_transaction(), registry_io_error);
  const auto entry = TRY(reg::create_key_transacted(reg::Hive::LocalMachine,
                                                    uninstall_entry_path(key_name),
                                                    reg::kKeyAllAccess, transaction),
                         registry_io_error);
  LOG_INFO(kTarget, "{}",
           entry.created ? "A new key has been created" : "An existing key has been opened");

  auto writer = TRY(RecordWriter::open(entry.key, transaction), registry_encode_error);
  // The refusal comes only after the key is opened in the transaction, which is then left
  // uncommitted.
  if (!installer_is_text) {
    return fail(registry_encode_error(
        "Could not write value UninstallString: path contains invalid UTF-8 characters"));
  }
  // ModifyPath is the quoted installer path alone, without "-u".
  TRY(write_settings(writer, install_location, uninstall_string, quoted(installer_text),
                     display_name, estimated_size_kib, modifiable),
      registry_encode_error);
  // None of the written values takes effect unless this commit succeeds.
  TRY(transaction.commit(), registry_io_error);
  return {};
}

Result<reg::Key> open_uninstall_key(std::string_view key_name) {
  auto key = reg::open_key(reg::Hive::LocalMachine, uninstall_entry_path(key_name), reg::kKeyRead);
  if (!key) {
    // A missing key is expected and is not logged; every failure to open still returns the same
    // RegistryEncodeError.
    if (!is_missing_key_error(key.error())) {
      LOG_ERROR(kTarget, "Could not open uninstall key {}: {}", key_name,
                windows_error_text(hresult_from_win32(key.error())));
    }
    return fail(Error::RegistryEncodeError{"Could not find Uninstall key"});
  }
  return std::move(*key);
}

Result<void> delete_uninstall_key(std::string_view key_name) {
  // delete_tree removes the key together with all its subkeys.
  TRY(reg::delete_tree(reg::Hive::LocalMachine, uninstall_entry_path(key_name)),
      registry_io_error);
  return {};
}

Result<std::vector<Installable>> find_installed_products() {
  LOG_INFO(kTarget, "Searching for installed products (Publisher: {})", kMakerName);
  const auto list = TRY(reg::open_key(reg::Hive::LocalMachine, kUninstallListPath, reg::kKeyRead),
                        registry_io_error);

  std::vector<Installable> found;
  // The index counts up until the list reports no more items; any other enumeration error skips
  // just that index.
  for (std::uint32_t index = 0;; ++index) {
    auto name = reg::enum_key(list, index);
    if (!name) {
      if (name.error() == reg::kErrorNoMoreItems) break;
      continue;  // a name that cannot be read is skipped
    }
    // The list key is opened again for each entry, and this handle is the one examine_entry gets.
    // If it cannot be reopened, the whole search fails.
    const auto again = TRY(reg::open_key(reg::Hive::LocalMachine, kUninstallListPath, reg::kKeyRead),
                           registry_io_error);
    if (auto installable = examine_entry(again, *name)) found.push_back(std::move(*installable));
  }
  // The stable sort keeps enumeration order among entries with equal keys.
  std::stable_sort(found.begin(), found.end(), [](const Installable& a, const Installable& b) {
    return sort_key(a) < sort_key(b);
  });
  return found;
}

VersionedExeName parse_versioned_exe_name(std::string_view file_name) {
  std::vector<std::uint32_t> digits;
  for (char c : file_name) {
    // Digits are collected across the whole name, before the extension is checked.
    if (c >= '0' && c <= '9') digits.push_back(static_cast<std::uint32_t>(c - '0'));
  }
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || !equals_ignore_ascii_case(file_name.substr(dot + 1), "exe")) {
    return {};
  }
  VersionedExeName out;
  // Two digits give major and minor directly; five give a four-digit major and a one-digit minor,
  // as in "app20231.exe", which gives major 2023 and minor 1. Any other count returns an empty
  // result.
  if (digits.size() == 2) {
    out.major = digits[0];
    out.minor = digits[1];
  } else if (digits.size() == 5) {
    out.major = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
    out.minor = digits[4];
  } else {
    return {};
  }
  const std::string suffix = fmt::format("{}{}.exe", out.major, out.minor);
  // base is set only when the name ends in the major and minor digits followed by ".exe": for
  // "app20231.exe" the suffix "20231.exe" leaves base "app".
  if (file_name.ends_with(suffix)) {
    out.base = std::string(file_name.substr(0, file_name.size() - suffix.size()));
  }
  return out;
}

}  // namespace installer
