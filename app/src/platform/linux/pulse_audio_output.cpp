// The audio output on libpulse's asynchronous API and a threaded main loop.
//
// A new playback stream is slow to start on some servers: PipeWire's session manager links it
// first, and a sound on a new stream is heard 20-50 ms late there. So the output keeps one
// stream open for each format it has played (rate and channel count, 32-bit floats), and a
// sink is a handle on the stream of its format. The stream has no prebuffer: once it ran dry
// it plays silence and a new sound is written at its read index, so it is heard with the next
// block the server mixes. Behind that first write the server keeps up to two seconds of the
// sound queued, so that a busy machine, which may keep the thread that writes it from running
// for a good part of a second, does not starve it; stopping a sink drops what is queued, and
// the next sound again starts at the read index. A stream that stays idle is corked, which
// costs neither the program nor the server anything; uncorking it is far quicker than making a
// new one.
//
// The thread that plays sounds and the main loop's thread are the road from a knock to its
// sound: where the system allows it, both run at a modest real-time priority, so that a busy
// machine does not make a knock wait for a processor twice.
//
// While a stream plays silence the server asks for all it plays, and asks for nothing more
// until that much has come. Written out, that would queue seconds of sound at the server,
// beyond the few megabytes its queue holds: PulseAudio refuses what does not fit and leaves a
// gap, PipeWire's ring buffer wraps over the start of the sound. So what the server is owed
// is settled by moving the write index on (settle_owed), and no write is larger than the queue
// the server keeps for the stream.
//
// The stream pulls: its write callback, on the main loop's thread, decodes what the server asks
// for, multiplies by the factor and clamps. Every touch of a stream or its queue from outside
// that thread happens under the main loop's lock, so no callback runs meanwhile.
//
// When the server goes away the context dies; the next sink asked for connects anew.

#include "platform/audio_output.h"
#include "platform/linux/linux_platform.h"

#include "platform/linux/pulse_context.h"

#include <pulse/pulseaudio.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <deque>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>

namespace thudwick {

namespace {

/// The first write of a sound, at the read index, right away: what the server plays while it
/// asks for the rest. Its quarter is how often the server asks, and how far ahead of the device
/// the server mixes: a sound written at the read index is heard that much later.
constexpr int kTargetLatencyMs = 30;

/// How much of a sound the server keeps queued while it plays, asking for more every quarter of
/// the first write. A new sound still starts at the read index, whatever is queued (stopping a
/// sink drops it); this only lets a long sound ride out a busy machine, where the thread that
/// writes it may wait far longer than a block for a processor.
constexpr int kQueuedAheadMs = 2000;

/// Bounds the queue of a stream of many channels at a high rate: the servers keep at most 4 MiB
/// for a stream and refuse (PulseAudio) or wrap over (PipeWire) what goes beyond.
constexpr std::uint32_t kQueuedAheadMaxBytes = 2U << 20U;

/// The most one write callback decodes: the server asks for the whole queue at a sound's start,
/// and the main loop's lock, which the next sound waits for, is held while it is decoded. The
/// server asks again every few milliseconds, so the queue fills within a few of them.
constexpr int kFillStepMs = 100;

/// How far the clock must say the server played past the last write before the sound goes on
/// at the read index: more than a write can take to reach a server on a busy machine.
constexpr int kPlayedPastMs = 100;

/// How long an idle stream keeps running before it is corked. A sound on a running stream is
/// heard with the next block; one on a corked stream waits for the server to resume it too.
/// Knocks tend to come in runs, so a stream stays ready for a while after its last sound.
constexpr pa_usec_t kKeepRunningUs = 10 * PA_USEC_PER_SEC;

/// The real-time priority of the threads on a knock's road: low among real-time threads (the
/// sound server's own run higher), above every ordinary one.
constexpr int kRealtimePriority = 5;

/// Raises the calling thread to a modest real-time priority where the system allows it (a
/// capability, or a real-time limit for the user); where it does not, to a higher ordinary
/// priority if that is allowed, and otherwise it stays as it was. A child process starts with
/// an ordinary priority again.
void raise_thread_priority() {
  sched_param param{};
  param.sched_priority = kRealtimePriority;
  if (sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0)
    return;
  // The nice value is the thread's own under Linux: it moves no other thread of the process.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -10);
}

void unref_operation(pa_operation* operation) {
  if (operation)
    pa_operation_unref(operation);
}

struct PulseCore;

/// One playback stream kept open for one format. The sink that owns it now is the one whose
/// sound it plays; a new sink of the same format takes it over. Guarded by the loop's lock.
class KeptStream {
public:
  KeptStream(PulseCore& core, pa_stream* stream, AudioFormat format)
      : core_(core), stream_(stream), format_(format) {}
  KeptStream(const KeptStream&) = delete;
  KeptStream& operator=(const KeptStream&) = delete;

