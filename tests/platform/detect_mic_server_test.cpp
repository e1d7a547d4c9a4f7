// The microphone detector on the real sound server: sound written into the virtual
// microphone goes through the PulseAudio capture backend, the detector and the slap callback
// (real counter, sound requests read off the queue, events recorded).

#include "context/app_handle.h"
#include "detect/detector.h"
#include "detect/slap_callback.h"
#include "platform/detect_signals.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/pulse_audio_input.h"
#include "slap_counter/slap_counter.h"
#include "sound/sound_manager.h"
#include "support/pulse_server.h"
#include "support/stderr_lines.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

namespace thudwick::test {
namespace {

using namespace std::chrono_literals;

class CountedEvents final : public AppHandle {
public:
  void emit_event(std::string_view event, std::string_view payload_json) override {
    {
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::string(event), nlohmann::json::parse(payload_json));
    }
    changed_.notify_all();
  }
  std::vector<std::pair<std::string, nlohmann::json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  bool wait_for(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return events_.size() >= n; });
  }

private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

/// The product's capture host, with a count of the buffers it delivers, so that a test can
/// wait for the detector's warm-up instead of guessing how long it takes.
class CountingHost final : public AudioInputHost {
public:
  std::atomic<int> buffers{0};
  std::atomic<int> devices_asked{0};

  std::unique_ptr<AudioInputDevice> default_input_device() override {
    ++devices_asked;
    auto device = inner_.default_input_device();
    if (!device)
      return nullptr;
    return std::make_unique<Device>(std::move(device), buffers);
  }

  bool wait_buffers(int n, std::chrono::milliseconds timeout = 10s) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (buffers < n) {
      if (std::chrono::steady_clock::now() >= deadline)
        return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

private:
  class Device final : public AudioInputDevice {
  public:
    Device(std::unique_ptr<AudioInputDevice> inner, std::atomic<int>& buffers)
        : inner_(std::move(inner)), buffers_(buffers) {}
    Result<std::string> name() override { return inner_->name(); }
    Result<AudioInputConfig> default_input_config() override {
      return inner_->default_input_config();
    }
    Result<std::unique_ptr<AudioInputStream>>
    build_input_stream(const AudioStreamConfig& config, AudioDataCallback on_data,
                       AudioErrorCallback on_error, AudioRestoredCallback on_restored) override {
      return inner_->build_input_stream(
          config,
          [on_data = std::move(on_data), &buffers = buffers_](std::span<const float> samples) {
            on_data(samples);
            ++buffers;
          },
          std::move(on_error), std::move(on_restored));
    }

  private:
    std::unique_ptr<AudioInputDevice> inner_;
    std::atomic<int>& buffers_;
  };

  PulseAudioInputHost inner_;
};

/// The control loop over the product's backends (capture counted), with the real callback.
class MicOnServer : public ::testing::TestWithParam<SoundServerKind> {
protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << server_.error();
    server_.use_in_this_process();
    counter_ = SlapCounter::load(home_.path());
    auto [sound_tx, sound_rx] = make_channel<SoundCommand>();
    sound_rx_ = std::move(sound_rx);
    auto callback = make_slap_callback(events_, std::make_shared<SoundManager>(sound_tx), counter_);
    DetectorBackends backends = DetectorBackends::from_platform(linux_platform());
    backends.audio = host_;
    auto [tx, rx] = make_channel<DetectorCommand>();
    commands_ = std::move(tx);
    thread_ = std::thread([rx = std::move(rx), callback, backends]() mutable {
      detector_control_loop(std::move(rx), std::move(callback), backends);
    });
  }
  void TearDown() override {
    commands_.reset();
    if (thread_.joinable())
      thread_.join();
  }

  /// Starts the default microphone detector and waits until it has warmed up.
  void start_listening() {
    const int before = host_->buffers;
    commands_.post(DetectorCommand::start(DetectionMode::microphone, 0.075F, 750));
    ASSERT_TRUE(host_->wait_buffers(before + 30)) << "the microphone delivered nothing";
  }

  /// Plays the sound into the microphone and waits until a little more than it has been heard.
  /// The player buffers well ahead, so that a long sound reaches the microphone unbroken.
  void play(const std::vector<float>& samples) {
    const int before = host_->buffers;
    ASSERT_TRUE(server_.play_into_mic(samples, 500ms));
    ASSERT_TRUE(host_->wait_buffers(before + static_cast<int>(samples.size() / 480) + 30));
  }

  std::vector<float> knock() {
    auto samples = silence_ms(100);
    append(samples, knock_burst());
    append(samples, silence_ms(300));
    return samples;
  }

  std::size_t plays_requested() {
    std::size_t plays = 0;
    while (auto command = sound_rx_.try_recv())
      plays += std::holds_alternative<SoundCommand::Play>(command->kind) ? 1 : 0;
    return plays;
  }

