#pragma once
// Clipper as an outside oracle of areas, for the tests that have it.
#include <clipper.hpp>

#include "engine/pathops/boolean.hpp"

namespace pathops_test {

// The area of `op` on operands already on Clipper's integer grid, in grid units.
inline double clipper_grid_area(const ClipperLib::Paths& a, tindrel_pathops::boolean::FillRule ra,
                                const ClipperLib::Paths& bb, tindrel_pathops::boolean::FillRule rb,
                                tindrel_pathops::boolean::BooleanOp op) {
  ClipperLib::Clipper c;
  c.AddPaths(a, ClipperLib::ptSubject, true);
  c.AddPaths(bb, ClipperLib::ptClip, true);
  const ClipperLib::ClipType ct[] = {ClipperLib::ctUnion, ClipperLib::ctIntersection, ClipperLib::ctDifference,
                                     ClipperLib::ctXor};
  auto rule = [](tindrel_pathops::boolean::FillRule r) {
    return r == tindrel_pathops::boolean::FillRule::NonZero ? ClipperLib::pftNonZero : ClipperLib::pftEvenOdd;
  };
  ClipperLib::Paths sol;
  c.Execute(ct[static_cast<int>(op)], sol, rule(ra), rule(rb));
  double area = 0.0;
  for (const auto& p : sol) area += ClipperLib::Area(p);
  return area;
}

}  // namespace pathops_test
