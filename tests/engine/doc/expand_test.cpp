/*
 * Checks what live nodes turn into when expanded. expand_node returns a list of nodes,
 * expand_to_group puts them in a group that keeps the look of the original, and expand_recursive
 * and expand_with rebuild a whole tree, the latter with a converter for nodes such as text.
 * Blends, repeats and envelopes are built by small helpers, and the distortion cases look at
 * anchors, images and nested live content. Several cases also compare the input with an earlier
 * copy, since expansion must not change it.
 */
#include "engine/doc/expand.hpp"

#include <gtest/gtest.h>

#include "engine/doc/appearance.hpp"
#include "engine/doc/distort.hpp"
#include "engine/doc/repeat_expand.hpp"

namespace {

using namespace tindrel_doc::live;
namespace node = tindrel_doc::node;
namespace kind = tindrel_doc::node::kind;
namespace gp = tindrel_geom::path;
using tindrel_doc::Box;

Node rect(std::uint64_t id, double x0, double y0, double x1, double y1, float opacity = 1.0f) {
  Node n = Node::path_with_appearance(id, gp::rect_path({x0, y0}, {x1, y1}), {});
  n.opacity = opacity;
  return n;
}

// The fixed id 7 is checked later, where the resulting group has to carry it.
Node blend_of(std::vector<Node> children, std::uint32_t steps) {
  node::BlendSpec spec;
  spec.spacing = tindrel_doc::blend_spacing::Steps{steps};
  node::Children ch;
  for (auto& c : children) ch.push_back(NodeRef::make(std::move(c)));
  return Node::make(7, kind::Blend{Box<node::BlendSpec>(spec), std::move(ch)});
}

Node envelope_of(std::vector<Node> children, node::EnvelopeKind k, double fidelity = 50) {
  kind::Envelope e;
  e.fidelity = fidelity;
  e.deformation = Box<node::EnvelopeKind>(std::move(k));
  for (auto& c : children) e.children.push_back(NodeRef::make(std::move(c)));
  return Node::make(9, std::move(e));
}

Node grid_repeat(Node content, std::uint32_t rows, std::uint32_t cols) {
  node::repeat_kind::Grid g;
  g.rows = rows;
  g.cols = cols;
  g.hSpacing = g.vSpacing = 1;
  return Node::make(11, kind::Repeat{{NodeRef::make(std::move(content))}, g});
}

// Visits a node before its children; children_of gives null for a kind that has none, which ends
// the descent.
void all_ids(const Node& n, std::vector<std::uint64_t>& out) {
  out.push_back(n.id);
  if (const auto* ch = node::children_of(n.kind))
    for (const auto& c : *ch) all_ids(*c, out);
}

// A bend of 0 leaves the content in place, which suits cases where its shape does not matter.
node::EnvelopeKind arch(double bend) {
  node::envelope_kind::Warp w;
  w.style = 3;
  w.bend = bend;
  return w;
}

TEST(ExpandNode, PlainNodeIsCopied) {
  const Node p = rect(5, 0, 0, 10, 10);
  auto r = expand_node(p, {});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  // A node that is not live comes back whole, id included, unlike the copies made by a repeat.
  EXPECT_EQ((*r)[0], p);
}

TEST(ExpandToGroup, BlendKeepsItsLookAndKnockoutRule) {
  struct Case {
    node::KnockoutMode in;
    float second_opacity;
    node::KnockoutMode want;
  } cases[] = {{node::KnockoutMode::on, 1.0f, node::KnockoutMode::off},
               {node::KnockoutMode::on, 0.5f, node::KnockoutMode::on},
               {node::KnockoutMode::neutral, 1.0f, node::KnockoutMode::neutral},
               {node::KnockoutMode::off, 0.5f, node::KnockoutMode::off}};
  for (const auto& c : cases) {
    Node b = blend_of({rect(1, 0, 0, 10, 10), rect(2, 50, 0, 60, 10, c.second_opacity)}, 2);
    b.name = "blend";
    b.opacity = 0.8f;
    b.knockout = c.in;
    b.appearance = tl::Arc<tindrel_doc::Appearance>::make(
        tindrel_doc::appearance::fill_and_stroke(tindrel_color::NoPaint{}, tindrel_color::NoPaint{}, 1));
    auto g = expand_to_group(b, {});
    ASSERT_TRUE(g);
    EXPECT_EQ(g->name, std::optional<std::string>("blend"));
    EXPECT_EQ(g->id, 7u);
    EXPECT_EQ(g->opacity, 0.8f);
    // The layers set above must not be carried over to the group.
    EXPECT_TRUE(g->appearance->items.empty());
    EXPECT_EQ(g->knockout, c.want);
    // Two ends and two steps make four children.
    EXPECT_EQ(std::get<kind::Group>(g->kind).children.size(), 4u);
  }
}

TEST(ExpandRecursive, EnvelopeBecomesGroupSiblingStaysShared) {
  // The references are kept so that the result can be compared by identity and not just by value.
  const NodeRef sibling = NodeRef::make(rect(3, 0, 0, 5, 5));
  const NodeRef env = NodeRef::make(envelope_of({rect(4, 0, 0, 100, 100)}, arch(50)));
  const NodeRef group = NodeRef::make(Node::group(2, {env}));
  Node layer = Node::layer(1, "L", node::LayerColor::preset(0));
  std::get<kind::Layer>(layer.kind).children = {group, sibling};
  const Node before = layer;
  auto r = expand_recursive(layer, {});
  ASSERT_TRUE(r);
  const auto& ch = std::get<kind::Layer>(r->kind).children;
  ASSERT_EQ(ch.size(), 2u);
  // Just the path from the root to the envelope is rebuilt. The sibling remains the same shared
  // node, while the group differs because something beneath it changed.
  EXPECT_TRUE(ch[1].ptr_eq(sibling));
  EXPECT_FALSE(ch[0].ptr_eq(group));
  const auto& inner = std::get<kind::Group>(ch[0]->kind).children;
  ASSERT_EQ(inner.size(), 1u);
  const auto* g = std::get_if<kind::Group>(&inner[0]->kind);
  ASSERT_TRUE(g);
  ASSERT_EQ(g->children.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<kind::Path>(g->children[0]->kind));
  EXPECT_EQ(layer, before);
}

TEST(ExpandWith, ConvertsTypeInsideEnvelopes) {
  Node type = Node::make(6, kind::Type{});
  Node env = envelope_of({type, rect(4, 0, 0, 100, 100)}, arch(0));
  int calls = 0;
  auto r = expand_with(env, [&](const Node& n) -> std::optional<Node> {
    ++calls;
    if (!std::holds_alternative<kind::Type>(n.kind)) return std::nullopt;
    return rect(0, 10, 10, 20, 20);
  });
  ASSERT_TRUE(r);
  // The converter is asked about the type node but not about the rectangle, which is already a
  // path.
  EXPECT_EQ(calls, 1);
  const auto& ch = std::get<kind::Group>(r->kind).children;
  ASSERT_EQ(ch.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<kind::Path>(ch[0]->kind));
}

// The appearance hook runs only when the envelope distorts appearance; otherwise a stroke stays a
// stroke of the bent outline.
TEST(Distort, AppearanceHookOnlyWithDistortAppearance) {
  Node stroked = rect(4, 0, 0, 100, 100);
  stroked.appearance.make_mut().items.push_back(
      tindrel_doc::appearance::new_stroke_layer(tindrel_color::SolidPaint{}, 3.0));
  int calls = 0;
  ExpandContext ctx;
  // Like the real hook, it has nothing to do for a node without layers (its own result included).
  ctx.appearance = std::make_shared<const AppearanceExpansion>([&](const Node& n) -> std::optional<Node> {
    ++calls;
    if (n.appearance->items.empty()) return std::nullopt;
    return rect(0, 0, 0, 100, 100);
  });
  for (const bool on : {false, true}) {
    Node env = envelope_of({stroked}, arch(30));
    std::get<kind::Envelope>(env.kind).options.distortAppearance = on;
    // The count starts again for each setting, so that the two runs are judged separately.
    calls = 0;
    auto r = expand_node(env, ctx);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);
    // With the option on there are two calls: the first replaces the stroked node by a plain one,
    // and the second is asked about that result and declines, which ends the chain.
    EXPECT_EQ(calls, on ? 2 : 0);
    EXPECT_EQ((*r)[0].appearance->items.size(), on ? 0u : 1u) << on;
  }
}

