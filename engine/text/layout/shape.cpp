/*
 * Turns styled UTF-8 text into positioned glyph items through HarfBuzz, with ICU supplying
 * character properties. shape_runs merges equal neighbouring style runs, cuts them into segments
 * of one face, script, bidi level and small-caps class, and hands each to shape_segment, which
 * scales the shaper's font units to the text size. Inline objects skip the shaper and become one
 * item. Shaped runs are shared through a mutex-guarded cache in the font database. Hyphens and
 * dictionary-based breaks are separate steps on finished items. Positions throughout are byte
 * offsets into the text.
 */
#include "engine/text/layout/shape.hpp"

#include <hb.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/text/fontdb/fallback.hpp"
#include "engine/text/layout/bidi.hpp"
#include "engine/text/layout/utf8.hpp"

namespace tindrel_text::shape {
namespace {

// The character at byte `i` (below the text's end) and its length: an ASCII byte without a call.
std::pair<char32_t, std::size_t> char_at(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  return b < 0x80 ? std::pair<char32_t, std::size_t>{char32_t(b), 1} : utf8::at(text, i);
}

using fontdb::FaceRef;

// Control characters and white space. shape_runs keeps these in the run's own face even when it
// has no glyph for them, so a tab or a space does not cut a segment by pulling in a fallback font.
bool icu_space_like(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || u_hasBinaryProperty(UChar32(c), UCHAR_WHITE_SPACE);
}

// Declared ahead of its body because ascii_answers fills its table from it.
int icu_script_of(char32_t c);

// ICU's answers for the ASCII characters, asked once: both are asked for every character shaped.
struct AsciiAnswers {
  std::array<bool, 128> space_like;
  std::array<int, 128> script;
};

const AsciiAnswers& ascii_answers() {
  // A function-local static is initialised once, even when several threads arrive together, and is
  // only read afterwards.
  static const AsciiAnswers a = [] {
    AsciiAnswers r{};
    for (char32_t c = 0; c < 128; ++c) r.space_like[c] = icu_space_like(c), r.script[c] = icu_script_of(c);
    return r;
  }();
  return a;
}

bool is_space_like(char32_t c, const AsciiAnswers& ascii) { return c < 128 ? ascii.space_like[c] : icu_space_like(c); }

// Hiragana, Katakana and Bopomofo count as Han; Common, Inherited and Unknown are neutral (-1).
int script_of(char32_t c, const AsciiAnswers& ascii) { return c < 128 ? ascii.script[c] : icu_script_of(c); }

int icu_script_of(char32_t c) {
  UErrorCode e = U_ZERO_ERROR;
  UScriptCode s = uscript_getScript(UChar32(c), &e);
  if (U_FAILURE(e) || s == USCRIPT_COMMON || s == USCRIPT_INHERITED || s == USCRIPT_UNKNOWN) return -1;
  // Japanese mixes these with Han inside single words, and one shared value keeps such text in one
  // segment. A run of kanji followed by hiragana therefore reaches the shaper whole.
  if (s == USCRIPT_HIRAGANA || s == USCRIPT_KATAKANA || s == USCRIPT_BOPOMOFO) return USCRIPT_HAN;
  return s;
}

// True for combining marks, the zero width joiner U+200D and the variation selectors U+FE00 to
// U+FE0F. They act on the character before them, so shape_runs never starts a new segment at one,
// whatever face, level or script it would have by itself.
bool joins_segment(char32_t c) {
  auto cat = u_charType(UChar32(c));
  return cat == U_NON_SPACING_MARK || cat == U_COMBINING_SPACING_MARK || cat == U_ENCLOSING_MARK || c == 0x200D ||
         (c >= 0xFE00 && c <= 0xFE0F);
}

// Swaps a decimal digit for the same value in another digit set: 1 gives ASCII, 2 Arabic-Indic, 3
// Extended Arabic-Indic, and other settings leave it alone. With digits at 2, '7' becomes U+0660 +
// 7 = U+0667. Digits already in one of the three sets convert too; other characters pass through.
char32_t digit_for(char32_t c, std::uint8_t digits) {
  int v = -1;
  if (c >= '0' && c <= '9') v = int(c - '0');
  else if (c >= 0x660 && c <= 0x669) v = int(c - 0x660);
  else if (c >= 0x6F0 && c <= 0x6F9) v = int(c - 0x6F0);
  if (v < 0) return c;
  switch (digits) {
    case 1: return char32_t('0' + v);
    case 2: return char32_t(0x660 + v);
    case 3: return char32_t(0x6F0 + v);
    default: return c;
  }
}

double finite_or(double v, double d) { return std::isfinite(v) ? v : d; }

FaceRef face_for_style(fontdb::FontDatabase& db, const CharStyle& s) {
  std::optional<std::string_view> version;
  if (s.font_version) version = *s.font_version;
  FaceRef f = fontdb::face_data_for_style(db, s.font_family, s.font_style, version);
  // If the style's font cannot be found, a face that can show 'a' stands in. That lookup may fail
  // as well, so callers must handle a null result.
  if (!f) f = fontdb::fallback_face_for_char(db, U'a', 0);
  return f;
}

// A half-open byte range [start, end) that goes to the shaper in one call. `small` marks
// lower-case letters to be drawn as reduced capitals.
struct Segment {
  std::size_t start = 0, end = 0;
  FaceRef face;
  std::uint8_t level = 0;
  bool small = false;
};

// Levels are indexed from the start of the shaped range, not of the text: with range_start 10,
// byte 12 reads levels[2]. Bytes beyond the span get level 0, left to right, so an empty span is
// valid input.
std::uint8_t level_at(std::span<const std::uint8_t> levels, std::size_t range_start, std::size_t p) {
  std::size_t i = p - range_start;
  return i < levels.size() ? levels[i] : 0;
}

// Shared with the cache: a hit is not copied.
std::shared_ptr<const GlyphRun> run_shaper(fontdb::FontDatabase& db, const fontdb::Face& face, const std::vector<std::uint32_t>& cps,
                    std::size_t offset, std::size_t len, hb_direction_t dir, const std::vector<Feature>& features) {
  // The key holds every input of the shaping below; the face's font is fixed once made, and the
  // language the buffer guesses is the process's.
  std::u32string key;
  // Five header values, four per feature, then the code points: two features and ten code points
  // make 5 + 8 + 10 = 23 entries. The feature count in the header fixes where the code points
  // begin, so different inputs cannot run together into the same key.
  key.reserve(5 + 4 * features.size() + cps.size());
  for (std::uint32_t v : {face.id, std::uint32_t(dir), std::uint32_t(offset), std::uint32_t(len), std::uint32_t(features.size())})
    key.push_back(char32_t(v));
  for (const Feature& f : features)
    for (std::uint32_t v : {std::uint32_t(f.tag), f.value, f.start, f.end}) key.push_back(char32_t(v));
  for (std::uint32_t c : cps) key.push_back(char32_t(c));
  // The key stores offset and length in 32 bits. Larger values would be cut short and could match
  // another entry, so such a run bypasses the cache.
  const bool keyable = offset <= 0xFFFFFFFFu && len <= 0xFFFFFFFFu;
  if (keyable) {
    std::lock_guard l(db.shape_cache_mutex);
    if (auto it = db.shape_cache.entries.find(key); it != db.shape_cache.entries.end()) return it->second;
  }
  hb_buffer_t* buf = hb_buffer_create();
  // The whole array is passed, but only len entries from offset are shaped; the rest is context
  // for joining and similar rules. Cluster values come back as indexes into the whole array, which
  // is what lets shape_segment look them up in `bytes`.
  hb_buffer_add_codepoints(buf, cps.data(), int(cps.size()), unsigned(offset), int(len));
  // The direction is set before guessing, because the guess fills in only the properties that are
  // still unset.
  hb_buffer_set_direction(buf, dir);
  hb_buffer_guess_segment_properties(buf);
  hb_shape(face.shaper_instance(), buf, features.data(), unsigned(features.size()));
  unsigned count = 0;
  hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
  hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);
  // The info and position arrays belong to the buffer, so they are copied out before it is
  // destroyed.
  auto r = std::make_shared<const GlyphRun>(GlyphRun{{info, info + count}, {pos, pos + count}});
  hb_buffer_destroy(buf);
  const std::size_t size = key.size() + count;
  if (keyable && size <= fontdb::kShapeCacheLimit) {
    std::lock_guard l(db.shape_cache_mutex);
    auto& cache = db.shape_cache;
    // There is no eviction by age: when the new run would not fit, the whole cache is emptied.
    // Runs still held by a caller live on through their shared pointers.
    if (cache.size + size > fontdb::kShapeCacheLimit) cache.entries.clear(), cache.size = 0;
    // The lock is not held while shaping, so two threads may shape the same key. The first entry
    // stays, and the size grows only on a real insertion, which keeps the total in step with the
    // entries.
    if (cache.entries.emplace(std::move(key), r).second) cache.size += size;
  }
  return r;
}

// After shaping, `codepoint` holds a glyph id. Two runs can be compared position by position only
// if their ids agree at each index, since a feature may also substitute, merge or split glyphs.
bool same_glyphs(const GlyphRun& a, const GlyphRun& b) {
  if (a.info.size() != b.info.size()) return false;
  for (std::size_t i = 0; i < a.info.size(); ++i)
    if (a.info[i].codepoint != b.info[i].codepoint) return false;
  return true;
}

// Full upper-case mapping of one character (root locale): up to three characters.
int upper_full(char32_t c, char32_t out[3]) {
  // A character outside the basic plane takes two UTF-16 units, hence the pair for the source.
  UChar src[2], dst[8];
  int32_t n = 0;
  U16_APPEND_UNSAFE(src, n, UChar32(c));
  UErrorCode e = U_ZERO_ERROR;
  int32_t m = u_strToUpper(dst, 8, src, n, "", &e);
  // If the full mapping fails or comes back empty, the one-to-one mapping is used, so the caller
  // gets at least one character. In the normal case 'ß' gives two, "SS".
  if (U_FAILURE(e) || m <= 0) {
    out[0] = char32_t(u_toupper(UChar32(c)));
    return 1;
  }
  int k = 0;
  for (int32_t i = 0; i < m && k < 3;) {
    UChar32 u;
    U16_NEXT(dst, i, m, u);
    out[k++] = char32_t(u);
  }
  return k;
}

void shape_segment(fontdb::FontDatabase& db, std::string_view text, std::size_t ctx_start, std::size_t ctx_end, const Segment& seg,
                   const CharStyle& st, const FeatureSwitches& sw, std::vector<ShapedItem>& out) {
  const fontdb::Face& face = *seg.face;
  // A negative, zero or non-finite size becomes 0, so the items keep their clusters but take up no
  // room from glyph widths.
  const double U = st.size > 0 && std::isfinite(st.size) ? st.size : 0;
  double V = 1, B = 0;
  // The metrics are percentages of the font size. At size 10 with size 60 and position 30, V is
  // 0.6 and B is 10 * 30 / 100 = 3, or -3 for a subscript.
  if (auto* sup = std::get_if<tindrel_doc::char_position::Superscript>(&st.position)) {
    V = sup->metrics.size / 100, B = U * sup->metrics.position / 100;
  } else if (auto* sub = std::get_if<tindrel_doc::char_position::Subscript>(&st.position)) {
    V = sub->metrics.size / 100, B = -U * sub->metrics.position / 100;
  }
  const double R = seg.small ? st.small_caps.value_or(100.0) / 100 : 1;
  // The size glyphs are really drawn at. Size 10 with small caps at 70 percent gives 10 * 1 * 0.7
  // = 7 for a small segment, while a capital beside it stays at 10.
  const double W = U * V * R;
  const double s = W / face.upem, hs = finite_or(st.h_scale, 100) / 100, vs = finite_or(st.v_scale, 100) / 100;
  // Manual kerning and tracking are thousandths of the drawn size, so they shrink along with
  // superscripts and small caps.
  const double K = st.kerning ? W * *st.kerning / 1000 : 0;
  const double T = finite_or(W * st.tracking / 1000, 0);
  // Built from the full size, not the drawn one: ascent, descent, cap height and x-height below do
  // not shrink for superscripts or small capitals.
  const double m = U / face.upem;
  const double L = st.leading ? *st.leading : st.size * 1.2;
  const bool upper = st.all_caps || seg.small;

  // The whole context range as code points, so the shaper sees the neighbours; `bytes` maps each
  // entry back to its source byte.
  std::vector<std::uint32_t> cps;
  std::vector<std::size_t> bytes;
  std::size_t item_offset = 0, item_len = 0;
  // The shaper keeps five code points of context on each side; 20 bytes hold at least five characters.
  constexpr std::size_t kContext = 20;
  // The window is clamped to the context range, and a cut that lands inside a multi-byte character
  // moves outwards to that character's edge.
  std::size_t from = seg.start > ctx_start + kContext ? seg.start - kContext : ctx_start;
  while (from > ctx_start && !utf8::is_boundary(text, from)) --from;
  std::size_t to = std::min(ctx_end, seg.end + kContext);
  while (to < ctx_end && !utf8::is_boundary(text, to)) ++to;
  cps.reserve(to - from);
  bytes.reserve(to - from);
  for (std::size_t p = from; p < to;) {
    auto [c, n] = char_at(text, p);
    // Counted in code points, not bytes, because upper-casing can add entries before the segment
    // starts.
    if (p == seg.start) item_offset = cps.size();
    char32_t d = digit_for(c, st.digits);
    if (upper) {
      char32_t buf[3];
      int k = upper_full(d, buf);
      // Each piece of an expanded character points to the same source byte. An 'ß' at byte 4 adds
      // two entries that both map to 4, so its glyphs still belong to that one character.
      for (int j = 0; j < k; ++j) cps.push_back(std::uint32_t(buf[j])), bytes.push_back(p);
      if (p >= seg.start && p < seg.end) item_len += std::size_t(k);
    } else {
      cps.push_back(d), bytes.push_back(p);
      if (p >= seg.start && p < seg.end) ++item_len;
    }
    p += n;
  }
  if (item_len == 0) return;
  const hb_direction_t dir = (seg.level & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR;
  const auto features = feature_list(sw, st);
  const auto main_run = run_shaper(db, face, cps, item_offset, item_len, dir, features);
  const GlyphRun& main = *main_run;
  const unsigned count = unsigned(main.info.size());
  const hb_glyph_info_t* info = main.info.data();
  const hb_glyph_position_t* pos = main.pos.data();
  // Both stay empty (no glyph proportional, none adjusted) unless the style asks for them.
  std::vector<bool> proportional;
  std::vector<VerticalAdjust> vertical;
  if (st.proportionalMetrics && !sw.vertical) {
    proportional.assign(count, false);
    // Shaped again without the proportional features: a glyph whose advance changed is marked.
    std::vector<Feature> plain;
    for (const auto& f : features)
      if (f.tag != HB_TAG('p', 'a', 'l', 't') && f.tag != HB_TAG('a', 'p', 'k', 'n')) plain.push_back(f);
    const GlyphRun& other = *run_shaper(db, face, cps, item_offset, item_len, dir, plain);
    if (same_glyphs(main, other))
      for (unsigned g = 0; g < count; ++g) proportional[g] = main.pos[g].x_advance != other.pos[g].x_advance;
  } else if (st.proportionalMetrics && sw.vertical) {
    auto ttb = [&](bool vpal, bool kern) {
      return run_shaper(db, face, cps, item_offset, item_len, HB_DIRECTION_TTB, vertical_feature_list(sw, st, vpal, kern));
    };
    // Three vertical shapings tell the effects apart: ra has proportional metrics and kerning, rb
    // neither, rc proportional metrics alone. The results are used only if ra has the same glyphs
    // as the main run, since they are matched by index.
    const auto ra = ttb(true, true), rb = ttb(false, false), rc = ttb(true, false);
    if (same_glyphs(main, *ra)) vertical = vertical_adjustments(*ra, *rb, *rc, s, hs, vs);
  }
  // Cluster end: the next larger cluster start in the segment, else the segment end.
  std::vector<std::size_t> starts;
  starts.reserve(count);
  // Turns the shaper's cluster indexes into byte offsets in the source text.
  for (unsigned g = 0; g < count; ++g) starts.push_back(bytes[info[g].cluster]);
  // Left-to-right clusters come in order already.
  std::vector<std::size_t> sorted_starts;
  // Right-to-left runs come back with falling clusters, so their ends are searched in a sorted
  // copy. The glyph order itself is left as shaped.
  if (!std::is_sorted(starts.begin(), starts.end())) {
    sorted_starts = starts;
    std::sort(sorted_starts.begin(), sorted_starts.end());
  }
  std::size_t next = 0;  // in order: the first glyph after g with a larger start (moves only forward)
  for (unsigned g = 0; g < count; ++g) {
    ShapedItem& it = out.emplace_back();
    it.face = seg.face;
    it.cluster_start = starts[g];
    std::size_t cend = seg.end;
    // Equal starts are skipped so that all glyphs of a cluster share one end. Starts 0, 0, 3 in a
    // segment ending at 5 give lengths 3, 3 and 2.
    if (sorted_starts.empty()) {
      next = std::max<std::size_t>(next, g + 1);
      while (next < count && starts[next] <= starts[g]) ++next;
      if (next < count) cend = starts[next];
    } else if (auto nx = std::upper_bound(sorted_starts.begin(), sorted_starts.end(), starts[g]); nx != sorted_starts.end()) {
      cend = *nx;
    }
    it.cluster_length = std::max<std::size_t>(cend - starts[g], 1);
    // This is the source character, before digit replacement and upper-casing, so later checks
    // such as the one for the soft hyphen see the text as written.
    it.character = char_at(text, starts[g]).first;
    it.glyph = info[g].codepoint;
    const bool last_of_cluster = g + 1 == count || starts[g + 1] != starts[g];
    // Tracking and kerning go on the last glyph of a cluster only; otherwise a letter with a
    // separate accent glyph would be spaced twice.
    it.advance = pos[g].x_advance * s * hs + (last_of_cluster ? T + K : 0);
    // A soft hyphen takes no width inside a line, and this comes after tracking is added so that
    // none of it remains.
    if (it.character == 0xAD) it.advance = 0;
    it.rotation = st.rotation;
    it.proportional = !proportional.empty() && proportional[g];
    if (!vertical.empty()) it.vertical = vertical[g];
    it.x_offset = pos[g].x_offset * s * hs;
    // HarfBuzz offsets grow upwards and the layout's y grows downwards, hence the sign change.
    it.y_offset = -pos[g].y_offset * s * vs;
    it.x_scale = s * hs;
    it.y_scale = s * vs;
    it.baseline_offset = finite_or(st.baseline_shift, 0) + B;
    it.ascent = face.ascender * m * vs;
    it.descent = face.descender * m * vs;
    it.leading = L;
    it.cap_height = face.cap_height * m * vs;
    it.x_height = face.x_height * m * vs;
    it.level = seg.level;
  }
}

// The one item an inline object stands as: its artwork scaled to the size times its scale,
// centred at the shifted half cap height.
ShapedItem inline_item(std::string_view text, std::size_t s, std::size_t e, std::size_t run, const CharStyle& st,
                       const tindrel_doc::InlineArt& art, const FaceRef& face, std::uint8_t level) {
  const double size = std::isfinite(st.size) && st.size > 0 ? st.size : 0;
  const double vs = finite_or(st.v_scale / 100, 1);
  const double k = size / face->upem;
  // A scale that is zero, negative or not finite counts as 1, and larger ones are capped at 100.
  // The face must not be null; shape_runs skips runs without one before calling this.
  const double sigma = art.scale > 0 && std::isfinite(art.scale) ? std::min(art.scale, 100.0) : 1;
  const double H = size * sigma;
  const double c = tindrel_doc::text::inline_baseline_shift(art) + vs * k * face->cap_height / 2;
  ShapedItem it;
  it.face = face;
  it.cluster_start = s;
  it.cluster_length = std::max<std::size_t>(e - s, 1);
  it.style_run = run;
  it.glyph = 0;
  it.character = e > s ? utf8::at(text, s).first : 0xFFFC;
  it.x_scale = it.y_scale = k * vs;
  it.baseline_offset = finite_or(st.baseline_shift, 0);
  it.leading = st.leading ? *st.leading : size * 1.2;
  it.cap_height = vs * k * face->cap_height;
  it.x_height = vs * k * face->x_height;
  it.level = level;
  double h = art.rect ? art.rect->y1 - art.rect->y0 : 0, w = art.rect ? art.rect->x1 - art.rect->x0 : 0;
  // Nearly flat artwork is excluded because the scale divides by its height. Without a usable
  // rectangle the object takes a square of side H and inline_kind 0.
  if (art.rect && h > 1e-9 && std::isfinite(w) && H > 0) {
    const double f = H / h;
    it.advance = w * f;
    // Moves the artwork's left edge to x = 0 and its vertical middle to -c. For a rectangle 200
    // wide and 100 high at the origin with H = 20, f is 0.2, the width is 40, and y = 50 maps to
    // 10 - c - 10 = -c.
    it.inline_xf = {f, 0, 0, f, -f * art.rect->x0, -c - f * (art.rect->y0 + art.rect->y1) / 2};
    it.inline_kind = 1;
    it.inline_bounds = *art.rect;
  } else {
    it.advance = H;
    it.inline_kind = 0;
  }
  const double tr = size * st.tracking / 1000;
  it.advance = finite_or(it.advance + finite_or(tr, 0), 0);
  // The line must hold both the font's own extent and the artwork, which reaches H / 2 to either
  // side of its centre.
  it.ascent = std::max(face->ascender * k * vs, c + H / 2);
  it.descent = std::max(face->descender * k * vs, H / 2 - c);
  return it;
}

}  // namespace

namespace {

constexpr Feature whole(hb_tag_t tag, std::uint32_t value) {
  return {tag, value, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END};
}

// The tag of a feature entry and whether it switches the feature on; none for a malformed entry.
std::optional<std::pair<std::string_view, bool>> parse_feature(std::string_view v) {
  bool on = true;
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) on = v[0] == '+', v.remove_prefix(1);
  if (v.size() != 4) return std::nullopt;
  return std::pair{v, on};
}

}  // namespace

