// The settings commands through the dispatcher: what each stores, saves, posts and sends, in
// which order, and how the like commands differ from each other.

#include "command_fixture.h"

#include "settings/settings_file.h"
#include "settings/settings_json.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace thudwick {
namespace {

using nlohmann::json;
using test::CommandHarness;

// Starts from the defaults and changes only `enabled`, so a case's starting record and its save
// payload differ from the defaults in that one field.
Settings with_enabled(bool enabled) {
  Settings s = Settings::defaults();
  s.enabled = enabled;
  return s;
}

// Parses the text from serialize_settings back into JSON, so the file, the event payload and the
// record are compared as JSON values rather than as strings that could differ only in layout.
json compact_of(const Settings& s) { return json::parse(serialize_settings(s)); }

/// After a change: the file holds the record, and exactly one "settings-changed" carried it.
void expect_saved_and_sent(CommandHarness& h) {
  // Reads the record after the command, so the file and the event are checked against the stored
  // result after any clamping, normalising or fall-back, not against the request. An ASSERT
  // failure here returns from this helper only, and the calling test goes on.
  const Settings now = h.settings();
  EXPECT_EQ(h.settings_file(), compact_of(now));
  const auto events = h.app.events();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].first, "settings-changed");
  EXPECT_EQ(events[0].second, compact_of(now));
}

// One row of the table: the command and its arguments, the enabled state it starts from, the
// detector messages expected in order, the sound log expected after the sync point, whether the
// voice items are resynchronised, and the expected reply, which is null unless given.
struct LikeCommandCase {
  const char* command;
  json args;
  bool enabled_before;
  std::vector<std::string> detector;
  std::vector<std::string> sound;
  bool syncs_voice_items;
  CommandReply reply = CommandReply::null();
};

// Across the rows, save_settings posts Start or Stop for the new record, asks HasSounds, sends
// SetMode and resyncs the voice items. toggle_enabled asks HasSounds but sends no SetMode, and it
// replies with the new state. The single-value commands post a Start with the new values only when
// enabled, and set_volume never posts. The default sensitivity 0.075 and cooldown 750 appear in
// each Start text the row does not change.
TEST(SettingsCommands, LikeCommandsDifferInWhatTheyPostAndTouch) {
  json enabled_record = compact_of(with_enabled(true));
  json disabled_record = compact_of(with_enabled(false));
  const LikeCommandCase cases[] = {
      {"save_settings",
       {{"newSettings", enabled_record}},
       false,
       {"Start accelerometer 0.075 750"},
       {"HasSounds sexy locked", "SetMode sexy"},
       true},
      {"save_settings",
       {{"newSettings", disabled_record}},
       false,
       {"Stop"},
       {"HasSounds sexy locked", "SetMode sexy"},
       true},
      {"toggle_enabled",
       json::object(),
       false,
       {"Start accelerometer 0.075 750"},
       {"HasSounds sexy locked"},
       false,
       CommandReply::json("true")},
      {"toggle_enabled",
       json::object(),
       true,
       {"Stop"},
       {"HasSounds sexy locked"},
       false,
       CommandReply::json("false")},
      {"set_sensitivity", {{"value", 0.2}}, true, {"Start accelerometer 0.2 750"}, {}, false},
      {"set_sensitivity", {{"value", 0.2}}, false, {}, {}, false},
      {"set_cooldown", {{"value", 5000}}, true, {"Start accelerometer 0.075 2000"}, {}, false},
      {"set_cooldown", {{"value", 300}}, false, {}, {}, false},
      {"set_volume", {{"value", 0.3}}, true, {}, {}, false},
      {"set_volume", {{"value", 0.3}}, false, {}, {}, false},
      {"set_detection_mode",
       {{"mode", "microphone"}},
       true,
       {"Start microphone 0.075 750"},
       {},
       false},
      {"set_detection_mode",
       {{"mode", "accelerometer"}},
       true,
       {"Start accelerometer 0.075 750"},
       {},
       false},
      {"set_detection_mode", {{"mode", "microphone"}}, false, {}, {}, false},
  };
  for (const LikeCommandCase& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump() +
                 (c.enabled_before ? " enabled" : " disabled"));
    CommandHarness h(with_enabled(c.enabled_before));
    h.fill_voice_items();
    // Marks the setup left: halo checked, so a synchronisation to sexy is visible.
    h.voice_items[1]->set_checked(true);
    // A snapshot of the marks, so rows that do not resync can be shown to leave them exactly as
    // the setup set them.
    const std::vector<bool> before = h.voice_marks();

    // For set_cooldown with 5000, the Start text carries 2000, so the detector gets the clamped
    // value, not the requested one.
    EXPECT_EQ(h.invoke(c.command, c.args), c.reply);
    EXPECT_EQ(h.take_detector_messages(), c.detector);
    EXPECT_EQ(h.scripted_sound->log_after_sync(), c.sound);
    if (c.syncs_voice_items) {
      // Only index 0 is checked: a save resyncs the items to the stored mode, and the sexy pack is
      // index 0, as the fall-back test below also shows.
      EXPECT_EQ(h.voice_marks(),
                (std::vector<bool>{true, false, false, false, false, false, false}));
    } else {
      EXPECT_EQ(h.voice_marks(), before);
    }
    // Every row saves and sends one event, even the rows that post to no thread, as with
    // set_volume while disabled.
    expect_saved_and_sent(h);
  }
}

