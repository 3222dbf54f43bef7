// The result of a run started in the background, as a window page sees it.
//
// `spawn_promise` runs the work as a task on the runtime; the task sends its
// one result over a channel and drops its sending end; the page polls once per
// frame without waiting.
//
// The plug-in page's second background exchange goes the same way: a refresh
// task finds which processes hold the products of each listed installation and
// sends the refreshed list over the page's channel.
#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "error.hpp"
#include "installable.hpp"
#include "installer_warning.hpp"
#include "runtime.hpp"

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

namespace detail {
template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Expected<T, Error>> : std::true_type {};
}  // namespace detail

template <class T>
struct Promise {
  Receiver<T> receiver;
  PromiseState<T> state = PromiseNotPolled{};

  // One receive attempt that never waits. A result moves into `Ready`; an
  // empty channel whose sender still exists means `Pending`. A channel whose
  // sender is gone leaves a `Ready` state as it is; before any result it
  // means the task ended without sending, which a run result reports as a
  // join error rather than leaving the page waiting for ever.
  void poll() {
    auto received = receiver.try_receive();
    if (auto* value = std::get_if<0>(&received)) {
      state.template emplace<PromiseReady<T>>(PromiseReady<T>{std::move(*value)});
    } else if (std::holds_alternative<ChannelEmpty>(received)) {
      state = PromisePending{};
    } else if constexpr (detail::IsResult<T>::value) {
      if (pending()) {
        state.template emplace<PromiseReady<T>>(PromiseReady<T>{
            fail(Error::JoinError{TaskJoinError{std::string(kTaskDroppedText)}})});
      }
    }
  }

  // Waits until the result has arrived (or the task has ended without one,
  // as `poll` sees it); at once when it is ready.
  void wait() {
    if (!pending()) return;
    auto received = receiver.receive();
    if (auto* value = std::get_if<0>(&received)) {
      state.template emplace<PromiseReady<T>>(PromiseReady<T>{std::move(*value)});
    } else if constexpr (detail::IsResult<T>::value) {
      state.template emplace<PromiseReady<T>>(PromiseReady<T>{
          fail(Error::JoinError{TaskJoinError{std::string(kTaskDroppedText)}})});
    }
  }

  bool pending() const { return !std::holds_alternative<PromiseReady<T>>(state); }
  const T* ready() const {
    auto* r = std::get_if<PromiseReady<T>>(&state);
    return r ? &r->value : nullptr;
  }
};

// Starts `run` (a callable that returns the run's result) as a task on the
// current runtime and returns its promise, not yet polled. The task is
// detached: dropping the promise neither stops nor waits for the run, and its
// result is then dropped. A run result that ends in an exception arrives as a
// join error ("task failed: <what>"). Called outside a runtime's context, the
// process ends: the task could never run.
template <class F>
auto spawn_promise(F run) {
  using T = std::invoke_result_t<F&&>;
  Runtime* runtime = Runtime::current();
  if (runtime == nullptr) fatal_exit("spawn_promise called outside the runtime");
  auto [sender, receiver] = make_channel<T>();
  runtime->spawn([sender = std::move(sender), run = std::optional<F>(std::move(run))]() mutable {
    std::optional<T> result;
    if constexpr (detail::IsResult<T>::value) {
      try {
        result.emplace(std::move(*run)());
      } catch (const std::exception& e) {
        result.emplace(fail(Error::JoinError{TaskJoinError{std::string(kTaskFailedPrefix) + e.what()}}));
      } catch (...) {
        result.emplace(fail(Error::JoinError{
            TaskJoinError{std::string(kTaskFailedPrefix) + "unknown exception"}}));
      }
    } else {
      result.emplace(std::move(*run)());
    }
    run.reset();  // the finished run and what it owned go before the result is sent
    sender.send(std::move(*result));
    sender.reset();
  });
  return Promise<T>{std::move(receiver)};
}

// How long a refresh of the running products waits before it looks.
inline constexpr std::chrono::seconds kRunningProductsDelay{1};

// The installables, each record's `running_processes` replaced by the sorted
// names of the processes that hold its products' executables in its
// installation directory; empty for a record whose processes cannot be listed
// (the failure is dropped without a message).
std::vector<Installable> running_products(std::vector<Installable> installables);

// `running_products` as a task of the current runtime once `delay` has passed
// on the runtime's timer (no thread waits meanwhile); its handle gives the
// list. Called outside a runtime's context, the process ends.
JoinHandle<std::vector<Installable>> running_products_after_delay(
    std::vector<Installable> installables,
    std::chrono::steady_clock::duration delay = kRunningProductsDelay);

// The plug-in page's refresh: after `delay`, sends the refreshed installables
// on `sender` (a clone of the sending end of the page's channel) and drops
// it; the list is dropped when the page's receiving end is gone. The task is
// detached, as the promise tasks are. Called outside a runtime's context, the
// process ends.
void refresh_running_products_task(Sender<std::vector<Installable>> sender,
                                   std::vector<Installable> installables,
                                   std::chrono::steady_clock::duration delay = kRunningProductsDelay);

}  // namespace installer
