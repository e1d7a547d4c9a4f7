// The IIO accelerometer backend on fixture sysfs trees laid out as the kernel lays them out:
// devices under devices/, relative links under bus/iio/devices.

#include "detect/accelerometer_detector.h"
#include "platform/linux/iio_accelerometer.h"
#include "support/result_error.h"
#include "support/temp_dir.h"
#include "unit/detect/detector_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <map>
#include <mutex>

namespace thudwick::test {
namespace {

namespace fs = std::filesystem;

constexpr double kG = 9.80665;

using Attributes = std::map<std::string, std::string>;

/// devices/platform/sensor.N/iio:deviceN with the attributes, linked from bus/iio/devices.
void add_device(const TempDir& sys, const std::string& entry, const Attributes& attributes) {
  // Each device lives at devices/platform/sensor.<entry>/<entry>; for "iio:device0" that is
  // devices/platform/sensor.iio:device0/iio:device0, the path later tests read the written rate
  // back from.
  const fs::path dir = sys / "devices/platform" / ("sensor." + entry) / entry;
  fs::create_directories(dir);
  // Each value gets a trailing newline, as kernel sysfs attributes do, so the reader must tolerate
  // it.
  for (const auto& [name, value] : attributes)
    write_file(dir / name, value + "\n");
  // create_directories succeeds when the folder already exists, so several devices can be added to
  // one tree.
  fs::create_directories(sys / "bus/iio/devices");
  // The link is relative, as the kernel makes it: from sys/bus/iio/devices, three levels up is the
  // tree root, so the link resolves to the device folder only when followed from inside this tree.
  fs::create_symlink(fs::path("../../../devices/platform") / ("sensor." + entry) / entry,
                     sys / "bus/iio/devices" / entry);
}

// std::to_string prints six decimals, so kG becomes "9.806650", which divided by kG is 1 g well
// within 1e-9.
Attributes processed_axes(double x, double y, double z) {
  return {{"in_accel_x_input", std::to_string(x)},
          {"in_accel_y_input", std::to_string(y)},
          {"in_accel_z_input", std::to_string(z)}};
}

// Takes the base by value and lets each key of more override it, so a shared attribute set can be
// varied per case without being changed.
Attributes with(Attributes base, const Attributes& more) {
  for (const auto& [k, v] : more)
    base[k] = v;
  return base;
}

/// Real file access, except for the paths a test makes fail.
class FailingFiles final : public SysfsReader {
public:
  // Keyed by file name alone, so a name fails in whichever folder it is read; the value is the
  // errno returned as the failure.
  std::map<std::string, int> read_errors; // by file name
  std::map<std::string, int> write_errors;
  std::vector<std::pair<std::string, std::string>> writes;

