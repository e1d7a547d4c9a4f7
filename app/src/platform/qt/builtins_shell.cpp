// The "shell" facility: a link opened outside the program, once the link check lets it.

#include "context/link_check.h"
#include "platform/qt/builtins.h"
#include "platform/qt/qt_shell.h"

#include <QDesktopServices>
#include <QUrl>

namespace thudwick {

namespace {

void open_link(const BuiltinContext& c) {
  if (!c.shell.link_opener_enabled())
    throw BuiltinFailure("the link-opening facility is not installed");
  const std::string target = text_arg(c.args, "path");
  const auto& allowed = c.shell.config().link_allowed;
  if (!allowed || !allowed(target))
    throw BuiltinFailure(kLinkTargetRejected);
  if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(target), QUrl::StrictMode)))
    throw BuiltinFailure("no program could open " + target);
  c.resolve(nullptr);
}

const BuiltinOperation kRows[] = {
    {"shell", "open", open_link},
};

} // namespace

std::span<const BuiltinOperation> shell_builtins() { return kRows; }

} // namespace thudwick
