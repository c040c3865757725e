/*
 * Runs hand-built paths through the helpers that handle pathfinder operands, where an operand
 * pairs path data with a fill rule. The tests follow an operand from document nodes to a filtered
 * list and back to nodes that share one id, and a last test checks the thin strokes inserted
 * between appearance layers. Paths are compared for exact equality, so a helper must not round
 * coordinates.
 */
#include "engine/effects/operands.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace te = tindrel_effects;
namespace td = tindrel_doc;
namespace gp = tindrel_geom::path;
namespace nk = tindrel_doc::node::kind;

namespace {

// An open two-point segment at height y. The height works as a tag: comparing with line(2) shows
// which input path came out.
gp::PathData line(double y) { return gp::path_data_from_sub_path(gp::sub_path_from_points({{0, y}, {1, y}}, false)); }

td::Node path(std::uint64_t id, gp::PathData d, td::node::FillRule r) {
  nk::Path p;
  p.data = std::move(d);
  p.rule = r;
  return td::Node::make(id, p);
}

}  // namespace

TEST(Operands, FromPathsAndCompoundPaths) {
  // The compound path is non-zero while its children are even-odd, so ops[1].rule shows that the
  // compound's own rule wins.
  nk::CompoundPath c;
  c.rule = td::node::FillRule::NonZero;
  c.children = {td::NodeRef::make(path(11, line(1), td::node::FillRule::EvenOdd)),
                td::NodeRef::make(td::Node::group(12, {})), td::NodeRef::make(path(13, line(2), td::node::FillRule::EvenOdd))};
  const std::vector<td::Node> nodes{td::Node::group(1, {}), path(2, line(0), td::node::FillRule::EvenOdd),
                                    td::Node::make(3, c)};
  const auto ops = te::pathfinder_operands(nodes);
  // The empty group 1 yields no operand, so path 2 becomes ops[0] and the compound path ops[1].
  // The group inside the compound adds nothing either, which leaves line(1) and line(2) as
  // sub-paths 0 and 1.
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].data, line(0));
  EXPECT_EQ(ops[0].rule, td::node::FillRule::EvenOdd);
  ASSERT_EQ(ops[1].data.subpaths.size(), 2u);
  EXPECT_EQ(ops[1].data.subpaths[1], line(2).subpaths[0]);
  EXPECT_EQ(ops[1].rule, td::node::FillRule::NonZero);
}

TEST(Operands, RetainUsable) {
  auto inf = line(0);
  inf.subpaths[0].anchors[0].point.x = HUGE_VAL;
  auto nan_handle = line(0);
  nan_handle.subpaths[0].anchors[0].out.y = std::nan("");
  std::vector<te::IndexedOperand> ops{{{inf, {}}, 0}, {{nan_handle, {}}, 1}, {{gp::PathData{}, {}}, 2}, {{line(3), {}}, 3}};
  te::retain_usable_operands(ops);
  // The infinite anchor and the empty path are dropped, but a NaN in a handle alone does not
  // disqualify a path. The survivors keep the indices they came with, 1 and 3, so a caller can
  // still map them to its inputs.
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].index, 1u);
  EXPECT_EQ(ops[1].index, 3u);
}

TEST(Operands, ToNodesShareTheId) {
  const std::vector<te::PathOperand> ops{{line(0), td::node::FillRule::EvenOdd}, {line(1), {}}, {line(2), {}}};
  td::Appearance ap;
  ap.items.push_back(td::FillLayer{});
  const auto nodes = te::operand_paths_to_nodes(ops, 77, ap);
  ASSERT_EQ(nodes.size(), 3u);
  for (const auto& n : nodes) {
    EXPECT_EQ(n->id, 77u);
    EXPECT_EQ(n->appearance->items.size(), 1u);
  }
  EXPECT_EQ(std::get<nk::Path>(nodes[0]->kind).rule, td::node::FillRule::EvenOdd);
  EXPECT_EQ(std::get<nk::Path>(nodes[2]->kind).data, line(2));
  const std::vector<std::pair<tindrel_geom::CurvePath, td::node::FillRule>> curves{
      {gp::path_data_to_curve_path(line(4)), td::node::FillRule::EvenOdd}};
  // A straight segment survives the trip through a curve path unchanged, so exact comparison works
  // here.
  EXPECT_EQ(te::operands_from_bezpaths(curves), (std::vector<te::PathOperand>{{line(4), td::node::FillRule::EvenOdd}}));
}

TEST(Operands, SeamStrokesFollowFills) {
  td::FillLayer a;
  a.opacity = 0.5f;
  td::StrokeLayer b;
  b.width = 4;
  td::FillLayer c;
  c.effects.push_back({"blur.gaussian", tl::json::Value::object(), true});
  c.visible = false;
  const auto out = te::add_seam_strokes({a, b, c});
  // Each fill is followed directly by its seam stroke and the stroke layer gets none: a, seam, b,
  // c, seam. That puts b at index 2 and the second seam at index 4.
  ASSERT_EQ(out.size(), 5u);
  const auto& s1 = std::get<td::StrokeLayer>(out[1]);
  EXPECT_EQ(s1.width, 0.75);
  EXPECT_EQ(s1.opacity, 0.5f);
  EXPECT_TRUE(s1.visible);
  EXPECT_EQ(std::get<td::StrokeLayer>(out[2]).width, 4);
  const auto& s2 = std::get<td::StrokeLayer>(out[4]);
  // The seam of c is visible and has no effects although c itself is hidden and blurred, whereas
  // the seam of a does take over its fill's opacity of 0.5.
  EXPECT_TRUE(s2.visible);
  EXPECT_TRUE(s2.effects.empty());
  EXPECT_EQ(s2.start_arrow, td::kNoArrow);
  EXPECT_TRUE(te::add_seam_strokes({}).empty());
}
