// Sound figures at scale, on real files in a temporary folder: what a playlist rebuild costs
// beside the bare reading of the same files, how long a knock posted right after a mode change
// waits, and how much memory the clips take after many rebuilds.
//
//   thudwick_sound_scale            rebuild and knock figures at 10, 1,000 and 5,000 clips
//   thudwick_sound_scale --memory   resident memory over twelve rebuilds of 5,000 clips, then
//                                   of one sparse 1 GB WAV
//   thudwick_sound_scale --clips n  the rebuild figures of n mixed clips only
//   thudwick_sound_scale --damaged  memory and decoder opens over 1,500 plays of a damaged Ogg
//
// The program's own decoder does the decoding; the output is the tests' recording fake, so the
// figures are the sound thread's own work. Nothing here passes or fails on a number.

#include "platform/linux/linux_platform.h"
#include "sound/sound_manager.h"
#include "sound/sound_player.h"
#include "sound/sound_thread.h"
#include "support/audio_fixtures.h"
#include "support/fake_audio_output.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace thudwick {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::SoundFileFormat;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

/// One stereo clip of each format, about 20 kB each.
std::vector<std::vector<std::uint8_t>> clip_set(bool ogg_only) {
  constexpr int kRate = 44100;
  const auto encode = [](SoundFileFormat format, double seconds) {
    const int frames = static_cast<int>(seconds * kRate);
    return test::encode_sound(test::sine_samples(440.0F, 0.4F, frames, 2, kRate), 2, kRate, format);
  };
  if (ogg_only)
    return {encode(SoundFileFormat::ogg_vorbis, 1.0)};
  return {encode(SoundFileFormat::wav16, 0.12), encode(SoundFileFormat::flac, 0.3),
          encode(SoundFileFormat::ogg_vorbis, 1.0), encode(SoundFileFormat::mp3, 1.0)};
}

const char* extension_of(std::size_t index, bool ogg_only) {
  static const char* const kMixed[] = {"wav", "flac", "ogg", "mp3"};
  return ogg_only ? "ogg" : kMixed[index % 4];
}

/// Writes n clips into `folder`; their bytes in all.
std::size_t write_clips(const fs::path& folder, int n, bool ogg_only) {
  const auto clips = clip_set(ogg_only);
  fs::create_directories(folder);
  std::size_t bytes = 0;
  for (int i = 0; i < n; ++i) {
    const auto& clip = clips[static_cast<std::size_t>(i) % clips.size()];
    std::ofstream out(folder / fmt::format("clip-{:05}.{}", i,
                                           extension_of(static_cast<std::size_t>(i), ogg_only)),
                      std::ios::binary);
    out.write(reinterpret_cast<const char*>(clip.data()),
              static_cast<std::streamsize>(clip.size()));
    bytes += clip.size();
  }
  return bytes;
}

/// The least a rebuild has to do with the folder: list it and read every file whole into memory
/// that stays, so that no round pays for fresh pages (which on a virtual machine would cost more
/// than the reading) and the figure is the reading alone.
class BareReader {
public:
  std::size_t read(const fs::path& folder) {
    std::vector<fs::path> paths;
    for (const auto& entry : fs::directory_iterator(folder))
      paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    held_.resize(std::max(held_.size(), paths.size()));
    std::size_t total = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      const int fd = ::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0)
        continue;
      struct stat info {};
      ::fstat(fd, &info);
      std::vector<std::uint8_t>& bytes = held_[i];
      bytes.resize(static_cast<std::size_t>(info.st_size));
      std::size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
          break;
        done += static_cast<std::size_t>(n);
      }
      ::close(fd);
      total += done;
    }
    return total;
  }

private:
  std::vector<std::vector<std::uint8_t>> held_;
};

