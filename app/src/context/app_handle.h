#pragma once
// What the system's logic needs of the desktop shell's application handle: sending an event
// to every page. Callable from any thread; a failed send is dropped.

#include <string_view>

namespace thudwick {

class AppHandle {
public:
  virtual ~AppHandle() = default;
  /// `payload_json` is the payload's compact JSON text; every page receives exactly this text.
  virtual void emit_event(std::string_view event, std::string_view payload_json) = 0;
};

} // namespace thudwick
