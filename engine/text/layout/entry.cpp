// The layout entry with its fit search, text on a path, and text decorations.
#include <algorithm>
#include <cmath>

#include "engine/geom/measure.hpp"
#include "engine/geom/path.hpp"
#include "engine/text/layout/bidi.hpp"
#include "engine/text/layout/layout.hpp"

namespace tindrel_text::layout {
namespace {

using tindrel_doc::TextObject;
using tindrel_geom::Point;

// Lays out a scaled copy, leaving the caller's object as it was. tenths and full are both sizes in
// tenths of a unit: 90 of 120 gives a scale of 0.75, never below min_scale nor above 1. It calls
// layout_core rather than layout_with_fit, so a trial cannot start another search.
TextLayout layout_at_size(fontdb::FontDatabase& db, const TextObject& t, const LayoutOptions& o, double full,
                          double min_scale, double tenths) {
  const double s = std::min(1.0, std::max(min_scale, tenths / full));
  TextObject copy = t;
  for (auto& r : copy.runs) {
    r.style.size *= s;
    r.style.baseline_shift *= s;
    if (r.style.leading) *r.style.leading *= s;
    if (r.inline_art) r.inline_art->scale *= s;
  }
  TextLayout l = layout_core(db, copy, o);
  l.fit_scale = s;
  return l;
}

}  // namespace

// Gives each item's slot length along the path and leaves distance at the end of the last slot.
// With spacing 0 the slots are the plain advances.
std::vector<double> path_advances(std::span<const shape::ShapedItem> items, const tindrel_geom::path::MeasuredPath& path,
                                  double spacing, double& distance) {
  std::vector<double> w;
  w.reserve(items.size());
  for (const auto& it : items) {
    double a = it.advance;
    // A zero or negative advance is kept as it is, since the turn is divided by it below.
    if (a > 1e-9 && spacing != 0) {
      const Point t1 = tindrel_geom::path::sample_at(path, distance).tangent;
      const Point t2 = tindrel_geom::path::sample_at(path, distance + a).tangent;
      // The turn from t1 to t2: positive toward larger tangent angles, which shortens the slot.
      const double th = std::atan2(t1.x * t2.y - t1.y * t2.x, t1.x * t2.x + t1.y * t2.y);
      // th / a is the turn per unit of length. An advance of 10 turning 0.1 rad with spacing 50
      // gives 0.01 * 50 + 1 = 1.5 and a slot of about 6.67. The clamp keeps a slot between a
      // quarter and four times the advance on sharp corners.
      a /= std::clamp(th / a * spacing + 1, 0.25, 4.0);
    }
    distance += a;
    w.push_back(a);
  }
  return w;
}

LayoutOptions layout_options(const TextObject& t) {
  LayoutOptions o;
  o.fit = t.area.fit;
  o.rows = t.area.rows, o.columns = t.area.columns;
  o.gutter = t.area.gutter, o.inset = t.area.inset;
  o.first_baseline_min = t.area.firstBaselineMin;
  o.vertical_align = t.area.verticalAlign;
  o.first_baseline = t.area.firstBaseline;
  return o;
}

TextLayout layout_text(fontdb::FontDatabase& db, const TextObject& t) { return layout_with_fit(db, t, layout_options(t)); }

TextLayout layout_core(fontdb::FontDatabase& db, const TextObject& t, const LayoutOptions& options) {
  if (std::holds_alternative<tindrel_doc::text_kind::OnPath>(t.kind)) return layout_on_path(db, t, options);
  return layout_paragraphs(db, t, options);
}

// Shrinks overflowing area text by bisecting the first run's transformed size in tenths. Size 12
// at transform scale 1 and minimum 0.5 searches from 60 to 120, with 90 as the first trial. Text
// that fits at full size, or has no minimum scale below 1, is returned unchanged.
TextLayout layout_with_fit(fontdb::FontDatabase& db, const TextObject& t, const LayoutOptions& o) {
  TextLayout l0 = layout_core(db, t, o);
  auto m = tindrel_doc::text::area_fit_min_scale(o.fit);
  if (!m || !std::holds_alternative<tindrel_doc::text_kind::Area>(t.kind) || !l0.overflow || t.runs.empty() ||
      !(*m < 1))
    return l0;
  auto sc = tindrel_doc::text::transform_scales(t);
  if (!sc) return l0;
  const double g = sc->first * t.runs[0].style.size;
  if (!std::isfinite(g) || g < 0.1) return l0;
  const double l = 10 * g;
  if (!std::isfinite(l)) return l0;
  double lo = std::max(std::ceil(*m * l), 1.0), hi = std::max(lo, std::floor(l));
  int tries = 0;
  // The full size already overflowed, so hi needs its own trial only when rounding made it
  // smaller, as with l = 124.7 and hi = 124.
  if (l > hi && hi > lo) {
    TextLayout first = layout_at_size(db, t, o, l, *m, hi);
    if (!first.overflow) return first;
    tries = 1;
  }
  std::optional<TextLayout> best;
  while (hi - lo > 1) {
    // Caps the search at ten trials, counting the one at hi. Each is a complete layout.
    if (++tries >= 11) break;
    const double mid = std::floor(lo + (hi - lo) * 0.5);
    TextLayout trial = layout_at_size(db, t, o, l, *m, mid);
    if (trial.overflow) {
      hi = mid;
    } else {
      // lo only rises, so the latest fitting trial is also the largest.
      best = std::move(trial);
      lo = mid;
    }
  }
  if (best) return std::move(*best);
  // No trial fitted, so lo is still the smallest size allowed; the result may overflow and is
  // returned all the same.
  return layout_at_size(db, t, o, l, *m, lo);
}

// Joins all paragraphs into one line of items in display order, then places each by the middle of
// its slot on the path. Placement stops at the first item that would pass the end of the path
// range.
TextLayout layout_on_path(fontdb::FontDatabase& db, const TextObject& t, const LayoutOptions& options) {
  LayoutContext ctx = make_layout_context(db, t, options);
  TextLayout& out = ctx.layout;
  out.on_path = true;
  const auto& kind = std::get<tindrel_doc::text_kind::OnPath>(t.kind);
  const std::string& text = ctx.text;
  const tindrel_doc::ParaStyle& ps = t.paras.empty() ? t.para : t.paras.front();
  std::vector<shape::ShapedItem> items;
  bool path_rtl = false;
  std::size_t start = 0;
  // The <= gives empty text one pass; setting start to end + 1 after the last paragraph ends the
  // loop. The first paragraph alone decides path_rtl.
  for (bool first = true; start <= text.size(); first = false) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view para(text.data() + start, end - start);
    auto analysis = analyse_paragraph(para, ps.direction.value_or(2));
    if (first) path_rtl = analysis && (analysis->base & 1) && !t.vertical;
    std::vector<shape::ShapedItem> p =
        shape_span(ctx, start, end, analysis ? analysis->levels : std::vector<std::uint8_t>{});
    auto order = t.vertical ? visual_order(nullptr, start, start, end, p) : visual_order(analysis ? &*analysis : nullptr, start, start, end, p);
    for (std::size_t k : order) items.push_back(p[k]);
    start = end + 1;
  }
  double asc = 0, desc = 0;
  for (const auto& it : items) asc = std::max(asc, it.ascent), desc = std::max(desc, it.descent);
  if (items.empty()) {
    // The first run that has text gives the metrics, else the default style.
    tindrel_doc::CharStyle st = tindrel_doc::CharStyle::default_style();
    for (const auto& r : t.runs)
      if (!r.text.empty()) {
        st = r.style;
        break;
      }
    auto lm = shape::style_line_metrics(db, st);
    asc = lm.ascent, desc = lm.descent;
  }
  const auto mp = tindrel_geom::path::measure_segments(kind.path);
  LayoutLine line;
  line.ascent = asc, line.descent = desc, line.text_end = text.size(), line.rtl = path_rtl;
  // Without segments there is nothing to sample, so a line with metrics but no glyphs is returned,
  // marked as overflow if there was text.
  if (mp.segments.empty()) {
    out.overflow = !items.empty();
    out.lines.push_back(line);
    return std::move(ctx.layout);
  }
  const double T = mp.total;
  auto range = tindrel_doc::text::on_path_range(t.kind).value_or(std::pair{0.0, 1.0});
  // f is where the range starts along the path and V its length: a total of 200 with range 0.25 to
  // 0.75 gives 50 and 100.
  const double f = range.first * T, V = (range.second - range.first) * T;
  const double sp = std::isfinite(t.pathSpacing) ? t.pathSpacing : 0;
  auto b = tindrel_geom::path::path_data_bounds(kind.path);
  const Point c = b ? Point{(b->x0 + b->x1) / 2, (b->y0 + b->y1) / 2} : Point{0, 0};
  // d is taken by value, so path_advances moves a private copy and f and g stay put.
  auto slots = [&](double d) { return path_advances(items, mp, sp, d); };
  auto w = slots(f);
  double R = 0;
  for (double x : w) R += x;
  double g = f;
  const std::uint8_t j = ps.justify;
  // Centring 60 units of text in f = 50, V = 100 starts it at 50 + 20 = 70. The max keeps text
  // that is too long at the start of the range.
  if (j == 2 || j == 5) g = f + std::max(0.0, (V - R) / 2);
  else if (j == 3 || j == 6 || (j == 0 && path_rtl)) g = f + std::max(0.0, V - R);
  // Slots depend on the curvature beneath them, so moving the start means measuring again.
  if (sp != 0 && g != f) w = slots(g);
  // W shifts the baseline along the normal. asc puts the top of the ascent on the path and -desc
  // the bottom of the descent; case 2 centres them, so ascent 9 and descent 3 give 3, leaving 6 on
  // either side.
  double W = 0;
  switch (t.pathAlign) {
    case 0: W = asc; break;
    case 1: W = -desc; break;
    case 2: W = (asc - desc) / 2; break;
    default: W = 0;
  }
  double r = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const double m = g + r;
    if (m + w[i] - f > V + 1e-6) {
      out.overflow = true;
      break;
    }
    auto smp = tindrel_geom::path::sample_at(mp, m + w[i] / 2);
    const Point p = smp.point, tg = smp.tangent, n{-tg.y, tg.x};
    // h is half the natural advance, not half the slot, so a glyph stays centred when spacing
    // changes its slot.
    const double ang = std::atan2(tg.y, tg.x), h = items[i].advance / 2;
    Point xa{std::cos(ang), std::sin(ang)}, ya{-std::sin(ang), std::cos(ang)}, org = p - xa * h + ya * W;
    switch (t.pathEffect) {
      case 1: xa = tg, ya = {0, 1}, org = p - tg * h + Point{0, W}; break;
      case 2: {
        // k follows the path's horizontal direction, which keeps the y axis from pointing up: its
        // y component is the absolute value of tg.x.
        double k = tg.x < 0 ? -1 : 1;
        xa = {k, 0}, ya = n * k, org = p - Point{k * h, 0} + n * (W * k);
        break;
      }
      // Samples the slot's start instead of its middle, as the unrotated glyph is anchored by its
      // origin.
      case 3: xa = {1, 0}, ya = {0, 1}, org = tindrel_geom::path::sample_at(mp, m).point + Point{0, W}; break;
      case 4: {
        Point u = p - c;
        double len = u.hypot();
        // At the centre of the bounds the radial direction has no length to normalise, so the
        // normal stands in.
        if (len < 1e-9) u = n;
        else {
          u = u * (1 / len);
          if (!(tg.x * u.y - tg.y * u.x > 0)) u = u * -1;
        }
        double sn = tg.x * u.y - tg.y * u.x;
        // sn is the part of u along n. When the radial direction runs nearly along the path the
        // glyph would collapse to a sliver, so u is rebuilt as a unit vector with 0.3 along n; the
        // other factor is the square root of 1 - 0.3 * 0.3.
        if (sn < 0.3) {
          Point v = u - n * sn;
          double vl = std::max(v.hypot(), 1e-9);
          u = v * (0.9539392014169457 / vl) + n * 0.3;
        }
        xa = tg, ya = u, org = p - tg * h + u * W;
        break;
      }
      default: break;
    }
    const Point pen = p - tg * h + n * W;
    place_glyph(ctx, items[i], tindrel_geom::Affine{xa.x, xa.y, ya.x, ya.y, org.x, org.y}, pen.x, pen.y, ang,
                items[i].advance, 0);
    r += w[i];
  }
  // r sums only the slots that were placed, so after an overflow the line ends at the last glyph
  // shown.
  Point a = tindrel_geom::path::sample_at(mp, g).point, e = tindrel_geom::path::sample_at(mp, g + r).point;
  line.baseline = a.y, line.x_start = a.x, line.x_end = e.x;
  line.glyph_end = out.glyphs.size();
  line.avail_end = T;
  out.lines.push_back(line);
  // The glyphs' outline boxes as they turn along the path, and any inline graphics.
  bool any = false;
  auto add = [&](const tindrel_geom::Rect& rc) {
    if (!any) out.bounds = rc, any = true;
    else tindrel_geom::rect_union(out.bounds, rc);
  };
  for (const auto& pg : out.glyphs)
    if (auto rc = glyph_outline_bounds(db, text, pg)) add(*rc);
  for (const auto& ip : out.inlines) add(ip.bbox);
  // ctx.layout is a member, not a local, so without the move it would be copied. out refers to it
  // and must not be used afterwards.
  return std::move(ctx.layout);
}

