/*
 * Checks how a blend turns a few key nodes into a run of nodes with in-between copies. step_count
 * picks the number of copies, pair_nodes matches two neighbours once, step_between builds a copy
 * from that pairing at a fraction, and expand_blend puts keys and copies along a spine or the line
 * between centres. The lerp tests cover the parts of a copy: matrices, colours, paints, gradients,
 * dashes, profiles and layers. A recurring rule is that what cannot be mixed comes from the nearer
 * side, with 0.5 going to the second.
 */
#include "engine/doc/blend.hpp"

#include <gtest/gtest.h>

#include <numbers>

#include "engine/doc/blend_paint.hpp"
#include "engine/doc/blend_steps.hpp"

namespace {

using namespace tindrel_doc::blend;
namespace node = tindrel_doc::node;
namespace kind = tindrel_doc::node::kind;
namespace gp = tindrel_geom::path;
using tindrel_color::Color;
using tindrel_color::SolidPaint;
using tindrel_doc::Appearance;
using tindrel_doc::Box;
using tindrel_geom::Affine;
using tindrel_geom::Point;

// The id 3 is deliberate: generated copies carry id 0, so the tests can tell a key node from a
// copy.
Node rect(double x0, double y0, double x1, double y1, Color fill = Color::rgb(0, 0, 0)) {
  Appearance a;
  a.items.push_back(tindrel_doc::appearance::new_fill_layer(SolidPaint{fill, std::nullopt, 1.0f}));
  return Node::path_with_appearance(3, gp::rect_path({x0, y0}, {x1, y1}), a);
}

node::Children refs(std::vector<Node> v) {
  node::Children out;
  for (auto& n : v) out.push_back(node::NodeRef::make(std::move(n)));
  return out;
}

TEST(StepCount, Spacings) {
  const Node a = rect(0, 0, 10, 10), b = rect(35, 0, 45, 10);
  using namespace tindrel_doc::blend_spacing;
  // Fixed step counts are held within 1 to 1000.
  EXPECT_EQ(step_count(a, b, Steps{0}, 0), 1u);
  EXPECT_EQ(step_count(a, b, Steps{5000}, 0), 1000u);
  // The count is of copies strictly between the nodes: 35 at spacing 10 has room at 10, 20 and 30,
  // while a length of 5 has room for none.
  EXPECT_EQ(step_count(a, b, Distance{10}, 35), 3u);
  EXPECT_EQ(step_count(a, b, Distance{10}, 5), 0u);
  // Five gaps of 0.01 fill 0.05, which leaves four places between the ends.
  EXPECT_EQ(step_count(a, b, Distance{0}, 0.05), 4u);  // spacing 0 read as 0.01
  EXPECT_EQ(step_count(rect(0, 0, 1, 1, Color::rgb(1, 0, 0)), rect(0, 0, 1, 1, Color::rgb(0, 0, 0)), SmoothColor{}, 0), 128u);
  // The passed length is 0 here, so the 50 comes from the nodes themselves, whose boxes lie 100
  // apart. Equal nodes still get one copy.
  EXPECT_EQ(step_count(rect(0, 0, 20, 20), rect(100, 0, 120, 20), SmoothColor{}, 0), 50u);
  EXPECT_EQ(step_count(rect(0, 0, 20, 20), rect(0, 0, 20, 20), SmoothColor{}, 0), 1u);
}

TEST(ExpandBlend, FewNodesAndStepFractions) {
  node::BlendSpec spec;
  EXPECT_TRUE(expand_blend({}, spec).empty());
  EXPECT_EQ(expand_blend(refs({rect(0, 0, 1, 1)}), spec).size(), 1u);
  spec.spacing = tindrel_doc::blend_spacing::Steps{3};
  const auto out = expand_blend(refs({rect(0, 0, 10, 10), rect(40, 0, 50, 10)}), spec);
  ASSERT_EQ(out.size(), 5u);
  for (int j = 1; j <= 3; ++j) {
    const auto b = out[j].geometric_bounds();
    ASSERT_TRUE(b);
    // Copy j sits at fraction j / (steps + 1), so three steps give left edges at 10, 20 and 30.
    EXPECT_NEAR(b->x0, 40.0 * j / 4, 1e-9);
    EXPECT_EQ(out[j].id, 0u);
  }
  EXPECT_EQ(out[0].id, 3u);
}

TEST(ExpandBlend, AlignToPathWithoutSpineTurnsCopies) {
  node::BlendSpec spec;
  spec.spacing = tindrel_doc::blend_spacing::Steps{1};
  spec.orientation = tindrel_doc::BlendOrientation::alignToPath;
  // Without a spine the direction is that of the line between the centres, (5, 5) to (45, 45). The
  // key nodes are turned as well, not just the copy.
  const auto out = expand_blend(refs({rect(0, 0, 10, 10), rect(40, 40, 50, 50)}), spec);
  ASSERT_EQ(out.size(), 3u);
  // Turned by 45°: the square's box grows to its diagonal about the same centre.
  const auto b = out[0].geometric_bounds();
  ASSERT_TRUE(b);
  EXPECT_NEAR(b->x1 - b->x0, 10 * std::numbers::sqrt2, 1e-9);
  EXPECT_NEAR((b->x0 + b->x1) / 2, 5, 1e-9);
}

TEST(ArcLength, TableAndPointAt) {
  auto t = gp::arc_length_table(gp::line_path({0, 0}, {10, 0}));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->total(), 10.0);
  EXPECT_EQ(t->anchor_lengths, (std::vector<double>{0, 10}));
  auto [p, angle] = t->point_at(2.5);
  EXPECT_EQ(p, (Point{2.5, 0}));
  EXPECT_EQ(angle, 0.0);
  // NaN counts as the start of the path, and a length past the end as the end.
  EXPECT_EQ(t->point_at(NAN).first, (Point{0, 0}));
  EXPECT_EQ(t->point_at(99).first, (Point{10, 0}));
  // A path of zero length has no table, so callers must test the result before using it.
  EXPECT_FALSE(gp::arc_length_table(gp::line_path({1, 1}, {1, 1})));
}

