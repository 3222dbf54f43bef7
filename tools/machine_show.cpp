// machine_show: shows what a machine root holds, so a person or a test can
// see what an installation left there.
//
//   machine_show [--root DIR] [all]          registry, firewall rules and access grants
//   machine_show [--root DIR] registry [KEY] the registry, or the tree of KEY
//                                               (HKEY_LOCAL_MACHINE\SOFTWARE\... or HKLM\...)
//   machine_show [--root DIR] firewall       the firewall rules
//   machine_show [--root DIR] access         the access grants
//   machine_show [--root DIR] files          the files and folders below the root
//   machine_show [--root DIR] provision [--replace]
//                                               installs the system-program stand-ins
//
// The machine root is --root, else INSTALLER_MACHINE_ROOT, else the per-user
// default. The texts are those of the machine snapshot
// (platform/machine_snapshot.hpp), stable from one run to the next.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.hpp"
#include "platform/machine.hpp"
#include "platform/machine_snapshot.hpp"
#include "platform/system_programs.hpp"

namespace installer {
namespace {

constexpr const char* kUsage =
    "usage: machine_show [--root DIR] [all | registry [KEY] | firewall | access | files |\n"
    "                        provision [--replace]]\n";

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

int failure(const std::string& text) {
  std::fprintf(stderr, "machine_show: %s\n", text.c_str());
  return 1;
}

// Prints what a writer of the machine snapshot wrote, then its failure (if any) on stderr.
template <class Write>
int show(Write write) {
  std::string out;
  auto written = write(out);
  print(out);
  return written ? 0 : failure(written.error());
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
    if (args.size() == 2) return show([&](std::string& out) { return platform::write_registry_tree(out, args[1]); });
    return show(platform::write_registry);
  }
  if (args.size() > 1) return failure(kUsage);
  if (command == "firewall") return show(platform::write_firewall_rules);
  if (command == "access") return show(platform::write_access_grants);
  if (command == "files") {
    return show([&](std::string& out) { return platform::write_machine_files(out, root); });
  }
  if (command == "all") {
    print("== Registry ==\n\n");
    if (int rc = show(platform::write_registry); rc != 0) return rc;
    print("== Firewall rules ==\n\n");
    if (int rc = show(platform::write_firewall_rules); rc != 0) return rc;
    print("== Access grants ==\n\n");
    return show(platform::write_access_grants);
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
