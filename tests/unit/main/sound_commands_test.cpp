// The sound and pack commands through the dispatcher, on a real sound thread that plays into a
// recording output, with pack folders in a temporary storage folder.

#include "command_fixture.h"

#include "settings/settings_json.h"
#include "support/fake_audio_output.h"
#include "support/temp_dir.h"
#include "support/wav_clips.h"

#include <gtest/gtest.h>

namespace thudwick {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::CommandHarness;

/// A real sound thread on its own storage folder, then the command state over it.
struct RealSound {
  // The sound thread starts in the constructor body, after all members exist; started records
  // whether it came up, and sound.error says why not.
  RealSound() { started = sound.start(storage); }
  test::TempDir root{"thudwick-packs"};
  // Declared after root, so root is already built when storage is derived from it.
  fs::path storage = root / "sounds";
  test::FakeSoundThread sound;
  bool started = false;
};

// As a base, RealSound is built before h, so sound.manager already exists when it is handed to the
// command harness.
struct SoundHarness : RealSound {
  explicit SoundHarness(Settings initial = Settings::defaults())
      : h(std::move(initial), sound.manager) {
    // A thread that failed to start fails the test without stopping it.
    EXPECT_TRUE(started) << sound.error;
  }
  /// A small WAV a test can tell apart by its level.
  fs::path clip(const fs::path& path, float level = 0.25F) {
    // Each clip's first sample equals level, which is how the sink checks later tell the played
    // file apart.
    test::write_file(path, test::as_string(test::level_wav(level)));
    return path;
  }
  // Asks the sound thread directly, giving the listing a command reply is expected to match.
  std::vector<std::string> listing_names(const SoundMode& mode) {
    std::vector<std::string> names;
    for (const SoundInfo& info : sound.manager->list_pack_sounds(mode))
      names.push_back(info.name);
    return names;
  }
  CommandHarness h;
};

// Collects each entry's name from a reply's JSON array; a failed reply records a test failure and
// yields an empty list.
std::vector<std::string> names_in(const CommandReply& reply) {
  EXPECT_TRUE(reply.ok) << reply.text;
  std::vector<std::string> names;
  if (reply.ok)
    for (const json& entry : json::parse(reply.text))
      names.push_back(entry.at("name").get<std::string>());
  return names;
}

Settings with_custom_path(std::optional<std::string> path) {
  Settings s = Settings::defaults();
  s.customSoundPath = std::move(path);
  return s;
}

// On a fresh install each pack counts only its bundled sounds, so custom starts at 0.
TEST(SoundCommands, ListBundlesCountsEveryPackOfAFreshInstall) {
  SoundHarness s;
  EXPECT_EQ(s.h.invoke("list_bundles"),
            CommandReply::json(R"([{"name":"sexy","count":60},{"name":"halo","count":9},)"
                               R"({"name":"pain","count":10},{"name":"combo_hit","count":5},)"
                               R"({"name":"evil_laugh","count":4},{"name":"fart","count":4},)"
                               R"({"name":"custom","count":0}])"));
}

// The custom count looks only at the custom folder under storage: the chosen folder's two clips
// are ignored, and the extra halo clip raises halo from 9 to 10.
TEST(SoundCommands, ListBundlesCountsTheDefaultCustomFolderWhateverTheSettingsSay) {
  RealSound real;
  // The root of a second RealSound is a folder outside s's storage.
  const fs::path chosen = real.root / "chosen";
  SoundHarness s(with_custom_path(chosen.string()));
  s.clip(chosen / "a.wav");
  s.clip(chosen / "b.wav");
  s.clip(s.storage / "custom" / "mine.wav");
  s.clip(s.storage / "halo" / "extra.wav");
  const json bundles = json::parse(s.h.invoke("list_bundles").text);
  // Bundles keep the fixed pack order, so index 1 is halo and index 6 is custom.
  EXPECT_EQ(bundles.at(1), (json{{"name", "halo"}, {"count", 10}}));
  EXPECT_EQ(bundles.at(6), (json{{"name", "custom"}, {"count", 1}}));
}

struct ResolutionCase {
  const char* command;
  json args;
  bool custom_path_set; // customSoundPath names the chosen folder
  // The listing expected: a built-in pack, the default custom folder or the chosen one.
  enum class Expect { pack, default_custom, chosen } expect;
  // Only read when expect is pack.
  SoundMode pack = SoundMode::sexy();
};

// Pack texts are trimmed, matched without regard to case and accepted in camelCase or snake_case,
// while unknown text and "default" list sexy. With "custom", get_pack_sounds lists the chosen
// folder once customSoundPath is set, but list_bundle_sounds always lists the default custom
// folder.
TEST(SoundCommands, ModeTextsResolveAsTheCommandReadsThem) {
  using E = ResolutionCase::Expect;
  const SoundMode combo = SoundMode::of(SoundMode::Kind::comboHit);
  const ResolutionCase cases[] = {
      {"get_pack_sounds", {{"mode", "comboHit"}}, false, E::pack, combo},
      {"get_pack_sounds", {{"mode", "combo_hit"}}, false, E::pack, combo},
      {"get_pack_sounds", {{"mode", "  COMBOHIT \t"}}, false, E::pack, combo},
      {"get_pack_sounds",
       {{"mode", "evilLaugh"}},
       false,
       E::pack,
       SoundMode::of(SoundMode::Kind::evilLaugh)},
      {"get_pack_sounds", {{"mode", "no such pack"}}, false, E::pack, SoundMode::sexy()},
      {"get_pack_sounds", {{"mode", "custom"}}, false, E::default_custom},
      {"get_pack_sounds", {{"mode", " Custom "}}, true, E::chosen},
      {"list_bundle_sounds", {{"bundle", "custom"}}, true, E::default_custom},
      {"list_bundle_sounds",
       {{"bundle", "shuffle"}},
       false,
       E::pack,
       SoundMode::of(SoundMode::Kind::shuffle)},
      {"list_bundle_sounds", {{"bundle", "default"}}, false, E::pack, SoundMode::sexy()},
  };
  for (const ResolutionCase& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump() +
                 (c.custom_path_set ? " with a custom folder" : ""));
    // Used only for its root, a folder name outside s's storage.
    RealSound layout; // only for a folder name outside the storage
    const fs::path chosen = layout.root / "chosen";
    SoundHarness s(
        with_custom_path(c.custom_path_set ? std::optional(chosen.string()) : std::nullopt));
    // A clip in each of the three places means only one folder can satisfy each expectation.
    s.clip(chosen / "chosen.wav");
    s.clip(s.storage / "custom" / "default-custom.wav");
    s.clip(s.storage / "sexy" / "user-sexy.wav");
    std::vector<std::string> expected;
    switch (c.expect) {
    case E::pack:
      // For a pack the expected names come from the thread's own listing, so the case checks which
      // pack the text resolves to, not what the pack holds.
      expected = s.listing_names(c.pack);
      break;
    case E::default_custom:
      expected = {"default-custom.wav"};
      break;
    case E::chosen:
      expected = {"chosen.wav"};
      break;
    }
    EXPECT_EQ(names_in(s.h.invoke(c.command, c.args)), expected);
  }
}

