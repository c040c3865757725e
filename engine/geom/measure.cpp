/*
 * Breaks curve paths into drawn segments and contour ranges, and finds positions and directions by
 * distance travelled. Measuring lays the segments end to end, each with its starting distance and
 * length. Sampling then searches those starts for the segment holding a distance and inverts its
 * arc length to get a curve parameter. The tangent and corner queries work on single segments and
 * need no measuring first.
 */
#include "engine/geom/measure.hpp"

#include <cmath>

namespace tindrel_geom::path {
namespace {
constexpr double kMeasureAccuracy = 1e-4;
// Negated so that a NaN length also counts as small.
bool small(Point d) { return !(d.hypot() > 1e-9); }
}  // namespace

std::vector<CurveSegment> segments(const CurveElement* first, const CurveElement* last) {
  std::vector<CurveSegment> out;
  walk_segments(first, last, [&](const CurveSegment& s) { out.push_back(s); });
  return out;
}

std::vector<CurveSegment> segments(const CurvePath& c) { return segments(c.data(), c.data() + c.size()); }

// Ranges index elements and include the close-path: move, line, close, move, line gives [0, 3)
// closed and [3, 5) open. A lone move-to is dropped at the end.
std::vector<SubPathRange> subpath_ranges(const CurvePath& c) {
  std::vector<SubPathRange> all;
  std::size_t start = 0;
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (c[i].kind == ElemKind::MoveTo && i > start) {
      all.push_back({start, i, false});
      start = i;
    } else if (c[i].kind == ElemKind::ClosePath) {
      all.push_back({start, i + 1, true});
      start = i + 1;
    }
  }
  if (start < c.size()) all.push_back({start, c.size(), false});
  std::vector<SubPathRange> kept;
  for (const SubPathRange& r : all)
    if (r.end >= r.start + 2) kept.push_back(r);
  return kept;
}

Point segment_tangent(const CurveSegment& s, double t) {
  Point d;
  const auto& p = s.p;
  switch (s.kind) {
    case SegKind::Line: d = p[1] - p[0]; break;
    case SegKind::Quad:
      d = 2.0 * (1.0 - t) * (p[1] - p[0]) + 2.0 * t * (p[2] - p[1]);
      if (small(d)) d = p[2] - p[0];
      break;
    case SegKind::Cubic:
      d = 3.0 * (1.0 - t) * (1.0 - t) * (p[1] - p[0]) + 6.0 * (1.0 - t) * t * (p[2] - p[1]) +
          3.0 * t * t * (p[3] - p[2]);
      if (small(d)) {
        // A handle lying on its end point makes the derivative vanish there, so the chord to the
        // next distinct control point gives the direction.
        d = t < 0.5 ? p[2] - p[0] : p[3] - p[1];
        if (small(d)) {
          d = p[3] - p[0];
          if (small(d)) d = {0.0, 0.0};
        }
      }
      break;
  }
  const double len = d.hypot();
  return len > 1e-12 ? d / len : Point{1.0, 0.0};
}

bool is_corner_between(const CurveSegment& a, const CurveSegment& b) {
  // 0.9998 is the cosine of about 1.15 degrees; sharper turns count as corners.
  return !(segment_tangent(a, 1.0).dot(segment_tangent(b, 0.0)) >= 0.9998);
}

MeasuredPath measure_segments(const PathData& p) {
  MeasuredPath m;
  walk_segments(path_data_to_curve_path(p), [&](const CurveSegment& s) {
    const double len = arclen(s, kMeasureAccuracy);
    if (std::isfinite(len) && len > 1e-9) {
      m.segments.push_back({s, m.total, len});
      m.total += len;
    }
  });
  m.closed = path_data_all_closed(p);
  return m;
}

PathSample sample_at(const MeasuredPath& m, double d) {
  if (m.segments.empty()) return {};
  double dd;
  if (m.closed && m.total > 0.0) {
    // Closed paths wrap: with total 10, a distance of -1 becomes 9 and 10 becomes 0.
    dd = std::fmod(d, m.total);
    if (dd < 0.0) dd += m.total;
  } else {
    dd = d < 0.0 ? 0.0 : (d > m.total ? m.total : d);
  }
  // Last segment whose start <= dd (index 0 when none).
  std::size_t lo = 0, hi = m.segments.size();
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (m.segments[mid].start <= dd) lo = mid; else hi = mid;
  }
  const MeasuredSegment& seg = m.segments[lo];
  const double s = std::fmin(dd - seg.start, seg.length);  // fmin drops a NaN operand
  double t;
  if (s <= 0.0) t = 0.0;
  else if (s >= seg.length) t = 1.0;
  else t = inv_arclen(seg.segment, s, kMeasureAccuracy);
  t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
  PathSample out;
  out.point = eval(seg.segment, t);
  // The direction comes from two nearby points, one-sided at the ends, so it survives a zero
  // derivative.
  const double a = std::fmin(t + 1e-4, 1.0), b = std::fmax(t - 1e-4, 0.0);
  const Point v = eval(seg.segment, a) - eval(seg.segment, b);
  const double len = v.hypot();
  out.tangent = len > 1e-12 ? v / len : Point{1.0, 0.0};
  return out;
}

CubicBez sub_path_cubic_segment(const SubPath& sp, std::size_t i) {
  CubicBez c = sub_path_segment(sp, i);
  if (!handle_present(c.p0, c.p1) && !handle_present(c.p3, c.p2)) {
    // With both handles on their anchors, t = 0.25 would reach only 0.156 of the chord; handles at
    // the thirds make progress equal t.
    c.p1 = c.p0 + (c.p3 - c.p0) * 0.3333333333333333;
    c.p2 = c.p0 + (c.p3 - c.p0) * 0.6666666666666666;
  }
  return c;
}

}  // namespace tindrel_geom::path
