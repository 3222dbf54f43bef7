// Faults of a whole process, beside the faults of single calls
// (platform/faults.hpp): the process's end at one of its calls, as a sudden
// death ends it (a crash, a power cut, a task manager's end), and the record
// of the calls a clean run makes, which names the positions to end it at.
//
// INSTALLER_KILL_AT=N makes the N-th call of the process that asks for a fault
// (faults::take, counted from 1, from every thread) end the process at once
// with SIGKILL, before that call acts: no buffer is flushed, no destructor or
// exit handler runs. One line on standard error names the call.
// INSTALLER_CALL_RECORD_FILE names a file that receives the names of every
// call the process asked, one a line, when it ends normally. It is written as
// a log file is (File::create_output): a link at the name is replaced, never
// written through, and a pipe, a socket or a folder there stays, refused
// without waiting.
//
// Only a program that calls `take_process_variables` acts on them (the
// installer does, first thing in main); that call also removes both from the
// environment, so the programs the process starts (the system programs, the
// scripts, the release's installers) never see them and never die in its
// place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace installer::platform::faults {

inline constexpr std::string_view kKillAtVariable = "INSTALLER_KILL_AT";
inline constexpr std::string_view kCallRecordVariable = "INSTALLER_CALL_RECORD_FILE";

// Reads both variables once and removes them from the environment. Call it
// before the process starts a thread (the environment is not guarded).
void take_process_variables();

// Writes the names of the calls asked so far to the file of
// INSTALLER_CALL_RECORD_FILE, when one was given; false when it cannot be
// written. Asks no fault itself.
bool write_call_record();

// What the two calls above use of the fault state (platform/faults.cpp).
namespace detail {
using EndProcess = void (*)(std::string_view operation, std::uint64_t call);
// From now on, the `at`-th call (counted since the process started) calls `end`.
void arm_process_end(std::uint64_t at, EndProcess end);
// From now on, every call's name is kept for the file.
void record_process_calls(std::string file);
struct ProcessRecord {
  std::string file;
  std::vector<std::string> calls;
};
std::optional<ProcessRecord> process_record();
}  // namespace detail

}  // namespace installer::platform::faults
