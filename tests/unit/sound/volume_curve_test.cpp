#include "sound/builtin_sounds.h"
#include "sound/volume_curve.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <limits>

namespace thudwick {
namespace {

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

TEST(BuiltinPacks, NamesGainsAndOrder) {
  using Kind = SoundMode::Kind;
  const auto packs = builtin_packs();
  ASSERT_EQ(packs.size(), 6U);
  const struct {
    Kind mode;
    const char* name;
    float gain;
  } expected[] = {{Kind::sexy, "sexy", 1.5F},
                  {Kind::halo, "halo", 1.5F},
                  {Kind::pain, "pain", 1.0F},
                  {Kind::comboHit, "combo_hit", 1.0F},
                  {Kind::evilLaugh, "evil_laugh", 1.0F},
                  {Kind::fart, "fart", 1.0F}};
  for (std::size_t i = 0; i < packs.size(); ++i) {
    EXPECT_EQ(packs[i].mode, expected[i].mode);
    EXPECT_EQ(packs[i].name, expected[i].name);
    EXPECT_EQ(packs[i].gain, expected[i].gain);
    EXPECT_EQ(builtin_pack(expected[i].mode), &packs[i]);
    EXPECT_EQ(pack_gain(expected[i].mode), expected[i].gain);
    for (std::size_t n = 0; n < packs[i].sounds.size(); ++n)
      EXPECT_EQ(packs[i].sounds[n].name,
                std::string(expected[i].name) + "-sound-" + std::to_string(n + 1) + ".mp3");
  }
  EXPECT_EQ(builtin_pack(Kind::shuffle), nullptr);
  EXPECT_EQ(builtin_pack(Kind::custom), nullptr);
  EXPECT_EQ(pack_gain(Kind::custom), 1.0F);
}

TEST(BuiltinPacks, HoldTheClipsOfAppSoundsByteForByte) {
  const std::size_t counts[] = {60, 9, 10, 5, 4, 4};
  std::size_t clips = 0;
  for (std::size_t i = 0; i < builtin_packs().size(); ++i) {
    const auto& pack = builtin_packs()[i];
    EXPECT_EQ(pack.sounds.size(), counts[i]) << pack.name;
    for (const auto& sound : pack.sounds) {
      std::ifstream in(std::string(THUDWICK_SOURCE_DIR) + "/app/sounds/" + std::string(pack.name) +
                           "/" + std::string(sound.name),
                       std::ios::binary);
      const std::vector<char> file((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
      ASSERT_EQ(sound.data.size(), file.size()) << sound.name;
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
