#pragma once
// The fitters' input record (scrivet_core::SigmaPoints) and the few accessors the fitter uses on it.
#include <cstddef>
#include <vector>

#include "tracer/scrivet-core/sigma_points.hpp"
#include "tracer/scrivet-fit/geometry.hpp"

namespace scrivet_fit {

using scrivet_core::SigmaPoints;

inline SigmaPoints make_sigma_points(std::vector<Point> points, std::vector<double> sigmas, bool closed) {
  return SigmaPoints(std::move(points), std::move(sigmas), closed);
}
inline const std::vector<Point>& points_of(const SigmaPoints& sp) { return sp.points; }
inline const std::vector<double>& sigmas_of(const SigmaPoints& sp) { return sp.sigmas; }
inline bool closed_of(const SigmaPoints& sp) { return sp.closed; }

}  // namespace scrivet_fit
