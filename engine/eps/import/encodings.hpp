#pragma once
// The two encoding vectors every PostScript interpreter carries, and the characters that glyph
// names stand for, so that text shown in a re-encoded font reads as the glyphs it draws.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tindrel_eps::import::encodings {

using Vector = std::array<std::string_view, 256>;

// Adobe's StandardEncoding and ISOLatin1Encoding, ".notdef" where a code has no glyph.
const Vector& standard();
const Vector& iso_latin1();

// The UTF-8 text a glyph name stands for: the standard Latin names and the common extras
// (ligatures, dotless j, Euro), "uniXXXX" and "uXXXX[XX]" names, a name's part before its first
// period, and names joined by underscores. None for ".notdef" and names it doesn't know.
std::optional<std::string> glyph_text(std::string_view name);

}  // namespace tindrel_eps::import::encodings
