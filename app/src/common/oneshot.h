#pragma once
// One-shot replies: the requester keeps the future and waits on it, the promise travels inside
// the request. A promise released without a value is "the reply channel closed".

#include <future>
#include <memory>
#include <optional>

namespace thudwick {

template <typename T> struct OneShot {
  std::shared_ptr<std::promise<T>> sender = std::make_shared<std::promise<T>>();
  std::future<T> receiver = sender->get_future();
};

/// Sends the one reply; a requester that is gone, or a second send, is ignored.
template <typename T> void reply(const std::shared_ptr<std::promise<T>>& to, T value) {
  if (!to)
    return;
  try {
    to->set_value(std::move(value));
  } catch (const std::future_error&) {
  }
}

/// Waits for the reply; empty when the sending end was released without one.
template <typename T> std::optional<T> wait_reply(std::future<T>& from) {
  try {
    return from.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

} // namespace thudwick
