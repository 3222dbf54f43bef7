// The batch file that removes the installer copy, its folder and the emptied
// installation directory after the installer process has ended.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.hpp"
#include "defaults.hpp"
#include "error.hpp"

namespace installer {

// The batch text with its placeholders, every line ending in CR LF.
extern const std::string_view POST_UNINSTALL_TEMPLATE;

// The batch text for an installer copy named `executable` in the installer
// folder (this release's copy by default).
std::string post_uninstall_script_text(std::string_view executable = kInstallerFileName);

// Writes the batch file, as a new file in a new private folder of the user's
// temporary folder, and returns its path. The script deletes the installer
// copy under the name `set_aside_copy_name` gives for that folder; it removes
// its folder as it ends.
Result<Path> write_post_uninstall_script();

// The name an installer copy is given when a script is started for it: the
// copy's own name with the token of the script's folder, so that the script
// never deletes a copy that a later installation put in the same folder.
std::string set_aside_copy_name(const Path& script);

// Writes the batch file, sets the installation's installer copy aside under
// the script's name for it (a regular file reached without following a link;
// nothing when there is none) and starts the script hidden for `install_dir`
// (and for the maker's folder that holds it, when it is the maker's). Copies
// that earlier runs left there go first (remove_left_installer_copies), so
// that the script can remove the emptied folders. A script that could not be
// started puts the copy back under its own name (unless something stands
// there now) and is removed with its folder. A canonical `install_dir`
// holding a character no Windows path holds (", <, >, |, *, ?, a control
// character) starts nothing: Error::Windows with ERROR_INVALID_NAME, logged as
// a failed start.
// Every run that starts the script has removed the release's uninstall entry
// first, and its record when it could (a clean leaves the record as it found
// it, and a removal whose deletion of the record failed leaves it too). A
// folder that holds an installation again by the time the script would start
// belongs to a later installation: a record there (a regular file) that reads
// back as this release's record of the folder and is not this run's own (the
// record this run found there when it chose its mode or wrote itself, unchanged
// since: remember_found_install_config), or the entry naming the same folder
// (by file identity). Then nothing there is set aside or removed, no script is
// written or started, one line says why, and the call succeeds: there is
// nothing to clean up. When that cannot be told (the folder or the
// entry's location cannot be looked at), nothing is started either and the
// failure is returned.
Result<void> start_post_uninstall_script(const Path& install_dir);

// Whether a command processor runs the script at a path; empty for the
// platform's own look (platform::batch_file_running).
using ScriptRunningCheck = std::function<bool(const Path& script)>;

// Waits while scripts that earlier runs of any patch level of this release
// started are still at work in the user's temporary folder (each removes its
// folder as it ends), so that an installation begun now never has its new
// folders removed under it. Only a script that a command processor runs is
// waited for: a script folder whose script none runs (its run died before
// starting it, or its process was ended) is removed at once; a script that
// ended while it was looked at is not taken for one. A script still running
// after `limit` did not end either: its file and folder are removed, and the
// wait ends. Another release's folders are left alone.
void wait_for_earlier_post_uninstall_scripts(std::chrono::milliseconds limit,
                                             const ScriptRunningCheck& check = {});

// Removes the installer copies that earlier runs left in the installer folder
// of `install_dir`: a copy set aside for a script ("<installer name>.<token>",
// the token in the form of a script folder's random part) whose script no
// longer runs (no folder of any patch level of this release with that token
// in the user's temporary folder has a script that a command processor runs),
// and a patch's staged copy ("<installer name>.new"), and the unfinished file
// of a background copy that died while writing either
// (".<name>.<random>.tmp"). Any other name stays, however it begins. A copy
// whose script runs stays for it; only
// regular files are removed, reached without following a link, and a link or
// a folder under such a name stays. For the removals of a whole installation
// only, never a patch's (it keeps its installer folder). Each failure is
// logged and returned.
std::vector<Error> remove_left_installer_copies(const Path& install_dir);


}  // namespace installer
