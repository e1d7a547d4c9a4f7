/*
 * Checks how a port connect or disconnect turns into a sound, and how port snapshots turn into
 * calls and capability entries. HandlerRig builds a port change handler over shared settings, a
 * manual clock, the record of the last port sound and a sound manager whose channel the rig
 * drains. Each test can therefore set rules, move time and read back the Play volumes.
 * notify_port_changes compares two snapshots and calls its callback for each changed kind. The
 * capability builders turn a snapshot, or the power and WMI sources, into five labelled entries.
 */
#include "ports/port_capabilities.h"
#include "ports/port_change.h"
#include "unit/ports/port_test_support.h"

#include <gtest/gtest.h>

namespace thudwick {
namespace {

using namespace std::chrono_literals;
using test::ManualClock;

/// Every kind with the default pack and both flags off, as the default settings have them.
std::vector<PortRule> silent_rules() {
  std::vector<PortRule> rules;
  for (PortKind kind : kAllPortKinds)
    rules.push_back({kind, "default", false, false});
  return rules;
}

/// A handler over a recording sound queue, with every rule silent until a test sets one.
struct HandlerRig {
  // A clock the tests advance by hand, shared by the handler and the last-sound record, so the
  // only time that passes is what a test adds.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  SharedSettingsHandle settings;
  std::shared_ptr<LastPortSound> last;
  Receiver<SoundCommand> sounds;
  // Optional because the handler can be built only once the settings, the record and the channel
  // exist.
  std::optional<PortChangeHandler> handler;

  explicit HandlerRig(std::uint64_t cooldown_ms = 750) {
    Settings s;
    s.cooldownMs = cooldown_ms;
    s.portRules = silent_rules();
    settings = std::make_shared<SharedSettings>(std::move(s));
    // The record takes its starting time from the same clock.
    last = make_last_port_sound(*clock);
    auto [tx, rx] = make_channel<SoundCommand>();
    sounds = std::move(rx);
    // The handler gets the sending end; the rig keeps the receiving end so plays() can read what
    // was posted.
    handler.emplace(settings, last, std::make_shared<SoundManager>(std::move(tx)), clock);
  }

  // Returns a reference into the live settings so a test can switch a flag after construction; the
  // throw is reached only when the rules hold no entry of that kind.
  PortRule& rule(PortKind kind) {
    for (auto& r : settings->settings.portRules)
      if (r.kind == kind)
        return r;
    throw std::logic_error("no rule");
  }

