/*
 * Keeps one process-wide table of faults behind a single mutex, filled by inject, ScopedFault and,
 * at first use, INSTALLER_FAULTS, and consulted by take, which platform operations call before
 * acting. take also numbers every call, can end the process at one chosen call number, and records
 * operation names while a CallRecording lives or once a record file is set.
 */
#include "platform/faults.hpp"
#include "platform/process_faults.hpp"

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>

namespace installer::platform::faults {

namespace {

// The calls asked in this process, the one to end it at (0: none) and what
// ends it (process_faults_linux.cpp).
std::atomic<std::uint64_t> call_count{0};
std::atomic<std::uint64_t> kill_at{0};
std::atomic<detail::EndProcess> end_process{nullptr};

struct Fault {
  std::int32_t code;
  int remaining;  // < 0: every call
  int skip = 0;   // calls still to let pass before failing
};

struct State {
  std::mutex mutex;
  std::map<std::string, Fault, std::less<>> faults;
  bool env_loaded = false;
  bool recording = false;
  std::vector<std::string> calls;
  // The process's own record (INSTALLER_CALL_RECORD_FILE), apart from the
  // recordings of tests.
  std::optional<std::string> record_file;
  std::vector<std::string> process_calls;
};

State& state() {
  static State s;
  return s;
}

// Reads INSTALLER_FAULTS once: "name=code,name=code".
void load_env(State& s) {
  if (s.env_loaded) return;
  s.env_loaded = true;
  const char* env = std::getenv(std::string(kFaultsVariable).c_str());
  if (!env) return;
  std::string_view rest(env);
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const auto eq = item.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    const std::string code(item.substr(eq + 1));
    char* end = nullptr;
    // Base 0 accepts decimal, 0x hex and leading-0 octal; the whole code must parse, so
    // "fs.create_file=5" sets 5 while "fs.create_file=5x" is skipped.
    const long value = std::strtol(code.c_str(), &end, 0);
    if (end == code.c_str() || *end != '\0') continue;
    // Environment faults never run out (remaining -1), and a later entry of the same name replaces
    // an earlier one.
    s.faults[std::string(item.substr(0, eq))] = Fault{static_cast<std::int32_t>(value), -1};
  }
}

}  // namespace

void inject(std::string operation, std::int32_t code, int count, int skip) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  load_env(s);
  // A count of 0 removes the operation's fault, whether inject or the environment set it.
  if (count == 0) {
    s.faults.erase(operation);
    return;
  }
  s.faults[std::move(operation)] = Fault{code, count, skip > 0 ? skip : 0};
}

void clear() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Marking the environment as read keeps later calls from loading INSTALLER_FAULTS again, so its
  // faults stay cleared too.
  s.env_loaded = true;
  s.faults.clear();
}

std::optional<std::int32_t> take(std::string_view operation) {
  // Every call is numbered from 1 before the lock, faulted or not, so call N is the Nth take of
  // the process.
  const std::uint64_t call = call_count.fetch_add(1, std::memory_order_relaxed) + 1;
  if (const auto at = kill_at.load(std::memory_order_acquire); at != 0 && call == at) {
    end_process.load(std::memory_order_acquire)(operation, call);
  }
  auto& s = state();
  std::lock_guard lock(s.mutex);
  load_env(s);
  if (s.recording) s.calls.emplace_back(operation);
  if (s.record_file) s.process_calls.emplace_back(operation);
  if (s.faults.empty()) return std::nullopt;
  auto it = s.faults.find(operation);
  if (it == s.faults.end()) return std::nullopt;
  if (it->second.skip > 0) {
    --it->second.skip;
    return std::nullopt;
  }
  const std::int32_t code = it->second.code;
  // With count 2 and skip 1, the first call passes, the second and third return the code and the
  // third erases the fault; a negative remaining never reaches 0.
  if (it->second.remaining > 0 && --it->second.remaining == 0) s.faults.erase(it);
  return code;
}

CallRecording::CallRecording() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.recording = true;
  s.calls.clear();
}

CallRecording::~CallRecording() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.recording = false;
  s.calls.clear();
}

std::vector<std::string> CallRecording::calls() const {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.calls;
}

namespace detail {

void arm_process_end(std::uint64_t at, EndProcess end) {
  end_process.store(end, std::memory_order_release);
  // The function is stored before kill_at, and kill_at stays 0 without one, so a take that matches
  // a call number also sees the function to call.
  kill_at.store(end ? at : 0, std::memory_order_release);
}

void record_process_calls(std::string file) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.record_file = std::move(file);
  s.process_calls.clear();
}

std::optional<ProcessRecord> process_record() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.record_file) return std::nullopt;
  return ProcessRecord{*s.record_file, s.process_calls};
}

}  // namespace detail

ScopedFault::ScopedFault(std::string operation, std::int32_t code, int count, int skip)
    : operation_(operation) {
  inject(std::move(operation), code, count, skip);
}

// Erases whatever fault the name then holds, even one set after this scope began or read from the
// environment.
ScopedFault::~ScopedFault() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.faults.erase(operation_);
}

}  // namespace installer::platform::faults