TEST(ExpandRepeat, CopiesCarryNoIds) {
  Node g = Node::group(21, {NodeRef::make(rect(22, 0, 0, 1, 1))});
  auto r = expand_recursive(grid_repeat(g, 2, 3), {});
  ASSERT_TRUE(r);
  std::vector<std::uint64_t> ids;
  for (const auto& c : std::get<kind::Group>(r->kind).children) all_ids(*c, ids);
  // Each of the 2 × 3 = 6 instances holds three nodes: a wrapper, the group and the rectangle. Ids
  // 21 and 22 are cleared in the copies, as they would otherwise occur six times.
  EXPECT_EQ(ids.size(), 6u * 3u);
  for (auto id : ids) EXPECT_EQ(id, 0u);
  // The number of instances depends on the grid alone, so empty content still gives 2 × 2 = 4.
  EXPECT_EQ(expand_repeat({}, node::repeat_kind::Grid{1, 1, 2, 2}).size(), 4u);
}

TEST(ExpandBudget, HostileNestingStopsWithAClearError) {
  // A 500 × 500 grid of a 500 × 500 grid of a 1000-step blend.
  const Node blend = blend_of({rect(1, 0, 0, 10, 10), rect(2, 90, 0, 100, 10)}, 1000);
  // At two nodes or more per instance the 250,000 outer copies exceed 500,000 by themselves, so
  // the refusal does not have to wait for the inner levels.
  const Node hostile = grid_repeat(grid_repeat(blend, 500, 500), 500, 500);
  const Node before = hostile;
  auto r = expand_recursive(hostile, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ExpandError::Kind::TooManyNodes);
  EXPECT_EQ(r.error().text(), "Expansion stopped: the live content would make more than 500000 nodes");
  EXPECT_EQ(hostile, before);
  // Found only while expanding: each instance is small, their blends are not.
  ExpandContext small;
  // A hundred blends of about 1000 nodes need roughly 100,000: too many for 20,000, few enough for
  // the 200,000 tried next.
  small.node_budget = 20'000;
  auto nested = expand_recursive(grid_repeat(blend, 10, 10), small);
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().budget, 20'000u);
  small.node_budget = 200'000;
  EXPECT_TRUE(expand_recursive(grid_repeat(blend, 10, 10), small));
  // Steps between groups hold a step per child: 1000 steps of 1000 children each.
  node::Children wide;
  for (int i = 0; i < 1000; ++i) wide.push_back(NodeRef::make(rect(0, i, 0, 1, 1)));
  // This makes 1000 × 1000 = a million nodes, although the blend has just 1000 steps.
  const Node groups = blend_of({Node::group(1, wide), Node::group(2, wide)}, 1000);
  EXPECT_FALSE(expand_node(groups, {}));
}

