/*
 * Drives the port monitor thread through fake notifications, a scripted list of snapshots and a
 * recording handler, then checks when it rescans, what it reports and how it stops. MonitorRig
 * builds the fakes, starts the thread with them as backends, and stops it when the rig is
 * destroyed. deliver and start_and_settle keep the test in step with the thread by counting how
 * often the thread has entered its notification wait. The last test calls the notification handler
 * directly with a channel and an event, with no thread running.
 */
#include "ports/port_monitor.h"
#include "support/stderr_lines.h"
#include "unit/ports/port_test_support.h"

#include <gtest/gtest.h>

#include <future>
#include <new>
#include <stdexcept>

namespace thudwick {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::PortCall;
using test::snapshot_of;
using Type = PortNotification::Type;

// The notification carries no data unless a power test passes the bytes it needs.
PortNotification note(Type type, std::vector<std::uint8_t> data = {}) {
  return PortNotification{type, std::move(data)};
}

/// A monitor thread on fake notifications, a scripted snapshot and a recording handler.
struct MonitorRig {
  std::shared_ptr<test::FakeNotifications> notifications =
      std::make_shared<test::FakeNotifications>();
  std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
  // Filled only in the constructor, because it needs the snapshot list.
  std::shared_ptr<test::SnapshotScript> script;
  std::shared_ptr<test::RecordingHandler> handler = std::make_shared<test::RecordingHandler>();
  // Empty until start, so the destructor stops only a thread that was actually started.
  std::optional<PortMonitor> monitor;

  // Each string becomes a snapshot through snapshot_of, and the script repeats the last one for
  // every call past the end of the list.
  explicit MonitorRig(std::vector<const char*> snapshots) {
    std::vector<PortSnapshot> list;
    for (const char* s : snapshots)
      list.push_back(snapshot_of(s));
    script = std::make_shared<test::SnapshotScript>(std::move(list));
  }

  void start() {
    PortMonitorBackends backends;
    // The lambdas capture their own copies of the shared_ptrs, so the script and handler live as
    // long as the monitor keeps these callbacks.
    backends.take_snapshot = [script = script] { return script->take(); };
    backends.notifications = notifications;
    backends.clock = clock;
    monitor.emplace(start_port_monitor(
        [handler = handler](PortKind kind, bool connected) { (*handler)(kind, connected); },
        std::move(backends)));
  }

  /// Hands notifications to the thread and waits until it is back in its wait.
  void deliver(std::vector<PortNotification> notes) {
    // A wait count above the one taken before the push means the thread has handled the push and
    // come back to its wait, so the test sees a finished pass. For example, with before at 1, the
    // pass is done once the count reaches 2.
    const int before = notifications->waits_entered();
    notifications->push(std::move(notes));
    ASSERT_TRUE(eventually([&] { return notifications->waits_entered() > before; }));
  }

  void start_and_settle() {
    start();
    // The baseline snapshot is taken before the first wait, so one entered wait means exactly one
    // script call.
    ASSERT_TRUE(eventually([&] { return notifications->waits_entered() >= 1; }));
    ASSERT_EQ(script->calls(), 1) << "the baseline";
  }

  // Stops the thread while the fakes it waits on are still alive, since the members are destroyed
  // only after this body runs.
  ~MonitorRig() {
    if (monitor)
      monitor->stop();
  }
};

// The three notifications come in one dispatch, so only one rescan follows. It moves "NNNNN" to
// "NCNNN", which turns usbStorage on and gives the single handler call.
TEST(PortMonitorThread, SeveralNotificationsCostOneRescanAndOneHandlerCall) {
  MonitorRig rig({"NNNNN", "NCNNN"});
  rig.start_and_settle();
  rig.deliver(
      {note(Type::device_arrival), note(Type::devnodes_changed), note(Type::device_arrival)});
  EXPECT_EQ(rig.script->calls(), 2);
  // A later notification of the same stick reads the same state again.
  rig.deliver({note(Type::devnodes_changed)});
  // The third take repeats the last snapshot, which equals the second, so the handler stays at one
  // call.
  EXPECT_EQ(rig.script->calls(), 3);
  EXPECT_EQ(rig.handler->calls(), std::vector<PortCall>({{PortKind::usbStorage, true}}));
}

TEST(PortMonitorThread, NotificationTypesThatAskForARescan) {
  struct Case {
    const char* name;
    PortNotification notification;
    bool rescans;
  } cases[] = {
      {"arrival", note(Type::device_arrival), true},
      {"removal", note(Type::device_removal), true},
      {"devnodes changed", note(Type::devnodes_changed), true},
      {"display state", note(Type::display_state), true},
      {"other device event", note(Type::device_other), false},
      {"power source", note(Type::power_source, {0, 0, 0, 0}), false},
  };
  // Each case gets a fresh rig, so the count starts at 1 from the baseline and becomes 2 only when
  // the notification asks for a rescan.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MonitorRig rig({"CNNNN"});
    rig.start_and_settle();
    rig.deliver({c.notification});
    EXPECT_EQ(rig.script->calls(), c.rescans ? 2 : 1);
  }
}

