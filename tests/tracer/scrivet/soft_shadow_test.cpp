// Soft drop shadows drawn by librsvg from hand-written SVG, traced in both modes and rendered back:
// no band edges inside the shadow, and the picture as close as flat art.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tracer/scrivet/road.hpp"
#include "tracer/scrivet/trace.hpp"

namespace {

using namespace road;
using scrivet_sr::detect::FloatImage;

FloatImage render(const std::string& svg, std::uint32_t w, std::uint32_t h) {
  auto r = scrivet_sr::detect::render_svg(svg, w, h);
  EXPECT_TRUE(r && r->has_value()) << (r ? "nothing rendered" : r.error());
  if (!r || !r->has_value()) return FloatImage{};
  return std::move(**r);
}

Image to_image(const FloatImage& f) {
  Image im{static_cast<std::uint32_t>(f.width), static_cast<std::uint32_t>(f.height),
           std::vector<std::uint8_t>(f.data.size())};
  for (std::size_t i = 0; i < f.data.size(); ++i) im.px[i] = to_byte(f.data[i]);
  return im;
}

double level(const FloatImage& f, std::size_t i, int c) {
  const float* q = &f.data[i * 4];
  return (q[c] * q[3] + (1 - q[3])) * 255.0;
}

struct ShadowCase {
  const char* name;
  const char* mode;
  std::uint32_t w, h;
  const char* art;     // the shapes, drawn over a white ground
  const char* shadow;  // the blurred shadow beneath them
  const char* sigma;   // its blur
  bool clear;          // on a transparent ground instead of white
  double max_mean, max_far;
};

// The largest step between neighbouring pixels in the shadow more than 3 px from the art's edges (the
// outline's own accuracy is the mean's business): in the input, and in the traced picture.
struct Steps {
  double input = 0, traced = 0;
  std::size_t pixels = 0;
};

Steps shadow_steps(const FloatImage& in, const FloatImage& bare, const FloatImage& out) {
  const std::size_t w = in.width, h = in.height;
  auto differs = [](const FloatImage& a, std::size_t i, const FloatImage& b, std::size_t j) {
    double d = 0;
    for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(level(a, i, c) - level(b, j, c)));
    return d;
  };
  std::vector<bool> zone(w * h, false);
  for (std::size_t y = 3; y + 3 < h; ++y)
    for (std::size_t x = 3; x + 3 < w; ++x) {
      const std::size_t i = y * w + x;
      if (differs(in, i, bare, i) <= 1.5) continue;
      bool flat = true;
      for (int dy = -3; dy <= 3 && flat; ++dy)
        for (int dx = -3; dx <= 3 && flat; ++dx) flat = differs(bare, i, bare, (y + dy) * w + x + dx) <= 0.5;
      zone[i] = flat;
    }
  Steps s;
  for (std::size_t i = 0; i < w * h; ++i) {
    if (!zone[i]) continue;
    ++s.pixels;
    for (const std::size_t j : {i + 1, i + w})
      if (j < w * h && zone[j]) {
        s.input = std::max(s.input, differs(in, i, in, j));
        s.traced = std::max(s.traced, differs(out, i, out, j));
      }
  }
  return s;
}

class SoftShadow : public ::testing::TestWithParam<ShadowCase> {};

TEST_P(SoftShadow, ShadowStaysSoft) {
  const ShadowCase& c = GetParam();
  const std::string head = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(c.w) + "\" height=\"" +
                           std::to_string(c.h) + "\"><defs><filter id=\"s\" x=\"-50%\" y=\"-50%\" width=\"200%\" " +
                           "height=\"200%\"><feGaussianBlur stdDeviation=\"" + c.sigma + "\"/></filter></defs>" +
                           (c.clear ? "" : "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>");
  const FloatImage input = render(head + c.shadow + c.art + "</svg>", c.w, c.h);
  const FloatImage bare = render(head + c.art + "</svg>", c.w, c.h);
  ASSERT_FALSE(input.data.empty());
  const Image im = to_image(input);

  scrivet::Options o = scrivet::Options::defaults();
  o.mode = c.mode;
  auto r = scrivet::trace_rgba(im.px, im.w, im.h, o);
  ASSERT_TRUE(r) << r.error().display();
  const FloatImage out = render(r->svg, im.w, im.h);
  ASSERT_FALSE(out.data.empty());

  const Match m = compare(im, out);
  EXPECT_LE(m.mean, c.max_mean) << c.name;
  EXPECT_LE(m.far, c.max_far) << c.name;
  EXPECT_LE(m.alpha, 1.0) << c.name;
  const Steps s = shadow_steps(input, bare, out);
  EXPECT_GT(s.pixels, 300u) << c.name;
  // Flat bands show as steps of 10 to 40 levels; a soft shadow's own steps stay a few levels.
  EXPECT_LE(s.traced, s.input + 6.0) << c.name << ": input " << s.input << " traced " << s.traced;
}

// A card with a rounded corner radius of 12 and a 5 px shadow moved (6, 6) at 45 %; a letter T
// with a 2 px shadow moved (3, 3) at 50 %.
constexpr const char* kCard = "<rect x=\"28\" y=\"24\" width=\"96\" height=\"64\" rx=\"12\" fill=\"#2a5bd7\"/>";
constexpr const char* kCardShadow =
    "<rect x=\"34\" y=\"30\" width=\"96\" height=\"64\" rx=\"12\" fill-opacity=\"0.45\" filter=\"url(#s)\"/>";
constexpr const char* kTee =
    "<path d=\"M20,16H100V30H68V82H52V30H20Z\" fill=\"#1b8a3a\"/>";
constexpr const char* kTeeShadow =
    "<path d=\"M23,19H103V33H71V85H55V33H23Z\" fill-opacity=\"0.5\" filter=\"url(#s)\"/>";

INSTANTIATE_TEST_SUITE_P(Shadows, SoftShadow,
                         ::testing::Values(
                             ShadowCase{"card_quality", "quality", 160, 120, kCard, kCardShadow, "5", false, 0.6, 0.005},
                             ShadowCase{"card_fast", "fast", 160, 120, kCard, kCardShadow, "5", false, 0.9, 0.005},
                             ShadowCase{"tee_fast", "fast", 120, 100, kTee, kTeeShadow, "2", false, 0.9, 0.005},
                             // Far pixels here lie on the card's own edge (1 % of the card).
                             ShadowCase{"clear_card_quality", "quality", 160, 120, kCard, kCardShadow, "5", true, 0.8,
                                        0.015},
                             ShadowCase{"clear_card_fast", "fast", 160, 120, kCard, kCardShadow, "5", true, 0.6, 0.005}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
