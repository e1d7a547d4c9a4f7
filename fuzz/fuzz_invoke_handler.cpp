// Feeds arbitrary arguments to every command that needs the state: the first byte picks the
// command, the rest is the arguments' JSON text. Every reply that resolves must be JSON, and the
// record must still write and read back whole.
#include "main/invoke_handler.h"
#include "settings/settings_json.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

using namespace thudwick;

class NullHandle : public AppHandle {
public:
  void emit(std::string_view, std::string_view) override {}
};

constexpr std::array kCommands = {
    "get_settings",      "save_settings",    "toggle_enabled",     "set_sensitivity",
    "set_cooldown",      "set_volume",       "set_detection_mode", "set_sound_mode",
    "test_sound",        "select_sound",     "get_pack_sounds",    "add_sounds_to_pack",
    "remove_user_sound", "list_bundles",     "list_bundle_sounds", "import_sounds",
    "remove_sound",      "create_bundle",    "delete_bundle",      "rename_bundle",
    "get_slap_count",    "reset_slap_count",
};

AppState& state() {
  static AppState* s = [] {
    // settings.json and slap_count.txt go to a folder of the run's own.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "thudwick-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
      std::abort();
    setenv("XDG_CONFIG_HOME", pattern.c_str(), 1);
    auto* created = new AppState();
    created->shared_settings = std::make_shared<SharedSettings>(Settings::defaults());
    // Worker queues whose threads have ended: posts are dropped and requests answer at once.
    auto [sound_tx, sound_rx] = make_channel<SoundCommand>();
    sound_rx.release();
    created->sound_manager = std::make_shared<SoundManager>(sound_tx);
    auto [detector_tx, detector_rx] = make_channel<DetectorCommand>();
    detector_rx.release();
    created->detector_tx = detector_tx;
    created->slap_counter = SlapCounter::load(std::filesystem::path(pattern) / "count");
    return created;
  }();
  return *s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const char* command = kCommands[data[0] % kCommands.size()];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto args = nlohmann::json::parse(text, nullptr, false);
  if (args.is_discarded())
    return 0;
  NullHandle app;
  auto reply = invoke_handler(command, args, &state(), app);
  if (!reply)
    std::abort();
  if (reply->ok && nlohmann::json::parse(reply->text, nullptr, false).is_discarded())
    std::abort();
  auto record = invoke_handler("get_settings", nlohmann::json::object(), &state(), app);
  if (!record || !record->ok || !parse_settings_json(record->text).ok())
    std::abort();
  return 0;
}