// The check is a predicate on the whole stored record, so a row can test one field or, as the last
// row does, compare with a complete expected record.
struct StoredValueCase {
  const char* command;
  json args;
  std::function<bool(const Settings&)> stored;
};

// Worked contrast: set_cooldown clamps 5000 to 2000 and 50 to 100, while save_settings keeps 5000
// and turns 50 into 200. set_sensitivity clamps to 0.01–0.5, but a saved 0.08 or 0.9 becomes
// 0.075. set_volume clamps to 0–1. Every row replies null and is saved and sent.
TEST(SettingsCommands, SingleValueCommandsClampWhileSaveNormalises) {
  // Builds a save payload from the defaults with one field changed, so each save row differs from
  // the defaults only in the field under test.
  auto record_with = [](auto change) {
    Settings s = Settings::defaults();
    change(s);
    return json{{"newSettings", compact_of(s)}};
  };
  const StoredValueCase cases[] = {
      {"set_sensitivity",
       {{"value", 0.6}},
       [](const Settings& s) { return s.sensitivity == 0.5F; }},
      {"set_sensitivity",
       {{"value", 0.001}},
       [](const Settings& s) { return s.sensitivity == 0.01F; }},
      {"set_sensitivity",
       {{"value", 0.01}},
       [](const Settings& s) { return s.sensitivity == 0.01F; }},
      {"set_sensitivity",
       {{"value", 0.5}},
       [](const Settings& s) { return s.sensitivity == 0.5F; }},
      {"set_sensitivity",
       {{"value", 0.08}},
       [](const Settings& s) { return s.sensitivity == 0.08F; }},
      {"set_cooldown", {{"value", 50}}, [](const Settings& s) { return s.cooldownMs == 100; }},
      {"set_cooldown", {{"value", 100}}, [](const Settings& s) { return s.cooldownMs == 100; }},
      {"set_cooldown", {{"value", 2000}}, [](const Settings& s) { return s.cooldownMs == 2000; }},
      {"set_cooldown", {{"value", 5000}}, [](const Settings& s) { return s.cooldownMs == 2000; }},
      {"set_volume", {{"value", -0.5}}, [](const Settings& s) { return s.volume == 0.0F; }},
      {"set_volume", {{"value", 1.5}}, [](const Settings& s) { return s.volume == 1.0F; }},
      {"set_volume", {{"value", 0.4}}, [](const Settings& s) { return s.volume == 0.4F; }},
      // The field rules of a normalising save keep other ranges.
      {"save_settings", record_with([](Settings& s) { s.sensitivity = 0.08F; }),
       [](const Settings& s) { return s.sensitivity == 0.075F; }},
      {"save_settings", record_with([](Settings& s) { s.sensitivity = 0.9F; }),
       [](const Settings& s) { return s.sensitivity == 0.075F; }},
      {"save_settings", record_with([](Settings& s) { s.cooldownMs = 5000; }),
       [](const Settings& s) { return s.cooldownMs == 5000; }},
      {"save_settings", record_with([](Settings& s) { s.cooldownMs = 50; }),
       [](const Settings& s) { return s.cooldownMs == 200; }},
      {"save_settings", record_with([](Settings& s) { s.portRules.clear(); }),
       [](const Settings& s) { return s.portRules == Settings::defaults().portRules; }},
      {"save_settings", json{{"newSettings", {{"volume", 0.3}}}},
       [](const Settings& s) {
         // A payload naming only volume is completed from the defaults: every other field compares
         // equal to Settings::defaults().
         Settings expected = Settings::defaults();
         expected.volume = 0.3F;
         return s == expected;
       }},
  };
  for (const StoredValueCase& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    // A fresh harness for each row, so one row's event and file do not count toward the next row's
    // checks.
    CommandHarness h;
    EXPECT_EQ(h.invoke(c.command, c.args), CommandReply::null());
    EXPECT_TRUE(c.stored(h.settings()));
    expect_saved_and_sent(h);
  }
}

