/*
 * Runs spawned and timed jobs on an asio io_context served by a fixed set of worker threads, and
 * blocking jobs on detached pool threads started on demand. Every runtime thread records its
 * runtime in a thread-local and runs the start and stop hooks around its work. After shutdown
 * begins, new jobs are dropped; shutdown stops the context, empties the pool, waits for all
 * threads, then destroys the context.
 */
#include "runtime.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <latch>
#include <system_error>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "platform/com.hpp"
#include "platform/console.hpp"
#include "platform/faults.hpp"
#include "platform/os_error.hpp"
#include "windows_error.hpp"

namespace installer {

namespace {

// Set by each runtime thread as it starts and by EnterGuard; Runtime::current reads it for the
// calling thread only.
thread_local Runtime* t_current = nullptr;

// Starts a thread, or tells why the system refused it.
Expected<std::thread, std::string> start_thread(std::function<void()> body) {
  if (auto code = platform::faults::take("runtime.thread_start")) {
    return fail(platform::os_error_text(platform::os_error_from_code(*code)));
  }
  // std::thread reports a refused start by throwing std::system_error; its text becomes the
  // failure.
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error& e) {
    return fail(std::string(e.what()));
  }
}

void run_hook(const std::function<void()>& hook) {
  if (hook) hook();
}

// The pool of threads for blocking work. Threads are made when a job finds no
// idle one and end after a keep-alive without work. Each thread holds the
// pool's state, so a thread that is still finishing never outlives what it uses.
struct BlockingPool {
  std::mutex mutex;
  std::condition_variable work;
  std::condition_variable ended;
  std::deque<std::unique_ptr<detail::Job>> queue;
  std::size_t threads = 0;
  // Threads waiting for work; post_blocking_job compares it with the queue length to decide
  // whether to wake one or start another.
  std::size_t idle = 0;
  bool shutting_down = false;
  std::size_t max_threads = 0;
  std::chrono::milliseconds keep_alive{0};
  RuntimeHooks hooks;
  Runtime* runtime = nullptr;
};

// The thread's copy of the shared pointer keeps the pool alive until the thread returns, including
// its steps after the count is decremented.
void blocking_thread_main(const std::shared_ptr<BlockingPool>& pool) {
  t_current = pool->runtime;
  run_hook(pool->hooks.on_thread_start);
  std::unique_lock lock(pool->mutex);
  for (;;) {
    if (pool->queue.empty()) {
      if (pool->shutting_down) break;
      ++pool->idle;
      // Waits at most keep_alive; a timeout or a wake-up with nothing queued ends the thread, so
      // idle threads end after 10 seconds by default.
      const bool woken = pool->work.wait_for(lock, pool->keep_alive, [&] {
        return !pool->queue.empty() || pool->shutting_down;
      });
      --pool->idle;
      if (!woken || pool->queue.empty()) break;
    }
    auto job = std::move(pool->queue.front());
    pool->queue.pop_front();
    // The job runs and is destroyed without the pool lock, so a long job does not block posting or
    // other threads.
    lock.unlock();
    job->run();
    job.reset();
    lock.lock();
  }
  lock.unlock();
  run_hook(pool->hooks.on_thread_stop);
  t_current = nullptr;
  lock.lock();
  --pool->threads;
  pool->ended.notify_all();
}

}  // namespace

void fatal_exit(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::fflush(stdout);
  // _Exit skips destructors and atexit handlers, so both streams are flushed by hand first.
  std::_Exit(kFatalExitCode);
}

struct Runtime::State {
  RuntimeConfig config;
  std::unique_ptr<asio::io_context> io = std::make_unique<asio::io_context>();
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
  std::vector<std::thread> workers;
  std::shared_ptr<BlockingPool> pool = std::make_shared<BlockingPool>();
  std::mutex mutex;
  bool shut_down = false;
};

Runtime::Runtime(RuntimeConfig config) : state_(std::make_unique<State>()) {
  state_->config = std::move(config);
  // The work guard keeps io->run from returning while no handler is queued, so workers wait for
  // tasks instead of ending.
  state_->guard.emplace(state_->io->get_executor());
  auto& pool = *state_->pool;
  pool.max_threads = state_->config.max_blocking_threads;
  pool.keep_alive = state_->config.blocking_keep_alive;
  pool.hooks = state_->config.hooks;
  pool.runtime = this;
}

Expected<std::unique_ptr<Runtime>, std::string> Runtime::build(RuntimeConfig config) {
  std::unique_ptr<Runtime> runtime(new Runtime(std::move(config)));
  State& s = *runtime->state_;
  // The workers have run their start hooks when the runtime is handed out.
  auto started = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(s.config.worker_threads));
  for (std::size_t i = 0; i < s.config.worker_threads; ++i) {
    auto thread = start_thread([&s, rt = runtime.get(), started] {
      t_current = rt;
      run_hook(s.config.hooks.on_thread_start);
      started->count_down();
      s.io->run();
      run_hook(s.config.hooks.on_thread_stop);
      t_current = nullptr;
    });
    if (!thread) {
      runtime->shutdown();
      return fail(std::move(thread.error()));
    }
    s.workers.push_back(std::move(*thread));
  }
  started->wait();
  return runtime;
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  State& s = *state_;
  {
    // Workers finish the task in hand and end; queued handlers stay in the
    // context. From here on, spawned tasks are dropped at once.
    std::lock_guard lock(s.mutex);
    if (s.shut_down) return;
    s.shut_down = true;
    s.guard.reset();
    s.io->stop();
  }
  // The blocking pool: queued jobs are dropped, running ones finish.
  std::deque<std::unique_ptr<detail::Job>> dropped;
  {
    std::unique_lock lock(s.pool->mutex);
    s.pool->shutting_down = true;
    // The queued jobs are swapped out and destroyed after the lock is released; each TaskJob's
    // destructor completes its waiter with the dropped text.
    dropped.swap(s.pool->queue);
    s.pool->work.notify_all();
  }
  dropped.clear();
  for (auto& worker : s.workers) {
    if (worker.joinable()) worker.join();
  }
  {
    std::unique_lock lock(s.pool->mutex);
    // Blocking threads are detached, so their count is the only way to wait for them; each
    // decrements it and notifies ended as its last step.
    s.pool->ended.wait(lock, [&] { return s.pool->threads == 0; });
  }
  // Handlers still queued in the context (tasks, timers) are dropped with it.
  std::lock_guard lock(s.mutex);
  // Destroying the context destroys pending handlers unrun, and with them the jobs they own, whose
  // destructors report the drop.
  s.io.reset();
}

