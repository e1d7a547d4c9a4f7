// The audio output on libpulse's asynchronous API and a threaded main loop.
//
// One context lives as long as the output; each sink is one playback stream at its sounds' own
// rate and channel count in 32-bit floats. The stream pulls: its write callback, on the main
// loop's thread, decodes what the server asks for, multiplies by the factor and clamps. Every
// touch of a stream or a sink's queue from outside that thread happens under the main loop's
// lock, so no callback runs meanwhile; stopping disconnects the stream, which drops what the
// server has queued at once.

#include "platform/audio_output.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <fmt/format.h>

namespace thudwick {

namespace {

/// Buffered ahead of the device, per stream. A new sound is heard as soon as its first write
/// lands, whatever this is; it only has to ride out a busy machine without running dry.
constexpr int kTargetLatencyMs = 30;

class MainLoopLock {
public:
  explicit MainLoopLock(pa_threaded_mainloop* loop) : loop_(loop) {
    pa_threaded_mainloop_lock(loop_);
  }
  ~MainLoopLock() { pa_threaded_mainloop_unlock(loop_); }
  MainLoopLock(const MainLoopLock&) = delete;
  MainLoopLock& operator=(const MainLoopLock&) = delete;

private:
  pa_threaded_mainloop* loop_;
};

/// The main loop and the context, shared by the output and its sinks so that a sink that
/// outlives the output still has a loop to lock.
struct PulseCore {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  bool started = false;

  PulseCore() = default;
  PulseCore(const PulseCore&) = delete;
  PulseCore& operator=(const PulseCore&) = delete;
  ~PulseCore() {
    if (!loop)
      return;
    if (context) {
      MainLoopLock lock(loop);
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (started)
      pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
  }

  std::string context_error() const { return pa_strerror(pa_context_errno(context)); }
};

void on_context_state(pa_context*, void* user) {
  pa_threaded_mainloop_signal(static_cast<PulseCore*>(user)->loop, 0);
}

class PulseSink final : public AudioSink {
public:
  PulseSink(std::shared_ptr<PulseCore> core, pa_stream* stream, AudioFormat format)
      : core_(std::move(core)), stream_(stream), format_(format) {
    pa_stream_set_write_callback(stream_, &PulseSink::on_write, this);
  }
  ~PulseSink() override { stop(); }
  PulseSink(const PulseSink&) = delete;
  PulseSink& operator=(const PulseSink&) = delete;

  void set_volume(float factor) override { factor_.store(factor, std::memory_order_relaxed); }

  bool append(std::unique_ptr<Decoder> decoder) override {
    if (!decoder || decoder->format() != format_)
      return false;
    MainLoopLock lock(core_->loop);
    if (!stream_)
      return false;
    queue_.push_back(std::move(decoder));
    if (!connected_) {
      connected_ = true;
      const std::uint32_t frame = frame_bytes();
      pa_buffer_attr attr{};
      attr.maxlength = static_cast<std::uint32_t>(-1);
      attr.tlength =
          frame * static_cast<std::uint32_t>(format_.sample_rate * kTargetLatencyMs / 1000);
      // The server's default prebuffer (the whole target): the first write fills it at once,
      // and a stream that ran dry waits for data instead of skipping what comes late.
      attr.prebuf = static_cast<std::uint32_t>(-1);
      attr.minreq = static_cast<std::uint32_t>(-1);
      attr.fragsize = static_cast<std::uint32_t>(-1);
      if (pa_stream_connect_playback(stream_, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr,
                                     nullptr) < 0) {
        // The context went away between creating the sink and now: the sink stays silent.
        queue_.clear();
        return false;
      }
    } else if (pa_stream_get_state(stream_) == PA_STREAM_READY) {
      // The server asks only while it is being fed; a sink that had run dry starts itself.
      fill(pa_stream_writable_size(stream_));
    }
    return true;
  }

  void stop() override {
    MainLoopLock lock(core_->loop);
    if (!stream_)
      return;
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    if (connected_)
      pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    queue_.clear();
  }

private:
  std::uint32_t frame_bytes() const {
    return static_cast<std::uint32_t>(sizeof(float)) * static_cast<std::uint32_t>(format_.channels);
  }

  static void on_write(pa_stream*, std::size_t bytes, void* user) {
    static_cast<PulseSink*>(user)->fill(bytes);
  }

