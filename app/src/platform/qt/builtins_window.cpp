// The "window" and "webview" facilities: the windows, their state and the screens they are on.
// An operation on one window acts on the window named by "label", else on the caller's.

#include "platform/qt/builtins.h"
#include "platform/qt/page_window.h"
#include "platform/qt/qt_shell.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>

namespace thudwick {

namespace {

using Context = const BuiltinContext&;

void all_windows(Context c) {
  ReplyJson labels = ReplyJson::array();
  for (auto* window : c.shell.windows())
    labels.push_back(c.facility == "window"
                         ? ReplyJson(window->label())
                         : ReplyJson{{"label", window->label()}, {"windowLabel", window->label()}});
  c.resolve(labels);
}

void available_monitors(Context c) {
  ReplyJson all = ReplyJson::array();
  for (const QScreen* screen : QGuiApplication::screens())
    all.push_back(monitor(screen));
  c.resolve(all);
}

void primary_monitor(Context c) { c.resolve(monitor(QGuiApplication::primaryScreen())); }

void cursor_position(Context c) {
  c.resolve(point_of(QCursor::pos(), c.caller.devicePixelRatioF()));
}

void monitor_from_point(Context c) {
  auto x = c.args.find("x");
  auto y = c.args.find("y");
  if (x == c.args.end() || y == c.args.end() || !x->is_number() || !y->is_number())
    throw BuiltinFailure("arguments x and y must be numbers");
  c.resolve(monitor(QGuiApplication::screenAt(QPoint(x->get<int>(), y->get<int>()))));
}

qreal scale_of(const ShellPageWindow& window) { return window.devicePixelRatioF(); }

bool has_flag(const ShellPageWindow& window, Qt::WindowType flag) {
  return window.windowFlags().testFlag(flag);
}

void set_title(Context c) {
  ShellPageWindow& window = target_window(c);
  window.setWindowTitle(QString::fromStdString(text_arg(c.args, "value")));
  c.resolve(nullptr);
}

void set_visible(Context c) {
  target_window(c).setVisible(c.operation == "show");
  c.resolve(nullptr);
}

void set_focus(Context c) {
  ShellPageWindow& window = target_window(c);
  window.raise();
  window.activateWindow();
  c.resolve(nullptr);
}

void close(Context c) {
  // A close request like the frame's: the window-event handler may keep the window.
  // By the slot's name: the analyser takes the functor form's queued slot object, which Qt
  // deletes after the call, for a leak.
  QMetaObject::invokeMethod(&target_window(c), "close", Qt::QueuedConnection);
  c.resolve(nullptr);
}

void toggle_maximize(Context c) {
  ShellPageWindow& window = target_window(c);
  if (window.maximizable())
    window.isMaximized() ? window.showNormal() : window.showMaximized();
  c.resolve(nullptr);
}

void theme(Context c) {
  c.resolve(target_window(c).palette().color(QPalette::Window).lightness() < 128 ? "dark"
                                                                                 : "light");
}

void inner_size(Context c) {
  ShellPageWindow& window = target_window(c);
  c.resolve(size_of(window.size(), scale_of(window)));
}

const BuiltinOperation kRows[] = {
    // Both facilities answer these alike.
    {"window", "get_all_windows", all_windows},
    {"window", "get_all_webviews", all_windows},
    {"window", "available_monitors", available_monitors},
    {"window", "primary_monitor", primary_monitor},
    {"window", "cursor_position", cursor_position},
    {"window", "monitor_from_point", monitor_from_point},
    {"webview", "get_all_windows", all_windows},
    {"webview", "get_all_webviews", all_windows},
    {"webview", "available_monitors", available_monitors},
    {"webview", "primary_monitor", primary_monitor},
    {"webview", "cursor_position", cursor_position},
    {"webview", "monitor_from_point", monitor_from_point},
    {"webview", "webview_position",
     [](Context c) { c.resolve(point_of(QPoint(0, 0), scale_of(target_window(c)))); }},
    {"webview", "webview_size", inner_size},
    {"window", "title", [](Context c) { c.resolve(target_window(c).windowTitle().toStdString()); }},
    {"window", "set_title", set_title},
    {"window", "show", set_visible},
    {"window", "hide", set_visible},
    {"window", "set_focus", set_focus},
    {"window", "close", close},
    {"window", "internal_toggle_maximize", toggle_maximize},
    {"window", "is_visible", [](Context c) { c.resolve(target_window(c).isVisible()); }},
    {"window", "is_focused", [](Context c) { c.resolve(target_window(c).isActiveWindow()); }},
    {"window", "is_minimized", [](Context c) { c.resolve(target_window(c).isMinimized()); }},
    {"window", "is_maximized", [](Context c) { c.resolve(target_window(c).isMaximized()); }},
    {"window", "is_fullscreen", [](Context c) { c.resolve(target_window(c).isFullScreen()); }},
    {"window", "is_resizable", [](Context c) { c.resolve(target_window(c).resizable()); }},
    {"window", "is_minimizable", [](Context c) { c.resolve(target_window(c).minimizable()); }},
    {"window", "is_maximizable", [](Context c) { c.resolve(target_window(c).maximizable()); }},
    {"window", "is_closable",
     [](Context c) { c.resolve(has_flag(target_window(c), Qt::WindowCloseButtonHint)); }},
    {"window", "is_decorated",
     [](Context c) { c.resolve(!has_flag(target_window(c), Qt::FramelessWindowHint)); }},
    {"window", "is_enabled", [](Context c) { c.resolve(target_window(c).isEnabled()); }},
    {"window", "is_always_on_top",
     [](Context c) { c.resolve(has_flag(target_window(c), Qt::WindowStaysOnTopHint)); }},
    {"window", "inner_size", inner_size},
    {"window", "outer_size",
     [](Context c) {
       ShellPageWindow& w = target_window(c);
       c.resolve(size_of(w.frameGeometry().size(), scale_of(w)));
     }},
    {"window", "inner_position",
     [](Context c) {
       ShellPageWindow& w = target_window(c);
       c.resolve(point_of(w.mapToGlobal(QPoint(0, 0)), scale_of(w)));
     }},
    {"window", "outer_position",
     [](Context c) {
       ShellPageWindow& w = target_window(c);
       c.resolve(point_of(w.frameGeometry().topLeft(), scale_of(w)));
     }},
    {"window", "scale_factor", [](Context c) { c.resolve(scale_of(target_window(c))); }},
    {"window", "current_monitor", [](Context c) { c.resolve(monitor(target_window(c).screen())); }},
    {"window", "theme", theme},
};

} // namespace

std::span<const BuiltinOperation> window_builtins() { return kRows; }

} // namespace thudwick
