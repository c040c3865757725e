#pragma once
// The sweep-line boolean library: the planar arrangement (topology) of several curve paths, each
// with a shape index, under a snapping epsilon; contour extraction under a caller's inside test;
// and grouping of contours by nesting.
//
// Curves are cut into x- and y-monotone pieces and approximated by chords inside the sweep; every
// chord keeps where it came from (the source curve and its parameter range), so contours come back
// as the source curves' own pieces between the arrangement's vertices.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/geom/curve.hpp"
#include "engine/pathops/windings.hpp"

namespace tindrel_pathops::sweep {

using tindrel_geom::CubicBez;
using tindrel_geom::CurvePath;
using tindrel_geom::Point;
using tindrel_pathops::boolean::ShapeWindings;

inline constexpr std::uint32_t kNoCurve = 0xffffffffu;

// The straight-segment test: the cubic's controls lie on its chord within tau (beside it, and no
// farther than tau beyond either end); for a chord shorter than 1e-12, within tau of p0.
bool straight_cubic(const CubicBez& c, double tau);
// Parameters t in (0, 1), ascending, where dx/dt or dy/dt of the cubic is 0.
std::vector<double> cubic_extrema(const CubicBez& c);

struct Segment {
  std::uint32_t a = 0, b = 0;  // vertex numbers; a precedes b in (x, y) order
  bool deleted = false;        // the windings of both sides are equal
  ShapeWindings left;          // the side where orient2d(a, b, p) > 0
  ShapeWindings right;
  // Where the chord came from: a curve of `curves` with its parameters at a and at b, or none
  // (kNoCurve) for a straight input segment.
  std::uint32_t curve = kNoCurve;
  double ta = 0.0, tb = 0.0;
};

struct Topology {
  // Vertex positions: where two curves cross, the crossing of the curves themselves.
  std::vector<Point> vertices;
  // The positions the sweep itself worked with (on the chords); the arrangement's order around a
  // vertex follows these.
  std::vector<Point> sweep_positions;
  std::vector<Segment> segments;
  std::vector<CubicBez> curves;
};

struct SweepPath {
  const CurvePath* path = nullptr;
  std::uint64_t shape = 0;
};

struct BuildError {
  std::string message;
};

// Every subpath counts as closed. Fails (never throws on ordinary input) when a coordinate is not
// finite or beyond 2^500 in magnitude, or the arrangement would exceed its size limits.
std::expected<Topology, BuildError> build(const std::vector<SweepPath>& paths, double epsilon);

struct Contour {
  CurvePath path;                      // closed, starting with a move-to at a topology vertex
  std::optional<std::size_t> parent;   // the nearest enclosing contour
  bool outer = true;                   // false for a hole
};

using InsideTest = std::function<bool(const ShapeWindings&)>;

// The closed contours bounding the region the test accepts, the region on their left
// (counter-clockwise outer boundaries, holes the other way); in ascending order of the
// lowest-numbered segment on each.
std::vector<Contour> extract_contours(const Topology& topology, const InsideTest& inside);

// Each top-level contour in ascending number, followed depth-first by the contours nested in it.
std::vector<std::vector<std::size_t>> group_contours(const std::vector<Contour>& contours);

}  // namespace tindrel_pathops::sweep
