#include "engine/text/layout/layout.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <tuple>
#include <utility>

#include "engine/geom/path.hpp"
#include "engine/text/fontdb/glyphs.hpp"
#include "engine/text/layout/bidi.hpp"
#include "engine/text/layout/cjk.hpp"
#include "engine/text/layout/hyphen.hpp"
#include "engine/text/layout/slots.hpp"
#include "engine/text/layout/utf8.hpp"

namespace tindrel_text::layout {
namespace {

using shape::ShapedItem;
using tindrel_doc::ParaStyle;
using tindrel_doc::TextObject;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::size_t kComposerMaxItems = 200000;

double finite_or0(double v) { return std::isfinite(v) ? v : 0; }

struct LineMetrics {
  double ascent = 0, descent = 0, leading = 0, cap_height = 0, x_height = 0;
  double em_top = 0;  // top of the ideographic em box above the baseline
  friend bool operator==(const LineMetrics&, const LineMetrics&) = default;
};

LineMetrics item_metrics(const ShapedItem& it) {
  const double em_top = it.face ? (it.face->ideo_centre() + 0.5) * it.face->upem * it.y_scale : 0;
  return {it.ascent, it.descent, it.leading, it.cap_height, it.x_height, em_top};
}

void grow(LineMetrics& m, const LineMetrics& o) {
  m.ascent = std::max(m.ascent, o.ascent);
  m.descent = std::max(m.descent, o.descent);
  m.leading = std::max(m.leading, o.leading);
  m.cap_height = std::max(m.cap_height, o.cap_height);
  m.x_height = std::max(m.x_height, o.x_height);
  m.em_top = std::max(m.em_top, o.em_top);
}

struct LineSlot {
  double y = 0, x0 = -kInf, x1 = kInf;
  bool first_in_region = false;
  bool further = false;  // another free interval of the band just used
};

// Where the next line goes: carries over from paragraph to paragraph.
struct LineSlotCursor {
  std::size_t region = 0;
  std::optional<double> prev_baseline;
  std::optional<double> em_anchor;  // previous baseline - its em top + its leading
  double extra_gap = 0;
  std::vector<LineSlot> pending;  // the band's further free intervals, left to right

  void next_region() { ++region, prev_baseline.reset(), em_anchor.reset(), extra_gap = 0, pending.clear(); }
  void record(double y, const LineMetrics& m) {
    prev_baseline = y, em_anchor = y - m.em_top + m.leading, extra_gap = 0;
    for (auto& p : pending) p.y = y;
  }
};


struct Frame {
  bool area = false;
  std::vector<TextRegion> regions;
  double inset = 0;
  std::uint8_t first_baseline = 0;
  double first_baseline_min = 0;
};

double first_metric(const Frame& f, const LineMetrics& m) {
  switch (f.first_baseline) {
    case 1: return m.cap_height;
    case 2: return m.x_height;
    case 3: return m.leading;
    case 4: return 0;  // fixed: the minimum alone, never above the cell top
    default: return m.ascent;
  }
}

// The baseline after the previous line: under the em-box model the em boxes stack top to top.
double following_baseline(const LineSlotCursor& c, const LineMetrics& m, bool em_box) {
  return (em_box && c.em_anchor ? *c.em_anchor + m.em_top : *c.prev_baseline + m.leading) + c.extra_gap;
}

double first_offset(const Frame& f, const LineMetrics& m, bool em_box) {
  return em_box ? std::max(m.em_top, f.first_baseline_min) : std::max(first_metric(f, m), f.first_baseline_min);
}

// The intervals left after a row's first usable one, each tagged with the row's baseline.
std::vector<LineSlot> pending_intervals(std::span<const Interval> remaining, double y, bool first_in_region) {
  std::vector<LineSlot> out;
  out.reserve(std::max<std::size_t>(remaining.size(), 4));
  for (const auto& iv : remaining) out.push_back(LineSlot{y, iv.x0, iv.x1, first_in_region, false});
  return out;
}

// A shaped cell that never gives a wide enough interval is given up after this many steps.
constexpr int kMaxBandSteps = 100000;

std::optional<LineSlot> next_line_slot(const Frame& f, LineSlotCursor& c, const LineMetrics& m, bool em_box,
                                       double left, double right) {
  if (!f.area) {
    LineSlot s;
    s.y = c.prev_baseline ? following_baseline(c, m, em_box) : 0;
    s.first_in_region = !c.prev_baseline;
    return s;
  }
  if (!c.pending.empty()) {
    LineSlot s = c.pending.front();
    c.pending.erase(c.pending.begin());
    s.further = true;
    return s;
  }
  const double min_width = std::max(m.ascent, 1.0), step = std::max(m.leading, 1.0);
  auto wide = [&](const Interval& iv) { return iv.x1 - iv.x0 - left - right > min_width; };
  while (c.region < f.regions.size()) {
    const TextRegion& r = f.regions[c.region];
    const bool first = !c.prev_baseline;
    double y = first ? r.y0 + f.inset + r.top_shift + first_offset(f, m, em_box)
                     : following_baseline(c, m, em_box) + r.extra_spacing;
    const bool plain = (r.polygons.empty() || r.is_rect) && r.obstacles.empty();
    for (int k = 0; k < kMaxBandSteps && std::isfinite(y) && y + m.descent <= r.y1 - f.inset + 0.01; ++k, y += step) {
      const auto free = band_intervals(r, y - m.ascent, y + m.descent);
      if (r.obstacles.empty()) {
        // Without obstacles the line takes the widest interval of the band (the later on a tie).
        const Interval* widest = nullptr;
        for (const auto& iv : free)
          if (!widest || iv.x1 - iv.x0 >= widest->x1 - widest->x0) widest = &iv;
        if (widest && wide(*widest)) return LineSlot{y, widest->x0, widest->x1, first, false};
      } else {
        // Around obstacles every wide enough interval takes a line, left to right: the first now,
        // the rest at the same baseline next.
        std::vector<Interval> keep;
        for (const auto& iv : free)
          if (wide(iv)) keep.push_back(iv);
        if (!keep.empty()) {
          c.pending = pending_intervals(std::span(keep).subspan(1), y, first);
          return LineSlot{y, keep.front().x0, keep.front().x1, first, false};
        }
      }
      if (plain) break;  // every band of a plain cell is the same
    }
    c.next_region();
  }
  return std::nullopt;
}

bool is_letter(char32_t c) {
  return (c < 0x80 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) ||
         (c > 0xA9 && u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC));
}

// What a hyphenated word may hold: letters and apostrophes.
bool is_word_letter(char32_t c) { return is_letter(c) || c == 0x2019 || c == 0x27; }

// A cluster after which a line may end (when the line-start and line-end rules agree): a space, the
// end of a word of a script written without spaces, a hyphen, dash or slash, or a CJK character.
bool is_word_end(const ShapedItem& it) {
  if (is_space_item(it)) return true;
  if (it.break_after) return true;
  const char32_t c = it.character;
  return c == 0x2D || c == 0x2F || c == 0xAD || c == 0x2010 || c == 0x2013 || c == 0x2014 || in_cjk_set(c);
}

// Ideographic commas and full stops, which may hang past the line end.
bool is_hanging_punctuation(const ShapedItem& it) {
  const char32_t c = it.character;
  return it.inline_kind == 2 && !it.in_group && (c == 0x3001 || c == 0x3002 || c == 0xFF0C || c == 0xFF0E || c == 0xFF61 || c == 0xFF64);
}

struct Paragraph {
  std::size_t start = 0, end = 0;  // bytes of the plain text
  std::vector<ShapedItem> items;
  std::vector<bool> allowed;       // allowed[k]: a line may start at item k
  std::optional<BidiAnalysis> analysis;
  std::vector<bool> compressed;    // trailing half em already squeezed
  std::vector<double> spacing_after;
  const ParaStyle* style = nullptr;
  bool rtl = false;
};

struct LineEnd {
  std::size_t end = 0;
  bool hyphenated = false;
};

// Greedy filling from s within `limit`.
LineEnd greedy_end(std::span<const ShapedItem> it, const std::vector<bool>& allowed, std::uint8_t kinsoku,
                   std::string_view text, std::size_t s, double limit, bool hyphenate, std::uint8_t burasagari = 0) {
  const std::size_t n = it.size();
  if (!std::isfinite(limit)) return {n, false};
  double W = 0;
  std::optional<LineEnd> last;
  std::size_t j = s;
  bool first = true;
  while (j < n) {
    std::size_t k = j + 1;
    while (k < n && it[k].cluster_start == it[j].cluster_start) ++k;
    double gw = 0;
    for (std::size_t q = j; q < k; ++q) gw += it[q].advance;
    W += gw;
    if (!first && !is_space_item(it[j]) && W > limit) {
      if (burasagari && is_hanging_punctuation(it[j]) && (k >= n || allowed[k])) {
        while (k < n && is_space_item(it[k])) ++k;
        return {k, false};
      }
      break;
    }
    first = false;
    if (k < n && allowed[k]) {
      if (it[k - 1].character == 0xAD) {
        if (W + shape::hyphen_glyph(it[k - 1]).advance <= limit) last = LineEnd{k, true};
      } else {
        last = LineEnd{k, false};
      }
    }
    j = k;
  }
  if (j >= n) return {n, false};
  LineEnd e = last ? *last : LineEnd{j, false};
  if (hyphenate && is_word_letter(it[j].character)) {
    std::size_t w0 = last ? last->end : s, w1 = j;
    while (w1 < n && !is_word_end(it[w1])) ++w1;
    auto pts = word_hyphen_points(it, text, w0, w1);
    for (auto r = pts.rbegin(); r != pts.rend(); ++r) {
      std::size_t q = *r;
      if (q <= s || q > j || !may_break_after(it, q - 1, kinsoku)) continue;
      double w = 0;
      for (std::size_t x = s; x < q; ++x) w += it[x].advance;
      if (w + shape::hyphen_glyph(it[q - 1]).advance <= limit) return {q, true};
    }
  }
  return e;
}

void apply_mojikumi(Paragraph& p) {
  auto& it = p.items;
  const std::size_t n = it.size();
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (!is_cjk_punctuation(it[i + 1].character)) continue;
    if (auto h = punctuation_half_em(it[i], true)) {
      it[i].advance -= *h;
      p.compressed[i] = true;
    } else if (is_opening_bracket(it[i].character)) {
      if (auto h2 = punctuation_half_em(it[i + 1], false)) it[i + 1].advance -= *h2, it[i + 1].trim += *h2;
    }
  }
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (it[i].in_group || it[i + 1].in_group) continue;  // a digit group sits across the column in one em
    char32_t a = it[i].character, b = it[i + 1].character;
    const ShapedItem* cjk = nullptr;
    if (is_cjk_letter(a) && is_latin_for_spacing(b)) cjk = &it[i];
    else if (is_latin_for_spacing(a) && is_cjk_letter(b)) cjk = &it[i + 1];
    if (!cjk || !cjk->face) continue;
    double q = 0.25 * cjk->face->upem * cjk->x_scale;
    it[i].advance += q;
    p.spacing_after[i] += q;
  }
}

