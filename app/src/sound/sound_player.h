#pragma once
// The state of the sound thread and what it does for each command. Only the sound thread
// touches a SoundPlayer.

#include "common/console.h"
#include "platform/audio_output.h"
#include "platform/decoder.h"
#include "sound/playlist.h"
#include "sound/sound_manager.h"
#include "sound/sound_thread.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace thudwick {

class SoundPlayer {
public:
  /// Creates the storage folder and the seven pack folders, opens the output, and builds the
  /// playlist of sexy; each clip is decoded by `open_decoder` when it plays.
  static Result<std::unique_ptr<SoundPlayer>> create(std::filesystem::path storage_dir,
                                                     const AudioOutputFactory& open_output,
                                                     DecoderFactory open_decoder,
                                                     std::mt19937_64 rng, LineSink print);
  ~SoundPlayer();
  SoundPlayer(const SoundPlayer&) = delete;
  SoundPlayer& operator=(const SoundPlayer&) = delete;

  /// Does what the command asks, replies included.
  void handle(SoundCommand command);

  void set_mode(SoundMode mode);
  void select_sound(std::optional<std::string> name) { selected_name_ = std::move(name); }
  void play(float volume);
  /// Opens, ahead of it, the decoder of the clip the next play will take (the selected one, or
  /// the shuffle bag's next, the bag left as it is), so that the play does not wait for it. Run
  /// while the thread has nothing else to do; a clip that does not decode is marked, and
  /// reported when it is played as before.
  void prepare_next_play();
  /// Builds the playlist of the current mode anew and readies the output for its clips.
  void reload();
  bool has_sounds(const SoundMode& mode) const;
  std::vector<SoundInfo> list_pack_sounds(const SoundMode& mode) const;
  /// The new file names.
  Result<std::vector<std::string>> add_sounds_to_pack(const SoundMode& mode,
                                                      const std::vector<std::string>& paths);
  /// Removes the entry of the mode's pack folder that a listed name means (`find_listed_entry`);
  /// for any other name, "User sound '<name>' not found", and nothing is touched.
  Result<void> remove_user_sound(const SoundMode& mode, const std::string& file_name);

  const SoundMode& current_mode() const { return current_mode_; }
  const std::vector<SoundClip>& playlist() const { return playlist_; }
  const std::vector<std::size_t>& shuffle_bag() const { return shuffle_bag_; }
  const std::optional<std::string>& selected_name() const { return selected_name_; }
  const std::filesystem::path& storage_dir() const { return storage_dir_; }

private:
  SoundPlayer(std::filesystem::path storage_dir, std::unique_ptr<AudioOutput> output,
              DecoderFactory open_decoder, std::mt19937_64 rng, LineSink print);
  SoundClip* next_clip();
  /// The clip next_clip will give, without taking it.
  SoundClip* peek_next_clip();
  /// A fresh bag of every clip's index, shuffled with `rng`.
  std::vector<std::size_t> fresh_bag(std::mt19937_64& rng) const;
  /// Opens the output's streams for the formats of the playlist's clips ahead of their first
  /// sound, learnt from the clips' headers.
  void prepare_output();

  std::filesystem::path storage_dir_;
  LineSink print_;
  std::mt19937_64 rng_;
  DecoderFactory open_decoder_;
  std::unique_ptr<AudioOutput> audio_output_;
  std::vector<SoundClip> playlist_;
  std::vector<std::size_t> shuffle_bag_;
  std::optional<std::string> selected_name_;
  SoundMode current_mode_ = SoundMode::sexy();
  std::unique_ptr<AudioSink> current_sink_;
  /// The decoder opened ahead, and the bytes of the clip it reads: a clip of a rebuilt playlist
  /// holds other bytes, and these cannot be reused while the decoder holds them.
  SoundBytes prepared_bytes_;
  std::unique_ptr<Decoder> prepared_decoder_;
};

} // namespace thudwick
