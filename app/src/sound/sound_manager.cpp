#include "sound/sound_manager.h"

#include "common/fatal.h"
#include "common/oneshot.h"
#include "sound/sound_thread.h"

#include <fmt/format.h>
#include <system_error>
#include <thread>

namespace thudwick {

namespace {

std::string unavailable(const char* why) {
  return fmt::format("Sound manager unavailable: {}", why);
}

} // namespace

Result<std::shared_ptr<SoundManager>> SoundManager::create(const std::string& storage_dir,
                                                           SoundThreadOptions options) {
  auto [sender, receiver] = make_channel<SoundCommand>();
  OneShot<Result<void>> start;
  try {
    std::thread(sound_thread_main, std::filesystem::path(storage_dir), std::move(start.sender),
                std::move(receiver), std::move(options))
        .detach();
  } catch (const std::system_error&) {
    fatal_stop("failed to spawn thread");
  }
  auto report = wait_reply(start.receiver);
  if (!report)
    return failure(fmt::format("Failed to initialize sound manager: {}", kRecvOnClosedChannel));
  if (!*report)
    return failure(std::move(*report).error());
  return std::make_shared<SoundManager>(std::move(sender));
}

void SoundManager::play(float volume) const {
  sender_.post(SoundCommand{SoundCommand::Play{volume}});
}

void SoundManager::set_mode(SoundMode mode) const {
  sender_.post(SoundCommand{SoundCommand::SetMode{std::move(mode)}});
}

void SoundManager::select_sound(std::optional<std::string> name) const {
  sender_.post(SoundCommand{SoundCommand::SelectSound{std::move(name)}});
}

std::vector<SoundInfo> SoundManager::list_pack_sounds(SoundMode mode) const {
  OneShot<std::vector<SoundInfo>> channel;
  if (!sender_.post(
          SoundCommand{SoundCommand::ListSounds{std::move(mode), std::move(channel.sender)}}))
    return {};
  return wait_reply(channel.receiver).value_or(std::vector<SoundInfo>{});
}

bool SoundManager::has_sounds(SoundMode mode) const {
  OneShot<bool> channel;
  if (!sender_.post(
          SoundCommand{SoundCommand::HasSounds{std::move(mode), std::move(channel.sender)}}))
    return false;
  return wait_reply(channel.receiver).value_or(false);
}

Result<void> SoundManager::remove_user_sound(SoundMode mode, std::string file_name) const {
  OneShot<Result<void>> channel;
  if (!sender_.post(SoundCommand{SoundCommand::RemoveSound{std::move(mode), std::move(file_name),
                                                           std::move(channel.sender)}}))
    return failure(unavailable(kSendOnClosedChannel));
  auto answer = wait_reply(channel.receiver);
  if (!answer)
    return failure(unavailable(kRecvOnClosedChannel));
  return std::move(*answer);
}

Result<std::vector<std::string>>
SoundManager::add_sounds_to_pack(SoundMode mode, std::vector<std::string> paths) const {
  OneShot<Result<std::vector<std::string>>> channel;
  if (!sender_.post(SoundCommand{
          SoundCommand::AddSounds{std::move(mode), std::move(paths), std::move(channel.sender)}}))
    return failure(unavailable(kSendOnClosedChannel));
  auto answer = wait_reply(channel.receiver);
  if (!answer)
    return failure(unavailable(kRecvOnClosedChannel));
  return std::move(*answer);
}

} // namespace thudwick
