#include "platform/linux/linux_port_notifications.h"

#include <cerrno>
#include <cstring>
#include <libudev.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace thudwick {

namespace {

constexpr const char* kWatchedSubsystems[] = {"usb", "block",        "drm",
                                              "net", "power_supply", "thunderbolt"};

// A flood of events must not keep the monitor thread in one dispatch for ever; what is left
// keeps the descriptor readable and is taken on the next pass.
constexpr int kMaxEventsPerDispatch = 512;

bool readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int r = ::poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR)
      continue;
    return r > 0 && (p.revents & POLLIN) != 0;
  }
}

PortNotification simple(PortNotification::Type type) { return PortNotification{type, {}}; }

PortNotification::Type device_action_type(const char* action) {
  using Type = PortNotification::Type;
  if (!action)
    return Type::devnodes_changed;
  const std::string_view a = action;
  if (a == "add")
    return Type::device_arrival;
  if (a == "remove")
    return Type::device_removal;
  if (a == "change" || a == "move" || a == "bind" || a == "unbind")
    return Type::devnodes_changed;
  return Type::device_other;
}

int open_rtnetlink() {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0)
    return -1;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

} // namespace

PortNotification power_supply_notification(const PowerStatusSource* power) {
  const auto status = power ? power->get_system_power_status() : std::nullopt;
  if (!status || (status->ACLineStatus != 0 && status->ACLineStatus != 1))
    return simple(PortNotification::Type::devnodes_changed);
  const std::uint8_t condition = status->ACLineStatus == 1 ? 0 : 1;
  return PortNotification{PortNotification::Type::power_source, {condition, 0, 0, 0}};
}

// ---- events

std::shared_ptr<EventFdPortEvent> EventFdPortEvent::create() {
  const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0)
    return nullptr;
  return std::shared_ptr<EventFdPortEvent>(new EventFdPortEvent(fd));
}

EventFdPortEvent::~EventFdPortEvent() { ::close(fd_); }

void EventFdPortEvent::set() {
  const std::uint64_t one = 1;
  // Fails only when the counter is full, which leaves the event set all the same.
  while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void EventFdPortEvent::reset() {
  std::uint64_t count = 0;
  while (::read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

bool EventFdPortEvent::is_set() const { return readable(fd_, 0); }

bool EventFdPortEvent::wait_for(std::chrono::milliseconds timeout) {
  return readable(fd_, static_cast<int>(timeout.count()));
}

// ---- the source

std::unique_ptr<UdevPortNotificationSource>
UdevPortNotificationSource::create(const std::filesystem::path& udev_run_dir,
                                   std::shared_ptr<PowerStatusSource> power) {
  std::unique_ptr<UdevPortNotificationSource> source(new UdevPortNotificationSource());
  source->power_ = std::move(power);
  std::error_code ec;
  source->monitor_source_ =
      std::filesystem::exists(udev_run_dir / "control", ec) ? "udev" : "kernel";
  source->udev_ = udev_new();
  if (!source->udev_)
    return nullptr;
  source->monitor_ = udev_monitor_new_from_netlink(source->udev_, source->monitor_source_.c_str());
  if (!source->monitor_)
    return nullptr;
  // A subsystem whose filter cannot be added is simply not watched.
  for (const char* subsystem : kWatchedSubsystems)
    udev_monitor_filter_add_match_subsystem_devtype(source->monitor_, subsystem, nullptr);
  if (udev_monitor_enable_receiving(source->monitor_) < 0)
    return nullptr;
  source->rtnetlink_fd_ = open_rtnetlink();
  return source;
}

UdevPortNotificationSource::~UdevPortNotificationSource() {
  if (rtnetlink_fd_ >= 0)
    ::close(rtnetlink_fd_);
  if (monitor_)
    udev_monitor_unref(monitor_);
  if (udev_)
    udev_unref(udev_);
}

int UdevPortNotificationSource::udev_fd() const { return udev_monitor_get_fd(monitor_); }

std::vector<int> UdevPortNotificationSource::poll_fds() const {
  std::vector<int> fds{udev_fd()};
  if (rtnetlink_fd_ >= 0)
    fds.push_back(rtnetlink_fd_);
  return fds;
}

void UdevPortNotificationSource::dispatch(
    const std::function<void(const PortNotification&)>& deliver) {
  dispatch_udev(deliver);
  dispatch_rtnetlink(deliver);
}

void UdevPortNotificationSource::dispatch_udev(
    const std::function<void(const PortNotification&)>& deliver) {
  for (int i = 0; i < kMaxEventsPerDispatch; ++i) {
    errno = 0;
    udev_device* device = udev_monitor_receive_device(monitor_);
    if (!device) {
      // EAGAIN: nothing left, or only messages the filter dropped. Anything else but a
      // signal means events may have gone missing.
      if (errno == EINTR)
        continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != 0)
        deliver(simple(PortNotification::Type::devnodes_changed));
      return;
    }
    const char* subsystem = udev_device_get_subsystem(device);
    const char* action = udev_device_get_action(device);
    const std::string_view sub = subsystem ? subsystem : "";
    if (sub == "power_supply")
      deliver(power_supply_notification(power_.get()));
    else if (sub == "drm")
      deliver(simple(PortNotification::Type::display_state));
    else
      deliver(simple(device_action_type(action)));
    udev_device_unref(device);
  }
}

void UdevPortNotificationSource::dispatch_rtnetlink(
    const std::function<void(const PortNotification&)>& deliver) {
  if (rtnetlink_fd_ < 0)
    return;
  alignas(nlmsghdr) char buffer[16384];
  bool link_changed = false;
  for (int i = 0; i < kMaxEventsPerDispatch; ++i) {
    const ssize_t n = ::recv(rtnetlink_fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      if (errno == ENOBUFS) {
        link_changed = true;
        continue;
      }
      break;
    }
    auto length = static_cast<std::size_t>(n);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, length);
         header = NLMSG_NEXT(header, length)) {
      if (header->nlmsg_type == RTM_NEWLINK || header->nlmsg_type == RTM_DELLINK)
        link_changed = true;
    }
  }
  if (link_changed)
    deliver(simple(PortNotification::Type::devnodes_changed));
}

