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

// While the server is away a new connection is tried after 250 ms, then every 500 ms: capture
// comes back within half a second of the server, and an absent server costs a failed connect
// (a refused socket) twice a second.
constexpr pa_usec_t kFirstRetry = 250 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kLongestRetry = 500 * PA_USEC_PER_MSEC;

/// One record stream. Everything here is touched only with the main loop locked.
///
/// When the server goes away the stream dies with its context, and it is replaced: on the same
/// main loop (so every callback still comes from one thread) a new context is connected, and
/// once it is ready a new record stream of the same format on the server's default source. The
/// loss is told to the error callback once, however many attempts fail after it; the restored
/// callback runs before the first buffer of the new stream.
class PulseInputStream final : public AudioInputStream {
public:
  PulseInputStream(std::shared_ptr<PulseContext> connection, AudioDataCallback on_data,
                   AudioErrorCallback on_error, AudioRestoredCallback on_restored)
      : connection_(std::move(connection)), context_(connection_->context()),
        on_data_(std::move(on_data)), on_error_(std::move(on_error)),
        on_restored_(std::move(on_restored)) {}

  ~PulseInputStream() override { close(); }
  PulseInputStream(const PulseInputStream&) = delete;
  PulseInputStream& operator=(const PulseInputStream&) = delete;

  /// Creates the stream and connects it to the source. What it captures reaches `on_data` once
  /// play() has been called.
  Result<void> connect(const std::string& source, const AudioStreamConfig& config) {
    PulseLoopLock lock(connection_->loop());
    spec_ = pa_sample_spec{PA_SAMPLE_FLOAT32NE, config.sample_rate,
                           static_cast<std::uint8_t>(config.channels)};
    if (!pa_sample_spec_valid(&spec_))
      return failure(std::string("the device does not support the requested configuration"));
    const unsigned frames_per_buffer = std::max(1U, config.sample_rate / kBuffersPerSecond);
    pending_.assign(static_cast<std::size_t>(frames_per_buffer) * config.channels, 0.0F);
    filled_ = 0;
    if (!open_stream(source.c_str()))
      return failure(last_error());
    pa_stream_state_t state;
    while ((state = pa_stream_get_state(stream_)) != PA_STREAM_READY && PA_STREAM_IS_GOOD(state))
      pa_threaded_mainloop_wait(connection_->loop());
    if (state != PA_STREAM_READY)
      return failure(last_error());
    phase_ = Phase::live;
    return {};
  }

  Result<void> play() override {
    if (!connection_)
      return failure(std::string("the stream is closed"));
    PulseLoopLock lock(connection_->loop());
    if (phase_ == Phase::connecting) // connect() failed
      return failure(std::string("the stream is closed"));
    // While the server is away the stream is as good as playing: it delivers again once the
    // server is back.
    if (phase_ == Phase::live && pa_stream_get_state(stream_) != PA_STREAM_READY)
      return failure(last_error());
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
      if (retry_) {
        pa_threaded_mainloop_get_api(connection_->loop())->time_free(retry_);
        retry_ = nullptr;
      }
      drop_stream();
      drop_own_context();
    }
    // Callbacks run with the loop locked, so none is running now and none will run again.
    connection_.reset();
  }

