#pragma once
// The path model: contours of anchors with absolute handles, their curve form and basic operations,
// and the small shape builders of live shapes.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/geom/curve.hpp"
#include "engine/geom/point.hpp"

namespace tindrel_geom::path {

using tindrel_geom::Affine;
using tindrel_geom::CubicBez;
using tindrel_geom::CurveElement;
using tindrel_geom::CurvePath;
using tindrel_geom::CurveSegment;
using tindrel_geom::Point;
using tindrel_geom::Rect;

// A handle is present when it lies more than this from its anchor point (NaN distance: absent).
inline constexpr double kHandleEpsilon = 1e-9;
bool handle_present(Point anchor, Point handle);

struct AnchorRepr;

struct Anchor {
  Point point;
  Point in;   // control point of the segment arriving here
  Point out;  // control point of the segment leaving here
  bool smooth = false;

  // `Anchor::new`: the smooth flag follows the smooth rule.
  static Anchor make(Point point, Point in, Point out);
  // Both handles on the point, not smooth.
  static Anchor corner(Point point) { return {point, point, point, false}; }
  // The anchor a serialised anchor gives: a missing handle sits on the point; smooth as written.
  static Anchor from_repr(const AnchorRepr& r);
  friend bool operator==(const Anchor&, const Anchor&) = default;
};

// Both handles present, collinear within a tolerance growing with their lengths, opposite sides.
bool smooth_rule(Point point, Point in, Point out);

struct SubPath {
  std::vector<Anchor> anchors;
  bool closed = false;
  static std::expected<SubPath, tindrel_doc::json_read::DocReadError> from_value(const tindrel_doc::json_read::BufferedValue& v);
  friend bool operator==(const SubPath&, const SubPath&) = default;
};

struct PathData {
  std::vector<SubPath> subpaths;
  static std::expected<PathData, tindrel_doc::json_read::DocReadError> from_value(const tindrel_doc::json_read::BufferedValue& v);
  // The same record met inside a union's body.
  static std::expected<PathData, tindrel_doc::json_read::DocReadError> from_content(
      const tindrel_doc::json_read::BufferedValue& v);
  friend bool operator==(const PathData&, const PathData&) = default;
};

enum class AnchorKind : std::uint8_t { Corner = 0, Smooth = 1 };

// The serialised anchor.
struct AnchorRepr {
  Point p;
  std::optional<Point> in;
  std::optional<Point> out;
  AnchorKind kind = AnchorKind::Corner;
  static std::expected<AnchorRepr, tindrel_doc::json_read::DocReadError> from_value(const tindrel_doc::json_read::BufferedValue& v);
  friend bool operator==(const AnchorRepr&, const AnchorRepr&) = default;
};

// An anchor's point or handle in the anchor point form: [x, y] or {"x": x, "y": y}.
std::expected<Point, tindrel_doc::json_read::DocReadError> point_from_value(const tindrel_doc::json_read::BufferedValue& v);
SubPath sub_path_from_points(const std::vector<Point>& points, bool closed);
PathData path_data_from_sub_path(SubPath sp);
bool path_data_is_empty(const PathData& p);
bool path_data_all_closed(const PathData& p);
std::size_t path_data_anchor_count(const PathData& p);

void sub_path_to_curve_path(const SubPath& sp, CurvePath& out);
CurvePath path_data_to_curve_path(const PathData& p);
PathData path_data_from_curve_path(const CurvePath& c);

std::optional<Rect> path_data_bounds(const PathData& p);
std::optional<Rect> path_data_control_bounds(const PathData& p);
// The bounds path_data_bounds gives for path_data_from_curve_path(c) moved by t, without building
// the path data: text layout takes the box of every placed glyph this way.
std::optional<Rect> curve_path_data_bounds(const CurvePath& c, const Affine& t);

// A curve path's contours as path_data_from_curve_path makes them, moved by the linear part of a
// transform (its translation left out), ready to give curve_path_data_bounds of the path moved by
// any transform with that linear part. Adding the translation to a moved point is the same float
// operation Affine::apply ends with, and rounding is monotonic, so the box of the anchors moves
// with it exactly and only the segments that come near its edge need their curve boxes: a glyph
// laid out many times at one size is prepared once.
struct LinearOutline {
  Affine linear;  // the linear part it was made with; no translation
  bool empty = true;  // no contour: no bounds
  bool usable = false;  // finite, more than one anchor and a drawn contour; else the path is measured
  Point single;  // the one anchor of a path that has one
  // The drawn contours' segments (start, its out handle, the end's in handle, end), and their
  // indexes by least x, greatest x (descending), least y and greatest y (descending) of their points.
  std::vector<std::array<Point, 4>> segments;
  std::array<std::vector<std::uint32_t>, 4> by_side;
  Rect anchor_box;   // of the drawn contours' anchors
  Rect control_box;  // of every moved point, handles included
  bool no_tiny = false;  // every moved coordinate is +0, -0 or at least 1e-80 in size
};
LinearOutline linear_outline(const CurvePath& c, const Affine& linear);
// curve_path_data_bounds(c, t), bit for bit, where `o` was made from `c` with t's linear part.
std::optional<Rect> linear_outline_bounds(const LinearOutline& o, const CurvePath& c, const Affine& t);

void path_data_apply_affine(PathData& p, const Affine& t);
PathData path_data_transformed(const PathData& p, const Affine& t);

// Segment i (modulo the anchor count) as a cubic; the contour must have an anchor.
CubicBez sub_path_segment(const SubPath& sp, std::size_t i);
// Splits segment i at t and inserts the new anchor after anchor i; returns i + 1.
std::size_t sub_path_insert_anchor(SubPath& sp, std::size_t i, double t);
void sub_path_reverse(SubPath& sp);
double sub_path_signed_area(const SubPath& sp);

// Shape builders: each returns one contour. A rectangle given by two corners is normalised to
// its minimum and maximum corner, a failed (NaN) comparison keeping the first corner's value.
PathData rect_path(Point a, Point b);
PathData rounded_rect_path(Point a, Point b, const std::array<double, 4>& radii,
                           const std::array<std::uint8_t, 4>& kinds);
PathData uniform_rounded_rect_path(Point a, Point b, double radius);
PathData ellipse_path(Point a, Point b);
// Angles in degrees, growing towards smaller y.
PathData pie_path(Point a, Point b, double start, double end);
PathData regular_polygon_path(double cx, double cy, double radius, std::uint32_t corners, double rotation);
PathData line_path(Point p, Point q);

inline constexpr double kKappa = 0.5522847498307936;

}  // namespace tindrel_geom::path
