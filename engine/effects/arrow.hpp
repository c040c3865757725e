#pragma once
// Arrowheads at the ends of a stroked path: which ends get a head, its size and reach, its
// outline, tip and direction, and the path cut back under heads whose tips sit on its ends.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/doc/appearance.hpp"
#include "engine/geom/curve.hpp"
#include "engine/geom/measure.hpp"

namespace tindrel_effects::stroke::arrow {

using tindrel_doc::ArrowKind;
using tindrel_geom::CurvePath;
using tindrel_geom::Point;
using tindrel_geom::path::SubPathRange;

struct Arrowhead {
  CurvePath shape;
  Point tip;
  Point direction;  // unit, pointing away from the path
  double inset = 0.0;  // how far the head reaches back along the path from its tip
  ArrowKind kind = 0;
};

struct ArrowContext {
  const CurvePath& path;
  bool tip_aligned = false;  // the stroke's arrow_align: false Extend, true Tip
  std::vector<Arrowhead>& heads;
};

struct ArrowheadResult {
  std::vector<Arrowhead> heads;  // start head first
  // Nothing: the input path stands unchanged; else the path cut back under tip-aligned heads.
  std::optional<CurvePath> trimmed;
  const CurvePath& path(const CurvePath& input) const { return trimmed ? *trimmed : input; }
};

ArrowheadResult apply_arrowheads(const CurvePath& path, const tindrel_doc::StrokeLayer& stroke);

// How far a head of this kind and size reaches along the path; `min` is the cap's own reach.
double arrow_reach(ArrowKind kind, double size, double min);
// The inset of a head: the same reach, by the name the head's placement uses.
inline double arrow_inset(ArrowKind kind, double size, double min) { return arrow_reach(kind, size, min); }

// Appends one head on the sub-path's start or end.
void arrow_shape(ArrowContext& ctx, ArrowKind kind, const SubPathRange& range, bool at_start, double reach, double size);

// A polygon and, running against it, its inset by `inset`: the ring of a hollow head.
// Move-to the first point, line-to the others, close-path; nothing for no points.
void push_polygon(CurvePath& out, std::span<const Point> points);
void open_polygon_ring(CurvePath& out, std::span<const Point> points, double inset);
inline void push_hollow_polygon(CurvePath& out, std::span<const Point> points, double wall) {
  open_polygon_ring(out, points, wall);
}

// Points on rays around `centre`, radii taken in turn; one per index of [start, end).
std::vector<Point> radial_points(double phase, std::uint32_t n, std::span<const double> radii, std::size_t start,
                                 std::size_t end, Point centre);
inline std::vector<Point> circle_points(double a0, std::uint32_t n, std::span<const double> radii, std::size_t i0,
                                        std::size_t i1, Point centre) {
  return radial_points(a0, n, radii, i0, i1, centre);
}
// A cross: one quadrant's corner shape turned into each quadrant of [start, end), then turned by
// the angle (cosine c, sine s) and moved along x by 2.
std::vector<Point> cross_points(const std::array<Point, 3>& corner, std::size_t start, std::size_t end, double c,
                                double s);
// The polygon moved inwards by d along its corner bisectors, from index end - 1 down to start;
// `area2` is twice its signed area.
std::vector<Point> inset_polygon(std::span<const Point> points, double d, double area2, std::size_t start,
                                 std::size_t end);

// Sub-path [first, last) of a curve path cut by arc length s at its start and e at its end;
// nothing when the cuts leave nothing.
std::optional<CurvePath> cut_back(const CurvePath& path, const SubPathRange& range, double s, double e);

}  // namespace tindrel_effects::stroke::arrow
