// The port backends on this machine's own /sys and kernel notifications: a snapshot, the
// udev/kernel monitor, rtnetlink link events and the monitor thread woken by a real uevent.

#include "platform/linux/linux_platform.h"
#include "platform/linux/linux_port_notifications.h"
#include "platform/linux/sysfs_reader.h"
#include "ports/port_capabilities.h"
#include "ports/port_monitor.h"
#include "support/temp_dir.h"
#include "unit/ports/port_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <unistd.h>

namespace thudwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string sysfs_text(const fs::path& file) {
  return read_sysfs_attr(*posix_sysfs_reader(), file).text;
}

/// eth0 as the kernel shows it: a real device, administratively up, with carrier.
/// The sources the program reads the ports from.
PortSources this_machine() { return PortSources::from_platform(linux_platform()); }

bool eth0_is_a_plugged_in_wired_link() {
  const fs::path eth0 = "/sys/class/net/eth0";
  if (!fs::exists(eth0 / "device") || fs::exists(eth0 / "wireless") ||
      sysfs_text(eth0 / "type") != "1")
    return false;
  const unsigned long flags = std::strtoul(sysfs_text(eth0 / "flags").c_str(), nullptr, 16);
  return (flags & 0x1) != 0 && sysfs_text(eth0 / "carrier") == "1";
}

TEST(PortsOnThisMachine, ASnapshotCompletesAndReadsWhatTheMachineHas) {
  const PortSnapshot snapshot = take_port_snapshot(this_machine());
  // The power status fails only when its folder cannot be listed.
  if (list_sysfs_dir("/sys/class/power_supply")) {
    EXPECT_NE(snapshot[PortKind::charging], PortState::Unknown);
  }
  // A missing class or bus folder is a reading with nothing in it.
  if (!fs::exists("/sys/class/drm")) {
    EXPECT_EQ(snapshot[PortKind::externalDisplay], PortState::NotConnected);
  }
  if (!fs::exists("/sys/bus/usb")) {
    EXPECT_EQ(snapshot[PortKind::usbStorage], PortState::NotConnected);
  }
  if (!fs::exists("/sys/bus/usb") && !fs::exists("/sys/bus/thunderbolt")) {
    EXPECT_EQ(snapshot[PortKind::thunderboltDock], PortState::NotConnected);
  }
  if (!eth0_is_a_plugged_in_wired_link())
    GTEST_SKIP() << "this machine has no plugged-in wired eth0";
  EXPECT_EQ(snapshot[PortKind::ethernet], PortState::Connected);
  const auto capabilities = port_capabilities(this_machine());
  ASSERT_EQ(capabilities.size(), 5U);
  EXPECT_EQ(serialize_port_capability(capabilities[3]),
            "{\"kind\":\"ethernet\",\"label\":\"LAN / ethernet\",\"supported\":true,"
            "\"connected\":true}");
}

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

/// A loop block device to send uevents from: an existing one, or one attached for the test
/// and detached by its name afterwards.
class LoopDevice {
public:
  LoopDevice() {
    if (auto names = list_sysfs_dir("/sys/block")) {
      for (const auto& name : *names) {
        if (name.rfind("loop", 0) == 0) {
          name_ = name;
          return;
        }
      }
    }
    test::write_file(dir_ / "backing", std::string(1 << 20, '\0'));
    const std::string command = "losetup --find --show " + (dir_ / "backing").string();
    if (FILE* out = ::popen(command.c_str(), "r")) {
      char line[256] = {};
      if (std::fgets(line, sizeof line, out))
        attached_ = fs::path(std::string(line).substr(0, std::string(line).find('\n')));
      ::pclose(out);
    }
    if (!attached_.empty())
      name_ = attached_.filename().string();
  }
  ~LoopDevice() {
    if (!attached_.empty())
      run("losetup --detach " + attached_.string());
  }
  const std::string& name() const { return name_; }
  /// Makes the kernel announce a "change" of the device.
  bool send_change() const {
    std::ofstream uevent("/sys/block/" + name_ + "/uevent");
    uevent << "change";
    uevent.flush();
    return static_cast<bool>(uevent);
  }

private:
  test::TempDir dir_{"thudwick-loop"};
  fs::path attached_;
  std::string name_;
};

bool readable_within(int fd, std::chrono::milliseconds bound) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(bound.count())) > 0 && (p.revents & POLLIN);
}

TEST(PortNotificationsOnThisMachine, TheMonitorSourceFollowsTheUdevControlSocket) {
  test::TempDir run_dir("thudwick-udev");
  auto kernel = UdevPortNotificationSource::create(run_dir.path(), nullptr);
  ASSERT_NE(kernel, nullptr);
  EXPECT_EQ(kernel->monitor_source(), "kernel");
  test::write_file(run_dir / "control", "");
  auto udev = UdevPortNotificationSource::create(run_dir.path(), nullptr);
  ASSERT_NE(udev, nullptr);
  EXPECT_EQ(udev->monitor_source(), "udev");
}

TEST(PortNotificationsOnThisMachine, ABlockChangeArrivesThroughTheKernelSource) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "writing a uevent file needs root";
  LoopDevice loop;
  ASSERT_FALSE(loop.name().empty()) << "no loop device could be found or attached";
  test::TempDir run_dir("thudwick-udev");
  auto source = UdevPortNotificationSource::create(run_dir.path(), nullptr);
  ASSERT_NE(source, nullptr);
  ASSERT_EQ(source->monitor_source(), "kernel");
  ASSERT_TRUE(loop.send_change());
  ASSERT_TRUE(readable_within(source->udev_fd(), 10s));
  std::vector<PortNotification> received;
  // Other devices may speak at the same time; the loop device's change must be among them.
  for (int pass = 0; pass < 20; ++pass) {
    source->dispatch([&](const PortNotification& n) { received.push_back(n); });
    if (std::find(received.begin(), received.end(),
                  PortNotification{PortNotification::Type::devnodes_changed, {}}) != received.end())
      break;
    readable_within(source->udev_fd(), 500ms);
  }
  EXPECT_NE(std::find(received.begin(), received.end(),
                      PortNotification{PortNotification::Type::devnodes_changed, {}}),
            received.end());
}

