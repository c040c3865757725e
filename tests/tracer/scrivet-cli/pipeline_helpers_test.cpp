/*
 * Checks the small steps around the tracing pipeline: the timing line, the choice between layered
 * and flat SVG, fit inputs, per-face paints, layer outlines, face relabelling and the stroke
 * filter. The tests are independent and use tiny literal inputs. Several results are indexed by
 * face or by layer, so entries with nothing to give must stay as empty places rather than be left
 * out.
 */
#include "tracer/scrivet-cli/pipeline_helpers.hpp"

#include <gtest/gtest.h>

#include <set>

namespace scrivet_cli::pipeline {
namespace {

namespace planar = scrivet_trace::planar;

TEST(FitTiming, SlowestFiveFirstTiesInRecordedOrder) {
  std::vector<FitTime> one = {{12.6, 340}};
  EXPECT_EQ(fit_timing_line(one), "  [t] fit_dp rings: 1 rings, 13 ms of ring work, top 13 ms/340 pts\n");
  // The sum is 23 over all six rings, but only five are listed, so the 0.5 ms ring drops out. The
  // two 5 ms rings keep their input order, and 2.5 is written as 2, the even neighbour.
  std::vector<FitTime> six = {{1, 1}, {5, 2}, {2.5, 3}, {5, 4}, {0.5, 5}, {9, 6}};
  EXPECT_EQ(fit_timing_line(six),
            "  [t] fit_dp rings: 6 rings, 23 ms of ring work, top 9 ms/6 pts, 5 ms/2 pts, 5 ms/4 pts, 2 ms/3 pts, "
            "1 ms/1 pts\n");
  // The entries are taken in the order given, without sorting: the slower second ring is cut by
  // the limit of one.
  EXPECT_EQ(fit_time_entries({{0.5, 1}, {1.5, 2}}, 1), (std::vector<std::string>{"0 ms/1 pts"}));
  // No rings sum to zero, written without a sign.
  EXPECT_EQ(fit_timing_line({}), "  [t] fit_dp rings: 0 rings, 0 ms of ring work, top \n");
}

TEST(ShapeCount, CountsEachShapeTagOnce) {
  // The second number is the length of the whole text in bytes.
  EXPECT_EQ(shape_count("<svg><path d=\"\"/><rect/><path/></svg>"), (std::pair<std::uint64_t, std::uint64_t>{3, 37}));
  EXPECT_EQ(shape_count("<ellipse/><circle/><g/>").first, 2u);
}

TEST(ShapeCount, LayeredFormNeedsFewerShapesAndNoMoreBytes) {
  EXPECT_FALSE(keep_layered("<path/>", "<path/><!---->", true));           // as many shapes, smaller
  // The layered text comes first, and both are 14 bytes long.
  EXPECT_TRUE(keep_layered("<path/>xxxxxxx", "<path/><path/>", true));      // fewer shapes, equal bytes
  EXPECT_FALSE(keep_layered("<path/>xxxxxxxx", "<path/><path/>", true));    // fewer shapes, more bytes
}

TEST(FitInputs, ScaleOneCopiesAndOtherScalesMultiply) {
  planar::PlanarEdge e;
  e.points = {{0, 0}, {1, 0}};
  e.sigmas = {0.5, 0.25};
  e.closed = true;
  const auto same = edge_fit_inputs({e}, 1.0);
  EXPECT_EQ(same[0].sigmas, e.sigmas);
  EXPECT_EQ(same[0].points, e.points);
  EXPECT_TRUE(same[0].closed);
  EXPECT_EQ(edge_fit_inputs({e}, 2.0)[0].sigmas, (std::vector<double>{1.0, 0.5}));
}

TEST(FacePaints, OneEntryPerFace) {
  // Two records for four faces: the result is filled up with empty entries.
  std::vector<std::optional<AlphaPaintModels>> paints = {std::nullopt, AlphaPaintModels{}};
  const auto out = face_paints(paints, 0, 4);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_FALSE(out[0]);
  EXPECT_TRUE(out[1]);
  EXPECT_FALSE(out[3]);
  // The driver's fade records, as the gradient tracer hands them on, go through the same step.
  namespace grad = scrivet_trace::gradient;
  const std::vector<std::optional<grad::FadePair>> fades = {grad::FadePair{}};
  const auto per_face = face_paints(fades, 0, 2);
  ASSERT_EQ(per_face.size(), 2u);
  EXPECT_TRUE(per_face[0]);
  EXPECT_FALSE(per_face[1]);
}

// Drops the order and direction of the pieces, so outlines compare equal wherever a ring starts.
std::set<std::size_t> edges_of(const std::vector<Ring>& rings) {
  std::set<std::size_t> s;
  for (const auto& r : rings)
    for (const auto& p : r) s.insert(p.edge);
  return s;
}

TEST(LayerRings, UnionOfTheLayersFaces) {
  const std::vector<std::uint16_t> labels = {0, 0, 0, 0,  //
                                             0, 1, 2, 0,  //
                                             0, 0, 0, 0};
  const auto map = planar::build_map(labels, 4, 3, 3);
  const auto own = path_rings(planar::face_rings(map));
  alpha::TranslucentLayer both{{1, 2}, 0.0, {}, 0.5f};
  alpha::TranslucentLayer single{{2}, 0.0, {}, 0.5f};
  alpha::TranslucentLayer outside{{7}, 0.0, {}, 0.5f};
  const auto out = layer_rings({both, single, outside, {}}, map);
  ASSERT_EQ(out.size(), 4u);
  ASSERT_EQ(out[0].size(), 1u);
  std::set<std::size_t> expected;
  for (std::size_t k = 0; k < map.edges.size(); ++k) {
    const auto& e = map.edges[k];
    const bool in_l = e.left == 1 || e.left == 2, in_r = e.right == 1 || e.right == 2;
    // An edge lies on the union's outline when exactly one of its sides is in the layer. The edge
    // between faces 1 and 2 has both sides in and drops out.
    if (in_l != in_r) expected.insert(k);
  }
  EXPECT_EQ(edges_of(out[0]), expected);
  EXPECT_EQ(out[1], own[2]);
  EXPECT_TRUE(out[2].empty());
  EXPECT_TRUE(out[3].empty());
}

// Faces: 0 white, 1 red, 2 blue over white, 3 blue over red, 4 a second layer member whose ground
// matches nothing. Members join the first non-member face of their ground colour.
TEST(LayerRelabel, MembersJoinTheFaceOfTheirGround) {
  alpha::TranslucentLayers layers;
  layers.layers.push_back({{2, 3, 4}, 0.0, {0.1f, 0.2f, 0.9f}, 0.5f});
  // Indexed by face, not by position in the member list: entry 2 is the ground of face 2.
  layers.ground_colours = {{1, 1, 1}, {0.9f, 0.15f, 0.1f}, {1, 1, 1}, {0.9f, 0.15f, 0.1f}, {0.2f, 0.8f, 0.2f}};
  const std::vector<alpha::Rgb> colours = {{1, 1, 1}, {0.9f, 0.15f, 0.1f}, {0.55f, 0.6f, 0.95f}, {0.5f, 0.17f, 0.5f},
                                           {0.1f, 0.5f, 0.5f}};
  // Face 2 has a white ground and joins face 0, face 3 a red one and joins face 1. The green
  // ground of face 4 matches no face, so it keeps its own number.
  EXPECT_EQ(layer_relabel(layers, colours, 5), (std::vector<planar::FaceId>{0, 1, 0, 1, 4}));
  // A ground list that stops short counts as black; faces past the colour list are never targets.
  layers.ground_colours.resize(2);
  // Faces 2 to 4 now have a black ground, and no face is black, so nothing moves.
  EXPECT_EQ(layer_relabel(layers, colours, 5), (std::vector<planar::FaceId>{0, 1, 2, 3, 4}));
  EXPECT_EQ(layer_relabel({}, colours, 3), (std::vector<planar::FaceId>{0, 1, 2}));
}

// The limit itself is kept, as 0.3 shows. NaN compares false with every number, so the filter has
// to keep what is within the limit; dropping only what is above it would let NaN through. The
// order of the kept strokes does not change.
TEST(Strokes, ResidualsAboveTheLimitOrNaNAreDropped) {
  std::vector<double> strokes = {0.1, 0.5, std::nan(""), 0.2, 0.3};
  retain_fitting_strokes(strokes, [](double s) { return s; }, 0.3);
  ASSERT_EQ(strokes.size(), 3u);
  EXPECT_EQ(strokes[0], 0.1);
  EXPECT_EQ(strokes[1], 0.2);
  EXPECT_EQ(strokes[2], 0.3);
}

}  // namespace
}  // namespace scrivet_cli::pipeline
