#pragma once
// One labelled window: a web view on the program's page profile, its page (which accepts
// navigation to the program's own scheme only) and the bridge object on its web channel.

#include "platform/qt/page_host.h"
#include "platform/shell.h"

#include <QObject>
#include <QString>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <set>
#include <string>

class QWebChannel;
class QWebEngineProfile;

namespace thudwick {

class ShellPageWindow;

/// The object the page-side modules talk to. Calls arrive as (id, name, JSON arguments); each
/// is answered once with `settled`. Events go out with `emitted`.
class Bridge : public QObject {
  Q_OBJECT
public:
  Bridge(PageHost& host, ShellPageWindow& window);

  Q_INVOKABLE void invoke(int id, const QString& name, const QString& args_json);

  /// The events this page listens to, by name; cleared when the page loads anew.
  bool listens_to(const std::string& name) const { return listened_.count(name) != 0; }
  void listen(const std::string& name) { listened_.insert(name); }
  void unlisten(const std::string& name) {
    if (auto one = listened_.find(name); one != listened_.end())
      listened_.erase(one);
  }
  void reset_page();

Q_SIGNALS:
  void settled(int id, bool ok, const QString& json);
  void emitted(const QString& name, const QString& payload_json);

private:
  PageHost& host_;
  ShellPageWindow& window_;
  std::multiset<std::string> listened_;
  int generation_ = 0; // replies that outlive their document are dropped
};

class ShellPage : public QWebEnginePage {
  Q_OBJECT
public:
  using QWebEnginePage::QWebEnginePage;

protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
};

class ShellPageWindow : public QWebEngineView {
  Q_OBJECT
public:
  ShellPageWindow(PageHost& host, QWebEngineProfile* profile, const WindowSpec& spec);

  const std::string& label() const { return label_; }
  ShellPage& shell_page() { return *page_; }
  Bridge& bridge() { return *bridge_; }
  bool minimizable() const { return minimizable_; }
  bool maximizable() const { return maximizable_; }
  bool resizable() const { return resizable_; }

protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void raise_event(WindowEvent& event);

  PageHost& host_;
  std::string label_;
  bool resizable_;
  bool minimizable_;
  bool maximizable_;
  ShellPage* page_;
  QUrl home_; // the last page of the program's own that the window showed
  QWebChannel* channel_;
  Bridge* bridge_;
};

/// The url of a page of the stored web assets: "settings.html" ->
/// thudwick://localhost/settings.html
QUrl page_url(const std::string& page);

/// A handle to a window that fails its operations once the window is gone.
ShellWindowHandle window_handle(ShellPageWindow* window);

} // namespace thudwick
