#pragma once
// What the pages may reach beyond their own scheme: https on the hosts the shell names (the
// settings page's web-font service), and nothing else on any network.

#include <QWebEngineUrlRequestInterceptor>

#include <string>
#include <vector>

class QUrl;

namespace thudwick {

/// Whether a page of the program may load `url`: the program's own scheme on its one host, an
/// in-memory data: or blob: url, or https on one of `remote_hosts` (exact names, any port).
bool page_may_request(const QUrl& url, const std::vector<std::string>& remote_hosts);

/// Refuses every request of the profile's pages that page_may_request refuses, WebSockets
/// included, before it leaves the web engine. A redirect's target is asked about too, but Qt
/// WebEngine 6.4 asks only once it has told the network to follow; that the target is not
/// reached all the same is the engine's own network rule's doing (limit_engine_network).
class PageRequestGuard final : public QWebEngineUrlRequestInterceptor {
  Q_OBJECT
public:
  PageRequestGuard(std::vector<std::string> remote_hosts, QObject* parent);
  void interceptRequest(QWebEngineUrlRequestInfo& info) override;

private:
  std::vector<std::string> remote_hosts_;
};

} // namespace thudwick
