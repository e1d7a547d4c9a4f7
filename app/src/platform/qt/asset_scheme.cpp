#include "platform/qt/asset_scheme.h"

#include "context/asset_table.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <utility>

namespace thudwick {

void register_page_scheme() {
  QWebEngineUrlScheme scheme(kPageScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
  // Secure, so that the pages may reach https; not local: Chromium treats local content like
  // file:// pages, whose requests to their own scheme are refused once they may read no file.
  // What the pages may reach elsewhere is the request guard's to decide.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

AssetSchemeHandler::AssetSchemeHandler(Lookup lookup, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), lookup_(std::move(lookup)) {}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (job->requestMethod() != "GET" || url.host() != QLatin1String(kPageHost)) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const std::string path = url.path(QUrl::FullyDecoded).toStdString();
  std::optional<std::string> bytes = lookup_ ? lookup_(path) : std::nullopt;
  if (!bytes) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  auto* buffer = new QBuffer(job);
  const std::string& data = *bytes;
  buffer->setData(QByteArray(data.data(), static_cast<qsizetype>(data.size())));
  buffer->open(QIODevice::ReadOnly);
  job->reply(QByteArray::fromStdString(std::string(mime_type_for_path(path))), buffer);
}

} // namespace thudwick
