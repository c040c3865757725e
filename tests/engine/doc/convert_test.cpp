/*
 * Turns wire records into nodes, then splits painted nodes into a fill part and a stroke part. The
 * split returns two optionals, where an empty one means that side has nothing to paint, and it
 * leaves its input as it was. Each part keeps the layers of its own side, so the contents index
 * has to be counted again after the others are removed.
 */
#include "engine/doc/convert.hpp"

#include <gtest/gtest.h>

#include "engine/geom/path.hpp"

using namespace tindrel_doc;
using namespace tindrel_doc::node;
namespace gp = tindrel_geom::path;

namespace {
FillLayer fill() { return appearance::new_fill_layer(tindrel_color::SolidPaint{}); }
StrokeLayer stroke(double w = 1) { return appearance::new_stroke_layer(tindrel_color::SolidPaint{}, w); }
Node path(Appearance a) { return Node::path_with_appearance(1, gp::rect_path({0, 0}, {1, 1}), std::move(a)); }
}  // namespace

TEST(NodeConversion, WireRecordExtras) {
  NodeWire plain;
  plain.id = 9;
  plain.opacity = 0.3f;
  plain.blend = BlendMode::Multiply;
  plain.locked = true;
  plain.kind = kind::Group{};
  const Node a = convert_wire_record(plain);
  EXPECT_EQ(a.id, 9u);
  EXPECT_EQ(a.opacity, 0.3f);
  EXPECT_EQ(a.blend, BlendMode::Multiply);
  EXPECT_TRUE(a.locked);
  // Extras stay unset when the record has none of the fields kept there; a wrap or a series index
  // creates them.
  EXPECT_FALSE(a.extras);

  NodeWire wrapped;
  wrapped.wrap = TextWrap{2.5, true};
  const Node b = convert_wire_record(std::move(wrapped));
  ASSERT_TRUE(b.extras);
  EXPECT_EQ((*b.extras)->wrap, (TextWrap{2.5, true}));
  EXPECT_FALSE((*b.extras)->mask);
  NodeWire series;
  // Zero is a real index here, so presence has to be tested, not the value.
  series.series_index = 0;
  EXPECT_EQ((*convert_wire_record(std::move(series)).extras)->series_index, 0u);

  NodeWire shared;
  // This second handle is taken before the record is moved from, to show that the node shares the
  // same appearance object and not an equal copy.
  const tl::Arc<Appearance> ap = shared.appearance;
  EXPECT_TRUE(convert_wire_record(std::move(shared)).appearance.ptr_eq(ap));
}

TEST(NodeConversion, SplitKinds) {
  Appearance both;
  both.items = {fill(), stroke()};
  Node guide = path(both);
  // The guide flag outweighs the appearance: this path has both a fill and a stroke, yet gives
  // neither part.
  std::get<kind::Path>(guide.kind).guide = true;
  for (const Node& n : {guide, Node::group(2, {}), Node::layer(5, "L", LayerColor::preset(0)), Node::make(3, kind::Symbol{}),
                        Node::make(4, kind::Image{})}) {
    const auto [f, s] = split_fill_stroke(n);
    EXPECT_FALSE(f);
    EXPECT_FALSE(s);
  }
  Appearance zero;
  // A stroke of width 0 counts as no stroke, even with paint.
  zero.items = {fill(), stroke(0)};
  auto [f, s] = split_fill_stroke(path(zero));
  EXPECT_TRUE(f);
  EXPECT_FALSE(s);
  FillLayer hidden = fill();
  hidden.visible = false;
  Appearance no_fill;
  // Neither a hidden fill nor one without paint is enough for a fill part.
  no_fill.items = {hidden, appearance::new_fill_layer(tindrel_color::NoPaint{}), stroke()};
  auto [f2, s2] = split_fill_stroke(path(no_fill));
  EXPECT_FALSE(f2);
  EXPECT_TRUE(s2);
}

TEST(NodeConversion, ContentsIndexFollowsRemovals) {
  Appearance a;
  a.items = {fill(), stroke(), fill()};
  // Removed layers below the index lower it. The fill part drops the stroke at 1, so 2 becomes 1.
  // The stroke part drops the fills at 0 and 2, and just the first lies below, so 2 again becomes
  // 1, which equals the number of items left.
  a.contents_index = 2;
  const Node n = path(a);
  const auto [f, s] = split_fill_stroke(n);
  ASSERT_TRUE(f && s);
  EXPECT_EQ(f->appearance->items.size(), 2u);
  EXPECT_EQ(f->appearance->contents_index, 1u);
  ASSERT_EQ(s->appearance->items.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<StrokeLayer>(s->appearance->items[0]));
  EXPECT_EQ(s->appearance->contents_index, 1u);
  EXPECT_EQ(n.appearance->items.size(), 3u);  // the input keeps its appearance

  Appearance b;
  b.items = {stroke(), fill()};
  // Dropping the stroke at 0 would bring this index down to 0, and the fill part must then hold
  // none.
  b.contents_index = 1;
  const auto [f3, s3] = split_fill_stroke(path(b));
  ASSERT_TRUE(f3);
  EXPECT_FALSE(f3->appearance->contents_index);
}

TEST(NodeConversion, TypeRunsGiveTheFillPart) {
  CharStyle style = CharStyle::default_style();
  style.stroke = tindrel_color::SolidPaint{};
  style.stroke_width = 1.0;
  Appearance a;
  a.items = {stroke()};
  Node t = Node::make(5, kind::Type{Box<TextObject>(text::new_point_text(0, 0, "hi", style))});
  t.appearance = tl::Arc<Appearance>::make(a);
  const auto [f, s] = split_fill_stroke(t);
  ASSERT_TRUE(f);
  // The appearance has no fill layer, so this part exists because of the fill in the character
  // runs.
  EXPECT_TRUE(f->appearance->items.empty());
  const auto& runs = std::get<kind::Type>(f->kind).text->runs;
  EXPECT_TRUE(std::holds_alternative<tindrel_color::NoPaint>(runs[0].style.stroke));
  ASSERT_TRUE(s);
  EXPECT_TRUE(std::holds_alternative<tindrel_color::NoPaint>(std::get<kind::Type>(s->kind).text->runs[0].style.fill));
  // The parts clear paints in their own copy of the text; the source run keeps its stroke.
  EXPECT_FALSE(std::holds_alternative<tindrel_color::NoPaint>(std::get<kind::Type>(t.kind).text->runs[0].style.stroke));
}
