/*
 * Builds the data of each mode's page from the chosen action and the arguments, and orders
 * pre-install script results into notices. page_for_action dispatches on the action variant to one
 * constructor per page. The uninstall, patch and modify constructors move the installed record in
 * and query the locking processes. The patch page also reads the release's uninstall key, and the
 * install page runs the pre-install scripts. Every page takes log_file from the arguments.
 */
#include "pages.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "base/overloaded.hpp"
#include "defaults.hpp"
#include "pre_install.hpp"
#include "registry_values.hpp"
#include "uninstall_key.hpp"

namespace installer {

namespace {

struct InstalledVersion {
  std::string display_version;  // empty when unreadable
  std::uint32_t patch = 0;      // 0 when unreadable
};

// The installed release's DisplayVersion and Patch values.
InstalledVersion installed_version() {
  InstalledVersion found;
  auto key = open_uninstall_key(kReleaseName);
  // An unopenable key gives both defaults; a key that opens but lacks one value keeps only that
  // value's default.
  if (!key) {
    LOG_ERROR("installer::gui::patch", "Could not read registry: {}", fmt_error(key.error()));
    return found;
  }
  if (auto version = read_text_value(*key, "DisplayVersion")) found.display_version = std::move(*version);
  if (auto patch = read_u32_value(*key, "Patch")) found.patch = *patch;
  return found;
}

// Sort key for notices: errors 0, warnings 1, any other action 2, so a lower rank comes first.
int notice_rank(PreInstallAction action) {
  switch (action) {
    case PreInstallAction::Error: return 0;
    case PreInstallAction::Warning: return 1;
    default: return 2;
  }
}

}  // namespace

const PageCommon& page_common(const Page& page) {
  // Every page alternative has a member named common, so one generic lambda serves all eight; the
  // reference points into the page and lives only as long as it does.
  return std::visit([](const auto& p) -> const PageCommon& { return p.common; }, page);
}

InstallPage install_page_new(Language language, const Path& install_dir, bool install_redistributable,
                             const InstallerArgs& args) {
  InstallPage page;
  if (auto runs = run_pre_install_scripts()) {
    page.pre_install_results = std::move(*runs);
  } else {
    LOG_ERROR("installer::gui::install", "Could not run preinstall scripts: {}", fmt_error(runs.error()));
  }
  page.install_dir = path_text_lossy(install_dir);
  page.log_file = args.log_file;
  page.language = language;
  page.install_redistributable = install_redistributable;
  return page;
}

UninstallPage uninstall_page_new(InstallConfig installed, const InstallerArgs& args) {
  // The language is copied out and the lock check runs before installed is moved into the page;
  // the empty braces leave PageCommon at its defaults, so this page uses the normal window.
  const Language language = installed.language;
  LockCheck lock = installation_locking_processes(installed, nullptr);
  return UninstallPage{{}, std::move(installed), args.log_file, language, std::move(lock)};
}

PatchPage patch_page_new(InstallConfig installed, const InstallerArgs& args) {
  InstalledVersion version = installed_version();
  const Language language = installed.language;
  LockCheck lock = installation_locking_processes(installed, nullptr);
  return PatchPage{{},       std::move(installed), std::move(version.display_version), version.patch,
                   args.log_file, language,         std::move(lock)};
}

ModifyPage modify_page_new(InstallConfig installed, const InstallerArgs& args) {
  const Language language = installed.language;
  LockCheck lock = installation_locking_processes(installed, nullptr);
  return ModifyPage{{}, std::move(installed), args.log_file, language, std::move(lock)};
}

CleanPage clean_page_new(Language language, std::optional<Path> install_location,
                         std::optional<InstallConfig> installed, const InstallerArgs& args) {
  return CleanPage{{}, language, std::move(install_location), std::move(installed), args.log_file};
}

MessagePage message_page_new(Language language, const InstallerArgs& args, const ActionError& error) {
  std::string text = action_error_text(error);
  // The text is copied into the error before it is moved into the page, so both hold it.
  Error failure = Error::Action{text};
  return MessagePage{{}, language, std::move(text), std::move(failure), args.log_file};
}

AlreadyRunningPage already_running_page_new(Language language, const InstallerArgs& args) {
  // The only page built here that asks for the small window.
  return AlreadyRunningPage{{.small_window = true}, language, args.log_file};
}

PluginPage plugin_page_new(const InstallerArgs& args, const std::optional<Path>& dir) {
  PluginPage page;
  if (auto found = find_installed_products()) page.installables = std::move(*found);
  if (dir) page.dir = path_text_lossy(*dir);
  page.log_file = args.log_file;
  // The plugin page is English whatever --language said.
  page.language = Language::EN;
  return page;
}

Page page_for_action(Action action, const InstallerArgs& args, const Path& install_dir) {
  // Install, Invalid, Clean and AlreadyRunning use the --language argument; uninstall, patch and
  // modify use the record's language, and plugin is fixed to English.
  const Language language = args.language;
  return std::visit(
      Overloaded{
          [&](Action::Install&) -> Page { return install_page_new(language, install_dir, true, args); },
          [&](Action::Uninstall& a) -> Page { return uninstall_page_new(std::move(a.config), args); },
          [&](Action::Patch& a) -> Page { return patch_page_new(std::move(a.config), args); },
          [&](Action::Invalid& a) -> Page { return message_page_new(language, args, a.error); },
          [&](Action::Clean& a) -> Page {
            return clean_page_new(language, std::move(a.install_location), std::move(a.config), args);
          },
          [&](Action::Plugin&) -> Page { return plugin_page_new(args, args.dir); },
          [&](Action::AlreadyRunning&) -> Page { return already_running_page_new(language, args); },
          [&](Action::Modify& a) -> Page { return modify_page_new(std::move(a.config), args); },
      },
      action.value);
}

std::vector<PreInstallNotice> sort_pre_install_results(std::span<const PreInstallRun> results) {
  std::vector<PreInstallNotice> notices;
  for (const auto& run : results) {
    if (run.action == PreInstallAction::Continue || !run.message) continue;
    notices.push_back({run.stdout, run.use_stdout_value, *run.message, run.action});
  }
  // stable_sort keeps script order within a rank: the runs Warning A, Error B, Warning C come out
  // as B, A, C.
  std::stable_sort(notices.begin(), notices.end(), [](const auto& a, const auto& b) {
    return notice_rank(a.action) < notice_rank(b.action);
  });
  return notices;
}

}  // namespace installer
