// The setup step: what a start leaves behind in the per-user folder, which threads are told
// what, and the window and tray it builds.

#include "main/settings_window.h"
#include "main/tray_menu.h"
#include "settings/settings_json.h"
#include "support/tray_menu_lines.h"
#include "unit/main/setup_harness.h"

#include <gtest/gtest.h>

#include <set>

namespace thudwick::test {
namespace {

using json = nlohmann::json;

// Builds the expected settings.json content by normalising the defaults and their port rules, then
// serialising and parsing them back, so tests compare JSON values rather than text and whitespace
// does not matter.
json normalised_defaults() {
  Settings defaults = Settings::defaults();
  defaults.normalize();
  normalize_port_rules(defaults.portRules);
  return json::parse(serialize_settings(defaults));
}

// Starting with no config folder at all, one run writes the normalised defaults, keeps the counter
// at zero, starts one port monitor, shows the settings window after building it hidden, and builds
// the tray with its icon.
TEST(SetupApp, FirstStartOnAnEmptyHome) {
  SetupHarness harness;
  ASSERT_FALSE(std::filesystem::exists(harness.config_dir));
  // run() returns std::nullopt on success and the setup error text otherwise.
  ASSERT_EQ(harness.run(), std::nullopt);

  EXPECT_EQ(harness.settings_file(), normalised_defaults());
  // No count file is written while the slap count is still zero.
  EXPECT_FALSE(std::filesystem::exists(harness.config_dir / "slap_count.txt"));
  auto state = harness.state();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->slap_counter->get(), 0U);
  // An empty list means setup posted no command on the detector channel at all, not even a Stop.
  EXPECT_EQ(harness.detector_messages(), std::vector<std::string>{}) << "no detector runs";
  EXPECT_EQ(harness.port_monitor_starts, 1);
  // The sound thread is asked whether the default pack has sounds before its mode is set to it.
  EXPECT_EQ(harness.sound.log_after_sync(),
            (std::vector<std::string>{"HasSounds sexy unlocked", "SetMode sexy"}));

  auto window = harness.shell.windows.at("settings");
  EXPECT_EQ(window->spec.title, "Thudwick - Settings");
  EXPECT_FALSE(window->spec.visible) << "built hidden";
  EXPECT_EQ(window->log, std::vector<std::string>{"show"}) << "then shown";

  // The toggle reads "Resume" because the default record is not enabled; an enabled record gives
  // "Pause", as the next test shows.
  EXPECT_EQ(harness.shell.fake_tray.describe(), program_tray_menu("Resume", "voice_sexy"));
  const auto& icon = harness.shell.fake_tray.icon;
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->tooltip, "Thudwick");
  EXPECT_FALSE(icon->menu_on_left_click);
  EXPECT_EQ(icon->image.width, 32U);
  EXPECT_EQ(icon->image.pixels.size(), 4096U);
  EXPECT_EQ(icon->menu, harness.shell.fake_tray.main_menu);

  // The state's voice items are the menu's own items, in sound mode order.
  std::lock_guard lock(state->voice_items.mutex);
  // The shared list is only read with its mutex held; items must already be set once setup
  // returns.
  ASSERT_TRUE(state->voice_items.items);
  // The state holds the very check items the tray built: index 0 is the sexy item and index 6 the
  // shuffle item.
  EXPECT_EQ((*state->voice_items.items)[0], harness.shell.fake_tray.check_item("voice_sexy"));
  EXPECT_EQ((*state->voice_items.items)[6], harness.shell.fake_tray.check_item("voice_shuffle"));
}

