// Gathering and font matching: glyph runs appended to pending text along lines and columns, the
// characters behind glyphs (from a font's own character map or by comparing outlines), and PDF fonts
// matched to installed faces. Apart from the fitting, which only reads the pending text it leaves.
#include "engine/pdf/import_text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <limits>

#include "engine/geom/path.hpp"
#include "engine/text/fontdb.hpp"
#include "engine/text/fontdb/standard_fonts.hpp"
#include "engine/text/layout/bidi.hpp"
#include "engine/text/layout/layout.hpp"
#include "engine/text/layout/utf8.hpp"

namespace tindrel_pdf::import {

namespace fdb = tindrel_text::fontdb;
using tindrel_geom::Rect;

// The stroke test runs one way: a stroked run needs an equal stroke on the span, but a run without
// a stroke also matches a stroked span. So a fill that follows restroke_last_span can still join
// the span that call stroked.
bool paints_match(const RunStyle& span, const RunStyle& run) {
  if (span.fill.has_value() != run.fill.has_value() || (span.fill && !tindrel_doc::paint_eq(*span.fill, *run.fill))) return false;
  if (span.fill_overprint != run.fill_overprint) return false;
  if (run.stroke && (!span.stroke || !tindrel_doc::paint_eq(span.stroke->paint, run.stroke->paint) ||
                     span.stroke->width != run.stroke->width || span.stroke->overprint != run.stroke->overprint))
    return false;
  return true;
}

namespace {

double dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }
Point normal(Point d) { return {-d.y, d.x}; }

bool opacity_equal(float a, float b) { return a == b; }

// `same_paint`: the paints are known to match.
bool style_matches(const RunStyle& span, const RunStyle& run, bool same_paint = false) {
  // The size may differ by 1% of the span's: at 12, a run of 12.1 joins and one of 12.2 opens a
  // new span. The horizontal scale has a fixed tolerance of 0.5. Both tests are written negated so
  // that a NaN counts as a mismatch.
  if (span.font_key != run.font_key) return false;
  if (!(std::fabs(span.size - run.size) <= 0.01 * span.size)) return false;
  if (!(std::fabs(span.h_scale - run.h_scale) < 0.5)) return false;
  // Everything else of the style travels with the font key.
  return same_paint || paints_match(span, run);
}

// Adds one space between the last span and the coming text unless either side already has one at
// the join. The pending text must have a span. Callers compare the length before and after to
// learn whether a space was added.
void space_rule(PendingText& t, std::string_view text) {
  std::string& last = t.spans.back().text;
  if ((last.empty() || last.back() != ' ') && (text.empty() || text.front() != ' ')) last.push_back(' ');
}

// Extends the last span when the style agrees, else opens a new one. A nonzero paint_id equal to
// the one that opened the last span skips the paint comparison; 0 stands for no known id and
// forces the full one.
void add_text(PendingText& t, const RunStyle& style, std::string_view text, std::uint64_t paint_id = 0) {
  if (!t.spans.empty() && style_matches(t.spans.back().style, style, paint_id != 0 && paint_id == t.last_paint_id)) {
    t.spans.back().text.append(text);
    return;
  }
  t.spans.push_back({style, std::string(text)});
  t.last_paint_id = paint_id;
}

// Counts UTF-8 bytes over all spans, so an offset taken from it refers to the joined text and not
// to one span.
std::uint64_t text_bytes(const PendingText& t) {
  std::uint64_t n = 0;
  for (const auto& s : t.spans) n += s.text.size();
  return n;
}

}  // namespace

namespace {

// Big-endian reads that give 0 past the end of the data. The table readers rely on this: a
// truncated header turns into a zero count, offset or format, which they treat as nothing to read.
std::uint32_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return at + 2 <= b.size() ? std::uint32_t(b[at]) << 8 | b[at + 1] : 0;
}
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return at + 4 <= b.size() ? be16(b, at) << 16 | be16(b, at + 2) : 0;
}

constexpr std::size_t kMapLimit = 1u << 20;  // pairs read from one map

