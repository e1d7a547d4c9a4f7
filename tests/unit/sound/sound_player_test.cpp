#include "sound/builtin_sounds.h"
#include "sound_test_util.h"

#include <algorithm>
#include <map>
#include <set>

namespace thudwick {
namespace {

namespace fs = std::filesystem;
using Kind = SoundMode::Kind;
using test::PlayerFixture;
using test::write_file;
using test::write_level_clip;

using SoundPlayerTest = PlayerFixture;

TEST_F(SoundPlayerTest, StartsInSexyWithNothingSelectedAndAnEmptyBag) {
  start();
  EXPECT_EQ(player->current_mode(), SoundMode::sexy());
  EXPECT_FALSE(player->selected_name());
  EXPECT_TRUE(player->shuffle_bag().empty());
  EXPECT_EQ(player->playlist().size(), builtin_pack(Kind::sexy)->sounds.size());
  for (const char* name : {"sexy", "halo", "pain", "combo_hit", "evil_laugh", "fart", "custom"})
    EXPECT_TRUE(fs::is_directory(storage / name)) << name;
  EXPECT_FALSE(fs::exists(storage / "shuffle"));
}

TEST_F(SoundPlayerTest, EveryFormatOfThePackIsReadiedOnceAtEachReloadWithoutDecodingAnyClip) {
  start();
  const auto before = audio->prepared().size();
  write_file(folder("custom") / "a.wav", test::as_string(test::level_wav(0.1F, 480, 2, 48000)));
  write_file(folder("custom") / "b.wav", test::as_string(test::level_wav(0.2F, 480, 1, 22050)));
  write_file(folder("custom") / "c.wav", test::as_string(test::level_wav(0.3F, 480, 2, 48000)));
  write_file(folder("custom") / "d.wav", "not a sound");
  player->set_mode(SoundMode::custom(""));
  const auto prepared = audio->prepared();
  ASSERT_EQ(prepared.size(), before + 2);
  EXPECT_EQ(prepared[before], (AudioFormat{48000, 2}));
  EXPECT_EQ(prepared[before + 1], (AudioFormat{22050, 1}));
  EXPECT_TRUE(audio->sinks().empty());
  EXPECT_TRUE(lines.lines().empty()); // the clip that does not decode is reported when played
  player->reload();
  EXPECT_EQ(audio->prepared().size(), before + 4);
  // The formats come from the clips' headers: a decoder per clip would cost many times the
  // reading of the files at every rebuild.
  EXPECT_EQ(opens->count.load(), 0);
}

TEST_F(SoundPlayerTest, AClipPlaysFromThePlaylistsOwnBytes) {
  start();
  custom_clips(1);
  player->play(0.5F);
  player->play(0.5F);
  ASSERT_EQ(audio->sinks().size(), 2U);
  EXPECT_EQ(test::clip_of(audio->sinks()[1]), 1);
  // No copy per play: both decoders read the bytes the playlist holds.
  const std::uint8_t* held = player->playlist()[0].data->data();
  EXPECT_EQ(opens->bytes, (std::vector<const std::uint8_t*>{held, held}));
}

TEST_F(SoundPlayerTest, ADecoderOpenedAheadIsThePlaysOwnAndTheShuffleOrderStaysAsItWas) {
  start();
  custom_clips(4);
  for (int i = 0; i < 12; ++i)
    player->play(0.5F);
  const auto plain = played();

  // The same generator anew, now with the next play's decoder opened ahead each time, three
  // of them with the bag empty (the next cycle's order not drawn yet).
  player.reset();
  audio = std::make_shared<test::FakeAudio>();
  opens = std::make_shared<test::DecoderOpens>();
  start();
  custom_clips(4);
  for (int i = 0; i < 12; ++i) {
    player->prepare_next_play();
    player->prepare_next_play(); // readied once
    const int before = opens->count.load();
    player->play(0.5F);
    EXPECT_EQ(opens->count.load(), before) << "play " << i << " opened a decoder of its own";
  }
  EXPECT_EQ(played(), plain);
  EXPECT_EQ(opens->count.load(), 12);

  // The selected clip; then one readied for a playlist that has been rebuilt since plays the
  // rebuilt playlist's bytes.
  player->select_sound(std::string("c2.wav"));
  player->prepare_next_play();
  player->play(0.5F);
  EXPECT_EQ(opens->count.load(), 13);
  player->prepare_next_play();
  write_level_clip(folder("custom") / "c2.wav", 9);
  player->reload();
  player->play(0.5F);
  EXPECT_EQ(played().back(), 9);
  EXPECT_EQ(played().size(), 14U);
  EXPECT_TRUE(lines.lines().empty());
}

TEST_F(SoundPlayerTest, AClipThatFailsToDecodeAheadIsOpenedOnceAndReportedAtEachPlay) {
  start();
  write_file(folder("custom") / "x.mp3", "this is no sound at all");
  player->set_mode(SoundMode::custom(""));
  for (int i = 0; i < 3; ++i) {
    player->prepare_next_play();
    player->play(0.5F);
  }
  const auto logged = lines.lines();
  ASSERT_EQ(logged.size(), 3U);
  for (const auto& line : logged)
    EXPECT_EQ(line.rfind("Failed to decode sound 'x.mp3': ", 0), 0U) << line;
  EXPECT_EQ(opens->count.load(), 1);
  EXPECT_TRUE(audio->sinks().empty());
}

TEST_F(SoundPlayerTest, AClipThatFailedToDecodeIsReportedAtEveryTurnAndDecodedOncePerPlaylist) {
  start();
  write_file(folder("custom") / "x.mp3", "this is no sound at all");
  player->set_mode(SoundMode::custom(""));
  for (int i = 0; i < 3; ++i)
    player->play(0.5F);
  const auto logged = lines.lines();
  ASSERT_EQ(logged.size(), 3U);
  EXPECT_EQ(logged[0].rfind("Failed to decode sound 'x.mp3': ", 0), 0U) << logged[0];
  EXPECT_EQ(logged[1], logged[0]);
  EXPECT_EQ(logged[2], logged[0]);
  EXPECT_EQ(opens->count.load(), 1);
  EXPECT_TRUE(audio->sinks().empty());

  // A rebuilt playlist reads the file anew, and it may have been mended meanwhile.
  write_level_clip(folder("custom") / "x.mp3", 4);
  player->reload();
  player->play(0.5F);
  EXPECT_EQ(opens->count.load(), 2);
  ASSERT_EQ(audio->sinks().size(), 1U);
  EXPECT_EQ(test::clip_of(audio->sinks()[0]), 4);
  EXPECT_EQ(lines.lines().size(), 3U);
}

TEST_F(SoundPlayerTest, FactorIsTheCurveTimesTheGainOfTheClipsPack) {
  start();
  write_level_clip(folder("halo") / "h.wav", 1);
  write_level_clip(folder("pain") / "p.wav", 2);
  write_level_clip(folder("custom") / "c.wav", 3);
  const struct {
    SoundMode mode;
    const char* clip;
    float volume;
    float factor;
  } cases[] = {
      {SoundMode::of(Kind::halo), "h.wav", 0.7F, 1.4608F},
      {SoundMode::of(Kind::halo), "h.wav", 0.03F, 0.225F},
      {SoundMode::of(Kind::pain), "p.wav", 0.9F, 1.0F},
      {SoundMode::of(Kind::pain), "p.wav", 0.03F, 0.15F},
      {SoundMode::custom(""), "c.wav", 0.7F, 0.9739F},
      {SoundMode::of(Kind::shuffle), "h.wav", 0.5F, 1.3604F}, // keeps halo's gain
  };
  for (const auto& c : cases) {
    player->set_mode(c.mode);
    player->select_sound(std::string(c.clip));
    player->play(c.volume);
    const auto sinks = audio->sinks();
    ASSERT_FALSE(sinks.empty());
    ASSERT_EQ(sinks.back().volumes.size(), 1U);
    EXPECT_NEAR(sinks.back().volumes[0], c.factor, 5e-5F) << c.clip << " at " << c.volume;
    EXPECT_EQ(sinks.back().decoders_appended, 1);
  }
  EXPECT_TRUE(lines.lines().empty());
}

TEST_F(SoundPlayerTest, NewSinkIsMadeBeforeTheOldIsStoppedThenItPlays) {
  start();
  custom_clips(2);
  player->play(0.5F);
  player->play(0.5F);
  const auto events = audio->events();
  const std::vector<std::string> tail(events.end() - 5, events.end());
  EXPECT_EQ(tail[0], "create 2");
  EXPECT_EQ(tail[1], "stop 1");
  EXPECT_EQ(tail[2], "release 1");
  EXPECT_EQ(tail[3].rfind("volume 2 ", 0), 0U);
  EXPECT_EQ(tail[4], "append 2");
  EXPECT_FALSE(audio->sinks()[1].stopped);
}

TEST_F(SoundPlayerTest, EveryClipOncePerCycleTakenFromTheBagsEnd) {
  start();
  custom_clips(5);
  for (int cycle = 0; cycle < 4; ++cycle) {
    const std::size_t first = audio->sinks().size();
    for (int i = 0; i < 5; ++i) {
      player->play(0.5F);
      EXPECT_EQ(player->shuffle_bag().size(), static_cast<std::size_t>(4 - i));
    }
    auto got = played(first);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4, 5})) << "cycle " << cycle;
  }
}

