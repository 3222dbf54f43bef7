// The texts of the registry, the firewall rules and the access grants, and the
// snapshot that gathers them with the listing of the files.
#include "platform/machine_snapshot.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/utf16.hpp"
#include "platform/firewall.hpp"
#include "platform/fs.hpp"
#include "platform/machine.hpp"
#include "platform/registry.hpp"
#include "platform/system_messages.hpp"
#include "platform/system_programs.hpp"

namespace installer::platform {
namespace {

namespace reg = registry;
namespace fw = firewall;

// Turns an error code into "message (error N)", looking the message up with the code reinterpreted
// as signed and using the word "error" when there is none; trailing CR and LF are stripped so the
// text stays on one line, e.g. message "X\r\n" with code 5 gives "X (error 5)".
std::string win32_text(std::uint32_t code) {
  auto message = system_message(static_cast<std::int32_t>(code));
  std::string text = message ? *message : std::string("error");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return fmt::format("{} (error {})", text, code);
}

// Each byte becomes a space and two lowercase hex digits: {0x01, 0xAB} gives "hex: 01 ab", and
// empty data gives just "hex:".
std::string hex(const std::vector<std::uint8_t>& data) {
  std::string out = "hex:";
  for (std::uint8_t b : data) out += fmt::format(" {:02x}", b);
  return out;
}

// The texts of UTF-16LE data that ends with a NUL: the pieces between NULs.
std::optional<std::vector<std::string>> nul_separated(const std::vector<std::uint8_t>& data) {
  // An odd byte count cannot be UTF-16, and fewer than 2 bytes gives no unit, which also keeps
  // units.back() from running on an empty string.
  if (data.size() % 2 != 0 || data.size() < 2) return std::nullopt;
  const std::u16string units = utf16_from_le_bytes(data);
  // Data not ended by a NUL is rejected here, so render_value shows it as hex.
  if (units.back() != u'\0') return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Each NUL closes one piece: "a\0b\0" gives ["a", "b"] and "a\0\0" gives ["a", ""]. Since the
  // last unit is a NUL, nothing is left over after the loop.
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (units[i] == u'\0') {
      parts.push_back(utf8_from_utf16_lossy(std::u16string_view(units).substr(start, i - start)));
      start = i + 1;
    }
  }
  return parts;
}

std::string render_value(const reg::Value& v) {
  const std::string type = reg::value_type_name(v.type);
  const auto& d = v.data;
  switch (v.type) {
    case reg::ValueType::Sz:
    case reg::ValueType::ExpandSz:
      // A string shows as text only when its one NUL is the terminator; an embedded NUL gives more
      // pieces and falls through to hex.
      if (auto parts = nul_separated(d); parts && parts->size() == 1) {
        return type + " " + debug_quote((*parts)[0]);
      }
      break;
    case reg::ValueType::MultiSz:
      if (auto parts = nul_separated(d)) {
        // Texts each ended by a NUL, the list by one more (a lone NUL is the empty list).
        if (parts->size() == 1 && (*parts)[0].empty()) return type + " []";
        // "a\0b\0\0" splits into ["a", "b", ""]; the empty last piece is the list's closing NUL
        // and is dropped. A list without it falls through to hex.
        if (parts->size() >= 2 && parts->back().empty()) {
          parts->pop_back();
          return type + " " + debug_list(*parts);
        }
      }
      break;
    case reg::ValueType::Dword:
    case reg::ValueType::DwordBigEndian:
      if (d.size() == 4) {
        // Dword is read little-endian and DwordBigEndian big-endian. The top byte is cast before
        // the shift by 24 so that a byte of 0x80 or more does not overflow int. Bytes 01 00 00 00
        // give 1 as Dword and 0x01000000 (16777216) as big-endian.
        const std::uint32_t n =
            v.type == reg::ValueType::Dword
                ? d[0] | (d[1] << 8) | (d[2] << 16) | (static_cast<std::uint32_t>(d[3]) << 24)
                : d[3] | (d[2] << 8) | (d[1] << 16) | (static_cast<std::uint32_t>(d[0]) << 24);
        return fmt::format("{} 0x{:08x} ({})", type, n, n);
      }
      break;
    case reg::ValueType::Qword:
      if (d.size() == 8) {
        std::uint64_t n = 0;
        // Shifting in from the last byte down puts d[0] in the low byte, which makes the value
        // little-endian.
        for (int i = 7; i >= 0; --i) n = (n << 8) | d[static_cast<std::size_t>(i)];
        return fmt::format("{} 0x{:016x} ({})", type, n, n);
      }
      break;
    default: break;
  }
  // A type not handled above, or data of the wrong size or shape, is shown as its type name with
  // the raw bytes.
  return type + " " + hex(d);
}

// A name as written: as it stands when it is plain text, else in its debug
// form ("..." with escapes), so that no name can start a line of its own.
std::string shown(std::string_view text) {
  // A leading quote would read as a quoted name, and a control character such as a newline could
  // break the line layout, so names with either are quoted.
  const bool plain = !text.starts_with('"') && std::none_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
  return plain ? std::string(text) : debug_quote(text);
}

// Writes a key with its values.
SnapshotResult write_key(std::string& out, const reg::Key& key) {
  // Each key is a bracketed header, then one line per value, then a blank line.
  out += "[" + shown(key.path()) + "]\n";
  // Values are read by index until kErrorNoMoreItems; any other error ends the whole snapshot with
  // a message.
  for (std::uint32_t i = 0;; ++i) {
    auto value = reg::enum_value(key, i);
    if (!value) {
      if (value.error() == reg::kErrorNoMoreItems) break;
      return fail(fmt::format("cannot read the values of {}: {}", shown(key.path()), win32_text(value.error())));
    }
    // The unnamed default value is written as @, and every named value is quoted.
    const std::string name = value->name.empty() ? "@" : debug_quote(value->name);
    out += name + " = " + render_value(value->value) + "\n";
  }
  out += "\n";
  return {};
}

// Writes a key, its values and its sub-keys, depth first, each key before its
// sub-keys. The walk keeps its own stack, so a tree of any depth is written.
SnapshotResult write_tree(std::string& out, reg::Key root) {
  struct Frame {
    reg::Key key;
    std::uint32_t next = 0;
  };
  // The root is written before the loop and each child is written as it is pushed, so a key always
  // comes before its sub-keys.
  TRY(write_key(out, root));
  std::vector<Frame> stack;
  stack.push_back({std::move(root)});
  while (!stack.empty()) {
    // top points into the stack, and it is used only before push_back, which can reallocate the
    // stack.
    Frame& top = stack.back();
    auto name = reg::enum_key(top.key, top.next);
    if (!name) {
      if (name.error() != reg::kErrorNoMoreItems) {
        return fail(fmt::format("cannot list the keys of {}: {}", shown(top.key.path()), win32_text(name.error())));
      }
      stack.pop_back();
      continue;
    }
    // The index moves on before the child is opened, so that when this frame is on top again it
    // lists the next sibling.
    ++top.next;
    auto child = reg::open_key(top.key, *name, reg::kKeyRead);
    if (!child) {
      return fail(fmt::format("cannot open {}\\{}: {}", shown(top.key.path()), shown(*name),
                              win32_text(child.error())));
    }
    TRY(write_key(out, *child));
    stack.push_back({std::move(*child)});
  }
  return {};
}

// Known protocol numbers get their name in parentheses; any other number is written bare.
std::string protocol_name(std::int32_t p) {
  switch (p) {
    case fw::kProtocolTcp: return "6 (TCP)";
    case fw::kProtocolUdp: return "17 (UDP)";
    case fw::kProtocolAny: return "256 (any)";
    default: return std::to_string(p);
  }
}

}  // namespace

