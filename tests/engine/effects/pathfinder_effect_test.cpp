/*
 * Builds small groups of squares, text and images, runs pathfinder effects on them and checks the
 * pieces that come out. The result is read on two levels: no value means the effect does not apply
 * to the node, while an empty list means it applied and left nothing. Children get ids from 2 up
 * and the group has id 1, so the id of a piece tells which child gave it its identity. Paint
 * colours do the same job for style. The last test reaches the effect through group expansion
 * instead of calling it directly.
 */
#include "engine/effects/pathfinder_effect.hpp"

#include <gtest/gtest.h>

#include "engine/effects/group.hpp"

namespace te = tindrel_effects;
namespace td = tindrel_doc;
namespace gp = tindrel_geom::path;
namespace nk = tindrel_doc::node::kind;
using tl::json::Value;

namespace {

tindrel_color::Paint solid(float r, float g, float b) {
  tindrel_color::SolidPaint s;
  s.color = tindrel_color::Color::rgb(r, g, b);
  return s;
}

// A fill and a stroke are each added only when given, the fill first. Passing std::nullopt as the
// fill leaves a shape with nothing but its stroke, which the outline test needs.
td::NodeRef square(std::uint64_t id, double x, double y, double s, std::optional<tindrel_color::Paint> fill = solid(1, 0, 0),
                   std::optional<tindrel_color::Paint> stroke = std::nullopt) {
  td::Appearance ap;
  if (fill) {
    td::FillLayer f;
    f.paint = *fill;
    ap.items.push_back(f);
  }
  if (stroke) {
    td::StrokeLayer st;
    st.paint = *stroke;
    ap.items.push_back(st);
  }
  auto n = td::Node::path_with_appearance(id, gp::rect_path({x, y}, {x + s, y + s}), ap);
  // Neither value is a plain default, so a test can tell what a piece takes over from its source:
  // the opacity is expected to survive and the name to be dropped.
  n.opacity = 0.5f;
  n.name = "named";
  return td::NodeRef::make(std::move(n));
}

// Each pair holds an effect id and its visibility. The effects get an empty parameter object and
// keep the order of the list.
td::Node group_with(td::node::Children kids, std::vector<std::pair<std::string, bool>> effects, bool clip = false) {
  auto g = td::Node::group(1, std::move(kids));
  std::get<nk::Group>(g.kind).clip = clip;
  td::Appearance ap;
  for (auto& [id, vis] : effects) ap.effects.push_back({id, Value::object(), vis});
  g.appearance = tl::Arc<td::Appearance>::make(std::move(ap));
  return g;
}

tindrel_color::Color color_of(const tindrel_color::Paint& p) { return std::get<tindrel_color::SolidPaint>(p).color; }

// Measures the first subpath only. The absolute value makes the result independent of the winding
// direction, and at(0) throws if the piece has no subpath.
double area(const td::NodeRef& n) {
  return std::abs(gp::sub_path_signed_area(std::get<nk::Path>(n->kind).data.subpaths.at(0)));
}

}  // namespace

TEST(PathfinderEffect, Eligibility) {
  const td::node::Children kids{square(2, 0, 0, 10), square(3, 5, 5, 10)};
  // Clipping alone rules the group out, even with a visible and known effect; the next line does
  // the same with a hidden effect on an unclipped group.
  EXPECT_FALSE(te::apply_pathfinder_effect(group_with(kids, {{"pathfinder.add", true}}, true)));
  EXPECT_FALSE(te::apply_pathfinder_effect(group_with(kids, {{"pathfinder.add", false}})));
  // The bare word without a dot and an operation name does not count as a pathfinder effect.
  EXPECT_FALSE(te::has_pathfinder_effect(group_with(kids, {{"pathfinder", true}})));
  // An unknown operation behind the right prefix is still accepted and hands the children through.
  // ptr_eq shows that the very same node comes back, not an equal copy.
  const auto other = te::apply_pathfinder_effect(group_with(kids, {{"pathfinder.unknown", true}}));
  ASSERT_TRUE(other);
  ASSERT_EQ(other->size(), 2u);
  EXPECT_TRUE((*other)[0].ptr_eq(kids[0]));
  EXPECT_FALSE(te::apply_pathfinder_effect(*kids[0]));
}

