// Areas of random boolean combinations against Clipper (an outside oracle; polygons only, so
// curves are flattened finely for it).
#include <gtest/gtest.h>

#include <random>

#include "engine/pathops/boolean.hpp"
#include "tests/engine/pathops/clipper_oracle.hpp"
#include "tests/engine/pathops/helpers.hpp"

namespace b = tindrel_pathops::boolean;
using namespace pathops_test;
using b::BooleanOp;
using b::FillRule;

namespace {

constexpr double kScale = 0x1p36;  // grid coordinates below (multiples of 1/16) stay exact in Clipper

ClipperLib::Paths to_clipper(const gp::PathData& p, double flatten_tol) {
  ClipperLib::Paths out;
  for (const auto& pl : tindrel_geom::flatten(b::sweep_bezpath(p), flatten_tol)) {
    ClipperLib::Path q;
    for (Point v : pl.points)
      q.push_back({static_cast<ClipperLib::cInt>(std::llround(v.x * kScale)),
                   static_cast<ClipperLib::cInt>(std::llround(v.y * kScale))});
    out.push_back(std::move(q));
  }
  return out;
}

double clipper_area(const gp::PathData& a, FillRule ra, const gp::PathData& bb, FillRule rb, BooleanOp op,
                    double flatten_tol) {
  return clipper_grid_area(to_clipper(a, flatten_tol), ra, to_clipper(bb, flatten_tol), rb, op) / (kScale * kScale);
}

double perimeter(const gp::PathData& p) {
  double sum = 0.0;
  tindrel_geom::walk_segments(b::sweep_bezpath(p), [&](const auto& s) { sum += tindrel_geom::arclen(s, 1e-6); });
  return sum;
}

struct Rng {
  std::mt19937_64 g;
  explicit Rng(std::uint64_t seed) : g(seed) {}
  int below(int n) { return static_cast<int>(g() % static_cast<std::uint64_t>(n)); }
  double grid() { return below(100 * 16) / 16.0; }  // 0 .. 100 in steps of 1/16
};

gp::PathData random_polygon(Rng& r) {
  gp::PathData p;
  const int subpaths = 1 + r.below(2);
  for (int s = 0; s < subpaths; ++s) {
    std::vector<Point> pts;
    const int n = 3 + r.below(8);
    for (int i = 0; i < n; ++i) pts.push_back({r.grid(), r.grid()});
    p.subpaths.push_back(gp::sub_path_from_points(pts, true));
  }
  return p;
}

gp::PathData random_curves(Rng& r) {
  gp::CurvePath c;
  const Point start{r.grid(), r.grid()};
  c.push_back(tindrel_geom::CurveElement::move_to(start));
  const int n = 2 + r.below(4);
  for (int i = 0; i < n; ++i) {
    const Point end = i + 1 == n ? start : Point{r.grid(), r.grid()};
    c.push_back(tindrel_geom::CurveElement::cubic_to({r.grid(), r.grid()}, {r.grid(), r.grid()}, end));
  }
  c.push_back(tindrel_geom::CurveElement::close_path());
  return gp::path_data_from_curve_path(c);
}

const BooleanOp kOps[] = {BooleanOp::Union, BooleanOp::Intersection, BooleanOp::Difference, BooleanOp::Xor};

}  // namespace

// Exact arrangement (tolerance 1e-9: no sliver filter, no merging beyond exact collinearity).
TEST(Oracle, RandomPolygonPairsAgreeWithClipper) {
  Rng r(0x5eed);
  int checked = 0;
  for (int k = 0; k < 1000; ++k) {
    const auto a = random_polygon(r), bb = random_polygon(r);
    const FillRule ra = r.below(2) ? FillRule::EvenOdd : FillRule::NonZero;
    const FillRule rb = r.below(2) ? FillRule::EvenOdd : FillRule::NonZero;
    for (BooleanOp op : kOps) {
      const auto ours = b::boolean_op(a, ra, bb, rb, op, 1e-9);
      ASSERT_TRUE(ours);
      const double want = clipper_area(a, ra, bb, rb, op, 1e-3);
      // Vertices snap within 1e-6, so the area may move by that much along the edges.
      const double tol = 1e-6 * (perimeter(a) + perimeter(bb)) + 1e-9 * want + 1e-9;
      ASSERT_NEAR(signed_area(*ours), want, tol) << "pair " << k << " op " << int(op);
      ++checked;
    }
  }
  EXPECT_EQ(checked, 4000);
}

// The combine as callers use it (tolerance 0.01): slivers thinner than that and near-collinear
// kinks may go, so the bound grows with the outline's length.
TEST(Oracle, RandomPolygonPairsThroughCombinePaths) {
  Rng r(0xc0ffee);
  for (int k = 0; k < 250; ++k) {
    const auto a = random_polygon(r), bb = random_polygon(r);
    for (BooleanOp op : kOps) {
      const double got = signed_area(b::combine_paths(a, FillRule::NonZero, bb, FillRule::EvenOdd, op));
      const double want = clipper_area(a, FillRule::NonZero, bb, FillRule::EvenOdd, op, 1e-3);
      ASSERT_NEAR(got, want, 0.01 * (perimeter(a) + perimeter(bb))) << "pair " << k << " op " << int(op);
    }
  }
}

TEST(Oracle, RandomCurvePairsAgreeWithClipperOnFlattenedInput) {
  Rng r(0xcafe);
  for (int k = 0; k < 80; ++k) {
    const auto a = random_curves(r), bb = random_curves(r);
    const FillRule ra = r.below(2) ? FillRule::EvenOdd : FillRule::NonZero;
    const FillRule rb = r.below(2) ? FillRule::EvenOdd : FillRule::NonZero;
    for (BooleanOp op : kOps) {
      const auto ours = b::boolean_op(a, ra, bb, rb, op, 1e-9);
      ASSERT_TRUE(ours);
      // Our result keeps curves: its area is exact; Clipper's input is flattened within 1e-4.
      const double want = clipper_area(a, ra, bb, rb, op, 1e-4);
      // Flattening within 1e-4 moves Clipper's area by up to about that much per unit of outline.
      const double tol = 1e-4 * (perimeter(a) + perimeter(bb)) + 1e-3;
      ASSERT_NEAR(signed_area(*ours), want, tol) << "pair " << k << " op " << int(op);
    }
  }
}
