#pragma once
// The detector control thread: it owns at most one running detector and changes it only on
// a command from its queue. Setup starts it once with `start_detector_control`.

#include "common/channel.h"
#include "common/clock.h"
#include "detect/detector_command.h"
#include "detect/slap_callback.h"
#include "platform/accelerometer.h"
#include "platform/audio_input.h"
#include "platform/platform.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <variant>

namespace thudwick {

/// The message of an accelerometer detector's stop channel.
struct StopSignal {};

/// Where the detectors get their sensor, their microphone, their time and their threads.
/// Tests build one of fakes; the program takes its platform's (`from_platform`).
struct DetectorBackends {
  std::shared_ptr<AccelerometerProvider> accelerometers;
  std::shared_ptr<AudioInputHost> audio;
  std::shared_ptr<Clock> clock;
  /// Starts a polling thread; throws std::system_error when the system cannot create one.
  std::function<std::thread(std::function<void()>)> spawn;

  /// The platform's accelerometers and capture facility, the steady clock and std::thread.
  static DetectorBackends from_platform(const Platform& platform);
};

/// The running detector, owned by the control thread alone.
struct Detector {
  struct None {};
  struct Accelerometer {
    Sender<StopSignal> stop;
    std::thread thread;
  };
  struct Mic {
    std::unique_ptr<AudioInputStream> stream;
    std::shared_ptr<std::atomic<bool>> running;
  };

  std::variant<None, Accelerometer, Mic> kind;

  Detector() = default;
  Detector(None) {}
  Detector(Accelerometer accelerometer) : kind(std::move(accelerometer)) {}
  Detector(Mic mic) : kind(std::move(mic)) {}
  Detector(Detector&& other) noexcept : kind(std::exchange(other.kind, None{})) {}
  /// Stops the detector held here before taking the other's.
  Detector& operator=(Detector&& other) noexcept;
  /// A detector is never dropped while it runs: it is stopped first.
  ~Detector();

  bool is_none() const { return std::holds_alternative<None>(kind); }
};

/// The body of the control thread: handles commands in order until every sender is gone.
void detector_control_loop(Receiver<DetectorCommand> commands, SlapCallbackRef callback,
                           const DetectorBackends& backends);

/// Takes the running detector out of the slot, leaving `Detector::None`, and stops it. When
/// this returns the stopped detector makes no further call of the callback.
void stop_detector(Detector& slot);

/// Starts a detector of the requested kind, falling back from the accelerometer to the
/// microphone. Every failure ends in a console line and `Detector::None`; only a polling
/// thread that cannot be created escapes, as std::system_error.
Detector start_detector(DetectionMode mode, float sensitivity, std::uint64_t cooldown_ms,
                        SlapCallbackRef callback, const DetectorBackends& backends);

/// Creates the queue, starts the detached control thread with one reference to the callback
/// and returns the queue's sender.
DetectorSender start_detector_control(SlapCallbackRef callback, DetectorBackends backends);

} // namespace thudwick
