// Booleans of small polygons far from the origin, against an exact scan-line area computed here
// (and Clipper where it is reliable).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "engine/pathops/boolean.hpp"
#include "engine/pathops/pathfinder.hpp"
#include "tests/engine/pathops/helpers.hpp"

#if __has_include(<clipper.hpp>)
#include "tests/engine/pathops/clipper_oracle.hpp"
#define HAVE_CLIPPER 1
#endif

namespace b = tindrel_pathops::boolean;
using namespace pathops_test;
using b::BooleanOp;
using b::FillRule;

namespace {

struct Edge {
  Point p, q;  // in local coordinates
  int shape;
};

bool covered(FillRule r, int w) { return r == FillRule::NonZero ? w != 0 : (w & 1) != 0; }

bool inside(BooleanOp op, bool c0, bool c1) {
  switch (op) {
    case BooleanOp::Union: return c0 || c1;
    case BooleanOp::Intersection: return c0 && c1;
    case BooleanOp::Difference: return c0 && !c1;
    case BooleanOp::Xor: return c0 != c1;
  }
  return false;
}

// The polygons' outlines (every subpath closed) with origin o subtracted: the subtraction is exact
// for points within a factor of two of o, and the slabs below are cut at every vertex and crossing,
// so inside a slab no two edges cross and the covered area is a sum of exact trapezoids (up to the
// rounding of crossings in local coordinates).
std::vector<Edge> edges_of(const gp::PathData& p, int shape, Point o) {
  std::vector<Edge> out;
  for (const auto& sp : p.subpaths) {
    const auto n = sp.anchors.size();
    if (n < 2) continue;
    for (std::size_t i = 0; i < n; ++i) {
      const Point a = sp.anchors[i].point - o, c = sp.anchors[(i + 1) % n].point - o;
      if (a.x != c.x) out.push_back({a, c, shape});
    }
  }
  return out;
}

double scanline_area(const gp::PathData& a, FillRule ra, const gp::PathData& bb, FillRule rb, BooleanOp op, Point o) {
  std::vector<Edge> e = edges_of(a, 0, o);
  for (const auto& x : edges_of(bb, 1, o)) e.push_back(x);
  std::vector<double> xs;
  for (const auto& x : e) xs.push_back(x.p.x), xs.push_back(x.q.x);
  for (std::size_t i = 0; i < e.size(); ++i)
    for (std::size_t j = i + 1; j < e.size(); ++j) {
      const Point d1 = e[i].q - e[i].p, d2 = e[j].q - e[j].p;
      const double den = d1.cross(d2);
      if (den == 0.0) continue;
      const double s = (e[j].p - e[i].p).cross(d2) / den, t = (e[j].p - e[i].p).cross(d1) / den;
      if (s > 0.0 && s < 1.0 && t > 0.0 && t < 1.0) xs.push_back(e[i].p.x + s * d1.x);
    }
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  auto y_at = [](const Edge& g, double x) { return g.p.y + (g.q.y - g.p.y) * ((x - g.p.x) / (g.q.x - g.p.x)); };
  double total = 0.0;
  struct Cut {
    double y0, y1, ym;
    int shape, dir;
  };
  std::vector<Cut> cuts;
  for (std::size_t k = 0; k + 1 < xs.size(); ++k) {
    const double x0 = xs[k], x1 = xs[k + 1], xm = 0.5 * (x0 + x1);
    cuts.clear();
    for (const auto& g : e) {
      const double lo = std::min(g.p.x, g.q.x), hi = std::max(g.p.x, g.q.x);
      if (lo <= x0 && hi >= x1) cuts.push_back({y_at(g, x0), y_at(g, x1), y_at(g, xm), g.shape, g.q.x > g.p.x ? 1 : -1});
    }
    std::sort(cuts.begin(), cuts.end(), [](const Cut& u, const Cut& v) { return u.ym < v.ym; });
    int w[2] = {0, 0};
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
      w[cuts[i].shape] += cuts[i].dir;
      if (inside(op, covered(ra, w[0]), covered(rb, w[1])))
        total += 0.5 * ((cuts[i + 1].y0 - cuts[i].y0) + (cuts[i + 1].y1 - cuts[i].y1)) * (x1 - x0);
    }
  }
  return total;
}

