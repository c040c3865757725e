/*
 * Draws a shape as one continuous hatching line and can outline that line into a filled path.
 * scribble_line turns the shape so that the hatch lines lie level, cuts it with evenly spaced scan
 * lines, joins the jittered spans in alternating directions and turns the result back. scribble
 * calls it and gives the line its width and round ends. The jitter depends only on the seed
 * parameter and the line's index, so the same input gives the same drawing.
 */
#include "engine/effects/scribble.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/effects/params.hpp"
#include "engine/effects/polylines.hpp"
#include "engine/pathops/arrowheads.hpp"
#include "engine/pathops/offset.hpp"

namespace tindrel_effects {

namespace {

using tindrel_geom::Affine;
using tindrel_geom::Point;
using tindrel_geom::path::Anchor;
using tindrel_geom::path::PathData;

constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t kLineMix = 0xBF58476D1CE4E5B9ull;
constexpr std::uint64_t kSalts[4] = {0x3ull, 0x94D049BB133111E8ull, 0x29A09376266223D5ull, 0xBE70DD31399335C2ull};
constexpr std::size_t kMaxLines = 2000;

// One SplitMix64 step from `state`, its top 53 bits mapped to -1..1.
double splitmix_signed(std::uint64_t state) {
  std::uint64_t z = state + kGolden;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  // This folds SplitMix64's last step, z ^ (z >> 31), into the shift by 11 that leaves 53 bits. A
  // double holds 53 bits exactly, so nothing is rounded: v = 2^52 maps to 0, and 1 itself is never
  // reached.
  const std::uint64_t v = (z >> 11) ^ (z >> 42);
  return static_cast<double>(v) * 0x1p-53 * 2.0 - 1.0;
}

// The sign and fraction are ignored, so -7.9 and 7 give the same seed. NaN and values from 2^64 up
// take the all-ones seed, because casting them would be undefined.
std::uint64_t seed_of(double s) {
  const double a = std::fabs(s);
  if (!(a < 18446744073709551616.0)) return ~std::uint64_t{0};
  return static_cast<std::uint64_t>(a);
}

// The total order of doubles as an integer key.
std::int64_t order_key(double d) {
  const auto b = std::bit_cast<std::int64_t>(d);
  // Negative doubles grow in magnitude as their bits grow, so the lower 63 bits are flipped to
  // reverse them. -0.0 gets key -1 and 0.0 gets key 0. Unlike <, this order stays consistent for
  // std::sort even with a NaN.
  return b < 0 ? b ^ 0x7FFFFFFFFFFFFFFFll : b;
}

}  // namespace

namespace util {

std::vector<Anchor> smooth_anchors(std::span<const Point> p, bool closed, double t, std::size_t start,
                                   std::size_t end, std::size_t n) {
  std::vector<Anchor> out;
  if (end <= start || n == 0 || n > p.size()) return out;
  out.reserve(end - start);
  for (std::size_t i = start; i < end && i < n; ++i) {
    // At the ends of an open line the point stands in for its missing neighbour, which makes the
    // handle there shorter but keeps it pointing along the line.
    const Point prev = i > 0 ? p[i - 1] : (closed ? p[n - 1] : p[0]);
    const Point next = i + 1 != n ? p[i + 1] : (closed ? p[0] : p[i]);
    const Point h{(next.x - prev.x) * (t / 6.0), (next.y - prev.y) * (t / 6.0)};
    out.push_back(Anchor::make(p[i], {p[i].x - h.x, p[i].y - h.y}, {p[i].x + h.x, p[i].y + h.y}));
  }
  return out;
}

}  // namespace util

namespace stylize {

PathData scribble_line(const PathData& paths, const tindrel_geom::Rect& bounds, const tl::json::Value& params) {
  const double angle = param_f64(params, "angle", 30.0);
  const double overlap = param_f64(params, "overlap", 0.0);
  const double c = std::clamp(param_f64(params, "curviness", 5.0), 0.0, 100.0) / 100.0;
  const double spacing = std::max(param_f64(params, "spacing", 5.0), 0.1);
  const double variation = std::clamp(param_f64(params, "variation", 0.5), 0.0, 100.0);
  const std::uint64_t seed = seed_of(param_f64(params, "seed", 0.0));

  const double theta = angle * 0.017453292519943295;
  const double cx = (bounds.x0 + bounds.x1) / 2.0, cy = (bounds.y0 + bounds.y1) / 2.0;
  const double cs = std::cos(theta), sn = std::sin(theta);
  // Rotates by -theta about the centre of the bounds, the opposite of the transform applied at the
  // end.
  auto inverse = [&](Point q) {
    const double dx = q.x - cx, dy = q.y - cy;
    return Point{cs * dx + sn * dy + cx, -sn * dx + cs * dy + cy};
  };

  auto polys = flatten_to_polylines(tindrel_geom::path::path_data_to_curve_path(paths), 0.25);
  double ymin = HUGE_VAL, ymax = -HUGE_VAL;
  for (auto& pts : polys)
    for (Point& q : pts) {
      q = inverse(q);
      if (q.y < ymin) ymin = q.y;
      if (q.y > ymax) ymax = q.y;
    }
  // With no points ymin is still infinite, and a shape flatter than 1e-9 has no room for a line;
  // both give an empty path.
  if (!std::isfinite(ymin) || !(ymax - ymin >= 1e-9)) return {};
  // Limits the work on tall shapes: a height of 40000 with spacing 5 would need 8000 lines, so the
  // step grows to 20 and 2000 lines remain.
  const double step = std::max(spacing, (ymax - ymin) / static_cast<double>(kMaxLines));
  const std::uint64_t s = seed * kGolden;

  std::vector<Point> pts;
  std::vector<double> xs;
  double y = ymin + step / 2.0;
  for (std::uint64_t q = 0; y < ymax; ++q, y += step) {
    xs.clear();
    for (const auto& poly : polys)
      for (std::size_t i = 0; i + 1 < poly.size(); ++i) {
        const Point a = poly[i], b = poly[i + 1];
        // Each edge includes its lower y and excludes its upper one, so a scan line through a
        // vertex where the outline passes on counts it once. Level edges never match, which also
        // keeps the division away from zero.
        if ((a.y <= y && y < b.y) || (b.y <= y && y < a.y)) xs.push_back(a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y));
      }
    if (xs.size() < 2) continue;
    std::sort(xs.begin(), xs.end(), [](double a, double b) { return order_key(a) < order_key(b); });
    std::vector<std::pair<double, double>> spans;
    // Sorted crossings pair up as entry and exit, an even-odd reading: 1, 4, 6, 9 gives the spans
    // 1-4 and 6-9. Overlap widens each at both ends.
    for (std::size_t i = 0; i + 1 < xs.size(); i += 2) spans.push_back({xs[i] - overlap, xs[i + 1] + overlap});
    const bool odd = (q & 1u) != 0;
    if (odd && spans.size() >= 2) std::reverse(spans.begin(), spans.end());
    const std::uint64_t u = s ^ (q * kLineMix);
    double r[4];
    for (int k = 0; k < 4; ++k) r[k] = splitmix_signed(u ^ kSalts[k]);
    // One offset pair serves the left ends and one the right ends, so all spans on a scan line
    // shift alike.
    const double dxs = r[0] * variation, ys = y + r[1] * variation, dxe = r[2] * variation, ye = y + r[3] * variation;
    for (const auto& [a, b] : spans) {
      if (!odd) {
        pts.push_back({a + dxs, ys});
        pts.push_back({b + dxe, ye});
      } else {
        pts.push_back({b + dxe, ye});
        pts.push_back({a + dxs, ys});
      }
    }
  }
  if (pts.size() < 2) return {};
  tindrel_geom::path::SubPath sp;
  // Curviness 0 to 100 becomes a tension of 0 to 2; the default 5 gives 0.1. Two points alone stay
  // a straight line.
  if (c > 0.0 && pts.size() > 2) sp.anchors = util::smooth_anchors(pts, false, 2.0 * c, 0, pts.size(), pts.size());
  else sp = tindrel_geom::path::sub_path_from_points(pts, false);
  PathData out = tindrel_geom::path::path_data_from_sub_path(std::move(sp));
  // Back to the document frame: the rotation by theta about the centre.
  const Affine r{cs, sn, -sn, cs, cx - cs * cx + sn * cy, cy - sn * cx - cs * cy};
  tindrel_geom::path::path_data_apply_affine(out, r);
  return out;
}

PathData scribble(const PathData& paths, const tindrel_geom::Rect& bounds, const tl::json::Value& params) {
  PathData line = scribble_line(paths, bounds, params);
  if (line.subpaths.empty()) return {};
  const double width = std::clamp(param_f64(params, "strokeWidth", 3.0), 0.01, 1000.0);
  const auto curve = tindrel_geom::path::path_data_to_curve_path(line);
  // Round joins from the band, round caps as discs at both ends, united into one outline.
  std::vector<tindrel_geom::CurvePath> parts{
      tindrel_pathops::offset::stroke_band(curve, width, tindrel_pathops::offset::JoinKind::Round, 4.0)};
  // A line that is not empty has one sub-path with at least two anchors, so front() and back()
  // exist.
  const auto& anchors = line.subpaths.front().anchors;
  for (const Point e : {anchors.front().point, anchors.back().point}) {
    const double h = width / 2.0;
    parts.push_back(tindrel_geom::path::path_data_to_curve_path(
        tindrel_geom::path::ellipse_path({e.x - h, e.y - h}, {e.x + h, e.y + h})));
  }
  return tindrel_pathops::unite_outlines(parts);
}

}  // namespace stylize

}  // namespace tindrel_effects