  Result<void, int> read(const fs::path& file, std::string& out) override {
    if (auto it = read_errors.find(file.filename().string()); it != read_errors.end())
      return failure(it->second);
    return posix_sysfs_reader()->read(file, out);
  }
  Result<void, int> write(const fs::path& file, std::string_view text) override {
    const std::string name = file.filename().string();
    // Recorded before the error check, so a write made to fail still appears in writes.
    writes.emplace_back(name, std::string(text));
    if (auto it = write_errors.find(name); it != write_errors.end())
      return failure(it->second);
    return posix_sysfs_reader()->write(file, text);
  }
};

// Records a non-fatal failure and returns nullptr, so the caller's ASSERT_TRUE ends the test with
// the provider's error text already shown.
std::unique_ptr<Accelerometer>
open_default(const TempDir& sys, std::shared_ptr<SysfsReader> files = posix_sysfs_reader()) {
  IioAccelerometerProvider provider(sys.path(), std::move(files));
  auto sensor = provider.get_default();
  if (!sensor) {
    ADD_FAILURE() << sensor.error().text();
    return nullptr;
  }
  return std::move(sensor.value());
}

TEST(IioAccelerometer, AppliesOffsetScaleAndMountMatrix) {
  TempDir sys;
  add_device(sys, "iio:device0",
             {{"name", "accel_3d"},
              {"in_accel_x_raw", "100"},
              {"in_accel_y_raw", "-50"},
              {"in_accel_z_raw", "1000"},
              {"in_accel_offset", "10"},
              {"in_accel_x_scale", "0.009576806"},
              {"in_accel_scale", "-0.009800000"},
              {"in_accel_mount_matrix", "0, 1, 0; -1, 0, 0; 0, 0, 1"}});
  auto sensor = open_default(sys);
  ASSERT_TRUE(sensor);
  const auto reading = sensor->get_current_reading();
  ASSERT_TRUE(reading) << reading.error().text();
  // The per-axis in_accel_x_scale wins over the shared in_accel_scale, and the offset is added to
  // the raw value before scaling: (100 + 10) × 0.009576806 m/s², then divided by kG for g.
  const double gx = (100 + 10) * 0.009576806 / kG;
  const double gy = (-50 + 10) * -0.0098 / kG;
  const double gz = (1000 + 10) * -0.0098 / kG;
  // The mount matrix rows "0, 1, 0" and "-1, 0, 0" make the reported X the scaled Y and the
  // reported Y the negated scaled X; Z passes through.
  EXPECT_NEAR(reading.value().acceleration_x.value(), gy, 1e-12);
  EXPECT_NEAR(reading.value().acceleration_y.value(), -gx, 1e-12);
  EXPECT_NEAR(reading.value().acceleration_z.value(), gz, 1e-12);
}

TEST(IioAccelerometer, ProcessedValuesAreTakenAsMetresPerSecondSquared) {
  TempDir sys;
  add_device(sys, "iio:device0", with(processed_axes(0, 0, kG), {{"name", "accel_3d"}}));
  auto sensor = open_default(sys);
  ASSERT_TRUE(sensor);
  const auto reading = sensor->get_current_reading();
  ASSERT_TRUE(reading);
  // Processed *_input values are used without offset or scale: 9.806650 m/s² reads as 1 g.
  EXPECT_NEAR(reading.value().acceleration_z.value(), 1.0, 1e-9);
  EXPECT_EQ(reading.value().acceleration_x.value(), 0.0);
}

TEST(IioAccelerometer, ChoosesTheDefaultDevice) {
  struct Device {
    std::string entry;
    std::string name;
    std::string label;
    bool accel = true;
  };
  const struct {
    const char* what;
    std::vector<Device> devices;
    std::string chosen;
  } cases[] = {
      {"only one with acceleration axes",
       {{"iio:device0", "als", "", false}, {"iio:device1", "bmi160", "", true}},
       "iio:device1"},
      {"the base label first",
       {{"iio:device2", "accel_3d", "", true}, {"iio:device10", "bmi160", "accel-base", true}},
       "iio:device10"},
      {"then the HID sensor",
       {{"iio:device1", "lis3dh", "", true}, {"iio:device4", "accel_3d", "", true}},
       "iio:device4"},
      {"then a name that says so",
       {{"iio:device1", "bmi160", "", true}, {"iio:device3", "lis3dh", "", true}},
       "iio:device3"},
      {"then the lowest number, counted",
       {{"iio:device10", "bmi160", "", true}, {"iio:device2", "bmi160", "", true}},
       "iio:device2"},
      {"triggers are not devices",
       {{"trigger0", "accel_3d", "accel-base", true}, {"iio:device5", "mpu6050", "", true}},
       "iio:device5"},
  };
  for (const auto& c : cases) {
    TempDir sys;
    for (std::size_t i = 0; i < c.devices.size(); ++i) {
      const Device& d = c.devices[i];
      // Each device tells itself apart by its Z value: (index + 1) m/s².
      Attributes a = d.accel ? processed_axes(0, 0, static_cast<double>(i + 1))
                             : Attributes{{"in_illuminance_raw", "5"}};
      a["name"] = d.name;
      if (!d.label.empty())
        a["label"] = d.label;
      add_device(sys, d.entry, a);
    }
    auto sensor = open_default(sys);
    ASSERT_TRUE(sensor) << c.what;
    const auto reading = sensor->get_current_reading();
    ASSERT_TRUE(reading) << c.what;
    // Z in g times kG rounds back to i + 1; should the reading round to 0, the unsigned
    // subtraction wraps to a huge index, which the ASSERT_LT below catches.
    const auto index =
        static_cast<std::size_t>(std::lround(reading.value().acceleration_z.value() * kG)) - 1;
    ASSERT_LT(index, c.devices.size()) << c.what;
    EXPECT_EQ(c.devices[index].entry, c.chosen) << c.what;
  }
}

TEST(IioAccelerometer, FallsBackToTheLegacyPositionFile) {
  for (const char* folder : {"devices/faux/lis3lv02d", "devices/platform/lis3lv02d"}) {
    TempDir sys;
    // write_file is expected to create the missing folders; the legacy file holds milli-g, so
    // (12,-1003,45) reads as 0.012, -1.003 and 0.045 g.
    write_file(sys / folder / "position", "(12,-1003,45)\n");
    auto sensor = open_default(sys);
    ASSERT_TRUE(sensor) << folder;
    const auto reading = sensor->get_current_reading();
    ASSERT_TRUE(reading) << folder;
    EXPECT_DOUBLE_EQ(reading.value().acceleration_x.value(), 0.012);
    EXPECT_DOUBLE_EQ(reading.value().acceleration_y.value(), -1.003);
    EXPECT_DOUBLE_EQ(reading.value().acceleration_z.value(), 0.045);
    EXPECT_FALSE(sensor->minimum_report_interval())
        << "no rate to read: the detector polls every 16 ms";
    // With no rate file there is nothing to set, so any interval request fails.
    EXPECT_TRUE(error_of(sensor->set_report_interval(16)).has_value());
  }
}

TEST(IioAccelerometer, NoDeviceAtAllIsAFailureWithCodeZero) {
  TempDir sys;
  fs::create_directories(sys / "bus/iio/devices");
  // A light sensor alone: the tree has an IIO device but none with acceleration axes, which the
  // provider reports with code 0.
  add_device(sys, "iio:device0", {{"name", "als"}, {"in_illuminance_raw", "4"}});
  IioAccelerometerProvider provider(sys.path());
  const auto sensor = provider.get_default();
  ASSERT_FALSE(sensor);
  EXPECT_EQ(sensor.error().code, 0);
  auto opened = AccelerometerDetector::open(0.15F, provider);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(),
            "No accelerometer found (no accelerometer under " + sys.path().string() + " (code 0))");
  EXPECT_FALSE(accelerometer_available(provider));
}

// The offset of 3 with scale 0.01 would give 0.03 on each axis, yet no reading is expected, so the
// all-zero check applies to the raw values before offset and scale.
TEST(IioAccelerometer, ZerosOnEveryAxisAreNoReading) {
  TempDir sys;
  add_device(sys, "iio:device0",
             {{"name", "accel_3d"},
              {"in_accel_x_raw", "0"},
              {"in_accel_y_raw", "0"},
              {"in_accel_z_raw", "0"},
              {"in_accel_scale", "0.01"},
              {"in_accel_offset", "3"}});
  IioAccelerometerProvider provider(sys.path());
  auto opened = AccelerometerDetector::open(0.15F, provider);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(),
            "No accelerometer reading available (the sensor gave no reading (code 0))");
}