void read_cmap_subtable(std::span<const std::uint8_t> b, std::size_t at,
                        std::vector<std::pair<std::uint32_t, std::uint32_t>>& out) {
  const std::uint32_t format = be16(b, at);
  if (format == 4) {
    const std::size_t segs = be16(b, at + 6) / 2;
    // The four parallel arrays follow each other, with two bytes of padding after the end codes.
    // With 3 segments, ends begin at +14, starts at +22, deltas at +28 and ranges at +34. Checking
    // the end of the last array covers the other three.
    const std::size_t ends = at + 14, starts = ends + 2 * segs + 2, deltas = starts + 2 * segs, ranges = deltas + 2 * segs;
    if (ranges + 2 * segs > b.size()) return;
    for (std::size_t i = 0; i < segs; ++i) {
      const std::uint32_t end = be16(b, ends + 2 * i), start = be16(b, starts + 2 * i), delta = be16(b, deltas + 2 * i),
                          range = be16(b, ranges + 2 * i);
      // 0xFFFF is left out because the closing segment of a format 4 table uses it as an end
      // marker, not as a character.
      for (std::uint32_t c = start; c <= end && c != 0xFFFF; ++c) {
        std::uint32_t g;
        if (range == 0) {
          // Deltas wrap at 16 bits, which is how negative shifts are stored: 0x41 with delta
          // 0xFFE4 gives 0x10025, masked to glyph 0x25.
          g = (c + delta) & 0xFFFF;
        } else {
          // The range offset counts from the position of its own entry in the ranges array, hence
          // the `ranges + 2 * i` base. For the second character of segment 0 with range 8, the
          // glyph is read at ranges + 8 + 2.
          const std::size_t gi = ranges + 2 * i + range + 2 * (c - start);
          if (gi + 2 > b.size()) break;
          g = be16(b, gi);
          // Zero in the glyph array means no glyph and must stay zero, so the delta is applied to
          // nonzero entries alone.
          if (g) g = (g + delta) & 0xFFFF;
        }
        if (g) out.emplace_back(c, g);
        if (out.size() >= kMapLimit) return;
      }
    }
  } else if (format == 12) {
    const std::uint32_t groups = be32(b, at + 12);
    // Computed in 64 bits, since a 32-bit group count times 12 could wrap and pass the check on a
    // narrower size type.
    if (std::uint64_t(at) + 16 + std::uint64_t(groups) * 12 > b.size()) return;
    for (std::uint32_t i = 0; i < groups; ++i) {
      const std::size_t g = at + 16 + std::size_t(i) * 12;
      const std::uint32_t start = be32(b, g), end = be32(b, g + 4), first = be32(b, g + 8);
      // Reversed groups and groups wider than the Unicode range are skipped one by one, while the
      // remaining groups are still read.
      if (end < start || end - start > 0x10FFFF) continue;
      for (std::uint32_t c = start; c <= end && out.size() < kMapLimit; ++c) out.emplace_back(c, first + (c - start));
    }
  }
}

// Excludes surrogates, which are no characters by themselves and have no valid UTF-8 form.
bool scalar_value(std::uint32_t c) { return c < 0x110000 && !(c >= 0xD800 && c <= 0xDFFF); }

}  // namespace

// Gives (character, glyph) pairs in the order of the chosen subtable, or an empty list if the data
// has no sfnt header, no cmap table or no subtable of a ranked kind. Offsets inside cmap count
// from the start of that table, so each is added to `cmap`.
std::vector<std::pair<std::uint32_t, std::uint32_t>> sfnt_unicode_map(std::span<const std::uint8_t> b) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  const std::uint32_t tag = be32(b, 0);
  if (tag != 0x00010000 && tag != 0x4F54544F /* OTTO */ && tag != 0x74727565 /* true */) return out;
  const std::size_t tables = be16(b, 4);
  std::size_t cmap = 0;
  // Table records are 16 bytes each after a 12-byte header, with the tag first and the table's
  // offset 8 bytes in.
  for (std::size_t i = 0; i < tables; ++i)
    if (be32(b, 12 + 16 * i) == 0x636D6170 /* cmap */) cmap = be32(b, 12 + 16 * i + 8);
  if (!cmap || cmap >= b.size()) return out;
  // Full-range Unicode first, then the BMP maps.
  std::optional<std::size_t> best;
  int rank = 0;
  for (std::size_t i = 0, n = be16(b, cmap + 2); i < n; ++i) {
    const std::size_t rec = cmap + 4 + 8 * i;
    const std::uint32_t platform = be16(b, rec), encoding = be16(b, rec + 2);
    const std::size_t at = cmap + be32(b, rec + 4);
    const std::uint32_t format = be16(b, at);
    const int r = platform == 3 && encoding == 10 && format == 12 ? 4
                  : platform == 0 && format == 12                 ? 3
                  : platform == 3 && encoding == 1 && format == 4 ? 2
                  : platform == 0 && format == 4                  ? 1
                                                                  : 0;
    // Strictly greater, so the first of several equally ranked subtables is kept. A font with a
    // (3, 1) format 4 map and a (3, 10) format 12 map moves from rank 2 to rank 4 and reads just
    // the latter. Rank 0, as for a symbol map, is not picked.
    if (r > rank) rank = r, best = at;
  }
  if (best) read_cmap_subtable(b, *best, out);
  return out;
}