TEST_F(SoundPlayerTest, EveryOrderOfACycleIsEquallyLikely) {
  start(20240611);
  custom_clips(3);
  constexpr int kCycles = 1800;
  for (int i = 0; i < 3 * kCycles; ++i)
    player->play(0.5F);
  const auto all = played();
  ASSERT_EQ(all.size(), 3U * kCycles);
  std::map<std::vector<int>, int> orders;
  for (std::size_t at = 0; at < all.size(); at += 3)
    ++orders[std::vector<int>(all.begin() + static_cast<std::ptrdiff_t>(at),
                              all.begin() + static_cast<std::ptrdiff_t>(at) + 3)];
  ASSERT_EQ(orders.size(), 6U);
  // Pearson's chi-squared over the six orders; 20.5 is the 0.1 % point for 5 degrees.
  const double expected = kCycles / 6.0;
  double chi2 = 0;
  for (const auto& [order, count] : orders)
    chi2 += (count - expected) * (count - expected) / expected;
  EXPECT_LT(chi2, 20.5);
}

TEST_F(SoundPlayerTest, OneClipPlaysEveryTime) {
  start();
  custom_clips(1);
  for (int i = 0; i < 3; ++i)
    player->play(0.5F);
  EXPECT_EQ(played(), (std::vector<int>{1, 1, 1}));
}

