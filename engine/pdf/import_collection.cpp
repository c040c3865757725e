/*
 * Recovers text for glyphs of CID-keyed CFF fonts through the character collection that the font
 * names. The collection's ordering selects a predefined CMap, whose strings are shared between
 * fonts through the caller's `CollectionMaps`, while a set of flags for each font records which
 * CIDs it holds. Lookups then need both: a CID the font has and a non-empty string for it.
 */
#include "engine/pdf/import_collection.hpp"

#include "engine/pdf/import_text.hpp"
#include "engine/pdf/pdfi.hpp"
#include "engine/text/fontdb/cff.hpp"
#include "engine/text/layout/utf8.hpp"

namespace tindrel_pdf::import {

namespace cff = tindrel_text::fontdb::cff;

namespace {
constexpr std::size_t kMaxGlyphs = 65536;
}

std::optional<std::string_view> collection_cmap_name(std::string_view ordering) {
  if (ordering == "CNS1") return "Adobe-CNS1-UCS2";
  if (ordering == "GB1") return "Adobe-GB1-UCS2";
  if (ordering == "Japan1") return "Adobe-Japan1-UCS2";
  if (ordering == "Korea1") return "Adobe-Korea1-UCS2";
  return std::nullopt;
}

std::optional<CidUnicodeMap> cid_unicode_map(std::span<const std::uint8_t> program, CollectionMaps& maps) {
  if (program.empty() || program.size() > kMaxFontProgram) return std::nullopt;
  const auto font = cff::parse(program);
  if (!font) return std::nullopt;
  const auto ros = cff::read_ros(*font);
  if (!ros) return std::nullopt;
  const auto name = collection_cmap_name(ros->ordering);
  if (!name) return std::nullopt;
  auto known = maps.find(*name);
  if (known == maps.end()) {
    // A failed read is stored too, as an empty optional, so later fonts with the same ordering
    // return early instead of reading again.
    std::optional<CollectionChars> chars;
    if (auto read = pdfi::predefined_cmap_chars(*name))
      chars = std::make_shared<const std::vector<std::string>>(std::move(*read));
    known = maps.emplace(std::string(*name), std::move(chars)).first;
  }
  if (!known->second) return std::nullopt;
  const auto cids = cff::read_charset(*font, kMaxGlyphs);
  if (!cids) return std::nullopt;
  CidUnicodeMap out;
  out.chars = *known->second;
  // CIDs in a CFF charset are 16-bit, so 65536 flags give each a slot, CID 65535 being the last.
  out.font_cids.assign(kMaxGlyphs, false);
  for (const auto cid : *cids) out.font_cids[cid] = true;
  return out;
}

std::optional<std::string> collection_chars(const CidUnicodeMap& map, std::uint32_t glyph) {
  // `glyph` is taken as a CID, not as a position in the charset.
  if (glyph >= map.font_cids.size() || !map.font_cids[glyph] || !map.chars || glyph >= map.chars->size())
    return std::nullopt;
  const std::string& s = (*map.chars)[glyph];
  if (s.empty()) return std::nullopt;
  return s;
}

std::string unify_kangxi_radicals(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto [c, n] = tindrel_text::utf8::at(s, i);
    tindrel_text::utf8::append(out, map_kangxi_radical(c));
    // Steps by the bytes read from `s`, whatever length the mapped character has in `out`.
    i += n;
  }
  return out;
}

}  // namespace tindrel_pdf::import