TEST(IioAccelerometer, ReadFailures) {
  const Attributes device{{"name", "accel_3d"},
                          {"in_accel_x_raw", "1"},
                          {"in_accel_y_raw", "2"},
                          {"in_accel_z_raw", "981"},
                          {"in_accel_scale", "0.01"}};
  // The same device with X and Y swapped by the mount matrix, so a failed Y input shows up on the
  // reported X axis.
  const Attributes swapped = with(device, {{"in_accel_mount_matrix", "0, 1, 0; 1, 0, 0; 0, 0, 1"}});
  const struct {
    const char* what;
    Attributes attributes;
    std::map<std::string, int> errors;
    bool reading;
    std::array<const char*, 3> axes; // nullptr: the axis reads
  } cases[] = {
      {"busy: no reading now", device, {{"in_accel_y_raw", EBUSY}}, false, {}},
      {"timed out: no reading now", device, {{"in_accel_z_raw", ETIMEDOUT}}, false, {}},
      {"a broken axis",
       device,
       {{"in_accel_y_raw", EIO}},
       true,
       {nullptr, "Input/output error (code 5)", nullptr}},
      {"a broken axis, mounted elsewhere",
       swapped,
       {{"in_accel_y_raw", EIO}},
       true,
       {"Input/output error (code 5)", nullptr, nullptr}},
      {"a device gone",
       device,
       {{"in_accel_x_raw", ENODEV}, {"in_accel_y_raw", ENODEV}, {"in_accel_z_raw", ENODEV}},
       true,
       {"No such device (code 19)", "No such device (code 19)", "No such device (code 19)"}},
      {"garbage",
       with(device, {{"in_accel_x_raw", "12abc"}}),
       {},
       true,
       {"Invalid argument (code 22)", nullptr, nullptr}},
  };
  for (const auto& c : cases) {
    TempDir sys;
    add_device(sys, "iio:device0", c.attributes);
    auto files = std::make_shared<FailingFiles>();
    auto sensor = open_default(sys, files);
    ASSERT_TRUE(sensor) << c.what;
    // Set only after opening, so opening reads the real files and only the reading hits the
    // errors.
    files->read_errors = c.errors;
    const auto reading = sensor->get_current_reading();
    // EBUSY and ETIMEDOUT fail the whole reading ("no reading now"); EIO, ENODEV and a value that
    // does not parse ("12abc" as EINVAL) fail only their axis inside a successful reading.
    ASSERT_EQ(reading.ok(), c.reading) << c.what;
    if (!reading)
      continue;
    const PlatformResult<double>* axes[] = {&reading.value().acceleration_x,
                                            &reading.value().acceleration_y,
                                            &reading.value().acceleration_z};
    for (int i = 0; i < 3; ++i) {
      if (c.axes[i])
        EXPECT_EQ(!axes[i]->ok() ? axes[i]->error().text() : "reads", c.axes[i])
            << c.what << " axis " << i;
      else
        EXPECT_TRUE(axes[i]->ok()) << c.what << " axis " << i;
    }
  }
  // The legacy file has one value for all three axes.
  TempDir sys;
  write_file(sys / "devices/platform/lis3lv02d/position", "(1,2,1000)");
  auto files = std::make_shared<FailingFiles>();
  auto sensor = open_default(sys, files);
  ASSERT_TRUE(sensor);
  // One EIO on the shared file fails every axis but still yields a reading.
  files->read_errors = {{"position", EIO}};
  const auto reading = sensor->get_current_reading();
  ASSERT_TRUE(reading);
  EXPECT_FALSE(reading.value().acceleration_x);
  EXPECT_FALSE(reading.value().acceleration_z);
  // EAGAIN, unlike EIO, makes the whole reading fail, as EBUSY does for the IIO files.
  files->read_errors = {{"position", EAGAIN}};
  EXPECT_FALSE(sensor->get_current_reading());
}

