#pragma once
// A WMI client with canned rows that records every query it is asked.

#include "platform/wmi.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace thudwick::test {

/// Rows per class name (the word after FROM); a class without rows fails its query, a
/// namespace in `refused_namespaces` fails to connect. Records every query text.
class CannedWmiClient final : public WmiClient {
public:
  std::map<std::string, std::vector<WmiRow>> rows;
  std::vector<std::string> refused_namespaces;

  std::unique_ptr<WmiConnection> connect(std::string_view namespace_path) override;
  std::vector<std::string> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }

private:
  friend class CannedWmiConnection;
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
};

} // namespace thudwick::test
