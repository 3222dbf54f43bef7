// Only one installer of this release works on the machine at a time: start-up
// takes a named mutex before it chooses the mode and keeps it for the whole run.
#pragma once

#include <optional>
#include <string_view>

#include "platform/named_mutex.hpp"

namespace installer {

struct SingleInstance {
  // Present when this process created the mutex and holds it; closed when the
  // record goes.
  std::optional<platform::NamedMutex> handle;
  // True when taking the mutex failed for another reason than that it existed.
  bool failed = false;

  // This process is the only instance.
  bool holds() const { return handle.has_value() && !failed; }
};

// Creates the named mutex. Never fails: a mutex that exists already gives no
// handle; any other failure is logged and recorded in `failed`.
SingleInstance acquire_single_instance(std::string_view name);

// The two locks a run needs to work: its patch level's and the release's,
// which every patch level shares.
struct InstanceLocks {
  SingleInstance level;
  SingleInstance release;

  // This process is the only installer of the release at work.
  bool holds() const { return level.holds() && release.holds(); }
};

// Takes the level's lock, then the release's. A run holds both or neither:
// one refused by either lock lets go of the other at once, so that a run
// which only shows that another installer works never keeps the next
// installer of its level out after the working one has ended.
InstanceLocks acquire_instance_locks(std::string_view level, std::string_view release);

}  // namespace installer