// The advance of the tab at item i with the pen q past the origin: to the first stop whose target
// lies ahead (a centred, right or character-aligned stop moves its target back by the text that
// follows the tab), else to the next 36-point default stop after the last explicit one.
double tab_advance(const ParaStyle& ps, std::span<const ShapedItem> it, std::size_t i, std::size_t c, double q) {
  const std::size_t limit = std::min(std::max(i + 1, c), it.size()), from = std::min(i + 1, limit);
  const std::vector<const ShapedItem*> segment = tab_segment(it.subspan(from, limit - from));
  double w = 0;
  for (const ShapedItem* item : segment) w += item->advance;
  for (const auto& t : ps.tabs) {
    double target = t.position;
    if (t.align == 1) {
      target -= w / 2;
    } else if (t.align == 2) {
      target -= w;
    } else if (t.align == 3) {
      const char32_t on = t.alignOn;
      double before = 0;
      for (const ShapedItem* item : segment) {
        if (item->character == on) break;
        before += item->advance;
      }
      target -= before;
    }
    if (target > q + 1e-6) return std::max(target - q, 0.0);
  }
  double m = 0;
  for (const auto& t : ps.tabs) m = std::max(m, t.position);
  double target = (std::floor(std::max(q, m) / 36) + 1) * 36;
  return std::max(target - q, 0.0);
}

// How far a cluster is raised to meet the line's largest size at its character alignment. Vertical
// text takes the face's vertical insets (right and left) for the character face's edges.
double char_align_shift(const ShapedItem& g, std::uint8_t mode, double largest, bool vertical) {
  if (mode == 0 || mode > 5 || !g.face) return 0;
  const double z = g.y_scale * g.face->upem;
  const auto icf = g.face->icf_insets();
  const double top = vertical ? icf[2] : icf[0], bottom = vertical ? icf[3] : icf[1];
  const double f = mode == 1 ? 0.5 : mode == 3 ? -0.5 : mode == 4 ? 0.5 - top : mode == 5 ? bottom - 0.5 : 0;
  return std::max(largest - z, 0.0) * (f + g.face->ideo_centre());
}

struct Finisher {
  LayoutContext& ctx;
  TextLayout& out;
  const Frame& frame;
  std::span<const shape::StyleRun> runs;
  std::size_t region = 0;
  bool vertical = false;
  double default_size = 12;
};


// Vertical text: two or three digits in a row share one em of the column, and upright glyphs take
// their vertical advance, centred. Along a path the digits keep their own advances: there each
// glyph is turned alone, so members after the first would all stand on one spot.
void vertical_metrics(std::vector<ShapedItem>& it, std::span<const shape::StyleRun> runs, double default_size,
                      bool digit_groups) {
  const std::size_t n = digit_groups ? it.size() : 0;
  auto digit = [&](std::size_t i) { return it[i].character >= '0' && it[i].character <= '9'; };
  for (std::size_t i = 0; i < n;) {
    if (!digit(i)) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < n && digit(j)) ++j;
    if (j - i == 2 || j - i == 3) {
      const double size = it[i].style_run < runs.size() ? runs[it[i].style_run].style.size : default_size;
      double J = 0;
      for (std::size_t k = i; k < j; ++k) J += it[k].advance;
      const double L = J > 0 && J > size ? size / J : 1.0;
      double before = 0;
      for (std::size_t k = i; k < j; ++k) {
        const double adv = it[k].advance;
        it[k].in_group = true;
        it[k].pen_shift = k == i ? 0 : size;
        it[k].offset_in_group = before;
        it[k].group_width = J;
        it[k].squeeze = L;
        it[k].advance = k == i ? size : 0;
        before += adv;
      }
    }
    i = j;
  }
  for (auto& g : it) {
    if (g.advance <= 0 || g.inline_kind != 2 || !g.face || !is_upright(g)) continue;
    const auto vm = fontdb::vertical_glyph_metrics(*g.face, g.glyph);
    const double h = fontdb::glyph_advance_or_half_em(*g.face, g.glyph) * g.x_scale;
    const double target = vm ? vm->first * g.y_scale : std::max(h, g.face->upem * g.x_scale);
    const double delta = target - h;
    g.advance += delta;
    g.x_offset += delta / 2;
    if (!g.in_group && g.vertical.kind != 2 && vm) {
      g.advance += g.vertical.advance;
      g.x_offset += g.vertical.x_offset;
      g.y_offset += g.vertical.y_offset;
      g.vertical_alternate = g.vertical.kind == 1;
    }
  }
}

