/*
 * Checks how effects that change geometry turn one node into a group of nodes, and which effects
 * remain on that group. The helpers build a path node with chosen paint layers and effects;
 * apply_effects expands its revolves, and expand_appearance_for_distortion splits its layers into
 * separately painted pieces. Both return an empty result when the node is to be left as it is,
 * which is different from a group without children. The later tests call the building blocks
 * directly: piece and face nodes, and the filters for effect lists.
 */
#include "engine/effects/revolve_expansion.hpp"

#include <gtest/gtest.h>

#include "engine/effects/revolve.hpp"

namespace te = tindrel_effects;
namespace td = tindrel_doc;
namespace gp = tindrel_geom::path;
namespace nk = tindrel_doc::node::kind;
using tl::json::Value;

namespace {

// Opaque red paint without a swatch; the flag allows a layer that exists but must not count as
// painted.
td::FillLayer fill(bool visible = true) {
  td::FillLayer f;
  f.paint = tindrel_color::SolidPaint{tindrel_color::Color::rgb(1, 0, 0), std::nullopt, 1.0f};
  f.visible = visible;
  return f;
}
// The parameters are an empty object, so the effects run on their defaults.
td::Effect fx(std::string id, bool visible = true) { return {std::move(id), Value::object(), visible}; }
td::Node profile_path(std::vector<td::AppearanceItem> items, std::vector<td::Effect> effects) {
  td::Appearance a;
  a.items = std::move(items);
  a.effects = std::move(effects);
  // An open profile right of the axis.
  return td::Node::path_with_appearance(5, gp::line_path({10, 0}, {20, 40}), std::move(a));
}
// Reduces a list to its ids in order, so that one comparison checks what was kept, what was
// dropped and the sequence.
std::vector<std::string> ids(const std::vector<td::Effect>& e) {
  std::vector<std::string> out;
  for (const auto& x : e) out.push_back(x.id);
  return out;
}

}  // namespace

TEST(RevolveExpansion, NodeLevelRevolve) {
  // The zigzag stands before the revolve, so it is used up on the profile before turning. The drop
  // shadow and the roughen come after it and have to act on the finished group.
  const auto n = profile_path({fill()}, {fx("distort.zigZag"), fx("threeD.revolve"), fx("stylize.dropShadow"), fx("distort.roughen")});
  const auto g = te::apply_effects(n);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->id, 5u);
  ASSERT_EQ(std::get<nk::Group>(g->kind).children.size(), 1u);
  // The faces carry the paint now. Layers left on the group as well would paint the profile a
  // second time.
  EXPECT_TRUE(g->appearance->items.empty());
  EXPECT_EQ(ids(g->appearance->effects), (std::vector<std::string>{"stylize.dropShadow", "distort.roughen"}));
  // A zero-width stroke and a hidden fill both paint nothing, so there is nothing to revolve and
  // the result is empty.
  td::StrokeLayer thin;
  thin.paint = fill().paint;
  thin.width = 0;
  EXPECT_FALSE(te::apply_effects(profile_path({fill(false), thin}, {fx("threeD.revolve")})));
  // The copy differs from the node that was expanded above in the guide flag alone, so the flag is
  // what stops the expansion.
  td::Node guide = n;
  std::get<nk::Path>(guide.kind).guide = true;
  EXPECT_FALSE(te::apply_effects(guide));
  EXPECT_FALSE(te::apply_effects(profile_path({fill()}, {fx("threeD.revolve", false)})));
}

// The revolve belongs to one layer here, not to the node. The group gets one child per layer in
// layer order: the revolved lower fill, then the other fill as an ordinary path. The shadow of the
// node goes on the outer group, so that it falls from both together.
TEST(RevolveExpansion, RevolvesInLayers) {
  td::FillLayer lower = fill();
  // The first revolve is the one carried out. The twist after it stays on the child, and the
  // second revolve is dropped, so the result is not revolved again.
  lower.effects = {fx("threeD.revolve"), fx("distort.twist"), fx("threeD.revolve")};
  const auto g = te::apply_effects(profile_path({lower, fill()}, {fx("stylize.dropShadow")}));
  ASSERT_TRUE(g);
  const auto& kids = std::get<nk::Group>(g->kind).children;
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_EQ(ids(kids[0]->appearance->effects), (std::vector<std::string>{"distort.twist"}));
  EXPECT_TRUE(std::holds_alternative<nk::Path>(kids[1]->kind));
  EXPECT_EQ(kids[1]->appearance->items.size(), 1u);
  EXPECT_EQ(ids(g->appearance->effects), (std::vector<std::string>{"stylize.dropShadow"}));
}

