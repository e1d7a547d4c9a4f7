#pragma once
// A private sound server for tests, PulseAudio or PipeWire with its pulse server (and WirePlumber
// on a session bus of its own): a null sink "out" as the default output and a clocked virtual
// microphone "mic" (fed through the sink "micfeed") as the default input. It listens on a socket
// in a folder of its own; its processes are started and stopped by their pids. It can be stopped
// and started again on the same socket, as a desktop restarts its sound server.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace thudwick::test {

enum class SoundServerKind { pulseaudio, pipewire };
/// "PulseAudio" or "PipeWire", for test names and figures.
const char* sound_server_name(SoundServerKind kind);

class PulseServer {
public:
  /// Starts the server; `ok()` tells whether it came up, `error()` why not.
  explicit PulseServer(SoundServerKind kind = SoundServerKind::pulseaudio);
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  bool ok() const { return !pids_.empty(); }
  SoundServerKind kind() const { return kind_; }
  /// Stops every process of the server by its pid, as a crash or a restart would.
  void stop();
  /// Starts the server again on the same socket; false (and `error()`) when it does not come up.
  bool start();
  /// The environment the server's clients get (PULSE_SERVER and the runtime folders).
  std::vector<std::string> client_environment() const;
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
  bool start_pulseaudio();
  bool start_pipewire();

  SoundServerKind kind_;
  std::filesystem::path dir_;
  std::vector<int> pids_; // in the order started
  std::string error_;
};

} // namespace thudwick::test
