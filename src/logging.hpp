// The log outputs of a run: text lines on standard output and JSON lines in
// the log file. Each output is a sink of the event API (base/log.hpp) that
// formats on the emitting thread and hands the line to a non-blocking writer,
// whose own thread writes it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/log.hpp"
#include "cli.hpp"

namespace installer {

// " INFO run: Starting installation": the padded level, the spans from the
// outermost (name, fields in braces, colon) and a blank, the message, then
// further fields as name=value. Ends with a line feed.
std::string format_text_line(const LogEvent& event);

// One compact JSON object ended by a line feed: timestamp, level, fields
// (message first), target, and span/spans inside spans. Texts that are not
// valid UTF-8 are repaired with U+FFFD.
std::string format_json_line(const LogEvent& event);

// 2026-03-05T14:07:09.042117Z
std::string json_timestamp(std::chrono::system_clock::time_point time);

// Where a writer's lines go.
class LineOutput {
 public:
  virtual ~LineOutput() = default;
  virtual void write(std::string_view bytes) = 0;
  virtual void flush() {}
};

// A queue of lines and the thread that writes them in order. A full queue
// drops the new line; the emitting thread never waits.
class NonBlockingWriter {
 public:
  static constexpr std::size_t kDefaultCapacity = 128'000;
  static constexpr std::chrono::milliseconds kStopSendTimeout{100};
  static constexpr std::chrono::milliseconds kStopWaitTimeout{1000};

  // Starts the writer thread; a thread the system refuses ends the process (101).
  // `notice` receives the line printed when the stop request cannot be queued
  // (standard output by default).
  explicit NonBlockingWriter(std::unique_ptr<LineOutput> output,
                             std::size_t capacity = kDefaultCapacity,
                             std::function<void(std::string_view)> notice = {});
  ~NonBlockingWriter();
  NonBlockingWriter(const NonBlockingWriter&) = delete;
  NonBlockingWriter& operator=(const NonBlockingWriter&) = delete;

  // Queues a line; false when it was dropped (queue full, or writer released).
  bool push(std::string line);
  std::size_t dropped() const;

  // Asks the thread to stop after the lines queued so far, waiting at most
  // 100 ms for room in the queue and then at most 1 s for the thread. When the
  // request cannot be queued, the notice line is printed and nothing is waited
  // for; a thread left running owns everything it uses. Idempotent.
  void release();

  struct State;  // shared with the writer thread

 private:
  std::shared_ptr<State> state_;
};

// One output: the sink registered with the event API, and its writer.
class LogOutputGuard {
 public:
  LogOutputGuard(std::shared_ptr<NonBlockingWriter> writer, std::shared_ptr<LogSink> sink);
  ~LogOutputGuard();
  LogOutputGuard(const LogOutputGuard&) = delete;
  LogOutputGuard& operator=(const LogOutputGuard&) = delete;
  // Stops feeding the writer, then releases it (flushes its lines).
  void release();

 private:
  std::shared_ptr<NonBlockingWriter> writer_;
  std::unique_ptr<LogSinkRegistration> registration_;
};

// A sink that formats each event of at least `level` and queues the line.
std::shared_ptr<LogSink> make_formatting_sink(std::function<std::string(const LogEvent&)> format,
                                              LogLevel level,
                                              std::shared_ptr<NonBlockingWriter> writer);

// Held by the main task until its end; releasing flushes the log file first,
// then standard output.
struct LogGuards {
  std::unique_ptr<LogOutputGuard> file;
  std::unique_ptr<LogOutputGuard> standard_output;

  LogGuards() = default;
  LogGuards(LogGuards&&) noexcept = default;
  LogGuards& operator=(LogGuards&&) noexcept = default;
  ~LogGuards() { release(); }
  void release();
};

// The number of fresh names tried when the default log file's name is taken.
inline constexpr int kLogFileNameAttempts = 100;

// Creates the log file's folder and the log file (failures go to standard
// error and the run goes on without the file), the two writers, and installs
// both outputs filtered by --log-level. Without --log-file the default file is
// made new, never through whatever stands at its name: a taken name gets a
// fresh one ("<stem>-1.log", ...), and args.log_file becomes the file made.
// With --log-file, a regular file or a link at the name is replaced by the new
// log (a link never followed); anything else stands: a character device (such
// as the null device) takes the lines as it is, and a pipe, a socket or a
// folder is a log file that cannot be opened. `file` is set only when the log
// file was opened.
LogGuards set_up_logging(InstallerArgs& args);

}  // namespace installer
