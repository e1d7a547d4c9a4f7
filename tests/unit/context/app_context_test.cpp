/*
 * Checks the application context that build_app_context assembles from an asset table. It covers
 * the fixed configuration and package fields, the count of resolved access rules, and that the
 * asset table and page scripts are referred to rather than copied. It also checks that the packed
 * window icon equals the first image of app/icons/icon.ico. A local helper decodes that image with
 * libpng, so the comparison does not rely on the packer. Table-driven cases for
 * parse_semantic_version close the file.
 */
#include "context/app_context.h"

#include "brotli_fixture.h"
#include "context/identity.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace thudwick {
namespace {

namespace fs = std::filesystem;

TEST(AppContext, IdentityAndConfiguration) {
  const AppContext context = build_app_context(AssetTable{});
  const AppConfiguration& config = context.config;
  EXPECT_EQ(config.product_name, "Thudwick");
  EXPECT_EQ(config.version, "0.1.3");
  EXPECT_EQ(config.identifier, "com.thudwick.desktop");
  EXPECT_TRUE(config.windows.empty());
  EXPECT_FALSE(config.tray_icon.has_value());
  EXPECT_TRUE(config.page_api_object);
  EXPECT_FALSE(config.content_security_policy.has_value());
  EXPECT_FALSE(config.isolation.has_value());
  EXPECT_FALSE(config.freeze_prototype);
  EXPECT_EQ(config.frontend_dist, "../src");
  EXPECT_EQ(config.bundle_icons,
            (std::vector<std::string>{"icons/icon.png", "icons/icon.ico", "icons/icon.icns"}));
  EXPECT_EQ(config.facilities, nlohmann::json::parse(R"({"shell": {"open": true}})"));

  const PackageRecord& package = context.package;
  EXPECT_EQ(package.name, "Thudwick");
  // The two trailing empty strings are the pre-release and build parts, as the parse cases at the
  // end of the file show.
  EXPECT_EQ(package.version, (SemanticVersion{0, 1, 3, "", ""}));
  EXPECT_TRUE(package.authors.empty());
  EXPECT_TRUE(package.description.empty());
  EXPECT_EQ(package.package_name, "thudwick");

  EXPECT_TRUE(context.access_rules.link_open_enabled());
  // 98 is the exact number of resolved rules, so any change to the rule set must update this
  // count.
  EXPECT_EQ(context.access_rules.resolved().size(), 98u);
}

// Three version texts stand side by side; none is derived from another.
TEST(AppContext, VersionTextsStayApart) {
  const AppContext context = build_app_context(AssetTable{});
  EXPECT_EQ(context.config.version, "0.1.3");
  EXPECT_STREQ(identity::kResourceVersionText, "0.1.0");
  EXPECT_STREQ(identity::kPageVersionText, "v1.0.0");
}

TEST(AppContext, OwnsTheTableItWasGivenWithoutCopyingIt) {
  const auto stream = test::stored_brotli_stream("page");
  // The record points into `stream`, which lives for the whole test, and claims 4 served bytes,
  // the length of "page".
  const AssetRecord records[] = {{"/a.html", stream, 4, mime_type_for_path("/a.html")}};
  const AppContext context = build_app_context(AssetTable(records));
  ASSERT_EQ(context.assets.entries().size(), 1u);
  // Pointer equality shows that the context's table views the caller's array instead of holding a
  // copy of it.
  EXPECT_EQ(context.assets.entries().data(), records);
  const auto asset = context.assets.lookup("/a.html");
  ASSERT_TRUE(asset.has_value());
  EXPECT_EQ(std::string(asset->bytes.begin(), asset->bytes.end()), "page");
}

TEST(AppContext, PageScriptsAreTheModulesInOrder) {
  const fs::path dir = fs::path(THUDWICK_SOURCE_DIR) / "app/src/platform/qt/scripts";
  const AppContext context = build_app_context(AssetTable{});
  const auto scripts = context.page_scripts.in_order();
  EXPECT_EQ(scripts[0], test::read_file(dir / "core.js"));
  EXPECT_EQ(scripts[1], test::read_file(dir / "dialog.js"));
  EXPECT_EQ(scripts[2], test::read_file(dir / "shell.js"));
  // Stored in the program and referred to in place.
  EXPECT_EQ(scripts[0].data(), build_app_context(AssetTable{}).page_scripts.core.data());
}

/// The first image of an icon file, decoded on its own (libpng's simplified reader) to check
/// what the packer embedded.
std::vector<std::uint8_t> first_ico_image_rgba(const fs::path& path, std::uint32_t& width,
                                               std::uint32_t& height) {
  // An ICO file is a 6-byte header (reserved, type, image count) followed by 16-byte directory
  // entries, and only the first entry is read here.
  const std::string file = test::read_file(path);
  const auto u16 = [&](std::size_t at) {
    // Both readers go through at(), so a file too short for the header throws std::out_of_range
    // instead of reading past the end.
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(file.at(at)) |
                                      (static_cast<std::uint8_t>(file.at(at + 1)) << 8));
  };
  const auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };
  EXPECT_EQ(u16(2), 1u) << "not an icon file";
  // The first directory entry starts at byte 6; its image length is 8 bytes in and its file offset
  // 12 bytes in, both little-endian.
  const std::uint32_t size = u32(6 + 8);
  const std::uint32_t offset = u32(6 + 12);
  const std::string png = file.substr(offset, size);

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    ADD_FAILURE() << "the first image of " << path << " is not a PNG";
    return {};
  }
  // The format is set only after begin_read, so libpng converts whatever the PNG stores into 8-bit
  // RGBA.
  image.format = PNG_FORMAT_RGBA;
  // With the RGBA format set, this is width × height × 4 bytes, with rows packed because the
  // stride passed below is 0.
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;
  width = image.width;
  height = image.height;
  return pixels;
}

