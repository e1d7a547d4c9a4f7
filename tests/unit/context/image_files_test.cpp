// The committed icons and logos, as the program and its build read them: the shell takes the
// window icon from icon.ico's first image and the tray image from its own PNG, and the page draws
// the logos.

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace thudwick {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = THUDWICK_SOURCE_DIR;

std::uint32_t be32(const std::string& b, std::size_t at) {
  return (std::uint32_t(std::uint8_t(b[at])) << 24) |
         (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint32_t(std::uint8_t(b[at + 3]));
}
std::uint32_t le16(const std::string& b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) | (std::uint32_t(std::uint8_t(b[at + 1])) << 8);
}
std::uint32_t le32(const std::string& b, std::size_t at) {
  return le16(b, at) | (le16(b, at + 2) << 16);
}

struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bit_depth = 0;
  int colour_type = 0;
  int interlace = 0;
};

const std::string kPngSignature = "\x89PNG\r\n\x1a\n";

// The IHDR of a PNG held in bytes; fails the test when the bytes do not start like a PNG.
PngHeader png_header(const std::string& png) {
  PngHeader h;
  EXPECT_GE(png.size(), 33u);
  if (png.size() < 33)
    return h;
  EXPECT_EQ(png.substr(0, 8), kPngSignature);
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  h.width = be32(png, 16);
  h.height = be32(png, 20);
  h.bit_depth = std::uint8_t(png[24]);
  h.colour_type = std::uint8_t(png[25]);
  h.interlace = std::uint8_t(png[28]);
  return h;
}

constexpr int kRgba = 6;

void expect_rgba(const PngHeader& h, std::uint32_t width, std::uint32_t height) {
  EXPECT_EQ(h.width, width);
  EXPECT_EQ(h.height, height);
  EXPECT_EQ(h.bit_depth, 8);
  EXPECT_EQ(h.colour_type, kRgba);
  EXPECT_EQ(h.interlace, 0);
}

TEST(MediaFiles, IconHoldsSixPngImagesInTheirOrder) {
  const std::string ico = test::read_file(kSource / "app" / "icons" / "icon.ico");
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(le16(ico, 0), 0u);
  EXPECT_EQ(le16(ico, 2), 1u) << "not an icon file";
  const std::uint32_t sizes[] = {32, 16, 24, 48, 64, 256};
  ASSERT_EQ(le16(ico, 4), std::size(sizes));
  ASSERT_GE(ico.size(), 6u + 16 * std::size(sizes));
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    SCOPED_TRACE("image " + std::to_string(i + 1));
    const std::size_t entry = 6 + 16 * i;
    // The one-byte width and height write 256 as 0.
    const std::uint32_t dim = sizes[i] == 256 ? 0 : sizes[i];
    EXPECT_EQ(std::uint8_t(ico[entry]), dim);
    EXPECT_EQ(std::uint8_t(ico[entry + 1]), dim);
    EXPECT_EQ(std::uint8_t(ico[entry + 2]), 0) << "palette";
    EXPECT_EQ(le16(ico, entry + 4), 1u) << "planes";
    EXPECT_EQ(le16(ico, entry + 6), 32u) << "bits per pixel";
    const std::uint32_t length = le32(ico, entry + 8);
    const std::uint32_t offset = le32(ico, entry + 12);
    ASSERT_LE(std::uint64_t(offset) + length, ico.size());
    expect_rgba(png_header(ico.substr(offset, length)), sizes[i], sizes[i]);
  }
}

TEST(MediaFiles, TrayImageIsTheWindowIconsFirstImage) {
  const std::string tray = test::read_file(kSource / "app" / "icons" / "tray-icon.png");
  expect_rgba(png_header(tray), 32, 32);
  // make-images writes the very bytes of icon.ico's first image, so both decode to equal pixels.
  const std::string ico = test::read_file(kSource / "app" / "icons" / "icon.ico");
  ASSERT_GE(ico.size(), 22u);
  const std::uint32_t length = le32(ico, 14);
  const std::uint32_t offset = le32(ico, 18);
  ASSERT_LE(std::uint64_t(offset) + length, ico.size());
  EXPECT_TRUE(ico.compare(offset, length, tray) == 0) << "tray image differs from the icon's";
}

TEST(MediaFiles, LogosAndBundleIconsAreRgbaPngs) {
  struct Image {
    const char* path;
    std::uint32_t width;
    std::uint32_t height;
  };
  const Image images[] = {{"src/assets/logo.png", 128, 128},
                          {"src/assets/logo-4k.png", 1536, 1024},
                          {"app/icons/icon.png", 512, 512}};
  for (const auto& image : images) {
    SCOPED_TRACE(image.path);
    expect_rgba(png_header(test::read_file(kSource / image.path)), image.width, image.height);
  }

  // icon.icns: a run of typed entries, each one PNG, that adds up to the length in its header.
  const std::string icns = test::read_file(kSource / "app" / "icons" / "icon.icns");
  ASSERT_GE(icns.size(), 8u);
  EXPECT_EQ(icns.substr(0, 4), "icns");
  ASSERT_EQ(be32(icns, 4), icns.size());
  std::size_t at = 8;
  while (at + 8 <= icns.size()) {
    const std::string type = icns.substr(at, 4);
    const std::uint32_t length = be32(icns, at + 4);
    SCOPED_TRACE(type);
    ASSERT_GT(length, 8u);
    ASSERT_LE(at + length, icns.size());
    EXPECT_EQ(icns.substr(at + 8, 8), kPngSignature);
    at += length;
  }
  EXPECT_EQ(at, icns.size());
}

} // namespace
} // namespace thudwick