  /// The volumes of the Play requests posted since the last call.
  std::vector<float> plays() {
    std::vector<float> volumes;
    // try_recv drains without waiting and stops at the first empty poll. A command that is not
    // Play fails the test but is skipped.
    while (auto command = sounds.try_recv()) {
      const auto* play = std::get_if<SoundCommand::Play>(&command->kind);
      EXPECT_NE(play, nullptr) << "only Play requests are expected";
      if (play)
        volumes.push_back(play->volume);
    }
    return volumes;
  }
};

// The single Play expected whenever a sound is due.
const std::vector<float> kOnePlay = {0.9F};
const std::vector<float> kSilence = {};

TEST(OnPortChange, RulesAndFlagsDecide) {
  // A sound plays only when the first rule of the event's kind has a non-empty pack name and its
  // flag for the event's direction is set. A pack name with no pack behind it still plays, and a
  // kind with no rule is silent.
  struct Case {
    const char* name;
    std::vector<PortRule> rules;
    PortKind kind;
    bool connected;
    bool plays;
  } cases[] = {
      {"default rules are silent", silent_rules(), PortKind::charging, true, false},
      {"onConnect plays a connect",
       {{PortKind::charging, "default", true, false}},
       PortKind::charging,
       true,
       true},
      {"onConnect is silent on a disconnect",
       {{PortKind::charging, "default", true, false}},
       PortKind::charging,
       false,
       false},
      {"onDisconnect plays a disconnect",
       {{PortKind::ethernet, "x", false, true}},
       PortKind::ethernet,
       false,
       true},
      {"no rule of the kind",
       {{PortKind::ethernet, "x", true, true}},
       PortKind::usbStorage,
       true,
       false},
      {"an empty pack name",
       {{PortKind::usbStorage, "", true, true}},
       PortKind::usbStorage,
       true,
       false},
      {"a pack that does not exist still plays",
       {{PortKind::usbStorage, "no-such-pack", true, true}},
       PortKind::usbStorage,
       true,
       true},
      {"only the first rule of a kind counts",
       {{PortKind::externalDisplay, "a", false, false},
        {PortKind::externalDisplay, "b", true, true}},
       PortKind::externalDisplay,
       true,
       false},
      {"no rules at all", {}, PortKind::thunderboltDock, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HandlerRig rig;
    // Replaces the silent rules, so each case sees only its own list.
    rig.settings->settings.portRules = c.rules;
    (*rig.handler)(c.kind, c.connected);
    EXPECT_EQ(rig.plays(), c.plays ? kOnePlay : kSilence);
  }
}

TEST(OnPortChange, TheFirstEventAfterStartIsNeverHeldBack) {
  // Even a 10000 ms cooldown lets the first event through.
  HandlerRig rig(10000);
  rig.rule(PortKind::charging).onConnect = true;
  rig.handler->on_port_change(PortKind::charging, true);
  EXPECT_EQ(rig.plays(), kOnePlay);
}

TEST(OnPortChange, CooldownHasA1500MsFloorAndTheTestIsLessThan) {
  // A sound plays when the whole milliseconds since the last sound reach the larger of the
  // cooldown and 1500. With 750 the floor applies, so 1500 ms plays and 1000 does not. With 1501,
  // a gap of 1500 is still held back.
  struct Case {
    std::uint64_t cooldown_ms;
    std::chrono::nanoseconds gap;
    bool plays;
  } cases[] = {
      {750, 1500ms, true},  {750, 1499999999ns, false}, // 1499.999 ms counts as 1499
      {750, 1000ms, false}, {0, 1499ms, false},         {1500, 1500ms, true}, {1501, 1500ms, false},
      {1501, 1501ms, true}, {2000, 1999ms, false},      {2000, 2000ms, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cooldown_ms) + " ms cooldown, gap " +
                 std::to_string(c.gap.count()) + " ns");
    HandlerRig rig(c.cooldown_ms);
    rig.rule(PortKind::usbStorage).onConnect = true;
    rig.handler->on_port_change(PortKind::usbStorage, true);
    ASSERT_EQ(rig.plays(), kOnePlay);
    // The first play has just set the last sound to now, so the gap alone decides the second
    // event.
    rig.clock->advance(c.gap);
    rig.handler->on_port_change(PortKind::usbStorage, true);
    EXPECT_EQ(rig.plays(), c.plays ? kOnePlay : kSilence);
  }
}

TEST(OnPortChange, ASuppressedEventDoesNotMoveTheLastSound) {
  HandlerRig rig;
  rig.rule(PortKind::ethernet).onConnect = true;
  rig.rule(PortKind::ethernet).onDisconnect = true;
  rig.handler->on_port_change(PortKind::ethernet, true);
  const auto played_at = rig.last->time;
  rig.clock->advance(1000ms);
  rig.handler->on_port_change(PortKind::ethernet, false); // held back
  // A held-back event leaves the record where the played one set it, so the gap is still measured
  // from the play.
  EXPECT_EQ(rig.last->time, played_at);
  rig.clock->advance(500ms); // 1500 ms after the sound, 500 after the suppressed event
  rig.handler->on_port_change(PortKind::ethernet, true);
  // Two Play requests in all; the held-back event posted none.
  EXPECT_EQ(rig.plays(), std::vector<float>({0.9F, 0.9F}));
  // The record now points at the second play.
  EXPECT_EQ(rig.last->time, played_at + 1500ms);
}

TEST(OnPortChange, SilentRulesLeaveTheLastSoundAlone) {
  HandlerRig rig;
  const auto initial = rig.last->time;
  // Every rule is silent, so no play is due and the record keeps its start time.
  rig.handler->on_port_change(PortKind::charging, true);
  EXPECT_EQ(rig.last->time, initial);
}

TEST(OnPortChange, AStoredTimeInTheFutureCountsAsNoTimeElapsed) {
  HandlerRig rig;
  rig.rule(PortKind::charging).onConnect = true;
  // A time an hour ahead counts as no time passed, which is under any cooldown, so the sound is
  // held back.
  rig.last->time = rig.clock->now() + 1h;
  rig.handler->on_port_change(PortKind::charging, true);
  EXPECT_EQ(rig.plays(), kSilence);
}

TEST(OnPortChange, APlayThatCannotBePostedStillCountsAsTheLastSound) {
  HandlerRig rig;
  rig.rule(PortKind::charging).onConnect = true;
  rig.sounds.release(); // the sound thread is gone
  rig.handler->on_port_change(PortKind::charging, true);
  // The time is recorded even though the Play had nowhere to go.
  EXPECT_EQ(rig.last->time, rig.clock->now());
}

TEST(OnPortChange, ADockBringingSeveralKindsPlaysOnceInKindOrder) {
  HandlerRig rig;
  rig.rule(PortKind::externalDisplay).onConnect = true;
  rig.rule(PortKind::ethernet).onConnect = true;
  const PortChangeCallback callback = [&](PortKind k, bool c) {
    rig.handler->on_port_change(k, c);
  };
  // Four kinds connect at once. externalDisplay comes first in kind order and plays, while
  // ethernet follows with no time passed, so the cooldown holds it back.
  notify_port_changes(test::snapshot_of("NNNNN"), test::snapshot_of("NCCCC"), callback);
  EXPECT_EQ(rig.plays(), kOnePlay);
}

TEST(NotifyPortChanges, OnlyKnownToKnownChangesCall) {
  // Each snapshot spells one letter per kind, in the order charging, usbStorage, externalDisplay,
  // ethernet, thunderboltDock. C is connected, N is not connected, and U counts as neither. Only a
  // change between C and N calls, with true for a connect, and the calls come in kind order.
  struct Case {
    const char* before;
    const char* after;
    std::vector<test::PortCall> calls;
  } cases[] = {
      {"NNNNN", "NNNNN", {}},
      {"NNNNN",
       "CNCNC",
       {{PortKind::charging, true},
        {PortKind::externalDisplay, true},
        {PortKind::thunderboltDock, true}}},
      {"CCCCC",
       "NCNCN",
       {{PortKind::charging, false},
        {PortKind::externalDisplay, false},
        {PortKind::thunderboltDock, false}}},
      {"UUUUU", "CCNNC", {}},
      {"CCNNC", "UUUUU", {}},
      {"UCNUN", "CNNUC", {{PortKind::usbStorage, false}, {PortKind::thunderboltDock, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " -> " + c.after);
    test::RecordingHandler recorder;
    notify_port_changes(test::snapshot_of(c.before), test::snapshot_of(c.after),
                        [&](PortKind k, bool connected) { recorder(k, connected); });
    EXPECT_EQ(recorder.calls(), c.calls);
  }
}

TEST(PortCapabilities, FiveEntriesWithFixedLabels) {
  // Here C and N give supported kinds, connected or not, while U is reported as unsupported and
  // not connected.
  const auto list = build_port_capabilities(test::snapshot_of("CNUCU"));
  const std::vector<PortCapability> expected = {
      {PortKind::charging, "Charging / power", true, true},
      {PortKind::usbStorage, "USB storage / pendrive", true, false},
      {PortKind::externalDisplay, "HDMI / external display", false, false},
      {PortKind::ethernet, "LAN / ethernet", true, true},
      {PortKind::thunderboltDock, "Thunderbolt / dock", false, false},
  };
  EXPECT_EQ(list, expected);
  // Serialisation keeps the entry order, writes each kind as its enumerator name and emits the
  // keys kind, label, supported and connected in that order.
  EXPECT_EQ(serialize_port_capabilities(list),
            "[{\"kind\":\"charging\",\"label\":\"Charging / power\",\"supported\":true,"
            "\"connected\":true},"
            "{\"kind\":\"usbStorage\",\"label\":\"USB storage / pendrive\",\"supported\":true,"
            "\"connected\":false},"
            "{\"kind\":\"externalDisplay\",\"label\":\"HDMI / external display\","
            "\"supported\":false,\"connected\":false},"
            "{\"kind\":\"ethernet\",\"label\":\"LAN / ethernet\",\"supported\":true,"
            "\"connected\":true},"
            "{\"kind\":\"thunderboltDock\",\"label\":\"Thunderbolt / dock\",\"supported\":false,"
            "\"connected\":false}]");
}

TEST(PortCapabilities, WithWmiUnavailableOnlyChargingIsSupported) {
  auto wmi = std::make_shared<test::CannedWmiClient>();
  // Both namespaces refuse, which leaves only the power status, and that reports charging as
  // connected.
  wmi->refused_namespaces = {"ROOT\\CIMV2", "ROOT\\WMI"};
  const auto list =
      port_capabilities({std::make_shared<test::FakePowerStatus>(SystemPowerStatus{1, 128}), wmi});
  ASSERT_EQ(list.size(), 5U);
  EXPECT_EQ(serialize_port_capability(list[0]),
            "{\"kind\":\"charging\",\"label\":\"Charging / power\",\"supported\":true,"
            "\"connected\":true}");
  // With WMI refused, each of the other four entries comes back unsupported and not connected.
  for (std::size_t i = 1; i < list.size(); ++i) {
    EXPECT_FALSE(list[i].supported) << list[i].label;
    EXPECT_FALSE(list[i].connected) << list[i].label;
  }
}

} // namespace
} // namespace thudwick
