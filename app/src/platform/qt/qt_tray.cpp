#include "platform/qt/qt_tray.h"

#include <QAction>
#include <QCursor>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>

namespace thudwick {

namespace {

class ActionItem final : public TrayMenuItem {
public:
  explicit ActionItem(QAction* action) : action_(action) {}
  bool set_text(std::string_view text) override {
    if (!action_)
      return false;
    action_->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    return true;
  }
  std::string text() const override { return action_ ? action_->text().toStdString() : ""; }
  QAction* action() const { return action_; }

private:
  QPointer<QAction> action_;
};

class ActionCheckItem final : public TrayCheckItem {
public:
  explicit ActionCheckItem(QAction* action) : action_(action) {}
  void set_checked(bool checked) override {
    if (action_)
      action_->setChecked(checked);
  }
  bool is_checked() const override { return action_ && action_->isChecked(); }
  QAction* action() const { return action_; }

private:
  QPointer<QAction> action_;
};

class Menu final : public TrayMenu {
public:
  explicit Menu(QMenu* menu) : menu_(menu) {}
  QMenu* menu() const { return menu_; }

private:
  QPointer<QMenu> menu_;
};

} // namespace

QIcon icon_from(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != std::size_t{image.width} * image.height * 4)
    return {};
  QImage pixels(image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                static_cast<qsizetype>(image.width) * 4, QImage::Format_RGBA8888);
  return QIcon(QPixmap::fromImage(pixels.copy()));
}

QtTray::QtTray() = default;

QtTray::~QtTray() {
  delete icon_;
  for (QMenu* menu : menus_)
    delete menu;
}

QAction* QtTray::new_action(const std::string& id, const std::string& text) {
  auto* action = new QAction(QString::fromStdString(text), this);
  action->setObjectName(QString::fromStdString(id));
  action->setData(QString::fromStdString(id));
  connect(action, &QAction::triggered, this, [this, id] { menu_event(id); });
  return action;
}

void QtTray::menu_event(std::string_view id) {
  if (on_menu_event_)
    on_menu_event_(id);
}

Result<TrayMenuItemHandle> QtTray::make_item(std::string id, std::string text) {
  return TrayMenuItemHandle(std::make_shared<ActionItem>(new_action(id, text)));
}

Result<TrayCheckItemHandle> QtTray::make_check_item(std::string id, std::string text,
                                                    bool checked) {
  QAction* action = new_action(id, text);
  action->setCheckable(true);
  action->setChecked(checked);
  return TrayCheckItemHandle(std::make_shared<ActionCheckItem>(action));
}

namespace {

Result<void> add_entries(QMenu* menu, const std::vector<TrayMenuEntry>& entries) {
  for (const auto& entry : entries) {
    if (const auto* item = std::get_if<TrayMenuItemHandle>(&entry)) {
      auto* own = dynamic_cast<ActionItem*>(item->get());
      if (!own || !own->action())
        return failure(std::string("menu item was not built by this tray"));
      menu->addAction(own->action());
    } else if (const auto* check = std::get_if<TrayCheckItemHandle>(&entry)) {
      auto* own = dynamic_cast<ActionCheckItem*>(check->get());
      if (!own || !own->action())
        return failure(std::string("check item was not built by this tray"));
      menu->addAction(own->action());
    } else if (const auto* sub = std::get_if<TrayMenuHandle>(&entry)) {
      auto* own = dynamic_cast<Menu*>(sub->get());
      if (!own || !own->menu())
        return failure(std::string("submenu was not built by this tray"));
      menu->addMenu(own->menu());
    } else {
      menu->addSeparator();
    }
  }
  return {};
}

} // namespace

Result<TrayMenuHandle> QtTray::make_submenu(std::string id, std::string text,
                                            const std::vector<TrayMenuEntry>& entries) {
  auto* menu = new QMenu(QString::fromStdString(text));
  menu->setObjectName(QString::fromStdString(id));
  menus_.push_back(menu);
  if (auto added = add_entries(menu, entries); !added)
    return failure(std::move(added).error());
  return TrayMenuHandle(std::make_shared<Menu>(menu));
}

Result<TrayMenuHandle> QtTray::make_menu(const std::vector<TrayMenuEntry>& entries) {
  auto* menu = new QMenu();
  menus_.push_back(menu);
  if (auto added = add_entries(menu, entries); !added)
    return failure(std::move(added).error());
  return TrayMenuHandle(std::make_shared<Menu>(menu));
}

Result<void> QtTray::make_icon(TrayIconSpec spec) {
  if (icon_)
    return failure(std::string("the tray icon exists already"));
  auto* menu = dynamic_cast<Menu*>(spec.menu.get());
  if (!menu || !menu->menu())
    return failure(std::string("tray menu was not built by this tray"));
  QIcon icon = icon_from(spec.image);
  if (icon.isNull())
    return failure(std::string("tray icon image is empty"));
  on_menu_event_ = std::move(spec.on_menu_event);
  icon_ = new QSystemTrayIcon(icon);
  icon_->setToolTip(QString::fromStdString(spec.tooltip));
  icon_->setContextMenu(menu->menu());
  auto on_icon = std::move(spec.on_icon_event);
  QPointer<QMenu> left_click_menu = spec.menu_on_left_click ? menu->menu() : nullptr;
  connect(icon_, &QSystemTrayIcon::activated, this,
          [on_icon, left_click_menu](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger && left_click_menu)
              left_click_menu->popup(QCursor::pos());
            if (!on_icon)
              return;
            TrayIconEvent event;
            switch (reason) {
            case QSystemTrayIcon::Trigger:
              event = {TrayIconEvent::Kind::click, TrayIconEvent::Button::left,
                       TrayIconEvent::ButtonState::up};
              break;
            case QSystemTrayIcon::DoubleClick:
              event = {TrayIconEvent::Kind::double_click, TrayIconEvent::Button::left,
                       TrayIconEvent::ButtonState::up};
              break;
            case QSystemTrayIcon::Context:
              event = {TrayIconEvent::Kind::click, TrayIconEvent::Button::right,
                       TrayIconEvent::ButtonState::up};
              break;
            case QSystemTrayIcon::MiddleClick:
              event = {TrayIconEvent::Kind::click, TrayIconEvent::Button::middle,
                       TrayIconEvent::ButtonState::up};
              break;
            default:
              return;
            }
            on_icon(event);
          });
  icon_->show();
  return {};
}

} // namespace thudwick