TEST_F(SoundPlayerTest, SelectionPlaysItsClipAndTheCycleWaitsForIt) {
  start();
  custom_clips(4);
  player->play(0.5F);
  const auto bag = player->shuffle_bag();
  player->select_sound(std::string("c3.wav"));
  for (int i = 0; i < 3; ++i)
    player->play(0.5F);
  EXPECT_EQ(player->shuffle_bag(), bag);
  player->select_sound(std::nullopt);
  for (int i = 0; i < 3; ++i)
    player->play(0.5F);
  const auto got = played();
  EXPECT_EQ(std::vector<int>(got.begin() + 1, got.begin() + 4), (std::vector<int>{3, 3, 3}));
  std::set<int> cycle = {got[0], got[4], got[5], got[6]};
  EXPECT_EQ(cycle, (std::set<int>{1, 2, 3, 4}));
}

TEST_F(SoundPlayerTest, UnknownSelectionPlaysNothingAndKeepsTheSoundGoing) {
  start();
  custom_clips(2);
  player->play(0.5F);
  player->select_sound(std::string("nope.wav"));
  player->play(0.5F);
  player->play(0.5F);
  EXPECT_EQ(lines.lines(), (std::vector<std::string>{"No sounds available to play",
                                                     "No sounds available to play"}));
  ASSERT_EQ(audio->sinks().size(), 1U);
  EXPECT_FALSE(audio->sinks()[0].stopped);
  EXPECT_EQ(player->selected_name(), "nope.wav");
}

