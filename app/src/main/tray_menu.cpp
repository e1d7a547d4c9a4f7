#include "main/tray_menu.h"

#include "common/fatal.h"
#include "main/commands_common.h"
#include "main/commands_sound_mode.h"
#include "main/settings_window.h"
#include "main/voice_menu.h"

#include <array>

namespace thudwick {

namespace {

constexpr float kTestVolume = 0.7F;

// The tray's toggle is the whole-record path: it brings every field into range, where the
// page's "toggle_enabled" runs the sounds check alone, and it writes the item's text, which
// nothing else does. Both answer the same click on different surfaces; each keeps its own steps.
void toggle_detection(ShellHandle& app, const TrayMenuItemHandle& toggle) {
  auto state = app.state().try_state<AppState>();
  if (!state)
    return;
  const Settings copy = change_and_save(
      *state,
      [&](Settings& settings) {
        settings.enabled = !settings.enabled;
        settings.normalize();
        normalize_port_rules(settings.portRules);
        ensure_sound_mode_has_sounds(settings, *state->sound_manager);
      },
      [&](const Settings& settings) {
        // Still under the lock: the text and the detector's message come from the very record
        // that was saved, before any other change can reach it.
        if (toggle)
          toggle->set_text(toggle_text(settings.enabled));
        post_detector_start_or_stop(*state, settings);
      });
  emit_settings_changed(app, copy);
}

// A voice item names a built-in pack, which always has sounds, so nothing is checked; it marks
// the items first, so the menu answers at once, and tells the sound thread before the record
// is stored, as "set_sound_mode" does. The state is there whenever the menu is: set-up registers
// it before it builds the tray.
void choose_voice(ShellHandle& app, std::size_t chosen) {
  auto state = app.state().try_state<AppState>();
  if (!state)
    return;
  const SoundMode mode = SoundMode::of(kVoiceItemKinds[chosen]);
  sync_voice_items(state->voice_items, mode);
  state->sound_manager->set_mode(mode);
  const Settings copy = change_and_save(*state, [&](Settings& settings) {
    settings.soundMode = mode;
    settings.customSoundPath.reset();
  });
  emit_settings_changed(app, copy);
}

} // namespace

const char* toggle_text(bool enabled) { return enabled ? "Pause" : "Resume"; }

namespace {

/// Keeps a built handle in `into`; the builder's error when it was not built.
template <typename H> Result<void> take(Result<H> built, H& into) {
  if (!built)
    return failure(std::move(built).error());
  into = std::move(built).value();
  return {};
}

} // namespace

Result<TrayItems> build_tray_items(TrayFacility& tray, const Settings& record) {
  TrayItems items;
  // Each step runs only while every one before it succeeded.
  Result<void> built = take(tray.make_item("toggle", toggle_text(record.enabled)), items.toggle);
  if (built)
    built = take(tray.make_item("test", "Test Sound"), items.test);
  if (built)
    built = take(tray.make_item("settings", "Settings"), items.settings);
  if (built)
    built = take(tray.make_item("quit", "Quit"), items.quit);
  for (std::size_t i = 0; built && i < kVoiceItemCount; ++i) {
    const bool checked = record.soundMode.kind == kVoiceItemKinds[i];
    built = take(tray.make_check_item(std::string(kTrayVoiceModes[i].tray_id),
                                      std::string(kTrayVoiceModes[i].tray_label), checked),
                 items.voices[i]);
  }
  if (!built)
    return failure(std::move(built).error());
  std::vector<TrayMenuEntry> voice_entries;
  for (std::size_t i = 0; i + 1 < kVoiceItemCount; ++i)
    voice_entries.emplace_back(items.voices[i]);
  voice_entries.emplace_back(TraySeparator{});
  voice_entries.emplace_back(items.voices[kVoiceItemCount - 1]);
  if (auto submenu =
          take(tray.make_submenu("voice", "🔊 Voice", voice_entries), items.voice_submenu);
      !submenu)
    return failure(std::move(submenu).error());
  return items;
}

Result<TrayMenuHandle> build_tray_menu(TrayFacility& tray, const TrayItems& items) {
  return tray.make_menu({items.toggle, TraySeparator{}, items.voice_submenu, items.test,
                         items.settings, TraySeparator{}, items.quit});
}

RgbaImage load_tray_icon(const ShellHandle& app, const std::string& png) {
  std::optional<RgbaImage> image = app.decode_png(png);
  if (!image || image->width == 0 || image->height == 0)
    fatal_stop("failed to load tray icon");
  return std::move(*image);
}

Result<void> build_tray_icon(ShellHandle& app, TrayMenuHandle menu, RgbaImage image,
                             TrayMenuItemHandle toggle) {
  TrayIconSpec spec;
  spec.menu = std::move(menu);
  spec.image = std::move(image);
  spec.tooltip = "Thudwick";
  spec.menu_on_left_click = false;
  spec.on_icon_event = [&app](const TrayIconEvent& event) { handle_tray_icon_event(app, event); };
  spec.on_menu_event = [&app, toggle = std::move(toggle)](std::string_view id) {
    handle_tray_menu_event(app, toggle, id);
  };
  return app.tray().make_icon(std::move(spec));
}

void handle_tray_icon_event(ShellHandle& app, const TrayIconEvent& event) {
  if (event.kind == TrayIconEvent::Kind::click && event.button == TrayIconEvent::Button::left)
    show_settings_window(app);
}

void handle_tray_menu_event(ShellHandle& app, const TrayMenuItemHandle& toggle,
                            std::string_view id) {
  if (id == "toggle") {
    toggle_detection(app, toggle);
    return;
  }
  for (std::size_t i = 0; i < kVoiceItemCount; ++i) {
    if (id == kTrayVoiceModes[i].tray_id) {
      choose_voice(app, i);
      return;
    }
  }
  if (id == "test") {
    if (auto state = app.state().try_state<AppState>())
      state->sound_manager->play(kTestVolume);
  } else if (id == "settings") {
    show_settings_window(app);
  } else if (id == "quit") {
    if (!app.request_exit(0)) {
      if (auto state = app.state().try_state<AppState>())
        finish_saves(*state);
      app.exit_now(0);
    }
  }
}

} // namespace thudwick
