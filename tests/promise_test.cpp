/*
 * Tests spawn_promise and refresh_running_products_task on a runtime with a single worker thread,
 * so spawned tasks run one at a time in spawn order. A gate made of a mutex, condition variable,
 * open flag and waiting counter lets a test park a task on the worker, poll while it is still
 * running, and then release it. A promise moves from PromiseNotPolled to PromisePending to a ready
 * RunResult only through poll(). RunningProductsTest adds a fresh machine root and reads the lists
 * that the refresh task sends over a channel.
 */
#include "promise.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "platform/faults.hpp"
#include "product.hpp"
#include "support/files.hpp"
#include "support/fresh_machine.hpp"
#include "support/holder_processes.hpp"

namespace installer {
namespace {

using testing::wait_until;
using namespace std::chrono_literals;

class PromiseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RuntimeConfig config;
    config.worker_threads = 1;  // tasks run one after the other, in order
    auto built = Runtime::build(config);
    ASSERT_TRUE(built);
    runtime_ = std::move(*built);
    // The runtime stays entered for the whole test, because spawn_promise and
    // refresh_running_products_task are called without a runtime argument.
    enter_.emplace(*runtime_);
  }
  // The gate opens first because shutdown waits for the running task to return, so a task still
  // parked at the gate would keep the test from ending.
  void TearDown() override {
    open_gate();
    enter_.reset();
    runtime_->shutdown();
  }

  // Waits until every task spawned so far on the one worker has ended.
  void drain() { ASSERT_TRUE(runtime_->spawn([] {}).wait()); }

  // The caller is counted before it blocks, so someone_waits() turns true only once the task has
  // started on the worker. The count never goes down.
  void wait_at_gate() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    cv_.wait(lock, [&] { return open_; });
  }
  // The gate stays open for the rest of the test, so any later waiter passes straight through.
  void open_gate() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  bool someone_waits() {
    std::lock_guard lock(mutex_);
    return waiting_ > 0;
  }

  std::unique_ptr<Runtime> runtime_;
  std::optional<Runtime::EnterGuard> enter_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
  int waiting_ = 0;
};

// Turns a result into comparable text: "<success>" for a value, the JoinError's text, or "<other
// error>" for any other error kind.
std::string join_error_text(const RunResult& result) {
  if (result) return "<success>";
  const auto* join = result.error().get<Error::JoinError>();
  return join ? join->error.text : "<other error>";
}

// The task returns before any poll. After drain, the first poll picks up the result, and each
// later poll returns the same warnings.
TEST_F(PromiseTest, ARunDoneBeforeTheFirstPollIsReadyAndStaysReady) {
  auto promise = spawn_promise([]() -> RunResult {
    return InstallerWarnings{InstallerWarning{"careful", 1}};
  });
  EXPECT_TRUE(std::holds_alternative<PromiseNotPolled>(promise.state));
  drain();
  for (int frame = 0; frame < 3; ++frame) {
    promise.poll();
    ASSERT_NE(promise.ready(), nullptr);
    ASSERT_TRUE(*promise.ready());
    EXPECT_EQ(**promise.ready(), (InstallerWarnings{InstallerWarning{"careful", 1}}));
  }
}

// The task is held at the gate, so a poll made during the run reports PromisePending. After
// release and drain, the next poll finds the error.
TEST_F(PromiseTest, APendingRunIsPendingUntilItsResultArrives) {
  auto promise = spawn_promise([this]() -> RunResult {
    wait_at_gate();
    return fail(Error::ProductNotFound{});
  });
  ASSERT_TRUE(wait_until([&] { return someone_waits(); }));
  promise.poll();
  EXPECT_TRUE(std::holds_alternative<PromisePending>(promise.state));
  open_gate();
  drain();
  promise.poll();
  ASSERT_NE(promise.ready(), nullptr);
  ASSERT_FALSE(*promise.ready());
  EXPECT_TRUE(promise.ready()->error().is<Error::ProductNotFound>());
}

// The promise is destroyed while its task is parked. The task still runs to the end on the worker,
// which the drain after opening the gate proves.
TEST_F(PromiseTest, ADroppedPromiseLetsItsRunFinishSilently) {
  std::atomic<bool> finished{false};
  {
    auto promise = spawn_promise([&]() -> RunResult {
      wait_at_gate();
      finished = true;
      return InstallerWarnings{};
    });
    ASSERT_TRUE(wait_until([&] { return someone_waits(); }));
  }
  open_gate();
  drain();
  EXPECT_TRUE(finished);
}

TEST_F(PromiseTest, ARunThatThrowsArrivesAsAJoinError) {
  auto promise = spawn_promise([]() -> RunResult { throw std::runtime_error("disk on fire"); });
  drain();
  promise.poll();
  ASSERT_NE(promise.ready(), nullptr);
  EXPECT_EQ(join_error_text(*promise.ready()), "task failed: disk on fire");
}