void print_scale_row(int clips, bool ogg_only) {
  test::TempDir storage("thudwick-scale");
  write_clips(storage / "custom", clips, ogg_only);
  const int rounds = clips >= 5000 ? 7 : clips >= 1000 ? 15 : 101;

  auto audio = std::make_shared<test::FakeAudio>();
  auto created =
      SoundPlayer::create(storage.path(), audio->factory(), linux_platform().open_decoder,
                          std::mt19937_64(1), [](const std::string&) {});
  if (!created) {
    fmt::print("{:>6} {:<5} not available: {}\n", clips, ogg_only ? "ogg" : "mix", created.error());
    return;
  }
  auto player = std::move(created).value();
  player->set_mode(SoundMode::custom(""));
  // The two in turn, so that a change in the machine's load meets both alike.
  std::vector<double> read_ms;
  std::vector<double> reload_ms;
  std::vector<double> ratios;
  BareReader bare;
  bare.read(storage / "custom");
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    bare.read(storage / "custom");
    read_ms.push_back(ms_since(start));
    start = Clock::now();
    player->reload();
    reload_ms.push_back(ms_since(start));
    ratios.push_back(reload_ms.back() / read_ms.back());
  }
  player.reset();

  // A knock posted right after a mode change, until its sound is handed to the output.
  SoundThreadOptions options;
  auto knock_audio = std::make_shared<test::FakeAudio>();
  options.open_output = knock_audio->factory();
  options.open_decoder = linux_platform().open_decoder;
  options.print = [](const std::string&) {};
  auto manager = SoundManager::create(storage.path().string(), std::move(options));
  std::vector<double> knock_ms;
  if (manager) {
    for (int i = 0; i < std::min(rounds, 15); ++i) {
      const std::size_t before = knock_audio->sinks().size();
      const auto start = Clock::now();
      manager.value()->set_mode(SoundMode::custom(""));
      manager.value()->play(0.9F);
      for (int guard = 0; guard < 200000 && knock_audio->sinks().size() == before; ++guard)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      knock_ms.push_back(ms_since(start));
    }
  }
  fmt::print("{:>6} {:<5} {:>12.3f} {:>12.3f} {:>7.2f} {:>14.2f}\n", clips,
             ogg_only ? "ogg" : "mix", median(read_ms), median(reload_ms), median(ratios),
             median(knock_ms));
}

/// This process's resident and proportional set sizes in MB.
std::pair<double, double> memory_mb() {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string key;
  double rss = 0;
  double pss = 0;
  while (in >> key) {
    double kb = 0;
    if (key == "Rss:" && in >> kb)
      rss = kb / 1024.0;
    else if (key == "Pss:" && in >> kb)
      pss = kb / 1024.0;
    else
      in.ignore(1 << 20, '\n');
  }
  return {rss, pss};
}

void print_memory_row(const char* what, double clip_mb, double base_rss) {
  const auto [rss, pss] = memory_mb();
  fmt::print("{:<34} {:>9.1f} {:>9.1f} {:>11.2f}\n", what, rss, pss,
             clip_mb > 0 ? (rss - base_rss) / clip_mb : 0);
}

void print_memory() {
  test::TempDir storage("thudwick-scale-memory");
  auto audio = std::make_shared<test::FakeAudio>();
  auto created =
      SoundPlayer::create(storage.path(), audio->factory(), linux_platform().open_decoder,
                          std::mt19937_64(1), [](const std::string&) {});
  if (!created) {
    fmt::print("memory figures: not available: {}\n", created.error());
    return;
  }
  auto player = std::move(created).value();
  // 5,000 stereo WAV clips of about 21 kB.
  const auto wav = test::encode_sound(test::sine_samples(440.0F, 0.4F, 5292, 2, 44100), 2, 44100,
                                      SoundFileFormat::wav16);
  fs::create_directories(storage / "many");
  for (int i = 0; i < 5000; ++i) {
    std::ofstream out(storage / "many" / fmt::format("clip-{:05}.wav", i), std::ios::binary);
    out.write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  }
  const double clip_mb = 5000.0 * static_cast<double>(wav.size()) / (1024.0 * 1024.0);
  const double base = memory_mb().first;
  fmt::print("{:<34} {:>9} {:>9} {:>11}\n", "5,000 stereo WAV clips", "RSS MB", "PSS MB",
             "(RSS-base)/clips");
  fmt::print("{:<34} {:>9.1f}\n", "clips' bytes", clip_mb);
  print_memory_row("base (sexy)", clip_mb, base);
  player->set_mode(SoundMode::custom((storage / "many").string()));
  print_memory_row("after 1 rebuild", clip_mb, base);
  player->reload();
  print_memory_row("after 2 rebuilds", clip_mb, base);
  for (int i = 0; i < 10; ++i)
    player->reload();
  print_memory_row("after 12 rebuilds", clip_mb, base);
  for (int i = 0; i < 20; ++i)
    player->play(0.5F);
  print_memory_row("after 20 plays", clip_mb, base);
  player->set_mode(SoundMode::sexy());
  print_memory_row("back in sexy", clip_mb, base);

  // One sparse 1 GB WAV: a header that says so and a hole.
  constexpr std::uint64_t kDataBytes = 1ULL << 30;
  auto header =
      test::encode_sound(test::constant_samples(0.0F, 1, 2), 2, 44100, SoundFileFormat::wav16);
  const fs::path big = storage / "big" / "big.wav";
  fs::create_directories(big.parent_path());
  {
    // RIFF size at 4, data size at 40 in libsndfile's canonical 44-byte header.
    header.resize(44);
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
      for (int b = 0; b < 4; ++b)
        header[at + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(v >> (8 * b));
    };
    put32(4, static_cast<std::uint32_t>(36 + kDataBytes));
    put32(40, static_cast<std::uint32_t>(kDataBytes));
    std::ofstream out(big, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.data()),
              static_cast<std::streamsize>(header.size()));
  }
  fs::resize_file(big, 44 + kDataBytes);
  const double big_mb = static_cast<double>(kDataBytes) / (1024.0 * 1024.0);
  const double big_base = memory_mb().first;
  fmt::print("\n{:<34} {:>9} {:>9} {:>11}\n", "one sparse 1 GB WAV", "RSS MB", "PSS MB",
             "(RSS-base)/clip");
  print_memory_row("base (sexy)", big_mb, big_base);
  player->set_mode(SoundMode::custom(big.parent_path().string()));
  print_memory_row("after 1 rebuild", big_mb, big_base);
  player->reload();
  print_memory_row("after 2 rebuilds", big_mb, big_base);
  player->play(0.5F);
  print_memory_row("playing", big_mb, big_base);
  player->set_mode(SoundMode::sexy());
  print_memory_row("back in sexy", big_mb, big_base);
}

