// A fresh machine with the demo release's configuration ready to install:
// both products into the default directory, the known and temporary folders
// made, the system programs in place, a small file standing for the running
// installer with an archive beside it, and one firewall rule and one access
// grant added to the release's rows, so that every step of the install run
// acts. Also the machine's state as text, to compare before and after a run.
#pragma once

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/paths.hpp"
#include "defaults.hpp"
#include "install_config.hpp"
#include "install_config_builders.hpp"
#include "platform/faults.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "registry_values.hpp"
#include "uninstall_key.hpp"
#include "platform/system.hpp"
#include "platform/system_programs.hpp"
#include "support/child_process.hpp"
#include "support/files.hpp"
#include "support/fresh_machine.hpp"

namespace installer::testing {

inline constexpr std::string_view kTestArchiveName = "extras.qdarchive";

// An archive of the installer's line-framed format: one folder, one file.
inline std::string test_archive_bytes() {
  const std::string text = "Extras of the release.\n";
  std::string frame(ZSTD_compressBound(text.size()), '\0');
  frame.resize(ZSTD_compress(frame.data(), frame.size(), text.data(), text.size(), 3));
  const std::string end = "|qd_archive_end|\n";
  return "|qd_directory_name|extras" + end + "|qd_file_name|extras/readme.txt" + end +
         "|qd_file_content|" + frame + end;
}

// The machine root in a text written as <ROOT>, so that states of two
// machines compare.
inline std::string without_root(std::string text, const std::filesystem::path& root) {
  const std::string r = root.string();
  for (auto at = text.find(r); at != std::string::npos; at = text.find(r, at)) text.replace(at, r.size(), "<ROOT>");
  return text;
}

// The machine's state as text: what machine_show prints (registry, firewall
// rules, access grants), then one line per folder and file below the root
// ("D <path>", "F <path> <size> <content hash>"), without the store and the
// platform's own folder.
// `normalise` rewrites the texts further (registry and file contents) before
// they are compared, for what legitimately differs between two machines.
template <class Normalise>
std::string machine_state(const std::filesystem::path& root, Normalise normalise) {
  namespace fs = std::filesystem;
  const auto shown = run_child(INSTALLER_MACHINE_SHOW, {"--root", root.string(), "all"});
  std::string state = normalise(shown.out);
  std::vector<std::string> lines;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (rel == "Platform" || rel.rfind("machine.db", 0) == 0) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink()) lines.push_back("L " + rel);
    else if (it->is_directory()) lines.push_back("D " + rel);
    else {
      // Contents name the root (records, links): written as <ROOT>, so that
      // states of two machines compare.
      const std::string content = normalise(without_root(read_all(it->path()), root));
      lines.push_back("F " + rel + " " + std::to_string(content.size()) + " " +
                      std::to_string(std::hash<std::string>{}(content)));
    }
  }
  std::sort(lines.begin(), lines.end());
  state += "== Files ==\n";
  for (const auto& line : lines) state += line + "\n";
  return state;
}

inline std::string machine_state(const std::filesystem::path& root) {
  return machine_state(root, [](std::string text) { return text; });
}

// The lines of a state as entries that compare one by one: a registry value
// line carries its key ("[KEY] value"), every other line stands alone.
inline std::vector<std::string> state_entries(const std::string& state) {
  std::vector<std::string> out;
  std::string section, key;
  std::size_t pos = 0;
  while (pos < state.size()) {
    auto end = state.find('\n', pos);
    if (end == std::string::npos) end = state.size();
    const std::string line = state.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;
    if (line.rfind("== ", 0) == 0) {
      section = line;
      key.clear();
      continue;
    }
    if (section == "== Registry ==" && line.front() == '[') {
      key = line;
      out.push_back(line);
    } else if (section == "== Registry ==") {
      out.push_back(key + " " + line);
    } else if (section == "== Firewall rules ==" && line.rfind("Rule ", 0) == 0) {
      key = line;
      out.push_back(line);
    } else if (section == "== Firewall rules ==") {
      out.push_back(key + " " + line);
    } else {
      out.push_back(section + " " + line);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// What differs between two states, as lines "+ entry" (only after) and
// "- entry" (only before), leaving out the entries `kept` accepts.
template <class Kept>
std::string state_difference(const std::string& before, const std::string& after, Kept kept) {
  const auto a = state_entries(before), b = state_entries(after);
  std::vector<std::string> removed, added;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(removed));
  std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(added));
  std::string out;
  for (const auto& e : removed) out += "- " + e + "\n";
  for (const auto& e : added) {
    if (!kept(e)) out += "+ " + e + "\n";
  }
  return out;
}

// What an install leaves after its rollback or its uninstall (compared with
// the machine before it), each with the reason it stays:
// - the installation directory and the parents its creation made: the rollback
//   removes only the installer folder in it (the post-uninstall script, which
//   removes it after an uninstall, is not part of the rollback);
// - each resource's target directory, each archive's target directory and each
//   configured directory's target, with the parents made for them: the
//   removal steps never remove them;
// - registry keys without values: the parents a key creation made, which a
//   tree deletion of the keys below them leaves;
// - the values of the registry entries flagged to survive an uninstall.
inline bool kept_by_design(const std::string& entry, const InstallConfig& config,
                           const std::filesystem::path& root) {
  constexpr std::string_view kFiles = "== Files == D ";
  if (entry.rfind(kFiles, 0) == 0) {
    const std::string rel = entry.substr(kFiles.size());
    const std::filesystem::path dir = root / rel;
    auto is_base_or_parent = [&](const std::filesystem::path& base) {
      for (std::filesystem::path p = base; !p.empty() && p != root && p != p.root_path(); p = p.parent_path()) {
        if (p == dir) return true;
      }
      return false;
    };
    if (is_base_or_parent(config.install_dir)) return true;
    for (const auto& r : config.resources) {
      if (is_base_or_parent(r.target_dir)) return true;
    }
    for (const auto& a : config.archives) {
      if (is_base_or_parent(a.target_dir)) return true;
    }
    for (const auto& d : config.directories) {
      if (!d.folders.empty() && is_base_or_parent(d.target)) return true;
    }
    return false;
  }
  if (entry.front() == '[') {
    const auto close = entry.find(']');
    if (close + 1 == entry.size()) return true;  // a key without its values
    for (const auto& registry : config.registries) {
      if (!has_flag(registry.flags, Flag::SkipUninstall)) continue;
      for (std::string_view hive : {"[HKEY_LOCAL_MACHINE\\", "[HKEY_CURRENT_USER\\"}) {
        if (entry.substr(0, close + 1) == std::string(hive) + registry.path + "]") return true;
      }
    }
  }
  return false;
}

// Whether the user's temporary folder holds no private folder of a run: each
// post-uninstall script removes its own as it ends.
inline bool no_private_temporary_folder() {
  const auto temp = platform::temp_path();
  if (!temp) return true;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(*temp, ec)) {
    if (e.path().filename().string().starts_with("pellora-2026.1.0.")) return false;
  }
  return true;
}

