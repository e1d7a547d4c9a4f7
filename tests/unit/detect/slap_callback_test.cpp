#include "detect/slap_callback.h"

#include "context/app_handle.h"
#include "slap_counter/slap_counter.h"
#include "sound/sound_manager.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>

namespace thudwick::test {
namespace {

class RecordingApp final : public AppHandle {
public:
  struct Sent {
    std::string event;
    nlohmann::json payload;
    std::string observed; // what `observe` saw at the moment of sending
  };
  std::function<std::string()> observe = [] { return std::string(); };

  void emit_event(std::string_view event, std::string_view payload_json) override {
    std::lock_guard lock(mutex_);
    sent_.push_back({std::string(event), nlohmann::json::parse(payload_json), observe()});
  }
  std::vector<Sent> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

private:
  mutable std::mutex mutex_;
  std::vector<Sent> sent_;
};

TEST(SlapCallback, PlaysThenCountsThenTellsThePage) {
  TempDir home;
  auto counter = SlapCounter::load(home.path());
  auto [sound_tx, sound_rx] = make_channel<SoundCommand>();
  auto app = std::make_shared<RecordingApp>();
  // At the moment the event goes out, the play request is queued and the count is up.
  app->observe = [&, &rx = sound_rx] {
    auto queued = rx.try_recv();
    const auto* play = queued ? std::get_if<SoundCommand::Play>(&queued->kind) : nullptr;
    return (play ? "play " + std::to_string(play->volume) : std::string("no play")) + ", count " +
           std::to_string(counter->get());
  };
  const auto callback = make_slap_callback(app, std::make_shared<SoundManager>(sound_tx), counter);
  (*callback)(0.5F);
  (*callback)(1.0F);

  const auto sent = app->sent();
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(sent[0].event, "slap-count-changed");
  EXPECT_EQ(sent[0].payload, nlohmann::json(1));
  EXPECT_EQ(sent[0].observed, "play 0.500000, count 1");
  EXPECT_EQ(sent[1].payload, nlohmann::json(2));
  EXPECT_EQ(sent[1].observed, "play 1.000000, count 2");
  EXPECT_EQ(sent[1].payload.dump(), "2") << "a bare JSON number";
  EXPECT_EQ(counter->get(), 2U);
  counter->flush();
  EXPECT_EQ(read_file(home / "slap_count.txt"), "2");
}

TEST(SlapCallback, WithTheSoundThreadGoneTheSlapStillCounts) {
  TempDir home;
  write_file(home / "slap_count.txt", "41");
  auto counter = SlapCounter::load(home.path());
  auto [sound_tx, sound_rx] = make_channel<SoundCommand>();
  sound_rx.release();
  auto app = std::make_shared<RecordingApp>();
  const auto callback = make_slap_callback(app, std::make_shared<SoundManager>(sound_tx), counter);
  (*callback)(0.3F);
  ASSERT_EQ(app->sent().size(), 1U);
  EXPECT_EQ(app->sent()[0].payload, nlohmann::json(42));
  counter->flush();
  EXPECT_EQ(read_file(home / "slap_count.txt"), "42");
}

} // namespace
} // namespace thudwick::test