// Links each tag a style may override to its switch. feature_list writes through the member
// pointer, so a new entry here also needs its effect in the list built there.
constexpr std::pair<std::string_view, bool FeatureSwitches::*> kOverridable[] = {
      {"liga", &FeatureSwitches::ligatures},
      {"calt", &FeatureSwitches::contextual_alternates},
      {"dlig", &FeatureSwitches::discretionary_ligatures},
      {"smcp", &FeatureSwitches::small_caps},
      {"frac", &FeatureSwitches::fractions},
      {"onum", &FeatureSwitches::oldstyle_figures},
      {"tnum", &FeatureSwitches::tabular_figures},
      {"ordn", &FeatureSwitches::ordinals},
      {"swsh", &FeatureSwitches::swashes}};

bool is_supported_feature(std::string_view setting) {
  while (!setting.empty() && (setting[0] == '+' || setting[0] == '-')) setting.remove_prefix(1);
  for (const auto& entry : kOverridable)
    if (entry.first == setting) return true;
  return false;
}

std::vector<Feature> feature_list(const FeatureSwitches& switches, const CharStyle& st) {
  FeatureSwitches w = switches;
  // Entries are applied in order, so the last one for a tag wins over earlier ones and over the
  // caller's switch.
  for (const auto& entry : st.features)
    if (auto p = parse_feature(entry))
      for (const auto& [tag, field] : kOverridable)
        if (p->first == tag) w.*field = p->second;
  std::vector<Feature> f;
  f.reserve(8);
  // A manual kerning value replaces the font's pair kerning, so the two are not added together.
  if (st.kerning) f.push_back(whole(HB_TAG('k', 'e', 'r', 'n'), 0));
  bool ligatures = w.ligatures;
  // Tracking from -20 to 55 inclusive leaves ligatures alone. At 60 they go off, unless the last
  // liga or clig entry of the style switches them on. kOverridable has no clig, so that entry
  // counts only in this check.
  if (ligatures && std::isfinite(st.tracking) && (st.tracking < -20 || st.tracking > 55)) {
    // Wide or tight tracking breaks ligatures up unless the style itself last asked for them.
    ligatures = false;
    for (auto it = st.features.rbegin(); it != st.features.rend(); ++it) {
      auto p = parse_feature(*it);
      if (p && (p->first == "liga" || p->first == "clig")) {
        ligatures = p->second;
        break;
      }
    }
  }
  // The shaper applies these by default, so they must be switched off by name; leaving them out of
  // the list would keep them on. The same holds for calt.
  if (!ligatures) {
    f.push_back(whole(HB_TAG('l', 'i', 'g', 'a'), 0));
    f.push_back(whole(HB_TAG('c', 'l', 'i', 'g'), 0));
  }
  if (!w.contextual_alternates) f.push_back(whole(HB_TAG('c', 'a', 'l', 't'), 0));
  if (st.all_caps) f.push_back(whole(HB_TAG('c', 'a', 's', 'e'), 1));
  const std::pair<hb_tag_t, bool> optional_on[] = {
      {HB_TAG('d', 'l', 'i', 'g'), w.discretionary_ligatures}, {HB_TAG('s', 'm', 'c', 'p'), w.small_caps},
      {HB_TAG('f', 'r', 'a', 'c'), w.fractions},               {HB_TAG('o', 'n', 'u', 'm'), w.oldstyle_figures},
      {HB_TAG('t', 'n', 'u', 'm'), w.tabular_figures},         {HB_TAG('o', 'r', 'd', 'n'), w.ordinals},
      {HB_TAG('s', 'w', 's', 'h'), w.swashes}};
  for (const auto& [tag, on] : optional_on)
    if (on) f.push_back(whole(tag, 1));
  // Vertical text takes the vertical forms here, and its proportional metrics are added in
  // vertical_feature_list instead.
  if (w.vertical) {
    f.push_back(whole(HB_TAG('v', 'e', 'r', 't'), 1));
  } else if (st.proportionalMetrics) {
    f.push_back(whole(HB_TAG('p', 'a', 'l', 't'), 1));
    f.push_back(whole(HB_TAG('a', 'p', 'k', 'n'), st.kerning ? 0 : 1));
  }
  return f;
}

