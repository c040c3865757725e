/*
 * Mixes the look of two nodes at a fraction between them. lerp_appearance works layer by layer
 * when both stacks have the same shape, and otherwise blends just the last fill and last stroke;
 * either way the paints go through lerp_paint, and from there to lerp_color or lerp_gradient.
 * Lists of unequal length, such as gradient stops, width points and dash patterns, are first
 * brought to common positions or a common length and then mixed entry by entry. What cannot be
 * mixed is taken from the nearer side, switching at one half.
 */
#include "engine/doc/blend_paint.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "engine/color/ops.hpp"

namespace tindrel_doc {

using tindrel_color::Color;
using tindrel_color::ColorModel;

namespace {

float lerpf(float a, float b, float t) { return a + (b - a) * t; }
double lerpd(double a, double b, double x) { return a + (b - a) * x; }

// A pattern counts only if its entries are finite and not negative and at least one is above zero.
// This also rules out an empty pattern, so lerp_dash never takes a remainder by zero.
bool usable(const std::optional<Dash>& d) {
  if (!d) return false;
  bool positive = false;
  for (double e : d->pattern) {
    if (!std::isfinite(e) || e < 0) return false;
    if (e > 0) positive = true;
  }
  return positive;
}

// Builds a pattern that draws as a solid line but keeps the rhythm of p: each dash swallows the
// gap after it, so [4, 2] becomes [6, 0].
std::vector<double> gap_free(const std::vector<double>& p) {
  std::vector<double> out;
  for (std::size_t i = 0; i < p.size(); i += 2) {
    if (i + 1 < p.size()) {
      out.push_back(p[i] + p[i + 1]);
      out.push_back(0.0);
    } else {
      out.push_back(p[i]);
      out.push_back(0.0);
    }
  }
  // Cuts the result back to the length of p, but to no fewer than two entries: [4, 2, 3] gives [6,
  // 0, 3], and [5] gives [5, 0].
  out.resize(std::min(out.size(), std::max<std::size_t>(p.size(), 2)));
  return out;
}

// Reads the left and right widths at p, holding the end values outside the range. The points must
// be in ascending position; an empty list means a factor of 1 on both sides.
std::pair<double, double> profile_at(const std::vector<WidthPoint>& pts, double p) {
  if (pts.empty()) return {1.0, 1.0};
  if (p <= pts.front().position) return {pts.front().left, pts.front().right};
  for (std::size_t k = 1; k < pts.size(); ++k)
    if (pts[k].position >= p) {
      const auto& a = pts[k - 1];
      const auto& b = pts[k];
      // The floor keeps two points at the same position from dividing by zero. Between points at 0
      // and 0.5, p = 0.2 gives u = 0.4.
      const double u = (p - a.position) / std::max(b.position - a.position, 1e-9);
      return {lerpd(a.left, b.left, u), lerpd(a.right, b.right, u)};
    }
  return {pts.back().left, pts.back().right};
}

const Paint& nearer(const Paint& p, const Paint& q, float t) { return t < 0.5f ? p : q; }

// Gives a solid colour the stops and geometry of g. Mixed with g itself, it then has the same kind
// and the same number of stops, so lerp_gradient can pair them by index.
tindrel_color::GradientPaint recoloured(const tindrel_color::GradientPaint& g, const Color& c) {
  tindrel_color::GradientPaint out = g;
  for (auto& s : out.gradient.stops) {
    s.color = c;
    s.opacity = 1.0f;
  }
  return out;
}

}  // namespace

// Two colours of the same model other than RGB are mixed in that model, component by component.
// Any other pair goes through RGB.
Color lerp_color(const Color& a, const Color& b, float t) {
  if (a.model == b.model && a.model != ColorModel::Rgb) {
    Color out = a;
    for (int i = 0; i < a.components(); ++i) out.c[i] = lerpf(a.c[i], b.c[i], t);
    return out;
  }
  return tindrel_color::mix_rgb(a, b, t);
}

namespace blend {

// When one side has no usable dash, its partner is the gap-free form of the other pattern, so the
// gaps open or close gradually. Halfway from [4, 2] to undashed gives [5, 1].
std::optional<Dash> lerp_dash(const std::optional<Dash>& a, const std::optional<Dash>& b, double x) {
  const bool ua = usable(a), ub = usable(b);
  if (!ua && !ub) return std::nullopt;
  std::vector<double> pa, pb;
  double oa, ob;
  bool align;
  if (ua && ub) {
    pa = a->pattern;
    pb = b->pattern;
    oa = a->offset;
    ob = b->offset;
    align = x < 0.5 ? a->align_corners : b->align_corners;
  } else if (ua) {
    pa = a->pattern;
    pb = gap_free(a->pattern);
    oa = ob = a->offset;
    align = a->align_corners;
  } else {
    pa = gap_free(b->pattern);
    pb = b->pattern;
    oa = ob = b->offset;
    align = b->align_corners;
  }
  // An odd pattern swaps dashes and gaps on each repeat, so it is written out twice to get a whole
  // cycle: [3] becomes [3, 3]. The length is taken first because p grows in the loop.
  auto doubled = [](std::vector<double>& p) {
    if (p.size() % 2 == 1) {
      const std::size_t n = p.size();
      for (std::size_t i = 0; i < n; ++i) p.push_back(p[i]);
    }
  };
  doubled(pa);
  doubled(pb);
  const std::size_t na = pa.size(), nb = pb.size();
  // Both patterns repeat up to their common cycle, so lengths 4 and 6 give 12 entries. The cap
  // limits longer cycles, such as 24 for lengths 8 and 6.
  const std::size_t n = std::min<std::size_t>(std::lcm(na, nb), 12);
  Dash out;
  for (std::size_t i = 0; i < n; ++i) out.pattern.push_back(lerpd(pa[i % na], pb[i % nb], x));
  out.offset = lerpd(oa, ob, x);
  out.align_corners = align;
  return out;
}

std::optional<WidthProfile> lerp_profile(const std::optional<WidthProfile>& a, const std::optional<WidthProfile>& b,
                                         double x) {
  if (!a && !b) return std::nullopt;
  const WidthProfile flat{{{0, 1, 1}, {1, 1, 1}}};
  const auto& pa = a ? a->points : flat.points;
  const auto& pb = b ? b->points : flat.points;
  std::vector<double> pos;
  // Gathers the positions of both profiles, so that no width point of either side is lost.
  // Non-finite ones are left out because NaN would break the ordering that sort needs.
  for (const auto* list : {&pa, &pb})
    for (const auto& p : *list)
      if (std::isfinite(p.position)) pos.push_back(p.position);
  std::sort(pos.begin(), pos.end());
  std::vector<double> kept;
  for (double p : pos)
    if (kept.empty() || !(std::abs(p - kept.back()) <= 1e-6)) kept.push_back(p);
  WidthProfile out;
  for (double p : kept) {
    const auto fa = profile_at(pa, p), fb = profile_at(pb, p);
    out.points.push_back({p, lerpd(fa.first, fb.first, x), lerpd(fa.second, fb.second, x)});
  }
  return out;
}

// Fields not written here keep what s already held, so the caller must fill s first;
// lerp_appearance passes a layer copied from one of the two sides.
void lerp_stroke_layer(StrokeLayer& s, const StrokeLayer& a, const StrokeLayer& b, double x) {
  const float t = static_cast<float>(x);
  s.paint = lerp_paint(a.paint, b.paint, t);
  s.opacity = lerpf(a.opacity, b.opacity, t);
  s.width = lerpd(a.width, b.width, x);
  s.miter_limit = lerpd(a.miter_limit, b.miter_limit, x);
  for (int i = 0; i < 2; ++i) s.arrow_scale[i] = lerpd(a.arrow_scale[i], b.arrow_scale[i], x);
  s.dash = lerp_dash(a.dash, b.dash, x);
  s.profile = lerp_profile(a.profile, b.profile, x);
}

Appearance lerp_appearance(const Appearance& a, const Appearance& b, double x) {
  const float t = static_cast<float>(x);
  // Starting from the nearer side settles everything that is not mixed below.
  Appearance r = x < 0.5 ? a : b;
  // Layers can be mixed in place only if both stacks have the same length and the same layer type
  // at each index. The std::get calls below rely on this.
  bool matched = a.items.size() == b.items.size();
  for (std::size_t i = 0; matched && i < a.items.size(); ++i)
    if (a.items[i].index() != b.items[i].index()) matched = false;
  if (matched) {
    for (std::size_t i = 0; i < r.items.size(); ++i) {
      if (auto* f = std::get_if<FillLayer>(&r.items[i])) {
        const auto& fa = std::get<FillLayer>(a.items[i]);
        const auto& fb = std::get<FillLayer>(b.items[i]);
        f->paint = lerp_paint(fa.paint, fb.paint, t);
        f->opacity = lerpf(fa.opacity, fb.opacity, t);
      } else {
        lerp_stroke_layer(std::get<StrokeLayer>(r.items[i]), std::get<StrokeLayer>(a.items[i]),
                          std::get<StrokeLayer>(b.items[i]), x);
      }
    }
    return r;
  }
  // The stacks differ, so only the last fill and last stroke are mixed; the other layers stay as
  // the nearer side has them.
  const Paint pa = appearance::last_fill_paint(a), pb = appearance::last_fill_paint(b);
  const bool none_a = std::holds_alternative<tindrel_color::NoPaint>(pa);
  const bool none_b = std::holds_alternative<tindrel_color::NoPaint>(pb);
  if (!none_a || !none_b) appearance::set_fill_paint(r, lerp_paint(pa, pb, t));
  const Paint sa = appearance::last_stroke_paint(a), sb = appearance::last_stroke_paint(b);
  if (std::holds_alternative<tindrel_color::NoPaint>(sa) && std::holds_alternative<tindrel_color::NoPaint>(sb)) return r;
  appearance::set_stroke_paint(r, lerp_paint(sa, sb, t));
  const StrokeLayer* ta = appearance::last_stroke(a);
  const StrokeLayer* tb = appearance::last_stroke(b);
  // A missing or unpainted stroke counts as width 0, so a stroke grows out of nothing: from none
  // to width 4, x = 0.25 gives 1.
  const double wa = ta && !std::holds_alternative<tindrel_color::NoPaint>(ta->paint) ? ta->width : 0.0;
  const double wb = tb && !std::holds_alternative<tindrel_color::NoPaint>(tb->paint) ? tb->width : 0.0;
  StrokeLayer* top = appearance::last_stroke(r);
  if (ta && tb) lerp_stroke_layer(*top, *ta, *tb, x);
  // Has to follow lerp_stroke_layer, which mixes the stored widths even where a stroke has no
  // paint.
  top->width = wa + (wb - wa) * x;
  return r;
}

Paint lerp_paint(const Paint& p, const Paint& q, float t) {
  using tindrel_color::SolidPaint;
  const auto* sp = std::get_if<SolidPaint>(&p);
  const auto* sq = std::get_if<SolidPaint>(&q);
  const auto* gp = std::get_if<GradientPaint>(&p);
  const auto* gq = std::get_if<GradientPaint>(&q);
  if (sp && sq) return SolidPaint{lerp_color(sp->color, sq->color, t), std::nullopt, 1.0f};
  if (gp && gq) {
    if (auto g = lerp_gradient(*gp, *gq, t)) return *g;
    return nearer(p, q, t);
  }
  if (sp && gq) {
    if (auto g = lerp_gradient(recoloured(*gq, sp->color), *gq, t)) return *g;
    return *gq;
  }
  if (gp && sq) {
    if (auto g = lerp_gradient(*gp, recoloured(*gp, sq->color), t)) return *g;
    return *gp;
  }
  // Pairs such as no paint against a solid have nothing to mix and switch at one half.
  return nearer(p, q, t);
}

std::optional<GradientPaint> lerp_gradient(const GradientPaint& g, const GradientPaint& h, float t) {
  if (g.gradient.kind != h.gradient.kind) return std::nullopt;
  std::vector<GradientStop> s1 = g.gradient.stops, s2 = h.gradient.stops;
  if (s1.size() != s2.size()) {
    if (s1.empty() || s2.empty()) return std::nullopt;
    std::vector<float> pos;
    for (const auto* list : {&g.gradient.stops, &h.gradient.stops})
      for (std::size_t i = 0; i < list->size(); ++i) {
        const auto& s = (*list)[i];
        pos.push_back(s.offset);
        // An off-centre midpoint gets a position of its own, because the resampled stops have
        // centred midpoints and would lose the bend. Stops at 0 and 1 with midpoint 0.25 add 0.25.
        if (i + 1 < list->size() && std::abs(s.midpoint - 0.5f) > 0.001f)
          pos.push_back(s.offset + s.midpoint * ((*list)[i + 1].offset - s.offset));
      }
    std::vector<float> finite;
    for (float p : pos)
      if (std::isfinite(p)) finite.push_back(p);
    std::sort(finite.begin(), finite.end());
    std::vector<float> kept;
    for (float p : finite)
      if (kept.empty() || !(std::abs(p - kept.back()) <= 1e-4f)) kept.push_back(p);
    // Both sides are sampled at the same positions, so the two lists have equal length for the
    // loop below.
    s1 = resample_stops(g, kept);
    s2 = resample_stops(h, kept);
  }
  std::vector<GradientStop> stops;
  for (std::size_t i = 0; i < s1.size(); ++i) {
    GradientStop s;
    s.color = lerp_color(s1[i].color, s2[i].color, t);
    s.offset = lerpf(s1[i].offset, s2[i].offset, t);
    s.opacity = lerpf(s1[i].opacity, s2[i].opacity, t);
    s.midpoint = lerpf(s1[i].midpoint, s2[i].midpoint, t);
    s.tint = 1.0f;
    stops.push_back(std::move(s));
  }
  GradientPaint out = t < 0.5f ? g : h;
  out.gradient.stops = std::move(stops);
  out.angle = lerpd(g.angle, h.angle, t);
  // The copy brought along the nearer gradient's swatch, but the stops are now a mixture.
  out.swatch.reset();
  if (!g.geom || !h.geom) {
    out.geom.reset();
  } else {
    tindrel_color::GradientGeom geom;
    geom.start = g.geom->start.lerp(h.geom->start, t);
    geom.end = g.geom->end.lerp(h.geom->end, t);
    geom.aspect = lerpd(g.geom->aspect, h.geom->aspect, t);
    // A side without a focal point uses its start point, so the focal point moves out from there.
    // If neither has one, none is set.
    if (g.geom->focal || h.geom->focal)
      geom.focal = g.geom->focal.value_or(g.geom->start).lerp(h.geom->focal.value_or(h.geom->start), t);
    out.geom = geom;
  }
  return out;
}

std::vector<GradientStop> resample_stops(const GradientPaint& g, const std::vector<float>& positions) {
  std::vector<GradientStop> out;
  for (float u : positions) {
    GradientStop s;
    s.offset = u;
    auto [c, o] = stop_at(g.gradient.stops, u);
    s.color = c;
    s.opacity = o;
    s.midpoint = 0.5f;
    s.tint = 1.0f;
    out.push_back(std::move(s));
  }
  return out;
}

// Expects stops in ascending offset. Outside them the end stops hold, and an empty list gives
// opaque black.
std::pair<Color, float> stop_at(const std::vector<GradientStop>& stops, float u) {
  if (stops.empty()) return {Color::rgb(0, 0, 0), 1.0f};
  if (u <= stops.front().offset) return {stops.front().color, stops.front().opacity};
  for (std::size_t i = 1; i < stops.size(); ++i) {
    const auto& S = stops[i - 1];
    const auto& N = stops[i];
    if (u <= N.offset) {
      const float m = std::clamp(S.midpoint, 0.01f, 0.99f);
      const float s = (u - S.offset) / std::max(N.offset - S.offset, 1e-6f);
      // Bends the fraction so that the halfway mix falls on the midpoint. With m = 0.25, s = 0.125
      // gives 0.25, s = 0.25 gives 0.5 and s = 0.625 gives 0.75. The clamp on m keeps both
      // divisors above zero.
      const float e = m > s ? s * 0.5f / m : (s - m) * 0.5f / (1.0f - m) + 0.5f;
      return {lerp_color(S.color, N.color, e), S.opacity + (N.opacity - S.opacity) * e};
    }
  }
  return {stops.back().color, stops.back().opacity};
}

}  // namespace blend
}  // namespace tindrel_doc
