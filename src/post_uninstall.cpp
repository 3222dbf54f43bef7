#include "post_uninstall.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "defaults.hpp"
#include "directories_utils.hpp"
#include "json.hpp"
#include "platform/folders.hpp"
#include "platform/fs.hpp"
#include "platform/shell_execute.hpp"
#include "platform/system.hpp"
#include "platform/win32_codes.hpp"

namespace installer {

namespace {

constexpr const char* kTarget = "installer::post_uninstall";
constexpr std::string_view kInstallerFolder = "installer";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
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
    "del \"%~f0\"\r\n";

std::string post_uninstall_script_text() {
  std::string text(POST_UNINSTALL_TEMPLATE);
  replace_all(text, "{INSTALLER_EXECUTABLE}", kInstallerFileName);
  replace_all(text, "{INSTALLER_FOLDER}", kInstallerFolder);
  return text;
}

Result<Path> write_post_uninstall_script() {
  const std::string text = post_uninstall_script_text();
  auto temp = platform::temp_path();
  if (!temp) return fail(Error::Windows{WindowsError::from_win32(temp.error())});
  // A folder of its own: nobody can put anything at the script's name first.
  auto folder = platform::create_private_directory(*temp, fmt::format("{}.", package_id()));
  if (!folder) return fail(Error::Io{folder.error()});
  const Path path = *folder / fmt::format("{}.bat", package_id());
  auto file = platform::File::create_new(path);
  if (!file) return fail(Error::Io{file.error()});
  if (auto w = file->write_all(text.data(), text.size()); !w) return fail(Error::Io{w.error()});
  if (auto c = file->close(); !c) return fail(Error::Io{c.error()});
  return path;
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
  const Path script = TRY(write_post_uninstall_script());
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
  return fail(Error::Windows{error});
}

}  // namespace installer