  bool connect();
  /// Stops the stream for good; the sinks still holding it stay silent.
  void release();

  bool alive() const { return stream_ && PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)); }
  const AudioFormat& format() const { return format_; }

  std::uint64_t take_over() {
    drop();
    return ++owner_;
  }
  bool owned_by(std::uint64_t sink) const { return owner_ == sink; }

  void set_factor(float factor) { factor_ = factor; }

  /// A stream opened ahead of its first sound is idle from the start, and corks as one would.
  void idle_from_now() {
    if (queue_.empty() && !playing_)
      schedule_cork();
  }

  /// The first decoder after a take-over starts a new sound at the read index.
  bool append(std::unique_ptr<Decoder> decoder) {
    if (!alive())
      return false;
    const bool starts = queue_.empty();
    queue_.push_back(std::move(decoder));
    if (!starts)
      return true;
    if (pa_stream_get_state(stream_) == PA_STREAM_READY)
      start_sound();
    else
      start_on_read_ = true; // a stream still connecting asks for its first data once ready
    return true;
  }

  /// Silences the stream at once; what was queued, here and at the server, is dropped.
  void drop() {
    if (queue_.empty() && !playing_)
      return;
    queue_.clear();
    start_on_read_ = false;
    playing_ = false;
    if (alive())
      flush_at_server();
    schedule_cork();
  }

private:
  std::uint32_t frame_bytes() const {
    return static_cast<std::uint32_t>(sizeof(float)) * static_cast<std::uint32_t>(format_.channels);
  }
  std::uint32_t bytes_of_ms(int ms) const {
    return frame_bytes() * static_cast<std::uint32_t>(format_.sample_rate * ms / 1000);
  }
  std::uint32_t target_bytes() const { return bytes_of_ms(kTargetLatencyMs); }
  /// How often the server asks for more: a quarter of the first write, in whole frames rounded
  /// up (see connect()).
  std::size_t step_frames() const {
    constexpr std::size_t kQuartersOfMsPerSecond = 4000;
    return (static_cast<std::size_t>(format_.sample_rate) *
                static_cast<std::size_t>(kTargetLatencyMs) +
            kQuartersOfMsPerSecond - 1) /
           kQuartersOfMsPerSecond;
  }
  std::uint32_t queued_ahead_bytes() const {
    return std::min(bytes_of_ms(kQueuedAheadMs),
                    kQueuedAheadMaxBytes / frame_bytes() * frame_bytes());
  }

  void start_sound() {
    // What an earlier sound left at the server goes; the new one begins where the server reads.
    flush_at_server();
    start_on_read_ = true;
    ran_dry_ = false;
    if (pa_stream_is_corked(stream_) == 1)
      unref_operation(pa_stream_cork(stream_, 0, nullptr, nullptr));
    cancel_cork();
    // Right now, a whole target's worth: waiting for the server to ask would cost a round trip.
    fill(target_bytes());
  }

