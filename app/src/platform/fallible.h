#pragma once
// A value or the error that stood in its way, for the layer interfaces whose operations can
// each fail with a text of the platform's own.

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace thudwick {

template <typename E> struct Failure { E error; };

/// Marks a value as the error side of a `Fallible`.
template <typename E> Failure<std::decay_t<E>> failure(E&& error) {
  return {std::forward<E>(error)};
}

template <typename T, typename E> class Fallible {
public:
  Fallible(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  template <typename F>
  Fallible(Failure<F> failed) : state_(std::in_place_index<1>, E(std::move(failed.error))) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const {
    assert(ok());
    return std::get<0>(state_);
  }
  const E& error() const {
    assert(!ok());
    return std::get<1>(state_);
  }

private:
  std::variant<T, E> state_;
};

} // namespace thudwick
