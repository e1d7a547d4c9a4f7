// Feeds arbitrary calls to the page's side of the program as the shell hands them over: the
// first byte picks one of the 25 commands or a built-in operation, the rest is the arguments'
// text, read the way the shell reads it. The commands run against a live sound thread on a
// folder of the run's own (with an output that plays nothing), so adding and removing sounds
// reach the file system. Every reply that resolves must be one bounded JSON value, and the
// record must still write and read back whole.
//
// "$ROOT" in the input stands for the run's folder, which holds a file "a.wav" to add and the
// folder "mine" to use as a custom sound folder.
//
// The run works as whoever starts it, often root: a custom sound folder that the input points
// outside the run's own folder is put back inside it before every call, so that no removal or
// copy ever touches another folder of the machine.
#include "common/bounded_json.h"
#include "context/access_rules.h"
#include "context/settings_window_grants.h"
#include "main/invoke_handler.h"
#include "platform/linux/linux_platform.h"
#include "settings/settings_file.h"
#include "settings/settings_json.h"
#include "sound/sound_thread.h"

#include "../tests/support/command_names.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace {

using namespace thudwick;
namespace fs = std::filesystem;

class NullHandle : public AppHandle {
public:
  void emit_event(std::string_view, std::string_view payload) override {
    // Every payload the program sends is a JSON value the page can read.
    if (!is_bounded_json(payload))
      std::abort();
  }
};

class SilentSink : public AudioSink {
public:
  void set_volume(float) override {}
  bool append(std::unique_ptr<Decoder>) override { return true; }
  void stop() override {}
};

class SilentOutput : public AudioOutput {
public:
  Result<std::unique_ptr<AudioSink>> create_sink(const AudioFormat&) override {
    return std::unique_ptr<AudioSink>(std::make_unique<SilentSink>());
  }
};

// Built-in operations: what of them runs without the Qt shell (the reading of the arguments,
// the access check, the event payload's text, the link check).
constexpr std::array<std::string_view, 8> kBuiltinNames = {
    "event.emit",       "event.emit_to", "event.listen", "shell.open",
    "window.set_title", "path.join",     "dialog.open",  "webview.internal_toggle_devtools",
};
// The commands first: the first 22 keep the order of the seeds' first bytes.
constexpr std::size_t kCommandCount = test::kCommandNames.size();
constexpr auto kNames = [] {
  std::array<std::string_view, kCommandCount + kBuiltinNames.size()> names{};
  const auto next =
      std::copy(test::kCommandNames.begin(), test::kCommandNames.end(), names.begin());
  std::copy(kBuiltinNames.begin(), kBuiltinNames.end(), next);
  return names;
}();

struct World {
  fs::path root;
  AppState state;
  AccessRules rules = settings_window_access_rules(true);
  // The capability commands read this machine's sensors and ports, as in the program.
  MachineSources machine = MachineSources::from_platform(linux_platform());
};

World& world() {
  static World* w = [] {
    std::string pattern = (fs::temp_directory_path() / "thudwick-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
      std::abort();
    // settings.json and slap_count.txt go to the run's own folder too.
    setenv("XDG_CONFIG_HOME", pattern.c_str(), 1);
    auto* created = new World();
    created->root = fs::path(pattern);
    // libFuzzer ends the run with exit(); the folder and the copies in it go with it.
    static fs::path to_remove = created->root;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(to_remove, ignored);
    });
    created->state.config_dir = created->root / "com.thudwick.desktop";
    created->state.shared_settings = std::make_shared<SharedSettings>(Settings::defaults());
    SoundThreadOptions options;
    options.open_output = [] {
      return Result<std::unique_ptr<AudioOutput>>(std::make_unique<SilentOutput>());
    };
    options.open_decoder = linux_platform().open_decoder;
    options.rng.emplace(1);
    options.print = [](const std::string&) {};
    auto started = SoundManager::create((created->root / "sounds").string(), std::move(options));
    if (!started)
      std::abort();
    created->state.sound_manager = std::move(started).value();
    // A detector queue whose thread has ended: posts are dropped.
    auto [detector_tx, detector_rx] = make_channel<DetectorCommand>();
    detector_rx.release();
    created->state.detector_tx = detector_tx;
    created->state.slap_counter = SlapCounter::load(created->root / "count");
    // A file to copy in, and one a user sound folder of our own may hold.
    std::error_code ignored;
    fs::create_directories(created->root / "mine", ignored);
    FILE* sound = std::fopen((created->root / "a.wav").c_str(), "wb");
    if (sound) {
      std::fputs("RIFF", sound);
      std::fclose(sound);
    }
    return created;
  }();
  return *w;
}

