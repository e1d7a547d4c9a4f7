#include "platform/qt/qt_shell.h"

#include "common/fatal.h"
#include "platform/linux/user_folders.h"
#include "platform/qt/asset_scheme.h"
#include "platform/qt/page_fonts.h"
#include "platform/qt/page_window.h"
#include "platform/qt/qt_tray.h"
#include "platform/qt/render_settings.h"
#include "platform/qt/request_guard.h"
#include "platform/qt/single_instance.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QThread>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <cstdio>
#include <mutex>

namespace thudwick {

/// Where events from other threads go; emptied when the shell goes away, so that a late
/// event is dropped instead of reaching a destroyed object.
struct EmitTarget {
  std::mutex mutex;
  QtShell* shell = nullptr;
};

namespace {

/// A script of ours that runs in the top frame of every page as its document is created.
QWebEngineScript document_script(const QString& name, QWebEngineScript::ScriptWorldId world,
                                 const QString& source) {
  QWebEngineScript script;
  script.setName(name);
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(world);
  script.setRunsOnSubFrames(false);
  script.setSourceCode(source);
  return script;
}

class SharedHandle final : public AppHandle {
public:
  explicit SharedHandle(std::shared_ptr<EmitTarget> target) : target_(std::move(target)) {}
  void emit_event(std::string_view event, std::string_view payload) override {
    std::lock_guard lock(target_->mutex);
    if (target_->shell)
      target_->shell->emit_event(event, payload);
  }

private:
  std::shared_ptr<EmitTarget> target_;
};

/// qwebchannel.js, kept out of the page's global scope; core.js picks the class up once.
QString channel_script() {
  QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!file.open(QIODevice::ReadOnly))
    return {};
  return QStringLiteral("(function () {\n") + QString::fromUtf8(file.readAll()) +
         QStringLiteral("\nObject.defineProperty(window, '__THUDWICK_CHANNEL__', "
                        "{ value: QWebChannel, configurable: true });\n})();\n");
}

} // namespace

QtShell::QtShell(std::unique_ptr<QApplication> app, ShellConfig config,
                 const QtShellBuilder& builder)
    : app_(std::move(app)), config_(std::move(config)), dialogs_(builder.dialogs_),
      link_opener_(builder.link_opener_), second_instance_(builder.second_instance_),
      setup_(builder.setup_), commands_(builder.commands_), window_events_(builder.window_events_),
      emit_target_(std::make_shared<EmitTarget>()) {
  emit_target_->shell = this;

  QIcon icon = icon_from(config_.window_icon);
  if (!icon.isNull())
    QApplication::setWindowIcon(icon);

  // The engine reads its switches with the first profile: below the request guard, its own
  // network reaches the named hosts and nothing else.
  limit_engine_network(config_.remote_hosts);
  // Off the record: nothing of the pages on disk.
  profile_ = std::make_unique<QWebEngineProfile>();
  profile_->installUrlSchemeHandler(kPageScheme,
                                    new AssetSchemeHandler(config_.lookup_asset, this));
  // The pages are the program's own, but their requests are held to what they need all the
  // same: anything a page's script might be led to ask for elsewhere never leaves.
  profile_->setUrlRequestInterceptor(new PageRequestGuard(config_.remote_hosts, this));
  QString source = channel_script();
  for (const auto& script : config_.page_scripts)
    source += QString::fromStdString(script) + QLatin1Char('\n');
  profile_->scripts()->insert(document_script(QStringLiteral("thudwick-page-modules"),
                                              QWebEngineScript::MainWorld, source));

  if (QString faces = emoji_faces_script(config_.emoji_families); !faces.isEmpty()) {
    // A world of its own: the page's scripts neither see nor depend on it.
    profile_->scripts()->insert(document_script(QStringLiteral("thudwick-emoji-faces"),
                                                QWebEngineScript::ApplicationWorld, faces));
  }
}

QtShell::~QtShell() { close_pages(); }

void QtShell::close_pages() {
  {
    std::lock_guard lock(emit_target_->mutex);
    emit_target_->shell = nullptr;
  }
  instance_server_.reset();
  tray_.reset();
  // Pages must go before their profile, closed ones too: their deletion may still be pending
  // when the event loop has ended.
  auto windows = std::move(windows_);
  windows_.clear();
  windows.clear();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  profile_.reset();
}