  /// Runs on the main loop's thread, or under its lock.
  void fill(std::size_t bytes) {
    if (bytes == static_cast<std::size_t>(-1))
      return;
    const std::size_t channels = static_cast<std::size_t>(format_.channels);
    std::size_t frames_wanted = bytes / frame_bytes();
    const float factor = factor_.load(std::memory_order_relaxed);
    while (frames_wanted > 0 && !queue_.empty()) {
      scratch_.resize(frames_wanted * channels);
      const std::size_t got = queue_.front()->read(scratch_);
      if (got == 0) {
        queue_.pop_front();
        if (queue_.empty()) {
          // The end of a sound, or a sound shorter than the prebuffer: play out what is queued.
          pa_operation* trigger = pa_stream_trigger(stream_, nullptr, nullptr);
          if (trigger)
            pa_operation_unref(trigger);
        }
        continue;
      }
      for (std::size_t i = 0; i < got * channels; ++i)
        scratch_[i] = std::fmin(std::fmax(scratch_[i] * factor, -1.0F), 1.0F);
      pa_stream_write(stream_, scratch_.data(), got * channels * sizeof(float), nullptr, 0,
                      PA_SEEK_RELATIVE);
      frames_wanted -= got;
    }
  }

  std::shared_ptr<PulseCore> core_;
  pa_stream* stream_;
  AudioFormat format_;
  std::atomic<float> factor_{1.0F};
  // Guarded by the main loop's lock.
  bool connected_ = false;
  std::deque<std::unique_ptr<Decoder>> queue_;
  std::vector<float> scratch_;
};

class PulseAudioOutput final : public AudioOutput {
public:
  explicit PulseAudioOutput(std::shared_ptr<PulseCore> core) : core_(std::move(core)) {}
  ~PulseAudioOutput() override {
    // Silences every stream at once, even of sinks that are still held somewhere.
    MainLoopLock lock(core_->loop);
    pa_context_disconnect(core_->context);
  }
  PulseAudioOutput(const PulseAudioOutput&) = delete;
  PulseAudioOutput& operator=(const PulseAudioOutput&) = delete;

  std::unique_ptr<AudioSink> create_sink(const AudioFormat& format, std::string& error) override {
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = static_cast<std::uint32_t>(std::max(format.sample_rate, 0));
    spec.channels = static_cast<std::uint8_t>(std::clamp(format.channels, 0, 255));
    if (format.channels > static_cast<int>(PA_CHANNELS_MAX) || !pa_sample_spec_valid(&spec)) {
      error = fmt::format("Unsupported sound format: {} Hz, {} channels", format.sample_rate,
                          format.channels);
      return nullptr;
    }
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);

    MainLoopLock lock(core_->loop);
    if (pa_context_get_state(core_->context) != PA_CONTEXT_READY) {
      error = core_->context_error();
      return nullptr;
    }
    pa_stream* stream = pa_stream_new(core_->context, "Thudwick sound", &spec, &map);
    if (!stream) {
      error = core_->context_error();
      return nullptr;
    }
    return std::make_unique<PulseSink>(core_, stream, format);
  }

private:
  std::shared_ptr<PulseCore> core_;
};

} // namespace

std::unique_ptr<AudioOutput> open_default_audio_output(std::string& error) {
  auto core = std::make_shared<PulseCore>();
  core->loop = pa_threaded_mainloop_new();
  if (!core->loop) {
    error = "Could not create the PulseAudio main loop";
    return nullptr;
  }
  core->context = pa_context_new(pa_threaded_mainloop_get_api(core->loop), "Thudwick");
  if (!core->context) {
    error = "Could not create a PulseAudio context";
    return nullptr;
  }
  pa_context_set_state_callback(core->context, on_context_state, core.get());
  if (pa_context_connect(core->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    error = core->context_error();
    return nullptr;
  }
  if (pa_threaded_mainloop_start(core->loop) < 0) {
    error = "Could not start the PulseAudio main loop";
    return nullptr;
  }
  core->started = true;
  {
    MainLoopLock lock(core->loop);
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(core->context);
      if (state == PA_CONTEXT_READY)
        break;
      if (!PA_CONTEXT_IS_GOOD(state)) {
        error = core->context_error();
        return nullptr;
      }
      pa_threaded_mainloop_wait(core->loop);
    }
  }
  return std::make_unique<PulseAudioOutput>(std::move(core));
}

} // namespace thudwick