#include "engine/effects/appearance_distortion.hpp"

// Distortions bend path data, so a stroke has to become an outline with a fill before it can be
// bent along with the rest. The fill comes first among the children and the stroke second, as in
// the layer list.
TEST(AppearanceDistortion, StrokesBecomeFilledOutlines) {
  td::StrokeLayer s;
  s.paint = fill().paint;
  s.width = 2;
  s.opacity = 0.5f;
  td::Appearance a;
  a.items = {fill(), s};
  const td::Node n = td::Node::path_with_appearance(3, gp::rect_path({0, 0}, {10, 10}), a);
  const auto g = te::expand_appearance_for_distortion(n);
  ASSERT_TRUE(g);
  const auto& kids = std::get<nk::Group>(g->kind).children;
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_EQ(std::get<nk::Path>(kids[0]->kind).data, gp::rect_path({0, 0}, {10, 10}));
  // Reading the item as a fill layer would throw if the stroke were still a stroke.
  const auto& outline = std::get<td::FillLayer>(kids[1]->appearance->items.at(0));
  EXPECT_EQ(outline.opacity, 0.5f);
  EXPECT_EQ(kids[1]->id, 3u);
  // Half of the stroke's width of 2 lies outside the rectangle, so the outline starts at x = 0 -
  // 1.
  const auto b = *kids[1]->geometric_bounds();
  EXPECT_NEAR(b.x0, -1, 1e-9);
  EXPECT_TRUE(g->appearance->items.empty());
  // A plain fill, a brushed stroke: bent as they are.
  td::Appearance plain;
  plain.items = {fill()};
  EXPECT_FALSE(te::expand_appearance_for_distortion(td::Node::path_with_appearance(3, gp::rect_path({0, 0}, {1, 1}), plain)));
  // The brush is added to the same width and paint that were outlined above, and now the result is
  // empty: the brushed stroke is not turned into a plain outline.
  s.brush = "Charcoal";
  plain.items.push_back(s);
  EXPECT_FALSE(te::expand_appearance_for_distortion(td::Node::path_with_appearance(3, gp::rect_path({0, 0}, {1, 1}), plain)));
}

