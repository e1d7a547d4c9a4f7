#pragma once
// A recording audio output for tests of the sound thread, and a real sound thread on it.
//
//   thudwick::test::FakeSoundThread sound;
//   ASSERT_TRUE(sound.start(storage_dir)) << sound.error;
//   sound.manager->play(0.7F);
//   sound.manager->has_sounds(SoundMode::sexy()); // every earlier command is done after this
//   auto sinks = sound.audio->sinks();            // what was played, at which factor
//
// Nothing is played: appended decoders are kept, and their first samples recorded so that a
// test can tell its fixture clips apart.

#include "platform/audio_output.h"
#include "sound/sound_manager.h"
#include "sound/sound_thread.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace thudwick::test {

struct FakeSinkRecord {
  int id = 0; // 1, 2, ... in creation order
  AudioFormat format;
  std::vector<float> volumes; // every factor set, in order
  int decoders_appended = 0;
  std::vector<float> first_samples; // up to 16 interleaved samples of the first decoder
  bool stopped = false;
  bool released = false;
};

/// The state shared by a fake output and its sinks; safe to read from the test's thread while
/// the sound thread records.
class FakeAudio : public std::enable_shared_from_this<FakeAudio> {
public:
  /// Opens a fake output that records here; fails with the text of fail_open().
  AudioOutputFactory factory();

  /// Opening fails with this text (empty: opening succeeds).
  void fail_open(std::string error);
  /// Every sink creation fails with this text until called with an empty text.
  void fail_sinks(std::string error);

  std::vector<FakeSinkRecord> sinks() const;
  /// "open", "create <id>", "volume <id> <factor>", "append <id>", "stop <id>", "release <id>",
  /// "close", in the order they happened.
  std::vector<std::string> events() const;
  int outputs_open() const;
  /// The formats the output was asked to ready, in order (not among the events).
  std::vector<AudioFormat> prepared() const;

private:
  friend class FakeAudioOutput;
  friend class FakeAudioSink;
  void record(const std::string& event);

  mutable std::mutex mutex_;
  std::string open_error_;
  std::string sink_error_;
  std::vector<FakeSinkRecord> sinks_;
  std::vector<std::string> events_;
  std::vector<AudioFormat> prepared_;
  int outputs_open_ = 0;
};

/// Console lines, kept in order; safe across threads.
class LineRecorder {
public:
  LineSink sink();
  std::vector<std::string> lines() const;
  void clear();

private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

/// A real sound thread (SoundManager::create) on a FakeAudio and the test decoder
/// (fake_decoder.h), with a seeded generator and its console lines recorded.
class FakeSoundThread {
public:
  FakeSoundThread();
  ~FakeSoundThread();
  FakeSoundThread(const FakeSoundThread&) = delete;
  FakeSoundThread& operator=(const FakeSoundThread&) = delete;

  /// Starts the thread on `storage_dir`; false with the start error in `error`.
  bool start(const std::filesystem::path& storage_dir, std::uint64_t seed = 1);
  /// Releases `manager` and waits, at most `limit`, for the thread to end; false when it did
  /// not (someone else still holds a handle).
  bool stop(std::chrono::milliseconds limit = std::chrono::seconds(10));

  std::shared_ptr<FakeAudio> audio = std::make_shared<FakeAudio>();
  std::shared_ptr<LineRecorder> lines = std::make_shared<LineRecorder>();
  std::shared_ptr<SoundManager> manager;
  std::string error;

private:
  std::optional<std::future<void>> exited_;
};

} // namespace thudwick::test