// Turns the font's map round to go from glyph to character. A returned map has at least one entry;
// nullopt covers an empty or oversized program as well as one without usable characters.
std::optional<std::unordered_map<std::uint32_t, char32_t>> reverse_char_map(std::span<const std::uint8_t> font) {
  if (font.empty() || font.size() > kMaxFontProgram) return std::nullopt;
  std::unordered_map<std::uint32_t, char32_t> out;
  for (const auto& [c, g] : sfnt_unicode_map(font)) {
    if (!scalar_value(c) || c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
    // emplace keeps the first entry, so where several characters share a glyph the earliest in the
    // map wins. If space and U+00A0 both lead to glyph 3, an ascending map gives the space.
    out.emplace(g, char32_t(c));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Outlines may differ in whether contours are closed explicitly. Without the close elements,
// match_glyph_char can compare the rest index by index.
tindrel_geom::CurvePath drop_close_elements(tindrel_geom::CurvePath path) {
  std::erase_if(path, [](const tindrel_geom::CurveElement& e) { return e.kind == tindrel_geom::ElemKind::ClosePath; });
  return path;
}

// Returns `c` itself if the face draws it with the same elements in the same order as `pdf`, each
// point within 2 units after `xf`. A point off by (1, 1) is 1.41 away and passes; one off by (2,
// 1) is 2.24 away and fails.
std::optional<char32_t> match_glyph_char(const fdb::Face& face, const tindrel_geom::Affine& xf,
                                         const tindrel_geom::CurvePath& pdf, char32_t c) {
  if (!scalar_value(c)) return std::nullopt;
  const std::uint32_t gid = fdb::glyph_for_char(face, c);
  if (gid == 0) return std::nullopt;
  const auto outline = fdb::glyph_outline(fdb::shared(), face, gid);
  if (!outline) return std::nullopt;
  const auto a = drop_close_elements(*outline), b = drop_close_elements(pdf);
  if (a.size() != b.size()) return std::nullopt;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The kinds must agree before the points are read, because `pb` is indexed by the length of
    // `pa`.
    if (a[i].kind != b[i].kind) return std::nullopt;
    const auto pa = a[i].points(), pb = b[i].points();
    for (std::size_t k = 0; k < pa.size(); ++k) {
      const Point q = xf.apply(pa[k]);
      if (!(std::hypot(q.x - pb[k].x, q.y - pb[k].y) <= 2.0)) return std::nullopt;
    }
  }
  return c;
}

// Tries three sources from cheapest to dearest: the character collection of a CID font, the font
// program's own map, and last a comparison of outlines with the resolved face. The first that
// knows the glyph decides. Each source has its own cache in `m`.
std::optional<GlyphChars> char_for_glyph(FontMatching& m, const pdfi::TextFont& font, std::uint32_t gid,
                                         const std::optional<tindrel_geom::CurvePath>& outline) {
  auto to_utf8 = [](char32_t c) {
    GlyphChars g;
    tindrel_text::utf8::append(g.text, c);
    return g;
  };
  // The maps are built once per font key. An absent map is cached too, so a font without one is
  // not parsed again for every glyph.
  auto cid = m.cid_unicode_maps.find(font.key);
  if (cid == m.cid_unicode_maps.end())
    cid = m.cid_unicode_maps.emplace(font.key, cid_unicode_map(font.program, m.collection_maps)).first;
  if (cid->second)
    if (auto s = collection_chars(*cid->second, gid)) return GlyphChars{std::move(*s), true};

  auto cm = m.font_cmaps.find(font.key);
  if (cm == m.font_cmaps.end()) cm = m.font_cmaps.emplace(font.key, reverse_char_map(font.program)).first;
  if (cm->second)
    if (const auto f = cm->second->find(gid); f != cm->second->end()) return to_utf8(f->second);

  // The outline search can compare several hundred characters, so its result is kept per font and
  // glyph, failures included. Later calls for the same pair return that result without looking at
  // their outline.
  const auto key = std::make_pair(font.key, gid);
  if (const auto f = m.matched_chars.find(key); f != m.matched_chars.end())
    return f->second ? std::optional<GlyphChars>(to_utf8(*f->second)) : std::nullopt;
  std::optional<char32_t> found;
  const ResolvedFont resolved = resolve_font(m, font);
  if (resolved.face && outline && !outline->empty()) {
    const double s = 1000.0 / resolved.face->upem;
    // Scales the face's units to 1000 per em and flips y, since font outlines point up and the PDF
    // outline here points down. With 2048 units per em, a height of 1434 becomes about -700.
    const tindrel_geom::Affine xf{s, 0, 0, -s, 0, 0};
    static constexpr std::array<std::pair<char32_t, char32_t>, 6> kRanges = {
        {{0x21, 0x7E}, {0xA1, 0x17F}, {0x2010, 0x2044}, {0x20AC, 0x20AC}, {0x2122, 0x2122}, {0xFB01, 0xFB02}}};
    // Ranges are tried in order and the first match ends the search, so among characters drawn
    // alike the ASCII one is preferred.
    for (const auto& [lo, hi] : kRanges) {
      for (char32_t c = lo; c <= hi && !found; ++c) found = match_glyph_char(*resolved.face, xf, *outline, c);
      if (found) break;
    }
  }
  m.matched_chars.emplace(key, found);
  return found ? std::optional<GlyphChars>(to_utf8(*found)) : std::nullopt;
}

// Zero-width characters such as U+200B are not in the list, so has_ink_char counts them as ink.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool has_ink_char(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (const auto b = static_cast<unsigned char>(s[i]); b < 0x80) {  // no call for ASCII
      if (!((b >= 0x09 && b <= 0x0D) || b == 0x20)) return true;
      ++i;
      continue;
    }
    auto [c, n] = tindrel_text::utf8::at(s, i);
    if (!is_white_space(c)) return true;
    i += n;
  }
  return false;
}