  /// What the server keeps queued for this stream ahead of where it reads.
  std::size_t server_tlength() const {
    const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream_);
    return attr && attr->tlength != static_cast<std::uint32_t>(-1) ? attr->tlength : target_bytes();
  }

  /// Drops what the server holds of the stream. What it is owed is settled first, while the
  /// write index is still where the last write left it.
  void flush_at_server() {
    settle_owed(0);
    unref_operation(pa_stream_flush(stream_, nullptr, nullptr));
  }

  /// A stream with nothing to play plays silence, and the server asks for all it played: it is
  /// owed that much, and asks for nothing more until it has come. Written out, it would sit in
  /// the server's queue ahead of the sound (and beyond the queue's limit after a few seconds).
  /// So the write index is moved on instead, which the server counts as written, leaving it
  /// owed no more than `keep`. The seek goes out with one frame of silence, where the server
  /// already played or where the next write replaces it.
  void settle_owed(std::size_t keep) {
    const std::size_t owed = pa_stream_writable_size(stream_);
    const std::size_t frame = frame_bytes();
    if (owed == static_cast<std::size_t>(-1) || owed < keep + 2 * frame)
      return;
    const std::size_t skip = (owed - keep) / frame * frame - frame;
    static constexpr std::array<float, PA_CHANNELS_MAX> kSilence{};
    pa_stream_write(stream_, kSilence.data(), frame, nullptr, static_cast<std::int64_t>(skip),
                    PA_SEEK_RELATIVE);
  }

  static void on_write(pa_stream*, std::size_t bytes, void* user) {
    static_cast<KeptStream*>(user)->fill(bytes);
  }
  static void on_underflow(pa_stream*, void* user) {
    static_cast<KeptStream*>(user)->ran_dry_ = true;
  }
  static void on_cork_time(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
    auto* self = static_cast<KeptStream*>(user);
    if (self->queue_.empty() && self->alive() && pa_stream_is_corked(self->stream_) == 0)
      unref_operation(pa_stream_cork(self->stream_, 1, nullptr, nullptr));
  }

  void schedule_cork();
  void cancel_cork();

  /// How far the server's read index is (by the clock) ahead of where the sound was written up
  /// to, in frames; negative while some of it is still queued.
  std::int64_t played_past_frames() const {
    const auto elapsed = static_cast<std::int64_t>(pa_rtclock_now() - written_from_);
    return elapsed * format_.sample_rate / static_cast<std::int64_t>(PA_USEC_PER_SEC) -
           static_cast<std::int64_t>(written_frames_);
  }

  /// Whether the server played on past the last write: the clock says so, or the server said
  /// so and the clock agrees it may have. After the thread stalled for longer than the queue
  /// lasts, the server's requests of the time it still played what was queued come in before
  /// its word that it ran dry: written where the sound left off they would land behind the read
  /// index and be lost, so the clock decides first, and the server's word, coming after the sound
  /// has gone on, is old news by then.
  bool ran_dry() const {
    const std::int64_t past = played_past_frames();
    const std::int64_t margin =
        static_cast<std::int64_t>(format_.sample_rate) * kPlayedPastMs / 1000;
    return past > margin || (ran_dry_ && past > -margin);
  }

  /// Runs on the main loop's thread, or under its lock.
  void fill(std::size_t bytes) {
    if (bytes == static_cast<std::size_t>(-1) || !stream_)
      return;
    const std::size_t tlength = server_tlength();
    // Never more than a queue's worth, nor more than a step at a time: the rest is asked for
    // again as it plays. After a stall the server asks for all it played meanwhile, which would
    // queue more than it keeps: what is queued already (by the clock) counts.
    bytes = std::min({bytes, std::max<std::size_t>(tlength, target_bytes()),
                      static_cast<std::size_t>(bytes_of_ms(kFillStepMs))});
    if (!start_on_read_ && !ran_dry()) {
      const std::int64_t queued = -played_past_frames() * frame_bytes();
      bytes = std::min<std::int64_t>(
          static_cast<std::int64_t>(bytes),
          std::max<std::int64_t>(0, static_cast<std::int64_t>(tlength) - queued));
    }
    const std::size_t channels = static_cast<std::size_t>(format_.channels);
    std::size_t frames_wanted = bytes / frame_bytes();
    // Behind the first write, in whole steps from the sound's start, which is where the sink's
    // next block starts: a sink without rewinds mixes a block only as far as the first piece of
    // a stream that ends within it, and then goes on in blocks from there, so a piece that ends
    // within a block moves its blocks out of step with the microphone's buffers (see
    // connect()). Only a sound's last piece ends where it ends.
    if (!start_on_read_)
      frames_wanted = frames_wanted / step_frames() * step_frames();
    scratch_.resize(frames_wanted * channels);
    std::size_t got = 0;
    while (got < frames_wanted && !queue_.empty()) {
      const std::size_t read =
          queue_.front()->read(std::span<float>(scratch_).subspan(got * channels));
      if (read == 0) {
        queue_.pop_front();
        if (queue_.empty())
          schedule_cork();
        continue;
      }
      got += read;
    }
    if (got == 0)
      return;
    for (std::size_t i = 0; i < got * channels; ++i)
      scratch_[i] = std::fmin(std::fmax(scratch_[i] * factor_, -1.0F), 1.0F);
    if (!start_on_read_ && playing_ && ran_dry()) {
      // The sound stalled (on a busy machine) and the server played on past it: the sound
      // goes on where the server reads now, none of it lost behind that. The server asks for
      // all it played meanwhile; beyond a queue's worth that is settled.
      settle_owed(tlength);
      start_on_read_ = true;
    }
    if (start_on_read_) {
      written_from_ = pa_rtclock_now();
      written_frames_ = 0;
    }
    pa_stream_write(stream_, scratch_.data(), got * channels * sizeof(float), nullptr, 0,
                    start_on_read_ ? PA_SEEK_RELATIVE_ON_READ : PA_SEEK_RELATIVE);
    written_frames_ += got;
    start_on_read_ = false;
    ran_dry_ = false;
    playing_ = true;
  }

  PulseCore& core_;
  pa_stream* stream_;
  AudioFormat format_;
  std::uint64_t owner_ = 0;
  float factor_ = 1.0F;
  bool start_on_read_ = false;
  bool playing_ = false;             // something was written since the last drop
  bool ran_dry_ = false;             // the server reported that it played past the last write
  pa_usec_t written_from_ = 0;       // when the sound was last written at the read index
  std::uint64_t written_frames_ = 0; // written since
  pa_time_event* cork_timer_ = nullptr;
  std::deque<std::unique_ptr<Decoder>> queue_;
  std::vector<float> scratch_;
};