void finish_line(Finisher& f, const Paragraph& p, std::size_t s, std::size_t e, bool hyph, double y,
                 const LineSlot& slot, double L, double R, const LineMetrics& lm) {
  const auto& it = p.items;
  const std::size_t n = it.size();
  const ParaStyle& ps = *p.style;
  const bool area = f.frame.area;
  std::size_t c = e;
  while (c > s && is_space_item(it[c - 1])) --c;
  std::optional<ShapedItem> hy;
  if (hyph && e > s) hy = shape::hyphen_glyph(it[e - 1]);
  double t = 0;
  if (ps.mojikumi && c > s) {
    if (!p.compressed[c - 1]) t = punctuation_half_em(it[c - 1], true).value_or(0);
    t += p.spacing_after[c - 1];
  }
  double a = 0;
  for (std::size_t i = s; i < c; ++i) a += it[i].advance;
  std::size_t j = c;
  const double A = slot.x1 - slot.x0 - L - R;
  double natural = hy ? a + hy->advance - t : a - t;
  if (!hy && area && !p.rtl && c - s >= 2 && ps.burasagari && is_hanging_punctuation(it[c - 1]) &&
      (ps.burasagari == 2 || a - t > A + 1e-6)) {
    natural = a - it[c - 1].advance;
    j = c - 1;
  }
  std::uint8_t jm = ps.justify > 7 ? 1 : ps.justify;
  bool justified = area && jm >= 4 && (jm == 7 || e < n);
  int align = 0;  // 0 left, 1 center, 2 right
  if (jm == 0) align = p.rtl ? 2 : 0;
  else if (jm <= 3) align = jm - 1;
  else if (jm <= 6) align = jm - 4;
  std::vector<double> inc(e - s, 0.0);
  double x;
  if (justified) {
    x = slot.x0 + L;
    double D = A - natural;
    if (std::fabs(D) > 1e-6) {
      std::size_t S = 0, G = 0;
      double min_space = kInf;
      for (std::size_t i = s; i < j; ++i) {
        if (is_space_item(it[i])) ++S, min_space = std::min(min_space, it[i].advance);
        if (cjk_gap(j, it, i)) ++G;
      }
      if (G > 0 && D > 0) {
        for (std::size_t i = s; i < j; ++i)
          if (is_space_item(it[i]) || cjk_gap(j, it, i)) inc[i - s] = D / double(S + G);
      } else if (S > 0) {
        double d = std::max(D / double(S), -min_space);
        for (std::size_t i = s; i < j; ++i)
          if (is_space_item(it[i])) inc[i - s] = d;
      } else if (jm == 7 && D > 0) {
        // Letter spacing between clusters, but not inside a digit group of vertical text.
        auto inside_group = [&](std::size_t i) { return it[i].in_group && it[i].pen_shift > 0; };
        std::size_t K = 0;
        for (std::size_t i = s + 1; i < j; ++i) K += !inside_group(i);
        if (K > 0)
          for (std::size_t i = s; i + 1 < j; ++i)
            if (!inside_group(i + 1)) inc[i - s] = D / double(K);
      }
    }
  } else if (area) {
    x = align == 0 ? slot.x0 + L : align == 1 ? slot.x0 + L + (A - natural) / 2 : slot.x1 - R - natural;
  } else {
    x = align == 0 ? L : align == 1 ? (L - R - natural) / 2 : -R - natural;
  }
  std::span<const ShapedItem> line(it.data() + s, e - s);
  std::size_t ls = s < n ? it[s].cluster_start : p.end, le = e < n ? it[e].cluster_start : p.end;
  auto order = visual_order(p.analysis && !f.vertical ? &*p.analysis : nullptr, p.start, ls, le, line);
  double pen = x;
  for (std::size_t k = 0; k < order.size() && s + order[k] >= c; ++k) pen -= it[s + order[k]].advance;
  double x_end = x;
  const std::size_t glyph_start = f.out.glyphs.size();
  const std::size_t line_index = f.out.lines.size();
  const double origin = area ? slot.x0 : 0;
  double largest = 0;
  for (std::size_t i = s; i < e && i < n; ++i)
    if (it[i].face) largest = std::max(largest, it[i].y_scale * it[i].face->upem);
  // The pen point is on the line's baseline (raised by the character alignment only): a baseline
  // shift is one of the glyph's own offsets, in its matrix.
  auto place = [&](const ShapedItem& g, double px, double adv, double h) {
    place_glyph(f.ctx, g, tindrel_geom::Point{px, y - h}, px, y - h, 0.0, adv, line_index);
  };
  // Room for the line's glyphs at once, grown as push_back would grow it (doubling) when short.
  if (const std::size_t need = f.out.glyphs.size() + order.size() + (hy ? 1 : 0); need > f.out.glyphs.capacity())
    f.out.glyphs.reserve(std::max(need, 2 * f.out.glyphs.capacity()));
  for (std::size_t k : order) {
    const std::size_t i = s + k;
    double v = it[i].advance - (i + 1 == c ? t : 0);
    if (it[i].character == 0x09) v = tab_advance(ps, it, i, c, pen - origin);
    else if (i < j) v += inc[k];
    const std::uint8_t mode = it[i].style_run < f.runs.size() ? f.runs[it[i].style_run].style.charAlign : 0;
    place(it[i], pen, v, char_align_shift(it[i], mode, largest, f.vertical));
    pen += v;
    if (i < c) x_end = pen;
  }
  if (hy) {
    place(*hy, x_end, hy->advance, 0);
    f.out.glyphs.back().inserted_hyphen = true;
    x_end += hy->advance;
  }
  LayoutLine ln;
  ln.baseline = y;
  ln.x_start = x;
  ln.x_end = x_end;
  ln.ascent = lm.ascent;
  ln.descent = lm.descent;
  ln.text_start = s < n ? it[s].cluster_start : p.start;
  ln.text_end = e < n ? it[e].cluster_start : p.end;
  ln.glyph_start = glyph_start;
  ln.glyph_end = f.out.glyphs.size();
  ln.avail_start = area ? slot.x0 + L : x;
  ln.avail_end = area ? slot.x1 - R : x_end;
  ln.region = area ? f.region : 0;
  ln.rtl = p.rtl && !f.vertical;
  f.out.lines.push_back(ln);
}

// Vertical alignment of each cell's lines: 1 centre, 2 bottom, 3 the free space spread between
// distinct baselines. The space above the first line takes no part.
void align_vertically(TextLayout& out, const Frame& frame, std::uint8_t mode) {
  std::vector<Rect> cells;
  cells.reserve(frame.regions.size());
  for (const auto& r : frame.regions) cells.push_back(r.rect());
  std::vector<std::vector<double>> baselines;
  const auto shifts = vertical_align_offsets(out.lines, frame_slack(cells, frame.inset, 0, out.lines), mode, baselines);
  for (std::size_t li = 0; li < out.lines.size(); ++li) out.lines[li].baseline += shifts[li];
  for (auto& g : out.glyphs)
    if (g.line < shifts.size()) {
      g.y += shifts[g.line], g.matrix.f += shifts[g.line];
      if (g.outline.source) g.outline.matrix = g.matrix;
    }
  for (auto& ip : out.inlines)
    if (ip.glyph < out.glyphs.size() && out.glyphs[ip.glyph].line < shifts.size()) {
      const double d = shifts[out.glyphs[ip.glyph].line];
      ip.matrix.f += d, ip.bbox.y0 += d, ip.bbox.y1 += d;
    }
}

Rect mapped_box(const Affine& m, const Rect& r) {
  const tindrel_geom::Point ps[] = {m.apply({r.x0, r.y0}), m.apply({r.x1, r.y0}), m.apply({r.x0, r.y1}),
                                    m.apply({r.x1, r.y1})};
  Rect b{ps[0].x, ps[0].y, ps[0].x, ps[0].y};
  for (const auto& p : ps) b.x0 = std::min(b.x0, p.x), b.y0 = std::min(b.y0, p.y), b.x1 = std::max(b.x1, p.x), b.y1 = std::max(b.y1, p.y);
  return b;
}