// Sets the frame that later runs are measured against. In the append functions `line_start`,
// `line_dir`, `size` and `opacity` stay as set here, while the pen and the last origin move with
// each accepted run. No text is added yet, so the spans start empty.
PendingText PendingText::start(const RunGeometry& g, float opacity) {
  PendingText t;
  t.line_start = t.pen = t.last_origin = t.last_ink_pen = g.origin;
  t.line_dir = t.last_dir = g.dir;
  t.size = g.size, t.h_scale = g.h_scale, t.skew = g.skew;
  t.opacity = opacity;
  return t;
}

// Accepts a run that continues the line, or one that bends on from the last run as text on a curve
// does. On false, `t` is unchanged and the caller can start a new pending text. Once a column has
// begun, even unconfirmed, line runs are refused.
bool append_line_run(PendingText& t, const RunStyle& style, const RunGeometry& g, float opacity, double advance,
                     std::string_view text, std::uint64_t paint_id) {
  if (t.column_confirmed || t.column_anchor) return false;
  if (!t.spans.empty()) {
    const double h = std::max(t.size, g.size);
    const double a = dot(g.origin - t.pen, t.last_dir);
    const bool same_opacity = opacity_equal(opacity, t.opacity);
    // With h = 10, a run may start from 6 units behind the pen to 30 ahead and must lie within 1.5
    // of the baseline through `line_start`. The direction may turn by about 1.8 degrees. Measuring
    // from the line's start keeps small offsets from adding up.
    const bool same_line = same_opacity && dot(g.dir, t.line_dir) > 0.9995 && std::fabs(g.skew - t.skew) < 0.001 &&
                           -0.6 * h < a && a < 3 * h &&
                           std::fabs(dot(g.origin - t.line_start, normal(t.line_dir))) < 0.15 * h;
    if (!same_line) {
      const double turn = dot(g.dir, t.last_dir);
      const Point off = g.origin - t.pen;
      // The turn is taken against the last run, not the line, so a long curve can go round step by
      // step. The cosine bounds allow about 0.26 to 20 degrees per run, and the run must start
      // within 0.6 h of the pen.
      const bool curved = same_opacity && std::fabs(g.skew - t.skew) < 0.001 && 0.94 < turn && turn < 0.99999 &&
                          std::hypot(off.x, off.y) < 0.6 * h;
      if (!curved) return false;
    }
    // A gap above 0.2 h becomes a space: at h = 10 with the pen at 100, a run at 103 gets one and
    // a run at 101 does not.
    if (a > 0.2 * h) {
      const std::size_t before = t.spans.back().text.size();
      // Taken before the space goes in, so the gap's offset is that of the space. Gaps are
      // recorded on straight lines and only if a space was really added.
      const std::uint64_t offset = text_bytes(t);
      space_rule(t, text);
      if (t.spans.back().text.size() != before && same_line) t.gaps.push_back({offset, a});
    }
  }
  // Must follow the space and precede the text, so that it marks the run's first byte. After "ab"
  // and a gap, the gap's offset is 2 and this one 3. Offsets, origins and advances get one entry
  // per run and stay parallel.
  t.origin_offsets.push_back(text_bytes(t));
  add_text(t, style, text, paint_id);
  t.pen = g.origin + g.dir * advance;
  // Most glyphs' text starts with an ASCII character other than white space: ink at once.
  const auto b0 = text.empty() ? 0u : static_cast<unsigned char>(text[0]);
  // Runs of white space move the pen but not `last_ink_pen`, which therefore marks the end of the
  // last visible run.
  if ((b0 > 0x20 && b0 < 0x80) || has_ink_char(text)) t.last_ink_pen = t.pen;
  t.last_origin = g.origin;
  t.last_dir = g.dir;
  t.origins.push_back(g.origin);
  t.advances.push_back(advance);
  return true;
}

