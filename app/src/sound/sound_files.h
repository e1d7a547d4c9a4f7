#pragma once
// The audio files of the pack folders: which files count, in which order, and copying a file
// into a pack under a free name.

#include "common/result.h"
#include "platform/decoder.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace thudwick {

/// True when the last component's extension is wav, mp3, ogg or flac in any ASCII case; the
/// content is not looked at, nor whether the file exists.
bool is_supported_audio_file(const std::filesystem::path& path);

/// The folder's own regular files (links followed) that are audio files, ordered by their
/// names byte by byte. Empty when the folder cannot be listed, also when its path holds a NUL.
std::vector<std::filesystem::path> sorted_audio_files(const std::filesystem::path& folder);

/// The entry of `folder` that a name given back from a listing means: the entry of exactly that
/// name when there is one, whatever it is. A listing shows the bytes of a name that are no
/// UTF-8 as replacement characters, so otherwise it is the one audio file of the folder whose
/// name reads so; where two read alike, neither is meant. None for a name no entry can have
/// (a '/', a NUL, empty, "." or "..") and for a folder path holding a NUL.
std::optional<std::filesystem::path> find_listed_entry(const std::filesystem::path& folder,
                                                       std::string_view name);

/// The whole content of a regular file (links followed). A pipe, socket, device or folder is
/// refused before anything is read, also when one took the place of a file listed earlier.
Result<ByteVector> read_regular_file(const std::filesystem::path& path);

/// The n-th other name for a file name that is taken: "<stem>_<n>.<ext>", "sound" for a stem
/// that is empty or not valid text and "wav" for such an extension.
std::string numbered_file_name(std::string_view file_name, std::uint64_t n);

/// Copies an audio file into `folder` under its own name, or "<stem>_<n>.<ext>" with the first
/// n from 1 that is free. Never replaces or writes through anything that exists. Only a
/// regular file (links followed) is copied; a pipe, socket or device is a copy error at once,
/// and so is a source path holding a NUL, which names no file.
/// The copy is written whole to a hidden temporary in `folder` and flushed to disk before it
/// takes its name, so the name never shows a part of a file; a failed copy leaves nothing.
/// The new file's name, or none when the source is no audio file.
Result<std::optional<std::string>> copy_into_pack(const std::filesystem::path& source,
                                                  const std::filesystem::path& folder);

/// The target name whose atomic temporaries (".thudwick-copy." and six letters or digits) hold
/// copies on their way into a pack folder.
inline constexpr std::string_view kCopyTemporaryName = "thudwick-copy";

/// Removes what copies cut short left in `folder`: only this user's regular files under the
/// temporary names of a copy. Call it before anything copies there; returns how many went
/// (none for a folder path holding a NUL, which names no folder).
int remove_copy_leftovers(const std::filesystem::path& folder);

} // namespace thudwick
