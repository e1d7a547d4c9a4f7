#include "sound/sound_player.h"

#include "common/file_names.h"
#include "common/oneshot.h"
#include "platform/sound_header.h"
#include "settings/sound_packs.h"
#include "sound/sound_files.h"
#include "sound/sound_listing.h"
#include "sound/sound_mode.h"
#include "sound/volume_curve.h"

#include <algorithm>
#include <fmt/format.h>
#include <numeric>
#include <utility>

namespace thudwick {

namespace fs = std::filesystem;

namespace {

template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

} // namespace

SoundPlayer::SoundPlayer(fs::path storage_dir, std::unique_ptr<AudioOutput> output,
                         DecoderFactory open_decoder, std::mt19937_64 rng, LineSink print)
    : storage_dir_(std::move(storage_dir)), print_(std::move(print)), rng_(rng),
      open_decoder_(std::move(open_decoder)), audio_output_(std::move(output)) {}

SoundPlayer::~SoundPlayer() {
  // The sound still playing ends with the player, before its output closes.
  current_sink_.reset();
  audio_output_.reset();
}

Result<std::unique_ptr<SoundPlayer>> SoundPlayer::create(fs::path storage_dir,
                                                         const AudioOutputFactory& open_output,
                                                         DecoderFactory open_decoder,
                                                         std::mt19937_64 rng, LineSink print) {
  std::error_code ec;
  fs::create_directories(storage_dir, ec);
  if (ec)
    return failure(fmt::format("Failed to create sound storage: {}", ec.message()));
  for (const SoundModeRow& pack : kOwnPackModes) {
    fs::create_directories(storage_dir / pack.folder, ec);
    if (ec)
      return failure(
          fmt::format("Failed to create sound pack '{}': {}", pack.folder, ec.message()));
  }
  auto output = open_output();
  if (!output)
    return failure(fmt::format("Failed to open audio output: {}", output.error()));
  std::unique_ptr<SoundPlayer> player(
      new SoundPlayer(std::move(storage_dir), std::move(output).value(), std::move(open_decoder),
                      rng, std::move(print)));
  player->reload();
  return player;
}

void SoundPlayer::handle(SoundCommand command) {
  std::visit(
      Overloaded{
          [&](SoundCommand::SetMode& c) { set_mode(std::move(c.mode)); },
          [&](SoundCommand::Play& c) { play(c.volume); },
          [&](SoundCommand::AddSounds& c) { reply(c.reply, add_sounds_to_pack(c.mode, c.paths)); },
          [&](SoundCommand::ListSounds& c) { reply(c.reply, list_pack_sounds(c.mode)); },
          [&](SoundCommand::RemoveSound& c) {
            reply(c.reply, remove_user_sound(c.mode, c.file_name));
          },
          [&](SoundCommand::HasSounds& c) { reply(c.reply, has_sounds(c.mode)); },
          [&](SoundCommand::SelectSound& c) { select_sound(std::move(c.name)); },
      },
      command.kind);
}

void SoundPlayer::set_mode(SoundMode mode) {
  current_mode_ = std::move(mode);
  selected_name_.reset();
  reload();
}

void SoundPlayer::reload() {
  // The old clips go one by one as the new ones are read, so that the two lists are never held
  // at once (the allocator would keep the room of both for good). Nothing else holds the list
  // meanwhile; a sound still playing holds its own clip's bytes. A decoder opened ahead holds
  // an old clip's, and goes first.
  prepared_decoder_.reset();
  prepared_bytes_.reset();
  playlist_ = build_playlist(current_mode_, storage_dir_, std::exchange(playlist_, {}));
  if (playlist_.empty() && current_mode_.kind != SoundMode::Kind::sexy &&
      current_mode_.kind != SoundMode::Kind::shuffle) {
    print_("Sound mode empty or invalid, falling back to Sexy");
    current_mode_ = SoundMode::sexy();
    playlist_ = build_playlist(current_mode_, storage_dir_);
  }
  shuffle_bag_.clear();
  prepare_output();
}

void SoundPlayer::prepare_output() {
  // Every format the pack's clips come in, once each, as their headers say: opening a decoder
  // per clip would cost many times the reading of the files. A clip whose header says nothing
  // plain readies nothing and gets its stream with its first sound; one that does not decode
  // is reported when it is played.
  std::vector<AudioFormat> formats;
  for (const SoundClip& clip : playlist_) {
    const auto format = read_sound_header(*clip.data).format;
    if (format && std::find(formats.begin(), formats.end(), *format) == formats.end())
      formats.push_back(*format);
  }
  for (const AudioFormat& format : formats)
    audio_output_->prepare(format);
}

bool SoundPlayer::has_sounds(const SoundMode& mode) const {
  if (mode.is_custom())
    return !sorted_audio_files(pack_folder(mode, storage_dir_)).empty();
  return true;
}

std::vector<std::size_t> SoundPlayer::fresh_bag(std::mt19937_64& rng) const {
  std::vector<std::size_t> bag(playlist_.size());
  std::iota(bag.begin(), bag.end(), std::size_t{0});
  if (bag.size() >= 2)
    std::shuffle(bag.begin(), bag.end(), rng);
  return bag;
}

SoundClip* SoundPlayer::next_clip() {
  if (selected_name_) {
    for (auto& clip : playlist_)
      if (clip.name == *selected_name_)
        return &clip;
    return nullptr;
  }
  if (shuffle_bag_.empty())
    shuffle_bag_ = fresh_bag(rng_);
  if (shuffle_bag_.empty())
    return nullptr; // only without any built-in clip
  const std::size_t index = shuffle_bag_.back();
  shuffle_bag_.pop_back();
  return &playlist_[index];
}

SoundClip* SoundPlayer::peek_next_clip() {
  if (selected_name_) {
    for (auto& clip : playlist_)
      if (clip.name == *selected_name_)
        return &clip;
    return nullptr;
  }
  if (!shuffle_bag_.empty())
    return &playlist_[shuffle_bag_.back()];
  // The bag the next play will shuffle, from a copy of the generator: the real one moves on
  // only when that play does, so the order stays what it would have been.
  std::mt19937_64 rng = rng_;
  const std::vector<std::size_t> bag = fresh_bag(rng);
  return bag.empty() ? nullptr : &playlist_[bag.back()];
}

void SoundPlayer::prepare_next_play() {
  SoundClip* clip = peek_next_clip();
  if (!clip || clip->decode_error || (prepared_decoder_ && prepared_bytes_ == clip->data))
    return;
  prepared_decoder_.reset();
  prepared_bytes_.reset();
  auto opened = open_decoder_(clip->data);
  if (!opened) {
    // Reported when it is played, in the words it would have been reported in then.
    clip->decode_error = opened.error();
    return;
  }
  prepared_decoder_ = std::move(opened).value();
  prepared_bytes_ = clip->data;
}

void SoundPlayer::play(float volume) {
  SoundClip* clip = next_clip();
  std::unique_ptr<Decoder> prepared = std::move(prepared_decoder_);
  const SoundBytes prepared_bytes = std::move(prepared_bytes_);
  if (!clip) {
    print_("No sounds available to play");
    return;
  }
  if (clip->decode_error) {
    print_(fmt::format("Failed to decode sound '{}': {}", clip->name, *clip->decode_error));
    return;
  }
  if (!prepared || prepared_bytes != clip->data) {
    // The decoder shares the playlist's bytes: nothing is copied, and the bytes stay as long as
    // either needs them.
    auto opened = open_decoder_(clip->data);
    if (!opened) {
      clip->decode_error = opened.error();
      print_(fmt::format("Failed to decode sound '{}': {}", clip->name, opened.error()));
      return;
    }
    prepared = std::move(opened).value();
  }
  // One step at the output: the new sink, the old one stopped, the volume and the first write.
  auto made =
      audio_output_->play(std::move(prepared), volume_curve(volume) * clip->gain, current_sink_);
  if (!made) {
    print_(fmt::format("Failed to create audio sink: {}", made.error()));
    return;
  }
  current_sink_ = std::move(made).value();
}

std::vector<SoundInfo> SoundPlayer::list_pack_sounds(const SoundMode& mode) const {
  return thudwick::list_pack_sounds(mode, storage_dir_);
}

Result<std::vector<std::string>>
SoundPlayer::add_sounds_to_pack(const SoundMode& mode, const std::vector<std::string>& paths) {
  const fs::path folder = pack_folder(mode, storage_dir_);
  std::error_code ec;
  // A custom folder holding a NUL names no folder; made, it would be the one its path is cut to.
  if (!is_whole_path(folder.native()))
    ec = std::make_error_code(std::errc::invalid_argument);
  else
    fs::create_directories(folder, ec);
  if (ec)
    return failure(fmt::format("Failed to create pack folder: {}", ec.message()));
  std::vector<std::string> names;
  std::string error;
  const auto copy = [&](const fs::path& source) {
    auto copied = copy_into_pack(source, folder);
    if (!copied) {
      error = std::move(copied).error();
      return false;
    }
    if (copied.value())
      names.push_back(std::move(*copied.value()));
    return true;
  };
  for (const auto& text : paths) {
    // A path holding a NUL names nothing, as a missing path does: looked at, it would be the
    // folder or file it is cut to.
    const fs::path source(text);
    std::error_code status_ec;
    if (is_whole_path(text) && fs::is_directory(fs::status(source, status_ec))) {
      for (const auto& file : sorted_audio_files(source))
        if (!copy(file))
          return failure(std::move(error));
    } else if (is_supported_audio_file(source)) {
      if (!copy(source))
        return failure(std::move(error));
    }
  }
  if (pack_key(mode) == pack_key(current_mode_))
    reload();
  return names;
}

Result<void> SoundPlayer::remove_user_sound(const SoundMode& mode, const std::string& file_name) {
  // Only what the pack folder's listing can show: a name that reaches into another folder, or
  // that the system would cut short at a NUL, means no file of the pack and touches none.
  const auto found = find_listed_entry(pack_folder(mode, storage_dir_), file_name);
  std::error_code ec;
  if (!found || !fs::exists(fs::status(*found, ec)))
    return failure(fmt::format("User sound '{}' not found", file_name));
  const fs::path& target = *found;
  // Deleted as a file: a link goes, never what it points to, and a folder stays.
  if (fs::is_directory(fs::symlink_status(target, ec)))
    return failure(fmt::format("Failed to remove sound: {}",
                               std::make_error_code(std::errc::is_a_directory).message()));
  if (!fs::remove(target, ec)) {
    if (!ec)
      ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return failure(fmt::format("Failed to remove sound: {}", ec.message()));
  }
  if (pack_key(mode) == pack_key(current_mode_))
    reload();
  return {};
}

} // namespace thudwick