/// The main loop, the context and the streams kept open on it, shared by the output and its
/// sinks so that a sink that outlives the output (or its connection) still has a loop to lock.
struct PulseCore {
  std::unique_ptr<PulseContext> pulse;
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  std::map<std::pair<int, int>, std::shared_ptr<KeptStream>> streams;

  explicit PulseCore(std::unique_ptr<PulseContext> connected)
      : pulse(std::move(connected)), loop(pulse->loop()), context(pulse->context()) {}
  PulseCore(const PulseCore&) = delete;
  PulseCore& operator=(const PulseCore&) = delete;
  ~PulseCore() {
    PulseLoopLock lock(loop);
    for (auto& [format, stream] : streams)
      stream->release();
    streams.clear();
  }

  bool connected() const { return pa_context_get_state(context) == PA_CONTEXT_READY; }
  std::string context_error() const { return pulse->last_error(); }

  /// The stream kept for `format`, made and connected when there is none (or it died).
  Result<std::shared_ptr<KeptStream>> stream_for(const AudioFormat& format,
                                                 const pa_sample_spec& spec) {
    const auto key = std::make_pair(format.sample_rate, format.channels);
    if (auto found = streams.find(key); found != streams.end()) {
      if (found->second->alive())
        return found->second;
      found->second->release();
      streams.erase(found);
    }
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    pa_stream* raw = pa_stream_new(context, "Thudwick sound", &spec, &map);
    if (!raw)
      return failure(context_error());
    auto stream = std::make_shared<KeptStream>(*this, raw, format);
    if (!stream->connect()) {
      std::string error = context_error();
      stream->release();
      return failure(std::move(error));
    }
    streams.emplace(key, stream);
    return stream;
  }
};

bool KeptStream::connect() {
  pa_stream_set_write_callback(stream_, &KeptStream::on_write, this);
  pa_stream_set_underflow_callback(stream_, &KeptStream::on_underflow, this);
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  // A long queue, asked for in small steps: with early requests the server mixes only a step
  // ahead of the device (what it does with a queue of the first write's length when asked to
  // adjust the latency to it), and keeps the rest of the sound queued behind that.
  attr.tlength = queued_ahead_bytes();
  // The step, which is also the block a sink without rewinds mixes in (the shortest step any
  // of its streams asks for, in the sink's whole frames), is a quarter of the first write,
  // rounded up to whole frames. Blocks of 7.5 ms stay in step with the microphone's 10 ms
  // buffers, four blocks to three buffers, which begin on a block's start: a buffer ends where
  // a block ends, or 2.5 or 5 ms before, and the answer starts with the next block. Rounded
  // down, a stream of another rate than the sink's asks for a fraction of a frame less (330
  // frames at 44.1 kHz are 359.2 at 48 kHz; the sink mixes 359), even while it is corked: the
  // two slide past each other, a buffer ends anywhere in a block, and a knock is heard about a
  // millisecond later on average.
  attr.minreq = static_cast<std::uint32_t>(step_frames()) * frame_bytes();
  // No prebuffer: a stream that ran dry plays silence instead of waiting to be refilled, so the
  // next sound's first write is heard at once.
  attr.prebuf = 0;
  attr.fragsize = static_cast<std::uint32_t>(-1);
  return pa_stream_connect_playback(stream_, nullptr, &attr, PA_STREAM_EARLY_REQUESTS, nullptr,
                                    nullptr) == 0;
}

