// Sound figures: a Play posted to the sound thread until its first sample reaches the private
// sound server's output monitor (median and max over 20), the first knock after a mode change
// into a format not played yet, with and without the pack's formats readied ahead, rebuilding
// the shuffle playlist, and decoding throughput per format.

#include "platform/decoder.h"
#include "platform/linux/linux_platform.h"
#include "sound/sound_manager.h"
#include "sound/sound_player.h"
#include "sound/sound_thread.h"
#include "support/audio_fixtures.h"
#include "support/fake_audio_output.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace thudwick {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// Records the monitor of the default sink in this process with 2 ms fragments, and tells
/// when the first sound after arm() arrived.
class MonitorWatch {
public:
  MonitorWatch() {
    loop_ = pa_threaded_mainloop_new();
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "sound-bench monitor");
    pa_context_set_state_callback(
        context_,
        [](pa_context*, void* l) {
          pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0);
        },
        loop_);
    pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    pa_threaded_mainloop_start(loop_);
    pa_threaded_mainloop_lock(loop_);
    while (pa_context_get_state(context_) != PA_CONTEXT_READY &&
           PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
      pa_threaded_mainloop_wait(loop_);
    if (pa_context_get_state(context_) == PA_CONTEXT_READY) {
      const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 48000, 2};
      stream_ = pa_stream_new(context_, "monitor", &spec, nullptr);
      pa_stream_set_read_callback(stream_, &MonitorWatch::on_read, this);
      pa_buffer_attr attr{};
      attr.maxlength = static_cast<std::uint32_t>(-1);
      attr.fragsize = 48 * 2 * 2 * sizeof(float); // 2 ms
      pa_stream_connect_record(stream_, "out.monitor", &attr, PA_STREAM_ADJUST_LATENCY);
      ok_ = true;
    }
    pa_threaded_mainloop_unlock(loop_);
  }
  ~MonitorWatch() {
    pa_threaded_mainloop_lock(loop_);
    if (stream_) {
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }
  bool ok() const { return ok_; }
  void arm() {
    heard_.store(false);
    armed_.store(true);
  }
  /// The time of the first sound since arm(), or none within the limit.
  std::optional<Clock::time_point> wait(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (heard_.load())
        return Clock::time_point(Clock::duration(heard_at_.load()));
      std::this_thread::sleep_for(200us);
    }
    return std::nullopt;
  }

private:
  static void on_read(pa_stream* stream, std::size_t, void* user) {
    auto* self = static_cast<MonitorWatch*>(user);
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0) {
      if (bytes == 0)
        break;
      if (data && self->armed_.load() && !self->heard_.load()) {
        const auto* samples = static_cast<const float*>(data);
        for (std::size_t i = 0; i < bytes / sizeof(float); ++i)
          if (std::fabs(samples[i]) > 0.01F) {
            self->heard_at_.store(Clock::now().time_since_epoch().count());
            self->heard_.store(true);
            self->armed_.store(false);
            break;
          }
      }
      pa_stream_drop(stream);
    }
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  bool ok_ = false;
  std::atomic<bool> armed_{false};
  std::atomic<bool> heard_{false};
  std::atomic<Clock::rep> heard_at_{0};
};

/// The median and the worst of the knocks heard, or the bench's failure when none was.
void report_latencies(benchmark::State& state, std::vector<double>& latencies_ms) {
  std::sort(latencies_ms.begin(), latencies_ms.end());
  if (latencies_ms.empty()) {
    state.SkipWithError("nothing reached the monitor");
    return;
  }
  state.counters["median_ms"] = latencies_ms[latencies_ms.size() / 2];
  state.counters["max_ms"] = latencies_ms.back();
  state.counters["heard"] = static_cast<double>(latencies_ms.size());
}

void BM_PlayToFirstSampleAtTheMonitor(benchmark::State& state) {
  test::PulseServer server;
  if (!server.ok()) {
    state.SkipWithError(("no sound server: " + server.error()).c_str());
    return;
  }
  server.use_in_this_process();
  test::TempDir storage("thudwick-bench-sound");
  test::write_file(storage / "pain" / "click.wav",
                   test::as_string(test::level_wav(0.5F, 4800, 2, 48000)));
  SoundThreadOptions options;
  options.open_output = linux_platform().open_audio_output;
  options.open_decoder = linux_platform().open_decoder;
  auto created = SoundManager::create(storage.path().string(), std::move(options));
  if (!created) {
    state.SkipWithError(created.error().c_str());
    return;
  }
  auto manager = std::move(created).value();
  MonitorWatch watch;
  if (!watch.ok()) {
    state.SkipWithError("could not record the monitor");
    return;
  }
  manager->set_mode(SoundMode::of(SoundMode::Kind::pain));
  manager->select_sound(std::string("click.wav"));
  manager->has_sounds(SoundMode::sexy());
  std::vector<double> latencies_ms;
  for (auto _ : state) {
    latencies_ms.clear();
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(250ms); // the previous click has ended
      watch.arm();
      const auto posted = Clock::now();
      manager->play(0.9F);
      if (const auto heard = watch.wait(2s))
        latencies_ms.push_back(std::chrono::duration<double, std::milli>(*heard - posted).count());
    }
  }
  report_latencies(state, latencies_ms);
  manager.reset();
}
BENCHMARK(BM_PlayToFirstSampleAtTheMonitor)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

