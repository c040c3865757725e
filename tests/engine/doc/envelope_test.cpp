/*
 * Checks how envelopes bend points, from the single formula up to whole nodes. warp_point is
 * tested in coordinates centred on the box; envelope_map turns a kind, a box and a frame into a
 * map that map_point evaluates in fractions of the box. Bounds and state are tested with the same
 * kinds, including grids whose counts disagree. The last cases cover the helpers that turn a top
 * object's outline into four sampled sides.
 */
#include "engine/doc/envelope.hpp"

#include <gtest/gtest.h>

#include <numbers>

#include "engine/doc/warp.hpp"

namespace {

using namespace tindrel_doc::live;
namespace node = tindrel_doc::node;
namespace gp = tindrel_geom::path;

node::NodeRef rect_node(double x0, double y0, double x1, double y1) {
  return node::NodeRef::make(node::Node::path_with_appearance(1, gp::rect_path({x0, y0}, {x1, y1}), {}));
}

void expect_near(Point a, Point b, double tol = 1e-12) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
}

TEST(WarpStyle, Names) {
  struct Case {
    const char* name;
    // Names match exactly, so a capital letter or a trailing space gives 255, the answer for an
    // unknown style.
    int want;
  } cases[] = {{"arc", 0}, {"arcLower", 1}, {"wave", 8}, {"twist", 14}, {"Arc", 255}, {"", 255}, {"twist ", 255}};
  for (const auto& c : cases) EXPECT_EQ(warp_style_from_name(c.name), c.want) << c.name;
}

TEST(WarpPoint, ZeroIsIdentityForEveryStyle) {
  for (std::uint8_t s = 0; s < 15; ++s)
    for (Point p : {Point{0.3, -0.7}, Point{-1, 1}, Point{0.9, 0.2}}) EXPECT_EQ(warp_point(s, 0, 0, 0, p.x, p.y), p);
  // A bend this close to zero has to return the input exactly, not just within a tolerance.
  EXPECT_EQ(warp_point(0, 5e-7, 0, 0, 0.5, 0.5), (Point{0.5, 0.5}));
}

TEST(WarpPoint, ArcBendOne) {
  expect_near(warp_point(0, 1, 0, 0, 0, 0), {0, 0});
  // The centre line from x = -1 to 1 has length 2. Bent into a half circle of that length its
  // radius is 2/π, so the end lies one radius from the middle along both axes.
  expect_near(warp_point(0, 1, 0, 0, 1, 0), {2 / std::numbers::pi, 2 / std::numbers::pi});
}

TEST(WarpPoint, FisheyeAndTwistLeaveTheOutside) {
  // Both fisheye inputs lie on or beyond the unit circle: the second has radius sqrt(0.64 + 0.49),
  // about 1.06.
  EXPECT_EQ(warp_point(11, 0.8, 0, 0, 1, 0), (Point{1, 0}));
  EXPECT_EQ(warp_point(11, 0.8, 0, 0, 0.8, 0.7), (Point{0.8, 0.7}));
  expect_near(warp_point(14, 0.8, 0, 0, 1, 1), {1, 1});
  expect_near(warp_point(14, 0.8, 0, 0, -1.5, 0.2), {-1.5, 0.2});
  // A point inside must move, or the checks above would also pass for a twist that does nothing.
  EXPECT_NE(warp_point(14, 0.8, 0, 0, 0.3, 0.2), (Point{0.3, 0.2}));
}

TEST(WarpPoint, DistortionFactorsNeverNegative) {
  // At -3 a factor falling linearly would be 1 - 3 = -2 and mirror the other coordinate; it has to
  // stop at 0 and flatten it instead.
  EXPECT_EQ(warp_point(1, 0, 1, 0, -3, 0.5).y, 0.0);
  EXPECT_EQ(warp_point(1, 0, 0, 1, 0.5, -3).x, 0.0);
}

TEST(EnvelopeMap, ArcLowerNotHorizontalBendsTheRightSide) {
  node::envelope_kind::Warp w;
  w.style = 1;
  w.bend = 50;
  w.horizontal = false;
  const auto m = envelope_map(w, {0, 0, 100, 100}, Affine::identity());
  // Middle of the right side moves, middle of the bottom side does not.
  const Point right = map_point(m, 1, 0.5), bottom = map_point(m, 0.5, 1);
  EXPECT_GT(std::abs(right.x - 100), 1.0);
  expect_near(bottom, {50, 100}, 1e-9);
}

