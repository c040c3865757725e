#pragma once
// The fitters' input record (scrivet_core::SigmaPoints) and the few accessors the fitter uses on it.
#include <cstddef>
#include <vector>

#include "tracer/scrivet-fit/geometry.hpp"

#if __has_include("tracer/scrivet-core/sigma_points.hpp")
#include "tracer/scrivet-core/sigma_points.hpp"
#else
#include <stdexcept>
namespace scrivet_core {
// Stand-in until the tracer core's record lands.
struct SigmaPoints {
  std::vector<scrivet_cli::pathdata::Point> points;
  std::vector<double> sigmas;
  bool closed = false;
  SigmaPoints(std::vector<scrivet_cli::pathdata::Point> p, std::vector<double> s, bool c)
      : points(std::move(p)), sigmas(std::move(s)), closed(c) {
    if (points.size() != sigmas.size()) throw std::logic_error("sigma must be per-point");
    for (double& v : sigmas)
      if (!(v >= 1e-6)) v = 1e-6;
  }
};
}  // namespace scrivet_core
#endif

namespace scrivet_fit {

using scrivet_core::SigmaPoints;

inline SigmaPoints make_sigma_points(std::vector<Point> points, std::vector<double> sigmas, bool closed) {
  return SigmaPoints(std::move(points), std::move(sigmas), closed);
}
inline const std::vector<Point>& points_of(const SigmaPoints& sp) { return sp.points; }
inline const std::vector<double>& sigmas_of(const SigmaPoints& sp) { return sp.sigmas; }
inline bool closed_of(const SigmaPoints& sp) { return sp.closed; }

}  // namespace scrivet_fit
