#include "main/commands_sound.h"

#include "main/commands_sound_mode.h"
#include "settings/sound_packs.h"
#include "sound/sound_listing.h"
#include "sound/sound_mode.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <utility>

namespace thudwick::commands {

namespace {

// Ordered, since the replies keep their keys in the documented order.
using json = nlohmann::ordered_json;

std::string compact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

/// The page's mode text, read against the custom folder of the settings under their lock.
Result<SoundMode> resolve_under_lock(AppState& state, const std::string& mode) {
  std::lock_guard lock(state.shared_settings->mutex);
  return resolve_sound_mode_arg(state.shared_settings->settings, mode);
}

CommandReply listing_reply(const std::vector<SoundInfo>& listing) {
  json entries = json::array();
  for (const SoundInfo& info : listing)
    entries.push_back(serialize_sound_info(info));
  return CommandReply::json(compact(entries));
}

CommandReply added_reply(Result<std::vector<std::string>> result) {
  if (!result)
    return CommandReply::error(std::move(result).error());
  return CommandReply::json(compact(json(result.value())));
}

CommandReply removed_reply(Result<void> result) {
  if (!result)
    return CommandReply::error(std::move(result).error());
  return CommandReply::null();
}

/// A pack name, which always means the default custom folder for "custom".
Result<SoundMode> pack_name_mode(const std::string& bundle) {
  return parse_sound_mode(bundle, std::nullopt);
}

} // namespace

CommandReply test_sound(AppState& state) {
  state.sound_manager->play(0.7F);
  return CommandReply::null();
}

CommandReply select_sound(AppState& state, std::optional<std::string> name) {
  state.sound_manager->select_sound(std::move(name));
  return CommandReply::null();
}

CommandReply get_pack_sounds(AppState& state, const std::string& mode) {
  Result<SoundMode> resolved = resolve_under_lock(state, mode);
  SoundMode m = resolved ? std::move(resolved).value() : SoundMode::sexy();
  return listing_reply(state.sound_manager->list_pack_sounds(std::move(m)));
}

CommandReply add_sounds_to_pack(AppState& state, const std::string& mode,
                                std::vector<std::string> file_paths) {
  Result<SoundMode> resolved = resolve_under_lock(state, mode);
  if (!resolved)
    return CommandReply::error(std::move(resolved).error());
  return added_reply(
      state.sound_manager->add_sounds_to_pack(std::move(resolved).value(), std::move(file_paths)));
}

CommandReply remove_user_sound(AppState& state, const std::string& mode, std::string file_name) {
  Result<SoundMode> resolved = resolve_under_lock(state, mode);
  if (!resolved)
    return CommandReply::error(std::move(resolved).error());
  return removed_reply(
      state.sound_manager->remove_user_sound(std::move(resolved).value(), std::move(file_name)));
}

CommandReply list_bundles(AppState& state) {
  json entries = json::array();
  for (const SoundModeRow& row : kOwnPackModes) {
    // Custom here is the default custom folder, as its empty path means.
    const auto count = static_cast<std::uint64_t>(
        state.sound_manager->list_pack_sounds(SoundMode::of(row.kind)).size());
    entries.push_back(json::object({{"name", row.folder}, {"count", count}}));
  }
  return CommandReply::json(compact(entries));
}

CommandReply list_bundle_sounds(AppState& state, const std::string& bundle) {
  Result<SoundMode> resolved = pack_name_mode(bundle);
  SoundMode m = resolved ? std::move(resolved).value() : SoundMode::sexy();
  json entries = json::array();
  for (const SoundInfo& info : state.sound_manager->list_pack_sounds(std::move(m)))
    entries.push_back(json::object({{"name", info.name}}));
  return CommandReply::json(compact(entries));
}

CommandReply import_sounds(AppState& state, const std::string& bundle,
                           std::vector<std::string> paths) {
  Result<SoundMode> resolved = pack_name_mode(bundle);
  if (!resolved)
    return CommandReply::error(std::move(resolved).error());
  return added_reply(
      state.sound_manager->add_sounds_to_pack(std::move(resolved).value(), std::move(paths)));
}

CommandReply remove_sound(AppState& state, const std::string& bundle, std::string file_name) {
  Result<SoundMode> resolved = pack_name_mode(bundle);
  if (!resolved)
    return CommandReply::error(std::move(resolved).error());
  return removed_reply(
      state.sound_manager->remove_user_sound(std::move(resolved).value(), std::move(file_name)));
}

CommandReply create_bundle() {
  return CommandReply::error("Custom bundle creation has been replaced by sound packs");
}

CommandReply delete_bundle() {
  return CommandReply::error("Bundled sound packs cannot be deleted");
}

CommandReply rename_bundle() {
  return CommandReply::error("Bundled sound packs cannot be renamed");
}

} // namespace thudwick::commands