std::vector<Feature> feature_list(const CharStyle& st) { return feature_list(FeatureSwitches{}, st); }

std::vector<Feature> vertical_feature_list(const FeatureSwitches& switches, const CharStyle& st, bool with_vpal,
                                           bool with_vertical_kerning) {
  std::vector<Feature> f = feature_list(switches, st);
  if (with_vpal) f.push_back(whole(HB_TAG('v', 'p', 'a', 'l'), 1));
  // Both kerning tags are listed even with value 0, so the choice does not fall to the shaper's
  // default. Manual kerning forces them off.
  const std::uint32_t v = with_vertical_kerning && !st.kerning ? 1 : 0;
  f.push_back(whole(HB_TAG('v', 'k', 'r', 'n'), v));
  f.push_back(whole(HB_TAG('v', 'a', 'p', 'k'), v));
  return f;
}

std::vector<VerticalAdjust> vertical_adjustments(const GlyphRun& a, const GlyphRun& b, const GlyphRun& c, double scale,
                                                 double hs, double vs) {
  std::vector<VerticalAdjust> out(a.info.size());
  // On any difference in glyphs the result keeps its full length with default entries, so indexing
  // by glyph still works.
  if (!same_glyphs(a, b) || !same_glyphs(a, c)) return out;
  for (std::size_t i = 0; i < out.size(); ++i) {
    VerticalAdjust v;
    // Vertical advances are negative in HarfBuzz, so b - a is the growth in length: from -1000 to
    // -900 units gives -100, a shorter advance.
    v.advance = double(b.pos[i].y_advance - a.pos[i].y_advance) * scale * vs;
    v.x_offset = double(a.pos[i].x_offset - b.pos[i].x_offset) * scale * hs;
    v.y_offset = double(b.pos[i].y_offset - a.pos[i].y_offset) * scale * vs;
    const bool c_differs = c.pos[i].y_advance != b.pos[i].y_advance;
    // Kind 1 means proportional metrics alone change the advance, 2 means nothing changed, and 0
    // leaves the case where only kerning or an offset made a difference.
    v.kind = c_differs ? 1 : 0;
    if (v.advance == 0 && v.x_offset == 0 && v.y_offset == 0 && !c_differs) v.kind = 2;
    out[i] = v;
  }
  return out;
}