TEST(PathfinderEffect, AddUnitesAndKeepsTopStyle) {
  const td::node::Children kids{square(2, 0, 0, 10), square(3, 5, 5, 10, solid(0, 0, 1))};
  const auto out = te::apply_pathfinder_effect(group_with(kids, {{"pathfinder.add", true}}));
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 1u);
  const auto& piece = (*out)[0];
  // Two squares of 100 overlap in a 5 by 5 corner, so the union is 100 + 100 - 25 = 175.
  EXPECT_NEAR(area(piece), 175.0, 1e-6);
  // The last child is the topmost one, so the united piece takes id 3 and, below, its blue fill.
  EXPECT_EQ(piece->id, 3u);
  EXPECT_FALSE(piece->name);
  EXPECT_EQ(piece->opacity, 0.5f);
  EXPECT_TRUE(piece->appearance->effects.empty());
  EXPECT_EQ(color_of(std::get<td::FillLayer>(piece->appearance->items.at(0)).paint), tindrel_color::Color::rgb(0, 0, 1));
}

TEST(PathfinderEffect, ChildGroupUnitedFirstUnderAddButNotDivide) {
  // The three squares do not touch, so their number can only fall if the operation merges them
  // into one piece or result.
  const td::node::Children inner{square(4, 0, 0, 10), square(5, 20, 0, 10), square(6, 40, 0, 10, solid(0, 1, 0))};
  const td::node::Children kids{td::NodeRef::make(td::Node::group(7, inner))};
  const auto add = te::apply_pathfinder_effect(group_with(kids, {{"pathfinder.add", true}}));
  ASSERT_TRUE(add);
  // Id 6 belongs to the top square of the inner group: its style and identity were settled inside
  // that group before the outer step.
  for (const auto& p : *add) EXPECT_EQ(p->id, 6u);
  const auto divide = te::apply_pathfinder_effect(group_with(kids, {{"pathfinder.divide", true}}));
  ASSERT_TRUE(divide);
  EXPECT_EQ(divide->size(), 3u);
}

TEST(PathfinderEffect, OutlineStrokesWithTheFillPaint) {
  // Fill and stroke differ in colour, so the single stroke left on each piece shows which paint
  // was used. The fill wins when both exist.
  const td::node::Children red_fill{square(2, 0, 0, 10, solid(1, 0, 0), solid(0, 0, 1))};
  const auto a = te::apply_pathfinder_effect(group_with(red_fill, {{"pathfinder.add", true}, {"pathfinder.outline", true}}));
  ASSERT_TRUE(a);
  ASSERT_FALSE(a->empty());
  for (const auto& p : *a) {
    ASSERT_EQ(p->appearance->items.size(), 1u);
    const auto& s = std::get<td::StrokeLayer>(p->appearance->items[0]);
    EXPECT_EQ(color_of(s.paint), tindrel_color::Color::rgb(1, 0, 0));
    EXPECT_EQ(s.width, 1.0);
  }
  // With no fill to take the paint from, the stroke's own blue is used.
  const td::node::Children blue_stroke{square(2, 0, 0, 10, std::nullopt, solid(0, 0, 1))};
  const auto b = te::apply_pathfinder_effect(group_with(blue_stroke, {{"pathfinder.outline", true}}));
  ASSERT_TRUE(b);
  ASSERT_FALSE(b->empty());
  EXPECT_EQ(color_of(std::get<td::StrokeLayer>((*b)[0]->appearance->items[0]).paint), tindrel_color::Color::rgb(0, 0, 1));
}

TEST(PathfinderEffect, HiddenAndUnusableTakeNoPart) {
  // Placed far from the visible square, so it would show up as a second piece if it took part.
  auto hidden = td::Node::path_with_appearance(8, gp::rect_path({100, 100}, {110, 110}), {});
  hidden.visible = false;
  const td::node::Children kids{square(2, 0, 0, 10), td::NodeRef::make(hidden)};
  const auto out = te::apply_pathfinder_effect(group_with(kids, {{"pathfinder.divide", true}}));
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ((*out)[0]->id, 2u);
  auto bad = gp::rect_path({0, 0}, {1, 1});
  // One coordinate that is not a number makes the whole path unusable. The effect still applies,
  // so the answer is an empty list and not a missing one.
  bad.subpaths[0].anchors[0].point.x = std::nan("");
  const td::node::Children nan_kids{td::NodeRef::make(td::Node::path_with_appearance(9, bad, {}))};
  const auto none = te::apply_pathfinder_effect(group_with(nan_kids, {{"pathfinder.add", true}, {"pathfinder.outline", true}}));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(te::apply_pathfinder_effect(group_with({}, {{"pathfinder.add", true}}))->empty());
}

