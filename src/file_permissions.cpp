#include "file_permissions.hpp"

#include <string>

#include "base/log.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/shell_execute.hpp"

namespace installer {

namespace {

constexpr const char* kTarget = "installer::file_permissions";

// The built-in local Users group with delete, generic write, read and execute.
constexpr const char* kUsersGrant = "*S-1-5-32-545:(D,GW,GR,GE)";

// True when `path` lies below `dir` (the directory itself does not count).
bool strictly_below(const Path& path, const Path& dir) {
  auto p = path.begin();
  for (const Path& part : dir) {
    if (part.empty()) continue;  // a trailing separator
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  for (; p != path.end(); ++p) {
    if (!p->empty()) return true;
  }
  return false;
}

// Granting rights widens who can change a file, so only files of the
// installation may get them: an absolute name without pattern characters
// below the installation directory, also once its links are resolved.
// A file that exists but cannot be resolved is the system's error.
Result<bool> inside_install_dir(std::string_view path, const Path& install_dir) {
  if (!name_is_absolute(path) || path.find_first_of("*?") != std::string_view::npos) return false;
  const Path written = join_name(Path(), path);
  if (!strictly_below(written.lexically_normal(), install_dir.lexically_normal())) return false;
  if (!platform::metadata(written)) return true;  // nothing there to follow
  auto real = platform::canonicalize(written);
  if (!real) return fail(Error::FileCanonicalize{real.error(), written});
  auto real_dir = platform::canonicalize(install_dir);
  if (!real_dir) return fail(Error::FileCanonicalize{real_dir.error(), install_dir});
  return strictly_below(*real, *real_dir);
}

}  // namespace

Result<void> grant_users_access(std::string_view path, const Path& install_dir) {
  if (!TRY(inside_install_dir(path, install_dir))) {
    return fail(Error::ConfigurationError{"Access rights only inside the installation directory: " +
                                          std::string(path)});
  }
  platform::ProcessOptions options;
  options.program = platform::system_program("icacls.exe");
  options.arguments = {std::string(path), "/grant", kUsersGrant};
  options.no_window = true;
  const platform::ProcessOutput run = TRY(platform::run_process(options), Error::Io);
  if (run.exit_code != 0) {
    LOG_ERROR(kTarget, "setting permission returned status code {}", run.exit_code);
    return fail(Error::UnexpectedReturnCode{"icacls.exe", run.exit_code});
  }
  LOG_INFO(kTarget, "setting permission was successful");
  return {};
}

void open_with_shell(const Path& path) {
  const auto result =
      platform::shell_execute("open", path_text_lossy(path), "", "", platform::kSwShow);
  if (result.value <= 32) LOG_ERROR(kTarget, "Could not open file");
}

}  // namespace installer
