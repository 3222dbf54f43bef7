/*
 * Tests Runtime, which runs tasks on worker threads and runs blocking jobs on a pool of extra
 * threads that grows on demand and shrinks after an idle keep-alive. Runtime::build turns a
 * RuntimeConfig into a runtime or an error, and spawn, spawn_blocking and spawn_after return
 * handles whose wait() yields the task's value or an error with text. Hooks in the config run once
 * on each thread's start and stop; the installer's config uses them to enter and leave the COM
 * apartment. Shutdown lets running tasks finish and ends queued tasks and pending timers without a
 * result, and fault injection refuses threads or COM initialization.
 */
#include "runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/log.hpp"
#include "platform/com.hpp"
#include "platform/faults.hpp"
#include "support/fresh_machine.hpp"
#include "windows_error.hpp"

namespace installer {
namespace {

using testing::wait_until;

// A gate that tasks wait at until the test opens it.
class Gate {
 public:
  void open() {
    // Sets the flag under the lock so no waiter can miss it; waits after opening return at once.
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    // The count only grows, so tests poll it to know how many tasks have reached the gate.
    ++waiting_;
    cv_.wait(lock, [&] { return open_; });
  }
  int waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
  int waiting_ = 0;
};

std::unique_ptr<Runtime> build(RuntimeConfig config = {}) {
  auto runtime = Runtime::build(std::move(config));
  if (!runtime) {
    // Records a non-fatal failure and returns null, so callers must still check the result.
    ADD_FAILURE() << runtime.error();
    return nullptr;
  }
  return std::move(*runtime);
}

// What the hooks saw, per thread: how often each ran, and whether the thread
// was in the COM apartment after the start hook and out of it after the stop hook.
struct HookRecord {
  int starts = 0;
  int stops = 0;
  bool in_apartment_after_start = false;
  bool out_of_apartment_after_stop = false;
};

TEST(RuntimeTest, EveryWorkerAndPoolThreadRunsBothHooksOnce) {
  std::mutex mutex;
  std::map<std::thread::id, HookRecord> records;
  RuntimeConfig config = installer_runtime_config();
  // The installer's own start and stop functions run first, so the COM count read right after
  // shows their effect: 1 after start, 0 after stop.
  config.hooks.on_thread_start = [&] {
    on_worker_thread_start();
    std::lock_guard lock(mutex);
    auto& r = records[std::this_thread::get_id()];
    ++r.starts;
    r.in_apartment_after_start = platform::com::thread_initialization_count() == 1;
  };
  config.hooks.on_thread_stop = [&] {
    uninit_com_on_worker_thread();
    std::lock_guard lock(mutex);
    auto& r = records[std::this_thread::get_id()];
    ++r.stops;
    r.out_of_apartment_after_stop = platform::com::thread_initialization_count() == 0;
  };
  auto runtime = build(config);
  ASSERT_TRUE(runtime);
  // Two blocking jobs at once need two pool threads.
  Gate gate;
  // Both jobs block at the gate, so the second cannot reuse the first's pool thread.
  auto a = runtime->spawn_blocking([&] { gate.wait(); return 1; });
  auto b = runtime->spawn_blocking([&] { gate.wait(); return 2; });
  ASSERT_TRUE(wait_until([&] { return gate.waiting() == 2; }));
  gate.open();
  EXPECT_EQ(a.wait().value(), 1);
  EXPECT_EQ(b.wait().value(), 2);
  // Shutdown returns after every thread has run its stop hook, so the records are complete when
  // read.
  runtime->shutdown();

  std::lock_guard lock(mutex);
  EXPECT_EQ(records.size(), 5u);  // 3 workers, 2 pool threads
  for (const auto& [id, r] : records) {
    EXPECT_EQ(r.starts, 1);
    EXPECT_EQ(r.stops, 1);
    EXPECT_TRUE(r.in_apartment_after_start);
    EXPECT_TRUE(r.out_of_apartment_after_stop);
  }
}

TEST(RuntimeTest, ComFailureOnALaterPoolThreadIsAnErrorEvent) {
  auto runtime = build(installer_runtime_config());
  ASSERT_TRUE(runtime);
  LogCapture capture;
  constexpr std::int32_t kAccessDenied = static_cast<std::int32_t>(0x80070005);
  platform::faults::ScopedFault fault("com.initialize", kAccessDenied);
  // The fault hits the pool thread started for this job; the job still completes and the failure
  // is logged once.
  ASSERT_TRUE(runtime->spawn_blocking([] { return 0; }).wait());
  runtime->shutdown();
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, LogLevel::Error);
  EXPECT_EQ(events[0].target, "installer");
  EXPECT_EQ(events[0].message,
            "Error while initializing the com library: " + windows_error_text(kAccessDenied));
  EXPECT_TRUE(events[0].message.ends_with(" (0x80070005)")) << events[0].message;
}

TEST(RuntimeTest, TasksGiveTheirValueOrWhyTheyHaveNone) {
  auto runtime = build();
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->spawn([] { return 7; }).wait().value(), 7);
  EXPECT_TRUE(runtime->spawn([] {}).wait());
  // An exception becomes an error whose text is "task failed: " followed by what().
  auto thrown = runtime->spawn([]() -> int { throw std::runtime_error("boom"); }).wait();
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().text, "task failed: boom");
  auto blocking = runtime->spawn_blocking([]() -> int { throw std::logic_error("bad"); }).wait();
  ASSERT_FALSE(blocking);
  EXPECT_EQ(blocking.error().text, "task failed: bad");
  // Tasks can spawn tasks: they are inside the runtime's context.
  auto nested = runtime->spawn([] { return Runtime::current()->spawn([] { return 3; }).wait(); });
  EXPECT_EQ(nested.wait().value().value(), 3);
}

