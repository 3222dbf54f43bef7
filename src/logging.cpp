/*
 * Formats log events as text or JSON lines and sends them to standard output or a file through a
 * queue that a dedicated thread drains. A FormattingSink formats on the emitting thread and pushes
 * the line into its NonBlockingWriter; the writer thread takes every queued line at once, writes
 * them outside the lock and flushes. Releasing an output first unregisters its sink, then queues a
 * stop request behind the pending lines and waits for the thread, detaching it on timeout.
 * set_up_logging always builds the standard output writer and builds the file writer only when a
 * log file was opened.
 */
#include "logging.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "error.hpp"
#include "platform/fs.hpp"
#include "runtime.hpp"

namespace installer {

namespace {

std::string_view padded_level(LogLevel level) {
  switch (level) {
    case LogLevel::Trace: return "TRACE";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return " INFO";
    case LogLevel::Warn: return " WARN";
    case LogLevel::Error: return "ERROR";
  }
  // Reached only for a value outside the listed enumerators; such a level prints as INFO.
  return " INFO";
}

void append_fields(std::string& out, const std::vector<LogField>& fields, std::string_view first_sep) {
  // The first field gets first_sep and every later one a single blank; an empty list appends
  // nothing.
  std::string_view sep = first_sep;
  for (const auto& f : fields) {
    out += sep;
    out += f.key;
    out += '=';
    out += f.value;
    sep = " ";
  }
}

// A JSON string: quotes, backslashes and control characters escaped,
// invalid UTF-8 replaced by U+FFFD.
void append_json_string(std::string& out, std::string_view raw) {
  std::string repaired;
  if (check_utf8(raw)) {
    repaired = utf8_lossy(raw);
    raw = repaired;
  }
  out += '"';
  for (char c : raw) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void append_json_span(std::string& out, const LogSpanRecord& span) {
  out += '{';
  for (const auto& f : span.fields) {
    append_json_string(out, f.key);
    out += ':';
    append_json_string(out, f.value);
    // Every field is followed by a comma and name always closes the object, so no trailing comma
    // is left.
    out += ',';
  }
  out += "\"name\":";
  append_json_string(out, span.name);
  out += '}';
}

}  // namespace

std::string format_text_line(const LogEvent& event) {
  // Example: spans run{id=3} then step, message "Go" and field k=v give " INFO run{id=3}:step: Go
  // k=v" and a line feed.
  std::string out(padded_level(event.level));
  out += ' ';
  for (const auto& span : event.spans) {
    out += span.name;
    if (!span.fields.empty()) {
      out += '{';
      append_fields(out, span.fields, "");
      out += '}';
    }
    out += ':';
  }
  // Separates the last span's colon from the message; with no spans the message follows the
  // level's blank directly.
  if (!event.spans.empty()) out += ' ';
  out += event.message;
  append_fields(out, event.fields, " ");
  out += '\n';
  return out;
}

std::string json_timestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // Sub-microsecond precision is cut toward the past, and floor keeps the time of day non-negative
  // even before the epoch.
  const auto micros = floor<microseconds>(time);
  const auto day = floor<days>(micros);
  const year_month_day date{day};
  const hh_mm_ss clock{micros - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count(),
                     clock.subseconds().count());
}

std::string format_json_line(const LogEvent& event) {
  std::string out = "{\"timestamp\":\"";
  out += json_timestamp(event.time);
  out += "\",\"level\":\"";
  out += log_level_upper(event.level);
  out += "\",\"fields\":{\"message\":";
  append_json_string(out, event.message);
  for (const auto& f : event.fields) {
    out += ',';
    append_json_string(out, f.key);
    out += ':';
    append_json_string(out, f.value);
  }
  out += "},\"target\":";
  append_json_string(out, event.target);
  if (!event.spans.empty()) {
    out += ",\"span\":";
    // span is the last entry of the span list, written again ahead of the full array.
    append_json_span(out, event.spans.back());
    out += ",\"spans\":[";
    for (std::size_t i = 0; i < event.spans.size(); ++i) {
      if (i > 0) out += ',';
      append_json_span(out, event.spans[i]);
    }
    out += ']';
  }
  out += "}\n";
  return out;
}

// ---------------------------------------------------------------------------
// Non-blocking writer

struct NonBlockingWriter::State {
  std::mutex mutex;
  std::condition_variable work;
  std::condition_variable room;
  std::condition_variable finished_cv;
  std::deque<std::string> lines;
  std::size_t capacity = 0;
  std::size_t dropped = 0;
  bool stop_queued = false;
  bool finished = false;
  bool released = false;
  std::unique_ptr<LineOutput> output;
  std::function<void(std::string_view)> notice;
  std::thread thread;

