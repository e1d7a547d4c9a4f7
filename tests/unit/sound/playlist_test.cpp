#include "sound/builtin_sounds.h"
#include "sound/playlist.h"
#include "sound/sound_listing.h"
#include "sound_test_util.h"

#include <chrono>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace thudwick {
namespace {

namespace fs = std::filesystem;
using Kind = SoundMode::Kind;
using test::TempDir;
using test::write_file;

std::size_t builtin_count(Kind kind) { return builtin_pack(kind)->sounds.size(); }
std::size_t all_builtin_count() {
  std::size_t n = 0;
  for (const auto& pack : builtin_packs())
    n += pack.sounds.size();
  return n;
}

std::vector<std::string> clip_names(const std::vector<SoundClip>& playlist, std::size_t from) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < playlist.size(); ++i)
    out.push_back(playlist[i].name);
  return out;
}

TEST(BuildPlaylist, PackClipsFirstThenUserFilesInByteOrderWithThePackGain) {
  TempDir storage;
  for (const char* name : {"b.mp3", "A.mp3", "a.mp3"})
    write_file(storage / "halo" / name, name);
  const auto playlist = build_playlist(SoundMode::of(Kind::halo), storage.path());
  const std::size_t builtins = builtin_count(Kind::halo);
  ASSERT_EQ(playlist.size(), builtins + 3);
  const auto pack = builtin_pack(Kind::halo);
  for (std::size_t i = 0; i < builtins; ++i) {
    EXPECT_EQ(playlist[i].name, pack->sounds[i].name);
    EXPECT_EQ(playlist[i].data->size(), pack->sounds[i].data.size());
  }
  EXPECT_EQ(clip_names(playlist, builtins), (std::vector<std::string>{"A.mp3", "a.mp3", "b.mp3"}));
  for (const auto& clip : playlist)
    EXPECT_EQ(clip.gain, 1.5F) << clip.name;
  EXPECT_EQ(std::string(playlist.back().data->begin(), playlist.back().data->end()), "b.mp3");
}

TEST(BuildPlaylist, TheSameFileTakesTheGainOfWhereItLies) {
  TempDir storage;
  const struct {
    SoundMode mode;
    const char* folder;
    float gain;
  } cases[] = {{SoundMode::of(Kind::halo), "halo", 1.5F},
               {SoundMode::of(Kind::pain), "pain", 1.0F},
               {SoundMode::custom(""), "custom", 1.0F},
               {SoundMode::custom((storage / "elsewhere").string()), "elsewhere", 1.0F}};
  for (const auto& c : cases) {
    write_file(storage / c.folder / "x.wav", "x");
    const auto playlist = build_playlist(c.mode, storage.path());
    ASSERT_FALSE(playlist.empty()) << c.folder;
    EXPECT_EQ(playlist.back().name, "x.wav");
    EXPECT_EQ(playlist.back().gain, c.gain) << c.folder;
  }
}

TEST(BuildPlaylist, ShuffleIsEveryPackThenTheSixPackFoldersNeverCustomOrShuffle) {
  TempDir storage;
  write_file(storage / "fart" / "f.wav", "f");
  write_file(storage / "sexy" / "z.wav", "z");
  write_file(storage / "halo" / "h.wav", "h");
  write_file(storage / "custom" / "c.wav", "c");
  write_file(storage / "shuffle" / "s.wav", "s");
  const auto playlist = build_playlist(SoundMode::of(Kind::shuffle), storage.path());
  const std::size_t builtins = all_builtin_count();
  ASSERT_EQ(playlist.size(), builtins + 3);
  std::size_t at = 0;
  for (const auto& pack : builtin_packs())
    for (const auto& sound : pack.sounds) {
      EXPECT_EQ(playlist[at].name, sound.name);
      EXPECT_EQ(playlist[at].gain, pack.gain);
      ++at;
    }
  EXPECT_EQ(clip_names(playlist, builtins), (std::vector<std::string>{"z.wav", "h.wav", "f.wav"}));
  EXPECT_EQ(playlist[builtins].gain, 1.5F);
  EXPECT_EQ(playlist[builtins + 2].gain, 1.0F);
}

TEST(BuildPlaylist, CustomHoldsOnlyItsOwnAudioFiles) {
  TempDir storage;
  write_file(storage / "custom" / "a.txt", "x");
  fs::create_directories(storage / "custom" / "b.mp3");
  EXPECT_TRUE(build_playlist(SoundMode::custom(""), storage.path()).empty());
  EXPECT_TRUE(
      build_playlist(SoundMode::custom((storage / "missing").string()), storage.path()).empty());
}