// LocalMachine is written in full, then CurrentUser. The first failure returns its error and
// leaves out partly written.
SnapshotResult write_registry(std::string& out) {
  for (auto hive : {reg::Hive::LocalMachine, reg::Hive::CurrentUser}) {
    auto root = reg::open_key(hive, "", reg::kKeyRead);
    if (!root) return fail(fmt::format("cannot open {}: {}", reg::hive_name(hive), win32_text(root.error())));
    TRY(write_tree(out, std::move(*root)));
  }
  return {};
}

// A name such as H\Software\X splits into the hive part H and the path Software\X. Without a
// backslash, the whole name is the hive and the empty path opens its root.
SnapshotResult write_registry_tree(std::string& out, std::string_view key_name) {
  const auto sep = key_name.find('\\');
  const auto hive = reg::parse_hive(key_name.substr(0, sep));
  if (!hive) return fail("unknown hive in " + std::string(key_name));
  const std::string path = sep == std::string_view::npos ? std::string() : std::string(key_name.substr(sep + 1));
  auto key = reg::open_key(*hive, path, reg::kKeyRead);
  if (!key) return fail(fmt::format("cannot open {}: {}", key_name, win32_text(key.error())));
  return write_tree(out, std::move(*key));
}

SnapshotResult write_firewall_rules(std::string& out) {
  auto rules = fw::open_rules();
  // A failure to open the rules is carried into the list result, so one check covers both
  // failures.
  auto list = rules ? rules->list() : fw::FwResult<std::vector<fw::Rule>>(fail(rules.error()));
  if (!list) {
    return fail(fmt::format("cannot read the firewall rules: HRESULT 0x{:08X}", static_cast<std::uint32_t>(list.error())));
  }
  // An empty list writes a marker line so that the section is never blank.
  if (list->empty()) out += "(no firewall rules)\n\n";
  for (const auto& r : *list) {
    out += fmt::format("Rule {}\n", debug_quote(r.name));
    out += fmt::format("  Description: {}\n", debug_quote(r.description));
    out += fmt::format("  ApplicationName: {}\n", debug_quote(r.application_name));
    out += fmt::format("  Protocol: {}\n", protocol_name(r.protocol));
    out += fmt::format("  LocalPorts: {}\n", shown(r.local_ports));
    // Known direction and action codes get their name; other codes are written as bare numbers.
    out += fmt::format("  Direction: {}\n", r.direction == fw::kDirectionIn    ? "1 (in)"
                                            : r.direction == fw::kDirectionOut ? "2 (out)"
                                                                               : std::to_string(r.direction));
    out += fmt::format("  Action: {}\n", r.action == fw::kActionAllow   ? "1 (allow)"
                                         : r.action == fw::kActionBlock ? "0 (block)"
                                                                        : std::to_string(r.action));
    out += fmt::format("  Enabled: {}\n\n", r.enabled ? "true" : "false");
  }
  return {};
}

