#include "support/pulse_server.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace thudwick::test {

namespace {

using namespace std::chrono_literals;

std::vector<std::string> environment_with(const std::string& server, const std::string& runtime) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    // An earlier server's folders, left by use_in_this_process, would steer this one's socket.
    if (entry.rfind("PULSE_SERVER=", 0) == 0 || entry.rfind("XDG_RUNTIME_DIR=", 0) == 0 ||
        entry.rfind("PULSE_RUNTIME_PATH=", 0) == 0)
      continue;
    env.push_back(entry);
  }
  env.push_back("PULSE_SERVER=" + server);
  env.push_back("XDG_RUNTIME_DIR=" + runtime);
  return env;
}

/// The texts as the null-terminated array exec takes; valid while `texts` lives.
std::vector<char*> c_strings(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (const auto& text : texts)
    out.push_back(const_cast<char*>(text.c_str()));
  out.push_back(nullptr);
  return out;
}

/// Starts a program with its stdin/stdout/stderr on the given descriptors (-1: /dev/null).
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in_fd,
            int out_fd, int err_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int fds[3] = {in_fd, out_fd, err_fd};
  for (int target = 0; target < 3; ++target) {
    if (fds[target] >= 0)
      posix_spawn_file_actions_adddup2(&actions, fds[target], target);
    else
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                       target == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  std::vector<char*> args = c_strings(argv);
  std::vector<char*> envp = c_strings(env);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

/// Starts the daemon with its output on `log_fd`. It gets SIGTERM when the thread that started it
/// ends, so a test process that aborts or is killed does not leave it behind. (Every fixture
/// starts its server on the test's main thread, which lives as long as the process.)
pid_t spawn_daemon(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   int log_fd) {
  // Everything the child needs is made before the fork: after it only async-signal-safe calls.
  std::vector<char*> args = c_strings(argv);
  std::vector<char*> envp = c_strings(env);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0)
    return pid;
  if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)
    _exit(127);
  const int null_fd = open("/dev/null", O_RDWR);
  const int out = log_fd >= 0 ? log_fd : null_fd;
  if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0)
    _exit(127);
  execvpe(args[0], args.data(), envp.data());
  _exit(127);
}

int wait_exit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool alive(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == 0;
}

} // namespace

const char* sound_server_name(SoundServerKind kind) {
  return kind == SoundServerKind::pipewire ? "PipeWire" : "PulseAudio";
}

PulseServer::PulseServer(SoundServerKind kind) : kind_(kind) {
  // A recorder or player that dies must not take the test down with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  char pattern[] = "/tmp/thudwick-pulse-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    error_ = "mkdtemp failed";
    return;
  }
  dir_ = pattern;
  start();
}

PulseServer::~PulseServer() {
  stop();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

void PulseServer::stop() {
  // The last started first: the pulse layer before the graph, the bus last.
  for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) {
    const pid_t pid = *it;
    kill(pid, SIGTERM);
    for (int attempt = 0; attempt < 100 && alive(pid); ++attempt)
      std::this_thread::sleep_for(20ms);
    if (alive(pid))
      kill(pid, SIGKILL);
    wait_exit(pid);
  }
  pids_.clear();
}

bool PulseServer::start() {
  if (dir_.empty() || !pids_.empty())
    return !pids_.empty();
  error_.clear();
  const bool up = kind_ == SoundServerKind::pipewire ? start_pipewire() : start_pulseaudio();
  if (!up)
    stop();
  return up;
}

std::vector<std::string> PulseServer::client_environment() const {
  if (kind_ == SoundServerKind::pulseaudio)
    return environment_with(server(), dir_.string());
  return environment_with(server(), (dir_ / "run").string());
}

namespace {

/// Bounded wait until the pulse protocol answers, while every process started lives.
bool answers(const std::vector<int>& pids, const std::vector<std::string>& env, std::string& error,
             const char* name) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    for (const int pid : pids)
      if (!alive(pid)) {
        error = std::string(name) + " exited during start-up";
        return false;
      }
    const pid_t probe = spawn({"pactl", "info"}, env, -1, -1, -1);
    if (probe > 0 && wait_exit(probe) == 0)
      return true;
    std::this_thread::sleep_for(50ms);
  }
  error = std::string(name) + " did not answer within 10 s";
  return false;
}

bool run_quietly(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  const pid_t pid = spawn(argv, env, -1, -1, -1);
  return pid > 0 && wait_exit(pid) == 0;
}

