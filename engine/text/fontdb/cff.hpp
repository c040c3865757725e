#pragma once
// A bounds-checked reader of a bare CFF font (the CFF data on its own, as PDF files embed it): the
// header, the Name, Top DICT and String INDEXes, the charset and the glyph count of CharStrings.
// Enough to tell a CID-keyed font's character collection and the CID of each glyph. Hostile bytes
// give none or fewer entries, never a read outside the data.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tindrel_text::fontdb::cff {

using Bytes = std::span<const std::uint8_t>;

// Two-byte operators (12 x) are numbered 1200 + x.
constexpr std::uint16_t kRos = 1230, kCharset = 15, kCharStrings = 17;

struct Font {
  Bytes data;                  // the whole font
  Bytes name;                  // the first font's name
  Bytes top_dict;              // the first font's Top DICT
  std::vector<Bytes> strings;  // the String INDEX: SID 391 onwards
};
// Reads the header and the Name, Top DICT and String INDEXes; none when any is cut or malformed.
std::optional<Font> parse(Bytes data);

struct DictEntry {
  std::uint16_t op = 0;
  std::vector<double> operands;
};
// A DICT's entries in order, up to the first malformed one.
std::vector<DictEntry> read_dict(Bytes dict);

// The string of a SID from the String INDEX; none for the standard strings (SIDs below 391) and
// for SIDs past the INDEX.
std::optional<std::string> custom_string(const Font& font, double sid);

struct Ros {
  std::string registry, ordering;
  double supplement = 0;
};
// The Top DICT's ROS entry (registry, ordering, supplement), which only CID-keyed fonts have.
std::optional<Ros> read_ros(const Font& font);

// The number of glyphs: the count of the CharStrings INDEX.
std::optional<std::uint32_t> glyph_count(const Font& font);

// The charset for the first min(glyph count, `max_glyphs`) glyphs, indexed by glyph id: the CID of
// each glyph in a CID-keyed font (the SID in a name-keyed one); glyph 0 is always 0. None for the
// predefined charsets and for a charset that is cut or of an unknown format.
std::optional<std::vector<std::uint16_t>> read_charset(const Font& font, std::size_t max_glyphs);

}  // namespace tindrel_text::fontdb::cff
