/*
 * Follows a group's own appearance from its parts to the finished node. The members' outlines are
 * collected as fill paths, layer_node turns one paint layer into a node over those outlines, and
 * expand_group_effects places such nodes around the children and applies the vector effects to
 * them. Text takes part through its glyph outlines. An empty result means there was nothing to
 * expand, and the stored group is not modified. The group helper gives its group the id 1, so a 1
 * in a list of child ids marks a node made from a layer.
 */
#include "engine/effects/group.hpp"

#include <gtest/gtest.h>

#include "engine/effects/catalogue.hpp"
#include "engine/effects/dispatch.hpp"
#include "engine/effects/seams.hpp"
#include "engine/effects/text_outlines.hpp"

namespace te = tindrel_effects;
namespace td = tindrel_doc;
namespace gp = tindrel_geom::path;
namespace nk = tindrel_doc::node::kind;
using tl::json::Value;

namespace {

tindrel_color::Paint solid(float r) {
  tindrel_color::SolidPaint s;
  s.color = tindrel_color::Color::rgb(r, 0, 0);
  return s;
}
td::FillLayer fill(float opacity = 1.0f, bool visible = true) {
  td::FillLayer f;
  f.paint = solid(1);
  f.opacity = opacity;
  f.visible = visible;
  return f;
}
td::StrokeLayer stroke(double width) {
  td::StrokeLayer s;
  s.paint = solid(0.5f);
  s.width = width;
  return s;
}
// Has no paint layers of its own, so whatever is painted in a result comes from the group.
td::NodeRef square(std::uint64_t id, double x) {
  return td::NodeRef::make(td::Node::path_with_appearance(id, gp::rect_path({x, 0}, {x + 10, 10}), {}));
}
td::Node group(td::node::Children kids, td::Appearance ap, bool clip = false) {
  auto g = td::Node::group(1, std::move(kids));
  std::get<nk::Group>(g.kind).clip = clip;
  g.appearance = tl::Arc<td::Appearance>::make(std::move(ap));
  return g;
}
// contents is the position of the children within the layer stack: layers with a lower index are
// painted before them, the others after. Without it the children come first.
td::Appearance with(std::vector<td::AppearanceItem> items, std::vector<std::string> effects = {},
                    std::optional<std::size_t> contents = std::nullopt) {
  td::Appearance ap;
  ap.items = std::move(items);
  for (auto& id : effects) ap.effects.push_back({id, Value::object(), true});
  ap.contents_index = contents;
  return ap;
}
std::vector<std::uint64_t> child_ids(const td::Node& n) {
  std::vector<std::uint64_t> out;
  // The kind must have children, as the pointer is not checked.
  for (const auto& c : *td::node::children_of(n.kind)) out.push_back(c->id);
  return out;
}

}  // namespace

TEST(GroupAppearance, WhatCounts) {
  EXPECT_FALSE(te::group_has_appearance(*square(2, 0)));
  // A stroke of width 0 and a hidden fill paint nothing, so together they still count as no
  // appearance.
  EXPECT_FALSE(te::group_has_appearance(group({}, with({stroke(0), fill(1, false)}))));
  // A pathfinder effect alone is not an appearance, while any paint layer that shows, or a blur,
  // is.
  EXPECT_FALSE(te::group_has_appearance(group({}, with({}, {"pathfinder.merge"}))));
  EXPECT_TRUE(te::group_has_appearance(group({}, with({}, {"blur.gaussian"}))));
  EXPECT_TRUE(te::group_has_appearance(group({}, with({fill()}))));
}

