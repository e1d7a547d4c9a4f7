#pragma once
// The backends the system's logic runs on, as one record of factories. `main` builds it from
// the Linux backends (platform/linux/linux_platform.h) and hands it down to start-up; tests
// build theirs from the fakes of tests/support. The logic never names a backend itself: what it
// reaches of the machine, it reaches through this record.
//
// Every member is required: the logic calls them without checking. Each factory may be called
// more than once, from any thread, and every call makes a new object.

#include "platform/accelerometer.h"
#include "platform/audio_input.h"
#include "platform/audio_output.h"
#include "platform/decoder.h"
#include "platform/port_notifications.h"
#include "platform/power_status.h"
#include "platform/wmi.h"

#include <functional>
#include <memory>

namespace thudwick {

struct Platform {
  /// Decodes a sound held in memory (platform/decoder.h); the sound thread calls it for every
  /// clip it plays.
  DecoderFactory open_decoder;
  /// Opens the default audio output (platform/audio_output.h); the sound thread opens one when
  /// it starts.
  AudioOutputFactory open_audio_output;
  /// The accelerometers: the detectors and the capability probe ask it for the default sensor.
  std::function<std::shared_ptr<AccelerometerProvider>()> accelerometers;
  /// The capture facility the microphone detector listens on.
  std::function<std::shared_ptr<AudioInputHost>()> audio_input;
  /// The events and notification source the port monitor thread waits on.
  std::function<std::shared_ptr<PortNotifications>()> port_notifications;
  /// The power status a port snapshot reads charging from.
  std::function<std::shared_ptr<PowerStatusSource>()> power_status;
  /// The WMI-style client a port snapshot asks about disks, displays, adapters and devices.
  std::function<std::shared_ptr<WmiClient>()> wmi;
};

} // namespace thudwick
