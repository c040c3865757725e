/*
 * Checks how outlined text becomes path nodes and how a list of effects is filtered. The first
 * test passes outlines and style runs that are matched by position, then reads geometry and
 * appearance back from the resulting nodes. The second shows which effects stay in the list and
 * that their order holds.
 */
#include "engine/effects/text_runs.hpp"

#include <gtest/gtest.h>

namespace te = tindrel_effects;
namespace td = tindrel_doc;
using tindrel_geom::CurveElement;
using tindrel_geom::CurvePath;

namespace {
CurvePath tri() {
  return {CurveElement::move_to({1, 1}), CurveElement::line_to({2, 1}), CurveElement::line_to({1, 2}),
          CurveElement::close_path()};
}
}  // namespace

TEST(TextRuns, PairByIndexAndTransform) {
  std::vector<td::TextRun> runs(2);
  runs[1].style.stroke = tindrel_color::SolidPaint{tindrel_color::Color::rgb(1, 0, 0), std::nullopt, 1.0f};
  runs[1].style.stroke_width = 2;
  const auto type = td::Node::make(9, td::node::kind::Type{});
  const std::vector<CurvePath> outlines{tri(), tri(), tri()};
  // Three outlines meet two runs, so the third outline yields no node. The transform doubles and
  // then shifts by (10, 20), which takes the first anchor from (1, 1) to (12, 22).
  const auto nodes = te::text_run_nodes(outlines, runs, type, {2, 0, 0, 2, 10, 20});
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0]->id, 9u);
  const auto& data = std::get<td::node::kind::Path>(nodes[0]->kind).data;
  EXPECT_EQ(data.subpaths.at(0).anchors.at(0).point, (tindrel_geom::Point{12, 22}));
  EXPECT_EQ(nodes[0]->appearance->items.size(), 1u);
  ASSERT_EQ(nodes[1]->appearance->items.size(), 2u);
  EXPECT_EQ(std::get<td::StrokeLayer>(nodes[1]->appearance->items[1]).width, 2);
  // An empty outline yields no node but still uses up its run, so the survivor keeps the stroke of
  // the second run instead of sliding onto the first.
  const std::vector<CurvePath> gap{{}, tri()};
  const auto skipped = te::text_run_nodes(gap, runs, type, {});
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0]->appearance->items.size(), 2u);  // run 2 with outline 2
}

TEST(TextRuns, NonVectorEffects) {
  const std::vector<td::Effect> list{{"blur.gaussian", tl::json::Value::object(), true},
                                     {"distort.roughen", tl::json::Value::object(), true},
                                     {"adjust.hueSaturation", tl::json::Value::object(), false},
                                     {"distort.zigZag", tl::json::Value::object(), false}};
  // Both the kept pair and the dropped pair hold one true and one false flag, so the flag plays no
  // part in the choice.
  const auto kept = te::non_vector_effects(list);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].id, "blur.gaussian");
  EXPECT_EQ(kept[1].id, "adjust.hueSaturation");
  EXPECT_TRUE(te::non_vector_effects({}).empty());
}
