// The Windows resource script and manifest, compiled by the MinGW resource compiler and read
// back from the compiled resource file.

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace thudwick {
namespace {

namespace fs = std::filesystem;

// These are resource type ordinals as the compiled file stores them, and every entry's language is
// checked against 1033.
constexpr std::uint16_t kIconType = 3;
constexpr std::uint16_t kVersionType = 16;
constexpr std::uint16_t kGroupIconType = 14;
constexpr std::uint16_t kManifestType = 24;
constexpr std::uint16_t kEnglishUs = 1033;

// These are little-endian reads through at(), so a read past the end throws instead of going out
// of bounds.
std::uint32_t u16(const std::string& b, std::size_t at) {
  return static_cast<std::uint8_t>(b.at(at)) | (static_cast<std::uint8_t>(b.at(at + 1)) << 8);
}
std::uint32_t u32(const std::string& b, std::size_t at) {
  return u16(b, at) | (u16(b, at + 2) << 16);
}
// Rounds up to a multiple of four, so 13 becomes 16 and 16 stays 16.
std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

struct Resource {
  std::uint32_t type = 0; // ordinals only: the script names nothing by text
  std::uint32_t name = 0;
  std::uint32_t language = 0;
  std::string data;
};

/// The entries of a compiled .res file (each a header with type, name and language, then the
/// data, each aligned to four bytes). An entry named by text gets the ordinal 0.
std::vector<Resource> read_res(const std::string& file) {
  std::vector<Resource> resources;
  std::size_t at = 0;
  // Each entry begins with its data size and header size, so at least 8 bytes must remain for
  // another entry.
  while (at + 8 <= file.size()) {
    const std::uint32_t data_size = u32(file, at);
    const std::uint32_t header_size = u32(file, at + 4);
    std::size_t p = at + 8;
    const auto read_id = [&]() -> std::uint32_t {
      // 0xFFFF means an ordinal follows in the next 16 bits; otherwise the id is zero-terminated
      // UTF-16 text, which is skipped.
      if (u16(file, p) == 0xFFFF) {
        const auto id = u16(file, p + 2);
        p += 4;
        return id;
      }
      while (u16(file, p) != 0)
        p += 2;
      p += 2;
      return 0;
    };
    Resource r;
    r.type = read_id();
    r.name = read_id();
    // After the ids and padding come a 4-byte data version and a 2-byte flags field, so the
    // language lies 6 bytes further on.
    p = align4(p);
    r.language = u16(file, p + 6);
    // The data starts header_size bytes after the entry, however long the ids were.
    r.data = file.substr(at + header_size, data_size);
    if (data_size != 0 || r.type != 0) // the file starts with an empty entry
      resources.push_back(std::move(r));
    // The next entry starts at the end of this entry's data, rounded up to four bytes.
    at = align4(at + header_size + data_size);
  }
  return resources;
}

const Resource* find(const std::vector<Resource>& all, std::uint32_t type, std::uint32_t name) {
  for (const auto& r : all) {
    if (r.type == type && r.name == name)
      return &r;
  }
  return nullptr;
}

/// A block of a version resource: key, value bytes and children.
struct VersionBlock {
  std::string key;
  std::uint32_t type = 0;
  std::string value;
  std::vector<VersionBlock> children;
};

// Each block holds a total length, a value length, a type, a zero-terminated UTF-16 key and
// padding. The value and its padding follow, then child blocks that fill the rest of the total
// length. The function returns through `end` where the block stops.
VersionBlock read_version_block(const std::string& d, std::size_t at, std::size_t& end) {
  VersionBlock block;
  const std::uint32_t length = u16(d, at);
  const std::uint32_t value_length = u16(d, at + 2);
  block.type = u16(d, at + 4);
  std::size_t p = at + 6;
  while (u16(d, p) != 0) {
    // The key is kept as ASCII by keeping only the low byte of each 16-bit unit.
    block.key += static_cast<char>(u16(d, p));
    p += 2;
  }
  p = align4(p + 2);
  // Type 1 marks text, whose value length counts 16-bit units, so it is doubled to get bytes;
  // other values count bytes directly.
  const std::size_t value_bytes = block.type == 1 ? value_length * 2 : value_length;
  block.value = d.substr(p, value_bytes);
  p = align4(p + value_bytes);
  end = at + length;
  while (p < end) {
    std::size_t child_end = 0;
    block.children.push_back(read_version_block(d, p, child_end));
    // Each child also starts on a four-byte boundary.
    p = align4(child_end);
  }
  return block;
}

/// A UTF-16 text value as ASCII, without its terminating zeros.
std::string text_value(const std::string& value) {
  std::string text;
  // Pairs of bytes are read in turn, and a trailing odd byte is ignored.
  for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
    const auto c = u16(value, i);
    if (c == 0)
      break;
    text += static_cast<char>(c);
  }
  return text;
}

struct IconDirEntry {
  std::uint32_t width, height, colors, planes, bits, size;
  std::string image;
};

std::vector<IconDirEntry> read_ico(const std::string& file) {
  std::vector<IconDirEntry> entries;
  const auto count = u16(file, 4);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + 16 * i;
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(file.at(at + k)); };
    // A width or height byte of 0 is read as 256.
    IconDirEntry e{byte(0) == 0 ? 256u : byte(0),
                   byte(1) == 0 ? 256u : byte(1),
                   byte(2),
                   u16(file, at + 4),
                   u16(file, at + 6),
                   u32(file, at + 8),
                   {}};
    // The image bytes come from the file offset held in the entry's last four bytes.
    e.image = file.substr(u32(file, at + 12), e.size);
    entries.push_back(std::move(e));
  }
  return entries;
}

