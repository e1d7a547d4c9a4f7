// Build-time packer: turns the program's data files into C++ sources compiled into thudwick_core.
//
//   pack_assets asset <file> <asset-path> <function> <out.cpp>
//       One web asset as a Brotli stream (quality 11, 22-bit window) and the function
//       `AssetRecord <function>()` that describes it.
//   pack_assets icon <out.cpp> [<icon.ico>]
//       `built_in_window_icon()`: the first image of the icon file, decoded to 32 x 32 RGBA.
//       Without an icon file the icon is fully transparent and
//       `built_in_window_icon_from_file()` answers false.
//   pack_assets scripts <out.cpp> <core.js> <dialog.js> <shell.js>
//       `built_in_page_scripts()`: the three page-side modules as stored texts.
//   pack_assets ico-images <icon.ico> <out-dir> <icon-name>
//       Every image of the icon file as a PNG in the icon theme layout
//       <out-dir>/<W>x<H>/apps/<icon-name>.png, for installation.
//
// Every output is written to a temporary file and renamed into place, so an interrupted or
// failed run never leaves a half-written source that the build would take as current.

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A 22-bit window keeps about 4 MiB of history, so any input smaller than that can be matched
// against all of itself.
constexpr int kBrotliQuality = BROTLI_MAX_QUALITY;
constexpr int kBrotliWindowBits = 22;
// pack_icon rejects a first icon image of any other size.
constexpr std::uint32_t kWindowIconSize = 32;

// Every error becomes an exception, and main prints it and returns 1.
[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// An unopenable path and a stream read failure both raise an error that names the path.
Bytes read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    fail("cannot open " + path.string());
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad())
    fail("cannot read " + path.string());
  return bytes;
}

void write_replacing(const fs::path& path, std::string_view content) {
  // Parent folders are created first, because the temporary file sits beside the target.
  if (path.has_parent_path())
    fs::create_directories(path.parent_path());
  fs::path temporary = path;
  temporary += ".tmp";
  {
    // The inner scope closes the stream before the rename.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.flush();
    // The flush happens before this check, so write errors are caught here. On failure the .tmp
    // file stays behind and the target is left untouched.
    if (!out)
      fail("cannot write " + temporary.string());
  }
  fs::rename(temporary, path);
}

Bytes brotli_compress(const Bytes& input) {
  // The bound covers the worst case (incompressible input); a stream is written for every
  // file, also where it comes out larger than the file.
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
  // A zero bound falls back to the input size plus 1024 bytes.
  if (size == 0)
    size = input.size() + 1024;
  Bytes out(size);
  if (!BrotliEncoderCompress(kBrotliQuality, kBrotliWindowBits, BROTLI_MODE_GENERIC, input.size(),
                             input.data(), &size, out.data()))
    fail("brotli compression failed");
  // BrotliEncoderCompress has set size to the actual stream length.
  out.resize(size);

  // Never ship a stream that does not give the file back.
  Bytes check(input.size() + 1);
  std::size_t decoded = check.size();
  if (BrotliDecoderDecompress(out.size(), out.data(), &decoded, check.data()) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != input.size() || !std::equal(input.begin(), input.end(), check.begin()))
    fail("brotli stream does not round-trip");
  return out;
}

/// Bytes as adjacent string literals of hex escapes, 64 bytes a line. Every byte is an escape,
/// so no following character can be taken into the previous escape.
void write_literal(std::ostream& out, const std::uint8_t* data, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Empty input still yields the valid literal "".
  if (size == 0) {
    out << "\"\"";
    return;
  }
  for (std::size_t i = 0; i < size; ++i) {
    // Every 64 bytes the literal is closed and a new one starts on an indented line; adjacent
    // literals concatenate. For example, 130 bytes give literals of 64, 64 and 2 escapes.
    if (i % 64 == 0)
      out << (i == 0 ? "\"" : "\"\n    \"");
    // The high nibble comes first, so byte 0xA7 is written as \xa7.
    out << "\\x" << kHex[data[i] >> 4] << kHex[data[i] & 0xF];
  }
  out << '"';
}

