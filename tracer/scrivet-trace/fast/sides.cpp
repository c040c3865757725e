/*
 * Evens out thin flat faces that contrast strongly with their neighbour on one side and weakly on
 * the other. The strong side serves as the reference: its points go into a sorted cell grid, and
 * the median distance of the weak side's points from it is taken as the face's width. The weak
 * points are then moved in place to that distance.
 */
#include "tracer/scrivet-trace/fast/sides.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace scrivet_trace::fast::sides {
namespace {

using planar::Point;

// Soft points further than this from every sharp point are not the line's (pixels).
constexpr double kReach = 8.0;
constexpr double kCell = 2.0;

// The sharp sides' points in cells of kCell pixels, for the nearest one within kReach.
class SharpPoints {
 public:
  explicit SharpPoints(std::vector<Point> points) : points_(std::move(points)) {
    keys_.reserve(points_.size());
    for (std::uint32_t i = 0; i < points_.size(); ++i) keys_.push_back({key(cell(points_[i].x), cell(points_[i].y)), i});
    // Sorting puts a cell's points next to each other, so one binary search finds them all.
    std::sort(keys_.begin(), keys_.end());
  }

  // The nearest point and its distance; none within kReach gives an infinite distance.
  std::pair<Point, double> nearest(const Point& p) const {
    // Four cells each way cover everything within 8 pixels, wherever p lies in its own cell.
    const auto span = static_cast<std::int64_t>(std::ceil(kReach / kCell));
    const std::int64_t cx = cell(p.x), cy = cell(p.y);
    double best = std::numeric_limits<double>::infinity();
    Point q = p;
    for (std::int64_t y = cy - span; y <= cy + span; ++y)
      for (std::int64_t x = cx - span; x <= cx + span; ++x) {
        const std::int64_t k = key(x, y);
        auto it = std::lower_bound(keys_.begin(), keys_.end(), std::pair<std::int64_t, std::uint32_t>{k, 0});
        for (; it != keys_.end() && it->first == k; ++it) {
          const Point& c = points_[it->second];
          const double d = std::hypot(c.x - p.x, c.y - p.y);
          if (d < best) {
            best = d;
            q = c;
          }
        }
      }
    // The block's corners reach past kReach, so a point found there at 9 pixels still counts as
    // none.
    return {q, best <= kReach ? best : std::numeric_limits<double>::infinity()};
  }

 private:
  static std::int64_t cell(double v) { return static_cast<std::int64_t>(std::floor(v / kCell)); }
  // The offset of 2^20 keeps negative cells from running into the row before; keys stay distinct
  // for x from -2^20 to 3 * 2^20 - 1.
  static std::int64_t key(std::int64_t x, std::int64_t y) { return (y + (1 << 20)) * (std::int64_t{1} << 22) + x + (1 << 20); }

  std::vector<Point> points_;
  std::vector<std::pair<std::int64_t, std::uint32_t>> keys_;
};

}  // namespace

void parallel_soft_sides(PlanarResult& result, std::size_t width, std::size_t height) {
  planar::PlanarMap& map = result.map;
  const std::uint64_t faces = map.face_count;
  if (result.labels.size() < width * height || result.fits.size() < faces) return;
  const FaceSizes sizes = face_area_and_cracks(result.labels, width, height, faces);
  std::vector<std::uint8_t> thin(faces, 0), flat(faces, 0);
  std::vector<double> luma(faces, 0.0);
  for (std::size_t f = 0; f < faces; ++f) {
    flat[f] = result.fits[f].fill.is_flat();
    // Under 1.25 pixels of area per crack: with an area of 100, 81 cracks make a face thin (400 <
    // 405) and 80 do not.
    thin[f] = flat[f] && sizes.area[f] > 0 && 4 * sizes.area[f] < 5 * sizes.cracks[f];
    const gradient::Rgb c = result.fits[f].fill.color_at(0, 0);
    luma[f] = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
  }
  // Each thin face's edges with their other face.
  std::vector<std::vector<std::size_t>> around(faces);
  for (std::size_t e = 0; e < map.edges.size(); ++e) {
    const planar::PlanarEdge& edge = map.edges[e];
    for (const planar::FaceId f : {edge.left, edge.right})
      if (f < faces && thin[f]) around[f].push_back(e);
  }
  for (std::size_t o = 0; o < faces; ++o) {
    if (around[o].empty()) continue;
    std::vector<std::size_t> sharp, soft;
    double least_sharp = std::numeric_limits<double>::infinity(), most_soft = 0;
    bool plain = true;
    for (const std::size_t e : around[o]) {
      const planar::PlanarEdge& edge = map.edges[e];
      // An edge with o on both sides gives f == o, which is thin, so the face is left alone.
      const planar::FaceId f = edge.left == o ? edge.right : edge.left;
      if (f == planar::OUTSIDE_FACE) continue;
      // Beside another thin face, or a ramp, neither side is known.
      if (f >= faces || thin[f] || !flat[f]) {
        plain = false;
        break;
      }
      const double c = std::fabs(luma[o] - luma[f]);
      if (c >= kSharpLuma) {
        sharp.push_back(e);
        least_sharp = std::min(least_sharp, c);
      } else {
        soft.push_back(e);
        most_soft = std::max(most_soft, c);
      }
    }
    // Past this test every edge of o borders a face that is not thin, or the outside, so no other
    // turn of the loop moves the same edge.
    if (!plain || sharp.empty() || soft.empty() || most_soft > kSoftShare * least_sharp) continue;
    std::vector<Point> points;
    for (const std::size_t e : sharp) points.insert(points.end(), map.edges[e].points.begin(), map.edges[e].points.end());
    const SharpPoints near(std::move(points));
    std::vector<double> reach;
    for (const std::size_t e : soft)
      for (const Point& p : map.edges[e].points)
        if (const double d = near.nearest(p).second; std::isfinite(d)) reach.push_back(d);
    if (reach.empty()) continue;
    // The median, the upper one of an even count, keeps a few stray distances from setting the
    // width.
    std::nth_element(reach.begin(), reach.begin() + static_cast<std::ptrdiff_t>(reach.size() / 2), reach.end());
    const double w = reach[reach.size() / 2];
    if (!(w > 0)) continue;
    for (const std::size_t e : soft) {
      planar::PlanarEdge& edge = map.edges[e];
      const std::size_t n = edge.points.size();
      for (std::size_t k = 0; k < n; ++k) {
        // An open edge's ends stay put, since edges that meet there would otherwise come apart.
        if (!edge.closed && (k == 0 || k + 1 == n)) continue;
        Point& p = edge.points[k];
        const auto [q, d] = near.nearest(p);
        // Also skips points with no sharp point in reach, whose distance is infinite. With w =
        // 1.5, points beyond 5.5 pixels stay.
        if (!(d > 1e-9) || d > 3 * w + 1) continue;
        // Keeps the direction from q and sets the distance to w: q (10, 5), p (10, 8) and w = 2
        // give (10, 7).
        p = Point{q.x + (p.x - q.x) * w / d, q.y + (p.y - q.y) * w / d};
      }
    }
  }
}

}  // namespace scrivet_trace::fast::sides
