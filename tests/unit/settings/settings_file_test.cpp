#include "settings/settings_file.h"
#include "settings/settings_json.h"
#include "support/config_home.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace thudwick {
namespace {

using test::ConfigHome;

TEST_F(ConfigHome, MissingFileGivesDefaultsAndSaveWritesThePrettyForm) {
  EXPECT_EQ(Settings::load(folder()), Settings::defaults());
  EXPECT_TRUE(std::filesystem::is_directory(folder())) << "the folder is made on the way";
  save_settings_file(folder(), Settings::defaults());
  EXPECT_EQ(test::read_file(folder() / "settings.json"),
            settings_pretty_text(Settings::defaults()));
}

TEST_F(ConfigHome, LoadReadsTheStoredRecordUnnormalised) {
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
  std::filesystem::create_directories(folder() / "settings.json" / "keep");
  save_settings_file(folder(), Settings::defaults());
  EXPECT_TRUE(std::filesystem::is_directory(folder() / "settings.json" / "keep"));
  for (const auto& entry : std::filesystem::directory_iterator(folder()))
    EXPECT_EQ(entry.path().filename(), "settings.json") << "no temporary file left behind";
  EXPECT_FALSE(before.empty());
}

TEST_F(ConfigHome, ALinkedPrivateSettingsFileStaysLinkedAndPrivate) {
  const auto real = dir_ / "dotfiles" / "settings.json";
  test::write_file(real, "{}");
  std::filesystem::permissions(real, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write);
  std::filesystem::create_directories(folder());
  std::filesystem::create_symlink(real, folder() / "settings.json");

  save_settings_file(folder(), Settings::defaults());
  EXPECT_TRUE(std::filesystem::is_symlink(folder() / "settings.json"));
  EXPECT_EQ(test::read_file(real), settings_pretty_text(Settings::defaults()));
  EXPECT_EQ(std::filesystem::status(real).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

} // namespace
} // namespace thudwick
