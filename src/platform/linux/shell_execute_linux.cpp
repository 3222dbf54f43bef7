/*
 * Starts a file, folder or web address the way a shell "open" request would, and keeps a journal
 * of each request. shell_execute hands the request to execute, which sends web addresses and
 * ordinary files to the desktop's opener and sends .bat/.cmd scripts to the system's "cmd" program
 * as "cmd /c script parameters". It then has record append one tab-separated line per request to a
 * journal, which shell_execute_requests parses back. batch_file_running looks through /proc for a
 * command processor that was started with that "/c script" shape. split_command_line splits the
 * parameter text into arguments.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/faults.hpp"
#include "platform/fs.hpp"
#include "platform/linux/state_dir.hpp"
#include "platform/process.hpp"
#include "platform/shell_execute.hpp"
#include "platform/win32_codes.hpp"

namespace installer::platform {

namespace {

constexpr const char* kTarget = "installer::platform::shell_execute";
// The journal holds one line per request with six tab-separated fields: verb, file, parameters,
// directory, show command and result value.
constexpr std::string_view kJournal = "ShellExecute.log";

// A journal that cannot be written is only logged; it never changes the result of the request. The
// text fields go through escape_record_field here and come back through unescape_record_field when
// the journal is read.
void record(const ShellExecuteRequest& r) {
  auto dir = detail::platform_state_dir(Path());
  if (!dir) {
    LOG_WARN(kTarget, "could not record the request: {}", os_error_text(dir.error()));
    return;
  }
  const std::string line =
      fmt::format("{}\t{}\t{}\t{}\t{}\t{}\n", escape_record_field(r.verb),
                  escape_record_field(r.file), escape_record_field(r.parameters),
                  escape_record_field(r.directory), r.show_command, r.result);
  const Path journal = *dir / kJournal;
  // O_APPEND makes each line land at the end of the file, and O_NOFOLLOW refuses a link at the
  // journal's name. A new file is created with mode 0644.
  const int fd =
      ::open(journal.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
  // A short write is logged like a failed one.
  if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    LOG_WARN(kTarget, "could not record the request: {}", std::strerror(errno));
  }
  if (fd >= 0) ::close(fd);
}

bool is_batch_file(const Path& file) {
  // The extension is compared without regard to case, so "SETUP.CMD" counts as a batch file.
  const std::string ext = ascii_lower(file.extension().string());
  return ext == ".bat" || ext == ".cmd";
}

bool executable_file(const Path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// The desktop's opener, or nothing.
std::optional<Path> desktop_opener() {
  // When the variable is set, it decides alone: if it is empty there is no opener, and xdg-open is
  // not tried.
  if (const char* set = std::getenv(std::string(kShellOpenerVariable).c_str())) {
    if (*set == '\0') return std::nullopt;
    return Path(set);
  }
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // With neither an X11 nor a Wayland display named there is no desktop, so there is no opener.
  if ((!x11 || !*x11) && (!wayland || !*wayland)) return std::nullopt;
  const Path xdg_open = "/usr/bin/xdg-open";
  if (!executable_file(xdg_open)) return std::nullopt;
  return xdg_open;
}

// A web address ("http://", "https://", the scheme in any case).
bool is_web_address(std::string_view file) {
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (file.size() >= scheme.size() && equals_ignore_ascii_case(file.substr(0, scheme.size()), scheme)) {
      return true;
    }
  }
  return false;
}

ShellExecuteResult failure(std::uint32_t error, std::int64_t value) {
  return ShellExecuteResult{value, error};
}

ShellExecuteResult failure(std::uint32_t error) {
  // An error code of 32 or less also serves as the value, and a larger one leaves the value at 0.
  // For example, error 5 gives the value 5, and error 100 gives 0.
  return failure(error, error <= 32 ? static_cast<std::int64_t>(error) : 0);
}

ShellExecuteResult execute(std::string_view verb, std::string_view file,
                           std::string_view parameters, std::string_view directory) {
  // An injected fault returns before any check is made, using its code as the error.
  if (auto code = faults::take("shell.execute")) return failure(static_cast<std::uint32_t>(*code));
  // An empty verb means "open", in any case; any other verb gets no association.
  if (!verb.empty() && !equals_ignore_ascii_case(verb, "open")) {
    return failure(win32::kErrorNoAssociation, kSeErrNoAssociation);
  }
  if (file.empty()) return failure(win32::kErrorFileNotFound);
  ProcessOptions options;
  // The address test comes before the stat below, because an address names no file that could be
  // found.
  if (is_web_address(file)) {
    // The desktop's opener shows the address in the browser; it is no file.
    auto opener = desktop_opener();
    if (!opener) return failure(win32::kErrorNoAssociation, kSeErrNoAssociation);
    options.program = *opener;
    options.arguments = {std::string(file)};
    auto started = start_process(options);
    if (!started) {
      LOG_WARN(kTarget, "could not start {}: {}", options.program.string(), os_error_text(started.error()));
      // The start's errno is mapped to a Win32 code, and EIO is used when the error carries no
      // code.
      return failure(win32::from_errno(started.error().code.value_or(EIO)));
    }
    return ShellExecuteResult{kShellExecuteStarted, win32::kErrorSuccess};
  }
  Path path = path_from_text(file);
  // A relative file is taken inside the given directory. With no directory, it stays relative to
  // this process's working folder.
  if (path.is_relative() && !directory.empty()) path = path_from_text(directory) / path;
  struct stat st {};
  // stat follows links, so a link to an existing file passes. A missing file returns the mapped
  // errno, for example from ENOENT.
  if (::stat(path.c_str(), &st) != 0) return failure(win32::from_errno(errno));

  if (!directory.empty()) options.working_directory = path_from_text(directory);
  if (is_batch_file(path)) {
    // A script runs as "cmd /c <path> <parameters...>". This is the argument shape that
    // batch_file_running matches.
    options.program = system_program("cmd");
    if (options.program.empty() || !executable_file(options.program)) {
      return failure(win32::kErrorNoAssociation, kSeErrNoAssociation);
    }
    options.arguments = {"/c", path.string()};
    for (auto& a : split_command_line(parameters)) options.arguments.push_back(std::move(a));
  } else {
    auto opener = desktop_opener();
    if (!opener) return failure(win32::kErrorNoAssociation, kSeErrNoAssociation);
    options.program = *opener;
    // The opener gets only the path; the parameters are not passed to it.
    options.arguments = {path.string()};
  }
  auto started = start_process(options);
  if (!started) {
    LOG_WARN(kTarget, "could not start {}: {}", options.program.string(),
             os_error_text(started.error()));
    return failure(win32::from_errno(started.error().code.value_or(EIO)));
  }
  return ShellExecuteResult{kShellExecuteStarted, win32::kErrorSuccess};
}

}  // namespace

ShellExecuteResult shell_execute(std::string_view verb, std::string_view file,
                                 std::string_view parameters, std::string_view directory,
                                 int show_command) {
  // Every request is recorded after it runs, whether it succeeded or failed, so the journal holds
  // its result value. show_command is only recorded.
  const ShellExecuteResult result = execute(verb, file, parameters, directory);
  record(ShellExecuteRequest{std::string(verb), std::string(file), std::string(parameters),
                             std::string(directory), show_command, result.value});
  return result;
}

namespace {

// The arguments of a running process (its /proc cmdline, split at the NUL
// bytes), or nothing once it has ended: an ended process that is not yet
// collected has an empty command line.
std::vector<std::string> process_arguments(int proc, const char* pid) {
  std::vector<std::string> args;
  const std::string name = std::string(pid) + "/cmdline";
  // The name is opened relative to the open /proc folder, as "<pid>/cmdline". A process that is
  // already gone yields no arguments.
  const int fd = ::openat(proc, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return args;
  std::string text;
  char buf[4096];
  // A read error ends the loop just as end of file does, keeping whatever was read so far.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  std::size_t start = 0;
  // The usual trailing NUL adds no empty argument: "cmd\0/c\0a.bat\0" gives three arguments. A
  // last piece with no NUL after it is still kept.
  while (start < text.size()) {
    const auto end = text.find('\0', start);
    args.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

bool is_command_processor(const std::string& program) {
  // Only the last component is compared, lowered, so "/opt/w/CMD.EXE" matches.
  const std::string name = ascii_lower(Path(program).filename().string());
  return name == "cmd" || name == "cmd.exe";
}

// A file or folder as the system knows it, whatever path reaches it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;

  bool operator==(const FileIdentity&) const = default;
};

// What `path` names (links followed, as a command processor opening it
// follows them), read-only: from `dir` when relative, after `prefix`.
std::optional<FileIdentity> identity_at(int dir, const std::string& prefix, const std::string& path) {
  struct stat st {};
  // The flags are 0, so links are followed. The prefix is joined as text, which lets "<pid>/cwd/"
  // be resolved from the /proc folder.
  if (path.empty() || ::fstatat(dir, (prefix + path).c_str(), &st, 0) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

// A script as a path reaches it: its file, and its folder with its name in
// it, so that a script that has just deleted itself (its last line) is still
// known while its folder stands.
struct ScriptIdentity {
  std::optional<FileIdentity> file;
  std::optional<FileIdentity> folder;
  std::string name;

  // A script matches on the same file identity. Failing that, it matches on the same name inside
  // the same folder identity, which still holds once the running script's file has been deleted
  // and its file identity is empty.
  bool same(const ScriptIdentity& other) const {
    return (file && file == other.file) ||
           (!name.empty() && name == other.name && folder && folder == other.folder);
  }
};

ScriptIdentity identify(int dir, const std::string& prefix, const std::string& path) {
  const Path p(path);
  const std::string folder = p.parent_path().string();
  // A bare name has no parent path, so its folder is "." as seen from dir.
  return ScriptIdentity{identity_at(dir, prefix, path), identity_at(dir, prefix, folder.empty() ? "." : folder),
                        p.filename().string()};
}

// The script a command processor was given: its own path text, relative to
// that process's working directory when it is relative.
ScriptIdentity identify_for(int proc, const char* pid, const std::string& path) {
  // A relative path is resolved through /proc/PID/cwd, so it is taken from that process's working
  // folder and not from ours.
  if (Path(path).is_absolute()) return identify(AT_FDCWD, "", path);
  return identify(proc, std::string(pid) + "/cwd/", path);
}

}  // namespace

bool batch_file_running(const Path& script) {
  const std::string wanted = script.string();
  if (wanted.empty()) return false;
  // The script by its file, not its spelling: the same file reached through
  // a link or spelled otherwise is the same script.
  const ScriptIdentity wanted_script = identify(AT_FDCWD, "", wanted);
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) {
    LOG_WARN(kTarget, "could not list the processes: {}", std::strerror(errno));
    return false;
  }
  // The descriptor of the open /proc listing is the base for each openat and fstatat below.
  const int proc = ::dirfd(dir);
  bool found = false;
  while (!found) {
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string_view pid = entry->d_name;
    // Only names made entirely of digits are processes.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos) continue;
    const auto args = process_arguments(proc, entry->d_name);
    // The process needs at least three arguments: a command processor, exactly "/c" (case
    // matters), and a script. The cheap text comparison is tried before the script's identity is
    // looked up.
    found = args.size() >= 3 && is_command_processor(args[0]) && args[1] == "/c" &&
            (args[2] == wanted || wanted_script.same(identify_for(proc, entry->d_name, args[2])));
  }
  ::closedir(dir);
  return found;
}

std::vector<ShellExecuteRequest> shell_execute_requests() {
  std::vector<ShellExecuteRequest> out;
  // A missing or unreadable journal gives an empty list.
  auto text = platform::read_file(detail::platform_state_root() / kJournal);
  if (!text) return out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // A last line with no newline is still parsed. An empty line yields one field and is dropped
    // by the count check.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
      const auto tab = line.find('\t', start);
      fields.push_back(unescape_record_field(line.substr(start, tab - start)));
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    if (fields.size() != 6) continue;
    ShellExecuteRequest r;
    r.verb = fields[0];
    r.file = fields[1];
    r.parameters = fields[2];
    r.directory = fields[3];
    // atoi and atoll give 0 for text that is not a number.
    r.show_command = std::atoi(fields[4].c_str());
    r.result = std::atoll(fields[5].c_str());
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<std::string> split_command_line(std::string_view text) {
  std::vector<std::string> args;
  std::string current;
  bool in_quotes = false;
  bool have_arg = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // A run of n backslashes is literal unless a quote follows it. Before a quote, 2k backslashes
    // give k backslashes and the quote toggles quoting, while 2k+1 give k backslashes and a
    // literal quote. For example, a\\\"b gives a\"b.
    if (c == '\\') {
      std::size_t n = 0;
      while (i + n < text.size() && text[i + n] == '\\') ++n;
      if (i + n < text.size() && text[i + n] == '"') {
        current.append(n / 2, '\\');
        if (n % 2 == 1) {
          current.push_back('"');
          i += n + 1;
        } else {
          i += n;
        }
      } else {
        current.append(n, '\\');
        i += n;
      }
      have_arg = true;
    } else if (c == '"') {
      // Inside quotes, a doubled quote gives one literal quote and quoting stays on, so "a""b"
      // gives a"b.
      if (in_quotes && i + 1 < text.size() && text[i + 1] == '"') {
        current.push_back('"');
        i += 2;
      } else {
        in_quotes = !in_quotes;
        ++i;
      }
      have_arg = true;
    } else if ((c == ' ' || c == '\t') && !in_quotes) {
      // have_arg lets a quoted empty string ("") give one empty argument, while runs of spaces or
      // tabs give none.
      if (have_arg) args.push_back(std::move(current));
      current.clear();
      have_arg = false;
      ++i;
    } else {
      current.push_back(c);
      have_arg = true;
      ++i;
    }
  }
  if (have_arg) args.push_back(std::move(current));
  return args;
}

}  // namespace installer::platform