TEST(GroupAppearance, FillPathsSkipClipHiddenGuidesImages) {
  auto hidden = td::Node::path_with_appearance(5, gp::rect_path({0, 0}, {1, 1}), {});
  hidden.visible = false;
  nk::Path guide;
  guide.guide = true;
  guide.data = gp::rect_path({0, 0}, {1, 1});
  // The last argument makes this a clipping group, so its first child, node 2, is the clip and not
  // a member. The hidden path, the guide and the image drop out as well, which leaves nodes 3 and
  // 4.
  const auto g = group({square(2, 0), square(3, 20), square(4, 40), td::NodeRef::make(hidden),
                        td::NodeRef::make(td::Node::make(6, guide)), td::NodeRef::make(td::Node::make(7, nk::Image{}))},
                       {}, true);
  std::vector<te::FillPath> paths;
  te::collect_fill_paths(g, paths);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0].path, gp::rect_path({20, 0}, {30, 10}));
}

TEST(GroupAppearance, TextTakesPartAsItsGlyphOutlines) {
  nk::Type t;
  *t.text = td::text::new_point_text(10, 50, "Hi", td::CharStyle{});
  // A shift in both directions, so that outlines left in the text's own coordinates would not
  // match.
  t.text->xf = tindrel_geom::Affine::translate(100, -20);
  const auto g = group({td::NodeRef::make(td::Node::make(8, t))}, {});
  std::vector<te::FillPath> paths;
  te::collect_fill_paths(g, paths);
  // Both letters go into one fill path, not one for each glyph.
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0].rule, td::node::FillRule::NonZero);
  auto want = gp::path_data_from_curve_path(te::text_glyph_outlines(*t.text).second);
  ASSERT_FALSE(gp::path_data_is_empty(want));
  // The outlines come in the text's own coordinates, so the expected path needs the text's
  // transform as a separate step.
  gp::path_data_apply_affine(want, t.text->xf);
  EXPECT_EQ(paths[0].path, want);
}

TEST(GroupAppearance, LayerNodes) {
  const auto g = group({square(2, 0), square(3, 5)}, {});
  // Two members, one and none: the number of paths decides what kind of node a layer becomes.
  std::vector<te::FillPath> two, one{{gp::rect_path({0, 0}, {1, 1}), {}}}, none;
  te::collect_fill_paths(g, two);
  const te::group::LayerNodeContext c2{g, two, tindrel_geom::Rect{0, 0, 15, 10}};
  const auto n2 = te::group::layer_node(c2, fill(0.5f));
  ASSERT_TRUE(n2);
  // The members overlap between x = 5 and 10. Fading each one would darken that strip, so the 0.5
  // moves to the node as a whole and the fills inside stay at 1.
  EXPECT_EQ(n2->opacity, 0.5f);
  ASSERT_EQ(td::node::children_of(n2->kind)->size(), 2u);
  EXPECT_EQ(std::get<td::FillLayer>(td::node::children_of(n2->kind)->front()->appearance->items[0]).opacity, 1.0f);
  const te::group::LayerNodeContext c1{g, one, std::nullopt};
  const auto n1 = te::group::layer_node(c1, fill(0.5f));
  ASSERT_TRUE(n1);
  EXPECT_TRUE(std::holds_alternative<nk::Path>(n1->kind));
  // A single path cannot overlap another, so it needs no group and the opacity stays on the fill
  // layer.
  EXPECT_EQ(n1->opacity, 1.0f);
  EXPECT_EQ(std::get<td::FillLayer>(n1->appearance->items[0]).opacity, 0.5f);
  EXPECT_FALSE(te::group::layer_node(c1, stroke(0)));
  const te::group::LayerNodeContext c0{g, none, std::nullopt};
  // No member geometry, no node, even for a fill that would show.
  EXPECT_FALSE(te::group::layer_node(c0, fill()));
}