// Which nodes are expanded, and into how many pieces; every piece keeps the node's id.
TEST(AppearanceDistortion, WhichNodesAndWhichPieces) {
  // Unlike the effects from fx, this one has an explicit amount, so that the rectangle is certain
  // to change shape.
  const td::Effect pucker{"distort.puckerBloat", *tl::json::parse(R"({"amount": 50})"), true};
  auto stroke = [](double width, bool visible) {
    td::StrokeLayer s;
    s.paint = fill().paint;
    s.width = width;
    s.visible = visible;
    return s;
  };
  // A path is built for each row first and then flagged or replaced according to this value.
  enum class Kind { Plain, Guide, Clipping, Text };
  struct Row {
    const char* name;
    Kind kind;
    std::vector<td::AppearanceItem> items;
    std::vector<td::Effect> effects;
    std::optional<std::size_t> pieces;  // none: distorted unchanged
  };
  // Hidden and zero-width layers yield no piece, so a fill with one of them gives 1. With a
  // distortion and nothing painted the result is a group of 0 pieces, not an empty optional.
  // Guides, clipping paths and text are left alone even though their layers and effect would
  // otherwise qualify.
  const std::vector<Row> rows{
      {"hidden stroke, node-level distortion", Kind::Plain, {fill(), stroke(2, false)}, {pucker}, 1},
      {"zero-width stroke only", Kind::Plain, {fill(), stroke(0, true)}, {}, std::nullopt},
      {"zero-width stroke, node-level distortion", Kind::Plain, {fill(), stroke(0, true)}, {pucker}, 1},
      {"nothing painted, node-level distortion", Kind::Plain, {fill(false)}, {pucker}, 0},
      {"hidden distortion", Kind::Plain, {fill()}, {{"distort.puckerBloat", Value::object(), false}}, std::nullopt},
      {"guide", Kind::Guide, {fill(), stroke(2, true)}, {pucker}, std::nullopt},
      {"clipping path", Kind::Clipping, {fill(), stroke(2, true)}, {pucker}, std::nullopt},
      {"text", Kind::Text, {fill(), stroke(2, true)}, {pucker}, std::nullopt},
  };
  for (const Row& r : rows) {
    td::Appearance a;
    a.items = r.items;
    a.effects = r.effects;
    td::Node n = td::Node::path_with_appearance(6, gp::rect_path({0, 0}, {10, 10}), a);
    if (r.kind == Kind::Guide) std::get<nk::Path>(n.kind).guide = true;
    if (r.kind == Kind::Clipping) std::get<nk::Path>(n.kind).clipping = true;
    // Replacing the kind keeps the appearance, so the text has the same layers and effect as the
    // path rows.
    if (r.kind == Kind::Text) {
      nk::Type t;
      *t.text = td::text::new_point_text(0, 0, "A", td::CharStyle{});
      n.kind = t;
    }
    const auto g = te::expand_appearance_for_distortion(n);
    // Compared as presence first, because the number of pieces may only be read when there is a
    // group.
    ASSERT_EQ(g.has_value(), r.pieces.has_value()) << r.name;
    if (!g) continue;
    EXPECT_EQ(g->id, 6u) << r.name;
    // The pieces have already been distorted. An effect left on the group would bend them a second
    // time.
    EXPECT_TRUE(g->appearance->effects.empty()) << r.name;
    EXPECT_FALSE(g->appearance->contents_index) << r.name;
    const auto& kids = std::get<nk::Group>(g->kind).children;
    ASSERT_EQ(kids.size(), *r.pieces) << r.name;
    for (const auto& k : kids) {
      EXPECT_EQ(k->id, 6u) << r.name;
      // Each row that gets this far has the pucker at node level, so a piece still equal to the
      // plain rectangle would mean the effect was lost in the split.
      EXPECT_NE(std::get<nk::Path>(k->kind).data, gp::rect_path({0, 0}, {10, 10})) << r.name << ": not distorted";
    }
  }
}

// The stroke is the sole layer and has no effect on it, yet the node is expanded: a visible stroke
// with width is reason enough. Its opacity, blend mode and colour move to the new fill, while
// overprint is switched off.
TEST(AppearanceDistortion, OutlinedStrokeKeepsPaintOpacityAndBlendNotOverprint) {
  td::StrokeLayer s;
  s.paint = tindrel_color::SolidPaint{tindrel_color::Color::rgb(0, 0, 1), std::nullopt, 1.0f};
  s.width = 2;
  s.opacity = 0.25f;
  s.overprint = true;
  s.blend = td::BlendMode::Multiply;
  td::Appearance a;
  a.items = {s};
  const auto g = te::expand_appearance_for_distortion(td::Node::path_with_appearance(3, gp::rect_path({0, 0}, {10, 10}), a));
  ASSERT_TRUE(g);
  const auto& kids = std::get<nk::Group>(g->kind).children;
  ASSERT_EQ(kids.size(), 1u);
  // With the non-zero rule, parts of an outline that overlap in the same direction stay filled;
  // even-odd would cut holes there.
  EXPECT_EQ(std::get<nk::Path>(kids[0]->kind).rule, td::node::FillRule::NonZero);
  ASSERT_EQ(kids[0]->appearance->items.size(), 1u);
  const auto& f = std::get<td::FillLayer>(kids[0]->appearance->items[0]);
  ASSERT_TRUE(std::holds_alternative<tindrel_color::SolidPaint>(f.paint));
  EXPECT_EQ(std::get<tindrel_color::SolidPaint>(f.paint).color, tindrel_color::Color::rgb(0, 0, 1));
  EXPECT_EQ(f.opacity, 0.25f);
  EXPECT_EQ(f.blend, td::BlendMode::Multiply);
  EXPECT_FALSE(f.overprint);
  EXPECT_TRUE(f.visible);
}

