/*
 * Checks gradient meshes: building them from functions, samples, a triangle or a Coons patch, then
 * sampling, subdividing, outlining, bounding and mapping them. A mesh of rows by cols patches
 * keeps (rows + 1) x (cols + 1) points row by row, with u running along a row and v from row to
 * row. Each point has four handles, stored as offsets from its position in the order u+, u-, v+,
 * v-. The tests rely on this order when they pick points and handles by index.
 */
#include "engine/doc/mesh.hpp"

#include <gtest/gtest.h>

#include "engine/color/ops.hpp"
#include "engine/doc/bounds.hpp"
#include "engine/doc/mesh_patch.hpp"

namespace {

using namespace tindrel_doc::live;
using tindrel_color::Color;

// One patch with its points in grid order, so the corner opposite point 0 is point 3, not point 2.
// Handles, colours and opacities keep their defaults.
GradientMesh square(double s) {
  GradientMesh m;
  m.rows = m.cols = 1;
  for (Point p : {Point{0, 0}, Point{s, 0}, Point{0, s}, Point{s, s}}) {
    MeshPoint mp;
    mp.pos = p;
    m.points.push_back(mp);
  }
  return m;
}

TEST(MeshFromFunction, ClampsCountsAndSamplesExactly) {
  int colour_calls = 0;
  // Zero rows is raised to 1 and 500 columns are cut to 200, which gives 2 x 201 = 402 points and
  // one colour call for each.
  auto m = mesh_from_function(0, 500, [](double u, double v) { return Point{100 * u, 50 * v}; },
                              [&](double, double) { ++colour_calls; return Color::rgb(1, 0, 0); });
  EXPECT_EQ(m.rows, 1u);
  EXPECT_EQ(m.cols, 200u);
  ASSERT_EQ(m.points.size(), 2u * 201u);
  EXPECT_EQ(colour_calls, 402);
  // Exact comparison on purpose: column 1 is sampled at 0.005, and the last column must land on u
  // = 1 itself.
  EXPECT_EQ(m.points[1].pos.x, 100 * 0.005);
  EXPECT_EQ(m.points[200].pos.x, 100.0);
  EXPECT_TRUE(mesh_is_valid(m));
}

TEST(MeshFromFunction, AffineHandlesReachAThird) {
  std::vector<Point> calls;
  auto m = mesh_from_function(4, 5, [&](double u, double v) { calls.push_back({u, v}); return Point{100 * u, 50 * v}; },
                              [](double, double) { return Color::gray(0.5f); });
  EXPECT_EQ(calls.size(), 5u * 30u);
  // The first point's geometry calls, in order: (u, v), (u+, v), (u-, v), (u, v+), (u, v-).
  EXPECT_EQ(calls[1].x, 0.001);
  // At the border u- is clamped to 0, so the geometry function is not asked for a point outside
  // the unit square.
  EXPECT_EQ(calls[2].x, 0.0);
  EXPECT_EQ(calls[3].y, 0.001);
  // Row 1, column 2 of a grid six points wide. The derivative in u is 100 and a column step is
  // 1/5, so a third of it is 100 / 15; in v it is 50 with a step of 1/4, hence 50 / 12.
  const MeshPoint& inner = m.points[1 * 6 + 2];
  EXPECT_NEAR(inner.handles[0].x, 100.0 / 15, 1e-9);
  EXPECT_NEAR(inner.handles[1].x, -100.0 / 15, 1e-9);
  EXPECT_NEAR(inner.handles[2].y, 50.0 / 12, 1e-9);
  EXPECT_NEAR(inner.handles[3].y, -50.0 / 12, 1e-9);
  const MeshPoint& corner = m.points[0];
  // No handle points out of the mesh: u- and v- are zero at the first point, u+ and v+ at the
  // last.
  EXPECT_EQ(corner.handles[1], (Point{0, 0}));
  EXPECT_EQ(corner.handles[3], (Point{0, 0}));
  EXPECT_EQ(m.points.back().handles[0], (Point{0, 0}));
  EXPECT_EQ(m.points.back().handles[2], (Point{0, 0}));
}

// The handle is the derivative times the step, then divided by 3: (du x step) / 3 and du x (step / 3)
// round apart (3.7 u over the step 0.3: 0.37000000000000005, not 0.37).
TEST(MeshFromSamples, HandlesAreDerivativeTimesStepOverThree) {
  // The two lists are the column and row parameters, so the step is 0.3 in u and 0.1 in v.
  auto m = mesh_points_from_samples({0.0, 0.3}, {0.0, 0.1}, [](double u, double v) { return Point{3.7 * u, 3.7 * v}; },
                                    [](std::size_t, std::size_t, Point) { return std::pair{Color::gray(0.5f), 1.0f}; });
  ASSERT_EQ(m.points.size(), 4u);
  EXPECT_EQ(m.points[0].handles[0].x, 0.37000000000000005);
  EXPECT_EQ(m.points[0].handles[2].y, 0.12333333333333335);
}

TEST(MeshFromTriangle, OrderColoursAndFailure) {
  auto m = mesh_from_triangle({{0, 0}, Color::rgb(1, 0, 0)}, {{0, 10}, Color::rgb(0, 1, 0)}, {{10, 0}, Color::rgb(0, 0, 1)});
  ASSERT_TRUE(m);
  ASSERT_EQ(m->points.size(), 4u);
  // The triangle becomes a single patch whose u = 1 edge shrinks to the third vertex, so points 1
  // and 3 coincide.
  EXPECT_EQ(m->points[0].pos, (Point{0, 0}));
  EXPECT_EQ(m->points[1].pos, (Point{10, 0}));
  EXPECT_EQ(m->points[2].pos, (Point{0, 10}));
  EXPECT_EQ(m->points[3].pos, (Point{10, 0}));
  // Both ends of the collapsed edge have the same colour, so v must make no difference there, not
  // even by rounding.
  for (double v : {0.0, 0.3, 1.0}) {
    auto [c, op] = mesh_color_at(*m, 0, 0, 1.0, v);
    EXPECT_EQ(c, Color::rgb(0, 0, 1));
    EXPECT_EQ(op, 1.0f);
  }
  // A coordinate that is not finite gives no mesh at all.
  EXPECT_FALSE(mesh_from_triangle({{INFINITY, 0}, {}}, {{0, 1}, {}}, {{1, 0}, {}}));
}

// Inside the triangle the patch is the corners' bilinear blend: a point's colour is the blend of
// the vertex colours by its own barycentric weights, as a gouraud-shaded triangle is painted.
TEST(MeshFromTriangle, ColoursSpreadAsTheVerticesGiveThem) {
  auto m = mesh_from_triangle({{0, 0}, Color::rgb(1, 0, 0)}, {{0, 10}, Color::rgb(0, 1, 0)}, {{10, 0}, Color::rgb(0, 0, 1)});
  ASSERT_TRUE(m);
  for (double u : {0.1, 0.25, 0.5, 0.9})
    for (double v : {0.0, 0.2, 0.5, 0.75}) {
      // For u = v = 0.5 the point is (5, 2.5), so the weights are 0.5 for C and 0.25 each for B
      // and A.
      const Point p = mesh_patch_point(*m, 0, 0, u, v);
      // Barycentric weights of p: C's is x / 10, B's is y / 10.
      const double wc = p.x / 10, wb = p.y / 10, wa = 1 - wc - wb;
      auto [c, op] = mesh_color_at(*m, 0, 0, u, v);
      EXPECT_NEAR(c.c[0], wa, 1e-6) << u << " " << v;
      EXPECT_NEAR(c.c[1], wb, 1e-6) << u << " " << v;
      EXPECT_NEAR(c.c[2], wc, 1e-6) << u << " " << v;
    }
}

TEST(MeshPatches, SubdivisionsClampAndColourAtCentre) {
  GradientMesh m = square(10);
  m.points[0].color = Color::rgb(1, 0, 0);
  m.points[3].color = Color::rgb(0, 0, 1);
  m.points[3].opacity = 0.0f;
  auto one = mesh_patches(m, 0);
  ASSERT_EQ(one.size(), 1u);
  // Quad corners go round the edge, while mesh points go row by row, so corner 2 is mesh point 3.
  EXPECT_EQ(one[0].corners[0], (Point{0, 0}));
  EXPECT_EQ(one[0].corners[1], (Point{10, 0}));
  EXPECT_EQ(one[0].corners[2], (Point{10, 10}));
  EXPECT_EQ(one[0].corners[3], (Point{0, 10}));
  // The colour is taken at the centre, where each corner weighs a quarter: a quarter of red and a
  // quarter of blue. Opacity is (1 + 1 + 1 + 0) / 4.
  EXPECT_EQ(one[0].color, Color::rgb(0.25f, 0, 0.25f));
  EXPECT_EQ(one[0].opacity, 0.75f);
  // 100 subdivisions are cut to 64 in each direction.
  EXPECT_EQ(mesh_patches(m, 100).size(), 64u * 64u);
}

TEST(MeshColorAt, CornersAverageAndCmyk) {
  GradientMesh m = square(1);
  m.points[0].color = Color::rgb(0.2f, 0.4f, 0.6f);
  m.points[0].opacity = 0.5f;
  auto [c0, o0] = mesh_color_at(m, 0, 0, 0, 0);
  EXPECT_EQ(c0, Color::rgb(0.2f, 0.4f, 0.6f));
  EXPECT_EQ(o0, 0.5f);
  m.points[1].color = Color::cmyk(0, 0, 0, 0);
  auto [c1, o1] = mesh_color_at(m, 0, 0, 1, 0);
  // A CMYK corner among others that are not CMYK comes back converted to RGB, even where its own
  // weight is 1.
  EXPECT_EQ(c1.model, tindrel_color::ColorModel::Rgb);
  const auto white = tindrel_color::color_to_rgb(Color::cmyk(0, 0, 0, 0));
  EXPECT_EQ(c1, Color::rgb(white[0], white[1], white[2]));
  auto [cm, om] = mesh_color_at(m, 0, 0, 0.5, 0.5);
  // One corner has opacity 0.5 and the others 1, so the centre gives 3.5 / 4.
  EXPECT_NEAR(om, 0.875f, 1e-6);
  (void)cm;
  (void)o1;
}

TEST(MeshInvalid, EverythingEmpty) {
  GradientMesh bad = square(1);
  bad.points.pop_back();
  GradientMesh norows = square(1);
  norows.rows = 0;
  // (rows + 1)·(cols + 1) wraps to 0 in 64 bits: no points used to pass as a whole grid.
  GradientMesh wrapped;
  wrapped.rows = wrapped.cols = 4294967295u;
  EXPECT_FALSE(mesh_grid_point_count(wrapped.rows, wrapped.cols));
  // With one column fewer the product is 2^32 x (2^32 - 1), which still fits in 64 bits.
  EXPECT_EQ(mesh_grid_point_count(4294967295u, 4294967294u), 18446744069414584320ull);
  // An invalid mesh must give empty results, since its point list is too short for the grid its
  // counts describe.
  for (const GradientMesh& m : {bad, norows, wrapped}) {
    EXPECT_FALSE(mesh_is_valid(m));
    EXPECT_TRUE(mesh_patches(m, 4).empty());
    EXPECT_TRUE(mesh_grid_lines(m).subpaths.empty());
    EXPECT_TRUE(mesh_outline(m).subpaths.empty());
  }
}

TEST(MeshGridLines, OneContourPerEdgeInOrder) {
  auto m = mesh_from_function(2, 3, [](double u, double v) { return Point{u, v}; }, [](double, double) { return Color{}; });
  auto lines = mesh_grid_lines(m);
  // Horizontal edges come first, three rows of three, then four columns of two. Contour 9 is thus
  // the first vertical edge, from point 0 to point 4 in a grid four points wide.
  ASSERT_EQ(lines.subpaths.size(), 3u * 3u + 4u * 2u);
  EXPECT_EQ(lines.subpaths[0].anchors[0].point, m.points[0].pos);
  EXPECT_EQ(lines.subpaths[0].anchors[1].point, m.points[1].pos);
  EXPECT_EQ(lines.subpaths[9].anchors[1].point, m.points[4].pos);  // first vertical edge
  for (const auto& sp : lines.subpaths) {
    EXPECT_FALSE(sp.closed);
    EXPECT_FALSE(sp.anchors[0].smooth);
  }
}

TEST(MeshOutline, SquareCornersClockwise) {
  auto o = mesh_outline(square(10));
  ASSERT_EQ(o.subpaths.size(), 1u);
  const auto& sp = o.subpaths[0];
  EXPECT_TRUE(sp.closed);
  ASSERT_EQ(sp.anchors.size(), 4u);
  const Point want[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(sp.anchors[i].point, want[i]);
    EXPECT_FALSE(sp.anchors[i].smooth);
  }
}

TEST(MeshPatchPoint, CornersExactAndBilinearWithoutHandles) {
  GradientMesh m = square(10);
  m.points[3].pos = {20, 30};
  EXPECT_EQ(mesh_patch_point(m, 0, 0, 0, 0), m.points[0].pos);
  EXPECT_EQ(mesh_patch_point(m, 0, 0, 1, 0), m.points[1].pos);
  EXPECT_EQ(mesh_patch_point(m, 0, 0, 0, 1), m.points[2].pos);
  EXPECT_EQ(mesh_patch_point(m, 0, 0, 1, 1), m.points[3].pos);
  const Point mid = mesh_patch_point(m, 0, 0, 0.5, 0.5);
  // Without handles the centre is the plain average of the four corners, here (7.5, 10).
  EXPECT_NEAR(mid.x, (0 + 10 + 0 + 20) / 4.0, 1e-12);
  EXPECT_NEAR(mid.y, (0 + 0 + 10 + 30) / 4.0, 1e-12);
}

TEST(MeshBounds, ControlBoxOfHandles) {
  MeshPoint p;
  p.pos = {5, 5};
  p.handles = {Point{1, 0}, Point{-1, 0}, Point{0, 2}, Point{0, -2}};
  auto b = mesh_bounds({p});
  ASSERT_TRUE(b);
  // Handles are offsets, so the box spans 5 - 1 to 5 + 1 in x and 5 - 2 to 5 + 2 in y.
  EXPECT_EQ(*b, (tindrel_geom::Rect{4, 3, 6, 7}));
  EXPECT_FALSE(mesh_bounds({}));
  // A NaN first point is ignored in favour of the numbers that follow.
  MeshPoint nan;
  nan.pos = {NAN, 5};
  EXPECT_EQ(*mesh_bounds({nan, p}), (tindrel_geom::Rect{4, 3, 6, 7}));
}

TEST(MeshMapPoints, TranslationMovesPointsOnly) {
  auto m = mesh_from_function(1, 1, [](double u, double v) { return Point{10 * u * u, 5 * v}; }, [](double, double) { return Color{}; });
  const auto before = m;
  int calls = 0;
  mesh_map_points(m, [&](Point p) { ++calls; return p + Point{3, -2}; });
  // Each of the four points is mapped once for its position and once for each of its four handle
  // tips. A handle is then the difference of two mapped points, so the translation cancels out.
  EXPECT_EQ(calls, 20);
  for (std::size_t i = 0; i < m.points.size(); ++i) {
    EXPECT_EQ(m.points[i].pos, (before.points[i].pos + Point{3, -2}));
    for (int h = 0; h < 4; ++h) {
      EXPECT_NEAR(m.points[i].handles[h].x, before.points[i].handles[h].x, 1e-12);
      EXPECT_NEAR(m.points[i].handles[h].y, before.points[i].handles[h].y, 1e-12);
    }
  }
}

TEST(MeshFromCoons, NanFailsAndSquareAtThirdsIsBilinear) {
  // The twelve boundary points go round the patch, starting along the v direction from (0, 0).
  // They are spaced at thirds, which makes each side run evenly, so the patch is simply (3u, 3v).
  std::array<Point, 12> q{Point{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3}, {3, 2}, {3, 1}, {3, 0}, {2, 0}, {1, 0}};
  std::array<Color, 4> cs{};
  auto m = mesh_from_coons_patch(q, cs);
  ASSERT_TRUE(m);
  for (double u : {0.0, 0.25, 0.5, 1.0})
    for (double v : {0.0, 0.5, 0.75}) {
      const Point p = mesh_patch_point(*m, 0, 0, u, v);
      EXPECT_NEAR(p.x, 3 * u, 1e-12);
      EXPECT_NEAR(p.y, 3 * v, 1e-12);
    }
  q[7].x = NAN;
  EXPECT_FALSE(mesh_from_coons_patch(q, cs));
}

}  // namespace
