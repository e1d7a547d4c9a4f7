#include "main/settings_window.h"

namespace thudwick {

WindowSpec settings_window_spec() {
  WindowSpec spec;
  spec.label = kSettingsWindowLabel;
  spec.page = "settings.html";
  spec.title = "Thudwick - Settings";
  spec.width = 480;
  spec.height = 620;
  spec.resizable = false;
  spec.minimizable = false;
  spec.maximizable = false;
  spec.visible = false;
  spec.centered = true;
  return spec;
}

void show_settings_window(ShellHandle& app) {
  ShellWindowHandle window = app.get_window(kSettingsWindowLabel);
  if (!window)
    return;
  window->unminimize();
  window->show();
  window->set_focus();
}

void handle_window_event(ShellWindow& window, WindowEvent& event) {
  if (event.kind() != WindowEvent::Kind::close_requested || window.label() != kSettingsWindowLabel)
    return;
  event.prevent_close();
  window.hide();
}

void on_second_instance(ShellHandle& app, const std::vector<std::string>&, const std::string&) {
  show_settings_window(app);
}

} // namespace thudwick
