// Pauses of the calling thread (the Windows Sleep call). Tests that would
// otherwise wait replace the pause with a recorder and read back what was asked.
#pragma once

#include <chrono>
#include <vector>

namespace installer::platform {

// Blocks the calling thread for `duration`, unless a PauseRecorder is alive.
void pause_thread(std::chrono::milliseconds duration);

// While an object of this class lives, pause_thread returns at once (on every
// thread of the process) and the pauses are recorded instead. Recorders do not
// nest: only the newest one records; the one before comes back when it goes.
class PauseRecorder {
 public:
  PauseRecorder();
  ~PauseRecorder();
  PauseRecorder(const PauseRecorder&) = delete;
  PauseRecorder& operator=(const PauseRecorder&) = delete;

  // The pauses asked for since this recorder was made, oldest first.
  std::vector<std::chrono::milliseconds> pauses() const;

 private:
  friend void pause_thread(std::chrono::milliseconds duration);
  PauseRecorder* previous_ = nullptr;
  std::vector<std::chrono::milliseconds> pauses_;
};

}  // namespace installer::platform
