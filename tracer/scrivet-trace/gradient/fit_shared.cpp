// The fits' search box around a region's samples, and their number text for the fit traces.
#include "tracer/scrivet-trace/gradient/fit_shared.hpp"

#include <cstring>

#include "common/numbers.hpp"

namespace scrivet_trace::gradient {

namespace detail {

Box search_box(const RegionSamples& s) {
  const std::size_t n = std::min(s.xs.size(), s.ys.size());
  double xmin = kInf, xmax = -kInf, ymin = kInf, ymax = -kInf;
  auto scan = [&](std::size_t from) {
    for (std::size_t i = from; i < n; ++i) {
      xmin = std::min(xmin, s.xs[i]);
      xmax = std::max(xmax, s.xs[i]);
      ymin = std::min(ymin, s.ys[i]);
      ymax = std::max(ymax, s.ys[i]);
    }
  };
  // Two samples a step, each lane choosing as std::min and std::max do (a NaN never wins): the lanes'
  // extremes are the scan's, unless one is a zero, whose sign the scan's order decides.
  using V = double __attribute__((vector_size(16)));
  std::size_t i = 0;
  V lx{kInf, kInf}, hx{-kInf, -kInf}, ly{kInf, kInf}, hy{-kInf, -kInf};
  for (; i + 2 <= n; i += 2) {
    V x, y;
    std::memcpy(&x, &s.xs[i], sizeof x);
    std::memcpy(&y, &s.ys[i], sizeof y);
    lx = x < lx ? x : lx;
    hx = hx < x ? x : hx;
    ly = y < ly ? y : ly;
    hy = hy < y ? y : hy;
  }
  for (int k = 0; k < 2; ++k) {
    xmin = std::min(xmin, lx[k]);
    xmax = std::max(xmax, hx[k]);
    ymin = std::min(ymin, ly[k]);
    ymax = std::max(ymax, hy[k]);
  }
  scan(i);
  if (xmin == 0 || xmax == 0 || ymin == 0 || ymax == 0) {
    xmin = kInf, xmax = -kInf, ymin = kInf, ymax = -kInf;
    scan(0);
  }
  double mx = std::max(xmax - xmin, 4.0);
  double my = std::max(ymax - ymin, 4.0);
  return {xmin - mx, xmax + mx, ymin - my, ymax + my};
}

std::string fmt1(double v) {
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  return tl::num::fixed(v, 1);
}

}  // namespace detail

}  // namespace scrivet_trace::gradient
