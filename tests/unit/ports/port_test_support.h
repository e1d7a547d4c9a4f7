#pragma once
// The port monitor's test fixtures: its layers' fakes (a manual clock, a fixed power status, a WMI
// client with canned rows, in-process events and notifications), a snapshot script, a recording
// handler and snapshots written as letters.

#include "common/clock.h"
#include "ports/port_snapshot.h"
#include "support/fake_port_notifications.h"
#include "support/fake_power_status.h"
#include "support/fake_wmi.h"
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
