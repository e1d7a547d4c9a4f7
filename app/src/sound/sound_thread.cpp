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
                       std::shared_ptr<std::promise<Result<void>>> start_report,
                       Receiver<SoundCommand> commands, SoundThreadOptions options) {
  complete_sound_thread_options(options);
  {
    std::unique_ptr<SoundPlayer> player;
    Result<void> started;
    try {
      auto created = SoundPlayer::create(std::move(storage_dir), options.open_output,
                                         options.open_decoder, *options.rng, options.print);
      if (created)
        player = std::move(created).value();
      else
        started = failure(std::move(created).error());
    } catch (...) {
      // The start report is never sent: the waiting caller sees the reply channel close, so
      // only this line tells why.
      options.print("Sound thread failed to start: " + current_exception_text());
      start_report.reset();
    }
    if (start_report) {
      reply(start_report, std::move(started));
      start_report.reset();
    }
    if (player) {
      for (;;) {
        auto command = commands.try_recv();
        if (!command) {
          // Nothing waiting: what the next play needs is readied now rather than on its road.
          player->prepare_next_play();
          command = commands.recv();
        }
        if (!command)
          break;
        player->handle(std::move(*command));
      }
    }
    commands.release();
  }
  if (options.on_exit)
    options.on_exit();
}

} // namespace thudwick
