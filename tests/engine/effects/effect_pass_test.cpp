/*
 * Runs the pass that replaces live effects by finished geometry, on whole documents and on single
 * nodes. A result that is empty, or the same pointer as the input, means that nothing had to
 * change, and the tests compare pointers to make sure that untouched nodes stay shared. Where one
 * node becomes several, the outermost keeps the old id and new ones come from the document's
 * next_id, so each test sets that counter first and reads ids back from it. The last test limits
 * how far stacked copies may grow.
 */
#include "engine/effects/effect_pass.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/effects/crop_marks.hpp"
#include "engine/effects/dispatch.hpp"
#include "engine/effects/node_expansion.hpp"

namespace te = tindrel_effects;
namespace td = tindrel_doc;
namespace gp = tindrel_geom::path;
namespace nk = tindrel_doc::node::kind;
using tl::json::Value;

namespace {

tindrel_color::Paint solid() {
  tindrel_color::SolidPaint s;
  s.color = tindrel_color::Color::rgb(1, 0, 0);
  return s;
}
td::FillLayer fill(bool visible = true) {
  td::FillLayer f;
  f.paint = solid();
  f.visible = visible;
  return f;
}
td::StrokeLayer stroke(double width) {
  td::StrokeLayer s;
  s.paint = solid();
  s.width = width;
  return s;
}
td::Effect effect(std::string id, Value params = Value::object()) { return {std::move(id), std::move(params), true}; }
Value one(const char* k, Value v) {
  Value o = Value::object();
  o.set(k, std::move(v));
  return o;
}
td::Node path(std::uint64_t id, gp::PathData data, std::vector<td::AppearanceItem> items = {fill()},
              std::vector<td::Effect> effects = {}) {
  td::Appearance a;
  a.items = std::move(items);
  a.effects = std::move(effects);
  return td::Node::path_with_appearance(id, std::move(data), std::move(a));
}
gp::PathData square(double x, double side = 10) { return gp::rect_path({x, 0}, {x + side, side}); }
td::NodeRef layer(std::uint64_t id, td::node::Children kids) {
  td::Node l = td::Node::layer(id, "Layer", td::node::LayerColor::preset(0));
  std::get<nk::Layer>(l.kind).children = std::move(kids);
  return td::NodeRef::make(std::move(l));
}
// Dereferences the child pointer directly, so n must be of a kind that has children. The reference
// points into n and must not outlive it.
const td::node::Children& kids(const td::Node& n) { return *td::node::children_of(n.kind); }

}  // namespace

TEST(EffectPass, FiveLayersOneWithAZigZag) {
  auto doc = std::make_shared<td::Document>();
  for (std::uint64_t i = 0; i < 5; ++i) {
    td::node::Children c{td::NodeRef::make(path(100 + i, square(0)))};
    // One layer of the five gets a second path with a live effect; the other four give the pass
    // nothing to do.
    if (i == 3) c.push_back(td::NodeRef::make(path(200, square(20), {fill()}, {effect("distort.zigZag")})));
    doc->layers.push_back(layer(10 + i, std::move(c)));
  }
  doc->next_id = 500;
  // A second handle to the same document, so that the checks below can compare the input and the
  // output by pointer.
  const std::shared_ptr<const td::Document> in = doc;
  const auto out = te::pdf_export_effect_expansion(in);
  ASSERT_NE(out, in);
  ASSERT_EQ(out->layers.size(), 5u);
  // Layers without effects must be the same shared nodes as before, not equal copies; layer 3 is
  // the one rebuilt.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(out->layers[i].ptr_eq(in->layers[i]), i != 3) << i;
  // The pass takes its ids from a counter of its own and leaves the input's counter alone.
  EXPECT_EQ(in->next_id, 500u);
  const auto& changed = kids(*out->layers[3]);
  ASSERT_EQ(changed.size(), 2u);
  // Sharing goes down to single nodes: the plain path beside the changed one is not copied either.
  EXPECT_TRUE(changed[0].ptr_eq(kids(*in->layers[3])[0]));
  const auto& zig = std::get<nk::Path>(changed[1]->kind);
  EXPECT_EQ(zig.data.subpaths[0].anchors.size(), 20u);
  // The zigzag is now part of the anchors. Were the effect still listed, a later pass would apply
  // it a second time.
  EXPECT_TRUE(changed[1]->appearance->effects.empty());
  EXPECT_EQ(changed[1]->id, 200u);
  // Nothing to do: the input itself, not a copy.
  auto plain = std::make_shared<td::Document>();
  plain->layers.push_back(layer(1, {td::NodeRef::make(path(2, square(0)))}));
  const std::shared_ptr<const td::Document> p = plain;
  EXPECT_EQ(te::pdf_export_effect_expansion(p), p);
}

