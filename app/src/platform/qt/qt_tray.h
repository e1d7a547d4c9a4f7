#pragma once
// The notification-area facility on QSystemTrayIcon and QMenu. Items are QActions that carry
// their id; a chosen item reaches the menu handler with that id. Everything here lives on the
// UI thread until the process ends.
//
// Qt settles once per process, when the first QSystemTrayIcon is made, whether icons go to a
// StatusNotifierItem host over D-Bus or to an X11 tray; with neither there it picks the X11
// one for good, and a StatusNotifierItem host that starts later never sees the icon. So while
// no host of either kind runs, the icon is not made yet: the tray waits for the first host
// that comes (the watcher's name on the session bus, or an X11 tray manager) and makes it
// then.

#include "platform/tray.h"

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

class QAction;
class QDBusServiceWatcher;
class QStyle;
class QSystemTrayIcon;

namespace thudwick {

/// An RGBA image as a Qt icon; a null icon when the image is empty or its size does not match.
QIcon icon_from(const RgbaImage& image);

class QtTray final : public QObject, public TrayFacility {
  Q_OBJECT
public:
  QtTray();
  ~QtTray() override;

  Result<TrayMenuItemHandle> make_item(std::string id, std::string text) override;
  Result<TrayCheckItemHandle> make_check_item(std::string id, std::string text,
                                              bool checked) override;
  Result<TrayMenuHandle> make_submenu(std::string id, std::string text,
                                      const std::vector<TrayMenuEntry>& entries) override;
  Result<TrayMenuHandle> make_menu(const std::vector<TrayMenuEntry>& entries) override;
  Result<void> make_icon(TrayIconSpec spec) override;

  /// The icon once a host is there to show it, else null.
  QSystemTrayIcon* icon() const { return icon_; }
  /// The icon's menu and tooltip, from the moment make_icon succeeded (icon or not).
  QMenu* icon_menu() const { return icon_menu_; }
  const QString& tooltip() const { return tooltip_; }

private Q_SLOTS:
  void status_notifier_host_registered();

private:
  class XTrayWatch;

  QAction* new_action(const std::string& id, const std::string& text);
  void menu_event(std::string_view id);
  void show_icon();
  void wait_for_host();
  void host_may_have_come();
  /// Gives a menu the style that draws its emoji in colour, where the colour font is there.
  void style_menu(QMenu* menu);

  std::unique_ptr<QStyle> menu_style_; // outlives the menus, which are deleted first
  std::vector<QMenu*> menus_;
  QSystemTrayIcon* icon_ = nullptr;
  std::function<void(std::string_view)> on_menu_event_;
  // What the icon is made of, kept until a host comes.
  QIcon image_;
  QString tooltip_;
  QPointer<QMenu> icon_menu_;
  std::function<void(int)> on_activated_;
  std::unique_ptr<QDBusServiceWatcher> status_notifier_watch_;
  std::unique_ptr<XTrayWatch> x_tray_watch_;
};

} // namespace thudwick
