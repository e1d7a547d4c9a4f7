#pragma once
// What the system's logic needs of a check item in the tray menu. The Qt shell backs it with a
// checkable QAction; tests use a recording item. Failures of the underlying menu are dropped.

#include <memory>

namespace thudwick {

class TrayCheckItem {
public:
  virtual ~TrayCheckItem() = default;
  virtual void set_checked(bool checked) = 0;
  virtual bool is_checked() const = 0;
};

using TrayCheckItemHandle = std::shared_ptr<TrayCheckItem>;

} // namespace thudwick
