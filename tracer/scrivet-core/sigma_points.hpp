#pragma once
// The input of every curve fit: boundary points in order, one noise level (sigma, pixels) per point,
// and whether the run closes on itself.
#include <cstddef>
#include <vector>

#include "tracer/scrivet-cli/pathdata.hpp"  // Point (header-only types)

namespace scrivet_core {

using Point = scrivet_cli::pathdata::Point;

inline constexpr double kMinSigma = 1e-6;

struct SigmaPoints {
  std::vector<Point> points;
  std::vector<double> sigmas;  // one per point
  bool closed = false;

  // Lists of different lengths are a programming error: throws std::logic_error("sigma must be
  // per-point"). Sigmas below 1e-6, and NaN, become 1e-6.
  SigmaPoints(std::vector<Point> points, std::vector<double> sigmas, bool closed);

  // Any planar edge with `points`, `sigmas` and `closed`.
  template <class Edge>
  static SigmaPoints from_edge(const Edge& edge) {
    return SigmaPoints(std::vector<Point>(edge.points.begin(), edge.points.end()),
                       std::vector<double>(edge.sigmas.begin(), edge.sigmas.end()), edge.closed);
  }

  // Every sigma times `factor`; the product is not raised back to 1e-6.
  SigmaPoints with_scaled_sigma(double factor) const;

  std::size_t size() const { return points.size(); }

 private:
  SigmaPoints() = default;
};

}  // namespace scrivet_core
