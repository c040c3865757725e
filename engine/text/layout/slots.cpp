/*
 * Works out which horizontal stretches of a text cell are free at one height or over a whole band.
 * The band query samples five heights; each sample starts from the cell's width or the frame's
 * scanline crossings and then applies the obstacles in order, cutting them out or keeping only
 * what they cover. Obstacle intervals are sorted and merged before that, because the subtraction
 * walks its cuts from left to right. Nothing is kept between calls.
 */
#include "engine/text/layout/slots.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/geom/curve.hpp"

namespace tindrel_text::layout {
namespace {

// Intervals that merely touch give nothing: [0, 5] and [5, 9] yield lo = hi = 5, which fails the
// test below.
std::vector<Interval> intersect(const std::vector<Interval>& a, const std::vector<Interval>& b) {
  std::vector<Interval> out;
  for (const auto& p : a)
    for (const auto& q : b) {
      const double lo = std::max(p.x0, q.x0), hi = std::min(p.x1, q.x1);
      if (hi > lo) out.push_back({lo, hi});
    }
  return out;
}

double obstacle_offset(const WrapObstacle& o) { return o.offset > 0 ? o.offset : 0; }

std::vector<Interval> merged(std::vector<Interval> all) {
  std::stable_sort(all.begin(), all.end(), [](const Interval& a, const Interval& b) { return a.x0 < b.x0; });
  std::vector<Interval> out;
  for (const auto& iv : all) {
    // Touching intervals join, so {0, 4} and {4, 6} become {0, 6}. The max keeps the longer end
    // when one lies inside the other, as {2, 3} does in {0, 10}.
    if (!out.empty() && iv.x0 <= out.back().x1) out.back().x1 = std::max(out.back().x1, iv.x1);
    else out.push_back(iv);
  }
  return out;
}

// `cut` must be sorted and disjoint. With base {0, 10} and cuts {2, 4} and {6, 12}, the pieces are
// {0, 2} and {4, 6}; `from` ends at 12, so no tail is added.
std::vector<Interval> subtract(const std::vector<Interval>& base, const std::vector<Interval>& cut) {
  std::vector<Interval> out;
  for (const auto& b : base) {
    double from = b.x0;
    for (const auto& c : cut) {
      if (c.x1 <= b.x0 || c.x0 >= b.x1) continue;
      if (c.x0 > from) out.push_back({from, c.x0});
      from = std::max(from, c.x1);
    }
    if (b.x1 > from) out.push_back({from, b.x1});
  }
  return out;
}

}  // namespace

std::vector<Interval> obstacle_intervals(const WrapObstacle& o, std::span<const double> heights) {
  const double g = obstacle_offset(o);
  std::vector<Interval> out;
  out.reserve(4);
  for (double h : heights)
    for (const auto& iv : scanline_intervals(o.polygons, h)) out.push_back({iv.x0 - g, iv.x1 + g});
  return out;
}

std::vector<Polygon> path_to_polygons(const tindrel_geom::path::PathData& path) {
  std::vector<Polygon> out;
  for (auto& pl : tindrel_geom::flatten(tindrel_geom::path::path_data_to_curve_path(path), 0.1))
    if (pl.points.size() >= 3) out.push_back(std::move(pl.points));
  return out;
}

bool polygons_are_rect(const std::vector<Polygon>& polygons, const tindrel_geom::Rect& frame_box) {
  if (polygons.size() != 1) return false;
  const Polygon& p = polygons[0];
  double twice = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const auto& a = p[i];
    const auto& b = p[(i + 1) % p.size()];
    // Shoelace sum: twice the signed area, whose sign depends on the winding and is dropped below.
    twice += a.x * b.y - b.x * a.y;
  }
  // Against the frame's own box: a subpath too small to give a polygon still widens the cells.
  const double box = (frame_box.x1 - frame_box.x0) * (frame_box.y1 - frame_box.y0);
  return std::fabs(std::fabs(twice) / 2 - box) <= box * 1e-6 + 1e-9;
}

std::vector<Interval> scanline_intervals(const std::vector<Polygon>& polygons, double y) {
  std::vector<double> xs;
  for (const auto& poly : polygons)
    for (std::size_t i = 0; i < poly.size(); ++i) {
      const auto& a = poly[i];
      const auto& b = poly[(i + 1) % poly.size()];
      // An edge counts when exactly one end is at or below y, so a horizontal edge is skipped and
      // b.y - a.y is nonzero here. A vertex where the outline passes through y is counted once,
      // not twice.
      if ((y >= a.y) != (y >= b.y)) xs.push_back(a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y));
    }
  std::sort(xs.begin(), xs.end());
  std::vector<Interval> out;
  for (std::size_t i = 0; i + 1 < xs.size(); i += 2) out.push_back({xs[i], xs[i + 1]});
  return out;
}

std::vector<Interval> intervals_at(const TextRegion& r, double y) {
  std::vector<Interval> base = r.polygons.empty() || r.is_rect ? std::vector<Interval>{{r.x0, r.x1}}
                                                               : scanline_intervals(r.polygons, y);
  for (const auto& o : r.obstacles) {
    // Sampled over its offset and widened by it, then merged.
    const double g = obstacle_offset(o);
    // The offset reaches up and down as well as sideways, so heights within g of y are looked at
    // too.
    const auto m = g > 0 ? merged(obstacle_intervals(o, std::array{y - g, y - g / 2, y, y + g / 2, y + g}))
                         : merged(obstacle_intervals(o, std::array{y}));
    base = o.invert ? intersect(base, m) : subtract(base, m);
  }
  return base;
}

std::vector<std::vector<Interval>> row_sample_intervals(const TextRegion& r, double top, double bottom, std::size_t count,
                                                        std::size_t first, std::size_t end) {
  // Infinite bounds make the clamp below a no-op for plain cells.
  double lo = -INFINITY, hi = INFINITY;
  if (!r.polygons.empty() && !r.is_rect) {
    double y0 = INFINITY, y1 = -INFINITY;
    for (const auto& p : r.polygons)
      for (const auto& q : p) y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
    // A box too flat to clamp into leaves the samples where they are.
    if (y1 - y0 > 0.0002) lo = y0 + 0.0001, hi = y1 - 0.0001;
  }
  std::vector<std::vector<Interval>> out;
  out.reserve(end > first ? end - first : 0);
  const double gaps = count > 1 ? static_cast<double>(count - 1) : 1.0;
  // Five samples from 0 to 8 fall at 0, 2, 4, 6 and 8.
  for (std::size_t i = first; i < end; ++i)
    out.push_back(intervals_at(r, std::clamp(top + static_cast<double>(i) * (bottom - top) / gaps, lo, hi)));
  return out;
}

std::vector<Interval> band_intervals(const TextRegion& r, double top, double bottom) {
  const bool plain = r.polygons.empty() || r.is_rect;
  if (plain && r.obstacles.empty()) {
    const double a = r.x0 + r.inset, b = r.x1 - r.inset;
    if (b > a) return {{a, b}};
    return {};
  }
  const auto samples = row_sample_intervals(r, top, bottom, 5, 0, 5);
  std::vector<Interval> free = samples[2];
  for (int k : {0, 1, 3, 4}) free = intersect(free, samples[k]);
  std::vector<Interval> out;
  for (const auto& iv : free) {
    // The polygons span the whole frame, so the result is clipped to this cell before the inset is
    // taken off.
    const double a = std::max(iv.x0, r.x0) + r.inset, b = std::min(iv.x1, r.x1) - r.inset;
    if (b > a) out.push_back({a, b});
  }
  return out;
}

}  // namespace tindrel_text::layout
