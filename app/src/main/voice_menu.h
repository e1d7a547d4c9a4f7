#pragma once
// The check marks of the tray's voice submenu.

#include "main/app_state.h"
#include "settings/settings.h"

namespace thudwick {

/// The voice item variants, in item order.
inline constexpr SoundMode::Kind kVoiceItemKinds[kVoiceItemCount] = {
    SoundMode::Kind::sexy,     SoundMode::Kind::halo,      SoundMode::Kind::pain,
    SoundMode::Kind::comboHit, SoundMode::Kind::evilLaugh, SoundMode::Kind::fart,
    SoundMode::Kind::shuffle};

/// Checks exactly the item of the mode's variant, in item order; a custom mode unchecks all
/// seven. A missing handle is passed over.
void sync_voice_menu(const VoiceItemHandles& items, const SoundMode& mode);

/// Takes the items' lock and, once setup has filled them, synchronises them with the mode.
/// The caller must not hold the settings mutex.
void sync_voice_items(VoiceMenuItems& voice_items, const SoundMode& mode);

} // namespace thudwick
