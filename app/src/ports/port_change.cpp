/*
 * Decides whether a port change plays a sound, and finds the changes between two snapshots.
 * on_port_change holds the settings mutex for the whole call. It takes the first rule for the kind
 * and needs both the matching connect or disconnect flag and a non-empty bundle. Then, under
 * LastPortSound's mutex, it compares the time since the last sound with the larger of the cooldown
 * and kFloorMs. If that much time has passed, it stamps the new time and plays once the inner lock
 * is released.
 */
#include "ports/port_change.h"

#include <algorithm>

namespace thudwick {

std::shared_ptr<LastPortSound> make_last_port_sound(const Clock& clock) {
  return std::make_shared<LastPortSound>(clock.now() - std::chrono::seconds(10));
}

PortChangeHandler::PortChangeHandler(SharedSettingsHandle shared_settings,
                                     std::shared_ptr<LastPortSound> last_port_sound,
                                     std::shared_ptr<SoundManager> sound_manager,
                                     std::shared_ptr<Clock> clock)
    : shared_settings_(std::move(shared_settings)), last_port_sound_(std::move(last_port_sound)),
      sound_manager_(std::move(sound_manager)), clock_(std::move(clock)) {}

void PortChangeHandler::on_port_change(PortKind kind, bool connected) const {
  std::lock_guard settings_lock(shared_settings_->mutex);
  const Settings& settings = shared_settings_->settings;
  // Only the first rule for a kind counts; later duplicates are never read.
  const auto rule = std::find_if(settings.portRules.begin(), settings.portRules.end(),
                                 [kind](const PortRule& r) { return r.kind == kind; });
  if (rule == settings.portRules.end())
    return;
  if (!(connected ? rule->onConnect : rule->onDisconnect))
    return;
  if (rule->bundle.empty())
    return;
  {
    std::lock_guard sound_lock(last_port_sound_->mutex);
    const auto now = clock_->now();
    // A clock that reads at or before the stored time gives zero elapsed, which is held back,
    // rather than a negative duration.
    const auto elapsed =
        now > last_port_sound_->time ? now - last_port_sound_->time : Clock::duration::zero();
    // The sub-second remainder is divided by 1,000,000, as though it counted nanoseconds. For
    // example, 2.3456 s gives 2000 + 345 = 2345 ms.
    const auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const std::uint64_t elapsed_ms =
        static_cast<std::uint64_t>(whole_seconds.count()) * 1000 +
        static_cast<std::uint64_t>((elapsed - whole_seconds).count()) / 1'000'000;
    // A cooldown of 500 ms still waits 1500 ms; one of 3000 ms waits 3000 ms.
    const std::uint64_t threshold = std::max(settings.cooldownMs, kFloorMs);
    if (elapsed_ms < threshold)
      return;
    // The time is stamped only when a sound goes through, so events that are held back do not push
    // the next allowed sound later.
    last_port_sound_->time = clock_->now();
  }
  // Runs after the cooldown lock is released but still under the settings lock.
  sound_manager_->play(0.9F);
}

void notify_port_changes(const PortSnapshot& old_snapshot, const PortSnapshot& new_snapshot,
                         const PortChangeCallback& handler) {
  for (PortKind kind : kAllPortKinds) {
    const PortState before = old_snapshot[kind];
    const PortState after = new_snapshot[kind];
    if (before == PortState::Unknown || after == PortState::Unknown || before == after)
      continue;
    handler(kind, after == PortState::Connected);
  }
}

} // namespace thudwick
