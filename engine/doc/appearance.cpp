/*
 * Compares, queries and edits a node's stack of fill and stroke layers. The item list runs bottom
 * to top, so lookups for the current fill or stroke scan from the back, and the paint setters
 * change that layer or add one when there is none. Further helpers interpolate width and pressure
 * along a stroke and measure its extent. The gradient functions at the end first derive geometry
 * from an angle and a box, then carry it through a caller's point mapping.
 */
#include "engine/doc/appearance.hpp"

#include "engine/color/gradient.hpp"

#include <algorithm>
#include <cmath>

namespace tindrel_doc {
namespace {

using namespace tindrel_color;

bool stop_eq(const GradientStop& a, const GradientStop& b) {
  return a.offset == b.offset && a.color == b.color && a.opacity == b.opacity && a.midpoint == b.midpoint &&
         a.swatch == b.swatch && a.tint == b.tint;
}
bool geom_eq(const GradientGeom& a, const GradientGeom& b) {
  return a.start == b.start && a.end == b.end && a.aspect == b.aspect && a.focal == b.focal;
}
bool freeform_eq(const Freeform& a, const Freeform& b) {
  if (a.points.size() != b.points.size() || a.lines != b.lines || a.mode != b.mode) return false;
  for (std::size_t i = 0; i < a.points.size(); ++i) {
    const auto &p = a.points[i], &q = b.points[i];
    if (!(p.at == q.at && p.color == q.color && p.opacity == q.opacity && p.spread == q.spread)) return false;
  }
  return true;
}
// Stop counts and the presence of geometry are compared before anything is indexed or
// dereferenced. Freeform data is compared by content, so two separate blocks holding equal points
// count as equal.
bool gradient_eq(const GradientPaint& a, const GradientPaint& b) {
  const auto& sa = a.gradient.stops;
  const auto& sb = b.gradient.stops;
  if (a.gradient.kind != b.gradient.kind || sa.size() != sb.size()) return false;
  for (std::size_t i = 0; i < sa.size(); ++i)
    if (!stop_eq(sa[i], sb[i])) return false;
  if (a.swatch != b.swatch || !(a.angle == b.angle) || a.geom.has_value() != b.geom.has_value()) return false;
  if (a.geom && !geom_eq(*a.geom, *b.geom)) return false;
  if (bool(a.freeform) != bool(b.freeform)) return false;
  return !a.freeform || freeform_eq(*a.freeform, *b.freeform);
}

}  // namespace

bool paint_eq(const Paint& a, const Paint& b) {
  // Equal indices guarantee that the std::get calls on b below cannot throw.
  if (a.index() != b.index()) return false;
  if (auto* s = std::get_if<SolidPaint>(&a)) {
    const auto& t = std::get<SolidPaint>(b);
    return s->color == t.color && s->swatch == t.swatch && s->tint == t.tint;
  }
  if (auto* g = std::get_if<GradientPaint>(&a)) return gradient_eq(*g, std::get<GradientPaint>(b));
  if (auto* p = std::get_if<PatternPaint>(&a))
    return p->name == std::get<PatternPaint>(b).name && p->matrix == std::get<PatternPaint>(b).matrix;
  return true;
}

bool operator==(const FillLayer& a, const FillLayer& b) {
  return paint_eq(a.paint, b.paint) && a.opacity == b.opacity && a.blend == b.blend && a.visible == b.visible &&
         a.effects == b.effects && a.overprint == b.overprint;
}

// Appearance's defaulted equality relies on this operator and the fill one. A field added to
// either layer type must be added to its list, or layers differing in it would compare equal.
bool operator==(const StrokeLayer& a, const StrokeLayer& b) {
  return paint_eq(a.paint, b.paint) && a.width == b.width && a.cap == b.cap && a.join == b.join &&
         a.miter_limit == b.miter_limit && a.align == b.align && a.dash == b.dash && a.start_arrow == b.start_arrow &&
         a.end_arrow == b.end_arrow && a.arrow_scale == b.arrow_scale && a.profile == b.profile &&
         a.brush == b.brush && a.opacity == b.opacity && a.blend == b.blend && a.visible == b.visible &&
         a.effects == b.effects && a.arrow_align == b.arrow_align && a.overprint == b.overprint &&
         a.gradient_mode == b.gradient_mode && a.pressure == b.pressure;
}

// Object members are looked up by key, so {"a":1,"b":2} equals {"b":2,"a":1}; array order does
// matter. Scalars and values of differing kinds fall through to the plain comparison.
bool json_equal(const tl::json::Value& a, const tl::json::Value& b) {
  if (a.is_object() && b.is_object()) {
    const auto& oa = *a.as_object();
    if (oa.size() != b.as_object()->size()) return false;
    for (const auto& m : oa) {
      const tl::json::Value* other = b.find(m.key);
      if (!other || !json_equal(m.value, *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    const auto& xa = *a.as_array();
    const auto& xb = *b.as_array();
    if (xa.size() != xb.size()) return false;
    for (std::size_t i = 0; i < xa.size(); ++i)
      if (!json_equal(xa[i], xb[i])) return false;
    return true;
  }
  return a == b;
}

namespace appearance {

// The result points into the item list, so inserting or removing items invalidates it. A const
// appearance gives a const pointer, and null means no layer of that type.
template <class L, class A>
static auto* topmost(A& a) {
  for (auto it = a.items.rbegin(); it != a.items.rend(); ++it)
    if (auto* l = std::get_if<L>(&*it)) return l;
  return static_cast<decltype(std::get_if<L>(&a.items.front()))>(nullptr);
}

const FillLayer* last_fill(const Appearance& a) { return topmost<FillLayer>(a); }

// The layers' own visible flags are not consulted: a switched-on effect on a hidden layer still
// counts.
bool has_visible_effect(const Appearance& a) {
  const auto on = [](const std::vector<Effect>& effects) {
    return std::any_of(effects.begin(), effects.end(), [](const Effect& e) { return e.visible; });
  };
  if (on(a.effects)) return true;
  return std::any_of(a.items.begin(), a.items.end(),
                     [&](const AppearanceItem& item) { return std::visit([&](const auto& l) { return on(l.effects); }, item); });
}
FillLayer* last_fill(Appearance& a) { return topmost<FillLayer>(a); }
const StrokeLayer* last_stroke(const Appearance& a) { return topmost<StrokeLayer>(a); }
StrokeLayer* last_stroke(Appearance& a) { return topmost<StrokeLayer>(a); }

Paint last_fill_paint(const Appearance& a) {
  const FillLayer* f = last_fill(a);
  return f ? f->paint : Paint{};
}
Paint last_stroke_paint(const Appearance& a) {
  const StrokeLayer* s = last_stroke(a);
  return s ? s->paint : Paint{};
}

FillLayer new_fill_layer(Paint p) {
  FillLayer f;
  f.paint = std::move(p);
  return f;
}

StrokeLayer new_stroke_layer(Paint p, double width) {
  StrokeLayer s;
  s.paint = std::move(p);
  s.width = width;
  return s;
}

void set_fill_paint(Appearance& a, Paint p) {
  if (FillLayer* f = last_fill(a)) {
    f->paint = std::move(p);
    return;
  }
  // A new fill goes to the bottom, under existing strokes. With contents above b items, the
  // insertion raises that count by one: index 2 of 3 items becomes 3. At 0 the contents stay
  // lowest, beneath the new fill.
  const std::size_t n = a.items.size();
  const std::size_t b = a.contents_index ? std::min(*a.contents_index, n) : 0;
  a.items.insert(a.items.begin(), new_fill_layer(std::move(p)));
  if (b > 0) a.contents_index = b + 1;
}

void set_stroke_paint(Appearance& a, Paint p) {
  if (StrokeLayer* s = last_stroke(a)) {
    s->paint = std::move(p);
    return;
  }
  // Appending puts the stroke on top, so an index already within the list keeps the same items
  // beneath the contents.
  a.items.push_back(new_stroke_layer(std::move(p), 1.0));
}

Appearance fill_and_stroke(Paint fill, Paint stroke, double width) {
  Appearance a;
  a.items.push_back(new_fill_layer(std::move(fill)));
  a.items.push_back(new_stroke_layer(std::move(stroke), width));
  return a;
}

// Both spans view the appearance's own items and go stale when that list is reallocated. An unset
// index puts everything in the second span; one past the end puts everything in the first.
std::pair<std::span<const AppearanceItem>, std::span<const AppearanceItem>> split_at_contents(const Appearance& a) {
  const std::size_t c = a.contents_index ? std::min(*a.contents_index, a.items.size()) : 0;
  std::span<const AppearanceItem> all(a.items);
  return {all.subspan(0, c), all.subspan(c)};
}

void set_contents_index(Appearance& a, std::size_t i) {
  const std::size_t c = std::min(i, a.items.size());
  // Position 0 is stored as no index, so the two spellings of "contents at the bottom" do not make
  // equal appearances compare unequal.
  if (c == 0) a.contents_index.reset(); else a.contents_index = c;
}

// Lengths are scaled here; arrow scale, miter limit and width profile are relative to the width
// and follow it unchanged.
void scale_strokes(Appearance& a, double k) {
  for (auto& item : a.items)
    if (auto* s = std::get_if<StrokeLayer>(&item)) {
      s->width *= k;
      if (s->dash) {
        for (double& v : s->dash->pattern) v *= k;
        s->dash->offset *= k;
      }
    }
}

// Expects points in ascending position. Outside their range the end values hold; between them both
// sides are interpolated linearly. With left 1 at 0 and left 3 at 0.5, x = 0.25 gives t = 0.5 and
// left 2. The 1e-9 floor keeps nearly coincident points from dividing by almost nothing.
std::pair<double, double> width_factors_at(const std::vector<WidthPoint>& pts, double x) {
  if (pts.empty()) return {1.0, 1.0};
  if (x <= pts[0].position) return {pts[0].left, pts[0].right};
  for (std::size_t i = 1; i < pts.size(); ++i) {
    if (x <= pts[i].position) {
      const WidthPoint &p = pts[i - 1], &q = pts[i];
      const double t = (x - p.position) / std::max(q.position - p.position, 1e-9);
      return {p.left + t * (q.left - p.left), p.right + t * (q.right - p.right)};
    }
  }
  return {pts.back().left, pts.back().right};
}

// Returns the factors just before and just after x, which differ where several points share a
// position. With points at 0.5 of width 1 and then 2, x = 0.5 yields 1 before and 2 after, whereas
// width_factors_at would report just the first.
std::pair<std::pair<double, double>, std::pair<double, double>> width_factors_around(const std::vector<WidthPoint>& pts,
                                                                                     double x) {
  if (pts.empty()) return {{1.0, 1.0}, {1.0, 1.0}};
  for (std::size_t k = 0; k < pts.size(); ++k) {
    if (!(std::abs(pts[k].position - x) <= 1e-7)) continue;
    std::size_t last = k;
    while (last + 1 < pts.size() && std::abs(pts[last + 1].position - pts[k].position) <= 1e-9) ++last;
    if (last > k) return {{pts[k].left, pts[k].right}, {pts[last].left, pts[last].right}};
    break;
  }
  const auto f = width_factors_at(pts, x);
  return {f, f};
}

bool dash_is_effective(const Dash& dash) {
  bool positive = false;
  for (double v : dash.pattern) {
    if (!std::isfinite(v) || v < 0) return false;
    if (v > 0) positive = true;
  }
  return positive;
}

// Falls back to 0.5 without points or when the interpolated value is not finite; otherwise the
// result is held to 0..1. Like the width lookup, it expects ascending positions.
double pressure_at(const std::vector<PressurePoint>& pts, double x) {
  if (pts.empty()) return 0.5;
  double r;
  if (x <= pts[0].position || pts.size() == 1) {
    r = pts[0].pressure;
  } else {
    r = pts.back().pressure;
    for (std::size_t i = 1; i < pts.size(); ++i)
      if (x <= pts[i].position) {
        const auto &p = pts[i - 1], &q = pts[i];
        const double t = std::clamp((x - p.position) / std::max(q.position - p.position, 1e-9), 0.0, 1.0);
        r = p.pressure + t * (q.pressure - p.pressure);
        break;
      }
  }
  if (!std::isfinite(r)) return 0.5;
  return std::clamp(r, 0.0, 1.0);
}

double stroke_profile_max_factor(const StrokeLayer& s) {
  if (!s.profile || s.profile->points.empty()) return 1.0;
  // Starting below any finite factor lets the true maximum emerge even when all are negative, in
  // which case the result is 0.
  double m = -INFINITY;
  for (const auto& p : s.profile->points) {
    if (p.left > m) m = p.left;
    if (p.right > m) m = p.right;
  }
  return m > 0.0 ? m : 0.0;
}

double arrow_extent(const StrokeLayer& s, int end) {
  const ArrowKind k = end == 0 ? s.start_arrow : s.end_arrow;
  if (k == kNoArrow) return 0.0;
  const double w = s.width, sc = s.arrow_scale[end == 0 ? 0 : 1];
  // Half the width plus 4.6 times the scaled width, the latter floored at 0.25 so hairlines keep a
  // usable extent. Width 2 at scale 100 gives 1 + 9.2 = 10.2; width 0.1 gives 0.05 + 1.15 = 1.2.
  return w / 2.0 + 4.6 * std::max(w * sc / 100.0, 0.25);
}


namespace {

tindrel_color::Bounds layer_box(const AppearanceItem& item, const Rect& box) {
  const double h = std::holds_alternative<StrokeLayer>(item) ? std::get<StrokeLayer>(item).width / 2.0 : 0.0;
  return {box.x0 - h, box.y0 - h, box.x1 + h, box.y1 + h};
}

tindrel_geom::Point midpoint(const tindrel_color::GradientGeom& g) {
  return {(g.start.x + g.end.x) / 2.0, (g.start.y + g.end.y) / 2.0};
}

}  // namespace

void gradients_from_angle(Appearance& a, const Rect& box) {
  for (auto& item : a.items)
    if (auto* g = std::get_if<GradientPaint>(&item_paint(item))) gradient_geometry_from_angle(*g, layer_box(item, box));
}

void gradients_from_angle_transformed(Appearance& a, const Rect& box, const PointMapping& m) {
  for (auto& item : a.items) {
    auto* g = std::get_if<GradientPaint>(&item_paint(item));
    if (!g || g->gradient.kind != GradientKind::Linear) continue;
    // The geometry has to exist before the mapping, since its midpoint selects the affine; a
    // gradient still without geometry is left unmapped.
    gradient_geometry_from_angle(*g, layer_box(item, box));
    if (g->geom) paint_apply_affine(*g, m(midpoint(*g->geom)));
  }
}

void warp_gradients(Appearance& a, const PointMapping& m) {
  for (auto& item : a.items) {
    auto* g = std::get_if<GradientPaint>(&item_paint(item));
    if (!g) continue;
    // The freeform is set aside so that paint_apply_affine sees the paint without it; its points
    // are then moved one by one below, not by the single anchor affine.
    std::shared_ptr<const Freeform> aside = std::move(g->freeform);
    g->freeform.reset();
    if (g->geom) {
      const auto& geom = *g->geom;
      // A radial gradient takes the affine at its start point, other kinds at the midpoint between
      // start and end.
      const tindrel_geom::Point anchor =
          g->gradient.kind == GradientKind::Radial ? geom.start : midpoint(geom);
      paint_apply_affine(*g, m(anchor));
    }
    if (aside) {
      // The freeform is held as shared const data, so the points are moved in a fresh copy and
      // other holders keep theirs.
      auto moved = std::make_shared<Freeform>(*aside);
      for (auto& p : moved->points) p.at = m(p.at).apply(p.at);
      aside = std::move(moved);
    }
    g->freeform = std::move(aside);
  }
}

}  // namespace appearance
}  // namespace tindrel_doc
