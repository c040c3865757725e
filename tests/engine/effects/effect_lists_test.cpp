/*
 * Checks the helpers that filter effect lists and gather sub-paths, using lists in which near-miss
 * ids sit beside real ones. The removing functions edit the vector in place, so the tests hand
 * them copies. The visible_ functions return references into the list they were given, which must
 * therefore stay alive and unchanged.
 */
#include "engine/effects/effect_lists.hpp"

#include <gtest/gtest.h>

namespace te = tindrel_effects;
namespace td = tindrel_doc;
namespace gp = tindrel_geom::path;

namespace {

td::Effect fx(std::string id, bool visible = true) { return {std::move(id), tl::json::Value::object(), visible}; }

std::vector<std::string> ids(const std::vector<td::Effect>& v) {
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(e.id);
  return out;
}

// Sub-path i starts at x = i, so a test can tell from the first anchor which sub-path it is
// looking at.
td::NodeRef path_node(std::uint64_t id, std::size_t subpaths) {
  td::node::kind::Path p;
  for (std::size_t i = 0; i < subpaths; ++i)
    p.data.subpaths.push_back(gp::sub_path_from_points({{double(i), 0}, {double(i), 1}}, false));
  return td::NodeRef::make(td::Node::make(id, p));
}

}  // namespace

TEST(EffectLists, Filters) {
  const std::vector<td::Effect> list{fx("warp.arc"), fx("adjust.levels"), fx("distort.zigZag"), fx("blur.gaussian")};
  auto a = list;
  te::drop_vector_effects(a);
  EXPECT_EQ(ids(a), (std::vector<std::string>{"adjust.levels", "blur.gaussian"}));
  auto b = list;
  te::remove_color_adjustments(b);
  EXPECT_EQ(ids(b), (std::vector<std::string>{"warp.arc", "distort.zigZag", "blur.gaussian"}));
  std::vector<td::Effect> empty;
  te::drop_vector_effects(empty);
  te::remove_crop_marks(empty);
  EXPECT_TRUE(empty.empty());
  // Crop marks are matched by the whole id and by letter case, so a longer id and a lower-case one
  // both stay.
  auto c = std::vector<td::Effect>{fx("cropMarks"), fx("cropMarksX"), fx("cropmarks")};
  te::remove_crop_marks(c);
  EXPECT_EQ(ids(c), (std::vector<std::string>{"cropMarksX", "cropmarks"}));
  // The dot is part of the prefix: "pathfinder." goes and "pathfinder" stays. Hidden entries are
  // removed just like visible ones.
  auto d = std::vector<td::Effect>{fx("pathfinder."), fx("pathfinder"), fx("pathfinder.add", false), fx("warp.arc", false),
                                   fx("adjust.curves")};
  auto d2 = d;
  te::drop_vector_and_pathfinder_effects(d);
  EXPECT_EQ(ids(d), (std::vector<std::string>{"pathfinder", "adjust.curves"}));
  te::drop_pathfinder_and_vector_effects(d2);
  EXPECT_EQ(ids(d2), ids(d));
}

TEST(EffectLists, VisibleVectorEffectsAreTheRecords) {
  const std::vector<td::Effect> list{fx("warp.arc", false), fx("distort.zigZag"), fx("adjust.levels"), fx("plugin.x")};
  const auto v = te::visible_vector_effect_refs(list);
  ASSERT_EQ(v.size(), 2u);
  // Comparing addresses proves that the results are the list's own records and not equal copies.
  EXPECT_EQ(&v[0].get(), &list[1]);
  EXPECT_EQ(&v[1].get(), &list[3]);
  const auto named = te::visible_vector_effects(list);
  ASSERT_EQ(named.size(), 2u);
  EXPECT_EQ(&named[0].get(), &list[1]);
  auto hidden = list;
  te::drop_vector_effects(hidden);
  EXPECT_EQ(ids(hidden), (std::vector<std::string>{"adjust.levels"}));
}

TEST(EffectLists, CollectPathSubpaths) {
  const td::node::Children nodes{td::NodeRef::make(td::Node::group(1, {path_node(9, 1)})), path_node(2, 2),
                           td::NodeRef::make(td::Node::make(3, td::node::kind::CompoundPath{})), path_node(4, 1)};
  const std::vector<gp::SubPath> further{gp::sub_path_from_points({{5, 5}, {6, 6}}, true)};
  // Children of the group are not visited, so node 9 adds nothing. Two sub-paths from node 2, one
  // from node 4 and the further one at the end make four.
  const auto out = te::collect_path_subpaths(nodes, further);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].anchors[0].point.x, 0);
  EXPECT_EQ(out[1].anchors[0].point.x, 1);
  EXPECT_EQ(out[2].anchors[0].point.x, 0);
  EXPECT_TRUE(out[3].closed);
}
