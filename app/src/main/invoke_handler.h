#pragma once
// The one entry point for the page's named commands: the name is matched exactly against the
// 25 commands, the arguments are read by key from the call's JSON object, the body runs and its
// reply (compact JSON or an error text) goes back to the page.
//
// Runs on the UI thread, one call at a time; keeps no state and prints nothing.

#include "common/bounded_json.h"
#include "context/app_handle.h"
#include "main/app_state.h"
#include "main/commands_common.h"
#include "main/commands_info.h"
#include "platform/shell.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace thudwick {

/// Empty when no command has that name: nothing was touched, and the caller rejects the call
/// with `shell_text::command_not_found`. `state` is the registered application state, or null
/// when none is registered (every command but the three capability and diagnostics commands
/// then answers the missing-state text). `machine` says where the capability and diagnostics
/// commands look: the program passes its platform's sensors and ports; left empty, there are
/// none.
/// The arguments are those read from the call's text. Arguments that were not one JSON object
/// are refused by a command that reads arguments and ignored by one that reads none; members
/// no argument names are ignored. A member that could not be read (`refused`) is rejected with
/// the invalid-arguments text when the command reads it. A float argument is rounded from its
/// number's text.
std::optional<CommandReply> invoke_handler(std::string_view command, const CallArguments& args,
                                           AppState* state, AppHandle& app,
                                           const MachineSources& machine = {});

/// The same for the shell's command handler: looks the state up in the shell's registry and
/// settles the call. False when the name matched no command; the call is then left unsettled
/// for the shell's own not-found rejection.
bool invoke_handler(CommandCall& call, ShellHandle& shell, const MachineSources& machine = {});

} // namespace thudwick
