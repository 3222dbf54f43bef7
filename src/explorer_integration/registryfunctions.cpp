/*
 * Turns each configured file-type association into registry key paths and values, checks that its
 * names are plain enough to become keys and an assoc argument, and writes or removes them per
 * hive. Installing reads the owner record under the extension key first, then writes all keys of
 * one hive in one transaction, so a failing step returns before that hive's commit. Uninstalling
 * first collects the associations this release owns, then deletes file classes, then the extension
 * keys of the other hives, and the machine's extension key with its owner record last. Each
 * association ends with the system's assoc command.
 */
#include "explorer_integration/registryfunctions.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "platform/win32_codes.hpp"
#include "product_registry.hpp"
#include "registry_values.hpp"

namespace installer {

namespace {

constexpr const char* kTarget = "installer::explorer_integration::registryfunctions";

std::string join_key(std::string_view base, std::string_view name) {
  // The parts are joined with one backslash and not checked here: SOFTWARE\Classes and .abc give
  // SOFTWARE\Classes\.abc.
  return fmt::format("{}\\{}", base, name);
}

// Letters, digits, underscore, plus and minus; whether a dot is allowed is left to all_name_chars.
bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '+' || c == '-';
}

bool all_name_chars(std::string_view text, bool dot_allowed) {
  // An empty name never passes, which lets callers read front() after a true result.
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_name_char(c) && !(dot_allowed && c == '.')) return false;
  }
  return true;
}

// Keys below SOFTWARE\Classes that are not file classes.
bool is_reserved_class(std::string_view name) {
  // Compared without regard to ASCII case, so clsid is refused as a file class just as CLSID is.
  for (std::string_view reserved : {"CLSID", "AppID", "Interface", "TypeLib"}) {
    if (equals_ignore_ascii_case(name, reserved)) return true;
  }
  return false;
}

std::string hive_debug(reg::Hive hive) {
  return fmt::format("{:#x}", reg::hive_handle_value(hive));
}

// A key of one association created in the transaction, with its default value.
Result<void> write_default_value(reg::Hive hive, const std::string& path, std::string_view text,
                                 reg::Transaction& transaction) {
  // The key is created as part of the transaction; any failure becomes a registry I/O error.
  const auto key = TRY(reg::create_key_transacted(hive, path, reg::kKeyAllAccess, transaction),
                       registry_io_error);
  TRY(reg::set_value(key.key, "", reg::ValueType::Sz, sz_bytes(text)), registry_io_error);
  return {};
}

// Every key and value of one association in one hive, committed together.
Result<void> write_association(reg::Hive hive, const FileTypeAssociation& association,
                               const FileAssociationEntries& entries) {
  // One transaction per hive: each TRY that fails returns before the commit, so that hive's keys
  // written so far are not committed.
  auto transaction = TRY(reg::create_transaction(), registry_io_error);
  TRY(write_default_value(hive, entries.extension_key, association.file_type, transaction));
  TRY(write_installed_version_key(hive, entries.version_key, transaction));
  TRY(write_default_value(hive, entries.prog_id_key, association.description, transaction));
  TRY(write_default_value(hive, entries.icon_key, entries.icon_value, transaction));
  TRY(write_default_value(hive, entries.verb_key, association.text, transaction));
  TRY(write_default_value(hive, entries.command_key, entries.command_value, transaction));
  TRY(transaction.commit(), registry_io_error);
  return {};
}

// False (and logged) for an association that must not reach the registry or cmd.
bool check_association(const FileTypeAssociation& association) {
  // Each invalid association is logged with its extension and file class quoted, and both install
  // and uninstall skip it.
  if (valid_file_type_association(association)) return true;
  LOG_ERROR(kTarget, "Invalid file type association {}={}", debug_quote(association.mime_type),
            debug_quote(association.file_type));
  return false;
}

struct RemovalEntry {
  // Points into the config's association list, which lives for the whole uninstall call.
  const FileTypeAssociation* association;
  reg::Hive hive;
  FileAssociationEntries entries;
};

}  // namespace

