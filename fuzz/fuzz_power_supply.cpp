// The power status read from /sys/class/power_supply, with every attribute of four supplies
// taken from the input (lines in supply order: type, scope, present, status, capacity,
// online; a line starting with "!" is a failed read, a missing line a missing file). Whatever
// the drivers print, the two bytes stay within what the power status call can answer, and
// charging or a battery is never reported without a supply that says so.
#include "fuzz_check.h"
#include "platform/linux/sysfs_power_status.h"
#include "platform/linux/sysfs_reader.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

using thudwick::fuzz::check;

namespace {

namespace fs = std::filesystem;

constexpr const char* kSupplies[] = {"AC", "BAT0", "BAT1", "ucsi-source-psy-USBC000:001"};
constexpr const char* kAttributes[] = {"type", "scope", "present", "status", "capacity", "online"};

/// Empty supply folders; the reader makes up their attributes. Removed at exit.
struct Tree {
  Tree() {
    char name[] = "/tmp/thudwick-fuzz-power-XXXXXX";
    check(::mkdtemp(name) != nullptr);
    root = name;
    for (const char* supply : kSupplies)
      fs::create_directories(root / "class/power_supply" / supply);
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
};

class InputReader final : public thudwick::SysfsReader {
public:
  explicit InputReader(std::vector<std::string_view> fields) : fields_(std::move(fields)) {}
  thudwick::Result<void, int> read(const fs::path& file, std::string& out) override {
    const std::string supply = file.parent_path().filename().string();
    const std::string attribute = file.filename().string();
    for (std::size_t s = 0; s < std::size(kSupplies); ++s) {
      for (std::size_t a = 0; a < std::size(kAttributes); ++a) {
        if (supply != kSupplies[s] || attribute != kAttributes[a])
          continue;
        const std::size_t at = s * std::size(kAttributes) + a;
        if (at >= fields_.size())
          return thudwick::failure(ENOENT);
        if (!fields_[at].empty() && fields_[at].front() == '!')
          return thudwick::failure(EIO);
        out = fields_[at];
        return {};
      }
    }
    return thudwick::failure(ENOENT);
  }
  thudwick::Result<void, int> write(const fs::path&, std::string_view) override {
    return thudwick::failure(EROFS);
  }

private:
  std::vector<std::string_view> fields_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Tree tree;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> fields;
  while (!text.empty() && fields.size() < std::size(kSupplies) * std::size(kAttributes)) {
    const auto end = std::min(text.find('\n'), text.size());
    fields.push_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  bool says_charging = false;
  bool says_battery = false;
  for (const auto field : fields) {
    says_charging = says_charging || field.find("Charging") != std::string_view::npos;
    says_battery = says_battery || field.find("Battery") != std::string_view::npos;
  }

  const thudwick::SysfsPowerStatus source(tree.root, std::make_shared<InputReader>(fields));
  const auto status = source.get_system_power_status();
  check(status.has_value());
  check(status->ACLineStatus == 0 || status->ACLineStatus == 1 || status->ACLineStatus == 255);
  const std::uint8_t flag = status->BatteryFlag;
  if (flag != 128 && flag != 255) {
    const unsigned level = flag & 7U;
    check((flag & ~0x0FU) == 0 && (level == 0 || level == 1 || level == 2 || level == 4));
    check(says_charging || (flag & 8U) == 0);
  }
  check(says_battery || flag == 128);
  return 0;
}