TEST(Pairing, KindsAndGroups) {
  const Node g3 = Node::group(1, refs({rect(0, 0, 1, 1), rect(2, 0, 3, 1), rect(4, 0, 5, 1)}));
  const Node g1 = Node::group(1, refs({rect(100, 100, 110, 110)}));
  const auto p = pair_nodes(g3, g1);
  const auto* g = std::get_if<pairing::Groups>(&p.pairing);
  ASSERT_TRUE(g);
  ASSERT_EQ(g->children.size(), 3u);
  const auto b = g->children[2].second.geometric_bounds();
  ASSERT_TRUE(b);
  EXPECT_NEAR(b->x0, 105, 1e-5);
  EXPECT_NEAR(b->x1 - b->x0, 1e-6, 1e-9);
  Node clipped = g3;
  std::get<kind::Group>(clipped.kind).clip = true;
  // A clipping group pairs with a plain group as a whole, not child by child.
  EXPECT_TRUE(std::holds_alternative<pairing::Unpaired>(pair_nodes(clipped, g1).pairing));
  EXPECT_TRUE(std::holds_alternative<pairing::Unpaired>(pair_nodes(g1, rect(0, 0, 1, 1)).pairing));
  const Node t = Node::make(1, kind::Type{});
  EXPECT_TRUE(std::holds_alternative<pairing::SameKind>(pair_nodes(t, t).pairing));
  EXPECT_TRUE(std::holds_alternative<pairing::Unpaired>(pair_nodes(t, rect(0, 0, 1, 1)).pairing));
}

