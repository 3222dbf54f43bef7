/*
 * Keeps one process-wide list of sinks behind a shared mutex. Registrations take the mutex
 * exclusively to add or remove a sink; log_event takes it shared and hands the event to each sink.
 * An atomic count mirrors the list size, so log_enabled can refuse before any formatting without
 * locking. Spans and the thread name are thread_local, so an event carries only its own thread's
 * context.
 */
#include "base/log.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <shared_mutex>
#include <thread>

namespace installer {

namespace {

struct Registry {
  std::shared_mutex mutex;
  std::vector<std::shared_ptr<LogSink>> sinks;
  // Updated only under the exclusive lock and read without any lock.
  std::atomic<std::size_t> count{0};
};

Registry& registry() {
  // A function-local static is built on first use, so registrations made during other static
  // initialisation find it ready.
  static Registry r;
  return r;
}

std::atomic<std::uint8_t> g_level{static_cast<std::uint8_t>(LogLevel::Info)};

thread_local std::vector<LogSpanRecord> t_spans;
thread_local std::string t_thread_name;

std::uint64_t current_thread_id() {
  static std::atomic<std::uint64_t> next{1};
  // Each thread draws its id on its first call: the first thread to log gets 1, the next 2.
  thread_local std::uint64_t id = next.fetch_add(1);
  return id;
}

}  // namespace

std::string_view log_level_upper(LogLevel level) {
  switch (level) {
    case LogLevel::Trace: return "TRACE";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Error: return "ERROR";
  }
  return "INFO";
}

LogSinkRegistration::LogSinkRegistration(std::shared_ptr<LogSink> sink) : sink_(std::move(sink)) {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  r.sinks.push_back(sink_);
  r.count = r.sinks.size();
}

LogSinkRegistration::~LogSinkRegistration() {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  // Every entry holding this same pointer goes, so one sink registered through two tokens is
  // dropped from both when the first token is destroyed.
  r.sinks.erase(std::remove(r.sinks.begin(), r.sinks.end(), sink_), r.sinks.end());
  r.count = r.sinks.size();
}

void set_log_level(LogLevel level) { g_level = static_cast<std::uint8_t>(level); }
LogLevel log_level() { return static_cast<LogLevel>(g_level.load()); }

bool log_enabled(LogLevel level) {
  // Levels compare by number. With level Info (2), Warn (3) passes and Debug (1) does not, and
  // nothing passes while no sink is registered.
  return registry().count.load(std::memory_order_relaxed) != 0 &&
         static_cast<std::uint8_t>(level) >= g_level.load(std::memory_order_relaxed);
}

void log_event(LogLevel level, std::string_view target, std::string message,
               std::vector<LogField> fields, const char* file, std::uint32_t line) {
  LogEvent ev;
  ev.level = level;
  ev.target = std::string(target);
  ev.message = std::move(message);
  ev.fields = std::move(fields);
  ev.file = file ? file : "";
  ev.line = line;
  // Spans are copied, so the event stays whole after a span ends.
  ev.spans = t_spans;
  ev.thread_name = t_thread_name;
  ev.thread_id = current_thread_id();
  ev.time = std::chrono::system_clock::now();
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  // Sinks are called under the shared lock, so several threads can write at once; each sink guards
  // its own state, as the capture sink does with its mutex.
  for (const auto& sink : r.sinks) sink->write(ev);
}

void set_log_thread_name(std::string name) { t_thread_name = std::move(name); }

LogSpan::LogSpan(std::string name, std::vector<LogField> fields) {
  t_spans.push_back(LogSpanRecord{std::move(name), std::move(fields)});
}

LogSpan::~LogSpan() {
  if (!t_spans.empty()) t_spans.pop_back();
}

struct LogCapture::Sink : LogSink {
  mutable std::mutex mutex;
  std::vector<LogEvent> events;
  void write(const LogEvent& event) override {
    std::lock_guard lock(mutex);
    events.push_back(event);
  }
};

LogCapture::LogCapture(LogLevel level)
    : sink_(std::make_shared<Sink>()), previous_(log_level()) {
  set_log_level(level);
  registration_ = std::make_unique<LogSinkRegistration>(sink_);
}

LogCapture::~LogCapture() {
  // The sink is unregistered before the level is restored.
  registration_.reset();
  set_log_level(previous_);
}

std::vector<LogEvent> LogCapture::events() const {
  std::lock_guard lock(sink_->mutex);
  return sink_->events;
}

std::vector<std::string> LogCapture::messages(std::string_view target) const {
  std::lock_guard lock(sink_->mutex);
  std::vector<std::string> out;
  for (const auto& e : sink_->events) {
    // An empty target matches every event.
    if (target.empty() || e.target == target) out.push_back(e.message);
  }
  return out;
}

bool LogCapture::contains(std::string_view message) const {
  std::lock_guard lock(sink_->mutex);
  return std::any_of(sink_->events.begin(), sink_->events.end(),
                     [&](const LogEvent& e) { return e.message == message; });
}

}  // namespace installer
