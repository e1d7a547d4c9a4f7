#include "platform/linux/pulse_audio_input.h"

#include "platform/linux/linux_platform.h"
#include "platform/linux/pulse_context.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace thudwick {

namespace {

SampleFormat sample_format_of(pa_sample_format_t format) {
  switch (format) {
  case PA_SAMPLE_U8:
    return SampleFormat::u8;
  case PA_SAMPLE_S16LE:
  case PA_SAMPLE_S16BE:
    return SampleFormat::i16;
  case PA_SAMPLE_S24LE:
  case PA_SAMPLE_S24BE:
  case PA_SAMPLE_S24_32LE:
  case PA_SAMPLE_S24_32BE:
    return SampleFormat::i24;
  case PA_SAMPLE_S32LE:
  case PA_SAMPLE_S32BE:
    return SampleFormat::i32;
  case PA_SAMPLE_FLOAT32LE:
  case PA_SAMPLE_FLOAT32BE:
    return SampleFormat::f32;
  default:
    return SampleFormat::unknown;
  }
}

constexpr unsigned kBuffersPerSecond = 100; // 10 ms

/// One record stream. Everything here is touched only with the main loop locked.
class PulseInputStream final : public AudioInputStream {
public:
  PulseInputStream(std::shared_ptr<PulseContext> connection, AudioDataCallback on_data,
                   AudioErrorCallback on_error)
      : connection_(std::move(connection)), on_data_(std::move(on_data)),
        on_error_(std::move(on_error)) {}

  ~PulseInputStream() override { close(); }

  /// Creates the stream and connects it to the source. What it captures reaches `on_data` once
  /// play() has been called.
  Result<void> connect(const std::string& source, const AudioStreamConfig& config) {
    PulseLoopLock lock(connection_->loop());
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, config.sample_rate,
                        static_cast<std::uint8_t>(config.channels)};
    if (!pa_sample_spec_valid(&spec))
      return failure(std::string("the device does not support the requested configuration"));
    stream_ = pa_stream_new(connection_->context(), "Thudwick microphone", &spec, nullptr);
    if (!stream_)
      return failure(connection_->last_error());
    const unsigned frames_per_buffer = std::max(1U, config.sample_rate / kBuffersPerSecond);
    pending_.assign(static_cast<std::size_t>(frames_per_buffer) * config.channels, 0.0F);
    filled_ = 0;

    pa_stream_set_state_callback(stream_, &PulseInputStream::on_state, this);
    pa_stream_set_read_callback(stream_, &PulseInputStream::on_read, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    // One buffer per fragment: PulseAudio and PipeWire both hand a record stream fragments of
    // exactly this size, so every buffer goes to the detector in the callback that brings its
    // last frame. Smaller fragments gained nothing measurable here and doubled the wake-ups of
    // this program and of the server.
    attr.fragsize = static_cast<std::uint32_t>(pending_.size() * sizeof(float));
    // Running from the start rather than connected corked and uncorked by play(): on PipeWire's
    // pulse layer a record stream that was uncorked costs its client about a quarter more per
    // buffer for as long as it runs, measured against one that never was. Until play() what
    // arrives is dropped.
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0)
      return failure(connection_->last_error());
    pa_stream_state_t state;
    while ((state = pa_stream_get_state(stream_)) != PA_STREAM_READY && PA_STREAM_IS_GOOD(state))
      pa_threaded_mainloop_wait(connection_->loop());
    if (state != PA_STREAM_READY)
      return failure(connection_->last_error());
    connected_ = true;
    return {};
  }

  Result<void> play() override {
    PulseLoopLock lock(connection_->loop());
    if (!stream_ || !connected_)
      return failure(std::string("the stream is closed"));
    if (pa_stream_get_state(stream_) != PA_STREAM_READY)
      return failure(connection_->last_error());
    if (!delivering_) {
      // The first buffer begins with the next chunk the server sends.
      delivering_ = true;
      filled_ = 0;
    }
    return {};
  }

  void close() override {
    if (!connection_)
      return;
    {
      PulseLoopLock lock(connection_->loop());
      if (stream_) {
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
      }
    }
    // Callbacks run with the loop locked, so none is running now and none will run again.
    connection_.reset();
  }

private:
  static void on_state(pa_stream* stream, void* data) {
    auto* self = static_cast<PulseInputStream*>(data);
    pa_threaded_mainloop_signal(self->connection_->loop(), 0);
    if (self->connected_ && pa_stream_get_state(stream) == PA_STREAM_FAILED)
      self->on_error_(self->connection_->last_error());
  }

