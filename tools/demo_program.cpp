// A program of the demo release. It stands in for the programs that the
// installer starts (the runtime redistributable, the pre-install script, the
// additional installers) and for the product's own executables. Each copy in
// the release carries its role after the end of the program image
// ("INSTALLER-DEMO-ROLE=<ROLE>"); what a copy does is chosen by the environment:
//
//   INSTALLER_DEMO_<ROLE>_EXIT_CODE  exit code, a signed 32-bit decimal (default 0);
//                                    codes wider than 8 bits reach the starter
//                                    through the exit-code side channel
//   INSTALLER_DEMO_<ROLE>_STDOUT     text written to standard output
//   INSTALLER_DEMO_<ROLE>_STDERR     text written to standard error
//   INSTALLER_DEMO_<ROLE>_SLEEP_MS   time to wait before exiting (at most 60000)
//
// Each of these may also be given for one command of a role, the last argument
// in capitals with '-' as '_' (INSTALLER_DEMO_CLEANUP_FIX_EXIT_CODE for
// "installer_cleanup.exe ... fix"); the command's own setting wins.
//
//   INSTALLER_DEMO_LOG               file to which one line per run is appended:
//                                    role, working directory and arguments, tab-separated
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/process.hpp"

namespace {

constexpr std::string_view kMarker = "INSTALLER-DEMO-ROLE=";

std::string own_role() {
  std::ifstream self("/proc/self/exe", std::ios::binary | std::ios::ate);
  if (!self) return "PROGRAM";
  const std::streamoff size = self.tellg();
  const std::streamoff tail = std::min<std::streamoff>(size, 256);
  std::string buf(static_cast<std::size_t>(tail), '\0');
  self.seekg(size - tail);
  self.read(buf.data(), tail);
  const std::size_t at = buf.rfind(kMarker);
  if (at == std::string::npos) return "PROGRAM";
  const std::size_t start = at + kMarker.size();
  const std::size_t end = buf.find('\n', start);
  return buf.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The last argument as a name part, when it is a command word ("fix",
// "check-graphic-card-driver"); empty otherwise.
std::string command_of(int argc, char** argv) {
  if (argc < 2) return {};
  std::string word = argv[argc - 1];
  if (word.empty()) return {};
  for (char& c : word) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (c == '-') c = '_';
    else if (!(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9')) return {};
  }
  return word;
}

std::string g_command;

const char* setting(const std::string& role, const char* key) {
  if (!g_command.empty()) {
    if (const char* own = std::getenv(("INSTALLER_DEMO_" + role + "_" + g_command + "_" + key).c_str())) return own;
  }
  return std::getenv(("INSTALLER_DEMO_" + role + "_" + key).c_str());
}

std::string escaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string role = own_role();
  g_command = command_of(argc, argv);

  if (const char* log = std::getenv("INSTALLER_DEMO_LOG"); log && *log) {
    std::error_code ec;
    std::string line = escaped(role) + "\t" + escaped(std::filesystem::current_path(ec).string());
    for (int i = 1; i < argc; ++i) line += "\t" + escaped(argv[i]);
    std::ofstream(log, std::ios::app) << line << "\n";
  }
  if (const char* out = setting(role, "STDOUT")) std::fputs(out, stdout);
  if (const char* err = setting(role, "STDERR")) std::fputs(err, stderr);
  std::fflush(stdout);
  std::fflush(stderr);

  if (const char* sleep = setting(role, "SLEEP_MS")) {
    long ms = std::strtol(sleep, nullptr, 10);
    ms = std::max(0L, std::min(ms, 60000L));
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }

  std::int32_t code = 0;
  if (const char* text = setting(role, "EXIT_CODE")) {
    const std::string_view t(text);
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), code);
    if (ec != std::errc() || ptr != t.data() + t.size()) {
      std::fprintf(stderr, "invalid exit code \"%s\"\n", text);
      return 2;
    }
  }
  // Codes wider than 8 bits reach the starter through its side channel.
  return installer::platform::report_exit_code(code);
}