TEST(IioAccelerometer, ReportIntervalIsTheSamplingFrequency) {
  const Attributes axes = with(processed_axes(0, 0, kG), {{"name", "accel_3d"}});
  const struct {
    const char* what;
    Attributes rates;
    // The shortest interval is 1000 divided by the fastest rate offered: 200 Hz gives 5 ms, a
    // range up to 400 Hz gives 2.5 ms expected as 3, and a lone current rate of 100 Hz gives 10
    // ms.
    std::optional<std::uint32_t> minimum;
    // For 16 ms the needed rate is 1000 / 16 = 62.5 Hz: the slowest listed rate at or above it
    // (100), exactly 62.5 for a range or a lone current rate, and the fastest listed (10) when
    // none reaches it.
    std::string written_for_16; // empty: the write fails
    // Interval 0 puts back the rate as it was read, text unchanged, such as "10.000000".
    std::string written_for_0;  // empty: nothing written
  } cases[] = {
      {"a list",
       {{"sampling_frequency", "25"}, {"sampling_frequency_available", "12.5 25 50 100 200"}},
       5,
       "100",
       "25"},
      {"a range",
       {{"in_accel_sampling_frequency", "10.000000"},
        {"in_accel_sampling_frequency_available", "[1 1 400]"}},
       3,
       "62.5",
       "10.000000"},
      {"only the current rate", {{"sampling_frequency", "100"}}, 10, "62.5", "100"},
      {"a list of slower rates only",
       {{"sampling_frequency", "10"}, {"sampling_frequency_available", "5 10"}},
       100,
       "10",
       "10"},
      {"none", {}, std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    TempDir sys;
    add_device(sys, "iio:device0", with(axes, c.rates));
    auto files = std::make_shared<FailingFiles>();
    auto sensor = open_default(sys, files);
    ASSERT_TRUE(sensor) << c.what;
    const auto minimum = sensor->minimum_report_interval();
    EXPECT_EQ(minimum ? std::optional(minimum.value()) : std::nullopt, c.minimum) << c.what;
    const auto set = error_of(sensor->set_report_interval(16));
    const auto reset = error_of(sensor->set_report_interval(0));
    std::vector<std::pair<std::string, std::string>> expected;
    // Whichever of the two rate file names the case provides is the one both written and read
    // back.
    const std::string file =
        c.rates.count("sampling_frequency") ? "sampling_frequency" : "in_accel_sampling_frequency";
    if (!c.written_for_16.empty())
      expected.emplace_back(file, c.written_for_16);
    if (!c.written_for_0.empty())
      expected.emplace_back(file, c.written_for_0);
    EXPECT_EQ(files->writes, expected) << c.what;
    // The set fails exactly when nothing is written for 16 ms, which here is only the case with no
    // rate files.
    EXPECT_EQ(set.has_value(), c.written_for_16.empty()) << c.what;
    if (c.rates.empty()) {
      EXPECT_EQ(set->text(), "Operation not supported (code 95)");
    }
    if (!c.written_for_0.empty()) {
      EXPECT_EQ(read_file(sys / "devices/platform/sensor.iio:device0/iio:device0" / file),
                c.written_for_0);
    }
    // Resetting fails only when the device has no rate files at all.
    EXPECT_EQ(reset.has_value(), c.rates.empty()) << c.what;
  }
}

TEST(IioAccelerometer, TheRateIsTheSlowestThatKeepsUpWithThePolls) {
  const struct {
    const char* offered;
    std::uint32_t interval_ms;
    const char* written;
  } cases[] = {
      {"50 100 200", 16, "100"},
      {"50 100 200", 10, "100"},
      {"50 100 200", 20, "50"},
      {"50 100 200", 100, "50"},
      {"200 50 100", 7, "200"},
      {"12.5 25 50", 16, "50"}, // none keeps up: the fastest
      {"12.5 25 50", 60, "25"},
      {"12.5 25 50", 100, "12.5"},
      {"0.781000 1.563000 3.125000 6.250000 12.500000 25.000000 50.000000", 100, "12.500000"},
      {"0.781000 1.563000 3.125000 6.250000 12.500000 25.000000 50.000000", 400, "3.125000"},
      {"1.5625 3.125 6.25 12.5 25 50 100 200 400 800 1600", 16, "100"},
      {"100 333.333333 500", 3, "333.333333"}, // 1000/3 Hz as the kernel prints it
      {"100", 16, "100"},
      {"100", 1000, "100"},
      {"  25\t50 ", 40, "25"},
  };
  for (const auto& c : cases) {
    TempDir sys;
    // The current rate of 1 Hz is not offered, so the write shows which offered rate was chosen.
    add_device(sys, "iio:device0",
               with(processed_axes(0, 0, kG),
                    {{"sampling_frequency", "1"}, {"sampling_frequency_available", c.offered}}));
    auto files = std::make_shared<FailingFiles>();
    auto sensor = open_default(sys, files);
    ASSERT_TRUE(sensor) << c.offered;
    EXPECT_EQ(error_of(sensor->set_report_interval(c.interval_ms)), std::nullopt) << c.offered;
    EXPECT_EQ(files->writes,
              (std::vector<std::pair<std::string, std::string>>{{"sampling_frequency", c.written}}))
        << c.offered << " every " << c.interval_ms << " ms";
  }
}

// A failed rate write is reported with its errno text, here EACCES.
TEST(IioAccelerometer, AFailedRateWriteIsReported) {
  TempDir sys;
  add_device(sys, "iio:device0", with(processed_axes(0, 0, kG), {{"sampling_frequency", "50"}}));
  auto files = std::make_shared<FailingFiles>();
  files->write_errors = {{"sampling_frequency", EACCES}};
  auto sensor = open_default(sys, files);
  ASSERT_TRUE(sensor);
  const auto error = error_of(sensor->set_report_interval(20));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text(), "Permission denied (code 13)");
}

