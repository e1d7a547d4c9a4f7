#pragma once
// A result's error as an optional, so that a test can compare "no error" and "this error" in
// one assertion.

#include "common/result.h"

#include <optional>

namespace thudwick {

template <typename T, typename E> std::optional<E> error_of(const Result<T, E>& result) {
  if (result.ok())
    return std::nullopt;
  return result.error();
}

} // namespace thudwick