/// The program's output with its readying ahead switched off, to tell what readying brings.
class OutputWithoutReadying final : public AudioOutput {
public:
  explicit OutputWithoutReadying(std::unique_ptr<AudioOutput> inner) : inner_(std::move(inner)) {}
  Result<std::unique_ptr<AudioSink>> create_sink(const AudioFormat& format) override {
    return inner_->create_sink(format);
  }
  void prepare(const AudioFormat&) override {}

private:
  std::unique_ptr<AudioOutput> inner_;
};

/// The first knock half a second after a mode change into a pack whose format no stream has
/// played yet, on a fresh sound thread each round, until its first sample reaches the monitor
/// (median and max over 8), with the pack's formats readied at the rebuild or not.
void BM_FirstKnockAfterAModeChange(benchmark::State& state, test::SoundServerKind kind,
                                   bool readied) {
  test::PulseServer server(kind);
  if (!server.ok()) {
    state.SkipWithError(("no sound server: " + server.error()).c_str());
    return;
  }
  server.use_in_this_process();
  test::TempDir storage("thudwick-bench-sound");
  for (int i = 0; i < 10; ++i)
    test::write_file(storage / "custom" / ("k" + std::to_string(i) + ".wav"),
                     test::as_string(test::level_wav(0.5F, 2205, 1, 22050)));
  MonitorWatch watch;
  if (!watch.ok()) {
    state.SkipWithError("could not record the monitor");
    return;
  }
  std::vector<double> latencies_ms;
  for (auto _ : state) {
    for (int i = 0; i < 8; ++i) {
      SoundThreadOptions options;
      options.open_output = [readied]() -> Result<std::unique_ptr<AudioOutput>> {
        auto output = linux_platform().open_audio_output();
        if (!output || readied)
          return output;
        return std::unique_ptr<AudioOutput>(
            std::make_unique<OutputWithoutReadying>(std::move(output).value()));
      };
      options.open_decoder = linux_platform().open_decoder;
      options.print = [](const std::string&) {};
      auto created = SoundManager::create(storage.path().string(), std::move(options));
      if (!created) {
        state.SkipWithError(created.error().c_str());
        return;
      }
      auto manager = std::move(created).value();
      manager->has_sounds(SoundMode::sexy());
      std::this_thread::sleep_for(300ms);
      manager->set_mode(SoundMode::custom(""));
      manager->has_sounds(SoundMode::sexy());
      std::this_thread::sleep_for(500ms); // the knock comes a moment after the choice
      watch.arm();
      const auto posted = Clock::now();
      manager->play(0.9F);
      if (const auto heard = watch.wait(2s))
        latencies_ms.push_back(std::chrono::duration<double, std::milli>(*heard - posted).count());
      std::this_thread::sleep_for(200ms);
      manager.reset();
      std::this_thread::sleep_for(100ms);
    }
  }
  report_latencies(state, latencies_ms);
}
BENCHMARK_CAPTURE(BM_FirstKnockAfterAModeChange, pulseaudio_readied,
                  test::SoundServerKind::pulseaudio, true)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstKnockAfterAModeChange, pulseaudio_not_readied,
                  test::SoundServerKind::pulseaudio, false)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstKnockAfterAModeChange, pipewire_readied, test::SoundServerKind::pipewire,
                  true)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstKnockAfterAModeChange, pipewire_not_readied,
                  test::SoundServerKind::pipewire, false)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_ReloadShuffle(benchmark::State& state) {
  test::TempDir storage("thudwick-bench-sound");
  // A few user files beside the 92 built-in clips, as a user might have.
  for (const char* pack : {"sexy", "halo", "pain"})
    for (int i = 0; i < 5; ++i)
      test::write_file(storage / pack / ("mine-" + std::to_string(i) + ".wav"),
                       test::as_string(test::level_wav(0.1F, 24000)));
  auto audio = std::make_shared<test::FakeAudio>();
  auto created =
      SoundPlayer::create(storage.path(), audio->factory(), linux_platform().open_decoder,
                          std::mt19937_64(1), [](const std::string&) {});
  if (!created) {
    state.SkipWithError(created.error().c_str());
    return;
  }
  auto player = std::move(created).value();
  player->set_mode(SoundMode::of(SoundMode::Kind::shuffle));
  for (auto _ : state)
    player->reload();
  state.counters["clips"] = static_cast<double>(player->playlist().size());
}
BENCHMARK(BM_ReloadShuffle)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Decode(benchmark::State& state, test::SoundFileFormat format) {
  constexpr int kRate = 44100;
  const auto samples = test::sine_samples(440.0F, 0.5F, 10 * kRate, 2, kRate); // 10 s stereo
  const auto bytes = share_bytes(test::encode_sound(samples, 2, kRate, format));
  if (bytes->empty()) {
    state.SkipWithError("the encoder refused");
    return;
  }
  std::vector<float> buffer(4096 * 2);
  std::int64_t frames = 0;
  for (auto _ : state) {
    auto opened = open_decoder(bytes);
    if (!opened) {
      state.SkipWithError(opened.error().c_str());
      return;
    }
    auto decoder = std::move(opened).value();
    for (std::size_t n; (n = decoder->read(buffer)) > 0;)
      frames += static_cast<std::int64_t>(n);
  }
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_Decode, wav16, test::SoundFileFormat::wav16)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, flac, test::SoundFileFormat::flac)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, ogg_vorbis, test::SoundFileFormat::ogg_vorbis)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, mp3, test::SoundFileFormat::mp3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace thudwick
