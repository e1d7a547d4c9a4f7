#pragma once
// What the system's logic needs of the desktop shell's application handle: sending an event
// to every page. Callable from any thread; a failed send is dropped.

#include <nlohmann/json.hpp>

#include <string_view>

namespace thudwick {

class AppHandle {
public:
  virtual ~AppHandle() = default;
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
};

} // namespace thudwick
