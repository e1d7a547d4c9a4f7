// The port snapshot's sysfs readers: numbers as sysfs prints them (decimal, and hexadecimal
// link flags) and the query text the sysfs rows answer. A number read must print and read
// back to itself; a query read must print and read back to the same query; and a query run on
// a small tree answers exactly the properties it selected, in their order, or fails.
#include "fuzz_check.h"
#include "platform/linux/sysfs_reader.h"
#include "platform/linux/sysfs_wmi.h"

#include <fmt/format.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

using thudwick::fuzz::check;

namespace {

namespace fs = std::filesystem;

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

/// One wired interface in a sysfs tree of its own, removed at exit.
struct Tree {
  Tree() {
    char name[] = "/tmp/thudwick-fuzz-sysfs-XXXXXX";
    check(::mkdtemp(name) != nullptr);
    root = name;
    const fs::path dir = root / "devices/pci0000:00/0000:00:1f.6/net/eth0";
    fs::create_directories(dir);
    fs::create_directories(root / "class/net");
    for (const auto& [file, value] : {std::pair{"flags", "0x1003"},
                                      {"carrier", "1"},
                                      {"type", "1"},
                                      {"uevent", "INTERFACE=eth0"}})
      std::ofstream(dir / file) << value << "\n";
    fs::create_symlink("../../devices/pci0000:00/0000:00:1f.6", dir / "device");
    fs::create_symlink("../../devices/pci0000:00/0000:00:1f.6/net/eth0", root / "class/net/eth0");
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
};

std::string print_query(const thudwick::WqlSelect& select) {
  std::string list;
  for (const auto& name : select.properties)
    list += (list.empty() ? "" : ", ") + name;
  return fmt::format("SELECT {} FROM {}", select.properties.empty() ? "*" : list,
                     select.class_name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Tree tree;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace thudwick;

  if (const auto value = parse_sysfs_number(text))
    check(parse_sysfs_number(std::to_string(*value)) == value);
  if (const auto value = parse_sysfs_number(text, 16)) {
    check(parse_sysfs_number(fmt::format("{:x}", *value), 16) == value);
    check(parse_sysfs_number(fmt::format("0x{:x}", *value), 16) == value);
  }

  const auto select = parse_wql(text);
  if (select) {
    check(!select->class_name.empty());
    for (const char c : select->class_name)
      check(std::isalnum(static_cast<unsigned char>(c)) || c == '_');
    for (const auto& name : select->properties)
      check(!name.empty() && name.find(',') == std::string::npos);
    const auto again = parse_wql(print_query(*select));
    check(again && again->class_name == select->class_name &&
          again->properties == select->properties);
  }

  for (const char* ns : {"ROOT\\CIMV2", "ROOT\\WMI"}) {
    SysfsWmiClient client(tree.root);
    auto connection = client.connect(ns);
    check(connection != nullptr);
    const auto rows = connection->query(text);
    if (!select) {
      check(!rows);
      continue;
    }
    if (!rows)
      continue;
    for (const auto& row : *rows) {
      if (select->properties.empty())
        continue;
      check(row.size() == select->properties.size());
      for (std::size_t i = 0; i < row.size(); ++i)
        check(iequals(row[i].name, select->properties[i]));
    }
  }
  return 0;
}