// Reversal comes before the rotation, so corner 2 is (10, 10) in forward order but (10, 0) in
// reversed order.
gp::SubPath square_from(int corner, bool reversed) {
  std::vector<Point> pts{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  if (reversed) std::reverse(pts.begin(), pts.end());
  std::rotate(pts.begin(), pts.begin() + corner, pts.end());
  return gp::sub_path_from_points(pts, true);
}

TEST(Pairing, SquaresAlignCornersAndDirection) {
  for (bool rev : {false, true}) {
    // The second square starts at another corner and may run the other way; matching the points
    // needs both a shifted start and a change of direction, or the copies would twist.
    auto [a, b] = pair_contours({square_from(0, false)}, {square_from(2, rev)});
    ASSERT_EQ(b[0].anchors.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(b[0].anchors[i].point, a[0].anchors[i].point) << rev << i;
  }
}

TEST(Pairing, StartsCollapsedAndUpsampling) {
  auto five = gp::sub_path_from_points({{0, 0}, {4, 0}, {6, 3}, {3, 6}, {0, 4}}, true);
  StartOptions s;
  // The chosen start is an anchor index, and anchor 2 is (6, 3).
  s.first = 2;
  auto [a, b] = pair_contours({five, five}, {five}, s);
  EXPECT_EQ(a[0].anchors[0].point, (Point{6, 3}));
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[1].anchors.size(), 5u);
  EXPECT_TRUE(b[1].closed);
  const Point c = b[1].anchors[3].point;
  // The missing partner becomes a contour with the same number of anchors, collapsed on the centre
  // of the bounding box, which spans 0 to 6 both ways. The mean of the anchors would give x = 2.6
  // instead.
  EXPECT_EQ(c, (Point{3, 3}));
  gp::SubPath one{{gp::Anchor::corner({1, 1})}, false};
  // A lone anchor has no segment to split, so reaching four anchors means repeating it.
  upsample_contour(one, 4);
  EXPECT_EQ(one.anchors.size(), 4u);
  auto open = gp::sub_path_from_points({{0, 0}, {1, 0}, {2, 0}}, false);
  StartOptions last;
  // An open contour cannot be rotated; naming its last anchor as the start runs it backwards.
  last.second = 2;
  auto [x, y] = pair_contours({open}, {open}, last);
  EXPECT_EQ(y[0].anchors[0].point, (Point{2, 0}));
}

// Up to 512 anchors every offset is tried; beyond, every N-th with N = (m + 511) / 512, then the
// 2N + 1 offsets around the best. Q is P started `shift` anchors later, so offset `shift` costs 0.
TEST(Pairing, StridedStartOffsetSearch) {
  auto ring = [](std::size_t m, std::size_t shift, bool noisy) {
    std::vector<Point> pts(m);
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < m; ++i) {
      if (noisy) {
        // A fixed seed and plain 32-bit arithmetic give the same noise on each run, so the rows
        // below that expect a miss are stable. Dropping the low 8 bits and dividing by 2^24 gives
        // values from 0 up to but not including 1.
        seed = seed * 1664525u + 1013904223u;
        const double x = (seed >> 8) / 16777216.0;
        seed = seed * 1664525u + 1013904223u;
        pts[i] = {x, (seed >> 8) / 16777216.0};
      } else {
        const double a = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(m);
        pts[i] = {std::cos(a), std::sin(a)};
      }
    }
    std::vector<Point> q(m);
    // Adding m first keeps the unsigned subtraction from wrapping. With shift 7, q[7] is pts[0].
    for (std::size_t j = 0; j < m; ++j) q[j] = pts[(j + m - shift) % m];
    return std::pair{gp::sub_path_from_points(pts, true), gp::sub_path_from_points(q, true)};
  };
  struct Row {
    std::size_t m, shift;
    bool noisy, found;  // found: the search lands on `shift`
  } rows[] = {
      // A smooth ring: the refining pass finds the odd offset between two strided candidates.
      {512, 7, false, true}, {513, 7, false, true}, {1000, 7, false, true}, {1000, 0, false, true},
      // Noise: only an offset the strided pass visits can be found exactly.
      {511, 101, true, true}, {512, 101, true, true}, {513, 101, true, false}, {1000, 101, true, false},
      {513, 100, true, true}, {1000, 100, true, true}, {1025, 99, true, true}, {1025, 100, true, false},
  };
  for (const Row& r : rows) {
    auto [p, q] = ring(r.m, r.shift, r.noisy);
    const std::size_t o = best_start_offset(p, q);
    EXPECT_EQ(o == r.shift, r.found) << r.m << " " << r.shift << " -> " << o;
  }
  EXPECT_TRUE(compare_offsets(1.0, 2.0));
  EXPECT_FALSE(compare_offsets(2.0, 2.0));
  // A tie is not less, yet -0.0 does sort before 0.0, which the built-in operator would call
  // equal.
  EXPECT_TRUE(compare_offsets(-0.0, 0.0));
}

TEST(Steps, OpacityLookAndUnpairedScale) {
  Node a = rect(0, 0, 10, 10);
  a.visible = false;
  a.locked = true;
  Node b = rect(0, 0, 10, 10);
  b.opacity = 0.0f;
  const Node s = step_between(pair_nodes(a, b), 0.3);
  // The expectation repeats the float formula instead of writing 0.7, because the compare is
  // exact.
  EXPECT_EQ(s.opacity, 1.0f + (0.0f - 1.0f) * 0.3f);
  // The nearer node is hidden and locked, but its copy is neither.
  EXPECT_TRUE(s.visible);
  EXPECT_FALSE(s.locked);
  node::ImageRecord img;
  img.width = img.height = 1;
  // The one-pixel image covers 50 by 20 units from x = 100, which puts its centre at x = 125.
  img.xf = Affine{50, 0, 0, 20, 100, 0};
  const Node image = Node::make(5, kind::Image{Box<node::ImageRecord>(img)});
  const Node u = step_between(pair_nodes(rect(0, 0, 10, 10), image), 0.2);
  const auto ub = u.geometric_bounds();
  ASSERT_TRUE(ub);
  // Unpaired kinds cannot be mixed point by point, so the nearer node is scaled and moved to the
  // interpolated box: width 8 + 10 = 18, centre x 4 + 25 = 29.
  EXPECT_NEAR(ub->x1 - ub->x0, 0.8 * 10 + 0.2 * 50, 1e-9);
  EXPECT_NEAR(ub->y1 - ub->y0, 0.8 * 10 + 0.2 * 20, 1e-9);
  EXPECT_NEAR((ub->x0 + ub->x1) / 2, 0.8 * 5 + 0.2 * 125, 1e-9);
}

