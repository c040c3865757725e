/*
 * Answers typesetting questions about CJK text from fixed code point lists and ranges, keeping no
 * state between calls. The line-break rules rest on two nested sets, a basic one and a strict one
 * that adds small kana and a few marks. may_break_after applies them to an item and its right
 * neighbour, while the gap and squeeze rules decide where space may be added or taken away.
 * Squeezing and uprightness also read the item's face and glyph, because there the font has the
 * last word.
 */
#include "engine/text/layout/cjk.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace tindrel_text::layout {
namespace {

bool one_of(char32_t c, std::initializer_list<char32_t> l) { return std::find(l.begin(), l.end(), c) != l.end(); }

constexpr char32_t kSmallKanaFull[] = {0x3041, 0x3043, 0x3045, 0x3047, 0x3049, 0x3063, 0x3083, 0x3085, 0x3087, 0x308E,
                                       0x3095, 0x3096, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30C3, 0x30E3, 0x30E5,
                                       0x30E7, 0x30EE, 0x30F5, 0x30F6};

// Both line-start lists include this set, so a character added here may not start a line under
// either kinsoku level. The closing range takes in the halfwidth small kana and the halfwidth
// prolonged sound mark.
bool basic_common(char32_t c) {
  return one_of(c, {0x21, 0x29, 0x2C, 0x2E, 0x3A, 0x3B, 0x3F, 0x5D, 0x7D, 0xBB, 0x2010, 0x2013, 0x2019, 0x201D, 0x203C,
                    0x2047, 0x2048, 0x2049, 0x3001, 0x3002, 0x3009, 0x300B, 0x300D, 0x300F, 0x3011, 0x3015, 0x3017,
                    0x3019, 0x301B, 0x301C, 0x301F, 0x303B, 0x309D, 0x309E, 0x30A0, 0x30FB, 0x30FD, 0x30FE, 0xFF01,
                    0xFF09, 0xFF0C, 0xFF0E, 0xFF1A, 0xFF1B, 0xFF1F, 0xFF3D, 0xFF5D, 0xFF5E, 0xFF60, 0xFF61, 0xFF63,
                    0xFF64, 0xFF65}) ||
         (c >= 0xFF67 && c <= 0xFF70);
}

}  // namespace

bool in_cjk_set(char32_t c) {
  // The shift accepts all of plane 2, U+20000 to U+2FFFF. CJK punctuation, kana, Hangul syllables
  // and fullwidth forms are inside too; is_cjk_letter narrows the set.
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFFEF) || (c >> 16) == 2;
}

bool is_space_item(const ShapedItem& it) {
  // Only a font glyph: an inline graphic's character is its run's first, which may be a space.
  if (it.inline_kind != 2) return false;
  char32_t c = it.character;
  // U+00A0 is not listed, so a no-break space counts as an ordinary glyph and the composer neither
  // stretches it nor drops it at a line end.
  return c == 0x09 || c == 0x20 || c == 0x3000 || (c >= 0x2002 && c <= 0x200B);
}

bool in_strict_start_list(char32_t c) {
  if (basic_common(c) || c == 0x3005 || c == 0x30FC || (c >= 0x31F0 && c <= 0x31FF)) return true;
  return std::find(std::begin(kSmallKanaFull), std::end(kSmallKanaFull), c) != std::end(kSmallKanaFull);
}

bool in_basic_start_list(char32_t c) { return basic_common(c); }

bool is_line_end_prohibited(char32_t c) {
  return one_of(c, {0x28, 0x5B, 0x7B, 0xAB, 0x2018, 0x201C, 0x3008, 0x300A, 0x300C, 0x300E, 0x3010, 0x3014, 0x3016,
                    0x3018, 0x301A, 0x301D, 0xFF08, 0xFF3B, 0xFF5B, 0xFF5F, 0xFF62});
}

namespace {
// No list above holds an ASCII letter or digit: most characters need no search.
bool ascii_alnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
}  // namespace