/// Serves in_accel_z_raw from a script, one value per reading, and posts a stop when the
/// script runs out; every other file is read and written for real.
class ScriptedZ final : public SysfsReader {
public:
  // Until arm() is called every read goes to the real files, so opening and probing the sensor
  // consume none of the script.
  ScriptedZ(std::vector<std::string> script, Sender<StopSignal> stop)
      : script_(std::move(script)), stop_(std::move(stop)) {}
  std::vector<std::string> writes;

  Result<void, int> read(const fs::path& file, std::string& out) override {
    if (file.filename() == "in_accel_z_raw" && armed_) {
      if (next_ == script_.size()) {
        // Returning EBUSY makes the reading "no reading now" rather than a failed axis, so the
        // loop goes on to see the posted stop instead of ending with an error.
        stop_.post(StopSignal{});
        return failure(EBUSY);
      }
      out = script_[next_++];
      return {};
    }
    return posix_sysfs_reader()->read(file, out);
  }
  Result<void, int> write(const fs::path& file, std::string_view text) override {
    // Records only the text, since every write here goes to sampling_frequency.
    writes.emplace_back(text);
    return posix_sysfs_reader()->write(file, text);
  }
  void arm() { armed_ = true; }

private:
  std::vector<std::string> script_;
  Sender<StopSignal> stop_;
  std::size_t next_ = 0;
  bool armed_ = false;
};

