/*
 * Checks how pattern fills are expanded into clipped tiles, and the helpers that map points and
 * bend paths. expand_pattern_fills asks the lookup for a pattern's tile nodes by name and rebuilds
 * the path as a group that keeps the paint order, or returns nothing when there is no pattern fill
 * to expand. Point maps are plain functions, so the warp test can pass the identity and look only
 * at how a line is cut.
 */
#include "engine/doc/pattern_expand.hpp"

#include <gtest/gtest.h>

#include "engine/doc/point_map.hpp"

namespace {

using namespace tindrel_doc::live;
namespace kind = tindrel_doc::node::kind;
namespace gp = tindrel_geom::path;
using tindrel_color::Color;
using tindrel_color::PatternPaint;
using tindrel_color::SolidPaint;
using tindrel_doc::Appearance;

Node path_with(std::vector<tindrel_doc::AppearanceItem> items) {
  Appearance a;
  a.items = std::move(items);
  // One effect is added so the tests can see whether it ends up on the group or on its pieces.
  a.effects.push_back({});
  return Node::path_with_appearance(4, gp::rect_path({0, 0}, {10, 10}), a);
}

tindrel_doc::FillLayer pattern(const std::string& name, bool visible = true) {
  auto f = tindrel_doc::appearance::new_fill_layer(PatternPaint{name, {}});
  f.visible = visible;
  f.opacity = 0.5f;
  return f;
}

// Covers three outcomes by name: no result, a result without nodes, and a single square for other
// names.
const PatternLookup lookup = [](const std::string& name, const Affine&, const Rect&) -> std::optional<std::vector<Node>> {
  if (name == "none") return std::nullopt;
  if (name == "empty") return std::vector<Node>{};
  return std::vector<Node>{Node::path_with_appearance(0, gp::rect_path({0, 0}, {1, 1}), {})};
};

TEST(PatternFills, NothingToExpand) {
  // A hidden pattern fill is not expanded, and neither is a node that is not a path.
  EXPECT_FALSE(expand_pattern_fills(path_with({pattern("p", false)}), lookup));
  EXPECT_FALSE(expand_pattern_fills(Node::group(1, {}), lookup));
}

TEST(PatternFills, SplitsAroundTheExpandedFill) {
  auto r = expand_pattern_fills(
      path_with({tindrel_doc::appearance::new_fill_layer(SolidPaint{}), pattern("p"),
                 tindrel_doc::appearance::new_stroke_layer(SolidPaint{}, 2)}),
      lookup);
  ASSERT_TRUE(r);
  // The paint items move to the children, but the effect stays on the outer group, so it applies
  // once to the whole and not to each piece.
  EXPECT_TRUE(r->appearance->items.empty());
  EXPECT_EQ(r->appearance->effects.size(), 1u);
  const auto& ch = std::get<kind::Group>(r->kind).children;
  ASSERT_EQ(ch.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<tindrel_doc::FillLayer>(ch[0]->appearance->items.at(0)));
  const auto& clip = std::get<kind::Group>(ch[1]->kind);
  EXPECT_TRUE(clip.clip);
  // The clipping path comes first, then the tile. The fill's own opacity moves to this group.
  EXPECT_EQ(clip.children.size(), 2u);
  EXPECT_TRUE(std::get<kind::Path>(clip.children[0]->kind).clipping);
  EXPECT_EQ(ch[1]->opacity, 0.5f);
  EXPECT_TRUE(std::holds_alternative<tindrel_doc::StrokeLayer>(ch[2]->appearance->items.at(0)));
  EXPECT_TRUE(ch[2]->appearance->effects.empty());
}

TEST(PatternFills, FailedAndEmptyLookups) {
  auto failed = expand_pattern_fills(path_with({pattern("none"), tindrel_doc::appearance::new_fill_layer(SolidPaint{})}), lookup);
  ASSERT_TRUE(failed);
  const auto& one = std::get<kind::Group>(failed->kind).children;
  ASSERT_EQ(one.size(), 1u);
  // A failed lookup causes no split: the pattern fill stays beside the solid one on a single path.
  EXPECT_EQ(one[0]->appearance->items.size(), 2u);
  auto empty = expand_pattern_fills(path_with({pattern("empty")}), lookup);
  ASSERT_TRUE(empty);
  // An empty result still counts as found, so the clip group is made with only the clipping path
  // in it.
  EXPECT_EQ(std::get<kind::Group>(std::get<kind::Group>(empty->kind).children.at(0)->kind).children.size(), 1u);
}

TEST(WarpPathData, PiecesAndTolerance) {
  const PointMap id = [](Point p) { return p; };
  // A line is cut into length / tolerance pieces, rounded up and at most 64, with one anchor more
  // than pieces: 10.5 / 1 gives 11 pieces and 12 anchors.
  struct Case {
    double len, tol;
    std::size_t anchors;
  } cases[] = {{10.5, 1, 12}, {1000, 1, 65}, {1, 0, 65}};  // tolerance 0 acts as 0.001
  for (const auto& c : cases) {
    const auto out = warp_path_data(gp::line_path({0, 0}, {c.len, 0}), c.tol, id);
    ASSERT_EQ(out.subpaths.size(), 1u);
    EXPECT_EQ(out.subpaths[0].anchors.size(), c.anchors) << c.len;
    EXPECT_EQ(out.subpaths[0].anchors.back().point, (Point{c.len, 0}));
  }
}

TEST(PointMaps, ProjectiveAndRing) {
  EXPECT_EQ(projective_point({2, 0, 0, 0, 2, 0, 0, 0, 1}, {3, 4}), (Point{6, 8}));
  // The bottom row is all zero, so the divisor is 0; the point must come back finite.
  EXPECT_EQ(projective_point({1, 0, 0, 0, 1, 0, 0, 0, 0}, {3, 4}), (Point{3, 4}));
  // The slice runs from index 2 to index 1 inclusive and wraps past the end of the ring.
  EXPECT_EQ(ring_slice({{0, 0}, {1, 0}, {2, 0}}, 2, 1), (std::vector<Point>{{2, 0}, {0, 0}, {1, 0}}));
  // The map is already affine, so the estimate must recover it: scales 2 and 3, and a shift of 1
  // in x.
  const Affine a = local_affine_estimate([](Point p) { return Point{2 * p.x + 1, 3 * p.y}; }, {5, 5}, 0.5);
  EXPECT_NEAR(a.a, 2, 1e-12);
  EXPECT_NEAR(a.d, 3, 1e-12);
  EXPECT_NEAR(a.e, 1, 1e-12);
}

}  // namespace
