// The road on inputs that broke the tracer in users' hands: flat art with noise, hairlines and small
// glyphs, more components than a 16-bit label holds, tiny and very tall images, stroke and layer
// traces and a colour cap. Each is rendered back with librsvg and held to what a user would accept.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tracer/scrivet/road.hpp"
#include "tracer/scrivet-cli/args.hpp"
#include "tracer/scrivet/trace.hpp"

namespace {

using namespace road;
using scrivet::Options;
using scrivet_sr::detect::FloatImage;

// What the noisy pixels average to: each channel's mean over the noise, clipping included.
Image noise_mean(Image im, int amp) {
  for (std::size_t i = 0; i < im.px.size(); ++i) {
    if (i % 4 == 3) continue;
    int sum = 0;
    for (int n = -amp; n <= amp; ++n) sum += std::clamp(int{im.px[i]} + n, 0, 255);
    im.px[i] = static_cast<std::uint8_t>(std::lround(double(sum) / (2 * amp + 1)));
  }
  return im;
}

FloatImage render(const std::string& svg, std::uint32_t w, std::uint32_t h) {
  auto r = scrivet_sr::detect::render_svg(svg, w, h);
  EXPECT_TRUE(r && r->has_value()) << (r ? "nothing rendered" : r.error());
  if (!r || !r->has_value()) return FloatImage{};
  return std::move(**r);
}

std::array<double, 3> rendered_over_white(const FloatImage& r, std::size_t i) {
  const float* q = &r.data[i * 4];
  return {(q[0] * q[3] + (1 - q[3])) * 255.0, (q[1] * q[3] + (1 - q[3])) * 255.0, (q[2] * q[3] + (1 - q[3])) * 255.0};
}

// Every ink of the clean image (an exact colour covering at least 0.5 % of it) comes back: the mean
// error over its own pixels stays small, so no ink is replaced by a neighbour's.
void expect_inks_kept(const Image& clean, const FloatImage& r, const char* name) {
  std::map<std::uint32_t, std::vector<std::size_t>> by_ink;
  for (std::size_t i = 0; i < std::size_t{clean.w} * clean.h; ++i) {
    const std::uint8_t* p = &clean.px[i * 4];
    if (p[3] != 255) continue;
    by_ink[std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2]].push_back(i);
  }
  for (const auto& [ink, pixels] : by_ink) {
    if (pixels.size() * 200 < std::size_t{clean.w} * clean.h) continue;
    double sum = 0;
    for (const std::size_t i : pixels) {
      const auto c = rendered_over_white(r, i);
      sum += std::abs(c[0] - (ink >> 16)) + std::abs(c[1] - ((ink >> 8) & 255)) + std::abs(c[2] - (ink & 255));
    }
    EXPECT_LE(sum / (3.0 * pixels.size()), 10.0) << name << ": ink " << std::hex << ink << " lost";
  }
}

Options mode(const char* m) {
  Options o = Options::defaults();
  o.mode = m;
  return o;
}

std::string trace(const Image& im, const Options& o) {
  auto r = scrivet::trace_rgba(im.px, im.w, im.h, o);
  EXPECT_TRUE(r) << r.error().display();
  return r ? r->svg : std::string{};
}

std::string trace(const Image& im, const Options& o, const scrivet_cli::args::RunSettings& s) {
  auto r = scrivet::trace_rgba_with_settings(im.px, im.w, im.h, o, s);
  EXPECT_TRUE(r) << r.error().display();
  return r ? r->svg : std::string{};
}

// Distinct fill colours of the SVG's painted elements.
std::set<std::string> fills(const std::string& svg) {
  std::set<std::string> out;
  auto doc = scrivet_svgmin::xml::read(svg);
  if (!doc) return out;
  for (const auto& node : doc->nodes()) {
    if (node.kind != scrivet_svgmin::xml::NodeKind::Element) continue;
    if (const auto* f = scrivet_svgmin::xml::Document::attribute(node, "fill"))
      if (f->value != "none") out.insert(f->value);
  }
  return out;
}