TEST(Distort, FrameMapKeepsGeometryAndSplitsSegments) {
  node::envelope_kind::Mesh wrong;
  wrong.rows = wrong.cols = 2;
  // Nine points would be needed for 2 × 2 cells. With eight, the envelope falls back to its frame,
  // which changes no position but still sends the path through the splitting.
  wrong.points.resize(8);
  const Node env = envelope_of({rect(4, 0, 0, 100, 50)}, wrong);
  auto r = expand_node(env, {});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  const auto& sp = std::get<kind::Path>((*r)[0].kind).data.subpaths.at(0);
  EXPECT_TRUE(sp.closed);
  EXPECT_GT(sp.anchors.size(), 4u);
  // Smooth flags are recomputed: the pieces of a straight side are smooth, the corners not.
  int corners = 0;
  for (const auto& a : sp.anchors) {
    // Split points have to stay on the outline of the 100 by 50 rectangle, apart from rounding.
    const bool on_edge = std::abs(a.point.x) < 1e-9 || std::abs(a.point.x - 100) < 1e-9 ||
                         std::abs(a.point.y) < 1e-9 || std::abs(a.point.y - 50) < 1e-9;
    EXPECT_TRUE(on_edge);
    corners += a.smooth ? 0 : 1;
  }
  EXPECT_EQ(corners, 4);
}

TEST(Distort, StraightLineBendsAndClosedFirstAnchorTakesTheClosingHandle) {
  auto r = expand_node(envelope_of({rect(4, 0, 0, 100, 100)}, arch(50)), {});
  ASSERT_TRUE(r);
  const auto& sp = std::get<kind::Path>((*r)[0].kind).data.subpaths.at(0);
  double top = 0;
  for (const auto& a : sp.anchors) top = std::min(top, a.point.y);
  // The top side starts as a straight line at y = 0, so it can bulge above -10 only if it was cut
  // or curved on the way.
  EXPECT_LT(top, -10.0);
  // The first anchor's in-handle is the last piece's end control point, not the anchor itself.
  EXPECT_FALSE(sp.anchors.front().in == sp.anchors.front().point);
}

TEST(Distort, EmptyAndSingleAnchorSubPaths) {
  gp::PathData pd;
  pd.subpaths.push_back({});
  pd.subpaths.push_back(gp::SubPath{{gp::Anchor::corner({5, 5})}, false});
  DistortSettings s;
  s.map = std::make_shared<const PointMap>([](Point p) { return p + Point{1, 2}; });
  const auto out = distort_path_data(pd, s);
  // The empty subpath is dropped, while the lone anchor is kept and moved from (5, 5) to (6, 7).
  ASSERT_EQ(out.subpaths.size(), 1u);
  ASSERT_EQ(out.subpaths[0].anchors.size(), 1u);
  EXPECT_EQ(out.subpaths[0].anchors[0].point, (Point{6, 7}));
}

