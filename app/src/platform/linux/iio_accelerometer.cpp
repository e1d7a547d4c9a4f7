/*
 * Finds and opens an IIO accelerometer under the sysfs root, and falls back to the lis3 position
 * file when no IIO device qualifies. The provider ranks each device folder that has all three axes
 * and opens the best one. Each axis is read either as a raw count with scale and offset, or as a
 * processed value. The value is converted from m/s² to g and then rotated by the mount matrix.
 * Rate changes go through RateControl, which records the sensor's original rate in a
 * SensorRateMemory shared by every IIO sensor the provider opens, so that an interval of 0 writes
 * that rate back.
 */
#include "platform/linux/iio_accelerometer.h"

#include "platform/linux/accelerometer_errors.h"
#include "platform/linux/iio_values.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/lis3_accelerometer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace thudwick {

namespace fs = std::filesystem;

namespace {

// Standard gravity in m/s². Dividing by it turns m/s² into g.
constexpr double kStandardGravity = 9.80665;

/// The rate attributes shared by both kinds of device.
struct RateControl {
  fs::path frequency_path; // empty when the device has none
  AvailableRates available;
  std::shared_ptr<SensorRateMemory> memory;

  // The fastest rate comes from the highest listed rate or the range's upper end, and it gives the
  // shortest interval. For example, rates of 12.5, 25 and 100 Hz give interval_for_rate(100).
  PlatformResult<std::uint32_t> minimum_interval(SysfsReader& files) const {
    double fastest = 0;
    for (const auto& rate : available.list)
      fastest = std::max(fastest, rate.hz);
    if (available.range)
      fastest = std::max(fastest, available.range->second);
    // The current frequency is read only when the available rates gave nothing. A read failure is
    // reported, and text that does not parse counts as zero.
    if (fastest <= 0 && !frequency_path.empty()) {
      std::string text;
      if (const auto read = read_sysfs_text(files, frequency_path, text); !read)
        return failure(os_error(read.error()));
      fastest = parse_iio_double(text).value_or(0);
    }
    // A device that offers no positive rate reports EOPNOTSUPP.
    if (fastest <= 0)
      return failure(os_error(EOPNOTSUPP));
    return interval_for_rate(fastest);
  }

  // An interval of zero restores the remembered original. Any other interval becomes a rate of
  // 1000 / interval_ms Hz (250 ms gives 4 Hz), which choose_rate matches against the available
  // rates.
  Result<void, PlatformError> set_interval(SysfsReader& files, std::uint32_t interval_ms) const {
    if (frequency_path.empty())
      return failure(os_error(EOPNOTSUPP));
    if (interval_ms == 0)
      return memory->restore(files, frequency_path);
    // The original is remembered before the write, so the rate recorded is the sensor's own and
    // not ours. Later calls keep the first record.
    memory->remember(files, frequency_path);
    if (const auto written =
            files.write(frequency_path, choose_rate(available, 1000.0 / interval_ms));
        !written)
      return failure(os_error(written.error()));
    return {};
  }
};

// An error while checking counts as absent, instead of throwing.
bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

/// The first of the attribute names that exists in the folder, or empty.
fs::path first_existing(const fs::path& dir, std::initializer_list<const char*> names) {
  // Names are tried in the order given, so the device-wide attribute is preferred over the
  // in_accel_ one.
  for (const char* name : names)
    if (path_exists(dir / name))
      return dir / name;
  return {};
}

// Collects a device's rate attributes. A missing or unreadable list of available rates leaves it
// empty, so minimum_interval falls back to reading the current frequency.
RateControl rate_control(const fs::path& dir, SysfsReader& files,
                         std::shared_ptr<SensorRateMemory> memory) {
  RateControl control;
  control.frequency_path =
      first_existing(dir, {"sampling_frequency", "in_accel_sampling_frequency"});
  control.memory = std::move(memory);
  const fs::path available_path = first_existing(
      dir, {"sampling_frequency_available", "in_accel_sampling_frequency_available"});
  std::string text;
  if (!available_path.empty() && read_sysfs_text(files, available_path, text))
    control.available = parse_available_rates(text);
  return control;
}

// How one axis is read. Offset and scale are applied only when processed is false.
struct Axis {
  fs::path value_path;
  bool processed = false; // an "_input" value, already in m/s²
  double offset = 0;
  double scale = 1;
};

class IioAccelerometer final : public Accelerometer {
public:
  IioAccelerometer(std::array<Axis, 3> axes, MountMatrix matrix, RateControl rates,
                   std::shared_ptr<SysfsReader> files)
      : axes_(std::move(axes)), matrix_(matrix), rates_(std::move(rates)),
        files_(std::move(files)) {}

