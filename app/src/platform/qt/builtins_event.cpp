// The "event" facility: which events the calling page listens to, and events sent by a page.

#include "common/bounded_json.h"
#include "platform/qt/builtins.h"
#include "platform/qt/page_window.h"
#include "platform/qt/qt_shell.h"

namespace thudwick {

namespace {

void emit_event(const BuiltinContext& c, const std::optional<std::string>& target) {
  const std::string name = text_arg(c.args, "event");
  // The payload goes on as the page wrote it (the arguments were read bounded in depth, so
  // its text is JSON of a bounded depth).
  c.shell.deliver_event(name, member_text(c.args_json, "payload").value_or("null"), target);
  c.resolve(nullptr);
}

const BuiltinOperation kRows[] = {
    {"event", "listen",
     [](const BuiltinContext& c) {
       c.caller.bridge().listen(text_arg(c.args, "event"));
       c.resolve(nullptr);
     }},
    {"event", "unlisten",
     [](const BuiltinContext& c) {
       c.caller.bridge().unlisten(text_arg(c.args, "event"));
       c.resolve(nullptr);
     }},
    {"event", "emit", [](const BuiltinContext& c) { emit_event(c, std::nullopt); }},
    {"event", "emit_to",
     [](const BuiltinContext& c) { emit_event(c, text_arg(c.args, "target")); }},
};

} // namespace

std::span<const BuiltinOperation> event_builtins() { return kRows; }

} // namespace thudwick