FileAssociationEntries file_association_entries(const FileTypeAssociation& association) {
  FileAssociationEntries e;
  const std::string program = path_text_lossy(association.executable_path);
  e.prog_id_key = join_key("SOFTWARE\\Classes", association.file_type);
  // Example: file_type Example.Doc and group open give SOFTWARE\Classes\Example.Doc\Shell\open;
  // command_key appends \command.
  e.verb_key = join_key(join_key(e.prog_id_key, "Shell"), association.group);
  e.command_key = join_key(e.verb_key, "command");
  e.extension_key = join_key("SOFTWARE\\Classes", association.mime_type);
  e.version_key = join_key(e.extension_key, "InstalledVersion");
  e.icon_key = join_key(e.prog_id_key, "DefaultIcon");
  // For a program C:\P\app.exe the command value is the quoted program followed by a quoted %1,
  // and the icon value is C:\P\app.exe,0.
  e.command_value = fmt::format("\"{}\" \"%1\"", program);
  e.icon_value = program + ",0";
  return e;
}

bool valid_file_type_association(const FileTypeAssociation& a) {
  // The extension needs a leading dot and at least one more name character with no further dot:
  // .abc passes, a lone dot and .a.b fail.
  if (a.mime_type.size() < 2 || a.mime_type.front() != '.' ||
      !all_name_chars(std::string_view(a.mime_type).substr(1), false)) {
    return false;
  }
  if (!all_name_chars(a.group, true)) return false;
  if (!all_name_chars(a.file_type, true)) return false;
  const char first = a.file_type.front();
  // file_type is not empty here, since all_name_chars refused an empty one; a leading digit or
  // sign, as in 1Doc, fails.
  if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z'))) return false;
  return !is_reserved_class(a.file_type);
}

void install_file_associations(const InstallConfig& config) {
  LOG_INFO(kTarget, "Starting installing file association");
  for (const FileTypeAssociation& association : config.file_type_associations) {
    if (!check_association(association)) continue;
    const FileAssociationEntries entries = file_association_entries(association);
    // An owner record that cannot be read skips this association in every hive.
    auto owner = read_last_installed(entries.version_key, true);
    if (!owner) {
      LOG_ERROR(kTarget, "Could not find installed version in {}: {}", entries.version_key,
                fmt_error(owner.error()));
      continue;
    }
    if (!may_take_over(*owner)) continue;
    LOG_INFO(kTarget, "associate {}", association.mime_type);
    // A failure in one hive is logged and the next hive is still written; assoc runs afterwards
    // even if every hive failed.
    for (reg::Hive hive : registry_hives(true)) {
      if (auto written = write_association(hive, association, entries); !written) {
        LOG_ERROR(kTarget, "Could not create file type association for {} in {}: {}",
                  association.file_type, hive_debug(hive), fmt_error(written.error()));
      }
    }
    run_assoc(association.mime_type, association.file_type);
  }
}