TEST(PortMonitorThread, APowerMessageCallsTheHandlerInTheSamePass) {
  MonitorRig rig({"CNNNN", "NNNNN"});
  rig.start_and_settle();
  // The baseline "CNNNN" has charging Connected. Data starting with 1 turns it off straight from
  // the message, and the script stays at its baseline call.
  rig.deliver({note(Type::power_source, {1, 0, 0, 0})}); // on battery
  EXPECT_EQ(rig.handler->calls(), std::vector<PortCall>({{PortKind::charging, false}}));
  EXPECT_EQ(rig.script->calls(), 1) << "no rescan was needed";
  // The rescan reads what the message said: nothing more to report.
  rig.deliver({note(Type::devnodes_changed)});
  // The same condition again, then conditions that carry nothing.
  rig.deliver({note(Type::power_source, {1}), note(Type::power_source, {2}),
               note(Type::power_source, {3}), note(Type::power_source, {})});
  // Data 1 and 2 both mean false, which was already reported, and data 3 or empty data posts
  // nothing, so neither the handler nor the script moves.
  EXPECT_EQ(rig.script->calls(), 2);
  EXPECT_EQ(rig.handler->calls(), std::vector<PortCall>({{PortKind::charging, false}}));
  // Data starting with 0 means true, a change from false, so the handler gets a second call.
  rig.deliver({note(Type::power_source, {0, 0, 0, 0})});
  EXPECT_EQ(rig.handler->calls(),
            std::vector<PortCall>({{PortKind::charging, false}, {PortKind::charging, true}}));
}

TEST(PortMonitorThread, UnknownStatesAreLeftByMessagesButNotByRescans) {
  // The baseline leaves charging and usbStorage Unknown.
  MonitorRig rig({"UUNNN", "CCNNN", "CNNNN"});
  rig.start_and_settle();
  // A message reports charging even though it was Unknown.
  rig.deliver({note(Type::power_source, {0})});
  EXPECT_EQ(rig.handler->calls(), std::vector<PortCall>({{PortKind::charging, true}}));
  // usbStorage goes from Unknown to Connected: silent.
  rig.deliver({note(Type::device_arrival)});
  // "CCNNN" agrees with the charging value the message already set. The usbStorage change came
  // from Unknown, so nothing new is reported.
  EXPECT_EQ(rig.handler->calls().size(), 1U);
  // Then from Connected to NotConnected: reported.
  rig.deliver({note(Type::device_removal)});
  // "CNNNN" moves usbStorage from Connected to NotConnected, the first rescan change whose
  // previous state was known.
  EXPECT_EQ(rig.handler->calls(),
            std::vector<PortCall>({{PortKind::charging, true}, {PortKind::usbStorage, false}}));
}

TEST(PortMonitorThread, ANotificationDuringARescanIsNotLost) {
  MonitorRig rig({"NNNNN", "NNNNN", "NNCNN"});
  // The hook runs inside the second take, after the thread has already drained its notifications.
  // The display_state push must still cause a third take, which reads "NNCNN".
  rig.script->on_call(2, [&] { rig.notifications->push({note(Type::display_state)}); });
  rig.start_and_settle();
  rig.notifications->push({note(Type::device_arrival)});
  // The second take equals the baseline and reports nothing, so the only handler call comes from
  // the third take.
  ASSERT_TRUE(eventually([&] { return rig.script->calls() >= 3; }));
  ASSERT_TRUE(eventually([&] { return !rig.handler->calls().empty(); }));
  EXPECT_EQ(rig.handler->calls(), std::vector<PortCall>({{PortKind::externalDisplay, true}}));
}

