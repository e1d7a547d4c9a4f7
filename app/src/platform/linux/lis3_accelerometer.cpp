#include "platform/linux/lis3_accelerometer.h"

#include "platform/linux/accelerometer_errors.h"
#include "platform/linux/iio_values.h"

#include <array>
#include <string>
#include <system_error>

namespace thudwick {

namespace fs = std::filesystem;

namespace {

class Lis3Accelerometer final : public Accelerometer {
public:
  Lis3Accelerometer(fs::path position_path, std::shared_ptr<SysfsReader> files)
      : position_path_(std::move(position_path)), files_(std::move(files)) {}

  PlatformResult<AccelerometerReading> get_current_reading() override {
    if (const auto read = read_sysfs_text(*files_, position_path_, text_); !read) {
      const int error = read.error();
      if (transient_read_error(error))
        return failure(os_error(error));
      return AccelerometerReading{failure(os_error(error)), failure(os_error(error)),
                                  failure(os_error(error))};
    }
    const auto values = parse_position(text_);
    if (!values) {
      return AccelerometerReading{failure(os_error(EINVAL)), failure(os_error(EINVAL)),
                                  failure(os_error(EINVAL))};
    }
    if (*values == std::array<long long, 3>{})
      return failure(no_reading_error());
    return AccelerometerReading{static_cast<double>((*values)[0]) / 1000.0,
                                static_cast<double>((*values)[1]) / 1000.0,
                                static_cast<double>((*values)[2]) / 1000.0};
  }

  PlatformResult<std::uint32_t> minimum_report_interval() override {
    return failure(os_error(EOPNOTSUPP));
  }

  Result<void, PlatformError> set_report_interval(std::uint32_t) override {
    return failure(os_error(EOPNOTSUPP));
  }

private:
  fs::path position_path_;
  std::shared_ptr<SysfsReader> files_;
  std::string text_;
};

} // namespace

std::unique_ptr<Accelerometer> open_lis3_accelerometer(const fs::path& sys_root,
                                                       std::shared_ptr<SysfsReader> files) {
  for (const char* legacy :
       {"devices/faux/lis3lv02d/position", "devices/platform/lis3lv02d/position"}) {
    std::error_code ec;
    if (fs::exists(sys_root / legacy, ec))
      return std::make_unique<Lis3Accelerometer>(sys_root / legacy, std::move(files));
  }
  return nullptr;
}

} // namespace thudwick
