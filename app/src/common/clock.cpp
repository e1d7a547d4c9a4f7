#include "common/clock.h"

#include <thread>

namespace thudwick {

Clock::time_point SteadyClock::now() const { return std::chrono::steady_clock::now(); }

void SteadyClock::sleep_for(duration d) { std::this_thread::sleep_for(d); }

std::shared_ptr<Clock> steady_clock() {
  static const auto clock = std::make_shared<SteadyClock>();
  return clock;
}

} // namespace thudwick
