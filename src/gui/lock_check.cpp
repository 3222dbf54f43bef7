#include "gui/lock_check.hpp"

#include <algorithm>
#include <utility>

#include "base/log.hpp"
#include "gui/custom_button.hpp"
#include "gui/message_texts.hpp"
#include "gui/toolkit.hpp"
#include "messages.hpp"
#include "payload.hpp"

namespace installer::gui {

namespace {

constexpr MessageId kCloseManually = 14;
constexpr MessageId kAutoClose = 17;
constexpr MessageId kDeselectInExplorer = 56;
constexpr MessageId kCloseProcesses = 105;

constexpr float kDialogHeight = 315;
constexpr float kNarrowDialogHeight = 280;

}  // namespace

bool is_file_manager(std::string_view name) { return name == "Windows Explorer" || name == "explorer.exe"; }

std::vector<Path> installation_lock_files(const InstallConfig& installed, const InstallConfig* next) {
  std::vector<Path> files = installed_binary_paths(installed);
  if (next == nullptr) return files;
  const std::vector<Path> more = installed_binary_paths(*next);
  files.insert(files.end(), more.begin(), more.end());
  // Path order compares component by component.
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  files.push_back(join_name(installed.install_dir, kInstallConfigFileName));
  return files;
}

Result<RestartManagerSession> installation_file_list(const InstallConfig& installed, const InstallConfig* next) {
  return check_locking_processes(installation_lock_files(installed, next));
}

LockCheck installation_locking_processes(const InstallConfig& installed, const InstallConfig* next) {
  LockCheck lock;
  auto session = installation_file_list(installed, next);
  if (!session) {
    // The installation counts as free; the page goes on.
    LOG_WARN(kLockCheckTarget, "Could not check running processes: {}", fmt_error(session.error()));
  } else {
    for (const LockingProcess& p : session->processes) lock.processes.push_back(p.name);
    std::sort(lock.processes.begin(), lock.processes.end());
    lock.processes.erase(std::unique(lock.processes.begin(), lock.processes.end()), lock.processes.end());
    end_rm_session(std::move(*session));
  }
  lock.explorer_found = std::any_of(lock.processes.begin(), lock.processes.end(), is_file_manager);
  return lock;
}

LockCheck force_close_applications(bool auto_close, const InstallConfig& installed, const InstallConfig* next) {
  bool close_failed = false;
  if (auto_close) {
    LOG_INFO(kLockCheckTarget, "Forcing application shutdown");
    auto session = installation_file_list(installed, next);
    if (!session) {
      LOG_ERROR(kLockCheckTarget, "Could not get running process restart manager: {}", fmt_error(session.error()));
      close_failed = true;
    } else {
      // Ending the file manager would take the user's desktop with it.
      std::erase_if(session->processes, [](const LockingProcess& p) {
        if (!is_file_manager(p.name)) return false;
        LOG_WARN(kLockCheckTarget, "Not terminating {}", p.name);
        return true;
      });
      if (auto ended = terminate_processes(*session); !ended) {
        LOG_ERROR(kLockCheckTarget, "Could not force shut down: {}", fmt_error(ended.error()));
        close_failed = true;
      }
      end_rm_session(std::move(*session));
    }
  }
  LockCheck lock = installation_locking_processes(installed, next);
  lock.auto_close = auto_close;
  lock.close_failed = close_failed;
  return lock;
}

void close_applications_dialog(Region& region, LockCheck& lock, Language language, bool narrow) {
  const float height = narrow ? kNarrowDialogHeight : kDialogHeight;
  const Visuals& visuals = region.toolkit().visuals();
  const Rgba error = visuals.error_fg;
  const Rgba warning = visuals.warn_fg;
  region.scroll_area("close_applications_dialog", height, false, [&](Region& area) {
    area.fixed_height(height, Layout::top_down(Align::Centre),
                      [&](Region& notice) { dialog_processes_notice(notice, lock.processes, error, language); });
  });
  if (!lock.explorer_found) {
    region.add_space(5);
    toggle_switch(region, text_of(kAutoClose, language), lock.auto_close);
  }
  if (lock.close_failed) {
    region.add_space(5);
    region.wrapping_label(RichText(text_of(kCloseManually, language)).coloured(warning));
  }
}

void warnings_processes_notice(Region& region, std::span<const InstallerWarning> warnings,
                               std::span<const std::string> processes, Rgba colour, Language language) {
  for (const InstallerWarning& w : warnings) region.wrapping_label(small_colored_text(bullet(w.text), colour));
  if (processes.empty()) return;
  region.add_space(10);
  region.wrapping_label(RichText(text_of(kCloseProcesses, language)).coloured(colour));
  for (const std::string& p : processes) region.wrapping_label(small_colored_text(bullet(p), colour));
}

void texts_processes_notice(Region& region, std::span<const std::string> texts,
                            std::span<const std::string> processes, Rgba colour, Language language) {
  for (const std::string& t : texts) region.wrapping_label(small_colored_text(bullet(t), colour));
  if (processes.empty()) return;
  region.add_space(10);
  region.wrapping_label(RichText(text_of(kCloseProcesses, language)));
  for (const std::string& p : processes) region.wrapping_label(small_text(bullet(p)));
}

void dialog_processes_notice(Region& region, std::span<const std::string> processes, Rgba colour,
                             Language language) {
  if (processes.empty()) return;
  region.wrapping_label(RichText(text_of(kCloseProcesses, language)).coloured(colour));
  for (const std::string& p : processes) {
    std::string line = bullet(p);
    if (is_file_manager(p)) line += " (" + text_of(kDeselectInExplorer, language) + ")";
    region.wrapping_label(RichText(std::move(line)).coloured(colour));
    region.add_space(1);
  }
}

}  // namespace installer::gui
