#pragma once
// Junction refinement internals: end lines of the incident edges, their weighted intersection, and
// the taper-tip estimate for wedges that meet at a point.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tracer/scrivet-trace/planar.hpp"

namespace scrivet_trace::planar::junctions {

struct EdgeEnd {
  std::uint64_t edge = 0;
  bool at_start = true;
};

struct EndLine {
  Point normal;
  double offset = 0;
  double variance = 0;
};

struct PolyFit {
  std::array<double, 3> coef{0, 0, 0};
  std::array<double, 3> var{0, 0, 0};
};

struct Arm {
  std::uint64_t edge = 0;
  bool at_start = true;
  Point dir;
};

struct TaperFit {
  double tip = 0;
  double sigma = 0;
  double radius = 0;
  std::uint64_t count = 0;
  double residual = 0;
};

std::optional<EndLine> end_line(const PlanarMap& map, Point origin, const EdgeEnd& end);
std::optional<PolyFit> poly_fit(std::span<const double> xs, std::span<const double> ys, std::span<const double> ws,
                                int degree, std::size_t n);
// The weighted intersection and its sigma, none when near parallel or more than 1.5 px away.
std::optional<std::pair<Point, double>> intersect_lines(std::span<const EndLine> lines, Point origin);

std::optional<Arm> arm_direction(const PlanarMap& map, const EdgeEnd& end);
std::optional<TaperFit> taper_fit(std::span<const std::pair<double, double>> points);
// A float in the diagnostic lines' debugging form: "2.0", "0.25", "5e-5", "1e16".
std::string debug_number(double v);

std::optional<std::pair<Point, double>> taper_step(const PlanarMap& map, Point origin, std::span<const EdgeEnd> ends);

}  // namespace scrivet_trace::planar::junctions