TEST(GroupAppearance, GradientLayersTakeTheGroupBounds) {
  const auto g = group({square(2, 0)}, {});
  std::vector<te::FillPath> paths;
  te::collect_fill_paths(g, paths);
  tindrel_color::GradientPaint grad;
  grad.gradient.stops.resize(2);
  grad.gradient.stops[1].offset = 1.0f;
  grad.gradient.stops[1].color = tindrel_color::Color::rgb(1, 1, 1);
  // Builds the layer node over a fixed 100 x 50 rectangle and returns the gradient geometry it was
  // given. The rectangle differs from the 10 x 10 square on purpose: it shows that the group's
  // bounds are used and not the path's.
  auto geometry = [&](td::AppearanceItem item) {
    const te::group::LayerNodeContext c{g, paths, tindrel_geom::Rect{0, 0, 100, 50}};
    const auto n = te::group::layer_node(c, item);
    EXPECT_TRUE(n);
    return std::get<tindrel_color::GradientPaint>(td::item_paint(n->appearance->items[0])).geom;
  };
  td::FillLayer f;
  f.paint = grad;
  const auto over_fill = geometry(f);
  ASSERT_TRUE(over_fill);
  // A horizontal gradient through the middle: y = 50 / 2 = 25, from the left edge to the right.
  EXPECT_EQ(over_fill->start, (tindrel_geom::Point{0, 25}));
  EXPECT_EQ(over_fill->end, (tindrel_geom::Point{100, 25}));
  td::StrokeLayer s = stroke(4);
  s.paint = grad;
  const auto over_stroke = geometry(s);
  ASSERT_TRUE(over_stroke);
  // A stroke of width 4 reaches 2 beyond the bounds on either side, and the gradient has to cover
  // that too, so it runs from -2 to 102.
  EXPECT_EQ(over_stroke->start, (tindrel_geom::Point{-2, 25}));
  EXPECT_EQ(over_stroke->end, (tindrel_geom::Point{102, 25}));
  // Stored geometry stays; the name the layer nodes call does the same.
  grad.geom.emplace();
  grad.geom->start = {1, 2};
  grad.geom->end = {3, 4};
  f.paint = grad;
  EXPECT_EQ(geometry(f)->end, (tindrel_geom::Point{3, 4}));
  td::Appearance a;
  // Replaces the paint by a gradient without stored geometry, so that it has to be worked out
  // again; the stroke is still 4 wide.
  s.paint = tindrel_color::GradientPaint{};
  a.items.push_back(s);
  td::appearance::stroke_gradients_from_angle(a, tindrel_geom::Rect{0, 0, 100, 50});
  EXPECT_EQ(std::get<tindrel_color::GradientPaint>(td::item_paint(a.items[0])).geom->start,
            (tindrel_geom::Point{-2, 25}));
}

TEST(GroupEffects, NothingToExpand) {
  EXPECT_FALSE(te::expand_group_effects(*square(2, 0)));
  EXPECT_FALSE(te::expand_group_effects(group({square(2, 0)}, with({fill(1, false)}))));
  // The group clips, and there a pathfinder effect gives nothing to expand.
  EXPECT_FALSE(te::expand_group_effects(group({square(2, 0)}, with({}, {"pathfinder.add"}), true)));
  td::Appearance hidden_zig;
  hidden_zig.effects.push_back({"distort.zigZag", Value::object(), false});
  EXPECT_FALSE(te::expand_group_effects(group({square(2, 0)}, hidden_zig)));
}

TEST(GroupEffects, OwnLayersBecomeChildren) {
  const auto a = te::expand_group_effects(group({square(2, 0), square(3, 20)}, with({fill()})));
  ASSERT_TRUE(a);
  // The fill is painted over the children, and its node carries the group's id.
  EXPECT_EQ(child_ids(*a), (std::vector<std::uint64_t>{2, 3, 1}));
  EXPECT_TRUE(a->appearance->items.empty());
  const auto b = te::expand_group_effects(group({square(2, 0), square(3, 20)}, with({fill(), stroke(1)}, {}, 1)));
  ASSERT_TRUE(b);
  // With the contents at index 1 the fill lies below the children and the stroke above them, so
  // the group's id appears at both ends.
  EXPECT_EQ(child_ids(*b), (std::vector<std::uint64_t>{1, 2, 3, 1}));
  // The layers are children now, so an index into the emptied layer list would point at nothing.
  EXPECT_FALSE(b->appearance->contents_index);
  const auto c = te::expand_group_effects(group({square(9, 0), square(2, 20)}, with({fill()}, {}, 1), true));
  ASSERT_TRUE(c);
  // The clip path has to remain the first child, so even a layer below the contents goes in after
  // it.
  EXPECT_EQ(child_ids(*c), (std::vector<std::uint64_t>{9, 1, 2}));
}