// The stored record differs from fresh in hideSupportPrompt, bundle and one port rule. After the
// save the record equals fresh exactly, so nothing from the old record is merged in. Because fresh
// is enabled with microphone detection, the detector gets a Start for microphone.
TEST(SettingsCommands, SaveReplacesTheWholeRecord) {
  Settings stored = Settings::defaults();
  stored.hideSupportPrompt = true;
  stored.bundle = "old";
  stored.portRules[3].onConnect = true;
  CommandHarness h(stored);
  Settings fresh = Settings::defaults();
  fresh.enabled = true;
  fresh.detectionMode = DetectionMode::microphone;
  EXPECT_EQ(h.invoke("save_settings", {{"newSettings", compact_of(fresh)}}), CommandReply::null());
  EXPECT_EQ(h.settings(), fresh);
  EXPECT_EQ(h.take_detector_messages(), std::vector<std::string>{"Start microphone 0.075 750"});
}

TEST(SettingsCommands, HasSoundsFallBackHappensUnderTheLock) {
  // A custom mode with folder A, and customSoundPath naming folder B: B is the one asked about.
  Settings custom = Settings::defaults();
  // With soundMode custom and customSoundPath set, the two folders differ, so the log shows which
  // one is asked about and played.
  custom.soundMode = SoundMode::custom("/sounds/a");
  custom.customSoundPath = "/sounds/b";
  const json args{{"newSettings", compact_of(custom)}};

  {
    SCOPED_TRACE("B has sounds");
    CommandHarness h;
    h.fill_voice_items();
    h.voice_items[0]->set_checked(true);
    EXPECT_EQ(h.invoke("save_settings", args), CommandReply::null());
    // The stored mode still names folder A, even though the sound thread is told to play B.
    EXPECT_EQ(h.settings(), custom);
    EXPECT_EQ(h.scripted_sound->log_after_sync(),
              (std::vector<std::string>{"HasSounds custom:/sounds/b locked",
                                        "SetMode custom:/sounds/b"}));
    // Item 0 was checked by the setup, and a custom mode unchecks every item rather than leaving
    // the old mark.
    EXPECT_EQ(h.voice_marks(), std::vector<bool>(7, false)) << "custom checks no voice item";
  }
  {
    SCOPED_TRACE("B has none");
    CommandHarness h;
    // Every custom mode now reports no sounds, so B fails the check and the record falls back.
    h.scripted_sound->set_has_sounds([](const SoundMode& m) { return !m.is_custom(); });
    h.fill_voice_items();
    EXPECT_EQ(h.invoke("save_settings", args), CommandReply::null());
    const Settings now = h.settings();
    // The fall-back replaces the mode with sexy and clears customSoundPath, and what the file and
    // event carry matches this record.
    EXPECT_EQ(now.soundMode, SoundMode::sexy());
    EXPECT_EQ(now.customSoundPath, std::nullopt);
    EXPECT_EQ(h.scripted_sound->log_after_sync(),
              (std::vector<std::string>{"HasSounds custom:/sounds/b locked", "SetMode sexy"}));
    EXPECT_EQ(h.voice_marks(), (std::vector<bool>{true, false, false, false, false, false, false}));
    expect_saved_and_sent(h);
  }
  {
    SCOPED_TRACE("toggle_enabled after the custom folder lost its files");
    Settings stored = custom;
    stored.soundMode = SoundMode::custom("/sounds/b");
    stored.customSoundPath.reset();
    CommandHarness h(stored);
    h.scripted_sound->set_has_sounds([](const SoundMode& m) { return !m.is_custom(); });
    h.fill_voice_items();
    // The toggle replies "true" because the stored record starts disabled, as the defaults are
    // here.
    EXPECT_EQ(h.invoke("toggle_enabled"), CommandReply::json("true"));
    const Settings now = h.settings();
    EXPECT_EQ(now.soundMode, SoundMode::sexy());
    EXPECT_EQ(now.customSoundPath, std::nullopt);
    // Neither the sound thread nor the tray hears of the fall-back.
    EXPECT_EQ(h.scripted_sound->log_after_sync(),
              std::vector<std::string>{"HasSounds custom:/sounds/b locked"});
    EXPECT_EQ(h.voice_marks(), std::vector<bool>(7, false));
    // The fall-back is still saved to the file and sent in the event, so only the sound thread and
    // the tray items miss it.
    EXPECT_EQ(h.settings_file()["soundMode"], json("sexy"));
    EXPECT_EQ(h.app.events().at(0).second["customSoundPath"], json(nullptr));
  }
}

