/*
 * Spreads line segments over one-pixel cells, then answers nearest-point queries by searching
 * cells in square rings around the query. build must run first, since nearest relies on the
 * origin, dimensions and cell lists it derives; queries change none of them. Both turn coordinates
 * into cell indices with the same saturating floor. Two small helpers for picking values and
 * indices out of arrays sit alongside.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "tracer/scrivet-trace/centerline.hpp"
#include "tracer/scrivet-trace/scan_closures.hpp"

namespace scrivet_trace::centerline {
namespace {

// Casting a double outside the integer's range is undefined, so such values stick at the limits
// and NaN becomes 0. The upper test uses >= because the maximum rounds up to 2^63 as a double,
// which itself no longer fits.
std::ptrdiff_t sat_floor(double v) {
  if (std::isnan(v)) return 0;
  const double f = std::floor(v);
  if (f <= static_cast<double>(std::numeric_limits<std::ptrdiff_t>::min())) return std::numeric_limits<std::ptrdiff_t>::min();
  if (f >= static_cast<double>(std::numeric_limits<std::ptrdiff_t>::max())) return std::numeric_limits<std::ptrdiff_t>::max();
  return static_cast<std::ptrdiff_t>(f);
}

}  // namespace

BoundaryGrid BoundaryGrid::build(std::vector<BoundarySegment> segments) {
  BoundaryGrid g;
  g.segments = std::move(segments);
  if (g.segments.empty()) return g;
  double minx = std::numeric_limits<double>::infinity(), miny = minx;
  double maxx = -minx, maxy = -minx;
  auto take = [&](Point p) {
    if (!std::isnan(p.x)) {
      minx = std::min(minx, p.x);
      maxx = std::max(maxx, p.x);
    }
    if (!std::isnan(p.y)) {
      miny = std::min(miny, p.y);
      maxy = std::max(maxy, p.y);
    }
  };
  for (const auto& s : g.segments) {
    take(s.a);
    take(s.b);
  }
  if (!std::isfinite(minx)) minx = maxx = 0;
  if (!std::isfinite(miny)) miny = maxy = 0;
  // The one-pixel margin puts the smallest coordinate at offset 1. For x from 2 to 5.5 the origin
  // is 1, the extent 4.5, and the count ceil(4.5) + 2 = 7 columns.
  g.origin_x = minx - 1;
  g.origin_y = miny - 1;
  auto count = [](double extent) {
    const double c = std::ceil(extent);
    const std::size_t base = c > 0 ? static_cast<std::size_t>(c) : 0;
    return std::max<std::size_t>(base + 2, 1);
  };
  g.columns = count(maxx - g.origin_x);
  g.rows = count(maxy - g.origin_y);
  g.cells.assign(g.columns * g.rows, {});
  auto clampi = [](std::ptrdiff_t v, std::size_t n) {
    return static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(v, 0, static_cast<std::ptrdiff_t>(n) - 1));
  };
  // Each segment is listed in all cells of its bounding box, a superset of those it crosses. The
  // early stop in nearest depends on no crossed cell being left out.
  for (std::size_t i = 0; i < g.segments.size(); ++i) {
    const auto& s = g.segments[i];
    const std::size_t c0 = clampi(sat_floor(std::min(s.a.x, s.b.x) - g.origin_x), g.columns);
    const std::size_t c1 = clampi(sat_floor(std::max(s.a.x, s.b.x) - g.origin_x), g.columns);
    const std::size_t r0 = clampi(sat_floor(std::min(s.a.y, s.b.y) - g.origin_y), g.rows);
    const std::size_t r1 = clampi(sat_floor(std::max(s.a.y, s.b.y) - g.origin_y), g.rows);
    for (std::size_t r = r0; r <= r1; ++r)
      for (std::size_t c = c0; c <= c1; ++c) g.cells[r * g.columns + c].push_back(static_cast<std::uint32_t>(i));
  }
  return g;
}

BoundaryHit BoundaryGrid::nearest(double x, double y) const {
  BoundaryHit best{std::numeric_limits<double>::infinity(), {x, y}};
  if (segments.empty()) return best;
  const std::ptrdiff_t v = sat_floor(x - origin_x), u = sat_floor(y - origin_y);
  const auto cols = static_cast<std::ptrdiff_t>(columns), rws = static_cast<std::ptrdiff_t>(rows);
  auto visit = [&](std::ptrdiff_t r, std::ptrdiff_t c) {
    for (const std::uint32_t idx : cells[static_cast<std::size_t>(r * cols + c)]) {
      const auto& s = segments[idx];
      const double dx = s.b.x - s.a.x, dy = s.b.y - s.a.y;
      const double dd = dx * dx + dy * dy;
      Point cand = s.a;
      // Near-zero-length segments keep endpoint a, avoiding a division by almost zero. Otherwise t
      // is the clamped projection: for (0,0)-(4,0) and query (1,2), t = 4/16 = 0.25, giving (1,0)
      // at distance 2.
      if (dd > 1e-24) {
        const double t = std::clamp(((x - s.a.x) * dx + (y - s.a.y) * dy) / dd, 0.0, 1.0);
        cand = {s.a.x + t * dx, s.a.y + t * dy};
      }
      const double d = std::hypot(x - cand.x, y - cand.y);
      // The strict comparison keeps the first hit on ties, so visiting order decides between
      // equally near segments.
      if (d < best.distance) best = {d, cand};
    }
  };
  const std::ptrdiff_t last = std::max(cols, rws) + 1;
  for (std::ptrdiff_t i = 0; i <= last; ++i) {
    // Saturating ring bounds: a query far away may sit at the ends of the index range.
    const std::ptrdiff_t rlo = std::max<std::ptrdiff_t>(u > std::numeric_limits<std::ptrdiff_t>::min() + i ? u - i : 0, 0);
    const std::ptrdiff_t rhi = std::min<std::ptrdiff_t>(rws - 1, u < std::numeric_limits<std::ptrdiff_t>::max() - i ? u + i : rws - 1);
    for (std::ptrdiff_t r = rlo; r <= rhi; ++r) {
      // The ring's top and bottom rows are scanned across; rows between them add just their two
      // side cells, as inner cells belong to earlier rings.
      const bool edge_row = (r - u == i) || (u - r == i);
      if (edge_row) {
        const std::ptrdiff_t clo = std::max<std::ptrdiff_t>(v > std::numeric_limits<std::ptrdiff_t>::min() + i ? v - i : 0, 0);
        const std::ptrdiff_t chi = std::min<std::ptrdiff_t>(cols - 1, v < std::numeric_limits<std::ptrdiff_t>::max() - i ? v + i : cols - 1);
        for (std::ptrdiff_t c = clo; c <= chi; ++c) visit(r, c);
      } else {
        if (v > std::numeric_limits<std::ptrdiff_t>::min() + i && v - i >= 0 && v - i < cols) visit(r, v - i);
        if (i > 0 && v < std::numeric_limits<std::ptrdiff_t>::max() - i && v + i >= 0 && v + i < cols) visit(r, v + i);
      }
    }
    // After ring i, anything in an unvisited cell is at least i away, so a hit within i cannot be
    // beaten. A hit at 1.4 found in ring 1 still needs ring 2.
    if (std::isfinite(best.distance) && best.distance <= static_cast<double>(i)) break;
  }
  return best;
}

// Keeps the order and duplicates of indices: values {5,7,9} with {2,0,2} give {9,5,9}. Indices are
// not range-checked, so each must be below values.size().
std::vector<double> gather_at(std::span<const double> values, std::span<const std::size_t> indices) {
  std::vector<double> out;
  out.reserve(indices.size());
  for (const auto i : indices) out.push_back(values[i]);
  return out;
}

std::vector<std::size_t> interior_indices(std::span<const double> cumulative, double margin, double total) {
  return inner_points(cumulative, margin, total, 0, cumulative.size());
}

}  // namespace scrivet_trace::centerline