  static void on_read(pa_stream* stream, std::size_t readable, void* data) {
    auto* self = static_cast<PulseInputStream*>(data);
    const void* bytes = nullptr;
    std::size_t length = 0;
    // Every libpulse call costs a fork check (a system call). The callback is told how much is
    // queued, and only this thread adds to the queue, so reading stops when that much is taken
    // instead of peeking once more to find the queue empty. What is left over, should the
    // library ever report less, is reported again with the next callback.
    while (readable > 0 && pa_stream_peek(stream, &bytes, &length) == 0 && length > 0) {
      // A hole (no data for a stretch) is skipped.
      if (bytes && self->delivering_)
        self->take(static_cast<const float*>(bytes), length / sizeof(float));
      pa_stream_drop(stream);
      readable -= std::min(readable, length);
    }
  }

  /// Gathers samples into buffers of 10 ms and hands each one on when it is full.
  void take(const float* samples, std::size_t count) {
    while (count > 0) {
      if (filled_ == 0 && count >= pending_.size()) {
        // A whole buffer within the server's chunk (the usual case, the fragments being one
        // buffer long) goes to the detector where it lies, without a copy.
        on_data_(std::span<const float>(samples, pending_.size()));
        samples += pending_.size();
        count -= pending_.size();
        continue;
      }
      const std::size_t room = pending_.size() - filled_;
      const std::size_t n = std::min(room, count);
      std::copy(samples, samples + n, pending_.begin() + static_cast<std::ptrdiff_t>(filled_));
      filled_ += n;
      samples += n;
      count -= n;
      if (filled_ == pending_.size()) {
        filled_ = 0;
        on_data_(std::span<const float>(pending_.data(), pending_.size()));
      }
    }
  }

  std::shared_ptr<PulseContext> connection_;
  AudioDataCallback on_data_;
  AudioErrorCallback on_error_;
  pa_stream* stream_ = nullptr;
  bool connected_ = false;
  bool delivering_ = false; // play() was called
  std::vector<float> pending_;
  std::size_t filled_ = 0;
};

class PulseInputDevice final : public AudioInputDevice {
public:
  PulseInputDevice(std::shared_ptr<PulseContext> connection, std::string source,
                   std::string description, pa_sample_spec spec)
      : connection_(std::move(connection)), source_(std::move(source)),
        description_(std::move(description)), spec_(spec) {}

  Result<std::string> name() override { return description_.empty() ? source_ : description_; }

  Result<AudioInputConfig> default_input_config() override {
    if (!pa_sample_spec_valid(&spec_))
      return failure(std::string("the source has no valid sample format"));
    AudioInputConfig config;
    config.channels = spec_.channels;
    config.sample_rate = spec_.rate;
    config.sample_format = sample_format_of(spec_.format);
    return config;
  }

  Result<std::unique_ptr<AudioInputStream>>
  build_input_stream(const AudioStreamConfig& config, AudioDataCallback on_data,
                     AudioErrorCallback on_error) override {
    auto stream =
        std::make_unique<PulseInputStream>(connection_, std::move(on_data), std::move(on_error));
    if (auto connected = stream->connect(source_, config); !connected)
      return failure(std::move(connected).error());
    return std::unique_ptr<AudioInputStream>(std::move(stream));
  }

private:
  std::shared_ptr<PulseContext> connection_;
  std::string source_;
  std::string description_;
  pa_sample_spec spec_;
};

struct SourceQuery {
  PulseContext* connection;
  std::string name;
  std::string description;
  pa_sample_spec spec{};
  bool found = false;
};

} // namespace

std::unique_ptr<AudioInputDevice> PulseAudioInputHost::default_input_device() {
  auto connected = PulseContext::connect();
  if (!connected)
    return nullptr;
  std::shared_ptr<PulseContext> connection = std::move(connected).value();
  SourceQuery query{connection.get(), {}, {}, {}, false};
  {
    PulseLoopLock lock(connection->loop());
    connection->wait_for(pa_context_get_server_info(
        connection->context(),
        [](pa_context*, const pa_server_info* info, void* data) {
          auto* q = static_cast<SourceQuery*>(data);
          if (info && info->default_source_name)
            q->name = info->default_source_name;
          pa_threaded_mainloop_signal(q->connection->loop(), 0);
        },
        &query));
    if (query.name.empty())
      return nullptr;
    connection->wait_for(pa_context_get_source_info_by_name(
        connection->context(), query.name.c_str(),
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
          auto* q = static_cast<SourceQuery*>(data);
          if (eol == 0 && info) {
            q->found = true;
            q->description = info->description ? info->description : "";
            q->spec = info->sample_spec;
          }
          pa_threaded_mainloop_signal(q->connection->loop(), 0);
        },
        &query));
  }
  if (!query.found)
    return nullptr;
  return std::make_unique<PulseInputDevice>(std::move(connection), std::move(query.name),
                                            std::move(query.description), query.spec);
}

std::shared_ptr<AudioInputHost> default_audio_input_host() {
  return std::make_shared<PulseAudioInputHost>();
}

} // namespace thudwick