TEST(Steps, OpenAgainstClosedAndCompoundCounts) {
  auto open = gp::path_data_from_sub_path(gp::sub_path_from_points({{0, 0}, {10, 0}, {10, 10}}, false));
  auto closed = gp::path_data_from_sub_path(gp::sub_path_from_points({{0, 0}, {10, 0}, {10, 10}}, true));
  const Node po = Node::path_with_appearance(1, open, {}), pc = Node::path_with_appearance(1, closed, {});
  const auto pair = pair_nodes(po, pc);
  // Whether the contour is closed cannot be interpolated; it switches from the first node's state
  // to the second's at exactly 0.5.
  EXPECT_FALSE(std::get<kind::Path>(step_between(pair, 0.49).kind).data.subpaths[0].closed);
  EXPECT_TRUE(std::get<kind::Path>(step_between(pair, 0.5).kind).data.subpaths[0].closed);
  auto compound = [](std::vector<std::size_t> counts) {
    kind::CompoundPath cp;
    // x runs on across the members, so compounds with the same total have their squares in the
    // same places however these are grouped.
    double x = 0;
    for (std::size_t c : counts) {
      gp::PathData pd;
      for (std::size_t i = 0; i < c; ++i, x += 20) pd.subpaths.push_back(gp::rect_path({x, 0}, {x + 10, 10}).subpaths[0]);
      cp.children.push_back(node::NodeRef::make(Node::path_with_appearance(0, pd, {})));
    }
    return Node::make(1, std::move(cp));
  };
  gp::PathData three;
  for (int i = 0; i < 3; ++i) three.subpaths.push_back(gp::rect_path({i * 20.0, 0}, {i * 20.0 + 10, 10}).subpaths[0]);
  const Node s1 = step_between(pair_nodes(compound({2, 1}), Node::path_with_appearance(1, three, {})), 0.5);
  EXPECT_EQ(std::get<kind::Path>(s1.kind).data.subpaths.size(), 3u);
  // Both sides hold three contours but group them differently. At 0.75 the nearer grouping of one
  // and two is used.
  const Node s2 = step_between(pair_nodes(compound({2, 1}), compound({1, 2})), 0.75);
  const auto& members = std::get<kind::CompoundPath>(s2.kind).children;
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(std::get<kind::Path>(members[0]->kind).data.subpaths.size(), 1u);
  EXPECT_EQ(std::get<kind::Path>(members[1]->kind).data.subpaths.size(), 2u);
  // A member without contours keeps its place, so the member count survives the flattening.
  const Node s3 = step_between(pair_nodes(compound({2, 0, 1}), compound({2, 0, 1})), 0.5);
  EXPECT_EQ(std::get<kind::CompoundPath>(s3.kind).children.size(), 3u);
}

TEST(LerpAffine, ShortWayAndScale) {
  const double r10 = 10 * std::numbers::pi / 180, r350 = 350 * std::numbers::pi / 180;
  const Affine a{std::cos(r10), std::sin(r10), -std::sin(r10), std::cos(r10), 0, 0};
  const Affine b{std::cos(r350), std::sin(r350), -std::sin(r350), std::cos(r350), 0, 0};
  // From 10 to 350 degrees the short way is 20 degrees through 0. Averaging the raw angles would
  // give 180 and flip the copy.
  const Affine m = lerp_affine(a, b, 0.5);
  EXPECT_NEAR(m.a, 1, 1e-12);
  EXPECT_NEAR(m.b, 0, 1e-12);
  const Affine s = lerp_affine(Affine::scale(1, 1), Affine::scale(3, 3), 0.5);
  EXPECT_NEAR(s.a, 2, 1e-12);
  EXPECT_NEAR(s.d, 2, 1e-12);
}

TEST(LerpColor, Models) {
  const Color c = tindrel_doc::lerp_color(Color::cmyk(0, 1, 1, 0), Color::cmyk(1, 1, 0, 0), 0.5f);
  EXPECT_EQ(c, Color::cmyk(0.5f, 1, 0.5f, 0));
  // Colours of different models have no common channels, so the mix is made in RGB.
  EXPECT_EQ(tindrel_doc::lerp_color(Color::cmyk(0, 0, 0, 0), Color::rgb(0, 0, 0), 0.5f).model, tindrel_color::ColorModel::Rgb);
  EXPECT_EQ(tindrel_doc::lerp_color(Color::gray(0), Color::gray(1), 0.25f), Color::gray(0.25f));
}

