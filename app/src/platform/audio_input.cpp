/*
 * Renders an audio input configuration as text for the console. It names each sample format and
 * prints a buffer size range only when the device reports one.
 */
#include "platform/audio_input.h"

#include <fmt/format.h>

namespace thudwick {

const char* sample_format_name(SampleFormat format) {
  switch (format) {
  case SampleFormat::i8:
    return "I8";
  case SampleFormat::i16:
    return "I16";
  case SampleFormat::i24:
    return "I24";
  case SampleFormat::i32:
    return "I32";
  case SampleFormat::u8:
    return "U8";
  case SampleFormat::u16:
    return "U16";
  case SampleFormat::u32:
    return "U32";
  case SampleFormat::f32:
    return "F32";
  case SampleFormat::f64:
    return "F64";
  case SampleFormat::unknown:
    break;
  }
  // Reached for unknown and for any value that matches no case, so the result is never null.
  return "Unknown";
}

std::string debug_string(const AudioInputConfig& config) {
  // Doubled braces are fmt's escape for literal braces, giving for example "Range { min: 256, max:
  // 4096 }".
  const std::string buffer = config.buffer_size.known
                                 ? fmt::format("Range {{ min: {}, max: {} }}",
                                               config.buffer_size.min, config.buffer_size.max)
                                 : std::string("Unknown");
  return fmt::format(
      "AudioInputConfig {{ channels: {}, sample_rate: {}, buffer_size: {}, sample_format: {} }}",
      config.channels, config.sample_rate, buffer, sample_format_name(config.sample_format));
}

} // namespace thudwick
