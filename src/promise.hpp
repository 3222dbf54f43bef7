// The result of a run started in the background, as a window page sees it.
//
// The task that runs the work sends its one result over a channel and drops
// its sending end; the page polls once per frame without waiting. The task
// side (spawning on the runtime) lives with the runtime.
#pragma once

#include <utility>
#include <variant>

#include "base/channel.hpp"
#include "error.hpp"
#include "installer_warning.hpp"

namespace installer {

// What every run returns: its warnings, or the error that stopped it.
using RunResult = Result<InstallerWarnings>;

struct PromiseNotPolled {};
struct PromisePending {};
template <class T>
struct PromiseReady {
  T value;
};

template <class T>
using PromiseState = std::variant<PromiseNotPolled, PromisePending, PromiseReady<T>>;

template <class T>
struct Promise {
  Receiver<T> receiver;
  PromiseState<T> state = PromiseNotPolled{};

  // One receive attempt that never waits. A result moves into `Ready`; an
  // empty channel whose sender still exists means `Pending`; a channel whose
  // sender is gone leaves the state as it is.
  void poll() {
    auto received = receiver.try_receive();
    if (auto* value = std::get_if<0>(&received)) {
      state.template emplace<PromiseReady<T>>(PromiseReady<T>{std::move(*value)});
    } else if (std::holds_alternative<ChannelEmpty>(received)) {
      state = PromisePending{};
    }
  }

  bool pending() const { return !std::holds_alternative<PromiseReady<T>>(state); }
  const T* ready() const {
    auto* r = std::get_if<PromiseReady<T>>(&state);
    return r ? &r->value : nullptr;
  }
};

}  // namespace installer
