/*
 * Checks how each port kind's state is read: charging from the system power status, and USB
 * storage, external display, ethernet and dock from WMI rows. Each reading maps to Connected,
 * NotConnected or Unknown. CannedWmiClient supplies rows by class name and logs every connect and
 * query, so the tests can check both the result and the order in which take_port_snapshot reads
 * the kinds. Further tests pin down how rows map to records and how text is lowered before
 * keywords are searched.
 */
#include "ports/port_snapshot.h"
#include "ports/wmi_records.h"
#include "unit/ports/port_test_support.h"

#include <gtest/gtest.h>

namespace thudwick {
namespace {

using test::CannedWmiClient;
using test::FakePowerStatus;

// The one-letter names keep the case tables short and match the letters used by snapshot_of.
constexpr auto C = PortState::Connected;
constexpr auto N = PortState::NotConnected;
constexpr auto U = PortState::Unknown;

// A WMI NULL is the empty monostate alternative of WmiValue.
WmiValue null() { return std::monostate{}; }
WmiValue text(const char* s) { return std::string(s); }

// Each status is {ACLineStatus, BatteryFlag}. A line value of 0 gives N and 1 gives C. Any other
// line value defers to the 8 bit of BatteryFlag: 255/9 has it and is C, 255/128 and 2/4 lack it
// and are N. A failed status read gives U.
TEST(ChargingState, FollowsTheLineStatusThenTheChargingBit) {
  struct Case {
    std::optional<SystemPowerStatus> status;
    PortState expected;
  } cases[] = {
      {std::nullopt, U}, {{{0, 8}}, N},     {{{0, 255}}, N}, {{{1, 128}}, C},   {{{1, 0}}, C},
      {{{255, 8}}, C},   {{{255, 255}}, C}, {{{255, 9}}, C}, {{{255, 128}}, N}, {{{255, 1}}, N},
      {{{255, 0}}, N},   {{{2, 8}}, C},     {{{2, 4}}, N},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status ? std::to_string(c.status->ACLineStatus) + "/" +
                                std::to_string(c.status->BatteryFlag)
                          : "failed");
    EXPECT_EQ(read_charging_state(FakePowerStatus(c.status)), c.expected);
  }
}

// The row holds the three properties the disk query selects, in their SELECT order.
WmiRow disk(WmiValue interface_type, WmiValue pnp, WmiValue model) {
  return {{"InterfaceType", interface_type}, {"PNPDeviceID", pnp}, {"Model", model}};
}

TEST(UsbStorageState, AnyOfTheThreeTextsMarksAUsbDrive) {
  struct Case {
    const char* name;
    std::vector<WmiRow> rows;
    PortState expected;
  } cases[] = {
      {"no disks", {}, N},
      {"interface in capitals", {disk(text("USB"), text("X"), text("Disk"))}, C},
      {"device id begins USBSTOR",
       {disk(text("SCSI"), text("USBSTOR\\DISK&VEN_SANDISK"), text("Cruzer"))},
       C},
      {"model in mixed case",
       {disk(text("SCSI"), text("SCSI\\DISK"), text("Stick uSb Device"))},
       C},
      {"usb device id without usbstor",
       {disk(text("SCSI"), text("USB\\VID_0781&PID_5567"), text("Disk"))},
       N},
      {"internal disks only",
       {disk(text("IDE"), text("IDE\\DISK"), text("Samsung SSD")), disk(null(), null(), null())},
       N},
      {"second disk is usb",
       {disk(text("SCSI"), text("SCSI\\DISK"), text("NVMe")), disk(text("usb"), null(), null())},
       C},
      {"a number where text belongs", {disk(WmiValue(std::int64_t{3}), null(), null())}, U},
      {"a later row fails the reading",
       {disk(text("USB"), null(), null()), disk(WmiValue(true), null(), null())},
       U},
      {"a selected property missing", {{{"InterfaceType", text("USB")}, {"Model", null()}}}, U},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CannedWmiClient wmi;
    // The key is the class name after FROM; the canned client fails the query for any class
    // without an entry.
    wmi.rows["Win32_DiskDrive"] = c.rows;
    EXPECT_EQ(read_usb_storage_state(wmi), c.expected);
  }
}

TEST(ExternalDisplayState, CountsMonitorsThatAreActive) {
  // Connected needs at least two rows with Active true. NULL and false rows do not count, so one
  // active monitor plus a NULL is still N, and text in place of a boolean gives U.
  const auto active = [](WmiValue v) { return WmiRow{{"Active", v}}; };
  struct Case {
    const char* name;
    std::vector<WmiRow> rows;
    PortState expected;
  } cases[] = {
      {"none", {}, N},
      {"one", {active(true)}, N},
      {"two", {active(true), active(true)}, C},
      {"two and a NULL", {active(true), active(null()), active(true)}, C},
      {"one and a NULL", {active(true), active(null())}, N},
      {"one and an inactive", {active(true), active(false)}, N},
      {"text where a boolean belongs", {active(true), active(text("true"))}, U},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CannedWmiClient wmi;
    wmi.rows["WmiMonitorBasicDisplayParams"] = c.rows;
    EXPECT_EQ(read_external_display_state(wmi), c.expected);
  }
}

// The five properties follow the adapter query's SELECT order.
WmiRow adapter(WmiValue enabled, WmiValue physical, WmiValue name, WmiValue connection,
               WmiValue type) {
  return {{"NetEnabled", enabled},
          {"PhysicalAdapter", physical},
          {"Name", name},
          {"NetConnectionID", connection},
          {"AdapterType", type}};
}

// An adapter counts when NetEnabled is true, PhysicalAdapter is true or NULL, and its Name,
// NetConnectionID or AdapterType holds a wired word but no wireless one. "WLAN dock" has both and
// is N, "eth0" has neither and is N, and a single matching adapter among others is enough.
TEST(EthernetState, AnEnabledWiredAdapterWithoutWirelessWords) {
  struct Case {
    const char* name;
    std::vector<WmiRow> rows;
    PortState expected;
  } cases[] = {
      {"none", {}, N},
      {"wireless lan has both lists",
       {adapter(true, true, text("Wireless LAN adapter"), null(), null())},
       N},
      {"connection named Ethernet 2",
       {adapter(true, true, text("Realtek PCIe GbE"), text("Ethernet 2"), null())},
       C},
      {"NetEnabled NULL", {adapter(null(), true, text("Ethernet"), text("Ethernet"), null())}, N},
      {"NetEnabled false", {adapter(false, true, text("Ethernet"), null(), null())}, N},
      {"PhysicalAdapter NULL is considered",
       {adapter(true, null(), text("Controller"), null(), text("Ethernet 802.3"))},
       C},
      {"PhysicalAdapter false", {adapter(true, false, text("Ethernet"), null(), null())}, N},
      {"thunderbolt networking",
       {adapter(true, true, text("Thunderbolt Networking"), null(), null())},
       C},
      {"wi-fi framed as ethernet",
       {adapter(true, true, text("Intel Wi-Fi 6 AX201"), text("Wi-Fi"), text("Ethernet 802.3"))},
       N},
      {"capitals", {adapter(true, true, text("ETHERNET"), null(), null())}, C},
      {"dock lan", {adapter(true, true, text("USB Dock LAN"), null(), null())}, C},
      {"wlan dock", {adapter(true, true, text("WLAN dock"), null(), null())}, N},
      {"no keyword at all", {adapter(true, true, text("eth0"), text("eth0"), null())}, N},
      {"wireless first, wired second",
       {adapter(true, true, text("wlan0"), null(), text("Wireless")),
        adapter(true, true, text("enp3s0"), null(), text("Ethernet 802.3"))},
       C},
      // The Kelvin sign lowers to a plain k; the dotted capital I lowers to i and a combining
      // dot, so "WİFİ" does not read as "wifi".
      {"kelvin sign", {adapter(true, true, text("DOC\xE2\x84\xAA"), null(), null())}, C},
      {"dotted capital I",
       {adapter(true, true,
                text("W\xC4\xB0"
                     "F\xC4\xB0 Ethernet"),
                null(), null())},
       C},
      {"a string where a boolean belongs",
       {adapter(text("yes"), true, text("Ethernet"), null(), null())},
       U},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CannedWmiClient wmi;
    wmi.rows["Win32_NetworkAdapter"] = c.rows;
    EXPECT_EQ(read_ethernet_state(wmi), c.expected);
  }
}

// The row holds the name, caption and device id properties the device query selects.
WmiRow pnp(WmiValue name, WmiValue caption, WmiValue id) {
  return {{"Name", name}, {"Caption", caption}, {"PNPDeviceID", id}};
}

// A device counts if its Name, Caption or PNPDeviceID holds a dock, thunderbolt or brand word in
// any case, and the machine's own thunderbolt controller counts as well. A number in a text
// property gives U.
TEST(ThunderboltDockState, AnyDeviceNamedLikeADock) {
  struct Case {
    const char* name;
    std::vector<WmiRow> rows;
    PortState expected;
  } cases[] = {
      {"none", {}, N},
      {"ordinary devices",
       {pnp(text("USB Optical Mouse"), text("USB Optical Mouse"), text("USB\\VID_046D&PID_C077")),
        pnp(null(), null(), null())},
       N},
      {"a dock", {pnp(text("Dell WD19 Dock"), null(), null())}, C},
      {"the machine's own controller",
       {pnp(text("Thunderbolt(TM) Controller - 15EB"), null(), null())},
       C},
      {"a brand in the caption", {pnp(text("TS4"), text("CalDigit TS4"), null())}, C},
      {"a brand in capitals", {pnp(null(), text("ANKER PowerExpand"), null())}, C},
      {"displaylink in the device id", {pnp(null(), null(), text("USB\\DISPLAYLINK\\0001"))}, C},
      {"every brand", {pnp(text("Satechi hub"), null(), null())}, C},
      {"j5create", {pnp(text("J5CREATE adapter"), null(), null())}, C},
      {"ugreen", {pnp(text("Ugreen hub"), null(), null())}, C},
      {"belkin", {pnp(text("Belkin hub"), null(), null())}, C},
      {"a number where text belongs", {pnp(WmiValue(std::int64_t{1}), null(), null())}, U},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CannedWmiClient wmi;
    wmi.rows["Win32_PnPEntity"] = c.rows;
    EXPECT_EQ(read_thunderbolt_dock_state(wmi), c.expected);
  }
}

// Every class returns rows that read as Connected; the display needs two active monitors to get
// there.
std::shared_ptr<CannedWmiClient> machine_with_everything() {
  auto wmi = std::make_shared<CannedWmiClient>();
  wmi->rows["Win32_DiskDrive"] = {disk(text("USB"), null(), null())};
  wmi->rows["WmiMonitorBasicDisplayParams"] = {{{"Active", true}}, {{"Active", true}}};
  wmi->rows["Win32_NetworkAdapter"] = {adapter(true, true, text("Ethernet"), null(), null())};
  wmi->rows["Win32_PnPEntity"] = {pnp(text("Dock"), null(), null())};
  return wmi;
}

TEST(PortSnapshot, ReadsEveryKindInOrderOnAConnectionOfItsOwn) {
  auto wmi = machine_with_everything();
  // A power line of 1 gives charging C, and the canned rows give C for the other four kinds.
  const PortSnapshot snapshot =
      take_port_snapshot({std::make_shared<FakePowerStatus>(SystemPowerStatus{1, 128}), wmi});
  EXPECT_EQ(snapshot, test::snapshot_of("CCCCC"));
  // Each kind connects anew before its query, so a refused namespace or a failed query touches
  // only the kinds that use it. The display reads ROOT\WMI, and the other kinds read ROOT\CIMV2.
  const std::vector<std::string> expected = {
      "connect ROOT\\CIMV2",
      "SELECT InterfaceType, PNPDeviceID, Model FROM Win32_DiskDrive",
      "connect ROOT\\WMI",
      "SELECT Active FROM WmiMonitorBasicDisplayParams",
      "connect ROOT\\CIMV2",
      "SELECT NetEnabled, PhysicalAdapter, Name, NetConnectionID, AdapterType FROM "
      "Win32_NetworkAdapter",
      "connect ROOT\\CIMV2",
      "SELECT Name, Caption, PNPDeviceID FROM Win32_PnPEntity",
  };
  EXPECT_EQ(wmi->log(), expected);
}

TEST(PortSnapshot, AFailureStaysWithItsOwnKind) {
  struct Case {
    const char* name;
    std::optional<SystemPowerStatus> power;
    std::vector<std::string> refused_namespaces;
    const char* missing_class;
    const char* expected;
  } cases[] = {
      {"power status fails", std::nullopt, {}, nullptr, "UCCCC"},
      {"WMI unavailable", SystemPowerStatus{0, 1}, {"ROOT\\CIMV2", "ROOT\\WMI"}, nullptr, "NUUUU"},
      {"CIMV2 refused", SystemPowerStatus{0, 1}, {"ROOT\\CIMV2"}, nullptr, "NUCUU"},
      {"one query fails", SystemPowerStatus{1, 1}, {}, "Win32_NetworkAdapter", "CCCUC"},
  };
  // Power {0,1} reads N and {1,1} reads C. Refusing both namespaces makes every WMI kind U, while
  // refusing only CIMV2 leaves the display at C. Erasing a class fails only that kind's query.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto wmi = machine_with_everything();
    wmi->refused_namespaces = c.refused_namespaces;
    if (c.missing_class)
      wmi->rows.erase(c.missing_class);
    EXPECT_EQ(take_port_snapshot({std::make_shared<FakePowerStatus>(c.power), wmi}),
              test::snapshot_of(c.expected));
  }
}

