#pragma once
// Small sysfs trees for the port backends, laid out as the kernel lays them out: devices
// under devices/, and class and bus folders holding relative links to them.

#include "platform/linux/sysfs_reader.h"
#include "support/temp_dir.h"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace thudwick::test {

namespace fs = std::filesystem;

class SysfsFixture {
public:
  SysfsFixture() { fs::create_directories(root()); }
  fs::path root() const { return dir_ / "sys"; }

  /// An attribute, written as the kernel prints it: the value and a line feed.
  void attr(const fs::path& relative, const std::string& value) {
    write_file(root() / relative, value + "\n");
  }
  void mkdir(const fs::path& relative) { fs::create_directories(root() / relative); }
  /// A relative link at `link` pointing to `target` (both below the root).
  void link(const fs::path& link, const fs::path& target) {
    const fs::path at = root() / link;
    fs::create_directories(at.parent_path());
    fs::create_symlink((root() / target).lexically_relative(at.parent_path()), at);
  }

  /// A USB device at `devpath` (for example ".../usb2/2-1/2-1.3"), listed on the USB bus.
  void usb_device(const fs::path& devpath, const std::string& vendor_id,
                  const std::string& product_id, const std::string& product,
                  const std::string& manufacturer = {}) {
    attr(devpath / "idVendor", vendor_id);
    attr(devpath / "idProduct", product_id);
    if (!product.empty())
      attr(devpath / "product", product);
    if (!manufacturer.empty())
      attr(devpath / "manufacturer", manufacturer);
    link(fs::path("bus/usb/devices") / devpath.filename(), devpath);
  }
  /// A root hub and an interface, which the device list must leave out.
  void usb_root_hub(const fs::path& devpath) {
    usb_device(devpath, "1d6b", "0002", "EHCI Host Controller", "Linux Foundation");
  }
  void usb_interface(const fs::path& devpath) {
    attr(devpath / "bInterfaceClass", "08");
    link(fs::path("bus/usb/devices") / devpath.filename(), devpath);
  }

  /// A SCSI disk whose device folder is `scsi_device`, listed in block/.
  void disk(const std::string& name, const fs::path& scsi_device, const std::string& vendor,
            const std::string& model, const std::string& size = "62530624") {
    attr(scsi_device / "vendor", vendor);
    attr(scsi_device / "model", model);
    const fs::path dir = scsi_device / "block" / name;
    attr(dir / "size", size);
    link(dir / "device", scsi_device);
    link(fs::path("block") / name, dir);
  }
  void virtual_disk(const std::string& name, const std::string& size = "0") {
    const fs::path dir = fs::path("devices/virtual/block") / name;
    attr(dir / "size", size);
    link(fs::path("block") / name, dir);
  }

  /// A network interface; `device` empty for a virtual one.
  void net(const std::string& name, const fs::path& device, const std::string& type,
           const std::string& flags, const std::string& carrier) {
    const fs::path dir =
        device.empty() ? fs::path("devices/virtual/net") / name : device / "net" / name;
    attr(dir / "type", type);
    attr(dir / "flags", flags);
    if (!carrier.empty())
      attr(dir / "carrier", carrier);
    attr(dir / "uevent", "INTERFACE=" + name + "\nIFINDEX=3");
    if (!device.empty())
      link(dir / "device", device);
    link(fs::path("class/net") / name, dir);
  }
  fs::path net_dir(const std::string& name) const { return root() / "class/net" / name; }

  /// A DRM connector of card0.
  void connector(const std::string& name, const std::string& status, const std::string& enabled) {
    const fs::path card = "devices/pci0000:00/0000:00:02.0/drm/card0";
    attr(card / name / "status", status);
    attr(card / name / "enabled", enabled);
    link(fs::path("class/drm") / name, card / name);
  }
  void drm_card() {
    const fs::path card = "devices/pci0000:00/0000:00:02.0/drm/card0";
    attr(card / "dev", "226:0");
    link("class/drm/card0", card);
  }

  void power_supply(const std::string& name, const std::map<std::string, std::string>& attrs) {
    const fs::path dir = fs::path("devices/platform/supplies/power_supply") / name;
    for (const auto& [key, value] : attrs)
      attr(dir / key, value);
    link(fs::path("class/power_supply") / name, dir);
  }

  void thunderbolt(const std::string& name, const std::string& devtype,
                   const std::string& device_name = {}, const std::string& vendor_name = {}) {
    const fs::path dir = fs::path("devices/pci0000:00/0000:00:0d.2/domain0") / name;
    attr(dir / "uevent", "DEVTYPE=" + devtype);
    if (!device_name.empty())
      attr(dir / "device_name", device_name);
    if (!vendor_name.empty())
      attr(dir / "vendor_name", vendor_name);
    link(fs::path("bus/thunderbolt/devices") / name, dir);
  }

private:
  TempDir dir_{"thudwick-sysfs"};
};

/// Reads the real files, except where a test makes a read fail; `before_failing` runs first
/// (to make a device vanish in the middle of a reading, say).
class FailingReader final : public SysfsReader {
public:
  /// Files whose path ends with `suffix` fail with `error`.
  void fail(const std::string& suffix, int error, std::function<void()> before_failing = {}) {
    std::lock_guard lock(mutex_);
    failures_.push_back({suffix, error, std::move(before_failing)});
  }
  Result<void, int> read(const fs::path& file, std::string& out) override {
    const std::string text = file.string();
    std::function<void()> hook;
    int error = 0;
    {
      std::lock_guard lock(mutex_);
      for (const auto& f : failures_) {
        if (text.size() >= f.suffix.size() &&
            text.compare(text.size() - f.suffix.size(), f.suffix.size(), f.suffix) == 0) {
          error = f.error;
          hook = f.before_failing;
        }
      }
    }
    if (error == 0)
      return posix_sysfs_reader()->read(file, out);
    if (hook)
      hook();
    return thudwick::failure(error);
  }
  Result<void, int> write(const fs::path& file, std::string_view text) override {
    return posix_sysfs_reader()->write(file, text);
  }

private:
  struct Failure {
    std::string suffix;
    int error;
    std::function<void()> before_failing;
  };
  mutable std::mutex mutex_;
  std::vector<Failure> failures_;
};

} // namespace thudwick::test
