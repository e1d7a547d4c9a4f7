#include "sound/sound_listing.h"

#include "sound/sound_files.h"
#include "sound/sound_mode.h"
#include "sound/sound_text.h"

#include <algorithm>

namespace thudwick {

namespace fs = std::filesystem;

std::optional<SoundInfo> SoundInfo::from_user_file(const fs::path& path) {
  const auto name = last_path_component(path.native());
  if (!name)
    return std::nullopt;
  return SoundInfo{lossy_utf8(*name), false, path_text(path)};
}

nlohmann::ordered_json serialize_sound_info(const SoundInfo& info) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["name"] = info.name;
  json["isBundled"] = info.isBundled;
  json["path"] = info.path ? nlohmann::ordered_json(*info.path) : nlohmann::ordered_json(nullptr);
  return json;
}

bool sound_list_less(const SoundInfo& a, const SoundInfo& b) {
  if (a.isBundled != b.isBundled)
    return a.isBundled;
  return a.name < b.name;
}

std::vector<SoundInfo> builtin_pack_infos(const BuiltinPack& pack) {
  std::vector<SoundInfo> infos;
  infos.reserve(pack.sounds.size());
  for (const auto& sound : pack.sounds)
    infos.push_back(SoundInfo{std::string(sound.name), true, std::nullopt});
  return infos;
}

namespace {

void append_user_infos(std::vector<SoundInfo>& infos, const fs::path& folder) {
  for (const auto& path : sorted_audio_files(folder))
    if (auto info = SoundInfo::from_user_file(path))
      infos.push_back(std::move(*info));
}

void append(std::vector<SoundInfo>& to, std::vector<SoundInfo> from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

} // namespace

std::vector<SoundInfo> list_pack_sounds(const SoundMode& mode, const fs::path& storage_dir) {
  std::vector<SoundInfo> infos;
  if (mode.kind == SoundMode::Kind::shuffle) {
    for (const auto& pack : builtin_packs())
      append(infos, builtin_pack_infos(pack));
    for (const auto& pack : builtin_packs())
      append_user_infos(infos, storage_dir / std::string(pack.name));
  } else if (mode.is_custom()) {
    append_user_infos(infos, pack_folder(mode, storage_dir));
  } else if (const BuiltinPack* pack = builtin_pack(mode.kind)) {
    append(infos, builtin_pack_infos(*pack));
    append_user_infos(infos, pack_folder(mode, storage_dir));
  }
  std::stable_sort(infos.begin(), infos.end(), sound_list_less);
  return infos;
}

} // namespace thudwick
