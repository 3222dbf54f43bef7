/*
 * Writes and removes the registry entries of an installation record, and keeps the family's shared
 * version record that decides which release owns entries flagged for a version check.
 * create_registries checks every path, reads that record, may uninstall an old Explorer
 * integration through the Windows Installer, and writes the version record and the entries in one
 * registry transaction committed last. remove_registries reads the record again, deletes the
 * listed values per hive through HiveRemoval, prunes keys left empty, and deletes the version
 * record only after that. Removal logs its failures, while installation returns the first one.
 */
#include "product_registry.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "defaults.hpp"
#include "platform/process.hpp"
#include "product.hpp"

namespace installer {

namespace {

// Log target of registry writes and removals; the Explorer integration search and uninstall log
// under the second target.
constexpr const char* kTarget = "installer::product_registry";
constexpr const char* kExplorerTarget = "installer::explorer_integration::registryfunctions";

// The uninstall lists searched for the old Explorer integration, 64-bit view first.
constexpr std::array<std::string_view, 2> kUninstallLists = {
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
    "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"};

std::string join_key_path(std::string_view base, std::string_view name) {
  if (base.ends_with('\\')) return fmt::format("{}{}", base, name);
  return fmt::format("{}\\{}", base, name);
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with hexadecimal digits.
bool is_product_code(std::string_view name) {
  // Each # stands for one hex digit and every other character must match exactly, so only a
  // 38-character braced code passes.
  static constexpr std::string_view kShape = "{########-####-####-####-############}";
  if (name.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (kShape[i] == '#' ? !is_hex(name[i]) : name[i] != kShape[i]) return false;
  }
  return true;
}

// True when any entry carries VersionCheck; only then is the shared version record read.
bool has_version_check(const InstallConfig& config) {
  return std::any_of(config.registries.begin(), config.registries.end(),
                     [](const Registry& r) { return has_flag(r.flags, Flag::VersionCheck); });
}

// An unsigned decimal number: one leading "+" and digits only.
template <class T>
Expected<T, ParseIntError> parse_unsigned(std::string_view text) {
  // An empty text gives Empty, while a lone "+" gives InvalidDigit.
  if (text.empty()) return fail(ParseIntError{ParseIntErrorKind::Empty});
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return fail(ParseIntError{ParseIntErrorKind::InvalidDigit});
  T value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fail(ParseIntError{ParseIntErrorKind::InvalidDigit});
    const T digit = static_cast<T>(c - '0');
    // Overflow is caught before the multiply: for 32 bits, 429496729 followed by 6 gives the bound
    // (4294967295 - 6) / 10 = 429496728, which it exceeds, so PosOverflow; followed by 5 the bound
    // is 429496729 and 4294967295 is stored.
    if (value > (std::numeric_limits<T>::max() - digit) / 10) {
      return fail(ParseIntError{ParseIntErrorKind::PosOverflow});
    }
    value = static_cast<T>(value * 10 + digit);
  }
  return value;
}

Result<void> write_value(const reg::Key& key, const RegistryValue& value) {
  LOG_INFO(kTarget, "registry key: '{}', value: '{}'", value.key, value.value);
  Expected<void, reg::Win32Error> set;
  // The text is parsed per value type; a U32 or U64 text that is not plain decimal returns
  // ParseInt before this value is set.
  switch (value.value_type) {
    case ValueType::String:
      set = reg::set_value(key, value.key, reg::ValueType::Sz, sz_bytes(value.value));
      break;
    case ValueType::U32: {
      auto n = parse_unsigned<std::uint32_t>(value.value);
      if (!n) return fail(Error::ParseInt{n.error()});
      set = reg::set_value(key, value.key, reg::ValueType::Dword, dword_bytes(*n));
      break;
    }
    case ValueType::U64: {
      auto n = parse_unsigned<std::uint64_t>(value.value);
      if (!n) return fail(Error::ParseInt{n.error()});
      set = reg::set_value(key, value.key, reg::ValueType::Qword, qword_bytes(*n));
      break;
    }
  }
  // A failed set is turned into an I/O error through registry_io_error.
  TRY(std::move(set), registry_io_error);
  return {};
}

Result<void> write_entry(const Registry& entry, reg::Transaction& transaction) {
  // An entry with UserRegistry is written under HKEY_LOCAL_MACHINE and again under
  // HKEY_CURRENT_USER; the first failing key or value stops the entry and returns.
  for (reg::Hive hive : registry_hives(has_flag(entry.flags, Flag::UserRegistry))) {
    LOG_INFO(kTarget, "Writing registry {} for {}", entry.path, product_option_debug(entry.product));
    auto key = TRY(reg::create_key_transacted(hive, entry.path, reg::kKeyAllAccess, transaction),
                   registry_io_error);
    for (const RegistryValue& value : entry.values) TRY(write_value(key.key, value));
  }
  return {};
}

// Runs the Windows Installer's removal of one product code.
Result<void> uninstall_msi_product(const std::string& product_code) {
  // msiexec /x <code> /norestart /quiet runs at once, outside the registry transaction, so its
  // removal is not undone when a later commit fails.
  platform::ProcessOptions options;
  options.program = platform::system_program("msiexec.exe");
  options.arguments = {"/x", product_code, "/norestart", "/quiet"};
  const auto run = TRY(platform::run_process(options), Error::Io);
  // Any nonzero exit code counts as failure, and the error carries the product code.
  if (run.exit_code != 0) {
    LOG_ERROR(kExplorerTarget, "QDEI uninstallation failed with code {}", run.exit_code);
    return fail(Error::UnexpectedReturnCode{product_code, run.exit_code});
  }
  LOG_INFO(kExplorerTarget, "QDEI was uninstalled");
  return {};
}

Result<void> remove_from_list(std::string_view list_path) {
  LOG_INFO(kExplorerTarget, "Searching for QDEI in {}", list_path);
  // Failing to open the list itself ends the search of this list with an I/O error.
  const auto list = TRY(reg::open_key(reg::Hive::LocalMachine, list_path, reg::kKeyRead),
                        registry_io_error);
  const std::string_view display_name = product_display_name(Product::ZUZododazeZerararidez);
  // Walks sub-keys by index until the enumeration reports no more items; any other enumeration
  // error just skips that index.
  for (std::uint32_t index = 0;; ++index) {
    auto name = reg::enum_key(list, index);
    if (!name) {
      if (name.error() == reg::kErrorNoMoreItems) break;
      continue;
    }
    auto entry = reg::open_key(reg::Hive::LocalMachine, join_key_path(list_path, *name),
                               reg::kKeyRead);
    if (!entry) {
      LOG_ERROR(kExplorerTarget, "Could not open registry for {} in {}: {}", *name, list_path,
                system_error_text(entry.error()));
      continue;
    }
    const std::string publisher = read_text_value(*entry, "Publisher").value_or(std::string());
    const std::string shown = read_text_value(*entry, "DisplayName").value_or(std::string());
    // A match needs the publisher to contain kMakerName and the shown name to equal the Explorer
    // integration's display name exactly.
    if (publisher.find(kMakerName) == std::string::npos || shown != display_name) continue;
    LOG_INFO(kExplorerTarget, "Found installed QDEI with ID {}", *name);
    // The key name goes to the Windows Installer as an argument: only a product code may.
    if (!is_product_code(*name)) {
      LOG_ERROR(kExplorerTarget, "QDEI entry {} is not a product code", *name);
      continue;
    }
    // The first failed uninstall returns its error, so later matches in this list are not reached.
    TRY(uninstall_msi_product(*name));
  }
  return {};
}

// The removal of one hive's entries: their values first, then their keys
// (deepest first) once empty, with the keys that only lead to them.
class HiveRemoval {
 public:
  explicit HiveRemoval(reg::Hive hive) : hive_(hive) {}

