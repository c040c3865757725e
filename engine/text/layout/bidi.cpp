/*
 * Works out the order in which a line's glyphs are shown when directions mix, and where lines may
 * break, both with ICU. analyse_paragraph resolves the embedding levels of a whole paragraph, or
 * returns nothing, which visual_order takes as logical order. For each line visual_order computes
 * the levels again for the line's range, gathers items into clusters and reorders those. The bidi
 * calls work on UTF-16, so levels are mapped back to bytes of the UTF-8 source. Line breaking is
 * separate and clones one shared iterator.
 */
#include "engine/text/layout/bidi.hpp"

#include <unicode/brkiter.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "engine/text/layout/utf8.hpp"

namespace tindrel_text::layout {
namespace {

struct Utf16 {
  std::vector<UChar> units;
  std::vector<std::size_t> byte_of_unit;  // source byte of each unit
};

Utf16 to_utf16(std::string_view s) {
  Utf16 u;
  u.units.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto [c, n] = utf8::at(s, i);
    // Both halves of a surrogate pair record the same byte, which keeps byte_of_unit sorted for
    // the binary search in bidi_levels. For U+1F600 the difference is 0xF600, giving 0xD83D and
    // 0xDE00.
    if (c >= 0x10000) {
      u.units.push_back(UChar(0xD800 + ((c - 0x10000) >> 10)));
      u.units.push_back(UChar(0xDC00 + ((c - 0x10000) & 0x3FF)));
      u.byte_of_unit.push_back(i), u.byte_of_unit.push_back(i);
    } else {
      u.units.push_back(UChar(c));
      u.byte_of_unit.push_back(i);
    }
    i += n;
  }
  return u;
}

struct BidiHandle {
  UBiDi* p = ubidi_open();
  ~BidiHandle() { ubidi_close(p); }
};

// Levels per byte of `s` after rule L1 (or the paragraph's levels when `line` is false).
bool bidi_levels(std::string_view s, std::uint8_t base, std::size_t from, std::size_t to, bool line,
                 std::vector<std::uint8_t>& out) {
  Utf16 u = to_utf16(s);
  BidiHandle para;
  UErrorCode e = U_ZERO_ERROR;
  // A base other than 0 or 1 lets the first strong character decide, with left-to-right when there
  // is none.
  UBiDiLevel lvl = base == 1 ? 1 : base == 0 ? 0 : UBIDI_DEFAULT_LTR;
  // ICU keeps a pointer to the units instead of copying them, so u must stay unchanged while para
  // is in use.
  ubidi_setPara(para.p, u.units.data(), int32_t(u.units.size()), lvl, nullptr, &e);
  if (U_FAILURE(e)) return false;
  if (!line) {
    const UBiDiLevel* lv = ubidi_getLevels(para.p, &e);
    if (U_FAILURE(e)) return false;
    out.assign(s.size(), ubidi_getParaLevel(para.p));
    for (std::size_t k = 0; k < u.units.size(); ++k) {
      std::size_t b = u.byte_of_unit[k];
      std::size_t n = utf8::at(s, b).second;
      for (std::size_t j = 0; j < n; ++j) out[b + j] = lv[k];
    }
    return true;
  }
  auto unit_at = [&](std::size_t byte) {
    // The first unit at or after the byte: an offset inside a character moves to the next
    // character, and a pair is entered at its first half, so a line never splits one.
    return std::size_t(std::lower_bound(u.byte_of_unit.begin(), u.byte_of_unit.end(), byte) - u.byte_of_unit.begin());
  };
  std::size_t a = unit_at(from), b = unit_at(to);
  out.assign(to - from, 0);
  // ubidi_setLine needs a non-empty range; an empty one keeps the zero levels.
  if (a >= b) return true;
  // The line object refers to the data of para, which must therefore outlive it. Its levels count
  // from the line's first unit, hence lv[k - a] below.
  BidiHandle ln;
  ubidi_setLine(para.p, int32_t(a), int32_t(b), ln.p, &e);
  if (U_FAILURE(e)) return false;
  const UBiDiLevel* lv = ubidi_getLevels(ln.p, &e);
  if (U_FAILURE(e)) return false;
  for (std::size_t k = a; k < b; ++k) {
    std::size_t byte = u.byte_of_unit[k];
    std::size_t n = utf8::at(s, byte).second;
    for (std::size_t j = 0; j < n && byte + j < to; ++j) out[byte + j - from] = lv[k - a];
  }
  return true;
}

// Stops at the first character that can bring in a right-to-left level. Left-to-right letters and
// embeddings do not count, since in a left-to-right paragraph they give only even levels, which
// reorder nothing.
bool needs_analysis(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {  // no ASCII character is right-to-left
      ++i;
      continue;
    }
    auto [c, n] = utf8::at(s, i);
    switch (u_charDirection(UChar32(c))) {
      case U_RIGHT_TO_LEFT: case U_RIGHT_TO_LEFT_ARABIC: case U_ARABIC_NUMBER: case U_RIGHT_TO_LEFT_EMBEDDING:
      case U_RIGHT_TO_LEFT_OVERRIDE: case U_RIGHT_TO_LEFT_ISOLATE: case U_FIRST_STRONG_ISOLATE:
        return true;
      default: break;
    }
    i += n;
  }
  return false;
}