TEST(EnvelopeBounds, WarpWithoutBendIsTheFramedBox) {
  node::Children content{rect_node(0, 0, 10, 20)};
  node::envelope_kind::Warp w;
  w.style = 3;
  const Affine frame{2, 0, 0, 2, 5, 5};
  const auto b = envelope_bounds(content, w, frame);
  ASSERT_TRUE(b);
  // The content box in frame space is (-2.5, -2.5, 2.5, 7.5), framed again to (0, 0, 10, 20).
  EXPECT_NEAR(b->x0, 0, 1e-9);
  EXPECT_NEAR(b->y0, 0, 1e-9);
  EXPECT_NEAR(b->x1, 10, 1e-9);
  EXPECT_NEAR(b->y1, 20, 1e-9);
  // A warp takes its box from the content, so without children there is none, whereas a mesh can
  // use its own points.
  EXPECT_FALSE(envelope_bounds({}, w, frame));
}

TEST(EnvelopeState, BadFrameIsIdentityAndPointRoundTrips) {
  node::Children content{rect_node(10, 10, 30, 50)};
  node::envelope_kind::Warp w;
  // The determinant is 1·4 - 2·2 = 0, so this frame cannot be inverted and the box stays in
  // document coordinates.
  auto s = envelope_state(content, w, Affine{1, 2, 2, 4, 0, 0});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->frame, Affine::identity());
  EXPECT_EQ(s->box, (Rect{10, 10, 30, 50}));
  expect_near(envelope_point(*s, {20, 20}), {20, 20}, 1e-9);
  auto framed = envelope_state(content, w, Affine{1, 0, 0, 1, 5, -5});
  ASSERT_TRUE(framed);
  // The box is stored in frame space, with the shift undone: x loses 5 and y gains 5.
  EXPECT_EQ(framed->box, (Rect{5, 15, 25, 55}));
  expect_near(envelope_point(*framed, {20, 20}), {20, 20}, 1e-9);
}

TEST(EnvelopeMesh, WrongCountGivesFrameMapAndPointBox) {
  node::envelope_kind::Mesh g;
  // Two by two cells need 3 × 3 = 9 points, and the loop supplies eight.
  g.rows = g.cols = 2;
  for (int i = 0; i < 8; ++i) {
    node::MeshPoint p;
    p.pos = {static_cast<double>(i % 3) * 10, static_cast<double>(i / 3) * 7};
    g.points.push_back(p);
  }
  EXPECT_TRUE(std::holds_alternative<FrameMap>(envelope_map(g, {0, 0, 1, 1}, Affine::identity())));
  const auto b = envelope_bounds({}, g, Affine::identity());
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, (Rect{0, 0, 20, 14}));
  g.handle_count = 8;
  EXPECT_FALSE(envelope_bounds({}, g, Affine::identity()));
}

TEST(EnvelopeMesh, WrappedGridIsRefused) {
  node::envelope_kind::Mesh g;
  // Adding one to this count wraps to 0 in 32 bits, so a plain product would expect 0 points and
  // accept the empty list.
  g.rows = g.cols = 4294967295u;
  for (std::size_t handles : {std::size_t{0}, std::size_t{1}}) {
    g.handle_count = handles;
    EXPECT_FALSE(mesh_from_grid(g.rows, g.cols, g.points, handles));
    EXPECT_TRUE(std::holds_alternative<FrameMap>(envelope_map(g, {0, 0, 1, 1}, Affine::identity())));
    EXPECT_FALSE(envelope_bounds({}, g, Affine::identity()));
    const auto state = envelope_state({rect_node(0, 0, 4, 2)}, g, Affine::identity());
    ASSERT_TRUE(state);
    expect_near(envelope_point(*state, {1, 1}), {1, 1});
  }
}

