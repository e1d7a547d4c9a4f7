#pragma once
// The handle of the sound thread. Every other part of the program reaches sound only through
// it: one-way commands are posted and forgotten, requests wait for the thread's one reply.

#include "common/channel.h"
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

/// Success or an error text.
using SoundResult = std::optional<std::string>; // nullopt = success, else the error
/// The new file names, or an error text.
struct AddSoundsResult {
  std::vector<std::string> names;
  std::optional<std::string> error;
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
    std::shared_ptr<std::promise<AddSoundsResult>> reply;
  };
  struct ListSounds {
    SoundMode mode;
    std::shared_ptr<std::promise<std::vector<SoundInfo>>> reply;
  };
  struct RemoveSound {
    SoundMode mode;
    std::string file_name;
    std::shared_ptr<std::promise<SoundResult>> reply;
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
  /// default (tests: a seeded generator). On failure `error` receives the text and the result
  /// is empty.
  static std::shared_ptr<SoundManager> create(const std::string& storage_dir,
                                              SoundThreadOptions options, std::string& error);

  /// A handle over an existing queue: the sound thread's, or a test's own receiver.
  explicit SoundManager(Sender<SoundCommand> sender) : sender_(std::move(sender)) {}

  void play(float volume) const;
  void set_mode(SoundMode mode) const;
  void select_sound(std::optional<std::string> name) const;
  std::vector<SoundInfo> list_pack_sounds(SoundMode mode) const;
  bool has_sounds(SoundMode mode) const;
  SoundResult remove_user_sound(SoundMode mode, std::string file_name) const;
  AddSoundsResult add_sounds_to_pack(SoundMode mode, std::vector<std::string> paths) const;

private:
  Sender<SoundCommand> sender_;
};

} // namespace thudwick