// Encodes a size × size RGBA PNG in memory with every channel set to 0x80. The first call sizes
// the buffer, the second fills it, and the string shrinks to the length actually written.
std::string solid_png(std::uint32_t size) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = size;
  image.height = size;
  image.format = PNG_FORMAT_RGBA;
  // For size 32 this is 32 × 32 × 4 = 4096 bytes.
  const std::vector<std::uint8_t> pixels(std::size_t{size} * size * 4, 0x80);
  png_alloc_size_t length = 0;
  png_image_write_get_memory_size(image, length, 0, pixels.data(), 0, nullptr);
  std::string out(length, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &length, 0, pixels.data(), 0, nullptr));
  out.resize(length);
  return out;
}

/// An icon file of our own in the sizes of the program's icon, for builds that predate it.
std::string stand_in_ico() {
  // Builds an ICO in memory with the same six sizes in the same order as the program's icon: a
  // header, six 16-byte entries, then the PNGs back to back.
  const std::uint32_t sizes[] = {32, 16, 24, 48, 64, 256};
  std::string directory, images;
  const auto put16 = [](std::string& s, std::uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
  };
  const auto put32 = [&](std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
  };
  put16(directory, 0);
  put16(directory, 1);
  put16(directory, 6);
  // The first image starts after the 6-byte header and the 6 × 16 directory bytes, at byte 102.
  std::uint32_t offset = 6 + 16 * 6;
  for (const auto size : sizes) {
    const std::string png = solid_png(size);
    // size & 0xFF writes 256 as 0 in the one-byte width and height fields.
    directory += static_cast<char>(size & 0xFF);
    directory += static_cast<char>(size & 0xFF);
    directory += '\0';
    directory += '\0';
    put16(directory, 1);
    put16(directory, 32);
    put32(directory, static_cast<std::uint32_t>(png.size()));
    put32(directory, offset);
    offset += static_cast<std::uint32_t>(png.size());
    images += png;
  }
  return directory + images;
}

