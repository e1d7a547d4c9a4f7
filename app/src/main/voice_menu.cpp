/*
 * Sets the check marks of the tray's voice items from the current sound mode, under the items'
 * mutex and only once setup has filled them.
 */
#include "main/voice_menu.h"

namespace thudwick {

void sync_voice_menu(const VoiceItemHandles& items, const SoundMode& mode) {
  for (std::size_t i = 0; i < kVoiceItemCount; ++i)
    if (items[i])
      items[i]->set_checked(mode.kind == kVoiceItemKinds[i]);
}

void sync_voice_items(VoiceMenuItems& voice_items, const SoundMode& mode) {
  std::lock_guard lock(voice_items.mutex);
  if (voice_items.items)
    sync_voice_menu(*voice_items.items, mode);
}

} // namespace thudwick