// Looks at both sides of the break: item i must be allowed to end a line and item i + 1 to start
// one. With U+3063 next, kinsoku 1 answers false and kinsoku 2 true, since small kana are in the
// strict list alone.
bool may_break_after(std::span<const ShapedItem> items, std::size_t i, std::uint8_t kinsoku) {
  if (i >= items.size()) return false;
  if (kinsoku == 0) return true;
  if (!ascii_alnum(items[i].character) && is_line_end_prohibited(items[i].character)) return false;
  // The last item has no neighbour to start a line, so only the line-end rule above can refuse it.
  if (i + 1 == items.size()) return true;
  char32_t next = items[i + 1].character;
  if (ascii_alnum(next)) return true;
  return kinsoku == 1 ? !in_strict_start_list(next) : !in_basic_start_list(next);
}

bool may_start_line(char32_t c) { return !in_basic_start_list(c); }

bool cjk_gap(std::size_t limit, std::span<const ShapedItem> items, std::size_t i) {
  // The gap lies between i and i + 1, so both must be below limit, which is exclusive; the last
  // item of a line has no gap after it.
  if (i + 1 >= limit || i + 1 >= items.size()) return false;
  // is_space_item is false for inline graphics, so the separate tab test still catches one whose
  // character is a tab.
  if (is_space_item(items[i]) || is_space_item(items[i + 1]) || items[i].character == 0x09) return false;
  // Justification space never goes inside a digit group set across the column.
  if (items[i + 1].in_group && items[i + 1].pen_shift > 0) return false;
  // One CJK side is enough: the gap between a Han character and a Latin letter can take space as
  // well.
  return in_cjk_set(items[i].character) || in_cjk_set(items[i + 1].character);
}

std::optional<double> punctuation_half_em(const ShapedItem& it, bool closing) {
  static constexpr std::initializer_list<char32_t> kClose = {0x3001, 0x3002, 0x3009, 0x300B, 0x300D, 0x300F,
                                                             0x3011, 0x3015, 0x3017, 0x3019, 0x301F, 0xFF09,
                                                             0xFF0C, 0xFF0E, 0xFF3D, 0xFF5D, 0xFF60};
  static constexpr std::initializer_list<char32_t> kOpen = {0x3008, 0x300A, 0x300C, 0x300E, 0x3010, 0x3014, 0x3016,
                                                            0x3018, 0x301D, 0xFF08, 0xFF3B, 0xFF5B, 0xFF5F};
  // The face is tested here because the lines below dereference it. Grouped items and vertical
  // alternates are never squeezed.
  if (!one_of(it.character, closing ? kClose : kOpen) || !it.face || it.in_group || it.vertical_alternate)
    return std::nullopt;
  double adv = fontdb::glyph_advance_or_half_em(*it.face, it.glyph);
  // Accepts a mark whose advance is within a tenth of an em of full width. With upem 1000, an
  // advance of 950 passes, while a proportional 500 has no spare half em and gives none. At
  // x_scale 0.012 the passing mark yields 0.5 * 1000 * 0.012 = 6.
  if (std::fabs(adv - it.face->upem) > 0.1 * it.face->upem) return std::nullopt;
  return 0.5 * it.face->upem * it.x_scale;
}

bool is_cjk_letter(char32_t c) {
  // Must come before the exclusions, since U+3005 to U+3007 lie inside the excluded block 0x3000
  // to 0x303F. Fullwidth digits and Latin letters fall between the excluded ranges and so count as
  // letters.
  if (c >= 0x3005 && c <= 0x3007) return true;
  if (!in_cjk_set(c)) return false;
  auto in = [c](char32_t a, char32_t b) { return c >= a && c <= b; };
  return !(in(0x3000, 0x303F) || in(0x3130, 0x318F) || in(0xAC00, 0xD7AF) || in(0xFF01, 0xFF0F) ||
           in(0xFF1A, 0xFF20) || in(0xFF3B, 0xFF40) || in(0xFF5B, 0xFF65) || in(0xFFA0, 0xFFDC) || c == 0x30FB);
}

bool is_latin_for_spacing(char32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // Rejects CJK before ICU is asked, because Han and kana are alphabetic to ICU as well. What
  // remains is any other alphabetic or numeric character, such as Greek, Cyrillic or a superscript
  // two.
  if (in_cjk_set(c)) return false;
  return (c >= 0xAA && u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC)) ||
         (c >= 0xB2 && u_getNumericValue(UChar32(c)) != U_NO_NUMERIC_VALUE);
}

