#include <gtest/gtest.h>

#include <cmath>

#include "tracer/scrivet-cli/mono.hpp"
#include "tracer/scrivet-cli/pipeline_helpers.hpp"

namespace scrivet_cli::mono {
namespace {

namespace planar = scrivet_trace::planar;
namespace color = scrivet_trace::color;

const Rgb kWhite{1, 1, 1}, kBlack{0, 0, 0};

// A labelled raster with its map, rings and line paths, ready for paint_faces.
struct Fixture {
  planar::PlanarMap map;
  MonoInput input;

  Fixture(std::vector<std::uint16_t> labels, std::uint64_t w, std::uint64_t h, std::uint64_t faces) {
    map = planar::build_map(labels, w, h, faces);
    input.map = &map;
    input.face_rings = pipeline::path_rings(planar::face_rings(map));
    for (const auto& e : map.edges) {
      TracedPath p{e.points.front(), {}, e.closed};
      for (std::size_t k = 1; k < e.points.size(); ++k) p.segments.push_back(pathdata::Line{e.points[k]});
      if (e.closed) p.segments.push_back(pathdata::Line{e.points.front()});
      input.edge_paths.push_back(std::move(p));
    }
    input.labels = std::move(labels);
  }
  void colours(const std::vector<Rgb>& per_face) {
    input.palette = per_face;
    input.palette_index.clear();
    for (std::size_t i = 0; i < per_face.size(); ++i) input.palette_index.push_back(i);
  }
};

// w x h labels: 0 everywhere, then each (x0, y0, x1, y1, label) box painted in turn (ends excluded).
std::vector<std::uint16_t> boxes(std::uint64_t w, std::uint64_t h,
                                 std::initializer_list<std::array<std::uint64_t, 5>> list) {
  std::vector<std::uint16_t> l(w * h, 0);
  for (const auto& b : list) {
    for (std::uint64_t y = b[1]; y < b[3]; ++y) {
      for (std::uint64_t x = b[0]; x < b[2]; ++x) l[y * w + x] = static_cast<std::uint16_t>(b[4]);
    }
  }
  return l;
}

Rgb grey_of_lightness(float l) { return color::oklab_to_srgb({l, 0, 0}); }

TEST(MonoPaint, NoFaces) {
  const MonoPaint paint = paint_faces(MonoInput{});
  EXPECT_TRUE(paint.black.empty());
  EXPECT_FALSE(paint.ground);
  EXPECT_EQ(summary_line(paint), "monochrome    ground transparent; 0 of 0 faces painted black");
}

TEST(MonoPaint, PageLetterAndCounterAlternate) {
  Fixture f(boxes(10, 10, {{1, 1, 9, 9, 1}, {3, 3, 6, 6, 2}}), 10, 10, 3);
  f.colours({kWhite, kBlack, kWhite});
  const MonoPaint paint = paint_faces(f.input);
  EXPECT_EQ(paint.black, (std::vector<std::uint8_t>{0, 1, 0}));
  ASSERT_TRUE(paint.ground);
  EXPECT_EQ(summary_line(paint), "monochrome    ground #ffffff; 1 of 3 faces painted black");
}

TEST(MonoPaint, TransparentEnclosingFaceMakesBlackWhateverTheColour) {
  Fixture f(boxes(10, 10, {{1, 1, 9, 9, 1}, {3, 3, 6, 6, 2}}), 10, 10, 3);
  f.colours({kWhite, kWhite, kWhite});
  f.input.clear = {1};
  const MonoPaint paint = paint_faces(f.input);
  EXPECT_FALSE(paint.ground);  // the transparent page holds the whole border
  // The white face inside the clear page is black; its white counter matches it.
  EXPECT_EQ(paint.black, (std::vector<std::uint8_t>{0, 1, 1}));
}

TEST(MonoPaint, HalfTransparentBorderGivesNoGround) {
  Fixture f(boxes(4, 2, {{2, 0, 4, 2, 1}}), 4, 2, 2);
  f.colours({kWhite, kWhite});
  f.input.opacity = {0.25f, 1.0f};
  const MonoPaint paint = paint_faces(f.input);
  EXPECT_FALSE(paint.ground);
  EXPECT_EQ(paint.black, (std::vector<std::uint8_t>{0, 1}));
}

TEST(MonoPaint, LabelMapOfWrongLengthGivesNoGround) {
  Fixture f(boxes(10, 10, {{1, 1, 9, 9, 1}, {3, 3, 6, 6, 2}}), 10, 10, 3);
  f.colours({kWhite, kBlack, kWhite});
  f.input.labels.pop_back();
  const MonoPaint paint = paint_faces(f.input);
  EXPECT_FALSE(paint.ground);
  ASSERT_EQ(paint.black.size(), 3u);
  EXPECT_EQ(paint.black[0], 1);  // outermost, with no ground to match
  EXPECT_NE(paint.black[2], paint.black[1]);
}

TEST(MonoPaint, ThinOutlineCopiesTheNearerNeighbour) {
  // A one-pixel ring (face 1) between the page and a black square, lighter than halfway: it lies
  // between its neighbours and copies the page, though on its own it would differ from the page.
  Fixture f(boxes(12, 12, {{2, 2, 10, 10, 1}, {3, 3, 9, 9, 2}}), 12, 12, 3);
  f.colours({kWhite, grey_of_lightness(0.6f), kBlack});
  EXPECT_EQ(paint_faces(f.input).black, (std::vector<std::uint8_t>{0, 0, 1}));
  f.colours({kWhite, grey_of_lightness(0.4f), kBlack});
  EXPECT_EQ(paint_faces(f.input).black, (std::vector<std::uint8_t>{0, 1, 1}));
}

TEST(MonoPaint, GradientGroundMatchesAlongItsRamp) {
  Fixture f(boxes(10, 10, {{3, 3, 7, 7, 1}}), 10, 10, 2);
  scrivet_trace::gradient::LinearFill ramp;
  ramp.p1 = {10, 0};
  ramp.c0 = kWhite;
  ramp.c1 = kBlack;
  f.input.fills = {ramp, scrivet_trace::gradient::RegionFill::flat(grey_of_lightness(0.3f))};
  const MonoPaint paint = paint_faces(f.input);
  EXPECT_EQ(paint.black, (std::vector<std::uint8_t>{0, 0}));
  ASSERT_TRUE(paint.ground);
  EXPECT_EQ(color::hex_string(*paint.ground), color::hex_string(grey_of_lightness(0.5f)));
}

TEST(MonoPaint, RampDistance) {
  const Rgb mid{0.5f, 0, 0};
  EXPECT_TRUE(std::isinf(ramp_distance(mid, {})));
  EXPECT_NEAR(ramp_distance(mid, {kWhite}), 0.5, 1e-5);
  EXPECT_NEAR(ramp_distance(mid, {kWhite, kBlack}), 0.0, 1e-5);
  EXPECT_NEAR(ramp_distance({1.2f, 0, 0}, {kBlack, kWhite}), 0.2, 1e-5);  // clamped to the end
}

TEST(MonoPaint, AncestorWalkSkipsThinFacesAndEndsOnACycle) {
  MonoFaces f;
  f.n = 3;
  f.transparent = {1, 0, 0};
  f.thin = {0, 1, 0};
  f.ramps = {{kWhite}, {kWhite}, {kWhite}};
  f.means.assign(3, color::srgb_to_oklab(kWhite));
  f.marks = {0, kUnmarked, kUnmarked};
  f.enclosing = {std::nullopt, 0, 1};
  EXPECT_EQ(own_mark(f, 2), 1);  // past the thin face to the clear one

  // Two thin faces enclosing each other: the walk stops at the face reached when the count passes n + 1.
  MonoFaces c;
  c.n = 2;
  c.transparent = {0, 1};
  c.thin = {1, 1};
  c.ramps = {{kWhite}, {kWhite}};
  c.means.assign(2, color::srgb_to_oklab(kWhite));
  c.marks = {kUnmarked, kUnmarked};
  c.enclosing = {1, 0};
  EXPECT_EQ(own_mark(c, 0), 0);  // stopped at face 0 (same colour, unmarked), not at the clear face 1
  EXPECT_EQ(face_depth(c.enclosing, 0), 3u);
}

TEST(MonoPaint, BorderCountsCornersTwice) {
  EXPECT_EQ(border_faces({0, 1, 2}, 3, 1, 3), (std::vector<std::uint64_t>{3, 2, 3}));
  EXPECT_EQ(border_faces({0, 0, 0, 0}, 2, 2, 1), (std::vector<std::uint64_t>{8}));
  EXPECT_EQ(border_faces({0, 0, 0}, 2, 2, 1), (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(border_faces({0, 7}, 2, 1, 1), (std::vector<std::uint64_t>{3}));
}

}  // namespace
}  // namespace scrivet_cli::mono
