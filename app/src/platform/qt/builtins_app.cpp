// The "app" facility: the program's names and the shell's version.

#include "platform/qt/builtins.h"
#include "platform/qt/qt_shell.h"

namespace thudwick {

namespace {

const BuiltinOperation kRows[] = {
    {"app", "name",
     [](const BuiltinContext& c) { return c.resolve(c.shell.config().product_name); }},
    {"app", "version", [](const BuiltinContext& c) { return c.resolve(c.shell.config().version); }},
    {"app", "identifier",
     [](const BuiltinContext& c) { return c.resolve(c.shell.config().identifier); }},
    {"app", "host_version",
     [](const BuiltinContext& c) { return c.resolve(std::string("Qt ") + qVersion()); }},
};

} // namespace

std::span<const BuiltinOperation> app_builtins() { return kRows; }

} // namespace thudwick
