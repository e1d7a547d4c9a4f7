// Time of one whole port snapshot (the power status and the four WMI readings), on this
// machine's /sys and on a fixture with 200 USB devices behind hubs.

#include "platform/linux/linux_platform.h"
#include "platform/linux/sysfs_power_status.h"
#include "platform/linux/sysfs_wmi.h"
#include "platform/ports_sysfs_fixture.h"
#include "ports/port_capabilities.h"
#include "ports/port_snapshot.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace thudwick {
namespace {

namespace fs = std::filesystem;

void BM_PortSnapshotThisMachine(benchmark::State& state) {
  // New sources for every snapshot, as the port monitor reads them.
  const Platform platform = linux_platform();
  for (auto _ : state)
    benchmark::DoNotOptimize(take_port_snapshot(PortSources::from_platform(platform)));
}
BENCHMARK(BM_PortSnapshotThisMachine)->Unit(benchmark::kMicrosecond);

/// 200 USB devices on 20 hubs of two buses, two of them disks, and a few displays and links.
const test::SysfsFixture& large_fixture() {
  static const auto fixture = [] {
    auto owned = std::make_unique<test::SysfsFixture>();
    test::SysfsFixture& f = *owned;
    const fs::path xhci = "devices/pci0000:00/0000:00:14.0";
    f.usb_root_hub(xhci / "usb1");
    f.usb_root_hub(xhci / "usb2");
    int made = 0;
    for (int hub = 1; hub <= 20; ++hub) {
      const std::string bus = hub % 2 ? "1" : "2";
      const fs::path hub_path = xhci / ("usb" + bus) / (bus + "-" + std::to_string(hub));
      f.usb_device(hub_path, "05e3", "0610", "USB2.0 Hub", "GenesysLogic");
      ++made;
      for (int port = 1; port <= 9 && made < 199; ++port, ++made) {
        const std::string name = hub_path.filename().string() + "." + std::to_string(port);
        f.usb_device(hub_path / name, "046d", "c077", "USB Optical Mouse", "Logitech");
        f.usb_interface(hub_path / name / (name + ":1.0"));
      }
    }
    const fs::path stick = xhci / "usb2/2-21"; // the 200th
    f.usb_device(stick, "0781", "5567", "Cruzer Blade", "SanDisk");
    f.disk("sdb", stick / "2-21:1.0/host4/target4:0:0/4:0:0:0", "SanDisk", "Cruzer Blade");
    f.disk("sda", "devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", "ATA",
           "Samsung SSD");
    f.drm_card();
    f.connector("card0-eDP-1", "connected", "enabled");
    f.connector("card0-HDMI-A-1", "disconnected", "disabled");
    f.net("lo", {}, "772", "0x9", "1");
    f.net("eth0", "devices/pci0000:00/0000:00:1f.6", "1", "0x1003", "1");
    f.power_supply("AC", {{"type", "Mains"}, {"online", "1"}});
    return owned;
  }();
  return *fixture;
}

void BM_PortSnapshotLargeFixture(benchmark::State& state) {
  const auto& f = large_fixture();
  const PortSources sources{std::make_shared<SysfsPowerStatus>(f.root()),
                            std::make_shared<SysfsWmiClient>(f.root())};
  for (auto _ : state)
    benchmark::DoNotOptimize(take_port_snapshot(sources));
}
BENCHMARK(BM_PortSnapshotLargeFixture)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace thudwick
