#include "tracer/scrivet-cli/emit.hpp"

#include <gtest/gtest.h>

#include "common/env.hpp"
#include "tests/common/own_process.hpp"
#include "tracer/scrivet-cli/harmonize.hpp"
#include "tracer/scrivet-cli/seams.hpp"

namespace scrivet_cli::emit {
namespace {

using pathdata::Line;

TracedPath square(double x, double y, double s) {
  return TracedPath{{x, y}, {Line{{x + s, y}}, Line{{x + s, y + s}}, Line{{x, y + s}}, Line{{x, y}}}, true};
}

TEST(EmitSvg, NoFacesGivesBareRoot) {
  EmitInput in;
  in.width = 100;
  in.height = 50;
  EXPECT_EQ(emit_svg(in),
            "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-0.5 -0.5 100 50\" width=\"100\" height=\"50\"></svg>");
}

TEST(EmitSvg, NestedFacesGroupedWithIdsAndPaints) {
  TL_TEST_IN_OWN_PROCESS();
  EmitInput in;
  in.width = 20;
  in.height = 20;
  in.edge_paths = {square(-0.5, -0.5, 20), square(5, 5, 4)};
  in.region_rings = {{{{0, false}}, {{1, false}}}, {{{1, false}}}};
  in.fills = {FaceFill::flat_colour({1, 1, 1}), FaceFill::flat_colour({1, 0, 0})};
  tl::env::ScopedOverride dec("SCRIVET_EMIT_DECIMALS", "0");
  tl::env::ScopedOverride under("SCRIVET_UNDERLAP", "0");
  EXPECT_EQ(emit_svg(in),
            "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-0.5 -0.5 20 20\" width=\"20\" height=\"20\">"
            "<g id=\"white-1-group\"><path id=\"white-1\" d=\"M-0,-0L20,-0L20,20L-0,20L-0,-0Z\" fill=\"#ffffff\" "
            "fill-rule=\"evenodd\"/><path id=\"orange-1\" d=\"M5,5L9,5L9,9L5,9L5,5Z\" fill=\"#ff0000\" "
            "fill-rule=\"evenodd\"/></g></svg>");
}

// Siblings are painted largest outer area first, equal areas in face order; a translucent layer whose
// outline writes nothing has no element and the next layer keeps its own number.
TEST(EmitSvg, SiblingOrderAndLayerNumbers) {
  struct Row {
    double side1, side2;
    bool red_first;
  };
  for (const Row row : {Row{4, 4, true}, Row{3, 4, false}, Row{4, 3, true}}) {
    EmitInput in;
    in.width = 20;
    in.height = 20;
    in.edge_paths = {square(-0.5, -0.5, 20), square(2, 2, row.side1), square(12, 2, row.side2)};
    in.region_rings = {{{{0, false}}, {{1, false}}, {{2, false}}}, {{{1, false}}}, {{{2, false}}}};
    in.fills = {FaceFill::flat_colour({1, 1, 1}), FaceFill::flat_colour({1, 0, 0}), FaceFill::flat_colour({0, 0, 1})};
    alpha::TranslucentLayers layers;
    layers.layers = {alpha::TranslucentLayer{{1}, 0, {0, 1, 0}, 0.5f}, alpha::TranslucentLayer{{2}, 0, {0, 0, 0}, 0.25f}};
    in.layer_set = LayerSet{layers, {{}, {{{2, false}}}}};
    const std::string svg = emit_svg(in);
    const auto red = svg.find("fill=\"#ff0000\""), blue = svg.find("fill=\"#0000ff\"");
    ASSERT_NE(red, std::string::npos);
    ASSERT_NE(blue, std::string::npos);
    EXPECT_EQ(red < blue, row.red_first) << row.side1 << " " << row.side2;
    EXPECT_EQ(svg.find("id=\"layer-0\""), std::string::npos);
    EXPECT_NE(svg.find("<path id=\"layer-1\" d=\"M12"), std::string::npos);
    EXPECT_NE(svg.find("fill=\"#000000\" fill-opacity=\"0.250\" fill-rule=\"evenodd\"/></svg>"), std::string::npos);
  }
}

// Siblings of one flat paint are one path holding each one's path data, as its own element would.
TEST(EmitSvg, SiblingsOfOnePaintShareOnePath) {
  TL_TEST_IN_OWN_PROCESS();
  EmitInput in;
  in.width = 20;
  in.height = 20;
  in.edge_paths = {square(-0.5, -0.5, 20), square(2, 2, 4), square(12, 2, 3)};
  in.region_rings = {{{{0, false}}, {{1, false}}, {{2, false}}}, {{{1, false}}}, {{{2, false}}}};
  in.fills = {FaceFill::flat_colour({1, 1, 1}), FaceFill::flat_colour({1, 0, 0}), FaceFill::flat_colour({1, 0, 0})};
  tl::env::ScopedOverride dec("SCRIVET_EMIT_DECIMALS", "0");
  tl::env::ScopedOverride under("SCRIVET_UNDERLAP", "0");
  const std::string svg = emit_svg(in);
  EXPECT_NE(svg.find("fill=\"#ffffff\" fill-rule=\"evenodd\"/><path id=\"orange-1\" "
                     "d=\"M2,2L6,2L6,6L2,6L2,2ZM12,2L15,2L15,5L12,5L12,2Z\" fill=\"#ff0000\" fill-rule=\"evenodd\"/></g>"),
            std::string::npos)
      << svg;
}

TEST(Primitives, PathDataAndElements) {
  EXPECT_EQ(primitive_path_data(Circle{10, 5, 5}, 2),
            "M-5.00,5.00A9.99,9.99 0 1 0 15.00,5.00A9.99,9.99 0 1 0 -5.00,5.00Z");
  EXPECT_EQ(primitive_path_data(Circle{0.001, 1, 1}, 2),
            "M1.00,1.00A0.01,0.01 0 1 0 1.00,1.00A0.01,0.01 0 1 0 1.00,1.00Z");  // t/2 = 0.005 -> "0.01"
  EXPECT_EQ(primitive_element(Ellipse{3, 2, 0.0000001, 1, 1}, "#000000", "", 2),
            "<ellipse cx=\"1.00\" cy=\"1.00\" rx=\"3.00\" ry=\"2.00\" fill=\"#000000\"/>");
  EXPECT_NE(primitive_element(Ellipse{3, 2, 0.5, 1, 1}, "#000000", "", 2).find("transform=\"rotate(28.65 1.00 1.00)\""),
            std::string::npos);
  EXPECT_EQ(primitive_path_data(RoundRect{0, 0, 4, 2, 0.00005}, 0), "M0,0L4,0L4,2L0,2Z");
  EXPECT_EQ(primitive_element(RoundRect{0, 0, 4, 2, 0.00005}, "#ffffff", "", 0),
            "<rect x=\"0\" y=\"0\" width=\"4\" height=\"2\" fill=\"#ffffff\"/>");
  EXPECT_EQ(primitive_path_data(RoundRect{0, 0, 10, 2, 3}, 0),
            "M1,0L9,0A1,1 0 0 1 10,1L10,1A1,1 0 0 1 9,2L1,2A1,1 0 0 1 0,1L0,1A1,1 0 0 1 1,0Z");
  EXPECT_EQ(primitive_element(RoundRect{0, 0, 10, 2, 3}, "#ffffff", "", 0),
            "<rect x=\"0\" y=\"0\" width=\"10\" height=\"2\" rx=\"3\" fill=\"#ffffff\"/>");
}

TEST(Primitives, StrokeBetween) {
  auto s = stroke_between(Primitive{Circle{10, 0, 0}}, Primitive{Circle{8, 0, 0}});
  ASSERT_TRUE(s);
  EXPECT_DOUBLE_EQ(std::get<Circle>(s->shape).r, 9.0);
  EXPECT_DOUBLE_EQ(s->stroke_width, 2.0);
  EXPECT_FALSE(stroke_between(Primitive{Circle{10, 0, 0}}, Primitive{Circle{8, 0.3, 0}}));
  EXPECT_FALSE(stroke_between(Primitive{Circle{8, 0, 0}}, Primitive{Circle{10, 0, 0}}));
  EXPECT_FALSE(stroke_between(Primitive{RoundRect{0, 0, 20, 20, 0}}, Primitive{RoundRect{2, 2, 16, 15.7, 0}}));
  auto r = stroke_between(Primitive{RoundRect{0, 0, 20, 20, 0}}, Primitive{RoundRect{2, 2, 16, 15.9, 0}});
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->stroke_width, 2.025, 1e-12);
}

TEST(Paints, IdsCountUndrawnFacesToo) {
  std::vector<FaceFill> fills = {FaceFill::flat_colour({1, 0, 0}), FaceFill::flat_colour({1, 0, 0}),
                                 FaceFill::flat_colour({1, 0, 0}), FaceFill::flat_colour({0.5, 0.5, 0.5})};
  auto ids = element_ids(fills, {}, {}, 5);
  // Pure sRGB red sits at an OKLab hue of about 29 degrees: the table names it orange.
  EXPECT_EQ(ids, (std::vector<std::string>{"orange-1", "orange-2", "orange-3", "grey-1", "shape-1"}));
  EXPECT_EQ(colour_name({0.8f, 0.1f, 0.3f}), "red");
  EXPECT_EQ(colour_name({0.3f, 0.05f, 0.05f}), "brown");
}

TEST(Paints, OpaqueFlatFaceWrittenAsTheGradientWriterWritesItsColour) {
  // 0.503921568 x 255 is 128.49999994: the exact product rounds down, the float product to 128.5 and up.
  EmitInput in;
  in.region_rings.resize(2);
  in.fills = {FaceFill::flat_colour({0.503921568f, 0.0f, 1.0f}), FaceFill::flat_colour({0.503921568f, 0.0f, 1.0f})};
  EXPECT_EQ(face_paint(0, in, {1.0f}, {std::nullopt, std::nullopt}).second, "#8000ff");
  // Translucent, it is un-premultiplied and written by hex_string as the palette colours are.
  in.matte = {0.503921568f, 0.0f, 1.0f};
  EXPECT_EQ(face_paint(1, in, {1.0f, 0.5f}, {std::nullopt, std::nullopt}).second, "#8100ff");
}

TEST(Paints, TranslucentFlatFaceUnpremultipliedFromMatte) {
  EmitInput in;
  in.region_rings.resize(1);
  in.fills = {FaceFill::flat_colour({0.75f, 0.75f, 0.75f})};
  auto [defs, paint] = face_paint(0, in, {0.5f}, {std::nullopt});
  EXPECT_EQ(defs, "");
  EXPECT_EQ(paint, "#808080");
  EXPECT_EQ(opacity_attributes({}, {0.5f, 1.0f, 0.0004f}, 4),
            (std::vector<std::string>{" fill-opacity=\"0.500\"", "", " fill-opacity=\"0.000\"", ""}));
}

TEST(Visibility, WhiteCounterKnockedOutOfLetter) {
  // White background (face 0), black letter (face 1) with a white counter (face 2).
  EmitInput in;
  in.width = 20;
  in.height = 20;
  in.no_background = true;
  in.edge_paths = {square(-0.5, -0.5, 20), square(4, 4, 10), square(7, 7, 4)};
  in.region_rings = {{{{0, false}}, {{1, false}}}, {{{1, false}}, {{2, false}}}, {{{2, false}}}};
  in.fills = {FaceFill::flat_colour({1, 1, 1}), FaceFill::flat_colour({0, 0, 0}), FaceFill::flat_colour({0.99f, 1, 1})};
  const auto nest = rings::face_nesting(in.region_rings, in.edge_paths);
  ASSERT_EQ(nest.parent[2], std::optional<std::size_t>(1));
  auto vis = region_visibility(in, nest);
  EXPECT_EQ(vis.dropped, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(vis.extra_holes[1], (std::vector<std::size_t>{2}));
  in.fills[2] = FaceFill::flat_colour({0.975f, 1, 1});
  EXPECT_EQ(region_visibility(in, nest).dropped, (std::vector<bool>{true, false, false}));
}

// Clear and translucent faces: the table of the visibility rules, one row per case. Face 2 sits in
// face 1, which sits in face 0; "outside" moves face 0's outline away (the walk fails there, face 1
// already passed) or face 2's probes out of face 1 (the walk fails at once).
TEST(Visibility, ClearAndTranslucentFacesByWalkAndSettings) {
  enum Walk { Inside, OutsideAfterOne, OutsideAtOnce };
  struct Row {
    const char* name;
    bool clear;
    Walk walk;
    bool cutout, native;
    bool dropped;
    std::vector<std::size_t> holes0, holes1;
    float opacity;
  };
  const Row rows[] = {
      {"clear inside, knock-out", true, Inside, true, false, true, {2}, {2}, 0.5f},
      {"clear inside, no knock-out", true, Inside, false, false, false, {}, {}, 0.5f},
      {"clear outside, native", true, OutsideAfterOne, false, true, true, {}, {2}, 0.5f},
      {"clear outside at once, native", true, OutsideAtOnce, false, true, true, {}, {}, 0.5f},
      {"clear outside, not native", true, OutsideAfterOne, true, false, false, {}, {}, 0.5f},
      {"translucent inside, knock-out", false, Inside, true, false, false, {2}, {2}, 0.5f},
      {"translucent inside, no knock-out", false, Inside, false, true, false, {}, {}, 1.0f},
      {"translucent outside, knock-out, chain", false, OutsideAfterOne, true, false, false, {}, {}, 1.0f},
      {"translucent outside, knock-out, no chain", false, OutsideAtOnce, true, false, false, {}, {}, 0.5f},
      {"translucent outside, no knock-out", false, OutsideAtOnce, false, false, false, {}, {}, 1.0f},
  };
  for (const Row& row : rows) {
    EmitInput in;
    in.width = 20;
    in.height = 20;
    in.edge_paths = {square(-0.5, -0.5, 20), square(4, 4, 10), square(7, 7, 4)};
    in.region_rings = {{{{0, false}}, {{1, false}}}, {{{1, false}}, {{2, false}}}, {{{2, false}}}};
    in.fills = {FaceFill::flat_colour({1, 1, 1}), FaceFill::flat_colour({0, 0, 0}), FaceFill::flat_colour({1, 0, 0})};
    in.clear = {false, false, row.clear};
    in.opacities = {1.0f, 1.0f, 0.5f};
    in.cutout = row.cutout;
    in.native_alpha = row.native;
    auto nest = rings::face_nesting(in.region_rings, in.edge_paths);
    ASSERT_EQ(nest.parent[2], std::optional<std::size_t>(1));
    ASSERT_EQ(nest.parent[1], std::optional<std::size_t>(0));
    if (row.walk == OutsideAfterOne) nest.polygons[0][0] = {{100, 100}, {101, 100}, {101, 101}, {100, 101}};
    if (row.walk == OutsideAtOnce)
      for (auto& p : nest.ring_probes[2][0].probes) p = {30, 30};
    const auto vis = region_visibility(in, nest);
    EXPECT_EQ(vis.dropped[2], row.dropped) << row.name;
    EXPECT_EQ(vis.extra_holes[0], row.holes0) << row.name;
    EXPECT_EQ(vis.extra_holes[1], row.holes1) << row.name;
    EXPECT_EQ(vis.opacity[2], row.opacity) << row.name;
  }
  // A translucent face at the top level with knock-out on keeps its opacity and cuts nothing.
  EmitInput top;
  top.edge_paths = {square(0, 0, 10)};
  top.region_rings = {{{{0, false}}}};
  top.opacities = {0.5f};
  top.cutout = true;
  const auto vis = region_visibility(top, rings::face_nesting(top.region_rings, top.edge_paths));
  EXPECT_EQ(vis.opacity[0], 0.5f);
  EXPECT_FALSE(vis.dropped[0]);
}

TEST(Visibility, PruneKeepsOuterOfNestedHoles) {
  std::vector<std::optional<std::size_t>> parent = {std::nullopt, 0, 1, 0};
  std::vector<std::size_t> holes = {2, 1, 3, 1};
  prune_holes(0, holes, parent);
  EXPECT_EQ(holes, (std::vector<std::size_t>{1, 3}));
}

TEST(Harmonize, MatrixTextKeepsNegativeZero) {
  EXPECT_EQ(harmonize::matrix_attribute({0.5, -0.0, -0.0, 0.5, 3, 4}),
            "matrix(0.5000 -0.0000 -0.0000 0.5000 3.0000 4.0000)");
  auto s = harmonize::transform_segment({-1, 0, 0, 1, 0, 0}, pathdata::Arc{2, 2, 0, false, true, {1, 1}});
  EXPECT_EQ(s, (Segment{pathdata::Arc{2, 2, 0, false, false, {-1, 1}}}));
}

TEST(Harmonize, RepeatedSquaresShareOneMark) {
  // Two equal squares (side 10, centroids (5, 5) and (25, 5)): one group; the member matrices scale by
  // 1/e = 0.1 and keep negative zeros off the diagonal.
  const std::vector<TracedPath> edges = {square(0, 0, 10), square(20, 0, 10)};
  const std::vector<std::vector<Ring>> rings = {{{{0, false}}}, {{{1, false}}}};
  const FacePolygons polys = {{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}}, {{{20, 0}, {30, 0}, {30, 10}, {20, 10}}}};
  const OuterLists outer = {{0}, {0}};
  const std::vector<std::vector<std::size_t>> holes = {{}, {}};
  auto symbols = harmonize::harmonize_marks(rings, edges, {}, polys, outer, holes, {}, 0.9, true, 2);
  ASSERT_EQ(symbols.reuse.size(), 2u);
  EXPECT_EQ(symbols.reuse.at(0).target, "glyph_0");
  EXPECT_EQ(symbols.reuse.at(0).transform, "matrix(0.1000 -0.0000 -0.0000 0.1000 -5.0000 -5.0000)");
  EXPECT_EQ(symbols.reuse.at(1).transform, "matrix(0.1000 -0.0000 -0.0000 0.1000 15.0000 -5.0000)");
  EXPECT_EQ(symbols.defs.rfind("<path id=\"glyph_0\" d=\"M50", 0), 0u);
  // Settling needs the consensus to be cheaper than a mark's own outline; equal costs keep both.
  auto settled = harmonize::harmonize_marks(rings, edges, {}, polys, outer, holes, {}, 0.9, false, 2);
  EXPECT_TRUE(settled.settled.empty());
  EXPECT_TRUE(settled.defs.empty());
}

// Glyph numbers count every group, skipped ones too; a dropped face, a lone primitive and a face that is
// cut out of another are never candidates.
TEST(Harmonize, GlyphNumbersAndCandidates) {
  const TracedPath triangle{{40, 0}, {Line{{50, 0}}, Line{{40, 10}}, Line{{40, 0}}}, true};
  const std::vector<TracedPath> edges = {triangle, square(0, 0, 10), square(20, 0, 10), square(60, 0, 10),
                                         square(80, 0, 10), square(100, 0, 10)};
  std::vector<std::vector<Ring>> rings;
  FacePolygons polys;
  for (std::size_t e = 0; e < edges.size(); ++e) {
    rings.push_back({{{e, false}}});
    polys.push_back({pathdata::flatten_ring({{e, false}}, edges)});
  }
  const OuterLists outer(edges.size(), {0});
  // Face 3 is dropped, face 4 is a lone circle primitive, face 5 is cut out of face 3.
  const std::vector<std::vector<std::size_t>> holes = {{}, {}, {}, {5}, {}, {}};
  const std::vector<bool> dropped = {false, false, false, true, false, false};
  emit::Primitives prims(edges.size());
  prims[4] = Primitive{Circle{5, 85, 5}};
  auto symbols = harmonize::harmonize_marks(rings, edges, prims, polys, outer, holes, dropped, 0.9, true, 2);
  EXPECT_EQ(symbols.reuse.size(), 2u);
  ASSERT_TRUE(symbols.reuse.contains(1));
  ASSERT_TRUE(symbols.reuse.contains(2));
  EXPECT_EQ(symbols.reuse.at(1).target, "glyph_1");  // group 0, the lone triangle, was skipped
  EXPECT_EQ(symbols.defs.find("glyph_0"), std::string::npos);
  EXPECT_EQ(symbols.defs.rfind("<path id=\"glyph_1\" d=\"M", 0), 0u);
}

TEST(Seams, ZeroUnderlapGivesNothing) {
  const auto none = seams::underlap_seams({}, {}, {}, {}, {}, {}, {}, nullptr, nullptr, 0.0);
  EXPECT_TRUE(none.empty());
}

// Faces: 0 plain; 1 not written; 2 settled by harmonising, with an opacity attribute; 3 an outline
// element; 4 with an alpha paint; 5 past every list.
TEST(Seams, WhichFacesMayExtendAndCover) {
  const std::vector<std::optional<std::size_t>> serial = {0, std::nullopt, 1, 2, 3};
  const SettledPaths settled = {{2, "M0,0Z"}};
  const StrokeElements strokes = {{3, "<circle/>"}};
  const std::vector<std::string> attrs = {"", "", " fill-opacity=\"0.500\"", "", ""};
  std::vector<std::optional<AlphaPaint>> paints(5);
  paints[4] = AlphaPaint{};
  EXPECT_EQ(may_extend(serial, settled, {}, strokes, 6), (std::vector<bool>{true, false, false, false, true, false}));
  EXPECT_EQ(may_cover(serial, attrs, paints, {}, 6), (std::vector<bool>{true, false, false, true, false, false}));
}

TEST(Seams, LongStraightRunSplitOnceAtTwelveD) {
  // Neighbour occupies y < 0 (a big square above); the run walks the line y = 0 with the inside below.
  FacePolygons polys = {{{{-100, -100}, {100, -100}, {100, 0}, {-100, 0}}}};
  OuterLists outer = {{0}};
  seams::Neighbour nb{0, polys, outer};
  const double d = 0.5;
  TracedPath run{{0, 0}, {Line{{40 * d, 0}}}, false};
  // Ring orientation: outward normal s·(t.y, −t.x) must point to y < 0 for t = (1, 0): s = 1.
  auto res = seams::offset_run({run}, d, true, 1.0, nb, {});
  ASSERT_TRUE(res);  // split once, 12·d before its end; the new inner node moves into the neighbour
  ASSERT_EQ((*res)[0].segments.size(), 2u);
  EXPECT_EQ((*res)[0].segments[0].end(), (Point{28 * d, -d}));
  EXPECT_EQ((*res)[0].segments[1].end(), (Point{40 * d, 0}));
  EXPECT_FALSE(seams::offset_run({TracedPath{{0, 0}, {Line{{30 * d, 0}}}, false}}, d, true, 1.0, nb, {}));
  TracedPath two{{0, 0}, {Line{{40 * d, 0}}, Line{{80 * d, 0}}}, false};
  auto moved = seams::offset_run({two}, d, true, 1.0, nb, {});
  ASSERT_TRUE(moved);
  const auto& segs = (*moved)[0].segments;
  EXPECT_EQ((*moved)[0].start, (Point{0, 0}));
  EXPECT_EQ(segs.back().end(), (Point{80 * d, 0}));
  ASSERT_EQ(segs.size(), 4u);
  EXPECT_EQ(segs[0].end(), (Point{12 * d, -d}));
  EXPECT_NEAR(segs[1].end().y, -d, 1e-12);
}

// Between fixed ends a cubic moves both inner control points by 4/3 of the offset (its mid point by the
// offset itself) and a minor circular arc's sagitta grows by the offset; one whose sagitta would reach
// half its chord stays, and the attempt then fails.
TEST(Seams, FixedEndsBulgeCubicsAndArcs) {
  FacePolygons polys = {{{{-100, -100}, {100, -100}, {100, 0}, {-100, 0}}}};
  OuterLists outer = {{0}};
  seams::Neighbour nb{0, polys, outer};
  const std::vector<Point> own = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const double d = 0.5;
  const TracedPath cubic{{0, 0}, {pathdata::Cubic{{10.0 / 3, 0}, {20.0 / 3, 0}, {10, 0}}}, false};
  const auto moved = seams::offset_run({cubic}, d, true, 1.0, nb, own);
  ASSERT_TRUE(moved);
  const auto& c = std::get<pathdata::Cubic>((*moved)[0].segments.at(0));
  EXPECT_NEAR(c.c1.y, -4.0 / 3 * d, 1e-12);
  EXPECT_NEAR(c.c2.y, -4.0 / 3 * d, 1e-12);
  EXPECT_EQ(c.end, (Point{10, 0}));
  EXPECT_NEAR((*moved)[0].segments[0].point_at({0, 0}, 0.5).y, -d, 1e-12);

  struct Row {
    double radius;
    bool moves;
  };
  for (const Row row : {Row{10, true}, Row{5.01, false}}) {
    // The sweep flag whose arc bulges into the neighbour (y < 0).
    pathdata::Arc arc{row.radius, row.radius, 0, false, false, {10, 0}};
    if (Segment{arc}.point_at({0, 0}, 0.5).y > 0) arc.sweep = true;
    const double h = -Segment{arc}.point_at({0, 0}, 0.5).y;
    const auto res = seams::offset_run({TracedPath{{0, 0}, {arc}, false}}, d, true, 1.0, nb, own);
    ASSERT_EQ(res.has_value(), row.moves) << row.radius;
    if (!res) continue;
    const auto& seg = (*res)[0].segments.at(0);
    ASSERT_TRUE(std::holds_alternative<pathdata::Arc>(seg));
    EXPECT_EQ(seg.end(), (Point{10, 0}));
    EXPECT_NEAR(-seg.point_at({0, 0}, 0.5).y, h + d, 1e-9) << row.radius;
  }
}

TEST(Seams, ShortRampsMoveAShortStraightRun) {
  // Same neighbour above y = 0. Between fixed ends a short line cannot move; short ramps split it a
  // quarter of its length from each end (at most 12·d) and the middle dips under by d.
  FacePolygons polys = {{{{-100, -100}, {100, -100}, {100, 0}, {-100, 0}}}};
  OuterLists outer = {{0}};
  seams::Neighbour nb{0, polys, outer};
  const double d = 0.5;
  struct Row {
    double length;
    bool moves;
    double ramp;
  };
  for (const Row& r : {Row{30 * d, true, 7.5 * d}, Row{8 * d, true, 2 * d}, Row{4 * d, true, d}, Row{3.9 * d, false, 0}}) {
    const TracedPath run{{0, 0}, {Line{{r.length, 0}}}, false};
    EXPECT_FALSE(seams::offset_run({run}, d, true, 1.0, nb, {})) << r.length;
    auto res = seams::offset_run({run}, d, true, 1.0, nb, {}, true);
    ASSERT_EQ(res.has_value(), r.moves) << r.length;
    if (!res) continue;
    const auto& segs = (*res)[0].segments;
    ASSERT_EQ(segs.size(), 3u) << r.length;
    EXPECT_EQ((*res)[0].start, (Point{0, 0}));
    EXPECT_NEAR(segs[0].end().x, r.ramp, 1e-12);
    EXPECT_EQ(segs[0].end().y, -d);
    EXPECT_NEAR(segs[1].end().x, r.length - r.ramp, 1e-12);
    EXPECT_EQ(segs[1].end().y, -d);
    EXPECT_EQ(segs[2].end(), (Point{r.length, 0}));
  }
}

// With every probe inside the neighbour, each inner node moves by d·w, the miter w being the sum of the
// two outward normals divided by max(1 + n_in·n_out, 0.5), and a long end line's ramp node lies at
// b + (a − b)·R/L: both formed as written, to the last bit.
TEST(Seams, NodeOffsetsAndRampNodesAsWritten) {
  FacePolygons polys = {{{{-1000, -1000}, {1000, -1000}, {1000, 1000}, {-1000, 1000}}}};
  OuterLists outer = {{0}};
  seams::Neighbour nb{0, polys, outer};
  auto outward = [](Point t) { return Point{t.y, -t.x}; };
  auto unit = [](Point v) {
    const double l = std::hypot(v.x, v.y);
    return Point{v.x / l, v.y / l};
  };
  // Corners turning by 7° steps either way, at two distances.
  for (int i = 1; i <= 24; ++i) {
    const double d = i % 2 ? 0.3 : 0.7, turn = (i - 12.5) * 7 * M_PI / 180;
    const Point n1{3, 0}, n2{3 + 3.1 * std::cos(turn), 3.1 * std::sin(turn)};
    const TracedPath run{{0, 0}, {Line{n1}, Line{n2}, Line{{n2.x + 2.3, n2.y + 0.4}}}, false};
    const auto res = seams::offset_run({run}, d, true, 1.0, nb, {});
    ASSERT_TRUE(res);
    const auto& segs = (*res)[0].segments;
    ASSERT_EQ(segs.size(), 3u);
    const Point nodes[4] = {run.start, n1, n2, run.segments[2].end()};
    for (int k = 1; k <= 2; ++k) {
      const Point n_in = outward(unit(nodes[k] - nodes[k - 1]));
      const Point n_out = outward(unit(nodes[k + 1] - nodes[k]));
      const double m = std::max(1.0 + (n_in.x * n_out.x + n_in.y * n_out.y), 0.5);
      const Point w{(n_in.x + n_out.x) / m, (n_in.y + n_out.y) / m};
      EXPECT_EQ(segs[k - 1].end(), (nodes[k] + Point{d * w.x, d * w.y})) << i << " node " << k;
    }
  }
  for (const double d : {0.3, 0.7, 0.9, 1.1}) {
    const Point a{0, 0}, b{51 * d + 0.13, 3.1 * d};
    const auto res = seams::offset_run({TracedPath{a, {Line{b}}, false}}, d, true, 1.0, nb, {});
    ASSERT_TRUE(res);
    const auto& segs = (*res)[0].segments;
    ASSERT_EQ(segs.size(), 3u);
    const double L = std::hypot(b.x - a.x, b.y - a.y), R = 12 * d;
    const Point n = outward(Point{(b.x - a.x) / L, (b.y - a.y) / L});
    // The inner nodes of a straight line move by d·n exactly: w = 2n / 2.
    const Point last{b.x + (a.x - b.x) * R / L, b.y + (a.y - b.y) * R / L};
    const Point first{a.x + (last.x - a.x) * R / std::hypot(last.x - a.x, last.y - a.y),
                      a.y + (last.y - a.y) * R / std::hypot(last.x - a.x, last.y - a.y)};
    EXPECT_EQ(segs[0].end(), (first + Point{d * n.x, d * n.y})) << d;
    EXPECT_EQ(segs[1].end(), (last + Point{d * n.x, d * n.y})) << d;
  }
}

// A cubic between moving ends whose end arms are not parallel takes the miter form: its control points
// move by δ·(n_a + n_b) / max(1 + n_a·n_b, 0.5) and the same for n_b, n_c.
TEST(Seams, MovingEndsCubicMiterAsWritten) {
  FacePolygons polys = {{{{-1000, -1000}, {1000, -1000}, {1000, 1000}, {-1000, 1000}}}};
  OuterLists outer = {{0}};
  seams::Neighbour nb{0, polys, outer};
  auto normal = [](Point v) {
    const double l = std::hypot(v.x, v.y);
    return Point{v.y / l, -v.x / l};
  };
  int checked = 0;
  for (int i = 0; i < 12; ++i) {
    const double d = 0.3 + 0.1 * i;
    const Point p0{3, 0}, p1{4, 0.1 * i}, p2{4.6 + 0.05 * i, 1.3}, p3{4.9, 2.2 + 0.1 * i};
    const TracedPath run{{0, 0}, {Line{p0}, pathdata::Cubic{p1, p2, p3}, Line{{p3.x + 0.5, p3.y + 3}}}, false};
    const auto res = seams::offset_run({run}, d, true, 1.0, nb, {});
    ASSERT_TRUE(res) << i;
    const auto* c = std::get_if<pathdata::Cubic>(&(*res)[0].segments.at(1));
    ASSERT_TRUE(c) << i;
    const Point a = p1 - p0, b = p2 - p1, cc = p3 - p2;
    if (a.x * cc.x + a.y * cc.y >= 0.5 * std::hypot(a.x, a.y) * std::hypot(cc.x, cc.y)) continue;
    const Point na = normal(a), nbn = normal(b), nc = normal(cc);
    const Point m1 = d * (na + nbn) / std::max(1.0 + (na.x * nbn.x + na.y * nbn.y), 0.5);
    const Point m2 = d * (nbn + nc) / std::max(1.0 + (nbn.x * nc.x + nbn.y * nc.y), 0.5);
    EXPECT_EQ(c->c1, p1 + m1) << i;
    EXPECT_EQ(c->c2, p2 + m2) << i;
    ++checked;
  }
  EXPECT_GE(checked, 6);
}

// Two 6-unit squares side by side, face 0 left and face 1 right, sharing the edge x = 6 (edge 0).
struct SideBySideSquares {
  std::vector<TracedPath> edges = {
      {{6, 0}, {Line{{6, 6}}}, false},
      {{6, 6}, {Line{{0, 6}}, Line{{0, 0}}, Line{{6, 0}}}, false},
      {{6, 0}, {Line{{12, 0}}, Line{{12, 6}}, Line{{6, 6}}}, false},
  };
  std::vector<std::vector<Ring>> rings = {{{{0, false}, {1, false}}}, {{{2, false}, {0, true}}}};
  FacePolygons polys = {{{{6, 0}, {6, 6}, {0, 6}, {0, 0}, {6, 0}}}, {{{6, 0}, {12, 0}, {12, 6}, {6, 6}, {6, 0}}}};
  OuterLists outer = {{0}, {0}};
};

TEST(Seams, SideBySideSquaresShareAShortEdge) {
  // Face 0 (painted first) and face 1 share the edge x = 6 from y = 0 to 6, shorter than 18·u: only
  // face 0 changes, its outline reaching under face 1 while keeping both junctions.
  const SideBySideSquares sq;
  const auto& [edges, rings, polys, outer] = sq;
  const std::vector<std::optional<std::size_t>> serial = {0, 1};
  const std::vector<bool> yes = {true, true};
  const auto res = seams::underlap_seams(rings, edges, polys, outer, serial, yes, yes,
                                         [](std::size_t, std::size_t) { return 1.0f; },
                                         [](std::size_t, std::size_t) { return false; }, 0.5);
  ASSERT_EQ(res.size(), 1u);
  const auto it = res.find({0, 0});
  ASSERT_NE(it, res.end());
  const TracedPath& p = it->second;
  EXPECT_EQ(p.start, (Point{6, 0}));
  ASSERT_EQ(p.segments.size(), 3u);
  EXPECT_NEAR(p.segments[0].end().x, 6.5, 1e-12);
  EXPECT_NEAR(p.segments[0].end().y, 1.5, 1e-12);
  EXPECT_NEAR(p.segments[1].end().x, 6.5, 1e-12);
  EXPECT_NEAR(p.segments[1].end().y, 4.5, 1e-12);
  EXPECT_EQ(p.segments[2].end(), (Point{6, 6}));
}

// Which neighbour a piece is flagged with: the later serial only, a cover flag, not nested, and a
// contrast of at least 0.12 (a 32-bit comparison; NaN fails).
TEST(Seams, RunFlagsOfTheSharedEdge) {
  const SideBySideSquares sq;
  const auto& [edges, rings, polys, outer] = sq;
  struct Row {
    const char* name;
    std::vector<std::optional<std::size_t>> serial;
    std::vector<bool> extend, cover;
    float contrast;
    bool nested;
    std::vector<std::pair<std::size_t, std::size_t>> keys;
  };
  const Row rows[] = {
      {"face 0 below face 1", {0, 1}, {true, true}, {true, true}, 1.0f, false, {{0, 0}}},
      {"face 1 below face 0", {1, 0}, {true, true}, {true, true}, 1.0f, false, {{1, 0}}},
      {"equal serials", {3, 3}, {true, true}, {true, true}, 1.0f, false, {}},
      {"no serial above", {0, std::nullopt}, {true, true}, {true, true}, 1.0f, false, {}},
      {"may not extend", {0, 1}, {false, true}, {true, true}, 1.0f, false, {}},
      {"may not cover", {0, 1}, {true, true}, {true, false}, 1.0f, false, {}},
      {"nested", {0, 1}, {true, true}, {true, true}, 1.0f, true, {}},
      {"contrast 0.12", {0, 1}, {true, true}, {true, true}, 0.12f, false, {{0, 0}}},
      {"contrast 0.1199", {0, 1}, {true, true}, {true, true}, 0.1199f, false, {}},
      {"contrast NaN", {0, 1}, {true, true}, {true, true}, NAN, false, {}},
  };
  for (const Row& row : rows) {
    const float c = row.contrast;
    const bool nested = row.nested;
    const auto res = seams::underlap_seams(rings, edges, polys, outer, row.serial, row.extend, row.cover,
                                           [c](std::size_t, std::size_t) { return c; },
                                           [nested](std::size_t, std::size_t) { return nested; }, 0.5);
    std::vector<std::pair<std::size_t, std::size_t>> keys;
    for (const auto& [key, path] : res) keys.push_back(key);
    EXPECT_EQ(keys, row.keys) << row.name;
  }
}

}  // namespace
}  // namespace scrivet_cli::emit