// Collects glyphs stacked along the normal of the line direction. The first run merely proposes a
// column by setting the anchor; the second confirms it. As with lines, false leaves `t` as it was.
bool append_column_run(PendingText& t, const RunStyle& style, const RunGeometry& g, float opacity, Point anchor,
                       std::string_view text) {
  const Point n = normal(t.line_dir);
  if (t.spans.empty()) {
    t.spans.push_back({style, std::string(text)});
    t.column_anchor = anchor;
    // The next glyph is expected one size further down the column, so `m` below is the extra
    // distance beyond a close setting.
    t.pen = g.origin + n * g.size;
    t.last_origin = g.origin;
    return true;
  }
  const double h = std::max(t.size, g.size);
  if (!t.column_confirmed) {
    const double step = dot(g.origin - t.last_origin, n);
    // Text begun as a line has no anchor and cannot turn into a column. The second glyph must
    // follow at 0.95 to 2 h, which separates a column from a line or from glyphs drawn over each
    // other.
    if (!t.column_anchor || !(0.95 * h < step && step < 2 * h)) return false;
  }
  if (!opacity_equal(opacity, t.opacity) || !(dot(g.dir, t.line_dir) > 0.9995)) return false;
  const double m = dot(g.origin - t.pen, n);
  const double along = dot(g.origin - t.line_start, t.line_dir);
  // At h = 10, a glyph may sit 3 units before to 12 after the expected place and less than 6 to
  // the side. Following a glyph at 0, one at 12 gives m = 2 and joins directly; one at 19.5 gives
  // m = 9.5 and gets a space.
  if (!(-0.3 * h < m && m < 1.2 * h && std::fabs(along) < 0.6 * h)) return false;
  t.column_confirmed = true;
  if (m > 0.9 * h) {
    // The gap is kept like a line's, so that the space gets the room the file left.
    const std::size_t before = t.spans.back().text.size();
    const std::uint64_t offset = text_bytes(t);
    space_rule(t, text);
    if (t.spans.back().text.size() != before) t.gaps.push_back({offset, m});
  }
  add_text(t, style, text);
  t.pen = g.origin + n * g.size;
  t.last_origin = g.origin;
  return true;
}

// Handles a glyph painted again in the same font at the same origin, within 0.001 of the size, by
// putting the stroke on the last span instead of adding the text twice. The stroke applies to that
// whole span.
bool restroke_last_span(PendingText& t, FontKey key, Point origin, RunStroke stroke) {
  if (t.spans.empty() || t.spans.back().style.font_key != key) return false;
  const Point d = origin - t.last_origin;
  if (!(std::hypot(d.x, d.y) < 0.001 * t.size)) return false;
  t.spans.back().style.stroke = std::move(stroke);
  // The stored id stood for the paint before the stroke changed. Clearing it makes the next
  // add_text compare the paints in full.
  t.last_paint_id = 0;
  return true;
}

