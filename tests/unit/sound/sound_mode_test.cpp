#include "sound/sound_mode.h"
#include "sound/sound_text.h"
#include "support/result_error.h"

#include <gtest/gtest.h>

namespace thudwick {
namespace {

using Kind = SoundMode::Kind;

TEST(ParseSoundMode, AcceptsEveryNameTrimmedAndInAnyCase) {
  const struct {
    const char* text;
    Kind kind;
  } cases[] = {
      {"sexy", Kind::sexy},
      {"HALO", Kind::halo},
      {"Pain", Kind::pain},
      {"  Combo_Hit \t", Kind::comboHit},
      {"comboHit", Kind::comboHit},
      {"COMBOHIT", Kind::comboHit},
      {"evilLaugh", Kind::evilLaugh},
      {"evil_laugh", Kind::evilLaugh},
      {"fart", Kind::fart},
      {"\u00A0shuffle\u3000", Kind::shuffle}, // Unicode blanks are trimmed too
      {"\nCUSTOM\r", Kind::custom},
  };
  for (const auto& c : cases) {
    const auto mode = parse_sound_mode(c.text, std::nullopt);
    ASSERT_TRUE(mode) << c.text << ": " << mode.error();
    EXPECT_EQ(mode.value().kind, c.kind) << c.text;
    EXPECT_TRUE(mode.value().custom_path.empty()) << c.text;
  }
}

TEST(ParseSoundMode, CustomTakesThePathUnchangedAndOtherModesIgnoreIt) {
  const auto custom = parse_sound_mode("custom", std::string("  /music/knocks "));
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom.value(), SoundMode::custom("  /music/knocks "));
  const auto halo = parse_sound_mode("halo", std::string("/music"));
  ASSERT_TRUE(halo);
  EXPECT_EQ(halo.value(), SoundMode::of(Kind::halo));
  EXPECT_TRUE(halo.value().custom_path.empty());
}

TEST(ParseSoundMode, UnknownTextNamesTheTrimmedLowerCasedText) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"default", "Unknown sound mode 'default'"},
      {"  Evil Laugh ", "Unknown sound mode 'evil laugh'"},
      {"", "Unknown sound mode ''"},
      {"SÉXY", "Unknown sound mode 'sÉxy'"}, // only ASCII letters are lowered
  };
  for (const auto& c : cases) {
    const auto mode = parse_sound_mode(c.text, std::nullopt);
    EXPECT_FALSE(mode) << c.text;
    EXPECT_EQ(error_of(mode), c.error);
  }
}

TEST(PackFolder, PacksShuffleAndCustom) {
  const std::filesystem::path storage = "/home/u/.config/thudwick/sounds";
  const struct {
    SoundMode mode;
    std::filesystem::path folder;
    const char* key;
  } cases[] = {
      {SoundMode::sexy(), storage / "sexy", "sexy"},
      {SoundMode::of(Kind::halo), storage / "halo", "halo"},
      {SoundMode::of(Kind::pain), storage / "pain", "pain"},
      {SoundMode::of(Kind::comboHit), storage / "combo_hit", "combo_hit"},
      {SoundMode::of(Kind::evilLaugh), storage / "evil_laugh", "evil_laugh"},
      {SoundMode::of(Kind::fart), storage / "fart", "fart"},
      {SoundMode::of(Kind::shuffle), storage / "shuffle", "shuffle"},
      {SoundMode::custom(""), storage / "custom", "custom"},
      {SoundMode::custom(" \t\u2003"), storage / "custom", "custom"},
      {SoundMode::custom("/music"), "/music", "custom"},
      {SoundMode::custom(" /music "), " /music ", "custom"}, // used untrimmed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pack_folder(c.mode, storage), c.folder) << c.mode.custom_path;
    EXPECT_EQ(pack_key(c.mode), c.key);
  }
}

TEST(SoundText, LastPathComponent) {
  const struct {
    const char* text;
    std::optional<std::string> name;
  } cases[] = {
      {"x.mp3", "x.mp3"},      {"sub/x.mp3", "x.mp3"},   {"/abs/dir/x.mp3", "x.mp3"},
      {"dir/x.mp3/", "x.mp3"}, {"dir/x.mp3/.", "x.mp3"}, {"..x.mp3", "..x.mp3"},
      {"", std::nullopt},      {".", std::nullopt},      {"..", std::nullopt},
      {"a/..", std::nullopt},  {"/", std::nullopt},      {"//./", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(last_path_component(c.text), c.name) << '"' << c.text << '"';
}

TEST(SoundText, LossyUtf8ReplacesEachBadSequence) {
  EXPECT_EQ(lossy_utf8("plain é ✓"), "plain é ✓");
  EXPECT_EQ(lossy_utf8("a\xFF"
                       "b"),
            "a\uFFFD"
            "b");
  EXPECT_EQ(lossy_utf8("\xE2\x9C"), "\uFFFD");                 // a truncated sequence is one
  EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD"); // surrogates are not text
  EXPECT_EQ(lossy_utf8("\xC0\xAF"), "\uFFFD\uFFFD");           // overlong
}

} // namespace
} // namespace thudwick