// Bundled entries come first with isBundled true and a null path; fart's 4 bundled sounds put the
// user file at index 4 with its full path.
TEST(SoundCommands, GetPackSoundsRepliesTheListingsJsonForm) {
  SoundHarness s;
  const fs::path user = s.clip(s.storage / "fart" / "zz.wav");
  const json listing = json::parse(s.h.invoke("get_pack_sounds", {{"mode", "fart"}}).text);
  ASSERT_EQ(listing.size(), 5U);
  EXPECT_EQ(listing.at(0).at("isBundled"), json(true));
  EXPECT_EQ(listing.at(0).at("path"), json(nullptr));
  EXPECT_EQ(
      listing.at(4).dump(),
      json::object({{"name", "zz.wav"}, {"isBundled", false}, {"path", user.string()}}).dump())
      << "keys in the order name, isBundled, path";
  // The raw reply text is searched, because parsing into json loses the order in which the keys
  // were written.
  const std::string text = s.h.invoke("get_pack_sounds", {{"mode", "fart"}}).text;
  EXPECT_LT(text.find("\"name\""), text.find("\"isBundled\""));
  EXPECT_LT(text.find("\"isBundled\""), text.find("\"path\""));
}

// Unlike listing, adding and removing reject unknown text; the error shows it trimmed and
// lowercased, so "  Not A Pack " becomes 'not a pack'.
TEST(SoundCommands, UnknownModeTextsAreErrorsForAddingAndRemoving) {
  SoundHarness s;
  const fs::path source = s.clip(s.root / "in.wav");
  const json paths = json::array({source.string()});
  const std::string unknown = "Unknown sound mode 'not a pack'";
  EXPECT_EQ(s.h.invoke("add_sounds_to_pack", {{"mode", "  Not A Pack "}, {"filePaths", paths}}),
            CommandReply::error(unknown));
  EXPECT_EQ(s.h.invoke("import_sounds", {{"bundle", "  Not A Pack "}, {"paths", paths}}),
            CommandReply::error(unknown));
  EXPECT_EQ(s.h.invoke("remove_user_sound", {{"mode", "not a pack"}, {"fileName", "in.wav"}}),
            CommandReply::error(unknown));
  EXPECT_EQ(s.h.invoke("remove_sound", {{"bundle", "not a pack"}, {"filename", "in.wav"}}),
            CommandReply::error(unknown));
  // Nothing may be copied into any pack folder, and no app event may be emitted.
  for (const char* pack : {"sexy", "halo", "pain", "combo_hit", "evil_laugh", "fart", "custom"})
    EXPECT_FALSE(fs::exists(s.storage / pack / "in.wav")) << pack;
  EXPECT_TRUE(s.h.app.events().empty());
}

