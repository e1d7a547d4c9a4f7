#pragma once
// A result's error as an optional (or, for a system call, as its errno), so that a test can
// compare "no error" and "this error" in one assertion.

#include "common/result.h"

#include <optional>

namespace thudwick {

template <typename T, typename E> std::optional<E> error_of(const Result<T, E>& result) {
  if (result.ok())
    return std::nullopt;
  return result.error();
}

/// A system call's outcome as its errno, 0 for success.
inline int errno_of(const Result<void, int>& result) { return result.ok() ? 0 : result.error(); }

} // namespace thudwick
