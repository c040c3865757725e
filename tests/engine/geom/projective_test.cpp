/*
 * Checks projective maps held as nine numbers, row by row, where a point is divided by w, the
 * value of the last row. The tests cover which matrices are accepted, how a map follows an affine
 * move, and when a box or a local affine can be had from it. Operations that can refuse return an
 * empty optional, so the tests dereference only where a result is expected.
 */
#include "engine/geom/projective.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace tindrel_geom;

namespace {
constexpr std::array<double, 9> kId{1, 0, 0, 0, 1, 0, 0, 0, 1};
}

TEST(Projective, Validation) {
  EXPECT_TRUE(Projective::checked(kId));
  EXPECT_FALSE(Projective::checked({1, 0, 0, 0, 1, 0, 0, 0, 1e-16}));
  // The determinant is NaN here, and a NaN is not below any limit, so a test for smallness alone
  // would let it through.
  EXPECT_FALSE(Projective::checked({1e9, 0, 0, 0, 1e9, 0, 0, 0, NAN}));
  EXPECT_FALSE(Projective::checked({1, 0, INFINITY, 0, 1, 0, 0, 0, 1}));
}

TEST(Projective, TransformedBy) {
  const Projective h{{2, 0.5, 3, 0.1, 1, 4, 0.01, 0.02, 1}};
  EXPECT_EQ(*h.transformed_by(Affine{}), h);
  EXPECT_EQ(*Projective{kId}.transformed_by(Affine::translate(5, -7)), Projective{kId});
  EXPECT_FALSE(h.transformed_by(Affine{1, 2, 2, 4, 0, 0}));
  // Only a determinant below 1e-15 refuses; one that is not a number is not below it.
  EXPECT_TRUE(h.transformed_by(Affine{NAN, 0, 0, 1, 0, 0}));
  EXPECT_TRUE(h.transformed_by(Affine{1e-15, 0, 0, 1, 0, 0}));
  // A point moved by A maps to A of its old image.
  const Affine a{2, 0.3, -0.4, 1.5, 10, 20};
  // The moved map undoes A, applies h, then applies A again. That needs the inverse of A, which is
  // why a singular one is refused above.
  const Projective m = *h.transformed_by(a);
  const Point p{3, 4};
  auto map = [](const Projective& q, Point x) {
    const double w = q.h[6] * x.x + q.h[7] * x.y + q.h[8];
    return Point{(q.h[0] * x.x + q.h[1] * x.y + q.h[2]) / w, (q.h[3] * x.x + q.h[4] * x.y + q.h[5]) / w};
  };
  const Point want = a.apply(map(h, p));
  const Point got = map(m, a.apply(p));
  EXPECT_NEAR(got.x, want.x, 1e-12);
  EXPECT_NEAR(got.y, want.y, 1e-12);
}

TEST(Projective, MappedBounds) {
  EXPECT_EQ(*Projective{kId}.map_rect_bounds({5, 6, 1, 2}), (Rect{1, 2, 5, 6}));
  // Here w = 0.5 - x, which passes through zero inside the rectangle, so the image has no finite
  // box.
  EXPECT_FALSE((Projective{{1, 0, 0, 0, 1, 0, -1, 0, 0.5}}.map_rect_bounds({0, 0, 1, 1})));
  EXPECT_FALSE(Projective{kId}.map_rect_bounds({0, 0, INFINITY, 1}));
}

TEST(Projective, LocalAffine) {
  const Projective aff{{2, 3, 4, 5, 6, 7, 0, 0, 1}};
  for (Point p : {Point{0, 0}, Point{10, -3}})
    EXPECT_EQ(*aff.local_affine_at(p), (Affine{2, 5, 3, 6, 4, 7}));
  EXPECT_FALSE((Projective{{1, 0, 0, 0, 1, 0, 1, 0, 0}}.local_affine_at({-1, 0})));
  // At (2, 3), w = 1 + 0.1 · 2 = 1.2, and the local affine must agree with the map at that point.
  const Projective persp{{1, 0, 0, 0, 1, 0, 0.1, 0, 1}};
  const Affine l = *persp.local_affine_at({2, 3});
  const Point at = l.apply({2, 3});
  EXPECT_NEAR(at.x, 2 / 1.2, 1e-15);
  EXPECT_NEAR(at.y, 3 / 1.2, 1e-15);
}

TEST(Projective, ReferencePoints) {
  const Rect r{0, 0, 10, 20};
  EXPECT_EQ(rect_reference_point(r, 0), (Point{0, 0}));
  EXPECT_EQ(rect_reference_point(r, 4), (Point{5, 10}));
  EXPECT_EQ(rect_reference_point(r, 8), (Point{10, 20}));
  // Indices run row by row, three to a row; one past 8 gives the last corner.
  EXPECT_EQ(rect_reference_point(r, 11), (Point{10, 20}));
  EXPECT_EQ(rect_reference_point(r, 3), (Point{0, 10}));
}
