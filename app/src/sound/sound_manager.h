#pragma once
// The handle of the sound thread. Every other part of the program reaches sound only through
// it: one-way commands are posted and forgotten, requests wait for the thread's one reply.

#include "common/channel.h"
#include "common/result.h"
#include "settings/settings.h"

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace thudwick {

/// One entry of a pack listing.
struct SoundInfo {
  std::string name;
  bool isBundled = false;
  std::optional<std::string> path; // none for a built-in clip

  /// A user file's entry: its last path component and its whole path, as text. None for a
  /// path without a last component. The file is not opened.
  static std::optional<SoundInfo> from_user_file(const std::filesystem::path& path);

  friend bool operator==(const SoundInfo&, const SoundInfo&) = default;
};

struct SoundCommand {
  struct SetMode {
    SoundMode mode;
  };
  struct Play {
    float volume;
  };
  struct AddSounds {
    SoundMode mode;
    std::vector<std::string> paths;
    /// The new file names.
    std::shared_ptr<std::promise<Result<std::vector<std::string>>>> reply;
  };
  struct ListSounds {
    SoundMode mode;
    std::shared_ptr<std::promise<std::vector<SoundInfo>>> reply;
  };
  struct RemoveSound {
    SoundMode mode;
    std::string file_name;
    std::shared_ptr<std::promise<Result<void>>> reply;
  };
  struct HasSounds {
    SoundMode mode;
    std::shared_ptr<std::promise<bool>> reply;
  };
  struct SelectSound {
    std::optional<std::string> name;
  };

  std::variant<SetMode, Play, AddSounds, ListSounds, RemoveSound, HasSounds, SelectSound> kind;
};

struct SoundThreadOptions; // sound/sound_thread.h

class SoundManager {
public:
  /// Starts the sound thread on the storage folder with the given output and decoder and waits
  /// for its start report. The generator and the console may be left empty for the program's
  /// default (tests: a seeded generator).
  static Result<std::shared_ptr<SoundManager>> create(const std::string& storage_dir,
                                                      SoundThreadOptions options);

  /// A handle over an existing queue: the sound thread's, or a test's own receiver.
  explicit SoundManager(Sender<SoundCommand> sender) : sender_(std::move(sender)) {}

  void play(float volume) const;
  void set_mode(SoundMode mode) const;
  void select_sound(std::optional<std::string> name) const;
  std::vector<SoundInfo> list_pack_sounds(SoundMode mode) const;
  bool has_sounds(SoundMode mode) const;
  Result<void> remove_user_sound(SoundMode mode, std::string file_name) const;
  /// The new file names.
  Result<std::vector<std::string>> add_sounds_to_pack(SoundMode mode,
                                                      std::vector<std::string> paths) const;

private:
  Sender<SoundCommand> sender_;
};

} // namespace thudwick