// After shutdown the task never runs, yet the first poll is already ready: the promise sees that
// the task ended without sending a result.
TEST_F(PromiseTest, ARunThatNeverRunsEndsTheWaitWithAJoinError) {
  runtime_->shutdown();
  auto promise = spawn_promise([]() -> RunResult { return InstallerWarnings{}; });
  promise.poll();
  ASSERT_NE(promise.ready(), nullptr);
  EXPECT_EQ(join_error_text(*promise.ready()), "task ended without a result");
}

// The blocker occupies the only worker, so the promise's task stays queued. Shutdown runs on its
// own thread because it blocks until the blocker returns, and waiting for shutting_down() before
// releasing the gate makes sure the queued task is dropped rather than run.
TEST_F(PromiseTest, ARunQueuedAtShutdownEndsTheWaitWithAJoinError) {
  auto blocker = runtime_->spawn([this] { wait_at_gate(); });
  ASSERT_TRUE(wait_until([&] { return someone_waits(); }));
  auto promise = spawn_promise([]() -> RunResult { return InstallerWarnings{}; });
  promise.poll();
  EXPECT_TRUE(std::holds_alternative<PromisePending>(promise.state));
  std::thread stopper([&] { runtime_->shutdown(); });
  ASSERT_TRUE(wait_until([&] { return runtime_->shutting_down(); }));
  open_gate();
  stopper.join();
  promise.poll();
  ASSERT_NE(promise.ready(), nullptr);
  EXPECT_EQ(join_error_text(*promise.ready()), "task ended without a result");
}

using Installables = std::vector<Installable>;

class RunningProductsTest : public PromiseTest {
 protected:
  // The first list that arrives on the channel (nothing within the bounded wait).
  static std::optional<Installables> receive(Receiver<Installables>& receiver) {
    // Only alternative 0, a list, ends the wait. Empty and disconnected answers keep it polling,
    // and nullopt is returned if wait_until gives up.
    std::optional<Installables> got;
    wait_until([&] {
      auto received = receiver.try_receive();
      if (auto* list = std::get_if<0>(&received)) got = std::move(*list);
      return got.has_value();
    });
    return got;
  }

  testing::FreshMachineRoot machine;
};

// The drain returns even though the first task still has an hour to wait. With an empty input, the
// second task sends exactly one empty list.
TEST_F(RunningProductsTest, AnEmptyListArrivesAfterTheWaitWithoutHoldingAWorker) {
  // While a refresh waits on the timer, the one worker runs other tasks.
  auto [waiting_sender, waiting] = make_channel<Installables>();
  refresh_running_products_task(std::move(waiting_sender), {}, 1h);
  drain();
  EXPECT_TRUE(std::holds_alternative<ChannelEmpty>(waiting.try_receive()));

  auto [sender, receiver] = make_channel<Installables>();
  refresh_running_products_task(std::move(sender), {}, 10ms);
  const auto got = receive(receiver);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());
  // The task dropped its sending end after the one list.
  EXPECT_TRUE(std::holds_alternative<ChannelDisconnected>(receiver.try_receive()));
}

TEST_F(RunningProductsTest, AHeldProductExecutableListsItsProcessAndAFailedListingNone) {
  namespace fs = std::filesystem;
  const fs::path held_dir = machine.scratch() / "held";
  const fs::path idle_dir = machine.scratch() / "idle";
  const std::vector<Product> products = {Product::Pellora, Product::QDCalipra};
  const auto exe_names = product_exe_names(products);
  for (const auto& name : exe_names) {
    testing::write_file(held_dir / name, "program");
    testing::write_file(idle_dir / name, "program");
  }
  testing::HolderProcesses holders;
  // The holder process runs from held_dir and keeps the second product executable in use.
  ASSERT_NE(holders.start(held_dir / "holder.exe", "hold " + exe_names[1] + "\n"), 0u);

  Installable held = *new_installable(products, 2026, 1, held_dir.string());
  // The stale names show that the refresh replaces the list rather than adding to it.
  held.running_processes = {"stale.exe"};
  Installable idle = *new_installable(products, 2026, 1, idle_dir.string());
  idle.running_processes = {"stale.exe"};
  Installable expected_held = held;
  expected_held.running_processes = {"holder.exe"};
  Installable expected_idle = idle;
  expected_idle.running_processes = {};

  auto [sender, receiver] = make_channel<Installables>();
  refresh_running_products_task(sender, {held, idle}, 10ms);
  EXPECT_EQ(receive(receiver), (Installables{expected_held, expected_idle}));

  // A listing that fails leaves the record without processes, and nothing else changes.
  expected_held.running_processes = {};
  {
    // While the fault is in scope, the listing fails, which empties the held record's processes.
    platform::faults::ScopedFault failing("restart_manager.get_list", 5);
    auto refreshed = running_products_after_delay({held, idle}, 10ms).wait();
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(*refreshed, (Installables{expected_held, expected_idle}));
  }
}

}  // namespace
}  // namespace installer