TEST(Distort, FidelitySettings) {
  struct Case {
    double fidelity;
    std::uint64_t cells;
    double divisor;
  } cases[] = {{0, 4, 8}, {100, 16, 64}, {50, 10, 36}, {NAN, 10, 36}, {250, 16, 64}};
  // Cells run from 4 to 16 and the divisor from 8 to 64, so 50 gives 4 + 6 = 10 and 8 + 28 = 36.
  // NaN counts as 50, and 250 is held to 100.
  for (const auto& c : cases) {
    // A box of 30 by 40 has a diagonal of 50, and the tolerance is that length over the divisor.
    // The gradient step is 2 whatever the fidelity.
    const auto s = distort_settings(nullptr, {0, 0, 30, 40}, c.fidelity, {}, {});
    EXPECT_EQ(s.image_cells, c.cells) << c.fidelity;
    EXPECT_DOUBLE_EQ(s.tolerance, 50.0 / c.divisor) << c.fidelity;
    EXPECT_DOUBLE_EQ(s.gradient_step, 2.0);
  }
}

TEST(Distort, ImageBecomesClippedTriangles) {
  node::ImageRecord img;
  img.width = 40;
  img.height = 20;
  Node image = Node::make(33, kind::Image{Box<node::ImageRecord>(img)});
  image.name = "pic";
  auto r = expand_node(envelope_of({image}, arch(30), 0), {});
  ASSERT_TRUE(r);
  const Node& out = (*r)[0];
  EXPECT_EQ(out.name, std::optional<std::string>("pic"));
  const auto& groups = std::get<kind::Group>(out.kind).children;
  // Fidelity 0 gives 4 × 4 cells of two triangles each, 32 groups in all.
  EXPECT_EQ(groups.size(), 2u * 4u * 4u);
  for (const auto& g : groups) {
    EXPECT_EQ(g->id, 33u);
    const auto& k = std::get<kind::Group>(g->kind);
    EXPECT_TRUE(k.clip);
    ASSERT_EQ(k.children.size(), 2u);
    // The clipping triangle comes first and the image it cuts second; both the group and the image
    // keep the id of the source.
    EXPECT_TRUE(std::get<kind::Path>(k.children[0]->kind).clipping);
    EXPECT_TRUE(std::holds_alternative<kind::Image>(k.children[1]->kind));
    EXPECT_EQ(k.children[1]->id, 33u);
  }
  // An image without width has nothing to cut up and ends as an empty group. The rectangle beside
  // it gives the envelope a box to work with.
  img.width = 0;
  auto empty = expand_node(envelope_of({Node::make(33, kind::Image{Box<node::ImageRecord>(img)}), rect(1, 0, 0, 5, 5)},
                                       arch(30)), {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(std::get<kind::Group>((*empty)[0].kind).children.empty());
}

TEST(Distort, LiveShapeBecomesPlainPath) {
  Node live = rect(4, 0, 0, 100, 100);
  std::get<kind::Path>(live.kind).live = Box<node::LiveShape>(node::LiveShape{});
  auto r = expand_node(envelope_of({live}, arch(20)), {});
  ASSERT_TRUE(r);
  // Shape parameters no longer describe a bent outline, so they are removed and the path stands
  // alone.
  EXPECT_FALSE(std::get<kind::Path>((*r)[0].kind).live);
}

TEST(Distort, NestedBlendIsExpandedUntilDepthSixteen) {
  const Node blend = blend_of({rect(1, 0, 0, 10, 10), rect(2, 90, 0, 100, 10)}, 3);
  auto r = expand_node(envelope_of({blend}, arch(20)), {});
  ASSERT_TRUE(r);
  // Two ends and three steps: the blend is expanded first, and its five objects are then bent.
  EXPECT_EQ(std::get<kind::Group>((*r)[0].kind).children.size(), 5u);
  DistortSettings deep = distort_settings(std::make_shared<const PointMap>([](Point p) { return p; }), {0, 0, 100, 10},
                                          50, {}, {});
  // At the depth limit live content is returned as it is, here still a blend, so deep nesting ends
  // without an error.
  deep.depth = kMaxDistortDepth;
  auto same = distort_node(blend, deep);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, blend);
}

}  // namespace
