/*
 * Tests AssetTable over hand-built Brotli streams and over the table compiled into the program.
 * FixtureTable keeps the paths and stream bytes alive and builds AssetRecords that point into
 * them. A table from table() therefore stays valid only while the fixture lives unchanged. lookup
 * decompresses on every call and returns bytes the caller owns, while find returns the record or
 * null. Damaged or size-mismatched entries are found by path but never served. The last two tests
 * compare the built-in table with the files under src/.
 */
#include "context/asset_table.h"

#include "brotli_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace thudwick {
namespace {

// Converts to a string so that failed comparisons print readable text.
std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

/// A table over hand-made streams, the records pointing into the fixture's own storage.
class FixtureTable {
public:
  void add(std::string path, std::string_view content) {
    // The served size is the content length, which the stored stream reproduces exactly.
    add_raw(std::move(path), test::stored_brotli_stream(content), content.size());
  }
  /// An entry whose stream is taken as is, claiming `served_size` bytes.
  void add_raw(std::string path, std::vector<std::uint8_t> stream, std::size_t served_size) {
    entries_.push_back({std::move(path), std::move(stream), served_size});
  }
  AssetTable table() {
    // Records are rebuilt on each call to point at the current entries, and the returned table
    // views records_, so it must not outlive this fixture.
    records_.clear();
    for (const auto& e : entries_)
      records_.push_back(AssetRecord{e.path, e.stream, e.served_size, mime_type_for_path(e.path)});
    return AssetTable(records_);
  }

private:
  struct Entry {
    std::string path;
    std::vector<std::uint8_t> stream;
    std::size_t served_size;
  };
  std::vector<Entry> entries_;
  std::vector<AssetRecord> records_;
};

TEST(AssetTable, LookupIsByExactPath) {
  FixtureTable fixture;
  const std::string page = "<!doctype html><title>Thudwick Settings</title>";
  const std::string logo(70000, 'x'); // more than one meta-block
  fixture.add("/settings.html", page);
  // The stored stream splits these 70000 bytes into blocks of 65536 and 4464, so lookup must join
  // meta-blocks.
  fixture.add("/assets/logo.png", logo);
  const AssetTable table = fixture.table();

  struct Case {
    const char* path;
    const std::string* expected; // null: no entry
  };
  const Case cases[] = {
      {"/settings.html", &page},
      {"/assets/logo.png", &logo},
      {"settings.html", nullptr},  // a page path, not an asset path
      {"/Settings.html", nullptr}, // letter case counts
      {"/settings.HTML", nullptr},
      {"/settings.html/", nullptr},
      {"/settings.htm", nullptr},
      {"//settings.html", nullptr},
      {"/assets/../settings.html", nullptr}, // no path resolution: exact text only
      {"/assets/logo.png?x=1", nullptr},
      {"", nullptr},
      {"/", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto asset = table.lookup(c.path);
    if (c.expected == nullptr) {
      EXPECT_FALSE(asset.has_value());
      // A path with no entry gives null from find as well as an empty result from lookup.
      EXPECT_EQ(table.find(c.path), nullptr);
    } else {
      ASSERT_TRUE(asset.has_value());
      EXPECT_EQ(asset->path, c.path);
      EXPECT_EQ(text_of(asset->bytes), *c.expected);
    }
  }
}

TEST(AssetTable, PagePathReachesTheSameEntry) {
  FixtureTable fixture;
  fixture.add("/settings.html", "page");
  const AssetTable table = fixture.table();
  // In both examples page_asset_path only prefixes one slash, which turns a page-relative path
  // into the table's exact key.
  EXPECT_EQ(page_asset_path("settings.html"), "/settings.html");
  EXPECT_EQ(page_asset_path("assets/logo-4k.png"), "/assets/logo-4k.png");
  const auto asset = table.lookup(page_asset_path("settings.html"));
  ASSERT_TRUE(asset.has_value());
  EXPECT_EQ(text_of(asset->bytes), "page");
}

TEST(AssetTable, EachLookupDecompressesAfresh) {
  FixtureTable fixture;
  fixture.add("/a.txt", "same bytes");
  const AssetTable table = fixture.table();
  auto first = table.lookup("/a.txt");
  ASSERT_TRUE(first.has_value());
  first->bytes.assign(3, 'z'); // the caller owns what it got
  const auto second = table.lookup("/a.txt");
  ASSERT_TRUE(second.has_value());
  // The second lookup is unaffected by the change to the first result, so each lookup returns
  // fresh bytes instead of a shared buffer.
  EXPECT_EQ(text_of(second->bytes), "same bytes");
}

TEST(AssetTable, DamagedStreamsServeNothing) {
  const std::string content = "twelve bytes";
  auto good = test::stored_brotli_stream(content);
  auto truncated = good;
  // The 16-byte stream (3 header bytes, 12 data bytes, 1 closing byte) loses its end marker and
  // its last three data bytes.
  truncated.resize(truncated.size() - 4);
  auto garbage = std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF};

  FixtureTable fixture;
  fixture.add_raw("/truncated", truncated, content.size());
  fixture.add_raw("/garbage", garbage, 4);
  // A stream whose real length is one more or one less than the recorded served size must also be
  // refused.
  fixture.add_raw("/longer-than-recorded", good, content.size() - 1);
  fixture.add_raw("/shorter-than-recorded", good, content.size() + 1);
  // An empty stream has no header at all.
  fixture.add_raw("/empty-stream", {}, 0);
  fixture.add_raw("/exact", good, content.size());
  const AssetTable table = fixture.table();

  for (const char* path : {"/truncated", "/garbage", "/longer-than-recorded",
                           "/shorter-than-recorded", "/empty-stream"}) {
    SCOPED_TRACE(path);
    // Every damaged entry is still found by path, and only serving it fails.
    EXPECT_NE(table.find(path), nullptr);
    EXPECT_FALSE(table.lookup(path).has_value());
  }
  const auto exact = table.lookup("/exact");
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(text_of(exact->bytes), content);
}

TEST(AssetTable, EmptyFileRoundTrips) {
  FixtureTable fixture;
  // Empty content writes no meta-block, only the header and the last-and-empty marker, which fit
  // in one byte.
  fixture.add("/empty.txt", "");
  const AssetTable table = fixture.table();
  const auto asset = table.lookup("/empty.txt");
  ASSERT_TRUE(asset.has_value());
  EXPECT_TRUE(asset->bytes.empty());
}

TEST(AssetTable, ContentTypes) {
  struct Case {
    const char* path;
    const char* type;
  };
  // The type follows the last extension, matched without regard to case as LOGO.PNG shows. An
  // unknown extension such as .gz, or none at all, gives application/octet-stream. A dot in a
  // folder name does not count as an extension.
  const Case cases[] = {
      {"/settings.html", "text/html; charset=utf-8"},
      {"/assets/logo-4k.png", "image/png"},
      {"/assets/LOGO.PNG", "image/png"},
      {"/style.css", "text/css; charset=utf-8"},
      {"/app.js", "text/javascript; charset=utf-8"},
      {"/data.json", "application/json"},
      {"/icon.svg", "image/svg+xml"},
      {"/font.woff2", "font/woff2"},
      {"/README", "application/octet-stream"},
      {"/dir.d/README", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mime_type_for_path(c.path), c.type) << c.path;
}

// The table compiled into the program holds every file of src/, byte for byte, each as one
// Brotli stream with a 22-bit window.
TEST(BuiltInAssets, HoldEveryFileOfTheFrontEndFolder) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(THUDWICK_SOURCE_DIR) / "src";
  std::map<std::string, fs::path> on_disk;
  // If src/ does not exist, the expected set is empty, so the built-in table must then hold
  // nothing.
  if (fs::exists(root)) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_regular_file())
        on_disk["/" + fs::relative(entry.path(), root).generic_string()] = entry.path();
    }
  }

  const AssetTable table = built_in_assets();
  std::map<std::string, const AssetRecord*> packed;
  // Ordered maps sort both path lists, so the comparison does not depend on table order and a
  // failure shows which names differ.
  for (const auto& record : table.entries())
    packed[std::string(record.path)] = &record;

  std::vector<std::string> disk_paths, packed_paths;
  for (const auto& [path, file] : on_disk)
    disk_paths.push_back(path);
  for (const auto& [path, record] : packed)
    packed_paths.push_back(path);
  ASSERT_EQ(packed_paths, disk_paths) << "rebuild after changing src/";

  for (const auto& [path, file] : on_disk) {
    SCOPED_TRACE(path);
    const AssetRecord& record = *packed[path];
    EXPECT_EQ(test::brotli_window_bits(record.stream), 22);
    EXPECT_EQ(record.mime_type, mime_type_for_path(path));
    const auto asset = table.lookup(path);
    ASSERT_TRUE(asset.has_value());
    // The decompressed bytes must equal the file on disk byte for byte.
    EXPECT_EQ(text_of(asset->bytes), test::read_file(file));
  }
}

// An image that does not compress is stored as a stream all the same, a few bytes longer.
TEST(BuiltInAssets, IncompressibleFileIsStillAStream) {
  const AssetTable table = built_in_assets();
  const AssetRecord* logo = table.find("/assets/logo.png");
  if (logo == nullptr)
    GTEST_SKIP() << "src/assets/logo.png is not in the tree yet";
  EXPECT_EQ(test::brotli_window_bits(logo->stream), 22);
  // The stream must be longer than the served file, but by no more than 16 bytes of framing.
  EXPECT_GT(logo->stream.size(), logo->served_size);
  EXPECT_LE(logo->stream.size(), logo->served_size + 16);
}

} // namespace
} // namespace thudwick
