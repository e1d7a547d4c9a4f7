#pragma once
// The web front end stored inside the program: every file of the top folder src/, each kept as
// one Brotli stream under its asset path ("/settings.html", "/assets/logo-4k.png"). The streams
// live in the program's read-only data; a lookup decompresses into new memory every time and
// keeps nothing. The table is immutable, so lookups from any thread need no lock.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace thudwick {

/// Extensions, in lower case, and the content type the shell sends with an asset of each.
inline constexpr std::pair<std::string_view, std::string_view> kContentTypes[] = {
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"png", "image/png"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"webp", "image/webp"},
    {"woff2", "font/woff2"},
    {"txt", "text/plain; charset=utf-8"},
};

/// The content type the shell sends with an asset, from its file extension (letter case of the
/// extension ignored); "application/octet-stream" for anything unknown.
constexpr std::string_view mime_type_for_path(std::string_view path) {
  const auto dot = path.rfind('.');
  const auto slash = path.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  const auto ext = path.substr(dot + 1);
  const auto is = [ext](std::string_view lower) {
    if (ext.size() != lower.size())
      return false;
    for (std::size_t i = 0; i < ext.size(); ++i) {
      char c = ext[i];
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
      if (c != lower[i])
        return false;
    }
    return true;
  };
  for (const auto& [extension, type] : kContentTypes)
    if (is(extension))
      return type;
  return "application/octet-stream";
}

/// One stored file. The stream and the path refer to storage that outlives the table (the
/// program's own data, or a test's buffers).
struct AssetRecord {
  std::string_view path;                ///< "/" + the path below src/, forward slashes
  std::span<const std::uint8_t> stream; ///< one complete Brotli stream, 22-bit window
  std::size_t served_size = 0;          ///< the file's size: what the stream decompresses to
  std::string_view mime_type;           ///< see mime_type_for_path
};

/// A served asset: the decompressed bytes, owned by the caller.
struct Asset {
  std::string_view path;
  std::string_view mime_type;
  std::vector<std::uint8_t> bytes;
};

class AssetTable {
public:
  AssetTable() = default;
  /// A table over records that the caller keeps alive for the table's lifetime.
  explicit AssetTable(std::span<const AssetRecord> records) : records_(records) {}

  /// The asset whose path equals `path` exactly (letter case included), decompressed; none
  /// when no entry has that path, or when its stream does not decompress to exactly the
  /// recorded size (a damaged program: nothing half-decoded is ever served).
  std::optional<Asset> lookup(std::string_view path) const;

  /// The record of `path` without decompressing it.
  const AssetRecord* find(std::string_view path) const;

  /// Every entry, in the table's order.
  std::span<const AssetRecord> entries() const { return records_; }

  /// One entry's bytes; none when its stream is damaged.
  static std::optional<std::vector<std::uint8_t>> decompress(const AssetRecord& record);

private:
  std::span<const AssetRecord> records_;
};

/// The asset path of a page named relative to the front-end root: "settings.html" is served
/// from "/settings.html".
std::string page_asset_path(std::string_view relative_page_path);

/// The table packed from src/ when the program was built.
AssetTable built_in_assets();

} // namespace thudwick
