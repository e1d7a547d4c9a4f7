#pragma once
// What a SoundMode means for files: the folder of its user sounds, the key that names its
// pack, and the mode texts that commands accept.

#include "common/result.h"
#include "settings/settings.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace thudwick {

/// The folder of a mode's user sounds inside the storage folder: storage/<pack name> for the
/// six packs, storage/shuffle, and for custom its path unchanged unless that path is empty
/// or only white space, in which case storage/custom.
std::filesystem::path pack_folder(const SoundMode& mode, const std::filesystem::path& storage_dir);

/// "sexy", "halo", "pain", "combo_hit", "evil_laugh", "fart", "shuffle", or "custom" for every
/// custom mode whatever its path. Equal keys mean the same pack.
std::string_view pack_key(const SoundMode& mode);

/// Turns a mode text (trimmed, ASCII case ignored; "combohit" and "combo_hit" alike) into a
/// mode; custom takes `custom_path` unchanged, or the empty path. An unknown text is the
/// error "Unknown sound mode '<text>'".
Result<SoundMode> parse_sound_mode(std::string_view text,
                                   const std::optional<std::string>& custom_path);

} // namespace thudwick
