#include "platform/qt/qt_shell.h"

#include "common/bounded_json.h"
#include "context/access_rules.h"
#include "platform/qt/asset_scheme.h"
#include "platform/qt/page_window.h"
#include "platform/qt/qt_tray.h"
#include "platform/qt/render_settings.h"
#include "platform/qt/single_instance.h"
#include "platform/user_folders.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLoggingCategory>
#include <QThread>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace thudwick {

/// Where events from other threads go; emptied when the shell goes away, so that a late
/// event is dropped instead of reaching a destroyed object.
struct EmitTarget {
  std::mutex mutex;
  QtShell* shell = nullptr;
};

namespace {

/// A rejection text as the JSON string the page's call settles with.
std::string json_string(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

class SharedHandle final : public AppHandle {
public:
  explicit SharedHandle(std::shared_ptr<EmitTarget> target) : target_(std::move(target)) {}
  void emit(std::string_view event, std::string_view payload) override {
    std::lock_guard lock(target_->mutex);
    if (target_->shell)
      target_->shell->emit(event, payload);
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

bool g_prepared = false;

} // namespace

// ---- builder -------------------------------------------------------------------------------

QtShellBuilder& QtShellBuilder::with_dialogs() {
  dialogs_ = true;
  return *this;
}
QtShellBuilder& QtShellBuilder::with_link_opener() {
  link_opener_ = true;
  return *this;
}
QtShellBuilder& QtShellBuilder::with_single_instance(SecondInstanceHandler handler) {
  second_instance_ = std::move(handler);
  return *this;
}
QtShellBuilder& QtShellBuilder::setup(SetupHandler handler) {
  setup_ = std::move(handler);
  return *this;
}
QtShellBuilder& QtShellBuilder::invoke_handler(CommandHandler handler) {
  commands_ = std::move(handler);
  return *this;
}
QtShellBuilder& QtShellBuilder::on_window_event(WindowEventHandler handler) {
  window_events_ = std::move(handler);
  return *this;
}

QtShellBuilder::Built QtShellBuilder::build(int& argc, char** argv, ShellConfig config) {
  Built built;
  std::unique_ptr<QApplication> app;
  if (!QCoreApplication::instance()) {
    prepare_qt_process();
    QCoreApplication::setApplicationName(QString::fromStdString(config.product_name));
    QCoreApplication::setApplicationVersion(QString::fromStdString(config.version));
    app = std::make_unique<QApplication>(argc, argv);
  } else if (!g_prepared) {
    built.error = "the Qt process was not prepared before its application was created";
    return built;
  }
  QApplication::setQuitOnLastWindowClosed(false);

  std::unique_ptr<SingleInstanceServer> server;
  if (second_instance_) {
    SecondStart start;
    for (int i = 0; i < argc; ++i)
      start.args.emplace_back(argv[i]);
    start.cwd = QDir::currentPath().toStdString();
    const std::optional<InstancePaths> paths = instance_paths(config.identifier, built.error);
    if (!paths)
      return built;
    switch (SingleInstanceServer::claim(*paths, start, server, built.error)) {
    case SingleInstanceServer::Claim::handed_over:
      built.handed_over = true;
      return built;
    case SingleInstanceServer::Claim::failed:
      return built;
    case SingleInstanceServer::Claim::primary:
      break;
    }
  }

  built.shell.reset(new QtShell(std::move(app), std::move(config), *this));
  // Qt WebEngine has read its switches with the shell's profile.
  restore_render_environment();
  if (server) {
    QtShell* shell = built.shell.get();
    server->set_handler(
        [shell](const SecondStart& start) { shell->on_second_instance(start.args, start.cwd); });
    built.shell->instance_server_ = std::move(server);
  }
  return built;
}

void prepare_qt_process() {
  if (g_prepared)
    return;
  g_prepared = true;
  // Chromium will not start as root with its sandbox on.
  if (::geteuid() == 0)
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  // Qt WebEngine reports its whole GL setup at info level on every start.
  QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
  register_page_scheme();
  choose_render_settings();
}

// ---- shell ---------------------------------------------------------------------------------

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

  profile_ = new QWebEngineProfile(this); // off the record: nothing of the pages on disk
  profile_->installUrlSchemeHandler(kPageScheme,
                                    new AssetSchemeHandler(config_.lookup_asset, this));
  QString source = channel_script();
  for (const auto& script : config_.page_scripts)
    source += QString::fromStdString(script) + QLatin1Char('\n');
  QWebEngineScript modules;
  modules.setName(QStringLiteral("thudwick-page-modules"));
  modules.setInjectionPoint(QWebEngineScript::DocumentCreation);
  modules.setWorldId(QWebEngineScript::MainWorld);
  modules.setRunsOnSubFrames(false);
  modules.setSourceCode(source);
  profile_->scripts()->insert(modules);
}

QtShell::~QtShell() { close_pages(); }

void QtShell::close_pages() {
  {
    std::lock_guard lock(emit_target_->mutex);
    emit_target_->shell = nullptr;
  }
  instance_server_.reset();
  tray_.reset();
  // Pages must go before their profile.
  auto windows = std::move(windows_);
  windows_.clear();
  for (auto& [label, window] : windows)
    delete window;
  for (auto& window : closed_)
    delete window.data();
  closed_.clear();
  delete profile_;
  profile_ = nullptr;
}

int QtShell::run() {
  if (setup_) {
    if (auto error = setup_(*this)) {
      std::fprintf(stderr, "Failed to setup app: %s\n", error->c_str());
      return 1;
    }
  }
  return QApplication::exec();
}

void QtShell::emit(std::string_view event, std::string_view payload) {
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
  return window_handle(found->second);
}

ShellWindowHandle QtShell::create_window(const WindowSpec& spec, std::string& error) {
  if (spec.label.empty()) {
    error = "a window needs a label";
    return nullptr;
  }
  if (windows_.count(spec.label) != 0) {
    error = "a window labelled " + spec.label + " exists already";
    return nullptr;
  }
  if (!config_.lookup_asset || !config_.lookup_asset(page_url(spec.page).path().toStdString())) {
    error = "no stored page " + spec.page;
    return nullptr;
  }
  auto* window = new ShellPageWindow(*this, spec);
  windows_.emplace(spec.label, window);
  if (spec.visible)
    window->show();
  return window_handle(window);
}

void QtShell::forget_window(ShellPageWindow* window) {
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->second == window) {
      windows_.erase(it);
      closed_.emplace_back(window);
      window->deleteLater();
      return;
    }
  }
}

