#pragma once

namespace thudwick {

/// Draws the settings page without any GL in the process, unless the user has chosen a Qt Quick
/// backend of their own: Qt Quick's software renderer, no GL on X11 (which also spares the GL
/// context Qt WebEngine would share with Qt Quick, and the driver it loads), and Chromium's
/// software compositing. The page looks the same pixel for pixel; the process tree holds about
/// a third less memory and starts sooner. Chromium switches go first in
/// QTWEBENGINE_CHROMIUM_FLAGS, so the user's own come after them and win. Must run before the
/// Qt application exists.
void choose_render_settings();

} // namespace thudwick