  // Only a pointer is kept: the Registry must outlive run().
  void add(const Registry& entry) { entries_.push_back(&entry); }

  // Three passes: the values of every entry, then the entries' keys deepest first, then for each
  // removed key its parents up to the nearest listed path. Paths are compared in lower case, as
  // registry key names ignore case.
  void run() {
    for (const Registry* entry : entries_) remove_values(*entry);
    std::set<std::string> listed;
    for (const Registry* entry : entries_) listed.insert(ascii_lower(entry->path));
    std::vector<const Registry*> order = entries_;
    // Sorted by the count split_name returns, most first, so a child key is tried before its
    // parent; the sort is stable, so equal depths keep config order.
    std::stable_sort(order.begin(), order.end(), [](const Registry* a, const Registry* b) {
      return split_name(a->path).size() > split_name(b->path).size();
    });
    std::set<std::string> done;
    for (const Registry* entry : order) {
      // A path listed twice, in any letter case, is handled once.
      if (!done.insert(ascii_lower(entry->path)).second) continue;
      // A key that still holds values or sub-keys stays, and so do all its parents.
      if (!gone_or_removed(entry->path)) continue;
      // Only keys below another listed path have their parents pruned, so run never touches the
      // parents of a topmost entry.
      if (!has_listed_ancestor(entry->path, listed)) continue;
      // The work is in the condition: each unlisted parent is deleted while empty, stopping at the
      // first listed path, at a parent that stays, or at the hive root. With listed A and A\B\C, C
      // goes, then A\B if empty, and the walk stops at A, which is handled in its own turn.
      for (auto parent = parent_path(entry->path);
           parent && !listed.contains(ascii_lower(*parent)) && gone_or_removed(*parent);
           parent = parent_path(*parent)) {
      }
    }
  }