// With customSoundPath set, add_sounds_to_pack and remove_user_sound with mode "custom" use the
// chosen folder, while import_sounds and remove_sound with bundle "custom" use the custom folder
// under storage.
TEST(SoundCommands, CustomMeansTheChosenFolderForThePageAndTheDefaultForPackNames) {
  RealSound layout;
  const fs::path chosen = layout.root / "chosen";
  SoundHarness s(with_custom_path(chosen.string()));
  const fs::path source = s.clip(s.root / "new.wav");

  EXPECT_EQ(s.h.invoke("add_sounds_to_pack",
                       {{"mode", "custom"}, {"filePaths", json::array({source.string()})}}),
            CommandReply::json(R"(["new.wav"])"));
  EXPECT_TRUE(fs::exists(chosen / "new.wav")) << "a chosen folder that did not exist is created";
  EXPECT_EQ(s.h.invoke("import_sounds",
                       {{"bundle", "custom"}, {"paths", json::array({source.string()})}}),
            CommandReply::json(R"(["new.wav"])"));
  EXPECT_TRUE(fs::exists(s.storage / "custom" / "new.wav"));

  // Each folder holds a file with the same name, so every remove has to reach its own folder and
  // no other.
  EXPECT_EQ(s.h.invoke("remove_sound", {{"bundle", "custom"}, {"filename", "new.wav"}}),
            CommandReply::null());
  EXPECT_FALSE(fs::exists(s.storage / "custom" / "new.wav"));
  EXPECT_TRUE(fs::exists(chosen / "new.wav"));
  EXPECT_EQ(s.h.invoke("remove_user_sound", {{"mode", "custom"}, {"fileName", "new.wav"}}),
            CommandReply::null());
  EXPECT_FALSE(fs::exists(chosen / "new.wav"));
  EXPECT_TRUE(s.h.app.events().empty()) << "pack commands change no setting";
  // The settings file must still not exist after these commands.
  EXPECT_TRUE(s.h.settings_file().is_null());
}

