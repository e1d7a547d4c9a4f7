#include "platform/qt/qt_tray.h"

#include <QAction>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QSocketNotifier>
#include <QSystemTrayIcon>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <string>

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

/// Watches, on a connection of its own, for an X11 tray manager to announce itself on the root
/// window. A QObject only so that it can go once the event that it reports is handled.
class QtTray::XTrayWatch : public QObject {
public:
  static std::unique_ptr<XTrayWatch> start(std::function<void()> arrived) {
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen);
    if (connection == nullptr || xcb_connection_has_error(connection) != 0) {
      xcb_disconnect(connection);
      return nullptr;
    }
    return std::unique_ptr<XTrayWatch>(new XTrayWatch(connection, screen, std::move(arrived)));
  }
  ~XTrayWatch() override {
    notifier_.reset();
    xcb_disconnect(connection_);
  }
  XTrayWatch(const XTrayWatch&) = delete;
  XTrayWatch& operator=(const XTrayWatch&) = delete;

  bool present() const {
    if (selection_ == XCB_ATOM_NONE)
      return false;
    xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
        connection_, xcb_get_selection_owner(connection_, selection_), nullptr);
    const bool owned = reply != nullptr && reply->owner != XCB_WINDOW_NONE;
    std::free(reply);
    return owned;
  }

private:
  XTrayWatch(xcb_connection_t* connection, int screen, std::function<void()> arrived)
      : connection_(connection), arrived_(std::move(arrived)) {
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screen && screens.rem > 0; ++i)
      xcb_screen_next(&screens);
    if (screens.rem == 0)
      return;
    const xcb_window_t root = screens.data->root;
    selection_ = atom("_NET_SYSTEM_TRAY_S" + std::to_string(screen));
    manager_ = atom("MANAGER");
    // A tray manager that takes the selection tells every client on the root window.
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);
    notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_),
                                                  QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { read_events(); });
  }

  xcb_atom_t atom(const std::string& name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
        nullptr);
    const xcb_atom_t value = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return value;
  }

  void read_events() {
    bool announced = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
        announced = announced || (message->type == manager_ && message->format == 32 &&
                                  message->data.data32[1] == selection_);
      }
      std::free(event);
    }
    if (xcb_connection_has_error(connection_) != 0)
      notifier_->setEnabled(false);
    // The callback may end this watch.
    if (announced)
      arrived_();
  }

  xcb_connection_t* connection_;
  std::function<void()> arrived_;
  xcb_atom_t selection_ = XCB_ATOM_NONE;
  xcb_atom_t manager_ = XCB_ATOM_NONE;
  std::unique_ptr<QSocketNotifier> notifier_;
};

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

/// A StatusNotifierItem host is there: the watcher owns its name and says a host has
/// registered with it, which is what Qt asks before it puts an icon on D-Bus.
bool status_notifier_host_ready() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || bus.interface() == nullptr ||
      !bus.interface()->isServiceRegistered(kWatcherService))
    return false;
  QDBusMessage get = QDBusMessage::createMethodCall(
      kWatcherService, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
      QStringLiteral("Get"));
  get << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
  const QDBusMessage reply = bus.call(get, QDBus::Block, 2000);
  return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
         reply.arguments().front().value<QDBusVariant>().variant().toBool();
}

/// An X11 tray manager owns the tray selection of the default screen.
bool x_tray_present() {
  if (QGuiApplication::platformName() != QLatin1String("xcb"))
    return false;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
  if (connection == nullptr)
    return false;
  int screen = 0;
  const char* display = std::getenv("DISPLAY"); // NOLINT(concurrency-mt-unsafe): UI thread only
  char* host = nullptr;
  int number = 0;
  if (display == nullptr || xcb_parse_display(display, &host, &number, &screen) == 0)
    screen = 0;
  std::free(host);
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(name.size()), name.c_str()),
      nullptr);
  const xcb_atom_t selection = atom != nullptr ? atom->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(atom);
  if (selection == XCB_ATOM_NONE)
    return false;
  xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
      connection, xcb_get_selection_owner(connection, selection), nullptr);
  const bool owned = owner != nullptr && owner->owner != XCB_WINDOW_NONE;
  std::free(owner);
  return owned;
}

} // namespace

QtTray::QtTray() = default;

QtTray::~QtTray() {
  status_notifier_watch_.reset();
  x_tray_watch_.reset();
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
  if (icon_menu_)
    return failure(std::string("the tray icon exists already"));
  auto* menu = dynamic_cast<Menu*>(spec.menu.get());
  if (!menu || !menu->menu())
    return failure(std::string("tray menu was not built by this tray"));
  QIcon icon = icon_from(spec.image);
  if (icon.isNull())
    return failure(std::string("tray icon image is empty"));
  on_menu_event_ = std::move(spec.on_menu_event);
  image_ = icon;
  tooltip_ = QString::fromStdString(spec.tooltip);
  icon_menu_ = menu->menu();
  auto on_icon = std::move(spec.on_icon_event);
  QPointer<QMenu> left_click_menu = spec.menu_on_left_click ? menu->menu() : nullptr;
  on_activated_ = [on_icon, left_click_menu](int activation) {
    const auto reason = static_cast<QSystemTrayIcon::ActivationReason>(activation);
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
  };
  if (status_notifier_host_ready() || x_tray_present())
    show_icon();
  else
    wait_for_host();
  return {};
}

void QtTray::show_icon() {
  if (icon_ || !icon_menu_)
    return;
  // The watches are done with, but one of them may be what called: they go once it is over.
  if (status_notifier_watch_) {
    QDBusConnection::sessionBus().disconnect(kWatcherService, kWatcherPath, kWatcherService,
                                             QStringLiteral("StatusNotifierHostRegistered"), this,
                                             SLOT(status_notifier_host_registered()));
    status_notifier_watch_.release()->deleteLater();
  }
  if (x_tray_watch_)
    x_tray_watch_.release()->deleteLater();
  icon_ = new QSystemTrayIcon(image_);
  icon_->setToolTip(tooltip_);
  icon_->setContextMenu(icon_menu_);
  connect(icon_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (on_activated_)
              on_activated_(static_cast<int>(reason));
          });
  icon_->show();
}

void QtTray::wait_for_host() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    status_notifier_watch_ = std::make_unique<QDBusServiceWatcher>(
        kWatcherService, bus, QDBusServiceWatcher::WatchForRegistration);
    connect(status_notifier_watch_.get(), &QDBusServiceWatcher::serviceRegistered, this,
            &QtTray::host_may_have_come);
    // A watcher may own its name before any host has registered with it.
    bus.connect(kWatcherService, kWatcherPath, kWatcherService,
                QStringLiteral("StatusNotifierHostRegistered"), this,
                SLOT(status_notifier_host_registered()));
  }
  if (QGuiApplication::platformName() == QLatin1String("xcb"))
    x_tray_watch_ = XTrayWatch::start([this] { host_may_have_come(); });
  // A host that came while the watches were being set up.
  host_may_have_come();
}

void QtTray::status_notifier_host_registered() { host_may_have_come(); }

void QtTray::host_may_have_come() {
  if (icon_ || !icon_menu_)
    return;
  if (status_notifier_host_ready() || (x_tray_watch_ && x_tray_watch_->present()))
    show_icon();
}

} // namespace thudwick
