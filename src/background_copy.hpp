// The copy of the running installer into the installation, made while the
// install run goes on: one worker thread of its own copies the file, the run
// waits for it before the registry steps, and a failed run cancels it and
// waits for it before anything is taken back.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "base/paths.hpp"
#include "base/result.hpp"
#include "error.hpp"
#include "platform/os_error.hpp"

namespace installer {

class BackgroundCopy {
 public:
  // The outcome of a copy that ran to its end: the bytes copied, or why not.
  using CopyResult = Expected<std::uint64_t, platform::OsError>;

  // Nothing running; join() answers 0 bytes.
  BackgroundCopy() = default;
  // Starts copying `from` onto `to` with the platform's file copy (a new file
  // beside `to`, renamed over it when complete).
  static BackgroundCopy start(Path from, Path to);

  // Cancels and waits, when still running.
  ~BackgroundCopy();
  BackgroundCopy(BackgroundCopy&&) noexcept = default;
  BackgroundCopy& operator=(BackgroundCopy&& other) noexcept;
  BackgroundCopy(const BackgroundCopy&) = delete;
  BackgroundCopy& operator=(const BackgroundCopy&) = delete;

  bool started() const { return state_ != nullptr; }
  // Asks the copy to stop; it looks between chunks. A cancelled copy leaves
  // its target as it was.
  void cancel();
  // Waits for the end. The copy's own outcome, or the failure of the worker
  // itself (it ended by an exception).
  Expected<CopyResult, TaskJoinError> join();

  // Cancels, waits, and removes the target when the copy had already put it
  // in place: what a failed run does before it returns.
  void cancel_and_discard();

 private:
  struct State {
    Path to;
    std::atomic<bool> cancel{false};
    std::optional<CopyResult> result;
    std::optional<TaskJoinError> failure;
  };
  std::unique_ptr<State> state_;
  std::thread worker_;
};

}  // namespace installer
