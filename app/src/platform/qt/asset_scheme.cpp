#include "platform/qt/asset_scheme.h"

#include "platform/qt/qt_shell.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <array>
#include <utility>

namespace thudwick {

void register_page_scheme() {
  QWebEngineUrlScheme scheme(kPageScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                  QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

const char* asset_content_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, const char*>, 12> kTypes{{
      {".html", "text/html;charset=utf-8"},
      {".htm", "text/html;charset=utf-8"},
      {".js", "text/javascript;charset=utf-8"},
      {".css", "text/css;charset=utf-8"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".wav", "audio/wav"},
      {".mp3", "audio/mpeg"},
  }};
  for (const auto& [extension, type] : kTypes)
    if (path.size() >= extension.size() && path.substr(path.size() - extension.size()) == extension)
      return type;
  return "application/octet-stream";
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
  buffer->setData(QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size())));
  buffer->open(QIODevice::ReadOnly);
  job->reply(asset_content_type(path), buffer);
}

} // namespace thudwick