TEST(LerpPaint, SwatchDroppedAndNearerCopy) {
  const tindrel_color::Paint a = SolidPaint{Color::rgb(1, 0, 0), std::string("S"), 0.5f};
  const tindrel_color::Paint b = SolidPaint{Color::rgb(0, 0, 1), std::string("S"), 0.5f};
  const auto m = std::get<SolidPaint>(lerp_paint(a, b, 0.5f));
  // Even when both sides name the same swatch, the mixed colour is no longer that swatch, so the
  // name goes and the tint returns to 1.
  EXPECT_FALSE(m.swatch);
  EXPECT_EQ(m.tint, 1.0f);
  // Against no paint there is nothing to mix. The nearer side is copied whole, swatch included,
  // and a tie goes to the second side.
  EXPECT_TRUE(std::holds_alternative<tindrel_color::NoPaint>(lerp_paint(a, tindrel_color::NoPaint{}, 0.5f)));
  const auto kept = std::get<SolidPaint>(lerp_paint(a, tindrel_color::NoPaint{}, 0.4f));
  EXPECT_EQ(kept.swatch, std::optional<std::string>("S"));
}

tindrel_color::GradientStop stop(float offset, Color c) {
  tindrel_color::GradientStop s;
  s.offset = offset;
  s.color = c;
  return s;
}

TEST(LerpGradient, ResamplesDifferentStopCounts) {
  tindrel_color::GradientPaint g2, g3;
  g2.gradient.stops = {stop(0, Color::rgb(0, 0, 0)), stop(1, Color::rgb(1, 1, 1))};
  g3.gradient.stops = {stop(0, Color::rgb(0, 0, 0)), stop(0.5f, Color::rgb(1, 0, 0)), stop(1, Color::rgb(1, 1, 1))};
  const auto r = lerp_gradient(g2, g3, 0.5f);
  ASSERT_TRUE(r);
  // Lists of different length are sampled at the union of their offsets, here 0, 0.5 and 1.
  EXPECT_EQ(r->gradient.stops.size(), 3u);
  tindrel_color::GradientPaint radial = g2;
  radial.gradient.kind = tindrel_color::GradientKind::Radial;
  // Gradients of different kinds give no result, so the caller has to choose a side.
  EXPECT_FALSE(lerp_gradient(g2, radial, 0.5f));
  g2.gradient.stops[0].midpoint = 0.25f;
  tindrel_color::GradientPaint g1;
  g1.gradient.stops = {stop(0, Color::rgb(0, 0, 0))};
  const auto r2 = lerp_gradient(g2, g1, 0.5f);
  ASSERT_TRUE(r2);
  // The off-centre midpoint gets a stop of its own, since resampling would otherwise lose the bend
  // at 0.25.
  EXPECT_EQ(r2->gradient.stops.size(), 3u);  // 0, 0.25, 1
}

TEST(LerpDash, EntryCounts) {
  auto d = [](std::vector<double> p) { return std::optional<tindrel_doc::Dash>(tindrel_doc::Dash{p, 0, false}); };
  struct Case {
    std::vector<double> a, b;
    std::size_t n;
  } cases[] = {{{4, 2}, {1, 1, 1, 1, 1, 1}, 6}, {{4, 2}, {3}, 2}, {{5, 3, 2}, {1, 1, 1, 1}, 12}, {{1, 2, 3, 4, 5}, {1, 2, 3}, 12}};
  for (const auto& c : cases) EXPECT_EQ(lerp_dash(d(c.a), d(c.b), 0.5)->pattern.size(), c.n);
  // A solid line stands in as a dash of the same period without a gap, {8, 0}, so half way from
  // {6, 2} is {7, 1}.
  EXPECT_EQ(lerp_dash(d({6, 2}), std::nullopt, 0.5)->pattern, (std::vector<double>{7, 1}));
  // When neither pattern can be drawn there is no dash at all.
  EXPECT_FALSE(lerp_dash(d({0, 0}), d({1, -1}), 0.5));
}

TEST(LerpAppearance, AddsStrokeFromNothing) {
  Appearance a;
  a.items.push_back(tindrel_doc::appearance::new_fill_layer(SolidPaint{}));
  Appearance b = a;
  b.items.push_back(tindrel_doc::appearance::new_stroke_layer(SolidPaint{}, 4));
  // The missing stroke counts as width 0 without paint. At 0.25 the width is already 1 but the
  // paint is still that of the nearer, empty side.
  const Appearance q = lerp_appearance(a, b, 0.25);
  ASSERT_EQ(q.items.size(), 2u);
  const auto& s = std::get<tindrel_doc::StrokeLayer>(q.items[1]);
  EXPECT_TRUE(std::holds_alternative<tindrel_color::NoPaint>(s.paint));
  EXPECT_EQ(s.width, 1.0);
  EXPECT_EQ(std::get<tindrel_doc::StrokeLayer>(lerp_appearance(a, b, 0.75).items[1]).width, 3.0);
}