namespace {
fdb::FaceRef standard_clone_face(fdb::FontDatabase& db, std::string_view name) {
  const auto clone = fdb::standard_font_clone(name);
  if (!clone) return nullptr;
  if (auto face = fdb::face_by_name(db, clone->postscript_name)) return face;
  return fdb::face_in_family(db, clone->family, clone->style);
}
}  // namespace

// Looks for the face by name, then for a standard font's clone, and finally splits the name into
// family and style. That last branch leaves `face` null, as does an empty name, so char_for_glyph
// then skips the outline search. Results are cached by font key.
ResolvedFont resolve_font(FontMatching& m, const pdfi::TextFont& font) {
  if (auto it = m.font_cache.find(font.key); it != m.font_cache.end()) return it->second;
  ResolvedFont r;
  const std::string& name = font.name;
  if (name.empty()) {
    r.family = std::string(fdb::kDefaultFamily), r.style = std::string(fdb::kDefaultStyle);
  } else {
    std::string_view lookup = name;
    const auto plus = name.find('+');
    // Embedded subsets carry six capitals and a plus before the name: "ABCDEF+Name" is looked up
    // as "Name". A plus elsewhere belongs to the name.
    if (plus == 6 && std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; }))
      lookup.remove_prefix(7);
    auto& db = fdb::shared();
    if (auto face = fdb::face_by_name(db, lookup)) {
      r.family = face->family, r.style = face->style, r.face = face;
    } else if (auto clone = standard_clone_face(db, lookup)) {
      // A standard font the file names without embedding: its installed metric clone.
      r.family = clone->family, r.style = clone->style, r.face = std::move(clone);
    } else {
      // Built on first need and kept, since it goes through all installed family names.
      if (!m.family_keys) m.family_keys = import_text::family_key_map(fdb::family_names(db));
      auto split = import_text::resolve_font_name(*m.family_keys, name, font.bold_hint, font.weight, font.italic);
      if (!split.installed && !split.family.empty() &&
          std::find(m.missing_families.begin(), m.missing_families.end(), split.family) == m.missing_families.end())
        m.missing_families.push_back(split.family);
      r.family = std::move(split.family), r.style = std::move(split.style);
    }
  }
  m.font_cache.emplace(font.key, r);
  return r;
}

// Like resolve_font, but an unmatched name falls back to the default family without being split or
// listed in `missing_families`. It has its own cache because the two can differ for the same font.
ResolvedFont invisible_font(FontMatching& m, const pdfi::TextFont& font) {
  if (auto it = m.invisible_fonts.find(font.key); it != m.invisible_fonts.end()) return it->second;
  ResolvedFont r{std::string(fdb::kDefaultFamily), std::string(fdb::kDefaultStyle), nullptr};
  std::string_view lookup = font.name;
  const auto plus = lookup.find('+');
  if (plus == 6 && std::all_of(lookup.begin(), lookup.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; }))
    lookup.remove_prefix(7);
  auto& db = fdb::shared();
  fdb::FaceRef face = lookup.empty() ? nullptr : fdb::face_by_name(db, lookup);
  if (!face && !lookup.empty()) face = standard_clone_face(db, lookup);
  // The face is moved last, since family and style are read through it.
  if (face) r.family = face->family, r.style = face->style, r.face = std::move(face);
  m.invisible_fonts.emplace(font.key, r);
  return r;
}

// Gives the character if the text is exactly one, else nullopt. With `exclude`, certain dashes,
// ellipses and CJK or full-width punctuation also give nullopt, which glyph_distance takes as
// nothing to compare.
std::optional<char32_t> single_char(std::string_view text, bool exclude) {
  if (text.empty()) return std::nullopt;
  // An ASCII byte is a character of its own, and none is excluded.
  if (static_cast<unsigned char>(text[0]) < 0x80) return text.size() == 1 ? std::optional<char32_t>(char32_t(text[0])) : std::nullopt;
  auto [c, n] = tindrel_text::utf8::at(text, 0);
  if (n != text.size()) return std::nullopt;
  if (exclude && (c == 0x2014 || c == 0x2015 || c == 0x2025 || c == 0x2026 || c == 0x30FC || (c >= 0x3000 && c <= 0x303F) ||
                  (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF65)))
    return std::nullopt;
  return c;
}

