#pragma once
// What a page window needs from the shell that made it, and no more: the window hands each
// call from its page, each of its own window events and its closing to its host.

#include "platform/shell.h"

#include <functional>
#include <string>

namespace thudwick {

class ShellPageWindow;

/// Answers a page's call once with (ok, JSON text); it may run after the call has returned.
using CallSettle = std::function<void(bool, const std::string&)>;

class PageHost {
public:
  virtual ~PageHost() = default;

  /// Runs a call from the page of `window`; `own_page` tells whether the program served it.
  virtual void handle_call(ShellPageWindow& window, bool own_page, const std::string& name,
                           const std::string& args_json, const CallSettle& settle) = 0;
  /// A close request, focus change, move or resize of `window`; the handler may prevent a close.
  virtual void window_event(ShellWindow& window, WindowEvent& event) = 0;
  /// The window's close went through: the host lets go of it.
  virtual void window_closed(ShellPageWindow& window) = 0;
};

} // namespace thudwick
