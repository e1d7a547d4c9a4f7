#include "context/asset_table.h"

#include <brotli/decode.h>

namespace thudwick {

const AssetRecord* AssetTable::find(std::string_view path) const {
  for (const auto& record : records_) {
    if (record.path == path)
      return &record;
  }
  return nullptr;
}

std::optional<std::vector<std::uint8_t>> AssetTable::decompress(const AssetRecord& record) {
  // One byte of slack lets a stream that holds more than the recorded size show itself as a
  // size mismatch instead of a merely full buffer.
  std::vector<std::uint8_t> out(record.served_size + 1);
  std::size_t decoded = out.size();
  const auto result =
      BrotliDecoderDecompress(record.stream.size(), record.stream.data(), &decoded, out.data());
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != record.served_size)
    return std::nullopt;
  out.resize(decoded);
  return out;
}

std::optional<Asset> AssetTable::lookup(std::string_view path) const {
  const AssetRecord* record = find(path);
  if (record == nullptr)
    return std::nullopt;
  auto bytes = decompress(*record);
  if (!bytes)
    return std::nullopt;
  return Asset{record->path, record->mime_type, std::move(*bytes)};
}

std::string page_asset_path(std::string_view relative_page_path) {
  std::string path = "/";
  path += relative_page_path;
  return path;
}

} // namespace thudwick
