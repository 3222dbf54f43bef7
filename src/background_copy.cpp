/*
 * Runs the platform file copy on a worker thread that shares one heap State with the owner. The
 * worker sets either result or failure before it ends. The owner reads them only after joining the
 * thread, and the cancel flag is the only field touched while both are running.
 */
#include "background_copy.hpp"

#include <exception>
#include <string>
#include <utility>

#include "base/log.hpp"
#include "platform/fs.hpp"

namespace installer {

BackgroundCopy BackgroundCopy::start(Path from, Path to) {
  BackgroundCopy copy;
  copy.state_ = std::make_unique<State>();
  copy.state_->to = to;
  // A raw pointer is enough because State stays at one address while the BackgroundCopy moves, and
  // unique_ptr keeps owning it.
  State* state = copy.state_.get();
  copy.worker_ = std::thread([state, from = std::move(from), to = std::move(to)] {
    set_log_thread_name("installer-copy");
    try {
      state->result = platform::copy_file(from, to, &state->cancel);
    } catch (const std::exception& e) {
      // An exception becomes failure, so join still answers and result stays empty.
      state->failure = TaskJoinError{std::string("task failed: ") + e.what()};
    } catch (...) {
      state->failure = TaskJoinError{"task failed"};
    }
  });
  return copy;
}

BackgroundCopy::~BackgroundCopy() {
  if (worker_.joinable()) {
    cancel();
    worker_.join();
  }
}

BackgroundCopy& BackgroundCopy::operator=(BackgroundCopy&& other) noexcept {
  if (this != &other) {
    // The current worker is stopped first, because assigning over a joinable std::thread
    // terminates the program.
    if (worker_.joinable()) {
      cancel();
      worker_.join();
    }
    state_ = std::move(other.state_);
    worker_ = std::move(other.worker_);
  }
  return *this;
}

void BackgroundCopy::cancel() {
  if (state_) state_->cancel.store(true, std::memory_order_relaxed);
}

Expected<BackgroundCopy::CopyResult, TaskJoinError> BackgroundCopy::join() {
  // A default, moved-from or discarded object answers 0 bytes.
  if (!state_) return CopyResult(std::uint64_t{0});
  if (worker_.joinable()) worker_.join();
  if (state_->failure) return fail(*state_->failure);
  // failure is empty here, so the worker returned from copy_file and result is set.
  return *state_->result;
}

void BackgroundCopy::cancel_and_discard() {
  if (!state_) return;
  cancel();
  auto outcome = join();
  // A copy that completed before it saw the request has put its file in place.
  if (outcome && *outcome) (void)platform::remove_file(state_->to);
  // With state_ reset, later joins answer 0 and the destructor has nothing left to wait for.
  state_.reset();
}

}  // namespace installer