void write_literal(std::ostream& out, std::string_view text) {
  // The text's chars are reinterpreted as bytes, so no encoding conversion takes place.
  write_literal(out, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// ---------------------------------------------------------------------------------------------
// Icon files

struct IconEntry {
  // A stored size of 0 stands for 256, so both fields range from 1 to 256.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes data; // a PNG file, or a DIB without its file header
};

// le16 and le32 do not check bounds, so callers must make sure at + 1 or at + 3 lies inside the
// buffer.
std::uint16_t le16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t le32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::vector<IconEntry> read_icon_file(const fs::path& path) {
  const Bytes file = read_all(path);
  // The header is six bytes: a reserved 0, a type of 1 and the image count. Each 16-byte directory
  // entry follows it, with width and height in bytes 0 and 1, the data size in bytes 8 to 11 and
  // the data offset in bytes 12 to 15. For example, a count of 3 needs at least 6 + 48 = 54 bytes.
  if (file.size() < 6 || le16(file, 0) != 0 || le16(file, 2) != 1)
    fail(path.string() + ": not an icon file");
  const std::size_t count = le16(file, 4);
  if (count == 0 || file.size() < 6 + 16 * count)
    fail(path.string() + ": truncated icon directory");
  std::vector<IconEntry> entries;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + 16 * i;
    IconEntry entry;
    entry.width = file[at] == 0 ? 256 : file[at];
    entry.height = file[at + 1] == 0 ? 256 : file[at + 1];
    // Size and offset are widened to 64 bits, so their sum cannot wrap before the bounds check.
    const std::uint64_t size = le32(file, at + 8);
    const std::uint64_t offset = le32(file, at + 12);
    if (offset + size > file.size())
      fail(path.string() + ": image " + std::to_string(i + 1) + " lies outside the file");
    entry.data.assign(file.begin() + static_cast<std::ptrdiff_t>(offset),
                      file.begin() + static_cast<std::ptrdiff_t>(offset + size));
    entries.push_back(std::move(entry));
  }
  return entries;
}

bool is_png(const Bytes& data) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Only the first eight bytes are compared, against the fixed PNG signature.
  return data.size() >= 8 && std::memcmp(data.data(), kSignature, 8) == 0;
}

struct Rgba {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes pixels; // rows from the top, R G B A
};

// The cursor over an in-memory buffer that libpng's read callback advances.
struct MemoryReader {
  const Bytes* data;
  std::size_t at;
};

// libpng calls this for every read. Reading past the end raises png_error, which jumps back to
// decode_png_raw's setjmp.
void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (reader->at + length > reader->data->size())
    png_error(png, "truncated PNG");
  std::memcpy(out, reader->data->data() + reader->at, length);
  reader->at += length;
}

/// The PNG's samples as 8-bit RGBA, exactly as stored: no gamma or colour-space conversion,
/// which is how image viewers and toolkits show icon pixels.
bool decode_png_raw(const Bytes& data, Rgba& image, std::string& error) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) {
    error = "out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    error = "out of memory";
    return false;
  }
  MemoryReader reader{&data, 0};
  std::vector<png_bytep> rows;
  // Every libpng error after this point jumps here, frees both structs and returns false.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    error = "invalid PNG data";
    return false;
  }
  png_set_read_fn(png, &reader, &read_from_memory);
  png_read_info(png, info);
  const auto width = png_get_image_width(png, info);
  const auto height = png_get_image_height(png, info);
  const int color = png_get_color_type(png, info);
  // The transforms from here to the filler bring every colour type to 8-bit RGBA. They strip
  // 16-bit samples, expand palettes and low-bit grey, turn tRNS into alpha, and add an opaque
  // filler where there is no alpha channel.
  if (png_get_bit_depth(png, info) == 16)
    png_set_strip_16(png);
  if (color == PNG_COLOR_TYPE_PALETTE)
    png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(png);
  png_set_expand(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS))
    png_set_tRNS_to_alpha(png);
  if ((color & PNG_COLOR_MASK_ALPHA) == 0)
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  // This makes png_read_image read every interlace pass into the final rows.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // After the transforms, each row must be exactly width × 4 bytes, or the row pointers below
  // would overrun the buffer.
  if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * 4)
    png_error(png, "unexpected row layout");
  image.width = width;
  image.height = height;
  image.pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
  rows.resize(height);
  // The row pointers point into the pixel buffer, top row first.
  for (std::size_t y = 0; y < height; ++y)
    rows[y] = image.pixels.data() + y * width * 4;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

