// machine_show: shows what a machine root holds, so a person or a test can
// see what an installation left there.
//
//   machine_show [--root DIR] [all]          registry, firewall rules and access grants
//   machine_show [--root DIR] registry [KEY] the registry, or the tree of KEY
//                                               (HKEY_LOCAL_MACHINE\SOFTWARE\... or HKLM\...)
//   machine_show [--root DIR] firewall       the firewall rules
//   machine_show [--root DIR] access         the access grants
//   machine_show [--root DIR] provision [--replace]
//                                               installs the system-program stand-ins
//
// The machine root is --root, else INSTALLER_MACHINE_ROOT, else the per-user
// default. The output is stable: keys in the registry's order, each as
// [full path] followed by its values in the order they were first written.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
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

namespace installer {
namespace {

namespace reg = platform::registry;

constexpr const char* kUsage =
    "usage: machine_show [--root DIR] [all | registry [KEY] | firewall | access |\n"
    "                        provision [--replace]]\n";

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

int failure(const std::string& text) {
  std::fprintf(stderr, "machine_show: %s\n", text.c_str());
  return 1;
}

std::string win32_text(std::uint32_t code) {
  auto message = platform::system_message(static_cast<std::int32_t>(code));
  std::string text = message ? *message : std::string("error");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return fmt::format("{} (error {})", text, code);
}

std::string hex(const std::vector<std::uint8_t>& data) {
  std::string out = "hex:";
  for (std::uint8_t b : data) out += fmt::format(" {:02x}", b);
  return out;
}

// The texts of UTF-16LE data that ends with a NUL: the pieces between NULs.
std::optional<std::vector<std::string>> nul_separated(const std::vector<std::uint8_t>& data) {
  if (data.size() % 2 != 0 || data.size() < 2) return std::nullopt;
  const std::u16string units = utf16_from_le_bytes(data);
  if (units.back() != u'\0') return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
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
      if (auto parts = nul_separated(d); parts && parts->size() == 1) {
        return type + " " + debug_quote((*parts)[0]);
      }
      break;
    case reg::ValueType::MultiSz:
      if (auto parts = nul_separated(d)) {
        // Texts each ended by a NUL, the list by one more (a lone NUL is the empty list).
        if (parts->size() == 1 && (*parts)[0].empty()) return type + " []";
        if (parts->size() >= 2 && parts->back().empty()) {
          parts->pop_back();
          return type + " " + debug_list(*parts);
        }
      }
      break;
    case reg::ValueType::Dword:
    case reg::ValueType::DwordBigEndian:
      if (d.size() == 4) {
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
        for (int i = 7; i >= 0; --i) n = (n << 8) | d[static_cast<std::size_t>(i)];
        return fmt::format("{} 0x{:016x} ({})", type, n, n);
      }
      break;
    default: break;
  }
  return type + " " + hex(d);
}

// A name as printed: as it stands when it is plain text, else in its debug
// form ("..." with escapes), so that no name can start a line of its own.
std::string shown(std::string_view text) {
  const bool plain = !text.starts_with('"') && std::none_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
  return plain ? std::string(text) : debug_quote(text);
}

// Prints a key with its values.
bool print_key(const reg::Key& key) {
  print("[" + shown(key.path()) + "]\n");
  for (std::uint32_t i = 0;; ++i) {
    auto value = reg::enum_value(key, i);
    if (!value) {
      if (value.error() == reg::kErrorNoMoreItems) break;
      failure(fmt::format("cannot read the values of {}: {}", shown(key.path()), win32_text(value.error())));
      return false;
    }
    const std::string name = value->name.empty() ? "@" : debug_quote(value->name);
    print(name + " = " + render_value(value->value) + "\n");
  }
  print("\n");
  return true;
}

// Prints a key, its values and its sub-keys, depth first, each key before its
// sub-keys; false after a failure (reported on stderr). The walk keeps its own
// stack, so a tree of any depth prints.
bool print_tree(reg::Key root) {
  struct Frame {
    reg::Key key;
    std::uint32_t next = 0;
  };
  if (!print_key(root)) return false;
  std::vector<Frame> stack;
  stack.push_back({std::move(root)});
  while (!stack.empty()) {
    Frame& top = stack.back();
    auto name = reg::enum_key(top.key, top.next);
    if (!name) {
      if (name.error() != reg::kErrorNoMoreItems) {
        failure(fmt::format("cannot list the keys of {}: {}", shown(top.key.path()), win32_text(name.error())));
        return false;
      }
      stack.pop_back();
      continue;
    }
    ++top.next;
    auto child = reg::open_key(top.key, *name, reg::kKeyRead);
    if (!child) {
      failure(fmt::format("cannot open {}\\{}: {}", shown(top.key.path()), shown(*name),
                          win32_text(child.error())));
      return false;
    }
    if (!print_key(*child)) return false;
    stack.push_back({std::move(*child)});
  }
  return true;
}

int show_registry(const std::optional<std::string>& key_name) {
  if (!key_name) {
    for (auto hive : {reg::Hive::LocalMachine, reg::Hive::CurrentUser}) {
      auto root = reg::open_key(hive, "", reg::kKeyRead);
      if (!root) return failure(fmt::format("cannot open {}: {}", reg::hive_name(hive), win32_text(root.error())));
      if (!print_tree(std::move(*root))) return 1;
    }
    return 0;
  }
  const auto sep = key_name->find('\\');
  const auto hive = reg::parse_hive(std::string_view(*key_name).substr(0, sep));
  if (!hive) return failure("unknown hive in " + *key_name);
  const std::string path = sep == std::string::npos ? std::string() : key_name->substr(sep + 1);
  auto key = reg::open_key(*hive, path, reg::kKeyRead);
  if (!key) return failure(fmt::format("cannot open {}: {}", *key_name, win32_text(key.error())));
  return print_tree(std::move(*key)) ? 0 : 1;
}

std::string protocol_name(std::int32_t p) {
  switch (p) {
    case platform::firewall::kProtocolTcp: return "6 (TCP)";
    case platform::firewall::kProtocolUdp: return "17 (UDP)";
    case platform::firewall::kProtocolAny: return "256 (any)";
    default: return std::to_string(p);
  }
}

int show_firewall() {
  namespace fw = platform::firewall;
  auto rules = fw::open_rules();
  auto list = rules ? rules->list() : fw::FwResult<std::vector<fw::Rule>>(fail(rules.error()));
  if (!list) return failure(fmt::format("cannot read the firewall rules: HRESULT 0x{:08X}",
                                        static_cast<std::uint32_t>(list.error())));
  if (list->empty()) print("(no firewall rules)\n\n");
  for (const auto& r : *list) {
    print(fmt::format("Rule {}\n", debug_quote(r.name)));
    print(fmt::format("  Description: {}\n", debug_quote(r.description)));
    print(fmt::format("  ApplicationName: {}\n", debug_quote(r.application_name)));
    print(fmt::format("  Protocol: {}\n", protocol_name(r.protocol)));
    print(fmt::format("  LocalPorts: {}\n", shown(r.local_ports)));
    print(fmt::format("  Direction: {}\n", r.direction == fw::kDirectionIn    ? "1 (in)"
                                           : r.direction == fw::kDirectionOut ? "2 (out)"
                                                                              : std::to_string(r.direction)));
    print(fmt::format("  Action: {}\n", r.action == fw::kActionAllow   ? "1 (allow)"
                                        : r.action == fw::kActionBlock ? "0 (block)"
                                                                       : std::to_string(r.action)));
    print(fmt::format("  Enabled: {}\n\n", r.enabled ? "true" : "false"));
  }
  return 0;
}

int show_access() {
  auto grants = platform::access_grants();
  if (!grants) return failure("cannot read the access grants: " + win32_text(grants.error()));
  if (grants->empty()) print("(no access grants)\n\n");
  for (const auto& g : *grants) {
    print(fmt::format("{} {}:{}\n", debug_quote(g.path), shown(g.trustee), shown(g.rights)));
  }
  if (!grants->empty()) print("\n");
  return 0;
}

int provision(bool replace) {
  const Path root = platform::machine_root();
  auto done = platform::provision_system_programs(root, replace);
  if (!done) return failure("cannot install the system programs: " + platform::os_error_text(done.error()));
  print("System programs installed in " + path_text_lossy(platform::system_folder(root)) + "\n");
  return 0;
}

int run(std::vector<std::string> args) {
  if (args.size() >= 2 && args[0] == "--root") {
    platform::set_machine_root(Path(args[1]));
    args.erase(args.begin(), args.begin() + 2);
  }
  const std::string command = args.empty() ? "all" : args[0];
  if (command == "--help" || command == "-h") {
    print(kUsage);
    return 0;
  }
  if (command == "provision") {
    if (args.size() > 2 || (args.size() == 2 && args[1] != "--replace")) return failure(kUsage);
    return provision(args.size() == 2);
  }
  // Looking must not make a machine: an absent root is an error, not a new root.
  const Path root = platform::machine_root();
  if (auto meta = platform::metadata(root); !meta || meta->type != platform::FileType::Directory) {
    return failure("no machine root at " + path_text_lossy(root));
  }
  if (command == "registry") {
    if (args.size() > 2) return failure(kUsage);
    return show_registry(args.size() == 2 ? std::optional<std::string>(args[1]) : std::nullopt);
  }
  if (args.size() > 1) return failure(kUsage);
  if (command == "firewall") return show_firewall();
  if (command == "access") return show_access();
  if (command == "all") {
    print("== Registry ==\n\n");
    if (int rc = show_registry(std::nullopt); rc != 0) return rc;
    print("== Firewall rules ==\n\n");
    if (int rc = show_firewall(); rc != 0) return rc;
    print("== Access grants ==\n\n");
    return show_access();
  }
  return failure(kUsage);
}

}  // namespace
}  // namespace installer

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return installer::run(std::move(args));
}
