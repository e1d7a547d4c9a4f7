#include "platform/qt/page_window.h"

#include "context/access_rules.h"
#include "platform/qt/asset_scheme.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWebChannel>
#include <QWebEngineSettings>

namespace thudwick {

QUrl page_url(const std::string& page) {
  QUrl url;
  url.setScheme(QString::fromLatin1(kPageScheme));
  url.setHost(QString::fromLatin1(kPageHost));
  std::string path = page;
  if (path.empty() || path.front() != '/')
    path.insert(path.begin(), '/');
  url.setPath(QString::fromStdString(path));
  return url;
}

namespace {

bool is_own_url(const QUrl& url) {
  return url.scheme() == QLatin1String(kPageScheme) && url.host() == QLatin1String(kPageHost);
}

} // namespace

Bridge::Bridge(PageHost& host, ShellPageWindow& window)
    : QObject(&window), host_(host), window_(window) {}

void Bridge::reset_page() {
  listened_.clear();
  ++generation_;
}

void Bridge::invoke(int id, const QString& name, const QString& args_json) {
  const int generation = generation_;
  QPointer<Bridge> self(this);
  const bool own_page =
      page_origin_for_url(window_.shell_page().url().toString().toStdString(), kPageScheme).kind ==
      PageOrigin::Kind::own_assets;
  host_.handle_call(window_, own_page, name.toStdString(), args_json.toStdString(),
                    [self, generation, id](bool ok, const std::string& json) {
                      if (!self || self->generation_ != generation)
                        return;
                      Q_EMIT self->settled(id, ok, QString::fromStdString(json));
                    });
}

bool ShellPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
  // Every frame stays on the program's own pages; links leave only through the link opener.
  return is_own_url(url);
}

QWebEnginePage* ShellPage::createWindow(WebWindowType) { return nullptr; }

ShellPageWindow::ShellPageWindow(PageHost& host, QWebEngineProfile* profile, const WindowSpec& spec)
    : host_(host), label_(spec.label), resizable_(spec.resizable), minimizable_(spec.minimizable),
      maximizable_(spec.maximizable), page_(new ShellPage(profile, this)),
      channel_(new QWebChannel(this)), bridge_(new Bridge(host, *this)) {
  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (spec.minimizable)
    flags |= Qt::WindowMinimizeButtonHint;
  if (spec.maximizable)
    flags |= Qt::WindowMaximizeButtonHint;
  setWindowFlags(flags);
  setWindowTitle(QString::fromStdString(spec.title));
  if (spec.resizable)
    resize(spec.width, spec.height);
  else
    setFixedSize(spec.width, spec.height);
  if (spec.centered) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect area = screen->availableGeometry();
      move(area.center() - QPoint(spec.width / 2, spec.height / 2));
    }
  }

  // Pages of the program's scheme are not local content and may read no file:// url; local
  // content (a file:// page, were one ever shown) may not either.
  page_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);

  channel_->registerObject(QStringLiteral("thudwick"), bridge_);
  page_->setWebChannel(channel_);
  connect(page_, &QWebEnginePage::loadStarted, bridge_, &Bridge::reset_page);
  // Chromium commits some navigations (about:blank, about:srcdoc) without asking
  // acceptNavigationRequest; such a page is never kept: the last page of the program's own
  // comes back at once.
  home_ = page_url(spec.page);
  connect(page_, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
    if (is_own_url(url))
      home_ = url;
    else if (!url.isEmpty())
      page_->load(home_);
  });
  setPage(page_);
  page_->load(home_);
}

namespace {

class WindowHandle final : public ShellWindow {
public:
  explicit WindowHandle(ShellPageWindow* window) : window_(window) {}
  std::string label() const override { return label_; }
  bool show() override {
    if (!window_)
      return false;
    window_->show();
    return true;
  }
  bool hide() override {
    if (!window_)
      return false;
    window_->hide();
    return true;
  }
  bool unminimize() override {
    if (!window_)
      return false;
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    return true;
  }
  bool set_focus() override {
    if (!window_)
      return false;
    window_->raise();
    window_->activateWindow();
    return true;
  }
  bool is_visible() const override { return window_ && window_->isVisible(); }

private:
  QPointer<ShellPageWindow> window_;
  std::string label_ = window_ ? window_->label() : std::string();
};

} // namespace

ShellWindowHandle window_handle(ShellPageWindow* window) {
  return std::make_shared<WindowHandle>(window);
}

void ShellPageWindow::raise_event(WindowEvent& event) {
  WindowHandle window(this);
  host_.window_event(window, event);
}

void ShellPageWindow::closeEvent(QCloseEvent* event) {
  WindowEvent close(WindowEvent::Kind::close_requested);
  raise_event(close);
  if (close.close_prevented()) {
    event->ignore();
    return;
  }
  event->accept();
  host_.window_closed(*this);
}

void ShellPageWindow::changeEvent(QEvent* event) {
  QWebEngineView::changeEvent(event);
  if (event->type() == QEvent::ActivationChange) {
    WindowEvent focus(isActiveWindow() ? WindowEvent::Kind::focused : WindowEvent::Kind::unfocused);
    raise_event(focus);
  }
}

void ShellPageWindow::moveEvent(QMoveEvent* event) {
  QWebEngineView::moveEvent(event);
  WindowEvent moved(WindowEvent::Kind::moved);
  raise_event(moved);
}

void ShellPageWindow::resizeEvent(QResizeEvent* event) {
  QWebEngineView::resizeEvent(event);
  WindowEvent resized(WindowEvent::Kind::resized);
  raise_event(resized);
}

} // namespace thudwick
