#include "sound/playlist.h"

#include "sound/sound_files.h"
#include "sound/sound_mode.h"
#include "sound/sound_text.h"

namespace thudwick {

namespace fs = std::filesystem;

SoundClip SoundClip::from_builtin(const BuiltinSound& sound, float gain) {
  return {std::string(sound.name), share_bytes(sound.data), gain, std::nullopt};
}

std::optional<SoundClip> SoundClip::from_user_file(const fs::path& path, float gain) {
  const auto name = last_path_component(path.native());
  if (!name)
    return std::nullopt;
  // Only a regular file: a pipe put in place of a listed file would block the sound thread.
  auto data = read_regular_file(path);
  if (!data)
    return std::nullopt;
  return SoundClip{lossy_utf8(*name), share_bytes(std::move(data).value()), gain, std::nullopt};
}

namespace {

/// The new list being built, and what is left of the list it replaces.
struct Rebuild {
  std::vector<SoundClip> playlist;
  std::vector<SoundClip> previous;
  std::size_t released = 0;

  /// Lets go of one old clip before a new one is made, oldest first: the allocator hands the
  /// room of the one to the other instead of giving it back to the system and taking it again
  /// (which costs a page fault per page), and the two lists are never held whole at once.
  void release_one() {
    if (released < previous.size())
      previous[released++] = SoundClip{};
  }
};

void append_builtin(Rebuild& rebuild, const BuiltinPack& pack) {
  for (const auto& sound : pack.sounds) {
    rebuild.release_one();
    rebuild.playlist.push_back(SoundClip::from_builtin(sound, pack.gain));
  }
}

void append_user_files(Rebuild& rebuild, const fs::path& folder, float gain) {
  for (const auto& path : sorted_audio_files(folder)) {
    rebuild.release_one();
    if (auto clip = SoundClip::from_user_file(path, gain))
      rebuild.playlist.push_back(std::move(*clip));
  }
}

} // namespace

std::vector<SoundClip> build_playlist(const SoundMode& mode, const fs::path& storage_dir,
                                      std::vector<SoundClip> previous) {
  Rebuild rebuild{{}, std::move(previous)};
  if (mode.kind == SoundMode::Kind::shuffle) {
    for (const auto& pack : builtin_packs())
      append_builtin(rebuild, pack);
    for (const auto& pack : builtin_packs())
      append_user_files(rebuild, storage_dir / std::string(pack.name), pack.gain);
  } else if (mode.is_custom()) {
    append_user_files(rebuild, pack_folder(mode, storage_dir), 1.0F);
  } else if (const BuiltinPack* pack = builtin_pack(mode.kind)) {
    append_builtin(rebuild, *pack);
    append_user_files(rebuild, pack_folder(mode, storage_dir), pack->gain);
  }
  return std::move(rebuild.playlist);
}

} // namespace thudwick
