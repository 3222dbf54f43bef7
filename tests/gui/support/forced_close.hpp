// A stand-in for the forced close behind a start view's "Retry", and the walk
// through it that the uninstall, patch and modify pages share: while the
// stand-in is held the window goes on drawing its frames with the busy bar
// and refuses to close; once the test lets it end, the check it answers shows.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gui/gui_harness.hpp"
#include "locking_processes.hpp"

namespace installer::gui::testing {

class HeldForcedClose {
 public:
  // Made on the thread that draws the window's frames.
  HeldForcedClose() : window_thread_(std::this_thread::get_id()) {}
  ~HeldForcedClose() { release(); }

  // The check the calls answer.
  void answer(LockCheck lock) {
    std::lock_guard guard(mutex_);
    answer_ = std::move(lock);
  }

  // Records the call; off the window's thread it waits until `release`. On
  // the window's thread it answers at once (waiting there would stop the
  // frames the test draws) and remembers that it was called there.
  LockCheck call(bool auto_close) {
    std::unique_lock guard(mutex_);
    calls_.push_back(auto_close);
    changed_.notify_all();
    if (std::this_thread::get_id() == window_thread_) {
      on_window_thread_ = true;
    } else {
      // Bounded, so that a failing test cannot leave a worker waiting for ever.
      changed_.wait_for(guard, std::chrono::minutes(2), [&] { return released_; });
    }
    return answer_;
  }

  void release() {
    std::lock_guard guard(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  // The calls so far (the switch's state in each).
  std::vector<bool> calls() const {
    std::lock_guard guard(mutex_);
    return calls_;
  }
  // Whether a call has come, waiting for it as long as a worker may need.
  bool called() const {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, std::chrono::seconds(60), [&] { return !calls_.empty(); });
  }
  bool on_window_thread() const {
    std::lock_guard guard(mutex_);
    return on_window_thread_;
  }

 private:
  const std::thread::id window_thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<bool> calls_;
  LockCheck answer_;
  bool released_ = false;
  bool on_window_thread_ = false;
};

// Frames until `done` holds, each frame drawn at once (the runs end on workers).
template <class F>
bool frames_until_done(Harness& h, F done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    h.frame();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// From a start view that lists holders: "Retry" starts the forced close
// without holding the frame; while it works every frame shows the note and
// the busy bar and no button, and a close request is refused; after it the
// view of the new check shows `after`, and the window closes again on request.
inline void expect_forced_close_beside_the_frames(Harness& h, HeldForcedClose& close, const std::string& after) {
  const std::string note = "The process might take some minutes. Please do not close the window.";
  h.click("Retry");
  ASSERT_FALSE(close.on_window_thread()) << "the forced close ran inside the frame";
  ASSERT_TRUE(frames_until_done(h, [&] { return h.find("", "busy_bar") != nullptr; }));
  ASSERT_TRUE(close.called());
  for (int frame = 0; frame < 10; ++frame) {
    h.frame();
    ASSERT_NE(h.find("", "busy_bar"), nullptr) << "frame " << frame << " while the close works";
    EXPECT_NE(h.find(note), nullptr);
    for (const WidgetRecord& w : h.recorder().widgets()) {
      EXPECT_NE(w.kind, "button") << "nothing to click meanwhile: " << w.text;
    }
    EXPECT_EQ(h.find("\u274C", "small_button"), nullptr) << "no close button meanwhile";
  }
  h.close_request();
  EXPECT_FALSE(h.window().closed()) << "no close while the applications are being closed";

  close.release();
  ASSERT_TRUE(frames_until_done(h, [&] { return h.find(after) != nullptr; }));
  EXPECT_EQ(h.find("", "busy_bar"), nullptr);
  EXPECT_EQ(close.calls().size(), 1u);
  EXPECT_NE(h.find("\u274C", "small_button"), nullptr) << "the close button is back";
  h.close_request();
  EXPECT_TRUE(h.window().closed()) << "the close works again once the check is shown";
}

}  // namespace installer::gui::testing
