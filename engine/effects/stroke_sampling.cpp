/*
 * Works out, without keeping any state, the index lists, sample distances, directions and grown
 * corners that stroke outlining builds on. For dashes, the segments that have length are found
 * first and their indices then go to the corner test. For widths, profile points become distances,
 * which are then cut down to one edge at a time. Distances come back unsorted and may repeat or
 * lie off the contour, so a caller has to filter and order them.
 */
#include "engine/effects/stroke_sampling.hpp"

#include <cmath>

#include "engine/geom/measure.hpp"

namespace tindrel_effects::stroke {

namespace dash {

std::vector<std::size_t> long_segment_indices(std::span<const double> lengths, std::size_t start, std::size_t end) {
  std::vector<std::size_t> out;
  for (std::size_t i = start; i < end && i < lengths.size(); ++i)
    if (lengths[i] > 1e-9) out.push_back(i);
  return out;
}

std::vector<std::size_t> corner_starts(std::span<const CurveSegment> segments, std::span<const std::size_t> long_indices) {
  std::vector<std::size_t> out;
  // Starts at the second long segment, so a corner where a closed contour's last segment meets its
  // first is not reported here.
  for (std::size_t k = 1; k < long_indices.size(); ++k) {
    const std::size_t a = long_indices[k - 1], b = long_indices[k];
    if (a < segments.size() && b < segments.size() && tindrel_geom::path::is_corner_between(segments[a], segments[b]))
      out.push_back(b);
  }
  return out;
}

}  // namespace dash

namespace width {

std::vector<double> profile_sample_distances(std::span<const tindrel_doc::WidthPoint> profile, double t0, double t1,
                                             double length) {
  std::vector<double> out;
  out.reserve(2 * profile.size());
  // The copy one period later serves ranges that run past 1: with t0 = 0.8, t1 = 1.2 and length
  // 100, position 0.1 gives -175 and 75, and the second lies on the contour. t1 must differ from
  // t0.
  for (const auto& p : profile)
    for (const double v : {p.position, p.position + 1.0}) out.push_back((v - t0) / (t1 - t0) * length);
  return out;
}

std::vector<double> distances_inside_edge(std::span<const double> distances, double s, double l) {
  std::vector<double> out;
  for (const double d : distances)
    if (s + 1e-9 < d && d < (s + l) - 1e-9) out.push_back(d);
  return out;
}

std::vector<Point> edge_directions(std::span<const Point> p, std::size_t n, std::size_t start, std::size_t end) {
  std::vector<Point> out;
  if (n == 0 || n > p.size() || end <= start) return out;
  out.reserve(end - start);
  // Both ends wrap modulo n, so end = n includes the closing edge, while an open contour passes n
  // - 1.
  for (std::size_t i = start; i < end; ++i) {
    const Point a = p[i % n], b = p[(i + 1) % n];
    const Point e{b.x - a.x, b.y - a.y};
    const double l = std::hypot(e.x, e.y);
    out.push_back(l > 1e-12 ? Point{e.x / l, e.y / l} : Point{1.0, 0.0});
  }
  return out;
}

}  // namespace width

namespace gradient {

std::vector<double> sample_distances(const std::optional<std::span<const tindrel_doc::WidthPoint>>& profile,
                                     std::optional<std::size_t> samples, double length) {
  std::vector<double> out;
  if (profile)
    for (const auto& p : *profile) out.push_back(p.position * length);
  if (samples && *samples > 1)
    for (std::size_t i = 1; i < *samples; ++i)
      out.push_back(static_cast<double>(i) / static_cast<double>(*samples) * length);
  return out;
}

std::vector<Point> grow_polygon(std::span<const Point> p, double sigma, double w, std::size_t start, std::size_t end) {
  std::vector<Point> out;
  const std::size_t n = p.size();
  if (n == 0 || end <= start) return out;
  out.reserve(end - start);
  auto normal = [&](Point e) {
    const double l = std::hypot(e.x, e.y);
    return l > 1e-12 ? Point{sigma * e.y / l, sigma * -e.x / l} : Point{0.0, -sigma};
  };
  for (std::size_t k = start; k < end; ++k) {
    const std::size_t i = k % n;
    const Point vi = normal({p[i].x - p[(i + n - 1) % n].x, p[i].y - p[(i + n - 1) % n].y});
    const Point vo = normal({p[(i + 1) % n].x - p[i].x, p[(i + 1) % n].y - p[i].y});
    // For unit normals, (vi + vo) / (1 + vi·vo) is the miter vector: (0, -1) and (1, 0) give (1,
    // -1), which lies w from both edges once scaled. The divisor nears zero when the contour turns
    // straight back, and vi alone is used then.
    const double den = 1.0 + vi.x * vo.x + vi.y * vo.y;
    Point m = den > 1e-9 ? Point{(vi.x + vo.x) / den, (vi.y + vo.y) / den} : vi;
    const double ml = std::hypot(m.x, m.y);
    if (ml > 4.0) m = {m.x * 4.0 / ml, m.y * 4.0 / ml};
    out.push_back({p[i].x + w * m.x, p[i].y + w * m.y});
  }
  return out;
}

}  // namespace gradient

}  // namespace tindrel_effects::stroke