#include "engine/effects/computed_geometry.hpp"

TEST(ComputedPieces, EmptyPiecesAreDroppedAndFacesKeepTheId) {
  std::vector<td::Node> sources{td::Node::path_with_appearance(4, gp::rect_path({0, 0}, {1, 1}), {})};
  // The middle piece has an empty path and must not become a node, so three pieces give two.
  std::vector<te::PathfinderPiece> pieces{{gp::rect_path({0, 0}, {1, 1}), 0}, {{}, 0}, {gp::rect_path({2, 0}, {3, 1}), 0}};
  EXPECT_EQ(te::pathfinder_piece_nodes(std::move(pieces), sources, 0).size(), 2u);
  tindrel_geom::revolve::VisibleFace face;
  face.path = gp::rect_path({0, 0}, {1, 1});
  face.shade = 0.5;
  // Two equal faces still give two nodes. Both take their id from the source node, so that they
  // lead back to the object they came from.
  const auto nodes = te::revolve_face_nodes({face, face}, tindrel_color::NoPaint{}, sources[0]);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[1]->id, 4u);
}

// A face's shaded colour and its black veil's opacity are worked out in f64 and stored as f32
// (the light values are ones where rounding the light to f32 first gives other bits).
TEST(ComputedPieces, FaceShadingWorkedInDoubleStoredAsFloat) {
  const auto src = td::Node::path_with_appearance(4, gp::rect_path({0, 0}, {1, 1}), {});
  const tindrel_color::SolidPaint solid{tindrel_color::Color::rgb(0.3f, 0.5f, 0.9f), std::nullopt, 1.0f};
  // Exact equality is intended. At shade 0.7337 the channel 0.3 becomes about 0.2201 and the
  // veil's opacity 1 - 0.7337 = 0.2663; both are computed as doubles and narrowed once at the end.
  for (const double shade : {0.73372413330325081, 0.3256310617188104, 0.56047223056342654, 0.79386843516156103}) {
    SCOPED_TRACE(shade);
    tindrel_geom::revolve::VisibleFace face;
    face.path = gp::rect_path({0, 0}, {1, 1});
    face.shade = shade;
    const auto lit = te::revolve_face_nodes({face}, solid, src);
    ASSERT_EQ(lit.size(), 1u);
    const auto& colour = std::get<tindrel_color::SolidPaint>(std::get<td::FillLayer>(lit[0]->appearance->items.at(0)).paint).color;
    const float rgb[3] = {0.3f, 0.5f, 0.9f};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(colour.c[i], static_cast<float>(double(rgb[i]) * shade)) << i;
    // Without a solid colour there are no channels to multiply, so the darkening is done by a
    // black layer on top, more opaque the darker the face.
    const auto veiled = te::revolve_face_nodes({face}, tindrel_color::NoPaint{}, src);
    ASSERT_EQ(veiled.size(), 1u);
    const auto& items = veiled[0]->appearance->items;
    ASSERT_GE(items.size(), 3u);  // the paint and its seam, then the black veil
    EXPECT_EQ(std::get<td::FillLayer>(items[2]).opacity, static_cast<float>(1.0 - shade));
  }
}

TEST(RevolveExpansion, EffectListFilters) {
  // Node level: vector effects up to the revolve are gone (applied or hidden), every revolve too.
  const std::vector<td::Effect> node{fx("distort.zigZag", false), fx("adjust.levels"),         fx("threeD.revolve"),
                                     fx("stylize.dropShadow"),    fx("threeD.revolve", false), fx("distort.roughen")};
  EXPECT_EQ(ids(te::remaining_node_effects(node, 2)),
            (std::vector<std::string>{"adjust.levels", "stylize.dropShadow", "distort.roughen"}));
  // Layer level: only what follows the revolve, revolves left out.
  const std::vector<td::Effect> layer{fx("distort.twist"), fx("threeD.revolve"), fx("distort.twist"),
                                      fx("threeD.revolve")};
  EXPECT_EQ(ids(te::effects_after(layer, 1)), (std::vector<std::string>{"distort.twist"}));
  // Index 3 is the last entry, so nothing follows it.
  EXPECT_TRUE(te::effects_after(layer, 3).empty());
}
