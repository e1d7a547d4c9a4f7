#include "platform/qt/qt_tray.h"
#include "platform/qt/page_fonts.h"

#include <QAction>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QProxyStyle>
#include <QSocketNotifier>
#include <QStyleOptionMenuItem>
#include <QSystemTrayIcon>
#include <QTextLayout>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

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

namespace {

const QString kColourEmojiFamily = QStringLiteral("Noto Color Emoji");

/// The UTF-16 ranges of `text` that are drawn from the colour emoji font.
std::vector<std::pair<int, int>> colour_emoji_runs(const QString& text) {
  std::vector<std::pair<int, int>> runs;
  for (int i = 0; i < text.size();) {
    const bool pair =
        text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
    const char32_t c =
        pair ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1)) : text.at(i).unicode();
    const int length = pair ? 2 : 1;
    if (presents_as_emoji(c)) {
      if (!runs.empty() && runs.back().first + runs.back().second == i)
        runs.back().second += length;
      else
        runs.emplace_back(i, length);
    }
    i += length;
  }
  return runs;
}

/// A paint device that draws nothing and keeps the text drawn on it: where each run of text
/// went, in which font and with which pen. It takes the metrics of the device it stands in
/// for, so that text is laid out as there.
class TextCatcher final : public QPaintDevice {
public:
  struct Run {
    QPointF origin; // the start of the run's baseline
    QString text;
    QFont font;
    QPen pen;
  };

  explicit TextCatcher(const QPaintDevice& like) : like_(like), engine_(*this) {}
  QPaintEngine* paintEngine() const override { return &engine_; }
  const std::vector<Run>& runs() const { return runs_; }

protected:
  int metric(PaintDeviceMetric metric) const override {
    switch (metric) {
    case PdmWidth:
      return like_.width();
    case PdmHeight:
      return like_.height();
    case PdmWidthMM:
      return like_.widthMM();
    case PdmHeightMM:
      return like_.heightMM();
    case PdmNumColors:
      return like_.colorCount();
    case PdmDepth:
      return like_.depth();
    case PdmDpiX:
      return like_.logicalDpiX();
    case PdmDpiY:
      return like_.logicalDpiY();
    case PdmPhysicalDpiX:
      return like_.physicalDpiX();
    case PdmPhysicalDpiY:
      return like_.physicalDpiY();
    case PdmDevicePixelRatio:
      return static_cast<int>(like_.devicePixelRatio());
    case PdmDevicePixelRatioScaled:
      return static_cast<int>(like_.devicePixelRatioF() * QPaintDevice::devicePixelRatioFScale());
    }
    return 0;
  }

private:
  class Engine final : public QPaintEngine {
  public:
    explicit Engine(TextCatcher& device) : QPaintEngine(AllFeatures), device_(device) {}
    bool begin(QPaintDevice* /*device*/) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState& state) override {
      if ((state.state() & DirtyPen) != 0)
        pen_ = state.pen();
      if ((state.state() & DirtyTransform) != 0)
        transform_ = state.transform();
    }
    void drawTextItem(const QPointF& origin, const QTextItem& item) override {
      device_.runs_.push_back({transform_.map(origin), item.text(), item.font(), pen_});
    }
    void drawPixmap(const QRectF& /*r*/, const QPixmap& /*pm*/, const QRectF& /*sr*/) override {}
    void drawPath(const QPainterPath& /*path*/) override {}
    void drawPolygon(const QPointF* /*points*/, int /*count*/, PolygonDrawMode /*mode*/) override {}
    Type type() const override { return User; }

  private:
    TextCatcher& device_;
    QPen pen_;
    QTransform transform_;
  };

  const QPaintDevice& like_;
  mutable Engine engine_;
  std::vector<Run> runs_;
};

/// Draws the emoji of the menus that Qt draws itself (under an X11 tray) from the colour emoji
/// font. Qt takes each character from the menu's font when that font has it, and the usual
/// system face, DejaVu Sans, holds black-and-white outlines of some emoji: beside 💋 in colour
/// 😣 came out grey. No font list helps, since the colour font would then draw the spaces too,
/// at an emoji's width. So an item whose text holds emoji is drawn by the style without its
/// text, and the text, as the style lays it out, is drawn again with the emoji in the colour
/// face. The items' texts stay as they are; where the colour font is missing nothing changes.
class ColourEmojiMenuStyle final : public QProxyStyle {
public:
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (element != CE_MenuItem || item == nullptr || painter->device() == nullptr ||
        colour_emoji_runs(item->text).empty()) {
      QProxyStyle::drawControl(element, option, painter, widget);
      return;
    }
    // Where the style puts the text, in which font and colours.
    TextCatcher catcher(*painter->device());
    {
      QPainter catching(&catcher);
      catching.setTransform(painter->transform());
      QProxyStyle::drawControl(element, option, &catching, widget);
    }
    QStyleOptionMenuItem without_text = *item;
    without_text.text.clear();
    QProxyStyle::drawControl(element, &without_text, painter, widget);

    painter->save();
    painter->resetTransform();
    const std::vector<TextCatcher::Run>& runs = catcher.runs();
    for (std::size_t i = 0; i < runs.size();) {
      // The runs of one line in one pen, as the style drew them, one after the other.
      QString text = runs[i].text;
      std::size_t next = i + 1;
      while (next < runs.size() && runs[next].origin.y() == runs[i].origin.y() &&
             runs[next].pen == runs[i].pen)
        text += runs[next++].text;
      draw_text(*painter, runs[i], text);
      i = next;
    }
    painter->restore();
  }

private:
  static void draw_text(QPainter& painter, const TextCatcher::Run& first, const QString& text) {
    QTextLayout layout(text, first.font, painter.device());
    QList<QTextLayout::FormatRange> formats;
    for (const auto& [start, length] : colour_emoji_runs(text)) {
      QTextLayout::FormatRange range;
      range.start = start;
      range.length = length;
      range.format.setFontFamilies(QStringList{kColourEmojiFamily});
      formats.append(range);
    }
    layout.setFormats(formats);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (!line.isValid()) {
      layout.endLayout();
      return;
    }
    line.setLineWidth(1e6);
    line.setPosition(QPointF(0, 0));
    layout.endLayout();
    painter.setPen(first.pen);
    layout.draw(&painter, QPointF(first.origin.x(), first.origin.y() - line.ascent()));
  }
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

void QtTray::style_menu(QMenu* menu) {
  if (!QFontDatabase::hasFamily(kColourEmojiFamily))
    return;
  if (!menu_style_)
    menu_style_ = std::make_unique<ColourEmojiMenuStyle>();
  menu->setStyle(menu_style_.get());
}

Result<TrayMenuHandle> QtTray::make_submenu(std::string id, std::string text,
                                            const std::vector<TrayMenuEntry>& entries) {
  auto* menu = new QMenu(QString::fromStdString(text));
  menu->setObjectName(QString::fromStdString(id));
  menus_.push_back(menu);
  style_menu(menu);
  if (auto added = add_entries(menu, entries); !added)
    return failure(std::move(added).error());
  return TrayMenuHandle(std::make_shared<Menu>(menu));
}

Result<TrayMenuHandle> QtTray::make_menu(const std::vector<TrayMenuEntry>& entries) {
  auto* menu = new QMenu();
  menus_.push_back(menu);
  style_menu(menu);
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