SnapshotResult write_access_grants(std::string& out) {
  auto grants = access_grants();
  if (!grants) return fail("cannot read the access grants: " + win32_text(grants.error()));
  // Grants are one line each as path trustee:rights, and the section ends with a blank line like
  // the others.
  if (grants->empty()) out += "(no access grants)\n\n";
  for (const auto& g : *grants) {
    out += fmt::format("{} {}:{}\n", debug_quote(g.path), shown(g.trustee), shown(g.rights));
  }
  if (!grants->empty()) out += "\n";
  return {};
}

// The sections are joined in a fixed order, each under a header line; each section's own text
// supplies its trailing blank lines.
std::string MachineSnapshot::text() const {
  return "== Registry ==\n\n" + registry + "== Firewall rules ==\n\n" + firewall_rules +
         "== Access grants ==\n\n" + access_grants + "== Files ==\n\n" + files;
}

Expected<MachineSnapshot, std::string> take_machine_snapshot() {
  const Path root = machine_root();
  // The root must exist and be a directory before anything is read.
  if (auto meta = metadata(root); !meta || meta->type != FileType::Directory) {
    return fail("no machine root at " + path_text_lossy(root));
  }
  MachineSnapshot snapshot;
  // The sections are filled in order, and the first failure returns its message in place of a
  // partial snapshot.
  TRY(write_registry(snapshot.registry));
  TRY(write_firewall_rules(snapshot.firewall_rules));
  TRY(write_access_grants(snapshot.access_grants));
  TRY(write_machine_files(snapshot.files, root));
  return snapshot;
}

}  // namespace installer::platform
