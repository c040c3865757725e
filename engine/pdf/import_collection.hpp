#pragma once
// Characters for the glyphs of a CID-keyed font that the file names none for, through the
// predefined CID-to-Unicode map of the font's CJK character collection.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tindrel_pdf::import {

// Font programs past this size are not read for characters.
constexpr std::size_t kMaxFontProgram = 64u * 1024 * 1024;

// A collection's map: CID to the UTF-8 of its characters (empty: none).
using CollectionChars = std::shared_ptr<const std::vector<std::string>>;
// The collection maps read so far in one import, by CMap name (none: the interpreter has none).
using CollectionMaps = std::map<std::string, std::optional<CollectionChars>, std::less<>>;

struct CidUnicodeMap {
  CollectionChars chars;
  std::vector<bool> font_cids;  // the CIDs that the charset gives the font's first 65,536 glyphs
};

// The predefined UCS-2 CMap of a collection ordering ("Japan1" → "Adobe-Japan1-UCS2"); none for
// orderings other than the four CJK ones.
std::optional<std::string_view> collection_cmap_name(std::string_view ordering);
// The map of a bare CID-keyed CFF font program; none for other programs and other collections.
std::optional<CidUnicodeMap> cid_unicode_map(std::span<const std::uint8_t> program, CollectionMaps& maps);
// The characters of a glyph of the font. The interpreter numbers a bare CID-keyed CFF font's
// glyphs by their CIDs, so `glyph` is a CID: none when no glyph of the map's table has it.
std::optional<std::string> collection_chars(const CidUnicodeMap& map, std::uint32_t glyph);

// Every Kangxi radical (U+2F00..U+2FD5) of the text replaced by its unified ideograph.
std::string unify_kangxi_radicals(std::string_view text);

}  // namespace tindrel_pdf::import