// Each stored record is loaded and normalised, and the result is written back; the file must equal
// the normalised defaults plus the case's own changes.
TEST(SetupApp, StoredRecordsStartNormalised) {
  struct Case {
    const char* name;
    std::string stored;
    bool has_sounds;
    std::vector<std::string> detector;
    const char* toggle;
    const char* checked; // the one checked voice item, or none
    // Applies the case's changes to the normalised defaults; an empty edit means the stored record
    // was replaced by the defaults, as for text that is not JSON.
    std::function<void(json&)> expect_file;
  };
  const Case cases[] = {
      {"enabled with a short cooldown",
       R"({"enabled": true, "cooldownMs": 50, "detectionMode": "microphone", "soundMode": "halo"})",
       true,
       {"Start microphone 0.075 200"},
       "Pause",
       "voice_halo",
       [](json& expected) {
         expected["enabled"] = true;
         // A stored cooldown of 50 is raised to 200, and the detector is then started with 200,
         // not 50.
         expected["cooldownMs"] = 200;
         expected["detectionMode"] = "microphone";
         expected["soundMode"] = "halo";
       }},
      {"not JSON", "{ this is not json", true, {}, "Resume", "voice_sexy", [](json&) {}},
      {"custom folder without sounds",
       R"({"soundMode": {"custom": "/nowhere"}, "customSoundPath": "/nowhere"})",
       false,
       {},
       "Resume",
       "voice_sexy",
       [](json&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetupHarness harness;
    harness.write_settings_file(c.stored);
    // Only the sexy pack reports sounds unless the case allows all, so a custom folder without
    // sounds falls back and leaves voice_sexy checked.
    harness.sound.set_has_sounds(
        [&](const SoundMode& mode) { return c.has_sounds || mode.kind == SoundMode::Kind::sexy; });
    ASSERT_EQ(harness.run(), std::nullopt);
    json expected = normalised_defaults();
    c.expect_file(expected);
    EXPECT_EQ(harness.settings_file(), expected);
    // Only an enabled record posts a Start, carrying the stored detection mode and the normalised
    // cooldown.
    EXPECT_EQ(harness.detector_messages(), c.detector);
    EXPECT_EQ(harness.shell.fake_tray.item("toggle")->text(), c.toggle);
    // Exactly one voice item may be checked, the one the case names.
    for (const auto& item : harness.shell.fake_tray.check_items)
      EXPECT_EQ(item->is_checked(), item->id == c.checked) << item->id;
  }
}

// Half-written temporaries of both settings.json and slap_count.txt are deleted at start, while a
// name that only looks similar is left alone.
TEST(SetupApp, TemporaryFilesLeftByACrashedSaveAreRemoved) {
  SetupHarness harness;
  const auto& folder = harness.config_dir;
  for (const char* name : {".settings.json.Ab3xYz", ".slap_count.txt.q1W2e3"})
    write_file(folder / name, "half a save");
  // The real count file must survive the sweep and be loaded: the counter reads 5 afterwards.
  write_file(folder / "slap_count.txt", "5");
  write_file(folder / ".settings.json.keep", "not ours: the pattern has six letters or digits");
  ASSERT_EQ(harness.run(), std::nullopt);

  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    left.insert(entry.path().filename().string());
  // settings.json is in the set as well, because a start with no settings file writes one.
  EXPECT_EQ(left,
            (std::set<std::string>{".settings.json.keep", "settings.json", "slap_count.txt"}));
  EXPECT_EQ(harness.state()->slap_counter->get(), 5U);
}

// Each sound folder gets a copy temporary and a user file; after start only the user file may
// remain in the halo, shuffle and custom folders under sounds and in the customSoundPath folder.
TEST(SetupApp, CopiesCutShortByACrashAreRemovedFromEveryFolderSoundsAreCopiedInto) {
  SetupHarness harness;
  const auto sounds = harness.config_dir / "sounds";
  const auto mine = harness.home / "my sounds";
  const std::filesystem::path folders[] = {sounds / "halo", sounds / "shuffle", sounds / "custom",
                                           mine};
  for (const auto& folder : folders) {
    write_file(folder / ".thudwick-copy.Ab3xYz", "half a copy");
    write_file(folder / "kept.wav", "a user's sound");
  }
  // customSoundPath names a folder outside the config folder, so the sweep has to reach it through
  // the stored settings.
  harness.write_settings_file(
      nlohmann::json{{"soundMode", "halo"}, {"customSoundPath", mine.string()}}.dump());
  ASSERT_EQ(harness.run(), std::nullopt);
  for (const auto& folder : folders) {
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      left.insert(entry.path().filename().string());
    EXPECT_EQ(left, std::set<std::string>{"kept.wav"}) << folder;
  }
}

// A window that cannot be built is returned as the error, and it happens before the settings file
// is written or the port monitor is started.
TEST(SetupApp, AWindowOrTrayThatCannotBeBuiltIsTheSetupError) {
  {
    SetupHarness harness;
    harness.shell.fail_window = "settings";
    EXPECT_EQ(harness.run(), std::optional<std::string>("no window for you"));
    // settings_file() returns null when the file does not exist.
    EXPECT_EQ(harness.settings_file(), nullptr) << "nothing after the window ran";
    EXPECT_EQ(harness.port_monitor_starts, 0);
  }
  // Each tray part failing on its own, from a single item up to the icon, yields an error
  // containing "cannot build".
  for (const char* failing : {"toggle", "quit", "voice_fart", "voice", "menu", "icon"}) {
    SCOPED_TRACE(failing);
    SetupHarness harness;
    harness.shell.fake_tray.failing.insert(failing);
    auto error = harness.run();
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("cannot build"), std::string::npos);
    // The app state registered earlier stays in place after the tray fails.
    EXPECT_TRUE(harness.state()) << "the steps before the tray are not undone";
  }
}

// Missing start-up resources end the process with exit code 1 and a message matching the given
// text, rather than returning an error.
TEST(SetupAppDeathTest, MissingStartUpResourcesStopWithTheirMessage) {
  // The "threadsafe" style re-runs the test binary for each death test, which avoids forking a
  // process that already has threads running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetupHarness harness;
        harness.sound_fails = true;
        harness.run();
      },
      testing::ExitedWithCode(1), "failed to initialize sound manager: no audio device");
  EXPECT_EXIT(
      {
        SetupHarness harness;
        harness.detector_thread_refused = true;
        harness.run();
      },
      testing::ExitedWithCode(1), "failed to spawn thread");
  // load_tray_icon is called directly with bytes that are not a PNG image.
  EXPECT_EXIT(
      {
        FakeShell shell("/nowhere");
        load_tray_icon(shell, "not a png");
      },
      testing::ExitedWithCode(1), "failed to load tray icon");
}

} // namespace
} // namespace thudwick::test
