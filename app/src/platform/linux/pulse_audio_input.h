#pragma once
// The audio capture backend for Linux: libpulse's asynchronous API on a threaded main loop.
// A device is the server's default source; a stream is one record stream of 32-bit floats
// with a 10 ms fragment, handed to the data callback in buffers of 10 ms. The stream's state
// callback is the error callback. Works with PulseAudio and with PipeWire's pulse server.

#include "platform/audio_input.h"

#include <memory>
#include <string>

namespace thudwick {

class PulseAudioInputHost final : public AudioInputHost {
public:
  /// Connects anew for every device it finds; nothing happens until then.
  std::unique_ptr<AudioInputDevice> default_input_device() override;
};

} // namespace thudwick