TEST(EnvelopeMesh, GridMapInterpolatesAnAffineGrid) {
  node::envelope_kind::Mesh g;
  g.rows = 2;
  g.cols = 3;
  for (int r = 0; r <= 2; ++r)
    for (int c = 0; c <= 3; ++c) {
      node::MeshPoint p;
      // Rows are sheared by one unit each. Across three columns and two rows this is x = 30u + 2v,
      // y = 10v, so (0.5, 0.5) gives (16, 5).
      p.pos = {c * 10.0 + r, r * 5.0};
      g.points.push_back(p);
    }
  // The grid map refers to the envelope's points: keep the kind alive while it is used.
  const node::EnvelopeKind kind = g;
  const auto m = envelope_map(kind, {0, 0, 1, 1}, Affine::identity());
  ASSERT_TRUE(std::holds_alternative<GridMap>(m));
  // The value 1.2 lies outside the grid and checks that the last cell is extended linearly.
  for (double u : {0.0, 0.1, 0.5, 1.0, 1.2})
    for (double v : {0.0, 0.25, 0.9})
      expect_near(map_point(m, u, v), {u * 30 + v * 2, v * 10}, 1e-9);
  g.handle_count = g.points.size() - 1;  // wrong length: automatic handles
  const auto mm = envelope_map(g, {0, 0, 1, 1}, Affine::identity());
  ASSERT_TRUE(std::holds_alternative<MeshMap>(mm));
  expect_near(map_point(mm, 0.5, 0.5), {16, 5}, 1e-9);
}

TEST(GridAutoHandles, OneCellThirds) {
  // Handles are offsets from their point, a third of the edge long: 9 / 3 = 3 and 6 / 3 = 2. A
  // side without a neighbour gets a zero handle.
  const auto h = grid_auto_handles(1, 1, {{0, 0}, {9, 0}, {0, 6}, {9, 6}});
  ASSERT_EQ(h.size(), 4u);
  EXPECT_EQ(h[0][0], (Point{3, 0}));
  EXPECT_EQ(h[0][1], (Point{0, 0}));
  EXPECT_EQ(h[0][2], (Point{0, 2}));
  EXPECT_EQ(h[0][3], (Point{0, 0}));
  EXPECT_EQ(h[3][1], (Point{-3, 0}));
  EXPECT_EQ(h[3][3], (Point{0, -2}));
  EXPECT_EQ(h[3][0], (Point{0, 0}));
}

TEST(TopObject, RectangleGivesItsOwnEdges) {
  auto b = top_object_boundary(gp::rect_path({0, 0}, {64, 32}));
  ASSERT_TRUE(b);
  // Sides are sampled in 64 steps, hence 1 unit across and 0.5 down. Opposite sides run in the
  // same direction, so equal indices face each other.
  for (std::size_t i = 0; i < kBoundaryPoints; ++i) {
    expect_near(b->top[i], {static_cast<double>(i), 0}, 1e-9);
    expect_near(b->bottom[i], {static_cast<double>(i), 32}, 1e-9);
    expect_near(b->left[i], {0, i / 2.0}, 1e-9);
    expect_near(b->right[i], {64, i / 2.0}, 1e-9);
  }
  expect_near(boundary_point(*b, 0.25, 0.5), {16, 16}, 1e-9);
}

TEST(TopObject, TwoPointOutlineGivesRectBoundary) {
  auto b = top_object_boundary(gp::line_path({0, 0}, {10, 5}));
  ASSERT_TRUE(b);
  // A line has no four corners to find, so the sides come from its bounding box, 10 by 5.
  EXPECT_EQ(b->top[64], (Point{10, 0}));
  EXPECT_EQ(b->right[64], (Point{10, 5}));
  EXPECT_EQ(b->left[32], (Point{0, 2.5}));
  EXPECT_FALSE(top_object_boundary({}));
}

TEST(Resample, TwoPointsEvenlyAndDegenerate) {
  const auto r = resample_polyline({{0, 0}, {64, 128}});
  for (std::size_t i = 0; i < kBoundaryPoints; ++i) expect_near(r[i], {static_cast<double>(i), 2.0 * i});
  EXPECT_EQ(resample_polyline({})[10], (Point{0, 0}));
  EXPECT_EQ(resample_polyline({{3, 4}})[64], (Point{3, 4}));
}

TEST(PolygonRun, Wraps) {
  const std::vector<Point> p{{0, 0}, {1, 0}, {2, 0}, {3, 0}};
  // Both ends are included and the run wraps past the last point; equal ends give one point, not a
  // full turn.
  EXPECT_EQ(polygon_run(p, 2, 0), (std::vector<Point>{{2, 0}, {3, 0}, {0, 0}}));
  EXPECT_EQ(polygon_run(p, 1, 1), (std::vector<Point>{{1, 0}}));
}

}  // namespace