TEST(IioAccelerometer, TheDetectorPollsTheTreeAndPutsTheRateBack) {
  TempDir sys;
  add_device(sys, "iio:device0",
             {{"name", "accel_3d"},
              {"in_accel_x_raw", "0"},
              {"in_accel_y_raw", "0"},
              {"in_accel_z_raw", "1000"},
              {"in_accel_scale", "0.009806650"},
              {"sampling_frequency", "25"},
              {"sampling_frequency_available", "25 50 100"}});
  auto [stop_tx, stop_rx] = make_channel<StopSignal>();
  // At rest (1 g), a jolt to 1.3 g, at rest again.
  auto files =
      std::make_shared<ScriptedZ>(std::vector<std::string>{"1000", "1300", "1000"}, stop_tx);
  IioAccelerometerProvider provider(sys.path(), files);
  auto opened = AccelerometerDetector::open(0.075F, provider);
  ASSERT_TRUE(opened) << opened.error();
  files->arm();
  ManualClock clock;
  SlapRecorder slaps;
  const auto result = error_of(accelerometer_loop(stop_rx, std::move(opened.value().sensor),
                                                  slaps.callback(), 200, 0.075F, clock));
  EXPECT_EQ(result, std::nullopt);
  ASSERT_EQ(slaps.forces().size(), 1U);
  EXPECT_NEAR(slaps.forces()[0], 0.3F, 1e-5);
  // Polled every 16 ms: the slowest listed rate that gives a fresh sample at each poll; then
  // the rate the sensor had.
  EXPECT_EQ(files->writes, (std::vector<std::string>{"100", "25"}));
  EXPECT_EQ(read_file(sys / "devices/platform/sensor.iio:device0/iio:device0/sampling_frequency"),
            "25");
  // Four sleeps of 16 ms, as many as the three scripted readings plus the read that posts the
  // stop.
  EXPECT_EQ(clock.sleeps(), std::vector<Clock::duration>(4, 16ms));
}

/// Sleeps at once and posts a stop at its tenth sleep, so that a loop meant to end by itself
/// cannot run on when it does not.
class StoppingClock final : public Clock {
public:
  explicit StoppingClock(Sender<StopSignal> stop) : stop_(std::move(stop)) {}
  time_point now() const override { return now_; }
  void sleep_for(duration d) override {
    now_ += d;
    // The tenth sleep posts a stop, so a run whose loop fails to end by itself still ends, and the
    // sleep count shows it.
    if (++sleeps_ == 10)
      stop_.post(StopSignal{});
  }
  int sleeps() const { return sleeps_; }

private:
  Sender<StopSignal> stop_;
  time_point now_ = time_point(std::chrono::hours(1000));
  int sleeps_ = 0;
};

