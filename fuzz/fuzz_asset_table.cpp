// The program's own page scheme looks up whatever path a page asks for. A lookup answers only
// for a path that equals an entry's path exactly, and then with exactly the stored bytes and
// the entry's content type; a damaged stream is never served half-decoded; the content type
// of a path depends on its extension alone, in any letter case.
#include "context/asset_table.h"
#include "fuzz_check.h"

#include "../tests/unit/context/brotli_fixture.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using thudwick::fuzz::check;

namespace {

struct Stored {
  std::string path;
  std::string content;
  std::vector<std::uint8_t> stream;
};

std::vector<Stored>& stored() {
  static std::vector<Stored> entries = [] {
    std::vector<Stored> out = {
        {"/settings.html", "<!doctype html><title>Settings</title>", {}},
        {"/assets/logo.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, '\0'), {}},
        {"/assets/logo-4k.png", std::string(70000, 'x'), {}},
    };
    for (auto& e : out)
      e.stream = thudwick::test::stored_brotli_stream(e.content);
    return out;
  }();
  return entries;
}

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace thudwick;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  std::vector<AssetRecord> records;
  for (const auto& e : stored())
    records.push_back(AssetRecord{e.path, e.stream, e.content.size(), mime_type_for_path(e.path)});
  // One entry whose stream is the input itself, claiming a size from its first two bytes.
  const std::size_t claimed = size >= 2 ? (data[0] | (data[1] << 8)) : 0;
  const std::span<const std::uint8_t> raw(data, size);
  records.push_back(AssetRecord{"/fuzzed.bin", raw, claimed, mime_type_for_path("/fuzzed.bin")});
  const AssetTable table(records);

  const auto asset = table.lookup(input);
  const auto it = std::find_if(stored().begin(), stored().end(),
                               [&](const Stored& e) { return e.path == input; });
  if (it != stored().end()) {
    check(asset.has_value());
    check(asset->path == it->path && asset->mime_type == mime_type_for_path(it->path));
    check(std::string(asset->bytes.begin(), asset->bytes.end()) == it->content);
  } else if (input != "/fuzzed.bin") {
    check(!asset.has_value() && table.find(input) == nullptr);
  }

  const auto decoded = AssetTable::decompress(records.back());
  check(!decoded || decoded->size() == claimed);
  const auto fuzzed = table.lookup("/fuzzed.bin");
  check(fuzzed.has_value() == decoded.has_value());

  // Stored as a stream of its own, the input comes back byte for byte.
  const std::vector<std::uint8_t> stream = test::stored_brotli_stream(input);
  const auto back = AssetTable::decompress(AssetRecord{"/x", stream, size, {}});
  check(back && std::equal(back->begin(), back->end(), data, data + size));

  const std::string_view type = mime_type_for_path(input);
  check(!type.empty());
  check(mime_type_for_path(upper_ascii(input)) == type);
  return 0;
}
