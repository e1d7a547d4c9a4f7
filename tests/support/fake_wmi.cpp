#include "support/fake_wmi.h"

#include <algorithm>
#include <optional>

namespace thudwick::test {

class CannedWmiConnection final : public WmiConnection {
public:
  explicit CannedWmiConnection(CannedWmiClient& client) : client_(client) {}
  std::optional<std::vector<WmiRow>> query(std::string_view wql) override {
    {
      std::lock_guard lock(client_.mutex_);
      client_.log_.emplace_back(wql);
    }
    const auto from = wql.rfind("FROM ");
    if (from == std::string_view::npos)
      return std::nullopt;
    auto it = client_.rows.find(std::string(wql.substr(from + 5)));
    if (it == client_.rows.end())
      return std::nullopt;
    return it->second;
  }

private:
  CannedWmiClient& client_;
};

std::unique_ptr<WmiConnection> CannedWmiClient::connect(std::string_view namespace_path) {
  {
    std::lock_guard lock(mutex_);
    log_.push_back("connect " + std::string(namespace_path));
  }
  if (std::find(refused_namespaces.begin(), refused_namespaces.end(), namespace_path) !=
      refused_namespaces.end())
    return nullptr;
  return std::make_unique<CannedWmiConnection>(*this);
}

} // namespace thudwick::test
