#pragma once
// The sound thread: its loop, and what a caller gives it (the output to play on and the decoder
// of its clips) or may choose (the shuffle generator, where console lines go). The program hands
// in its platform's output and decoder; tests run the real thread on a fake output and decoder
// with a seeded generator.

#include "common/channel.h"
#include "common/console.h"
#include "common/result.h"
#include "platform/audio_output.h"
#include "platform/decoder.h"
#include "sound/sound_manager.h"

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string>

namespace thudwick {

struct SoundThreadOptions {
  /// Required: opens the output the thread plays on.
  AudioOutputFactory open_output;
  /// Required: decodes each clip as it is played.
  DecoderFactory open_decoder;
  /// Default: std::mt19937_64 seeded from std::random_device.
  std::optional<std::mt19937_64> rng;
  /// Default: console_line.
  LineSink print;
  /// Called on the sound thread as its very last act, after the player and its output are
  /// released (tests wait for it before they stop the sound server).
  std::function<void()> on_exit;
};

/// Fills in every default the caller left empty (the output and the decoder have none).
void complete_sound_thread_options(SoundThreadOptions& options);

/// Builds the player on the storage folder, sends the start report and serves commands until
/// every sender of the queue is gone.
void sound_thread_main(std::filesystem::path storage_dir,
                       std::shared_ptr<std::promise<Result<void>>> start_report,
                       Receiver<SoundCommand> commands, SoundThreadOptions options);

} // namespace thudwick
