#pragma once
// The setup step over the recording shell, a scripted sound thread, a detector queue the test
// reads and a temporary home.

#include "main/setup_app.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"
#include "unit/main/command_fixture.h"

#include <memory>
#include <string>
#include <vector>

namespace thudwick::test {

class SetupHarness {
public:
  SetupHarness();
  ~SetupHarness();

  /// Runs setup once.
  std::optional<std::string> run();
  /// The detector messages posted so far, as text ("Start accelerometer 0.075 750", "Stop").
  std::vector<std::string> detector_messages();
  /// The parsed "settings.json", or null when it is missing.
  nlohmann::json settings_file() const;
  void write_settings_file(const std::string& text) const;
  std::shared_ptr<AppState> state() { return shell.registry.try_state<AppState>(); }

  TempDir home;
  ScopedConfigHome config_home{home.path()};
  std::filesystem::path config_dir = home.path() / "com.thudwick.desktop";
  ScriptedSoundThread sound{std::make_shared<SharedSettings>(Settings::defaults())};
  FakeShell shell{config_dir};
  bool sound_fails = false;
  bool detector_thread_refused = false;
  int port_monitor_starts = 0;
  SlapCallbackRef slap_callback;

private:
  Receiver<DetectorCommand> detector_rx_;
};

} // namespace thudwick::test
