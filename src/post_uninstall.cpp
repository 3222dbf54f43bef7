#include "post_uninstall.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "defaults.hpp"
#include "directories_utils.hpp"
#include "install_config.hpp"
#include "install_config_check.hpp"
#include "install_config_file.hpp"
#include "json.hpp"
#include "platform/folders.hpp"
#include "platform/fs.hpp"
#include "platform/shell_execute.hpp"
#include "platform/system.hpp"
#include "platform/win32_codes.hpp"
#include "registry_values.hpp"
#include "uninstall_key.hpp"

namespace installer {

namespace {

constexpr const char* kTarget = "installer::post_uninstall";
constexpr std::string_view kInstallerFolder = "installer";
// A patch makes its installer copy as "<installer name>.new" and renames it
// into place as it writes the entry (install).
constexpr std::string_view kStagedCopySuffix = "new";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string script_folder_prefix() { return fmt::format("{}.", package_id()); }
std::string script_file_name() { return fmt::format("{}.bat", package_id()); }

// The start of the package id that every patch level of this release shares:
// the id without its patch number ("pellora-2026.1.").
std::string release_prefix() { return release_id() + "."; }

// A script folder that a run of any patch level of this release made:
// "<release prefix><patch number>.<random part>", and its script in it.
struct ScriptFolder {
  std::string script;  // "<release prefix><patch number>.bat"
  std::string token;   // the folder's random part
};

// The script folder that `name` names; nothing for any other name, another
// release's folders too ("pellora-2026.10.0.…").
std::optional<ScriptFolder> script_folder(std::string_view name) {
  const std::string prefix = release_prefix();
  if (!name.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = name.substr(prefix.size());
  const auto dot = rest.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  // The patch number as a build writes it: digits, no leading zero.
  const std::string_view patch = rest.substr(0, dot);
  if (patch.empty() || patch.find_first_not_of("0123456789") != std::string_view::npos ||
      (patch.size() > 1 && patch.front() == '0')) {
    return std::nullopt;
  }
  const std::string_view token = rest.substr(dot + 1);
  if (!platform::private_directory_suffix(token)) return std::nullopt;
  return ScriptFolder{fmt::format("{}{}.bat", prefix, patch), std::string(token)};
}

bool script_runs(const ScriptRunningCheck& check, const Path& script) {
  return check ? check(script) : platform::batch_file_running(script);
}

// Gives the installer copy of `install_dir` the name its script deletes. Only
// a regular file in a plain `installer` folder is ours: nothing there, or
// anything but a regular file, leaves the script nothing to delete; a link in
// place of the folder is an error.
Result<void> set_copy_aside(const Path& install_dir, const std::string& name) {
  auto dir = platform::Directory::open(install_dir);
  if (!dir) return fail(Error::Io{dir.error()});
  const std::string below[] = {std::string(kInstallerFolder)};
  auto folder = dir->open_below(below, false);
  if (!folder) {
    if (folder.error().kind == platform::OsErrorKind::NotFound) return {};
    return fail(Error::Io{folder.error()});
  }
  auto meta = folder->entry_metadata(kInstallerFileName);
  if (!meta) {
    if (meta.error().kind == platform::OsErrorKind::NotFound) return {};
    return fail(Error::Io{meta.error()});
  }
  if (meta->type != platform::FileType::File) return {};
  // The name carries the script folder's random part: nothing stands there,
  // and the rename never replaces what does.
  if (auto taken = folder->entry_metadata(name); taken) {
    return fail(Error::Io{platform::OsError{std::nullopt, platform::OsErrorKind::AlreadyExists,
                                            fmt::format("{} already exists", name)}});
  } else if (taken.error().kind != platform::OsErrorKind::NotFound) {
    return fail(Error::Io{taken.error()});
  }
  if (auto moved = folder->rename(kInstallerFileName, name); !moved) return fail(Error::Io{moved.error()});
  LOG_INFO(kTarget, "Installer copy set aside as {}", name);
  return {};
}

// Puts a copy set aside for a script that will never run back under its own
// name, so that no name of a script that is not there keeps it. Only when a
// regular file stands at the set-aside name and nothing at the own name: a
// copy that cannot go back stays aside (a later removal takes it).
void put_copy_back(const Path& install_dir, const std::string& name) {
  auto dir = platform::Directory::open(install_dir);
  if (!dir) return;
  const std::string below[] = {std::string(kInstallerFolder)};
  auto folder = dir->open_below(below, false);
  if (!folder) return;
  auto meta = folder->entry_metadata(name);
  if (!meta || meta->type != platform::FileType::File) return;
  if (auto taken = folder->entry_metadata(kInstallerFileName);
      taken || taken.error().kind != platform::OsErrorKind::NotFound) {
    LOG_WARN(kTarget, "Installer copy left as {}: {} is taken", name, kInstallerFileName);
    return;
  }
  if (auto moved = folder->rename(name, kInstallerFileName); !moved) {
    LOG_ERROR(kTarget, "Could not put the installer copy {} back: {}", name,
              platform::os_error_text(moved.error()));
    return;
  }
  LOG_INFO(kTarget, "Installer copy put back as {}", kInstallerFileName);
}

// What became of a script folder in the user's temporary folder.
enum class ScriptState : std::uint8_t {
  Gone,     // no folder of ours, or no script in it: the script has ended
  Dead,     // the script is there and no command processor runs it
  Running,  // a command processor runs it now
};

ScriptState script_state(const platform::Directory& temp_dir, const Path& temp, const std::string& folder_name,
                         const std::string& file, const ScriptRunningCheck& check) {
  const std::string below[] = {folder_name};
  auto folder = temp_dir.open_below(below, false);
  if (!folder) return ScriptState::Gone;
  const auto present = [&] {
    auto meta = folder->entry_metadata(file);
    return meta && meta->type == platform::FileType::File;
  };
  if (!present()) return ScriptState::Gone;
  // A started script runs from the moment it was started: what runs nothing
  // now never will.
  if (script_runs(check, temp / folder_name / file)) return ScriptState::Running;
  // A script deletes its file before its command processor ends: one that
  // ended since the first look has no file now.
  return present() ? ScriptState::Dead : ScriptState::Gone;
}

// Whether the release's uninstall entry names `install_dir` (canonical). The
// entry is anybody's text: it is only compared, by file identity, and only an
// absolute location counts.
Result<bool> entry_names(const Path& install_dir) {
  // A missing entry, or one that cannot be opened (logged as it is opened),
  // names nothing.
  auto entry = open_uninstall_key(kReleaseName);
  if (!entry) return false;
  auto location = read_text_value(*entry, "InstallLocation");
  if (!location) return false;
  const Path named = path_from_text(*location);
  if (!named.is_absolute()) return false;
  auto same = platform::same_file(named, install_dir);
  if (!same) return fail(Error::Io{same.error()});
  return *same;
}

// Whether `install_dir` (canonical) holds an installation again: a later run
// has put a sound record there (a regular file, reached without following a
// link, that reads back as this release's record of this folder), or the
// release's entry names the folder. The record this run found there when it
// chose its mode, or wrote itself, is no later run's, even when it reads back
// (a clean of an entry without its patch leaves it, and so does a removal
// that could not delete it): as long as it is unchanged, it stops nothing. A
// record that does not read back is what a clean leaves of a broken
// installation: its script still runs.
Result<bool> holds_installation(const Path& install_dir) {
  auto dir = platform::Directory::open(install_dir);
  if (!dir) return fail(Error::Io{dir.error()});
  if (auto record = dir->entry_metadata(kInstallConfigFileName); !record) {
    if (record.error().kind != platform::OsErrorKind::NotFound) return fail(Error::Io{record.error()});
  } else if (record->type == platform::FileType::File && !is_own_install_config(install_dir, *record) &&
             read_checked_install_config(install_dir)) {
    return true;
  }
  return entry_names(install_dir);
}

}  // namespace

const std::string_view POST_UNINSTALL_TEMPLATE =
    "@echo off\r\n"
    "\r\n"
    "set max_retries=20\r\n"
    "set i=%max_retries%\r\n"
    "set \"executable=%~1\\{INSTALLER_FOLDER}\\{INSTALLER_EXECUTABLE}\"\r\n"
    "\r\n"
    ":repeat\r\n"
    "if %i%==0 goto :end\r\n"
    "set /a i=%i%-1\r\n"
    "timeout /t 1 /nobreak > nul\r\n"
    "echo %i% of %max_retries%: del /q /f \"%executable%\"\r\n"
    "del /q /f \"%executable%\"\r\n"
    "if exist \"%executable%\" goto :repeat\r\n"
    "\r\n"
    "rmdir \"%~1\\{INSTALLER_FOLDER}\"\r\n"
    "rmdir \"%~1\"\r\n"
    "\r\n"
    "if not [%2] == [] (rmdir \"%~2\")\r\n"
    "\r\n"
    ":end\r\n"
    "del \"%~f0\" & rmdir \"%~dp0\"\r\n";

std::string post_uninstall_script_text(std::string_view executable) {
  std::string text(POST_UNINSTALL_TEMPLATE);
  replace_all(text, "{INSTALLER_EXECUTABLE}", executable);
  replace_all(text, "{INSTALLER_FOLDER}", kInstallerFolder);
  return text;
}

std::string set_aside_copy_name(const Path& script) {
  const std::string folder = path_text_lossy(script.parent_path().filename());
  const std::string prefix = script_folder_prefix();
  const std::string token = folder.starts_with(prefix) ? folder.substr(prefix.size()) : folder;
  return fmt::format("{}.{}", kInstallerFileName, token);
}

Result<Path> write_post_uninstall_script() {
  auto temp = platform::temp_path();
  if (!temp) return fail(Error::Windows{WindowsError::from_win32(temp.error())});
  // A folder of its own: nobody can put anything at the script's name first.
  auto folder = platform::create_private_directory(*temp, script_folder_prefix());
  if (!folder) return fail(Error::Io{folder.error()});
  const Path path = *folder / script_file_name();
  const std::string text = post_uninstall_script_text(set_aside_copy_name(path));
  auto file = platform::File::create_new(path);
  if (!file) return fail(Error::Io{file.error()});
  if (auto w = file->write_all(text.data(), text.size()); !w) return fail(Error::Io{w.error()});
  if (auto c = file->close(); !c) return fail(Error::Io{c.error()});
  return path;
}

// Removes a script that will never run, with its private folder, so that no
// later install waits for it.
namespace {
void discard_script(const Path& script) {
  const Path folder = script.parent_path();
  auto temp = platform::Directory::open(folder.parent_path());
  if (!temp) return;
  const std::string below[] = {path_text_lossy(folder.filename())};
  if (auto own = temp->open_below(below, false)) (void)own->remove_file(path_text_lossy(script.filename()));
  (void)temp->remove_directory(path_text_lossy(folder.filename()));
}
}  // namespace

namespace {

// A background copy that died while writing the installer copy (as itself or
// as the staged ".new") left its unfinished file.
bool unfinished_copy_name(std::string_view name) {
  return unfinished_file_name(name, kInstallerFileName) ||
         unfinished_file_name(name, fmt::format("{}.{}", kInstallerFileName, kStagedCopySuffix));
}

}  // namespace

std::vector<Error> remove_left_installer_copies(const Path& install_dir) {
  std::vector<Error> errors;
  const auto failed = [&](const Path& path, const platform::OsError& error) {
    LOG_ERROR(kTarget, "Could not delete the installer copy {}: {}", path_text_lossy(path),
              platform::os_error_text(error));
    errors.push_back(Error::FileDeletion{error, path});
  };
  const Path folder_path = install_dir / kInstallerFolder;
  auto dir = platform::Directory::open(install_dir);
  if (!dir) {
    if (dir.error().kind != platform::OsErrorKind::NotFound) failed(folder_path, dir.error());
    return errors;
  }
  const std::string below[] = {std::string(kInstallerFolder)};
  auto folder = dir->open_below(below, false);
  if (!folder) {
    if (folder.error().kind != platform::OsErrorKind::NotFound) failed(folder_path, folder.error());
    return errors;
  }
  auto names = folder->list();
  if (!names) {
    failed(folder_path, names.error());
    return errors;
  }
  const std::string prefix = fmt::format("{}.", kInstallerFileName);
  // The script folders of this release in the temporary folder, looked at
  // only when a set-aside copy is there.
  struct Temp {
    Path path;
    platform::Directory dir;
    std::vector<std::pair<std::string, ScriptFolder>> scripts;
  };
  std::optional<Temp> temp;
  bool temp_unknown = false;
  const auto open_temp = [&] {
    temp_unknown = true;
    auto path = platform::temp_path();
    if (!path) return;
    auto opened = platform::Directory::open(*path);
    if (!opened) return;
    auto entries = opened->list();
    if (!entries) return;
    Temp t{*path, std::move(*opened), {}};
    for (const auto& entry : *entries) {
      if (auto found = script_folder(entry)) t.scripts.emplace_back(entry, std::move(*found));
    }
    temp.emplace(std::move(t));
    temp_unknown = false;
  };
  for (const auto& name : *names) {
    // Only the names runs leave: a set-aside copy ("<name>.<token>", the
    // token as a script folder's random part), a patch's staged copy, and the
    // unfinished file of either.
    const bool unfinished = unfinished_copy_name(name);
    const std::string token =
        !unfinished && name.starts_with(prefix) ? name.substr(prefix.size()) : std::string();
    const bool staged = token == kStagedCopySuffix;
    const bool set_aside = !staged && platform::private_directory_suffix(token);
    if (!unfinished && !staged && !set_aside) continue;
    auto meta = folder->entry_metadata(name);
    if (!meta) {
      if (meta.error().kind != platform::OsErrorKind::NotFound) failed(folder_path / name, meta.error());
      continue;
    }
    // Only a regular file is a copy of ours; a link or a folder stays.
    if (meta->type != platform::FileType::File) continue;
    if (set_aside) {
      if (!temp && !temp_unknown) open_temp();
      // Without the temporary folder no script can be told dead: the copy stays.
      if (temp_unknown) continue;
      // The script of any patch level of this release may be the copy's: a
      // patched installation's copy is of the next level.
      const bool running = std::any_of(temp->scripts.begin(), temp->scripts.end(), [&](const auto& s) {
        return s.second.token == token &&
               script_state(temp->dir, temp->path, s.first, s.second.script, {}) == ScriptState::Running;
      });
      if (running) {
        LOG_INFO(kTarget, "Installer copy {} is kept for its running clean-up script", name);
        continue;
      }
    }
    LOG_INFO(kTarget, "Removing the installer copy {} that an earlier run left", name);
    if (auto removed = folder->remove_file(name); !removed) failed(folder_path / name, removed.error());
  }
  return errors;
}

Result<void> start_post_uninstall_script(const Path& install_dir) {
  auto canonical = platform::canonicalize(install_dir);
  if (!canonical) return fail(Error::FileCanonicalize{canonical.error(), install_dir});

  const std::string dir = path_text_lossy(*canonical);
  // The location comes from an uninstall entry that others may have written.
  // Checked before the script is written: a refused location leaves nothing.
  if (forbidden_in_windows_paths(canonical->native())) {
    const WindowsError error = WindowsError::with_message(
        hresult_from_win32(platform::win32::kErrorInvalidName),
        fmt::format("the installation directory {} holds a character that no Windows path holds",
                    json::debug_path(*canonical)));
    LOG_ERROR(kTarget, "Error while invoking the post uninstall script: {}", error.message);
    return fail(Error::Windows{error});
  }
  // Every run that starts the script has taken its record and the entry
  // before: a folder that holds an installation again belongs to a later
  // one, whose copy the script would delete.
  auto holds = holds_installation(*canonical);
  if (!holds) {
    LOG_ERROR(kTarget, "Error while invoking the post uninstall script: {}", fmt_error(holds.error()));
    return fail(std::move(holds.error()));
  }
  if (*holds) {
    LOG_INFO(kTarget,
             "The installation directory {} holds an installation again; the post-uninstall script is not started",
             dir);
    return {};
  }
  // Copies that earlier runs left would keep the script from removing the
  // emptied folders.
  (void)remove_left_installer_copies(*canonical);
  const Path script = TRY(write_post_uninstall_script());
  if (auto aside = set_copy_aside(*canonical, set_aside_copy_name(script)); !aside) {
    LOG_ERROR(kTarget, "Error while invoking the post uninstall script {}: {}", path_text_lossy(script),
              fmt_error(aside.error()));
    discard_script(script);
    return aside;
  }
  std::string parameters = "\"" + dir + "\"";
  const Path parent = canonical->parent_path();
  if (parent != *canonical && parent.filename() == Path(std::string(kMakerName))) {
    parameters += " \"" + path_text_lossy(parent) + "\"";
  }
  const auto result = platform::shell_execute("open", path_text_lossy(script), parameters, "",
                                              platform::kSwHide);
  if (result.value > 32) return {};
  // Every value up to 32 is a failure, whatever the last error says.
  const std::uint32_t code =
      result.last_error != 0 ? result.last_error : static_cast<std::uint32_t>(result.value);
  const WindowsError error = WindowsError::from_win32(code);
  LOG_ERROR(kTarget, "Error while invoking the post uninstall script {}: {}",
            path_text_lossy(script), windows_error_text(error.code));
  put_copy_back(*canonical, set_aside_copy_name(script));
  discard_script(script);
  return fail(Error::Windows{error});
}

void wait_for_earlier_post_uninstall_scripts(std::chrono::milliseconds limit, const ScriptRunningCheck& check) {
  auto temp = platform::temp_path();
  if (!temp) return;
  auto dir = platform::Directory::open(*temp);
  if (!dir) return;
  using Found = std::pair<std::string, ScriptFolder>;
  const auto remove = [&](const Found& found) {
    const auto& [name, script] = found;
    const std::string below[] = {name};
    auto folder = dir->open_below(below, false);
    // A script that ended since it was looked at is gone: nothing to say.
    if (!folder) return;
    auto meta = folder->entry_metadata(script.script);
    if (!meta || meta->type != platform::FileType::File) return;
    LOG_WARN(kTarget, "Removing the clean-up script {} of an earlier run that did not end",
             path_text_lossy(*temp / name / script.script));
    (void)folder->remove_file(script.script);
    (void)dir->remove_directory(name);
  };
  // The folders whose script a command processor runs, of every patch level
  // of this release: an uninstall through a patched installation's copy
  // starts the next level's script. A script that none runs (its run died
  // before it started it, or its process was ended) never will: it is
  // removed at once.
  const auto running = [&] {
    std::vector<Found> out;
    auto names = dir->list();
    if (!names) return out;
    for (const auto& name : *names) {
      auto script = script_folder(name);
      if (!script) continue;
      Found found{name, std::move(*script)};
      switch (script_state(*dir, *temp, found.first, found.second.script, check)) {
        case ScriptState::Gone: break;
        case ScriptState::Dead: remove(found); break;
        case ScriptState::Running: out.push_back(std::move(found)); break;
      }
    }
    return out;
  };
  auto left = running();
  if (left.empty()) return;
  LOG_INFO(kTarget, "Waiting for the clean-up of an earlier run to end");
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    left = running();
  }
  // A script that has not ended by now never will: its cmd reads no further
  // line once its file is gone.
  for (const auto& found : left) remove(found);
}

}  // namespace installer
