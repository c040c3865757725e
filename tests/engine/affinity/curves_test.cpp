// Curve data, compound outlines and their budget, on object graphs built here.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "engine/affinity/curves.hpp"
#include "engine/affinity/layers.hpp"
#include "tests/engine/affinity/writer.hpp"

namespace af = tindrel_affinity;
using namespace af_test;
using af::fourcc;

namespace {

// Encodes one node as 18 bytes: x and y as little-endian doubles at 0 and 8, a zero at 16 and the
// type at 17. Type 0 is a point on the curve; 1 and 2 are the handles between two such points.
V node(double x, double y, std::uint8_t type) {
  Bytes b(18, 0);
  auto put64 = [&](std::size_t at, double v) {
    auto u = std::bit_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i) b[at + i] = std::uint8_t(u >> (8 * i));
  };
  put64(0, x);
  put64(8, y);
  b[17] = type;
  return bytes(b);
}

// One subpath, which the builder below writes as a Clsd field followed by a Nods field.
struct Sub {
  bool closed;
  std::vector<V> nodes;
};

// A PCrv whose Crvs names a curve object whose Data holds the subpaths.
std::size_t curve(G& t, const std::vector<Sub>& subs, std::optional<std::size_t> corners = std::nullopt) {
  // The count comes first, then a Clsd and Nods pair for each subpath in order. The last field is
  // therefore the nodes of the last subpath, which the node limit test relies on when it replaces
  // that field.
  std::vector<af::StreamField> data = {F("Vers", V{V::UInt{1}}), F("Cnt ", V{V::UInt{subs.size()}})};
  for (const auto& s : subs) {
    data.push_back(F("Clsd", V{V::Bool{s.closed}}));
    data.push_back(F("Nods", arr(s.nodes)));
  }
  std::vector<af::StreamField> cf = {F("Data", ref(t.add("CrvD", data)))};
  if (corners) cf.push_back(F("CnrD", ref(*corners)));
  return t.add("PCrv", {F("Crvs", ref(t.add("Curv", cf)))});
}

// Converts with the caller's budget, so that a test can lower a limit first; the overload below
// starts each call with a fresh one.
std::optional<af::Outline> outline_of(G& t, std::size_t obj, af::OutlineBudget& b) {
  return af::convert_outline(t.ctx, obj, t.g.objects[obj].klass, {}, b);
}
std::optional<af::Outline> outline_of(G& t, std::size_t obj) {
  af::OutlineBudget b;
  return outline_of(t, obj, b);
}

std::vector<V> square() { return {node(0, 0, 0), node(10, 0, 0), node(10, 10, 0), node(0, 10, 0)}; }

}  // namespace

TEST(AffinityCurves, Nodes) {
  G t;
  // The types 0, 1, 2, 0 make a single cubic: the two handles become its control points and the
  // last node its end.
  auto c = curve(t, {{false, {node(0, 0, 0), node(1, 2, 1), node(3, 4, 2), node(5, 0, 0)}}});
  auto o = outline_of(t, c);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->fill_rule, af::FillRule::NonZero);
  ASSERT_EQ(o->subpaths.size(), 1u);
  EXPECT_EQ(o->subpaths[0].start, (af::Point{0, 0}));
  EXPECT_EQ(o->subpaths[0].segments, (std::vector<af::CubicSegment>{{{1, 2}, {3, 4}, {5, 0}}}));
  // One subpath fills by the nonzero rule, several by even-odd. A straight line is a cubic whose
  // control points lie on its ends, and the closed subpath of one node is kept.
  auto two = outline_of(t, curve(t, {{false, {node(0, 0, 0), node(5, 0, 0)}}, {true, {node(1, 1, 0)}}}));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->fill_rule, af::FillRule::EvenOdd);
  EXPECT_EQ(two->subpaths[0].segments, (std::vector<af::CubicSegment>{{{0, 0}, {5, 0}, {5, 0}}}));
  EXPECT_EQ(two->subpaths[1].closed, 1);
  // Bad nodes end the curve.
  EXPECT_FALSE(outline_of(t, curve(t, {{false, {node(0, 0, 0), node(1, 1, 3)}}})));
  EXPECT_FALSE(outline_of(t, curve(t, {{false, {node(0, NAN, 0)}}})));
  EXPECT_FALSE(outline_of(t, curve(t, {{false, {bytes(Bytes(17, 0))}}})));
  // An unknown type, a NaN coordinate and a node one byte short each give no outline, and none of
  // them leaves a warning.
  EXPECT_TRUE(t.warnings().empty());
}

