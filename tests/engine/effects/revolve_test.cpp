/*
 * Checks the revolve effect on its own: how its parameters are read, the group of faces it builds
 * from a profile, and which effects outlive it. apply_revolve takes the source node for its id,
 * the profile as path data, and the paint, opacity and blend mode separately. Opacity and blend
 * mode go on the group, the paint goes on the faces. The two list filters at the end need just the
 * effects and the index of the revolve.
 */
#include "engine/effects/revolve.hpp"

#include <gtest/gtest.h>

namespace te = tindrel_effects;
namespace td = tindrel_doc;
namespace gp = tindrel_geom::path;
using tl::json::Value;

namespace {

td::Effect revolve(Value params = Value::object()) { return {"threeD.revolve", std::move(params), true}; }
td::Effect fx(std::string id) { return {std::move(id), Value::object(), true}; }
std::vector<std::string> ids(const std::vector<td::Effect>& v) {
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(e.id);
  return out;
}
tindrel_color::Paint red() {
  tindrel_color::SolidPaint s;
  s.color = tindrel_color::Color::rgb(1, 0, 0);
  return s;
}
// An open, bent line that stays between x = 10 and x = 20, so it keeps clear of x = 0.
const gp::PathData kProfile = gp::path_data_from_sub_path(gp::sub_path_from_points({{10, 0}, {20, 10}, {10, 20}}, false));

}  // namespace

TEST(Revolve, ReadsParamsLeniently) {
  // Segment counts are cut to whole numbers and held between 8 and 128: 5 becomes 8, 64.9 becomes
  // 64 and 1000 becomes 128. Text counts by its leading number.
  auto seg = [](Value v) { return te::read_revolve_params(Value::object({{"segments", std::move(v)}})).segments; };
  EXPECT_EQ(seg(Value(5)), 8u);
  EXPECT_EQ(seg(Value(64.9)), 64u);
  EXPECT_EQ(seg(Value(1000)), 128u);
  EXPECT_EQ(seg(Value("32 steps")), 32u);
  // The comparison is case-sensitive, so "Right" is not taken as the right edge.
  EXPECT_TRUE(te::read_revolve_params(Value::object({{"edge", Value("right")}})).edge);
  EXPECT_FALSE(te::read_revolve_params(Value::object({{"edge", Value("Right")}})).edge);
  const auto d = te::read_revolve_params(Value::object());
  EXPECT_EQ(d.lightIntensity, 0.8);
  EXPECT_EQ(d.ambient, 0.25);
  // Truth follows the kind of value, not its wording: the text "no" counts as true, the number 0
  // as false.
  EXPECT_TRUE(te::read_revolve_params(Value::object({{"shade", Value("no")}})).shade);
  EXPECT_FALSE(te::read_revolve_params(Value::object({{"shade", Value(0)}})).shade);
}

TEST(Revolve, GroupOfShadedFaces) {
  const auto src = td::Node::path_with_appearance(42, kProfile, {});
  // With shading off the faces keep the exact input colour, so it can be compared without allowing
  // for light.
  const auto g = te::apply_revolve(src, kProfile, revolve(Value::object({{"shade", Value(false)}})), red(), 0.5f,
                                   td::BlendMode::Multiply);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->id, 42u);
  // Opacity belongs to the group as a whole. Set on the faces instead, overlapping ones would show
  // through each other.
  EXPECT_EQ(g->opacity, 0.5f);
  EXPECT_EQ(g->blend, td::BlendMode::Multiply);
  const auto* kids = td::node::children_of(g->kind);
  ASSERT_TRUE(kids);
  ASSERT_FALSE(kids->empty());
  for (const auto& face : *kids) {
    EXPECT_EQ(face->id, 42u);
    const auto& items = face->appearance->items;
    // A solid paint needs no veil: one fill, and a thin stroke of 0.75 that covers the seams
    // between neighbouring faces.
    ASSERT_EQ(items.size(), 2u);
    const auto& fill = std::get<td::FillLayer>(items[0]);
    EXPECT_EQ(std::get<tindrel_color::SolidPaint>(fill.paint).color, tindrel_color::Color::rgb(1, 0, 0));
    EXPECT_EQ(std::get<td::StrokeLayer>(items[1]).width, 0.75);
  }
  // The same with expandVisibleOnly either way.
  const auto a = te::apply_revolve(src, kProfile, revolve(Value::object({{"expandVisibleOnly", Value(false)}})), red(), 1, {});
  const auto b = te::apply_revolve(src, kProfile, revolve(), red(), 1, {});
  EXPECT_EQ(td::node::children_of(a->kind)->size(), td::node::children_of(b->kind)->size());
}

// Two outcomes a caller has to tell apart: an empty profile gives no result, while a turn of 0
// degrees gives a group that has no children.
TEST(Revolve, NothingOrEmpty) {
  const auto src = td::Node::path_with_appearance(1, {}, {});
  EXPECT_FALSE(te::apply_revolve(src, gp::PathData{}, revolve(), red(), 1, {}));
  const auto zero = te::apply_revolve(src, kProfile, revolve(Value::object({{"angle", Value(0)}})), red(), 1, {});
  ASSERT_TRUE(zero);
  EXPECT_TRUE(td::node::children_of(zero->kind)->empty());
}

TEST(Revolve, GradientFacesGetABlackVeil) {
  tindrel_color::GradientPaint gpnt;
  const auto src = td::Node::path_with_appearance(1, kProfile, {});
  const auto g = te::apply_revolve(src, kProfile, revolve(Value::object({{"shade", Value(false)}})), gpnt, 1, {});
  ASSERT_TRUE(g);
  const auto& items = td::node::children_of(g->kind)->front()->appearance->items;
  // The veil is present even with shading off, at opacity 0 because full light gives 1 - 1. The
  // number of layers thus does not depend on the light.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(std::get<td::FillLayer>(items[2]).opacity, 0.0f);
}

TEST(Revolve, EffectsThatStay) {
  // Roughen, a vector effect before the revolve, is used up; the colour adjustment before it is
  // kept, and so is the zigzag after it. The second revolve is dropped.
  const std::vector<td::Effect> node{fx("distort.roughen"), fx("adjust.hueSaturation"), fx("threeD.revolve"),
                                     fx("distort.zigZag"), fx("threeD.revolve")};
  EXPECT_EQ(ids(te::effects_kept_after_revolve(node, 2)), (std::vector<std::string>{"adjust.hueSaturation", "distort.zigZag"}));
  // In a layer, what stands before the revolve is dropped whatever it is, and later revolves go as
  // well.
  const std::vector<td::Effect> layer{fx("distort.zigZag"), fx("threeD.revolve"), fx("distort.roughen"), fx("threeD.revolve")};
  EXPECT_EQ(ids(te::layer_effects_after_revolve(layer, 1)), (std::vector<std::string>{"distort.roughen"}));
}