const icu::BreakIterator* line_prototype() {
  // Created once for all threads; a failure is kept as null and not tried again. Iterating changes
  // an iterator, so callers clone this one.
  static std::once_flag once;
  static std::unique_ptr<icu::BreakIterator> proto;
  std::call_once(once, [] {
    UErrorCode e = U_ZERO_ERROR;
    proto.reset(icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), e));
    if (U_FAILURE(e)) proto.reset();
  });
  return proto.get();
}

}  // namespace

std::optional<BidiAnalysis> analyse_paragraph(std::string_view text, std::uint8_t direction) {
  // A forced right-to-left paragraph is analysed even if it is all Latin, because its base level
  // is 1 whatever it contains.
  if (direction != 1 && !needs_analysis(text)) return std::nullopt;
  BidiAnalysis a;
  a.text = std::string(text);
  if (!bidi_levels(text, direction > 2 ? 2 : direction, 0, text.size(), false, a.levels)) return std::nullopt;
  if (text.empty()) {
    a.base = direction == 1 ? 1 : 0;
  } else {
    // The paragraph level is what the first strong character gave (or the forced one).
    BidiHandle h;
    Utf16 u = to_utf16(text);
    UErrorCode e = U_ZERO_ERROR;
    ubidi_setPara(h.p, u.units.data(), int32_t(u.units.size()),
                  direction == 1 ? 1 : direction == 0 ? 0 : UBIDI_DEFAULT_LTR, nullptr, &e);
    a.base = U_SUCCESS(e) ? ubidi_getParaLevel(h.p) : 0;
  }
  return a;
}

