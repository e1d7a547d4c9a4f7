#pragma once
// The detectors' test fixtures: the fakes of their layers (a manual clock, a scripted sensor, a
// scripted capture facility) put together as backends and a recording slap callback.

#include "common/clock.h"
#include "detect/detector.h"
#include "detect/slap_callback.h"
#include "support/event_log.h"
#include "support/fake_accelerometer.h"
#include "support/fake_audio_input.h"
#include "support/manual_clock.h"
#include "support/stderr_lines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace thudwick::test {

using namespace std::chrono_literals;

/// A callback that records every force it is given.
class SlapRecorder {
public:
  SlapCallbackRef callback() {
    return std::make_shared<const SlapCallback>([this](float force) {
      {
        std::lock_guard lock(mutex_);
        forces_.push_back(force);
      }
      changed_.notify_all();
    });
  }
  std::vector<float> forces() const {
    std::lock_guard lock(mutex_);
    return forces_;
  }
  /// Waits (bounded) until at least `n` slaps have come in.
  bool wait_for(std::size_t n, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return forces_.size() >= n; });
  }

private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<float> forces_;
};

/// Backends of fakes; threads are ordinary threads unless a test says otherwise.
inline DetectorBackends fake_backends(std::shared_ptr<AccelerometerProvider> accelerometers,
                                      std::shared_ptr<AudioInputHost> audio,
                                      std::shared_ptr<Clock> clock) {
  return DetectorBackends{std::move(accelerometers), std::move(audio), std::move(clock),
                          [](std::function<void()> body) { return std::thread(std::move(body)); }};
}

} // namespace thudwick::test
