/*
 * Checks queries that walk a node tree: counts, highest id, live content, transparency and
 * blending, group flattening, trace view lookup, outline collection and visible layers. Helpers
 * wrap small nodes in NodeRef handles, which the tests edit through make_mut. Hidden nodes
 * contribute nothing to the transparency, flattening and outline cases, and several container
 * kinds have their own rule for how far the walk descends. Outline collection appends to a vector
 * owned by the caller, so the tests reset it between uses.
 */
#include "engine/doc/walk.hpp"

#include <gtest/gtest.h>

#include "engine/geom/path.hpp"

using namespace tindrel_doc;
using namespace tindrel_doc::node;
namespace gp = tindrel_geom::path;

namespace {
// The unit square carries no appearance layers, so a leaf on its own has nothing visible to find;
// tests add layers or blend modes where a query needs them.
NodeRef leaf(std::uint64_t id, FillRule rule = FillRule::NonZero) {
  Node n = Node::path_with_appearance(id, gp::rect_path({0, 0}, {1, 1}), Appearance{});
  std::get<kind::Path>(n.kind).rule = rule;
  return NodeRef::make(std::move(n));
}
NodeRef group(std::uint64_t id, Children ch) { return NodeRef::make(Node::group(id, std::move(ch))); }
// The handle is taken by value, so callers must use the returned one.
NodeRef hidden(NodeRef n) {
  n.make_mut().visible = false;
  return n;
}
}  // namespace

TEST(TreeQueries, CountsIdsAndLive) {
  Node layer = Node::layer(1, "L", LayerColor::preset(0));
  std::get<kind::Layer>(layer.kind).children = {group(2, {leaf(9), leaf(4)})};
  // The root counts too: layer, group and two leaves make 4.
  EXPECT_EQ(count_nodes(layer), 4u);
  EXPECT_EQ(count_nodes(Node::make(5, kind::Mesh{})), 1u);
  EXPECT_EQ(layer.count_nodes(), 4u);
  // max_id raises the value passed in, so it has to start at 0. The largest id sits on the first
  // leaf, which tells a true maximum from the last id visited.
  std::uint64_t m = 0;
  max_id(layer, m);
  EXPECT_EQ(m, 9u);
  bool live = false;
  mark_if_has_live(Node::group(1, {NodeRef::make(Node::make(2, kind::Blend{}))}), live);
  EXPECT_TRUE(live);
  // The flag still holds true from the blend above and must be cleared, or the next result would
  // say nothing about the path.
  live = false;
  Node shaped = *leaf(3);
  std::get<kind::Path>(shaped.kind).live = Box<LiveShape>(LiveShape{shape::Rectangle{}});
  mark_if_has_live(shaped, live);
  // A live shape on a path does not count as live content here, although a blend nested in a group
  // does.
  EXPECT_FALSE(live);
}

TEST(TreeQueries, TransparencyAndBackdrop) {
  Node g = Node::group(1, {leaf(2)});
  g.opacity = 0.5f;
  EXPECT_TRUE(needs_transparency(g));
  // Opacity 0.5 alone asks for transparency, but hiding the same group cancels it, since nothing
  // of it is drawn.
  g.visible = false;
  EXPECT_FALSE(needs_transparency(g));
  OpacityMask disabled;
  disabled.disabled = true;
  disabled.art = leaf(3);
  EXPECT_FALSE(needs_transparency(Node::with_mask(*leaf(4), Box<OpacityMask>(disabled))));

  NodeRef multiply = leaf(5);
  multiply.make_mut().blend = BlendMode::Multiply;
  EXPECT_TRUE(subtree_any(Node::group(1, {multiply})));
  // Isolation keeps the blend mode inside its group, so the outer tree no longer reports it; a
  // hidden child is ignored for its own reason.
  NodeRef isolated = group(6, {multiply});
  isolated.make_mut().isolate = true;
  EXPECT_FALSE(subtree_any(Node::group(1, {isolated})));
  EXPECT_FALSE(subtree_any(Node::group(1, {hidden(multiply)})));
  kind::CompoundPath cp;
  cp.children = {multiply};
  Node compound = Node::make(7, std::move(cp));
  EXPECT_FALSE(subtree_any(compound));  // its children are not examined
  StrokeLayer s = appearance::new_stroke_layer(tindrel_color::SolidPaint{}, 1);
  s.blend = BlendMode::Multiply;
  // The compound's own layers are still examined, so a blending stroke on it turns the answer to
  // true.
  compound.appearance.make_mut().items.push_back(s);
  EXPECT_TRUE(subtree_any(compound));
}

