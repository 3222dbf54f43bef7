// The scripted program: see scripted_program.hpp for its script language.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/named_mutex.hpp"
#include "platform/process.hpp"
#include "support/files.hpp"
#include "support/scripted_program.hpp"

// The run command hands this environment unchanged to the program it starts, so variables such as
// INSTALLER_SCRIPTED_PROGRAM_SCRIPT and the exit-code channel reach it.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using installer::escape_record_field;
using installer::testing::read_all;
using installer::testing::script_unescape;

// The script beside the program, else the one the environment names.
std::optional<fs::path> find_script() {
  // A script beside the running copy wins, so a planted copy never reads the variable; the
  // error_code overload turns an unreadable path into "no script" instead of a throw.
  if (auto exe = installer::platform::current_executable()) {
    fs::path beside = exe->string() + ".script";
    std::error_code ec;
    if (fs::is_regular_file(beside, ec)) return beside;
  }
  // An empty variable counts as unset.
  if (const char* named = std::getenv(std::string(installer::testing::kScriptVariable).c_str());
      named && *named) {
    return fs::path(named);
  }
  return std::nullopt;
}

// fwrite with an explicit size lets "\0" bytes from script_unescape through; flushing at once
// keeps stdout and stderr text in command order and out of the buffer before a later abort.
void write(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto script = find_script();
  // Without any script the process still reports its code through the side channel, as every other
  // ending here does except run and abort.
  if (!script) return installer::platform::report_exit_code(0);
  const fs::path base = script->parent_path();
  // Relative FILE operands resolve against the script's folder, not the working directory:
  // "calls.txt" next to "/r/icacls.exe.script" is "/r/calls.txt".
  auto file_operand = [&](const std::string& operand) {
    const fs::path p(operand);
    return p.is_absolute() ? p : base / p;
  };

  // Held streams and created mutex handles live until main returns, so files stay open and mutexes
  // owned through any later sleep or wait-for.
  std::vector<std::unique_ptr<std::ifstream>> held;
  std::vector<installer::platform::NamedMutex> mutexes;
  std::istringstream lines(read_all(*script));
  std::string line;
  bool active = true;
  while (std::getline(lines, line)) {
    // Drops a trailing "\r" so scripts written with CRLF line ends parse the same.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    // Only the first space splits: "stdout a b" gives command "stdout" and operand "a b", so TEXT
    // keeps its inner spaces.
    const auto space = line.find(' ');
    const std::string command = line.substr(0, space);
    const std::string operand = space == std::string::npos ? std::string() : line.substr(space + 1);

    if (command == "when-arg") {
      const std::string wanted = script_unescape(operand);
      // Each when-arg replaces the previous condition rather than narrowing it; with arguments
      // {"/x", "C:\\a"}, "when-arg C:\\a" turns the following lines on.
      active = false;
      for (const auto& a : args) active = active || a == wanted;
      continue;
    }
    if (command == "always") {
      active = true;
      continue;
    }
    // Lines are skipped while inactive, but when-arg and always above are still read, so a later
    // condition can turn them back on.
    if (!active) continue;

    if (command == "stdout" || command == "stderr") {
      write(command == "stdout" ? stdout : stderr, script_unescape(operand));
    } else if (command == "stdout-repeat" || command == "stderr-repeat") {
      const auto sep = operand.find(' ');
      // strtol gives 0 for a non-number, and a negative count writes nothing; "3 ab" writes
      // "ababab" in one write.
      const long count = std::strtol(operand.substr(0, sep).c_str(), nullptr, 10);
      const std::string text =
          sep == std::string::npos ? std::string() : script_unescape(operand.substr(sep + 1));
      std::string all;
      for (long i = 0; i < count; ++i) all += text;
      write(command == "stdout-repeat" ? stdout : stderr, all);
    } else if (command == "stdout-env") {
      if (const char* value = std::getenv(operand.c_str())) write(stdout, value);
    } else if (command == "record") {
      std::error_code ec;
      // The line matches parse_recorded_calls: working directory first, then each argument,
      // tab-separated and escaped; a failing current_path leaves the first field empty.
      std::string entry = escape_record_field(fs::current_path(ec).string());
      for (const auto& a : args) entry += "\t" + escape_record_field(a);
      entry += "\n";
      std::ofstream(file_operand(operand), std::ios::binary | std::ios::app) << entry;
    } else if (command == "hold") {
      held.push_back(std::make_unique<std::ifstream>(file_operand(operand), std::ios::binary));
      if (!*held.back()) {
        write(stderr, "scripted program: cannot open " + operand + "\n");
        return installer::platform::report_exit_code(125);
      }
    } else if (command == "touch") {
      // Append mode creates the file without truncating one that already exists.
      std::ofstream(file_operand(operand), std::ios::binary | std::ios::app);
    } else if (command == "mutex") {
      auto created = installer::platform::create_mutex(operand);
      if (!created.handle.valid()) {
        write(stdout, "mutex failed " + std::to_string(created.last_error) + "\n");
      } else if (created.last_error == 183) {
        write(stdout, "mutex exists\n");
      } else {
        write(stdout, "mutex created\n");
      }
      // Only a valid handle is kept; moving it into mutexes holds the mutex until the process
      // ends.
      if (created.handle.valid()) mutexes.push_back(std::move(created.handle));
    } else if (command == "ignore-sigterm") {
      std::signal(SIGTERM, SIG_IGN);
    } else if (command == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::strtol(operand.c_str(), nullptr, 10)));
    } else if (command == "wait-for") {
      const fs::path file = file_operand(operand);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
      std::error_code ec;
      while (!fs::exists(file, ec) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    } else if (command == "run") {
      const fs::path program = file_operand(operand);
      pid_t pid = 0;
      // argv is passed as it is, argv[0] included, so the started program sees this program's path
      // first and the same arguments.
      if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
        write(stderr, "scripted program: cannot start " + operand + "\n");
        return installer::platform::report_exit_code(125);
      }
      int status = 0;
      // Retries a wait interrupted by a signal; a blocked SIGTERM handler set by ignore-sigterm
      // does not stop it.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      // The program reported its own full exit code.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else if (command == "abort") {
      std::abort();
    } else if (command == "exit") {
      // Base 0 takes decimal, "0x" hexadecimal and a leading "0" as octal; going through uint32
      // keeps the low 32 bits, so "exit 0xFFFFFFFF" reports -1.
      const long long code = std::strtoll(operand.c_str(), nullptr, 0);
      return installer::platform::report_exit_code(
          static_cast<std::int32_t>(static_cast<std::uint32_t>(code)));
    } else {
      write(stderr, "scripted program: unknown command " + command + "\n");
      return installer::platform::report_exit_code(125);
    }
  }
  // A script that runs out of lines ends with 0 through the side channel.
  return installer::platform::report_exit_code(0);
}
