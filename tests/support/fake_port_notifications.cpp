#include "support/fake_port_notifications.h"

#include <algorithm>

namespace thudwick::test {

void FakeEvent::set() {
  {
    std::lock_guard lock(owner_.mutex_);
    set_ = true;
  }
  owner_.changed_.notify_all();
}

void FakeEvent::reset() {
  std::lock_guard lock(owner_.mutex_);
  set_ = false;
}

bool FakeEvent::is_set() const {
  std::lock_guard lock(owner_.mutex_);
  return set_;
}

bool FakeEvent::wait_for(std::chrono::milliseconds timeout) {
  std::lock_guard lock(owner_.mutex_);
  owner_.timed_waits_.push_back(timeout);
  return set_;
}

void FakeSource::dispatch(const std::function<void(const PortNotification&)>& deliver) {
  std::deque<PortNotification> taken;
  {
    std::lock_guard lock(owner_.mutex_);
    taken.swap(owner_.pending_);
  }
  for (const auto& notification : taken)
    deliver(notification);
}

std::shared_ptr<PortEvent> FakeNotifications::create_event() {
  std::lock_guard lock(mutex_);
  const int index = events_asked_++;
  if ((index == 0 && refuse_stop_event) || (index == 1 && refuse_rescan_event)) {
    events_.push_back(nullptr);
    return nullptr;
  }
  auto event = std::make_shared<FakeEvent>(*this);
  events_.push_back(event);
  return event;
}

std::unique_ptr<PortNotificationSource> FakeNotifications::create_source() {
  if (refuse_source)
    return nullptr;
  return std::make_unique<FakeSource>(*this);
}

PortWait FakeNotifications::wait(PortEvent& stop, PortEvent& rescan, PortNotificationSource&) {
  std::unique_lock lock(mutex_);
  ++waits_entered_;
  changed_.notify_all();
  if (fail_waits)
    return PortWait::failed;
  auto& stop_event = static_cast<FakeEvent&>(stop);
  auto& rescan_event = static_cast<FakeEvent&>(rescan);
  // Bounded so that a test that forgets to stop its monitor fails instead of hanging.
  changed_.wait_for(lock, std::chrono::seconds(30),
                    [&] { return stop_event.set_ || rescan_event.set_ || !pending_.empty(); });
  if (stop_event.set_)
    return PortWait::stop;
  if (rescan_event.set_)
    return PortWait::rescan;
  if (!pending_.empty())
    return PortWait::input;
  return PortWait::failed;
}

void FakeNotifications::push(std::vector<PortNotification> notifications) {
  {
    std::lock_guard lock(mutex_);
    for (auto& n : notifications)
      pending_.push_back(std::move(n));
  }
  changed_.notify_all();
}

int FakeNotifications::waits_entered() const {
  std::lock_guard lock(mutex_);
  return waits_entered_;
}

std::vector<std::chrono::milliseconds> FakeNotifications::timed_waits() const {
  std::lock_guard lock(mutex_);
  return timed_waits_;
}

std::shared_ptr<FakeEvent> FakeNotifications::event(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return index < events_.size() ? events_[index] : nullptr;
}

} // namespace thudwick::test
