/*
 * Tests the sound thread and the SoundManager handle that sends it commands. Start-up failures in
 * storage, pack folders or audio output must be reported and must leave no thread running.
 * Commands are handled in the order sent, and a request's reply reflects every command sent before
 * it. When either the command channel or a reply channel closes, each call on the handle gives an
 * empty, false or error reply. FakeSoundThread gives the tests an audio object whose sinks and
 * events they inspect, and it collects printed console lines, so checks run after a request has
 * synchronised with the thread.
 */
#include "sound/sound_thread.h"
#include "sound_test_util.h"

#include <stdexcept>

namespace thudwick {
namespace {

namespace fs = std::filesystem;
using Kind = SoundMode::Kind;
using test::FakeSoundThread;
using test::TempDir;
using test::write_file;
using test::write_level_clip;

// The three cases fail at successive stages: storage under a regular file cannot be created, a
// file named halo blocks that pack's folder, and a working storage with a forced open error gets
// as far as the audio output.
TEST(SoundThread, StartErrorsAndNoThreadRemains) {
  TempDir dir;
  write_file(dir / "file", "x");
  fs::create_directories(dir / "packs");
  write_file(dir / "packs" / "halo", "x"); // a file where the halo folder belongs
  const struct {
    fs::path storage;
    std::string open_error;
    std::string prefix;
  } cases[] = {
      {dir / "file" / "sounds", "", "Failed to create sound storage: "},
      {dir / "packs", "", "Failed to create sound pack 'halo': "},
      {dir / "fine", "no device here", "Failed to open audio output: no device here"},
  };
  for (const auto& c : cases) {
    FakeSoundThread sound;
    sound.audio->fail_open(c.open_error);
    EXPECT_FALSE(sound.start(c.storage));
    // rfind with position 0 is a starts-with test, so only the prefix of each message is fixed.
    EXPECT_EQ(sound.error.rfind(c.prefix, 0), 0U) << sound.error;
    EXPECT_GT(sound.error.size(), c.prefix.size() - 1);
    EXPECT_TRUE(sound.stop()) << "the sound thread is still running";
  }
  // The packs after the failing one are not attempted; with no output, all seven exist.
  EXPECT_TRUE(fs::is_directory(dir / "packs" / "sexy"));
  // Packs are created in order, so sexy, which comes before halo, exists, and pain, which comes
  // after it, is never reached.
  EXPECT_FALSE(fs::exists(dir / "packs" / "pain"));
  for (const char* name : {"sexy", "halo", "pain", "combo_hit", "evil_laugh", "fart", "custom"})
    EXPECT_TRUE(fs::is_directory(dir / "fine" / name)) << name;
}

// open_output throws instead of returning a Result, so the thread ends without sending its start
// report, and create sees only a closed report channel.
TEST(SoundThread, AThreadThatEndsWithoutAReportIsAClosedChannel) {
  TempDir dir;
  SoundThreadOptions options;
  options.open_output = []() -> Result<std::unique_ptr<AudioOutput>> {
    throw std::runtime_error("the output blew up");
  };
  // The vector is shared because the print callback runs on the sound thread, while the test reads
  // the same lines afterwards.
  auto lines = std::make_shared<std::vector<std::string>>();
  options.print = [lines](const std::string& line) { lines->push_back(line); };
  const auto created = SoundManager::create(dir.path().string(), std::move(options));
  EXPECT_FALSE(created);
  EXPECT_EQ(error_of(created), "Failed to initialize sound manager: receiving on a closed channel");
  // The closed channel hides the cause; the console line tells it.
  EXPECT_EQ(*lines, std::vector<std::string>{"Sound thread failed to start: the output blew up"});
}

// Five commands are queued without waiting. Only list_pack_sounds blocks for a reply, so once it
// returns both plays have been handled. The expected volumes follow the volume curve: 0.7 maps to
// 0.9739, and 0.03 lies below the curve's floor, giving 0.15.
TEST(SoundThread, CommandsAreHandledInOrderAndRequestsAnswerAfterWhatCameBefore) {
  TempDir dir;
  write_level_clip(dir / "custom" / "c1.wav", 1);
  write_level_clip(dir / "custom" / "c2.wav", 2);
  FakeSoundThread sound;
  ASSERT_TRUE(sound.start(dir.path())) << sound.error;
  const auto& m = *sound.manager;
  m.set_mode(SoundMode::custom(""));
  m.select_sound(std::string("c2.wav"));
  m.play(0.7F);
  m.select_sound(std::string("c1.wav"));
  m.play(0.03F);
  // The listing is answered after every command before it.
  const auto listing = m.list_pack_sounds(SoundMode::custom(""));
  ASSERT_EQ(listing.size(), 2U);
  const auto sinks = sound.audio->sinks();
  ASSERT_EQ(sinks.size(), 2U);
  EXPECT_EQ(test::clip_of(sinks[0]), 2);
  EXPECT_NEAR(sinks[0].volumes.at(0), 0.9739F, 5e-5F);
  // The first sink is already stopped by the time the listing returns, after the second clip was
  // played.
  EXPECT_TRUE(sinks[0].stopped);
  EXPECT_EQ(test::clip_of(sinks[1]), 1);
  EXPECT_NEAR(sinks[1].volumes.at(0), 0.15F, 5e-5F);

  // A request right after a SetMode sees the reload's effects: the fall-back has happened.
  m.set_mode(SoundMode::custom((dir / "missing").string()));
  EXPECT_TRUE(m.has_sounds(SoundMode::sexy()));
  EXPECT_EQ(sound.lines->lines(),
            (std::vector<std::string>{"Sound mode empty or invalid, falling back to Sexy"}));
  EXPECT_TRUE(sound.stop());
  // Ending the thread silences what plays and closes the output, in that order.
  const auto events = sound.audio->events();
  ASSERT_GE(events.size(), 2U);
  EXPECT_EQ(events[events.size() - 2], "release 2");
  EXPECT_EQ(events.back(), "close");
}

// Covers the reply of each request kind. An empty custom pack has no sounds, and a built-in pack
// does. Adding a file copies it under its own name, while a missing source gives a copy error. A
// user file in the fart pack is listed last. Removing it a second time, or removing an empty name,
// reports not found.
TEST(SoundThread, RepliesOfEveryRequest) {
  TempDir dir;
  write_file(dir / "in" / "new.wav", "x");
  write_file(dir / "fart" / "mine.wav", "x");
  FakeSoundThread sound;
  ASSERT_TRUE(sound.start(dir.path())) << sound.error;
  const auto& m = *sound.manager;
  EXPECT_FALSE(m.has_sounds(SoundMode::custom("")));
  EXPECT_TRUE(m.has_sounds(SoundMode::of(Kind::halo)));
  const auto added =
      added_of(m.add_sounds_to_pack(SoundMode::custom(""), {(dir / "in" / "new.wav").string()}));
  EXPECT_FALSE(added.error);
  EXPECT_EQ(added.names, (std::vector<std::string>{"new.wav"}));
  EXPECT_TRUE(m.has_sounds(SoundMode::custom("")));
  const auto failed =
      added_of(m.add_sounds_to_pack(SoundMode::custom(""), {(dir / "in" / "gone.wav").string()}));
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->rfind("Failed to copy '", 0), 0U);
  const auto fart = m.list_pack_sounds(SoundMode::of(Kind::fart));
  ASSERT_FALSE(fart.empty());
  EXPECT_EQ(fart.back().name, "mine.wav");
  EXPECT_EQ(error_of(m.remove_user_sound(SoundMode::of(Kind::fart), "mine.wav")), std::nullopt);
  EXPECT_EQ(error_of(m.remove_user_sound(SoundMode::of(Kind::fart), "mine.wav")),
            "User sound 'mine.wav' not found");
  EXPECT_EQ(error_of(m.remove_user_sound(SoundMode::of(Kind::fart), "")),
            "User sound '' not found");
}

// Playing the unknown selection prints the console line and creates no sink. The second set_mode
// drops that selection, so the next play picks from the pack and creates the one sink, for clip 1.
TEST(SoundThread, SetModeClearsTheSelection) {
  TempDir dir;
  write_level_clip(dir / "custom" / "c1.wav", 1);
  FakeSoundThread sound;
  ASSERT_TRUE(sound.start(dir.path())) << sound.error;
  const auto& m = *sound.manager;
  m.set_mode(SoundMode::custom(""));
  m.select_sound(std::string("nothing.wav"));
  m.play(0.5F);
  m.set_mode(SoundMode::custom(""));
  m.play(0.5F);
  // The reply is ignored; the call only waits until both plays have been handled.
  m.has_sounds(SoundMode::sexy());
  EXPECT_EQ(sound.lines->lines(), (std::vector<std::string>{"No sounds available to play"}));
  const auto sinks = sound.audio->sinks();
  ASSERT_EQ(sinks.size(), 1U);
  EXPECT_EQ(test::clip_of(sinks[0]), 1);
}

// With the receiving end released, fire-and-forget commands are dropped silently. Queries answer
// empty or false, and calls that return an error report the failed send.
TEST(SoundManagerHandle, ThreadGone) {
  auto [sender, receiver] = make_channel<SoundCommand>();
  receiver.release();
  const SoundManager gone(sender);
  gone.play(0.7F);
  gone.set_mode(SoundMode::of(Kind::halo));
  gone.select_sound(std::string("x"));
  EXPECT_TRUE(gone.list_pack_sounds(SoundMode::sexy()).empty());
  EXPECT_FALSE(gone.has_sounds(SoundMode::sexy()));
  EXPECT_EQ(error_of(gone.remove_user_sound(SoundMode::sexy(), "x.wav")),
            "Sound manager unavailable: sending on a closed channel");
  const auto added = added_of(gone.add_sounds_to_pack(SoundMode::sexy(), {"x.wav"}));
  EXPECT_TRUE(added.names.empty());
  EXPECT_EQ(added.error, "Sound manager unavailable: sending on a closed channel");
}

TEST(SoundManagerHandle, ReplyChannelClosedWithoutAnswer) {
  auto [sender, receiver] = make_channel<SoundCommand>();
  // A receiver that drops every request unanswered.
  std::thread dropper([r = std::move(receiver)]() mutable {
    // Four receives match the four requests below; recv failing earlier means every sender is
    // gone.
    for (int i = 0; i < 4; ++i)
      if (!r.recv())
        return;
  });
  {
    const SoundManager handle(sender);
    // This leaves the handle's copy as the only sender, so once the handle is destroyed, recv
    // fails and the dropper thread can end.
    sender.reset();
    EXPECT_EQ(error_of(handle.remove_user_sound(SoundMode::sexy(), "x.wav")),
              "Sound manager unavailable: receiving on a closed channel");
    EXPECT_EQ(added_of(handle.add_sounds_to_pack(SoundMode::sexy(), {})).error,
              "Sound manager unavailable: receiving on a closed channel");
    EXPECT_TRUE(handle.list_pack_sounds(SoundMode::sexy()).empty());
    EXPECT_FALSE(handle.has_sounds(SoundMode::sexy()));
  }
  dropper.join();
}

} // namespace
} // namespace thudwick