 private:
  // A\B\C gives A\B; a path without a backslash has no parent.
  static std::optional<std::string> parent_path(std::string_view path) {
    const auto sep = path.rfind('\\');
    if (sep == std::string_view::npos) return std::nullopt;
    return std::string(path.substr(0, sep));
  }

  static bool has_listed_ancestor(std::string_view path, const std::set<std::string>& listed) {
    for (auto parent = parent_path(path); parent; parent = parent_path(*parent)) {
      if (listed.contains(ascii_lower(*parent))) return true;
    }
    return false;
  }

  void log_failure(std::string_view path, reg::Win32Error code) const {
    LOG_ERROR(kTarget, "Could not delete registry {}: {}", path, system_error_text(code));
  }

  // A key that cannot be opened is logged and its entry skipped; a value that is already missing
  // is not reported.
  void remove_values(const Registry& entry) const {
    LOG_INFO(kTarget, "Remove registry {} for {}", entry.path, product_option_debug(entry.product));
    auto key = reg::open_key(hive_, entry.path, reg::kKeyQueryValue | reg::kKeySetValue);
    if (!key) {
      log_failure(entry.path, key.error());
      return;
    }
    for (const RegistryValue& value : entry.values) {
      auto deleted = reg::delete_value(*key, value.key);
      if (!deleted && deleted.error() != reg::kErrorFileNotFound) {
        log_failure(entry.path, deleted.error());
      }
    }
  }

  // True when the key is gone: deleted now, or already missing (an earlier
  // run that ended halfway deleted it), so the keys between it and a listed
  // ancestor are still looked at.
  bool gone_or_removed(std::string_view path) const {
    // An open failure other than not found falls through to remove_if_empty, whose own open then
    // fails and gives false.
    if (auto key = reg::open_key(hive_, path, reg::kKeyRead); !key && key.error() == reg::kErrorFileNotFound) {
      return true;
    }
    return remove_if_empty(path);
  }

  // Deletes the key when it holds no value and no sub-key; true when it went.
  bool remove_if_empty(std::string_view path) const {
    auto key = reg::open_key(hive_, path, reg::kKeyRead);
    if (!key) return false;
    // Index 0 of both enumerations must report no more items; any other result, another error
    // included, keeps the key.
    auto value = reg::enum_value(*key, 0);
    auto sub_key = reg::enum_key(*key, 0);
    if (!(!value && value.error() == reg::kErrorNoMoreItems) ||
        !(!sub_key && sub_key.error() == reg::kErrorNoMoreItems)) {
      return false;
    }
    // The handle is closed before delete_key, so the key is not deleted while this function still
    // holds it open.
    key->close();
    if (auto deleted = reg::delete_key(hive_, path); !deleted) {
      log_failure(path, deleted.error());
      return false;
    }
    return true;
  }

