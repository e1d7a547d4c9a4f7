#include "main/commands_sound_mode.h"

#include <utility>

namespace thudwick {

SoundMode effective_sound_mode(const Settings& settings) {
  if (settings.soundMode.is_custom() && settings.customSoundPath)
    return SoundMode::custom(*settings.customSoundPath);
  return settings.soundMode;
}

void ensure_sound_mode_has_sounds(Settings& settings, const SoundManager& sound_manager) {
  if (sound_manager.has_sounds(effective_sound_mode(settings)))
    return;
  settings.soundMode = SoundMode::sexy();
  settings.customSoundPath.reset();
}

} // namespace thudwick
