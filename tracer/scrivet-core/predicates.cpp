/*
 * Decides whether two segments meet from the side of each one's line on which the other's ends
 * lie, with box tests for ends exactly on a line.
 */
#include "tracer/scrivet-core/predicates.hpp"

#include <algorithm>

namespace scrivet_core {
namespace {

int sign_class(double v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

bool in_box(Point p, Point a, Point b) {
  return p.x >= std::min(a.x, b.x) && p.x <= std::max(a.x, b.x) && p.y >= std::min(a.y, b.y) &&
         p.y <= std::max(a.y, b.y);
}

}  // namespace

bool segments_intersect(Point p1, Point p2, Point p3, Point p4) {
  int o1 = sign_class(orient2d(p3, p4, p1));
  int o2 = sign_class(orient2d(p3, p4, p2));
  int o3 = sign_class(orient2d(p1, p2, p3));
  int o4 = sign_class(orient2d(p1, p2, p4));
  if (o1 != o2 && o3 != o4) return true;
  // When all four points are collinear every class is 0, and only these box tests tell overlap
  // from a gap.
  if (o1 == 0 && in_box(p1, p3, p4)) return true;
  if (o2 == 0 && in_box(p2, p3, p4)) return true;
  if (o3 == 0 && in_box(p3, p1, p2)) return true;
  if (o4 == 0 && in_box(p4, p1, p2)) return true;
  return false;
}

}  // namespace scrivet_core
