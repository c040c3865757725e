/*
 * Sweeps a flat profile around an axis into projected faces, then works out which part of each
 * face stays visible. build_surface takes the profile, its box and the parameters and returns
 * faces with a depth and a shade; visible_faces takes such faces and returns the path left of
 * each. Both return either a whole result or an error with a text, and the tests match those texts
 * exactly. A larger depth is nearer to the viewer.
 */
#include "engine/geom/revolve.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace tindrel_geom::revolve;
namespace gp = tindrel_geom::path;
using tindrel_geom::Point;
using tindrel_geom::Rect;

gp::PathData line(Point a, Point b) { return gp::line_path(a, b); }

// Records a failure and returns 0 when the surface can't be built, so nothing reads a missing
// result. The path must have a box, as that is dereferenced unchecked.
std::size_t faces_for(const gp::PathData& p, RevolveParams params) {
  auto r = build_surface(p, *gp::path_data_bounds(p), params);
  EXPECT_TRUE(r);
  return r ? r->size() : 0;
}

TEST(Revolve, StepsFollowAngleAndSegments) {
  // A single straight side gives one face per step, so the face count is the step count.
  const auto p = line({10, 0}, {10, 20});
  RevolveParams q;
  q.offset = 10;
  q.angle = 90;
  EXPECT_EQ(faces_for(p, q), 16u);
  q.angle = 360;
  // Segments are held between 8 and 128: 4 acts as 8, and 200 as 128. A zero angle sweeps nothing.
  q.segments = 4;
  EXPECT_EQ(faces_for(p, q), 8u);
  q.segments = 200;
  EXPECT_EQ(faces_for(p, q), 128u);
  q.angle = 0;
  EXPECT_EQ(faces_for(p, q), 0u);
  auto closed = gp::rect_path({10, 0}, {20, 20});
  RevolveParams r;
  r.segments = 8;
  r.offset = 5;
  // Seen straight on, the top and bottom sides sweep flat rings that project to lines.
  EXPECT_EQ(faces_for(closed, r), 2u * 8u);
  // Tilting opens up the flat rings, so all four sides count.
  r.rotationX = 30;
  EXPECT_EQ(faces_for(closed, r), 4u * 8u);
}

TEST(Revolve, OnAxisProfileDropsEverything) {
  RevolveParams q;
  // Points on the axis don't move when turned, so each face has no width. The result is an empty
  // list, not an error.
  EXPECT_EQ(faces_for(line({0, 0}, {0, 20}), q), 0u);
}

TEST(Revolve, ShadingAndSortedDepth) {
  RevolveParams q;
  q.offset = 10;
  q.shade = false;
  auto r = build_surface(line({10, 0}, {10, 20}), {10, 0, 10, 20}, q);
  ASSERT_TRUE(r);
  for (std::size_t i = 0; i < r->size(); ++i) {
    EXPECT_EQ((*r)[i].shade, 1.0);
    if (i) {
      // Faces come sorted far to near, and equal depths are allowed.
      EXPECT_LE((*r)[i - 1].depth, (*r)[i].depth);
    }
  }
}

