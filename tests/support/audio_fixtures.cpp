/*
 * Encodes float samples into sound-file bytes in memory with libsndfile's virtual I/O, and makes
 * the sample buffers to encode. MemoryFile is the backing store that the five mem_ callbacks read,
 * write, seek and measure through its position; sndfile_format turns the test's format enum into
 * libsndfile format codes; encode_sound ties these together. Samples are interleaved, one value
 * per channel per frame.
 */
#include "support/audio_fixtures.h"

#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <numbers>

namespace thudwick::test {

namespace {

// position may lie past the end of bytes after a seek; a read there gives nothing and a write
// fills the gap.
struct MemoryFile {
  std::vector<std::uint8_t> bytes;
  sf_count_t position = 0;
};

sf_count_t mem_length(void* user) {
  return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size());
}
sf_count_t mem_seek(sf_count_t offset, int whence, void* user) {
  auto* f = static_cast<MemoryFile*>(user);
  // Any whence other than SEEK_SET or SEEK_CUR counts from the end.
  const sf_count_t base = whence == SEEK_SET   ? 0
                          : whence == SEEK_CUR ? f->position
                                               : static_cast<sf_count_t>(f->bytes.size());
  // A target before the start is refused with -1 and leaves position unchanged.
  if (base + offset < 0)
    return -1;
  f->position = base + offset;
  return f->position;
}
sf_count_t mem_read(void* out, sf_count_t count, void* user) {
  auto* f = static_cast<MemoryFile*>(user);
  const sf_count_t size = static_cast<sf_count_t>(f->bytes.size());
  // Clamps to what remains: with 10 bytes, position 8 and count 5, n is 2; at or past the end, n
  // is 0.
  const sf_count_t n = std::max<sf_count_t>(0, std::min(count, size - f->position));
  std::memcpy(out, f->bytes.data() + f->position, static_cast<std::size_t>(n));
  f->position += n;
  return n;
}
sf_count_t mem_write(const void* in, sf_count_t count, void* user) {
  auto* f = static_cast<MemoryFile*>(user);
  // Resizing to the write's end value-initialises any gap between the old end and position to zero
  // bytes.
  const auto end = static_cast<std::size_t>(f->position + count);
  if (f->bytes.size() < end)
    f->bytes.resize(end);
  std::memcpy(f->bytes.data() + f->position, in, static_cast<std::size_t>(count));
  f->position += count;
  return count;
}
sf_count_t mem_tell(void* user) { return static_cast<MemoryFile*>(user)->position; }

int sndfile_format(SoundFileFormat format) {
  switch (format) {
  case SoundFileFormat::wav16:
    return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  case SoundFileFormat::wav_float:
    return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  case SoundFileFormat::flac:
    return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  case SoundFileFormat::ogg_vorbis:
    return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  case SoundFileFormat::mp3:
    return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
  }
  return 0;
}

} // namespace

std::vector<std::uint8_t> encode_sound(const std::vector<float>& samples, int channels,
                                       int sample_rate, SoundFileFormat format) {
  SF_VIRTUAL_IO io{mem_length, mem_seek, mem_read, mem_write, mem_tell};
  MemoryFile file;
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = sample_rate;
  info.format = sndfile_format(format);
  SNDFILE* out = sf_open_virtual(&io, SFM_WRITE, &info, &file);
  if (!out)
    return {};
  // Keep 16-bit and lossy encoders from wrapping full-scale samples.
  sf_command(out, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  // Integer division drops a trailing partial frame: 7 samples over 2 channels give 3 frames.
  const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
  const bool ok = sf_writef_float(out, samples.data(), frames) == frames;
  // Closed before the bytes are moved out, so anything libsndfile writes on close lands in
  // file.bytes.
  sf_close(out);
  if (!ok)
    return {};
  return std::move(file.bytes);
}

std::vector<float> constant_samples(float level, int frames, int channels) {
  return std::vector<float>(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels),
                            level);
}

std::vector<float> sine_samples(float hz, float amplitude, int frames, int channels,
                                int sample_rate) {
  std::vector<float> samples;
  samples.reserve(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels));
  for (int i = 0; i < frames; ++i) {
    const float value =
        amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * i / sample_rate));
    for (int c = 0; c < channels; ++c)
      samples.push_back(value);
  }
  return samples;
}

} // namespace thudwick::test
