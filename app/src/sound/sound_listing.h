#pragma once
// Pack listings: the SoundInfo entries, their order and their JSON form.

#include "sound/builtin_sounds.h"
#include "sound/sound_manager.h"

#include <nlohmann/json.hpp>
#include <vector>

namespace thudwick {

/// {"name": ..., "isBundled": ..., "path": ... or null}, keys in that order.
nlohmann::ordered_json serialize_sound_info(const SoundInfo& info);

/// Built-in entries first; within each group by name, byte by byte. Sort stably with it.
bool sound_list_less(const SoundInfo& a, const SoundInfo& b);

/// One built-in entry per clip of the pack, in the pack's order.
std::vector<SoundInfo> builtin_pack_infos(const BuiltinPack& pack);

/// The listing of a mode's pack, in listing order (the files are not opened).
std::vector<SoundInfo> list_pack_sounds(const SoundMode& mode,
                                        const std::filesystem::path& storage_dir);

} // namespace thudwick