// Makes one rectangle per decoration for each stretch of consecutive glyphs sharing run and line.
// The first glyph's face and matrix stand for the whole stretch. Text on a path and vertical text
// get none.
std::vector<std::pair<std::size_t, tindrel_geom::path::PathData>> decoration_rects(const TextLayout& l,
                                                                                  fontdb::FontDatabase& db,
                                                                                  const TextObject& t) {
  std::vector<std::pair<std::size_t, tindrel_geom::path::PathData>> out;
  if (l.on_path || l.vertical) return out;
  for (std::size_t i = 0; i < l.glyphs.size();) {
    std::size_t k = i + 1;
    while (k < l.glyphs.size() && l.glyphs[k].run == l.glyphs[i].run && l.glyphs[k].line == l.glyphs[i].line) ++k;
    const PlacedGlyph& g0 = l.glyphs[i];
    const std::size_t gi = i;
    // Advances before the checks below, so that each continue still moves on to the next stretch.
    i = k;
    if (g0.run >= t.runs.size()) continue;
    const auto& st = t.runs[g0.run].style;
    if (!st.underline && !st.strikethrough) continue;
    fontdb::FaceRef face = fontdb::face_by_id(db, g0.face_id);
    if (!face) continue;
    double left = INFINITY, right = -INFINITY;
    for (std::size_t q = gi; q < k; ++q) {
      const auto& g = l.glyphs[q];
      // Takes both ends of the glyph, since a negative advance puts its end to the left of x.
      left = std::min({left, g.x, g.x + g.advance});
      right = std::max({right, g.x, g.x + g.advance});
    }
    auto emit = [&](std::pair<double, double> pt) {
      // pt holds an offset above the baseline and a thickness. With f 100, d 12 and pt (-0.1,
      // 0.05), y1 is 101.2 and y2 is 101.8, a bar 0.6 thick below the baseline. A negative d swaps
      // the two, hence the min and max.
      const double y1 = g0.matrix.f - g0.matrix.d * pt.first, y2 = g0.matrix.f + g0.matrix.d * (pt.second - pt.first);
      const double top = std::min(y1, y2), bottom = std::max(y1, y2);
      if (right - left > 0 && std::isfinite(right - left) && bottom - top > 0 && std::isfinite(bottom - top))
        out.emplace_back(g0.run, tindrel_geom::path::rect_path({left, top}, {right, bottom}));
    };
    if (st.underline) emit(face->underline);
    if (st.strikethrough) emit(face->strikeout);
  }
  return out;
}

}  // namespace tindrel_text::layout
