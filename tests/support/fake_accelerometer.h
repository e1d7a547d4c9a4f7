#pragma once
// An accelerometer that plays a script of readings, and a provider that hands such sensors out
// or has none, as a machine without a sensor would.

#include "platform/accelerometer.h"
#include "support/event_log.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace thudwick::test {

using namespace std::chrono_literals;

inline PlatformError fake_error(std::string message, std::int64_t code) {
  return PlatformError{std::move(message), code};
}

/// One cycle of a scripted sensor.
struct SensorStep {
  enum class Kind { reading, no_reading, axis_failure } kind = Kind::reading;
  double x = 0, y = 0, z = 1;
  int failing_axis = 0;         // 0, 1, 2 for X, Y, Z
  std::function<void()> before; // runs when the step is taken (e.g. a stop is posted)
};

inline SensorStep at_rest() { return {}; }
/// A reading whose total acceleration is 1 g plus `deviation` along Z.
inline SensorStep jolt(double deviation) {
  SensorStep step;
  step.z = 1.0 + deviation;
  return step;
}
inline SensorStep no_reading() {
  SensorStep step;
  step.kind = SensorStep::Kind::no_reading;
  return step;
}
inline SensorStep axis_failure(int axis) {
  SensorStep step;
  step.kind = SensorStep::Kind::axis_failure;
  step.failing_axis = axis;
  return step;
}

/// A sensor that plays a script, one step per reading. After the script it has no reading;
/// on a thread it then pauses a millisecond per call so that a waiting loop does not spin.
class ScriptedSensor final : public Accelerometer {
public:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<SensorStep> script;
    std::optional<std::uint32_t> minimum_interval = 16;
    std::vector<std::uint32_t> intervals_written;
    bool exhausted = false;
    bool released = false;
    int readings_taken = 0;
    bool pause_after_script = false;
    std::shared_ptr<EventLog> log;

    bool wait_exhausted(std::chrono::milliseconds timeout = 5s) {
      std::unique_lock lock(mutex);
      return changed.wait_for(lock, timeout, [&] { return exhausted; });
    }
    bool wait_released(std::chrono::milliseconds timeout = 5s) {
      std::unique_lock lock(mutex);
      return changed.wait_for(lock, timeout, [&] { return released; });
    }
  };

  explicit ScriptedSensor(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  ~ScriptedSensor() override {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->released = true;
    }
    shared_->changed.notify_all();
  }

  PlatformResult<AccelerometerReading> get_current_reading() override {
    SensorStep step;
    bool pause = false;
    {
      std::lock_guard lock(shared_->mutex);
      ++shared_->readings_taken;
      if (shared_->script.empty()) {
        const bool first = !shared_->exhausted;
        shared_->exhausted = true;
        pause = shared_->pause_after_script && !first;
        step = no_reading();
      } else {
        step = std::move(shared_->script.front());
        shared_->script.pop_front();
      }
    }
    shared_->changed.notify_all();
    if (pause)
      std::this_thread::sleep_for(1ms);
    if (step.before)
      step.before();
    switch (step.kind) {
    case SensorStep::Kind::no_reading:
      return failure(fake_error("no data yet", 0));
    case SensorStep::Kind::axis_failure: {
      AccelerometerReading reading{0.0, 0.0, 1.0};
      PlatformResult<double> failed = failure(fake_error("device gone", 19));
      (step.failing_axis == 0   ? reading.acceleration_x
       : step.failing_axis == 1 ? reading.acceleration_y
                                : reading.acceleration_z) = failed;
      return reading;
    }
    case SensorStep::Kind::reading:
      break;
    }
    return AccelerometerReading{step.x, step.y, step.z};
  }

  PlatformResult<std::uint32_t> minimum_report_interval() override {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->minimum_interval)
      return failure(fake_error("not supported", 95));
    return *shared_->minimum_interval;
  }

  Result<void, PlatformError> set_report_interval(std::uint32_t interval_ms) override {
    std::shared_ptr<EventLog> log;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->intervals_written.push_back(interval_ms);
      log = shared_->log;
    }
    if (log)
      log->add("report interval " + std::to_string(interval_ms));
    return {};
  }

private:
  std::shared_ptr<Shared> shared_;
};

/// Hands out scripted sensors, or fails as a machine without one would.
class FakeAccelerometerProvider final : public AccelerometerProvider {
public:
  bool present = true;
  bool probe_reads = true;
  std::shared_ptr<ScriptedSensor::Shared> shared = std::make_shared<ScriptedSensor::Shared>();

  PlatformResult<std::unique_ptr<Accelerometer>> get_default() override {
    if (!present)
      return failure(fake_error("none here", 0));
    if (!probe_reads) {
      // A sensor whose probe finds nothing: the script starts empty and stays so.
      auto empty = std::make_shared<ScriptedSensor::Shared>();
      empty->exhausted = true;
      last_unreadable = empty;
      return std::unique_ptr<Accelerometer>(std::make_unique<ScriptedSensor>(empty));
    }
    // The probe reading comes first.
    {
      std::lock_guard lock(shared->mutex);
      shared->script.push_front(at_rest());
    }
    return std::unique_ptr<Accelerometer>(std::make_unique<ScriptedSensor>(shared));
  }

  std::shared_ptr<ScriptedSensor::Shared> last_unreadable;
};

} // namespace thudwick::test