void shape_runs(fontdb::FontDatabase& db, std::string_view text, std::size_t start, std::size_t end,
                std::span<const StyleRun> runs, std::span<const std::uint8_t> levels, std::vector<ShapedItem>& out) {
  shape_runs(db, text, start, end, runs, FeatureSwitches{}, levels, out);
}

void shape_runs(fontdb::FontDatabase& db, std::string_view text, std::size_t start, std::size_t end,
                std::span<const StyleRun> runs, const FeatureSwitches& switches, std::span<const std::uint8_t> levels,
                std::vector<ShapedItem>& out) {
  // An empty range, one past the text's end or one that cuts a character adds nothing to `out`.
  if (start >= end || end > text.size() || !utf8::is_boundary(text, start) || !utf8::is_boundary(text, end)) return;
  const std::size_t first_out = out.size();
  out.reserve(first_out + (end - start));  // about one item a byte; more grow the list as before
  // Neighbouring runs of equal style shape as one.
  struct Merged {
    std::size_t start, end, first, last;
  };
  std::vector<Merged> merged;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    std::size_t s = std::max(runs[r].start, start), e = std::min(runs[r].end, end);
    if (s >= e || !utf8::is_boundary(text, s) || !utf8::is_boundary(text, e)) continue;
    // Runs [0, 5) and [5, 9) of equal style become [0, 9), which lets ligatures and kerning work
    // across the border. An inline object never merges, as each must give an item of its own.
    if (!runs[r].inline_art && !merged.empty() && !runs[merged.back().first].inline_art && merged.back().end == s &&
        runs[merged.back().first].style == runs[r].style) {
      merged.back().end = e, merged.back().last = r + 1;
    } else {
      merged.push_back({s, e, r, r + 1});
    }
  }
  // Neighbouring runs mostly share their font: looked up once while it stays the same.
  const CharStyle* font_of = nullptr;
  FaceRef font_face;
  const AsciiAnswers& ascii = ascii_answers();
  for (const auto& mr : merged) {
    const CharStyle& st = runs[mr.first].style;
    if (!font_of || font_of->font_family != st.font_family || font_of->font_style != st.font_style ||
        font_of->font_version != st.font_version) {
      font_of = &st;
      font_face = face_for_style(db, st);
    }
    FaceRef run_face = font_face;
    if (!run_face) continue;
    if (const auto& art = runs[mr.first].inline_art) {
      out.push_back(inline_item(text, mr.start, mr.end, mr.first, st, *art, run_face, level_at(levels, start, mr.start)));
      continue;
    }
    const bool small = st.small_caps.has_value() && !st.all_caps;
    // Remembers the fallback per character while the run's face stays the same. Failed lookups are
    // stored too, as the run's own face, so they are not repeated.
    std::vector<std::pair<char32_t, FaceRef>> cache;
    const std::size_t run_out = out.size();
    Segment seg{mr.start, mr.start, run_face, level_at(levels, start, mr.start), false};
    int seg_script = -1;
    for (std::size_t p = mr.start; p < mr.end;) {
      auto [c0, n] = char_at(text, p);
      char32_t c = digit_for(c0, st.digits);
      FaceRef face = run_face;
      if (!is_space_like(c, ascii) && fontdb::glyph_for_char(*run_face, c) == 0) {
        auto hit = std::find_if(cache.begin(), cache.end(), [&](const auto& e) { return e.first == c; });
        if (hit != cache.end()) {
          face = hit->second;
        } else {
          FaceRef fb = fontdb::fallback_face_for_char(db, c, run_face->id);
          face = fb ? fb : run_face;
          cache.emplace_back(c, face);
        }
      }
      // The second test starts at U+00AA, the first character beyond ASCII with the lower-case
      // property. Small caps do nothing when all caps is set.
      bool cls = small && ((c >= 'a' && c <= 'z') || (c >= 0xAA && u_hasBinaryProperty(UChar32(c), UCHAR_LOWERCASE)));
      std::uint8_t lv = level_at(levels, start, p);
      int sc = script_of(c, ascii);
      // Neutral characters fit any script. In Latin text followed by a comma, a space and
      // Cyrillic, the comma and space stay with the Latin part and the cut falls at the first
      // Cyrillic letter.
      bool same = face->id == seg.face->id && cls == seg.small && lv == seg.level &&
                  (sc < 0 || seg_script < 0 || sc == seg_script);
      if (same || joins_segment(c)) {
        if (sc >= 0) seg_script = sc;
      } else {
        seg.end = p;
        // The segment is still empty when the first character already needs another face or class,
        // and then there is nothing to shape. The context passed is the full range, so letters can
        // join across style and face borders.
        if (seg.end > seg.start) shape_segment(db, text, start, end, seg, st, switches, out);
        seg = Segment{p, p, face, lv, cls};
        if (sc >= 0) seg_script = sc;
      }
      p += n;
    }
    seg.end = mr.end;
    if (seg.end > seg.start) shape_segment(db, text, start, end, seg, st, switches, out);
    // Style run index of each item: the run holding its cluster start.
    for (std::size_t i = run_out; i < out.size(); ++i) {
      std::size_t idx = mr.first;
      for (std::size_t r = mr.first; r < mr.last; ++r)
        if (out[i].cluster_start >= runs[r].start && out[i].cluster_start < runs[r].end) idx = r;
      out[i].style_run = idx;
    }
  }
  // Right-to-left segments arrive in visual order, and the sort puts the new items into text
  // order. It is stable so that glyphs sharing a cluster keep the shaper's order, and it leaves
  // the caller's earlier items alone.
  bool any_rtl = std::any_of(levels.begin(), levels.end(), [](std::uint8_t l) { return l & 1; });
  if (any_rtl)
    std::stable_sort(out.begin() + std::ptrdiff_t(first_out), out.end(),
                     [](const ShapedItem& a, const ShapedItem& b) { return a.cluster_start < b.cluster_start; });
}

