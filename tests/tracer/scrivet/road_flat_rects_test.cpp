// The road on flat art of axis-aligned rectangles on the pixel grid: a flag's cross and a sheet of
// tiles, as drawn and enlarged three times pixel for pixel, trace exactly in both modes, every path
// coordinate on the half-pixel lattice (a seam's underlap reaches half a pixel under its neighbour).
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/image.hpp"
#include "tests/tracer/scrivet/road.hpp"
#include "tracer/scrivet/trace.hpp"

namespace {

using namespace road;

struct Rect {
  int x0, y0, x1, y1;  // pixels x0..x1-1, y0..y1-1
  Rgba ink;
};

Image rectangles(std::uint32_t w, std::uint32_t h, Rgba ground, const std::vector<Rect>& rects, std::uint32_t k) {
  return paint(w * k, h * k, [&](double x, double y) {
    Rgba c = ground;
    for (const Rect& r : rects)
      if (x >= r.x0 * k && x < r.x1 * k && y >= r.y0 * k && y < r.y1 * k) c = r.ink;
    return c;
  });
}

constexpr Rgba kRed{200 / 255.0, 16 / 255.0, 46 / 255.0, 1}, kBlue{0, 32 / 255.0, 91 / 255.0, 1},
    kGrey{230 / 255.0, 230 / 255.0, 230 / 255.0, 1}, kGreen{20 / 255.0, 120 / 255.0, 60 / 255.0, 1},
    kOrange{240 / 255.0, 120 / 255.0, 20 / 255.0, 1}, kBlack{20 / 255.0, 20 / 255.0, 20 / 255.0, 1};

// A cross bordered in white on red, its arms reaching the picture's edges.
Image cross(std::uint32_t k) {
  return rectangles(60, 40, kRed, {{16, 0, 28, 40, kWhite}, {0, 14, 60, 26, kWhite}, {19, 0, 25, 40, kBlue}, {0, 17, 60, 23, kBlue}}, k);
}

// Tiles on grey: blocks apart, a frame round a hole of the ground, a block beside another and a bar
// down the right edge.
Image tiles(std::uint32_t k) {
  return rectangles(48, 36, kGrey,
                    {{4, 4, 20, 14, kBlue}, {24, 4, 44, 10, kOrange}, {6, 18, 42, 32, kGreen}, {12, 22, 36, 28, kGrey},
                     {24, 12, 30, 16, kRed}, {45, 0, 48, 36, kBlack}},
                    k);
}

Image corpus(const std::string& name) {
  std::ifstream in(std::string(SCRIVET_TRACE_CORPUS) + "/" + name, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto px = tl::image::decode(bytes);
  EXPECT_TRUE(px) << name;
  if (!px) return {};
  return Image{px->width, px->height, std::move(px->data)};
}

struct Case {
  const char* name;
  Image (*picture)();
  const char* mode;
};

class FlatRectangles : public ::testing::TestWithParam<Case> {};

// Before, the corners of a crisp right angle were cut a fifth of a pixel along the diagonal and the
// boundary solve pulled crisp edges off the lattice: flag-nordic traced with error 0.064 in quality
// mode and 0.279 in fast mode, the cross at 1x with 0.14 and 0.40.
TEST_P(FlatRectangles, TraceExactly) {
  const Image im = GetParam().picture();
  scrivet::Options o = scrivet::Options::defaults();
  o.mode = GetParam().mode;
  auto r = scrivet::trace_rgba(im.px, im.w, im.h, o);
  ASSERT_TRUE(r) << r.error().display();
  auto png = scrivet_sr::detect::render_svg(r->svg, im.w, im.h);
  ASSERT_TRUE(png && png->has_value());
  const Match m = compare(im, **png);
  EXPECT_LT(m.mean, 0.01) << r->svg;
  EXPECT_EQ(m.far, 0.0);
  static const std::regex number(R"(-?\d+\.\d+)");
  static const std::regex data(R"re( d="([^"]*)")re");
  for (auto d = std::sregex_iterator(r->svg.begin(), r->svg.end(), data); d != std::sregex_iterator(); ++d) {
    const std::string path = (*d)[1];
    for (auto v = std::sregex_iterator(path.begin(), path.end(), number); v != std::sregex_iterator(); ++v) {
      const double x = std::stod(v->str());
      EXPECT_EQ(x * 2, std::round(x * 2)) << v->str() << " in " << path;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Road, FlatRectangles,
                         ::testing::Values(Case{"cross", [] { return cross(1); }, "quality"},
                                           Case{"cross", [] { return cross(1); }, "fast"},
                                           Case{"cross_3x", [] { return cross(3); }, "quality"},
                                           Case{"cross_3x", [] { return cross(3); }, "fast"},
                                           Case{"tiles", [] { return tiles(1); }, "quality"},
                                           Case{"tiles", [] { return tiles(1); }, "fast"},
                                           Case{"tiles_3x", [] { return tiles(3); }, "quality"},
                                           Case{"tiles_3x", [] { return tiles(3); }, "fast"},
                                           Case{"flag_nordic", [] { return corpus("flag-nordic.png"); }, "quality"},
                                           Case{"flag_nordic", [] { return corpus("flag-nordic.png"); }, "fast"}),
                         [](const auto& info) { return std::string(info.param.name) + "_" + info.param.mode; });

}  // namespace
