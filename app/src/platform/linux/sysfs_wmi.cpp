#include "platform/linux/sysfs_wmi.h"

#include "platform/linux/linux_platform.h"
#include "platform/wmi_classes.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <functional>

namespace thudwick {

namespace {

namespace fs = std::filesystem;

bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos)
    return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::optional<std::string> text_or_null(std::string text) {
  if (text.empty())
    return std::nullopt;
  return text;
}

std::string join_words(std::initializer_list<std::string_view> words) {
  std::string out;
  for (auto word : words) {
    if (word.empty())
      continue;
    if (!out.empty())
      out.push_back(' ');
    out.append(word);
  }
  return out;
}

/// How building one row ended.
enum class RowResult { row, skip, fail };

/// Reads attributes of one entry; remembers whether a read failed, and tells a failure of an
/// entry that has gone away (the row is left out) from a real one (the query fails).
class EntryReader {
public:
  EntryReader(SysfsReader& reader, fs::path entry) : reader_(reader), entry_(std::move(entry)) {}

  /// The text; empty when absent or failed.
  std::string text(const fs::path& relative) {
    SysfsAttr attr = read_sysfs_attr(reader_, entry_ / relative);
    if (attr.failed())
      failed_ = true;
    return attr.ok() ? std::move(attr.text) : std::string();
  }
  /// The text, or nothing when absent; a failure is remembered.
  std::optional<std::string> optional_text(const fs::path& relative) {
    SysfsAttr attr = read_sysfs_attr(reader_, entry_ / relative);
    if (attr.failed())
      failed_ = true;
    if (!attr.ok())
      return std::nullopt;
    return std::move(attr.text);
  }
  SysfsAttr attr(const fs::path& relative) { return read_sysfs_attr(reader_, entry_ / relative); }
  void fail() { failed_ = true; }
  /// The device is on its way out although its entry is still listed.
  void going_away() { going_away_ = true; }
  bool failed() const { return failed_; }
  RowResult outcome() const {
    if (going_away_)
      return RowResult::skip;
    if (!failed_)
      return RowResult::row;
    return sysfs_entry_exists(entry_) ? RowResult::fail : RowResult::skip;
  }
  const fs::path& entry() const { return entry_; }

private:
  SysfsReader& reader_;
  fs::path entry_;
  bool failed_ = false;
  bool going_away_ = false;
};

/// "usb" followed by digits: a USB bus in a device path.
bool is_usb_bus(std::string_view segment) {
  return segment.size() > 3 && segment.substr(0, 3) == "usb" &&
         std::all_of(segment.begin() + 3, segment.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

/// "card<N>-<connector>": a display connector of a DRM card.
bool is_drm_connector(std::string_view name) {
  if (name.substr(0, 4) != "card")
    return false;
  std::size_t i = 4;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9')
    ++i;
  return i > 4 && i + 1 < name.size() && name[i] == '-';
}

using Rows = std::vector<WmiRow>;

/// Lists a class folder: the sorted names, or nothing when it cannot be listed. A missing
/// folder is an empty list when `missing_is_empty`.
std::optional<std::vector<std::string>> list_class(const fs::path& dir, bool missing_is_empty) {
  bool missing = false;
  auto names = list_sysfs_dir(dir, &missing);
  if (!names && missing && missing_is_empty)
    return std::vector<std::string>{};
  return names;
}

/// One record per entry of a class folder, built by `build(name, entry)`; nothing from
/// `build` leaves the entry out. After a failed read the entry is left out when it has gone
/// away in the meantime, and otherwise the whole listing fails.
template <typename Record, typename Build>
std::optional<std::vector<Record>> collect_records(SysfsReader& reader, const fs::path& dir,
                                                   bool missing_is_empty, Build build) {
  const auto names = list_class(dir, missing_is_empty);
  if (!names)
    return std::nullopt;
  std::vector<Record> records;
  for (const auto& name : *names) {
    EntryReader entry(reader, dir / name);
    std::optional<Record> record = build(name, entry);
    const RowResult outcome = entry.outcome();
    if (outcome == RowResult::fail)
      return std::nullopt;
    if (outcome == RowResult::row && record)
      records.push_back(std::move(*record));
  }
  return records;
}

/// The row a record stands for: every field under its property name, an absent one as NULL.
template <typename Record> WmiRow wmi_row_of(const Record& record) {
  WmiRow row;
  visit_wmi_fields(record, [&](std::string_view name, const auto& field) {
    row.push_back({std::string(name), field ? WmiValue(*field) : WmiValue()});
  });
  return row;
}

/// Every property of every record, in the class's order.
template <typename Record>
std::optional<Rows> rows_of(const std::optional<std::vector<Record>>& records) {
  if (!records)
    return std::nullopt;
  Rows rows;
  rows.reserve(records->size());
  for (const auto& record : *records)
    rows.push_back(wmi_row_of(record));
  return rows;
}

class SysfsWmiConnection final : public WmiConnection {
public:
  SysfsWmiConnection(fs::path root, std::shared_ptr<SysfsReader> reader, bool cimv2)
      : root_(std::move(root)), reader_(std::move(reader)), cimv2_(cimv2) {}

  std::optional<std::vector<WmiRow>> query(std::string_view wql) override {
    const auto select = parse_wql(wql);
    if (!select)
      return std::nullopt;
    std::optional<Rows> rows;
    if (cimv2_ && iequals(select->class_name, "Win32_DiskDrive"))
      rows = rows_of(disk_drives());
    else if (!cimv2_ && iequals(select->class_name, "WmiMonitorBasicDisplayParams"))
      rows = rows_of(monitors());
    else if (cimv2_ && iequals(select->class_name, "Win32_NetworkAdapter"))
      rows = rows_of(network_adapters());
    else if (cimv2_ && iequals(select->class_name, "Win32_PnPEntity"))
      rows = rows_of(pnp_entities());
    else
      return std::nullopt;
    if (!rows)
      return std::nullopt;
    if (select->properties.empty())
      return rows;
    return project(*rows, select->properties);
  }

private:
  /// Keeps the selected properties, in the query's order; an unknown one fails the query.
  static std::optional<std::vector<WmiRow>> project(const Rows& rows,
                                                    const std::vector<std::string>& names) {
    std::vector<WmiRow> out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
      WmiRow selected;
      for (const auto& name : names) {
        auto it = std::find_if(row.begin(), row.end(),
                               [&](const WmiProperty& p) { return iequals(p.name, name); });
        if (it == row.end())
          return std::nullopt;
        selected.push_back(*it);
      }
      out.push_back(std::move(selected));
    }
    return out;
  }

  /// The entry's device path below the sysfs root; nothing (and a failed entry) when it
  /// cannot be resolved.
  std::optional<fs::path> device_path(EntryReader& entry) const {
    auto relative = sysfs_relative_path(root_, entry.entry());
    if (!relative)
      entry.fail();
    return relative;
  }

  std::optional<std::vector<WindowsDiskDrive>> disk_drives() const {
    return collect_records<WindowsDiskDrive>(
        *reader_, root_ / "block", false, std::bind_front(&SysfsWmiConnection::disk_drive, this));
  }

  std::optional<WindowsDiskDrive> disk_drive(const std::string& name, EntryReader& entry) const {
    const auto relative = device_path(entry);
    if (!relative)
      return std::nullopt;
    auto segment = relative->begin();
    if (segment != relative->end() && *segment == "devices" && ++segment != relative->end() &&
        *segment == "virtual")
      return std::nullopt;
    const std::string size = entry.text("size");
    if (entry.failed() || size == "0")
      return std::nullopt;

    // Behind USB when the device path passes a USB bus; the USB device itself is the
    // nearest folder up the path that has a vendor id.
    bool behind_usb = false;
    for (const auto& part : *relative)
      if (is_usb_bus(part.string()))
        behind_usb = true;
    fs::path usb_device;
    if (behind_usb) {
      for (fs::path up = *relative; !up.empty(); up = up.parent_path()) {
        if (sysfs_entry_exists(root_ / up / "idVendor")) {
          usb_device = up;
          break;
        }
      }
    }
    const std::string vendor = entry.text("device/vendor");
    const std::string model = entry.text("device/model");
    std::string usb_manufacturer;
    std::string usb_product;
    if (!usb_device.empty() && vendor.empty() && model.empty()) {
      EntryReader usb(*reader_, root_ / usb_device);
      usb_manufacturer = usb.text("manufacturer");
      usb_product = usb.text("product");
      if (usb.failed())
        entry.fail();
    }
    if (entry.failed())
      return std::nullopt;
    std::string description = vendor.empty() && model.empty()
                                  ? join_words({usb_manufacturer, usb_product})
                                  : join_words({vendor, model});
    std::string pnp_id;
    if (behind_usb) {
      pnp_id = "USBSTOR\\DISK&VEN_" + vendor + "&PROD_" + model + "\\" +
               (usb_device.empty() ? name : usb_device.filename().string());
      description = join_words({description, "USB Device"});
    } else {
      pnp_id = "SCSI\\DISK&VEN_" + vendor + "&PROD_" + model + "\\" + name;
    }
    std::replace(pnp_id.begin(), pnp_id.end(), ' ', '_');
    return WindowsDiskDrive{std::string(behind_usb ? "USB" : "SCSI"), std::move(pnp_id),
                            text_or_null(std::move(description))};
  }

  std::optional<std::vector<WindowsMonitorActive>> monitors() const {
    // A kernel without display drivers has no drm class at all: no monitor, not a failure.
    return collect_records<WindowsMonitorActive>(
        *reader_, root_ / "class" / "drm", true,
        [](const std::string& name, EntryReader& entry) -> std::optional<WindowsMonitorActive> {
          if (!is_drm_connector(name) || name.find("-Writeback-") != std::string::npos)
            return std::nullopt;
          const auto status = entry.optional_text("status");
          const auto enabled = entry.optional_text("enabled");
          WindowsMonitorActive monitor;
          if (status && enabled)
            monitor.Active = *status == "connected" && *enabled == "enabled";
          return monitor;
        });
  }

  std::optional<std::vector<WindowsNetworkAdapter>> network_adapters() const {
    return collect_records<WindowsNetworkAdapter>(
        *reader_, root_ / "class" / "net", false,
        std::bind_front(&SysfsWmiConnection::network_adapter, this));
  }

  std::optional<WindowsNetworkAdapter> network_adapter(const std::string& name,
                                                       EntryReader& entry) const {
    // The class folder also holds plain files of drivers (bonding_masters): only folders are
    // interfaces. An entry that is gone by now is a device that vanished.
    std::error_code ec;
    const auto kind = fs::status(entry.entry(), ec).type();
    if (kind == fs::file_type::not_found)
      entry.going_away();
    else if (kind == fs::file_type::none)
      entry.fail();
    if (kind != fs::file_type::directory)
      return std::nullopt;
    const auto relative = device_path(entry);
    if (!relative)
      return std::nullopt;
    const bool is_virtual = relative->string().rfind("devices/virtual/net/", 0) == 0;
    const bool physical = !is_virtual && sysfs_entry_exists(entry.entry() / "device");

    // While an interface is being unregistered its entry stays listed for a moment, but its
    // attributes answer EINVAL: it is leaving, as if it had already gone.
    const auto interface_attr = [&](const char* file) -> std::optional<std::string> {
      SysfsAttr attr = entry.attr(file);
      if (attr.failed() && attr.error == EINVAL)
        entry.going_away();
      else if (attr.failed())
        entry.fail();
      if (!attr.ok())
        return std::nullopt;
      return std::move(attr.text);
    };

    std::optional<bool> net_enabled;
    const auto flags_text = interface_attr("flags");
    if (flags_text) {
      const auto flags = parse_sysfs_number(*flags_text, 16);
      if (!flags) {
        entry.fail();
      } else if ((*flags & 0x1) == 0) {
        net_enabled = false;
      } else {
        // Reading the carrier of a link that is down fails with EINVAL: no carrier.
        const SysfsAttr carrier = entry.attr("carrier");
        if (carrier.ok())
          net_enabled = carrier.text == "1";
        else if (carrier.failed() && carrier.error == EINVAL)
          net_enabled = false;
        else if (carrier.failed())
          entry.fail();
      }
    }

    std::optional<std::string> adapter_type;
    const auto type_text = interface_attr("type");
    if (type_text && *type_text == "1") {
      bool wireless = sysfs_entry_exists(entry.entry() / "wireless") ||
                      sysfs_entry_exists(entry.entry() / "phy80211");
      if (!wireless) {
        // Mobile broadband modems often frame their packets as Ethernet, but they are radio
        // links, not wired LAN adapters.
        const std::string uevent = "\n" + interface_attr("uevent").value_or("") + "\n";
        wireless = uevent.find("\nDEVTYPE=wlan\n") != std::string::npos ||
                   uevent.find("\nDEVTYPE=wwan\n") != std::string::npos;
      }
      adapter_type = std::string(wireless ? "Wireless" : "Ethernet 802.3");
    }

    return WindowsNetworkAdapter{net_enabled, physical, name, name, std::move(adapter_type)};
  }

  std::optional<std::vector<WindowsPnPDevice>> pnp_entities() const {
    auto devices = collect_records<WindowsPnPDevice>(*reader_, root_ / "bus" / "usb" / "devices",
                                                     true, usb_device);
    auto thunderbolt = collect_records<WindowsPnPDevice>(
        *reader_, root_ / "bus" / "thunderbolt" / "devices", true, thunderbolt_device);
    if (!devices || !thunderbolt)
      return std::nullopt;
    devices->insert(devices->end(), std::make_move_iterator(thunderbolt->begin()),
                    std::make_move_iterator(thunderbolt->end()));
    return devices;
  }

  // Vendors of dock chips whose devices often carry no manufacturer text.
  static std::string_view known_usb_vendor(std::string_view vendor_id) {
    if (vendor_id == "17e9")
      return "DisplayLink";
    return {};
  }

  /// A USB device; root hubs ("usb<N>") and interfaces ("<device>:<config>.<n>") are not.
  static std::optional<WindowsPnPDevice> usb_device(const std::string& name, EntryReader& entry) {
    if (name.rfind("usb", 0) == 0 || name.find(':') != std::string::npos)
      return std::nullopt;
    const std::string product = entry.text("product");
    std::string manufacturer = entry.text("manufacturer");
    const std::string vendor_id = entry.text("idVendor");
    const std::string product_id = entry.text("idProduct");
    if (entry.failed())
      return std::nullopt;
    if (manufacturer.empty())
      manufacturer = std::string(known_usb_vendor(vendor_id));
    std::string id = "USB\\VID_" + vendor_id + "&PID_" + product_id + "\\" + name;
    std::transform(id.begin(), id.end(), id.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return WindowsPnPDevice{text_or_null(product.empty() ? manufacturer : product),
                            text_or_null(join_words({manufacturer, product})), std::move(id)};
  }

  static std::optional<WindowsPnPDevice> thunderbolt_device(const std::string& name,
                                                            EntryReader& entry) {
    // Routers are "<domain>-<route>"; route 0 is the machine's own host router.
    const auto dash = name.find('-');
    if (dash == std::string::npos || name.substr(dash + 1) == "0")
      return std::nullopt;
    const std::string uevent = "\n" + entry.text("uevent") + "\n";
    if (!entry.failed() && uevent.find("\nDEVTYPE=thunderbolt_device\n") == std::string::npos)
      return std::nullopt;
    const std::string device_name = entry.text("device_name");
    const std::string vendor_name = entry.text("vendor_name");
    if (entry.failed())
      return std::nullopt;
    return WindowsPnPDevice{text_or_null(device_name),
                            text_or_null(join_words({vendor_name, device_name})),
                            "THUNDERBOLT\\" + name};
  }

  fs::path root_;
  std::shared_ptr<SysfsReader> reader_;
  bool cimv2_;
};

} // namespace

std::optional<WqlSelect> parse_wql(std::string_view wql) {
  wql = trim(wql);
  constexpr std::string_view kSelect = "SELECT";
  if (wql.size() <= kSelect.size() || !iequals(wql.substr(0, kSelect.size()), kSelect) ||
      !std::isspace(static_cast<unsigned char>(wql[kSelect.size()])))
    return std::nullopt;
  wql.remove_prefix(kSelect.size());
  // The class name is the last word, after a FROM surrounded by white space.
  std::size_t from = std::string_view::npos;
  for (std::size_t i = 1; i + 5 < wql.size(); ++i) {
    if (std::isspace(static_cast<unsigned char>(wql[i - 1])) && iequals(wql.substr(i, 4), "FROM") &&
        std::isspace(static_cast<unsigned char>(wql[i + 4])))
      from = i;
  }
  if (from == std::string_view::npos)
    return std::nullopt;
  WqlSelect select;
  select.class_name = std::string(trim(wql.substr(from + 4)));
  if (select.class_name.empty() ||
      std::any_of(select.class_name.begin(), select.class_name.end(),
                  [](char c) { return !std::isalnum(static_cast<unsigned char>(c)) && c != '_'; }))
    return std::nullopt;
  std::string_view list = trim(wql.substr(0, from));
  if (list == "*")
    return select;
  while (!list.empty()) {
    const auto comma = list.find(',');
    const auto name = trim(list.substr(0, comma));
    if (name.empty())
      return std::nullopt;
    select.properties.emplace_back(name);
    if (comma == std::string_view::npos)
      break;
    list.remove_prefix(comma + 1);
    if (trim(list).empty())
      return std::nullopt;
  }
  if (select.properties.empty())
    return std::nullopt;
  return select;
}

SysfsWmiClient::SysfsWmiClient(std::filesystem::path sys_root, std::shared_ptr<SysfsReader> reader)
    : root_(std::move(sys_root)), reader_(std::move(reader)) {}

std::unique_ptr<WmiConnection> SysfsWmiClient::connect(std::string_view namespace_path) {
  if (iequals(namespace_path, "ROOT\\CIMV2"))
    return std::make_unique<SysfsWmiConnection>(root_, reader_, true);
  if (iequals(namespace_path, "ROOT\\WMI"))
    return std::make_unique<SysfsWmiConnection>(root_, reader_, false);
  return nullptr;
}

std::shared_ptr<WmiClient> default_wmi_client() { return std::make_shared<SysfsWmiClient>(); }

} // namespace thudwick