// Lines were set across; a quarter turn makes them run down, one after another to the left. Point
// text turns about its anchor with the em-box centre of its first style on the line.
void quarter_turn(TextLayout& out, bool area, fontdb::FontDatabase& db, const TextObject& t,
                  const shape::CharStyle& default_style) {
  Affine V{0, 1, -1, 0, 0, 0};
  if (!area) {
    const shape::CharStyle* st = &default_style;
    for (const auto& r : t.runs)
      if (!r.text.empty()) {
        st = &r.style;
        break;
      }
    auto face = fontdb::face_data_for_style(db, st->font_family, st->font_style,
                                            st->font_version ? std::optional<std::string_view>(*st->font_version) : std::nullopt);
    V.e = -(face ? face->ideo_centre() : 0.38) * st->size;
  }
  for (auto& g : out.glyphs) {
    const auto p = V.apply({g.x, g.y});
    g.x = p.x, g.y = p.y;
    g.matrix = V.after(g.matrix);
    if (g.outline.source) g.outline.matrix = g.matrix;
    g.angle += 1.5707963267948966;
  }
  for (auto& ip : out.inlines) {
    ip.matrix = V.after(ip.matrix);
    ip.bbox = mapped_box(V, ip.bbox);
  }
  out.frames = frame_bounds(out.frames, V);
  out.transform = V;
  out.vertical = true;
}

// Vertical alignment of shaped cells, where line lengths depend on where the lines fall: the cells'
// top shift and extra spacing are moved step by step and the text laid out again, keeping a pass
// only when it sets at least as much text.
template <class Flow>
void align_iteratively(TextLayout& out, Frame& frame, std::uint8_t mode, Flow&& flow) {
  const std::size_t nr = frame.regions.size();
  auto last_end = [](const TextLayout& l) { return l.lines.empty() ? std::size_t(0) : l.lines.back().text_end; };
  double step = 1.0;
  for (int pass = 0; pass < 8 && step >= 0.1; ++pass) {
    std::vector<double> top(nr, kInf), bottom(nr, -kInf);
    std::vector<std::vector<double>> baselines(nr);
    for (const auto& ln : out.lines) {
      if (ln.region >= nr) continue;
      top[ln.region] = std::min(top[ln.region], ln.baseline - ln.ascent);
      bottom[ln.region] = std::max(bottom[ln.region], ln.baseline + ln.descent);
      auto& b = baselines[ln.region];
      if (std::none_of(b.begin(), b.end(), [&](double x) { return std::fabs(x - ln.baseline) < 1e-6; }))
        b.push_back(ln.baseline);
    }
    std::vector<std::pair<double, double>> saved;
    bool changed = false;
    for (std::size_t i = 0; i < nr; ++i) {
      TextRegion& r = frame.regions[i];
      saved.emplace_back(r.top_shift, r.extra_spacing);
      if (baselines[i].empty() || !std::isfinite(top[i]) || !std::isfinite(bottom[i])) continue;
      const double gap_top = std::max(0.0, top[i] - (r.y0 + frame.inset));
      const double gap_bottom = std::max(0.0, r.y1 - frame.inset - bottom[i]);
      const double n = double(baselines[i].size()), room = std::max(0.0, r.y1 - r.y0);
      if (mode == 1) r.top_shift += step * 0.5 * (gap_bottom - gap_top);
      else if (mode == 2) r.top_shift += step * gap_bottom;
      else if (n >= 2) r.extra_spacing += step * gap_bottom / (n - 1);
      r.top_shift = std::clamp(r.top_shift, 0.0, room);
      r.extra_spacing = std::clamp(r.extra_spacing, 0.0, room);
      changed = changed || std::fabs(r.top_shift - saved[i].first) > 0.25 ||
                std::fabs(r.extra_spacing - saved[i].second) > 0.01;
    }
    if (!changed) return;
    TextLayout before;
    std::swap(before.glyphs, out.glyphs);
    std::swap(before.lines, out.lines);
    std::swap(before.inlines, out.inlines);
    before.overflow = std::exchange(out.overflow, false);
    flow();
    if (last_end(out) < last_end(before)) {
      out.glyphs = std::move(before.glyphs);
      out.lines = std::move(before.lines);
      out.inlines = std::move(before.inlines);
      out.overflow = before.overflow;
      for (std::size_t i = 0; i < nr; ++i) frame.regions[i].top_shift = saved[i].first, frame.regions[i].extra_spacing = saved[i].second;
      step /= 2;
    }
  }
}

// Paragraphs end at U+000A only, as the paragraph styles are counted and text on a path is split:
// a carriage return before it stays at the end of its paragraph.
std::vector<std::pair<std::size_t, std::size_t>> paragraph_ranges(std::string_view s) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t start = 0;
  for (std::size_t i = s.find('\n'); i != std::string_view::npos; i = s.find('\n', start)) {
    out.emplace_back(start, i);
    start = i + 1;
  }
  out.emplace_back(start, s.size());
  return out;
}

}  // namespace

std::vector<std::size_t> hyphen_points_to_items(std::span<const std::size_t> points,
                                               std::span<const std::size_t> char_offsets, std::size_t first,
                                               std::size_t end, std::span<const ShapedItem> items) {
  std::vector<std::size_t> out;
  end = std::min(end, items.size());
  for (std::size_t m : points) {
    if (m >= char_offsets.size()) continue;
    for (std::size_t k = first + 1; k < end; ++k)
      if (items[k].cluster_start == char_offsets[m] && items[k - 1].cluster_start != char_offsets[m]) {
        out.push_back(k);
        break;
      }
  }
  return out;
}

std::vector<std::size_t> word_hyphen_points(std::span<const ShapedItem> it, std::string_view text, std::size_t a,
                                            std::size_t b) {
  b = std::min(b, it.size());
  // Quotes around a word ('banana') are not part of it.
  while (a < b && !is_letter(it[a].character)) ++a;
  while (b > a && !is_letter(it[b - 1].character)) --b;
  if (a >= b) return {};
  for (std::size_t k = a; k < b; ++k)
    if (!is_word_letter(it[k].character)) return {};
  const std::size_t ws = it[a].cluster_start, we = it[b - 1].cluster_start + it[b - 1].cluster_length;
  if (ws >= we || we > text.size()) return {};
  const auto offs = word_char_offsets(text, ws, we);
  return hyphen_points_to_items(hyphen::hyphenate_word(text.substr(ws, we - ws)), offs, a, b, it);
}

std::vector<composer::BreakCandidate> break_candidates(std::span<const ShapedItem> it, std::string_view text,
                                                       bool hyphenate, std::uint8_t kinsoku) {
  std::vector<composer::BreakCandidate> out;
  const std::size_t n = it.size();
  auto add_points = [&](std::size_t a, std::size_t b) {
    for (std::size_t q : word_hyphen_points(it, text, a, b))
      if (may_break_after(it, q - 1, kinsoku)) out.push_back({q, shape::hyphen_glyph(it[q - 1]).advance});
  };
  for (std::size_t g = 0; g < n;) {
    std::size_t z = g;
    while (z < n && !is_word_end(it[z])) ++z;
    if (z == n) {
      if (hyphenate) add_points(g, n);
      break;
    }
    // A word stops at its word end, whether or not a line may break there.
    if (hyphenate && g < z) add_points(g, z);
    if (z + 1 < n && it[z + 1].cluster_start != it[z].cluster_start && may_break_after(it, z, kinsoku))
      out.push_back({z + 1, it[z].character == 0xAD ? shape::hyphen_glyph(it[z]).advance : 0});
    g = z + 1;
  }
  if (!hyphenate) return out;  // already in order, one per position
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.position < b.position; });
  out.erase(std::unique(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.position == b.position; }),
            out.end());
  return out;
}

std::vector<tindrel_doc::WrapShape> transformed_obstacles(const std::vector<tindrel_doc::WrapShape>& obstacles,
                                                          const Affine& m) {
  std::vector<tindrel_doc::WrapShape> out;
  out.reserve(obstacles.size());
  for (const auto& o : obstacles) out.push_back({tindrel_geom::path::path_data_transformed(o.path, m), o.offset, o.invert});
  return out;
}