/// What a short command prints on its standard output, trimmed; empty when it fails.
std::string output_of(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    return {};
  const pid_t pid = spawn(argv, env, -1, fds[1], -1);
  close(fds[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n = 0; (n = read(fds[0], buffer, sizeof buffer)) > 0 && text.size() < 4096;)
    text.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  if (pid <= 0 || wait_exit(pid) != 0)
    return {};
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text;
}

} // namespace

bool PulseServer::start_pulseaudio() {
  {
    std::ofstream script(dir_ / "test.pa");
    script << "load-module module-native-protocol-unix auth-anonymous=1 socket="
           << (dir_ / "native").string() << "\n"
           << "load-module module-null-sink sink_name=out format=float32le rate=48000 channels=2 "
              "norewinds=1 "
              "sink_properties=device.description=NullOut\n"
           << "load-module module-null-sink sink_name=micfeed format=float32le rate=48000 "
              "channels=1 norewinds=1 "
              "sink_properties=device.description=MicFeed\n"
           << "load-module module-remap-source source_name=mic master=micfeed.monitor "
              "source_properties=device.description=VirtualMic\n"
           << "set-default-sink out\nset-default-source mic\n";
  }
  const auto env = client_environment();
  const int log = open((dir_ / "pulse.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  const pid_t pid =
      spawn_daemon({"pulseaudio", "--daemonize=no", "--system=false", "--disallow-exit",
                    "--exit-idle-time=-1", "-n", "-F", (dir_ / "test.pa").string(),
                    "--log-target=file:" + (dir_ / "pulse.log").string()},
                   env, log);
  if (log >= 0)
    close(log);
  if (pid <= 0) {
    error_ = "could not start pulseaudio";
    return false;
  }
  pids_.push_back(pid);
  return answers(pids_, env, error_, "pulseaudio");
}

bool PulseServer::start_pipewire() {
  namespace fs = std::filesystem;
  const fs::path run = dir_ / "run";
  const fs::path config = dir_ / "config";
  std::error_code ec;
  for (const fs::path& folder :
       {run, config / "pipewire" / "pipewire.conf.d", dir_ / "state", dir_ / "home"})
    fs::create_directories(folder, ec);
  fs::permissions(run, fs::perms::owner_all, ec);
  {
    // Two null sinks, and the microphone as a loopback whose capture side listens to "micfeed".
    std::ofstream conf(config / "pipewire" / "pipewire.conf.d" / "10-virtual.conf");
    conf << R"(context.objects = [
  { factory = adapter
    args = { factory.name = support.null-audio-sink node.name = "out" node.description = "NullOut"
             media.class = "Audio/Sink" audio.position = [ FL FR ] audio.rate = 48000 } }
  { factory = adapter
    args = { factory.name = support.null-audio-sink node.name = "micfeed"
             node.description = "MicFeed" media.class = "Audio/Sink" audio.position = [ MONO ]
             audio.rate = 48000 } }
]
context.modules = [
  { name = libpipewire-module-loopback
    args = { node.description = "VirtualMic"
             capture.props = { node.name = "mic.capture" target.object = "micfeed"
                               stream.capture.sink = true node.passive = true
                               audio.position = [ MONO ] }
             playback.props = { node.name = "mic" node.description = "VirtualMic"
                                media.class = "Audio/Source" audio.position = [ MONO ] } } }
]
)";
  }
  auto env = client_environment();
  for (const std::string& entry :
       {"PIPEWIRE_RUNTIME_DIR=" + run.string(), "XDG_CONFIG_HOME=" + config.string(),
        "XDG_STATE_HOME=" + (dir_ / "state").string(), "HOME=" + (dir_ / "home").string(),
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (run / "bus").string()}) {
    const std::string key = entry.substr(0, entry.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.rfind(key, 0) == 0; });
    env.push_back(entry);
  }
  const int log = open((dir_ / "pipewire.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  const auto daemon = [&](std::vector<std::string> argv) {
    const pid_t pid = spawn_daemon(argv, env, log);
    if (pid > 0)
      pids_.push_back(pid);
    return pid > 0;
  };
  const auto wait_for_file = [&](const fs::path& path) {
    for (int attempt = 0; attempt < 200; ++attempt) {
      if (fs::exists(path, ec))
        return true;
      if (!alive(pids_.back()))
        return false;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  bool up = daemon({"dbus-daemon", "--session", "--nofork",
                    "--address=unix:path=" + (run / "bus").string()}) &&
            wait_for_file(run / "bus");
  up = up && daemon({"pipewire"}) && wait_for_file(run / "pipewire-0");
  up = up && daemon({"wireplumber"}) && daemon({"pipewire-pulse"});
  if (log >= 0)
    close(log);
  if (!up) {
    error_ = "could not start PipeWire (see " + (dir_ / "pipewire.out").string() + ")";
    return false;
  }
  if (!answers(pids_, env, error_, "pipewire-pulse"))
    return false;
  // The devices appear once WirePlumber has seen them; until then the defaults cannot be set.
  for (int attempt = 0; attempt < 200; ++attempt) {
    // The pulse layer takes the new defaults a moment after it answers: ask until it says them.
    if (run_quietly({"pactl", "set-default-sink", "out"}, env) &&
        run_quietly({"pactl", "set-default-source", "mic"}, env) &&
        output_of({"pactl", "get-default-sink"}, env) == "out" &&
        output_of({"pactl", "get-default-source"}, env) == "mic")
      return true;
    std::this_thread::sleep_for(50ms);
  }
  error_ = "PipeWire's devices did not appear within 10 s";
  return false;
}

std::string PulseServer::server() const {
  if (kind_ == SoundServerKind::pipewire)
    return "unix:" + (dir_ / "run" / "pulse" / "native").string();
  return "unix:" + (dir_ / "native").string();
}

void PulseServer::use_in_this_process() const {
  setenv("PULSE_SERVER", server().c_str(), 1);
  setenv("PULSE_RUNTIME_PATH",
         (kind_ == SoundServerKind::pipewire ? dir_ / "run" / "pulse" : dir_).c_str(), 1);
}

std::vector<float> PulseServer::record_output(const std::function<void()>& action,
                                              std::chrono::milliseconds tail) const {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) // a child must not hold the other end open
    return {};
  // parec drops what it records while its last block is still waiting to be written out: a
  // pipe that holds seconds rather than a fraction of one rides out a reader held up by a busy
  // machine. (A failure leaves the default size.)
  fcntl(pipe_fds[0], F_SETPIPE_SZ, 1 << 20);
  const auto env = client_environment();
  const pid_t pid = spawn({"parec", "-d", "out.monitor", "--format=float32le", "--rate=48000",
                           "--channels=2", "--latency-msec=10", "--raw"},
                          env, -1, pipe_fds[1], -1);
  close(pipe_fds[1]);
  std::vector<char> bytes;
  std::mutex mutex;
  std::condition_variable first_bytes;
  bool recording = false;
  std::thread reader([&] {
    char buffer[8192];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
      bytes.insert(bytes.end(), buffer, buffer + n);
      if (!recording) {
        std::lock_guard lock(mutex);
        recording = true;
        first_bytes.notify_all();
      }
    }
    std::lock_guard lock(mutex);
    recording = true; // ended without a byte: nothing to wait for
    first_bytes.notify_all();
  });
  // The monitor of an idle null sink streams silence, so the first bytes say the recorder is
  // connected: only then may the action make sound. Bounded for a recorder that never starts.
  {
    std::unique_lock lock(mutex);
    first_bytes.wait_for(lock, 10s, [&] { return recording; });
  }
  action();
  std::this_thread::sleep_for(tail);
  if (pid > 0) {
    kill(pid, SIGTERM);
    wait_exit(pid);
  }
  reader.join();
  close(pipe_fds[0]);
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

bool PulseServer::play_into_mic(const std::vector<float>& samples,
                                std::chrono::milliseconds latency) const {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) // a child must not hold the other end open
    return false;
  const auto env = client_environment();
  const pid_t pid =
      spawn({"pacat", "-p", "-d", "micfeed", "--format=float32le", "--rate=48000", "--channels=1",
             "--raw", "--latency-msec=" + std::to_string(latency.count())},
            env, pipe_fds[0], -1, -1);
  close(pipe_fds[0]);
  const char* data = reinterpret_cast<const char*>(samples.data());
  std::size_t left = samples.size() * sizeof(float);
  while (left > 0) {
    const ssize_t n = write(pipe_fds[1], data, left);
    if (n <= 0)
      break;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  close(pipe_fds[1]);
  return pid > 0 && wait_exit(pid) == 0 && left == 0;
}

} // namespace thudwick::test
