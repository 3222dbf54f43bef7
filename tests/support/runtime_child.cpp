// A program around the process entry, for tests of what ends a process: a
// failure thrown out of the main task, or out of a task nobody waits for.
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "promise.hpp"
#include "runtime.hpp"

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  return installer::run_process(installer::installer_runtime_config(), [&]() -> int {
    if (mode == "throw-main") throw std::runtime_error("main task broke");
    if (mode == "throw-detached") {
      (void)installer::Runtime::current()->spawn(
          []() -> int { throw std::runtime_error("detached task broke"); });
      std::this_thread::sleep_for(std::chrono::seconds(10));
      return 0;
    }
    if (mode == "promise-outside") {
      // A thread of its own is in no runtime's context.
      std::thread([] {
        (void)installer::spawn_promise([]() -> installer::RunResult { return {}; });
      }).join();
      return 0;
    }
    return 7;
  });
}
