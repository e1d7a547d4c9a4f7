#pragma once
// A decoder for the logic's tests: reads the WAV clips the tests write (wav_clips.h), 16-bit
// PCM or 32-bit float, and refuses anything else with a text of its own, the way the real
// decoder refuses damaged data. The built-in MP3 clips are the real decoder's business
// (tests/platform).

#include "platform/decoder.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace thudwick::test {

/// Opens the fake decoder on the bytes.
DecoderFactory wav_decoder();

/// Every open of a counted decoder factory: how many, and where the bytes each was handed lie.
struct DecoderOpens {
  std::atomic<int> count{0};
  std::mutex mutex;
  std::vector<const std::uint8_t*> bytes;
};

/// `open`, with each call recorded in `opens`.
DecoderFactory counted(DecoderFactory open, std::shared_ptr<DecoderOpens> opens);

} // namespace thudwick::test