TEST(GroupEffects, VectorEffectsAppliedAndDropped) {
  const auto g = group({square(2, 0), square(3, 20)}, with({}, {"stylize.roundCorners", "blur.gaussian"}));
  const auto out = te::expand_group_effects(g);
  ASSERT_TRUE(out);
  // The rounding is worked into the paths and leaves the list; the blur does not change geometry
  // and stays on the group.
  ASSERT_EQ(out->appearance->effects.size(), 1u);
  EXPECT_EQ(out->appearance->effects[0].id, "blur.gaussian");
  // Rounding replaces each corner by two anchors, one at either end of its arc: 4 corners become
  // 8.
  for (const auto& c : *td::node::children_of(out->kind))
    EXPECT_EQ(std::get<nk::Path>(c->kind).data.subpaths.at(0).anchors.size(), 8u);
  // The stored group is untouched.
  EXPECT_EQ(std::get<nk::Path>(td::node::children_of(g.kind)->front()->kind).data.subpaths[0].anchors.size(), 4u);
  // No bounds: the effect is not applied, but removed.
  const auto empty = te::expand_group_effects(group({}, with({}, {"distort.roughen"})));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->appearance->effects.empty());
}

TEST(GroupEffects, ConvertToShapeUsesTheGroupBounds) {
  const auto g = group({square(2, 0), square(3, 20)},
                       with({}, {"convertToShape.rectangle"}));
  // The members together span 0..30 by 0..10. Nine more on every side gives -9..39 by -9..19, and
  // both children become that same rectangle instead of one around each square.
  const auto out = te::expand_group_effects(g);
  ASSERT_TRUE(out);
  for (const auto& c : *td::node::children_of(out->kind))
    EXPECT_EQ(gp::path_data_bounds(std::get<nk::Path>(c->kind).data), (tindrel_geom::Rect{-9, -9, 39, 19}));
}

// Text met by the group expansion turns into its outlines drawn as the text was: paths in the
// run's own fill (the text node itself has no layers here).
TEST(TextOutlines, TextKeepsItsRunFills) {
  td::CharStyle cs;
  cs.font_family = "DejaVu Sans";
  cs.size = 40;
  tindrel_color::SolidPaint blue;
  blue.color = tindrel_color::Color::rgb(0, 0, 1);
  cs.fill = blue;
  const auto text = td::NodeRef::make(td::Node::make(4, nk::Type{td::text::new_point_text(0, 40, "HH", cs)}));
  // Outlined directly here and through the group expansion below; the loop holds both routes to
  // the same result.
  td::Node outlined = td::Node::group(1, {text});
  te::outline_text_children(outlined);
  // A transform without parameters moves nothing and serves to make the group expand.
  const auto expanded = te::expand_group_effects(group({text}, with({}, {"distort.transform"})));
  ASSERT_TRUE(expanded);
  for (const td::Node* n : std::initializer_list<const td::Node*>{&outlined, &*expanded}) {
    const auto& g = td::node::children_of(n->kind)->front();
    ASSERT_TRUE(std::holds_alternative<nk::Group>(g->kind));
    // The text node is replaced by a group with the same id, so references to it still find the
    // outlines.
    EXPECT_EQ(g->id, 4u);
    ASSERT_FALSE(td::node::children_of(g->kind)->empty());
    for (const auto& p : *td::node::children_of(g->kind)) {
      ASSERT_FALSE(p->appearance->items.empty());
      EXPECT_EQ(std::get<tindrel_color::SolidPaint>(std::get<td::FillLayer>(p->appearance->items.at(0)).paint).color,
                blue.color);
    }
  }
}

