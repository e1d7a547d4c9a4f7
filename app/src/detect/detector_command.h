/*
 * Commands for the control thread: Start carries the mode, sensitivity and cooldown of the
 * detector to run; Stop carries nothing.
 */
#pragma once
// The messages of the detector control thread's queue.

#include "common/channel.h"
#include "settings/settings.h"

#include <cstdint>
#include <variant>

namespace thudwick {

struct DetectorCommand {
  struct Start {
    DetectionMode mode;
    float sensitivity;
    std::uint64_t cooldown_ms;
  };
  struct Stop {};

  std::variant<Start, Stop> kind;

  // Builds the variant directly, so callers never spell out the alternative types.
  static DetectorCommand start(DetectionMode mode, float sensitivity, std::uint64_t cooldown_ms) {
    return {Start{mode, sensitivity, cooldown_ms}};
  }
  static DetectorCommand stop() { return {Stop{}}; }
};

using DetectorSender = Sender<DetectorCommand>;

} // namespace thudwick
