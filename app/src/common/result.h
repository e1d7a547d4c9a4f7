#pragma once
// A value or the error that stood in its way; `Result<void>` is success or an error. Every
// operation of the logic and the backends that can fail says so with one of these. The error
// is a text by default; a system call's failure keeps its errno (`Result<T, int>`).

#include <cassert>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace thudwick {

template <typename E> struct Failure { E error; };

/// Marks a value as the error side of a `Result`.
template <typename E> Failure<std::decay_t<E>> failure(E&& error) {
  return {std::forward<E>(error)};
}

template <typename T> inline constexpr bool is_failure_v = false;
template <typename E> inline constexpr bool is_failure_v<Failure<E>> = true;

template <typename T, typename E = std::string> class [[nodiscard]] Result {
public:
  template <typename U = T, std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                 !is_failure_v<std::remove_cvref_t<U>> &&
                                                 !std::is_same_v<std::remove_cvref_t<U>, Result>,
                                             int> = 0>
  Result(U&& value) // NOLINT(google-explicit-constructor): a value converts to its result
      : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <typename F>
  Result(Failure<F> failed) // NOLINT(google-explicit-constructor): so does a failure
      : state_(std::in_place_index<1>, E(std::move(failed.error))) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  E& error() & {
    assert(!ok());
    return std::get<1>(state_);
  }
  const E& error() const& {
    assert(!ok());
    return std::get<1>(state_);
  }
  E&& error() && {
    assert(!ok());
    return std::get<1>(std::move(state_));
  }

private:
  std::variant<T, E> state_;
};

template <typename E> class [[nodiscard]] Result<void, E> {
public:
  /// Success.
  Result() = default;
  template <typename F>
  Result(Failure<F> failed) // NOLINT(google-explicit-constructor): a failure converts
      : error_(E(std::move(failed.error))) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }

  E& error() & {
    assert(!ok());
    return *error_;
  }
  const E& error() const& {
    assert(!ok());
    return *error_;
  }
  E&& error() && {
    assert(!ok());
    return std::move(*error_);
  }

private:
  std::optional<E> error_;
};

} // namespace thudwick