class WindowsResources : public testing::Test {
protected:
  void SetUp() override {
    // An empty THUDWICK_WINDRES fails setup, and with it every test in this fixture.
    ASSERT_STRNE(THUDWICK_WINDRES, "")
        << "x86_64-w64-mingw32-windres not found (Debian package binutils-mingw-w64-x86-64)";
    const fs::path app = fs::path(THUDWICK_SOURCE_DIR) / "app";
    fs::path script_dir = app;
    real_icon_ = fs::exists(app / "icons/icon.ico");
    // Without app/icons/icon.ico, the script and manifest are copied into a temporary app folder
    // beside a generated icon, keeping the same relative layout.
    if (!real_icon_) {
      script_dir = temp_ / "app";
      test::write_file(script_dir / "thudwick.rc", test::read_file(app / "thudwick.rc"));
      test::write_file(script_dir / "thudwick.manifest",
                       test::read_file(app / "thudwick.manifest"));
      test::write_file(script_dir / "icons/icon.ico", stand_in_ico());
    }
    // Keeps the icon file the compiler reads, so the compiled group can be compared with it.
    ico_ = test::read_file(script_dir / "icons/icon.ico");
    const fs::path res = temp_ / "thudwick.res";
    // The compiler runs from the script folder so relative file names resolve, and the
    // preprocessor arguments treat the script as C with RC_INVOKED defined.
    const std::string command = "cd '" + script_dir.string() +
                                "' && '" THUDWICK_WINDRES
                                "' --preprocessor='" THUDWICK_RC_PREPROCESSOR
                                "' --preprocessor-arg=-E --preprocessor-arg=-xc"
                                " --preprocessor-arg=-DRC_INVOKED -O res thudwick.rc -o '" +
                                res.string() + "'";
    // A nonzero exit status fails setup and prints the full command.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    resources_ = read_res(test::read_file(res));
  }

  test::TempDir temp_;
  bool real_icon_ = false;
  std::string ico_;
  std::vector<Resource> resources_;
};

TEST_F(WindowsResources, EveryResourceIsEnglishUs) {
  ASSERT_FALSE(resources_.empty());
  for (const auto& r : resources_)
    EXPECT_EQ(r.language, kEnglishUs) << "type " << r.type << " name " << r.name;
}

TEST_F(WindowsResources, IconGroupHoldsTheImagesOfTheIconFile) {
  const Resource* group = find(resources_, kGroupIconType, 32512);
  ASSERT_NE(group, nullptr);
  const auto images = read_ico(ico_);
  // A group resource starts like an ICO header, with type 1 and a count. Its entries are 14 bytes
  // long and end in a 2-byte icon resource id instead of a file offset.
  ASSERT_EQ(u16(group->data, 2), 1u);
  ASSERT_EQ(u16(group->data, 4), images.size());
  ASSERT_EQ(images.size(), 6u);
  std::vector<std::uint32_t> widths;
  for (std::size_t i = 0; i < images.size(); ++i) {
    SCOPED_TRACE("image " + std::to_string(i + 1));
    const std::size_t at = 6 + 14 * i;
    const auto byte = [&](std::size_t k) {
      return static_cast<std::uint8_t>(group->data.at(at + k));
    };
    const std::uint32_t width = byte(0) == 0 ? 256 : byte(0);
    widths.push_back(width);
    EXPECT_EQ(width, images[i].width);
    EXPECT_EQ(byte(1) == 0 ? 256u : byte(1), images[i].height);
    EXPECT_EQ(byte(2), 0) << "no palette";
    EXPECT_EQ(u16(group->data, at + 4), 1u) << "one plane";
    EXPECT_EQ(u16(group->data, at + 6), 32u) << "32 bits per pixel";
    EXPECT_EQ(u32(group->data, at + 8), images[i].size);
    // That id names the icon resource holding this image, whose bytes must equal the image in the
    // icon file.
    const Resource* icon = find(resources_, kIconType, u16(group->data, at + 12));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->data, images[i].image);
    EXPECT_EQ(icon->data.substr(0, 8), "\x89PNG\r\n\x1a\n") << "stored as PNG";
  }
  EXPECT_EQ(widths, (std::vector<std::uint32_t>{32, 16, 24, 48, 64, 256}));
  if (!real_icon_)
    std::cout << "app/icons/icon.ico is not in the tree yet: checked with a stand-in icon\n";
}

