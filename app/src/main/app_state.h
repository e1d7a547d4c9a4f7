#pragma once
// The one application state of a run. Setup builds it and registers it with the shell's
// registry; every command and the tray handlers reach the running threads through it. It is
// never destroyed while the program runs.

#include "detect/detector_command.h"
#include "platform/tray.h"
#include "settings/shared_settings.h"
#include "settings/sound_packs.h"
#include "slap_counter/slap_counter.h"
#include "sound/sound_manager.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

namespace thudwick {

class PortMonitor;

/// The voice check items, one per sound mode with a tray item, in sound mode order.
inline constexpr std::size_t kVoiceItemCount = kTrayVoiceModes.size();
using VoiceItemHandles = std::array<TrayCheckItemHandle, kVoiceItemCount>;

/// Empty until setup has built the voice submenu, then filled for good. Never taken while the
/// settings mutex is held.
struct VoiceMenuItems {
  std::mutex mutex;
  std::optional<VoiceItemHandles> items;
};

struct AppState {
  /// The per-user folder set-up found; "settings.json" is saved there.
  std::filesystem::path config_dir;
  DetectorSender detector_tx;
  /// Keeps the port monitor thread alive; the state is its only holder. Shared rather than
  /// unique so that this header needs no complete PortMonitor type.
  std::shared_ptr<PortMonitor> port_monitor;
  SharedSettingsHandle shared_settings;
  std::shared_ptr<SoundManager> sound_manager;
  std::shared_ptr<SlapCounter> slap_counter;
  VoiceMenuItems voice_items;
};

/// Waits for the saves the program still owes its files (the slap count is saved off the
/// detector's thread); the process may end once it returns.
inline void finish_saves(const AppState& state) {
  if (state.slap_counter)
    state.slap_counter->flush();
}

} // namespace thudwick
