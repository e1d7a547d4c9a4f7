#pragma once
// In-process port events and a notification source that one wait watches, safe to use from the
// test thread and the monitor thread at once.

#include "platform/port_notifications.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace thudwick::test {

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

private:
  friend class FakeNotifications;
  FakeNotifications& owner_;
  bool set_ = false;
};

/// The notification source a test drives.
class FakeSource final : public PortNotificationSource {
public:
  explicit FakeSource(FakeNotifications& owner) : owner_(owner) {}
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

} // namespace thudwick::test