// ---- the factory and the wait

LinuxPortNotifications::LinuxPortNotifications(std::filesystem::path udev_run_dir,
                                               std::shared_ptr<PowerStatusSource> power)
    : udev_run_dir_(std::move(udev_run_dir)), power_(std::move(power)) {}

std::shared_ptr<PortEvent> LinuxPortNotifications::create_event() {
  return EventFdPortEvent::create();
}

std::unique_ptr<PortNotificationSource> LinuxPortNotifications::create_source() {
  return UdevPortNotificationSource::create(udev_run_dir_, power_);
}

PortWait LinuxPortNotifications::wait(PortEvent& stop, PortEvent& rescan,
                                      PortNotificationSource& source) {
  const auto* stop_fd = dynamic_cast<const EventFdPortEvent*>(&stop);
  const auto* rescan_fd = dynamic_cast<const EventFdPortEvent*>(&rescan);
  const auto* udev = dynamic_cast<const UdevPortNotificationSource*>(&source);
  if (!stop_fd || !rescan_fd || !udev)
    return PortWait::failed;
  std::vector<pollfd> fds{{stop_fd->poll_fd(), POLLIN, 0}, {rescan_fd->poll_fd(), POLLIN, 0}};
  for (int fd : udev->poll_fds())
    fds.push_back({fd, POLLIN, 0});
  const int r = ::poll(fds.data(), fds.size(), -1);
  if (r < 0)
    return errno == EINTR ? PortWait::other : PortWait::failed;
  if (fds[0].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL))
    return fds[0].revents & POLLIN ? PortWait::stop : PortWait::failed;
  if (fds[1].revents & POLLIN)
    return PortWait::rescan;
  if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL))
    return PortWait::failed;
  for (std::size_t i = 2; i < fds.size(); ++i) {
    if (fds[i].revents & POLLNVAL)
      return PortWait::failed; // a closed descriptor would wake every wait at once
    if (fds[i].revents != 0)
      return PortWait::input;
  }
  return PortWait::other;
}

std::shared_ptr<PortNotifications> default_port_notifications() {
  return std::make_shared<LinuxPortNotifications>();
}

} // namespace thudwick