/// A 32-bit DIB as icon files store it: BGRA rows from the bottom, height doubled for the mask.
Rgba decode_dib32(const IconEntry& entry) {
  // The header size is at offset 0, the width at 4, the height at 8, the bit count at 14 and the
  // compression at 16. Pixels start right after the header.
  const Bytes& d = entry.data;
  if (d.size() < 40 || le32(d, 0) < 40)
    fail("icon image is neither PNG nor a bitmap");
  const std::uint32_t header = le32(d, 0);
  const auto width = static_cast<std::int32_t>(le32(d, 4));
  // The stored height covers the colour rows plus the mask, so 64 means 32 rows of pixels.
  const auto height = static_cast<std::int32_t>(le32(d, 8)) / 2;
  const std::uint16_t bits = le16(d, 14);
  const std::uint32_t compression = le32(d, 16);
  if (bits != 32 || compression != 0 || width <= 0 || height <= 0)
    fail("icon bitmap is not an uncompressed 32-bit image");
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  // Only the colour rows need to be present; the mask that follows them is never read.
  if (d.size() < header + stride * static_cast<std::size_t>(height))
    fail("icon bitmap is truncated");
  Rgba image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
  image.pixels.resize(stride * static_cast<std::size_t>(height));
  for (std::int32_t y = 0; y < height; ++y) {
    // Rows are stored bottom-up, so output row y reads stored row height - 1 - y.
    const std::uint8_t* src = d.data() + header + stride * static_cast<std::size_t>(height - 1 - y);
    std::uint8_t* dst = image.pixels.data() + stride * static_cast<std::size_t>(y);
    for (std::int32_t x = 0; x < width; ++x) {
      // The blue and red bytes are swapped to turn BGRA into RGBA, and alpha is kept.
      dst[4 * x + 0] = src[4 * x + 2];
      dst[4 * x + 1] = src[4 * x + 1];
      dst[4 * x + 2] = src[4 * x + 0];
      dst[4 * x + 3] = src[4 * x + 3];
    }
  }
  return image;
}

Rgba decode_icon_entry(const IconEntry& entry) {
  // Data without the PNG signature is taken for a DIB, which fails unless it is uncompressed
  // 32-bit.
  if (!is_png(entry.data))
    return decode_dib32(entry);
  Rgba image;
  std::string error;
  if (!decode_png_raw(entry.data, image, error))
    fail("icon image: " + error);
  return image;
}

// This uses libpng's simplified API: the first call only measures the encoded size, and the second
// writes into a buffer of that size. A row stride of 0 means the rows are packed tightly.
Bytes encode_png(const Rgba& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_get_memory_size(png, size, 0, image.pixels.data(), 0, nullptr))
    fail("PNG encoding failed");
  Bytes out(size);
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.pixels.data(), 0, nullptr))
    fail("PNG encoding failed");
  out.resize(size);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Modes

constexpr std::string_view kHeader =
    "// Generated by tools/pack_assets when the program was built.\n";

// The generated source holds the compressed stream and the asset path. Its function returns them
// together with the uncompressed size and a MIME type derived from the path.
int pack_asset(const fs::path& file, const std::string& asset_path, const std::string& function,
               const fs::path& out_path) {
  const Bytes input = read_all(file);
  const Bytes stream = brotli_compress(input);
  std::ostringstream out;
  out << kHeader << "#include \"context/asset_table.h\"\n\nnamespace thudwick::built_in {\n\n"
      << "namespace {\nconst unsigned char kStream[] =\n    ";
  write_literal(out, stream.data(), stream.size());
  out << ";\nconstexpr std::string_view kPath = ";
  write_literal(out, asset_path);
  out << ";\n} // namespace\n\nAssetRecord " << function << "() {\n"
      << "  return AssetRecord{kPath, {kStream, " << stream.size() << "}, " << input.size()
      << ", mime_type_for_path(kPath)};\n}\n\n} // namespace thudwick::built_in\n";
  write_replacing(out_path, out.str());
  return 0;
}

