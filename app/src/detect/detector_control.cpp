/*
 * Runs the detector control thread. It takes commands in order from its queue and keeps one
 * detector slot, which is stopped before it is replaced and again when the queue closes. Start
 * picks the accelerometer and falls back to the microphone when it cannot be opened. The
 * Detector's move assignment and destructor both go through stop_detector, so no running detector
 * is ever dropped.
 */
#include "detect/detector.h"

#include "common/console.h"
#include "detect/accelerometer_detector.h"
#include "detect/mic_detector.h"

#include <algorithm>
#include <fmt/format.h>
#include <system_error>

namespace thudwick {

namespace {

// The accelerometer's cooldown is never below 200 ms: 50 becomes 200 and 500 stays 500. The
// microphone gets the requested value unchanged.
constexpr std::uint64_t kAccelerometerCooldownFloorMs = 200;

void handle(Detector& slot, const DetectorCommand::Start& start, const SlapCallbackRef& callback,
            const DetectorBackends& backends) {
  // Stops the old detector before the new one opens the sensor, so two detectors never run at
  // once.
  stop_detector(slot);
  slot = start_detector(start.mode, start.sensitivity, start.cooldown_ms, callback, backends);
}

} // namespace

Detector& Detector::operator=(Detector&& other) noexcept {
  if (this != &other) {
    stop_detector(*this);
    kind = std::exchange(other.kind, None{});
  }
  return *this;
}

Detector::~Detector() { stop_detector(*this); }

DetectorBackends DetectorBackends::from_platform(const Platform& platform) {
  return DetectorBackends{platform.accelerometers(), platform.audio_input(), steady_clock(),
                          [](std::function<void()> body) { return std::thread(std::move(body)); }};
}

void stop_detector(Detector& slot) {
  // The slot is emptied first, so it already reads None while the old detector is being waited
  // for.
  auto taken = std::exchange(slot.kind, Detector::None{});
  if (auto* accelerometer = std::get_if<Detector::Accelerometer>(&taken)) {
    // The post fails when the polling thread has ended by itself; it is waited for either way.
    accelerometer->stop.post(StopSignal{});
    if (accelerometer->thread.joinable())
      accelerometer->thread.join();
    accelerometer->stop.reset();
  } else if (auto* mic = std::get_if<Detector::Mic>(&taken)) {
    // Clearing the flag makes the data callback return at once before the stream is closed.
    if (mic->running)
      mic->running->store(false);
    if (mic->stream)
      mic->stream->close();
    mic->stream.reset();
    mic->running.reset();
  }
}

Detector start_detector(DetectionMode mode, float sensitivity, std::uint64_t cooldown_ms,
                        SlapCallbackRef callback, const DetectorBackends& backends) {
  if (mode == DetectionMode::accelerometer) {
    auto opened = AccelerometerDetector::open(sensitivity, *backends.accelerometers);
    if (opened) {
      opened.value().cooldown_ms = std::max(cooldown_ms, kAccelerometerCooldownFloorMs);
      return AccelerometerDetector::start(std::move(opened.value()), std::move(callback), backends);
    }
    console_line(fmt::format("Accelerometer detector unavailable: {}", opened.error()));
    // No return here: a failed accelerometer falls through to the microphone.
    console_line("No accelerometer found, using mic");
  }
  return MicDetector::start(sensitivity, cooldown_ms, std::move(callback), backends);
}

void detector_control_loop(Receiver<DetectorCommand> commands, SlapCallbackRef callback,
                           const DetectorBackends& backends) {
  Detector slot;
  try {
    // recv gives an empty value once every sender is gone, which ends the loop.
    while (auto command = commands.recv()) {
      if (const auto* start = std::get_if<DetectorCommand::Start>(&command->kind))
        handle(slot, *start, callback, backends);
      else
        stop_detector(slot);
    }
  } catch (const std::system_error& error) {
    // Only a polling thread that cannot be created gets here: the control thread ends, its
    // queue closes and later posts fail.
    console_line(fmt::format("failed to spawn thread: {}", error.what()));
  }
  // The detector is stopped before the queue and the callback are released, so no detector calls a
  // released callback.
  stop_detector(slot);
  commands.release();
  callback.reset();
}

DetectorSender start_detector_control(SlapCallbackRef callback, DetectorBackends backends) {
  auto [sender, receiver] = make_channel<DetectorCommand>();
  // Detached: nothing joins it; it ends when its queue closes or a thread cannot be spawned.
  std::thread([receiver = std::move(receiver), callback = std::move(callback),
               backends = std::move(backends)]() mutable {
    detector_control_loop(std::move(receiver), std::move(callback), backends);
  }).detach();
  return sender;
}

} // namespace thudwick
