#include "support/fake_tray_check_item.h"

namespace thudwick::test {

void RecordingCheckItem::set_checked(bool checked) {
  if (on_set)
    on_set();
  std::lock_guard lock(mutex_);
  checked_ = checked;
  ++times_set_;
}

bool RecordingCheckItem::is_checked() const {
  std::lock_guard lock(mutex_);
  return checked_;
}

int RecordingCheckItem::times_set() const {
  std::lock_guard lock(mutex_);
  return times_set_;
}

} // namespace thudwick::test
