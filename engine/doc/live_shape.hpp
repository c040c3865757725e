#pragma once
// Live shapes: the parametric record a path node keeps beside its geometry.
#include <array>
#include <cstdint>
#include <variant>
#include <vector>

#include "engine/geom/corners.hpp"
#include "engine/geom/path.hpp"

namespace tindrel_doc::node {

using tindrel_geom::Affine;
using tindrel_geom::Point;
using tindrel_geom::corners::CornerKind;
using tindrel_geom::path::PathData;

namespace shape {
struct Rectangle {
  double w = 0.0, h = 0.0;
  std::array<double, 4> radii{};
  std::array<CornerKind, 4> kinds{};
  Affine xf;
  friend bool operator==(const Rectangle&, const Rectangle&) = default;
};
struct Ellipse {
  double w = 0.0, h = 0.0;
  std::array<double, 2> pie{};
  Affine xf;
  friend bool operator==(const Ellipse&, const Ellipse&) = default;
};
struct Polygon {
  double radius = 0.0;
  std::uint32_t sides = 0;
  Affine xf;
  std::vector<double> radii;
  std::vector<CornerKind> kinds;
  friend bool operator==(const Polygon&, const Polygon&) = default;
};
struct Line {
  Point a, b;
  friend bool operator==(const Line&, const Line&) = default;
};
struct Path {
  PathData base;
  std::vector<double> radii;
  std::vector<CornerKind> kinds;
  friend bool operator==(const Path&, const Path&) = default;
};
}  // namespace shape

struct LiveShape {
  std::variant<shape::Rectangle, shape::Ellipse, shape::Polygon, shape::Line, shape::Path> v;

  PathData to_path_data() const;
  PathData polygon_base() const;
  // True when the node's geometry must be regenerated from the record.
  bool transform(const Affine& t);
  bool fold_rect_scale();
  // "Rectangle", "Rounded Rectangle", "Ellipse", "Polygon", "Line" or "Path".
  const char* display_name() const;
  friend bool operator==(const LiveShape&, const LiveShape&) = default;
};

}  // namespace tindrel_doc::node