std::vector<WrapObstacle> obstacle_polygons(const std::vector<tindrel_doc::WrapShape>& obstacles) {
  std::vector<WrapObstacle> out;
  out.reserve(4);
  for (const auto& o : obstacles) {
    WrapObstacle w{path_to_polygons(o.path), o.offset > 0 ? o.offset : 0, o.invert};  // NaN: 0
    if (!w.polygons.empty()) out.push_back(std::move(w));
  }
  return out;
}

std::vector<Rect> frame_bounds(const std::vector<Rect>& frames, const Affine& m) {
  std::vector<Rect> out;
  out.reserve(frames.size());
  for (const auto& r : frames) out.push_back(mapped_box(m, r));
  return out;
}

namespace {
bool same_baseline(double a, double b) { return std::fabs(a - b) < 1e-6; }
std::size_t baseline_slot(std::vector<double>& list, double y) {
  for (std::size_t k = 0; k < list.size(); ++k)
    if (same_baseline(list[k], y)) return k;
  list.push_back(y);
  return list.size() - 1;
}
}  // namespace

std::vector<FrameSlack> frame_slack(const std::vector<Rect>& frames, double inset, std::size_t first_frame,
                                    const std::vector<LayoutLine>& lines) {
  std::vector<FrameSlack> out;
  out.reserve(frames.size());
  for (std::size_t j = 0; j < frames.size(); ++j) {
    double top = kInf, bottom = -kInf;
    bool any = false;
    std::vector<double> baselines;
    for (const auto& ln : lines) {
      if (ln.region != first_frame + j) continue;
      any = true;
      top = tindrel_geom::nan_min(top, ln.baseline - ln.ascent);
      bottom = tindrel_geom::nan_max(bottom, ln.baseline + ln.descent);
      baseline_slot(baselines, ln.baseline);
    }
    FrameSlack f;
    if (any && std::isfinite(top) && std::isfinite(bottom)) {
      f.has_lines = true;
      f.top_space = std::max(top - (frames[j].y0 + inset), 0.0);
      f.bottom_space = std::max((frames[j].y1 - inset) - bottom, 0.0);
    }
    f.baselines = baselines.size();
    out.push_back(f);
  }
  return out;
}

std::vector<double> vertical_align_offsets(const std::vector<LayoutLine>& lines, const std::vector<FrameSlack>& slack,
                                           std::uint8_t align, std::vector<std::vector<double>>& baselines) {
  std::vector<double> out;
  out.reserve(lines.size());
  if (baselines.size() < slack.size()) baselines.resize(slack.size());
  for (const auto& ln : lines) {
    if (ln.region >= slack.size() || !slack[ln.region].has_lines) {
      out.push_back(0);
      continue;
    }
    const FrameSlack& f = slack[ln.region];
    const double B = f.bottom_space;
    const std::size_t k = baseline_slot(baselines[ln.region], ln.baseline);
    double shift = 0;
    if (align == 1) shift = B * 0.5;
    else if (align == 2) shift = B;
    else if (align == 3) shift = f.baselines > 1 ? B * double(k) / double(f.baselines - 1) : 0;
    out.push_back(shift);
  }
  return out;
}

std::vector<const shape::ShapedItem*> tab_segment(std::span<const shape::ShapedItem> after_tab) {
  std::vector<const shape::ShapedItem*> out;
  out.reserve(4);
  for (const auto& it : after_tab) {
    if (it.character == 0x09) break;
    out.push_back(&it);
  }
  return out;
}

bool snap_to_device_pixels(TextLayout& l, const Affine& t) {
  if (!(std::abs(t.a) >= 1e-12) || !(std::abs(t.d) >= 1e-12) || std::abs(t.b) > 1e-9 || std::abs(t.c) > 1e-9)
    return false;
  bool moved = false;
  for (std::size_t i = 0; i < l.glyphs.size(); ++i) {
    auto& g = l.glyphs[i];
    if (g.angle != 0.0) continue;
    const tindrel_geom::Point dev = t.apply({g.x, g.y});
    const double dx = (std::round(dev.x) - dev.x) / t.a, dy = (std::round(dev.y) - dev.y) / t.d;
    if (!std::isfinite(dx) || !std::isfinite(dy) || (dx == 0.0 && dy == 0.0)) continue;
    g.x += dx;
    g.y += dy;
    g.matrix.e += dx;
    g.matrix.f += dy;
    if (g.outline.source) g.outline.matrix = g.matrix;
    for (auto& ip : l.inlines)
      if (ip.glyph == i) {
        ip.matrix.e += dx;
        ip.matrix.f += dy;
        ip.bbox = {ip.bbox.x0 + dx, ip.bbox.y0 + dy, ip.bbox.x1 + dx, ip.bbox.y1 + dy};
      }
    moved = true;
  }
  return moved;
}

std::vector<std::size_t> word_char_offsets(std::string_view text, std::size_t word_start, std::size_t word_end) {
  std::vector<std::size_t> out;
  word_end = std::min(word_end, text.size());
  for (std::size_t i = word_start; i < word_end;) {
    out.push_back(i);
    i += utf8::at(text, i).second;
  }
  return out;
}

namespace {

// Inline graphics, soft hyphens and control characters have no outline to measure.
bool has_measured_outline(std::string_view text, const PlacedGlyph& g) {
  if (!g.face || g.is_inline) return false;
  const char32_t c = g.text_offset < text.size() ? utf8::at(text, g.text_offset).first : U' ';
  return !(c == 0xAD || c < 0x20 || (c >= 0x7F && c <= 0x9F));
}

// glyph_outline_bounds through the glyphs' outlines moved by their linear parts, which the glyphs
// of a run share.
std::optional<Rect> shared_glyph_outline_bounds(fontdb::FontDatabase& db, std::string_view text, const PlacedGlyph& g) {
  if (!has_measured_outline(text, g)) return std::nullopt;
  fontdb::GlyphPathRef path = fontdb::glyph_outline(db, *g.face, g.glyph_id);
  if (!path || path->empty()) return std::nullopt;
  const auto moved = fontdb::glyph_linear_outline(db, *g.face, g.glyph_id, g.matrix);
  return tindrel_geom::path::linear_outline_bounds(*moved, *path, g.matrix);
}

}  // namespace

std::optional<Rect> glyph_outline_bounds(fontdb::FontDatabase& db, std::string_view text, const PlacedGlyph& g) {
  if (!has_measured_outline(text, g)) return std::nullopt;
  fontdb::GlyphPathRef path = fontdb::glyph_outline(db, *g.face, g.glyph_id);
  if (!path || path->empty()) return std::nullopt;
  return tindrel_geom::path::curve_path_data_bounds(*path, g.matrix);
}

