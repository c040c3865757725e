// The importer's shared geometry and the warnings of one import.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/affinity/context.hpp"
#include "engine/affinity/geometry.hpp"

namespace af = tindrel_affinity;

TEST(AffinityGeometry, Compose) {
  af::Affine move{1, 0, 0, 1, 5, 0}, scale{2, 0, 0, 2, 0, 0};
  // The first argument is applied first: (1, 1) moves to (6, 1) and then doubles to (12, 2).
  // Swapping the arguments would give (7, 2).
  EXPECT_EQ(af::compose_affine(move, scale).apply({1, 1}), (af::Point{12, 2}));
  // A parent translation with the object's own scale: the scale goes first.
  EXPECT_EQ(af::object_transform(move, scale).apply({1, 1}), (af::Point{7, 2}));
  af::Affine shear{1, 0.5, 0.25, 1, 3, 4};
  af::Point p{2, -1};
  // Exact comparison works because all these values are exact in binary, so neither way of
  // computing rounds.
  EXPECT_EQ(af::compose_affine(shear, scale).apply(p), scale.apply(shear.apply(p)));
}

TEST(AffinityGeometry, Cubics) {
  std::vector<af::CurveNode> nodes(3);
  nodes[0].pos = {0, 0};
  nodes[1].pos = {10, 0};
  nodes[2].pos = {10, 10};
  EXPECT_EQ(af::nodes_to_cubics(nodes),
            (std::vector<af::CubicSegment>{{{0, 0}, {10, 0}, {10, 0}}, {{10, 0}, {10, 10}, {10, 10}}}));
  // A segment takes the out handle of its first node and the in handle of its second; without them
  // the control points are the nodes themselves, as above. Three nodes give two segments, and one
  // node gives none.
  nodes[0].out = af::Point{1, 1};
  nodes[1].in = af::Point{9, 1};
  nodes[1].out = af::Point{11, 1};
  nodes[2].in = af::Point{11, 9};
  auto segs = af::nodes_to_cubics(nodes);
  EXPECT_EQ(segs[0], (af::CubicSegment{{1, 1}, {9, 1}, {10, 0}}));
  EXPECT_EQ(segs[1], (af::CubicSegment{{11, 1}, {11, 9}, {10, 10}}));
  EXPECT_TRUE(af::nodes_to_cubics(std::span(nodes).first(1)).empty());

  af::Affine t{2, 0, 0, 2, 1, 0};
  std::vector<af::Subpath> sp = {{segs, {0, 0}, 1}};
  auto moved = af::transform_subpaths(sp, t);
  EXPECT_EQ(moved[0].start, (af::Point{1, 0}));
  EXPECT_EQ(moved[0].closed, 1);
  // Each point maps to (2x + 1, 2y), handles included: (9, 1) becomes (19, 2).
  EXPECT_EQ(moved[0].segments[0], (af::CubicSegment{{3, 2}, {19, 2}, {21, 0}}));
}

TEST(AffinityGeometry, SlicesWidthsSamples) {
  // Slices 0 to 2 are laid side by side, each starting where the one before ends; an empty range
  // gives no rectangles.
  EXPECT_EQ(af::slice_rects(0, 3, 0, 100, 0, 50),
            (std::vector<af::Rect>{{0, 0, 100, 50}, {100, 0, 200, 50}, {200, 0, 300, 50}}));
  EXPECT_TRUE(af::slice_rects(2, 2, 0, 1, 0, 1).empty());

  std::vector<af::CurveNode> nodes(2);
  nodes[0].key = 4;
  nodes[0].pos = {1, 2};
  nodes[1].key = 5;
  // The largest width for a key wins, whatever the order: 3.0 for key 4, with the NaN ignored. The
  // -1 for key 5 is raised to 0.
  std::vector<std::pair<std::int64_t, double>> pairs = {{4, 1.5}, {4, 3.0}, {4, NAN}, {4, 2.0}, {5, -1}};
  auto w = af::node_widths(nodes, pairs);
  EXPECT_EQ(w[0].x, 1);
  EXPECT_EQ(w[0].y, 2);
  EXPECT_EQ(w[0].w, 3.0);
  EXPECT_EQ(w[1].w, 0.0);

  std::vector<std::uint8_t> plane(7);
  // Sample 3 of two bytes covers bytes 6 and 7, but this plane ends after byte 6. The missing high
  // byte counts as 0, which leaves 0x42 of 65535. Samples wholly past the end are 0.
  plane[6] = 0x42;
  std::vector<std::uint8_t> bytes = {0, 255, 51};
  std::vector<std::span<const std::uint8_t>> planes = {plane, bytes};
  auto s = af::sample_channels(planes, 2, 3);
  EXPECT_EQ(s[0], 0x42 / 65535.0);
  EXPECT_EQ(s[1], 0.0);
  EXPECT_EQ(af::sample_channels(planes, 1, 2)[1], 51 / 255.0);
  EXPECT_EQ(af::sample_channels(planes, 1, 9)[1], 0.0);
}

TEST(AffinityWarnings, CountedAndSorted) {
  af::ObjectGraph g;
  af::Container c;
  af::ConvertContext ctx(g, c);
  EXPECT_EQ(ctx.dpi, 72.0);
  EXPECT_EQ(ctx.layer_count, 0u);
  for (int i = 0; i < 3; ++i) af::push_warning(ctx, "a layer that contains itself");
  af::push_warning_owned(ctx, "an unknown kind of page");
  af::push_warning(ctx, "Zebra");
  af::push_warning(ctx, "zebra");
  af::push_warning(ctx, "a layer");
  // Equal texts are merged and show their count only when it is above one. The order is by byte
  // value, so "Zebra" comes before every lower-case text and "zebra" last.
  EXPECT_EQ(af::finish_warnings(ctx.warnings),
            (std::vector<std::string>{"Zebra", "a layer", "a layer that contains itself (3\u00D7)",
                                      "an unknown kind of page", "zebra"}));
  bool warned = true;
  af::push_warning_once(warned, ctx, "once");
  EXPECT_FALSE(ctx.warnings.contains("once"));
  // The flag belongs to the caller: while it is true nothing is recorded, and the first warning
  // sets it, so the second call adds nothing and the count stays 1.
  warned = false;
  af::push_warning_once(warned, ctx, "once");
  af::push_warning_once(warned, ctx, "once");
  EXPECT_TRUE(warned);
  EXPECT_EQ(ctx.warnings.at("once"), 1u);
  EXPECT_TRUE(af::finish_warnings({}).empty());
}

TEST(AffinityWarnings, ErrorDisplay) {
  EXPECT_EQ(af::safety_limit("too many layers").fmt(), "Affinity file exceeds a safety limit: too many layers");
}