TEST_F(WindowsResources, ManifestAsksForCommonControlsSixAndNothingElse) {
  const Resource* manifest = find(resources_, kManifestType, 1);
  ASSERT_NE(manifest, nullptr);
  const std::string& text = manifest->data;
  // These are plain substring checks, so attribute order and spacing in the manifest do not
  // matter.
  for (const char* needle :
       {"<dependentAssembly>", "type=\"win32\"", "name=\"Microsoft.Windows.Common-Controls\"",
        "version=\"6.0.0.0\"", "processorArchitecture=\"*\"", "publicKeyToken=\"6595b64144ccf1df\"",
        "language=\"*\""})
    EXPECT_NE(text.find(needle), std::string::npos) << needle;
  // None of these elements may appear anywhere in the manifest text.
  for (const char* absent : {"requestedExecutionLevel", "dpiAware", "dpiAwareness", "supportedOS"})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
}

TEST_F(WindowsResources, VersionResource) {
  const Resource* version = find(resources_, kVersionType, 1);
  ASSERT_NE(version, nullptr);
  std::size_t end = 0;
  const VersionBlock root = read_version_block(version->data, 0, end);
  EXPECT_EQ(root.key, "VS_VERSION_INFO");
  // The fixed part is 13 four-byte fields.
  ASSERT_EQ(root.value.size(), 52u);
  const auto fixed = [&](int field) { return u32(root.value, 4 * field); };
  EXPECT_EQ(fixed(0), 0xFEEF04BDu);
  EXPECT_EQ(fixed(2), 0x00000001u) << "file version 0.1";
  EXPECT_EQ(fixed(3), 0x00030000u) << "file version .3.0";
  EXPECT_EQ(fixed(4), 0x00000001u) << "product version 0.1";
  EXPECT_EQ(fixed(5), 0x00030000u) << "product version .3.0";
  EXPECT_EQ(fixed(6), 0x3Fu) << "flag mask";
  EXPECT_EQ(fixed(7), 0u) << "flags";
  EXPECT_EQ(fixed(8), 0x00040004u) << "VOS_NT_WINDOWS32";
  EXPECT_EQ(fixed(9), 1u) << "VFT_APP";
  EXPECT_EQ(fixed(10), 0u) << "subtype";
  EXPECT_EQ(fixed(11), 0u) << "file date";
  EXPECT_EQ(fixed(12), 0u) << "file date";

  ASSERT_EQ(root.children.size(), 2u);
  const VersionBlock& strings = root.children[0];
  EXPECT_EQ(strings.key, "StringFileInfo");
  ASSERT_EQ(strings.children.size(), 1u);
  const VersionBlock& table = strings.children[0];
  // The table key is the language and code page written as eight hex digits, and it must match the
  // Translation value read at the end.
  EXPECT_EQ(table.key, "000004b0");
  std::vector<std::pair<std::string, std::string>> values;
  for (const auto& entry : table.children)
    values.emplace_back(entry.key, text_value(entry.value));
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"CompanyName", "thudwick"}, {"FileDescription", "Thudwick"}, {"FileVersion", "0.1.0"},
      {"ProductName", "Thudwick"}, {"ProductVersion", "0.1.0"},
  };
  EXPECT_EQ(values, expected);

  const VersionBlock& vars = root.children[1];
  EXPECT_EQ(vars.key, "VarFileInfo");
  ASSERT_EQ(vars.children.size(), 1u);
  EXPECT_EQ(vars.children[0].key, "Translation");
  // The value is two little-endian 16-bit words, the same pair as the string table key.
  EXPECT_EQ(vars.children[0].value, std::string("\x00\x00\xB0\x04", 4)) << "0x0000, 0x04B0";
}

} // namespace
} // namespace thudwick
