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

Result<void> all_windows(Context c) {
  ReplyJson labels = ReplyJson::array();
  for (auto* window : c.shell.windows())
    labels.push_back(c.facility == "window"
                         ? ReplyJson(window->label())
                         : ReplyJson{{"label", window->label()}, {"windowLabel", window->label()}});
  return c.resolve(labels);
}

Result<void> available_monitors(Context c) {
  ReplyJson all = ReplyJson::array();
  for (const QScreen* screen : QGuiApplication::screens())
    all.push_back(monitor(screen));
  return c.resolve(all);
}

Result<void> primary_monitor(Context c) {
  return c.resolve(monitor(QGuiApplication::primaryScreen()));
}

Result<void> cursor_position(Context c) {
  return c.resolve(point_of(QCursor::pos(), c.caller.devicePixelRatioF()));
}

Result<void> monitor_from_point(Context c) {
  auto x = c.args.find("x");
  auto y = c.args.find("y");
  if (x == c.args.end() || y == c.args.end() || !x->is_number() || !y->is_number())
    return failure(std::string("arguments x and y must be numbers"));
  return c.resolve(monitor(QGuiApplication::screenAt(QPoint(x->get<int>(), y->get<int>()))));
}

qreal scale_of(const ShellPageWindow& window) { return window.devicePixelRatioF(); }

bool has_flag(const ShellPageWindow& window, Qt::WindowType flag) {
  return window.windowFlags().testFlag(flag);
}

/// A yes-or-no state of the target window, read through one of its own getters.
template <auto Get> Result<void> window_state(Context c) {
  return on_target(c, [](ShellPageWindow& w) -> ReplyJson { return (w.*Get)(); });
}

/// Whether the target window's frame has the flag (`Has`), or lacks it.
template <Qt::WindowType Flag, bool Has> Result<void> window_flag(Context c) {
  return on_target(c, [](ShellPageWindow& w) -> ReplyJson { return has_flag(w, Flag) == Has; });
}

Result<void> set_title(Context c) {
  auto window = target_window(c);
  if (!window)
    return failure(std::move(window).error());
  const auto title = text_arg(c.args, "value");
  if (!title)
    return failure(title.error());
  window.value()->setWindowTitle(QString::fromStdString(title.value()));
  return c.resolve(nullptr);
}

Result<void> set_visible(Context c) {
  return on_target(c, [&](ShellPageWindow& window) {
    window.setVisible(c.operation == "show");
    return nullptr;
  });
}

Result<void> set_focus(Context c) {
  return on_target(c, [](ShellPageWindow& window) {
    window.raise();
    window.activateWindow();
    return nullptr;
  });
}

Result<void> close(Context c) {
  return on_target(c, [](ShellPageWindow& window) {
    // A close request like the frame's: the window-event handler may keep the window.
    // By the slot's name: the analyser takes the functor form's queued slot object, which Qt
    // deletes after the call, for a leak.
    QMetaObject::invokeMethod(&window, "close", Qt::QueuedConnection);
    return nullptr;
  });
}

Result<void> toggle_maximize(Context c) {
  return on_target(c, [](ShellPageWindow& window) {
    if (window.maximizable())
      window.isMaximized() ? window.showNormal() : window.showMaximized();
    return nullptr;
  });
}

Result<void> theme(Context c) {
  return on_target(c, [](ShellPageWindow& window) {
    return window.palette().color(QPalette::Window).lightness() < 128 ? "dark" : "light";
  });
}

Result<void> inner_size(Context c) {
  return on_target(
      c, [](ShellPageWindow& window) { return size_of(window.size(), scale_of(window)); });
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
     [](Context c) {
       return on_target(c, [](ShellPageWindow& w) { return point_of(QPoint(0, 0), scale_of(w)); });
     }},
    {"webview", "webview_size", inner_size},
    {"window", "title",
     [](Context c) {
       return on_target(
           c, [](ShellPageWindow& w) -> ReplyJson { return w.windowTitle().toStdString(); });
     }},
    {"window", "set_title", set_title},
    {"window", "show", set_visible},
    {"window", "hide", set_visible},
    {"window", "set_focus", set_focus},
    {"window", "close", close},
    {"window", "internal_toggle_maximize", toggle_maximize},
    {"window", "is_visible", window_state<&ShellPageWindow::isVisible>},
    {"window", "is_focused", window_state<&ShellPageWindow::isActiveWindow>},
    {"window", "is_minimized", window_state<&ShellPageWindow::isMinimized>},
    {"window", "is_maximized", window_state<&ShellPageWindow::isMaximized>},
    {"window", "is_fullscreen", window_state<&ShellPageWindow::isFullScreen>},
    {"window", "is_resizable", window_state<&ShellPageWindow::resizable>},
    {"window", "is_minimizable", window_state<&ShellPageWindow::minimizable>},
    {"window", "is_maximizable", window_state<&ShellPageWindow::maximizable>},
    {"window", "is_closable", window_flag<Qt::WindowCloseButtonHint, true>},
    {"window", "is_decorated", window_flag<Qt::FramelessWindowHint, false>},
    {"window", "is_enabled", window_state<&ShellPageWindow::isEnabled>},
    {"window", "is_always_on_top", window_flag<Qt::WindowStaysOnTopHint, true>},
    {"window", "inner_size", inner_size},
    {"window", "outer_size",
     [](Context c) {
       return on_target(
           c, [](ShellPageWindow& w) { return size_of(w.frameGeometry().size(), scale_of(w)); });
     }},
    {"window", "inner_position",
     [](Context c) {
       return on_target(c, [](ShellPageWindow& w) {
         return point_of(w.mapToGlobal(QPoint(0, 0)), scale_of(w));
       });
     }},
    {"window", "outer_position",
     [](Context c) {
       return on_target(c, [](ShellPageWindow& w) {
         return point_of(w.frameGeometry().topLeft(), scale_of(w));
       });
     }},
    {"window", "scale_factor",
     [](Context c) {
       return on_target(c, [](ShellPageWindow& w) -> ReplyJson { return scale_of(w); });
     }},
    {"window", "current_monitor",
     [](Context c) {
       return on_target(c, [](ShellPageWindow& w) -> ReplyJson { return monitor(w.screen()); });
     }},
    {"window", "theme", theme},
};

} // namespace

std::span<const BuiltinOperation> window_builtins() { return kRows; }

} // namespace thudwick
