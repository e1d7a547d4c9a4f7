#pragma once
// The one window of the program: the settings window, its close-hides rule, and the
// single-instance callback that brings it back.

#include "context/settings_window_grants.h"
#include "platform/shell.h"

#include <string>
#include <vector>

namespace thudwick {

/// The settings window as setup builds it: hidden, centred, 480 x 620, fixed.
WindowSpec settings_window_spec();

/// Unminimises, shows and focuses the window labelled "settings"; nothing when there is none.
/// Every failure is ignored.
void show_settings_window(ShellHandle& app);

/// A close request on the settings window is cancelled and the window hidden; every other
/// event is left to the shell.
void handle_window_event(ShellWindow& window, WindowEvent& event);

/// A later start of the program shows the settings window; its arguments and folder are
/// ignored.
void on_second_instance(ShellHandle& app, const std::vector<std::string>& args,
                        const std::string& cwd);

} // namespace thudwick