TEST(PortMonitorThread, StopDuringARescanEndsAfterThatRescanWithItsHandlerCalls) {
  MonitorRig rig({"NNNNN", "NNNCN"});
  // The hook blocks the second take until release, for at most ten seconds, so that stop arrives
  // while a rescan is running.
  std::promise<void> release;
  auto released = release.get_future().share();
  rig.script->on_call(2, [released] { released.wait_for(10s); });
  rig.start_and_settle();
  rig.notifications->push({note(Type::device_arrival)});
  ASSERT_TRUE(eventually([&] { return rig.script->calls() == 2; }));
  // stop runs on its own thread because it joins, and that would block the test until release.
  std::thread stopper([&] { rig.monitor->stop(); });
  ASSERT_TRUE(eventually([&] { return rig.notifications->event(0)->is_set(); }))
      << "stop sets the stop event before it joins";
  release.set_value();
  stopper.join();
  // The blocked take returns "NNNCN" and its ethernet change is still reported, with no take after
  // it.
  EXPECT_EQ(rig.handler->calls(), std::vector<PortCall>({{PortKind::ethernet, true}}));
  EXPECT_EQ(rig.script->calls(), 2);
}

TEST(PortMonitorThread, WithoutRescanEventOrSourceItRereadsEverySecondUntilStopped) {
  // Refusing either the rescan event or the notification source leads the thread into the same
  // fallback loop.
  for (bool refuse_rescan_event : {true, false}) {
    SCOPED_TRACE(refuse_rescan_event ? "no rescan event" : "no notification source");
    MonitorRig rig({"NNNNN", "NNNNN", "NCNNN"});
    rig.notifications->refuse_rescan_event = refuse_rescan_event;
    rig.notifications->refuse_source = !refuse_rescan_event;
    // The third take sets the stop event, event(0), so the loop ends after it. The fake timed wait
    // does not sleep, so no real seconds pass.
    rig.script->on_call(3, [&] { rig.notifications->event(0)->set(); });
    rig.start();
    ASSERT_TRUE(eventually([&] { return rig.script->calls() >= 3; }));
    rig.monitor->stop();
    // The three takes are the baseline and two rereads. The second reread turns usbStorage on.
    EXPECT_EQ(rig.script->calls(), 3);
    EXPECT_EQ(rig.handler->calls(), std::vector<PortCall>({{PortKind::usbStorage, true}}));
    // Every timed wait in the fallback loop asked for 1000 ms.
    const auto waits = rig.notifications->timed_waits();
    ASSERT_FALSE(waits.empty());
    for (auto wait : waits)
      EXPECT_EQ(wait, 1000ms);
    EXPECT_EQ(rig.notifications->waits_entered(), 0) << "the notification wait is never used";
  }
}

TEST(PortMonitorThread, WithoutAStopEventItPollsEverySecondUntilTheStopMessage) {
  MonitorRig rig({"NNNNN", "NNNCN"});
  // Refusing the first event request leaves the monitor with no stop event, which puts it in
  // polling mode.
  rig.notifications->refuse_stop_event = true;
  rig.start();
  EXPECT_FALSE(rig.monitor->has_stop_event());
  // Waits for at least two polls past the baseline. The script keeps repeating "NNNCN", so only
  // the first poll reports a change.
  ASSERT_TRUE(eventually([&] { return rig.script->calls() >= 3; }));
  rig.monitor->stop();
  // Read after stop, so the count is final.
  const int calls = rig.script->calls();
  EXPECT_EQ(rig.handler->calls(), std::vector<PortCall>({{PortKind::ethernet, true}}));
  const auto sleeps = rig.clock->sleeps();
  ASSERT_FALSE(sleeps.empty());
  for (auto sleep : sleeps)
    EXPECT_EQ(sleep, std::chrono::nanoseconds(1s));
  // The baseline take has no sleep before it. For example, three takes mean two one-second sleeps
  // on the manual clock.
  EXPECT_EQ(static_cast<int>(sleeps.size()), calls - 1) << "a sleep before every rescan";
  EXPECT_EQ(rig.notifications->event(1), nullptr) << "polling mode makes no other event";
}

TEST(PortMonitorThread, AFailedWaitEndsTheThread) {
  MonitorRig rig({"NNNNN"});
  // The first wait fails, so the notification pushed after it must never lead to a rescan.
  rig.notifications->fail_waits = true;
  rig.start();
  ASSERT_TRUE(eventually([&] { return rig.notifications->waits_entered() >= 1; }));
  rig.notifications->push({note(Type::device_arrival)});
  rig.monitor->stop();
  // The baseline is the only take, and the wait was entered exactly once.
  EXPECT_EQ(rig.script->calls(), 1);
  EXPECT_EQ(rig.notifications->waits_entered(), 1);
}