// Each voice-item update and the emit record whether the settings are unlocked at that moment. The
// expected order is: all seven items updated without the lock, then the event without the lock,
// with the detector's Stop already posted before it.
TEST(SettingsCommands, TheEventFollowsTheUnlockTheMessagesAndTheVoiceItems) {
  CommandHarness h(with_enabled(true));
  h.fill_voice_items();
  std::vector<std::string> seen;
  for (auto& item : h.voice_items)
    item->on_set = [&] {
      seen.push_back(h.settings_unlocked() ? "voice item, unlocked" : "voice item, locked");
    };
  // Draining the detector queue inside the emit callback proves which messages were posted before
  // the event went out.
  h.app.on_emit = [&](std::string_view event) {
    seen.push_back(std::string(event) + (h.settings_unlocked() ? ", unlocked" : ", locked"));
    for (const auto& message : h.take_detector_messages())
      seen.push_back("already posted: " + message);
  };
  Settings fresh = with_enabled(false);
  EXPECT_EQ(h.invoke("save_settings", {{"newSettings", compact_of(fresh)}}), CommandReply::null());
  std::vector<std::string> expected(7, "voice item, unlocked");
  expected.push_back("settings-changed, unlocked");
  expected.push_back("already posted: Stop");
  EXPECT_EQ(seen, expected);

  seen.clear();
  EXPECT_EQ(h.invoke("set_cooldown", {{"value", 1000}}), CommandReply::null());
  // set_cooldown with the record now disabled posts no Start and touches no voice item, so the
  // emit is the only entry.
  EXPECT_EQ(seen, std::vector<std::string>{"settings-changed, unlocked"}) << "disabled: no Start";
}

// Each toggle is written before the next runs: the file holds true after the first and false after
// the second. The messages and the two events follow the same order.
TEST(SettingsCommands, ToggleTwiceSavesAndSendsTwiceInOrder) {
  CommandHarness h;
  EXPECT_EQ(h.invoke("toggle_enabled"), CommandReply::json("true"));
  EXPECT_EQ(h.settings_file()["enabled"], json(true));
  EXPECT_EQ(h.invoke("toggle_enabled"), CommandReply::json("false"));
  EXPECT_EQ(h.settings_file()["enabled"], json(false));
  EXPECT_EQ(h.take_detector_messages(),
            (std::vector<std::string>{"Start accelerometer 0.075 750", "Stop"}));
  const auto events = h.app.events();
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0].second["enabled"], json(true));
  EXPECT_EQ(events[1].second["enabled"], json(false));
}

TEST(SettingsCommands, AFailedWriteLeavesTheChangeInMemoryAndSendsIt) {
  CommandHarness h;
  // A folder where the file should be: every replacement of it fails.
  std::filesystem::create_directories(h.config_dir / "settings.json");
  // The write fails, yet the command still replies null, and the new volume stays in memory, goes
  // out in the event and is returned by get_settings.
  EXPECT_EQ(h.invoke("set_volume", {{"value", 0.25}}), CommandReply::null());
  // The directory is left in place, so the failed write did not remove what stood at the path.
  EXPECT_TRUE(std::filesystem::is_directory(h.config_dir / "settings.json"));
  EXPECT_EQ(h.settings().volume, 0.25F);
  ASSERT_EQ(h.app.events().size(), 1U);
  EXPECT_EQ(h.app.events()[0].second["volume"], json(0.25));
  EXPECT_EQ(json::parse(h.invoke("get_settings").text)["volume"], json(0.25));
}