double outline_length(const gp::PathData& p) {
  double sum = 0.0;
  for (const auto& sp : p.subpaths)
    for (std::size_t i = 0, n = sp.anchors.size(); i < n; ++i)
      sum += (sp.anchors[(i + 1) % n].point - sp.anchors[i].point).hypot();
  return sum;
}

double result_area(const gp::PathData& p, Point o) {
  // Signed areas summed in local coordinates (the result's holes run against their outers).
  double s = 0.0;
  for (const auto& sp : p.subpaths) {
    gp::PathData one;
    one.subpaths.push_back(sp);
    auto moved = gp::path_data_transformed(one, tindrel_geom::Affine::translate(-o.x, -o.y));
    s += tindrel_geom::signed_area(gp::path_data_to_curve_path(moved));
  }
  return s;
}

#ifdef HAVE_CLIPPER
double clipper_area(const gp::PathData& a, FillRule ra, const gp::PathData& bb, FillRule rb, BooleanOp op, Point o,
                    double scale) {
  auto conv = [&](const gp::PathData& p) {
    ClipperLib::Paths out;
    for (const auto& sp : p.subpaths) {
      ClipperLib::Path q;
      for (const auto& an : sp.anchors)
        q.push_back({static_cast<ClipperLib::cInt>(std::llround((an.point.x - o.x) * scale)),
                     static_cast<ClipperLib::cInt>(std::llround((an.point.y - o.y) * scale))});
      out.push_back(std::move(q));
    }
    return out;
  };
  return clipper_grid_area(conv(a), ra, conv(bb), rb, op) / (scale * scale);
}
#endif

}  // namespace

TEST(FarFromOrigin, ReproducerKeepsItsArea) {
  const auto a = polygon({{10000175.046805479, -10000174.876750112},
                          {10000175.33042706, -10000174.732402377},
                          {10000175.257226303, -10000174.629263788}});
  const auto bb = polygon({{10000175.18930845, -10000174.740606336},
                           {10000175.114765331, -10000174.990729375},
                           {10000175.359419962, -10000174.792034896},
                           {10000175.03533042, -10000174.813019756}});
  const Point o{10000175.0, -10000175.0};
  const double want = scanline_area(a, FillRule::EvenOdd, bb, FillRule::EvenOdd, BooleanOp::Intersection, o);
  // The same shapes moved to the origin give the same area.
  const auto a0 = gp::path_data_transformed(a, tindrel_geom::Affine::translate(-o.x, -o.y));
  const auto b0 = gp::path_data_transformed(bb, tindrel_geom::Affine::translate(-o.x, -o.y));
  EXPECT_NEAR(want, scanline_area(a0, FillRule::EvenOdd, b0, FillRule::EvenOdd, BooleanOp::Intersection, {0, 0}),
              1e-12);
  EXPECT_NEAR(want, 0.0027935, 5e-7);
  const double at_origin =
      result_area(b::combine_paths(a0, FillRule::EvenOdd, b0, FillRule::EvenOdd, BooleanOp::Intersection), {0, 0});
  for (double shift : {0.0, 5e6, 1e7, 1e8, -1e8, 1e9}) {
    const auto a1 = gp::path_data_transformed(a0, tindrel_geom::Affine::translate(shift, -shift));
    const auto b1 = gp::path_data_transformed(b0, tindrel_geom::Affine::translate(shift, -shift));
    const Point o1{shift, -shift};
    const double exact = scanline_area(a1, FillRule::EvenOdd, b1, FillRule::EvenOdd, BooleanOp::Intersection, o1);
    const auto got = b::boolean_op(a1, FillRule::EvenOdd, b1, FillRule::EvenOdd, BooleanOp::Intersection, 1e-9);
    ASSERT_TRUE(got);
    EXPECT_NEAR(result_area(*got, o1), exact, 1e-6 * exact) << "at " << shift;
    // As callers combine (sliver filter and merging at 0.01): the same outline wherever it lies.
    const auto comb = b::combine_paths(a1, FillRule::EvenOdd, b1, FillRule::EvenOdd, BooleanOp::Intersection);
    EXPECT_NEAR(result_area(comb, o1), at_origin, 1e-6 * exact) << "at " << shift;
  }
}