TEST(AppContext, WindowIconIsTheFirstImageOfTheIconFile) {
  const AppContext context = build_app_context(AssetTable{});
  const WindowIcon& icon = context.window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 4096 bytes is 32 × 32 pixels at 4 bytes each.
  ASSERT_EQ(icon.rgba.size(), 4096u);

  const fs::path ico = fs::path(THUDWICK_SOURCE_DIR) / "app/icons/icon.ico";
  if (!built_in_window_icon_from_file()) {
    // Built before the artwork existed: a transparent icon, and no icon file the build missed.
    EXPECT_FALSE(fs::exists(ico)) << "rebuild: the icon file exists but was not packed";
    for (const auto byte : icon.rgba)
      ASSERT_EQ(byte, 0);
    return;
  }
  std::uint32_t width = 0, height = 0;
  const auto expected = first_ico_image_rgba(ico, width, height);
  EXPECT_EQ(width, 32u);
  EXPECT_EQ(height, 32u);
  // The sizes are asserted equal first, so std::equal never reads past the end of icon.rgba.
  ASSERT_EQ(expected.size(), icon.rgba.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), icon.rgba.begin()))
      << "the packed window icon differs from the first image of icon.ico";
}

TEST(SemanticVersion, Parse) {
  struct Case {
    const char* text;
    std::optional<SemanticVersion> expected;
  };
  // The rejected cases cover a missing or extra part, a leading zero, a prefix, an empty
  // pre-release, an empty pre-release segment, an empty build part, an empty number, empty text
  // and a number beyond 64 bits.
  const Case cases[] = {
      {"0.1.3", SemanticVersion{0, 1, 3, "", ""}},
      {"10.20.30", SemanticVersion{10, 20, 30, "", ""}},
      {"1.0.0-alpha.1", SemanticVersion{1, 0, 0, "alpha.1", ""}},
      {"1.0.0+build.5", SemanticVersion{1, 0, 0, "", "build.5"}},
      {"1.0.0-rc-1+sha.abc", SemanticVersion{1, 0, 0, "rc-1", "sha.abc"}},
      {"0.1", std::nullopt},
      {"0.1.3.0", std::nullopt},
      {"01.1.3", std::nullopt},
      {"v0.1.3", std::nullopt},
      {"0.1.3-", std::nullopt},
      {"0.1.3-a..b", std::nullopt},
      {"0.1.3+", std::nullopt},
      {"0..3", std::nullopt},
      {"", std::nullopt},
      {"0.1.99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_semantic_version(c.text), c.expected) << c.text;
}

} // namespace
} // namespace thudwick
