#pragma once
// The operations on the settings record that name a sound pack: which mode plays, what a page's
// mode text means, and the fall-back to sexy when the chosen mode has no sounds.

#include "settings/settings.h"
#include "sound/sound_manager.h"

#include <optional>
#include <string>
#include <string_view>

namespace thudwick {

/// The mode to test and to hand to the sound thread: for custom, the folder in
/// `customSoundPath` when that is set (even empty), else the folder the mode itself carries.
SoundMode effective_sound_mode(const Settings& settings);

/// A page's mode text: "custom" (trimmed, any letter case) means the folder in
/// `customSoundPath`, else the default custom folder; other texts go through
/// `parse_sound_mode` with no path.
Result<SoundMode> resolve_sound_mode_arg(const Settings& settings, std::string_view text);

/// Asks the sound thread whether the effective mode has sounds and waits; on no (also when the
/// thread has ended) falls back to sexy with no custom folder. Callers hold the settings mutex
/// while it waits, except at start-up.
void ensure_sound_mode_has_sounds(Settings& settings, const SoundManager& sound_manager);

} // namespace thudwick