TEST(FarFromOrigin, UnionMovesWithItsOperands) {
  const auto a0 = polygon({{0.046805479, 0.123249888}, {0.33042706, 0.267597623}, {0.257226303, 0.370736212}});
  const auto b0 = polygon({{0.18930845, 0.259393664}, {0.114765331, 0.009270625}, {0.359419962, 0.207965104},
                           {0.03533042, 0.186980244}});
  const double exact = scanline_area(a0, FillRule::EvenOdd, b0, FillRule::NonZero, BooleanOp::Union, {0, 0});
  const double at_origin =
      result_area(tindrel_pathops::pathfinder::unite_paths({{a0, FillRule::EvenOdd}, {b0, FillRule::NonZero}}), {0, 0});
  EXPECT_NEAR(at_origin, exact, 0.01 * (outline_length(a0) + outline_length(b0)));
  for (double shift : {1e7, -1e8, 1e9}) {
    const Point o{shift, shift / 2};
    const auto a = gp::path_data_transformed(a0, tindrel_geom::Affine::translate(o.x, o.y));
    const auto bb = gp::path_data_transformed(b0, tindrel_geom::Affine::translate(o.x, o.y));
    const auto got = tindrel_pathops::pathfinder::unite_paths({{a, FillRule::EvenOdd}, {bb, FillRule::NonZero}});
    const double ulp = std::fabs(shift) * 0x1p-52;
    EXPECT_NEAR(result_area(got, o), at_origin, 1e-6 * at_origin + ulp * (outline_length(a0) + outline_length(b0)))
        << "at " << shift;
  }
}

// Random pairs of polygons of one feature size (0.001 to 10 units), far out; every operation and
// fill rule, through the exact arrangement (no sliver filter).
TEST(FarFromOrigin, RandomPairsKeepTheExactArea) {
  std::mt19937_64 g(0xfa7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  int cases = 0, clipper_checked = 0;
  for (double far : {1e7, 1e8}) {
    for (int k = 0; k < 2000; ++k) {
      const double size = std::pow(10.0, -3.0 + 4.0 * u(g));
      const Point c{far * (u(g) < 0.5 ? -1.0 : 1.0) + size * u(g) * 100.0, far * (u(g) < 0.5 ? -1.0 : 1.0) - size * u(g) * 100.0};
      auto shape = [&] {
        gp::PathData p;
        const int subpaths = 1 + static_cast<int>(u(g) * 2.0);
        for (int s = 0; s < subpaths; ++s) {
          std::vector<Point> pts;
          const int n = 3 + static_cast<int>(u(g) * 6.0);
          for (int i = 0; i < n; ++i) pts.push_back({c.x + size * u(g), c.y + size * u(g)});
          p.subpaths.push_back(gp::sub_path_from_points(pts, true));
        }
        return p;
      };
      const auto a = shape(), bb = shape();
      const FillRule ra = u(g) < 0.5 ? FillRule::EvenOdd : FillRule::NonZero;
      const FillRule rb = u(g) < 0.5 ? FillRule::EvenOdd : FillRule::NonZero;
      const BooleanOp op = static_cast<BooleanOp>(static_cast<int>(u(g) * 4.0) & 3);
      const double exact = scanline_area(a, ra, bb, rb, op, c);
      const auto got = b::boolean_op(a, ra, bb, rb, op, 1e-9);
      ASSERT_TRUE(got);
      // 1e-6 of the area, beside what storing the result's crossings as doubles out here costs (about
      // a unit in the last place of each coordinate along the outline) and what snapping heights
      // within the sweep epsilon of 1e-6 moves (at most that along the outline).
      const double ulp = far * 0x1p-52;
      const double tol = 1e-6 * exact + (ulp + 1e-6) * (outline_length(a) + outline_length(bb));
      ASSERT_NEAR(result_area(*got, c), exact, tol) << "far " << far << " case " << k << " size " << size << " op "
                                                    << int(op);
#ifdef HAVE_CLIPPER
      // Clipper's xor and union are not reliable for self-overlapping operands (random polygons are).
      if (op == BooleanOp::Intersection || op == BooleanOp::Difference) {
        const double scale = std::ldexp(1.0, 40 - static_cast<int>(std::ceil(std::log2(size))));
        EXPECT_NEAR(clipper_area(a, ra, bb, rb, op, c, scale), exact, 1e-6 * exact + 1e-9 * size * size);
        ++clipper_checked;
      }
#endif
      ++cases;
    }
  }
  EXPECT_EQ(cases, 4000);
#ifdef HAVE_CLIPPER
  EXPECT_GT(clipper_checked, 1500);
#endif
}