std::vector<std::size_t> visual_order(const BidiAnalysis* analysis, std::size_t para_start, std::size_t line_start,
                                      std::size_t line_end, std::span<const shape::ShapedItem> items) {
  // Logical order is the answer for each early return below.
  std::vector<std::size_t> order(items.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (items.empty() || !analysis) return order;
  if (std::none_of(analysis->levels.begin(), analysis->levels.end(), [](std::uint8_t l) { return l & 1; }))
    return order;
  std::vector<std::uint8_t> line_levels;
  // These offsets are unsigned, so a line starting before the paragraph would wrap around in the
  // subtraction. The ends are then clamped to the text: with para_start 100, a line from 120 to
  // 150 and 40 bytes of text, the range is 20 to 40.
  if (line_start < para_start || line_end < line_start) return order;
  const std::size_t from = std::min(line_start - para_start, analysis->text.size());
  const std::size_t to = std::min(line_end - para_start, analysis->text.size());
  if (!bidi_levels(analysis->text, analysis->base, from, to, true, line_levels))
    return order;
  // Groups: runs of items with one cluster start move together.
  std::vector<ClusterGroup> groups;
  // Cluster starts 4, 4, 7 give the groups (0, 2) and (2, 3).
  for (std::size_t i = 0; i < items.size();) {
    std::size_t j = i + 1;
    while (j < items.size() && items[j].cluster_start == items[i].cluster_start) ++j;
    groups.emplace_back(i, j);
    i = j;
  }
  std::vector<UBiDiLevel> gl = cluster_group_levels(groups, items, line_levels, line_start);
  std::vector<int32_t> vis(gl.size());
  // Fills vis with the logical group for each visual position: levels 0, 1, 1 give 0, 2, 1.
  ubidi_reorderVisual(gl.data(), int32_t(gl.size()), vis.data());
  std::vector<std::size_t> visual;
  visual.reserve(vis.size());
  for (int32_t g : vis) visual.push_back(std::size_t(g));
  return visual_glyph_order(groups, visual);
}

std::vector<std::uint8_t> cluster_group_levels(std::span<const ClusterGroup> groups, std::span<const shape::ShapedItem> items,
                                               std::span<const std::uint8_t> levels, std::size_t line_start) {
  std::vector<std::uint8_t> out;
  out.reserve(groups.size());
  for (const auto& g : groups) {
    if (g.first >= items.size()) continue;
    const std::size_t off = items[g.first].cluster_start;
    const std::size_t rel = off >= line_start ? off - line_start : 0;
    // A cluster past the computed levels uses the level its item already carries; one before the
    // line start was given the level of the line's first byte.
    out.push_back(rel < levels.size() ? levels[rel] : items[g.first].level);
  }
  return out;
}

std::vector<std::size_t> visual_glyph_order(std::span<const ClusterGroup> groups, std::span<const std::size_t> visual) {
  std::vector<std::size_t> out;
  out.reserve(4);
  for (std::size_t g : visual) {
    if (g >= groups.size()) continue;
    // Glyphs inside a group keep their order even when the groups are reversed: groups (0, 2) and
    // (2, 3) shown as 1, 0 give 2, 0, 1.
    for (std::size_t k = groups[g].first; k < groups[g].second; ++k) out.push_back(k);
  }
  return out;
}

namespace {

// Text of ASCII letters, digits, spaces and the infix separators , . : ; (none of them after a
// space, where ".5" may start a number) breaks only before a letter or digit that follows a space
// (the root rules: no break inside letters and digits, nor before a space or a separator, nor
// after a separator but at a space). Most lines are such text, and cloning the iterator costs
// more than the rest of their layout's line breaking.
std::optional<std::vector<std::size_t>> plain_line_breaks(std::string_view text) {
  auto alnum = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (alnum(c) || c == ' ') continue;
    // Any other character, such as a hyphen, a tab or a non-ASCII byte, leaves the whole text to
    // ICU.
    if ((c != ',' && c != '.' && c != ':' && c != ';') || (i > 0 && text[i - 1] == ' ')) return std::nullopt;
  }
  // Counted first, so the list is made once at its size.
  std::size_t n = 0;
  // This condition must match the one in the filling loop, or out would be overrun or keep stray
  // zeros. "ab cd, ef" counts two breaks, at 3 and 7.
  for (std::size_t i = 1; i < text.size(); ++i) n += text[i - 1] == ' ' && alnum(text[i]);
  std::vector<std::size_t> out(n);
  for (std::size_t i = 1, k = 0; i < text.size(); ++i)
    if (text[i - 1] == ' ' && alnum(text[i])) out[k++] = i;
  return out;
}

}  // namespace

// Positions are byte offsets, because a UText opened on UTF-8 counts in bytes. The start and the
// end of the text are left out, and an ICU failure gives an empty list.
std::vector<std::size_t> icu_line_break_positions(std::string_view text) {
  std::vector<std::size_t> out;
  const icu::BreakIterator* proto = line_prototype();
  if (!proto || text.empty()) return out;
  std::unique_ptr<icu::BreakIterator> it(proto->clone());
  UErrorCode e = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), int64_t(text.size()), &e);
  if (U_FAILURE(e)) return out;
  it->setText(ut, e);
  if (U_SUCCESS(e)) {
    for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next())
      if (p > 0 && std::size_t(p) < text.size()) out.push_back(std::size_t(p));
  }
  utext_close(ut);
  return out;
}

std::vector<std::size_t> line_break_positions(std::string_view text) {
  // The short cut is taken only when ICU's iterator exists; otherwise plain text would get breaks
  // while other text got none.
  if (line_prototype())
    if (auto plain = plain_line_breaks(text)) return std::move(*plain);
  return icu_line_break_positions(text);
}

}  // namespace tindrel_text::layout