void uninstall_file_associations(const InstallConfig& config) {
  LOG_INFO(kTarget, "Uninstalling file association");
  std::vector<RemovalEntry> removals;
  for (const FileTypeAssociation& association : config.file_type_associations) {
    if (!check_association(association)) continue;
    const FileAssociationEntries entries = file_association_entries(association);
    for (reg::Hive hive : registry_hives(true)) {
      // The owner record of the machine decides for both hives.
      auto owner = read_last_installed(entries.version_key, false);
      if (!owner) {
        LOG_ERROR(kTarget, "Could not find installed version in {}: {}", entries.version_key,
                  fmt_error(owner.error()));
        continue;
      }
      if (is_this_release(*owner)) removals.push_back({&association, hive, entries});
    }
  }
  // The machine's extension key holds the owner record, which decides for
  // both hives: it goes last, so a run that ends halfway (killed, switched
  // off) leaves it, and the next uninstall still owns and removes the rest. A
  // file class an earlier run deleted already does not keep its extension key;
  // one that could not be deleted (in either hive) keeps the owner record, so
  // that the next removal over the same record finds it and removes both.
  const auto holds_owner = [](const RemovalEntry& removal) { return removal.hive == reg::Hive::LocalMachine; };
  // The removals whose file class stays, by hive and extension key.
  std::vector<std::pair<reg::Hive, std::string>> classes_kept;
  // With any_hive false only a kept class in the same hive counts; the machine's owner record
  // stays when the class was kept in either hive.
  const auto class_kept = [&](const RemovalEntry& removal, bool any_hive) {
    return std::any_of(classes_kept.begin(), classes_kept.end(), [&](const auto& kept) {
      return kept.second == removal.entries.extension_key && (any_hive || kept.first == removal.hive);
    });
  };
  for (const RemovalEntry& removal : removals) {
    const FileTypeAssociation& association = *removal.association;
    LOG_INFO(kTarget, "disassociate {}", association.mime_type);
    auto deleted = reg::delete_tree(removal.hive, removal.entries.prog_id_key);
    // A class that is already missing counts as gone, so a repeated uninstall still goes on to the
    // extension keys.
    const bool class_gone = deleted || deleted.error() == platform::win32::kErrorFileNotFound;
    if (!class_gone) classes_kept.emplace_back(removal.hive, removal.entries.extension_key);
    if (class_gone && !holds_owner(removal)) {
      // Only the other hives lose their extension key here; the machine's waits for the last loop.
      auto extension = reg::delete_tree(removal.hive, removal.entries.extension_key);
      // The extension result replaces the class result only when the class deletion itself
      // succeeded.
      if (deleted) deleted = std::move(extension);
    }
    if (!deleted) {
      LOG_ERROR(kTarget, "Could not delete file type association for {} in {}: {}",
                association.file_type, hive_debug(removal.hive),
                fmt_error(registry_io_error(deleted.error())));
    }
    run_assoc(association.mime_type, association.file_type);
  }
  for (const RemovalEntry& removal : removals) {
    // Skips the machine hive and any hive where this extension's class stayed.
    if (holds_owner(removal) || class_kept(removal, false)) continue;
    if (auto deleted = reg::delete_key(removal.hive, removal.entries.extension_key); !deleted) {
      LOG_ERROR(kTarget, "Could not clean up registry for file association {}: {}",
                removal.entries.extension_key, system_error_text(deleted.error()));
    }
  }
  for (const RemovalEntry& removal : removals) {
    // Last pass: the machine's extension key with its owner record, removed only when no hive kept
    // the class, so an interrupted run leaves the record for the next uninstall.
    if (!holds_owner(removal)) continue;
    if (class_kept(removal, true)) continue;
    if (auto deleted = reg::delete_tree(removal.hive, removal.entries.extension_key); !deleted) {
      LOG_ERROR(kTarget, "Could not clean up registry for file association {}: {}",
                removal.entries.extension_key, system_error_text(deleted.error()));
    }
  }
}

void run_assoc(std::string_view extension, std::string_view file_type) {
  platform::ProcessOptions options;
  options.program = platform::system_program("cmd");
  // The association text goes to cmd as one argument after /C.
  options.arguments = {"/C", fmt::format("assoc {}={}", extension, file_type)};
  auto run = platform::run_process(options);
  // A process that cannot start is logged at info level only; the exit code of assoc is never
  // checked.
  if (!run) {
    LOG_INFO(kTarget, "execute assoc process call failed: {}", platform::os_error_text(run.error()));
    return;
  }
  // Output that is not valid UTF-8 is logged as an error and not shown.
  if (auto bad = check_utf8(run->stdout_bytes)) {
    LOG_ERROR(kTarget, "Utf8Error with output {}", utf8_failure_text(*bad));
    return;
  }
  LOG_INFO(kTarget, "Result of assoc output {}", debug_quote(run->stdout_bytes));
}

}  // namespace installer
