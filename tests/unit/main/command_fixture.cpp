#include "command_fixture.h"

#include "common/oneshot.h"
#include "settings/settings_file.h"
#include "support/call_args.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>

namespace thudwick::test {

std::string describe_mode(const SoundMode& mode) {
  if (mode.is_custom())
    return "custom:" + mode.custom_path;
  return sound_mode_kind_name(mode.kind);
}

std::string describe(const DetectorCommand& command) {
  if (const auto* start = std::get_if<DetectorCommand::Start>(&command.kind))
    return fmt::format("Start {} {} {}", detection_mode_name(start->mode), start->sensitivity,
                       start->cooldown_ms);
  return "Stop";
}

ScriptedSoundThread::ScriptedSoundThread(SharedSettingsHandle watched)
    : watched_(std::move(watched)), has_sounds_([](const SoundMode&) { return true; }) {
  auto [tx, rx] = make_channel<SoundCommand>();
  manager_ = std::make_shared<SoundManager>(std::move(tx));
  thread_ = std::thread([this, rx = std::move(rx)]() mutable { run(std::move(rx)); });
}

ScriptedSoundThread::~ScriptedSoundThread() {
  stop_ = true;
  thread_.join();
}

void ScriptedSoundThread::set_has_sounds(std::function<bool(const SoundMode&)> answer) {
  std::lock_guard lock(mutex_);
  has_sounds_ = std::move(answer);
}

std::vector<std::string> ScriptedSoundThread::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<std::string> ScriptedSoundThread::log_after_sync() const {
  manager_->list_pack_sounds(SoundMode::of(SoundMode::Kind::fart));
  auto lines = log();
  if (!lines.empty() && lines.back() == "ListSounds fart")
    lines.pop_back();
  return lines;
}

void ScriptedSoundThread::note(std::string line) {
  std::lock_guard lock(mutex_);
  log_.push_back(std::move(line));
}

void ScriptedSoundThread::run(Receiver<SoundCommand> rx) {
  // Bounded by the owner: the destructor raises the flag and the next wait ends the loop.
  while (!stop_) {
    auto command = rx.recv_for(std::chrono::milliseconds(5));
    if (!command)
      continue;
    std::visit(
        [&](auto& message) {
          using T = std::decay_t<decltype(message)>;
          if constexpr (std::is_same_v<T, SoundCommand::SetMode>) {
            note("SetMode " + describe_mode(message.mode));
          } else if constexpr (std::is_same_v<T, SoundCommand::Play>) {
            note(fmt::format("Play {}", message.volume));
          } else if constexpr (std::is_same_v<T, SoundCommand::SelectSound>) {
            note("SelectSound " + message.name.value_or("<none>"));
          } else if constexpr (std::is_same_v<T, SoundCommand::HasSounds>) {
            const bool locked = !watched_->mutex.try_lock();
            if (!locked)
              watched_->mutex.unlock();
            bool answer = false;
            {
              std::lock_guard lock(mutex_);
              answer = has_sounds_(message.mode);
            }
            note("HasSounds " + describe_mode(message.mode) + (locked ? " locked" : " unlocked"));
            reply(message.reply, answer);
          } else if constexpr (std::is_same_v<T, SoundCommand::ListSounds>) {
            note("ListSounds " + describe_mode(message.mode));
            reply(message.reply, std::vector<SoundInfo>{});
          } else if constexpr (std::is_same_v<T, SoundCommand::AddSounds>) {
            note("AddSounds " + describe_mode(message.mode));
            reply(message.reply, Result<std::vector<std::string>>(std::vector<std::string>{}));
          } else if constexpr (std::is_same_v<T, SoundCommand::RemoveSound>) {
            note("RemoveSound " + describe_mode(message.mode) + " " + message.file_name);
            reply(message.reply, Result<void>{});
          }
        },
        command->kind);
  }
}

ScopedConfigHome::ScopedConfigHome(const std::filesystem::path& home) {
  if (const char* old = std::getenv("XDG_CONFIG_HOME")) // NOLINT(concurrency-mt-unsafe)
    previous_ = old;
  setenv("XDG_CONFIG_HOME", home.c_str(), 1); // NOLINT(concurrency-mt-unsafe)
}

ScopedConfigHome::~ScopedConfigHome() {
  if (previous_)
    setenv("XDG_CONFIG_HOME", previous_->c_str(), 1); // NOLINT(concurrency-mt-unsafe)
  else
    unsetenv("XDG_CONFIG_HOME"); // NOLINT(concurrency-mt-unsafe)
}

CommandHarness::CommandHarness(Settings initial, std::shared_ptr<SoundManager> sound_manager)
    : home("thudwick-commands") {
  config_home = std::make_unique<ScopedConfigHome>(home.path());
  config_dir = home.path() / "com.thudwick.desktop";
  state = std::make_shared<AppState>();
  state->config_dir = config_dir;
  state->shared_settings = std::make_shared<SharedSettings>(std::move(initial));
  if (!sound_manager) {
    scripted_sound = std::make_unique<ScriptedSoundThread>(state->shared_settings);
    sound_manager = scripted_sound->manager();
  }
  state->sound_manager = std::move(sound_manager);
  state->slap_counter = SlapCounter::load(config_dir);
  auto [tx, rx] = make_channel<DetectorCommand>();
  state->detector_tx = std::move(tx);
  detector_rx_ = std::move(rx);
}

CommandHarness::~CommandHarness() {
  // The state goes first so that the scripted thread's queue has no sender left.
  state.reset();
  scripted_sound.reset();
}

CommandReply CommandHarness::invoke(std::string_view command, const nlohmann::json& args) {
  auto reply = invoke_handler(command, test::call_args(args), state.get(), app);
  EXPECT_TRUE(reply.has_value()) << command << " was not handled";
  return reply.value_or(CommandReply::error("not handled"));
}

CommandReply CommandHarness::invoke(std::string_view command, const CallArguments& args) {
  auto reply = invoke_handler(command, args, state.get(), app);
  EXPECT_TRUE(reply.has_value()) << command << " was not handled";
  return reply.value_or(CommandReply::error("not handled"));
}

std::optional<CommandReply> CommandHarness::invoke_without_state(std::string_view command,
                                                                 const nlohmann::json& args) {
  return invoke_handler(command, test::call_args(args), nullptr, app);
}

std::vector<std::string> take_described(Receiver<DetectorCommand>& queue) {
  std::vector<std::string> messages;
  for (int i = 0; i < 1000; ++i) {
    auto message = queue.try_recv();
    if (!message)
      break;
    messages.push_back(describe(*message));
  }
  return messages;
}

std::vector<std::string> CommandHarness::take_detector_messages() {
  // Every post happened before the command returned, so the queue holds all of them now.
  return take_described(detector_rx_);
}

Settings CommandHarness::settings() const {
  std::lock_guard lock(state->shared_settings->mutex);
  return state->shared_settings->settings;
}

nlohmann::json CommandHarness::settings_file() const {
  std::ifstream in(config_dir / "settings.json", std::ios::binary);
  if (!in)
    return nullptr;
  return nlohmann::json::parse(in);
}

void CommandHarness::fill_voice_items() {
  VoiceItemHandles handles;
  voice_items.clear();
  for (auto& handle : handles) {
    auto item = std::make_shared<RecordingCheckItem>();
    voice_items.push_back(item);
    handle = item;
  }
  std::lock_guard lock(state->voice_items.mutex);
  state->voice_items.items = handles;
}

bool CommandHarness::settings_unlocked() const {
  // Asked from another thread: the caller may be the very thread that would hold the mutex.
  auto& mutex = state->shared_settings->mutex;
  return std::async(std::launch::async,
                    [&mutex] {
                      if (!mutex.try_lock())
                        return false;
                      mutex.unlock();
                      return true;
                    })
      .get();
}

std::vector<bool> CommandHarness::voice_marks() const {
  std::vector<bool> marks;
  for (const auto& item : voice_items)
    marks.push_back(item->is_checked());
  return marks;
}

} // namespace thudwick::test