TEST(EffectPass, LayerEffectsSplitAPathIntoOneNodePerLayer) {
  td::Document doc;
  doc.next_id = 50;
  td::StrokeLayer s = stroke(2);
  // The effect belongs to the stroke alone, so fill and stroke need different outlines and can no
  // longer share one path node.
  s.effects.push_back(effect("distort.roughen", one("seed", 3)));
  const td::Node n = path(7, square(0, 100), {fill(), s});
  const auto out = te::apply_effects_recursive(doc, n);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->id, 7u);
  ASSERT_TRUE(std::holds_alternative<nk::Group>(out->kind));
  // The paint layers have moved to the children; if the group kept them too, they would be drawn
  // twice.
  EXPECT_TRUE(out->appearance->items.empty());
  const auto& k = kids(*out);
  ASSERT_EQ(k.size(), 2u);
  // Ids are handed out in painting order from next_id: 50 for the fill, 51 for the stroke, which
  // leaves the counter at 52. The group itself keeps 7.
  EXPECT_EQ(k[0]->id, 50u);
  EXPECT_EQ(k[1]->id, 51u);
  EXPECT_EQ(std::get<nk::Path>(k[0]->kind).data, square(0, 100));
  EXPECT_NE(std::get<nk::Path>(k[1]->kind).data, square(0, 100));
  EXPECT_TRUE(std::holds_alternative<td::FillLayer>(k[0]->appearance->items.at(0)));
  EXPECT_TRUE(std::get<td::StrokeLayer>(k[1]->appearance->items.at(0)).effects.empty());
  EXPECT_EQ(doc.next_id, 52u);
}

TEST(EffectPass, PathKindsAfterEffects) {
  td::Document doc;
  doc.next_id = 10;
  // Three sub-paths out of one: a compound path of three new-id children keeping the fills.
  const td::Node three = path(1, square(0), {fill()}, {effect("distort.transform", one("copies", 2))});
  const auto c = te::apply_effects_recursive(doc, three);
  ASSERT_TRUE(c && std::holds_alternative<nk::CompoundPath>(c->kind));
  ASSERT_EQ(kids(*c).size(), 3u);
  // The original and two copies take the ids 10, 11 and 12.
  EXPECT_EQ(kids(*c)[2]->id, 12u);
  EXPECT_EQ(c->appearance->items.size(), 1u);
  // The fill stays on the compound path, so its children must carry none of their own.
  EXPECT_TRUE(kids(*c)[0]->appearance->items.empty());
  // A clipping path comes back as a plain path; a guide is left alone.
  td::Node clip = path(2, square(0), {}, {effect("distort.twist")});
  std::get<nk::Path>(clip.kind).clipping = true;
  const auto r = te::apply_effects_recursive(doc, clip);
  ASSERT_TRUE(r);
  EXPECT_FALSE(std::get<nk::Path>(r->kind).clipping);
  // Same path, same effect: the guide flag alone is enough for the pass to return nothing.
  std::get<nk::Path>(clip.kind).guide = true;
  EXPECT_FALSE(te::apply_effects_recursive(doc, clip));
}

