#pragma once
// Sound files made by the tests themselves: samples encoded in memory by libsndfile, beside the
// hand-written WAV clips of wav_clips.h.

#include "support/wav_clips.h"

#include <cstdint>
#include <string>
#include <vector>

namespace thudwick::test {

enum class SoundFileFormat { wav16, wav_float, flac, ogg_vorbis, mp3 };

/// Encodes interleaved samples; empty when the encoder refuses.
std::vector<std::uint8_t> encode_sound(const std::vector<float>& samples, int channels,
                                       int sample_rate, SoundFileFormat format);

/// `frames` frames of `channels` samples all at `level`.
std::vector<float> constant_samples(float level, int frames, int channels);
/// A sine of `amplitude` at `hz`, the same on every channel.
std::vector<float> sine_samples(float hz, float amplitude, int frames, int channels,
                                int sample_rate);

} // namespace thudwick::test
