#pragma once
// The names of the page's 25 commands, in the order of the dispatcher's table: for the tests
// and the fuzzer that go through every command.

#include <array>
#include <string_view>

namespace thudwick::test {

inline constexpr std::array<std::string_view, 25> kCommandNames = {
    "get_settings",
    "save_settings",
    "toggle_enabled",
    "set_sensitivity",
    "set_cooldown",
    "set_volume",
    "set_detection_mode",
    "set_sound_mode",
    "test_sound",
    "select_sound",
    "get_pack_sounds",
    "add_sounds_to_pack",
    "remove_user_sound",
    "list_bundles",
    "list_bundle_sounds",
    "import_sounds",
    "remove_sound",
    "create_bundle",
    "delete_bundle",
    "rename_bundle",
    "get_slap_count",
    "reset_slap_count",
    "get_detector_capabilities",
    "get_port_capabilities",
    "get_runtime_diagnostics",
};

} // namespace thudwick::test
