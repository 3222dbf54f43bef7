// A snapshot of a machine root: the registry, the firewall rules and the
// access grants as text, and a listing of the files and folders below the
// root. A test takes one before a run and one after it and compares them;
// the machine_show tool prints the same texts.
//
// Every text is stable: registry keys in the registry's order, each as
// [full path] followed by its values in the order they were first written;
// rules and grants in the order they were made; files and folders sorted by
// their path. A name that is not plain text (a control character, a leading
// quote) is written in its quoted debug form, so no name can start a line of
// its own.
//
// The writers append to a text and, on a failure, leave what they wrote before
// it and give the failure's text (e.g. "cannot open HKLM\SOFTWARE\X: The system
// cannot find the file specified. (error 2)").
#pragma once

#include <string>
#include <string_view>

#include "base/paths.hpp"
#include "base/result.hpp"

namespace installer::platform {

using SnapshotResult = Expected<void, std::string>;

// Both hives, each key with its values, depth first, a key before its sub-keys.
SnapshotResult write_registry(std::string& out);
// The tree of one key, named with its hive (HKEY_LOCAL_MACHINE\SOFTWARE\... or HKLM\...).
SnapshotResult write_registry_tree(std::string& out, std::string_view key_name);
// Each firewall rule with its properties; "(no firewall rules)" when there are none.
SnapshotResult write_firewall_rules(std::string& out);
// Each access grant as "path" trustee:rights; "(no access grants)" when there are none.
SnapshotResult write_access_grants(std::string& out);
// Every file, folder and link below `root`, one line each, sorted by the path
// relative to the root ("/" between names), links not followed:
//   folder "Windows/Temp"
//   file "Windows/Temp/setup.log" 1234 <content digest, 32 hex digits>
//   link "Windows/current" -> "Temp"
//   other "Windows/pipe"
// "(no files)" when there are none. The machine store (machine.db and the
// files SQLite keeps beside it) is left out: its content is what the other
// texts show.
SnapshotResult write_machine_files(std::string& out, const Path& root);

struct MachineSnapshot {
  std::string registry;
  std::string firewall_rules;
  std::string access_grants;
  std::string files;

  // The four texts under their headings ("== Registry ==" ... "== Files ==").
  std::string text() const;
  bool operator==(const MachineSnapshot&) const = default;
};

// The snapshot of the current machine root; "no machine root at <root>" when
// the root is not a folder (taking a snapshot never creates one).
Expected<MachineSnapshot, std::string> take_machine_snapshot();

}  // namespace installer::platform
