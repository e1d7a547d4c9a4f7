#pragma once
// Fakes for the detectors' layers: a manual clock, a scripted sensor, a scripted capture
// facility, a recording slap callback and a shared log that shows what happened in which order.

#include "common/clock.h"
#include "detect/detector.h"
#include "detect/slap_callback.h"
#include "platform/accelerometer.h"
#include "platform/audio_input.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace thudwick::test {

using namespace std::chrono_literals;

/// Time moves only when a test (or a sleep) moves it; a sleep returns at once.
/// What happened, in order, across the fakes.
class EventLog {
public:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  /// Waits (bounded) until `event` has happened `times` times.
  bool wait_for(const std::string& event, std::size_t times = 1,
                std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (static_cast<std::size_t>(std::count(events_.begin(), events_.end(), event)) >= times)
          return true;
      }
      if (std::chrono::steady_clock::now() >= deadline)
        return false;
      std::this_thread::sleep_for(1ms);
    }
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

/// A callback that records every force it is given.
class SlapRecorder {
public:
  SlapCallbackRef callback() {
    return std::make_shared<const SlapCallback>([this](float force) {
      {
        std::lock_guard lock(mutex_);
        forces_.push_back(force);
      }
      changed_.notify_all();
    });
  }
  std::vector<float> forces() const {
    std::lock_guard lock(mutex_);
    return forces_;
  }
  /// Waits (bounded) until at least `n` slaps have come in.
  bool wait_for(std::size_t n, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return forces_.size() >= n; });
  }

private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<float> forces_;
};

inline PlatformError fake_error(std::string message, std::int64_t code) {
  return PlatformError{std::move(message), code};
}

/// One cycle of a scripted sensor.
struct SensorStep {
  enum class Kind { reading, no_reading, axis_failure } kind = Kind::reading;
  double x = 0, y = 0, z = 1;
  int failing_axis = 0;         // 0, 1, 2 for X, Y, Z
  std::function<void()> before; // runs when the step is taken (e.g. a stop is posted)
};

inline SensorStep at_rest() { return {}; }
/// A reading whose total acceleration is 1 g plus `deviation` along Z.
inline SensorStep jolt(double deviation) {
  SensorStep step;
  step.z = 1.0 + deviation;
  return step;
}
inline SensorStep no_reading() {
  SensorStep step;
  step.kind = SensorStep::Kind::no_reading;
  return step;
}
inline SensorStep axis_failure(int axis) {
  SensorStep step;
  step.kind = SensorStep::Kind::axis_failure;
  step.failing_axis = axis;
  return step;
}

/// A sensor that plays a script, one step per reading. After the script it has no reading;
/// on a thread it then pauses a millisecond per call so that a waiting loop does not spin.
class ScriptedSensor final : public Accelerometer {
public:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<SensorStep> script;
    std::optional<std::uint32_t> minimum_interval = 16;
    std::vector<std::uint32_t> intervals_written;
    bool exhausted = false;
    bool released = false;
    int readings_taken = 0;
    bool pause_after_script = false;
    std::shared_ptr<EventLog> log;

    bool wait_exhausted(std::chrono::milliseconds timeout = 5s) {
      std::unique_lock lock(mutex);
      return changed.wait_for(lock, timeout, [&] { return exhausted; });
    }
    bool wait_released(std::chrono::milliseconds timeout = 5s) {
      std::unique_lock lock(mutex);
      return changed.wait_for(lock, timeout, [&] { return released; });
    }
  };

  explicit ScriptedSensor(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  ~ScriptedSensor() override {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->released = true;
    }
    shared_->changed.notify_all();
  }

  PlatformResult<AccelerometerReading> get_current_reading() override {
    SensorStep step;
    bool pause = false;
    {
      std::lock_guard lock(shared_->mutex);
      ++shared_->readings_taken;
      if (shared_->script.empty()) {
        const bool first = !shared_->exhausted;
        shared_->exhausted = true;
        pause = shared_->pause_after_script && !first;
        step = no_reading();
      } else {
        step = std::move(shared_->script.front());
        shared_->script.pop_front();
      }
    }
    shared_->changed.notify_all();
    if (pause)
      std::this_thread::sleep_for(1ms);
    if (step.before)
      step.before();
    switch (step.kind) {
    case SensorStep::Kind::no_reading:
      return failure(fake_error("no data yet", 0));
    case SensorStep::Kind::axis_failure: {
      AccelerometerReading reading{0.0, 0.0, 1.0};
      PlatformResult<double> failed = failure(fake_error("device gone", 19));
      (step.failing_axis == 0   ? reading.acceleration_x
       : step.failing_axis == 1 ? reading.acceleration_y
                                : reading.acceleration_z) = failed;
      return reading;
    }
    case SensorStep::Kind::reading:
      break;
    }
    return AccelerometerReading{step.x, step.y, step.z};
  }

  PlatformResult<std::uint32_t> minimum_report_interval() override {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->minimum_interval)
      return failure(fake_error("not supported", 95));
    return *shared_->minimum_interval;
  }

  std::optional<PlatformError> set_report_interval(std::uint32_t interval_ms) override {
    std::shared_ptr<EventLog> log;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->intervals_written.push_back(interval_ms);
      log = shared_->log;
    }
    if (log)
      log->add("report interval " + std::to_string(interval_ms));
    return std::nullopt;
  }

