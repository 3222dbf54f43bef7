// Stand-ins for the runs a window page starts: each call is recorded and ends
// as the test scripted it (warnings, an error, an exception), or is held until
// the test lets it go. Runs end on the runtime's workers; the frames of the
// page poll them, so tests draw frames until what they wait for shows.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "error.hpp"
#include "gui/gui_harness.hpp"
#include "install_config.hpp"
#include "installer_warning.hpp"
#include "promise.hpp"
#include "runtime.hpp"

namespace installer::gui::testing {

// How one call ends.
struct Outcome {
  struct Throw {
    std::string what;
  };
  struct Hold {  // until release(), then ends with these warnings
    InstallerWarnings then;
  };
  std::variant<InstallerWarnings, Error, Throw, Hold> value = InstallerWarnings{};

  static Outcome success(InstallerWarnings warnings = {}) { return {std::move(warnings)}; }
  static Outcome failure(Error error) { return {std::move(error)}; }
  static Outcome thrown(std::string what) { return {Throw{std::move(what)}}; }
  static Outcome held(InstallerWarnings then = {}) { return {Hold{std::move(then)}}; }
};

// One kind of run: its calls in order, and the outcomes still to come (the
// last one repeats once the others are used).
template <class Call>
class ScriptedRun {
 public:
  explicit ScriptedRun(std::vector<Outcome> outcomes = {Outcome::success()})
      : outcomes_(outcomes.begin(), outcomes.end()) {}
  ~ScriptedRun() { release(); }

  void script(std::vector<Outcome> outcomes) {
    std::lock_guard lock(mutex_);
    outcomes_.assign(outcomes.begin(), outcomes.end());
  }

  RunResult call(Call call) {
    Outcome outcome;
    {
      std::unique_lock lock(mutex_);
      calls_.push_back(std::move(call));
      outcome = outcomes_.front();
      if (outcomes_.size() > 1) outcomes_.pop_front();
      if (auto* held = std::get_if<Outcome::Hold>(&outcome.value)) {
        released_.wait(lock, [&] { return free_; });
        return held->then;
      }
    }
    if (auto* thrown = std::get_if<Outcome::Throw>(&outcome.value)) throw std::runtime_error(thrown->what);
    if (auto* error = std::get_if<Error>(&outcome.value)) return fail(*error);
    return std::get<InstallerWarnings>(outcome.value);
  }

  // Lets every held call end (and every later one run through).
  void release() {
    std::lock_guard lock(mutex_);
    free_ = true;
    released_.notify_all();
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::deque<Outcome> outcomes_;
  std::vector<Call> calls_;
  bool free_ = false;
};

// The configuration without the time its clean-up tool's log name carries
// (two builds of one record differ there once a second has passed).
inline InstallConfig without_time(InstallConfig config) {
  for (AdditionalInstaller& installer : config.additional_installers) {
    for (auto* arguments : {&installer.install_arguments, &installer.uninstall_arguments}) {
      for (std::string& argument : *arguments) {
        if (argument.find("installer-cleanup.") != std::string::npos) argument = "<cleanup log>";
      }
    }
  }
  return config;
}

struct PatchCall {
  InstallConfig next;
  InstallConfig installed;
  bool retry = false;
};
struct RollbackCall {
  InstallConfig next;
  InstallConfig installed;
};

// A runtime of its own for each test, entered on the test's thread (the
// pages start their runs from the frame). Held runs are let go before it
// shuts down.
class PageRunsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RuntimeConfig config;
    config.worker_threads = 2;
    auto built = Runtime::build(config);
    ASSERT_TRUE(built);
    runtime_ = std::move(*built);
    enter_.emplace(*runtime_);
  }
  void TearDown() override {
    release_runs();
    enter_.reset();
    runtime_->shutdown();
  }
  virtual void release_runs() {}

  // Draws frames until `done` holds (a run ends on a worker meanwhile).
  template <class F>
  static bool frames_until(Harness& h, F done) {
    using namespace std::chrono_literals;
    const auto end = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      h.frame();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(2ms);
    }
  }
  static bool frames_until_shown(Harness& h, std::string_view text) {
    return frames_until(h, [&] { return h.find(text) != nullptr; });
  }

  std::unique_ptr<Runtime> runtime_;
  std::optional<Runtime::EnterGuard> enter_;
};

}  // namespace installer::gui::testing
