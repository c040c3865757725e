#pragma once
// Tracks: the sub-paths of a stroked path flattened into polylines a brush walks by arc length,
// the stroke seed and the stroke's repeatable random sequence.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/geom/curve.hpp"
#include "engine/geom/point.hpp"

namespace tindrel_brush::track {

using tindrel_geom::CurvePath;
using tindrel_geom::Point;

struct TrackSample {
  Point position;
  Point direction;
};

struct Track {
  std::vector<Point> points;  // at least 2; a closed track repeats its first point at the end
  std::vector<double> cumulative;
  std::vector<Point> segment_dirs;
  std::vector<Point> vertex_dirs;
  std::vector<bool> corners;  // turns of more than 30 degrees
  bool closed = false;

  static std::optional<Track> from_polyline(std::vector<Point> points, bool closed);
  double length() const { return cumulative.empty() ? 0.0 : cumulative.back(); }
  TrackSample sample_at(double distance) const;
};

struct CornerStation {
  std::size_t index;
  double length;
};
// Vertices [first, end) whose corner flag is set.
std::vector<CornerStation> corner_stations(const Track& t, std::size_t first, std::size_t end);

std::vector<Point> segment_directions(const std::vector<Point>& points);
std::vector<Track> track_path(const CurvePath& path, double tolerance);

std::uint64_t stroke_seed(std::string_view name, const CurvePath& path);

// SplitMix64 from a stroke seed.
class StrokeRng {
 public:
  explicit StrokeRng(std::uint64_t seed) : state_(seed ^ 0x9e3779b97f4a7c15ull) {}
  double next_unit();
  // One draw whatever the bounds, so later draws never depend on a degenerate range.
  double range(double lo, double hi);

 private:
  std::uint64_t next();
  std::uint64_t state_;
};

}  // namespace tindrel_brush::track
