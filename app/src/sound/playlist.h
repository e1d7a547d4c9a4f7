#pragma once
// The playlist of a sound mode: which clips it plays, with which gain, in which order.

#include "platform/decoder.h"
#include "settings/settings.h"
#include "sound/builtin_sounds.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace thudwick {

/// One playlist entry: the clip's file name, its encoded bytes (the playlist's own copy, shared
/// read-only with the decoders that play it) and the gain of the pack it comes from.
struct SoundClip {
  std::string name;
  SoundBytes data;
  float gain = 1.0F;
  /// The decoder's text once the clip has failed to decode: the same bytes fail again, so later
  /// plays report it without decoding. A rebuilt playlist starts without it.
  std::optional<std::string> decode_error;

  static SoundClip from_builtin(const BuiltinSound& sound, float gain);
  /// Reads the whole file; none when it cannot be read or the path names no file.
  static std::optional<SoundClip> from_user_file(const std::filesystem::path& path, float gain);
};

/// A pack mode: its built-in clips, then its folder's user files. Shuffle: the built-in clips
/// of all six packs, then the user files of the six pack folders, each with its pack's gain.
/// Custom: the files of its folder with gain 1.0. Unreadable files are left out. The clips of
/// `previous`, the list the new one replaces, are released as the new ones are read.
std::vector<SoundClip> build_playlist(const SoundMode& mode,
                                      const std::filesystem::path& storage_dir,
                                      std::vector<SoundClip> previous = {});

} // namespace thudwick
