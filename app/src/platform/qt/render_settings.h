#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace thudwick {

/// Draws the settings page without any GL in the process, unless the user has chosen a Qt Quick
/// backend of their own: Qt Quick's software renderer, no GL on X11 (which also spares the GL
/// context Qt WebEngine would share with Qt Quick, and the driver it loads), and Chromium's
/// software compositing. The page looks the same pixel for pixel; the process tree holds about
/// a third less memory and starts sooner. Chromium's switches go first in
/// QTWEBENGINE_CHROMIUM_FLAGS, so the user's own come after them and win, but for their host
/// resolver rules, which are joined to ours (see chromium_flags). It also closes the web
/// engine's own network until limit_engine_network names hosts. Must run before the Qt
/// application exists.
void choose_render_settings();

/// Lets the web engine's network reach `hosts` (exact names or IPv4 addresses) and nothing
/// else, below the page's request guard: a redirect the guard hears of only once the network
/// has followed it, and every other name and address, are not resolved; and WebRTC sends no
/// UDP that does not go through a proxy. Must run after choose_render_settings and before the
/// first web profile exists: the engine reads its switches once per process, so a later call
/// changes nothing for it.
void limit_engine_network(const std::vector<std::string>& hosts);

/// Gives the GL and Chromium variables back as the user had them, once Qt and Qt WebEngine have
/// read them, so that programs started from here (a browser opening a link, say) do not run
/// without GL. Call it once the application and the first web profile exist.
void restore_render_environment();

/// QTWEBENGINE_CHROMIUM_FLAGS made of `own` switches, then the user's `user` flags, and the
/// network closure for `hosts`. Host resolver rules of the user's are joined to the closure's
/// and come first, so they decide for the hosts they name; every other host meets the closure's
/// last rule, which finds nothing. The user's other switches stay after ours and win.
std::string chromium_flags(std::string_view own, std::string_view user,
                           const std::vector<std::string>& hosts);

} // namespace thudwick
