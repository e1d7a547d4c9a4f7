#pragma once
// The commands that play and select sounds and manage the packs' user sounds. The work itself
// is the sound thread's; these decide which pack a request names and what is answered.

#include "main/app_state.h"
#include "main/commands_common.h"

#include <optional>
#include <string>
#include <vector>

namespace thudwick::commands {

CommandReply test_sound(AppState& state);
CommandReply select_sound(AppState& state, std::optional<std::string> name);
CommandReply get_pack_sounds(AppState& state, const std::string& mode);
CommandReply add_sounds_to_pack(AppState& state, const std::string& mode,
                                std::vector<std::string> file_paths);
CommandReply remove_user_sound(AppState& state, const std::string& mode, std::string file_name);
CommandReply list_bundles(AppState& state);
CommandReply list_bundle_sounds(AppState& state, const std::string& bundle);
CommandReply import_sounds(AppState& state, const std::string& bundle,
                           std::vector<std::string> paths);
CommandReply remove_sound(AppState& state, const std::string& bundle, std::string file_name);
CommandReply create_bundle();
CommandReply delete_bundle();
CommandReply rename_bundle();

} // namespace thudwick::commands
