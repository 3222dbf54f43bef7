/*
 * Backs the folder picker with a scripted answer read from files under the platform state root or
 * with a zenity process. create chooses the kind once: an answer file makes the dialog scripted,
 * otherwise zenity is used when a display and the program are there. set_folder and set_options
 * only record their values. show uses them, records them in the shown log when scripted, and keeps
 * the chosen path, which result hands back. Each operation checks its fault-injection point first.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "platform/faults.hpp"
#include "platform/folder_dialog.hpp"
#include "platform/fs.hpp"
#include "platform/linux/state_dir.hpp"
#include "platform/process.hpp"
#include "platform/win32_codes.hpp"

namespace installer::platform {

namespace {

constexpr std::int32_t kEUnexpected = static_cast<std::int32_t>(0x8000FFFFu);

Path script_dir() { return detail::platform_state_root() / "FolderDialog"; }
Path answer_file() { return script_dir() / "answer"; }
Path shown_file() { return script_dir() / "shown"; }

bool file_exists(const Path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

std::optional<Path> zenity() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // Both variables must be missing or empty for zenity to be ruled out; then the first executable
  // candidate is taken, in the order given.
  if ((!x11 || !*x11) && (!wayland || !*wayland)) return std::nullopt;
  for (const char* candidate : {"/usr/bin/zenity", "/usr/local/bin/zenity"}) {
    if (::access(candidate, X_OK) == 0) return Path(candidate);
  }
  return std::nullopt;
}

std::int32_t hresult_of_errno(int code) {
  return win32::hresult_from_win32(win32::from_errno(code));
}

// Splits on '\n' and drops the breaks; a final break adds no empty line, while "a\n\nb" gives "a",
// "" and "b".
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

}  // namespace

// Anything that exists at the path counts, a file as well as a folder, with links followed; the
// failing stat's errno comes back as an HRESULT.
Expected<ShellItem, std::int32_t> shell_item_from_path(const Path& path) {
  if (auto code = faults::take("folder_dialog.item_from_path")) return fail(*code);
  struct stat st {};
  if (path.empty()) return fail(win32::kEInvalidArg);
  if (::stat(path.c_str(), &st) != 0) return fail(hresult_of_errno(errno));
  return ShellItem{path};
}

Expected<FolderDialog, std::int32_t> FolderDialog::create() {
  if (auto code = faults::take("folder_dialog.create")) return fail(*code);
  // A scripted dialog runs no program; the answer file is read again by show.
  if (file_exists(answer_file())) return FolderDialog(Kind::Scripted, Path());
  if (auto program = zenity()) return FolderDialog(Kind::Zenity, *program);
  return fail(win32::kRegdbEClassNotReg);
}

std::int32_t FolderDialog::set_folder(const ShellItem& folder) {
  if (auto code = faults::take("folder_dialog.set_folder")) return *code;
  folder_ = folder.path;
  return win32::kSOk;
}

std::int32_t FolderDialog::set_options(std::uint32_t options) {
  if (auto code = faults::take("folder_dialog.set_options")) return *code;
  options_ = options;
  return win32::kSOk;
}

std::int32_t FolderDialog::show() {
  if (auto code = faults::take("folder_dialog.show")) return *code;
  // Cleared first, so a failed or cancelled show leaves result answering E_UNEXPECTED rather than
  // giving an earlier choice.
  chosen_.reset();
  const std::int32_t cancelled = win32::hresult_from_win32(win32::kErrorCancelled);
  if (kind_ == Kind::Scripted) {
    auto dir = detail::platform_state_dir("FolderDialog");
    // An error without a system code is reported as EIO.
    if (!dir) return hresult_of_errno(dir.error().code.value_or(EIO));
    // Options 0x20 with the folder /home give the line "20\t/home\n".
    const std::string line =
        fmt::format("{:x}\t{}\n", options_, folder_ ? folder_->string() : std::string());
    // A missing log counts as empty; the whole log is rewritten with the new line through
    // write_file_atomic.
    auto shown = platform::read_file(shown_file());
    if (auto r = platform::write_file_atomic(shown_file(), (shown ? *shown : "") + line); !r) {
      return hresult_of_errno(r.error().code.value_or(EIO));
    }
    auto answer = platform::read_file(answer_file());
    // An answer file removed since create fails the show here.
    if (!answer) return hresult_of_errno(answer.error().code.value_or(EIO));
    // "choose", then the folder up to the final line break: a folder name may
    // hold line breaks of its own.
    constexpr std::string_view kChoose = "choose\n";
    std::string_view text = *answer;
    // "choose\n/a\n" picks "/a"; "cancel\n", "choose\n" alone or an answer without a final break
    // are all taken as cancelling.
    if (text.starts_with(kChoose) && text.size() > kChoose.size() && text.ends_with('\n')) {
      text.remove_prefix(kChoose.size());
      text.remove_suffix(1);
      chosen_ = Path(std::string(text));
      return win32::kSOk;
    }
    return cancelled;
  }
  ProcessOptions options;
  options.program = program_;
  options.arguments = {"--file-selection"};
  // Of the options, only kFosPickFolders reaches zenity.
  if (options_ & kFosPickFolders) options.arguments.emplace_back("--directory");
  // Joining an empty name ends the path with a separator: /home/u becomes /home/u/.
  if (folder_) options.arguments.push_back("--filename=" + (*folder_ / "").string());
  auto run = run_process(options);
  if (!run) return hresult_of_errno(run.error().code.value_or(EIO));
  // Exit code 1 is taken as the user cancelling.
  if (run->exit_code == 1) return cancelled;
  std::string chosen = run->stdout_bytes;
  while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == '\r')) chosen.pop_back();
  // After the trailing line breaks are cut, any exit code other than 0 or an empty answer gives
  // E_FAIL.
  if (run->exit_code != 0 || chosen.empty()) return win32::kEFail;
  chosen_ = Path(chosen);
  return win32::kSOk;
}

Expected<ShellItem, std::int32_t> FolderDialog::result() const {
  if (auto code = faults::take("folder_dialog.get_result")) return fail(*code);
  if (!chosen_) return fail(kEUnexpected);
  return ShellItem{*chosen_};
}

Expected<Path, std::int32_t> shell_item_display_name(const ShellItem& item, std::uint32_t form) {
  if (auto code = faults::take("folder_dialog.display_name")) return fail(*code);
  if (form != kSigdnFileSysPath) return fail(win32::kEInvalidArg);
  // The stored path comes back unchanged, with no check that it still exists.
  return item.path;
}

void set_folder_dialog_answer(std::optional<FolderDialogAnswer> script) {
  if (!script) {
    (void)platform::remove_file(answer_file());
    return;
  }
  auto dir = detail::platform_state_dir("FolderDialog");
  // Without the state directory the answer is not written, and create then falls back to zenity or
  // fails.
  if (!dir) return;
  const std::string text =
      script->choose ? "choose\n" + script->choose->string() + "\n" : std::string("cancel\n");
  (void)platform::write_file_atomic(answer_file(), text);
}

std::vector<FolderDialogShown> folder_dialog_shown() {
  std::vector<FolderDialogShown> out;
  auto text = platform::read_file(shown_file());
  if (!text) return out;
  for (const auto& line : lines_of(*text)) {
    const auto tab = line.find('\t');
    // Lines without a tab are skipped; the options are parsed as hexadecimal, and nothing after
    // the tab means no folder.
    if (tab == std::string::npos) continue;
    FolderDialogShown s;
    s.options = static_cast<std::uint32_t>(std::strtoul(line.substr(0, tab).c_str(), nullptr, 16));
    if (tab + 1 < line.size()) s.folder = Path(line.substr(tab + 1));
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace installer::platform