  reg::Hive hive_;
  std::vector<const Registry*> entries_;
};

}  // namespace

// Doubled braces print literal braces in fmt.
std::string installed_version_debug(const InstalledVersion& v) {
  return fmt::format("InstalledVersion {{ name: {}, major: {}, minor: {}, priority: {} }}",
                     debug_quote(v.name), v.major, v.minor, v.priority);
}

InstalledVersion this_release_version() {
  return InstalledVersion{std::string(kProductDisplayName), kMajorVersion, kMinorVersion, 0};
}

// Takes over when the owner has priority 0 and a version number at most this release's, the + 1
// making the test <=: owner 3.2 gives 32. The empty record of a missing key, 0.0 with priority 0,
// can be taken over.
bool may_take_over(const InstalledVersion& owner) {
  return owner.priority == 0 && owner.version_number() < this_release_version().version_number() + 1;
}

bool is_this_release(const InstalledVersion& owner) {
  return owner.name == kProductDisplayName &&
         owner.version_number() == this_release_version().version_number();
}

// Only a missing key with missing_allowed gives the empty record; a present key lacking MAJOR,
// MINOR, PRIORITY or Name fails as I/O.
Result<InstalledVersion> read_last_installed(std::string_view path, bool missing_allowed) {
  LOG_INFO(kTarget, "get last installed from registry {}", path);
  auto key = reg::open_key(reg::Hive::LocalMachine, path, reg::kKeyRead);
  if (!key) {
    if (missing_allowed && is_missing_key_error(key.error())) {
      LOG_INFO(kTarget, "InstallerVersion does not exist in {}", path);
      return InstalledVersion{};
    }
    return fail(registry_io_error(key.error()));
  }
  InstalledVersion version;
  // The three numbers are read by one loop over name and field-pointer pairs into the local
  // record.
  for (auto [name, field] : {std::pair{"MAJOR", &version.major}, std::pair{"MINOR", &version.minor},
                             std::pair{"PRIORITY", &version.priority}}) {
    *field = TRY(read_u32_value(*key, name), registry_io_error);
  }
  version.name = TRY(read_text_value(*key, "Name"), registry_io_error);
  LOG_INFO(kTarget, "Found version: {}", installed_version_debug(version));
  return version;
}

Result<void> write_installed_version_key(reg::Hive hive, std::string_view path,
                                         reg::Transaction& transaction) {
  const auto key = TRY(reg::create_key_transacted(hive, path, reg::kKeyAllAccess, transaction),
                       registry_io_error);
  // Failures of opening the writer and of writing the record both map to RegistryEncodeError.
  auto writer = TRY(RecordWriter::open(key.key, transaction), registry_encode_error);
  TRY(write_installed_version(writer, this_release_version()), registry_encode_error);
  return {};
}

Expected<void, std::string> write_installed_version(RecordWriter& writer,
                                                    const InstalledVersion& version) {
  TRY(writer.text("name", version.name));
  TRY(writer.u32("major", version.major));
  TRY(writer.u32("minor", version.minor));
  TRY(writer.u32("priority", version.priority));
  return {};
}

std::vector<reg::Hive> registry_hives(bool user_registry) {
  if (user_registry) return {reg::Hive::LocalMachine, reg::Hive::CurrentUser};
  return {reg::Hive::LocalMachine};
}

// "A\B" passes: the separator at 1 differs from start 0, start becomes 2, no further separator, so
// true. "A\\B" fails when the second separator sits at the new start 2.
bool valid_registry_path(std::string_view path) {
  if (path.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const auto sep = path.find('\\', start);
    if (sep == start) return false;  // leading "\" or an empty component
    if (sep == std::string_view::npos) return true;
    start = sep + 1;
    if (start == path.size()) return false;  // trailing "\"
  }
}

// A failure in the 64-bit list returns before the 32-bit list is searched.
Result<void> remove_old_explorer_integration() {
  for (std::string_view list : kUninstallLists) TRY(remove_from_list(list));
  return {};
}

Result<void> create_registries(const InstallConfig& config) {
  LOG_INFO(kTarget, "Creating registries");
  for (const Registry& entry : config.registries) {
    // Every path is checked before a transaction exists, so an invalid path stops the install
    // before any write.
    if (!valid_registry_path(entry.path)) {
      return fail(Error::ConfigurationError{"Invalid registry path: " + debug_quote(entry.path)});
    }
  }
  auto transaction = TRY(reg::create_transaction(), registry_io_error);

  bool check_passed = false;
  // A failed read of the record is only logged and leaves check_passed false: VersionCheck entries
  // are then skipped while the others are still written.
  if (has_version_check(config)) {
    auto owner = read_last_installed(kLastInstalledPath, true);
    if (!owner) {
      LOG_ERROR(kTarget, "Could not retrieve common installed version: {}", fmt_error(owner.error()));
    } else {
      check_passed = may_take_over(*owner);
    }
  }
  if (check_passed) {
    // A failed Explorer uninstall is logged and does not stop the version record or the entries.
    if (auto removed = remove_old_explorer_integration(); !removed) {
      LOG_ERROR(kTarget, "Could not uninstall QDEI: {}", fmt_error(removed.error()));
    }
    // The version record joins the same transaction as the entries.
    TRY(write_installed_version_key(reg::Hive::LocalMachine, kLastInstalledPath, transaction));
  }
  for (const Registry& entry : config.registries) {
    if (has_flag(entry.flags, Flag::VersionCheck) && !check_passed) continue;
    TRY(write_entry(entry, transaction));
  }
  // Commit comes last; any earlier return leaves the transaction uncommitted.
  TRY(transaction.commit(), registry_io_error);
  return {};
}

void remove_registries(const InstallConfig& config) {
  bool check_passed = false;
  if (has_version_check(config)) {
    // Here a missing record is an error, so shared entries stay when no owner is recorded.
    auto owner = read_last_installed(kLastInstalledPath, false);
    if (!owner) {
      LOG_ERROR(kTarget, "Could not retrieve common installed version: {}", fmt_error(owner.error()));
    } else if (is_this_release(*owner)) {
      check_passed = true;
    }
  }
  HiveRemoval machine(reg::Hive::LocalMachine);
  HiveRemoval user(reg::Hive::CurrentUser);
  for (const Registry& entry : config.registries) {
    // SkipUninstall entries are never removed; an invalid path is logged and skipped rather than
    // stopping the removal.
    if (has_flag(entry.flags, Flag::SkipUninstall)) continue;
    if (has_flag(entry.flags, Flag::VersionCheck) && !check_passed) continue;
    if (!valid_registry_path(entry.path)) {
      LOG_ERROR(kTarget, "Could not delete registry {}: invalid registry path", entry.path);
      continue;
    }
    machine.add(entry);
    // Every entry goes to the machine hive; the user hive gets only UserRegistry entries, as
    // registry_hives does when writing.
    if (has_flag(entry.flags, Flag::UserRegistry)) user.add(entry);
  }
  // All machine-hive removal ends before the user hive starts.
  machine.run();
  user.run();
  // The version record goes after the entries it decides over: a run that
  // ends between the two (killed, switched off) leaves it, so the next
  // uninstall still owns the shared entries and removes what is left of them.
  if (check_passed) {
    // delete_tree removes the record key together with whatever it holds.
    if (auto deleted = reg::delete_tree(reg::Hive::LocalMachine, kLastInstalledPath); !deleted) {
      LOG_ERROR(kTarget, "Could not remove common last installed path: {}", system_error_text(deleted.error()));
    }
  }
}

}  // namespace installer
