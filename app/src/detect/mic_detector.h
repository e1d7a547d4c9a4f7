#pragma once
// The microphone detector: every buffer from the default input device is tested, on the
// capture thread, for a short sharp sound that is loud against an adaptive noise floor, louder
// than the sensitivity, peaky and outside the cooldown.

#include "common/clock.h"
#include "detect/detector.h"
#include "detect/slap_callback.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

namespace thudwick {

/// The detector's changing state; the data callback is its only user once capture runs.
struct MicState {
  Clock::time_point last_trigger;
  Clock::time_point ignore_until;
  float noise_floor = 0;
  std::uint32_t callbacks_seen = 0;
  /// The clock has been seen past `ignore_until` since it was last set.
  bool ignore_passed = false;
};

struct GuardedMicState {
  std::mutex mutex;
  MicState state;
};

/// What the data callback holds, fixed at start.
struct MicDetectorContext {
  std::shared_ptr<std::atomic<bool>> running;
  std::shared_ptr<GuardedMicState> state;
  SlapCallbackRef callback;
  unsigned channels = 0;
  std::uint64_t cooldown_ms = 0;
  float min_rms = 0;
  float floor_factor = 0;
  std::shared_ptr<Clock> clock;
};

class MicDetector {
public:
  /// Opens the default input device and starts capture; `Detector::None` after a console
  /// line when that fails.
  static Detector start(float sensitivity, std::uint64_t cooldown_ms, SlapCallbackRef callback,
                        const DetectorBackends& backends);

  /// A fresh detector state for a stream of `channels` channels, as start creates it.
  static MicDetectorContext make_context(float sensitivity, std::uint64_t cooldown_ms,
                                         SlapCallbackRef callback, unsigned channels,
                                         std::shared_ptr<Clock> clock);
};

/// Tests one buffer of interleaved samples; calls the callback on a slap.
void mic_data_callback(const MicDetectorContext& context, std::span<const float> samples);

/// Puts a stream error on the console; nothing else changes.
void mic_error_callback(const std::string& error);

/// Says on the console that a stream which had lost its sound server hears again. The state
/// carries on as it was: the room and the microphone are the same, so the noise floor still
/// holds, and a cooldown still running goes on to its end.
void mic_restored_callback();

} // namespace thudwick