TEST(SettingsCommands, WorkerThreadsGoneLeaveTheChangeStanding) {
  // A sound queue nobody reads any more: every has-sounds question answers no.
  auto [sound_tx, sound_rx] = make_channel<SoundCommand>();
  // Releasing the receiver leaves the sender with no reader, which is the state the comment above
  // describes.
  sound_rx.release();
  Settings custom = with_enabled(false);
  // A built-in mode, halo, still falls back to sexy when the answer is no, and the stored
  // customSoundPath is cleared as well.
  custom.soundMode = SoundMode::of(SoundMode::Kind::halo);
  custom.customSoundPath = "/somewhere";
  CommandHarness h(custom, std::make_shared<SoundManager>(sound_tx));
  // The detector queue is gone too, yet the toggle and a later set_sensitivity both still change,
  // save and send the record.
  h.release_detector_queue();
  EXPECT_EQ(h.invoke("toggle_enabled"), CommandReply::json("true"));
  const Settings now = h.settings();
  EXPECT_TRUE(now.enabled);
  EXPECT_EQ(now.soundMode, SoundMode::sexy());
  EXPECT_EQ(now.customSoundPath, std::nullopt);
  EXPECT_EQ(h.settings_file()["soundMode"], json("sexy"));
  EXPECT_EQ(h.app.events().size(), 1U);
  EXPECT_EQ(h.invoke("set_sensitivity", {{"value", 0.3}}), CommandReply::null());
  EXPECT_EQ(h.settings().sensitivity, 0.3F);
}

// One row for set_sound_mode: the arguments, the expected error text or none, the stored mode and
// folder, the sound log and the seven voice marks.
struct SoundModeCase {
  json args;
  std::optional<std::string> error;
  SoundMode mode;
  std::optional<std::string> custom_path;
  std::vector<std::string> sound;
  std::vector<bool> marks;
};

// The mode text is trimmed and lower-cased: "  EVIL_LAUGH " stores evilLaugh, and " Bogus " is
// refused with 'bogus' in the message. With no customPath, the stored folder "/before" is cleared.
// With one, it is stored even alongside a built-in mode such as halo. A refused row keeps
// "/before", the marks from the setup, the file absent and no event.
TEST(SettingsCommands, SetSoundModeTellsTheSoundThreadStoresAndSyncsTheVoiceItems) {
  const std::vector<bool> none(7, false);
  const SoundModeCase cases[] = {
      {{{"mode", "  EVIL_LAUGH "}},
       std::nullopt,
       SoundMode::of(SoundMode::Kind::evilLaugh),
       std::nullopt,
       {"SetMode evilLaugh"},
       {false, false, false, false, true, false, false}},
      {{{"mode", "shuffle"}},
       std::nullopt,
       SoundMode::of(SoundMode::Kind::shuffle),
       std::nullopt,
       {"SetMode shuffle"},
       {false, false, false, false, false, false, true}},
      {{{"mode", "custom"}},
       std::nullopt,
       SoundMode::custom(""),
       std::nullopt,
       {"SetMode custom:"},
       none},
      // No has-sounds check: a folder without audio is stored as given.
      {{{"mode", "custom"}, {"customPath", "/no/audio"}},
       std::nullopt,
       SoundMode::custom("/no/audio"),
       "/no/audio",
       {"SetMode custom:/no/audio"},
       none},
      {{{"mode", "halo"}, {"customPath", "/kept"}},
       std::nullopt,
       SoundMode::of(SoundMode::Kind::halo),
       "/kept",
       {"SetMode halo"},
       {false, true, false, false, false, false, false}},
      {{{"mode", " Bogus "}},
       "Unknown sound mode 'bogus'",
       SoundMode::sexy(),
       "/before",
       {},
       {false, false, false, false, false, true, false}},
  };
  for (const SoundModeCase& c : cases) {
    SCOPED_TRACE(c.args.dump());
    Settings stored = with_enabled(true);
    stored.customSoundPath = "/before";
    CommandHarness h(stored);
    // Every folder reports no sounds, yet the custom rows store their folder unchanged, because
    // this command does not fall back.
    h.scripted_sound->set_has_sounds([](const SoundMode&) { return false; });
    h.fill_voice_items();
    // Item 5 is checked first, so a row that does not resync leaves it visible, as the refused row
    // does.
    h.voice_items[5]->set_checked(true);
    const CommandReply reply = h.invoke("set_sound_mode", c.args);
    EXPECT_EQ(reply, c.error ? CommandReply::error(*c.error) : CommandReply::null());
    const Settings now = h.settings();
    EXPECT_EQ(now.soundMode, c.mode);
    EXPECT_EQ(now.customSoundPath, c.custom_path);
    EXPECT_EQ(h.scripted_sound->log_after_sync(), c.sound);
    EXPECT_EQ(h.voice_marks(), c.marks);
    EXPECT_TRUE(h.take_detector_messages().empty()) << "the detector is not told";
    if (c.error) {
      EXPECT_TRUE(h.app.events().empty());
      EXPECT_TRUE(h.settings_file().is_null());
    } else {
      expect_saved_and_sent(h);
    }
  }
}

