#pragma once
// The four WMI classes of the port snapshot, answered from sysfs:
//
//   ROOT\CIMV2 Win32_DiskDrive         /sys/block: whole disks, not virtual, size above 0;
//                                      InterfaceType "USB" for a disk behind a USB port
//                                      (else "SCSI"), PNPDeviceID "USBSTOR\..." with the USB
//                                      port's path, Model "<vendor> <model>" (" USB Device"
//                                      added behind USB)
//   ROOT\WMI   WmiMonitorBasicDisplayParams
//                                      /sys/class/drm: one row per connector but writeback;
//                                      Active = connected and enabled
//   ROOT\CIMV2 Win32_NetworkAdapter    /sys/class/net (interface folders only): NetEnabled =
//                                      administratively up with carrier, PhysicalAdapter =
//                                      backed by a device, AdapterType "Ethernet 802.3" or
//                                      "Wireless" (Wi-Fi, mobile broadband) for Ethernet-framed
//                                      links
//   ROOT\CIMV2 Win32_PnPEntity         /sys/bus/usb (devices, not root hubs or interfaces)
//                                      and /sys/bus/thunderbolt (devices but the host router)
//
// The readers fill the port snapshot's records; a query then answers them as rows under their
// property names. Any other namespace, class or property fails, as WMI fails a query it cannot run.
// A failed attribute read fails the query, except for a device that went away during the reading,
// or an interface whose attributes answer EINVAL while it is being removed: its row is left out, as
// a device that is gone is not listed. A missing class folder fails the query, except for the USB
// and Thunderbolt buses, whose absence means that there are no such devices.

#include "platform/linux/sysfs_reader.h"
#include "platform/wmi.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace thudwick {

/// "SELECT a, b FROM Class" (keywords in any letter case, blanks around names): the selected
/// names and the class; nothing for anything else.
struct WqlSelect {
  std::vector<std::string> properties; // empty for "*"
  std::string class_name;              // letters, digits and underscores
};
std::optional<WqlSelect> parse_wql(std::string_view wql);

class SysfsWmiClient final : public WmiClient {
public:
  explicit SysfsWmiClient(std::filesystem::path sys_root = "/sys",
                          std::shared_ptr<SysfsReader> reader = posix_sysfs_reader());
  std::unique_ptr<WmiConnection> connect(std::string_view namespace_path) override;

private:
  std::filesystem::path root_;
  std::shared_ptr<SysfsReader> reader_;
};

} // namespace thudwick