TEST(TreeQueries, CollectChildren) {
  const NodeRef a = leaf(1), b = leaf(2), c = hidden(leaf(3));
  NodeRef d = group(4, {leaf(5)});
  std::get<kind::Group>(d.make_mut().kind).clip = true;
  // The plain group dissolves into a and b, the hidden c drops out, and d stays whole because it
  // clips. Comparing with ptr_eq shows that the same nodes come back in order, not equal copies.
  const Children got = collect_children({group(10, {a, b}), c, d});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(got[0].ptr_eq(a));
  EXPECT_TRUE(got[1].ptr_eq(b));
  EXPECT_TRUE(got[2].ptr_eq(d));
  NodeRef layered = group(11, {a});
  // A group with a layer of its own cannot be dissolved without losing that layer, so it is kept
  // as one entry.
  layered.make_mut().appearance.make_mut().items.push_back(appearance::new_fill_layer(tindrel_color::SolidPaint{}));
  EXPECT_TRUE(collect_children({layered})[0].ptr_eq(layered));
}

TEST(TreeQueries, TraceViewModes) {
  auto with_view = [](tl::json::Value view) {
    Node n = *leaf(1);
    ExtrasEdit e(n);
    tl::json::Value t = tl::json::Value::object();
    t.set("view", std::move(view));
    e->trace = Box<tl::json::Value>(t);
    return n;
  };
  // Names match regardless of case. A number, an unknown name or a missing trace gives mode 0,
  // whereas the name lookup itself reports an unknown name as 255.
  EXPECT_EQ(trace_view_mode(with_view(tl::json::Value("OUTLINES"))), 2);
  EXPECT_EQ(trace_view_mode(with_view(tl::json::Value(std::int64_t{3}))), 0);
  EXPECT_EQ(trace_view_mode(with_view(tl::json::Value("nope"))), 0);
  EXPECT_EQ(trace_view_mode(*leaf(1)), 0);
  EXPECT_EQ(trace_view_names("sourceimage"), 4);
  EXPECT_EQ(trace_view_names("source"), 255);
}

