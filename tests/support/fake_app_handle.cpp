/*
 * Records each emitted event: the on_emit hook runs first, outside the lock, then the event name
 * with its parsed payload and the raw payload text are appended under one mutex, so both lists
 * stay aligned.
 */
#include "support/fake_app_handle.h"

namespace thudwick::test {

void RecordingAppHandle::emit_event(std::string_view event, std::string_view payload_json) {
  if (on_emit)
    on_emit(event);
  std::lock_guard lock(mutex_);
  events_.emplace_back(std::string(event), nlohmann::json::parse(payload_json));
  texts_.emplace_back(payload_json);
}

std::vector<std::string> RecordingAppHandle::payload_texts() const {
  std::lock_guard lock(mutex_);
  return texts_;
}

std::vector<std::pair<std::string, nlohmann::json>> RecordingAppHandle::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

} // namespace thudwick::test
