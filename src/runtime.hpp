// The task runtime: a fixed set of worker threads that run spawned tasks and
// timers, and a pool of threads for blocking work that grows on demand. Every
// thread the runtime starts runs the start hook first and the stop hook last.
//
// Tasks are plain blocking functions. A spawned task gives a join handle whose
// `wait` returns the task's value, or a `TaskJoinError` when the task threw
// ("task failed: <what>") or was dropped without running ("task ended without
// a result", e.g. by the runtime's shutdown). An exception that nobody can
// take (the task's handle was dropped) ends the process with exit code 101.
//
// Fault injection: "runtime.thread_start" (an errno value) fails the start of
// a runtime thread, as the system would when it refuses one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/result.hpp"
#include "error.hpp"

namespace installer {

// Exit code of the process when it ends on an internal failure.
inline constexpr int kFatalExitCode = 101;

// Writes the message to standard error and ends the process at once with 101.
[[noreturn]] void fatal_exit(std::string_view message);

struct RuntimeHooks {
  std::function<void()> on_thread_start;
  std::function<void()> on_thread_stop;
};

struct RuntimeConfig {
  std::size_t worker_threads = 3;
  std::size_t max_blocking_threads = 512;
  std::chrono::milliseconds blocking_keep_alive{10'000};
  RuntimeHooks hooks;
};

inline constexpr std::string_view kTaskFailedPrefix = "task failed: ";
inline constexpr std::string_view kTaskDroppedText = "task ended without a result";

namespace detail {

template <class T>
using JoinResult = Expected<T, TaskJoinError>;

template <class T>
class JoinState {
 public:
  void complete(JoinResult<T> result, bool by_exception) {
    std::unique_lock lock(mutex_);
    if (result_) return;
    result_.emplace(std::move(result));
    by_exception_ = by_exception;
    if (by_exception && detached_) {
      auto text = result_->error().text;
      lock.unlock();
      fatal_exit(text);
    }
    changed_.notify_all();
  }

  bool finished() {
    std::lock_guard lock(mutex_);
    return result_.has_value();
  }

  JoinResult<T> wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return result_.has_value(); });
    taken_ = true;
    return std::move(*result_);
  }

  // The handle is gone: nobody can take an exception any more.
  void detach() {
    std::unique_lock lock(mutex_);
    detached_ = true;
    if (result_ && by_exception_ && !taken_) {
      auto text = result_->error().text;
      lock.unlock();
      fatal_exit(text);
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<JoinResult<T>> result_;
  bool by_exception_ = false;
  bool detached_ = false;
  bool taken_ = false;
};

// A unit of work the runtime runs once or drops.
class Job {
 public:
  virtual ~Job() = default;
  virtual void run() = 0;
};

template <class F, class T>
class TaskJob final : public Job {
 public:
  TaskJob(F f, std::shared_ptr<JoinState<T>> state) : f_(std::move(f)), state_(std::move(state)) {}
  ~TaskJob() override {
    if (state_) state_->complete(fail(TaskJoinError{std::string(kTaskDroppedText)}), false);
  }
  void run() override {
    auto state = std::move(state_);
    try {
      if constexpr (std::is_void_v<T>) {
        std::move (*f_)();
        f_.reset();
        state->complete(JoinResult<T>(), false);
      } else {
        T value = std::move(*f_)();
        f_.reset();
        state->complete(JoinResult<T>(std::move(value)), false);
      }
    } catch (const std::exception& e) {
      f_.reset();
      state->complete(fail(TaskJoinError{std::string(kTaskFailedPrefix) + e.what()}), true);
    } catch (...) {
      f_.reset();
      state->complete(fail(TaskJoinError{std::string(kTaskFailedPrefix) + "unknown exception"}),
                      true);
    }
  }

 private:
  std::optional<F> f_;
  std::shared_ptr<JoinState<T>> state_;
};

}  // namespace detail

// The handle of a spawned task. Dropping it detaches the task.
template <class T>
class JoinHandle {
 public:
  explicit JoinHandle(std::shared_ptr<detail::JoinState<T>> state) : state_(std::move(state)) {}
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  JoinHandle(const JoinHandle&) = delete;
  JoinHandle& operator=(const JoinHandle&) = delete;
  ~JoinHandle() { release(); }

