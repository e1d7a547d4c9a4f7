// The sysfs reader and the value readers both sensor and port backends build on: what a
// driver's padding, signs and separators do to a value, read from real files.

#include "platform/linux/iio_values.h"
#include "platform/linux/sysfs_reader.h"
#include "support/result_error.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string>

namespace thudwick::test {
namespace {

// Each case writes raw bytes, then reads them back through both read_sysfs_text and
// read_sysfs_attr, which must agree. The cases cover leading spaces and tabs, a CRLF ending
// followed by a NUL byte (the nine-byte string), several trailing newlines, and whitespace-only
// content that trims to empty.
TEST(SysfsReader, ReadsTheWholeFileAndTrimsPaddingAtBothEnds) {
  TempDir dir;
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"accel_3d\n", "accel_3d"},
      {std::string(" \t1003\r\n\0", 9), "1003"},
      {"(1, 2, 3)\n\n", "(1, 2, 3)"},
      {"\n \n", ""},
      {std::string(10000, 'x') + "\n", std::string(10000, 'x')}, // longer than one read
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    write_file(dir / "attr", c.bytes);
    // The output is filled first, so the check proves read_sysfs_text replaces it rather than
    // appending, even when the trimmed text is empty.
    std::string out = "left over";
    EXPECT_EQ(errno_of(read_sysfs_text(*posix_sysfs_reader(), dir / "attr", out)), 0);
    EXPECT_EQ(out, c.text);
    EXPECT_EQ(read_sysfs_attr(*posix_sysfs_reader(), dir / "attr").text, c.text);
  }

  // A missing path reports absent with ENOENT, while reading a directory counts as a failure with
  // EISDIR, so the two cases stay distinct.
  const SysfsAttr missing = read_sysfs_attr(*posix_sysfs_reader(), dir / "none");
  EXPECT_EQ(missing.status, SysfsAttr::Status::absent);
  EXPECT_EQ(missing.error, ENOENT);
  const SysfsAttr folder = read_sysfs_attr(*posix_sysfs_reader(), dir.path());
  EXPECT_TRUE(folder.failed());
  EXPECT_EQ(folder.error, EISDIR);
}

// write replaces the whole content: the old "100.000000\n" is gone and no newline is added.
// Writing to a missing path returns ENOENT instead of creating the file.
TEST(SysfsReader, WritesReplaceTheValue) {
  TempDir dir;
  write_file(dir / "sampling_frequency", "100.000000\n");
  EXPECT_EQ(errno_of(posix_sysfs_reader()->write(dir / "sampling_frequency", "25")), 0);
  EXPECT_EQ(read_file(dir / "sampling_frequency"), "25");
  EXPECT_EQ(errno_of(posix_sysfs_reader()->write(dir / "none", "25")), ENOENT);
}

// Each row gives the expected result of four parsers on one text, with nullopt meaning rejected.
// The strict parse_sysfs_number takes a leading minus but not a plus or whitespace. With base 16
// it reads "42" as 0x42 and accepts a 0x prefix. The iio parsers allow a plus sign and surrounding
// whitespace, and parse_iio_double takes fractions but not "inf". No parser accepts two numbers or
// empty text.
TEST(SysfsValues, Numbers) {
  const struct {
    const char* text;
    std::optional<long long> decimal;
    std::optional<long long> hex;
    std::optional<long long> iio_integer;
    std::optional<double> iio_double;
  } cases[] = {
      {"42", 42, 0x42, 42, 42.0},
      {"-7", -7, -7, -7, -7.0},
      {"+5", std::nullopt, std::nullopt, 5, 5.0},
      {" 12\n", std::nullopt, std::nullopt, 12, 12.0},
      {"0x1003", std::nullopt, 0x1003, std::nullopt, std::nullopt},
      {"0.009576806", std::nullopt, std::nullopt, std::nullopt, 0.009576806},
      {"inf", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"1 2", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_sysfs_number(c.text), c.decimal);
    EXPECT_EQ(parse_sysfs_number(c.text, 16), c.hex);
    EXPECT_EQ(parse_iio_integer(c.text), c.iio_integer);
    EXPECT_EQ(parse_iio_double(c.text), c.iio_double);
  }
}

// parse_mount_matrix wants rows split by semicolons and values by commas, exactly three of each.
// Too few or too many rows or columns, a non-number, or empty text all give nullopt.
TEST(SysfsValues, MountMatrixAndPositionNeedExactlyThreeByThree) {
  EXPECT_EQ(parse_mount_matrix("0, 1, 0; -1, 0, 0; 0, 0, 1"),
            (MountMatrix{{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}}));
  for (const char* bad :
       {"1, 0, 0; 0, 1, 0", "1, 0; 0, 1, 0; 0, 0, 1", "1, 0, 0, 0; 0, 1, 0; 0, 0, 1",
        "1, 0, 0; 0, 1, 0; 0, 0, 1; 0", "1, 0, x; 0, 1, 0; 0, 0, 1", ""})
    EXPECT_EQ(parse_mount_matrix(bad), std::nullopt) << bad;

  // A position must be three integers inside parentheses, and a trailing newline is accepted.
  // Missing parentheses, two or four values, a fraction, or an empty pair all give nullopt.
  EXPECT_EQ(parse_position("(12,-1003,45)\n"), (std::array<long long, 3>{12, -1003, 45}));
  for (const char* bad : {"12,-1003,45", "(12,-1003)", "(12,-1003,45,0)", "(1.5,0,0)", "()"})
    EXPECT_EQ(parse_position(bad), std::nullopt) << bad;
}

} // namespace
} // namespace thudwick::test