TEST(Steps, TextSizesAndMeshPoints) {
  auto type = [](double size) {
    tindrel_doc::TextObject t;
    t.runs.push_back({"abc", {}, std::nullopt});
    t.runs[0].style.size = size;
    t.layout_rect = tindrel_geom::Rect{0, 0, 1, 1};
    return Node::make(1, kind::Type{Box<tindrel_doc::TextObject>(t)});
  };
  const Node s = step_between(pair_nodes(type(12), type(24)), 0.5);
  const auto& t = *std::get<kind::Type>(s.kind).text;
  EXPECT_EQ(t.runs[0].style.size, 18.0);
  // The stored layout rectangle belongs to the old size, so it is dropped once the size changes;
  // with equal sizes it stays valid and is kept.
  EXPECT_FALSE(t.layout_rect);
  const Node same = step_between(pair_nodes(type(12), type(12)), 0.5);
  EXPECT_TRUE(std::get<kind::Type>(same.kind).text->layout_rect);
  kind::Mesh m;
  m.rows = m.cols = 1;
  // One row and one column of patches have 2 by 2 corner points.
  m.points.resize(4);
  kind::Mesh m2 = m;
  for (auto& p : m2.points) {
    p.pos = {10, 20};
    p.opacity = 0.0f;
  }
  const Node ms = step_between(pair_nodes(Node::make(1, m), Node::make(2, m2)), 0.25);
  const auto& pts = std::get<kind::Mesh>(ms.kind).points;
  EXPECT_EQ(pts[3].pos, (Point{2.5, 5}));
  EXPECT_EQ(pts[3].opacity, 0.75f);
  EXPECT_EQ(ms.id, 0u);
}

TEST(ExpandBlend, KeyAnchorsSnapTheSpine) {
  gp::SubPath spine;
  for (int i = 0; i < 7; ++i) spine.anchors.push_back(gp::Anchor::corner({i * 10.0, 100}));
  node::BlendSpec spec;
  spec.spacing = tindrel_doc::blend_spacing::Steps{1};
  spec.spine = gp::path_data_from_sub_path(spine);
  spec.keyAnchors = {0, 6};
  const auto children = refs({rect(0, 0, 10, 10), rect(100, 0, 110, 10)});
  const auto r = resolve_spine(children, spec);
  ASSERT_TRUE(r);
  // The key anchors move from y = 100 to the centres of the nodes, so that the nodes themselves
  // stay where they are.
  EXPECT_EQ(r->spine.subpaths[0].anchors[0].point, (Point{5, 5}));
  EXPECT_EQ(r->spine.subpaths[0].anchors[6].point, (Point{105, 5}));
  const auto out = expand_blend(children, spec);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].geometric_bounds(), children[0]->geometric_bounds());
  // Anchor 9 does not exist among the seven, which discards the whole key list and not just the
  // bad entry; the first node therefore jumps to the spine at y = 100.
  spec.keyAnchors = {0, 9};  // out of range: spread evenly over the unsnapped spine
  const auto spread = expand_blend(children, spec);
  const auto b = spread[0].geometric_bounds();
  ASSERT_TRUE(b);
  EXPECT_NEAR((b->y0 + b->y1) / 2, 100, 1e-9);
}


TEST(PaintColorDifference, StopsPairWithTheFirstOfAShorterList) {
  // Takes at least two greys, because the offsets divide by the count less one.
  auto gradient = [](std::vector<float> greys) {
    tindrel_color::GradientPaint g;
    for (std::size_t i = 0; i < greys.size(); ++i)
      g.gradient.stops.push_back(stop(float(i) / float(greys.size() - 1), Color::rgb(greys[i], greys[i], greys[i])));
    return tindrel_color::Paint{g};
  };
  const tindrel_color::Paint black = SolidPaint{Color::rgb(0, 0, 0), std::nullopt, 1.0f};
  struct Row {
    tindrel_color::Paint p, q;
    float want;
  } rows[] = {
      {gradient({0, 0.5f, 1}), black, 1.0f},              // all three stops against the one colour
      {gradient({0, 0, 0.3f}), gradient({0.1f, 0}), 0.2f},  // the third stop meets the second list's first
      {black, tindrel_color::NoPaint{}, 0.0f},
      {tindrel_color::PatternPaint{"p", {}}, black, 0.0f},
  };
  for (const auto& r : rows) {
    // The result is raised in place to the largest difference found, so it has to start at 0. In
    // the second row the pairs differ by 0.1, 0 and 0.2; pairing the third stop with the last one
    // would give 0.3.
    float e = 0.0f;
    paint_color_difference(e, r.p, r.q);
    EXPECT_FLOAT_EQ(e, r.want);
  }
}

