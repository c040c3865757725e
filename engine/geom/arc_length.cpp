/*
 * Turns the first contour of a path into a polyline with running lengths, then finds the point and
 * direction at a given distance along it. Points and lengths grow in step, one entry each per kept
 * point, and point_at relies on that pairing and on the lengths being in rising order.
 */
#include "engine/geom/arc_length.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

namespace tindrel_geom::path {

std::optional<ArcLengthTable> arc_length_table(const PathData& path) {
  if (path.subpaths.empty()) return std::nullopt;
  const SubPath& sp = path.subpaths.front();
  const std::size_t n = sp.anchors.size();
  const std::size_t segs = n < 2 ? 0 : (sp.closed ? n : n - 1);
  ArcLengthTable t;
  t.closed = sp.closed;
  auto add = [&](Point p) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
    // Each flattened segment repeats the end of the one before, and this test drops the repeat, so
    // neighbouring points stay more than 1e-9 apart.
    if (!t.points.empty() && !(distance(t.points.back(), p) > 1e-9)) return;
    t.lengths.push_back(t.points.empty() ? 0.0 : t.lengths.back() + distance(t.points.back(), p));
    t.points.push_back(p);
  };
  for (std::size_t s = 0; s < segs; ++s) {
    // Stored before the segment is added, so this is the length at its start anchor. The last
    // anchor of an open contour gets its entry after the loop.
    t.anchor_lengths.push_back(t.total());
    const Anchor& a = sp.anchors[s];
    const Anchor& b = sp.anchors[(s + 1) % n];
    CurvePath c{CurveElement::move_to(a.point)};
    if (distance(a.out, a.point) <= 1e-9 && distance(b.in, b.point) <= 1e-9)
      c.push_back(CurveElement::line_to(b.point));
    else
      c.push_back(CurveElement::cubic_to(a.out, b.in, b.point));
    for (const auto& pl : flatten(c, 0.1))
      for (Point p : pl.points) add(p);
  }
  if (!sp.closed) t.anchor_lengths.push_back(t.total());
  if (t.points.size() < 2) return std::nullopt;
  return t;
}

std::pair<Point, double> ArcLengthTable::point_at(double length) const {
  const double s = std::isfinite(length) ? std::clamp(length, 0.0, total()) : 0.0;
  const auto it = std::lower_bound(lengths.begin(), lengths.end(), s,
                                   [](double a, double b) { return std::strong_order(a, b) < 0; });
  std::size_t i;
  if (it != lengths.end() && std::strong_order(*it, s) == 0) i = static_cast<std::size_t>(it - lengths.begin());
  else i = it == lengths.begin() ? 0 : static_cast<std::size_t>(it - lengths.begin()) - 1;
  // The end of the table uses the last piece. With lengths 0, 10, 25, a length of 16 falls in
  // piece 1 at 6 / 15 = 0.4, and 25 is moved from index 2 to piece 1 at 1.0.
  i = points.size() < 2 ? 0 : std::min(i, points.size() - 2);
  if (i + 1 < points.size() && i + 1 < lengths.size()) {
    const double f = std::clamp((s - lengths[i]) / std::max(lengths[i + 1] - lengths[i], 1e-12), 0.0, 1.0);
    const Point d = points[i + 1] - points[i];
    return {points[i] + d * f, std::atan2(d.y, d.x)};
  }
  return {points.empty() ? Point{} : points.front(), 0.0};
}

}  // namespace tindrel_geom::path