int QtShell::run() {
  if (setup_) {
    if (auto set_up = setup_(*this); !set_up) {
      std::fprintf(stderr, "Failed to setup app: %s\n", set_up.error().c_str());
      return 1;
    }
  }
  return QApplication::exec();
}

void QtShell::emit_event(std::string_view event, std::string_view payload) {
  std::string name(event);
  std::string json(payload);
  // A command sends its event while its call is still being answered, and the page must see
  // the event before the reply: on the UI thread it goes out at once, ahead of the reply that
  // follows it on the same channel. Other threads must not touch the pages and queue it.
  if (QThread::currentThread() == thread()) {
    deliver_event(name, json);
    return;
  }
  QMetaObject::invokeMethod(
      this, [this, name = std::move(name), json = std::move(json)] { deliver_event(name, json); },
      Qt::QueuedConnection);
}

void QtShell::deliver_event(const std::string& name, const std::string& payload_json,
                            const std::optional<std::string>& target) {
  const QString qname = QString::fromStdString(name);
  const QString qpayload = QString::fromStdString(payload_json);
  for (auto& [label, window] : windows_) {
    if (target && label != *target)
      continue;
    if (window->bridge().listens_to(name))
      Q_EMIT window->bridge().emitted(qname, qpayload);
  }
}

ShellWindowHandle QtShell::get_window(std::string_view label) {
  auto found = windows_.find(label);
  if (found == windows_.end())
    return nullptr;
  return window_handle(found->second.get());
}

Result<ShellWindowHandle> QtShell::create_window(const WindowSpec& spec) {
  if (spec.label.empty())
    return failure(std::string("a window needs a label"));
  if (windows_.count(spec.label) != 0)
    return failure("a window labelled " + spec.label + " exists already");
  if (!config_.lookup_asset || !config_.lookup_asset(page_url(spec.page).path().toStdString()))
    return failure("no stored page " + spec.page);
  auto owned =
      std::make_unique<ShellPageWindow>(static_cast<PageHost&>(*this), profile_.get(), spec);
  ShellPageWindow* window = owned.get();
  windows_.emplace(spec.label, std::move(owned));
  if (spec.visible)
    window->show();
  return window_handle(window);
}

void QtShell::window_event(ShellWindow& window, WindowEvent& event) {
  if (window_events_)
    window_events_(window, event);
}

void QtShell::window_closed(ShellPageWindow& closed) {
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->second.get() == &closed) {
      // The window is still inside its own close event: Qt deletes it once that is over.
      it->second.release()->deleteLater();
      windows_.erase(it);
      return;
    }
  }
}

std::vector<ShellPageWindow*> QtShell::windows() const {
  std::vector<ShellPageWindow*> all;
  for (const auto& [label, window] : windows_)
    all.push_back(window.get());
  return all;
}

TrayFacility& QtShell::tray() {
  if (!tray_)
    tray_ = std::make_unique<QtTray>();
  return *tray_;
}

bool QtShell::request_exit(int code) {
  if (!QCoreApplication::instance())
    return false;
  QCoreApplication::exit(code);
  return true;
}

void QtShell::exit_now(int code) {
  close_pages();
  end_process_now(code);
}

std::optional<std::filesystem::path> QtShell::app_config_dir() const {
  return thudwick::app_config_dir();
}

std::shared_ptr<AppHandle> QtShell::share() { return std::make_shared<SharedHandle>(emit_target_); }

std::optional<RgbaImage> QtShell::decode_png(const std::string& bytes) const {
  QImage image;
  if (!image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                          static_cast<int>(bytes.size()), "PNG"))
    return std::nullopt;
  image = image.convertToFormat(QImage::Format_RGBA8888);
  RgbaImage decoded;
  decoded.width = static_cast<std::uint32_t>(image.width());
  decoded.height = static_cast<std::uint32_t>(image.height());
  decoded.pixels.reserve(std::size_t{decoded.width} * decoded.height * 4);
  for (int y = 0; y < image.height(); ++y) {
    const uchar* row = image.constScanLine(y);
    decoded.pixels.insert(decoded.pixels.end(), row, row + std::size_t{decoded.width} * 4);
  }
  return decoded;
}

void QtShell::on_second_instance(const std::vector<std::string>& args, const std::string& cwd) {
  if (second_instance_ && *second_instance_)
    (*second_instance_)(*this, args, cwd);
}

} // namespace thudwick