struct NoisyCase {
  int amp;
  const char* mode;
};

class NoisyFlatArt : public ::testing::TestWithParam<NoisyCase> {};

// Flat art whose inks noise has spread over neighbouring colour bins: judged against the clean art,
// or against what the noise leaves of it on average (noise on white averages a few levels below
// white), whichever the trace keeps closer.
TEST_P(NoisyFlatArt, KeepsEveryInk) {
  const auto [amp, m] = GetParam();
  const Image clean = flat_logo();
  const Image noisy = uniform_noise(clean, amp, 777u + static_cast<std::uint32_t>(amp));
  const std::string svg = trace(noisy, mode(m));
  const FloatImage r = render(svg, clean.w, clean.h);
  ASSERT_FALSE(r.data.empty());
  const Match a = compare(clean, r), b = compare(noise_mean(clean, amp), r);
  const Match s = a.mean <= b.mean ? a : b;
  RecordProperty("mean", std::to_string(s.mean));
  RecordProperty("far", std::to_string(s.far));
  EXPECT_LE(s.mean, 2.0) << "far " << s.far;
  EXPECT_LE(s.far, 0.01) << "mean " << s.mean;
  EXPECT_LE(s.alpha, 0.5);
  expect_inks_kept(clean, r, m);
}

INSTANTIATE_TEST_SUITE_P(Road, NoisyFlatArt,
                         ::testing::Values(NoisyCase{8, "quality"}, NoisyCase{8, "fast"}, NoisyCase{12, "quality"},
                                           NoisyCase{12, "fast"}, NoisyCase{16, "quality"}, NoisyCase{16, "fast"}),
                         [](const auto& info) {
                           return std::string(info.param.mode) + "_" + std::to_string(info.param.amp);
                         });

// Crisp hairlines, one and two pixels wide, a thin diagonal and seven-segment digits with one-pixel
// strokes, black on white. Each line lists the pixels along its middle.
struct Lines {
  Image im;
  std::vector<std::vector<std::size_t>> lines;
};

Lines thin_lines() {
  Lines out;
  const std::uint32_t w = 120, h = 64;
  out.im = Image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 255)};
  auto ink = [&](std::uint32_t x, std::uint32_t y) {
    std::uint8_t* p = &out.im.px[(std::size_t{y} * w + x) * 4];
    p[0] = p[1] = p[2] = 0;
  };
  auto hline = [&](std::uint32_t x0, std::uint32_t x1, std::uint32_t y, std::uint32_t thick) {
    std::vector<std::size_t> mid;
    for (std::uint32_t x = x0; x <= x1; ++x) {
      for (std::uint32_t t = 0; t < thick; ++t) ink(x, y + t);
      mid.push_back(std::size_t{y} * w + x);
    }
    return mid;
  };
  auto vline = [&](std::uint32_t x, std::uint32_t y0, std::uint32_t y1, std::uint32_t thick) {
    std::vector<std::size_t> mid;
    for (std::uint32_t y = y0; y <= y1; ++y) {
      for (std::uint32_t t = 0; t < thick; ++t) ink(x + t, y);
      mid.push_back(std::size_t{y} * w + x);
    }
    return mid;
  };
  out.lines.push_back(hline(6, 60, 4, 1));
  out.lines.push_back(hline(6, 60, 9, 2));
  out.lines.push_back(vline(66, 4, 40, 1));
  out.lines.push_back(vline(72, 4, 40, 2));
  // A one-pixel staircase diagonal (8-connected).
  {
    std::vector<std::size_t> mid;
    for (std::uint32_t k = 0; k < 30; ++k) {
      ink(80 + k, 6 + k);
      mid.push_back(std::size_t{6 + k} * w + 80 + k);
    }
    out.lines.push_back(mid);
  }
  // Digits 8, 4, 0 and 3, each 5 x 9 pixels with one-pixel segments: a b c d e f g as on a display.
  const char* digits[] = {"abcdefg", "bcfg", "abcdef", "abcdg"};
  for (std::uint32_t d = 0; d < 4; ++d) {
    const std::uint32_t x0 = 8 + d * 9, y0 = 30;
    for (const char* s = digits[d]; *s; ++s) switch (*s) {
        case 'a': out.lines.push_back(hline(x0, x0 + 4, y0, 1)); break;
        case 'g': out.lines.push_back(hline(x0, x0 + 4, y0 + 4, 1)); break;
        case 'd': out.lines.push_back(hline(x0, x0 + 4, y0 + 8, 1)); break;
        case 'f': out.lines.push_back(vline(x0, y0, y0 + 4, 1)); break;
        case 'b': out.lines.push_back(vline(x0 + 4, y0, y0 + 4, 1)); break;
        case 'e': out.lines.push_back(vline(x0, y0 + 4, y0 + 8, 1)); break;
        case 'c': out.lines.push_back(vline(x0 + 4, y0 + 4, y0 + 8, 1)); break;
      }
  }
  // A "+" with one-pixel arms, as on a calculator key.
  out.lines.push_back(hline(48, 56, 50, 1));
  out.lines.push_back(vline(52, 46, 54, 1));
  return out;
}