TEST(Revolve, Errors) {
  gp::SubPath many;
  for (int i = 0; i < 1030; ++i) many.anchors.push_back(gp::Anchor::corner({10.0 + i % 2, static_cast<double>(i)}));
  const gp::PathData big = gp::path_data_from_sub_path(many);
  auto r = build_surface(big, *gp::path_data_bounds(big), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Revolve profile is too complex");
  // The profile itself is fine; the box handed in is too large. The next case is the reverse, a
  // good box with a NaN in the profile, and it has its own text.
  auto bad = build_surface(line({0, 0}, {1, 1}), {0, 0, 1e9, 1}, {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "Revolve requires finite profile coordinates within 100 million points");
  auto invalid = build_surface(line({0, 0}, {NAN, 1}), {0, 0, 1, 1}, {});
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().text, "Revolve profile contains invalid coordinates");
}

// The work limits each fail with their own text, whole, never with part of a result.
TEST(Revolve, LimitTexts) {
  gp::SubPath zigzag;
  for (int i = 0; i < 300; ++i) zigzag.anchors.push_back(gp::Anchor::corner({10.0 + (i % 2) * 5, i * 3.0}));
  const gp::PathData profile = gp::path_data_from_sub_path(zigzag);
  RevolveParams fine;
  fine.segments = 128;  // 299 point pairs x 128 steps > 32,768 faces
  auto surface = build_surface(profile, *gp::path_data_bounds(profile), fine);
  ASSERT_FALSE(surface);
  EXPECT_EQ(surface.error().text, "Revolve surface is too complex; reduce Segments or simplify the profile");

  const RevolveFace square{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 0.0, 1.0};
  std::vector<RevolveFace> many(32'769, square);
  EXPECT_EQ(visible_faces(many).error().text, "Too many Revolve faces for visibility evaluation");
  many.resize(32'768);
  EXPECT_TRUE(visible_faces(many));  // at the limit itself
  struct Row {
    RevolveFace face;
  };
  const Row bad[] = {
      {{{{0, 0}, {1, 0}, {2, 1}, {1, 2}, {0, 1}}, 0.0, 1.0}},  // five points
      {{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, NAN, 1.0}},
      {{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 0.0, INFINITY}},
      {{{{0, 0}, {2e8, 0}, {1, 1}, {0, 1}}, 0.0, 1.0}},
  };
  for (const auto& row : bad) {
    // A valid face comes first, so one bad face must fail the whole call instead of being dropped.
    auto v = visible_faces({square, row.face});
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().text, "Revolve visibility requires finite projected convex faces");
  }
}

TEST(Visibility, NearFaceCutsTheFarOne) {
  // The nearer face covers x from 5 to 15, so the far one, 0 to 10, keeps only 0 to 5.
  std::vector<RevolveFace> faces{{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 0.0, 1.0}, {{{5, 0}, {15, 0}, {15, 10}, {5, 10}}, 1.0, 1.0}};
  auto v = visible_faces(faces);
  ASSERT_TRUE(v);
  ASSERT_EQ(v->size(), 2u);
  const auto b = gp::path_data_bounds((*v)[0].path);
  ASSERT_TRUE(b);
  EXPECT_NEAR(b->x1, 5, 1e-9);  // the far face keeps only what the near face leaves
  EXPECT_EQ((*v)[1].depth, 1.0);
  // These faces share just the edge at x = 10, so nothing may be cut.
  std::vector<RevolveFace> touching{{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 0.0, 1.0}, {{{10, 0}, {20, 0}, {20, 10}, {10, 10}}, 1.0, 1.0}};
  auto t = visible_faces(touching);
  ASSERT_TRUE(t);
  EXPECT_NEAR(gp::path_data_bounds((*t)[0].path)->x1, 10, 1e-9);
  // Three points on one line enclose no area; such a face is dropped without an error.
  std::vector<RevolveFace> flat{{{{3, 0}, {3, 5}, {3, 9}}, 0.0, 1.0}};
  EXPECT_TRUE(visible_faces(flat)->empty());
  // The outline turns the other way at (2, 2): the cross products of the edges are +20 at (10, 0)
  // and -60 there.
  std::vector<RevolveFace> concave{{{{0, 0}, {10, 0}, {2, 2}, {0, 10}}, 0.0, 1.0}};
  EXPECT_EQ(visible_faces(concave).error().text, "Revolve visibility requires convex projected faces");
}

TEST(Visibility, WorkCountsEachOccluderOncePerFace) {
  // 250 thin parallel strips whose boxes span most of the grid: each face meets every nearer one in
  // about 700 cells, but examines it once. Counting every cell's entry would pass 16,000,000.
  std::vector<RevolveFace> strips;
  for (int k = 0; k < 250; ++k) {
    const double y = 2.0 * k;
    // Each strip is 1 high and the next starts 2 further down, so boxes overlap but strips don't,
    // and all 250 must survive.
    strips.push_back({{{0, y}, {1000, 1000 + y}, {1000, 1001 + y}, {0, 1 + y}}, static_cast<double>(k), 1.0});
  }
  auto v = visible_faces(strips);
  ASSERT_TRUE(v) << v.error().text;
  EXPECT_EQ(v->size(), 250u);
}

TEST(PolygonToPathData, ClosedCorners) {
  // No points give no contour, rather than one empty closed contour.
  EXPECT_TRUE(gp::polygon_to_path_data({}).subpaths.empty());
  const auto p = gp::polygon_to_path_data({{0, 0}, {1, 0}, {1, 1}});
  ASSERT_EQ(p.subpaths.size(), 1u);
  EXPECT_TRUE(p.subpaths[0].closed);
  EXPECT_EQ(p.subpaths[0].anchors.size(), 3u);
}

}  // namespace