  // A pending stop request takes one slot of the capacity, so push and release count it against
  // the same limit.
  std::size_t queued() const { return lines.size() + (stop_queued ? 1 : 0); }
};

namespace {

void write_lines(const std::shared_ptr<NonBlockingWriter::State>& state) {
  std::vector<std::string> batch;
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->work.wait(lock, [&] { return !state->lines.empty() || state->stop_queued; });
    batch.assign(std::make_move_iterator(state->lines.begin()),
                 std::make_move_iterator(state->lines.end()));
    state->lines.clear();
    const bool stop = state->stop_queued;
    // The queue is now empty, so pushers and a release waiting for room can continue while this
    // batch is written.
    state->room.notify_all();
    lock.unlock();
    for (const auto& line : batch) state->output->write(line);
    state->output->flush();
    batch.clear();
    lock.lock();
    // stop was read together with the batch, so every line queued before the stop request is
    // written before the loop ends.
    if (stop) break;
  }
  // Set under the lock, which release's finished_cv wait uses as its predicate.
  state->finished = true;
  state->finished_cv.notify_all();
}

// Nobody waits for this thread's failures: one ends the process.
void writer_thread_main(const std::shared_ptr<NonBlockingWriter::State>& state) {
  try {
    write_lines(state);
  } catch (const std::exception& e) {
    fatal_exit(fmt::format("The logging worker failed: {}", e.what()));
  }
}

class StandardOutput final : public LineOutput {
 public:
  void write(std::string_view bytes) override { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }
  void flush() override { std::fflush(stdout); }
};

// flush stays the base class's no-op, so lines reach the file only through write_all.
class FileOutput final : public LineOutput {
 public:
  explicit FileOutput(platform::File file) : file_(std::move(file)) {}
  // A line that cannot be written is lost; the run is not affected.
  void write(std::string_view bytes) override { (void)file_.write_all(bytes.data(), bytes.size()); }

 private:
  platform::File file_;
};

// The default notice: the text and a line feed on standard output, flushed at once.
void print_to_stdout(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

NonBlockingWriter::NonBlockingWriter(std::unique_ptr<LineOutput> output, std::size_t capacity,
                                     std::function<void(std::string_view)> notice)
    : state_(std::make_shared<State>()) {
  state_->capacity = capacity;
  state_->output = std::move(output);
  // An empty function falls back to print_to_stdout, so notice can always be called.
  state_->notice = notice ? std::move(notice) : &print_to_stdout;
  try {
    // The lambda copies the shared state, so the state outlives this object if the thread is
    // detached.
    state_->thread = std::thread([state = state_] { writer_thread_main(state); });
  } catch (const std::system_error& e) {
    fatal_exit(fmt::format("Failed to start the logging worker: {}", e.what()));
  }
}

NonBlockingWriter::~NonBlockingWriter() { release(); }

bool NonBlockingWriter::push(std::string line) {
  std::lock_guard lock(state_->mutex);
  // Each rejected line, whether the queue is full or the writer released, adds to dropped; with
  // capacity zero every push is dropped.
  if (state_->released || state_->queued() >= state_->capacity) {
    ++state_->dropped;
    return false;
  }
  state_->lines.push_back(std::move(line));
  state_->work.notify_one();
  return true;
}

std::size_t NonBlockingWriter::dropped() const {
  std::lock_guard lock(state_->mutex);
  return state_->dropped;
}

void NonBlockingWriter::release() {
  auto& s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.released) return;
  // Set before waiting, so no new line is accepted while the stop request waits for room.
  s.released = true;
  // Waits up to kStopSendTimeout for one free slot for the stop request; with capacity zero this
  // always times out.
  if (!s.room.wait_for(lock, kStopSendTimeout, [&] { return s.queued() < s.capacity; })) {
    // The thread keeps running on its own; it holds the state it uses.
    s.thread.detach();
    lock.unlock();
    s.notice("Failed to send shutdown signal to logging worker. Error: Timeout(..)");
    return;
  }
  s.stop_queued = true;
  s.work.notify_one();
  // The wait gives up the lock, so the thread can take the last batch and set finished.
  const bool ended = s.finished_cv.wait_for(lock, kStopWaitTimeout, [&] { return s.finished; });
  lock.unlock();
  if (ended) {
    // finished is set just before the thread function returns, so the join waits only briefly.
    s.thread.join();
  } else {
    // The thread still holds its own copy of the state, so leaving it running keeps the queue and
    // output alive.
    s.thread.detach();
  }
}

// ---------------------------------------------------------------------------
// Sinks and guards

namespace {

class FormattingSink final : public LogSink {
 public:
  FormattingSink(std::function<std::string(const LogEvent&)> format, LogLevel level,
                 std::shared_ptr<NonBlockingWriter> writer)
      : format_(std::move(format)), level_(level), writer_(std::move(writer)) {}
  void write(const LogEvent& event) override {
    // Events below the sink's level are skipped before formatting, so they cost no formatting
    // work.
    if (event.level < level_) return;
    (void)writer_->push(format_(event));
  }

