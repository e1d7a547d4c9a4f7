#pragma once
// The monotonic clock the detectors and the port monitor read. The product uses the steady
// clock; tests hand in a manual clock whose time moves only when they say so.

#include <chrono>
#include <memory>

namespace thudwick {

class Clock {
public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::nanoseconds;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  virtual void sleep_for(duration d) = 0;
};

class SteadyClock final : public Clock {
public:
  time_point now() const override;
  void sleep_for(duration d) override;
};

/// The process-wide steady clock.
std::shared_ptr<Clock> steady_clock();

} // namespace thudwick
