#pragma once
// The one settings record of the run behind its mutex, shared by the application state, the
// tray and the port-rule handler. "settings.json" is written while the mutex is held.

#include "settings/settings.h"

#include <memory>
#include <mutex>

namespace thudwick {

struct SharedSettings {
  explicit SharedSettings(Settings initial) : settings(std::move(initial)) {}
  std::mutex mutex;
  Settings settings;
};

using SharedSettingsHandle = std::shared_ptr<SharedSettings>;

} // namespace thudwick
