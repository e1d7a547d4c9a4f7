#pragma once
// Sounds for the microphone detector's tests and benchmark, as mono 48 kHz float samples: a
// knock, silence, a steady tone, and speech spoken by espeak-ng at test time.

#include "support/temp_dir.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace thudwick::test {

inline constexpr int kMicRate = 48000;

inline std::vector<float> silence_ms(int ms) {
  return std::vector<float>(static_cast<std::size_t>(kMicRate / 1000 * ms), 0.0F);
}

/// A knock: 4 ms of sharp noise, up to ±0.9.
inline std::vector<float> knock_burst(std::uint32_t seed = 12345) {
  std::vector<float> samples(static_cast<std::size_t>(kMicRate / 1000 * 4));
  for (auto& s : samples) {
    seed = seed * 1664525U + 1013904223U;
    s = 0.9F * (static_cast<float>(seed >> 8) / static_cast<float>(1U << 24) * 2.0F - 1.0F);
  }
  return samples;
}

/// A steady sine, faded in and out over `fade_ms`: a tone switched on at full level in one
/// buffer is as sudden as a knock.
inline std::vector<float> tone_ms(int ms, float hz, float amplitude, int fade_ms = 50) {
  std::vector<float> samples(static_cast<std::size_t>(kMicRate / 1000 * ms));
  const std::size_t fade = std::min<std::size_t>(
      static_cast<std::size_t>(kMicRate / 1000 * fade_ms), samples.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::size_t edge = std::min(i, samples.size() - 1 - i);
    const float gain = edge >= fade
                           ? 1.0F
                           : 0.5F - 0.5F * std::cos(3.14159265F * static_cast<float>(edge) /
                                                    static_cast<float>(fade));
    samples[i] =
        gain * amplitude * std::sin(2.0F * 3.14159265F * hz * static_cast<float>(i) / kMicRate);
  }
  return samples;
}

inline void append(std::vector<float>& to, const std::vector<float>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

/// Runs a program to its end; true when it exits with 0.
inline bool run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/// A sentence spoken by espeak-ng, resampled by sox to 48 kHz mono float, at the level of
/// talk near a laptop: peaks at 0.15 (-16.5 dBFS), its loudest 10 ms at an RMS of about 0.05.
/// (Louder speech whose 10 ms RMS passes the sensitivity is peaky enough to count as a knock
/// once the noise floor has settled in a quiet room.)
inline std::optional<std::vector<float>> speech(const TempDir& dir) {
  const auto wav = (dir / "speech.wav").string();
  const auto raw = (dir / "speech.f32").string();
  if (!run_program({"espeak-ng", "-w", wav,
                    "Hello, can you hear me? The quick brown fox jumps over the lazy dog."}))
    return std::nullopt;
  if (!run_program({"sox", wav, "-t", "raw", "-r", "48000", "-c", "1", "-e", "floating-point", "-b",
                    "32", raw}))
    return std::nullopt;
  std::ifstream in(raw, std::ios::binary);
  std::vector<float> samples;
  float s;
  while (in.read(reinterpret_cast<char*>(&s), sizeof s))
    samples.push_back(s);
  float peak = 0;
  for (float v : samples)
    peak = std::max(peak, std::fabs(v));
  if (samples.empty() || peak <= 0)
    return std::nullopt;
  for (float& v : samples)
    v *= 0.15F / peak;
  return samples;
}

} // namespace thudwick::test