TEST(AffinityCurves, RoundedCorners) {
  G t;
  // Idx holds node indexes and Rad the radius for each, so all four corners of the square get
  // radius 2.
  std::vector<V> keys = {V{V::Int{0}}, V{V::Int{1}}, V{V::Int{2}}, V{V::Int{3}}};
  std::vector<V> radii(4, flt(2));
  auto cd = t.add("CnrD", {F("Vers", V{V::UInt{0}}), F("Idx ", arr(keys)), F("Rad ", arr(radii))});
  auto o = outline_of(t, curve(t, {{true, square()}}, cd));
  ASSERT_TRUE(o);
  // Rounding the corner at (0, 0) moves the start 2 units along the edge from (0, 10), to (0, 2).
  // Four arcs and the four shortened edges make 8 segments.
  EXPECT_NEAR(o->subpaths[0].start.x, 0, 1e-12);
  EXPECT_NEAR(o->subpaths[0].start.y, 2, 1e-12);
  EXPECT_EQ(o->subpaths[0].segments.size(), 8u);
  // A handle keeps the corners sharp.
  auto handled = square();
  handled.insert(handled.begin() + 1, node(3, 3, 1));
  auto sharp = outline_of(t, curve(t, {{true, handled}}, cd));
  EXPECT_EQ(sharp->subpaths[0].start, (af::Point{0, 0}));
  EXPECT_TRUE(t.warnings().empty());
  outline_of(t, curve(t, {{true, square()}, {true, square()}}, cd));
  EXPECT_EQ(t.warnings(), std::vector<std::string>{"rounded corners on curves with several subpaths (only the first is rounded)"});
}

TEST(AffinityCurves, Compounds) {
  G t;
  // Type 9 is no known node type, so this operand has no outline. The compound skips it and still
  // converts the other one.
  auto bad = curve(t, {{false, {node(0, 0, 9)}}});
  auto good = curve(t, {{false, {node(0, 0, 0), node(1, 0, 0)}}});
  t.set(good, "ComO", V{V::Enum{1, 0}});
  // The six values are two rows of three with the shift last in each row: here x + 5, which takes
  // the start from (0, 0) to (5, 0).
  t.set(good, "Xfrm", fv({1, 0, 5, 0, 1, 0}));
  auto comp = t.add("Comp", {F("Chld", arr({ref(bad), ref(good)}))});
  auto o = outline_of(t, comp);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->fill_rule, af::FillRule::EvenOdd);
  ASSERT_EQ(o->subpaths.size(), 1u);
  EXPECT_EQ(o->subpaths[0].start, (af::Point{5, 0}));
  EXPECT_EQ(t.warnings(), std::vector<std::string>{"compound shapes that intersect or exclude (imported as add)"});

  G c;
  // The object is added before its Chld field, since the reference needs its index.
  auto self = c.add("Comp");
  c.set(self, "Chld", arr({ref(self)}));
  EXPECT_FALSE(outline_of(c, self));
  EXPECT_EQ(c.warnings(), std::vector<std::string>{"a compound outline that contains itself"});

  auto nested = [](int levels) {
    G n;
    auto leaf = curve(n, {{false, {node(0, 0, 0), node(1, 0, 0)}}});
    std::size_t inner = leaf;
    // Each round wraps the previous object in one more compound. 127 compounds around the leaf
    // still convert; with 128 the outline is dropped with a warning.
    for (int i = 0; i < levels; ++i) inner = n.add("Comp", {F("Chld", arr({ref(inner)}))});
    auto r = outline_of(n, inner);
    return std::pair{r.has_value(), n.warnings()};
  };
  EXPECT_TRUE(nested(127).first);
  auto deep = nested(128);
  EXPECT_FALSE(deep.first);
  EXPECT_EQ(deep.second, std::vector<std::string>{"compound outlines nested deeper than 128 levels"});

  G v;
  af::OutlineBudget b;
  // A plain curve counts as a visit too, so with none left it fails even without a compound.
  b.operand_visits_left = 0;
  EXPECT_FALSE(outline_of(v, curve(v, {{false, square()}}), b));
  EXPECT_EQ(v.warnings(), std::vector<std::string>{"compound outlines exceeding the operand visit limit"});

  G w;
  af::OutlineBudget small;
  // Five units do not cover the square, so the conversion gives no outline instead of a partial
  // one.
  small.work_left = 5;
  EXPECT_FALSE(outline_of(w, curve(w, {{false, square()}}), small));
  EXPECT_EQ(w.warnings(), std::vector<std::string>{"compound outlines exceeding the geometry work limit"});
  af::OutlineBudget empty;
  EXPECT_TRUE(af::charge_geometry_work(empty, w.ctx, {}));
}

