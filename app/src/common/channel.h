#pragma once
// An unbounded first-in-first-out queue with any number of senders and one receiver.
//
// Both ends know when the other side is gone: a post fails once the receiver has been
// released, and the receiver sees the end (an empty optional) once every sender has been
// released and the queue is drained. Posting never blocks. Copying a Sender makes another
// sender of the same queue; the Receiver can only be moved.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace thudwick {

namespace detail {

template <typename T> struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver_alive = true;
};

} // namespace detail

template <typename T> class Receiver;

template <typename T> class Sender {
public:
  Sender() = default;
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { detach(); }

  /// Appends a value; false when the receiver is gone (the value is dropped).
  bool post(T value) const {
    if (!state_)
      return false;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive)
        return false;
      state_->items.push_back(std::move(value));
    }
    state_->ready.notify_one();
    return true;
  }

  /// True while the receiving end exists.
  bool connected() const {
    if (!state_)
      return false;
    std::lock_guard lock(state_->mutex);
    return state_->receiver_alive;
  }

  explicit operator bool() const { return state_ != nullptr; }

  /// Releases this sender early; the object is then empty.
  void reset() {
    detach();
    state_ = nullptr;
  }

private:
  template <typename U> friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
    attach();
  }
  void attach() {
    if (!state_)
      return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void detach() {
    if (!state_)
      return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last)
      state_->ready.notify_all();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T> class Receiver {
public:
  Receiver() = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
  }
  ~Receiver() { release(); }

  /// Blocks for the next value; empty once every sender is gone and the queue is drained.
  std::optional<T> recv() {
    if (!state_)
      return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
    return take(lock);
  }

  /// Like recv, but gives up after the timeout. `closed` (when given) tells an end of the
  /// queue apart from a timeout.
  template <typename Rep, typename Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout, bool* closed = nullptr) {
    if (closed)
      *closed = false;
    if (!state_) {
      if (closed)
        *closed = true;
      return std::nullopt;
    }
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_for(lock, timeout,
                           [&] { return !state_->items.empty() || state_->senders == 0; });
    if (state_->items.empty() && state_->senders == 0 && closed)
      *closed = true;
    return take(lock);
  }

  /// Takes a value when one is queued, without waiting. (A zero timeout on the condition
  /// variable would still sleep until a timer fires, some 0.1 ms on a busy machine.)
  std::optional<T> try_recv(bool* closed = nullptr) {
    if (closed)
      *closed = false;
    if (!state_) {
      if (closed)
        *closed = true;
      return std::nullopt;
    }
    std::unique_lock lock(state_->mutex);
    if (state_->items.empty() && state_->senders == 0 && closed)
      *closed = true;
    return take(lock);
  }

  /// Drops the receiving end: later posts fail and queued values are released.
  void release() {
    if (!state_)
      return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->items);
    }
    state_ = nullptr;
  }

private:
  template <typename U> friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (state_->items.empty())
      return std::nullopt;
    std::optional<T> value(std::move(state_->items.front()));
    state_->items.pop_front();
    return value;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T> std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

/// The texts a closed channel reports, shared by every caller that turns a failed post or a
/// missing reply into an error message.
inline constexpr const char* kSendOnClosedChannel = "sending on a closed channel";
inline constexpr const char* kRecvOnClosedChannel = "receiving on a closed channel";

} // namespace thudwick