class ThinLines : public ::testing::TestWithParam<const char*> {};

// Every pixel along every line renders dark: no line breaks into dashes or vanishes.
TEST_P(ThinLines, StayWhole) {
  const Lines l = thin_lines();
  const std::string svg = trace(l.im, mode(GetParam()));
  const FloatImage r = render(svg, l.im.w, l.im.h);
  ASSERT_FALSE(r.data.empty());
  std::size_t broken = 0;
  for (std::size_t k = 0; k < l.lines.size(); ++k) {
    std::size_t light = 0;
    for (const std::size_t i : l.lines[k]) {
      const auto c = rendered_over_white(r, i);
      if ((c[0] + c[1] + c[2]) / 3 > 128) ++light;
    }
    if (light) ++broken;
    EXPECT_EQ(light, 0u) << "line " << k << " of " << l.lines[k].size() << " px has " << light << " light";
  }
  const Match m = compare(l.im, r);
  EXPECT_LE(m.mean, 6.0) << "far " << m.far << " broken " << broken;
}

INSTANTIATE_TEST_SUITE_P(Road, ThinLines, ::testing::Values("quality", "fast"));

class ThinLinesOnNothing : public ::testing::TestWithParam<const char*> {};

// A one-pixel diagonal line on a transparent canvas is a line, as on an opaque one: quality mode took
// its steps, each a pixel of its own, for specks and called the picture one flat colour.
TEST_P(ThinLinesOnNothing, StayWhole) {
  Image im{64, 64, std::vector<std::uint8_t>(64 * 64 * 4, 0)};
  std::vector<std::size_t> line;
  for (std::uint32_t k = 4; k < 60; ++k) {
    const std::size_t i = std::size_t{k} * 64 + k;
    im.px[i * 4] = 200, im.px[i * 4 + 3] = 255;
    line.push_back(i);
  }
  const FloatImage r = render(trace(im, mode(GetParam())), im.w, im.h);
  ASSERT_FALSE(r.data.empty());
  std::size_t light = 0;
  for (const std::size_t i : line) light += r.data[i * 4 + 3] < 0.5f;
  EXPECT_EQ(light, 0u) << light << " of " << line.size() << " line pixels left clear";
}

INSTANTIATE_TEST_SUITE_P(Road, ThinLinesOnNothing, ::testing::Values("quality", "fast"));

