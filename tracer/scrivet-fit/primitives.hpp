#pragma once
// Primitive shapes: circles and arc runs, ellipses, axis-aligned (rounded) rectangles, and the choice
// among them against the polygon fit.
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "tracer/scrivet-fit/geometry.hpp"
#include "tracer/scrivet-fit/solver.hpp"

namespace scrivet_fit::primitives {

// Weights 1 / max(sigma, 0.001)^2, 4 for a point past the end of the sigma list.
std::vector<double> point_weights(std::size_t n, const std::vector<double>& sigmas);
// Whether every weight is finite and not negative.
bool finite_nonnegative(const std::vector<double>& weights);

// The weight sum and the weighted mean of the points (not finite when the weights sum to 0).
struct WeightedMean {
  double weight = 0.0, x = 0.0, y = 0.0;
};
WeightedMean weighted_mean(const std::vector<Point>& points, const std::vector<double>& weights);

// ---- circles ----
struct CircleFit {
  double cx = 0.0, cy = 0.0, radius = 0.0, cost = 0.0;
};
struct ArcRunFit {
  std::vector<Segment> segments;
  double cx = 0.0, cy = 0.0, radius = 0.0, cost = 0.0;
};

std::optional<CircleFit> fit_circle_taubin(const std::vector<Point>& points, const std::vector<double>& sigmas);
std::optional<CircleFit> fit_circle(const std::vector<Point>& points, const std::vector<double>& sigmas);
std::optional<CircleFit> fit_circle_linear(const std::vector<Point>& points, const std::vector<double>& sigmas);
double circle_cost(const std::vector<Point>& points, const std::vector<double>& sigmas, double cx, double cy,
                   double radius);
std::optional<ArcRunFit> fit_arc_run(const std::vector<Point>& points, const std::vector<double>& sigmas, bool closed);
// The same from the points' fit_circle.
std::optional<ArcRunFit> fit_arc_run(const std::vector<Point>& points, bool closed, const std::optional<CircleFit>& circle);
std::vector<Segment> arc_run_segments(double cx, double cy, double radius, double start_angle, double sweep, Point end);
std::vector<Segment> arc_pieces(std::size_t count, Point center, double radius, double start_angle, double sweep,
                                Point end, bool sweep_flag);

// Circle model of the damped least-squares driver: parameters [cx, cy, r].
solver::NormalEquations circle_normal_equations(const std::vector<Point>& points, const std::vector<double>& weights,
                                                const std::vector<double>& params);
solver::PrimitiveModel circle_model(const std::vector<Point>& points, const std::vector<double>& weights);
namespace solver {
// The circle model driven from [cx, cy, r] for at most `iterations` attempts; nothing when the start
// cannot be evaluated.
std::optional<DriverResult> refine_circle(const std::vector<double>& start, std::size_t iterations,
                                          const std::vector<Point>& points, const std::vector<double>& weights);
}  // namespace solver

// ---- rectangles ----
struct RectPiece {
  enum class Kind { Line, QuarterArc } kind = Kind::Line;
  // Line: from (a, b) to (c, d). QuarterArc: radius a, start angle b, centre (c, d).
  double a = 0.0, b = 0.0, c = 0.0, d = 0.0;
  struct Projection {
    double t = 0.0, distance = 0.0;
  };
  Projection project(double px, double py) const;
};
std::vector<RectPiece> nonempty_pieces(const std::vector<RectPiece>& pieces);

// ---- choice ----
enum class PrimitiveKind : std::int64_t { None = -2, ArcRun = -1, Circle = 0, Ellipse = 1, RoundRect = 2 };

struct PrimitiveFit {
  PrimitiveKind kind = PrimitiveKind::None;
  double shape[5] = {0, 0, 0, 0, 0};
  double shape_cost = 0.0;
  double parameter_weight = 0.0;
  std::vector<Segment> segments;
  double cost = 0.0;
};

// Bounding box grown by the margin, for admission.
struct AdmissionBox {
  double min_x = 0, max_x = 0, min_y = 0, max_y = 0, margin = 0;
};

double winding_angle(const std::vector<Point>& points, std::size_t n, double cx, double cy);
void offer_candidate(const AdmissionBox& box, std::optional<PrimitiveFit>& best, PrimitiveFit candidate);
// The box of a non-empty list of points, with a margin of 8 times its larger side.
AdmissionBox admission_box(const std::vector<Point>& points);
std::optional<PrimitiveFit> fit_primitive(const std::vector<Point>& points, std::size_t n,
                                          const std::vector<double>& sigmas, std::size_t sigma_count, bool closed,
                                          const FitParams& params);

}  // namespace scrivet_fit::primitives

