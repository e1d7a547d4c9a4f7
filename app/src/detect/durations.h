#pragma once
// Cooldown arithmetic on the monotonic clock, safe for any 64-bit millisecond count.

#include "common/clock.h"

#include <cstdint>
#include <limits>

namespace thudwick {

/// Whole milliseconds in a span of time; a negative span (a clock read earlier than the mark)
/// counts as zero.
inline std::uint64_t whole_ms(Clock::duration elapsed) {
  return elapsed.count() <= 0 ? 0 : static_cast<std::uint64_t>(elapsed.count()) / 1'000'000U;
}

/// Whether a span of time reaches `ms` milliseconds. Since `ms` is whole, comparing the whole
/// milliseconds of the span is the same as comparing the exact span.
inline bool at_least_ms(Clock::duration elapsed, std::uint64_t ms) {
  return whole_ms(elapsed) >= ms;
}

/// `at` plus `ms` milliseconds, staying at the clock's last instant instead of overflowing.
inline Clock::time_point add_ms_saturating(Clock::time_point at, std::uint64_t ms) {
  const auto room = Clock::time_point::max() - at;
  const std::uint64_t room_ms = whole_ms(room);
  if (ms >= room_ms)
    return Clock::time_point::max();
  return at + std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

} // namespace thudwick