TEST(SoundCommands, AddingFollowsTheFileRules) {
  SoundHarness s;
  const fs::path folder = s.root / "picked";
  s.clip(folder / "a.wav");
  test::write_file(folder / "b.txt", "not audio");
  s.clip(folder / "sub" / "c.wav");
  const fs::path ok = s.clip(s.root / "ok.wav");
  const fs::path ok2 = s.clip(s.root / "ok2.wav");
  const fs::path missing = s.root / "missing.wav";
  const fs::path text = s.root / "notes.txt";
  test::write_file(text, "hello");
  auto add = [&](const char* mode, std::vector<fs::path> paths) {
    json list = json::array();
    for (const auto& p : paths)
      list.push_back(p.string());
    return s.h.invoke("add_sounds_to_pack", {{"mode", mode}, {"filePaths", list}});
  };

  // From a folder only its own audio files are taken: b.txt is skipped, and sub/c.wav is not
  // reached because subfolders are not entered.
  EXPECT_EQ(add("pain", {folder}), CommandReply::json(R"(["a.wav"])"))
      << "a folder gives its own audio files only";
  EXPECT_EQ(add("pain", {text, s.root / "missing.txt"}), CommandReply::json("[]"))
      << "non-audio paths are skipped, present or not";
  EXPECT_EQ(add("halo", {}), CommandReply::json("[]"));

  // Copies run in order and stop at the first failure: ok.wav is copied, missing.wav fails, and
  // ok2.wav is never tried.
  const CommandReply failed = add("fart", {ok, missing, ok2});
  EXPECT_FALSE(failed.ok);
  // rfind with position 0 equal to 0 means the message starts with this prefix; the system's error
  // text follows it.
  EXPECT_EQ(failed.text.rfind("Failed to copy '" + missing.string() + "': ", 0), 0U) << failed.text;
  EXPECT_TRUE(fs::exists(s.storage / "fart" / "ok.wav"));
  EXPECT_FALSE(fs::exists(s.storage / "fart" / "ok2.wav")) << "the paths after a failure wait";

  // Adding the same name again appends _1, then _2, before the extension, whose case is kept.
  for (const char* expected : {R"(["boom.WAV"])", R"(["boom_1.WAV"])", R"(["boom_2.WAV"])"})
    EXPECT_EQ(add("sexy", {s.clip(s.root / "boom.WAV")}), CommandReply::json(expected));
}