TEST(EffectPass, WhoNeedsThePass) {
  td::Node g = td::Node::group(1, {td::NodeRef::make(path(2, square(0)))});
  EXPECT_FALSE(te::needs_effect_pass(g));
  // Neither layer paints anything, one being hidden and the other having no width, so they do not
  // count as an appearance.
  g.appearance.make_mut().items = {fill(false), stroke(0)};
  EXPECT_FALSE(te::needs_effect_pass(g));
  g.appearance.make_mut().items = {fill()};
  EXPECT_TRUE(te::needs_effect_pass(g));
  td::Node clip_group = td::Node::group(1, {td::NodeRef::make(path(2, square(0)))});
  // On a clipping group a pathfinder effect does not call for the pass; the same effect counts
  // again once the flag is cleared.
  std::get<nk::Group>(clip_group.kind).clip = true;
  clip_group.appearance.make_mut().effects = {effect("pathfinder.merge")};
  EXPECT_FALSE(te::needs_effect_pass(clip_group));
  std::get<nk::Group>(clip_group.kind).clip = false;
  EXPECT_TRUE(te::needs_effect_pass(clip_group));
  // Without the dot and an operation behind it the id is not a pathfinder effect.
  clip_group.appearance.make_mut().effects = {effect("pathfinder")};
  EXPECT_FALSE(te::needs_effect_pass(clip_group));
  // Unchanged children stay the very same shared nodes.
  td::Document doc;
  const td::node::Children plain{td::NodeRef::make(path(2, square(0))), td::NodeRef::make(path(3, square(5)))};
  const auto mapped = te::map_children_with_effects(plain, doc);
  EXPECT_TRUE(mapped[0].ptr_eq(plain[0]) && mapped[1].ptr_eq(plain[1]));
}

TEST(EffectPass, CropMarksAndRenumbering) {
  td::Node n = path(7, square(0, 100), {fill()}, {effect("cropMarks", one("style", "JAPANESE"))});
  // Opacity and blend mode must end up on the outer group alone. If the inner node kept its 0.5 as
  // well, the box would be drawn at 0.25.
  n.opacity = 0.5f;
  n.blend = td::BlendMode::Multiply;
  n.name = "box";
  const auto c = te::apply_crop_marks(n);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->opacity, 0.5f);
  EXPECT_EQ(c->blend, td::BlendMode::Multiply);
  EXPECT_EQ(c->name, "box");
  const auto& inner = *kids(*c)[0];
  EXPECT_EQ(inner.opacity, 1.0f);
  EXPECT_EQ(inner.blend, td::BlendMode::Normal);
  EXPECT_TRUE(inner.appearance->effects.empty());
  EXPECT_EQ(kids(*c)[1]->name, "Trim Marks");
  td::Node hidden = n;
  // Detaches the appearance before changing it, so n keeps its visible effect for the pass further
  // down.
  hidden.appearance.make_mut().effects[0].visible = false;
  EXPECT_FALSE(te::apply_crop_marks(hidden));
  td::Node empty = td::Node::group(3, {});
  empty.appearance.make_mut().effects = {effect("cropMarks")};
  // An empty group has no bounds, so there is nothing to place marks around.
  EXPECT_FALSE(te::apply_crop_marks(empty));
  // Through the pass every piece that repeats the group's id gets a fresh one, depth first.
  td::Document doc;
  doc.next_id = 100;
  const auto out = te::apply_effects_recursive(doc, n);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->id, 7u);
  EXPECT_EQ(kids(*out)[0]->id, 100u);
  EXPECT_EQ(kids(*out)[1]->id, 101u);
  // insert reports false for an id that is already there, so one walk over the tree finds any
  // duplicate, including a clash with the outer group.
  std::set<std::uint64_t> ids{out->id};
  // std::function is needed because the lambda calls itself through its own name.
  std::function<void(const td::Node&)> walk = [&](const td::Node& x) {
    if (const auto* k = td::node::children_of(x.kind))
      for (const auto& c : *k) {
        EXPECT_TRUE(ids.insert(c->id).second) << c->id;
        walk(*c);
      }
  };
  walk(*out);
}

