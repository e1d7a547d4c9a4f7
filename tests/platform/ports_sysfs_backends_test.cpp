// The sysfs power status and WMI backends on fixture trees.

#include "platform/linux/linux_port_notifications.h"
#include "platform/linux/sysfs_power_status.h"
#include "platform/linux/sysfs_wmi.h"
#include "platform/ports_sysfs_fixture.h"
#include "ports/port_snapshot.h"
#include "unit/ports/port_test_support.h"

#include <gtest/gtest.h>

namespace thudwick {
namespace {

using test::SysfsFixture;
namespace fs = std::filesystem;

const fs::path kPci = "devices/pci0000:00";
const fs::path kXhci = kPci / "0000:00:14.0";
const fs::path kSata = kPci / "0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
const fs::path kStick = kXhci / "usb2/2-1/2-1.3";

/// A laptop on battery with its own panel, disk, camera and Wi-Fi, and nothing plugged in.
void plain_laptop(SysfsFixture& f) {
  f.disk("sda", kSata, "ATA     ", "Samsung SSD 870 ");
  f.virtual_disk("loop0", "0");
  f.virtual_disk("zram0", "8388608");
  f.usb_root_hub(kXhci / "usb2");
  f.usb_device(kXhci / "usb2/2-5", "04f2", "b6dd", "Integrated Camera", "Chicony Electronics");
  f.usb_interface(kXhci / "usb2/2-5/2-5:1.0");
  f.net("lo", {}, "772", "0x9", "1");
  f.net("wlan0", kPci / "0000:00:14.3", "1", "0x1003", "1");
  f.mkdir(f.net_dir("wlan0") / "wireless");
  f.drm_card();
  f.connector("card0-eDP-1", "connected", "enabled");
  f.power_supply("AC", {{"type", "Mains"}, {"online", "0"}});
  f.power_supply(
      "BAT0",
      {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "80"}, {"present", "1"}});
  f.thunderbolt("domain0", "thunderbolt_domain");
  f.thunderbolt("0-0", "thunderbolt_device", "Framework", "Framework");
}

void usb_stick(SysfsFixture& f) {
  f.usb_device(kXhci / "usb2/2-1", "05e3", "0610", "USB2.0 Hub", "GenesysLogic");
  f.usb_device(kStick, "0781", "5567", "Cruzer Blade", "SanDisk");
  f.usb_interface(kStick / "2-1.3:1.0");
  f.disk("sdb", kStick / "2-1.3:1.0/host4/target4:0:0/4:0:0:0", "SanDisk ", "Cruzer Blade    ");
}

void second_monitor(SysfsFixture& f) { f.connector("card0-HDMI-A-1", "connected", "enabled"); }

void wired_link(SysfsFixture& f, const std::string& carrier = "1",
                const std::string& flags = "0x1003") {
  f.net("eth0", kPci / "0000:00:1f.6", "1", flags, carrier);
}

void thunderbolt_dock(SysfsFixture& f) {
  f.thunderbolt("0-1", "thunderbolt_device", "WD22TB4", "Dell");
}

PortSnapshot snapshot_of_tree(const SysfsFixture& f,
                              std::shared_ptr<SysfsReader> reader = posix_sysfs_reader()) {
  return take_port_snapshot({std::make_shared<SysfsPowerStatus>(f.root(), reader),
                             std::make_shared<SysfsWmiClient>(f.root(), reader)});
}

TEST(SysfsPortBackends, FixtureMachines) {
  struct Case {
    const char* name;
    std::function<void(SysfsFixture&)> build;
    const char* expected;
  } cases[] = {
      {"nothing plugged in", [](SysfsFixture&) {}, "NNNNN"},
      {"a USB stick behind a hub", usb_stick, "NCNNN"},
      {"two active monitors", second_monitor, "NNCNN"},
      {"a second monitor switched off, one unplugged, a writeback connector",
       [](SysfsFixture& f) {
         f.connector("card0-HDMI-A-1", "connected", "disabled");
         f.connector("card0-DP-1", "disconnected", "disabled");
         f.connector("card0-Writeback-1", "connected", "enabled");
       },
       "NNNNN"},
      {"a wired adapter with its cable in", [](SysfsFixture& f) { wired_link(f); }, "NNNCN"},
      {"a wired adapter without cable", [](SysfsFixture& f) { wired_link(f, "0"); }, "NNNNN"},
      {"a wired adapter switched off", [](SysfsFixture& f) { wired_link(f, "", "0x1002"); },
       "NNNNN"},
      {"a wireless adapter known only by its uevent",
       [](SysfsFixture& f) {
         f.net("wlx0", kXhci / "usb2/2-2/2-2:1.0", "1", "0x1003", "1");
         test::write_file(f.net_dir("wlx0") / "uevent", "DEVTYPE=wlan\nINTERFACE=wlx0\n");
       },
       "NNNNN"},
      {"a mobile-broadband modem with Ethernet framing",
       [](SysfsFixture& f) {
         f.net("wwan0", kXhci / "usb2/2-6/2-6:1.4", "1", "0x1003", "1");
         test::write_file(f.net_dir("wwan0") / "uevent", "DEVTYPE=wwan\nINTERFACE=wwan0\n");
       },
       "NNNNN"},
      {"the bonding driver's control file beside a wired link",
       [](SysfsFixture& f) {
         f.attr("class/net/bonding_masters", "");
         wired_link(f);
       },
       "NNNCN"},
      {"a virtual bridge with carrier",
       [](SysfsFixture& f) { f.net("br0", {}, "1", "0x1003", "1"); }, "NNNNN"},
      {"a Thunderbolt dock", thunderbolt_dock, "NNNNC"},
      {"a DisplayLink adapter without a maker's name",
       [](SysfsFixture& f) { f.usb_device(kXhci / "usb2/2-2", "17e9", "4301", "USB3.0 Video"); },
       "NNNNC"},
      {"a dock maker's USB device",
       [](SysfsFixture& f) {
         f.usb_device(kXhci / "usb2/2-2", "291a", "8301", "PowerExpand", "Anker");
       },
       "NNNNC"},
      {"mains online, battery charging",
       [](SysfsFixture& f) {
         f.attr("devices/platform/supplies/power_supply/AC/online", "1");
         f.attr("devices/platform/supplies/power_supply/BAT0/status", "Charging");
       },
       "CNNNN"},
      {"a card reader without a card",
       [](SysfsFixture& f) {
         f.usb_device(kXhci / "usb2/2-4", "0bda", "0129", "USB2.0-CRW", "Generic");
         f.disk("sdc", kXhci / "usb2/2-4/2-4:1.0/host5/target5:0:0/5:0:0:0", "Generic-", "SD/MMC",
                "0");
       },
       "NNNNN"},
      {"everything at once",
       [](SysfsFixture& f) {
         usb_stick(f);
         second_monitor(f);
         wired_link(f);
         thunderbolt_dock(f);
         f.attr("devices/platform/supplies/power_supply/AC/online", "1");
       },
       "CCCCC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SysfsFixture f;
    plain_laptop(f);
    c.build(f);
    EXPECT_EQ(snapshot_of_tree(f), test::snapshot_of(c.expected));
  }
}

std::vector<WmiRow> run(SysfsFixture& f, const char* ns, const char* wql) {
  SysfsWmiClient client(f.root());
  auto connection = client.connect(ns);
  if (!connection) {
    ADD_FAILURE() << "no connection to " << ns;
    return {};
  }
  auto rows = connection->query(wql);
  if (!rows) {
    ADD_FAILURE() << "query failed: " << wql;
    return {};
  }
  return *rows;
}

WmiValue text(const char* s) { return std::string(s); }

TEST(SysfsWmi, RowsCarryWhatWindowsWouldShow) {
  SysfsFixture f;
  plain_laptop(f);
  usb_stick(f);
  wired_link(f);
  thunderbolt_dock(f);

  const std::vector<WmiRow> disks =
      run(f, "ROOT\\CIMV2", "SELECT InterfaceType, PNPDeviceID, Model FROM Win32_DiskDrive");
  const std::vector<WmiRow> expected_disks = {
      {{"InterfaceType", text("SCSI")},
       {"PNPDeviceID", text("SCSI\\DISK&VEN_ATA&PROD_Samsung_SSD_870\\sda")},
       {"Model", text("ATA Samsung SSD 870")}},
      {{"InterfaceType", text("USB")},
       {"PNPDeviceID", text("USBSTOR\\DISK&VEN_SanDisk&PROD_Cruzer_Blade\\2-1.3")},
       {"Model", text("SanDisk Cruzer Blade USB Device")}},
  };
  EXPECT_EQ(disks, expected_disks);

  const std::vector<WmiRow> adapters =
      run(f, "ROOT\\CIMV2",
          "SELECT NetEnabled, PhysicalAdapter, Name, NetConnectionID, AdapterType FROM "
          "Win32_NetworkAdapter");
  const std::vector<WmiRow> expected_adapters = {
      {{"NetEnabled", true},
       {"PhysicalAdapter", true},
       {"Name", text("eth0")},
       {"NetConnectionID", text("eth0")},
       {"AdapterType", text("Ethernet 802.3")}},
      {{"NetEnabled", true},
       {"PhysicalAdapter", false},
       {"Name", text("lo")},
       {"NetConnectionID", text("lo")},
       {"AdapterType", std::monostate{}}},
      {{"NetEnabled", true},
       {"PhysicalAdapter", true},
       {"Name", text("wlan0")},
       {"NetConnectionID", text("wlan0")},
       {"AdapterType", text("Wireless")}},
  };
  EXPECT_EQ(adapters, expected_adapters);

  const std::vector<WmiRow> devices =
      run(f, "ROOT\\CIMV2", "SELECT Name, Caption, PNPDeviceID FROM Win32_PnPEntity");
  const std::vector<WmiRow> expected_devices = {
      {{"Name", text("USB2.0 Hub")},
       {"Caption", text("GenesysLogic USB2.0 Hub")},
       {"PNPDeviceID", text("USB\\VID_05E3&PID_0610\\2-1")}},
      {{"Name", text("Cruzer Blade")},
       {"Caption", text("SanDisk Cruzer Blade")},
       {"PNPDeviceID", text("USB\\VID_0781&PID_5567\\2-1.3")}},
      {{"Name", text("Integrated Camera")},
       {"Caption", text("Chicony Electronics Integrated Camera")},
       {"PNPDeviceID", text("USB\\VID_04F2&PID_B6DD\\2-5")}},
      {{"Name", text("WD22TB4")},
       {"Caption", text("Dell WD22TB4")},
       {"PNPDeviceID", text("THUNDERBOLT\\0-1")}},
  };
  EXPECT_EQ(devices, expected_devices);

  const std::vector<WmiRow> monitors =
      run(f, "ROOT\\WMI", "select active from wmimonitorbasicdisplayparams");
  EXPECT_EQ(monitors, (std::vector<WmiRow>{{{"Active", true}}}));

  // Columns come in the query's order, and "*" selects all of them.
  EXPECT_EQ(run(f, "root\\wmi", "SELECT * FROM WmiMonitorBasicDisplayParams"), monitors);
  const auto reordered = run(f, "ROOT\\CIMV2", "SELECT Model,InterfaceType FROM Win32_DiskDrive");
  ASSERT_FALSE(reordered.empty());
  EXPECT_EQ(reordered[0],
            (WmiRow{{"Model", text("ATA Samsung SSD 870")}, {"InterfaceType", text("SCSI")}}));
}

TEST(SysfsWmi, QueriesItCannotAnswerFail) {
  SysfsFixture f;
  plain_laptop(f);
  SysfsWmiClient client(f.root());
  EXPECT_EQ(client.connect("ROOT\\DEFAULT"), nullptr);
  auto cimv2 = client.connect("ROOT\\CIMV2");
  auto wmi = client.connect("ROOT\\WMI");
  ASSERT_TRUE(cimv2 && wmi);
  for (const char* wql :
       {"SELECT Active FROM WmiMonitorBasicDisplayParams", // wrong namespace
        "SELECT Name FROM Win32_Processor", "SELECT Colour FROM Win32_DiskDrive",
        "SELECT FROM Win32_DiskDrive", "SELECT Model, FROM Win32_DiskDrive",
        "DELETE FROM Win32_DiskDrive", "SELECT Model FROM Win32_DiskDrive WHERE 1", ""})
    EXPECT_EQ(cimv2->query(wql), std::nullopt) << wql;
  EXPECT_EQ(wmi->query("SELECT Model FROM Win32_DiskDrive"), std::nullopt);
}

TEST(SysfsWmi, AMissingClassOrBusFolderIsAnEmptyReading) {
  // No drm class (a kernel without display drivers), no USB or Thunderbolt bus (no such
  // hardware): nothing of the kind, as an empty result set is, never unknown.
  const struct {
    const char* what;
    std::function<void(SysfsFixture&)> add;
    const char* expected;
  } cases[] = {
      {"no drm class, no USB or Thunderbolt bus", [](SysfsFixture&) {}, "CNNNN"},
      {"two monitors but no USB or Thunderbolt bus",
       [](SysfsFixture& f) {
         f.drm_card();
         f.connector("card0-eDP-1", "connected", "enabled");
         second_monitor(f);
       },
       "CNCNN"},
      {"a USB stick but no drm class", usb_stick, "CCNNN"},
      {"a dock but no drm class", thunderbolt_dock, "CNNNC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SysfsFixture f;
    f.disk("sda", kSata, "ATA", "Disk");
    f.net("lo", {}, "772", "0x9", "1");
    f.power_supply("AC", {{"type", "Mains"}, {"online", "1"}});
    c.add(f);
    EXPECT_EQ(snapshot_of_tree(f), test::snapshot_of(c.expected));
  }
}

TEST(SysfsWmi, ReadErrorsMakeOnlyTheirOwnKindUnknown) {
  struct Case {
    const char* name;
    const char* file;
    int error;
    const char* expected;
  } cases[] = {
      {"disk size", "block/sdb/size", EIO, "CUCCC"},
      {"disk model", "block/sdb/device/model", ENODATA, "CUCCC"},
      {"connector status", "card0-HDMI-A-1/status", EINVAL, "CCUCC"},
      {"connector enabled", "card0-eDP-1/enabled", EBUSY, "CCUCC"},
      {"link flags", "net/eth0/flags", EBUSY, "CCCUC"},
      {"carrier of a link that went down", "net/eth0/carrier", EINVAL, "CCCNC"},
      {"carrier that cannot be read", "net/eth0/carrier", ENODATA, "CCCUC"},
      {"USB product", "usb/devices/2-5/product", EIO, "CCCCU"},
      {"Thunderbolt device name", "thunderbolt/devices/0-1/device_name", ENODATA, "CCCCU"},
      {"Thunderbolt uevent", "thunderbolt/devices/0-1/uevent", EINVAL, "CCCCU"},
      {"battery status while on mains", "power_supply/BAT0/status", ENODATA, "CCCCC"},
      {"mains online", "power_supply/AC/online", ENODATA, "NCCCC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SysfsFixture f;
    plain_laptop(f);
    usb_stick(f);
    second_monitor(f);
    wired_link(f);
    thunderbolt_dock(f);
    f.attr("devices/platform/supplies/power_supply/AC/online", "1");
    auto reader = std::make_shared<test::FailingReader>();
    reader->fail(c.file, c.error);
    EXPECT_EQ(snapshot_of_tree(f, reader), test::snapshot_of(c.expected));
  }
}

TEST(SysfsWmi, ADeviceThatGoesAwayDuringTheReadingIsLeftOut) {
  SysfsFixture f;
  plain_laptop(f);
  wired_link(f);
  f.net("eth1", kXhci / "usb2/2-3/2-3:1.0", "1", "0x1003", "1");
  usb_stick(f);
  auto reader = std::make_shared<test::FailingReader>();
  // The USB adapter and the stick are pulled out just as the reading reaches them.
  reader->fail("class/net/eth1/flags", ENODEV, [&] { fs::remove(f.net_dir("eth1")); });
  reader->fail("block/sdb/size", ENODEV, [&] { fs::remove(f.root() / "block/sdb"); });
  EXPECT_EQ(snapshot_of_tree(f, reader), test::snapshot_of("NNNCN"));
}

TEST(SysfsWmi, AnInterfaceBeingRemovedIsLeftOut) {
  // While the kernel unregisters an interface its entry is still listed, but reading its
  // attributes fails with EINVAL.
  const struct {
    const char* name;
    std::vector<const char*> failing;
  } cases[] = {
      {"all its attributes", {"net/eth1/flags", "net/eth1/type", "net/eth1/carrier"}},
      {"the attributes read after its flags", {"net/eth1/type", "net/eth1/carrier"}},
      {"its uevent", {"net/eth1/uevent"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SysfsFixture f;
    plain_laptop(f);
    f.net("eth1", kXhci / "usb2/2-3/2-3:1.0", "1", "0x1003", "1");
    auto reader = std::make_shared<test::FailingReader>();
    for (const char* file : c.failing)
      reader->fail(file, EINVAL);
    EXPECT_EQ(snapshot_of_tree(f, reader), test::snapshot_of("NNNNN"));
    EXPECT_TRUE(fs::exists(f.net_dir("eth1")));
  }
}

TEST(SysfsPowerStatus, MapsSuppliesToTheTwoBytes) {
  using Supplies = std::vector<std::pair<std::string, std::map<std::string, std::string>>>;
  struct Case {
    const char* name;
    Supplies supplies;
    SystemPowerStatus expected;
  } cases[] = {
      {"no supplies (a desktop or a VM)", {}, {255, 128}},
      {"mains online, battery charging at half",
       {{"AC", {{"type", "Mains"}, {"online", "1"}}},
        {"BAT0", {{"type", "Battery"}, {"status", "Charging"}, {"capacity", "50"}}}},
       {1, 8}},
      {"on battery, high",
       {{"AC", {{"type", "Mains"}, {"online", "0"}}},
        {"BAT0", {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "90"}}}},
       {0, 1}},
      {"low and critical",
       {{"BAT0", {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "20"}}}},
       {255, 2}},
      {"critical",
       {{"BAT0", {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "3"}}}},
       {255, 4}},
      {"charging battery without a mains entry",
       {{"BAT0", {{"type", "Battery"}, {"status", "Charging"}, {"capacity", "70"}}}},
       {255, 9}},
      {"USB-C online, mains offline",
       {{"AC", {{"type", "Mains"}, {"online", "0"}}},
        {"ucsi-source-psy-USBC000:001", {{"type", "USB"}, {"online", "2"}}}},
       {1, 128}},
      {"a mouse battery is not the system's",
       {{"hidpp_battery_0",
         {{"type", "Battery"}, {"scope", "Device"}, {"status", "Charging"}, {"capacity", "10"}}}},
       {255, 128}},
      {"a battery slot without its battery",
       {{"BAT1", {{"type", "Battery"}, {"present", "0"}, {"status", "Unknown"}}}},
       {255, 128}},
      {"a battery that tells nothing", {{"BAT0", {{"type", "Battery"}}}}, {255, 255}},
      {"a capacity beyond a percentage counts as full",
       {{"BAT0", {{"type", "Battery"}, {"capacity", "80"}}},
        {"BAT1", {{"type", "Battery"}, {"capacity", "9223372036854775807"}}}},
       {255, 1}},
      {"a supply whose online state cannot be read",
       {{"AC", {{"type", "Mains"}, {"online", "0"}}}, {"ADP1", {{"type", "Mains"}}}},
       {255, 128}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SysfsFixture f;
    f.mkdir("class/power_supply");
    for (const auto& [name, attrs] : c.supplies)
      f.power_supply(name, attrs);
    EXPECT_EQ(SysfsPowerStatus(f.root()).get_system_power_status(), c.expected);
  }
}

TEST(SysfsPowerStatus, FailsOnlyWhenTheFolderCannotBeRead) {
  SysfsFixture f;
  EXPECT_EQ(SysfsPowerStatus(f.root()).get_system_power_status(), std::nullopt);
  f.power_supply("BAT0", {{"type", "Battery"}, {"status", "Charging"}, {"capacity", "50"}});
  auto reader = std::make_shared<test::FailingReader>();
  reader->fail("BAT0/status", ENODATA);
  reader->fail("BAT0/capacity", EAGAIN);
  EXPECT_EQ(SysfsPowerStatus(f.root(), reader).get_system_power_status(),
            (SystemPowerStatus{255, 255}));
  reader->fail("BAT0/type", ENODEV);
  EXPECT_EQ(SysfsPowerStatus(f.root(), reader).get_system_power_status(),
            (SystemPowerStatus{255, 128}));
}

TEST(PowerSupplyNotification, CarriesTheConditionTheStatusReadsOrAsksForARescan) {
  using Type = PortNotification::Type;
  struct Case {
    const char* name;
    std::function<void(SysfsFixture&)> build;
    PortNotification expected;
  } cases[] = {
      {"mains online",
       [](SysfsFixture& f) {
         f.power_supply("AC", {{"type", "Mains"}, {"online", "1"}});
       },
       {Type::power_source, {0, 0, 0, 0}}},
      {"on battery",
       [](SysfsFixture& f) {
         f.power_supply("AC", {{"type", "Mains"}, {"online", "0"}});
         f.power_supply("BAT0", {{"type", "Battery"}, {"status", "Discharging"}});
       },
       {Type::power_source, {1, 0, 0, 0}}},
      {"a battery alone cannot tell the mains state",
       [](SysfsFixture& f) {
         f.power_supply("BAT0", {{"type", "Battery"}, {"status", "Charging"}});
       },
       {Type::devnodes_changed, {}}},
      {"no power supply folder", [](SysfsFixture&) {}, {Type::devnodes_changed, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SysfsFixture f;
    c.build(f);
    const SysfsPowerStatus power(f.root());
    EXPECT_EQ(power_supply_notification(&power), c.expected);
  }
  EXPECT_EQ(power_supply_notification(nullptr), (PortNotification{Type::devnodes_changed, {}}));
}

} // namespace
} // namespace thudwick
