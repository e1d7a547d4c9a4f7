// The PulseAudio capture backend against the private sound server: the default source, its
// buffers, what close guarantees, errors from a server that goes away, and capture coming back
// by itself when the server restarts.

#include "platform/detect_signals.h"
#include "platform/linux/pulse_audio_input.h"
#include "support/pulse_server.h"
#include "support/result_error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace thudwick::test {
namespace {

using namespace std::chrono_literals;

/// What a stream's callbacks saw.
struct Captured {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::size_t> sizes;
  float loudest_rms = 0;
  std::vector<std::string> errors;
  int restorations = 0;
  /// How many buffers had come when each error and each restoration was told.
  std::vector<std::size_t> buffers_at_error;
  std::vector<std::size_t> buffers_at_restore;
  std::atomic<bool> closed{false};
  std::atomic<int> after_close{0};

  AudioDataCallback data() {
    return [this](std::span<const float> samples) {
      if (closed)
        ++after_close;
      float sum = 0;
      for (float s : samples)
        sum += s * s;
      {
        std::lock_guard lock(mutex);
        sizes.push_back(samples.size());
        loudest_rms = std::max(loudest_rms, std::sqrt(sum / static_cast<float>(samples.size())));
      }
      changed.notify_all();
    };
  }
  AudioErrorCallback error() {
    return [this](const std::string& text) {
      if (closed)
        ++after_close;
      {
        std::lock_guard lock(mutex);
        errors.push_back(text);
        buffers_at_error.push_back(sizes.size());
      }
      changed.notify_all();
    };
  }
  AudioRestoredCallback restored() {
    return [this] {
      if (closed)
        ++after_close;
      {
        std::lock_guard lock(mutex);
        ++restorations;
        buffers_at_restore.push_back(sizes.size());
      }
      changed.notify_all();
    };
  }
  template <typename Pred> bool wait(Pred pred, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, pred);
  }
};

class PulseCapture : public ::testing::TestWithParam<SoundServerKind> {
protected:
  void SetUp() override {
    server_ = std::make_unique<PulseServer>(GetParam());
    ASSERT_TRUE(server_->ok()) << server_->error();
    server_->use_in_this_process();
  }
  /// A mono 48 kHz stream on the default source, playing, once its first buffers are in; null,
  /// with the test failed, when it does not get that far.
  std::unique_ptr<AudioInputStream> capturing(Captured& captured) {
    auto device = host_.default_input_device();
    if (!device) {
      ADD_FAILURE() << "no input device";
      return nullptr;
    }
    auto stream = device->build_input_stream({1, 48000}, captured.data(), captured.error(),
                                             captured.restored());
    if (!stream) {
      ADD_FAILURE() << stream.error();
      return nullptr;
    }
    if (auto failed = error_of(stream.value()->play())) {
      ADD_FAILURE() << *failed;
      return nullptr;
    }
    if (!captured.wait([&] { return captured.sizes.size() >= 3; })) {
      ADD_FAILURE() << "no buffers arrived";
      return nullptr;
    }
    return std::move(stream).value();
  }
  std::unique_ptr<PulseServer> server_;
  PulseAudioInputHost host_;
};

TEST_P(PulseCapture, TheDefaultDeviceIsTheServersDefaultSource) {
  auto device = host_.default_input_device();
  ASSERT_TRUE(device);
  const auto name = device->name();
  ASSERT_TRUE(name);
  EXPECT_EQ(name.value(), "VirtualMic");
  const auto config = device->default_input_config();
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config.value().channels, 1);
  EXPECT_EQ(config.value().sample_rate, 48000U);
  EXPECT_EQ(config.value().sample_format, SampleFormat::f32);
}

TEST_P(PulseCapture, DeliversTenMillisecondBuffersOfWhatTheMicrophoneHears) {
  auto device = host_.default_input_device();
  ASSERT_TRUE(device);
  Captured captured;
  auto stream = device->build_input_stream({1, 48000}, captured.data(), captured.error(),
                                           captured.restored());
  ASSERT_TRUE(stream) << stream.error();
  EXPECT_FALSE(captured.wait([&] { return !captured.sizes.empty(); }, 200ms))
      << "nothing arrives before play";
  ASSERT_EQ(error_of(stream.value()->play()), std::nullopt);
  std::vector<float> tone = tone_ms(300, 1000.0F, 0.5F);
  ASSERT_TRUE(server_->play_into_mic(tone));
  ASSERT_TRUE(captured.wait([&] { return captured.loudest_rms > 0.3F; }))
      << "the tone was not heard";
  stream.value()->close();
  captured.closed = true;
  {
    std::lock_guard lock(captured.mutex);
    for (std::size_t size : captured.sizes)
      EXPECT_EQ(size, 480U);
    EXPECT_NEAR(captured.loudest_rms, 0.5F / std::sqrt(2.0F), 0.02F);
  }
  // The microphone keeps running; a callback after close would show here.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(captured.after_close, 0);
  stream.value()->close();
}

