/*
 * Builds the curve fits' input, enforcing matching list lengths and a sigma floor on construction.
 */
#include "tracer/scrivet-core/sigma_points.hpp"

#include <stdexcept>
#include <utility>

namespace scrivet_core {

SigmaPoints::SigmaPoints(std::vector<Point> p, std::vector<double> s, bool c)
    : points(std::move(p)), sigmas(std::move(s)), closed(c) {
  // Tests the members, since the parameters have already been moved from.
  if (points.size() != sigmas.size()) throw std::logic_error("sigma must be per-point");
  for (double& v : sigmas)
    if (!(v >= kMinSigma)) v = kMinSigma;  // also catches NaN
}

SigmaPoints SigmaPoints::with_scaled_sigma(double factor) const {
  // The private default constructor skips the floor, so 1e-6 scaled by 0.5 stays 5e-7.
  SigmaPoints out;
  out.points = points;
  out.sigmas = sigmas;
  out.closed = closed;
  if (factor != 1.0)
    for (double& v : out.sigmas) v *= factor;
  return out;
}

}  // namespace scrivet_core
