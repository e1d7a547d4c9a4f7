#include "sound/sound_thread.h"

#include "common/oneshot.h"
#include "sound/sound_player.h"

namespace thudwick {

void complete_sound_thread_options(SoundThreadOptions& options) {
  if (!options.rng) {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    options.rng.emplace(seed);
  }
  if (!options.print)
    options.print = console_line;
}

void sound_thread_main(std::filesystem::path storage_dir,
                       std::shared_ptr<std::promise<SoundStartReport>> start_report,
                       Receiver<SoundCommand> commands, SoundThreadOptions options) {
  complete_sound_thread_options(options);
  {
    std::unique_ptr<SoundPlayer> player;
    std::string error;
    try {
      player = SoundPlayer::create(std::move(storage_dir), options.open_output,
                                   options.open_decoder, *options.rng, options.print, error);
    } catch (...) {
      // The start report is never sent: the waiting caller sees the reply channel close.
      start_report.reset();
    }
    if (start_report) {
      reply(start_report, player ? SoundStartReport{} : SoundStartReport{error});
      start_report.reset();
    }
    if (player) {
      while (auto command = commands.recv())
        player->handle(std::move(*command));
    }
    commands.release();
  }
  if (options.on_exit)
    options.on_exit();
}

} // namespace thudwick
