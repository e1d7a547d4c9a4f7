/*
 * Builds the callback every detector calls on a slap. It plays a sound at the slap's force, adds
 * one to the counter and emits the new count to the page.
 */
#include "detect/slap_callback.h"

#include "context/app_handle.h"
#include "slap_counter/slap_counter.h"
#include "sound/sound_manager.h"

#include <string>

namespace thudwick {

void on_slap(float force, AppHandle& app, const SoundManager& sound, SlapCounter& counter) {
  sound.play(force);
  const std::uint64_t count = counter.increment();
  app.emit_event("slap-count-changed", std::to_string(count));
}

SlapCallbackRef make_slap_callback(std::shared_ptr<AppHandle> app,
                                   std::shared_ptr<SoundManager> sound,
                                   std::shared_ptr<SlapCounter> counter) {
  // The captured shared pointers keep the handle, sound manager and counter alive for as long as
  // any detector holds the callback.
  return std::make_shared<const SlapCallback>(
      [app = std::move(app), sound = std::move(sound), counter = std::move(counter)](float force) {
        on_slap(force, *app, *sound, *counter);
      });
}

} // namespace thudwick