GlyphComparison glyph_distance(const fdb::Face& face, std::string_view text, const std::optional<Rect>& pdf_ink,
                               bool exclude) {
  const auto c = single_char(text, exclude);
  // Text that can't be compared counts as a perfect match, so find_matching_face keeps the named
  // face for it.
  if (!c) return {true, 0};
  const std::uint32_t gid = fdb::glyph_for_char(face, *c);
  if (gid == 0) return {false, 0};
  const auto outline = fdb::glyph_outline(fdb::shared(), face, gid);
  const bool blank = !outline || outline->empty();
  // With no ink in the PDF, the face's glyph must be blank too; the reverse case fails on the next
  // line.
  if (!pdf_ink) return {blank, 0};
  if (blank) return {false, 0};
  Rect g{INFINITY, INFINITY, -INFINITY, -INFINITY};
  tindrel_geom::walk_segments(*outline, [&](const tindrel_geom::CurveSegment& s) {
    const Rect b = tindrel_geom::bounding_box(s);
    tindrel_geom::rect_union(g, b);
  });
  const double s = 1000.0 / face.upem;
  const Rect& p = *pdf_ink;
  // The largest shift of any box edge, in thousandths of an em. The y edges are added and crossed
  // because the face's y points up: its top `g.y1` meets `p.y0`. At 2000 units per em, a glyph
  // 1400 high has its top at -700; ink starting at -690 gives a distance of 10.
  const double d = std::max({std::fabs(p.x0 - s * g.x0), std::fabs(p.x1 - s * g.x1), std::fabs(p.y0 + s * g.y1),
                             std::fabs(p.y1 + s * g.y0)});
  return {d <= 100, d};
}

// Picks the face whose glyph box is nearest to the ink. The named face wins ties, as another must
// be strictly closer. Null means that no face tried was within the limit.
fdb::FaceRef find_matching_face(const fdb::FaceRef& named, std::string_view text, const std::optional<Rect>& pdf_ink,
                                bool exclude) {
  if (!named) return nullptr;
  const auto first = glyph_distance(*named, text, pdf_ink, exclude);
  if (first.matches && first.distance == 0) return named;
  fdb::FaceRef best = first.matches ? named : nullptr;
  double best_d = first.matches ? first.distance : 0;
  auto consider = [&](const fdb::FaceRef& f) {
    if (!f) return;
    const auto r = glyph_distance(*f, text, pdf_ink, exclude);
    if (r.matches && (!best || best_d > r.distance)) best = f, best_d = r.distance;
  };
  auto& db = fdb::shared();
  const auto like = fdb::same_style_faces(db, named);
  // This limit and the one of 64 below bound the search, as each candidate needs its outline
  // loaded and measured.
  for (std::size_t i = 1, n = 0; i < like.size() && n < 16; ++i, ++n) consider(like[i]);
  auto lower = [](std::string s) {
    for (auto& ch : s)
      if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    return s;
  };
  std::size_t n = 0;
  for (const auto& style : fdb::faces_matching(db, named->family)) {
    // The style already tried is skipped before counting, so it takes no place in the limit. Case
    // is ignored for ASCII letters.
    if (lower(style) == lower(named->style)) continue;
    if (n++ >= 64) break;
    consider(fdb::resolve_face(db, named->family, style));
  }
  return best;
}

