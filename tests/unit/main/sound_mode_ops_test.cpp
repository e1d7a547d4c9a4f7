// The operations on the settings record that name a sound pack.

#include "command_fixture.h"

#include "main/commands_sound_mode.h"

#include <gtest/gtest.h>

namespace thudwick {
namespace {

// Starts from the default settings and replaces only the two fields these tests vary, so every
// other field compares equal between a result and its expectation.
Settings with_modes(SoundMode mode, std::optional<std::string> custom_path) {
  Settings s = Settings::defaults();
  s.soundMode = std::move(mode);
  s.customSoundPath = std::move(custom_path);
  return s;
}

TEST(EffectiveSoundMode, CustomTakesTheCustomPathWhenItIsSet) {
  struct Case {
    Settings settings;
    SoundMode expected;
  };
  // Each case pairs a stored mode and folder with the mode expected to be in effect. A built-in
  // mode ignores the folder, and a custom mode takes the folder whenever it is set, even to an
  // empty string. A custom mode keeps its own path only when the folder is absent.
  const Case cases[] = {
      {with_modes(SoundMode::of(SoundMode::Kind::halo), "/b"),
       SoundMode::of(SoundMode::Kind::halo)},
      {with_modes(SoundMode::of(SoundMode::Kind::shuffle), std::nullopt),
       SoundMode::of(SoundMode::Kind::shuffle)},
      {with_modes(SoundMode::custom("/a"), "/b"), SoundMode::custom("/b")},
      {with_modes(SoundMode::custom("/a"), ""), SoundMode::custom("")},
      {with_modes(SoundMode::custom("/a"), std::nullopt), SoundMode::custom("/a")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(test::describe_mode(c.expected));
    EXPECT_EQ(effective_sound_mode(c.settings), c.expected);
  }
}

TEST(EnsureSoundModeHasSounds, FallsBackToSexyOnlyWhenTheEffectiveModeHasNone) {
  auto shared = std::make_shared<SharedSettings>(Settings::defaults());
  test::ScriptedSoundThread sound(shared);
  // Only the custom folder "/empty" reports no sounds; every other mode answers yes.
  sound.set_has_sounds(
      [](const SoundMode& m) { return !(m.is_custom() && m.custom_path == "/empty"); });

  Settings halo = with_modes(SoundMode::of(SoundMode::Kind::halo), "/empty");
  // The effective mode here is halo, which has sounds, so the "/empty" folder does not matter and
  // the record is left as it was.
  ensure_sound_mode_has_sounds(halo, *sound.manager());
  EXPECT_EQ(halo, with_modes(SoundMode::of(SoundMode::Kind::halo), "/empty")) << "halo has sounds";

  Settings empty = with_modes(SoundMode::custom("/empty"), std::nullopt);
  ensure_sound_mode_has_sounds(empty, *sound.manager());
  EXPECT_EQ(empty, with_modes(SoundMode::sexy(), std::nullopt));

  // The effective mode is the folder "/full", which has sounds, so the record keeps its own
  // "/empty" path untouched.
  Settings full = with_modes(SoundMode::custom("/empty"), "/full");
  ensure_sound_mode_has_sounds(full, *sound.manager());
  EXPECT_EQ(full, with_modes(SoundMode::custom("/empty"), "/full"));

  // Each call makes one query, always for the effective mode rather than the stored one, and each
  // query is logged as unlocked.
  EXPECT_EQ(sound.log_after_sync(),
            (std::vector<std::string>{"HasSounds halo unlocked", "HasSounds custom:/empty unlocked",
                                      "HasSounds custom:/full unlocked"}));
}

TEST(EnsureSoundModeHasSounds, EveryModeFallsBackOnceTheSoundThreadHasEnded) {
  auto [tx, rx] = make_channel<SoundCommand>();
  // Releasing the receiving end leaves the manager no thread to ask, so even halo falls back to
  // sexy and the folder is cleared.
  rx.release();
  SoundManager gone(tx);
  Settings halo = with_modes(SoundMode::of(SoundMode::Kind::halo), "/x");
  ensure_sound_mode_has_sounds(halo, gone);
  EXPECT_EQ(halo, with_modes(SoundMode::sexy(), std::nullopt));
}

} // namespace
} // namespace thudwick