  // Blocks until the task has ended; its value or why it has none.
  Expected<T, TaskJoinError> wait() {
    auto state = std::move(state_);
    return state->wait();
  }
  bool finished() const { return state_ && state_->finished(); }

 private:
  void release() {
    if (state_) std::exchange(state_, nullptr)->detach();
  }
  std::shared_ptr<detail::JoinState<T>> state_;
};

class Runtime {
 public:
  // Starts the workers and returns once each has run its start hook. Fails with the system's
  // reason when a thread cannot be started; threads already started are stopped.
  static Expected<std::unique_ptr<Runtime>, std::string> build(RuntimeConfig config);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs f on a worker.
  template <class F>
  auto spawn(F f) {
    return submit(std::move(f), [this](std::unique_ptr<detail::Job> job) {
      post_job(std::move(job));
    });
  }
  // Runs f on a thread of the blocking pool.
  template <class F>
  auto spawn_blocking(F f) {
    return submit(std::move(f), [this](std::unique_ptr<detail::Job> job) {
      post_blocking_job(std::move(job));
    });
  }
  // Runs f on a worker once the delay has passed; no thread waits meanwhile.
  template <class F>
  auto spawn_after(std::chrono::steady_clock::duration delay, F f) {
    return submit(std::move(f), [this, delay](std::unique_ptr<detail::Job> job) {
      post_delayed_job(delay, std::move(job));
    });
  }

  // Drops the tasks still queued (their waiters get a TaskJoinError), stops
  // the threads and waits until they have ended (each ran its stop hook).
  // Running tasks are finished first. Idempotent.
  void shutdown();
  // True once shutdown has begun.
  bool shutting_down() const;

  // The runtime whose context the calling thread is in: runtime threads
  // always, another thread inside an EnterGuard.
  static Runtime* current();

  class EnterGuard {
   public:
    explicit EnterGuard(Runtime& runtime);
    ~EnterGuard();
    EnterGuard(const EnterGuard&) = delete;
    EnterGuard& operator=(const EnterGuard&) = delete;

   private:
    Runtime* previous_;
  };

 private:
  struct State;
  explicit Runtime(RuntimeConfig config);

  template <class F, class Post>
  auto submit(F f, Post post) {
    using T = std::invoke_result_t<F&&>;
    auto state = std::make_shared<detail::JoinState<T>>();
    post(std::make_unique<detail::TaskJob<F, T>>(std::move(f), state));
    return JoinHandle<T>(std::move(state));
  }

  void post_job(std::unique_ptr<detail::Job> job);
  void post_blocking_job(std::unique_ptr<detail::Job> job);
  void post_delayed_job(std::chrono::steady_clock::duration delay,
                        std::unique_ptr<detail::Job> job);

  std::unique_ptr<State> state_;
};

// The installer's runtime: 3 workers, each thread joining the COM
// multithreaded apartment as it starts and leaving it as it stops.
RuntimeConfig installer_runtime_config();

// Start hook: joins the multithreaded apartment (a failure is an error event).
void on_worker_thread_start();
void init_com_on_worker_thread();
// Stop hook: leaves the apartment.
void uninit_com_on_worker_thread();

// The process entry around a main task: attaches to the parent's console,
// builds the runtime ("Failed building the runtime: <reason>" and 101 when it
// cannot), runs the main task on the calling thread inside the runtime's
// context, shuts the runtime down and returns the main task's exit code. An
// exception out of the main task is written to standard error and gives 101.
int run_process(RuntimeConfig config, const std::function<int()>& main_task);

}  // namespace installer
