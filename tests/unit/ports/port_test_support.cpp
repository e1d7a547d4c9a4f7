/*
 * Implements the scripted snapshot source. Each take counts the call, picks the next snapshot with
 * the last one repeated, and runs any hook registered for that call number.
 */
#include "unit/ports/port_test_support.h"

#include <algorithm>

namespace thudwick::test {

PortSnapshot SnapshotScript::take() {
  std::function<void()> hook;
  PortSnapshot result;
  {
    std::lock_guard lock(mutex_);
    ++calls_;
    if (auto it = hooks_.find(calls_); it != hooks_.end())
      hook = it->second;
    result =
        snapshots_.empty() ? PortSnapshot{} : snapshots_[std::min(next_, snapshots_.size() - 1)];
    ++next_;
  }
  // The hook runs after the lock is released, so it can call calls() or push notifications without
  // deadlocking on mutex_.
  if (hook)
    hook();
  return result;
}

int SnapshotScript::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void SnapshotScript::on_call(int n, std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  hooks_[n] = std::move(hook);
}

void SnapshotScript::set_next(std::vector<PortSnapshot> snapshots) {
  std::lock_guard lock(mutex_);
  snapshots_ = std::move(snapshots);
  next_ = 0;
}

} // namespace thudwick::test
