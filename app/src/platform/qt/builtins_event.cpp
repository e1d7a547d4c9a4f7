// The "event" facility: which events the calling page listens to, and events sent by a page.

#include "common/bounded_json.h"
#include "platform/qt/builtins.h"
#include "platform/qt/page_window.h"
#include "platform/qt/qt_shell.h"

namespace thudwick {

namespace {

Result<void> emit_event(const BuiltinContext& c, const std::optional<std::string>& target) {
  const auto name = text_arg(c.args, "event");
  if (!name)
    return failure(name.error());
  // The payload goes on as the page wrote it (the arguments were read bounded in depth, so
  // its text is JSON of a bounded depth).
  c.shell.deliver_event(name.value(), member_text(c.args_json, "payload").value_or("null"), target);
  return c.resolve(nullptr);
}

const BuiltinOperation kRows[] = {
    {"event", "listen",
     [](const BuiltinContext& c) {
       const auto name = text_arg(c.args, "event");
       if (!name)
         return Result<void>(failure(name.error()));
       c.caller.bridge().listen(name.value());
       return c.resolve(nullptr);
     }},
    {"event", "unlisten",
     [](const BuiltinContext& c) {
       const auto name = text_arg(c.args, "event");
       if (!name)
         return Result<void>(failure(name.error()));
       c.caller.bridge().unlisten(name.value());
       return c.resolve(nullptr);
     }},
    {"event", "emit", [](const BuiltinContext& c) { return emit_event(c, std::nullopt); }},
    {"event", "emit_to",
     [](const BuiltinContext& c) {
       const auto target = text_arg(c.args, "target");
       if (!target)
         return Result<void>(failure(target.error()));
       return emit_event(c, target.value());
     }},
};

} // namespace

std::span<const BuiltinOperation> event_builtins() { return kRows; }

} // namespace thudwick
