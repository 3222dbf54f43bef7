// Structured logging: events with a level, a target ("installer::<module>"), a
// text, the source position and the spans the thread is in. Events go to the
// sinks that are registered (the text and JSON writers at start-up, a capture in
// tests); callers never know which.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

// Ordered from the most verbose to the least.
enum class LogLevel : std::uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view log_level_upper(LogLevel level);

struct LogField {
  std::string key;
  std::string value;
};

struct LogSpanRecord {
  std::string name;
  std::vector<LogField> fields;
};

struct LogEvent {
  LogLevel level = LogLevel::Info;
  std::string target;
  std::string message;
  std::vector<LogField> fields;        // fields besides the message
  std::string file;                    // source file of the call
  std::uint32_t line = 0;
  std::vector<LogSpanRecord> spans;    // outermost first
  std::string thread_name;
  std::uint64_t thread_id = 0;
  std::chrono::system_clock::time_point time;
};

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write(const LogEvent& event) = 0;
};

// Registers a sink for every later event; the returned token unregisters it when destroyed.
class LogSinkRegistration {
 public:
  explicit LogSinkRegistration(std::shared_ptr<LogSink> sink);
  ~LogSinkRegistration();
  LogSinkRegistration(const LogSinkRegistration&) = delete;
  LogSinkRegistration& operator=(const LogSinkRegistration&) = delete;

 private:
  std::shared_ptr<LogSink> sink_;
};

// The least severe level that is passed on (default Info).
void set_log_level(LogLevel level);
LogLevel log_level();
bool log_enabled(LogLevel level);

void log_event(LogLevel level, std::string_view target, std::string message,
               std::vector<LogField> fields, const char* file, std::uint32_t line);

// Names the calling thread in log records.
void set_log_thread_name(std::string name);

// A span: events logged on this thread while it lives carry it.
class LogSpan {
 public:
  explicit LogSpan(std::string name, std::vector<LogField> fields = {});
  ~LogSpan();
  LogSpan(const LogSpan&) = delete;
  LogSpan& operator=(const LogSpan&) = delete;
};

// Collects events, for tests and for callers that need to look at what was logged.
class LogCapture {
 public:
  explicit LogCapture(LogLevel level = LogLevel::Trace);
  ~LogCapture();
  std::vector<LogEvent> events() const;
  // The messages of the events of one target (all targets when empty).
  std::vector<std::string> messages(std::string_view target = {}) const;
  bool contains(std::string_view message) const;

 private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
  LogLevel previous_;
  std::unique_ptr<LogSinkRegistration> registration_;
};

}  // namespace installer

#define INSTALLER_LOG(level, target, ...)                                              \
  do {                                                                                 \
    if (::installer::log_enabled(level))                                               \
      ::installer::log_event(level, target, ::fmt::format(__VA_ARGS__), {}, __FILE__,  \
                             __LINE__);                                                \
  } while (0)

#define LOG_TRACE(target, ...) INSTALLER_LOG(::installer::LogLevel::Trace, target, __VA_ARGS__)
#define LOG_DEBUG(target, ...) INSTALLER_LOG(::installer::LogLevel::Debug, target, __VA_ARGS__)
#define LOG_INFO(target, ...) INSTALLER_LOG(::installer::LogLevel::Info, target, __VA_ARGS__)
#define LOG_WARN(target, ...) INSTALLER_LOG(::installer::LogLevel::Warn, target, __VA_ARGS__)
#define LOG_ERROR(target, ...) INSTALLER_LOG(::installer::LogLevel::Error, target, __VA_ARGS__)
