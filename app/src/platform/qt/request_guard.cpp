#include "platform/qt/request_guard.h"

#include "platform/qt/asset_scheme.h"

#include <QUrl>
#include <QWebEngineUrlRequestInfo>

#include <algorithm>
#include <utility>

namespace thudwick {

bool page_may_request(const QUrl& url, const std::vector<std::string>& remote_hosts) {
  if (!url.isValid())
    return false;
  const QString scheme = url.scheme();
  if (scheme == QLatin1String(kPageScheme))
    return url.host() == QLatin1String(kPageHost);
  if (scheme == QLatin1String("data") || scheme == QLatin1String("blob"))
    return true;
  if (scheme != QLatin1String("https"))
    return false;
  // QUrl gives the host in lower case; any other spelling of a name is another name.
  const std::string host = url.host(QUrl::FullyEncoded).toStdString();
  return std::find(remote_hosts.begin(), remote_hosts.end(), host) != remote_hosts.end();
}

PageRequestGuard::PageRequestGuard(std::vector<std::string> remote_hosts, QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent), remote_hosts_(std::move(remote_hosts)) {}

void PageRequestGuard::interceptRequest(QWebEngineUrlRequestInfo& info) {
  if (!page_may_request(info.requestUrl(), remote_hosts_))
    info.block(true);
}

} // namespace thudwick
