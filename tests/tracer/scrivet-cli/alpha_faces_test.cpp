/*
 * Checks how per-pixel alpha becomes per-face transparency, and how translucent layers found
 * across faces are chosen and reported. The first tests build a one-face image composited on white
 * and pass its alpha beside it to face_alpha, which gives a clear flag, an opacity and an optional
 * ramp for the face. The later ones feed hand-made edges, fills and palettes to the pairing and
 * colour steps. Last, translucent_layers runs with a fake search that counts its calls, so both
 * the chosen colour space and the text on stderr can be compared exactly.
 */
#include "tracer/scrivet-cli/alpha_faces.hpp"

#include <gtest/gtest.h>

namespace scrivet_cli::alpha {
namespace {

struct Fixture {
  std::size_t w = 0, h = 0;
  std::vector<std::uint16_t> labels;
  AlphaInput input;
};

// One face filling a w x h image with the given alpha per pixel, over a white matte.
Fixture one_face(std::size_t w, std::size_t h, const std::function<float(std::size_t, std::size_t)>& a) {
  // Every label is 0, so the whole image is one face whatever the alpha function returns.
  Fixture f{w, h, std::vector<std::uint16_t>(w * h, 0), {}};
  f.input.image = FloatImage{{}, w, h};
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      // Rows are filled from left to right, so alpha, pixels and labels share the index y * w + x.
      // An alpha of 0.5 gives the pixel 1, 0.5, 0.5; the fourth channel stays 1, so the
      // transparency itself is known only through input.alpha.
      const float v = a(x, y);
      f.input.alpha.push_back(v);
      // Red over white at alpha v.
      f.input.image.data.insert(f.input.image.data.end(), {1.0f, 1.0f - v, 1.0f - v, 1.0f});
    }
  }
  f.input.carry_out = true;
  return f;
}

FaceAlpha measure(const Fixture& f, bool cutout) {
  args::RunSettings s;
  s.cutout = cutout;
  return face_alpha(f.input.image, s, f.input, 1, f.labels, f.w, f.h);
}

TEST(FaceAlphaTest, ClearAndOpacityRules) {
  struct Case {
    std::size_t w, h;
    std::function<float(std::size_t, std::size_t)> a;
    bool clear;
    float opacity;
  };
  // A clear face still reports opacity 1, so opacity alone does not tell it from an opaque one. In
  // the second case the 28 opaque border pixels would lift the mean over all 64 to about 0.44;
  // only the interior decides. A steady 0.99 is rounded up to 1, and alternating columns give 1
  // although their mean is 0.5.
  const std::vector<Case> cases = {
      {2, 2, [](auto, auto) { return 0.03f; }, true, 1.0f},  // no interior, mean below 0.05
      {8, 8, [](std::size_t x, std::size_t y) { return x == 0 || y == 0 || x == 7 || y == 7 ? 1.0f : 0.005f; }, true,
       1.0f},                                                 // 36 interior pixels at 0.005
      {8, 8, [](auto, auto) { return 0.5f; }, false, 0.5f},
      {8, 8, [](auto, auto) { return 0.99f; }, false, 1.0f},
      {8, 8, [](std::size_t x, auto) { return x % 2 ? 0.45f : 0.55f; }, false, 1.0f},  // spread 0.05
  };
  for (const auto& c : cases) {
    const auto fa = measure(one_face(c.w, c.h, c.a), false);
    EXPECT_EQ(fa.clear[0], c.clear);
    EXPECT_EQ(fa.opacity[0], c.opacity);
    EXPECT_FALSE(fa.ramps[0]);
  }
}

TEST(FaceAlphaTest, LinearFadeGetsARampOnlyWithCutout) {
  const auto f = one_face(20, 20, [](std::size_t x, auto) { return 1.0f - 0.8f * float(x) / 19.0f; });
  const auto fa = measure(f, true);
  EXPECT_EQ(fa.opacity[0], 1.0f);
  ASSERT_TRUE(fa.ramps[0]);
  const AlphaRamp& r = *fa.ramps[0];
  // The ramp ends at columns 18 and 1, not 19 and 0, because the border pixels are left out: alpha
  // runs from about 0.242 to 0.958.
  EXPECT_NEAR(r.start_alpha, 1.0f - 0.8f * 18.0f / 19.0f, 1e-4);
  EXPECT_NEAR(r.end_alpha, 1.0f - 0.8f / 19.0f, 1e-4);
  EXPECT_GT(r.start.x, r.end.x);  // alpha grows towards the left
  // The white matte is taken out again: the ramp's colour is the pure red that was composited, not
  // the pink of the pixels.
  EXPECT_NEAR(r.colour[0], 1.0f, 1e-4);
  EXPECT_NEAR(r.colour[1], 0.0f, 1e-4);
  EXPECT_FALSE(measure(f, false).ramps[0]);
}