char32_t map_kangxi_radical(char32_t c) {
  // The compatibility decompositions of U+2F00..U+2FD5, in radical order.
  static constexpr char16_t kIdeographs[214] = {
      0x4E00, 0x4E28, 0x4E36, 0x4E3F, 0x4E59, 0x4E85, 0x4E8C, 0x4EA0, 0x4EBA, 0x513F, 0x5165, 0x516B, 0x5182, 0x5196,
      0x51AB, 0x51E0, 0x51F5, 0x5200, 0x529B, 0x52F9, 0x5315, 0x531A, 0x5338, 0x5341, 0x535C, 0x5369, 0x5382, 0x53B6,
      0x53C8, 0x53E3, 0x56D7, 0x571F, 0x58EB, 0x5902, 0x590A, 0x5915, 0x5927, 0x5973, 0x5B50, 0x5B80, 0x5BF8, 0x5C0F,
      0x5C22, 0x5C38, 0x5C6E, 0x5C71, 0x5DDB, 0x5DE5, 0x5DF1, 0x5DFE, 0x5E72, 0x5E7A, 0x5E7F, 0x5EF4, 0x5EFE, 0x5F0B,
      0x5F13, 0x5F50, 0x5F61, 0x5F73, 0x5FC3, 0x6208, 0x6236, 0x624B, 0x652F, 0x6534, 0x6587, 0x6597, 0x65A4, 0x65B9,
      0x65E0, 0x65E5, 0x66F0, 0x6708, 0x6728, 0x6B20, 0x6B62, 0x6B79, 0x6BB3, 0x6BCB, 0x6BD4, 0x6BDB, 0x6C0F, 0x6C14,
      0x6C34, 0x706B, 0x722A, 0x7236, 0x723B, 0x723F, 0x7247, 0x7259, 0x725B, 0x72AC, 0x7384, 0x7389, 0x74DC, 0x74E6,
      0x7518, 0x751F, 0x7528, 0x7530, 0x758B, 0x7592, 0x7676, 0x767D, 0x76AE, 0x76BF, 0x76EE, 0x77DB, 0x77E2, 0x77F3,
      0x793A, 0x79B8, 0x79BE, 0x7A74, 0x7ACB, 0x7AF9, 0x7C73, 0x7CF8, 0x7F36, 0x7F51, 0x7F8A, 0x7FBD, 0x8001, 0x800C,
      0x8012, 0x8033, 0x807F, 0x8089, 0x81E3, 0x81EA, 0x81F3, 0x81FC, 0x820C, 0x821B, 0x821F, 0x826E, 0x8272, 0x8278,
      0x864D, 0x866B, 0x8840, 0x884C, 0x8863, 0x897E, 0x898B, 0x89D2, 0x8A00, 0x8C37, 0x8C46, 0x8C55, 0x8C78, 0x8C9D,
      0x8D64, 0x8D70, 0x8DB3, 0x8EAB, 0x8ECA, 0x8F9B, 0x8FB0, 0x8FB5, 0x9091, 0x9149, 0x91C6, 0x91CC, 0x91D1, 0x9577,
      0x9580, 0x961C, 0x96B6, 0x96B9, 0x96E8, 0x9751, 0x975E, 0x9762, 0x9769, 0x97CB, 0x97ED, 0x97F3, 0x9801, 0x98A8,
      0x98DB, 0x98DF, 0x9996, 0x9999, 0x99AC, 0x9AA8, 0x9AD8, 0x9ADF, 0x9B25, 0x9B2F, 0x9B32, 0x9B3C, 0x9B5A, 0x9CE5,
      0x9E75, 0x9E7F, 0x9EA5, 0x9EBB, 0x9EC3, 0x9ECD, 0x9ED1, 0x9EF9, 0x9EFD, 0x9F0E, 0x9F13, 0x9F20, 0x9F3B, 0x9F4A,
      0x9F52, 0x9F8D, 0x9F9C, 0x9FA0};
  // The range holds 214 code points, so the index runs from 0 to 213 and fits the table exactly.
  // Other characters pass through unchanged.
  if (c >= 0x2F00 && c <= 0x2FD5) return kIdeographs[c - 0x2F00];
  return c;
}

// The face's own name: its family and style.
std::string face_name(const fdb::Face& f) { return f.style.empty() ? f.family : f.family + " " + f.style; }

// Names the face if looking up its family and style leads to a differently named one. Nullopt
// covers a null face, a failed lookup and an equal name.
std::optional<std::string> missing_font_name(const fdb::FaceRef& face) {
  if (!face) return std::nullopt;
  const auto resolved = fdb::resolve_face(fdb::shared(), face->family, face->style);
  // Another face of the same name stands in just as well: only a different name is missing.
  if (!resolved || face_name(*resolved) == face_name(*face)) return std::nullopt;
  return face_name(*face);
}

// Returns the given face's version when the face found under its name has another one, and nullopt
// when they agree or nothing is found.
std::optional<std::string> face_font_version(const fdb::FaceRef& face) {
  if (!face) return std::nullopt;
  const auto resolved = fdb::resolve_face(fdb::shared(), face->family, face->style);
  if (!resolved || resolved->version == face->version) return std::nullopt;
  return face->version;
}

}  // namespace tindrel_pdf::import
