#pragma once
// Points, affine transforms and rectangles in 64-bit floats; y grows downward on the page.
#include <cmath>
#include <expected>
#include <optional>

// The document form's reading frame, for the readers named after these records (defined with the
// document readers in engine/doc).
namespace tindrel_doc::json_read {
class BufferedValue;
struct DocReadError;
}  // namespace tindrel_doc::json_read

namespace tindrel_geom {

struct Point {
  double x = 0.0;
  double y = 0.0;

  static std::expected<Point, tindrel_doc::json_read::DocReadError> from_value(const tindrel_doc::json_read::BufferedValue& v);
  // The same record met inside a union's body (its surplus-element text is the body's).
  static std::expected<Point, tindrel_doc::json_read::DocReadError> from_content(
      const tindrel_doc::json_read::BufferedValue& v);

  friend Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
  friend Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
  friend Point operator*(Point a, double s) { return {a.x * s, a.y * s}; }
  friend Point operator*(double s, Point a) { return {a.x * s, a.y * s}; }
  friend Point operator/(Point a, double s) { return {a.x / s, a.y / s}; }
  friend Point operator-(Point a) { return {-a.x, -a.y}; }
  friend bool operator==(Point, Point) = default;

  double hypot() const { return std::hypot(x, y); }
  double dot(Point o) const { return x * o.x + y * o.y; }
  double cross(Point o) const { return x * o.y - y * o.x; }
  Point lerp(Point o, double t) const { return {x + (o.x - x) * t, y + (o.y - y) * t}; }
};

inline double distance(Point a, Point b) { return (b - a).hypot(); }

// (x, y) -> (a x + c y + e, b x + d y + f).
struct Affine {
  double a = 1.0, b = 0.0, c = 0.0, d = 1.0, e = 0.0, f = 0.0;

  static constexpr Affine identity() { return {}; }
  static constexpr Affine translate(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
  static constexpr Affine scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }

  Point apply(Point p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
  Point apply_linear(Point p) const { return {a * p.x + c * p.y, b * p.x + d * p.y}; }
  double determinant() const { return a * d - b * c; }
  static std::expected<Affine, tindrel_doc::json_read::DocReadError> from_value(const tindrel_doc::json_read::BufferedValue& v);
  static std::expected<Affine, tindrel_doc::json_read::DocReadError> from_content(
      const tindrel_doc::json_read::BufferedValue& v);
  // (*this) after m: m is applied first.
  Affine after(const Affine& m) const {
    return {a * m.a + c * m.b, b * m.a + d * m.b, a * m.c + c * m.d,
            b * m.c + d * m.d, a * m.e + c * m.f + e, b * m.e + d * m.f + f};
  }
  friend bool operator==(const Affine&, const Affine&) = default;
};

// Minimum corner (x0, y0), maximum corner (x1, y1).
struct Rect {
  double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
  static std::expected<Rect, tindrel_doc::json_read::DocReadError> from_value(const tindrel_doc::json_read::BufferedValue& v);
  static std::expected<Rect, tindrel_doc::json_read::DocReadError> from_content(
      const tindrel_doc::json_read::BufferedValue& v);
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Minimum and maximum that ignore a NaN operand in favour of the other: a NaN never replaces the
// running value, and a NaN running value (a box started at a NaN point) gives way to a number.
inline double nan_min(double running, double v) { return v < running || running != running ? v : running; }
inline double nan_max(double running, double v) { return v > running || running != running ? v : running; }

// Grows a rectangle to hold p; a NaN coordinate never wins.
inline void rect_add(Rect& r, Point p) {
  r.x0 = nan_min(r.x0, p.x);
  r.y0 = nan_min(r.y0, p.y);
  r.x1 = nan_max(r.x1, p.x);
  r.y1 = nan_max(r.y1, p.y);
}
inline void rect_union(Rect& r, const Rect& o) {
  rect_add(r, {o.x0, o.y0});
  rect_add(r, {o.x1, o.y1});
}

}  // namespace tindrel_geom