TEST(SoundCommands, RemovingTouchesOnlyTheFileOfExactlyTheNameGiven) {
  SoundHarness s;
  const fs::path pack = s.storage / "halo";
  // Files a hostile or careless name could point at.
  const fs::path beside = s.clip(s.storage / "victim.wav");
  const fs::path above = s.clip(s.root / "victim.wav");
  const fs::path elsewhere = s.clip(s.root / "elsewhere" / "victim.wav");
  const fs::path other_pack = s.clip(s.storage / "pain" / "victim.wav");
  const fs::path linked_target = s.clip(s.root / "linked-target.wav");
  // Files of the pack that a name was once cut to: at a NUL, or to its last component.
  const fs::path cut_at_nul = s.clip(pack / "a.mp3");
  const fs::path last_component = s.clip(pack / "y.wav");
  const fs::path same_name = s.clip(pack / "victim.wav");
  // A link inside the pack to a file outside it, and a directory whose name looks like a sound.
  fs::create_symlink(linked_target, pack / "link.wav");
  fs::create_directories(pack / "folder.wav");

  struct Case {
    std::string name;
    std::string reply_error; // empty: removed
  };
  const std::string nul(1, '\0');
  const std::string elsewhere_text = elsewhere.string();
  const Case cases[] = {
      {"../victim.wav", "User sound '../victim.wav' not found"},
      {"../../victim.wav", "User sound '../../victim.wav' not found"},
      {"..\\victim.wav", "User sound '..\\victim.wav' not found"},
      {"../pain/victim.wav", "User sound '../pain/victim.wav' not found"},
      {elsewhere_text, "User sound '" + elsewhere_text + "' not found"},
      {"a.mp3" + nul + "x", "User sound 'a.mp3" + nul + "x' not found"},
      {".." + nul, "User sound '.." + nul + "' not found"},
      {"x/y.wav", "User sound 'x/y.wav' not found"},
      {"", "User sound '' not found"},
      {".", "User sound '.' not found"},
      {"..", "User sound '..' not found"},
      {"sub/..", "User sound 'sub/..' not found"},
      {"/", "User sound '/' not found"},
      {"folder.wav", "Failed to remove sound: Is a directory"},
      {"link.wav", ""}, // the link goes, never what it points to
  };
  // Both remove commands run the same cases against the halo pack.
  for (const char* command : {"remove_user_sound", "remove_sound"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(command) + " " + testing::PrintToString(c.name));
      const json args = std::string(command) == "remove_sound"
                            ? json{{"bundle", "halo"}, {"filename", c.name}}
                            : json{{"mode", "halo"}, {"fileName", c.name}};
      // The first command's pass removes the link, so it is recreated before the second pass
      // reaches that case.
      if (c.name == "link.wav" && !fs::is_symlink(fs::symlink_status(pack / "link.wav")))
        fs::create_symlink(linked_target, pack / "link.wav");
      const CommandReply reply = s.h.invoke(command, args);
      EXPECT_EQ(reply,
                c.reply_error.empty() ? CommandReply::null() : CommandReply::error(c.reply_error));
    }
    // After all cases, every file that no name named exactly is still there: y.wav survives
    // "x/y.wav", a.mp3 survives the name cut at the NUL, and the halo victim.wav survives every
    // "../" form.
    for (const fs::path& kept : {beside, above, elsewhere, other_pack, linked_target, cut_at_nul,
                                 last_component, same_name})
      EXPECT_TRUE(fs::exists(kept)) << command << " removed " << kept;
    EXPECT_TRUE(fs::is_directory(pack / "folder.wav"));
  }
}

// A file name with bytes that are not UTF-8 is listed with replacement characters, and that shown
// name must still select, play and remove the original file.
TEST(SoundCommands, AListedNameThatIsNoTextIsSelectedPlayedAndRemoved) {
  Settings custom = Settings::defaults();
  custom.soundMode = SoundMode::custom("");
  SoundHarness s(custom);
  const fs::path file = s.clip(s.storage / "custom" /
                                   "bad\xFF\xFE"
                                   "utf8.wav",
                               0.5F);
  s.clip(s.storage / "custom" / "plain.wav", 0.125F);
  s.sound.manager->set_mode(SoundMode::custom(""));

  const json listing = json::parse(s.h.invoke("get_pack_sounds", {{"mode", "custom"}}).text);
  ASSERT_EQ(listing.size(), 2U);
  const std::string shown = listing.at(0).at("name").get<std::string>();
  EXPECT_EQ(shown, "bad\xEF\xBF\xBD\xEF\xBF\xBD"
                   "utf8.wav");

  EXPECT_EQ(s.h.invoke("select_sound", {{"name", shown}}), CommandReply::null());
  EXPECT_EQ(s.h.invoke("test_sound"), CommandReply::null());
  EXPECT_EQ(s.h.invoke("remove_user_sound", {{"mode", "custom"}, {"fileName", shown}}),
            CommandReply::null());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(s.listing_names(SoundMode::custom("")), std::vector<std::string>{"plain.wav"});
  // Only test_sound plays, so there must be one sink; its first sample of 0.5 shows the bad-name
  // file played, not plain.wav at 0.125.
  const auto sinks = s.sound.audio->sinks();
  ASSERT_EQ(sinks.size(), 1U);
  ASSERT_FALSE(sinks[0].first_samples.empty());
  EXPECT_FLOAT_EQ(sinks[0].first_samples[0], 0.5F) << "the selected file played";
}

