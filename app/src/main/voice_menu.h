#pragma once
// The check marks of the tray's voice submenu.

#include "main/app_state.h"
#include "settings/sound_packs.h"

#include <array>

namespace thudwick {

/// The voice item variants, in item order.
inline constexpr auto kVoiceItemKinds = [] {
  std::array<SoundMode::Kind, kVoiceItemCount> kinds{};
  for (std::size_t i = 0; i < kinds.size(); ++i)
    kinds[i] = kTrayVoiceModes[i].kind;
  return kinds;
}();

/// Checks exactly the item of the mode's variant, in item order; a custom mode unchecks all
/// seven. A missing handle is passed over.
void sync_voice_menu(const VoiceItemHandles& items, const SoundMode& mode);

/// Takes the items' lock and, once setup has filled them, synchronises them with the mode.
/// The caller must not hold the settings mutex.
void sync_voice_items(VoiceMenuItems& voice_items, const SoundMode& mode);

} // namespace thudwick