namespace scrivet_fit::primitives::ellipse {

struct Ellipse {
  double cx = 0.0, cy = 0.0, rx = 0.0, ry = 0.0, rotation = 0.0;
};
struct EllipseFit {
  double cx = 0.0, cy = 0.0, major = 0.0, minor = 0.0, rotation = 0.0, cost = 0.0;
  Ellipse as_ellipse() const { return {cx, cy, major, minor, rotation}; }
};
struct EllipseProjection {
  double distance = 0.0;
  double angle = 0.0;
  Point normal;
  double cos_angle = 1.0, sin_angle = 0.0;  // of `angle`
};

EllipseProjection project(const Ellipse& e, double px, double py);
double ellipse_cost(const std::vector<Point>& points, const std::vector<double>& sigmas, const Ellipse& e);
// The algebraic conic fit without its cost (cost left 0): the elliptical-arc candidate's fit.
std::optional<EllipseFit> fit_weighted(const std::vector<Point>& points, const std::vector<double>& sigmas);
// The same over a run of points (sigmas past the end of theirs count as 0.5).
std::optional<EllipseFit> fit_weighted(std::span<const Point> points, std::span<const double> sigmas);
std::optional<EllipseFit> fit_ellipse_algebraic(const std::vector<Point>& points, const std::vector<double>& sigmas);
// With `give_up`, the starts whose cost is above it are not run (nothing when none is left).
std::optional<EllipseFit> fit_ellipse(const std::vector<Point>& points, const std::vector<double>& sigmas,
                                      double give_up = std::numeric_limits<double>::infinity());
// The same from the points' fit_circle.
std::optional<EllipseFit> fit_ellipse(const std::vector<Point>& points, const std::vector<double>& sigmas,
                                      double give_up, const std::optional<CircleFit>& circle);
// The geometric fit from this ellipse's start alone (fit_ellipse's first start is the algebraic
// fit): for points that already lie near it, where the circle's starts have nothing to find.
std::optional<EllipseFit> refine_ellipse(const std::vector<Point>& points, const std::vector<double>& sigmas,
                                         const EllipseFit& start);

// Ellipse model of the driver: parameters [cx, cy, rx, ry, phi].
std::optional<solver::NormalEquations> normal_equations(const std::vector<Point>& points,
                                                        const std::vector<double>& weights,
                                                        const std::vector<double>& params);
solver::PrimitiveModel model(const std::vector<Point>& points, const std::vector<double>& weights);

// Cubic pieces i0..i1-1 of an ellipse [cx, cy, rx, ry, phi]; piece 3 ends exactly at `end`.
std::vector<Segment> cubic_pieces(const std::vector<double>& ellipse, double t0, double step, double h, Point end,
                                  std::int32_t i0, std::int32_t i1);
std::vector<std::vector<double>> row_lists(const std::vector<std::array<double, 5>>& rows);

}  // namespace scrivet_fit::primitives::ellipse

namespace scrivet_fit::primitives {
// Four cubics around the ellipse from `start` in orientation s (+1 / -1), ending exactly at `end`.
std::vector<Segment> ellipse_segments(const ellipse::EllipseFit& e, Point start, double s, Point end);
}  // namespace scrivet_fit::primitives

namespace scrivet_fit::primitives::round_rect {

struct RadiusMode {
  bool free = true;
  double fixed = 0.0;
  static RadiusMode Free() { return {true, 0.0}; }
  static RadiusMode Fixed(double r) { return {false, r}; }
};
struct RoundRectFit {
  double left = 0.0, top = 0.0, width = 0.0, height = 0.0, radius = 0.0, cost = 0.0;
};
struct RoundRectContext {
  std::optional<double> fixed_radius;
  std::size_t free_count = 5;
  double scale = 1.0;
  const std::vector<Point>* points = nullptr;
  const std::vector<double>* weights = nullptr;
  // The largest |x| and |y| of the points the equations take (as reach_of gives them), where the
  // fit has worked them out once for all its steps; the equations work them out otherwise.
  std::optional<std::array<double, 2>> reach;
};

std::array<double, 2> reach_of(const RoundRectContext& ctx);

double signed_distance(const double* full_params, double x, double y);
solver::NormalEquations normal_equations(const RoundRectContext& ctx, const std::vector<double>& free_params);
solver::PrimitiveModel model(const RoundRectContext& ctx);
void edge_run_estimates(const std::vector<Point>& points, bool select_by_y, double edge, double tolerance, double lower,
                        double upper, std::vector<double>& estimates);
// With `give_up`, the starts whose cost is above it are not run (nothing when none is left).
std::optional<RoundRectFit> fit_round_rect(const std::vector<Point>& points, const std::vector<double>& sigmas,
                                           RadiusMode mode, double give_up = std::numeric_limits<double>::infinity());
// Closed outline from p0 in orientation s, ending exactly at `end`.
std::vector<Segment> outline_path(const RoundRectFit& rect, Point p0, double s, Point end);

}  // namespace scrivet_fit::primitives::round_rect

namespace scrivet_fit::primitives {

// The candidates a closed outline's primitive fit weighs, at `lam` a size weight: the circle of an arc
// run that winds once round, and a rectangle charged `k` weights drawn from the first point in
// orientation `orientation` to `end`; nothing past the misfit budget.
std::optional<PrimitiveFit> circle_candidate(const std::vector<Point>& points, const ArcRunFit& run, double lam,
                                             double budget);
std::optional<PrimitiveFit> rect_candidate(const std::vector<Point>& points, const round_rect::RoundRectFit& rect,
                                           double k, double lam, double budget, double orientation, Point end);

}  // namespace scrivet_fit::primitives
