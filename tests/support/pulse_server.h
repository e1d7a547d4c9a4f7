#pragma once
// A private PulseAudio daemon for tests: a null sink "out" as the default output and a clocked
// virtual microphone "mic" (fed through the sink "micfeed") as the default input. It listens
// on a socket in a folder of its own, is started by its pid and stopped by its pid.

#include <chrono>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

namespace thudwick::test {

class PulseServer {
public:
  /// Starts the daemon; `ok()` tells whether it came up, `error()` why not.
  PulseServer();
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  bool ok() const { return pid_ > 0; }
  const std::string& error() const { return error_; }
  /// The value for PULSE_SERVER, "unix:<folder>/native".
  std::string server() const;
  const std::filesystem::path& runtime_dir() const { return dir_; }

  /// Points this process's libpulse clients at the daemon (PULSE_SERVER and friends).
  void use_in_this_process() const;

  /// Records the output's monitor (48 kHz stereo float) while `action` runs plus `tail`;
  /// returns interleaved samples.
  std::vector<float> record_output(const std::function<void()>& action,
                                   std::chrono::milliseconds tail) const;

  /// Plays mono 48 kHz float samples into the virtual microphone; returns when written.
  /// The player buffers `latency` ahead: at 10 ms a busy machine makes it run dry now and
  /// then, which puts short silences into long sounds.
  bool play_into_mic(const std::vector<float>& samples,
                     std::chrono::milliseconds latency = std::chrono::milliseconds(10)) const;

private:
  std::filesystem::path dir_;
  int pid_ = -1;
  std::string error_;
};

} // namespace thudwick::test
