// The pages of the eight modes as the data the main task and the silent runs
// read; the window's views draw them. Constructors do the work a page needs
// before it is shown (the install page runs the pre-install scripts, in every
// run, silent or not).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "action.hpp"
#include "base/paths.hpp"
#include "cli.hpp"
#include "error.hpp"
#include "install_config.hpp"
#include "installable.hpp"
#include "locking_processes.hpp"
#include "messages.hpp"

namespace installer {

// What every page carries: whether it asks for the small window.
struct PageCommon {
  bool small_window = false;
};

struct InstallPage {
  PageCommon common;
  // In the order the scripts ran; empty when running them failed.
  std::vector<PreInstallRun> pre_install_results;
  std::string install_dir;  // as text, unrepresentable characters replaced
  Path log_file;
  Language language = Language::EN;
  bool install_redistributable = false;
  std::vector<Product> products;  // empty when built
};

// The uninstall, patch and modify pages take the installed record's language
// and check, when they are made, which programs hold files of the
// installation (in silent runs too).
struct UninstallPage {
  PageCommon common;
  InstallConfig config;
  Path log_file;
  Language language = Language::EN;
  LockCheck lock_check;
};

struct PatchPage {
  PageCommon common;
  InstallConfig config;
  std::string installed_version;  // DisplayVersion of the entry; empty when unreadable
  std::uint32_t installed_patch = 0;  // Patch of the entry; 0 when unreadable
  Path log_file;
  Language language = Language::EN;
  LockCheck lock_check;
};

struct ModifyPage {
  PageCommon common;
  InstallConfig config;
  Path log_file;
  Language language = Language::EN;
  LockCheck lock_check;
};

struct CleanPage {
  PageCommon common;
  Language language = Language::EN;
  std::optional<Path> install_location;
  std::optional<InstallConfig> config;
  Path log_file;
};

struct PluginPage {
  PageCommon common;
  std::vector<Installable> installables;  // in the order they were found
  std::optional<std::string> dir;         // --dir as text
  Path log_file;
  Language language = Language::EN;
  std::optional<Installable> selected;
};

// The page of Action::Invalid: the refusal's text, and the failure a silent
// run reports for it.
struct MessagePage {
  PageCommon common;
  Language language = Language::EN;
  std::string text;
  Error error = Error::Action{};
  Path log_file;
};

struct AlreadyRunningPage {
  PageCommon common;
  Language language = Language::EN;
  Path log_file;
};

using Page = std::variant<InstallPage, UninstallPage, PatchPage, MessagePage, CleanPage, PluginPage,
                          AlreadyRunningPage, ModifyPage>;

const PageCommon& page_common(const Page& page);

// Runs the pre-install scripts first; when that fails, logs "Could not run
// preinstall scripts: {}" and keeps no results.
InstallPage install_page_new(Language language, const Path& install_dir, bool install_redistributable,
                             const InstallerArgs& args);
UninstallPage uninstall_page_new(InstallConfig installed, const InstallerArgs& args);
// Reads the installed version and patch number from the uninstall entry; an
// entry that cannot be opened is logged ("Could not read registry: {}") and
// gives the empty version and patch 0.
PatchPage patch_page_new(InstallConfig installed, const InstallerArgs& args);
ModifyPage modify_page_new(InstallConfig installed, const InstallerArgs& args);
CleanPage clean_page_new(Language language, std::optional<Path> install_location,
                         std::optional<InstallConfig> installed, const InstallerArgs& args);
MessagePage message_page_new(Language language, const InstallerArgs& args, const ActionError& error);
AlreadyRunningPage already_running_page_new(Language language, const InstallerArgs& args);
// The family's installed products (an empty list when the search fails).
PluginPage plugin_page_new(const InstallerArgs& args, const std::optional<Path>& dir);

// The page of a chosen mode. `install_dir` is used for Install only.
Page page_for_action(Action action, const InstallerArgs& args, const Path& install_dir);

// One notice per result that is not continue and has a message: error
// notices first, then warnings, then finish notices; ties keep their order.
struct PreInstallNotice {
  std::string stdout;
  bool use_stdout_value = false;
  MessageId message = kNoMessage;
  PreInstallAction action = PreInstallAction::Continue;
};
std::vector<PreInstallNotice> sort_pre_install_results(std::span<const PreInstallRun> results);

}  // namespace installer
