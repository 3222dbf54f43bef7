// The process's end at a chosen call and the record of its calls
// (platform/process_faults.hpp).
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/output_file.hpp"
#include "platform/process_faults.hpp"

namespace installer::platform::faults {

namespace {

// A variable's value, taken out of the environment.
std::optional<std::string> take_variable(std::string_view name) {
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (!value) return std::nullopt;
  std::string text(value);
  ::unsetenv(key.c_str());
  return text;
}

[[noreturn]] void end_now(std::string_view operation, std::uint64_t call) {
  // One line on standard error, written by the system call itself (nothing of
  // the process's buffers is flushed), so a test can tell where the run ended.
  const std::string line =
      "INSTALLER_KILL_AT: killed at call " + std::to_string(call) + " (" + std::string(operation) + ")\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  ::raise(SIGKILL);
  ::_exit(137);  // never reached: SIGKILL is neither caught nor ignored
}

}  // namespace

void take_process_variables() {
  const auto at = take_variable(kKillAtVariable);
  const auto record = take_variable(kCallRecordVariable);
  if (at && !at->empty() && at->find_first_not_of("0123456789") == std::string::npos) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(at->c_str(), &end, 10);
    if (*end == '\0' && value != 0) detail::arm_process_end(value, end_now);
  }
  if (record && !record->empty()) detail::record_process_calls(*record);
}

bool write_call_record() {
  const auto record = detail::process_record();
  if (!record) return true;
  std::string text;
  for (const auto& name : record->calls) text.append(name).push_back('\n');
  // Named from outside: opened as the log file is, so a link there is never
  // written through and a pipe or a socket there never holds the process.
  return static_cast<bool>(platform::write_output_file(record->file, text));
}

}  // namespace installer::platform::faults
