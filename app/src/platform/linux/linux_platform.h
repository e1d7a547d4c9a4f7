#pragma once
// The Linux backends behind the interface headers of platform/: libsndfile and libmpg123 decode,
// PulseAudio plays and captures, sysfs and udev report the sensors, the power supply and the ports.
// `main` builds the program's Platform here; the platform tests and the benchmarks use it too.

#include "platform/platform.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace thudwick {

/// Every factory below, as the record the logic is handed.
Platform linux_platform();

// The factories one by one, each defined beside its backend.

/// libsndfile, or libmpg123 for MP3, on the bytes held in memory (sound_decoder.cpp).
Result<std::unique_ptr<Decoder>> open_decoder(SoundBytes bytes);
/// A playback stream on the user's sound server (pulse_audio_output.cpp).
Result<std::unique_ptr<AudioOutput>> open_default_audio_output();
/// The machine's own sensors, found under /sys (iio_accelerometer.h).
std::shared_ptr<AccelerometerProvider> default_accelerometer_provider();
/// The user's sound server as a capture facility (pulse_audio_input.h).
std::shared_ptr<AudioInputHost> default_audio_input_host();
/// Eventfds, the udev netlink monitor and rtnetlink link events (linux_port_notifications.h).
std::shared_ptr<PortNotifications> default_port_notifications();
/// The machine's /sys/class/power_supply (sysfs_power_status.h).
std::shared_ptr<PowerStatusSource> default_power_status();
/// WMI-shaped rows built from the machine's /sys (sysfs_wmi.h).
std::shared_ptr<WmiClient> default_wmi_client();

} // namespace thudwick