LineMetrics style_line_metrics(fontdb::FontDatabase& db, const CharStyle& st) {
  FaceRef f = face_for_style(db, st);
  double size = st.size > 0 && std::isfinite(st.size) ? st.size : 0;
  double lead = st.leading ? *st.leading : size * 1.2;
  const double vs = finite_or(st.v_scale, 100) / 100;
  // With no face at all, the size is split 80 to 20: size 10 at normal scale gives ascent 8,
  // descent 2 and, without a set leading, 12. Vertical scale does not affect the leading.
  if (!f) return {size * 0.8 * vs, size * 0.2 * vs, lead};
  double m = size / f->upem * vs;
  return {f->ascender * m, f->descender * m, lead};
}

// Copies the item before the break, so the hyphen keeps its face, scale and style run, then
// replaces whatever belongs to the letter.
ShapedItem hyphen_glyph(const ShapedItem& item) {
  ShapedItem h = item;
  std::uint32_t g = 0;
  if (item.face)
    for (char32_t c : {U'-', U'\u2010', U'\u00AD'})
      if ((g = fontdb::glyph_for_char(*item.face, c)) != 0) break;
  h.cluster_start = item.cluster_start + item.cluster_length;
  // Zero length, placed right after the letter, so the hyphen claims none of the source text.
  h.cluster_length = 0;
  h.glyph = g;
  h.advance = item.face ? item.x_scale * fontdb::glyph_advance_or_half_em(*item.face, g) : 0;
  h.x_offset = h.y_offset = 0;
  h.character = U'-';
  h.trim = 0;
  // The letter's own proportional metrics and vertical change do not carry over to the hyphen.
  h.proportional = false;
  h.vertical = VerticalAdjust{};
  h.inline_kind = 2;
  return h;
}

