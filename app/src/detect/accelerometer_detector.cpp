/*
 * Opens the default accelerometer and proves it gives a reading, then hands it to a polling thread
 * that owns it until a stop message arrives. Each poll reads all three axes and measures how far
 * the total acceleration lies from 1. A slap is reported when that deviation passes the clamped
 * sensitivity, only at the start of a run of strong readings and only outside the cooldown. The
 * loop ends with success on a stop message or with an error when an axis cannot be read; the
 * thread body prints any error or exception on the console.
 */
#include "detect/accelerometer_detector.h"

#include "common/console.h"
#include "detect/durations.h"

#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace thudwick {

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kFastestIntervalMs = 16;
// Counts consecutive readings at or above 65% of the threshold; a slap can fire only while the run
// is 1 to 4, so a long shake past its first four readings reports nothing.
constexpr std::uint32_t kRunLimit = 5;

// The sensor's minimum interval is used only when it is at least 17 ms: no minimum or 10 ms gives
// 16, while 20 ms gives 20.
std::uint32_t polling_interval_ms(Accelerometer& sensor) {
  const auto minimum = sensor.minimum_report_interval();
  if (!minimum || minimum.value() < kFastestIntervalMs + 1)
    return kFastestIntervalMs;
  return minimum.value();
}

} // namespace

// The probe reading is only checked and then dropped; cooldown_ms stays 0 here and is set by the
// caller before start.
Result<AccelerometerDetector> AccelerometerDetector::open(float sensitivity,
                                                          AccelerometerProvider& provider) {
  auto sensor = provider.get_default();
  if (!sensor)
    return failure(fmt::format("No accelerometer found ({})", sensor.error().text()));
  const auto probe = sensor.value()->get_current_reading();
  if (!probe)
    return failure(fmt::format("No accelerometer reading available ({})", probe.error().text()));
  AccelerometerDetector detector;
  detector.sensor = std::move(sensor.value());
  detector.sensitivity = sensitivity;
  return detector;
}

Detector AccelerometerDetector::start(AccelerometerDetector detector, SlapCallbackRef callback,
                                      const DetectorBackends& backends) {
  auto [stop_sender, stop_receiver] = make_channel<StopSignal>();
  struct ThreadArgs {
    Receiver<StopSignal> stop;
    std::unique_ptr<Accelerometer> sensor;
    SlapCallbackRef callback;
    std::uint64_t cooldown_ms;
    float sensitivity;
    std::shared_ptr<Clock> clock;
  };
  // Held by a shared pointer because the thread's function object must be copyable; the
  // thread moves everything out, so the sensor and the callback go when the loop ends.
  auto args = std::make_shared<ThreadArgs>(
      ThreadArgs{std::move(stop_receiver), std::move(detector.sensor), std::move(callback),
                 detector.cooldown_ms, detector.sensitivity, backends.clock});
  // The lambda holds the shared arguments, so copies of the function object all see the same data,
  // and the first run moves it out.
  std::thread thread = backends.spawn([args] {
    accelerometer_thread_main(std::move(args->stop), std::move(args->sensor),
                              std::move(args->callback), args->cooldown_ms, args->sensitivity,
                              args->clock);
  });
  return Detector(Detector::Accelerometer{std::move(stop_sender), std::move(thread)});
}

bool accelerometer_available(AccelerometerProvider& provider) {
  // The sensitivity has no effect on the answer; only whether open succeeds counts, and the opened
  // detector is dropped on return.
  return AccelerometerDetector::open(0.15F, provider).ok();
}

Result<void> accelerometer_loop(Receiver<StopSignal>& stop, std::unique_ptr<Accelerometer> sensor,
                                const SlapCallbackRef& callback, std::uint64_t cooldown_ms,
                                float sensitivity, Clock& clock) {
  // The result of asking for the interval is ignored; the loop sleeps for this interval either
  // way.
  const std::uint32_t interval_ms = polling_interval_ms(*sensor);
  (void)sensor->set_report_interval(interval_ms);
  const auto interval = std::chrono::milliseconds(interval_ms);

  // Ten seconds in the past, so a first slap is not held back by any cooldown shorter than that.
  Clock::time_point last = clock.now() - 10s;
  // Sensitivity is clamped to the range 0.01 to 0.5. For example, 0.15 gives a threshold of 0.15
  // and a level of 0.0975, while 0.8 gives 0.5 and 0.325.
  const float threshold = std::fmin(0.5F, std::fmax(0.01F, sensitivity));
  const float level = 0.65F * threshold;
  std::uint32_t run = 0;

  for (;;) {
    // The stop message is checked before every reading, so a stop is seen within about one
    // interval.
    if (stop.try_recv()) {
      (void)sensor->set_report_interval(0);
      return {};
    }
    auto reading = sensor->get_current_reading();
    // A reading that fails as a whole is skipped; the loop sleeps and polls again, and only a
    // failing axis ends it.
    if (reading) {
      const AccelerometerReading& r = reading.value();
      if (!r.acceleration_x)
        return failure(
            fmt::format("Failed to read X acceleration: {}", r.acceleration_x.error().text()));
      if (!r.acceleration_y)
        return failure(
            fmt::format("Failed to read Y acceleration: {}", r.acceleration_y.error().text()));
      if (!r.acceleration_z)
        return failure(
            fmt::format("Failed to read Z acceleration: {}", r.acceleration_z.error().text()));
      const auto x = static_cast<float>(r.acceleration_x.value());
      const auto y = static_cast<float>(r.acceleration_y.value());
      const auto z = static_cast<float>(r.acceleration_z.value());
      // At rest (0, 0, 1) this gives 0. For (0.3, 0, 1.2) the magnitude is sqrt(1.53), about
      // 1.237, so the deviation is 0.237.
      const float deviation = std::fabs(std::sqrt((x * x + y * y) + z * z) - 1.0F);

      if (deviation >= level) {
        // Saturates so a very long run never wraps back to 0 and re-enables triggering.
        if (run != std::numeric_limits<std::uint32_t>::max())
          ++run;
      } else {
        run = 0;
      }

      if (deviation >= threshold && run < kRunLimit) {
        const Clock::time_point now = clock.now();
        // The cooldown is compared in whole milliseconds; last moves only when the callback fires.
        if (at_least_ms(now - last, cooldown_ms)) {
          (*callback)(std::fmin(deviation, 1.0F));
          last = now;
        }
      }
    }
    clock.sleep_for(interval);
  }
}

// The callback reference is taken by value: the thread owns it, so it goes when polling ends.
void accelerometer_thread_main(
    Receiver<StopSignal> stop, std::unique_ptr<Accelerometer> sensor,
    SlapCallbackRef callback, // NOLINT(performance-unnecessary-value-param)
    std::uint64_t cooldown_ms, float sensitivity, const std::shared_ptr<Clock>& clock) {
  // Catches everything, so no exception leaves the thread function.
  try {
    const auto ended =
        accelerometer_loop(stop, std::move(sensor), callback, cooldown_ms, sensitivity, *clock);
    if (!ended)
      console_line(fmt::format("Accelerometer detector stopped: {}", ended.error()));
  } catch (...) {
    // Nobody waits for the thread's outcome: detection is off until the next start, and this
    // line is the only word of why.
    console_line(fmt::format("Accelerometer detector stopped: {}", current_exception_text()));
  }
}

} // namespace thudwick
