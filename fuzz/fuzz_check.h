// What a fuzzer asserts about its input: a property that does not hold stops the run, and
// libFuzzer keeps the input that broke it.
#pragma once

#include <cstdlib>

namespace thudwick::fuzz {

inline void check(bool condition) {
  if (!condition)
    std::abort();
}

} // namespace thudwick::fuzz