TEST(PortSnapshot, WithoutAnyClientEveryWmiKindIsUnknown) {
  const PortSources sources{std::make_shared<FakePowerStatus>(SystemPowerStatus{255, 8}), nullptr};
  EXPECT_EQ(take_port_snapshot(sources), test::snapshot_of("CUUUU"));
}

TEST(WmiRecords, NamesMatchWithoutCaseAndNullIsAbsent) {
  WindowsNetworkAdapter record;
  // Property names match in any case, and NULL maps to nullopt without failing the mapping.
  ASSERT_TRUE(map_wmi_row({{"netenabled", true},
                           {"PHYSICALADAPTER", null()},
                           {"name", text("eth0")},
                           {"NetConnectionID", text("Ethernet")},
                           {"adaptertype", null()}},
                          record));
  EXPECT_EQ(record.NetEnabled, true);
  EXPECT_EQ(record.PhysicalAdapter, std::nullopt);
  EXPECT_EQ(record.Name, "eth0");
  EXPECT_EQ(record.NetConnectionId, "Ethernet");
  EXPECT_EQ(record.AdapterType, std::nullopt);

  WindowsPnPDevice device;
  // A boolean where Caption needs text fails the whole mapping, and an empty row fails because its
  // properties are missing.
  EXPECT_FALSE(map_wmi_row(
      {{"Name", text("x")}, {"Caption", WmiValue(false)}, {"PNPDeviceID", null()}}, device));
  WindowsMonitorActive monitor;
  EXPECT_FALSE(map_wmi_row({}, monitor));
}

// ASCII letters only change case, while digits and punctuation stay as they are. A lowered result
// can be longer in bytes than its input, as the third check shows.
TEST(LowerForKeywords, LowersAsciiAndTheCharactersThatBecomeAscii) {
  EXPECT_EQ(lower_for_keywords("ThunderBOLT Dock-2"), "thunderbolt dock-2");
  EXPECT_EQ(lower_for_keywords("\xE2\x84\xAA"), "k");
  EXPECT_EQ(lower_for_keywords("\xC4\xB0X"), "i\xCC\x87x");
  EXPECT_EQ(lower_for_keywords(""), "");
}

} // namespace
} // namespace thudwick