TEST(IioAccelerometer, TheRateBeforeTheFirstStartIsPutBackWhateverHappenedBetween) {
  TempDir sys;
  add_device(sys, "iio:device0",
             with(processed_axes(0, 0, kG), {{"name", "accel_3d"},
                                             {"sampling_frequency", "25"},
                                             {"sampling_frequency_available", "25 50 100"}}));
  const fs::path frequency =
      sys / "devices/platform/sensor.iio:device0/iio:device0" / "sampling_frequency";
  auto files = std::make_shared<FailingFiles>();
  IioAccelerometerProvider provider(sys.path(), files);
  SlapRecorder slaps;
  /// One start of the detector on a sensor opened anew, which ends at its first reading: by a
  /// failed axis, or (`stopped`) by a stop posted first.
  const auto run = [&](bool stopped) {
    auto opened = AccelerometerDetector::open(0.075F, provider);
    EXPECT_TRUE(opened) << opened.error();
    if (!opened)
      return std::optional<std::string>("not opened");
    auto [stop_tx, stop_rx] = make_channel<StopSignal>();
    // Posting the stop before the loop starts ends the run at its first check, yet the writes show
    // our rate is still set first.
    if (stopped)
      stop_tx.post(StopSignal{});
    StoppingClock clock(stop_tx);
    auto result = error_of(accelerometer_loop(stop_rx, std::move(opened.value().sensor),
                                              slaps.callback(), 200, 0.075F, clock));
    // Each run must end at its first reading without sleeping once.
    EXPECT_EQ(clock.sleeps(), 0);
    return result;
  };

  // A broken axis ends the detector without a stop, leaving the sensor at our rate.
  files->read_errors = {{"in_accel_y_input", EIO}};
  EXPECT_EQ(run(false), "Failed to read Y acceleration: Input/output error (code 5)");
  EXPECT_EQ(read_file(frequency), "100");
  files->read_errors.clear();
  // The next start finds our rate there; its stop puts back the sensor's own.
  EXPECT_EQ(run(true), std::nullopt);
  EXPECT_EQ(read_file(frequency), "25");
  // The same with two failed starts before the stop.
  files->read_errors = {{"in_accel_y_input", EIO}};
  EXPECT_TRUE(run(false).has_value());
  EXPECT_TRUE(run(false).has_value());
  files->read_errors.clear();
  EXPECT_EQ(run(true), std::nullopt);
  EXPECT_EQ(read_file(frequency), "25");
  // Once put back, a rate another program sets in the meantime is the one to keep.
  write_file(frequency, "50\n");
  EXPECT_EQ(run(true), std::nullopt);
  EXPECT_EQ(read_file(frequency), "50");
  // Run one writes 100 and nothing more; run two writes 100, then the 25 remembered from before
  // the first start, not the 100 it found; runs three and four write 100 each; run five writes 100
  // and 25; after the outside write, run six writes 100 and puts back 50.
  EXPECT_EQ(files->writes, (std::vector<std::pair<std::string, std::string>>{
                               {"sampling_frequency", "100"},
                               {"sampling_frequency", "100"},
                               {"sampling_frequency", "25"},
                               {"sampling_frequency", "100"},
                               {"sampling_frequency", "100"},
                               {"sampling_frequency", "100"},
                               {"sampling_frequency", "25"},
                               {"sampling_frequency", "100"},
                               {"sampling_frequency", "50"},
                           }));
  EXPECT_TRUE(slaps.forces().empty());
}

TEST(IioAccelerometer, AStopWithoutARateOfOursWritesNothing) {
  TempDir sys;
  add_device(sys, "iio:device0",
             with(processed_axes(0, 0, kG),
                  {{"sampling_frequency", "25"}, {"sampling_frequency_available", "25 50 100"}}));
  auto files = std::make_shared<FailingFiles>();
  auto sensor = open_default(sys, files);
  ASSERT_TRUE(sensor);
  // Interval 0 with no rate of ours set writes nothing.
  EXPECT_EQ(error_of(sensor->set_report_interval(0)), std::nullopt);
  EXPECT_TRUE(files->writes.empty());
  // A rate that cannot be read before ours is set is not made up at the stop.
  files->read_errors = {{"sampling_frequency", EIO}};
  // The write of 100 still happens, but the unread original leaves nothing to restore.
  EXPECT_EQ(error_of(sensor->set_report_interval(16)), std::nullopt);
  files->read_errors.clear();
  EXPECT_EQ(error_of(sensor->set_report_interval(0)), std::nullopt);
  // Only our 100 appears; the stop writes no rate back.
  EXPECT_EQ(files->writes,
            (std::vector<std::pair<std::string, std::string>>{{"sampling_frequency", "100"}}));
}

} // namespace
} // namespace thudwick::test
