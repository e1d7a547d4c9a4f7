#include "platform/qt/page_fonts.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <charconv>
#include <cstdint>
#include <string_view>
#include <utility>

namespace thudwick {

namespace {

// The code points whose default presentation is emoji (Emoji_Presentation=Yes in Unicode 17's
// emoji data), folded into ranges across unassigned points, then the characters that join or
// end an emoji sequence, so that a sequence begun in the colour face stays in it.
constexpr const char* kEmojiPresentation =
    "U+231A-231B, U+23E9-23EC, U+23F0, U+23F3, U+25FD-25FE, U+2614-2615, U+2648-2653, U+267F, "
    "U+2693, U+26A1, U+26AA-26AB, U+26BD-26BE, U+26C4-26C5, U+26CE, U+26D4, U+26EA, "
    "U+26F2-26F3, U+26F5, U+26FA, U+26FD, U+2705, U+270A-270B, U+2728, U+274C, U+274E, "
    "U+2753-2755, U+2757, U+2795-2797, U+27B0, U+27BF, U+2B1B-2B1C, U+2B50, U+2B55, U+1F004, "
    "U+1F0CF, U+1F18E, U+1F191-1F19A, U+1F1E6-1F1FF, U+1F201, U+1F21A, U+1F22F, U+1F232-1F236, "
    "U+1F238-1F23A, U+1F250-1F251, U+1F300-1F320, U+1F32D-1F335, U+1F337-1F37C, "
    "U+1F37E-1F393, U+1F3A0-1F3CA, U+1F3CF-1F3D3, U+1F3E0-1F3F0, U+1F3F4, U+1F3F8-1F43E, "
    "U+1F440, U+1F442-1F4FC, U+1F4FF-1F53D, U+1F54B-1F54E, U+1F550-1F567, U+1F57A, "
    "U+1F595-1F596, U+1F5A4, U+1F5FB-1F64F, U+1F680-1F6C5, U+1F6CC, U+1F6D0-1F6D2, "
    "U+1F6D5-1F6DF, U+1F6EB-1F6EC, U+1F6F4-1F6FC, U+1F7E0-1F7F0, U+1F90C-1F93A, "
    "U+1F93C-1F945, U+1F947-1F9FF, U+1FA70-1FAF8, "
    "U+200D, U+20E3, U+FE0F, U+E0020-E007F";

/// The ranges of `kEmojiPresentation` as code points, read once.
const std::vector<std::pair<char32_t, char32_t>>& emoji_ranges() {
  static const std::vector<std::pair<char32_t, char32_t>> ranges = [] {
    std::vector<std::pair<char32_t, char32_t>> read;
    const std::string_view text = kEmojiPresentation;
    const auto hex = [&](std::size_t& at) {
      std::uint32_t value = 0;
      const auto [end, ignored] =
          std::from_chars(text.data() + at, text.data() + text.size(), value, 16);
      at = static_cast<std::size_t>(end - text.data());
      return static_cast<char32_t>(value);
    };
    for (std::size_t at = text.find("U+"); at != std::string_view::npos; at = text.find("U+", at)) {
      at += 2;
      const char32_t first = hex(at);
      char32_t last = first;
      if (at < text.size() && text[at] == '-') {
        ++at;
        last = hex(at);
      }
      read.emplace_back(first, last);
    }
    return read;
  }();
  return ranges;
}

} // namespace

bool presents_as_emoji(char32_t c) {
  for (const auto& [first, last] : emoji_ranges())
    if (c >= first && c <= last)
      return true;
  return false;
}

QString emoji_faces_script(const std::vector<std::string>& families) {
  if (families.empty())
    return {};
  QJsonArray names;
  for (const auto& family : families)
    names.append(QString::fromStdString(family));
  // The faces go in through the document's font set, which exists before any element does.
  // Font matching picks the faces of the weight asked for and only then looks at their ranges,
  // so the colour face is there at every weight that the family's own faces may have.
  return QStringLiteral(
             "(function () {\n"
             "  'use strict';\n"
             "  if (typeof FontFace !== 'function' || !document.fonts) return;\n"
             "  var families = %1;\n"
             "  var ranges = '%2';\n"
             "  families.forEach(function (family) {\n"
             "    for (var weight = 100; weight <= 900; weight += 100) {\n"
             "      document.fonts.add(new FontFace(family, 'local(\"Noto Color Emoji\")',\n"
             "          { weight: String(weight), unicodeRange: ranges }));\n"
             "    }\n"
             "  });\n"
             "})();\n")
      .arg(QString::fromUtf8(QJsonDocument(names).toJson(QJsonDocument::Compact)),
           QString::fromLatin1(kEmojiPresentation));
}

} // namespace thudwick