  // Reads all three axes before converting any of them. A transient error on any axis fails the
  // whole reading. Any other error is kept for its axis and fails only the output axes that depend
  // on it.
  PlatformResult<AccelerometerReading> get_current_reading() override {
    std::array<double, 3> raw{};
    std::array<int, 3> errors{};
    for (std::size_t i = 0; i < 3; ++i) {
      if (const auto read = read_sysfs_text(*files_, axes_[i].value_path, text_); !read) {
        errors[i] = read.error();
        if (transient_read_error(errors[i]))
          return failure(os_error(errors[i]));
        continue;
      }
      // A processed value may be fractional, but a raw value must parse as an integer count. Text
      // that does not parse is recorded as EINVAL for that axis.
      std::optional<double> value;
      if (axes_[i].processed)
        value = parse_iio_double(text_);
      else if (const auto counts = parse_iio_integer(text_))
        value = static_cast<double>(*counts);
      if (!value)
        errors[i] = EINVAL;
      else
        raw[i] = *value;
    }
    // A HID sensor hub answers a read that timed out with zeros.
    if (errors == std::array<int, 3>{} && raw == std::array<double, 3>{})
      return failure(no_reading_error());

    std::array<double, 3> g{};
    for (std::size_t i = 0; i < 3; ++i) {
      const Axis& axis = axes_[i];
      // A raw count is offset and then scaled. For example, raw 1000 with offset 0 and scale
      // 0.00981 gives 9.81 m/s², which is about 1.0 g.
      const double ms2 = axis.processed ? raw[i] : (raw[i] + axis.offset) * axis.scale;
      g[i] = ms2 / kStandardGravity;
    }
    // Each output axis is one row of the mount matrix applied to the device's three axes.
    return AccelerometerReading{mapped(0, g, errors), mapped(1, g, errors), mapped(2, g, errors)};
  }

  PlatformResult<std::uint32_t> minimum_report_interval() override {
    return rates_.minimum_interval(*files_);
  }

  Result<void, PlatformError> set_report_interval(std::uint32_t interval_ms) override {
    return rates_.set_interval(*files_, interval_ms);
  }

private:
  /// One axis of the device's frame of reference; it fails when a value it needs did.
  PlatformResult<double> mapped(std::size_t row, const std::array<double, 3>& g,
                                const std::array<int, 3>& errors) const {
    // Zero entries are skipped, so an error on an axis the row ignores does not fail that row.
    // With the identity matrix, row 0 fails only on an X error.
    double sum = 0;
    for (std::size_t col = 0; col < 3; ++col) {
      if (matrix_[row][col] == 0)
        continue;
      if (errors[col] != 0)
        return failure(os_error(errors[col]));
      sum += matrix_[row][col] * g[col];
    }
    return sum;
  }

  std::array<Axis, 3> axes_;
  MountMatrix matrix_;
  RateControl rates_;
  std::shared_ptr<SysfsReader> files_;
  std::string text_; // reused by every read, so that a cycle allocates nothing
};

// A device folder with its number and its preference rank. A lower rank wins, and ties go to the
// lower number.
struct Candidate {
  unsigned long number;
  fs::path dir;
  int rank;
};

// Parses the N of "iio:deviceN". Any other name, an empty or partly numeric suffix, or a number
// too large for unsigned long gives none.
std::optional<unsigned long> device_number(const std::string& name) {
  constexpr std::string_view prefix = "iio:device";
  if (name.rfind(prefix, 0) != 0)
    return std::nullopt;
  const std::string_view digits = std::string_view(name).substr(prefix.size());
  unsigned long number = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  return number;
}

// Each of x, y and z needs either a _raw or an _input attribute, or the folder is not a candidate.
bool has_accel_axes(const fs::path& dir) {
  for (const char axis : {'x', 'y', 'z'}) {
    const std::string base = std::string("in_accel_") + axis;
    if (!path_exists(dir / (base + "_raw")) && !path_exists(dir / (base + "_input")))
      return false;
  }
  return true;
}

// The rank is 0 for the label "accel-base", 1 for the name "accel_3d", 2 for other names
// containing accel or lis3, and 3 otherwise.
int preference(const fs::path& dir, SysfsReader& files) {
  std::string label;
  std::string name;
  if (read_sysfs_text(files, dir / "label", label) && label == "accel-base")
    return 0;
  // An unreadable name counts as empty, and an empty name ranks 3.
  if (!read_sysfs_text(files, dir / "name", name))
    name.clear();
  if (name == "accel_3d")
    return 1;
  if (name.find("accel") != std::string::npos || name.find("lis3") != std::string::npos)
    return 2;
  return 3;
}

// Reads and parses the first of the names that exists. The result is none when the attribute is
// absent, unreadable or does not parse.
std::optional<double> read_number(const fs::path& dir, std::initializer_list<const char*> names,
                                  SysfsReader& files) {
  const fs::path path = first_existing(dir, names);
  std::string text;
  if (path.empty() || !read_sysfs_text(files, path, text))
    return std::nullopt;
  return parse_iio_double(text);
}

std::unique_ptr<Accelerometer> open_iio(const fs::path& dir, std::shared_ptr<SysfsReader> files,
                                        std::shared_ptr<SensorRateMemory> memory) {
  std::array<Axis, 3> axes;
  const char names[3] = {'x', 'y', 'z'};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string base = std::string("in_accel_") + names[i];
    Axis& axis = axes[i];
    // A per-axis scale or offset is preferred over the shared in_accel_ one, and a missing offset
    // is 0.
    const auto scale = read_number(dir, {(base + "_scale").c_str(), "in_accel_scale"}, *files);
    const bool has_raw = path_exists(dir / (base + "_raw"));
    // A raw value is scaled only when a scale exists. Without one it is taken as m/s², the same as
    // an _input value.
    if (has_raw && scale) {
      axis.value_path = dir / (base + "_raw");
      axis.scale = *scale;
      axis.offset =
          read_number(dir, {(base + "_offset").c_str(), "in_accel_offset"}, *files).value_or(0);
    } else {
      // Without a scale the value is already in m/s²; "_input" says so explicitly.
      axis.processed = true;
      axis.value_path = has_raw ? dir / (base + "_raw") : dir / (base + "_input");
    }
  }
  // A missing, unreadable or unparsable mount matrix leaves the identity, so the axes pass through
  // unchanged.
  MountMatrix matrix = kIdentityMatrix;
  const fs::path matrix_path = first_existing(dir, {"in_accel_mount_matrix", "mount_matrix"});
  std::string text;
  if (!matrix_path.empty() && read_sysfs_text(*files, matrix_path, text))
    matrix = parse_mount_matrix(text).value_or(kIdentityMatrix);
  RateControl rates = rate_control(dir, *files, std::move(memory));
  return std::make_unique<IioAccelerometer>(std::move(axes), matrix, std::move(rates),
                                            std::move(files));
}

} // namespace