/// A damaged Ogg as the only clip: what 1,500 plays cost in memory, and how often it is decoded.
void print_damaged() {
  test::TempDir storage("thudwick-scale-damaged");
  auto ogg = test::encode_sound(test::sine_samples(440.0F, 0.4F, 44100, 2, 44100), 2, 44100,
                                SoundFileFormat::ogg_vorbis);
  // The first page stands, the headers after it are garbage.
  for (std::size_t i = 80; i < std::min<std::size_t>(ogg.size(), 400); ++i)
    ogg[i] = static_cast<std::uint8_t>(i * 37U);
  fs::create_directories(storage / "custom");
  {
    std::ofstream out(storage / "custom" / "damaged.ogg", std::ios::binary);
    out.write(reinterpret_cast<const char*>(ogg.data()), static_cast<std::streamsize>(ogg.size()));
  }
  auto audio = std::make_shared<test::FakeAudio>();
  int lines = 0;
  std::string line;
  int opens = 0;
  const DecoderFactory decoder = linux_platform().open_decoder;
  auto created = SoundPlayer::create(
      storage.path(), audio->factory(),
      [&](SoundBytes bytes) {
        ++opens;
        return decoder(std::move(bytes));
      },
      std::mt19937_64(1),
      [&](const std::string& text) {
        ++lines;
        line = text;
      });
  if (!created) {
    fmt::print("damaged clip: not available: {}\n", created.error());
    return;
  }
  auto player = std::move(created).value();
  player->set_mode(SoundMode::custom(""));
  opens = 0;
  const double before = memory_mb().first;
  for (int i = 0; i < 1500; ++i)
    player->play(0.5F);
  const double after = memory_mb().first;
  fmt::print("damaged Ogg, 1,500 plays: RSS {:.1f} -> {:.1f} MB, {} decoder opens, {} lines, "
             "the last: {}\n",
             before, after, opens, lines, line);
  // What the plays would cost if each decoded the clip again.
  const SoundBytes bytes = player->playlist()[0].data;
  const double again_before = memory_mb().first;
  for (int i = 0; i < 1500; ++i)
    (void)decoder(bytes);
  fmt::print("the same clip decoded 1,500 times: RSS {:.1f} -> {:.1f} MB\n", again_before,
             memory_mb().first);
}

} // namespace
} // namespace thudwick

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--damaged") == 0) {
    thudwick::print_damaged();
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--memory") == 0) {
    thudwick::print_memory();
    return 0;
  }
  if (argc > 2 && std::strcmp(argv[1], "--clips") == 0) {
    thudwick::print_scale_row(std::atoi(argv[2]), false);
    return 0;
  }
  fmt::print("Playlist rebuild beside the bare reading of the same files (list the folder, read\n"
             "each file whole into memory kept from the round before), the two in turn; medians, "
             "the ratio the median of the rounds'.\n"
             "'knock': a play posted right after a mode change, until its sound is handed to\n"
             "the output (an addition or a removal rebuilds the same way).\n");
  fmt::print("{:>6} {:<5} {:>12} {:>12} {:>7} {:>14}\n", "clips", "kind", "read ms", "rebuild ms",
             "ratio", "knock ms");
  for (bool ogg_only : {false, true})
    for (int clips : {10, 1000, 5000})
      thudwick::print_scale_row(clips, ogg_only);
  return 0;
}
