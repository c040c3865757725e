#pragma once
// Small builders shared by the effect tests.
#include <initializer_list>

#include "engine/geom/curve.hpp"

namespace effects_test {

inline tindrel_geom::CurvePath polyline(std::initializer_list<tindrel_geom::Point> pts, bool closed = false) {
  using tindrel_geom::CurveElement;
  tindrel_geom::CurvePath p;
  for (tindrel_geom::Point q : pts) p.push_back(p.empty() ? CurveElement::move_to(q) : CurveElement::line_to(q));
  if (closed) p.push_back(CurveElement::close_path());
  return p;
}

}  // namespace effects_test
