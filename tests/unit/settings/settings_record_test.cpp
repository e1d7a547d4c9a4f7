/*
 * Tests the default settings record and the two normalising steps. Settings::normalize clamps
 * sensitivity, cooldown and volume and leaves every other field alone, while normalize_port_rules
 * makes the rule list hold exactly one rule per kind in kAllPortKinds order. Each clamp is checked
 * through a table of inputs and expected outputs.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace thudwick {
namespace {

TEST(SettingsRecord, DefaultsHoldFiveDefaultRulesInKindOrder) {
  const Settings s = Settings::defaults();
  EXPECT_FLOAT_EQ(s.sensitivity, 0.075F);
  EXPECT_EQ(s.cooldownMs, 750U);
  EXPECT_FLOAT_EQ(s.volume, 0.8F);
  EXPECT_FALSE(s.enabled);
  EXPECT_EQ(s.detectionMode, DetectionMode::accelerometer);
  EXPECT_EQ(s.soundMode, SoundMode::sexy());
  EXPECT_FALSE(s.customSoundPath.has_value());
  EXPECT_EQ(s.bundle, "default");
  EXPECT_FALSE(s.hideSupportPrompt);
  ASSERT_EQ(s.portRules.size(), 5U);
  for (std::size_t i = 0; i < 5; ++i)
    EXPECT_EQ(s.portRules[i], (PortRule{kAllPortKinds[i], "default", false, false}));
}

struct FloatCase {
  float in;
  float out;
};

TEST(SettingsNormalize, Sensitivity) {
  // Above 0.5 sensitivity becomes the default 0.075, and below 0.01 it becomes 0.01. The listed
  // values 0.0795, 0.0805 and 0.0809 also become 0.075, while 0.078 stays as it is.
  const FloatCase cases[] = {{0.6F, 0.075F},    {0.5F, 0.5F},     {0.0805F, 0.075F},
                             {0.0795F, 0.075F}, {0.078F, 0.078F}, {0.005F, 0.01F},
                             {0.0F, 0.01F},     {-1.0F, 0.01F},   {0.0809F, 0.075F},
                             {0.2F, 0.2F},      {0.01F, 0.01F}};
  for (const auto& c : cases) {
    Settings s = Settings::defaults();
    s.sensitivity = c.in;
    s.normalize();
    EXPECT_EQ(s.sensitivity, c.out) << "from " << c.in;
  }
}

TEST(SettingsNormalize, SensitivityNotANumberPassesUnchanged) {
  Settings s = Settings::defaults();
  // Unlike an infinity, which normalize clamps, NaN is left as NaN.
  s.sensitivity = std::numeric_limits<float>::quiet_NaN();
  s.normalize();
  EXPECT_TRUE(std::isnan(s.sensitivity));
}

TEST(SettingsNormalize, CooldownAndVolume) {
  // Cooldown is clamped to the range 200 to 10000, including the largest u64.
  const std::pair<std::uint64_t, std::uint64_t> cooldowns[] = {
      {0, 200},       {199, 200},     {200, 200},
      {10000, 10000}, {10001, 10000}, {std::numeric_limits<std::uint64_t>::max(), 10000}};
  for (auto [in, out] : cooldowns) {
    Settings s = Settings::defaults();
    s.cooldownMs = in;
    s.normalize();
    EXPECT_EQ(s.cooldownMs, out) << "from " << in;
  }
  const FloatCase volumes[] = {
      {-0.5F, 0.0F}, {1.5F, 1.0F}, {0.0F, 0.0F}, {1.0F, 1.0F}, {0.3F, 0.3F}};
  for (const auto& c : volumes) {
    Settings s = Settings::defaults();
    s.volume = c.in;
    s.normalize();
    EXPECT_EQ(s.volume, c.out) << "from " << c.in;
  }
}

TEST(SettingsNormalize, TouchesNoOtherField) {
  Settings s = Settings::defaults();
  s.enabled = true;
  s.detectionMode = DetectionMode::microphone;
  s.soundMode = SoundMode::custom("  ");
  s.customSoundPath = "";
  s.bundle = "";
  s.hideSupportPrompt = true;
  // A single rule survives, so normalize leaves port rules to normalize_port_rules.
  s.portRules = {{PortKind::ethernet, "", true, true}};
  const Settings expected = s;
  s.normalize();
  EXPECT_EQ(s, expected);
}

TEST(NormalizePortRules, FillsSortsAndKeepsTheFirstOfEachKind) {
  std::vector<PortRule> empty;
  // An empty list is filled with the default rule for every kind.
  normalize_port_rules(empty);
  EXPECT_EQ(empty, default_port_rules(kAllPortKinds));

  // Of two ethernet rules the first is kept, at ethernet's index 3; every other kind gets its
  // default rule.
  std::vector<PortRule> doubled = {{PortKind::ethernet, "a", true, false},
                                   {PortKind::ethernet, "b", false, false}};
  normalize_port_rules(doubled);
  ASSERT_EQ(doubled.size(), 5U);
  EXPECT_EQ(doubled[3], (PortRule{PortKind::ethernet, "a", true, false}));
  for (std::size_t i : {0U, 1U, 2U, 4U})
    EXPECT_EQ(doubled[i], (PortRule{kAllPortKinds[i], "default", false, false}));

  std::vector<PortRule> reversed;
  // Rules given in reverse kind order are sorted, and each keeps its own bundle, p followed by its
  // kind index.
  for (int i = 4; i >= 0; --i)
    reversed.push_back({kAllPortKinds[i], "p" + std::to_string(i), i % 2 == 0, i % 2 == 1});
  normalize_port_rules(reversed);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(reversed[i].kind, kAllPortKinds[i]);
    EXPECT_EQ(reversed[i].bundle, "p" + std::to_string(i));
  }

  // An existing rule's empty bundle and flags are kept, not replaced with the default values.
  std::vector<PortRule> blank = {{PortKind::charging, "", true, true}};
  normalize_port_rules(blank);
  EXPECT_EQ(blank[0], (PortRule{PortKind::charging, "", true, true}));
}

} // namespace
} // namespace thudwick