TEST(RuntimeTest, DelayedTasksHoldNoThreadWhileTheyWait) {
  RuntimeConfig config;
  // A single worker: the plain task can run first only if the delayed one does not occupy it.
  config.worker_threads = 1;
  auto runtime = build(config);
  ASSERT_TRUE(runtime);
  std::atomic<int> order{0};
  std::atomic<int> delayed_at{0};
  std::atomic<int> plain_at{0};
  auto delayed = runtime->spawn_after(std::chrono::milliseconds(300),
                                      [&] { delayed_at = ++order; });
  auto plain = runtime->spawn([&] { plain_at = ++order; });
  ASSERT_TRUE(plain.wait());
  ASSERT_TRUE(delayed.wait());
  // The only worker ran the plain task while the delayed one waited.
  EXPECT_EQ(plain_at, 1);
  EXPECT_EQ(delayed_at, 2);
}

TEST(RuntimeTest, ShutdownDropsQueuedWorkAndPendingTimers) {
  int stops = 0;
  std::mutex mutex;
  RuntimeConfig config;
  config.worker_threads = 1;
  // One worker and one pool thread; the two gated tasks fill both, so the next tasks can only
  // queue.
  config.max_blocking_threads = 1;
  config.hooks.on_thread_stop = [&] {
    std::lock_guard lock(mutex);
    ++stops;
  };
  auto runtime = build(config);
  ASSERT_TRUE(runtime);
  Gate gate;
  auto running = runtime->spawn([&] { gate.wait(); return 1; });
  auto running_blocking = runtime->spawn_blocking([&] { gate.wait(); return 2; });
  ASSERT_TRUE(wait_until([&] { return gate.waiting() == 2; }));
  auto queued = runtime->spawn([] { return 3; });
  auto queued_blocking = runtime->spawn_blocking([] { return 4; });
  auto timer = runtime->spawn_after(std::chrono::hours(1), [] { return 5; });

  // Shutdown waits for running tasks, which are held at the gate, so it runs on another thread;
  // the gate opens only once shutting_down() is true, so the queued tasks are dropped rather than
  // run.
  std::thread stopper([&] { runtime->shutdown(); });
  ASSERT_TRUE(wait_until([&] { return runtime->shutting_down(); }));
  gate.open();
  stopper.join();

  EXPECT_EQ(running.wait().value(), 1);
  EXPECT_EQ(running_blocking.wait().value(), 2);
  for (auto* handle : {&queued, &queued_blocking, &timer}) {
    auto result = handle->wait();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "task ended without a result");
  }
  // Spawning after the shutdown drops the task at once.
  auto late = runtime->spawn([] { return 6; }).wait();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text, "task ended without a result");
  std::lock_guard lock(mutex);
  EXPECT_EQ(stops, 2);  // the worker and the pool thread
}

// After the first job the idle pool thread ends within 20 ms; the second job starts a new one, and
// shutdown stops it and the worker, three stops in all.
TEST(RuntimeTest, IdlePoolThreadsEndAfterTheKeepAlive) {
  std::atomic<int> stops{0};
  RuntimeConfig config;
  config.worker_threads = 1;
  config.blocking_keep_alive = std::chrono::milliseconds(20);
  config.hooks.on_thread_stop = [&] { ++stops; };
  auto runtime = build(config);
  ASSERT_TRUE(runtime);
  ASSERT_TRUE(runtime->spawn_blocking([] {}).wait());
  EXPECT_TRUE(wait_until([&] { return stops == 1; }));
  // A later job starts a new pool thread.
  ASSERT_TRUE(runtime->spawn_blocking([] {}).wait());
  runtime->shutdown();
  EXPECT_EQ(stops, 3);
}

TEST(RuntimeTest, ARefusedThreadFailsTheBuild) {
  // With the default config, building fails on a thread start after two workers have started; the
  // error is the OS text for the code with the code appended.
  platform::faults::ScopedFault fault("runtime.thread_start", 11, 1, 2);
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  RuntimeConfig config;
  config.hooks.on_thread_start = [&] { ++starts; };
  config.hooks.on_thread_stop = [&] { ++stops; };
  auto runtime = Runtime::build(config);
  ASSERT_FALSE(runtime);
  EXPECT_EQ(runtime.error(), "Resource temporarily unavailable (os error 11)");
  // The two workers already started were stopped again.
  EXPECT_EQ(starts, 2);
  EXPECT_EQ(stops, 2);
}

TEST(RuntimeTest, ABlockingJobWithoutAThreadEndsWithoutAResult) {
  RuntimeConfig config;
  config.worker_threads = 1;
  auto runtime = build(config);
  ASSERT_TRUE(runtime);
  LogCapture capture;
  // Every thread start fails while the fault is in scope, so the blocking job never runs; its
  // handle ends without a result and the reason is logged.
  platform::faults::ScopedFault fault("runtime.thread_start", 11);
  auto result = runtime->spawn_blocking([] { return 1; }).wait();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "task ended without a result");
  EXPECT_TRUE(capture.contains(
      "Could not start a thread for blocking work: Resource temporarily unavailable (os error 11)"));
}

}  // namespace
}  // namespace installer
