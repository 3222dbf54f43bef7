/*
 * Routes each pause through one process-wide recorder pointer guarded by a single mutex; while a
 * recorder is current it takes the duration instead of a sleep, and each recorder keeps the one it
 * replaced.
 */
#include "platform/pause.hpp"

#include <mutex>
#include <thread>

namespace installer::platform {

namespace {

std::mutex& recorder_lock() {
  static std::mutex lock;
  return lock;
}

PauseRecorder*& current_recorder() {
  static PauseRecorder* recorder = nullptr;
  return recorder;
}

}  // namespace

void pause_thread(std::chrono::milliseconds duration) {
  {
    std::lock_guard guard(recorder_lock());
    if (PauseRecorder* recorder = current_recorder()) {
      // Appending under the lock that pauses() also takes keeps reads from other threads
      // consistent.
      recorder->pauses_.push_back(duration);
      return;
    }
  }
  // The sleep runs after the lock is released, so a sleeping thread never blocks other pauses.
  std::this_thread::sleep_for(duration);
}

PauseRecorder::PauseRecorder() {
  std::lock_guard guard(recorder_lock());
  previous_ = current_recorder();
  current_recorder() = this;
}

PauseRecorder::~PauseRecorder() {
  std::lock_guard guard(recorder_lock());
  if (current_recorder() == this) current_recorder() = previous_;
}

std::vector<std::chrono::milliseconds> PauseRecorder::pauses() const {
  std::lock_guard guard(recorder_lock());
  return pauses_;
}

}  // namespace installer::platform
