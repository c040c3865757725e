#pragma once
// What the encrypted part of an embedded Type 1 font holds (the names and programs of its
// charstrings, its Subrs and lenIV), and the outlines its charstrings draw.
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/geom/curve.hpp"

namespace tindrel_eps::import::type1 {

// Undoes the eexec encryption (hexadecimal or binary form) of the bytes up to `cleartomark` and
// lists the keys of the font's CharStrings dictionary in their order, at most `max_names`. The
// charstrings themselves stay encrypted and unread.
std::vector<std::string> charstring_names(std::span<const std::uint8_t> encrypted, std::size_t max_names);

using Bytes = std::vector<std::uint8_t>;
struct Program {
  // In the file's order, each still under the charstring encryption.
  std::vector<std::pair<std::string, Bytes>> charstrings;
  std::vector<Bytes> subrs;
  int len_iv = 4;
};
// The same decryption, read for the programs as well: at most `max_glyphs` charstrings and as many
// Subrs.
Program read_program(std::span<const std::uint8_t> encrypted, std::size_t max_glyphs);

struct Outline {
  std::vector<tindrel_geom::CurveElement> path;  // glyph space
  tindrel_geom::Point advance;
  std::uint64_t steps = 0;  // the operators run, for the caller's budget
};
// A charstring's own program for the glyph named in StandardEncoding, empty when there is none.
using GlyphLookup = std::function<std::span<const std::uint8_t>(std::string_view name)>;
// Runs a charstring (under the charstring key, `len_iv` bytes of padding, none when negative) to
// its outline: hints are ignored, flex is drawn as its two curves, seac joins the two glyphs it
// names. An error for a program that breaks the rules or its limits.
std::expected<Outline, std::string> glyph_outline(std::span<const std::uint8_t> charstring,
                                                  std::span<const std::span<const std::uint8_t>> subrs, int len_iv,
                                                  const GlyphLookup& standard_glyph);

}  // namespace tindrel_eps::import::type1
