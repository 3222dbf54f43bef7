// taskkill: ends processes by id.
//
//   taskkill /PID <id> [/PID <id> ...] [/F]
//
// With /F a process is ended at once, without it the process is asked to end.
// Exit codes: 0 when every process was ended, 128 when a process was not
// found, 1 for other failures and invalid arguments, or an injected fault's
// code (taskkill.end).
#include <charconv>

#include "platform/system_programs.hpp"
#include "standin.hpp"

namespace installer::standin {
namespace {

std::int32_t syntax_error(std::string_view text) {
  err("ERROR: " + std::string(text) + "\r\nType \"TASKKILL /?\" for usage.\r\n");
  return 1;
}

std::int32_t run(const std::vector<std::string>& args) {
  std::vector<std::string> pids;
  bool force = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (is_option(a, "pid")) {
      if (i + 1 >= args.size()) return syntax_error("Invalid syntax. Value expected for '/PID'.");
      pids.push_back(args[++i]);
    } else if (is_option(a, "f")) {
      force = true;
    } else {
      return syntax_error("Invalid argument/option - '" + a + "'.");
    }
  }
  if (pids.empty()) return syntax_error("Invalid syntax. /PID option is required.");
  if (auto code = fault("taskkill.end")) return *code;

  std::int32_t result = 0;
  for (const std::string& text : pids) {
    std::uint32_t pid = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (ec != std::errc() || end != text.data() + text.size()) {
      err("ERROR: The process \"" + text + "\" not found.\r\n");
      result = 128;
      continue;
    }
    auto ended = platform::end_process_by_id(pid, force);
    if (ended) {
      out(force ? "SUCCESS: The process with PID " + text + " has been terminated.\r\n"
                : "SUCCESS: Sent termination signal to the process with PID " + text + ".\r\n");
    } else if (ended.error() == 87) {
      err("ERROR: The process \"" + text + "\" not found.\r\n");
      result = 128;
    } else {
      err("ERROR: The process with PID " + text + " could not be terminated.\r\nReason: " +
          (ended.error() == 5 ? std::string("Access is denied.")
                              : "error " + std::to_string(ended.error())) +
          "\r\n");
      if (result == 0) result = 1;
    }
  }
  return result;
}

}  // namespace
}  // namespace installer::standin

int main(int argc, char** argv) {
  using namespace installer::standin;
  return finish(run(arguments(argc, argv)));
}
