// Slap detection: the microphone detector's work per buffer, one accelerometer polling cycle
// (on a scripted sensor and on the IIO backend over a sysfs tree in a temporary folder), and
// the time from a knock entering the virtual microphone of the private sound server to the
// slap callback. Figures only; nothing is asserted.

#include "detect/accelerometer_detector.h"
#include "detect/mic_detector.h"
#include "platform/detect_signals.h"
#include "platform/linux/iio_accelerometer.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/pulse_audio_input.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace thudwick::test {
namespace {

using namespace std::chrono_literals;

// The lambda holds slaps by reference, so the counter must outlive every detector or loop given
// the callback; the float it receives is ignored.
SlapCallbackRef counting_callback(std::atomic<int>& slaps) {
  return std::make_shared<const SlapCallback>([&slaps](float) { ++slaps; });
}

/// 480 frames of quiet noise: the common case, every test of the buffer runs, none reports.
std::vector<float> quiet_noise(std::size_t samples) {
  std::vector<float> buffer(samples);
  // A fixed seed and a linear congruential step make every call return the same buffer, so runs
  // compare like with like.
  std::uint32_t seed = 7;
  for (auto& s : buffer) {
    seed = seed * 1664525U + 1013904223U;
    // The top 24 bits over 2^24 give [0, 1); less 0.5 and times 0.01, each sample lies in [-0.005,
    // 0.005).
    s = 0.01F * (static_cast<float>(seed >> 8) / static_cast<float>(1U << 24) - 0.5F);
  }
  return buffer;
}

void mic_data_callback_480_frames(benchmark::State& state) {
  const auto channels = static_cast<unsigned>(state.range(0));
  std::atomic<int> slaps{0};
  const auto context =
      MicDetector::make_context(0.075F, 750, counting_callback(slaps), channels, steady_clock());
  // Frames are interleaved at 480 per channel, so the stereo case hands the detector 960 samples
  // per call.
  const auto buffer = quiet_noise(480U * channels);
  // These untimed calls keep the start of a fresh context out of the measured loop.
  for (int i = 0; i < 20; ++i)
    mic_data_callback(context, buffer);
  for (auto _ : state)
    mic_data_callback(context, buffer);
  state.SetLabel(channels == 1 ? "mono" : "stereo");
}
// Each Arg becomes state.range(0), the channel count: 1 for mono, 2 for stereo.
BENCHMARK(mic_data_callback_480_frames)->Arg(1)->Arg(2);

/// Takes no time to sleep, so that a run of the loop measures the cycles themselves.
class NoSleepClock final : public Clock {
public:
  // Real time still advances, so the loop's timestamps keep moving while sleep_for returns at
  // once.
  time_point now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(duration) override {}
};

/// At rest, forever; posts the stop after `cycles` readings.
class RestingSensor final : public Accelerometer {
public:
  RestingSensor(Sender<StopSignal> stop, std::int64_t cycles)
      : stop_(std::move(stop)), left_(cycles) {}
  PlatformResult<AccelerometerReading> get_current_reading() override {
    // The stop is posted on the cycles-th reading only: with 2000, reading 2000 takes left_ to
    // zero, and any later readings go below zero without posting again.
    if (--left_ == 0)
      stop_.post(StopSignal{});
    return AccelerometerReading{0.01, -0.02, 0.99};
  }
  PlatformResult<std::uint32_t> minimum_report_interval() override { return 16U; }
  Result<void, PlatformError> set_report_interval(std::uint32_t) override { return {}; }

private:
  Sender<StopSignal> stop_;
  std::int64_t left_;
};

/// Wraps a sensor and posts the stop after `cycles` readings.
class StoppingSensor final : public Accelerometer {
public:
  StoppingSensor(std::unique_ptr<Accelerometer> inner, Sender<StopSignal> stop, std::int64_t cycles)
      : inner_(std::move(inner)), stop_(std::move(stop)), left_(cycles) {}
  PlatformResult<AccelerometerReading> get_current_reading() override {
    if (--left_ == 0)
      stop_.post(StopSignal{});
    return inner_->get_current_reading();
  }
  PlatformResult<std::uint32_t> minimum_report_interval() override {
    return inner_->minimum_report_interval();
  }
  Result<void, PlatformError> set_report_interval(std::uint32_t ms) override {
    return inner_->set_report_interval(ms);
  }

private:
  std::unique_ptr<Accelerometer> inner_;
  Sender<StopSignal> stop_;
  std::int64_t left_;
};

/// Each iteration runs the loop for 2000 cycles; "per_cycle" is the time of one cycle.
void run_cycles(
    benchmark::State& state,
    const std::function<std::unique_ptr<Accelerometer>(Sender<StopSignal>, std::int64_t)>& make) {
  constexpr std::int64_t kCycles = 2000;
  std::atomic<int> slaps{0};
  NoSleepClock clock;
  for (auto _ : state) {
    // A fresh channel and sensor are made per iteration, since each sensor posts its stop only
    // once.
    auto [stop_tx, stop_rx] = make_channel<StopSignal>();
    (void)accelerometer_loop(stop_rx, make(stop_tx, kCycles), counting_callback(slaps), 750, 0.075F,
                             clock);
  }
  // kIsRate with kInvert divides the elapsed time by iterations times 2000, giving the time of one
  // cycle; iterations of 4 ms each give 2 µs.
  state.counters["per_cycle"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kCycles),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void accelerometer_cycle_scripted_sensor(benchmark::State& state) {
  run_cycles(state, [](Sender<StopSignal> stop, std::int64_t cycles) {
    return std::make_unique<RestingSensor>(std::move(stop), cycles);
  });
}
BENCHMARK(accelerometer_cycle_scripted_sensor);

void accelerometer_cycle_iio_files(benchmark::State& state) {
  TempDir sys;
  // A sysfs-shaped tree: the device folder holds the name, the three raw axes, the scale and the
  // mount matrix, and bus/iio/devices links to it.
  const auto dir = sys / "devices/platform/accel/iio:device0";
  write_file(dir / "name", "accel_3d\n");
  write_file(dir / "in_accel_x_raw", "12\n");
  write_file(dir / "in_accel_y_raw", "-30\n");
  write_file(dir / "in_accel_z_raw", "1019\n");
  write_file(dir / "in_accel_scale", "0.009806650\n");
  write_file(dir / "in_accel_mount_matrix", "1, 0, 0; 0, -1, 0; 0, 0, 1\n");
  std::filesystem::create_directories(sys / "bus/iio/devices");
  // The link is relative, as in a real sysfs tree: from sys/bus/iio/devices, three levels up reach
  // the tree's root.
  std::filesystem::create_symlink("../../../devices/platform/accel/iio:device0",
                                  sys / "bus/iio/devices/iio:device0");
  IioAccelerometerProvider provider(sys.path());
  run_cycles(state, [&](Sender<StopSignal> stop, std::int64_t cycles) {
    // A new sensor is opened per iteration; value() presumes the provider finds the device built
    // above.
    auto sensor = provider.get_default();
    return std::make_unique<StoppingSensor>(std::move(sensor.value()), std::move(stop), cycles);
  });
}
BENCHMARK(accelerometer_cycle_iio_files);

/// A playback stream into the microphone's feed that writes silence, or a knock when asked,
/// and notes when the knock's first sample will reach the microphone: the moment of writing
/// plus the stream's latency, which covers everything written before it.
class MicFeed {
public:
  explicit MicFeed(std::string& error) {
    loop_ = pa_threaded_mainloop_new();
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "thudwick bench");
    pa_context_set_state_callback(
        context_,
        [](pa_context*, void* self) {
          pa_threaded_mainloop_signal(static_cast<MicFeed*>(self)->loop_, 0);
        },
        this);
    // On failure the constructor returns early with error set, and the destructor still runs with
    // stream_ null.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(loop_) < 0) {
      error = "cannot connect";
      return;
    }
    pa_threaded_mainloop_lock(loop_);
    // pa_threaded_mainloop_wait releases the lock while it sleeps, so the loop thread can move the
    // context forward and signal through the state callback.
    while (PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) &&
           pa_context_get_state(context_) != PA_CONTEXT_READY)
      pa_threaded_mainloop_wait(loop_);
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 48000, 1};
    stream_ = pa_context_get_state(context_) == PA_CONTEXT_READY
                  ? pa_stream_new(context_, "knocks", &spec, nullptr)
                  : nullptr;
    if (stream_) {
      pa_stream_set_write_callback(
          stream_,
          [](pa_stream*, std::size_t bytes, void* self) {
            static_cast<MicFeed*>(self)->fill(bytes);
          },
          this);
      pa_buffer_attr attr{};
      attr.maxlength = static_cast<std::uint32_t>(-1);
      // 480 floats are 10 ms at 48000 Hz mono; prebuf 0 lets playback start without a full buffer
      // first.
      attr.tlength = 480 * sizeof(float);
      attr.prebuf = 0;
      attr.minreq = static_cast<std::uint32_t>(-1);
      attr.fragsize = static_cast<std::uint32_t>(-1);
      // ADJUST_LATENCY has the server aim the whole latency at tlength, and the timing flags keep
      // timing data updated for pa_stream_get_latency in fill.
      const auto flags = static_cast<pa_stream_flags_t>(
          PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
      if (pa_stream_connect_playback(stream_, "micfeed", &attr, flags, nullptr, nullptr) < 0)
        error = "cannot play into micfeed";
    } else {
      error = "cannot create a stream";
    }
    pa_threaded_mainloop_unlock(loop_);
  }
  ~MicFeed() {
    // The loop thread stops first, so no write callback runs while the stream and context are
    // released.
    pa_threaded_mainloop_stop(loop_);
    if (stream_) {
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    pa_threaded_mainloop_free(loop_);
  }

  void knock() {
    std::lock_guard lock(mutex_);
    // A new knock replaces any unwritten one and clears the old entry time, so entered() reports
    // only this knock, once fill has written it.
    pending_ = knock_burst();
    entered_.reset();
  }
  std::optional<std::chrono::steady_clock::time_point> entered() {
    std::lock_guard lock(mutex_);
    return entered_;
  }

private:
  void fill(std::size_t bytes) {
    // Runs on the loop thread for each write request; the zeros keep the stream fed between
    // knocks.
    std::vector<float> samples(bytes / sizeof(float), 0.0F);
    {
      std::lock_guard lock(mutex_);
      if (!pending_.empty()) {
        pa_usec_t latency = 0;
        int negative = 0;
        // On error or a negative latency, the entry time falls back to the moment of writing.
        if (pa_stream_get_latency(stream_, &latency, &negative) != 0 || negative)
          latency = 0;
        entered_ = std::chrono::steady_clock::now() + std::chrono::microseconds(latency);
        // Only as many knock samples as the request holds are written; clearing pending_ drops any
        // remainder.
        std::copy_n(pending_.begin(), std::min(pending_.size(), samples.size()), samples.begin());
        pending_.clear();
      }
    }
    pa_stream_write(stream_, samples.data(), samples.size() * sizeof(float), nullptr, 0,
                    PA_SEEK_RELATIVE);
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  // Guards pending_ and entered_, which the bench thread sets and reads while fill runs on the
  // loop thread.
  std::mutex mutex_;
  std::vector<float> pending_;
  std::optional<std::chrono::steady_clock::time_point> entered_;
};

void knock_to_callback_latency_real_server(benchmark::State& state) {
  PulseServer server;
  if (!server.ok()) {
    state.SkipWithError(server.error().c_str());
    return;
  }
  server.use_in_this_process();
  std::mutex mutex;
  std::optional<std::chrono::steady_clock::time_point> fired;
  auto callback = std::make_shared<const SlapCallback>([&](float) {
    std::lock_guard lock(mutex);
    fired = std::chrono::steady_clock::now();
  });
  DetectorBackends backends = DetectorBackends::from_platform(linux_platform());
  // The platform's audio backend is replaced by a PulseAudioInputHost; the other backends stay as
  // the platform gives them.
  backends.audio = std::make_shared<PulseAudioInputHost>();
  std::string error;
  MicFeed feed(error);
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  Detector detector = MicDetector::start(0.075F, 200, callback, backends);
  std::this_thread::sleep_for(400ms); // warm-up: 20 buffers of 10 ms
  std::vector<double> latencies_ms;
  for (auto _ : state) {
    for (int knock = 0; knock < 20; ++knock) {
      {
        std::lock_guard lock(mutex);
        // Cleared before each knock, so the wait below sees only this knock's callback.
        fired.reset();
      }
      feed.knock();
      std::optional<std::chrono::steady_clock::time_point> at;
      // Polls every 10 ms, at most 100 times, so a missed knock costs about one second.
      for (int wait = 0; wait < 100 && !at; ++wait) {
        std::this_thread::sleep_for(10ms);
        std::lock_guard lock(mutex);
        at = fired;
      }
      const auto entered = feed.entered();
      // A knock counts only when both times exist; its latency runs from the first sample's
      // arrival at the microphone to the callback.
      if (at && entered)
        latencies_ms.push_back(std::chrono::duration<double, std::milli>(*at - *entered).count());
      std::this_thread::sleep_for(300ms); // past the 200 ms ignore window
    }
  }
  // Stopped before the function returns, since the callback writes mutex and fired in this stack
  // frame.
  stop_detector(detector);
  std::sort(latencies_ms.begin(), latencies_ms.end());
  if (latencies_ms.empty()) {
    state.SkipWithError("no knock was detected");
    return;
  }
  state.counters["knocks_heard"] = static_cast<double>(latencies_ms.size());
  // The upper middle of the sorted list: with 20 latencies, index 10.
  state.counters["median_ms"] = latencies_ms[latencies_ms.size() / 2];
  state.counters["max_ms"] = latencies_ms.back();
}
BENCHMARK(knock_to_callback_latency_real_server)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace thudwick::test
