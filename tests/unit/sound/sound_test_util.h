#pragma once
// Shared by the sound tests: a player on a fake output over a temporary storage folder, and
// fixture clips recognisable by their level.

#include "sound/sound_player.h"
#include "support/fake_audio_output.h"
#include "support/fake_decoder.h"
#include "support/result_error.h"
#include "support/temp_dir.h"
#include "support/wav_clips.h"

#include <gtest/gtest.h>

namespace thudwick {

/// An addition's outcome as the new names and the error, so that one assertion can say "no
/// error" or name it.
struct Added {
  std::vector<std::string> names;
  std::optional<std::string> error;
};

inline Added added_of(Result<std::vector<std::string>> result) {
  if (!result)
    return {{}, std::move(result).error()};
  return {std::move(result).value(), std::nullopt};
}

} // namespace thudwick

namespace thudwick::test {

/// Clip k of a fixture set sounds at level k/100, so the fake's first sample names it.
inline float level_of(int k) { return static_cast<float>(k) / 100.0F; }
inline int clip_of(const FakeSinkRecord& sink) {
  return sink.first_samples.empty() ? -1
                                    : static_cast<int>(std::lround(sink.first_samples[0] * 100.0F));
}

inline void write_level_clip(const std::filesystem::path& path, int k) {
  write_file(path, as_string(level_wav(level_of(k))));
}

struct PlayerFixture : ::testing::Test {
  TempDir storage{"thudwick-sound"};
  std::shared_ptr<FakeAudio> audio = std::make_shared<FakeAudio>();
  LineRecorder lines;
  /// Every decoder the player opened.
  std::shared_ptr<DecoderOpens> opens = std::make_shared<DecoderOpens>();
  std::unique_ptr<SoundPlayer> player;

  void start(std::uint64_t seed = 7) {
    auto created =
        SoundPlayer::create(storage.path(), audio->factory(), counted(wav_decoder(), opens),
                            std::mt19937_64(seed), lines.sink());
    ASSERT_TRUE(created) << created.error();
    player = std::move(created).value();
  }
  std::filesystem::path folder(const char* pack) const { return storage / pack; }
  /// Clips 1..n named c1.wav ... in the custom folder, then that mode set.
  void custom_clips(int n) {
    for (int k = 1; k <= n; ++k)
      write_level_clip(storage / "custom" / ("c" + std::to_string(k) + ".wav"), k);
    player->set_mode(SoundMode::custom(""));
  }
  /// The clip numbers of the sinks created from `first` on.
  std::vector<int> played(std::size_t first = 0) const {
    std::vector<int> out;
    const auto sinks = audio->sinks();
    for (std::size_t i = first; i < sinks.size(); ++i)
      out.push_back(clip_of(sinks[i]));
    return out;
  }
};

} // namespace thudwick::test