TEST(PortMonitorThread, AFaultThatEndsTheThreadIsToldInOneLine) {
  struct Case {
    const char* name;
    bool polling;     // no stop event
    int failing_call; // the snapshot that throws: 1 is the baseline
    std::function<void()> fault;
    const char* line;
  } cases[] = {
      {"notification mode, the baseline", false, 1,
       [] { throw std::runtime_error("sysfs is gone"); }, "Port monitor stopped: sysfs is gone"},
      {"notification mode, a rescan", false, 2, [] { throw std::bad_alloc(); },
       "Port monitor stopped: std::bad_alloc"},
      {"polling mode, a rescan", true, 2, [] { throw 42; }, "Port monitor stopped: unknown error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MonitorRig rig({"NNNNN", "NCNNN"});
    // Polling mode is reached by refusing the stop event.
    rig.notifications->refuse_stop_event = c.polling;
    // The fault runs inside the chosen take; call 1 makes the baseline itself fail.
    rig.script->on_call(c.failing_call, c.fault);
    // err is created before the thread starts, so the line the thread writes falls within its
    // capture.
    test::StderrLines err;
    rig.start();
    // In notification mode a rescan happens only after a notification, so take 2 needs this push.
    // Polling mode rescans on its own.
    if (!c.polling && c.failing_call > 1) {
      ASSERT_TRUE(eventually([&] { return rig.notifications->waits_entered() >= 1; }));
      rig.notifications->push({note(Type::device_arrival)});
    }
    ASSERT_TRUE(eventually([&] { return rig.script->calls() >= c.failing_call; }));
    rig.monitor->stop();
    // The line is the prefix followed by the exception's what() text, or "unknown error" for the
    // thrown int.
    EXPECT_EQ(err.take(), std::vector<std::string>{c.line});
    EXPECT_EQ(rig.script->calls(), c.failing_call) << "the thread ended at the fault";
    // The failing take produced no snapshot, so nothing reached the handler.
    EXPECT_TRUE(rig.handler->calls().empty());
  }
}

TEST(PortNotificationHandler, DeviceAndDisplayNotificationsSetTheEventPowerPostsAMessage) {
  struct Case {
    const char* name;
    PortNotification notification;
    bool rescan;
    std::optional<bool> posted; // the charging message's connected value
  } cases[] = {
      {"arrival", note(Type::device_arrival), true, std::nullopt},
      {"removal", note(Type::device_removal), true, std::nullopt},
      {"devnodes", note(Type::devnodes_changed), true, std::nullopt},
      {"other", note(Type::device_other), false, std::nullopt},
      {"display, whatever its data", note(Type::display_state, {7}), true, std::nullopt},
      {"mains", note(Type::power_source, {0, 0, 0, 0}), false, true},
      {"battery", note(Type::power_source, {1, 0, 0, 0}), false, false},
      {"short-term source", note(Type::power_source, {2}), false, false},
      {"condition 3", note(Type::power_source, {3}), false, std::nullopt},
      {"empty data", note(Type::power_source, {}), false, std::nullopt},
  };
  // One factory serves every case, since it has to outlive the events it creates.
  test::FakeNotifications factory;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own channel and a fresh event, so a message or a set event cannot carry
    // over from an earlier case.
    auto [tx, rx] = make_channel<PortMessage>();
    PortWindowContext context{tx, factory.create_event()};
    handle_port_notification(context, c.notification);
    // Arrival, removal, devnodes and display notifications set the event whatever their data;
    // device_other and power notifications do not.
    EXPECT_EQ(context.rescan_event->is_set(), c.rescan);
    // try_recv returns at once. A message is posted only for power data starting with 0, 1 or 2,
    // and its connected value is true only for 0.
    const auto message = rx.try_recv();
    EXPECT_EQ(message.has_value(), c.posted.has_value());
    if (message && c.posted) {
      EXPECT_EQ(message->kind, PortKind::charging);
      EXPECT_EQ(message->connected, *c.posted);
    }
  }
  // Without a context or an event nothing happens, and nothing fails.
  signal_port_rescan(nullptr);
  post_power_source_change(nullptr, 4, 0);
  auto [tx, rx] = make_channel<PortMessage>();
  // A context whose event is null: a device notification then sets nothing and posts nothing.
  PortWindowContext no_event{tx, nullptr};
  handle_port_notification(no_event, note(Type::device_arrival));
  EXPECT_FALSE(rx.try_recv().has_value());
}

} // namespace
} // namespace thudwick
