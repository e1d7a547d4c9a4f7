#include "main/setup_app.h"

#include "common/atomic_file.h"
#include "common/fatal.h"
#include "main/app_state.h"
#include "main/commands_sound_mode.h"
#include "main/settings_window.h"
#include "main/tray_menu.h"
#include "settings/settings_file.h"
#include "settings/sound_packs.h"
#include "slap_counter/slap_counter.h"
#include "sound/sound_files.h"
#include "sound/sound_mode.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <vector>

namespace thudwick {

namespace {

/// Every folder sounds are copied into: each mode's own, shuffle's, the default custom folder
/// and the custom folders the stored record names.
void remove_copy_leftovers_of_packs(const std::filesystem::path& storage, const Settings& record) {
  std::vector<std::filesystem::path> folders;
  for (const SoundModeRow& row : kSoundModes)
    folders.push_back(pack_folder(SoundMode::of(row.kind), storage));
  if (record.soundMode.kind == SoundMode::Kind::custom)
    folders.push_back(pack_folder(record.soundMode, storage));
  if (record.customSoundPath)
    folders.push_back(pack_folder(SoundMode::custom(*record.customSoundPath), storage));
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (const auto& folder : folders)
    remove_copy_leftovers(folder);
}

} // namespace

Result<void> setup_app(ShellHandle& app, const StartupServices& services) {
  // The settings window: built hidden, its page starts loading; then shown.
  Result<ShellWindowHandle> window = app.create_window(settings_window_spec());
  if (!window)
    return failure(std::move(window).error());
  window.value()->show();

  // The stored settings, or the defaults. A crash during an earlier save may have left its
  // temporary file beside them; nothing else writes there yet, so it goes now.
  std::optional<std::filesystem::path> config_dir = app.app_config_dir();
  if (!config_dir)
    fatal_stop("failed to get config dir");
  remove_atomic_leftovers(*config_dir, "settings.json");
  Settings record = Settings::load(*config_dir);

  // The sound thread on the sound folder, in the same per-user folder: found once above, it
  // cannot go missing in between, so there is no second failure to report here. Copies into a
  // pack folder cut short by a crash have left their hidden temporaries there; nothing copies
  // yet, so they go first.
  const std::filesystem::path sounds_dir = *config_dir / "sounds";
  remove_copy_leftovers_of_packs(sounds_dir, record);
  auto started = services.start_sound(sounds_dir.string());
  if (!started)
    fatal_stop("failed to initialize sound manager: " + started.error());
  std::shared_ptr<SoundManager> sound_manager = std::move(started).value();

  // Normalised, saved, and the sound thread told the mode.
  record.normalize();
  normalize_port_rules(record.portRules);
  ensure_sound_mode_has_sounds(record, *sound_manager);
  save_settings_file(*config_dir, record);
  sound_manager->set_mode(record.soundMode);

  // The shared settings of the run; setup keeps working on its own record.
  auto shared_settings = std::make_shared<SharedSettings>(record);

  // The counter, the slap callback and the detector control thread, in the folder found above.
  remove_atomic_leftovers(*config_dir, "slap_count.txt");
  std::shared_ptr<SlapCounter> slap_counter = SlapCounter::load(*config_dir);
  SlapCallbackRef slap_callback = make_slap_callback(app.share(), sound_manager, slap_counter);
  DetectorSender detector_tx;
  try {
    detector_tx = services.start_detector_control(slap_callback);
  } catch (const std::system_error&) {
    fatal_stop("failed to spawn thread");
  }

  // The port monitor.
  std::shared_ptr<LastPortSound> last_port_sound = make_last_port_sound();
  std::shared_ptr<PortMonitor> port_monitor =
      services.start_port_monitor(shared_settings, last_port_sound, sound_manager);

  // Detection starts only when enabled; nothing is posted otherwise.
  if (record.enabled)
    detector_tx.post(
        DetectorCommand::start(record.detectionMode, record.sensitivity, record.cooldownMs));

  // The application state, with no voice items yet.
  auto state = std::make_shared<AppState>();
  state->detector_tx = std::move(detector_tx);
  state->port_monitor = std::move(port_monitor);
  state->shared_settings = shared_settings;
  state->sound_manager = sound_manager;
  state->slap_counter = slap_counter;
  state->config_dir = *config_dir;
  app.state().manage(state);

  // The menu items, and the voice items into the state.
  Result<TrayItems> items = build_tray_items(app.tray(), record);
  if (!items)
    return failure(std::move(items).error());
  {
    std::lock_guard lock(state->voice_items.mutex);
    state->voice_items.items = items.value().voices;
  }

  // The main menu and the icon.
  Result<TrayMenuHandle> menu = build_tray_menu(app.tray(), items.value());
  if (!menu)
    return failure(std::move(menu).error());
  RgbaImage icon = load_tray_icon(app, services.tray_png);
  return build_tray_icon(app, std::move(menu).value(), std::move(icon), items.value().toggle);
}

} // namespace thudwick
