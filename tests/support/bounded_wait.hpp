// Runs a call that must not block on a named pipe, with a bounded wait: when
// the call has not returned in time, the pipe is opened from this side so that
// the call is released, and the test fails instead of hanging.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace installer::testing {

// True when `call` returned within the time; the call always ends before this returns.
// `fifos` names the pipes when the time is out (they may be known only then).
inline bool returns_without_waiting_on(const std::function<std::vector<std::filesystem::path>()>& fifos,
                                       const std::function<void()>& call,
                                       std::chrono::seconds limit = std::chrono::seconds(10)) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread worker([&] {
    call();
    std::lock_guard lock(m);
    done = true;
    cv.notify_all();
  });
  bool in_time = false;
  {
    std::unique_lock lock(m);
    in_time = cv.wait_for(lock, limit, [&] { return done; });
  }
  if (!in_time) {
    // Give every blocked opener its other end, and let the call run out.
    std::vector<int> ends;
    for (const auto& fifo : fifos()) ends.push_back(::open(fifo.c_str(), O_RDWR | O_NONBLOCK));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int fd : ends) {
      if (fd >= 0) ::close(fd);  // a blocked reader now sees the end
    }
    worker.join();
  } else {
    worker.join();
  }
  return in_time;
}

inline bool returns_without_waiting_on(const std::vector<std::filesystem::path>& fifos,
                                       const std::function<void()>& call,
                                       std::chrono::seconds limit = std::chrono::seconds(10)) {
  return returns_without_waiting_on([&] { return fifos; }, call, limit);
}

}  // namespace installer::testing
