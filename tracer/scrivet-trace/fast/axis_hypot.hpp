#pragma once
// std::hypot with a zero operand answered without the call.
#include <cmath>

namespace scrivet_trace::fast {

// Exactly std::hypot(x, y): with one operand zero, hypot is |the other| (C Annex F; glibc returns it
// unchanged), and steps along an axis are common on pixel boundaries. The product only screens: it is
// zero whenever an operand is, and a product that underflows falls through to the plain tests.
inline double axis_hypot(double x, double y) {
  if (x * y == 0) {
    if (x == 0) return std::fabs(y);
    if (y == 0) return std::fabs(x);
  }
  return std::hypot(x, y);
}

}  // namespace scrivet_trace::fast