TEST(SoundCommands, TestAndSelectReachTheSoundThread) {
  Settings custom = Settings::defaults();
  custom.soundMode = SoundMode::custom("");
  SoundHarness s(custom);
  s.clip(s.storage / "custom" / "low.wav", 0.125F);
  s.clip(s.storage / "custom" / "high.wav", 0.5F);
  s.sound.manager->set_mode(SoundMode::custom(""));

  EXPECT_EQ(s.h.invoke("select_sound", {{"name", "high.wav"}}), CommandReply::null());
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(s.h.invoke("test_sound"), CommandReply::null());
  // A select with no name is accepted too; it comes after the three plays, so their samples are
  // unaffected.
  EXPECT_EQ(s.h.invoke("select_sound"), CommandReply::null());
  s.sound.manager->has_sounds(SoundMode::sexy()); // every earlier command is done after this
  const auto sinks = s.sound.audio->sinks();
  // One sink per test_sound, and each starts with the selected clip's 0.5.
  ASSERT_EQ(sinks.size(), 3U);
  for (const auto& sink : sinks) {
    ASSERT_FALSE(sink.first_samples.empty());
    EXPECT_FLOAT_EQ(sink.first_samples[0], 0.5F) << "the selected clip plays every time";
  }
  EXPECT_TRUE(s.h.app.events().empty());
}

TEST(SoundCommands, TheSoundThreadGoneGivesEmptyListingsAndUnavailableErrors) {
  auto [tx, rx] = make_channel<SoundCommand>();
  // Releasing the receiver leaves the channel closed, so every send to the sound thread fails.
  rx.release();
  CommandHarness h(Settings::defaults(), std::make_shared<SoundManager>(tx));
  const std::string unavailable = "Sound manager unavailable: sending on a closed channel";
  // When the thread is gone, play and select still reply null, listings reply empty arrays and
  // zero counts, and each pack change replies the unavailable error.
  EXPECT_EQ(h.invoke("test_sound"), CommandReply::null());
  EXPECT_EQ(h.invoke("select_sound", {{"name", "x"}}), CommandReply::null());
  EXPECT_EQ(h.invoke("get_pack_sounds", {{"mode", "sexy"}}), CommandReply::json("[]"));
  EXPECT_EQ(h.invoke("list_bundle_sounds", {{"bundle", "sexy"}}), CommandReply::json("[]"));
  EXPECT_EQ(h.invoke("list_bundles"),
            CommandReply::json(R"([{"name":"sexy","count":0},{"name":"halo","count":0},)"
                               R"({"name":"pain","count":0},{"name":"combo_hit","count":0},)"
                               R"({"name":"evil_laugh","count":0},{"name":"fart","count":0},)"
                               R"({"name":"custom","count":0}])"));
  EXPECT_EQ(h.invoke("add_sounds_to_pack", {{"mode", "sexy"}, {"filePaths", json::array()}}),
            CommandReply::error(unavailable));
  EXPECT_EQ(h.invoke("import_sounds", {{"bundle", "sexy"}, {"paths", json::array()}}),
            CommandReply::error(unavailable));
  EXPECT_EQ(h.invoke("remove_user_sound", {{"mode", "sexy"}, {"fileName", "x"}}),
            CommandReply::error(unavailable));
  EXPECT_EQ(h.invoke("remove_sound", {{"bundle", "sexy"}, {"filename", "x"}}),
            CommandReply::error(unavailable));
}

