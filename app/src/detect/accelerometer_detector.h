#pragma once
// The accelerometer detector: a polling thread that reads the default sensor at its fastest
// report rate (never more often than every 16 ms) and reports a slap when the total
// acceleration jumps away from the resting 1 g, at the start of a rise and outside the cooldown.

#include "common/channel.h"
#include "common/clock.h"
#include "detect/detector.h"
#include "detect/slap_callback.h"
#include "platform/accelerometer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace thudwick {

class AccelerometerDetector {
public:
  /// Opens the default accelerometer and takes one reading as a probe; the error text when
  /// there is no sensor or it gives no reading.
  static Result<AccelerometerDetector> open(float sensitivity, AccelerometerProvider& provider);

  /// Creates the stop channel and starts the polling thread, which takes the sensor.
  /// Throws std::system_error when the thread cannot be created.
  static Detector start(AccelerometerDetector detector, SlapCallbackRef callback,
                        const DetectorBackends& backends);

  std::unique_ptr<Accelerometer> sensor;
  std::uint64_t cooldown_ms = 0;
  float sensitivity = 0;
};

/// Whether the provider's default accelerometer can be opened and read just now. The sensor is
/// released at once and nothing is printed. Runs on any thread (the capability commands call it
/// on the UI thread); it does not touch the running detector.
bool accelerometer_available(AccelerometerProvider& provider);

/// The polling loop: runs until a stop message arrives (success) or an axis cannot be read
/// (the error text). The sensor is released when it returns.
Result<void> accelerometer_loop(Receiver<StopSignal>& stop, std::unique_ptr<Accelerometer> sensor,
                                const SlapCallbackRef& callback, std::uint64_t cooldown_ms,
                                float sensitivity, Clock& clock);

/// The body of the polling thread: the loop, and its error on the console.
void accelerometer_thread_main(Receiver<StopSignal> stop, std::unique_ptr<Accelerometer> sensor,
                               SlapCallbackRef callback, std::uint64_t cooldown_ms,
                               float sensitivity, const std::shared_ptr<Clock>& clock);

} // namespace thudwick
