// A fresh machine root for one test, and a bounded wait for things that other
// processes do.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/machine.hpp"
#include "support/temp_dir.hpp"

namespace installer::testing {

// Points the process (and the programs it starts) at a new empty machine root
// for the life of the object; the previous root comes back afterwards.
class FreshMachineRoot {
 public:
  FreshMachineRoot() {
    if (const char* prev = std::getenv(std::string(platform::kMachineRootVariable).c_str())) {
      previous_ = prev;
    }
    platform::set_machine_root(root());
  }
  ~FreshMachineRoot() {
    const std::string name(platform::kMachineRootVariable);
    if (previous_) ::setenv(name.c_str(), previous_->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  FreshMachineRoot(const FreshMachineRoot&) = delete;
  FreshMachineRoot& operator=(const FreshMachineRoot&) = delete;

  std::filesystem::path root() const { return dir_.path() / "machine"; }
  // A scratch folder beside the root.
  std::filesystem::path scratch() const {
    std::filesystem::create_directories(dir_.path() / "scratch");
    return dir_.path() / "scratch";
  }

 private:
  TempDir dir_;
  std::optional<std::string> previous_;
};

// Sets an environment variable for the life of the object (unset when value is nothing).
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* prev = std::getenv(name_.c_str())) previous_ = prev;
    apply(value);
  }
  ~ScopedEnv() { apply(previous_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void apply(const std::optional<std::string>& value) {
    if (value) ::setenv(name_.c_str(), value->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  std::string name_;
  std::optional<std::string> previous_;
};

// Polls `done` until it holds or the time is up; returns its last answer.
template <class F>
bool wait_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace installer::testing