  PulseServer server_{GetParam()};
  TempDir home_;
  std::shared_ptr<CountingHost> host_ = std::make_shared<CountingHost>();
  std::shared_ptr<CountedEvents> events_ = std::make_shared<CountedEvents>();
  std::shared_ptr<SlapCounter> counter_;
  Receiver<SoundCommand> sound_rx_;
  DetectorSender commands_;
  std::thread thread_;
};

TEST_P(MicOnServer, AKnockIsDetectedOnceAndCounted) {
  start_listening();
  play(knock());
  ASSERT_TRUE(events_->wait_for(1, 5s)) << "the knock was not detected";
  EXPECT_EQ(counter_->get(), 1U);
  counter_->flush();
  EXPECT_EQ(read_file(home_ / "slap_count.txt"), "1");
  EXPECT_EQ(events_->events(),
            (std::vector<std::pair<std::string, nlohmann::json>>{{"slap-count-changed", 1}}));
  EXPECT_EQ(plays_requested(), 1U);
}

TEST_P(MicOnServer, AfterTheServerRestartsAKnockIsHeardAgainWithoutANewStart) {
  start_listening();
  play(knock());
  ASSERT_TRUE(events_->wait_for(1, 5s)) << "the knock before the restart was not detected";

  StderrLines lines("Audio input");
  server_.stop();
  std::this_thread::sleep_for(1500ms); // the server stays away a while, as in a real restart
  ASSERT_TRUE(server_.start()) << server_.error();
  const auto back = std::chrono::steady_clock::now();
  // The knock reaches the microphone between 2 and 3 s after the server is back.
  std::this_thread::sleep_until(back + 2s);
  play(knock());
  ASSERT_TRUE(events_->wait_for(2, 5s)) << "the knock after the restart was not detected";
  EXPECT_LT(std::chrono::steady_clock::now() - back, 5s);
  EXPECT_EQ(counter_->get(), 2U);
  EXPECT_EQ(plays_requested(), 2U);
  EXPECT_EQ(host_->devices_asked, 1) << "the detector was started once";
  EXPECT_EQ(lines.take(), (std::vector<std::string>{"Audio input error: Connection terminated",
                                                    "Audio input restored"}));
}

TEST_P(MicOnServer, StoppingWhileTheServerIsAwayEndsTheMicrophoneAtOnce) {
  start_listening();
  StderrLines lines("Audio input");
  server_.stop();
  std::this_thread::sleep_for(700ms); // an attempt or two to connect have failed
  commands_.post(DetectorCommand::stop());
  // The control thread ends once its queue does; joining it waits for the stop to be done.
  commands_.reset();
  thread_.join();
  const int buffers = host_->buffers;
  ASSERT_TRUE(server_.start()) << server_.error();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(host_->buffers, buffers) << "the stopped microphone captured again";
  EXPECT_EQ(lines.take(), std::vector<std::string>{"Audio input error: Connection terminated"});
}

// Long sounds are heard on PulseAudio only: under load, PipeWire's pulse layer lets the test's
// feed into the microphone run dry for a graph cycle (256 frames of exact silence in the middle
// of the tone), and the sound resuming after it is as sudden as a knock.
class MicOnServerLongSounds : public MicOnServer {};

TEST_P(MicOnServerLongSounds, SilenceToneAndSpeechAreNotKnocks) {
  TempDir scratch;
  const auto spoken = speech(scratch);
  ASSERT_TRUE(spoken) << "espeak-ng and sox must be installed (scripts/install-deps)";
  const struct {
    const char* what;
    std::vector<float> samples;
  } cases[] = {
      {"silence", silence_ms(1500)},
      // Faded in over 200 ms: over 50 ms, one buffer of the rise can have a knock's loudness
      // and crest, depending on where it falls in the capture buffer.
      {"a steady tone", tone_ms(1500, 440.0F, 0.5F, 200)},
      {"speech", *spoken},
  };
  for (const auto& c : cases) {
    // Every Start makes a new detector: a fresh warm-up and noise floor for each sound.
    start_listening();
    const std::uint64_t before = counter_->get();
    play(c.samples);
    EXPECT_EQ(counter_->get(), before) << c.what;
    // The same detector still hears a knock: it was listening all along.
    play(knock());
    ASSERT_TRUE(events_->wait_for(before + 1, 5s)) << "no knock after " << c.what;
    EXPECT_EQ(counter_->get(), before + 1) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, MicOnServer,
                         ::testing::Values(SoundServerKind::pulseaudio, SoundServerKind::pipewire),
                         [](const auto& info) { return sound_server_name(info.param); });
INSTANTIATE_TEST_SUITE_P(Servers, MicOnServerLongSounds,
                         ::testing::Values(SoundServerKind::pulseaudio),
                         [](const auto& info) { return sound_server_name(info.param); });

} // namespace
} // namespace thudwick::test