/// The rejection of a change after which settings.json would take `bytes`.
CommandReply too_large(const char* command, const char* key, std::size_t bytes) {
  // Builds the exact rejection text, with `bytes` standing for the size the file would have after
  // the change, compared against kMaxStoredSettingsBytes.
  return CommandReply::error(shell_text::invalid_args(
      command, key,
      "invalid length " + std::to_string(bytes) + ", expected at most " +
          std::to_string(kMaxStoredSettingsBytes) + " bytes of settings.json"));
}

/// A record whose file takes exactly `bytes`, made so by the length of its `bundle`.
Settings record_of_size(std::size_t bytes) {
  // Measures the file with an empty bundle, then fills bundle with that many 'b' characters. A 'b'
  // needs no JSON escaping, so each adds one byte. `bytes` must be at least the size with an empty
  // bundle.
  Settings s = Settings::defaults();
  s.bundle.clear();
  s.bundle.assign(bytes - settings_file_size(s), 'b');
  return s;
}

// Five ways over the limit: a long bundle, a long stored folder, a long folder in the mode itself,
// long bundles on every port rule, and one byte over the exact limit. Each save is refused with
// the size of the file it would make, and the record, the file on disk, the reloaded settings and
// the event count are all unchanged.
TEST(SettingsCommands, ARecordWhoseFileTheReaderWouldRefuseIsRefusedWhole) {
  const std::string long_text(1100 * 1024, 'x'); // more than a settings file may hold
  Settings long_bundle = Settings::defaults();
  long_bundle.bundle = long_text;
  Settings long_folder = Settings::defaults();
  long_folder.soundMode = SoundMode::custom("/sounds/a");
  long_folder.customSoundPath = "/sounds/" + long_text;
  Settings long_mode_folder = Settings::defaults();
  long_mode_folder.soundMode = SoundMode::custom("/sounds/" + long_text);
  long_mode_folder.customSoundPath = "/sounds/b"; // the folder that plays, and has sounds
  Settings long_rules = Settings::defaults();
  for (PortRule& rule : long_rules.portRules)
    rule.bundle = long_text.substr(0, 250 * 1024);
  Settings just_over = record_of_size(kMaxStoredSettingsBytes + 1);
  for (const Settings* record :
       {&long_bundle, &long_folder, &long_mode_folder, &long_rules, &just_over}) {
    SCOPED_TRACE(settings_file_size(*record));
    CommandHarness h;
    // Writes a file first, so the refused save can be shown to leave its bytes untouched.
    ASSERT_EQ(h.invoke("set_volume", {{"value", 0.3}}), CommandReply::null());
    const Settings before = h.settings();
    const std::string file = test::read_file(h.config_dir / "settings.json");
    const std::size_t events = h.app.events().size();

    EXPECT_EQ(h.invoke("save_settings", {{"newSettings", compact_of(*record)}}),
              too_large("save_settings", "newSettings", settings_file_size(*record)));
    EXPECT_EQ(h.settings(), before);
    EXPECT_EQ(test::read_file(h.config_dir / "settings.json"), file);
    EXPECT_EQ(Settings::load(h.config_dir), before) << "the next start has the settings";
    EXPECT_EQ(h.app.events().size(), events);
    EXPECT_TRUE(h.take_detector_messages().empty());
    const auto sound = h.scripted_sound->log_after_sync();
    ASSERT_EQ(sound.size(), 1U);
    // rfind with position 0 tests for a prefix. The HasSounds question is asked before the size
    // check refuses, and nothing else reaches the sound thread.
    EXPECT_EQ(sound[0].rfind("HasSounds ", 0), 0U) << "the only message is the question";
  }
}

