/*
 * Works out how far painted strokes extend past their geometry, at two levels of precision. The
 * appearance functions give one distance per stroke layer from its width, profile, cap, join and
 * arrowheads, without looking at a path. The reach functions walk the subpaths of a real path and
 * grow a given box by miter tips, square-cap corners and arrowheads, then unite it with an even
 * margin. Both ignore NaN operands when taking extremes, so one bad number does not spoil the
 * result.
 */
#include "engine/doc/reach.hpp"

#include <cmath>

namespace tindrel_doc {

using tindrel_geom::CurvePath;
using tindrel_geom::CurveSegment;
using tindrel_geom::path::SubPathRange;

namespace {
constexpr double kSqrt2 = 1.4142135623730951;

bool is_none(const Paint& p) { return std::holds_alternative<tindrel_color::NoPaint>(p); }

// max where a NaN operand is ignored.
double max_ignoring_nan(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a > b ? a : b;
}

// Compares just the control points the segment kind uses, with exact equality. A segment whose
// points all coincide has no direction, so its tangent would be useless for caps and joins.
bool degenerate(const CurveSegment& s) {
  const int n = s.kind == tindrel_geom::SegKind::Line ? 2 : s.kind == tindrel_geom::SegKind::Quad ? 3 : 4;
  for (int i = 1; i < n; ++i)
    if (!(s.p[i].x == s.p[0].x && s.p[i].y == s.p[0].y)) return false;
  return true;
}

// A range that ends past the path yields an empty list. With the collapsed segments gone,
// neighbours in the list are the segments that really meet at a corner.
std::vector<CurveSegment> live_segments(const CurvePath& path, const SubPathRange& r) {
  std::vector<CurveSegment> segs =
      r.end <= path.size() ? tindrel_geom::path::segments(path.data() + r.start, path.data() + r.end)
                           : std::vector<CurveSegment>{};
  std::erase_if(segs, degenerate);
  return segs;
}

double min_ignoring_nan(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a < b ? a : b;
}

void grow(Rect& q, Point p) {
  q = {min_ignoring_nan(q.x0, p.x), min_ignoring_nan(q.y0, p.y), max_ignoring_nan(q.x1, p.x),
       max_ignoring_nan(q.y1, p.y)};
}

}  // namespace

namespace appearance {

double stroke_reach(const StrokeLayer& s) {
  const double w = s.width, p = stroke_profile_max_factor(s);
  double e = 0.0;
  switch (s.align) {
    case StrokeAlign::Center: e = w / 2.0 * p; break;
    case StrokeAlign::Outside: e = w * p; break;
    case StrokeAlign::Inside: e = 0.0; break;
  }
  // The half width is a floor even for Inside, because stroke_bounds paints an open inside-aligned
  // subpath centred. Width 10, profile factor 1 and Inside give e = 0 but b = 5; a miter limit of
  // 4 then makes the reach 20.
  const double b = max_ignoring_nan(e, w / 2.0 * p);
  const double cap = s.cap == LineCap::Square ? kSqrt2 : 1.0;
  double join = 1.0;
  if (s.join == LineJoin::Miter) join = std::isnan(s.miter_limit) ? 1.0 : std::max(s.miter_limit, 1.0);
  // The larger factor is enough, not the product, since a cap sits at an end and a join at a
  // corner.
  const double k = std::max(cap, join);
  return max_ignoring_nan(max_ignoring_nan(b * k, arrow_extent(s, 0)), arrow_extent(s, 1));
}

double stroke_list_extent(const Appearance& a) {
  double m = 0.0;
  for (const auto& item : a.items) {
    const auto* s = std::get_if<StrokeLayer>(&item);
    if (!s || !s->visible || is_none(s->paint)) continue;
    const double r = stroke_reach(*s);
    if (r > m) m = r;
  }
  return m;
}

}  // namespace appearance

namespace reach {

std::optional<std::pair<EndFrame, EndFrame>> subpath_end_frames(const CurvePath& path, const SubPathRange& r) {
  const auto segs = live_segments(path, r);
  if (segs.empty()) return std::nullopt;
  const CurveSegment& first = segs.front();
  const CurveSegment& last = segs.back();
  // The tangent follows the path's direction, so it is negated at the start to point outwards.
  return std::pair{EndFrame{first.start(), -tindrel_geom::path::segment_tangent(first, 0.0)},
                   EndFrame{last.end(), tindrel_geom::path::segment_tangent(last, 1.0)}};
}

std::vector<ArrowPoint> arrow_points(const StrokeLayer& s, const CurvePath& path) {
  std::vector<ArrowPoint> out;
  if (s.start_arrow == kNoArrow && s.end_arrow == kNoArrow) return out;
  const auto ranges = tindrel_geom::path::subpath_ranges(path);
  if (ranges.empty()) return out;
  // The start arrow belongs to the first subpath and the end arrow to the last. If that subpath is
  // closed the arrow is dropped, not moved to another one.
  if (s.start_arrow != kNoArrow && !ranges.front().closed)
    if (auto f = subpath_end_frames(path, ranges.front())) out.push_back({f->first, 0});
  if (s.end_arrow != kNoArrow && !ranges.back().closed)
    if (auto f = subpath_end_frames(path, ranges.back())) out.push_back({f->second, 1});
  return out;
}

Rect stroke_bounds(const StrokeLayer& s, const CurvePath& path, const Rect& r) {
  const double w = s.width, p = appearance::stroke_profile_max_factor(s);
  bool dashed = false;
  if (s.cap == LineCap::Square && s.dash && !s.dash->pattern.empty()) {
    bool ok = true, positive = false;
    for (double v : s.dash->pattern) {
      if (!std::isfinite(v) || v < 0.0) ok = false;
      if (v > 0.0) positive = true;
    }
    // A pattern counts when all its entries are finite and not negative and at least one is
    // positive. Square-capped dashes can end anywhere along the path, so the whole margin then
    // grows by the square root of two.
    dashed = ok && positive;
  }
  Rect q = r;
  double m = 0.0;
  for (const SubPathRange& range : tindrel_geom::path::subpath_ranges(path)) {
    double t = w / 2.0;
    if (s.align == StrokeAlign::Inside) {
      if (range.closed) continue;
    } else if (s.align == StrokeAlign::Outside && range.closed) {
      t = w;
    }
    t *= p;
    m = max_ignoring_nan(m, dashed ? t * kSqrt2 : t);
    if (!(t > 0.0)) continue;
    const auto segs = live_segments(path, range);
    if (s.join == LineJoin::Miter && !segs.empty()) {
      // A closed run of n segments has n corners, the last one wrapping to the first; an open run
      // has n - 1. A lone closed segment gets none.
      const std::size_t corners = range.closed && segs.size() > 1 ? segs.size() : segs.size() - 1;
      for (std::size_t i = 0; i < corners; ++i) {
        const CurveSegment& a = segs[i];
        const CurveSegment& b = segs[(i + 1) % segs.size()];
        const Point d1 = tindrel_geom::path::segment_tangent(a, 1.0);
        const Point d2 = tindrel_geom::path::segment_tangent(b, 0.0);
        const double c = d1.dot(d2);
        if (c >= 0.9998) continue;
        // By the half-angle formula f is the cosine of half the turn, and the tip lies t / f from
        // the corner. A right-angle turn has c = 0 and f = 0.707, so t = 5 puts the tip 7.07 away,
        // on the outer side where d1 - d2 points. A limit below 1 / f means no tip.
        const double f = std::sqrt(std::max((c + 1.0) / 2.0, 0.0));
        if (s.miter_limit * f < 1.0) continue;
        const Point diff = d1 - d2;
        const double len = diff.hypot();
        const Point u = len > 1e-12 ? diff / len : Point{1.0, 0.0};
        grow(q, a.end() + u * (t / f));
      }
    }
    if (s.cap == LineCap::Square && !range.closed && !segs.empty()) {
      const EndFrame frames[2] = {{segs.front().start(), -tindrel_geom::path::segment_tangent(segs.front(), 0.0)},
                                  {segs.back().end(), tindrel_geom::path::segment_tangent(segs.back(), 1.0)}};
      for (const EndFrame& fr : frames) {
        const Point h = fr.point + fr.dir * t;
        const Point n = Point{-fr.dir.y, fr.dir.x} * t;
        grow(q, h + n);
        grow(q, h - n);
      }
    }
  }
  for (const ArrowPoint& a : arrow_points(s, path)) {
    const double ext = appearance::arrow_extent(s, a.end);
    grow(q, a.frame.point - Point{ext, ext});
    grow(q, a.frame.point + Point{ext, ext});
  }
  // The margin m is added to the original box, not to q, so tips and arrowheads are not widened a
  // second time.
  return {min_ignoring_nan(q.x0, r.x0 - m), min_ignoring_nan(q.y0, r.y0 - m), max_ignoring_nan(q.x1, r.x1 + m),
          max_ignoring_nan(q.y1, r.y1 + m)};
}

}  // namespace reach
}  // namespace tindrel_doc
