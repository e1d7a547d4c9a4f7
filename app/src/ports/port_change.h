#pragma once
// Turning a change of a port kind into a port sound.
//
// The monitor thread finds changes by comparing snapshots (`notify_port_changes`) or hears of
// one from a power notification, and calls the handler with the kind and its new state. The
// handler looks up the kind's rule and, past a cooldown shared by every kind, asks the sound
// thread for the next sound of the current selection at volume 0.9.
//
// Lock order: the settings mutex, then LastPortSound's; nothing takes them the other way.

#include "common/clock.h"
#include "ports/port_snapshot.h"
#include "settings/shared_settings.h"
#include "sound/sound_manager.h"

#include <functional>
#include <memory>
#include <mutex>

namespace thudwick {

/// The time of the last port sound, behind a mutex of its own.
struct LastPortSound {
  explicit LastPortSound(Clock::time_point initial) : time(initial) {}
  std::mutex mutex;
  Clock::time_point time;
};

/// Holding the clock's present time minus 10 seconds, so that the first port event after
/// start-up is never held back (the cooldown is at most 10 s).
std::shared_ptr<LastPortSound> make_last_port_sound(const Clock& clock = *steady_clock());

/// What the monitor thread calls for each change: the kind and whether it is now connected.
using PortChangeCallback = std::function<void(PortKind kind, bool connected)>;

class PortChangeHandler {
public:
  PortChangeHandler(SharedSettingsHandle shared_settings,
                    std::shared_ptr<LastPortSound> last_port_sound,
                    std::shared_ptr<SoundManager> sound_manager,
                    std::shared_ptr<Clock> clock = steady_clock());

  void operator()(PortKind kind, bool connected) const { on_port_change(kind, connected); }
  void on_port_change(PortKind kind, bool connected) const;

  /// The shortest gap between two port sounds, whatever a lower cooldown says.
  static constexpr std::uint64_t kFloorMs = 1500;

private:
  SharedSettingsHandle shared_settings_;
  std::shared_ptr<LastPortSound> last_port_sound_;
  std::shared_ptr<SoundManager> sound_manager_;
  std::shared_ptr<Clock> clock_;
};

/// Calls `handler` for each kind, in PortKind order, whose old and new states are both known
/// and differ. Changes to or from Unknown call nothing.
void notify_port_changes(const PortSnapshot& old_snapshot, const PortSnapshot& new_snapshot,
                         const PortChangeCallback& handler);

} // namespace thudwick
