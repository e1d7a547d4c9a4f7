// The tray handlers after a real setup: the toggle and the voice items step by step, the other
// items, the icon's clicks, and the settings window's close rule.

#include "main/settings_window.h"
#include "main/tray_menu.h"
#include "settings/settings_json.h"
#include "unit/main/setup_harness.h"

#include <gtest/gtest.h>

namespace thudwick::test {
namespace {

using json = nlohmann::json;

class TrayMenuTest : public testing::Test {
protected:
  // Writes the stored settings, runs the full setup and requires that it reports no error. It then
  // consumes setup's detector messages and counts its sound lines, so each test sees only what its
  // own menu choices cause. The emit hook is installed last, so emits made during setup are not
  // recorded.
  void start(const std::string& stored = "{}") {
    harness.write_settings_file(stored);
    ASSERT_EQ(harness.run(), std::nullopt);
    harness.detector_messages();
    sound_lines_at_start = harness.sound.log_after_sync().size();
    // Whether the settings mutex was free at each emit.
    harness.shell.on_emit = [this](std::string_view) {
      auto& mutex = harness.state()->shared_settings->mutex;
      // try_lock succeeds only when no one holds the mutex, and it is released at once so the
      // probe leaves the lock as it found it.
      const bool free = mutex.try_lock();
      if (free)
        mutex.unlock();
      emitted_unlocked.push_back(free);
    };
  }
  void choose(std::string_view id) {
    ASSERT_TRUE(harness.shell.fake_tray.icon);
    // Requires the tray icon that setup builds; without it the assertion ends the test here.
    harness.shell.fake_tray.icon->on_menu_event(id);
  }
  std::vector<std::string> sound_since_start() {
    // Without the listing requests that earlier synchronisations left in the log.
    auto lines = harness.sound.log_after_sync();
    std::vector<std::string> since;
    // Starts at the count taken in start, so only lines logged after setup remain.
    for (std::size_t i = sound_lines_at_start; i < lines.size(); ++i)
      if (lines[i] != "ListSounds fart")
        since.push_back(lines[i]);
    return since;
  }
  std::vector<bool> marks() {
    std::vector<bool> checked;
    // One entry per check item in the order the tray holds them; the voice tests read index 6 as
    // shuffle and index 3 as comboHit.
    for (const auto& item : harness.shell.fake_tray.check_items)
      checked.push_back(item->is_checked());
    return checked;
  }
  json stored() { return harness.settings_file(); }

  SetupHarness harness;
  std::size_t sound_lines_at_start = 0;
  std::vector<bool> emitted_unlocked;
};

TEST_F(TrayMenuTest, ToggleFlipsNormalisesSavesStartsThenTellsThePage) {
  // A cooldown of 100 comes back as 200, and the Start message carries the stored sensitivity and
  // that normalised cooldown.
  start(R"({"enabled": false, "cooldownMs": 100, "sensitivity": 0.2})");
  choose("toggle");
  EXPECT_EQ(stored()["enabled"], true);
  EXPECT_EQ(stored()["cooldownMs"], 200) << "normalised before it is saved";
  EXPECT_EQ(harness.shell.fake_tray.item("toggle")->text(), "Pause");
  EXPECT_EQ(harness.detector_messages(), std::vector<std::string>{"Start accelerometer 0.2 200"});
  auto events = harness.shell.events();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].first, "settings-changed");
  EXPECT_EQ(events[0].second, stored()) << "the page gets the record that was saved";
  EXPECT_EQ(emitted_unlocked, std::vector<bool>{true}) << "sent after the lock is released";

  // The second toggle turns detection off: the detector gets Stop, the item reads Resume, and the
  // page gets a second event.
  choose("toggle");
  EXPECT_EQ(stored()["enabled"], false);
  EXPECT_EQ(harness.shell.fake_tray.item("toggle")->text(), "Resume");
  EXPECT_EQ(harness.detector_messages(), std::vector<std::string>{"Stop"});
  EXPECT_EQ(harness.shell.events().size(), 2U);
}

TEST_F(TrayMenuTest, ToggleInCustomModeWithoutSoundsFallsBackButLeavesTheMarks) {
  start(R"({"soundMode": {"custom": "/empty"}, "customSoundPath": "/empty"})");
  // Setup found sounds there; by the toggle the folder has none left.
  harness.state()->shared_settings->settings.soundMode = SoundMode::custom("/empty");
  harness.state()->shared_settings->settings.customSoundPath = "/empty";
  // Clearing every mark lets the test show afterwards that the fallback does not redraw the voice
  // items.
  for (const auto& item : harness.shell.fake_tray.check_items)
    item->set_checked(false);
  // From here custom folders report no sounds while built-in modes still do.
  harness.sound.set_has_sounds([](const SoundMode& mode) { return !mode.is_custom(); });

  // The toggle checks that the effective mode has sounds. Finding none, it stores sexy and drops
  // the folder, but it sends no SetMode and leaves the marks as they were.
  choose("toggle");
  EXPECT_EQ(stored()["soundMode"], "sexy");
  EXPECT_EQ(stored()["customSoundPath"], nullptr);
  EXPECT_EQ(marks(), std::vector<bool>(7, false)) << "no item checked, as before";
  EXPECT_EQ(sound_since_start(), std::vector<std::string>{"HasSounds custom:/empty unlocked"})
      << "asked, and no SetMode";
}

