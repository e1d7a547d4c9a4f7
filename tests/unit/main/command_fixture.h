#pragma once
// A running application state for driving commands through the dispatcher: a per-user folder
// in a temporary home, a recording detector queue, a recording event sink, recording voice
// items, and a sound queue answered by a scripted thread that writes down every message.

#include "main/app_state.h"
#include "main/invoke_handler.h"
#include "support/fake_app_handle.h"
#include "support/fake_tray_check_item.h"
#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace thudwick::test {

/// "Kind" or "custom:<path>", the way the logs below write a mode.
std::string describe_mode(const SoundMode& mode);

/// Answers the sound queue on a thread of its own and writes each message down as text, e.g.
/// "SetMode halo", "Play 0.7", "HasSounds custom:/x locked". "locked" tells that the settings
/// mutex was held while the question waited for its answer.
class ScriptedSoundThread {
public:
  explicit ScriptedSoundThread(SharedSettingsHandle watched);
  ~ScriptedSoundThread();

  std::shared_ptr<SoundManager> manager() const { return manager_; }
  /// Which modes have sounds; every mode by default.
  void set_has_sounds(std::function<bool(const SoundMode&)> answer);
  std::vector<std::string> log() const;
  /// The log once every message posted so far has been handled (a listing request is sent and
  /// waited for, and left out of the result).
  std::vector<std::string> log_after_sync() const;

private:
  void run(Receiver<SoundCommand> rx);
  void note(std::string line);

  SharedSettingsHandle watched_;
  std::shared_ptr<SoundManager> manager_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::function<bool(const SoundMode&)> has_sounds_;
  std::vector<std::string> log_;
  std::thread thread_;
};

/// Points the per-user folder at a temporary home for the test's lifetime.
class ScopedConfigHome {
public:
  explicit ScopedConfigHome(const std::filesystem::path& home);
  ~ScopedConfigHome();
  ScopedConfigHome(const ScopedConfigHome&) = delete;
  ScopedConfigHome& operator=(const ScopedConfigHome&) = delete;

private:
  std::optional<std::string> previous_;
};

/// A detector message as text: "Start accelerometer 0.075 750" or "Stop".
std::string describe(const DetectorCommand& command);
/// Every detector message queued so far, described, oldest first (a thousand at most).
std::vector<std::string> take_described(Receiver<DetectorCommand>& queue);

/// The common parts of a command test: the state, its queues and the per-user folder.
class CommandHarness {
public:
  /// The state gets `sound_manager`, or a scripted sound thread when it is null.
  explicit CommandHarness(Settings initial = Settings::defaults(),
                          std::shared_ptr<SoundManager> sound_manager = nullptr);
  ~CommandHarness();

  /// Runs a command that must be one of the 25.
  CommandReply invoke(std::string_view command,
                      const nlohmann::json& args = nlohmann::json::object());
  /// The same with arguments read from a page's text.
  CommandReply invoke(std::string_view command, const CallArguments& args);
  /// Runs a command with no state registered.
  std::optional<CommandReply>
  invoke_without_state(std::string_view command,
                       const nlohmann::json& args = nlohmann::json::object());

  /// The detector messages posted since the last call.
  std::vector<std::string> take_detector_messages();
  /// The current record, read under its lock.
  Settings settings() const;
  /// The parsed "settings.json", or null when it is missing.
  nlohmann::json settings_file() const;
  /// Fills the state's voice items with recording items.
  void fill_voice_items();
  /// Drops the detector queue's receiving end, as if the control thread had ended.
  void release_detector_queue() { detector_rx_.release(); }
  /// True when the settings mutex is free right now.
  bool settings_unlocked() const;
  /// Which voice items are checked, in item order.
  std::vector<bool> voice_marks() const;

  TempDir home;
  std::filesystem::path config_dir;
  std::unique_ptr<ScopedConfigHome> config_home;
  std::unique_ptr<ScriptedSoundThread> scripted_sound; // null when a real one was given
  RecordingAppHandle app;
  std::shared_ptr<AppState> state;
  std::vector<std::shared_ptr<RecordingCheckItem>> voice_items;

private:
  Receiver<DetectorCommand> detector_rx_;
};

} // namespace thudwick::test