TEST(PortNotificationsOnThisMachine, ALinkChangeArrivesOverRtnetlink) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "creating a link needs root";
  const std::string name = "thwk" + std::to_string(::getpid() % 100000);
  if (run("ip link add " + name + " type veth peer name " + name + "p") != 0)
    GTEST_SKIP() << "this kernel cannot make a veth pair";
  struct Cleanup {
    std::string name;
    ~Cleanup() { run("ip link del " + name); }
  } cleanup{name};

  test::TempDir run_dir("thudwick-udev");
  auto source = UdevPortNotificationSource::create(run_dir.path(), nullptr);
  ASSERT_NE(source, nullptr);
  ASSERT_GE(source->rtnetlink_fd(), 0);
  // Bringing a link up sends no uevent at all: only rtnetlink reports it.
  ASSERT_EQ(run("ip link set " + name + " up"), 0);
  ASSERT_TRUE(readable_within(source->rtnetlink_fd(), 10s));
  std::vector<PortNotification> received;
  source->dispatch([&](const PortNotification& n) { received.push_back(n); });
  EXPECT_NE(std::find(received.begin(), received.end(),
                      PortNotification{PortNotification::Type::devnodes_changed, {}}),
            received.end());
  EXPECT_FALSE(readable_within(source->rtnetlink_fd(), 0ms)) << "dispatch takes every message";
}

TEST(PortNotificationsOnThisMachine, EventsAreManualResetAndTheWaitKeepsItsOrder) {
  LinuxPortNotifications notifications("/nonexistent/udev", nullptr);
  auto stop = notifications.create_event();
  auto rescan = notifications.create_event();
  ASSERT_TRUE(stop && rescan);
  EXPECT_FALSE(rescan->is_set());
  EXPECT_FALSE(rescan->wait_for(0ms));
  rescan->set();
  rescan->set();
  EXPECT_TRUE(rescan->is_set());
  EXPECT_TRUE(rescan->is_set()) << "looking does not reset it";
  EXPECT_TRUE(rescan->wait_for(1000ms));

  auto source = notifications.create_source();
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(notifications.wait(*stop, *rescan, *source), PortWait::rescan);
  stop->set();
  EXPECT_EQ(notifications.wait(*stop, *rescan, *source), PortWait::stop);
  stop->reset();
  rescan->reset();
  EXPECT_FALSE(rescan->is_set()) << "one reset clears however many sets";
  // A set from another thread ends a blocked wait. The source listens to this machine's real
  // kernel events, which other tests make too: those wake the wait first and are taken.
  std::thread setter([&] { stop->set(); });
  PortWait woken = PortWait::input;
  for (int attempt = 0; attempt < 100 && (woken == PortWait::input || woken == PortWait::other);
       ++attempt) {
    woken = notifications.wait(*stop, *rescan, *source);
    if (woken == PortWait::input)
      source->dispatch([](const PortNotification&) {});
  }
  EXPECT_EQ(woken, PortWait::stop);
  setter.join();
}

TEST(PortMonitorOnThisMachine, AUeventWakesTheMonitorThroughTheKernelSource) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "writing a uevent file needs root";
  LoopDevice loop;
  ASSERT_FALSE(loop.name().empty());
  test::TempDir run_dir("thudwick-udev");
  auto snapshots = std::make_shared<std::atomic<int>>(0);
  PortMonitorBackends backends;
  backends.take_snapshot = [snapshots] {
    snapshots->fetch_add(1);
    return take_port_snapshot(this_machine());
  };
  backends.notifications = std::make_shared<LinuxPortNotifications>(run_dir.path());
  test::RecordingHandler handler;
  PortMonitor monitor = start_port_monitor(
      [&handler](PortKind kind, bool connected) { handler(kind, connected); }, std::move(backends));
  ASSERT_TRUE(monitor.has_stop_event());
  // The source is made before the baseline, so from here on the kernel queues for it.
  ASSERT_TRUE(test::eventually([&] { return snapshots->load() >= 1; }));
  const int before = snapshots->load();
  ASSERT_TRUE(loop.send_change());
  EXPECT_TRUE(test::eventually([&] { return snapshots->load() > before; }));
  monitor.stop();
  // A loop device is virtual: the rescan reads no change of any port.
  EXPECT_TRUE(handler.calls().empty());
}

TEST(PortMonitorOnThisMachine, StartUpsMonitorRunsInWindowModeAndStops) {
  Settings settings;
  auto shared = std::make_shared<SharedSettings>(settings);
  auto [tx, rx] = make_channel<SoundCommand>();
  PortMonitor monitor =
      start_port_monitor(shared, make_last_port_sound(), std::make_shared<SoundManager>(tx),
                         PortMonitorBackends::from_platform(linux_platform()));
  EXPECT_TRUE(monitor.has_stop_event());
  monitor.stop();
  monitor.stop(); // a second stop finds nothing left to do
  EXPECT_FALSE(rx.try_recv().has_value()) << "default rules play nothing";
}

} // namespace
} // namespace thudwick