TEST_F(TrayMenuTest, AVoiceItemChecksItselfTellsTheSoundThreadAndClearsTheFolder) {
  start(R"({"soundMode": {"custom": "/mine"}, "customSoundPath": "/mine", "enabled": true})");
  const std::string toggle_before = harness.shell.fake_tray.item("toggle")->text();
  // Choosing a built-in voice checks only its own item, sends SetMode for it and clears the custom
  // folder. It touches neither detection nor the toggle's text.
  choose("voice_shuffle");
  EXPECT_EQ(marks(), (std::vector<bool>{false, false, false, false, false, false, true}));
  EXPECT_EQ(sound_since_start(), std::vector<std::string>{"SetMode shuffle"});
  EXPECT_EQ(stored()["soundMode"], "shuffle");
  EXPECT_EQ(stored()["customSoundPath"], nullptr);
  EXPECT_EQ(harness.detector_messages(), std::vector<std::string>{}) << "no detector message";
  EXPECT_EQ(harness.shell.fake_tray.item("toggle")->text(), toggle_before);
  ASSERT_EQ(harness.shell.events().size(), 1U);
  EXPECT_EQ(harness.shell.events()[0].second, stored());
  EXPECT_EQ(emitted_unlocked, std::vector<bool>{true});

  // A second choice moves the single mark from shuffle to comboHit.
  choose("voice_combo_hit");
  EXPECT_EQ(marks(), (std::vector<bool>{false, false, false, true, false, false, false}));
  EXPECT_EQ(stored()["soundMode"], "comboHit");
}

TEST_F(TrayMenuTest, TestSettingsQuitAndUnknownIds) {
  start();
  // Playing the test sound does not depend on detection being on.
  choose("test");
  EXPECT_EQ(sound_since_start(), std::vector<std::string>{"Play 0.7"}) << "also while disabled";

  auto window = harness.shell.windows.at("settings");
  window->log.clear();
  choose("settings");
  EXPECT_EQ(window->log, (std::vector<std::string>{"unminimize", "show", "focus"}));

  const json before = stored();
  // Ids are matched exactly, so a different case, a trailing space, an empty id, a bare prefix and
  // the separator are all ignored. For each of them nothing is saved or emitted, and no exit is
  // requested.
  for (const char* id : {"Toggle", "voice_Sexy", "toggle ", "", "voice", "separator"})
    choose(id);
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(harness.shell.events().size(), 0U);
  EXPECT_EQ(harness.shell.exit_requests, std::vector<int>{});

  choose("quit");
  // Quit asks the shell to exit with code 0.
  EXPECT_EQ(harness.shell.exit_requests, std::vector<int>{0});
}

TEST_F(TrayMenuTest, OnlyALeftClickOnTheIconShowsTheWindow) {
  start();
  using Kind = TrayIconEvent::Kind;
  using Button = TrayIconEvent::Button;
  using State = TrayIconEvent::ButtonState;
  struct Case {
    TrayIconEvent event;
    bool shows;
  };
  // Only a single click with the left button shows the window, whether the button is going down or
  // up. A double click, another button, or the pointer entering, moving or leaving does nothing.
  const Case cases[] = {
      {{Kind::click, Button::left, State::down}, true},
      {{Kind::click, Button::left, State::up}, true},
      {{Kind::double_click, Button::left, State::up}, false},
      {{Kind::click, Button::right, State::up}, false},
      {{Kind::click, Button::middle, State::up}, false},
      {{Kind::enter, Button::left, State::up}, false},
      {{Kind::move, Button::left, State::up}, false},
      {{Kind::leave, Button::left, State::up}, false},
  };
  auto window = harness.shell.windows.at("settings");
  for (const auto& c : cases) {
    window->log.clear();
    harness.shell.fake_tray.icon->on_icon_event(c.event);
    // A non-empty window log means the settings window was shown; the two numbers identify the
    // failing case.
    EXPECT_EQ(!window->log.empty(), c.shows)
        << static_cast<int>(c.event.kind) << "/" << static_cast<int>(c.event.button);
  }
}

TEST(SettingsWindow, ACloseRequestHidesOnlyTheSettingsWindow) {
  struct Case {
    const char* label;
    WindowEvent::Kind kind;
    bool prevented;
    std::vector<std::string> log;
  };
  // The label must be exactly "settings": only then is the close prevented and the window hidden
  // instead. Other labels and other event kinds pass through untouched.
  const Case cases[] = {
      {"settings", WindowEvent::Kind::close_requested, true, {"hide"}},
      {"Settings", WindowEvent::Kind::close_requested, false, {}},
      {"other", WindowEvent::Kind::close_requested, false, {}},
      {"settings", WindowEvent::Kind::focused, false, {}},
      {"settings", WindowEvent::Kind::moved, false, {}},
  };
  for (const auto& c : cases) {
    WindowSpec spec;
    spec.label = c.label;
    FakeWindow window(spec);
    WindowEvent event(c.kind);
    handle_window_event(window, event);
    EXPECT_EQ(event.close_prevented(), c.prevented) << c.label;
    EXPECT_EQ(window.log, c.log) << c.label;
  }

  FakeShell shell("/nowhere");
  show_settings_window(shell); // no window: nothing happens
  (void)shell.create_window(settings_window_spec());
  // A second start brings the existing window forward, whatever its arguments and folder are.
  on_second_instance(shell, {"thudwick", "--ignored"}, "/somewhere");
  EXPECT_EQ(shell.windows.at("settings")->log,
            (std::vector<std::string>{"unminimize", "show", "focus"}));
}

} // namespace
} // namespace thudwick::test