TEST(SoundClip, AUserFileIsReadWholeAndOnlyARegularFileIsRead) {
  // A pipe can stand where a listed file was by the time the clip is read; reading it would
  // hold the sound thread until someone writes.
  TempDir dir;
  const std::string big(200000, 'x'); // more than one read's worth
  write_file(dir / "big.wav", big);
  ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
  fs::create_symlink(dir / "pipe.wav", dir / "to-pipe.mp3");
  fs::create_directory(dir / "folder.ogg");

  const struct {
    const char* file;
    bool read;
  } cases[] = {
      {"big.wav", true}, {"pipe.wav", false}, {"to-pipe.mp3", false}, {"folder.ogg", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto reading = std::async(std::launch::async,
                              [&] { return SoundClip::from_user_file(dir / c.file, 0.5F); });
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Stuck opening the pipe: a writer that goes away at once lets it finish.
      const int writer = ::open((dir / "pipe.wav").c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0)
        ::close(writer);
      ADD_FAILURE() << "reading the clip waited on the file";
    }
    const std::optional<SoundClip> clip = reading.get();
    ASSERT_EQ(clip.has_value(), c.read);
    if (clip) {
      EXPECT_EQ(clip->name, c.file);
      EXPECT_EQ(std::string(clip->data->begin(), clip->data->end()), big);
      EXPECT_FLOAT_EQ(clip->gain, 0.5F);
    }
  }
}

TEST(SoundListing, BuiltinsFirstThenUsersEachByBytesAndJsonForm) {
  TempDir storage;
  for (const char* name : {"alpha.mp3", "Zed.mp3", "notes.txt"})
    write_file(storage / "sexy" / name, "x");
  const auto listing = list_pack_sounds(SoundMode::sexy(), storage.path());
  const std::size_t builtins = builtin_count(Kind::sexy);
  ASSERT_EQ(listing.size(), builtins + 2);
  for (std::size_t i = 0; i < builtins; ++i) {
    EXPECT_TRUE(listing[i].isBundled);
    EXPECT_FALSE(listing[i].path);
    if (i > 0) {
      EXPECT_LT(listing[i - 1].name, listing[i].name); // sexy-sound-1, -10 ... -19, -2, ...
    }
  }
  EXPECT_EQ(listing[builtins].name, "Zed.mp3");
  EXPECT_EQ(listing[builtins].path, (storage / "sexy" / "Zed.mp3").string());
  EXPECT_FALSE(listing[builtins].isBundled);
  EXPECT_EQ(listing[builtins + 1].name, "alpha.mp3");

  EXPECT_EQ(serialize_sound_info(SoundInfo{"sexy-sound-1.mp3", true, std::nullopt}).dump(),
            R"({"name":"sexy-sound-1.mp3","isBundled":true,"path":null})");
  EXPECT_EQ(serialize_sound_info(listing[builtins]).dump(),
            R"({"name":"Zed.mp3","isBundled":false,"path":")" +
                (storage / "sexy" / "Zed.mp3").string() + R"("})");
}

TEST(SoundListing, OrderIsStableAndAPrefixComesFirst) {
  std::vector<SoundInfo> infos = {{"b", false, "/2/b"},
                                  {"ab", false, "/1/ab"},
                                  {"b", false, "/1/b"},
                                  {"a", false, "/3/a"},
                                  {"z", true, std::nullopt}};
  std::stable_sort(infos.begin(), infos.end(), sound_list_less);
  EXPECT_EQ(infos, (std::vector<SoundInfo>{{"z", true, std::nullopt},
                                           {"a", false, "/3/a"},
                                           {"ab", false, "/1/ab"},
                                           {"b", false, "/2/b"},
                                           {"b", false, "/1/b"}}));
}

TEST(SoundListing, ShuffleListsEveryPackAndTheSixFoldersOnly) {
  TempDir storage;
  write_file(storage / "pain" / "same.wav", "x");
  write_file(storage / "halo" / "same.wav", "x");
  write_file(storage / "custom" / "c.wav", "x");
  write_file(storage / "shuffle" / "s.wav", "x");
  const auto listing = list_pack_sounds(SoundMode::of(Kind::shuffle), storage.path());
  ASSERT_EQ(listing.size(), all_builtin_count() + 2);
  // Equal names keep the order of collection: halo's folder before pain's.
  EXPECT_EQ(listing[listing.size() - 2].path, (storage / "halo" / "same.wav").string());
  EXPECT_EQ(listing.back().path, (storage / "pain" / "same.wav").string());
  EXPECT_TRUE(
      list_pack_sounds(SoundMode::custom((storage / "none").string()), storage.path()).empty());
}

TEST(SoundListing, UserNamesAreTextWithBadBytesReplaced) {
  TempDir storage;
  write_file(storage / "custom" / "bad\xFF.wav", "x");
  const auto listing = list_pack_sounds(SoundMode::custom(""), storage.path());
  ASSERT_EQ(listing.size(), 1U);
  EXPECT_EQ(listing[0].name, "bad\uFFFD.wav");
  const auto playlist = build_playlist(SoundMode::custom(""), storage.path());
  ASSERT_EQ(playlist.size(), 1U);
  EXPECT_EQ(playlist[0].name, "bad\uFFFD.wav");
}

} // namespace
} // namespace thudwick