std::vector<ShellPageWindow*> QtShell::windows() const {
  std::vector<ShellPageWindow*> all;
  for (const auto& [label, window] : windows_)
    all.push_back(window);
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

std::optional<std::filesystem::path> QtShell::app_config_dir() const {
  return thudwick::app_config_dir();
}

std::optional<std::filesystem::path> QtShell::app_data_dir() const {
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

void QtShell::handle_call(ShellPageWindow& window, bool own_page, const std::string& name,
                          const std::string& args_json,
                          const std::function<void(bool, const std::string&)>& settle) {
  auto reject = [&](const std::string& text) { settle(false, json_string(text)); };
  if (!own_page) {
    reject("calls from pages that the program does not serve are refused");
    return;
  }
  // Any script in the page can write to the channel, so the arguments are read bounded in
  // depth; a member refused on the way is the command's to reject, naming that member.
  CallArguments args = args_json.empty() ? CallArguments::empty() : read_call_arguments(args_json);
  if (!args.ok) {
    reject("the arguments of " + name + " must be a JSON object");
    return;
  }

  if (name.find('.') != std::string::npos) {
    auto parsed = parse_builtin_operation_name(name);
    BuiltinCallSite site;
    if (parsed)
      site = {std::string(parsed->facility),
              std::string(parsed->operation),
              window.label(),
              window.label(),
              own_page,
              window.shell_page().url().toString().toStdString()};
    if (!parsed || !config_.allow_builtin || !config_.allow_builtin(site)) {
      reject("operation " + name + " is not allowed in window " + window.label());
      return;
    }
    if (!args.refused.empty()) {
      const auto& [key, reason] = *args.refused.begin();
      reject("argument " + key + " of " + name + " cannot be read: " + reason);
      return;
    }
    try {
      run_builtin(window, site.facility, site.operation, args.object, args_json, settle);
    } catch (const BuiltinFailure& error) {
      reject(error.what());
    } catch (const std::exception& error) {
      reject("operation " + name + " failed: " + error.what());
    }
    return;
  }

  CommandCall call(name, std::move(args.object), std::move(args.refused));
  bool handled = false;
  try {
    handled = commands_ && commands_(call, *this);
  } catch (const std::exception& error) {
    reject("command " + name + " failed: " + error.what());
    return;
  }
  if (!handled) {
    reject(shell_text::command_not_found(name));
    return;
  }
  if (!call.reply()) {
    reject("command " + name + " gave no reply");
    return;
  }
  settle(call.reply()->ok, call.reply()->json);
}

} // namespace thudwick
