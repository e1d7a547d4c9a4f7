#pragma once
// Emoji in colour on desktops whose ordinary faces also carry outline emoji: DejaVu Sans, the
// usual system-ui and sans-serif face on Linux, holds black-and-white outlines of many emoji,
// and a page's font stack would reach it before any colour emoji font, so that some of a page's
// emoji came out grey while the rest were in colour. On the desktop the pages were made for, the
// system faces hold no emoji and every emoji is drawn from the colour emoji font.

#include <QString>

#include <string>
#include <vector>

namespace thudwick {

/// A script for document creation that adds to each of `families` a face of the colour emoji
/// font (Noto Color Emoji) at every weight, for the characters that Unicode presents as emoji by
/// default. The family's other faces keep every other character, the page's font stack stays as
/// written, and where the colour font is missing the text falls through the stack as before.
/// Symbols that Unicode presents as text, such as ▶ or ↺, keep their text faces, as they do on
/// that desktop. Empty for no family.
QString emoji_faces_script(const std::vector<std::string>& families);

/// Whether `c` is one of the characters that script draws from the colour emoji font: those
/// Unicode presents as emoji by default and those that join or end an emoji sequence. The
/// colour font also holds digits, '#', '*' and the space, for keycaps; those are not among them.
bool presents_as_emoji(char32_t c);

} // namespace thudwick
