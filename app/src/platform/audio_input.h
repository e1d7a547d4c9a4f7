#pragma once
// Audio capture, as the microphone detector uses it: the default input device, its name and
// default configuration, and an input stream of 32-bit float samples that hands each buffer
// and each stream error to a callback on the facility's capture thread.
//
// Callbacks of one stream run one at a time. Closing a stream stops the capture, and no
// callback of it runs once close has returned; releasing a stream closes it. A stream whose
// sound server goes away (it crashed or was restarted) tells the error callback once and
// connects again by itself while the server is away; the restored callback runs once, before
// the first buffer it captures again. The Linux backend is a PulseAudio record stream
// (platform/linux/pulse_audio_input.h).
//
// Every operation is required of a backend; each that can fail says so in its result (a host
// without an input device gives none). A stream is built with all three callbacks: none may
// be empty.

#include "common/result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace thudwick {

enum class SampleFormat : std::uint8_t { i8, i16, i24, i32, u8, u16, u32, f32, f64, unknown };

/// The range of buffer sizes (in frames) a device allows; unknown when it does not say.
struct SupportedBufferSize {
  bool known = false;
  std::uint32_t min = 0;
  std::uint32_t max = 0;
};

struct AudioInputConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SupportedBufferSize buffer_size;
  SampleFormat sample_format = SampleFormat::unknown;
};

/// A debug rendering for the console, e.g.
/// "AudioInputConfig { channels: 1, sample_rate: 48000, buffer_size: Unknown, sample_format: F32
/// }".
std::string debug_string(const AudioInputConfig& config);
const char* sample_format_name(SampleFormat format);

/// What a stream is built with; the buffer size is always the facility's default and the
/// samples are always 32-bit floats.
struct AudioStreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
};

/// Receives one buffer: interleaved samples, frames of the stream's channel count.
using AudioDataCallback = std::function<void(std::span<const float>)>;
/// Receives a stream error's text.
using AudioErrorCallback = std::function<void(const std::string&)>;
/// Told that a stream which had lost its sound server captures again.
using AudioRestoredCallback = std::function<void()>;

class AudioInputStream {
public:
  /// Closes the stream when it is still open.
  virtual ~AudioInputStream() = default;
  /// Begins capture.
  virtual Result<void> play() = 0;
  /// Stops capture; no callback runs once this returns. Closing twice does nothing.
  virtual void close() = 0;
};

class AudioInputDevice {
public:
  virtual ~AudioInputDevice() = default;
  virtual Result<std::string> name() = 0;
  virtual Result<AudioInputConfig> default_input_config() = 0;
  virtual Result<std::unique_ptr<AudioInputStream>>
  build_input_stream(const AudioStreamConfig& config, AudioDataCallback on_data,
                     AudioErrorCallback on_error, AudioRestoredCallback on_restored) = 0;
};

/// The capture facility. Tests hand the microphone detector a host of their own.
class AudioInputHost {
public:
  virtual ~AudioInputHost() = default;
  /// The system's default input device, or none.
  virtual std::unique_ptr<AudioInputDevice> default_input_device() = 0;
};

} // namespace thudwick
