#pragma once
// Serves the stored web assets on the program's page scheme: thudwick://localhost/<asset path>.
// Each request is answered with the asset's bytes, freshly decompressed, and no
// content-security policy.

#include <QWebEngineUrlSchemeHandler>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace thudwick {

/// The name of the program's page scheme and its one host.
inline constexpr const char* kPageScheme = "thudwick";
inline constexpr const char* kPageHost = "localhost";

/// Must run before the Qt application is created.
void register_page_scheme();

class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
public:
  using Lookup = std::function<std::optional<std::string>(std::string_view path)>;
  AssetSchemeHandler(Lookup lookup, QObject* parent);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
  Lookup lookup_;
};

} // namespace thudwick