namespace {

Rect union_of(Rect a, const Rect& b) {
  tindrel_geom::rect_union(a, b);
  return a;
}

// True when the glyph's outline, placed, lies inside `box` with room to spare: its control points
// (a hull of its curves) are inside by more than any rounding of the exact curve box. Then its box
// is neither the least nor the greatest of any side, and leaving it out of the bounds changes
// nothing (nor does their order: the bounds are a minimum and a maximum per side).
bool glyph_inside(fontdb::FontDatabase& db, std::string_view text, const PlacedGlyph& g, const Rect& box) {
  if (!has_measured_outline(text, g)) return true;  // nothing to add
  if (!std::isfinite(box.x0) || !std::isfinite(box.y0) || !std::isfinite(box.x1) || !std::isfinite(box.y1)) return false;
  // The box of the points in font units (with the origin, where a path that does not start with a
  // move starts). Placing is monotonic in each coordinate, rounding included, so the placed corners
  // of that box hold every placed point.
  const std::optional<Rect> points = fontdb::glyph_point_box(db, *g.face, g.glyph_id);
  if (!points) return true;
  const double room = 1e-9 * (std::max({std::abs(box.x0), std::abs(box.y0), std::abs(box.x1), std::abs(box.y1)}) + 1.0);
  const double x0 = box.x0 + room, y0 = box.y0 + room, x1 = box.x1 - room, y1 = box.y1 - room;
  const double fx0 = points->x0, fy0 = points->y0, fx1 = points->x1, fy1 = points->y1;
  if (!std::isfinite(fx0) || !std::isfinite(fy0) || !std::isfinite(fx1) || !std::isfinite(fy1)) return false;
  for (const tindrel_geom::Point p : {tindrel_geom::Point{fx0, fy0}, {fx1, fy0}, {fx0, fy1}, {fx1, fy1}}) {
    const tindrel_geom::Point q = g.matrix.apply(p);
    if (!(q.x > x0 && q.x < x1 && q.y > y0 && q.y < y1)) return false;  // and NaN
  }
  return true;
}

// The layout's bounds: its glyphs' outline boxes, its inline graphics and its lines.
void add_bounds(fontdb::FontDatabase& db, std::string_view text, TextLayout& out) {
  bool any = false;
  auto add = [&](const Rect& r) {
    if (!any) out.bounds = r, any = true;
    else tindrel_geom::rect_union(out.bounds, r);
  };
  auto line_box = [&](const LayoutLine& ln) {
    return mapped_box(out.transform, {std::min(ln.x_start, ln.x_end), ln.baseline - ln.ascent,
                                      std::max(ln.x_start, ln.x_end), ln.baseline + ln.descent});
  };
  // The boxes of the lines and inline graphics, which the bounds hold whatever the glyphs: a glyph
  // whose control points lie well inside them cannot move the bounds, and its exact curve box (the
  // costly part of a layout) is not needed.
  std::optional<Rect> held;
  for (const auto& ip : out.inlines) held = held ? union_of(*held, ip.bbox) : ip.bbox;
  for (const auto& ln : out.lines) held = held ? union_of(*held, line_box(ln)) : line_box(ln);
  for (const auto& g : out.glyphs) {
    if (held && glyph_inside(db, text, g, *held)) continue;
    if (auto b = shared_glyph_outline_bounds(db, text, g)) add(*b);
  }
  for (const auto& ip : out.inlines) add(ip.bbox);
  for (const auto& ln : out.lines) add(line_box(ln));
}

}  // namespace

std::vector<Rect> frame_cells(const Rect& fr, std::uint64_t rows, std::uint64_t columns, double gutter) {
  rows = std::clamp<std::uint64_t>(rows, 1, 1000);
  columns = std::clamp<std::uint64_t>(columns, 1, 1000);
  if (!std::isfinite(gutter) || gutter < 0) gutter = 0;
  if (rows == 1 && columns == 1) return {fr};
  // Gutters wider than the frame leave cells without room: the text overflows them.
  const double cw = std::max(0.0, (fr.x1 - fr.x0 - gutter * double(columns - 1)) / double(columns));
  const double ch = std::max(0.0, (fr.y1 - fr.y0 - gutter * double(rows - 1)) / double(rows));
  std::vector<Rect> out;
  out.reserve(rows * columns);
  // Columns first: text fills a column top to bottom, then the next.
  for (std::uint64_t c = 0; c < columns; ++c)
    for (std::uint64_t r = 0; r < rows; ++r) {
      double x0 = fr.x0 + double(c) * (cw + gutter), y0 = fr.y0 + double(r) * (ch + gutter);
      out.push_back({x0, y0, x0 + cw, y0 + ch});
    }
  return out;
}

std::vector<std::size_t> greedy_breaks(std::span<const ShapedItem> items, const std::vector<bool>& allowed,
                                       double width) {
  std::vector<std::size_t> out;
  if (allowed.size() < items.size()) return out;
  for (std::size_t s = 0; s < items.size();) {
    LineEnd e = greedy_end(items, allowed, 1, {}, s, width + 1e-6, false);
    if (e.end <= s) e.end = s + 1;
    out.push_back(e.end);
    s = e.end;
  }
  return out;
}

void set_bounds(fontdb::FontDatabase& db, const TextObject& t, TextLayout& layout) {
  layout.bounds = Rect{};
  add_bounds(db, tindrel_doc::text::runs_plain_text(t), layout);
}

tindrel_geom::CurvePath PlacedOutline::elements() const {
  tindrel_geom::CurvePath out;
  if (!source) return out;
  out.reserve(source->size());
  for (tindrel_geom::CurveElement e : *source) {
    for (std::size_t k = 0; k < e.points().size(); ++k) e.p[k] = matrix.apply(e.p[k]);
    out.push_back(e);
  }
  return out;
}

LayoutContext make_layout_context(fontdb::FontDatabase& db, const TextObject& t, const LayoutOptions& options) {
  LayoutContext ctx{tindrel_doc::CharStyle::default_style(), {}, {}, {}, db, tindrel_doc::text::runs_plain_text(t),
                    options, std::holds_alternative<tindrel_doc::text_kind::OnPath>(t.kind), t.vertical, {}};
  ctx.run_ranges.reserve(t.runs.size());
  ctx.inline_marks.reserve(t.runs.size());
  for (std::size_t pos = 0; const auto& r : t.runs) {
    ctx.run_ranges.push_back({pos, pos + r.text.size(), r.style, r.inline_art});
    ctx.inline_marks.push_back(r.text == "\uFFFC" ? r.inline_art : std::nullopt);
    pos += r.text.size();
  }
  if (t.vertical) ctx.options.features.vertical = true;
  return ctx;
}

std::vector<ShapedItem> shape_line(LayoutContext& ctx, std::size_t start, std::size_t end,
                                   std::span<const std::uint8_t> levels) {
  std::vector<ShapedItem> out;
  const auto& runs = ctx.run_ranges;
  bool marked = true;  // every run's artwork is its mark: the runs go to shaping as they are
  for (std::size_t i = 0; i < runs.size() && marked; ++i)
    marked = runs[i].inline_art.has_value() == (i < ctx.inline_marks.size() && ctx.inline_marks[i].has_value());
  if (marked) {
    shape::shape_runs(ctx.db, ctx.text, start, end, runs, ctx.options.features, levels, out);
    return out;
  }
  // A run with artwork that is not exactly U+FFFC shapes as text, except that the first U+FFFC it
  // holds stands for its graphic (else the graphic would be lost): the run goes in pieces, each
  // item taking its run's index back.
  std::vector<shape::StyleRun> pieces;
  std::vector<std::size_t> run_of;
  pieces.reserve(runs.size() + 2);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    shape::StyleRun r = runs[i];
    r.inline_art = i < ctx.inline_marks.size() ? ctx.inline_marks[i] : std::nullopt;
    const std::size_t at = runs[i].inline_art && !r.inline_art && r.end <= ctx.text.size()
                               ? ctx.text.find("\uFFFC", r.start)
                               : std::string::npos;
    if (at == std::string::npos || at + 3 > r.end) {
      pieces.push_back(std::move(r));
      run_of.push_back(i);
      continue;
    }
    const std::size_t run_end = r.end;
    for (const auto& [s, e, art] : {std::tuple{r.start, at, false}, {at, at + 3, true}, {at + 3, run_end, false}}) {
      if (s == e) continue;
      shape::StyleRun piece{s, e, r.style, art ? runs[i].inline_art : std::nullopt};
      pieces.push_back(std::move(piece));
      run_of.push_back(i);
    }
  }
  shape::shape_runs(ctx.db, ctx.text, start, end, pieces, ctx.options.features, levels, out);
  for (auto& it : out)
    if (it.style_run < run_of.size()) it.style_run = run_of[it.style_run];
  return out;
}

std::vector<ShapedItem> shape_span(LayoutContext& ctx, std::size_t start, std::size_t end,
                                   std::span<const std::uint8_t> levels) {
  std::vector<ShapedItem> out = shape_line(ctx, start, end, levels);
  if (ctx.vertical) vertical_metrics(out, ctx.run_ranges, ctx.default_style.size, !ctx.on_path);
  return out;
}