TEST(ExpandBlend, ClosedSpineKeysWrapForward) {
  // A closed square spine 400 long; the two nodes sit on its anchors 3 and 1.
  const gp::SubPath square = gp::sub_path_from_points({{0, 0}, {100, 0}, {100, 100}, {0, 100}}, true);
  node::BlendSpec spec;
  spec.spacing = tindrel_doc::blend_spacing::Steps{1};
  spec.spine = gp::path_data_from_sub_path(square);
  spec.keyAnchors = {3, 1};
  // The boxes are centred exactly on anchors 3 and 1, so snapping leaves the spine unchanged and
  // its length stays 400.
  const auto children = refs({rect(-5, 95, 5, 105), rect(95, -5, 105, 5)});
  auto centre = [](const Node& n) {
    const auto b = n.geometric_bounds();
    return Point{(b->x0 + b->x1) / 2, (b->y0 + b->y1) / 2};
  };
  const auto out = expand_blend(children, spec);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(centre(out[0]), (Point{0, 100}));
  EXPECT_EQ(centre(out[2]), (Point{100, 0}));
  // 300 + (100 + 400 - 300) / 2 = 400: through the start point, not back via (100, 100).
  EXPECT_NEAR(centre(out[1]).x, 0, 1e-9);
  EXPECT_NEAR(centre(out[1]).y, 0, 1e-9);
  spec.keyAnchors = {3};  // wrong count: spread over the unsnapped spine, whose end wraps to its start
  const auto spread = expand_blend(children, spec);
  EXPECT_EQ(centre(spread[0]), (Point{0, 0}));
  EXPECT_EQ(centre(spread[2]), (Point{0, 0}));
}

TEST(Steps, CopiesLoseTheirMaskAndLiveShapeGroupsTakeTheNearerLook) {
  Node masked = rect(0, 0, 10, 10);
  {
    node::ExtrasEdit e(masked);
    e->mask = Box<node::OpacityMask>(node::OpacityMask{node::NodeRef::make(rect(0, 0, 1, 1))});
    e->graphic_style = 7;
  }
  std::get<kind::Path>(masked.kind).live = Box<node::LiveShape>(
      node::LiveShape{node::shape::Rectangle{10, 10, {}, {}, {}}});
  const Node group = Node::group(9, refs({rect(20, 0, 30, 10)}));
  // The masked path is put on the nearer side in both rounds, as the first node at 0.2 and as the
  // second at 0.8, so the rule is checked in either order.
  for (double x : {0.2, 0.8}) {
    const Node s = step_between(pair_nodes(x < 0.5 ? masked : group, x < 0.5 ? group : masked), x);
    ASSERT_TRUE(s.extras) << x;
    EXPECT_FALSE((*s.extras)->mask);
    EXPECT_EQ((*s.extras)->graphic_style, 7u);
    // The live rectangle describes the source shape and would no longer fit the scaled outline.
    EXPECT_FALSE(std::get<kind::Path>(s.kind).live);
  }

  Node g1 = Node::group(1, refs({rect(0, 0, 10, 10), Node::make(4, kind::Type{})}));
  g1.isolate = true;
  g1.knockout = node::KnockoutMode::on;
  const Node g2 = Node::group(2, refs({rect(50, 0, 60, 10), Node::make(5, kind::Type{})}));
  const Node s = step_between(pair_nodes(g1, g2), 0.25);
  EXPECT_EQ(s.id, 0u);
  // Isolation and knockout are switches, so they come from the nearer group, here g1 at 0.25.
  EXPECT_TRUE(s.isolate);
  EXPECT_EQ(s.knockout, node::KnockoutMode::on);
  const auto& ch = std::get<kind::Group>(s.kind).children;
  ASSERT_EQ(ch.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<kind::Path>(ch[0]->kind));
  EXPECT_TRUE(std::holds_alternative<kind::Type>(ch[1]->kind));
  EXPECT_EQ(ch[0]->id, 0u);
  EXPECT_EQ(ch[1]->id, 0u);
}

