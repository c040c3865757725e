// Thin lines painted by code: a fill's outline thinner than a pixel on a clear ground stays whole and
// in its own ink, and a hairline of a colour of its own keeps its colour.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "tests/tracer/scrivet/road.hpp"
#include "tracer/scrivet-sr/detect.hpp"
#include "tracer/scrivet/trace.hpp"

namespace {

using namespace road;

// The subpaths of the SVG's fills darker than `luma` (0..255 over the fill's own colour).
std::size_t dark_subpaths(const std::string& svg, int luma) {
  std::size_t n = 0;
  for (std::size_t at = svg.find("<path"); at != std::string::npos; at = svg.find("<path", at + 1)) {
    const std::size_t end = svg.find('>', at);
    const std::size_t f = svg.find("fill=\"#", at);
    const std::size_t d = svg.find(" d=\"", at);
    if (f == std::string::npos || f > end || d == std::string::npos || d > end) continue;
    const long v = std::stol(svg.substr(f + 7, 6), nullptr, 16);
    if ((((v >> 16) & 255) + ((v >> 8) & 255) + (v & 255)) / 3 >= luma) continue;
    const std::size_t q = svg.find('"', d + 4);
    for (std::size_t i = d + 4; i < q; ++i) n += svg[i] == 'M' || svg[i] == 'm';
  }
  return n;
}

// A yellow ellipse with a black outline half a pixel wide round it, on a clear ground, finely
// anti-aliased: no pixel is over about half black, and all round the outline's steps fall between pixels.
Image outlined_ellipse() {
  constexpr double cx = 200.3, cy = 120.2, rx = 160, ry = 79.2;
  return paint(
      400, 240,
      [&](double x, double y) {
        const double u = (x - cx) / rx, v = (y - cy) / ry, r = std::hypot(u, v);
        const double g = std::hypot(u / rx, v / ry) / std::max(r, 1e-9);
        const double d = (r - 1) / g;  // about the distance to the edge, outward
        if (d < 0) return Rgba{233 / 255.0, 224 / 255.0, 0, 1};
        if (d < 0.5) return Rgba{0, 0, 0, 1};
        return Rgba{0, 0, 0, 0};
      },
      16);
}

// Each pixel took its nearest ink, and where the outline's ink fell between two pixels neither took it:
// the outline came out in dashes, 51 pieces in quality mode and 88 in fast mode. Fast mode still breaks
// it where its labels leave both pixels to the fill and the ground (52 pieces).
TEST(ThinOutline, StaysWhole) {
  const Image im = outlined_ellipse();
  for (const auto& [mode, most] : {std::pair{"quality", 8u}, std::pair{"fast", 60u}}) {
    scrivet::Options o = scrivet::Options::defaults();
    o.mode = mode;
    auto r = scrivet::trace_rgba(im.px, im.w, im.h, o);
    ASSERT_TRUE(r) << r.error().display();
    const std::size_t pieces = dark_subpaths(r->svg, 100);
    EXPECT_GE(pieces, 1u) << mode << ": no dark outline";
    EXPECT_LE(pieces, most) << mode << ": " << pieces << " pieces of outline";
  }
}

// The distinct fills of an SVG (colour and opacity text).
std::set<std::string> fill_paints(const std::string& svg) {
  std::set<std::string> out;
  for (std::size_t at = svg.find("fill=\"#"); at != std::string::npos; at = svg.find("fill=\"#", at + 1)) {
    const std::size_t end = svg.find('>', at), op = svg.find("fill-opacity=\"", at);
    out.insert(svg.substr(at + 6, 7) + (op < end ? svg.substr(op + 14, svg.find('"', op + 14) - op - 14) : ""));
  }
  return out;
}

// Fast mode's palette took the outline's blends with the fill and with the ground (no mix of two of its
// inks) as two more line inks, and the outline came out in dashes of three.
TEST(ThinOutline, FastModeTakesNoBlendForAnInk) {
  const Image im = outlined_ellipse();
  scrivet::Options o = scrivet::Options::defaults();
  o.mode = "fast";
  auto r = scrivet::trace_rgba(im.px, im.w, im.h, o);
  ASSERT_TRUE(r) << r.error().display();
  const std::set<std::string> paints = fill_paints(r->svg);
  std::string all;
  for (const auto& p : paints) all += p + " ";
  EXPECT_LE(paints.size(), 2u) << "fills " << all;
}

// A red ellipse a pixel wide and a blue disc on a large white picture: the ellipse wins under a
// 250th of the pixels.
Image red_hairline() {
  constexpr double cx = 200.5, cy = 350.5, rx = 150, ry = 80;
  return paint(800, 500, [&](double x, double y) {
    const double u = (x - cx) / rx, v = (y - cy) / ry, r = std::hypot(u, v);
    const double g = std::hypot(u / rx, v / ry) / std::max(r, 1e-9);
    if (std::fabs((r - 1) / g) < 0.5) return Rgba{192 / 255.0, 57 / 255.0, 43 / 255.0, 1};
    if (std::hypot(x - 600, y - 150) < 100) return Rgba{58 / 255.0, 123 / 255.0, 213 / 255.0, 1};
    return kWhite;
  });
}

// The line's colour claimed too few pixels to be weighed, and its pink anti-aliasing, met later, was
// taken for it: the ellipse came out pink and blue, none of its pixels red.
TEST(ThinOutline, HairlineKeepsItsColour) {
  const Image im = red_hairline();
  scrivet::Options o = scrivet::Options::defaults();
  o.mode = "quality";
  auto t = scrivet::trace_rgba(im.px, im.w, im.h, o);
  ASSERT_TRUE(t) << t.error().display();
  auto r = scrivet_sr::detect::render_svg(t->svg, im.w, im.h);
  ASSERT_TRUE(r && r->has_value());
  const auto& px = (*r)->data;
  auto reddish = [](double red, double green) { return red > 150 && green < 128; };
  std::size_t core = 0, kept = 0;
  for (std::size_t i = 0; i < std::size_t{im.w} * im.h; ++i) {
    if (!reddish(im.px[i * 4], im.px[i * 4 + 1])) continue;
    ++core;
    const float a = px[i * 4 + 3];
    kept += reddish((px[i * 4] * a + 1 - a) * 255, (px[i * 4 + 1] * a + 1 - a) * 255);
  }
  ASSERT_GT(core, 100u);
  EXPECT_GE(kept * 10, core * 7) << kept << " of the line's " << core << " red pixels drawn red";
}

}  // namespace