// Bundle creation, deletion and renaming are refused, with no folder created and the sexy pack
// left in place.
TEST(SoundCommands, BundleCommandsOnlyRefuse) {
  SoundHarness s;
  EXPECT_EQ(s.h.invoke("create_bundle", {{"name", "mine"}}),
            CommandReply::error("Custom bundle creation has been replaced by sound packs"));
  EXPECT_EQ(s.h.invoke("delete_bundle", {{"name", "sexy"}}),
            CommandReply::error("Bundled sound packs cannot be deleted"));
  EXPECT_EQ(s.h.invoke("rename_bundle", {{"oldName", "sexy"}, {"newName", "mine"}}),
            CommandReply::error("Bundled sound packs cannot be renamed"));
  EXPECT_FALSE(fs::exists(s.storage / "mine"));
  EXPECT_TRUE(fs::is_directory(s.storage / "sexy"));
}

// Saving a custom mode whose folder has no audio stores sexy instead; a folder with one clip keeps
// the custom mode and is written as {"custom": path}.
TEST(SoundCommands, SaveFallsBackWhenTheCustomFolderHasNoAudio) {
  RealSound layout;
  const fs::path empty = layout.root / "empty";
  const fs::path full = layout.root / "full";
  fs::create_directories(empty);
  SoundHarness s;
  s.clip(full / "one.wav");
  Settings wanted = Settings::defaults();
  wanted.soundMode = SoundMode::custom(empty.string());
  EXPECT_EQ(s.h.invoke("save_settings", {{"newSettings", json::parse(serialize_settings(wanted))}}),
            CommandReply::null());
  EXPECT_EQ(s.h.settings().soundMode, SoundMode::sexy());
  wanted.soundMode = SoundMode::custom(full.string());
  EXPECT_EQ(s.h.invoke("save_settings", {{"newSettings", json::parse(serialize_settings(wanted))}}),
            CommandReply::null());
  EXPECT_EQ(s.h.settings().soundMode, SoundMode::custom(full.string()));
  EXPECT_EQ(s.h.settings_file()["soundMode"], (json{{"custom", full.string()}}));
}

// A custom path holding a NUL counts as a folder that does not exist: the listing is empty,
// creating it fails with "Invalid argument", a remove finds nothing, and the default custom
// folder's files stay untouched.
TEST(SoundCommands, ACustomFolderHoldingANulIsAFolderThatDoesNotExist) {
  SoundHarness s;
  const fs::path file = s.clip(s.storage / "custom" / "c.wav");
  const fs::path source = s.clip(s.root / "new.wav");
  // Cut at the NUL, it would be the default custom folder.
  const std::string cut = (s.storage / "custom").string() + std::string(1, '\0') + "x";
  // Setting the mode itself is accepted and replies null.
  EXPECT_EQ(s.h.invoke("set_sound_mode", {{"mode", "custom"}, {"customPath", cut}}),
            CommandReply::null());
  EXPECT_EQ(s.h.invoke("get_pack_sounds", {{"mode", "custom"}}), CommandReply::json("[]"));
  EXPECT_EQ(s.h.invoke("add_sounds_to_pack",
                       {{"mode", "custom"}, {"filePaths", json::array({source.string()})}}),
            CommandReply::error("Failed to create pack folder: Invalid argument"));
  EXPECT_EQ(s.h.invoke("remove_user_sound", {{"mode", "custom"}, {"fileName", "c.wav"}}),
            CommandReply::error("User sound 'c.wav' not found"));
  EXPECT_TRUE(fs::exists(file));
  EXPECT_FALSE(fs::exists(s.storage / "custom" / "new.wav"));

  // Saved, it is a custom folder without audio files: the mode falls back to sexy.
  Settings wanted = Settings::defaults();
  wanted.soundMode = SoundMode::custom(cut);
  wanted.customSoundPath = cut;
  EXPECT_EQ(s.h.invoke("save_settings", {{"newSettings", json::parse(serialize_settings(wanted))}}),
            CommandReply::null());
  EXPECT_EQ(s.h.settings().soundMode, SoundMode::sexy());
  // The fallback also clears customSoundPath, which held the same path.
  EXPECT_EQ(s.h.settings().customSoundPath, std::nullopt);
}

} // namespace
} // namespace thudwick
