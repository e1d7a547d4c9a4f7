#include "detect/slap_callback.h"

#include "slap_counter/slap_counter.h"
#include "sound/sound_manager.h"
#include "support/fake_app_handle.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace thudwick::test {
namespace {

TEST(SlapCallback, PlaysThenCountsThenTellsThePage) {
  TempDir home;
  auto counter = SlapCounter::load(home.path());
  auto [sound_tx, sound_rx] = make_channel<SoundCommand>();
  auto app = std::make_shared<RecordingAppHandle>();
  // At the moment the event goes out, the play request is queued and the count is up.
  std::vector<std::string> observed;
  app->on_emit = [&, &rx = sound_rx](std::string_view) {
    auto queued = rx.try_recv();
    const auto* play = queued ? std::get_if<SoundCommand::Play>(&queued->kind) : nullptr;
    observed.push_back((play ? "play " + std::to_string(play->volume) : std::string("no play")) +
                       ", count " + std::to_string(counter->get()));
  };
  const auto callback = make_slap_callback(app, std::make_shared<SoundManager>(sound_tx), counter);
  (*callback)(0.5F);
  (*callback)(1.0F);

  const auto sent = app->events();
  ASSERT_EQ(sent.size(), 2U);
  ASSERT_EQ(observed.size(), 2U);
  EXPECT_EQ(sent[0].first, "slap-count-changed");
  EXPECT_EQ(sent[0].second, nlohmann::json(1));
  EXPECT_EQ(observed[0], "play 0.500000, count 1");
  EXPECT_EQ(sent[1].second, nlohmann::json(2));
  EXPECT_EQ(observed[1], "play 1.000000, count 2");
  EXPECT_EQ(app->payload_texts()[1], "2") << "a bare JSON number";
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
  auto app = std::make_shared<RecordingAppHandle>();
  const auto callback = make_slap_callback(app, std::make_shared<SoundManager>(sound_tx), counter);
  (*callback)(0.3F);
  ASSERT_EQ(app->events().size(), 1U);
  EXPECT_EQ(app->events()[0].second, nlohmann::json(42));
  counter->flush();
  EXPECT_EQ(read_file(home / "slap_count.txt"), "42");
}

} // namespace
} // namespace thudwick::test
