/*
 * Checks volume_curve at fixed points, including its clamping at both ends, a 1.5 gain factor and
 * NaN input, and checks that it rises steadily in between. It also checks the built-in pack table:
 * its order by mode, its agreement with the lookup helpers and with mode parsing, and its sound
 * data against the app's sound files byte for byte.
 */
#include "sound/builtin_sounds.h"
#include "sound/sound_mode.h"
#include "sound/volume_curve.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <limits>

namespace thudwick {
namespace {

// Inputs up to 0.05 give the 0.15 floor, and inputs from 0.8 up give 1.0. The second column is the
// curve times 1.5; for example, 0.7 gives 0.9739 × 1.5 = 1.4608.
TEST(VolumeCurve, FollowsTheTableAndItsPackFactors) {
  const struct {
    float v;
    float curve;
    float times_1_5;
  } cases[] = {
      {-1.0F, 0.15F, 0.225F},   {0.0F, 0.15F, 0.225F},    {0.03F, 0.15F, 0.225F},
      {0.05F, 0.15F, 0.225F},   {0.1F, 0.5243F, 0.7865F}, {0.2F, 0.7102F, 1.0653F},
      {0.3F, 0.8009F, 1.2013F}, {0.5F, 0.9069F, 1.3604F}, {0.7F, 0.9739F, 1.4608F},
      {0.8F, 1.0F, 1.5F},       {0.9F, 1.0F, 1.5F},       {1.0F, 1.0F, 1.5F},
      {7.0F, 1.0F, 1.5F},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(volume_curve(c.v), c.curve, 5e-5F) << c.v;
    EXPECT_NEAR(volume_curve(c.v) * 1.5F, c.times_1_5, 5e-5F) << c.v;
  }
}

TEST(VolumeCurve, IsContinuousAndRisingBetweenTheEnds) {
  float previous = volume_curve(0.05F);
  // 750 steps of 0.001 from 0.05 end at 0.8, where the curve must have reached 1.0 to within 1e-4.
  for (int i = 1; i <= 750; ++i) {
    const float v = 0.05F + static_cast<float>(i) * 0.001F;
    const float now = volume_curve(v);
    ASSERT_GE(now, previous) << v;
    ASSERT_LT(now - previous, 0.03F) << v; // steepest at the start: about 0.024 a step
    previous = now;
  }
  EXPECT_NEAR(previous, 1.0F, 1e-4F);
}

TEST(VolumeCurve, NanPlaysAtTheFloorNotAsNan) {
  EXPECT_EQ(volume_curve(std::numeric_limits<float>::quiet_NaN()), 0.15F);
}

TEST(BuiltinPacks, EachPackIsFoundByItsModeAndGoesByItsModesName) {
  using Kind = SoundMode::Kind;
  // There are exactly six built-in packs. shuffle and custom have no pack, and custom falls back
  // to a gain of 1.0.
  const auto packs = builtin_packs();
  ASSERT_EQ(packs.size(), 6U);
  for (std::size_t i = 0; i < packs.size(); ++i) {
    const BuiltinPack& pack = packs[i];
    SCOPED_TRACE(pack.name);
    if (i > 0) {
      EXPECT_LT(packs[i - 1].mode, pack.mode) << "in sound mode order";
    }
    const SoundMode mode = SoundMode::of(pack.mode);
    EXPECT_EQ(builtin_pack(pack.mode), &pack);
    EXPECT_EQ(pack_gain(pack.mode), pack.gain);
    // The pack's name is its mode's key and folder, and the text that selects the mode.
    EXPECT_EQ(pack_key(mode), pack.name);
    EXPECT_EQ(pack_folder(mode, "/store"), std::filesystem::path("/store") / pack.name);
    const auto parsed = parse_sound_mode(pack.name, std::nullopt);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed.value(), mode);
    // Names run from 1, for example halo-sound-1.mp3, halo-sound-2.mp3 and so on for the halo
    // pack.
    for (std::size_t n = 0; n < pack.sounds.size(); ++n)
      EXPECT_EQ(pack.sounds[n].name,
                std::string(pack.name) + "-sound-" + std::to_string(n + 1) + ".mp3");
  }
  EXPECT_EQ(builtin_pack(Kind::shuffle), nullptr);
  EXPECT_EQ(builtin_pack(Kind::custom), nullptr);
  EXPECT_EQ(pack_gain(Kind::custom), 1.0F);
}

TEST(BuiltinPacks, HoldTheClipsOfAppSoundsByteForByte) {
  // The counts are in pack-table order, and they add up to 60 + 9 + 10 + 5 + 4 + 4 = 92, the total
  // checked at the end.
  const std::size_t counts[] = {60, 9, 10, 5, 4, 4};
  std::size_t clips = 0;
  for (std::size_t i = 0; i < builtin_packs().size(); ++i) {
    const auto& pack = builtin_packs()[i];
    EXPECT_EQ(pack.sounds.size(), counts[i]) << pack.name;
    for (const auto& sound : pack.sounds) {
      // A file that cannot be opened reads as empty, so the size assertion catches it unless the
      // embedded data is empty as well.
      std::ifstream in(std::string(THUDWICK_SOURCE_DIR) + "/app/sounds/" + std::string(pack.name) +
                           "/" + std::string(sound.name),
                       std::ios::binary);
      const std::vector<char> file((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
      ASSERT_EQ(sound.data.size(), file.size()) << sound.name;
      // Each char is cast to uint8_t so that bytes above 0x7F, which are negative when char is
      // signed, compare equal to the embedded values.
      EXPECT_TRUE(
          std::equal(file.begin(), file.end(), sound.data.begin(),
                     [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
          << sound.name;
      ++clips;
    }
  }
  EXPECT_EQ(clips, 92U);
}

} // namespace
} // namespace thudwick
