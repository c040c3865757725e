#pragma once
// Tolerance tests of a point run against an ellipse, measured along the ellipse normal. Header-only:
// only the fast tracer, which links the curve fitting, instantiates them.
#include <cmath>

#include "tracer/scrivet-fit/primitives.hpp"

namespace scrivet_trace {

using scrivet_fit::primitives::ellipse::Ellipse;

// True when every remaining point lies within 0.3 of the ellipse; stops after the first that fails.
template <class It>
bool all_within_ellipse(It& it, It end, const Ellipse& e) {
  while (it != end) {
    auto p = *it;
    ++it;
    if (!(std::fabs(scrivet_fit::primitives::ellipse::project(e, p.x, p.y).distance) <= 0.3)) return false;
  }
  return true;
}

// True when some remaining point lies farther than 0.6 from the ellipse; stops at the first such.
template <class It>
bool any_beyond_ellipse(It& it, It end, const Ellipse& e) {
  while (it != end) {
    auto p = *it;
    ++it;
    if (std::fabs(scrivet_fit::primitives::ellipse::project(e, p.x, p.y).distance) > 0.6) return true;
  }
  return false;
}

}  // namespace scrivet_trace