TEST_F(SoundPlayerTest, UndecodableClipUsesItsTurnAndLeavesTheSoundPlaying) {
  start();
  write_file(folder("custom") / "x.mp3", "this is no sound at all");
  write_level_clip(folder("custom") / "y.wav", 5);
  player->set_mode(SoundMode::custom(""));
  for (int i = 0; i < 2; ++i)
    player->play(0.5F);
  // One of the two plays failed to decode; the good one was not cut off by the failure.
  const auto logged = lines.lines();
  ASSERT_EQ(logged.size(), 1U);
  EXPECT_EQ(logged[0].rfind("Failed to decode sound 'x.mp3': ", 0), 0U) << logged[0];
  EXPECT_GT(logged[0].size(), std::string("Failed to decode sound 'x.mp3': ").size());
  ASSERT_EQ(audio->sinks().size(), 1U);
  EXPECT_FALSE(audio->sinks()[0].stopped);
  EXPECT_TRUE(player->shuffle_bag().empty());
}

TEST_F(SoundPlayerTest, SinkFailureIsReportedAndLeavesTheSoundPlaying) {
  start();
  custom_clips(2);
  player->play(0.5F);
  audio->fail_sinks("Connection terminated");
  player->play(0.5F);
  EXPECT_EQ(lines.lines(),
            (std::vector<std::string>{"Failed to create audio sink: Connection terminated"}));
  ASSERT_EQ(audio->sinks().size(), 1U);
  EXPECT_FALSE(audio->sinks()[0].stopped);
  EXPECT_TRUE(player->shuffle_bag().empty()); // the failed play used its turn
}

TEST_F(SoundPlayerTest, EmptyOrInvalidCustomFallsBackToSexy) {
  start();
  write_level_clip(folder("custom") / "c.wav", 1);
  const SoundMode cases[] = {
      SoundMode::custom((storage / "missing").string()),
      SoundMode::custom(" " + folder("custom").string() + " "), // blanks kept: no such folder
  };
  for (const auto& mode : cases) {
    lines.clear();
    player->set_mode(mode);
    EXPECT_EQ(lines.lines(),
              (std::vector<std::string>{"Sound mode empty or invalid, falling back to Sexy"}));
    EXPECT_EQ(player->current_mode(), SoundMode::sexy());
    EXPECT_EQ(player->playlist().size(), builtin_pack(Kind::sexy)->sounds.size());
  }
  lines.clear();
  player->set_mode(SoundMode::custom("  "));
  EXPECT_TRUE(lines.lines().empty());
  EXPECT_EQ(player->current_mode(), SoundMode::custom("  "));
  EXPECT_EQ(player->playlist().size(), 1U);
}

TEST_F(SoundPlayerTest, SetModeClearsSelectionAndBagEvenForTheSameMode) {
  start();
  custom_clips(3);
  player->play(0.5F);
  player->select_sound(std::string("c1.wav"));
  ASSERT_EQ(player->shuffle_bag().size(), 2U);
  player->set_mode(SoundMode::custom(""));
  EXPECT_FALSE(player->selected_name());
  EXPECT_TRUE(player->shuffle_bag().empty());
}

