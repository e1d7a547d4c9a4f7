#pragma once
// A decoder for the logic's tests: reads the WAV clips the tests write (wav_clips.h), 16-bit
// PCM or 32-bit float, and refuses anything else with a text of its own, the way the real
// decoder refuses damaged data. The built-in MP3 clips are the real decoder's business
// (tests/platform).

#include "platform/decoder.h"

namespace thudwick::test {

/// Opens the fake decoder on the bytes.
DecoderFactory wav_decoder();

} // namespace thudwick::test