namespace {

double run_style_size(const LayoutContext& ctx, const ShapedItem& g) {
  return g.style_run < ctx.run_ranges.size() ? ctx.run_ranges[g.style_run].style.size : ctx.default_style.size;
}

// A line gives its placement as the translation `at`; along a path the placement is the slot's frame.
void place_cluster(LayoutContext& ctx, const ShapedItem& g, const Affine* frame, tindrel_geom::Point at, double x,
                   double y, double angle, double adv, std::size_t line) {
  TextLayout& out = ctx.layout;
  PlacedGlyph pg;
  pg.run = g.style_run;
  pg.text_offset = g.cluster_start;
  pg.cluster_len = std::max<std::size_t>(g.cluster_length, 1);
  pg.x = x;
  pg.y = y;
  pg.advance = adv;
  pg.angle = angle;
  pg.line = line;
  const bool turned_one_by_one = ctx.vertical && !ctx.on_path;
  if (g.inline_kind == 2) {
    const bool upright = turned_one_by_one && !g.in_group && is_upright(g);
    const double tr = upright ? 0 : g.trim;  // an upright glyph's trim is applied after its turn
    // An unturned glyph skips the sine and cosine: they are exactly 1 and th (a signed zero) there.
    const double th = -finite_or0(g.rotation) * 0.017453292519943295;
    const double co = th == 0 ? 1.0 : std::cos(th), si = th == 0 ? th : std::sin(th);
    const double u = g.x_offset - tr, v = g.y_offset - g.baseline_offset;
    const Affine G{co * g.x_scale, si * g.x_scale, -si * g.y_scale, co * g.y_scale, co * u - si * v, si * u + co * v};
    pg.matrix = frame ? frame->after(G) : Affine::translate(at.x, at.y).after(G);
    if (turned_one_by_one && g.in_group) {
      // Across the column, centred on it and squeezed to one em.
      const double size = run_style_size(ctx, g), c = g.face ? g.face->ideo_centre() : 0.38;
      const double gx = x - g.pen_shift + 0.5 * size, cy = at.y - c * size, L = g.squeeze;
      pg.matrix = Affine{0, -L, 1, 0, gx - cy, cy + L * x - L * (g.offset_in_group - g.group_width / 2)}.after(pg.matrix);
    } else if (upright) {
      // Turned back a quarter turn about its em-box centre, so that it stands after the final turn.
      const auto vm = g.face ? fontdb::vertical_glyph_metrics(*g.face, g.glyph) : std::nullopt;
      double l = adv;
      if (adv > 0 && g.face)
        l = vm ? vm->first * g.y_scale
               : std::max(fontdb::glyph_advance_or_half_em(*g.face, g.glyph) * g.x_scale, g.face->upem * g.x_scale);
      const double hh = vm ? vm->second * g.y_scale - l / 2 : 0.38 * run_style_size(ctx, g);
      const double ex = x + l / 2, ey = at.y - hh;
      pg.matrix = Affine{0, -1, 1, 0, ex - ey - g.trim, ey + ex}.after(pg.matrix);
    }
  } else {
    pg.matrix = frame ? frame->after(Affine::translate(-g.trim, -g.baseline_offset).after(g.inline_xf))
                      : Affine::translate(at.x - g.trim, at.y - g.baseline_offset).after(g.inline_xf);
  }
  // Vertical text on a path: each glyph turns a quarter turn about its pen point.
  if (ctx.vertical && ctx.on_path) pg.matrix = Affine{0, 1, -1, 0, x + y, y - x}.after(pg.matrix);
  if (g.inline_kind == 2 && g.face) {
    const char32_t c = g.character;
    if (!(c == 0xAD || c < 0x20 || (c >= 0x7F && c <= 0x9F))) {
      auto [at_key, fresh] = ctx.outlines.try_emplace((std::uint64_t(g.face->id) << 32) | g.glyph);
      if (fresh) at_key->second = fontdb::glyph_outline(ctx.db, *g.face, g.glyph);
      if (at_key->second && !at_key->second->empty()) pg.outline = {at_key->second, pg.matrix};
    }
  }
  // Only an inline graphic is placed: an object without usable bounds (kind 0) has no scale to be
  // drawn at, and draws nothing, in a line as along a path.
  if (g.inline_kind == 1) {
    InlinePlacement ip;
    ip.matrix = pg.matrix;
    ip.bbox = mapped_box(pg.matrix, g.inline_bounds);
    ip.run = g.style_run;
    ip.text_offset = g.cluster_start;
    ip.glyph = out.glyphs.size();
    out.inlines.push_back(ip);
  }
  pg.face_id = g.face ? g.face->id : 0;
  pg.glyph_id = g.glyph;
  pg.rtl = (g.level & 1) != 0 && !ctx.vertical;
  pg.face = g.face;
  pg.is_inline = g.inline_kind != 2;
  out.glyphs.push_back(std::move(pg));
}

}  // namespace

void place_glyph(LayoutContext& ctx, const ShapedItem& cluster, const Affine& placement, double x, double y,
                 double angle, double advance, std::size_t line) {
  place_cluster(ctx, cluster, &placement, {}, x, y, angle, advance, line);
}

void place_glyph(LayoutContext& ctx, const ShapedItem& cluster, tindrel_geom::Point at, double x, double y,
                 double angle, double advance, std::size_t line) {
  place_cluster(ctx, cluster, nullptr, at, x, y, angle, advance, line);
}