TEST(PathfinderEffect, ConversionLeaves) {
  const td::live::NodeConversion to_square = [](const td::Node& n) -> std::optional<td::Node> {
    if (std::holds_alternative<nk::Image>(n.kind)) return td::Node::path_with_appearance(n.id, gp::rect_path({0, 0}, {4, 4}), {});
    return std::nullopt;
  };
  std::vector<td::Node> leaves;
  // Leaves are appended to the vector, which is not cleared. The second call has no conversion, so
  // the image adds nothing and the count stays at 1.
  te::collect_pathfinder_leaves(td::Node::make(5, nk::Image{}), &to_square, leaves);
  ASSERT_EQ(leaves.size(), 1u);
  te::collect_pathfinder_leaves(td::Node::make(6, nk::Image{}), nullptr, leaves);
  EXPECT_EQ(leaves.size(), 1u);
}

namespace {

// x and baseline place the start of the text. The blue fill sets the glyphs apart from the default
// red square.
td::NodeRef blue_text(std::uint64_t id, const std::string& s, double x, double baseline) {
  td::CharStyle cs;
  cs.font_family = "DejaVu Sans";
  cs.font_style = "Bold";
  cs.size = 40;
  cs.fill = solid(0, 0, 1);
  auto t = td::text::new_point_text(x, baseline, s, cs);
  return td::NodeRef::make(td::Node::make(id, nk::Type{t}));
}

double total_area(const td::node::Children& pieces) {
  double a = 0;
  for (const auto& p : pieces) {
    double signed_area = 0;  // holes wind the other way
    // Signed areas are summed within one piece before the absolute value is taken, so a hole is
    // subtracted: an outline of 100 with a hole of -25 gives 75.
    for (const auto& sp : std::get<nk::Path>(p->kind).data.subpaths) signed_area += gp::sub_path_signed_area(sp);
    a += std::abs(signed_area);
  }
  return a;
}

}  // namespace

TEST(PathfinderEffect, TextTakesPartAsItsGlyphsWithItsOwnStyle) {
  // A red square with blue text over its right edge: the glyphs are shapes painted in the text's fill.
  const td::node::Children kids{square(2, 0, 0, 50), blue_text(3, "HH", 30, 40)};
  struct Case {
    const char* effect;
    bool more_area;  // the glyphs beyond the square add to it, or the glyphs cut it
    tindrel_color::Color colour;
  };
  for (const Case c : {Case{"pathfinder.add", true, tindrel_color::Color::rgb(0, 0, 1)},
                       Case{"pathfinder.subtract", false, tindrel_color::Color::rgb(1, 0, 0)}}) {
    SCOPED_TRACE(c.effect);
    // Through the group-effect expansion that export and outlining use.
    const auto expanded = te::expand_group_effects(group_with(kids, {{c.effect, true}}));
    ASSERT_TRUE(expanded);
    // The expanded node holds the pieces as its children.
    const auto* out = td::node::children_of(expanded->kind);
    ASSERT_TRUE(out);
    ASSERT_FALSE(out->empty());
    // The square alone covers 50 × 50 = 2500. The margin of 100 asks for a real change, not a
    // rounding difference, without depending on exact glyph shapes.
    if (c.more_area) EXPECT_GT(total_area(*out), 2500.0 + 100.0);
    else EXPECT_LT(total_area(*out), 2500.0 - 100.0);
    for (const auto& p : *out) {
      ASSERT_FALSE(p->appearance->items.empty());
      EXPECT_EQ(color_of(std::get<td::FillLayer>(p->appearance->items.at(0)).paint), c.colour);
    }
  }
}
