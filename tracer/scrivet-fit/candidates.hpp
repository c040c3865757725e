#pragma once
// Candidate fits of one span i..j for the segment scan: line, cubic, circular arc, elliptical arc.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "tracer/scrivet-fit/geometry.hpp"
#include "tracer/scrivet-fit/tangents.hpp"

namespace scrivet_fit::candidates {

using tangents::PointTangents;

// Polyline integrals over a span: int y dx, int x y dx, int y^2 dx.
struct SpanIntegrals {
  double a = 0.0, x = 0.0, y = 0.0;
};

struct CubicCandidate {
  bool found = false;
  double error = 0.0;
  double d0 = 0.0, d1 = 0.0;
  // Every handle pair's error reached the caller's give-up bound: `error` is that bound, a lower
  // bound of the exact least error, and d0, d1 are unset.
  bool partial = false;
};

struct CircleArcCandidate {
  Point start_tangent, end_tangent;
  double cost = 0.0;
  double chi2 = 0.0;
  double radius = 0.0;
  bool large_arc = false;
  std::uint8_t sweep = 2;  // 0 decreasing, 1 increasing, 2 no candidate
};

struct EllipseArcCandidate {
  Point start_tangent, end_tangent;
  double cost = 0.0;
  double rx = 0.0, ry = 0.0, phi = 0.0;
  bool large_arc = false;
  std::uint8_t sweep = 2;
};

// n + 1 records of: w, wx, wy, w r^2, w x^2, w xy, w y^2, w x r^2, w y r^2, w r^4, each record the one
// before plus its point's terms.
struct CircleMoments {
  std::vector<std::array<double, 10>> rows;
  static CircleMoments build(const std::vector<Point>& points, const std::vector<double>& sigmas);
  std::array<double, 10> range(std::size_t i, std::size_t j) const;  // points i..j inclusive
};

// Inline: the scan asks for a span's moments once for each circular arc it offers.
inline std::array<double, 10> CircleMoments::range(std::size_t i, std::size_t j) const {
  const auto& a = rows.at(j + 1);
  const auto& b = rows.at(i);
  std::array<double, 10> r;
  for (int c = 0; c < 10; ++c) r[c] = a[c] - b[c];
  return r;
}

double line_cost(const std::vector<Point>& points, const PointTangents& t, std::size_t i, std::size_t j,
                 double line_chi2, double lambda, bool closed);
// The same with the hypots of t.outgoing[i] and t.incoming[j] given.
double line_cost(const std::vector<Point>& points, const PointTangents& t, std::size_t i, std::size_t j,
                 double line_chi2, double lambda, bool closed, double outgoing_length, double incoming_length);

CubicCandidate cubic_candidate(const std::vector<Point>& points, const std::vector<double>& sigmas,
                               const std::vector<double>& chord, std::size_t i, std::size_t j, Point t0, Point t1,
                               const SpanIntegrals& integrals, bool sampled);
// The same with the tangents' directions, atan2(t.y, t.x), worked out by the caller (the segment scan
// turns each point's tangents into angles once, not once per span).
CubicCandidate cubic_candidate(const std::vector<Point>& points, const std::vector<double>& sigmas,
                               const std::vector<double>& chord, std::size_t i, std::size_t j, Point t0, Point t1,
                               double t0_angle, double t1_angle, const SpanIntegrals& integrals, bool sampled);
// The same, sampled, but a pair's error sum stops once it reaches `give_up`: a pair whose error is
// below it comes out exactly as above; when none is, the result is partial. Sums stop early only
// where every term is finite (so the rest of a sum could only have raised it).
// `moderate`: the caller has found the list moderate (moderate_list), so no span's sums need checking.
CubicCandidate cubic_candidate_bounded(const std::vector<Point>& points, const std::vector<double>& sigmas,
                                       const std::vector<double>& chord, std::size_t i, std::size_t j, Point t0,
                                       Point t1, double t0_angle, double t1_angle, const SpanIntegrals& integrals,
                                       double give_up, bool moderate = false);
// Where a bounded candidate that gave up on every handle pair left off: the pairs it tried, in order,
// and each one's error sum as it stopped (the first of its sums to reach the bound).
// Only the first `count` of each are set (plain arrays: nothing is cleared on the way).
struct CubicProgress {
  std::array<double, 4> d0, d1;  // the pairs
  std::array<double, 4> error;
  std::array<std::uint8_t, 4> summed;
  std::uint8_t count = 0;
};
// As cubic_candidate_bounded, carrying on from `from` (what a bounded candidate of the same span with
// a lower bound left, or none): the same candidate without working the pairs out again or summing
// again what was summed. `left`, where given, receives what this one leaves when it comes out partial.
// An infinite bound gives the full sampled candidate (cubic_candidate's).
CubicCandidate cubic_candidate_resumed(const std::vector<Point>& points, const std::vector<double>& sigmas,
                                       const std::vector<double>& chord, std::size_t i, std::size_t j, Point t0,
                                       Point t1, double t0_angle, double t1_angle, const SpanIntegrals& integrals,
                                       double give_up, bool moderate, const CubicProgress* from, CubicProgress* left);
// Whether a list's points, sigmas, arc lengths and tangents keep every term of any of its spans' error
// sums finite and never negative: then a bounded candidate of a span (with the span's end tangents)
// may stop any sum at its bound, which each candidate would otherwise check on its own samples.
bool moderate_list(const std::vector<Point>& points, const std::vector<double>& sigmas,
                   const std::vector<double>& chord, const PointTangents& t);

double cubic_error(const std::vector<Point>& points, const std::vector<double>& sigmas,
                   const std::vector<double>& chord, std::size_t i, std::size_t j, const std::array<Point, 4>& cubic,
                   bool sampled);
// cubic_error's samples of one span, placed once for a caller that measures many cubics over it:
// points, parameters and variances, then zeros (variances ones) on to the end of the last block of four.
struct SpanSamples {
  std::size_t m = 0;
  double h = 0.0;
  std::vector<Point> p;
  std::vector<double> u, v;
  static SpanSamples of(const std::vector<Point>& points, const std::vector<double>& sigmas,
                        const std::vector<double>& chord, std::size_t i, std::size_t j, bool sampled);
};
// The same as cubic_error over the span `samples` were placed on.
double cubic_error(const SpanSamples& samples, const std::array<Point, 4>& cubic);

// Up to four (d0, d1) pairs.
std::vector<std::pair<double, double>> cubic_handle_solutions(double theta0, double theta1, double a, double m);

std::array<double, 4> project_samples(const std::array<Point, 4>& cubic, const std::array<Point, 4>& pts,
                                      const std::array<double, 4>& params);

double cubic_shape_penalty(const std::array<Point, 4>& cubic, double lambda);

// `outgoing_length` and `incoming_length`, where given, hold each point's tangent's hypot.
CircleArcCandidate circle_arc_candidate(const std::vector<Point>& points, const CircleMoments& moments,
                                        const PointTangents& t, std::size_t i, std::size_t j, double lambda,
                                        bool closed, const std::vector<double>* outgoing_length = nullptr,
                                        const std::vector<double>* incoming_length = nullptr);
double circle_residual(const CircleMoments& moments, std::size_t i, std::size_t j, Point center, double radius);
std::optional<Point> circle_tangent(Point center, Point p, bool increasing);

EllipseArcCandidate ellipse_arc_candidate(const std::vector<Point>& points, const std::vector<double>& sigmas,
                                          const PointTangents& t, std::size_t i, std::size_t j, double lambda,
                                          bool closed);
double ellipse_residual(const std::vector<Point>& points, const std::vector<double>& sigmas, Point center, double rx,
                        double ry, double phi);
double normalized_radius(Point center, double rx, double ry, double cos_phi, double sin_phi, Point p);
std::optional<Point> ellipse_tangent(double rx, double ry, double phi, double sweep_angle, double theta);
double span_extent(const std::vector<Point>& span);

}  // namespace scrivet_fit::candidates
