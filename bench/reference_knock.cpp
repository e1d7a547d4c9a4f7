// The smallest libpulse program that does what the program's microphone mode does, as a yardstick
// for bench/knock_latency.mjs: one record stream on the default source, its samples grouped into
// 10 ms buffers; in "answer" mode each buffer goes to the program's own knock detector (its
// default sensitivity, a 200 ms cooldown), and a knock writes a short sound into one playback
// stream kept open, at its read index, right in the capture callback. The detector is the
// program's so that the two differ only in the road from the microphone to the speaker: a
// detector that fires on any one loud sample hears a knock that begins in the last samples of a
// buffer in that buffer, where one that weighs the whole buffer hears it 10 ms later. In "listen"
// mode it only groups the buffers, as the cost of listening. It runs until SIGTERM or SIGINT.
//
// The sound is the samples of a WAV file (16-bit or 32-bit float PCM) at the file's own rate and
// channels, so that the bench can hand the reference and the program the very same sound; without
// one it is 150 ms of a 600 Hz tone at 48 kHz, stereo.
//
//   thudwick_knock_reference listen|answer [fragment-ms] [sound.wav]

#include "common/clock.h"
#include "detect/mic_detector.h"
#include "settings/settings.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned kRate = 48000;
constexpr unsigned kBufferFrames = kRate / 100; // 10 ms, as the detector's
constexpr std::uint64_t kCooldownMs = 200;      // as the bench sets the program's

std::atomic<bool> stop_requested{false};

struct Reference {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* record = nullptr;
  pa_stream* playback = nullptr;
  bool answer = false;
  unsigned fragment_ms = 10;
  std::vector<float> pending = std::vector<float>(kBufferFrames);
  std::size_t filled = 0;
  std::optional<thudwick::MicDetectorContext> detector;
  std::vector<float> sound;
  pa_sample_spec sound_spec{PA_SAMPLE_FLOAT32NE, kRate, 2};
  unsigned long buffers = 0;
  unsigned long chunks = 0; // as the server handed them over
  unsigned long chunk_bytes = 0;
  std::vector<std::size_t> first_chunks; // their lengths in frames
};

std::uint32_t le(const std::string& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

/// The samples of a PCM WAV file as interleaved floats; false when it is not one we read.
bool read_wav(const char* path, std::vector<float>& out, pa_sample_spec& spec) {
  std::ifstream in(path, std::ios::binary);
  const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0)
    return false;
  unsigned format = 0, channels = 0, rate = 0, bits = 0;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::size_t size = le(b, at + 4, 4);
    const std::size_t body = at + 8;
    if (size > b.size() - body)
      return false;
    if (b.compare(at, 4, "fmt ") == 0 && size >= 16) {
      format = le(b, body, 2);
      channels = le(b, body + 2, 2);
      rate = le(b, body + 4, 4);
      bits = le(b, body + 14, 2);
      if (format == 0xFFFE && size >= 26)
        format = le(b, body + 24, 2); // the extensible form's sub-format
    } else if (b.compare(at, 4, "data") == 0) {
      if (channels == 0 || rate == 0 ||
          !((format == 1 && bits == 16) || (format == 3 && bits == 32)))
        return false;
      const std::size_t width = bits / 8;
      for (std::size_t i = 0; i + width <= size; i += width) {
        const std::uint32_t v = le(b, body + i, static_cast<int>(width));
        if (width == 2) {
          out.push_back(static_cast<float>(static_cast<std::int16_t>(v)) / 32768.0F);
        } else {
          float f;
          std::memcpy(&f, &v, sizeof f);
          out.push_back(f);
        }
      }
      spec = {PA_SAMPLE_FLOAT32NE, rate, static_cast<std::uint8_t>(channels)};
      return !out.empty() && pa_sample_spec_valid(&spec);
    }
    at = body + size + (size & 1);
  }
  return false;
}

/// What a knock does: the sound from the start, at the playback stream's read index. Runs in the
/// capture callback, with the main loop locked.
void answer(Reference& r) {
  if (pa_stream_get_state(r.playback) != PA_STREAM_READY)
    return;
  pa_operation* flush = pa_stream_flush(r.playback, nullptr, nullptr);
  if (flush)
    pa_operation_unref(flush);
  pa_stream_write(r.playback, r.sound.data(), r.sound.size() * sizeof(float), nullptr, 0,
                  PA_SEEK_RELATIVE_ON_READ);
}

void on_buffer(Reference& r) {
  ++r.buffers;
  if (r.detector)
    thudwick::mic_data_callback(*r.detector, r.pending);
}

