#pragma once
// WAV clips the tests write themselves, byte by byte: 32-bit float samples, no library needed.
// The fake decoder (fake_decoder.h) reads them back, and so does the real one.

#include <cstdint>
#include <string>
#include <vector>

namespace thudwick::test {

/// A WAV file of interleaved float samples.
std::vector<std::uint8_t> float_wav(const std::vector<float>& samples, int channels,
                                    int sample_rate);

/// A WAV (float samples) of a constant level: a clip a test can recognise by its first sample.
std::vector<std::uint8_t> level_wav(float level, int frames = 480, int channels = 1,
                                    int sample_rate = 48000);

std::string as_string(const std::vector<std::uint8_t>& bytes);

} // namespace thudwick::test
