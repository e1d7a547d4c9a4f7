#pragma once

namespace thudwick {

/// Draws the settings page without any GL in the process, unless the user has chosen a Qt Quick
/// backend of their own: Qt Quick's software renderer, no GL on X11 (which also spares the GL
/// context Qt WebEngine would share with Qt Quick, and the driver it loads), and Chromium's
/// software compositing. The page looks the same pixel for pixel; the process tree holds about
/// a third less memory and starts sooner. Chromium's switches go first in
/// QTWEBENGINE_CHROMIUM_FLAGS, so the user's own come after them and win. Must run before the
/// Qt application exists.
void choose_render_settings();

/// Gives the GL and Chromium variables back as the user had them, once Qt and Qt WebEngine have
/// read them, so that programs started from here (a browser opening a link, say) do not run
/// without GL. Call it once the application and the first web profile exist.
void restore_render_environment();

} // namespace thudwick