int pack_icon(const fs::path& out_path, const fs::path* icon_file) {
  // With no icon file, the icon is 32 × 32 × 4 zero bytes, that is fully transparent.
  Rgba image{kWindowIconSize, kWindowIconSize,
             Bytes(std::size_t{kWindowIconSize} * kWindowIconSize * 4, 0)};
  if (icon_file != nullptr) {
    const auto entries = read_icon_file(*icon_file);
    // Only the first directory entry is used; the other entries are ignored.
    image = decode_icon_entry(entries.front());
    if (image.width != kWindowIconSize || image.height != kWindowIconSize)
      fail(icon_file->string() + ": the first image is " + std::to_string(image.width) + "x" +
           std::to_string(image.height) + ", not 32x32");
  }
  std::ostringstream out;
  out << kHeader << "#include \"context/app_context.h\"\n\nnamespace thudwick {\n\n"
      << "namespace {\nalignas(4) const unsigned char kPixels[] =\n    ";
  write_literal(out, image.pixels.data(), image.pixels.size());
  out << ";\n} // namespace\n\nWindowIcon built_in_window_icon() {\n  return WindowIcon{"
      << image.width << ", " << image.height << ", {kPixels, " << image.pixels.size()
      << "}};\n}\n\nbool built_in_window_icon_from_file() { return "
      << (icon_file != nullptr ? "true" : "false") << "; }\n\n} // namespace thudwick\n";
  write_replacing(out_path, out.str());
  return 0;
}

int pack_scripts(const fs::path& out_path, const fs::path& core, const fs::path& dialog,
                 const fs::path& shell) {
  std::ostringstream out;
  out << kHeader << "#include \"context/app_context.h\"\n\nnamespace thudwick {\n\nnamespace {\n";
  // The three files are emitted in this order as kCore, kDialog and kShell, the order in which
  // built_in_page_scripts returns them.
  const std::pair<const char*, const fs::path*> modules[] = {
      {"kCore", &core}, {"kDialog", &dialog}, {"kShell", &shell}};
  for (const auto& [name, path] : modules) {
    const Bytes text = read_all(*path);
    out << "constexpr std::string_view " << name << " =\n    ";
    write_literal(out, text.data(), text.size());
    out << ";\n";
  }
  out << "} // namespace\n\nPageScripts built_in_page_scripts() { return {kCore, kDialog, kShell}; "
         "}\n\n} // namespace thudwick\n";
  write_replacing(out_path, out.str());
  return 0;
}

int extract_ico_images(const fs::path& icon_file, const fs::path& out_dir,
                       const std::string& icon_name) {
  // Each entry is written under its decoded size. Two entries of the same size map to the same
  // path, so the later one replaces the earlier.
  for (const auto& entry : read_icon_file(icon_file)) {
    const Rgba image = decode_icon_entry(entry);
    const std::string size = std::to_string(image.width) + "x" + std::to_string(image.height);
    // PNG entries are copied unchanged; decoding them still checks the data and provides the size
    // for the folder name.
    const Bytes png = is_png(entry.data) ? entry.data : encode_png(image);
    write_replacing(out_dir / size / "apps" / (icon_name + ".png"),
                    std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  }
  return 0;
}

int usage() {
  std::cerr << "usage: pack_assets asset <file> <asset-path> <function> <out.cpp>\n"
               "       pack_assets icon <out.cpp> [<icon.ico>]\n"
               "       pack_assets scripts <out.cpp> <core.js> <dialog.js> <shell.js>\n"
               "       pack_assets ico-images <icon.ico> <out-dir> <icon-name>\n";
  // Exit code 2 marks wrong arguments, apart from 1 for failures during a run.
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  // The mode is chosen by its name together with an exact argument count; icon alone accepts 2 or
  // 3.
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 5 && args[0] == "asset")
      return pack_asset(args[1], args[2], args[3], args[4]);
    if ((args.size() == 2 || args.size() == 3) && args[0] == "icon") {
      // The path lives in this scope, so the pointer passed to pack_icon stays valid for the whole
      // call.
      const fs::path icon = args.size() == 3 ? fs::path(args[2]) : fs::path();
      return pack_icon(args[1], args.size() == 3 ? &icon : nullptr);
    }
    if (args.size() == 5 && args[0] == "scripts")
      return pack_scripts(args[1], args[2], args[3], args[4]);
    if (args.size() == 4 && args[0] == "ico-images")
      return extract_ico_images(args[1], args[2], args[3]);
    return usage();
  } catch (const std::exception& error) {
    std::cerr << "pack_assets: " << error.what() << '\n';
    return 1;
  }
}