TEST_F(SoundPlayerTest, HasSounds) {
  start();
  write_file(folder("custom") / "a.txt", "x");
  fs::create_directories(folder("custom") / "b.mp3");
  write_file(storage / "other" / "x.mp3", "not even a sound");
  const struct {
    SoundMode mode;
    bool has;
  } cases[] = {
      {SoundMode::custom(""), false},
      {SoundMode::custom((storage / "missing").string()), false},
      {SoundMode::custom((storage / "other").string()), true}, // files are not opened
      {SoundMode::of(Kind::shuffle), true},
      {SoundMode::of(Kind::fart), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(player->has_sounds(c.mode), c.has) << c.mode.custom_path;
}

TEST_F(SoundPlayerTest, SelectedClipDeletedPlaysUntilTheNextReload) {
  start();
  custom_clips(2);
  player->select_sound(std::string("c2.wav"));
  fs::remove(folder("custom") / "c2.wav");
  player->play(0.5F);
  EXPECT_EQ(played(), (std::vector<int>{2}));
  player->reload();
  player->play(0.5F);
  EXPECT_EQ(lines.lines(), (std::vector<std::string>{"No sounds available to play"}));
}

// Adding and removing user sounds.

TEST_F(SoundPlayerTest, AddCopiesFilesAndFoldersOwnAudioFiles) {
  start();
  write_file(storage / "in" / "boom.MP3", "x");
  write_file(storage / "dir" / "a.wav", "x");
  write_file(storage / "dir" / "b.txt", "x");
  write_file(storage / "dir" / "sub" / "c.mp3", "x");
  const SoundMode pain = SoundMode::of(Kind::pain);
  const std::string boom = (storage / "in" / "boom.MP3").string();
  auto result =
      added_of(player->add_sounds_to_pack(pain, {boom, boom, (storage / "dir").string(),
                                                 (storage / "in" / "skip.txt").string(), boom}));
  ASSERT_FALSE(result.error) << *result.error;
  EXPECT_EQ(result.names,
            (std::vector<std::string>{"boom.MP3", "boom_1.MP3", "a.wav", "boom_2.MP3"}));
  EXPECT_FALSE(fs::exists(folder("pain") / "c.mp3"));
  EXPECT_FALSE(fs::exists(folder("pain") / "b.txt"));
}

TEST_F(SoundPlayerTest, AddTakesAPathHoldingANulForAMissingOne) {
  start();
  write_file(storage / "in" / "secret.txt", "private");
  write_file(storage / "in" / "dir" / "a.wav", "x");
  write_file(storage / "in" / "ok.wav", "x");
  const std::string nul(1, '\0');
  // Cut at the NUL, these would be a private file and a folder of audio files.
  const std::string secret = (storage / "in" / "secret.txt").string() + nul + ".mp3";
  const std::string dir = (storage / "in" / "dir").string() + nul + "x";
  // A missing path without an audio name is skipped; a missing audio file is a copy error.
  const auto skipped = added_of(player->add_sounds_to_pack(
      SoundMode::of(Kind::pain), {dir, (storage / "in" / "ok.wav").string()}));
  EXPECT_FALSE(skipped.error) << *skipped.error;
  EXPECT_EQ(skipped.names, std::vector<std::string>{"ok.wav"});
  const auto failed = added_of(player->add_sounds_to_pack(SoundMode::of(Kind::pain), {secret}));
  EXPECT_EQ(failed.error, "Failed to copy '" + secret + "': No such file or directory");
  for (const auto& entry : fs::directory_iterator(folder("pain")))
    EXPECT_EQ(entry.path().filename(), "ok.wav");
}

TEST_F(SoundPlayerTest, AddStopsAtTheFirstCopyErrorWithoutReload) {
  start();
  custom_clips(2);
  player->play(0.5F);
  write_file(storage / "in" / "ok.mp3", "x");
  write_file(storage / "in" / "ok2.mp3", "x");
  const auto before = player->playlist().size();
  const auto missing = (storage / "in" / "missing.mp3").string();
  const auto result = added_of(player->add_sounds_to_pack(
      SoundMode::custom(""),
      {(storage / "in" / "ok.mp3").string(), missing, (storage / "in" / "ok2.mp3").string()}));
  ASSERT_TRUE(result.error);
  EXPECT_EQ(*result.error, "Failed to copy '" + missing + "': No such file or directory");
  EXPECT_TRUE(fs::exists(folder("custom") / "ok.mp3"));
  EXPECT_FALSE(fs::exists(folder("custom") / "ok2.mp3"));
  EXPECT_EQ(player->playlist().size(), before);
  EXPECT_EQ(player->shuffle_bag().size(), 1U);
}

TEST_F(SoundPlayerTest, AddToTheCurrentPackReloadsAndKeepsTheSelection) {
  start();
  custom_clips(2);
  player->play(0.5F);
  player->select_sound(std::string("c1.wav"));
  write_level_clip(storage / "in" / "n.wav", 9);
  // Another pack: no reload.
  auto other = added_of(
      player->add_sounds_to_pack(SoundMode::of(Kind::fart), {(storage / "in" / "n.wav").string()}));
  ASSERT_FALSE(other.error);
  EXPECT_EQ(player->shuffle_bag().size(), 1U);
  // Any custom folder is the current custom pack: reload.
  auto same = added_of(player->add_sounds_to_pack(
      SoundMode::custom((storage / "new-folder").string()), {(storage / "in" / "n.wav").string()}));
  ASSERT_FALSE(same.error);
  EXPECT_EQ(same.names, (std::vector<std::string>{"n.wav"}));
  EXPECT_TRUE(fs::exists(storage / "new-folder" / "n.wav"));
  EXPECT_TRUE(player->shuffle_bag().empty());
  EXPECT_EQ(player->selected_name(), "c1.wav");
  // An empty list creates the folder and answers nothing.
  auto none = added_of(player->add_sounds_to_pack(SoundMode::of(Kind::shuffle), {}));
  EXPECT_FALSE(none.error);
  EXPECT_TRUE(none.names.empty());
  EXPECT_TRUE(fs::is_directory(storage / "shuffle"));
}

TEST_F(SoundPlayerTest, AddToAFolderThatCannotBeMadeFails) {
  start();
  write_file(storage / "file", "x");
  const auto result = added_of(
      player->add_sounds_to_pack(SoundMode::custom((storage / "file" / "sub").string()), {}));
  ASSERT_TRUE(result.error);
  EXPECT_EQ(*result.error, "Failed to create pack folder: Not a directory");
}

TEST_F(SoundPlayerTest, RemoveTouchesNothingForANameNoFileOfThePackCanHave) {
  start();
  write_file(storage / "outside.wav", "keep");
  write_file(folder("sexy") / "x.wav", "x");
  write_file(folder("sexy") / "a.mp3", "a");
  write_file(folder("sexy") / "y.wav", "y");
  fs::create_directories(folder("sexy") / "dir.wav");
  const SoundMode sexy = SoundMode::sexy();
  const std::string nul(1, '\0');
  // Each was once cut to a file of the pack: at the NUL (a.mp3, the storage folder itself) or
  // to its last component (x.wav, y.wav); now each names no file of the pack.
  const std::string names[] = {
      "a.mp3" + nul + "x",
      "x.wav" + nul,
      ".." + nul,
      "",
      ".",
      "..",
      "sub/..",
      "/",
      "../outside.wav",
      "sub/y.wav",
      "some/folder/x.wav",
      "x.wav/",
      (folder("sexy") / "x.wav").string(),
      "sub/nope.wav",
      "sexy-sound-1.mp3",
  };
  for (const std::string& name : names)
    EXPECT_EQ(error_of(player->remove_user_sound(sexy, name)),
              "User sound '" + name + "' not found")
        << testing::PrintToString(name);
  EXPECT_EQ(error_of(player->remove_user_sound(sexy, "dir.wav")),
            "Failed to remove sound: Is a directory");
  EXPECT_EQ(test::read_file(storage / "outside.wav"), "keep");
  for (const char* kept : {"x.wav", "a.mp3", "y.wav"})
    EXPECT_TRUE(fs::exists(folder("sexy") / kept)) << kept;
  EXPECT_TRUE(fs::is_directory(folder("sexy") / "dir.wav"));
  EXPECT_TRUE(fs::is_directory(storage.path()));
  // A shuffle listing shows sexy's file, but shuffle removes only from its own folder.
  EXPECT_EQ(error_of(player->remove_user_sound(SoundMode::of(Kind::shuffle), "x.wav")),
            "User sound 'x.wav' not found");
}

TEST_F(SoundPlayerTest, RemoveDeletesTheNamedFileAndALinkNotItsTarget) {
  start();
  write_file(folder("halo") / "x.wav", "x");
  write_file(storage / "target.wav", "keep");
  fs::create_symlink(storage / "target.wav", folder("halo") / "link.wav");
  const SoundMode halo = SoundMode::of(Kind::halo);
  EXPECT_EQ(error_of(player->remove_user_sound(halo, "x.wav")), std::nullopt);
  EXPECT_FALSE(fs::exists(folder("halo") / "x.wav"));
  EXPECT_EQ(error_of(player->remove_user_sound(halo, "link.wav")), std::nullopt);
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder("halo") / "link.wav")));
  EXPECT_EQ(test::read_file(storage / "target.wav"), "keep");
}

