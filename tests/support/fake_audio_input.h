/*
 * A fake capture facility. FakeAudioHost holds the test's switches; default_input_device logs and
 * hands out a FakeDevice or null; the device's build_input_stream logs, may fail, and otherwise
 * records a Stream shared between the host's list and the FakeStream it returns; play logs and may
 * fail. The test then pushes buffers with feed, and all steps land in the shared EventLog in
 * order.
 */
#pragma once
// A capture facility whose device, configuration, stream and start each succeed or fail as the
// test says; the test feeds buffers through the captured data callback.

#include "platform/audio_input.h"
#include "support/event_log.h"

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace thudwick::test {

using namespace std::chrono_literals;

class FakeAudioHost final : public AudioInputHost {
public:
  struct Stream {
    AudioStreamConfig config;
    AudioDataCallback on_data;
    AudioErrorCallback on_error;
    AudioRestoredCallback on_restored;
    bool played = false;
    bool closed = false;
  };

  bool device_present = true;
  Result<std::string> name = std::string("Fake mic");
  Result<AudioInputConfig> config = AudioInputConfig{2, 44100, {true, 64, 4096}, SampleFormat::i16};
  std::optional<std::string> build_error;
  std::optional<std::string> play_error;
  std::shared_ptr<EventLog> log = std::make_shared<EventLog>();

  std::unique_ptr<AudioInputDevice> default_input_device() override;

  /// The streams built so far (shared with the stream objects).
  std::vector<std::shared_ptr<Stream>> streams() const {
    std::lock_guard lock(mutex_);
    return streams_;
  }

  /// Feeds one buffer to the latest stream, as the capture thread would.
  void feed(std::span<const float> samples) {
    // At least one stream must have been built, since back() is taken on the list; the copy
    // returned by streams() lets the host mutex go before the callback runs.
    auto stream = streams().back();
    std::lock_guard lock(stream_mutex_);
    // Checked under stream_mutex_, the same lock close takes, so no data callback runs once close
    // has returned.
    if (!stream->closed)
      stream->on_data(samples);
  }

private:
  friend class FakeDevice;
  friend class FakeStream;
  mutable std::mutex mutex_;
  std::mutex stream_mutex_; // stands for the capture thread: callbacks and close exclude each other
  std::vector<std::shared_ptr<Stream>> streams_;
};

class FakeStream final : public AudioInputStream {
public:
  FakeStream(FakeAudioHost& host, std::shared_ptr<FakeAudioHost::Stream> stream)
      : host_(host), stream_(std::move(stream)) {}
  // Dropping the stream closes it; the closed flag makes a second close a no-op, so "close" is
  // logged once.
  ~FakeStream() override { close(); }
  Result<void> play() override {
    // "play" is logged before the error check, so a failed play still appears in the log.
    host_.log->add("play");
    if (host_.play_error)
      return failure(*host_.play_error);
    stream_->played = true;
    return {};
  }
  void close() override {
    std::lock_guard lock(host_.stream_mutex_);
    if (stream_->closed)
      return;
    stream_->closed = true;
    host_.log->add("close");
  }

private:
  FakeAudioHost& host_;
  std::shared_ptr<FakeAudioHost::Stream> stream_;
};

class FakeDevice final : public AudioInputDevice {
public:
  explicit FakeDevice(FakeAudioHost& host) : host_(host) {}
  Result<std::string> name() override { return host_.name; }
  Result<AudioInputConfig> default_input_config() override { return host_.config; }
  Result<std::unique_ptr<AudioInputStream>>
  build_input_stream(const AudioStreamConfig& config, AudioDataCallback on_data,
                     AudioErrorCallback on_error, AudioRestoredCallback on_restored) override {
    // "build" is logged even when the build fails, before any stream is recorded.
    host_.log->add("build");
    if (host_.build_error)
      return failure(*host_.build_error);
    auto stream = std::make_shared<FakeAudioHost::Stream>();
    stream->config = config;
    stream->on_data = std::move(on_data);
    stream->on_error = std::move(on_error);
    stream->on_restored = std::move(on_restored);
    {
      std::lock_guard lock(host_.mutex_);
      host_.streams_.push_back(stream);
    }
    return std::unique_ptr<AudioInputStream>(std::make_unique<FakeStream>(host_, stream));
  }

private:
  FakeAudioHost& host_;
};

inline std::unique_ptr<AudioInputDevice> FakeAudioHost::default_input_device() {
  log->add("open input device");
  // With no device, "open input device" is still logged before null is returned.
  if (!device_present)
    return nullptr;
  return std::make_unique<FakeDevice>(*this);
}

} // namespace thudwick::test