TEST(TreeQueries, CollectPaths) {
  const NodeRef clip_path = leaf(2, FillRule::EvenOdd);
  NodeRef clip = group(1, {clip_path, leaf(3)});
  std::get<kind::Group>(clip.make_mut().kind).clip = true;
  std::vector<OutlineEntry> out;
  // A clipping group contributes just its first child, the clip path, with that path's fill rule.
  ASSERT_TRUE(collect_paths(*clip, nullptr, {}, out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].rule, FillRule::EvenOdd);

  Node layer = Node::layer(4, "L", LayerColor::preset(0));
  std::get<kind::Layer>(layer.kind).clip = true;
  std::get<kind::Layer>(layer.kind).children = {leaf(5), leaf(6), hidden(leaf(7))};
  out.clear();
  // A clipping layer is treated differently from a clipping group: both visible leaves are
  // collected, and the hidden one is skipped.
  ASSERT_TRUE(collect_paths(layer, nullptr, {}, out));
  EXPECT_EQ(out.size(), 2u);

  kind::Type t;
  out.clear();
  ASSERT_TRUE(collect_paths(Node::make(8, std::move(t)), nullptr, {}, out));
  EXPECT_TRUE(out.empty());

  kind::Repeat rep;
  rep.children = {leaf(14)};
  repeat_kind::Grid grid;
  grid.cols = 3;
  rep.repeat = grid;
  out.clear();
  ASSERT_TRUE(collect_paths(Node::make(15, std::move(rep)), nullptr, {}, out));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[2].path[0].p[0], (Point{2, 0}));  // third copy, one cell of width 1 per column

  // Merging just returns the first path, which is enough as the checks read only the rule. It
  // indexes e[0], so it needs at least one entry.
  const OutlineMerge merge = [](const std::vector<OutlineEntry>& e) { return e[0].path; };
  const auto one = collect_paths_joined(*leaf(9, FillRule::EvenOdd), nullptr, {}, merge);
  // Two levels are tested: the outer one says the walk succeeded, the inner one that there was an
  // outline. A single entry keeps its own rule, a merged pair gets NonZero, and an empty group
  // succeeds with no outline.
  ASSERT_TRUE(one && *one);
  EXPECT_EQ((*one)->rule, FillRule::EvenOdd);
  const auto two = collect_paths_joined(Node::group(10, {leaf(11, FillRule::EvenOdd), leaf(12)}), nullptr, {}, merge);
  ASSERT_TRUE(two && *two);
  EXPECT_EQ((*two)->rule, FillRule::NonZero);
  const auto none = collect_paths_joined(Node::group(13, {}), nullptr, {}, merge);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(TreeQueries, CollectPathsThroughLiveExpansion) {
  // A blend of two squares with one step between them outlines as three squares.
  BlendSpec spec;
  spec.spacing = blend_spacing::Steps{1};
  const Node blend = Node::make(20, kind::Blend{Box<BlendSpec>(spec), {leaf(21), leaf(22)}});
  std::vector<OutlineEntry> out;
  ASSERT_TRUE(collect_paths(blend, nullptr, {}, out));
  EXPECT_EQ(out.size(), 3u);

  // A refused expansion reaches the caller and leaves the collected entries as they were.
  repeat_kind::Grid grid;
  grid.rows = grid.cols = 100;
  const Node big = Node::make(23, kind::Repeat{{leaf(24)}, grid});
  live::ExpandContext small;
  small.node_budget = 1000;
  // One entry is placed beforehand so a rollback can be seen: leaf 26 comes before the grid, whose
  // 100 * 100 = 10000 copies exceed the budget of 1000, and it must not remain in the output.
  out.assign(1, OutlineEntry{});
  const auto refused = collect_paths(Node::group(25, {leaf(26), NodeRef::make(big)}), nullptr, small, out);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().budget, 1000u);
  EXPECT_EQ(out.size(), 1u);
  EXPECT_FALSE(collect_paths_joined(big, nullptr, small, [](const auto& e) { return e[0].path; }));
}

// A layer switched on anywhere below a container kind counts; an empty or switched-off stack does not.
TEST(TreeQueries, HasVisibleStroke) {
  auto with_items = [](std::uint64_t id, bool visible) {
    Appearance a;
    // The layer is a fill, yet the query returns true once it is on, so the result is not limited
    // to strokes.
    auto fill = appearance::new_fill_layer(tindrel_color::SolidPaint{});
    fill.visible = visible;
    a.items.emplace_back(fill);
    return NodeRef::make(Node::path_with_appearance(id, gp::rect_path({0, 0}, {1, 1}), a));
  };
  EXPECT_FALSE(appearance::has_visible_stroke(*leaf(1)));
  EXPECT_FALSE(appearance::has_visible_stroke(*with_items(2, false)));
  EXPECT_TRUE(appearance::has_visible_stroke(*with_items(3, true)));
  EXPECT_TRUE(appearance::has_visible_stroke(*group(4, {leaf(5), group(6, {with_items(7, true)})})));
  EXPECT_FALSE(appearance::has_visible_stroke(*group(8, {leaf(9), with_items(10, false)})));
}
