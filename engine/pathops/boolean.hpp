#pragma once
// Sweep input, boolean combine of two paths and the contour output that turns the sweep's contours
// back into paths on the operands' own curves.
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "engine/doc/node.hpp"
#include "engine/geom/path.hpp"
#include "engine/pathops/sweep.hpp"
#include "engine/pathops/windings.hpp"

namespace tindrel_pathops::boolean {

using tindrel_doc::node::FillRule;
using tindrel_geom::CubicBez;
using tindrel_geom::CurvePath;
using tindrel_geom::Point;
using tindrel_geom::path::PathData;
using tindrel_geom::path::SubPath;
using Contour = tindrel_pathops::sweep::Contour;

struct SweepShape {
  CurvePath path;
  FillRule fill_rule = FillRule::NonZero;
};

struct SourceCurve {
  Point min, max;  // the exact box widened by 1e-6
  Point p0, p1, p2, p3;
};

struct SourceCurves {
  std::vector<Point> vertices;        // segment start points, by x
  std::vector<SourceCurve> curves;    // curved segments in segment order
  std::vector<std::uint32_t> order;   // indices into curves by min.x
  double tolerance = 0.01;
  double max_width = 0.0;
};

struct SweepInput {
  sweep::Topology topology;
  std::vector<FillRule> fill_rules;
  SourceCurves source;
};

enum class SweepError : std::uint8_t { NonFiniteCoordinate = 0, SweepFailed = 1, SweepAborted = 2 };

enum class BooleanOp : std::uint8_t { Union = 0, Intersection = 1, Difference = 2, Xor = 3 };

// ---- sweep input ----
CurvePath sweep_bezpath(const PathData& path);
// Far from the origin coordinates keep few bits below the operands' own size: the operations run on
// copies moved by minus this point (exactly, every coordinate lying within a factor of two of it on
// each axis; (0, 0) otherwise) and move their result back.
Point local_origin(const std::vector<const PathData*>& paths);
PathData translated(const PathData& path, Point d);
std::vector<double> on_curve_ys(const std::vector<CurvePath*>& paths);
void snap_y(const std::vector<CurvePath*>& paths, double epsilon);
// max(M * 2^-52 * 64, 1e-6) over the largest absolute coordinate M of the paths (1e-6 for none).
double sweep_epsilon(const std::vector<const CurvePath*>& paths);
// The input vertices and curved segments of the paths (steps 6 and 7 of the sweep input).
SourceCurves build_source_curves(const std::vector<const CurvePath*>& paths);
std::expected<SweepInput, SweepError> build_sweep_input(std::vector<SweepShape> shapes);

// Whether a winding number covers under a rule (any value but NonZero counts as EvenOdd).
bool covers(FillRule rule, std::int32_t winding);
std::vector<Contour> extract(const SweepInput& input, const sweep::InsideTest& inside);

// ---- boolean combine ----
bool boolean_inside(BooleanOp op, const std::vector<FillRule>& fill_rules, const ShapeWindings& windings);
std::expected<PathData, SweepError> boolean_op(const PathData& a, FillRule rule_a, const PathData& b,
                                               FillRule rule_b, BooleanOp op, double tolerance);
PathData combine_paths(const PathData& a, FillRule rule_a, const PathData& b, FillRule rule_b, BooleanOp op);

// One curve path resolved by its fill rule into non-overlapping contours.
std::expected<std::vector<Contour>, SweepError> resolve_path(const CurvePath& path, FillRule rule);

// ---- contour output and refit ----
struct CurvePiece {
  Point p0, p1, p2, p3;
  bool straight = false;
  friend bool operator==(const CurvePiece&, const CurvePiece&) = default;
};

PathData contours_to_path_data(const std::vector<Contour>& contours, const SourceCurves& source);
PathData contour_group_to_path_data(const std::vector<Contour>& contours, const std::vector<std::size_t>& group,
                                    const SourceCurves& source);
CurvePath restore_source_curves(const CurvePath& path, const SourceCurves& source);
std::optional<SubPath> contour_to_sub_path(const CurvePath& path, const SourceCurves& source);
std::vector<CurvePiece> curve_pieces(const CurvePath& path);
CurvePiece curve_piece(const tindrel_geom::CurveSegment& segment);
std::vector<CurvePiece> refit_pieces(std::vector<CurvePiece> pieces, bool closed, const SourceCurves& source);
std::optional<SubPath> pieces_to_sub_path(const std::vector<CurvePiece>& pieces, bool closed);
// The contour through the sliver filter and the conversion: none when it is dropped.
std::optional<SubPath> contour_output(const CurvePath& path, const SourceCurves& source);

}  // namespace tindrel_pathops::boolean