// 960 x 640 of 3 x 3 blocks (above the speck size) in four inks, no two touching blocks alike:
// 68,266 components, more than a 16-bit label numbers, in both modes (quality mode refused it). It has
// to be this large, so it takes some seconds a mode.
TEST(RoadHard, ManyBlocksStayRight) {
  const std::uint32_t w = 960, h = 640;
  const std::array<std::array<std::uint8_t, 3>, 4> inks{{{200, 30, 40}, {30, 60, 180}, {240, 200, 40}, {30, 150, 70}}};
  Image im{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 255)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto& c = inks[(x / 3 + 2 * (y / 3)) % 4];
      std::copy(c.begin(), c.end(), &im.px[(std::size_t{y} * w + x) * 4]);
    }
  const struct {
    const char* mode;
    double mean, far;
  } rows[] = {{"fast", 3.0, 0.05}, {"quality", 1.0, 0.001}};
  for (const auto& row : rows) {
    const std::string svg = trace(im, mode(row.mode));
    const FloatImage r = render(svg, w, h);
    ASSERT_FALSE(r.data.empty()) << row.mode;
    const Match m = compare(im, r);
    EXPECT_LE(m.mean, row.mean) << row.mode << " far " << m.far;
    EXPECT_LE(m.far, row.far) << row.mode << " mean " << m.mean;
    EXPECT_LE(m.alpha, 0.5) << row.mode;
  }
}

// A filled 8 x 8 square on white: fast mode keeps its corners as quality mode does.
TEST(RoadHard, SmallSquareKeepsItsCorners) {
  Image im{24, 24, std::vector<std::uint8_t>(24 * 24 * 4, 255)};
  for (std::uint32_t y = 8; y < 16; ++y)
    for (std::uint32_t x = 8; x < 16; ++x) {
      std::uint8_t* p = &im.px[(std::size_t{y} * 24 + x) * 4];
      p[0] = 20, p[1] = 40, p[2] = 160;
    }
  for (const char* m : {"quality", "fast"}) {
    const FloatImage r = render(trace(im, mode(m)), 24, 24);
    ASSERT_FALSE(r.data.empty());
    const Match s = compare(im, r);
    EXPECT_LE(s.mean, 0.5) << m << " far " << s.far;
    EXPECT_EQ(s.far, 0.0) << m;
  }
}

// Tiny and very tall images: the picture covers the whole image, pixel for pixel.
TEST(RoadHard, TinyAndTallImages) {
  struct Tiny {
    std::uint32_t w, h;
  };
  for (const Tiny t : {Tiny{1, 1}, Tiny{2, 1}, Tiny{1, 4000}}) {
    Image im{t.w, t.h, std::vector<std::uint8_t>(std::size_t{t.w} * t.h * 4, 255)};
    for (std::uint32_t y = 0; y < t.h; ++y)
      for (std::uint32_t x = 0; x < t.w; ++x) {
        std::uint8_t* p = &im.px[(std::size_t{y} * t.w + x) * 4];
        const bool first = (t.h > 1 ? y < t.h / 2 : x == 0);
        p[0] = first ? 200 : 20, p[1] = first ? 40 : 90, p[2] = first ? 30 : 200;
      }
    for (const char* m : {"quality", "fast"}) {
      const std::string svg = trace(im, mode(m));
      const FloatImage r = render(svg, t.w, t.h);
      ASSERT_FALSE(r.data.empty());
      const Match s = compare(im, r);
      EXPECT_LE(s.mean, 2.0) << t.w << "x" << t.h << " " << m << " far " << s.far << "\n" << svg.substr(0, 400);
      EXPECT_LE(s.alpha, 1.0) << t.w << "x" << t.h << " " << m;
    }
  }
}

// Strokes of one width that touch: a wave with a cross hanging from it, a V and a ring beside them.
Image touching_strokes() {
  return paint(144, 112, [](double x, double y) -> Rgba {
    constexpr Rgba ink{0.05, 0.05, 0.05, 1};
    constexpr double r = 1.25;
    if (std::abs(dist(x, y, 36, 36) - 24) < r) return ink;
    auto wave = [](double t) { return 74 + 8 * std::sin((t - 8) / 16.0); };
    if (x > 6 && x < 138 && std::abs(y - wave(x)) < 4)
      for (double t = 8; t < 136; t += 1)
        if (segment_dist(x, y, t, wave(t), t + 1, wave(t + 1)) < r) return ink;
    if (segment_dist(x, y, 76, 12, 100, 50) < r || segment_dist(x, y, 100, 50, 128, 16) < r) return ink;
    if (segment_dist(x, y, 12, 98, 44, 98) < r || segment_dist(x, y, 28, wave(28) + 0.5, 28, 108) < r) return ink;
    return kWhite;
  });
}

