#pragma once
// The port monitor's events and notifications on Linux.
//
// Events are eventfds. The notification source is a libudev netlink monitor filtered on the
// usb, block, drm, net, power_supply and thunderbolt subsystems ("udev" events when udevd
// runs, that is when <udev run dir>/control exists, else the kernel's own), together with an
// rtnetlink socket on the link group, since link and carrier changes never reach udev. The
// wait is one poll() over all of them.
//
// A power_supply event becomes a power-source notification carrying the condition that the
// power status reads at that moment (mains or battery); when the status cannot tell, a
// rescan is asked for instead. A drm event is a display notification. Lost events (ENOBUFS)
// and link messages ask for a rescan. If the udev monitor cannot be made there is no source;
// the rtnetlink socket is optional.

#include "platform/linux/linux_platform.h"
#include "platform/port_notifications.h"
#include "platform/power_status.h"

#include <filesystem>
#include <memory>
#include <string>

struct udev;
struct udev_monitor;

namespace thudwick {

/// What a power_supply event reports: the power-source condition the status reads now (0 on
/// mains, 1 on battery), or a rescan request when the status cannot tell.
PortNotification power_supply_notification(const PowerStatusSource* power);

class EventFdPortEvent final : public PortEvent {
public:
  /// Null when no eventfd can be made.
  static std::shared_ptr<EventFdPortEvent> create();
  ~EventFdPortEvent() override;
  void set() override;
  void reset() override;
  bool is_set() const override;
  bool wait_for(std::chrono::milliseconds timeout) override;
  /// A descriptor that polls readable while the event is set.
  int poll_fd() const { return fd_; }

private:
  explicit EventFdPortEvent(int fd) : fd_(fd) {}
  int fd_;
};

class UdevPortNotificationSource final : public PortNotificationSource {
public:
  /// Null when the udev monitor cannot be made.
  static std::unique_ptr<UdevPortNotificationSource>
  create(const std::filesystem::path& udev_run_dir, std::shared_ptr<PowerStatusSource> power);
  ~UdevPortNotificationSource() override;

  /// Descriptors that poll readable while notifications are pending.
  std::vector<int> poll_fds() const;
  void dispatch(const std::function<void(const PortNotification&)>& deliver) override;

  /// "udev" or "kernel".
  const std::string& monitor_source() const { return monitor_source_; }
  int udev_fd() const;
  /// -1 when the rtnetlink socket could not be opened.
  int rtnetlink_fd() const { return rtnetlink_fd_; }

private:
  UdevPortNotificationSource() = default;
  void dispatch_udev(const std::function<void(const PortNotification&)>& deliver);
  void dispatch_rtnetlink(const std::function<void(const PortNotification&)>& deliver);

  struct udev* udev_ = nullptr;
  struct udev_monitor* monitor_ = nullptr;
  int rtnetlink_fd_ = -1;
  std::string monitor_source_;
  std::shared_ptr<PowerStatusSource> power_;
};

class LinuxPortNotifications final : public PortNotifications {
public:
  explicit LinuxPortNotifications(
      std::filesystem::path udev_run_dir = "/run/udev",
      std::shared_ptr<PowerStatusSource> power = default_power_status());

  std::shared_ptr<PortEvent> create_event() override;
  std::unique_ptr<PortNotificationSource> create_source() override;
  /// One poll() over the events' and the source's descriptors; objects that this factory did
  /// not make fail the wait.
  PortWait wait(PortEvent& stop, PortEvent& rescan, PortNotificationSource& source) override;

private:
  std::filesystem::path udev_run_dir_;
  std::shared_ptr<PowerStatusSource> power_;
};

} // namespace thudwick