void KeptStream::schedule_cork() {
  if (!core_.context || !stream_)
    return;
  const pa_usec_t when = pa_rtclock_now() + kKeepRunningUs;
  if (cork_timer_)
    pa_context_rttime_restart(core_.context, cork_timer_, when);
  else
    cork_timer_ = pa_context_rttime_new(core_.context, when, &KeptStream::on_cork_time, this);
}

void KeptStream::cancel_cork() {
  if (cork_timer_)
    pa_context_rttime_restart(core_.context, cork_timer_, PA_USEC_INVALID);
}

void KeptStream::release() {
  queue_.clear();
  if (cork_timer_) {
    pa_threaded_mainloop_get_api(core_.loop)->time_free(cork_timer_);
    cork_timer_ = nullptr;
  }
  if (!stream_)
    return;
  pa_stream_set_write_callback(stream_, nullptr, nullptr);
  pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)))
    pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
  stream_ = nullptr;
}

class PulseSink final : public AudioSink {
public:
  PulseSink(std::shared_ptr<PulseCore> core, std::shared_ptr<KeptStream> stream, std::uint64_t id)
      : core_(std::move(core)), stream_(std::move(stream)), id_(id) {}
  ~PulseSink() override { stop(); }
  PulseSink(const PulseSink&) = delete;
  PulseSink& operator=(const PulseSink&) = delete;

  void set_volume(float factor) override {
    PulseLoopLock lock(core_->loop);
    if (stream_->owned_by(id_))
      stream_->set_factor(factor);
  }

  bool append(std::unique_ptr<Decoder> decoder) override {
    if (!decoder || decoder->format() != stream_->format())
      return false;
    PulseLoopLock lock(core_->loop);
    if (stopped_ || !stream_->owned_by(id_))
      return false;
    return stream_->append(std::move(decoder));
  }

  void stop() override {
    PulseLoopLock lock(core_->loop);
    if (stopped_)
      return;
    stopped_ = true;
    // A sink that was taken over has nothing of its own left to silence.
    if (stream_->owned_by(id_))
      stream_->drop();
  }

private:
  std::shared_ptr<PulseCore> core_;
  std::shared_ptr<KeptStream> stream_;
  std::uint64_t id_;
  bool stopped_ = false; // guarded by the loop's lock
};

/// A connected core, or the facility's text.
Result<std::shared_ptr<PulseCore>> connect_core() {
  auto pulse = PulseContext::connect();
  if (!pulse)
    return failure(std::move(pulse).error());
  auto core = std::make_shared<PulseCore>(std::move(pulse).value());
  {
    // Its thread raises itself as its next step.
    PulseLoopLock lock(core->loop);
    pa_mainloop_api_once(
        pa_threaded_mainloop_get_api(core->loop),
        [](pa_mainloop_api*, void*) { raise_thread_priority(); }, nullptr);
  }
  return core;
}

class PulseAudioOutput final : public AudioOutput {
public:
  explicit PulseAudioOutput(std::shared_ptr<PulseCore> core) : core_(std::move(core)) {}
  ~PulseAudioOutput() override {
    // Silences every stream at once, even of sinks that are still held somewhere.
    PulseLoopLock lock(core_->loop);
    pa_context_disconnect(core_->context);
  }
  PulseAudioOutput(const PulseAudioOutput&) = delete;
  PulseAudioOutput& operator=(const PulseAudioOutput&) = delete;

  Result<std::unique_ptr<AudioSink>> create_sink(const AudioFormat& format) override {
    std::unique_ptr<Decoder> none;
    std::unique_ptr<AudioSink> replaced;
    return start(format, none, 1.0F, replaced);
  }

  /// The sink made, the old one stopped, the volume set and the first write done under one
  /// hold of the loop's lock: the loop's thread, which may be filling another sound, is waited
  /// for once on a knock's road.
  Result<std::unique_ptr<AudioSink>> play(std::unique_ptr<Decoder> decoder, float factor,
                                          std::unique_ptr<AudioSink>& replaced) override {
    if (!decoder)
      return failure(std::string("No sound to play"));
    const AudioFormat format = decoder->format();
    return start(format, decoder, factor, replaced);
  }