TEST_P(PulseCapture, AServerThatGoesAwayIsReportedThroughTheErrorCallback) {
  Captured captured;
  auto stream = capturing(captured);
  ASSERT_TRUE(stream);
  server_.reset();
  ASSERT_TRUE(captured.wait([&] { return !captured.errors.empty(); }));
  EXPECT_EQ(captured.errors, std::vector<std::string>{"Connection terminated"});
  stream->close();
}

TEST_P(PulseCapture, AStreamWhoseServerRestartsCapturesAgainByItself) {
  Captured captured;
  auto stream = capturing(captured);
  ASSERT_TRUE(stream);
  // Twice, as a desktop may restart its sound server more than once in a session.
  for (int restart = 1; restart <= 2; ++restart) {
    SCOPED_TRACE(restart);
    server_->stop();
    ASSERT_TRUE(captured.wait([&] { return captured.errors.size() == std::size_t(restart); }));
    // Long enough for several failed attempts to connect, none of which is told.
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(server_->start()) << server_->error();
    {
      std::lock_guard lock(captured.mutex);
      captured.loudest_rms = 0;
    }
    ASSERT_TRUE(captured.wait([&] { return captured.restorations == restart; }))
        << "capture did not come back";
    ASSERT_TRUE(server_->play_into_mic(tone_ms(300, 1000.0F, 0.5F)));
    ASSERT_TRUE(captured.wait([&] { return captured.loudest_rms > 0.3F; }))
        << "the tone was not heard after the restart";
  }
  stream->close();
  captured.closed = true;
  std::lock_guard lock(captured.mutex);
  EXPECT_EQ(captured.errors,
            (std::vector<std::string>{"Connection terminated", "Connection terminated"}));
  EXPECT_EQ(captured.restorations, 2);
  // Told before the first buffer of the new stream, and no buffer while the server was away.
  EXPECT_EQ(captured.buffers_at_restore, captured.buffers_at_error);
  for (std::size_t size : captured.sizes)
    EXPECT_EQ(size, 480U);
  EXPECT_NEAR(captured.loudest_rms, 0.5F / std::sqrt(2.0F), 0.02F);
}

TEST_P(PulseCapture, ClosingWhileTheServerIsAwayEndsTheAttemptsToConnect) {
  Captured captured;
  auto stream = capturing(captured);
  ASSERT_TRUE(stream);
  server_->stop();
  ASSERT_TRUE(captured.wait([&] { return !captured.errors.empty(); }));
  std::this_thread::sleep_for(700ms); // an attempt or two have failed
  stream->close();
  captured.closed = true;
  // A server that comes back now finds nobody trying to reach it.
  ASSERT_TRUE(server_->start()) << server_->error();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(captured.after_close, 0);
  std::lock_guard lock(captured.mutex);
  EXPECT_EQ(captured.restorations, 0);
  EXPECT_EQ(captured.errors, std::vector<std::string>{"Connection terminated"});
}

TEST_P(PulseCapture, AConfigurationTheServerCannotTakeFailsTheBuild) {
  auto device = host_.default_input_device();
  ASSERT_TRUE(device);
  Captured captured;
  for (const AudioStreamConfig config : {AudioStreamConfig{0, 48000}, AudioStreamConfig{1, 0}}) {
    auto stream =
        device->build_input_stream(config, captured.data(), captured.error(), captured.restored());
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error(), "the device does not support the requested configuration");
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, PulseCapture,
                         ::testing::Values(SoundServerKind::pulseaudio, SoundServerKind::pipewire),
                         [](const auto& info) { return sound_server_name(info.param); });

TEST(PulseCaptureWithoutServer, ThereIsNoInputDevice) {
  TempDir nowhere;
  setenv("PULSE_SERVER", ("unix:" + (nowhere / "native").string()).c_str(), 1);
  PulseAudioInputHost host;
  EXPECT_EQ(host.default_input_device(), nullptr);
}

} // namespace
} // namespace thudwick::test