bool is_cjk_punctuation(char32_t c) {
  return (c >= 0x3001 && c <= 0x3002) || (c >= 0x3008 && c <= 0x3011) || (c >= 0x3014 && c <= 0x3017) ||
         (c >= 0x3018 && c <= 0x3019) || c == 0x301D || c == 0x301F ||
         one_of(c, {0xFF08, 0xFF09, 0xFF0C, 0xFF0E, 0xFF3B, 0xFF3D, 0xFF5B, 0xFF5D, 0xFF5F, 0xFF60});
}

// Holds the same characters as kOpen in punctuation_half_em; a change to one list alone would make
// the two disagree.
bool is_opening_bracket(char32_t c) {
  return one_of(c, {0x3008, 0x300A, 0x300C, 0x300E, 0x3010, 0x3014, 0x3016, 0x3018, 0x301D, 0xFF08, 0xFF3B, 0xFF5B,
                    0xFF5F});
}

}  // namespace tindrel_text::layout

namespace tindrel_text::layout {

// Works in three steps: a character outside the tables turns with the line, one inside them but
// not in by_form stands upright, and one in by_form depends on its glyph. U+4E00 is upright at the
// second step, while U+3001 goes on to the third.
bool is_upright(const ShapedItem& it) {
  const char32_t c = it.character;
  static constexpr char32_t singles[] = {0xA7,   0xA9,   0xAE,   0xB1,   0xD7,   0xF7,   0x2016, 0x2020, 0x2021,
                                         0x2030, 0x2031, 0x203B, 0x203C, 0x2042, 0x2051, 0x210F, 0x2113, 0x2116,
                                         0x2117, 0x2125, 0x2127, 0x2129, 0x212E, 0x214C, 0x214D};
  static constexpr std::pair<char32_t, char32_t> ranges[] = {
      {0xBC, 0xBE},       {0x1100, 0x11FF},   {0x2047, 0x2049},   {0x20DD, 0x20E0}, {0x20E2, 0x20E4},
      {0x2100, 0x2101},   {0x2103, 0x2109},   {0x211E, 0x2123},   {0x2135, 0x213F}, {0x2145, 0x214A},
      {0x214F, 0x2189},   {0x2460, 0x24FF},   {0x25A0, 0x27BF},   {0x2B12, 0x2B2F}, {0x2B50, 0x2B59},
      {0x2E80, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7FF},   {0xE000, 0xFAFF}, {0xFE10, 0xFE1F},
      {0xFE30, 0xFE6F},   {0xFF00, 0xFFE7},   {0x1F000, 0x1FAFF}, {0x20000, 0x3FFFF}};
  bool capable = std::find(std::begin(singles), std::end(singles), c) != std::end(singles);
  for (const auto& [lo, hi] : ranges) capable = capable || (c >= lo && c <= hi);
  if (!capable) return false;
  // Punctuation that stands upright only in a vertical form the font substituted.
  static constexpr char32_t by_form[] = {
      0x3001, 0x3002, 0x3008, 0x3009, 0x300A, 0x300B, 0x300C, 0x300D, 0x300E, 0x300F, 0x3010, 0x3011, 0x3013,
      0x3014, 0x3015, 0x3016, 0x3017, 0x3018, 0x3019, 0x301A, 0x301B, 0x301C, 0x301D, 0x301E, 0x301F, 0x3030,
      0x30A0, 0x30FC, 0xFE50, 0xFE51, 0xFE52, 0xFE59, 0xFE5A, 0xFE5B, 0xFE5C, 0xFE5D, 0xFE5E, 0xFF01, 0xFF08,
      0xFF09, 0xFF0C, 0xFF0E, 0xFF1A, 0xFF1B, 0xFF1F, 0xFF3B, 0xFF3D, 0xFF3F, 0xFF5B, 0xFF5C, 0xFF5D, 0xFF5E,
      0xFF5F, 0xFF60, 0xFFE3};
  if (std::find(std::begin(by_form), std::end(by_form), c) == std::end(by_form)) return true;
  if (!it.face) return it.glyph != 0;
  // A glyph other than the font's default for the character means that shaping substituted a form,
  // taken here as the vertical one.
  return it.glyph != fontdb::glyph_for_char(*it.face, c);
}

}  // namespace tindrel_text::layout