TEST(FaceAlphaTest, WithoutAlphaInputEveryFaceIsOpaque) {
  const auto f = one_face(4, 4, [](auto, auto) { return 0.0f; });
  // The zero alphas of the fixture are not passed on, so they cannot make a face clear. Face 1 has
  // no pixels and still gets an entry.
  const auto fa = face_alpha(f.input.image, args::RunSettings{}, std::nullopt, 2, f.labels, 4, 4);
  EXPECT_EQ(fa.clear, (std::vector<bool>{false, false}));
  EXPECT_EQ(fa.opacity, (std::vector<float>{1.0f, 1.0f}));
  EXPECT_EQ(fa.matte, (Rgb{1, 1, 1}));
}

TEST(TranslucentLayersTest, PairsAndColours) {
  using scrivet_trace::planar::PlanarEdge;
  auto edge = [](std::uint16_t l, std::uint16_t r) {
    PlanarEdge e;
    e.left = l;
    e.right = r;
    return e;
  };
  // The repeated edge counts once, an edge with the same face on both sides gives no pair, and
  // face 9 is outside the 3 faces.
  EXPECT_EQ(adjacent_face_pairs({edge(1, 0), edge(1, 0), edge(2, 2), edge(0, 9)}, 3),
            (std::vector<std::pair<std::size_t, std::size_t>>{{1, 0}}));
  // Pairs are ordered, so 0, 1 and 1, 0 both stay, and they come out sorted rather than in the
  // order of the edges.
  EXPECT_EQ(adjacent_face_pairs({edge(1, 0), edge(0, 1), edge(1, 0)}, 3),
            (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {1, 0}}));
  std::vector<scrivet_trace::gradient::RegionFill> fills = {scrivet_trace::gradient::RegionFill::flat({0.5f, 0.5f, 0.5f})};
  std::vector<std::uint64_t> index = {0, 1, 5};
  std::vector<Rgb> palette = {{1, 0, 0}, {0, 1, 0}};
  // Face 0 takes its flat fill ahead of the red palette entry, face 1 has no fill and takes
  // palette entry 1, and index 5 lies beyond both lists and gives black.
  EXPECT_EQ(face_colours(fills, index, palette, 0, 3), (std::vector<Rgb>{{0.5f, 0.5f, 0.5f}, {0, 1, 0}, {0, 0, 0}}));
}

TEST(TranslucentLayersTest, SearchChoiceAndReport) {
  scrivet_trace::planar::PlanarMap map;
  std::vector<std::uint64_t> index = {0, 0, 0};
  std::vector<Rgb> palette = {{1, 0, 0}};
  std::vector<std::uint16_t> labels = {0, 1, 2};
  auto layer = [](float alpha) {
    scrivet_trace::alpha::TranslucentLayer l;
    l.members = {2, 1};
    l.colour = {0, 0, 1};
    l.alpha = alpha;
    l.residual = 0.25;
    return l;
  };
  // The layer count depends on the space asked for, and so does the alpha: 0.25 marks an sRGB
  // result, 0.5 a linear one.
  auto fake = [&](std::size_t srgb_layers, std::size_t linear_layers, int* calls) {
    return [=](auto, auto, auto, const scrivet_trace::alpha::LayerSearch& s) {
      ++*calls;
      scrivet_trace::alpha::TranslucentLayers t;
      for (std::size_t k = 0; k < (s.srgb_space ? srgb_layers : linear_layers); ++k)
        t.layers.push_back(layer(s.srgb_space ? 0.25f : 0.5f));
      return t;
    };
  };
  args::RunSettings s;
  int calls = 0;
  s.find_layers = false;
  EXPECT_FALSE(translucent_layers(s, map, index, {}, palette, labels, fake(1, 1, &calls)));
  EXPECT_EQ(calls, 0);
  s.find_layers = true;
  s.quiet = false;
  testing::internal::CaptureStderr();
  // One layer in each space is a tie and goes to the linear result, hence the 0.500 in the report.
  auto same = translucent_layers(s, map, index, {}, palette, labels, fake(1, 1, &calls));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "  layers        1 translucent layer(s) over a continuous ground (Linear)\n"
            "                #0000ff at 0.500 across 2 faces, residual 0.25000\n");
  ASSERT_TRUE(same);
  // The members 2, 1 come back as faces in ascending order.
  EXPECT_EQ(same->layers[0].faces, (std::vector<std::uint64_t>{1, 2}));
  testing::internal::CaptureStderr();
  // Two sRGB layers against one linear layer keep the sRGB result.
  auto srgb = translucent_layers(s, map, index, {}, palette, labels, fake(2, 1, &calls));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("2 translucent layer(s) over a continuous ground (Srgb)"),
            std::string::npos);
  EXPECT_EQ(srgb->layers.size(), 2u);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(translucent_layers(s, map, index, {}, palette, labels, fake(0, 0, &calls)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // An sRGB search that finds nothing ends the step: the linear search is not asked.
  calls = 0;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(translucent_layers(s, map, index, {}, palette, labels, fake(0, 1, &calls)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(calls, 1);
  s.quiet = true;
  testing::internal::CaptureStderr();
  // Quiet drops only the report; the layer is still returned, here from sRGB since the linear
  // search finds none.
  EXPECT_TRUE(translucent_layers(s, map, index, {}, palette, labels, fake(1, 0, &calls)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace scrivet_cli::alpha
