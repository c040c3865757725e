/*
 * Builds small groups of 10 by 10 squares and joins them through collect_paths_joined with the
 * outline_merge joiner, checking the rule, area and contour count that come back.
 */
#include "engine/pathops/outline_merge.hpp"

#include <gtest/gtest.h>

#include "engine/geom/path.hpp"

using namespace tindrel_doc;
using namespace tindrel_doc::node;
namespace gp = tindrel_geom::path;

namespace {

NodeRef rect(std::uint64_t id, double x, FillRule rule = FillRule::NonZero) {
  Node n = Node::path_with_appearance(id, gp::rect_path({x, 0}, {x + 10, 10}), Appearance{});
  std::get<kind::Path>(n.kind).rule = rule;
  return NodeRef::make(std::move(n));
}

}  // namespace

TEST(OutlineMerge, JoinsTheSubtreeIntoOneOutline) {
  // Two rules meet here, and the joined outline carries NonZero.
  const Node g = Node::group(1, {rect(2, 0), rect(3, 5, FillRule::EvenOdd)});
  const auto joined = collect_paths_joined(g, nullptr, {}, tindrel_pathops::outline_merge());
  ASSERT_TRUE(joined);
  ASSERT_TRUE(*joined);
  EXPECT_EQ((*joined)->rule, FillRule::NonZero);
  // The squares share a strip 5 wide and 10 high, so the union is 100 + 100 - 50 = 150. The sign
  // depends on the contour's direction.
  EXPECT_NEAR(std::fabs(tindrel_geom::signed_area((*joined)->path)), 150, 1e-9);
  const auto p = gp::path_data_from_curve_path((*joined)->path);
  ASSERT_EQ(p.subpaths.size(), 1u);
  EXPECT_TRUE(p.subpaths[0].closed);
  // One path keeps its own rule and is not joined.
  const auto one = collect_paths_joined(*rect(4, 0, FillRule::EvenOdd), nullptr, {}, tindrel_pathops::outline_merge());
  ASSERT_TRUE(one && *one);
  EXPECT_EQ((*one)->rule, FillRule::EvenOdd);
}