/// A listing shows each bad part of a name's bytes as U+FFFD.
const std::string kShown = "\xEF\xBF\xBD";

TEST_F(SoundPlayerTest, ANameThatIsNoTextIsListedSelectedPlayedAndRemovedAsItsOwnFile) {
  start();
  const std::string bad = "bad\xFF\xFE"
                          "utf8.wav";
  write_level_clip(folder("custom") / bad, 3);
  write_level_clip(folder("custom") / "twin\xFF.wav", 4);
  write_level_clip(folder("custom") / "twin\xFE.wav", 5);
  const SoundMode custom = SoundMode::custom("");
  player->set_mode(custom);

  std::vector<std::string> shown;
  for (const SoundInfo& info : player->list_pack_sounds(custom))
    shown.push_back(info.name);
  const std::string listed = "bad" + kShown + kShown + "utf8.wav";
  const std::string twin = "twin" + kShown + ".wav";
  ASSERT_EQ(shown, (std::vector<std::string>{listed, twin, twin}));

  player->select_sound(listed);
  player->play(0.5F);
  EXPECT_EQ(played(), std::vector<int>{3});

  EXPECT_EQ(error_of(player->remove_user_sound(custom, listed)), std::nullopt);
  EXPECT_FALSE(fs::exists(folder("custom") / bad));
  // Two files read alike: the name cannot say which, so neither goes.
  EXPECT_EQ(error_of(player->remove_user_sound(custom, twin)),
            "User sound '" + twin + "' not found");
  EXPECT_TRUE(fs::exists(folder("custom") / "twin\xFF.wav"));
  EXPECT_TRUE(fs::exists(folder("custom") / "twin\xFE.wav"));
  EXPECT_EQ(player->playlist().size(), 2U) << "the removal rebuilt the playlist";
}