TEST(LerpProfile, FlatProfileStandsInForAMissingOne) {
  using tindrel_doc::WidthProfile;
  const WidthProfile bulge{{{0.5, 2, 2}}};
  const auto r = lerp_profile(bulge, std::nullopt, 0.5);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->points.size(), 3u);  // 0 and 1 from the flat profile, 0.5 from the bulge
  const double want[][3] = {{0, 1.5, 1.5}, {0.5, 1.5, 1.5}, {1, 1.5, 1.5}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r->points[i].position, want[i][0]);
    EXPECT_EQ(r->points[i].left, want[i][1]);
    EXPECT_EQ(r->points[i].right, want[i][2]);
  }
  const WidthProfile p{{{0, 1, 1}, {0.3, 2, 3}, {1, 1, 1}}};
  // Blending a profile with itself must return it exactly, without rounding drift at the inner
  // point.
  EXPECT_EQ(lerp_profile(p, p, 0.3), p);
  const WidthProfile near{{{0, 1, 1}, {0.3 + 5e-7, 2, 3}, {1, 1, 1}}};
  EXPECT_EQ(lerp_profile(p, near, 0.5)->points.size(), 3u);  // positions within 1e-6 merge
  EXPECT_FALSE(lerp_profile(std::nullopt, std::nullopt, 0.5));
  EXPECT_EQ(lerp_profile(WidthProfile{{{NAN, 9, 9}}}, std::nullopt, 0.5)->points.size(), 2u);  // no NaN position
}

TEST(LerpGradient, MidpointTiesAndGeometry) {
  tindrel_color::GradientPaint g1;
  g1.gradient.stops = {stop(0, Color::rgb(0, 0, 0))};
  // Midpoints this close to 0.5 count as centred, so no extra stop appears.
  for (float mid : {0.4995f, 0.5005f}) {
    tindrel_color::GradientPaint g2;
    g2.gradient.stops = {stop(0, Color::rgb(0, 0, 0)), stop(1, Color::rgb(1, 1, 1))};
    g2.gradient.stops[0].midpoint = mid;
    EXPECT_EQ(lerp_gradient(g2, g1, 0.5f)->gradient.stops.size(), 2u) << mid;
  }
  tindrel_color::GradientPaint a, b;
  a.gradient.stops = b.gradient.stops = {stop(0, Color::rgb(0, 0, 0)), stop(1, Color::rgb(1, 1, 1))};
  a.geom = tindrel_color::GradientGeom{};
  a.geom->focal = Point{2, 2};
  EXPECT_FALSE(lerp_gradient(a, b, 0.5f)->geom);  // one side without geometry
  b.geom = tindrel_color::GradientGeom{};
  b.geom->start = {10, 0};
  const auto r = lerp_gradient(a, b, 0.5f);
  ASSERT_TRUE(r->geom && r->geom->focal);
  // The side without a focal point is treated as having it at its start, so (2, 2) and (10, 0)
  // meet at (6, 1).
  EXPECT_EQ(*r->geom->focal, (Point{6, 1}));  // towards the other side's start
}

TEST(LerpAppearance, DifferentStructureBlendsTheTopLayersOnly) {
  using tindrel_doc::FillLayer;
  using tindrel_doc::StrokeLayer;
  namespace ap = tindrel_doc::appearance;
  Appearance a, b;
  a.items = {ap::new_fill_layer(SolidPaint{Color::rgb(1, 0, 0), std::nullopt, 1}), ap::new_stroke_layer(SolidPaint{}, 2)};
  b.items = {ap::new_fill_layer(SolidPaint{Color::rgb(0, 1, 0), std::nullopt, 1}),
             ap::new_fill_layer(SolidPaint{Color::rgb(0, 0, 1), std::nullopt, 1}), ap::new_stroke_layer(SolidPaint{}, 4)};
  // The layer lists do not line up, so the nearer one supplies the structure: two layers at 0.25
  // and three at 0.75. Within it the topmost fill and the topmost stroke are mixed with their
  // counterparts; the width here is 2 + 0.25 * 2 = 2.5.
  const Appearance lo = lerp_appearance(a, b, 0.25);
  ASSERT_EQ(lo.items.size(), 2u);
  EXPECT_EQ(std::get<StrokeLayer>(lo.items[1]).width, 2.5);
  const Appearance hi = lerp_appearance(a, b, 0.75);
  ASSERT_EQ(hi.items.size(), 3u);
  EXPECT_TRUE(tindrel_doc::paint_eq(std::get<FillLayer>(hi.items[0]).paint, std::get<FillLayer>(b.items[0]).paint));  // the nearer's own
  EXPECT_TRUE(tindrel_doc::paint_eq(std::get<FillLayer>(hi.items[1]).paint,
                           lerp_paint(std::get<FillLayer>(a.items[0]).paint, std::get<FillLayer>(b.items[1]).paint, 0.75f)));
  EXPECT_EQ(std::get<StrokeLayer>(hi.items[2]).width, 3.5);
}

}  // namespace
