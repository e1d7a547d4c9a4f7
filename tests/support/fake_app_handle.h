#pragma once
// An application handle that writes down every event sent through it.

#include "context/app_handle.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace thudwick::test {

/// Every event sent, in order.
class RecordingAppHandle : public AppHandle {
public:
  void emit_event(std::string_view event, std::string_view payload_json) override;
  std::vector<std::pair<std::string, nlohmann::json>> events() const;
  /// The payloads as the handle received them, in the same order.
  std::vector<std::string> payload_texts() const;
  /// Called inside emit, before the event is written down.
  std::function<void(std::string_view event)> on_emit;

private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
  std::vector<std::string> texts_;
};

} // namespace thudwick::test