private:
  enum class Phase : std::uint8_t {
    connecting, // the first connect, which waits for the stream itself
    live,       // the stream captures, or failed with the server still there
    waiting,    // the server went away: the next attempt is due when `retry_` fires
    reconnecting_context,
    reconnecting_stream,
  };

  std::string last_error() const { return pa_strerror(pa_context_errno(context_)); }

  /// A new record stream on `context_`; false when it could not even be asked for.
  bool open_stream(const char* source) {
    stream_ = pa_stream_new(context_, "Thudwick microphone", &spec_, nullptr);
    if (!stream_)
      return false;
    pa_stream_set_state_callback(stream_, &PulseInputStream::on_stream_state, this);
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
    return pa_stream_connect_record(stream_, source, &attr, PA_STREAM_ADJUST_LATENCY) == 0;
  }

  void drop_stream() {
    if (!stream_)
      return;
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  /// The context of a reconnect; the first one belongs to `connection_` and stays with it.
  void drop_own_context() {
    if (context_ == connection_->context())
      return;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = connection_->context();
  }

  /// Schedules the next attempt to connect, unless one is already due.
  void retry_later() {
    phase_ = Phase::waiting;
    if (retry_)
      return;
    // The first context's clock: it is the loop's, and that context lives as long as the loop.
    retry_ = pa_context_rttime_new(connection_->context(), pa_rtclock_now() + retry_delay_,
                                   &PulseInputStream::on_retry, this);
    retry_delay_ = std::min(retry_delay_ * 2, kLongestRetry);
  }

  /// A new context on the loop; the stream follows once it is ready.
  void reconnect() {
    drop_stream();
    drop_own_context();
    pa_context* fresh =
        pa_context_new(pa_threaded_mainloop_get_api(connection_->loop()), "Thudwick");
    if (!fresh) {
      retry_later();
      return;
    }
    context_ = fresh;
    phase_ = Phase::reconnecting_context;
    pa_context_set_state_callback(context_, &PulseInputStream::on_context_state, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      retry_later();
  }

  static void on_retry(pa_mainloop_api* api, pa_time_event* event, const struct timeval*,
                       void* data) {
    auto* self = static_cast<PulseInputStream*>(data);
    api->time_free(event);
    self->retry_ = nullptr;
    self->reconnect();
  }

  static void on_context_state(pa_context* context, void* data) {
    auto* self = static_cast<PulseInputStream*>(data);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY && self->phase_ == Phase::reconnecting_context) {
      // The server's default source now: after a restart it is what a new start would take.
      if (self->open_stream(nullptr))
        self->phase_ = Phase::reconnecting_stream;
      else
        self->retry_later();
    } else if (!PA_CONTEXT_IS_GOOD(state) && self->phase_ != Phase::live) {
      // A context that dies once its stream runs is the stream's loss, told by the stream.
      self->retry_later();
    }
  }

  static void on_stream_state(pa_stream* stream, void* data) {
    auto* self = static_cast<PulseInputStream*>(data);
    pa_threaded_mainloop_signal(self->connection_->loop(), 0);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    switch (self->phase_) {
    case Phase::connecting:
      return; // connect() waits for the outcome
    case Phase::live:
      if (PA_STREAM_IS_GOOD(state))
        return;
      if (PA_CONTEXT_IS_GOOD(pa_context_get_state(self->context_))) {
        // The server is there but ended this stream: reported, and nothing else happens.
        if (state == PA_STREAM_FAILED)
          self->on_error_(self->last_error());
        return;
      }
      self->on_error_(self->last_error());
      self->retry_delay_ = kFirstRetry;
      self->retry_later();
      return;
    case Phase::reconnecting_stream:
      if (state == PA_STREAM_READY) {
        self->phase_ = Phase::live;
        self->restored_ = true;
        self->filled_ = 0; // a buffer begun before the loss is not finished with new samples
      } else if (!PA_STREAM_IS_GOOD(state)) {
        self->retry_later();
      }
      return;
    case Phase::waiting:
    case Phase::reconnecting_context:
      return;
    }
  }

  static void on_read(pa_stream* stream, std::size_t readable, void* data) {
    auto* self = static_cast<PulseInputStream*>(data);
    if (self->restored_) {
      // Said when capture is back indeed: on PipeWire a ready stream may wait a moment for its
      // link to the source.
      self->restored_ = false;
      self->on_restored_();
    }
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

  std::shared_ptr<PulseContext> connection_; // the loop, and the first context
  pa_context* context_;                      // the stream's: the first one, or a reconnect's
  AudioDataCallback on_data_;
  AudioErrorCallback on_error_;
  AudioRestoredCallback on_restored_;
  pa_stream* stream_ = nullptr;
  pa_sample_spec spec_{};
  Phase phase_ = Phase::connecting;
  pa_time_event* retry_ = nullptr;
  pa_usec_t retry_delay_ = kFirstRetry;
  bool restored_ = false;   // the next read is the first since the server came back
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
                     AudioErrorCallback on_error, AudioRestoredCallback on_restored) override {
    auto stream = std::make_unique<PulseInputStream>(connection_, std::move(on_data),
                                                     std::move(on_error), std::move(on_restored));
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