  /// Opens the kept stream of the format now: on PipeWire a new stream takes 10 ms and more to
  /// be linked and running, which the first sound would otherwise wait for. It connects without
  /// waiting, and corks after the usual idle time.
  void prepare(const AudioFormat& format) override {
    const auto spec = sample_spec_of(format);
    if (!spec)
      return;
    PulseLoopLock lock(core_->loop);
    if (!core_->connected())
      return;
    if (auto kept = core_->stream_for(format, *spec); kept)
      kept.value()->idle_from_now();
  }

private:
  /// Makes the sink of `format`; when `decoder` is given it plays it at `factor`, `replaced`
  /// stopped before. Reconnects first when the connection died.
  Result<std::unique_ptr<AudioSink>> start(const AudioFormat& format,
                                           std::unique_ptr<Decoder>& decoder, float factor,
                                           std::unique_ptr<AudioSink>& replaced) {
    const auto spec = sample_spec_of(format);
    if (!spec)
      return failure(fmt::format("Unsupported sound format: {} Hz, {} channels", format.sample_rate,
                                 format.channels));
    {
      PulseLoopLock lock(core_->loop);
      if (PA_CONTEXT_IS_GOOD(pa_context_get_state(core_->context)))
        return start_locked(format, *spec, decoder, factor, replaced);
    }
    if (auto reconnected = reconnect_if_lost(); !reconnected)
      return failure(std::move(reconnected).error());
    PulseLoopLock lock(core_->loop);
    return start_locked(format, *spec, decoder, factor, replaced);
  }

  /// With the loop's lock held.
  Result<std::unique_ptr<AudioSink>> start_locked(const AudioFormat& format,
                                                  const pa_sample_spec& spec,
                                                  std::unique_ptr<Decoder>& decoder, float factor,
                                                  std::unique_ptr<AudioSink>& replaced) {
    if (!core_->connected())
      return failure(core_->context_error());
    auto kept = core_->stream_for(format, spec);
    if (!kept)
      return failure(std::move(kept).error());
    std::shared_ptr<KeptStream> stream = std::move(kept).value();
    const std::uint64_t id = stream->take_over();
    auto sink = std::make_unique<PulseSink>(core_, stream, id);
    if (decoder) {
      // Its stop takes the loop's lock again, which its holder may (or the lock of the core
      // it was made on, after a reconnect).
      if (auto old = std::move(replaced))
        old->stop();
      stream->set_factor(factor);
      stream->append(std::move(decoder));
    }
    return sink;
  }

  /// The server's sample format for sounds of `format`; nothing when it has none.
  static std::optional<pa_sample_spec> sample_spec_of(const AudioFormat& format) {
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = static_cast<std::uint32_t>(std::max(format.sample_rate, 0));
    spec.channels = static_cast<std::uint8_t>(std::clamp(format.channels, 0, 255));
    if (format.channels > static_cast<int>(PA_CHANNELS_MAX) || !pa_sample_spec_valid(&spec))
      return std::nullopt;
    return spec;
  }

  /// A connection that died (the server went away or restarted) is replaced by a new one; while
  /// the server stays away each attempt fails with the facility's text (e.g. "Connection
  /// refused"), and the first one after it is back plays again.
  Result<void> reconnect_if_lost() {
    {
      PulseLoopLock lock(core_->loop);
      const pa_context_state_t state = pa_context_get_state(core_->context);
      if (PA_CONTEXT_IS_GOOD(state))
        return {};
    }
    auto fresh = connect_core();
    if (!fresh)
      return failure(std::move(fresh).error());
    // The old core lives on while sinks of it are held; its streams died with its context.
    core_ = std::move(fresh).value();
    return {};
  }

  std::shared_ptr<PulseCore> core_;
};

} // namespace

Result<std::unique_ptr<AudioOutput>> open_default_audio_output() {
  // The thread that opens the output is the one that plays into it (the sound thread).
  raise_thread_priority();
  auto core = connect_core();
  if (!core)
    return failure(std::move(core).error());
  return std::make_unique<PulseAudioOutput>(std::move(core).value());
}

} // namespace thudwick