TEST(SettingsCommands, TheSizeThatCountsIsTheSizeOfTheRecordAsStored) {
  {
    // The payload's file exceeds kMaxSettingsFileBytes, but the save normalises the rules to five
    // first. The record it stores fits, so the save succeeds, and rule 3 keeps the onConnect value
    // from the payload.
    SCOPED_TRACE("many rules, normalised to five");
    Settings many = Settings::defaults();
    many.portRules.assign(20000, PortRule{PortKind::ethernet, "x", true, false});
    ASSERT_GT(settings_file_size(many), kMaxSettingsFileBytes);
    CommandHarness h;
    EXPECT_EQ(h.invoke("save_settings", {{"newSettings", compact_of(many)}}), CommandReply::null());
    EXPECT_EQ(h.settings().portRules.size(), 5U);
    EXPECT_TRUE(h.settings().portRules[3].onConnect);
    expect_saved_and_sent(h);
  }
  {
    // The long name lives only in customSoundPath. The fall-back clears it, so the stored record
    // is short and the save succeeds.
    SCOPED_TRACE("a long folder without sounds, which falls back");
    Settings folder = Settings::defaults();
    folder.soundMode = SoundMode::custom("/sounds/a");
    folder.customSoundPath = "/" + std::string(1100 * 1024, 'x');
    CommandHarness h;
    h.scripted_sound->set_has_sounds([](const SoundMode& m) { return !m.is_custom(); });
    EXPECT_EQ(h.invoke("save_settings", {{"newSettings", compact_of(folder)}}),
              CommandReply::null());
    EXPECT_EQ(h.settings().soundMode, SoundMode::sexy());
    EXPECT_EQ(h.settings().customSoundPath, std::nullopt);
    expect_saved_and_sent(h);
  }
  {
    SCOPED_TRACE("the largest record stored, then every other change");
    // A record exactly at kMaxStoredSettingsBytes is accepted. Each later change in the list makes
    // the file longer, through more float digits, a four-digit cooldown, a longer mode name or a
    // custom mode, and after each one the file on disk must still load back to the same record.
    const Settings largest = record_of_size(kMaxStoredSettingsBytes);
    CommandHarness h;
    h.fill_voice_items();
    EXPECT_EQ(h.invoke("save_settings", {{"newSettings", compact_of(largest)}}),
              CommandReply::null());
    EXPECT_EQ(h.settings(), largest);
    // The changes that lengthen the file most, each still readable at the next start.
    const std::pair<const char*, json> changes[] = {
        {"set_volume", {{"value", 0.012345679}}},
        {"set_sensitivity", {{"value", 0.012345679}}},
        {"set_cooldown", {{"value", 1999}}},
        {"set_detection_mode", {{"mode", "microphone"}}},
        {"set_detection_mode", {{"mode", "accelerometer"}}},
        {"toggle_enabled", json::object()},
        {"toggle_enabled", json::object()},
        {"set_sound_mode", {{"mode", "evil_laugh"}}},
        {"set_sound_mode", {{"mode", "custom"}}},
    };
    for (const auto& [command, args] : changes) {
      SCOPED_TRACE(command);
      // ASSERT, because a refused change would make the reload comparison meaningless for the rows
      // that follow.
      ASSERT_TRUE(h.invoke(command, args).ok);
      EXPECT_EQ(Settings::load(h.config_dir), h.settings());
    }
  }
}