// Line drawings through the stroke path: touching strokes of one width are all kept and drawn as
// strokes. In the road's line drawing the wave is cut off square and thins where it is steep: two of
// its strokes miss the ink by more than the limit, the kept ones draw 70% of the ink, so the stroke
// path declines and the drawing is traced as filled regions. Either way it renders back.
TEST(RoadHard, LineDrawingThroughStrokes) {
  struct Drawing {
    const char* name;
    Image im;
    bool strokes;
  };
  for (const Drawing& d : {Drawing{"line_drawing", line_drawing(), false}, Drawing{"touching", touching_strokes(), true}}) {
    Options o = mode("quality");
    auto s = o.to_run_settings();
    s.strokes = true;
    auto traced = scrivet::trace_rgba_with_settings(d.im.px, d.im.w, d.im.h, o, s);
    ASSERT_TRUE(traced) << traced.error().display();
    const std::string& svg = traced->svg;
    EXPECT_EQ(svg.find("stroke-linecap") != std::string::npos, d.strokes) << d.name << "\n" << svg.substr(0, 600);
    if (d.strokes) {
      std::string notes;
      for (const auto& n : traced->notes) notes += n + "\n";
      EXPECT_NE(notes.find(" 0 refused, "), std::string::npos) << notes;
    }
    const FloatImage r = render(svg, d.im.w, d.im.h);
    ASSERT_FALSE(r.data.empty());
    const Match m = compare(d.im, r);
    RecordProperty(std::string(d.name) + "_mean", std::to_string(m.mean));
    EXPECT_LE(m.mean, 3.0) << d.name << " far " << m.far;
    EXPECT_LE(m.far, 0.03) << d.name << " mean " << m.mean;
  }
}

// An opaque picture of a half-transparent blue bar laid over a red disc and the white ground: the
// layer search finds the bar and the layered trace wins (the bar comes out as one translucent shape).
TEST(RoadHard, LayeredPictureThroughFindLayers) {
  const Image im = paint(128, 96, [](double x, double y) -> Rgba {
    Rgba c = kWhite;
    if (dist(x, y, 44, 48) < 30) c = {0.9, 0.15, 0.1, 1};
    if (y > 38 && y < 60 && x > 8 && x < 116) c = over({0.1, 0.2, 0.9, 0.5}, c);
    return c;
  });
  Options o = mode("quality");
  auto s = o.to_run_settings();
  s.find_layers = true;
  const std::string svg = trace(im, o, s);
  EXPECT_NE(svg.find("opacity"), std::string::npos) << svg.substr(0, 800);
  const FloatImage r = render(svg, im.w, im.h);
  ASSERT_FALSE(r.data.empty());
  const Match m = compare(im, r);
  EXPECT_LE(m.mean, 2.0) << "far " << m.far;
  EXPECT_LE(m.far, 0.01) << "mean " << m.mean;
}

// colors caps the output's colours in fast mode. In quality mode it caps the palette: gradient recovery
// still runs, and carving draws the logo's other colours back as regions of their own (5 fills).
TEST(RoadHard, ColourCapHolds) {
  const Image im = flat_logo();
  for (const char* m : {"quality", "fast"}) {
    Options o = mode(m);
    o.colors = 2;
    const std::string svg = trace(im, o);
    if (std::string_view(m) == "fast") {
      EXPECT_LE(fills(svg).size(), 2u) << m << "\n" << svg.substr(0, 600);
    }
    const FloatImage r = render(svg, im.w, im.h);
    ASSERT_FALSE(r.data.empty());
    RecordProperty(std::string(m) + "_mean", std::to_string(compare(im, r).mean));
  }
}

}  // namespace