bool Runtime::shutting_down() const {
  std::lock_guard lock(state_->mutex);
  return state_->shut_down;
}

Runtime* Runtime::current() { return t_current; }

Runtime::EnterGuard::EnterGuard(Runtime& runtime) : previous_(t_current) { t_current = &runtime; }
Runtime::EnterGuard::~EnterGuard() { t_current = previous_; }

void Runtime::post_job(std::unique_ptr<detail::Job> job) {
  std::unique_lock lock(state_->mutex);
  if (state_->shut_down) {
    lock.unlock();
    return;  // dropped: the waiter learns that it ended without a result
  }
  // exchange releases the job from the handler so it is destroyed right after running; run has
  // moved its join state out, so that destructor completes nothing twice.
  asio::post(*state_->io,
             [job = std::move(job)]() mutable { std::exchange(job, nullptr)->run(); });
}

void Runtime::post_delayed_job(std::chrono::steady_clock::duration delay,
                               std::unique_ptr<detail::Job> job) {
  std::unique_lock lock(state_->mutex);
  if (state_->shut_down) {
    lock.unlock();
    return;
  }
  auto timer = std::make_shared<asio::steady_timer>(*state_->io, delay);
  timer->async_wait([timer, job = std::move(job)](const std::error_code& ec) mutable {
    // An aborted wait skips the job; it is then destroyed with the handler and reports the drop.
    if (!ec) std::exchange(job, nullptr)->run();
  });
}

void Runtime::post_blocking_job(std::unique_ptr<detail::Job> job) {
  auto pool = state_->pool;
  std::unique_lock lock(pool->mutex);
  if (pool->shutting_down) return;
  pool->queue.push_back(std::move(job));
  // An idle thread is woken only when idle threads cover every queued job: idle 2, queue 2
  // notifies; idle 1, queue 2 goes on to start a thread.
  if (pool->idle >= pool->queue.size()) {
    pool->work.notify_one();
    return;
  }
  if (pool->threads >= pool->max_threads) return;  // a busy thread takes it later
  ++pool->threads;
  lock.unlock();
  auto thread = start_thread([pool] { blocking_thread_main(pool); });
  if (thread) {
    thread->detach();
    return;
  }
  lock.lock();
  --pool->threads;
  pool->ended.notify_all();
  // With no thread left nothing would take the queue, so the newest job is removed; its
  // destruction at the end of this block completes its waiter with the dropped text, while the
  // system's reason goes only to the log.
  if (pool->threads == 0 && !pool->queue.empty()) {
    // No thread can take the job: it fails with the system's reason.
    auto refused = std::move(pool->queue.back());
    pool->queue.pop_back();
    lock.unlock();
    LOG_ERROR("installer", "Could not start a thread for blocking work: {}", thread.error());
  }
}

// ---------------------------------------------------------------------------
// The installer's hooks and entry

RuntimeConfig installer_runtime_config() {
  RuntimeConfig config;
  config.worker_threads = 3;
  config.hooks.on_thread_start = &on_worker_thread_start;
  config.hooks.on_thread_stop = &uninit_com_on_worker_thread;
  return config;
}

void on_worker_thread_start() { init_com_on_worker_thread(); }

void init_com_on_worker_thread() {
  const std::int32_t hr = platform::com::initialize(platform::com::Apartment::Multithreaded);
  // A negative HRESULT is a failure; it is logged and the worker keeps running.
  if (hr < 0) {
    LOG_ERROR("installer", "Error while initializing the com library: {}", windows_error_text(hr));
  }
}

void uninit_com_on_worker_thread() { platform::com::uninitialize(); }

int run_process(RuntimeConfig config, const std::function<int()>& main_task) {
  (void)platform::attach_parent_console();  // no parent console: nothing to do
  auto runtime = Runtime::build(std::move(config));
  if (!runtime) fatal_exit("Failed building the runtime: " + runtime.error());
  int code = 0;
  {
    // Makes Runtime::current work on the calling thread, which is not a runtime thread, for the
    // length of the main task.
    Runtime::EnterGuard enter(**runtime);
    try {
      code = main_task();
    } catch (const std::exception& e) {
      fatal_exit(fmt::format("Fatal error: {}", e.what()));
    } catch (...) {
      fatal_exit("Fatal error: unknown exception");
    }
  }
  (*runtime)->shutdown();
  return code;
}

}  // namespace installer
