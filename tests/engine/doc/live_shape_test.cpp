/*
 * Checks the path a live shape generates from its parameters, and what a transform does to those
 * parameters. The transform cases watch the returned flag together with the size, the corner radii
 * and the stored matrix.
 */
#include "engine/doc/live_shape.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace tindrel_doc::node;

TEST(LiveShape, Regeneration) {
  // Fewer than three sides counts as three, and the first corner points straight up, at y = -10
  // for radius 10.
  for (std::uint32_t sides : {0u, 1u, 2u, 3u}) {
    const PathData p = LiveShape{shape::Polygon{10, sides, {}, {}, {}}}.to_path_data();
    ASSERT_EQ(p.subpaths[0].anchors.size(), 3u);
    EXPECT_DOUBLE_EQ(p.subpaths[0].anchors[0].point.y, -10.0);
  }
  const PathData r = LiveShape{shape::Rectangle{-4, 2, {}, {}, {}}}.to_path_data();
  EXPECT_EQ(r.subpaths[0].anchors[0].point, (Point{-4, 0}));
  // Four rounded corners take two anchors each. The first lies one radius in, at 2, and the
  // translation by 5 brings it to 7.
  const PathData rr = LiveShape{shape::Rectangle{10, 10, {2, 2, 2, 2}, {}, Affine::translate(5, 0)}}.to_path_data();
  EXPECT_EQ(rr.subpaths[0].anchors.size(), 8u);
  EXPECT_NEAR(rr.subpaths[0].anchors[0].point.x, 7.0, 1e-12);
  const PathData e = LiveShape{shape::Ellipse{4, 2, {0, 90}, {}}}.to_path_data();
  EXPECT_EQ(e.subpaths[0].anchors.size(), 3u);
}

TEST(LiveShape, Transforms) {
  struct Row { LiveShape s; bool regen; };
  const Affine move = Affine::translate(3, 4);
  for (LiveShape s : {LiveShape{shape::Rectangle{1, 1, {1, 1, 1, 1}, {}, {}}}, LiveShape{shape::Ellipse{}},
                      LiveShape{shape::Polygon{1, 5, {}, {2}, {}}}, LiveShape{shape::Line{}},
                      LiveShape{shape::Path{{}, {2}, {}}}}) {
    const LiveShape before = s;
    // A pure move reports false for each kind of shape here, since it changes no parameter.
    EXPECT_FALSE(s.transform(move));
    if (auto* p = std::get_if<shape::Polygon>(&s.v)) {
      EXPECT_EQ(p->radii, std::get<shape::Polygon>(before.v).radii);
    }
  }
  LiveShape rect{shape::Rectangle{10, 5, {1, 1, 1, 1}, {}, {}}};
  EXPECT_TRUE(rect.transform(Affine::scale(2, 3)));
  const auto& r = std::get<shape::Rectangle>(rect.v);
  EXPECT_EQ(r.w, 20.0);
  EXPECT_EQ(r.h, 15.0);
  // Unequal factors scale a radius by the root of their product, sqrt(2 x 3).
  EXPECT_DOUBLE_EQ(r.radii[0], std::sqrt(6.0));
  EXPECT_EQ(r.xf, Affine{});
  LiveShape poly{shape::Polygon{1, 5, {}, {0, 0}, {}}};
  EXPECT_FALSE(poly.transform(Affine::scale(2, 3)));
  LiveShape mirrored{shape::Path{{}, {2}, {}}};
  EXPECT_TRUE(mirrored.transform(Affine::scale(-3, 3)));
  EXPECT_DOUBLE_EQ(std::get<shape::Path>(mirrored.v).radii[0], 6.0);
  LiveShape pure_mirror{shape::Polygon{1, 5, {}, {2}, {}}};
  // Mirroring reports true although the radius keeps its value and sign.
  EXPECT_TRUE(pure_mirror.transform(Affine::scale(-1, 1)));
  EXPECT_EQ(std::get<shape::Polygon>(pure_mirror.v).radii[0], 2.0);
}
