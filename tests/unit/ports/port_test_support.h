#pragma once
// Test doubles for the port monitor's layers: a manual clock, a scripted power status, a WMI
// client with canned rows, and in-process events and notification source that one wait
// watches, all safe to use from the test thread and the monitor thread at once.

#include "common/clock.h"
#include "platform/port_notifications.h"
#include "platform/power_status.h"
#include "platform/wmi.h"
#include "ports/port_snapshot.h"
#include "support/manual_clock.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace thudwick::test {

/// Time moves only when a test says so or when someone sleeps on it.
class FakePowerStatus final : public PowerStatusSource {
public:
  explicit FakePowerStatus(std::optional<SystemPowerStatus> status) : status_(status) {}
  std::optional<SystemPowerStatus> get_system_power_status() const override { return status_; }

private:
  std::optional<SystemPowerStatus> status_;
};

/// Rows per class name (the word after FROM); a class without rows fails its query, a
/// namespace in `refused_namespaces` fails to connect. Records every query text.
class CannedWmiClient final : public WmiClient {
public:
  std::map<std::string, std::vector<WmiRow>> rows;
  std::vector<std::string> refused_namespaces;

  std::unique_ptr<WmiConnection> connect(std::string_view namespace_path) override;
  std::vector<std::string> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }

private:
  friend class CannedWmiConnection;
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
};

/// Waits for a condition with a bound; true when it held in time.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class FakeNotifications;

/// A manual-reset event of the fake factory.
class FakeEvent final : public PortEvent {
public:
  explicit FakeEvent(FakeNotifications& owner) : owner_(owner) {}
  void set() override;
  void reset() override;
  bool is_set() const override;
  /// Records the time-out and returns at once unless the event is set: tests of the fallback
  /// loop decide with their snapshots when to stop, not with real seconds.
  bool wait_for(std::chrono::milliseconds timeout) override;
  int poll_fd() const override { return -1; }

private:
  friend class FakeNotifications;
  FakeNotifications& owner_;
  bool set_ = false;
};

/// The notification source a test drives.
class FakeSource final : public PortNotificationSource {
public:
  explicit FakeSource(FakeNotifications& owner) : owner_(owner) {}
  std::vector<int> poll_fds() const override { return {}; }
  void dispatch(const std::function<void(const PortNotification&)>& deliver) override;

private:
  FakeNotifications& owner_;
};

/// Events, source and wait in one process. The factory outlives everything it made.
class FakeNotifications final : public PortNotifications {
public:
  bool refuse_stop_event = false;   // the first event asked for
  bool refuse_rescan_event = false; // the second
  bool refuse_source = false;
  bool fail_waits = false;

  std::shared_ptr<PortEvent> create_event() override;
  std::unique_ptr<PortNotificationSource> create_source() override;
  PortWait wait(PortEvent& stop, PortEvent& rescan, PortNotificationSource& source) override;

  /// Queues notifications as one arrival: the thread sees all of them in one dispatch.
  void push(std::vector<PortNotification> notifications);

  /// How many times the monitor thread has entered the wait; it is idle in the wait when
  /// this is above the number it had when the test last acted.
  int waits_entered() const;
  std::vector<std::chrono::milliseconds> timed_waits() const;
  std::shared_ptr<FakeEvent> event(std::size_t index) const;

private:
  friend class FakeEvent;
  friend class FakeSource;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<PortNotification> pending_;
  std::vector<std::shared_ptr<FakeEvent>> events_;
  int events_asked_ = 0;
  int waits_entered_ = 0;
  std::vector<std::chrono::milliseconds> timed_waits_;
};

/// Snapshots from a list, the last repeated; a hook runs inside the n-th call (1-based).
class SnapshotScript {
public:
  explicit SnapshotScript(std::vector<PortSnapshot> snapshots) : snapshots_(std::move(snapshots)) {}
  PortSnapshot take();
  int calls() const;
  void on_call(int n, std::function<void()> hook);
  /// Replaces the snapshots from the next call on.
  void set_next(std::vector<PortSnapshot> snapshots);

private:
  mutable std::mutex mutex_;
  std::vector<PortSnapshot> snapshots_;
  std::size_t next_ = 0;
  int calls_ = 0;
  std::map<int, std::function<void()>> hooks_;
};

/// Handler calls as the monitor made them.
struct PortCall {
  PortKind kind;
  bool connected;
  friend bool operator==(const PortCall&, const PortCall&) = default;
  friend std::ostream& operator<<(std::ostream& out, const PortCall& call) {
    return out << "kind " << static_cast<int>(call.kind)
               << (call.connected ? " connected" : " gone");
  }
};

class RecordingHandler {
public:
  void operator()(PortKind kind, bool connected) {
    std::lock_guard lock(mutex_);
    calls_.push_back({kind, connected});
  }
  std::vector<PortCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

private:
  mutable std::mutex mutex_;
  std::vector<PortCall> calls_;
};

/// A snapshot written as five letters in PortKind order: N, C or U.
inline PortSnapshot snapshot_of(std::string_view states) {
  PortSnapshot snapshot;
  for (std::size_t i = 0; i < snapshot.states.size() && i < states.size(); ++i)
    snapshot.states[i] = states[i] == 'C'   ? PortState::Connected
                         : states[i] == 'N' ? PortState::NotConnected
                                            : PortState::Unknown;
  return snapshot;
}

} // namespace thudwick::test

namespace thudwick {
/// Failure messages show a snapshot as its five letters.
inline void PrintTo(const PortSnapshot& snapshot, std::ostream* out) {
  for (PortState state : snapshot.states)
    *out << (state == PortState::Connected ? 'C' : state == PortState::NotConnected ? 'N' : 'U');
}
} // namespace thudwick