TEST(EffectPass, ImagesSymbolsAndText) {
  td::node::kind::Image img;
  img.image->width = 40;
  img.image->height = 20;
  td::Node image = td::Node::make(5, img);
  // One effect that reshapes geometry and one that does not, so the test can see them part ways.
  image.appearance.make_mut().effects = {effect("distort.twist"), effect("stylize.dropShadow")};
  const auto g = te::expand_node_effects(image, nullptr);
  ASSERT_TRUE(g);
  ASSERT_TRUE(std::get<nk::Group>(g->kind).clip);
  // Pixels cannot be bent, so the twist acts on the image's outline. That becomes the clipping
  // path and has to come first, before the image.
  ASSERT_EQ(kids(*g).size(), 2u);
  EXPECT_TRUE(std::get<nk::Path>(kids(*g)[0]->kind).clipping);
  EXPECT_TRUE(std::holds_alternative<nk::Image>(kids(*g)[1]->kind));
  ASSERT_EQ(g->appearance->effects.size(), 1u);
  // The shadow moves to the group, where it follows the clipped shape; the twist is used up.
  EXPECT_EQ(g->appearance->effects[0].id, "stylize.dropShadow");
  EXPECT_EQ(g->knockout, td::node::KnockoutMode::off);
  nk::Symbol sym;
  sym.symbol = "star";
  sym.xf = tindrel_geom::Affine::translate(100, 0);
  td::Node inst = td::Node::make(6, sym);
  inst.appearance.make_mut().effects = {effect("distort.transform", one("moveV", 5))};
  // An instance holds no geometry itself, so without its definition there is nothing to expand.
  EXPECT_FALSE(te::expand_node_effects(inst, nullptr));
  const td::Node def = path(9, square(0));
  const auto s = te::expand_node_effects(inst, &def);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->id, 6u);
  // The definition's square starts at (0, 0); the instance shifts it by 100 in x and the effect by
  // 5 in y.
  const auto b = *s->geometric_bounds();
  EXPECT_NEAR(b.x0, 100, 1e-9);
  EXPECT_NEAR(b.y0, 5, 1e-9);
  // A path never reaches the expansion through the entry.
  EXPECT_FALSE(te::expand_node_effects(path(1, square(0), {}, {effect("distort.twist")}), nullptr));
}

TEST(EffectPass, StacksPastTheExpansionBudgetAreRefused) {
  std::vector<tindrel_geom::Point> ring;
  // Ten points at steps of about a tenth of a full turn give a closed ring of ten anchors.
  for (int i = 0; i < 10; ++i) ring.push_back({std::cos(i * 0.6283), std::sin(i * 0.6283)});
  const gp::PathData sq = gp::path_data_from_sub_path(gp::sub_path_from_points(ring, true));
  const Value thousand = one("copies", 1000);
  const std::vector<td::Effect> stack{effect("distort.transform", thousand), effect("distort.transform", thousand)};
  // The first effect makes 10,010 anchors; the second would make ten million and is refused
  // before it allocates, leaving the first one's result.
  const gp::PathData out = te::apply_vector_effect(stack, sq, {-1, -1, 1, 1}, {});
  // 1,001 rings of 10 anchors. A second round would give 1,001 * 10,010 = 10,020,010.
  EXPECT_EQ(gp::path_data_anchor_count(out), 10010u);
  EXPECT_TRUE(te::within_expansion_budget("distort.transform", thousand, sq));
  // The budget depends on the incoming path and not just on the parameters: the same effect fits
  // the ring and is refused for its thousandfold copy.
  EXPECT_FALSE(te::within_expansion_budget("distort.transform", thousand, out));
}