private:
  std::shared_ptr<Shared> shared_;
};

/// Hands out scripted sensors, or fails as a machine without one would.
class FakeAccelerometerProvider final : public AccelerometerProvider {
public:
  bool present = true;
  bool probe_reads = true;
  std::shared_ptr<ScriptedSensor::Shared> shared = std::make_shared<ScriptedSensor::Shared>();

  PlatformResult<std::unique_ptr<Accelerometer>> get_default() override {
    if (!present)
      return failure(fake_error("none here", 0));
    if (!probe_reads) {
      // A sensor whose probe finds nothing: the script starts empty and stays so.
      auto empty = std::make_shared<ScriptedSensor::Shared>();
      empty->exhausted = true;
      last_unreadable = empty;
      return std::unique_ptr<Accelerometer>(std::make_unique<ScriptedSensor>(empty));
    }
    // The probe reading comes first.
    {
      std::lock_guard lock(shared->mutex);
      shared->script.push_front(at_rest());
    }
    return std::unique_ptr<Accelerometer>(std::make_unique<ScriptedSensor>(shared));
  }

  std::shared_ptr<ScriptedSensor::Shared> last_unreadable;
};

/// A capture facility whose device, configuration, stream and start each succeed or fail as
/// the test says; the test feeds buffers through the captured data callback.
class FakeAudioHost final : public AudioInputHost {
public:
  struct Stream {
    AudioStreamConfig config;
    AudioDataCallback on_data;
    AudioErrorCallback on_error;
    bool played = false;
    bool closed = false;
  };

  bool device_present = true;
  Fallible<std::string, std::string> name = std::string("Fake mic");
  Fallible<AudioInputConfig, std::string> config =
      AudioInputConfig{2, 44100, {true, 64, 4096}, SampleFormat::I16};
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
    auto stream = streams().back();
    std::lock_guard lock(stream_mutex_);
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
  ~FakeStream() override { close(); }
  std::optional<std::string> play() override {
    host_.log->add("play");
    if (host_.play_error)
      return host_.play_error;
    stream_->played = true;
    return std::nullopt;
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
  Fallible<std::string, std::string> name() override { return host_.name; }
  Fallible<AudioInputConfig, std::string> default_input_config() override { return host_.config; }
  Fallible<std::unique_ptr<AudioInputStream>, std::string>
  build_input_stream(const AudioStreamConfig& config, AudioDataCallback on_data,
                     AudioErrorCallback on_error) override {
    host_.log->add("build");
    if (host_.build_error)
      return failure(*host_.build_error);
    auto stream = std::make_shared<FakeAudioHost::Stream>();
    stream->config = config;
    stream->on_data = std::move(on_data);
    stream->on_error = std::move(on_error);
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
  if (!device_present)
    return nullptr;
  return std::make_unique<FakeDevice>(*this);
}

/// Backends of fakes; threads are ordinary threads unless a test says otherwise.
inline DetectorBackends fake_backends(std::shared_ptr<AccelerometerProvider> accelerometers,
                                      std::shared_ptr<AudioInputHost> audio,
                                      std::shared_ptr<Clock> clock) {
  return DetectorBackends{std::move(accelerometers), std::move(audio), std::move(clock),
                          [](std::function<void()> body) { return std::thread(std::move(body)); }};
}

/// The standard error stream's lines while it is captured.
class StderrLines {
public:
  StderrLines() { testing::internal::CaptureStderr(); }
  ~StderrLines() {
    if (!taken_)
      testing::internal::GetCapturedStderr();
  }
  std::vector<std::string> take() {
    taken_ = true;
    std::istringstream in(testing::internal::GetCapturedStderr());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

private:
  bool taken_ = false;
};

} // namespace thudwick::test
