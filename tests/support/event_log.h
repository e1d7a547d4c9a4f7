#pragma once
// What happened, in order, across the fakes: a log that several fakes share and a test reads.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace thudwick::test {

using namespace std::chrono_literals;

/// What happened, in order, across the fakes.
class EventLog {
public:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  /// Waits (bounded) until `event` has happened `times` times.
  bool wait_for(const std::string& event, std::size_t times = 1,
                std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (static_cast<std::size_t>(std::count(events_.begin(), events_.end(), event)) >= times)
          return true;
      }
      if (std::chrono::steady_clock::now() >= deadline)
        return false;
      std::this_thread::sleep_for(1ms);
    }
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

} // namespace thudwick::test
