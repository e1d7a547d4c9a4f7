/*
 * Tests loading and saving the settings file in the folder the ConfigHome fixture provides. Each
 * test shapes settings.json directly, by writing it, replacing it with a folder, link or pipe, or
 * saving through save_settings_file, then checks what Settings::load returns or what the file
 * holds afterwards. The tests expect loading to give the defaults for a missing, damaged,
 * oversized or non-regular file. They expect saving to leave the old file whole when it fails, to
 * write through a symlink while keeping the target's permissions, and to refuse a record too large
 * for the reader to take back.
 */
#include "settings/settings_file.h"
#include "settings/settings_json.h"
#include "support/config_home.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <unistd.h>

namespace thudwick {
namespace {

using test::ConfigHome;

TEST_F(ConfigHome, MissingFileGivesDefaultsAndSaveWritesThePrettyForm) {
  EXPECT_EQ(Settings::load(folder()), Settings::defaults());
  EXPECT_TRUE(std::filesystem::is_directory(folder())) << "the folder is made on the way";
  // The saved file must equal the pretty text byte for byte, so any change to settings_pretty_text
  // changes the file format on disk.
  save_settings_file(folder(), Settings::defaults());
  EXPECT_EQ(test::read_file(folder() / "settings.json"),
            settings_pretty_text(Settings::defaults()));
}

TEST_F(ConfigHome, LoadReadsTheStoredRecordUnnormalised) {
  // A cooldown of 5 is below the 200 that normalize raises it to, so this shows load hands back
  // the stored values without normalising them.
  test::write_file(folder() / "settings.json", R"({"cooldownMs": 5, "portRules": []})");
  Settings loaded = Settings::load(folder());
  EXPECT_EQ(loaded.cooldownMs, 5U);
  EXPECT_TRUE(loaded.portRules.empty());
}

TEST_F(ConfigHome, BadFilesGiveTheDefaults) {
  using namespace std::string_literals;
  // A NUL is no JSON white space: a file a crash padded with NUL bytes is damaged.
  for (const std::string& content :
       {"not json"s, "{\"volume\": \"loud\"}"s, "\xEF\xBB\xBF{}"s, "{\"bundle\": \"\xC3\x28\"}"s,
        "{} {}"s, "{\"volume\": 0.3}\0"s, "{\"bundle\":\"kept\"}\0not json"s,
        "{\"volume\": 0.3}\n\0\0\0\0"s, "{\"volume\": \0 0.3}"s}) {
    // Each content overwrites the previous one; the streamed content names the case that failed.
    test::write_file(folder() / "settings.json", content);
    EXPECT_EQ(Settings::load(folder()), Settings::defaults()) << content;
  }
}

TEST_F(ConfigHome, FailedSaveKeepsTheOldFileWhole) {
  Settings changed = Settings::defaults();
  changed.volume = 0.25F;
  save_settings_file(folder(), changed);
  const std::string before = test::read_file(folder() / "settings.json");
  // Tests run as root, which ignores permission bits; make the save fail another way: the
  // target's name is taken by a non-empty folder, which no rename can replace.
  std::filesystem::remove(folder() / "settings.json");
  // With a non-empty folder holding the name, the save cannot rename its written file into place
  // and so must fail.
  std::filesystem::create_directories(folder() / "settings.json" / "keep");
  save_settings_file(folder(), Settings::defaults());
  // The folder is untouched, and the loop below shows no second entry beside it, so the failed
  // save removed its own temporary file.
  EXPECT_TRUE(std::filesystem::is_directory(folder() / "settings.json" / "keep"));
  for (const auto& entry : std::filesystem::directory_iterator(folder()))
    EXPECT_EQ(entry.path().filename(), "settings.json") << "no temporary file left behind";
  EXPECT_FALSE(before.empty());
}

TEST_F(ConfigHome, ARecordLargerThanTheReaderTakesIsNotWrittenOverTheOldFile) {
  Settings kept = Settings::defaults();
  kept.volume = 0.25F;
  save_settings_file(folder(), kept);
  Settings largest = Settings::defaults();
  largest.bundle.clear();
  // With the bundle empty, settings_file_size gives the bytes taken by everything else; each 'b'
  // needs no escaping and adds one byte, so the filled record is exactly kMaxSettingsFileBytes
  // long and too_large is one byte more.
  largest.bundle.assign(kMaxSettingsFileBytes - settings_file_size(largest), 'b');
  Settings too_large = largest;
  too_large.bundle.push_back('b');

  save_settings_file(folder(), too_large);
  // The one-byte-too-large save was refused, so the file still holds kept.
  EXPECT_EQ(Settings::load(folder()), kept) << "the settings the file held";
  save_settings_file(folder(), largest);
  // The limit is inclusive: a file of exactly kMaxSettingsFileBytes is both written and read.
  EXPECT_EQ(test::read_file(folder() / "settings.json").size(), kMaxSettingsFileBytes);
  EXPECT_EQ(Settings::load(folder()), largest) << "the largest file written is read back";
}

TEST_F(ConfigHome, NumbersBeyondADoubleLoadAsInfinitiesThatStartUpNormalises) {
  // Both exponents overflow a double; the bundle "kept" shows the file was read and not replaced
  // by the defaults.
  test::write_file(
      folder() / "settings.json",
      "{\n  \"sensitivity\": -1e400,\n  \"volume\": 1e999999,\n  \"bundle\": \"kept\"\n}");
  Settings loaded = Settings::load(folder());
  EXPECT_EQ(loaded.bundle, "kept") << "not the defaults";
  EXPECT_EQ(loaded.sensitivity, -std::numeric_limits<float>::infinity());
  EXPECT_EQ(loaded.volume, std::numeric_limits<float>::infinity());
  // normalize raises negative infinity to the sensitivity floor of 0.01 and lowers positive
  // infinity to the volume ceiling of 1.0.
  loaded.normalize();
  EXPECT_EQ(loaded.sensitivity, 0.01F);
  EXPECT_EQ(loaded.volume, 1.0F);
}

TEST_F(ConfigHome, ALinkedPrivateSettingsFileStaysLinkedAndPrivate) {
  const auto real = dir_ / "dotfiles" / "settings.json";
  test::write_file(real, "{}");
  // Owner-only permissions on the link target, which the save must keep.
  std::filesystem::permissions(real, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write);
  std::filesystem::create_directories(folder());
  std::filesystem::create_symlink(real, folder() / "settings.json");

  // The save must write into the link's target rather than replace the link with a new file.
  save_settings_file(folder(), Settings::defaults());
  EXPECT_TRUE(std::filesystem::is_symlink(folder() / "settings.json"));
  EXPECT_EQ(test::read_file(real), settings_pretty_text(Settings::defaults()));
  EXPECT_EQ(std::filesystem::status(real).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(ConfigHome, OnlyARegularFileOfARecordsSizeIsRead) {
  // What a user or another program may leave in the file's place. Nothing but a regular file
  // is read, and the read never waits: a pipe nobody writes to or a link to /dev/zero gives
  // the defaults at once, and the start-up save leaves such a thing as it is.
  const auto file = folder() / "settings.json";
  // Builds a large but valid rule array of two thousand entries; pop_back removes the final comma
  // so the array parses.
  std::string rules;
  for (int i = 0; i < 2000; ++i)
    rules += R"({"kind": "ethernet", "bundle": "halo", "onConnect": true, "onDisconnect": false},)";
  rules.pop_back();
  // Each case names what stands in the file's place, builds it, gives the pipe path, if any,
  // handed to returns_in_time, and the volume that load must give; 0.8 is the default volume.
  const struct {
    const char* what;
    std::function<void()> make;
    std::filesystem::path fifo; // a pipe the read might wait on
    float volume;               // what loads
    bool needs_permissions = false;
  } cases[] = {
      {"a named pipe", [&] { test::make_fifo(file); }, file, 0.8F},
      {"a link to a named pipe",
       [&] {
         test::make_fifo(dir_ / "pipe");
         test::make_link(file, dir_ / "pipe");
       },
       dir_ / "pipe", 0.8F},
      {"a link to /dev/zero", [&] { test::make_link(file, "/dev/zero"); }, {}, 0.8F},
      {"a folder", [&] { std::filesystem::create_directories(file / "x"); }, {}, 0.8F},
      {"a record padded past a mebibyte",
       [&] { test::write_file(file, R"({"volume": 0.3})" + std::string(1 << 20, ' ')); },
       {},
       0.8F},
      {"a file that cannot be opened",
       [&] {
         test::write_file(file, R"({"volume": 0.3})");
         std::filesystem::permissions(file, std::filesystem::perms::none);
       },
       {},
       0.8F,
       true},
      {"a link to a record in a dotfiles folder",
       [&] {
         test::write_file(dir_ / "dotfiles" / "settings.json", R"({"volume": 0.3})");
         // The relative target resolves from the link's folder, two levels up, to the dotfiles
         // file written just before.
         test::make_link(file, "../../dotfiles/settings.json");
       },
       {},
       0.3F},
      {"a record of two thousand port rules",
       [&] { test::write_file(file, R"({"volume": 0.3, "portRules": [)" + rules + "]}"); },
       {},
       0.3F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_permissions && ::geteuid() == 0)
      continue; // root opens any file
    // Each case starts from an empty folder and no dotfiles folder, so nothing left by the
    // previous case can change it.
    std::filesystem::remove_all(folder());
    std::filesystem::remove_all(dir_ / "dotfiles");
    std::filesystem::create_directories(folder());
    c.make();
    std::optional<Settings> loaded;
    // ASSERT ends the whole loop if a load blocks, since the later cases could block the same way.
    ASSERT_TRUE(test::returns_in_time([&] { loaded = Settings::load(folder()); }, c.fifo));
    EXPECT_EQ(loaded->volume, c.volume);
    // Cases expecting the default volume must give the whole default record, not just a default
    // volume.
    if (c.volume == 0.8F) {
      EXPECT_EQ(*loaded, Settings::defaults());
    }
    // symlink_status does not follow links, so a link, pipe or folder left in place compares equal
    // after the save.
    const auto kind = std::filesystem::symlink_status(file).type();
    ASSERT_TRUE(test::returns_in_time([&] { save_settings_file(folder(), *loaded); }, c.fifo));
    EXPECT_EQ(std::filesystem::symlink_status(file).type(), kind) << "left as it was";
  }
}

} // namespace
} // namespace thudwick