TEST_F(SoundPlayerTest, ACustomFolderHoldingANulIsAFolderThatDoesNotExist) {
  start();
  write_level_clip(folder("custom") / "c1.wav", 1);
  write_level_clip(storage / "in" / "n.wav", 2);
  // Cut at the NUL, it would be the default custom folder.
  const SoundMode cut = SoundMode::custom(folder("custom").string() + std::string(1, '\0') + "x");
  EXPECT_FALSE(player->has_sounds(cut));
  EXPECT_TRUE(player->list_pack_sounds(cut).empty());
  EXPECT_EQ(error_of(player->remove_user_sound(cut, "c1.wav")), "User sound 'c1.wav' not found");
  const auto added =
      added_of(player->add_sounds_to_pack(cut, {(storage / "in" / "n.wav").string()}));
  EXPECT_EQ(added.error, "Failed to create pack folder: Invalid argument");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder("custom")), fs::directory_iterator()), 1);

  player->set_mode(cut);
  EXPECT_EQ(player->current_mode(), SoundMode::sexy());
  EXPECT_EQ(lines.lines(),
            std::vector<std::string>{"Sound mode empty or invalid, falling back to Sexy"});
}

TEST_F(SoundPlayerTest, ASelectedNameHoldingANulPlaysNoClip) {
  start();
  custom_clips(2);
  player->select_sound("c1.wav" + std::string(1, '\0') + "x");
  player->play(0.5F);
  EXPECT_TRUE(audio->sinks().empty());
  EXPECT_EQ(lines.lines(), std::vector<std::string>{"No sounds available to play"});
}

TEST_F(SoundPlayerTest, RemoveFromTheCurrentPackReloadsAndKeepsTheSelection) {
  start();
  custom_clips(3);
  player->play(0.5F);
  player->select_sound(std::string("c2.wav"));
  EXPECT_EQ(error_of(player->remove_user_sound(SoundMode::custom(""), "c2.wav")), std::nullopt);
  EXPECT_EQ(player->playlist().size(), 2U);
  EXPECT_TRUE(player->shuffle_bag().empty());
  EXPECT_EQ(player->selected_name(), "c2.wav");
}

} // namespace
} // namespace thudwick