// The program the release's uninstall entry of the machine in view names (its
// UninstallString's quoted first word), when the entry is there; an empty
// path when the entry names none.
inline std::optional<std::filesystem::path> entry_program() {
  namespace reg = platform::registry;
  auto key = reg::open_key(reg::Hive::LocalMachine, uninstall_entry_path(kReleaseName), reg::kKeyRead);
  if (!key) return std::nullopt;
  const auto command = read_text_value(*key, "UninstallString");
  if (!command || !command->starts_with('"')) return std::filesystem::path();
  const auto close = command->find('"', 1);
  if (close == std::string::npos) return std::filesystem::path();
  return std::filesystem::path(command->substr(1, close - 1));
}

class ReleaseMachine {
 public:
  ReleaseMachine() {
    platform::faults::clear();
    platform::SystemOverrides overrides;
    overrides.time = platform::SystemTime{2026, 3, 7, 9, 5, 3, 0, 6};
    overrides.languages = std::vector<std::string>{"en-US"};
    platform::set_system_overrides(overrides);
    EXPECT_TRUE(platform::provision_system_programs(machine_.root()));
    for (auto folder : {platform::KnownFolder::ProgramFilesX64, platform::KnownFolder::Windows,
                        platform::KnownFolder::ProgramData, platform::KnownFolder::CommonPrograms,
                        platform::KnownFolder::CommonStartup, platform::KnownFolder::PublicDesktop}) {
      EXPECT_TRUE(platform::known_folder(folder));
    }
    EXPECT_TRUE(platform::temp_path());
    // The running installer: a small file with the archive beside it, outside the root.
    media_ = machine_.scratch() / "media";
    std::filesystem::create_directories(media_);
    executable_ = media_ / std::string(kInstallerFileName);
    std::ofstream(executable_, std::ios::binary) << std::string(300000, 'I');
    std::ofstream(media_ / std::string(kTestArchiveName), std::ios::binary) << test_archive_bytes();
    platform::set_current_executable_for_testing(executable_);
  }
  ~ReleaseMachine() {
    platform::set_current_executable_for_testing(std::nullopt);
    platform::set_system_overrides(std::nullopt);
    platform::faults::clear();
  }
  ReleaseMachine(const ReleaseMachine&) = delete;
  ReleaseMachine& operator=(const ReleaseMachine&) = delete;

  std::filesystem::path root() const { return machine_.root(); }
  std::string state() const { return machine_state(machine_.root()); }
  const std::filesystem::path& executable() const { return executable_; }
  const std::filesystem::path& media() const { return media_; }

  // The release for both products, with a firewall rule, an access grant on a
  // program file and an archive added.
  InstallConfig config() const {
    InstallConfig c = new_install_config(default_install_dir(), machine_.root() / "install.log",
                                         Language::EN, true);
    c.products = {Product::Pellora, Product::ZUZododazeZerararidez};
    c = apply_build_config(std::move(c));
    c.firewall_entries.push_back(
        {c.install_dir / "pellora.exe", "8080", "Pellora 2026.1 Remote", "Pellora remote access", std::nullopt});
    if (!c.additional_installers.empty() && !c.files.empty()) {
      c.additional_installers.front().ini_files.push_back(path_text_lossy(join_name(c.install_dir, c.files.front())));
    }
    Archive archive;
    archive.target_dir = c.install_dir;
    archive.name = std::string(kTestArchiveName);
    archive.content_size = 23;
    archive.content = {"extras", "extras/readme.txt"};
    c.archives.push_back(std::move(archive));
    return c;
  }

  // A value of the release's uninstall entry as text (a DWORD in decimal);
  // nothing when the entry or the value is missing.
  std::optional<std::string> uninstall_value(std::string_view name) const {
    namespace reg = platform::registry;
    auto key = reg::open_key(reg::Hive::LocalMachine, uninstall_entry_path(kReleaseName), reg::kKeyRead);
    if (!key) return std::nullopt;
    if (auto text = read_text_value(*key, name)) return *text;
    if (auto number = read_u32_value(*key, name)) return std::to_string(*number);
    return std::nullopt;
  }

 private:
  FreshMachineRoot machine_;
  std::filesystem::path media_;
  std::filesystem::path executable_;
};

}  // namespace installer::testing