bool is_complex_break_script(char32_t c) {
  if (c < 0x0E00) return false;  // the first of these scripts' blocks is Thai, at U+0E00
  UErrorCode e = U_ZERO_ERROR;
  UScriptCode s = uscript_getScript(UChar32(c), &e);
  return U_SUCCESS(e) && (s == USCRIPT_KHMER || s == USCRIPT_LAO || s == USCRIPT_MYANMAR || s == USCRIPT_THAI);
}

std::vector<std::size_t> complex_break_positions(std::string_view text) {
  bool any = false;
  // A scan for the four scripts comes first and stops at the first hit, so other text returns
  // empty without running the line-break iterator.
  for (std::size_t i = 0; i < text.size() && !any;) {
    auto [c, n] = char_at(text, i);
    any = is_complex_break_script(c);
    i += n;
  }
  if (!any) return {};
  // The layout's own line-break iterator: one dictionary-backed instance, built once.
  std::vector<std::size_t> out = layout::line_break_positions(text);
  out.push_back(text.size());
  return out;
}

void mark_complex_breaks(std::string_view text, std::size_t offset, std::span<ShapedItem> items) {
  std::vector<std::size_t> br = complex_break_positions(text);
  if (br.empty()) return;
  // Breaks are relative to `text` while items hold absolute offsets. With offset 100, a break at 9
  // becomes 109 and marks an item that starts at 106 with length 3.
  for (auto& b : br) b += offset;
  for (auto& it : items) {
    // Skips inline objects, which carry kind 0 or 1, and characters of other scripts; their
    // break_after keeps its earlier value.
    if (it.inline_kind != 2 || !is_complex_break_script(it.character)) continue;
    it.break_after = std::binary_search(br.begin(), br.end(), std::size_t(it.cluster_start + it.cluster_length));
  }
}

}  // namespace tindrel_text::shape