// Only the first call for an attribute records anything. Later calls return at once, so our own
// rate never replaces the original.
void SensorRateMemory::remember(SysfsReader& files, const fs::path& frequency) {
  const std::lock_guard lock(mutex_);
  if (originals_.count(frequency) != 0)
    return;
  // Unknown when it cannot be read: nothing is put back then, rather than a rate of ours.
  std::string text;
  if (!read_sysfs_text(files, frequency, text))
    text.clear();
  originals_.emplace(frequency, std::move(text));
}

// An empty record means the original could not be read, so nothing is written, but the record is
// still dropped. A failed write keeps the record, so a later restore tries again.
Result<void, PlatformError> SensorRateMemory::restore(SysfsReader& files,
                                                      const fs::path& frequency) {
  const std::lock_guard lock(mutex_);
  const auto it = originals_.find(frequency);
  if (it == originals_.end())
    return {};
  if (!it->second.empty()) {
    if (const auto written = files.write(frequency, it->second); !written)
      return failure(os_error(written.error()));
  }
  // Put back: the next start reads it afresh, and finds a rate another program may have set.
  originals_.erase(it);
  return {};
}

// Each provider has its own rate memory, which is shared with every IIO sensor it opens.
IioAccelerometerProvider::IioAccelerometerProvider(fs::path sys_root,
                                                   std::shared_ptr<SysfsReader> files)
    : sys_root_(std::move(sys_root)), files_(std::move(files)),
      rates_(std::make_shared<SensorRateMemory>()) {}

// Scans bus/iio/devices. An iteration error ends the scan, keeping the candidates found so far.
PlatformResult<std::unique_ptr<Accelerometer>> IioAccelerometerProvider::get_default() {
  std::vector<Candidate> candidates;
  std::error_code ec;
  for (fs::directory_iterator it(sys_root_ / "bus/iio/devices", ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto number = device_number(it->path().filename().string());
    if (!number || !has_accel_axes(it->path()))
      continue;
    candidates.push_back({*number, it->path(), preference(it->path(), *files_)});
  }
  if (!candidates.empty()) {
    // For example, iio:device3 at rank 1 beats iio:device0 at rank 2.
    const auto best = std::min_element(
        candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
          return a.rank != b.rank ? a.rank < b.rank : a.number < b.number;
        });
    return open_iio(best->dir, files_, rates_);
  }
  // The lis3 file is tried only when no IIO device qualified. When it gives nothing too, the
  // failure names the root and has code 0.
  if (auto legacy = open_lis3_accelerometer(sys_root_, files_))
    return legacy;
  return failure(PlatformError{"no accelerometer under " + sys_root_.string(), 0});
}

// Every caller shares this one instance, which is made on the first call with the root /sys.
std::shared_ptr<AccelerometerProvider> default_accelerometer_provider() {
  // One for the process, so that the rates it remembers outlive every detector and probe.
  static const auto provider = std::make_shared<IioAccelerometerProvider>("/sys");
  return provider;
}

} // namespace thudwick
