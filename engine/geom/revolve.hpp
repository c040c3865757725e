#pragma once
// Geometry of the three-dimensional revolve: a profile swept about a vertical axis, turned, lit and
// projected into four-cornered faces; optionally only the visible parts of the faces.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "engine/geom/path.hpp"

namespace tindrel_geom::revolve {

inline constexpr std::size_t kMaxProfilePoints = 1024;
inline constexpr std::size_t kMaxFaces = 32'768;
inline constexpr std::size_t kGridSide = 32;
inline constexpr std::uint64_t kMaxGridEntries = 2'000'000;
inline constexpr std::uint64_t kMaxWork = 16'000'000;
inline constexpr std::size_t kMaxFragments = 256;
inline constexpr std::uint64_t kMaxAnchors = 262'144;
inline constexpr double kMaxCoordinate = 100'000'000.0;

struct RevolveParams {
  double angle = 360.0;
  double offset = 0.0;
  bool edge = false;  // axis at the right edge of the profile
  double rotationX = 0.0, rotationY = 0.0, rotationZ = 0.0;
  double perspective = 0.0;
  std::uint64_t segments = 64;
  bool shade = true;
  double lightAzimuth = -45.0;
  double lightElevation = 45.0;
  double lightIntensity = 0.8;
  double ambient = 0.25;
};

struct RevolveFace {
  std::vector<Point> points;
  double depth = 0.0;  // larger is nearer
  double shade = 1.0;
};

struct VisibleFace {
  path::PathData path;
  double depth = 0.0;
  double shade = 1.0;
};

struct RevolveError {
  std::string text;
  friend bool operator==(const RevolveError&, const RevolveError&) = default;
};

struct VisibilityGrid {
  Rect box;
  std::vector<std::vector<std::uint32_t>> cells = std::vector<std::vector<std::uint32_t>>(kGridSide * kGridSide);
  std::uint64_t entries = 0;
};

RevolveParams clamp_params(const RevolveParams& p);
std::expected<std::vector<RevolveFace>, RevolveError> build_surface(const path::PathData& profile, const Rect& bounds,
                                                                    const RevolveParams& params);
std::expected<std::vector<VisibleFace>, RevolveError> visible_faces(const std::vector<RevolveFace>& faces);
void sort_faces_by_depth(std::vector<RevolveFace>& faces);
std::expected<void, RevolveError> index_face(VisibilityGrid& grid, const Rect& face_box, std::uint32_t face);

}  // namespace tindrel_geom::revolve

namespace tindrel_geom::path {
// One closed contour of corner anchors through the points; empty for no points.
PathData polygon_to_path_data(const std::vector<Point>& points);
}  // namespace tindrel_geom::path
