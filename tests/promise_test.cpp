#include "promise.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "support/fresh_machine.hpp"

namespace installer {
namespace {

using testing::wait_until;

class PromiseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RuntimeConfig config;
    config.worker_threads = 1;  // tasks run one after the other, in order
    auto built = Runtime::build(config);
    ASSERT_TRUE(built);
    runtime_ = std::move(*built);
    enter_.emplace(*runtime_);
  }
  void TearDown() override {
    open_gate();
    enter_.reset();
    runtime_->shutdown();
  }

  // Waits until every task spawned so far on the one worker has ended.
  void drain() { ASSERT_TRUE(runtime_->spawn([] {}).wait()); }

  void wait_at_gate() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    cv_.wait(lock, [&] { return open_; });
  }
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

std::string join_error_text(const RunResult& result) {
  if (result) return "<success>";
  const auto* join = result.error().get<Error::JoinError>();
  return join ? join->error.text : "<other error>";
}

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

TEST_F(PromiseTest, ARunThatNeverRunsEndsTheWaitWithAJoinError) {
  runtime_->shutdown();
  auto promise = spawn_promise([]() -> RunResult { return InstallerWarnings{}; });
  promise.poll();
  ASSERT_NE(promise.ready(), nullptr);
  EXPECT_EQ(join_error_text(*promise.ready()), "task ended without a result");
}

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

}  // namespace
}  // namespace installer