void on_read(pa_stream* stream, std::size_t, void* user) {
  auto& r = *static_cast<Reference*>(user);
  const void* data = nullptr;
  std::size_t bytes = 0;
  while (pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
    ++r.chunks;
    r.chunk_bytes += bytes;
    if (r.first_chunks.size() < 8)
      r.first_chunks.push_back(bytes / sizeof(float));
    const auto* samples = static_cast<const float*>(data);
    std::size_t count = bytes / sizeof(float);
    while (data && count > 0) {
      const std::size_t n = std::min(count, r.pending.size() - r.filled);
      std::memcpy(r.pending.data() + r.filled, samples, n * sizeof(float));
      r.filled += n;
      samples += n;
      count -= n;
      if (r.filled == r.pending.size()) {
        r.filled = 0;
        on_buffer(r);
      }
    }
    pa_stream_drop(stream);
  }
}

void on_state(pa_context*, void* user) {
  pa_threaded_mainloop_signal(static_cast<Reference*>(user)->loop, 0);
}

bool wait_ready(Reference& r, pa_stream* stream) {
  for (;;) {
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY)
      return true;
    if (!PA_STREAM_IS_GOOD(state))
      return false;
    pa_threaded_mainloop_wait(r.loop);
  }
}

void on_stream_state(pa_stream*, void* user) {
  pa_threaded_mainloop_signal(static_cast<Reference*>(user)->loop, 0);
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (std::strcmp(argv[1], "listen") != 0 && std::strcmp(argv[1], "answer") != 0)) {
    std::fprintf(stderr, "usage: %s listen|answer [fragment-ms] [sound.wav]\n", argv[0]);
    return 2;
  }
  Reference r;
  r.answer = std::strcmp(argv[1], "answer") == 0;
  if (argc > 2)
    r.fragment_ms = static_cast<unsigned>(std::max(1, std::atoi(argv[2])));
  if (argc > 3) {
    if (!read_wav(argv[3], r.sound, r.sound_spec)) {
      std::fprintf(stderr, "reference: %s is not a 16-bit or float PCM WAV file\n", argv[3]);
      return 2;
    }
  } else {
    for (unsigned i = 0; i < kRate * 15 / 100; ++i) {
      const float s = 0.5F * std::sin(2.0F * 3.14159265F * 600.0F * static_cast<float>(i) / kRate);
      r.sound.push_back(s);
      r.sound.push_back(s);
    }
  }
  std::signal(SIGTERM, [](int) { stop_requested = true; });
  std::signal(SIGINT, [](int) { stop_requested = true; });

  r.loop = pa_threaded_mainloop_new();
  r.context = pa_context_new(pa_threaded_mainloop_get_api(r.loop), "Thudwick reference");
  pa_context_set_state_callback(r.context, on_state, &r);
  if (pa_context_connect(r.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
      pa_threaded_mainloop_start(r.loop) < 0) {
    std::fprintf(stderr, "reference: cannot connect\n");
    return 1;
  }
  pa_threaded_mainloop_lock(r.loop);
  pa_context_state_t state;
  while ((state = pa_context_get_state(r.context)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state))
    pa_threaded_mainloop_wait(r.loop);
  if (state != PA_CONTEXT_READY) {
    std::fprintf(stderr, "reference: %s\n", pa_strerror(pa_context_errno(r.context)));
    return 1;
  }
  const pa_sample_spec mono{PA_SAMPLE_FLOAT32NE, kRate, 1};
  r.record = pa_stream_new(r.context, "reference microphone", &mono, nullptr);
  pa_stream_set_state_callback(r.record, on_stream_state, &r);
  pa_stream_set_read_callback(r.record, on_read, &r);
  pa_buffer_attr record_attr{};
  record_attr.maxlength = static_cast<std::uint32_t>(-1);
  record_attr.fragsize = static_cast<std::uint32_t>(kRate * r.fragment_ms / 1000 * sizeof(float));
  pa_stream_connect_record(r.record, nullptr, &record_attr, PA_STREAM_ADJUST_LATENCY);
  bool ok = wait_ready(r, r.record);
  if (ok && r.answer) {
    r.playback = pa_stream_new(r.context, "reference sound", &r.sound_spec, nullptr);
    pa_stream_set_state_callback(r.playback, on_stream_state, &r);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(30000, &r.sound_spec));
    attr.prebuf = 0;
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    pa_stream_connect_playback(r.playback, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr,
                               nullptr);
    ok = wait_ready(r, r.playback);
    r.detector = thudwick::MicDetector::make_context(
        thudwick::Settings{}.sensitivity, kCooldownMs,
        std::make_shared<const thudwick::SlapCallback>([&r](float) { answer(r); }), 1,
        std::make_shared<thudwick::SteadyClock>());
  }
  pa_threaded_mainloop_unlock(r.loop);
  if (!ok) {
    std::fprintf(stderr, "reference: a stream failed: %s\n",
                 pa_strerror(pa_context_errno(r.context)));
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  while (!stop_requested)
    pause();
  pa_threaded_mainloop_stop(r.loop);
  std::printf("buffers %lu, chunks %lu of %.0f frames on average; the first ones:", r.buffers,
              r.chunks,
              r.chunks ? static_cast<double>(r.chunk_bytes) / sizeof(float) / r.chunks : 0.0);
  for (const std::size_t frames : r.first_chunks)
    std::printf(" %zu", frames);
  std::printf("\n");
  return 0;
}
