#pragma once
// The curve-geometry library: lines, quadratics and cubics, the curve form of a path with its
// segment walk, arc length and its inverse, tight bounds, signed area, flattening and arcs.
#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "engine/geom/point.hpp"

namespace tindrel_geom {

enum class SegKind : std::uint8_t { Line, Quad, Cubic };

// One drawn piece of a curve path. A line uses p[0], p[1]; a quadratic p[0..2]; a cubic p[0..3].
struct CurveSegment {
  SegKind kind = SegKind::Line;
  std::array<Point, 4> p{};

  static CurveSegment line(Point a, Point b) { return {SegKind::Line, {a, b, {}, {}}}; }
  static CurveSegment quad(Point a, Point b, Point c) { return {SegKind::Quad, {a, b, c, {}}}; }
  static CurveSegment cubic(Point a, Point b, Point c, Point d) { return {SegKind::Cubic, {a, b, c, d}}; }

  Point start() const { return p[0]; }
  Point end() const { return kind == SegKind::Line ? p[1] : kind == SegKind::Quad ? p[2] : p[3]; }
  friend bool operator==(const CurveSegment&, const CurveSegment&) = default;
};

struct CubicBez {
  Point p0, p1, p2, p3;
  friend bool operator==(const CubicBez&, const CubicBez&) = default;
};

// Position and first derivative at t in [0, 1] (Bernstein form).
Point eval(const CurveSegment& s, double t);
Point deriv(const CurveSegment& s, double t);
Point eval(const CubicBez& c, double t);
Point deriv(const CubicBez& c, double t);

// De Casteljau split at t: [0, t] and [t, 1].
std::pair<CubicBez, CubicBez> subdivide(const CubicBez& c, double t);
// The part of the cubic between t0 and t1.
CubicBez subsegment(const CubicBez& c, double t0, double t1);
CurveSegment subsegment(const CurveSegment& s, double t0, double t1);
// A line or quadratic raised to an equivalent cubic.
CubicBez to_cubic(const CurveSegment& s);

// Arc length within `accuracy` (exact for lines); NaN when a coordinate, or a difference of two
// control points, is not finite. The subdivision spends a bounded number of evaluations, so an
// accuracy finer than the curve allows returns the estimate reached.
double arclen(const CurveSegment& s, double accuracy);
double arclen(const CubicBez& c, double accuracy);
// The parameter at which the arc length from the start reaches `len`, within `accuracy`:
// 0 for len <= 0, 1 for len at or past the whole length.
double inv_arclen(const CurveSegment& s, double len, double accuracy);
double inv_arclen(const CubicBez& c, double len, double accuracy);

// Smallest rectangle holding the curve itself (end points and derivative zeros).
Rect bounding_box(const CurveSegment& s);
// Exact value of 1/2 * integral of (x y' - y x') over [0, 1].
double signed_area(const CurveSegment& s);

// The curve form of a path.
enum class ElemKind : std::uint8_t { MoveTo, LineTo, QuadTo, CubicTo, ClosePath };
struct CurveElement {
  ElemKind kind = ElemKind::MoveTo;
  // MoveTo/LineTo: p[0]; QuadTo: control p[0], end p[1]; CubicTo: p[0], p[1], end p[2].
  std::array<Point, 3> p{};

  static CurveElement move_to(Point a) { return {ElemKind::MoveTo, {a, {}, {}}}; }
  static CurveElement line_to(Point a) { return {ElemKind::LineTo, {a, {}, {}}}; }
  static CurveElement quad_to(Point c, Point a) { return {ElemKind::QuadTo, {c, a, {}}}; }
  static CurveElement cubic_to(Point c1, Point c2, Point a) { return {ElemKind::CubicTo, {c1, c2, a}}; }
  static CurveElement close_path() { return {ElemKind::ClosePath, {}}; }
  // The points the element uses (none for a close-path).
  std::span<const Point> points() const {
    const std::size_t n = kind == ElemKind::ClosePath ? 0 : kind == ElemKind::QuadTo ? 2 : kind == ElemKind::CubicTo ? 3 : 1;
    return {p.data(), n};
  }
  friend bool operator==(const CurveElement&, const CurveElement&) = default;
};
using CurvePath = std::vector<CurveElement>;

// Walks the drawn segments of elements [first, last); a close-path adds the line back to the
// contour's start only when the current point differs from it (exact comparison).
template <class Fn>
void walk_segments(const CurveElement* first, const CurveElement* last, Fn&& fn) {
  Point start{}, cur{};
  for (const CurveElement* e = first; e != last; ++e) {
    switch (e->kind) {
      case ElemKind::MoveTo: start = cur = e->p[0]; break;
      case ElemKind::LineTo: fn(CurveSegment::line(cur, e->p[0])); cur = e->p[0]; break;
      case ElemKind::QuadTo: fn(CurveSegment::quad(cur, e->p[0], e->p[1])); cur = e->p[1]; break;
      case ElemKind::CubicTo: fn(CurveSegment::cubic(cur, e->p[0], e->p[1], e->p[2])); cur = e->p[2]; break;
      case ElemKind::ClosePath:
        if (cur.x != start.x || cur.y != start.y) fn(CurveSegment::line(cur, start));
        cur = start;
        break;
    }
  }
}
template <class Fn>
void walk_segments(const CurvePath& path, Fn&& fn) {
  walk_segments(path.data(), path.data() + path.size(), fn);
}

// Signed area of a whole curve path (sum of the segment terms, closing lines included).
double signed_area(const CurvePath& path);

struct Polyline {
  std::vector<Point> points;
  bool closed = false;
};
// Polylines no farther than `tolerance` from the curves; a straight segment adds only its end
// point, and so does a curve whose control differences leave the double range. A close-path
// closes the polyline without repeating its first point.
std::vector<Polyline> flatten(const CurvePath& path, double tolerance);

// Elliptical arc from angle `start` sweeping `sweep` (radians, math orientation), as cubics of at
// most a quarter turn each: point(θ) = centre + R(rotation)·(rx cos θ, ry sin θ).
std::vector<CubicBez> arc_to_cubics(Point centre, double rx, double ry, double rotation, double start,
                                    double sweep);
// A full circle as four cubics starting at (cx + r, cy).
std::vector<CubicBez> circle_to_cubics(Point centre, double r);

}  // namespace tindrel_geom
