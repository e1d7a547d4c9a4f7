#include "main/commands_sound_mode.h"

#include "common/text.h"
#include "sound/sound_mode.h"

#include <utility>

namespace thudwick {

SoundMode effective_sound_mode(const Settings& settings) {
  if (settings.soundMode.is_custom() && settings.customSoundPath)
    return SoundMode::custom(*settings.customSoundPath);
  return settings.soundMode;
}

Result<SoundMode> resolve_sound_mode_arg(const Settings& settings, std::string_view text) {
  std::string t(is_valid_utf8(text) ? trim_unicode_whitespace(text) : text);
  for (char& c : t)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  if (t == "custom")
    return SoundMode::custom(settings.customSoundPath.value_or(std::string()));
  return parse_sound_mode(t, std::nullopt);
}

void ensure_sound_mode_has_sounds(Settings& settings, const SoundManager& sound_manager) {
  if (sound_manager.has_sounds(effective_sound_mode(settings)))
    return;
  settings.soundMode = SoundMode::sexy();
  settings.customSoundPath.reset();
}

} // namespace thudwick