// An empty text becomes an empty group with the text's id; a node of another kind gives nothing.
TEST(TextOutlines, TypeBecomesGroupWithItsId) {
  EXPECT_FALSE(te::text_to_outline_group(*square(2, 0)));
  td::Node holder = td::Node::group(1, {td::NodeRef::make(td::Node::make(4, nk::Type{}))});
  te::outline_text_children(holder);
  const auto& kid = td::node::children_of(holder.kind)->front();
  // Text without glyphs must not vanish: its place and its id remain, with no children inside.
  ASSERT_TRUE(std::holds_alternative<nk::Group>(kid->kind));
  EXPECT_EQ(kid->id, 4u);
  EXPECT_TRUE(td::node::children_of(kid->kind)->empty());
}

// Vector effects of a group reach each path with that path's own stroke and fill rule, and with
// the group's id.
TEST(GroupAppearance, VectorEffectsSeeEachPathAndTheGroupId) {
  // The stroke belongs to the path, and the group has none. Outlining it at width 10 adds 5 on
  // each side of 0..10, hence -5 and 15.
  auto wide = td::Node::path_with_appearance(2, gp::rect_path({0, 0}, {10, 10}), with({stroke(10)}));
  auto g = group({td::NodeRef::make(wide)}, with({}, {"path.outlineStroke"}));
  const auto out = te::expand_group_effects(g);
  ASSERT_TRUE(out);
  const auto b = out->geometric_bounds();
  ASSERT_TRUE(b);
  EXPECT_NEAR(b->x0, -5, 1e-6);
  EXPECT_NEAR(b->x1, 15, 1e-6);

  auto r = group({square(2, 0)}, {});
  // An id unlike the 1 of the helper or the child's 2, so the comparison can tell whose id seeded
  // the random transform.
  r.id = 4242;
  td::Appearance ap;
  Value params = Value::object();
  params.set("random", Value(true));
  params.set("moveH", Value(40.0));
  params.set("rotate", Value(30.0));
  ap.effects.push_back({"distort.transform", params, true});
  r.appearance = tl::Arc<td::Appearance>::make(std::move(ap));
  const auto moved = te::expand_group_effects(r);
  ASSERT_TRUE(moved);
  const auto& kid = td::node::children_of(moved->kind)->front();
  te::EffectContext ctx;
  ctx.node_id = 4242;
  // The expected path is made by calling the effect directly with the group's id and with
  // parameters completed from the defaults.
  const auto want = te::run_effect("distort.transform", te::resolve_params("distort.transform", params),
                                   gp::rect_path({0, 0}, {10, 10}), {0, 0, 10, 10}, ctx);
  EXPECT_EQ(std::get<nk::Path>(kid->kind).data, want);
  // Another id gives another path, which proves that the match above depends on the id that was
  // passed.
  ctx.node_id = 0;
  EXPECT_NE(want, te::run_effect("distort.transform", te::resolve_params("distort.transform", params),
                                 gp::rect_path({0, 0}, {10, 10}), {0, 0, 10, 10}, ctx));
}

TEST(GroupEffects, NamedSteps) {
  // The group's own layers and member geometry under the names its callers use.
  const auto g = group({square(2, 0), square(3, 20)}, with({fill(), stroke(1)}, {}, 1));
  std::vector<te::FillPath> members, same;
  // Two names for one collecting step, each filling its own vector so that the results can be
  // compared.
  te::group_member_geometry(g, members);
  te::group_geometry(g, same);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(same.size(), 2u);
  // The rectangle covers both members, from 0 to 30. As with layer_node, two members put the 0.5
  // on the node.
  const auto layer = te::group_layer_node(fill(0.5f), g, members, tindrel_geom::Rect{0, 0, 30, 10});
  ASSERT_TRUE(layer);
  EXPECT_EQ(layer->opacity, 0.5f);
  EXPECT_FALSE(te::group_layer_node(stroke(0), g, members, std::nullopt));
  const auto out = te::apply_group_appearance(g);
  ASSERT_TRUE(out);
  // The order is the same as from expand_group_effects: fill, members, stroke.
  EXPECT_EQ(child_ids(*out), (std::vector<std::uint64_t>{1, 2, 3, 1}));
}