TextLayout layout_paragraphs(fontdb::FontDatabase& db, const TextObject& t, const LayoutOptions& options) {
  LayoutContext ctx = make_layout_context(db, t, options);
  TextLayout& out = ctx.layout;
  const std::string& text = ctx.text;
  const std::vector<shape::StyleRun>& runs = ctx.run_ranges;
  const shape::CharStyle& default_style = ctx.default_style;

  Frame frame;
  if (const auto* area = std::get_if<tindrel_doc::text_kind::Area>(&t.kind)) {
    frame.area = true;
    // Vertical text is laid out in lines across and turned at the end: the frame turns back first.
    const Affine back{0, -1, 1, 0, 0, 0};
    const auto frame_path = t.vertical ? tindrel_geom::path::path_data_transformed(area->frame, back) : area->frame;
    auto b = tindrel_geom::path::path_data_bounds(frame_path);
    Rect fr = b ? *b : Rect{};
    TextRegion model;
    model.polygons = path_to_polygons(frame_path);
    model.is_rect = polygons_are_rect(model.polygons, fr);
    model.obstacles = obstacle_polygons(t.vertical ? transformed_obstacles(t.wrap, back) : t.wrap);
    // Every cell carries the inset: its lines keep it from the sides as from the top and bottom.
    frame.inset = std::isfinite(options.inset) ? std::max(options.inset, 0.0) : 0;
    model.inset = frame.inset;
    for (const Rect& c : frame_cells(fr, options.rows, options.columns, options.gutter)) {
      TextRegion r = model;
      r.set_rect(c);
      frame.regions.push_back(std::move(r));
    }
    for (const auto& r : frame.regions) out.frames.push_back(r.rect());
    frame.first_baseline = options.first_baseline;
    frame.first_baseline_min = std::isfinite(options.first_baseline_min) ? options.first_baseline_min : 0;
  }
  Finisher fin{ctx, out, frame, runs, 0, t.vertical, default_style.size};
  const auto paras = paragraph_ranges(text);
  // One pass of the paragraphs through the cells (again after each step of vertical alignment).
  auto flow = [&] {
  LineSlotCursor cur;
  bool stop = false;
  for (std::size_t pi = 0; pi < paras.size() && !stop; ++pi) {
    Paragraph p;
    p.start = paras[pi].first, p.end = paras[pi].second;
    p.style = t.paras.empty() ? &t.para : &t.paras[std::min(pi, t.paras.size() - 1)];
    const ParaStyle& ps = *p.style;
    std::string_view ptext(text.data() + p.start, p.end - p.start);
    p.analysis = analyse_paragraph(ptext, ps.direction.value_or(2));
    p.rtl = p.analysis && (p.analysis->base & 1);
    std::vector<std::uint8_t> levels = p.analysis ? p.analysis->levels : std::vector<std::uint8_t>{};
    p.items = shape_span(ctx, p.start, p.end, levels);
    auto& it = p.items;
    const std::size_t n = it.size();
    p.compressed.assign(n, false);
    p.spacing_after.assign(n, 0.0);
    p.allowed.assign(n + 1, false);
    {
      // Words of Khmer, Lao, Myanmar and Thai run together: their items carry the dictionary
      // breaks as flags. A line may start after a word end, never inside a text cluster.
      shape::mark_complex_breaks(ptext, p.start, it);
      for (std::size_t k = 1; k < n; ++k) {
        if (it[k].cluster_start == it[k - 1].cluster_start) continue;
        p.allowed[k] = is_word_end(it[k - 1]) && may_break_after(it, k - 1, ps.kinsoku);
      }
    }
    if (ps.mojikumi) apply_mojikumi(p);

    // The style at the paragraph start gives an empty line its metrics.
    // The run holding the start byte, else the one holding the byte before it: an empty run holds none.
    const shape::CharStyle* st0 = &default_style;
    auto holding = [&](std::size_t b) {
      return std::find_if(runs.begin(), runs.end(), [&](const shape::StyleRun& r) { return r.start <= b && b < r.end; });
    };
    if (auto r = holding(p.start); r != runs.end()) st0 = &r->style;
    else if (p.start > 0)
      if (auto q = holding(p.start - 1); q != runs.end()) st0 = &q->style;
    auto lm0 = shape::style_line_metrics(db, *st0);
    LineMetrics empty{lm0.ascent, lm0.descent, lm0.leading, 0, 0, 0};
    {
      auto f0 = fontdb::face_data_for_style(db, st0->font_family, st0->font_style,
                                            st0->font_version ? std::optional<std::string_view>(*st0->font_version) : std::nullopt);
      const double vs = std::isfinite(st0->v_scale) ? st0->v_scale / 100 : 1;
      // The face's own heights, else 0.7 and 0.5 of the size; both scaled vertically.
      const double per_unit = f0 && f0->upem > 0 ? st0->size / f0->upem : 0;
      empty.cap_height = (f0 && f0->upem > 0 ? f0->cap_height * per_unit : 0.7 * st0->size) * vs;
      empty.x_height = (f0 && f0->upem > 0 ? f0->x_height * per_unit : 0.5 * st0->size) * vs;
      empty.em_top = ((f0 ? f0->ideo_centre() : 0.38) + 0.5) * st0->size * vs;
    }
    const bool em_box = ps.leading_model != 0;
    if (pi > 0) cur.extra_gap += ps.space_before;

    // The composer's breaks, when it can be used.
    std::vector<composer::LineBreak> breaks;
    bool composer_on = options.composer_override < 2 ? options.composer_override == 1 : ps.composer != 0;
    // Hanging punctuation is decided line by line, so such a paragraph is filled greedily.
    if (ps.burasagari && std::any_of(it.begin(), it.end(), is_hanging_punctuation)) composer_on = false;
    if (frame.area && composer_on && n >= 2 && n <= kComposerMaxItems) {
      bool uniform = true;
      for (std::size_t k = 1; k < n && uniform; ++k) uniform = item_metrics(it[k]) == item_metrics(it[0]);
      if (uniform) {
        double E = 0;
        for (const auto& x : it) E += x.advance;
        E *= 1.6;
        std::vector<double> widths;
        LineSlotCursor copy = cur;
        double gathered = 0;
        while (widths.size() < n) {
          double L = ps.left_indent + (widths.empty() ? ps.first_line_indent : 0);
          auto slot = next_line_slot(frame, copy, item_metrics(it[0]), em_box, L, ps.right_indent);
          if (!slot) break;
          double w = slot->x1 - slot->x0 - L - ps.right_indent;
          widths.push_back(w);
          gathered += std::max(w, 1.0);
          copy.record(slot->y, item_metrics(it[0]));
          if (gathered > 4 * std::max(w, 1.0) + E) break;
        }
        if (!widths.empty()) {
          std::size_t uf = widths.size() - 1;
          while (uf > 0 && std::fabs(widths[uf - 1] - widths.back()) < 1e-6) --uf;
          auto line_width = [&](std::size_t k) { return k < widths.size() ? widths[k] : widths.back(); };
          auto start_trim = [&](std::size_t q) {
            if (!ps.mojikumi || p.rtl || q >= n || it[q].trim > 0 || !is_opening_bracket(it[q].character)) return 0.0;
            return punctuation_half_em(it[q], false).value_or(0);
          };
          const auto cands = break_candidates(it, text, ps.hyphenate, ps.kinsoku);
          composer::ComposerOptions co{1.0, uf, ps.justify == 7, ps.justify < 4};
          auto res = composer::compose_paragraph(it, line_width, start_trim, cands, co);
          if (!res) {
            co.tolerance = co.ragged ? kInf : 4.0;
            res = composer::compose_paragraph(it, line_width, start_trim, cands, co);
          }
          if (res) breaks = std::move(*res);
        }
      }
    }

    std::size_t s = 0, bi = 0, line_no = 0;
    while (true) {
      LineMetrics sm = s < n ? item_metrics(it[s]) : empty;
      double L = ps.left_indent + (line_no == 0 ? ps.first_line_indent : 0), R = ps.right_indent;
      if (ps.mojikumi && !p.rtl && s < n && it[s].trim <= 0 && is_opening_bracket(it[s].character))
        if (auto h = punctuation_half_em(it[s], false)) it[s].advance -= *h, it[s].trim += *h;
      auto slot = next_line_slot(frame, cur, sm, em_box, L, R);
      if (!slot) {
        std::size_t off = s < n ? it[s].cluster_start : p.start;
        if (off < text.size() || pi + 1 < paras.size()) out.overflow = true;
        stop = true;
        break;
      }
      const double A = slot->x1 - slot->x0 - L - R;
      LineEnd le;
      while (bi < breaks.size() && breaks[bi].position <= s) ++bi;
      if (bi < breaks.size()) le = {breaks[bi].position, breaks[bi].hyphenated};
      else le = greedy_end(it, p.allowed, ps.kinsoku, text, s, A + 1e-6, ps.hyphenate, frame.area ? ps.burasagari : 0);
      if (le.end <= s && s < n) le.end = s + 1;
      LineMetrics lm = empty;
      if (le.end > s) {
        lm = item_metrics(it[s]);
        for (std::size_t k = s + 1; k < le.end; ++k) grow(lm, item_metrics(it[k]));
      }
      // A further interval of a band keeps the band's baseline.
      double y = slot->y;
      if (slot->further) {
      } else if (!slot->first_in_region) {
        y += em_box ? lm.em_top - sm.em_top : lm.leading - sm.leading;
      } else if (frame.area) {
        y += first_offset(frame, lm, em_box) - first_offset(frame, sm, em_box);
      }
      if (frame.area) {
        const Rect rc = frame.regions[cur.region].rect();
        if (y + lm.descent > rc.y1 - frame.inset + 0.01) {
          cur.next_region();
          continue;
        }
      }
      fin.region = cur.region;
      finish_line(fin, p, s, le.end, le.hyphenated, y, *slot, L, R, lm);
      cur.record(y, lm);
      if (le.end >= n) break;
      s = le.end;
      ++line_no;
    }
    cur.extra_gap += ps.space_after;
  }
  };
  flow();
  if (frame.area && options.vertical_align >= 1 && options.vertical_align <= 3) {
    const bool shaped = std::any_of(frame.regions.begin(), frame.regions.end(), [](const TextRegion& r) {
      return (!r.polygons.empty() && !r.is_rect) || !r.obstacles.empty();
    });
    if (!shaped) align_vertically(out, frame, options.vertical_align);
    else align_iteratively(out, frame, options.vertical_align, flow);
  }
  if (t.vertical) quarter_turn(out, frame.area, db, t, default_style);
  if (options.bounds) add_bounds(db, text, out);
  return std::move(ctx.layout);
}

}  // namespace tindrel_text::layout