 private:
  std::function<std::string(const LogEvent&)> format_;
  LogLevel level_;
  std::shared_ptr<NonBlockingWriter> writer_;
};

}  // namespace

std::shared_ptr<LogSink> make_formatting_sink(std::function<std::string(const LogEvent&)> format,
                                              LogLevel level,
                                              std::shared_ptr<NonBlockingWriter> writer) {
  return std::make_shared<FormattingSink>(std::move(format), level, std::move(writer));
}

LogOutputGuard::LogOutputGuard(std::shared_ptr<NonBlockingWriter> writer,
                               std::shared_ptr<LogSink> sink)
    : writer_(std::move(writer)),
      registration_(std::make_unique<LogSinkRegistration>(std::move(sink))) {}

LogOutputGuard::~LogOutputGuard() { release(); }

void LogOutputGuard::release() {
  // Unregistering waits for events being written to this sink right now.
  registration_.reset();
  // exchange clears writer_ before releasing, so a second call, such as the destructor's, does
  // nothing.
  if (writer_) std::exchange(writer_, nullptr)->release();
}

void LogGuards::release() {
  // File first, then standard output; a null guard, such as the file's when no log file was
  // opened, is skipped.
  if (file) file->release();
  if (standard_output) standard_output->release();
}

// ---------------------------------------------------------------------------
// Set-up

namespace {

void print_to_stderr(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// The default log file, made new: a name that is taken (by a file, a link or
// anything else) is never opened; fresh names are tried instead.
Result<platform::File> create_default_log_file(Path& path) {
  const Path first = path;
  // Attempt 0 tries the given name and attempts 1 to kLogFileNameAttempts try numbered names, 101
  // tries in all.
  for (int attempt = 0; attempt <= kLogFileNameAttempts; ++attempt) {
    if (attempt > 0) {
      // For example, a taken "logs/install.log" becomes "logs/install-1.log", then
      // "logs/install-2.log"; path is updated so the caller sees the name used.
      path = first.parent_path() /
             fmt::format("{}-{}{}", first.stem().native(), attempt, first.extension().native());
    }
    auto file = platform::File::create_new(path);
    if (file) return std::move(*file);
    // Any error other than a taken name ends the search at once, reported with that path.
    if (file.error().kind != platform::OsErrorKind::AlreadyExists) {
      return fail(Error::FileCreate{file.error(), path});
    }
    // When the last numbered name is also taken, its AlreadyExists error is reported with that
    // name.
    if (attempt == kLogFileNameAttempts) return fail(Error::FileCreate{file.error(), path});
  }
  return fail(Error::FileCreate{platform::os_error_custom("no free name"), path});
}

// The file --log-file names: a regular file or a link there is replaced as
// any file the installer writes; anything else (the null device, a pipe, a
// socket, a folder) is never removed or replaced: a character device takes the
// lines as it is, the rest is a log file that cannot be opened.
Result<platform::File> create_given_log_file(const Path& path) {
  return TRY(platform::File::create_output(path), with_path<Error::FileCreate>(path));
}

}  // namespace

LogGuards set_up_logging(InstallerArgs& args) {
  LogGuards guards;
  // Standard output is logged whether or not a log file can be made.
  auto stdout_writer = std::make_shared<NonBlockingWriter>(std::make_unique<StandardOutput>());

  const Path folder = args.log_file.parent_path();
  if (!folder.empty()) {
    // A folder that cannot be made is only reported; opening the file is still tried and reports
    // its own failure.
    if (auto made = create_dir_checked(folder); !made) {
      print_to_stderr(fmt::format("Failed to create log file directory {} with error {}",
                                  path_text_lossy(args.log_file), debug_fmt_error(made.error())));
    }
  }

  std::shared_ptr<NonBlockingWriter> file_writer;
  auto file = args.log_file_given ? create_given_log_file(args.log_file)
                                  : create_default_log_file(args.log_file);
  if (file) {
    file_writer = std::make_shared<NonBlockingWriter>(std::make_unique<FileOutput>(std::move(*file)));
  } else {
    print_to_stderr(fmt::format("Failed to create log file {} with error {}",
                                path_text_lossy(args.log_file), debug_fmt_error(file.error())));
  }

  // Besides each sink's own filter, the same --log-level is handed to set_log_level.
  set_log_level(args.log_level);
  guards.standard_output = std::make_unique<LogOutputGuard>(
      stdout_writer, make_formatting_sink(&format_text_line, args.log_level, stdout_writer));
  if (file_writer) {
    guards.file = std::make_unique<LogOutputGuard>(
        file_writer, make_formatting_sink(&format_json_line, args.log_level, file_writer));
  }
  return guards;
}

}  // namespace installer
