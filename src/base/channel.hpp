// An unbounded multi-producer, single-consumer channel.
//
// Senders are copyable and counted; when the last one is gone, the receiver
// sees the channel as disconnected once it is empty. A send fails (returns
// false, the value is dropped) when the receiver is gone. `try_receive` never
// blocks: it answers a value, empty, or disconnected; `receive` waits for a
// value or the disconnection.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>

namespace installer {

struct ChannelEmpty {};
struct ChannelDisconnected {};

template <class T>
using TryReceive = std::variant<T, ChannelEmpty, ChannelDisconnected>;

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable changed;  // a value queued or the last sender gone
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(const Sender& other) : Sender(other.state_) {}
  Sender(Sender&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // Queues the value; false (value dropped) when the receiver is gone or this
  // sender was reset.
  bool send(T value) {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return false;
    state_->queue.push_back(std::move(value));
    state_->changed.notify_all();
    return true;
  }

  // Drops this sending end now.
  void reset() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) state_->changed.notify_all();
    }
    state_.reset();
  }

  bool connected() const { return state_ != nullptr; }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // One receive attempt that never waits.
  TryReceive<T> try_receive() {
    if (!state_) return ChannelDisconnected{};
    std::lock_guard lock(state_->mutex);
    if (!state_->queue.empty()) {
      T value = std::move(state_->queue.front());
      state_->queue.pop_front();
      return TryReceive<T>(std::in_place_index<0>, std::move(value));
    }
    if (state_->senders == 0) return ChannelDisconnected{};
    return ChannelEmpty{};
  }

  // Waits for a value (taken as `try_receive` takes it) or for the channel to
  // be disconnected and empty; never answers empty.
  TryReceive<T> receive() {
    if (!state_) return ChannelDisconnected{};
    {
      std::unique_lock lock(state_->mutex);
      state_->changed.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    }
    return try_receive();
  }

 private:
  void close() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->queue.clear();
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// A new channel with one sending and one receiving end.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  Sender<T> sender(state);
  return {std::move(sender), Receiver<T>(std::move(state))};
}

}  // namespace installer
