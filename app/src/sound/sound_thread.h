#pragma once
// The sound thread: its loop, and what a caller may choose about it (the output to play on,
// the shuffle generator, where console lines go). The program takes every default; tests run
// the real thread on a fake output with a seeded generator.

#include "common/channel.h"
#include "common/console.h"
#include "common/result.h"
#include "platform/audio_output.h"
#include "sound/sound_manager.h"

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string>

namespace thudwick {

/// Opens the audio output; the facility's text on failure.
using AudioOutputFactory = std::function<Result<std::unique_ptr<AudioOutput>>()>;

struct SoundThreadOptions {
  /// Default: open_default_audio_output.
  AudioOutputFactory open_output;
  /// Default: std::mt19937_64 seeded from std::random_device.
  std::optional<std::mt19937_64> rng;
  /// Default: console_line.
  LineSink print;
  /// Called on the sound thread as its very last act, after the player and its output are
  /// released (tests wait for it before they stop the sound server).
  std::function<void()> on_exit;
};

/// Fills in every default the caller left empty.
void complete_sound_thread_options(SoundThreadOptions& options);

/// Builds the player on the storage folder, sends the start report and serves commands until
/// every sender of the queue is gone.
void sound_thread_main(std::filesystem::path storage_dir,
                       std::shared_ptr<std::promise<Result<void>>> start_report,
                       Receiver<SoundCommand> commands, SoundThreadOptions options);

} // namespace thudwick