TEST(SettingsCommands, SetSoundModeRefusesAFolderNameTheFileCouldNotHold) {
  const std::string long_folder = "/" + std::string(1100 * 1024, 'x');
  CommandHarness h;
  const Settings before = h.settings();
  h.fill_voice_items();
  // The expected size counts the long name twice, once as the mode's folder and once as
  // customSoundPath, because custom with customPath stores both.
  EXPECT_EQ(h.invoke("set_sound_mode", {{"mode", "custom"}, {"customPath", long_folder}}),
            too_large("set_sound_mode", "customPath", [&] {
              Settings s = before;
              s.soundMode = SoundMode::custom(long_folder);
              s.customSoundPath = long_folder;
              return settings_file_size(s);
            }()));
  EXPECT_EQ(h.settings(), before);
  EXPECT_TRUE(h.settings_file().is_null());
  EXPECT_TRUE(h.app.events().empty());
  // Unlike save_settings, which asks HasSounds before refusing, this command sends nothing to the
  // sound thread when it refuses.
  EXPECT_TRUE(h.scripted_sound->log_after_sync().empty()) << "the sound thread is not told";
  // A long name as the stored folder while another pack plays counts as well.
  EXPECT_FALSE(h.invoke("set_sound_mode", {{"mode", "halo"}, {"customPath", long_folder}}).ok);
  EXPECT_EQ(h.settings(), before);
}

// A folder that plays and holds a NUL falls back, even though the sound thread would answer yes.
// The log shows only SetMode sexy, so no HasSounds question is sent for it. The folder that plays
// is customSoundPath when set, or else the mode's own folder. A NUL in a folder that does not play
// is kept.
TEST(SettingsCommands, AFolderNameHoldingANulNamesNoFolderAndHasNoSounds) {
  using namespace std::string_literals;
  // The sound thread answers yes to every folder, as it would for the folder before the NUL.
  struct Case {
    SoundMode mode;
    std::optional<std::string> custom_path;
    bool falls_back;
  };
  const Case cases[] = {
      {SoundMode::custom("/sounds/a"), "/sounds/b\0x"s, true},
      {SoundMode::custom("/sounds/a\0x"s), std::nullopt, true},
      {SoundMode::custom("\0"s), std::nullopt, true},
      // Folders that do not play are kept, as a folder that does not exist is.
      {SoundMode::custom("/sounds/a\0x"s), "/sounds/b", false},
      {SoundMode::of(SoundMode::Kind::halo), "/sounds/b\0x"s, false},
  };
  for (const Case& c : cases) {
    Settings record = Settings::defaults();
    record.soundMode = c.mode;
    record.customSoundPath = c.custom_path;
    SCOPED_TRACE(compact_of(record).dump());
    CommandHarness h;
    h.fill_voice_items();
    EXPECT_EQ(h.invoke("save_settings", {{"newSettings", compact_of(record)}}),
              CommandReply::null());
    const Settings now = h.settings();
    if (c.falls_back) {
      EXPECT_EQ(now.soundMode, SoundMode::sexy());
      EXPECT_EQ(now.customSoundPath, std::nullopt);
      EXPECT_EQ(h.scripted_sound->log_after_sync(), std::vector<std::string>{"SetMode sexy"});
      EXPECT_EQ(h.voice_marks(),
                (std::vector<bool>{true, false, false, false, false, false, false}));
    } else {
      // The rows that keep their record store it byte for byte, NUL included.
      EXPECT_EQ(now, record);
    }
    expect_saved_and_sent(h);

    // The toggle checks the stored record the same way.
    Settings stored = record;
    // The toggle starts from the raw record, so it applies the NUL check itself rather than
    // relying on a save having already fallen back.
    CommandHarness toggled(stored);
    EXPECT_EQ(toggled.invoke("toggle_enabled"), CommandReply::json("true"));
    EXPECT_EQ(toggled.settings().soundMode, c.falls_back ? SoundMode::sexy() : record.soundMode);
  }
}

// The reply is exactly the text serialize_settings gives for the stored record, backslash escaping
// included. No event goes out, and no file is written.
TEST(SettingsCommands, GetSettingsCopiesWithoutChanging) {
  Settings stored = Settings::defaults();
  stored.soundMode = SoundMode::custom("C:\\S");
  stored.customSoundPath = "/x";
  CommandHarness h(stored);
  EXPECT_EQ(h.invoke("get_settings"), CommandReply::json(serialize_settings(stored)));
  EXPECT_TRUE(h.app.events().empty());
  EXPECT_TRUE(h.settings_file().is_null());
}

} // namespace
} // namespace thudwick
