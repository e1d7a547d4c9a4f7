#pragma once
// Every sound mode in one table: the names it goes by in the stored record, on disk and in the
// tray, and the gain of its own clips. Adding a pack is adding a row (and, for a built-in
// pack, its clips under app/sounds/<folder>/, which the build checks against this table).

#include "settings/settings.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace thudwick {

// The fields follow the table's columns; eight constant rows make the padding cost nothing.
struct SoundModeRow { // NOLINT(clang-analyzer-optin.performance.Padding)
  SoundMode::Kind kind;
  /// The variant's name in the JSON forms of the record.
  std::string_view json_name;
  /// The folder of its user sounds inside the storage folder, its pack key and the mode text
  /// commands accept (also without its underscores); a built-in pack's clip prefix.
  std::string_view folder;
  /// Its check item in the tray's voice submenu; empty when it has none.
  std::string_view tray_id;
  std::string_view tray_label;
  /// The gain of the mode's own clips.
  float gain;
  /// Its clips are compiled into the program.
  bool builtin;
  /// A pack of its own: its folder is made at start and it is listed among the bundles.
  bool own_pack;
};

/// In SoundMode::Kind order.
inline constexpr SoundModeRow kSoundModes[] = {
    {SoundMode::Kind::sexy, "sexy", "sexy", "voice_sexy", "💋 Sexy", 1.5F, true, true},
    {SoundMode::Kind::halo, "halo", "halo", "voice_halo", "👾 Halo", 1.5F, true, true},
    {SoundMode::Kind::pain, "pain", "pain", "voice_pain", "😣 Pain", 1.0F, true, true},
    {SoundMode::Kind::comboHit, "comboHit", "combo_hit", "voice_combo_hit", "💥 Combo Hit", 1.0F,
     true, true},
    {SoundMode::Kind::evilLaugh, "evilLaugh", "evil_laugh", "voice_evil_laugh", "😈 Evil Laugh",
     1.0F, true, true},
    {SoundMode::Kind::fart, "fart", "fart", "voice_fart", "💨 Fart", 1.0F, true, true},
    {SoundMode::Kind::shuffle, "shuffle", "shuffle", "voice_shuffle", "🔀 Shuffle", 1.0F, false,
     false},
    {SoundMode::Kind::custom, "custom", "custom", "", "", 1.0F, false, true},
};

constexpr bool sound_modes_in_kind_order() {
  for (std::size_t i = 0; i < std::size(kSoundModes); ++i)
    if (static_cast<std::size_t>(kSoundModes[i].kind) != i)
      return false;
  return true;
}
static_assert(sound_modes_in_kind_order(), "kSoundModes must list the kinds in their order");

/// The row of `kind`; a value outside the enumeration reads as the first row.
constexpr const SoundModeRow& sound_mode_row(SoundMode::Kind kind) {
  const auto i = static_cast<std::size_t>(kind);
  return kSoundModes[i < std::size(kSoundModes) ? i : 0];
}

/// How many rows `pick` selects.
template <class Pick> constexpr std::size_t count_sound_modes(Pick pick) {
  return static_cast<std::size_t>(
      std::count_if(std::begin(kSoundModes), std::end(kSoundModes), pick));
}

/// The rows `pick` selects, in table order; `N` is their number.
template <std::size_t N, class Pick>
constexpr std::array<SoundModeRow, N> sound_modes_where(Pick pick) {
  std::array<SoundModeRow, N> rows{};
  std::size_t n = 0;
  for (const SoundModeRow& row : kSoundModes)
    if (pick(row))
      rows[n++] = row;
  return rows;
}

inline constexpr auto kIsBuiltinPack = [](const SoundModeRow& row) { return row.builtin; };
inline constexpr auto kIsOwnPack = [](const SoundModeRow& row) { return row.own_pack; };
inline constexpr auto kHasTrayItem = [](const SoundModeRow& row) { return !row.tray_id.empty(); };

/// The built-in packs, in table order.
inline constexpr auto kBuiltinPackModes =
    sound_modes_where<count_sound_modes(kIsBuiltinPack)>(kIsBuiltinPack);
/// The packs with a folder of their own (the built-in packs and custom), in table order.
inline constexpr auto kOwnPackModes = sound_modes_where<count_sound_modes(kIsOwnPack)>(kIsOwnPack);
/// The modes of the tray's voice items, in item order.
inline constexpr auto kTrayVoiceModes =
    sound_modes_where<count_sound_modes(kHasTrayItem)>(kHasTrayItem);

/// True when `folder` is the folder of a built-in pack (the build's check of app/sounds).
constexpr bool is_builtin_pack_folder(std::string_view folder) {
  return std::any_of(kBuiltinPackModes.begin(), kBuiltinPackModes.end(),
                     [&](const SoundModeRow& row) { return row.folder == folder; });
}

} // namespace thudwick
