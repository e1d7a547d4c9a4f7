#pragma once
// A clock whose time moves only when a test says so; sleeping advances it at once and is
// recorded, so loops that pace themselves run instantly and their pacing can be checked.

#include "common/clock.h"

#include <chrono>
#include <mutex>
#include <vector>

namespace thudwick::test {

class ManualClock final : public Clock {
public:
  time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void sleep_for(duration d) override {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(d);
    now_ += d;
  }
  void advance(duration d) {
    std::lock_guard lock(mutex_);
    now_ += d;
  }
  std::vector<duration> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

private:
  mutable std::mutex mutex_;
  time_point now_ = time_point(std::chrono::hours(1000));
  std::vector<duration> sleeps_;
};

} // namespace thudwick::test
