#pragma once
// The notification-area facility on QSystemTrayIcon and QMenu. Items are QActions that carry
// their id; a chosen item reaches the menu handler with that id. Everything here lives on the
// UI thread until the process ends.

#include "platform/tray.h"

#include <QObject>

#include <memory>
#include <string_view>
#include <vector>

class QAction;
class QIcon;
class QMenu;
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

  /// The icon once built (for tests), or null.
  QSystemTrayIcon* icon() const { return icon_; }

private:
  QAction* new_action(const std::string& id, const std::string& text);
  void menu_event(std::string_view id);

  std::vector<QMenu*> menus_;
  QSystemTrayIcon* icon_ = nullptr;
  std::function<void(std::string_view)> on_menu_event_;
};

} // namespace thudwick