bool inside(const fs::path& root, const std::string& path) {
  const fs::path p = fs::path(path).lexically_normal();
  if (!p.is_absolute())
    return false;
  auto r = root.begin();
  auto q = p.begin();
  for (; r != root.end(); ++r, ++q)
    if (q == p.end() || *q != *r)
      return false;
  for (; q != p.end(); ++q)
    if (*q == "..")
      return false;
  return true;
}

/// Puts every custom folder of the record that is not inside the run's folder back inside it.
void confine(World& w) {
  std::lock_guard lock(w.state.shared_settings->mutex);
  Settings& s = w.state.shared_settings->settings;
  const std::string mine = (w.root / "mine").string();
  if (s.customSoundPath && !inside(w.root, *s.customSoundPath))
    s.customSoundPath = mine;
  if (s.soundMode.is_custom() && !inside(w.root, s.soundMode.custom_path))
    s.soundMode = SoundMode::custom(mine);
}

void run_builtin(World& w, std::string_view name, std::string_view text) {
  const CallArguments args = read_call_arguments(text);
  if (!args.ok || !args.refused.empty())
    return;
  if (!builtin_call_allowed(w.rules, name, kSettingsWindowLabel, PageOrigin::own_assets()))
    return;
  if (name == "event.emit" || name == "event.emit_to") {
    // What the shell passes on must be one bounded JSON value, the same value the shell read.
    const std::string payload = member_text(text, "payload").value_or("null");
    if (!is_bounded_json(payload))
      std::abort();
    const auto found = args.object.find("payload");
    const nlohmann::json expected = found == args.object.end() ? nlohmann::json() : *found;
    // Read as the shell reads it: nlohmann's own parser refuses a number beyond a double.
    const CallArguments again = read_call_arguments(R"({"payload":)" + payload + "}");
    if (!again.ok || again.object.value("payload", nlohmann::json()) != expected)
      std::abort();
  } else if (name == "shell.open") {
    const auto target = args.object.find("path");
    if (target != args.object.end() && target->is_string())
      (void)w.rules.link_may_open(target->get<std::string>());
  }
}

std::string with_root(std::string_view input, const fs::path& root) {
  constexpr std::string_view kRoot = "$ROOT";
  std::string out;
  out.reserve(input.size());
  for (std::size_t at = 0; at < input.size();) {
    if (input.substr(at, kRoot.size()) == kRoot) {
      out += root.string();
      at += kRoot.size();
    } else {
      out.push_back(input[at++]);
    }
  }
  return out;
}

/// Empties the pack folders now and then, so that repeated adds do not slow the run down.
void tidy(World& w) {
  static unsigned calls = 0;
  if (++calls % 512 != 0)
    return;
  std::error_code ec;
  for (const fs::path& folder : {w.root / "sounds", w.root / "mine"})
    for (const auto& pack : fs::directory_iterator(folder, ec))
      if (pack.is_directory(ec))
        for (const auto& file : fs::directory_iterator(pack.path(), ec))
          fs::remove(file.path(), ec);
      else if (folder == w.root / "mine")
        fs::remove(pack.path(), ec);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  World& w = world();
  tidy(w);
  const std::size_t pick = data[0] % kNames.size();
  const std::string_view name = kNames[pick];
  const std::string input =
      with_root(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), w.root);
  const std::string_view text(input);
  if (pick >= kCommandCount) {
    run_builtin(w, name, text);
    return 0;
  }
  const CallArguments args = read_call_arguments(text);
  if (!args.ok)
    return 0;
  confine(w);
  NullHandle app;
  auto reply = invoke_handler(name, args, &w.state, app, w.machine);
  if (!reply)
    std::abort();
  if (reply->ok && !is_bounded_json(reply->text))
    std::abort();
  auto record = invoke_handler("get_settings", CallArguments::empty(), &w.state, app);
  if (!record || !record->ok)
    std::abort();
  auto read = parse_settings_json(record->text);
  if (!read.ok() || settings_file_size(read.value()) > kMaxSettingsFileBytes)
    std::abort();
  return 0;
}