TEST(AffinityCurves, NodeLimit) {
  // The count is checked before any node of the subpath is read.
  auto run = [](std::size_t big) {
    G t;
    auto c = curve(t, {{false, {node(0, 0, 0)}}, {false, {}}});
    // Follows the curve through Crvs to its Data object and swaps the nodes of the second subpath
    // in place. Integers are not valid nodes, but the count has to be checked before that matters.
    auto& data = t.g.objects[*t.g.object_field(*t.g.object_field(c, fourcc("Crvs")), fourcc("Data"))];
    data.fields.back().value.v = V::Array{std::vector<V>(big, V{V::Int{0}})};
    af::OutlineBudget b;
    // Well above four million, so that the node count and not the work limit decides.
    b.work_left = 10'000'000;
    auto o = outline_of(t, c, b);
    return std::pair{o.has_value(), t.warnings()};
  };
  // The first subpath already has one node: 4,000,000 more make one too many, while 3,999,999 more
  // make exactly four million.
  auto over = run(4'000'000);
  EXPECT_FALSE(over.first);
  EXPECT_EQ(over.second, std::vector<std::string>{"curves with more than four million nodes"});
  // Exactly four million pass the count; the Int nodes then end the curve without a warning.
  EXPECT_TRUE(run(3'999'999).second.empty());
}

TEST(AffinityCurves, ShapesAndAttached) {
  G t;
  auto shape = t.add("ShpE");
  auto obj = t.add("ShpN", {F("Shpe", ref(shape)), F("ShpB", fv({0, 0, 10, 10}))});
  auto o = outline_of(t, obj);
  ASSERT_TRUE(o);
  // This outline starts at the middle of the right edge of its box: (10, 5) for a box of 10 by 10.
  EXPECT_EQ(o->subpaths[0].start, (af::Point{10, 5}));
  // Shape and box may also sit in an object of their own under ShpM; a box of 4 by 4 starts at (4,
  // 2). With a shape but no box there is no outline.
  auto via = t.add("ShpN", {F("ShpM", ref(t.add("ShpM", {F("Shpe", ref(shape)), F("ShpB", fv({0, 0, 4, 4}))})))});
  EXPECT_EQ(outline_of(t, via)->subpaths[0].start, (af::Point{4, 2}));
  EXPECT_FALSE(outline_of(t, t.add("ShpN", {F("Shpe", ref(shape))})));

  // Attached to a layer: mapped into document units.
  auto attached = t.add("ShpN", {F("Shpe", ref(shape)), F("ShpB", fv({0, 0, 10, 10})), F("Xfrm", fv({1, 0, 100, 0, 1, 0}))});
  // An object listed under AdCh does not become a child layer here: its outline turns up in
  // clip_outlines of the layer.
  auto layer = t.add("Grup", {F("AdCh", arr({ref(attached)}))});
  auto spread = t.add("Sprd", {F("Chld", arr({ref(layer)}))});
  auto l = af::convert_layers(t.ctx, spread, {}, 0);
  ASSERT_TRUE(l);
  ASSERT_TRUE(l->items[0].clip_outlines);
  // The start (10, 5) moved by the 100 in the attached object's Xfrm.
  EXPECT_EQ(l->items[0].clip_outlines->at(0).start, (af::Point{110, 5}));
  EXPECT_EQ(af::kind_name(fourcc("Comp")), std::string("compound"));
}
