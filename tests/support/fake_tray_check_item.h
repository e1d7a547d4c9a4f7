#pragma once
// A tray check item that counts how often it was set.

#include "platform/tray.h"

#include <functional>
#include <mutex>

namespace thudwick::test {

/// Keeps its check mark and counts the times it was set.
class RecordingCheckItem : public TrayCheckItem {
public:
  void set_checked(bool checked) override;
  bool is_checked() const override;
  int times_set() const;
  /// Called inside set_checked.
  std::function<void()> on_set;

private:
  mutable std::mutex mutex_;
  bool checked_ = false;
  int times_set_ = 0;
};

} // namespace thudwick::test
