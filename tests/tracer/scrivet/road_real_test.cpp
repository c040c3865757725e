// The road on real pictures from other programs (../shared/corpora/real/images): line art whose
// anti-aliasing lies in its alpha keeps its connected lines in both modes. Every trace is rendered back
// with librsvg. Skipped when the folder is absent.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/image.hpp"
#include "tracer/scrivet-trace/color/science.hpp"
#include "tests/tracer/scrivet/road.hpp"
#include "tracer/scrivet/trace.hpp"

namespace {

using namespace road;

const std::string kFolder = SCRIVET_REAL_IMAGES;

std::optional<Image> load(const std::string& name) {
  std::ifstream in(kFolder + "/" + name, std::ios::binary);
  if (!in) return std::nullopt;
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto px = tl::image::decode(bytes);
  EXPECT_TRUE(px) << name << ": " << (px ? "" : px.error().message());
  if (!px) return std::nullopt;
  return Image{px->width, px->height, std::move(px->data)};
}

std::string traced(const Image& im, const char* mode) {
  scrivet::Options o = scrivet::Options::defaults();
  o.mode = mode;
  auto r = scrivet::trace_rgba(im.px, im.w, im.h, o);
  EXPECT_TRUE(r) << r.error().display();
  return r ? r->svg : std::string{};
}

scrivet_sr::detect::FloatImage rendered(const std::string& svg, const Image& im) {
  auto r = scrivet_sr::detect::render_svg(svg, im.w, im.h);
  EXPECT_TRUE(r && r->has_value());
  if (!r || !r->has_value()) return {};
  return std::move(**r);
}

struct Case {
  const char* picture;
  const char* mode;
  double within = 1.25;  // the render's pieces against the source's, either way
};

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  std::string n = std::string(info.param.picture) + "_" + info.param.mode;
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

class AlphaLineArt : public ::testing::TestWithParam<Case> {};

// A map's outline (one ink) and a colouring book's drawing (grey and alpha), their lines a pixel or two
// wide: drawn in one ink's shades they came out in dashes, hundreds of pieces (809 for the drawing's 47
// in quality mode). The drawing's faintest strokes, a quarter to a third of its ink between two of their
// pieces, broke there in quality mode (74 pieces).
TEST_P(AlphaLineArt, KeepsItsInkPieces) {
  const Case c = GetParam();
  if (!std::filesystem::is_directory(kFolder)) GTEST_SKIP() << "no " << kFolder;
  const auto im = load(c.picture);
  ASSERT_TRUE(im) << kFolder << "/" << c.picture;
  const std::size_t source = ink_pieces(*im);
  const std::size_t got = ink_pieces(rendered(traced(*im, c.mode), *im));
  EXPECT_LE(static_cast<double>(got), c.within * static_cast<double>(source)) << got << " pieces against " << source;
  EXPECT_GE(c.within * static_cast<double>(got), static_cast<double>(source)) << got << " pieces against " << source;
}

INSTANTIATE_TEST_SUITE_P(Road, AlphaLineArt,
                         ::testing::Values(Case{"line-tp-nagasaki.png", "quality"}, Case{"line-tp-nagasaki.png", "fast"},
                                           Case{"line-australia-outline.png", "quality"},
                                           Case{"line-australia-outline.png", "fast"}),
                         case_name);

}  // namespace

namespace {

// The fills of an SVG as (colour text, opacity) pairs, in document order.
std::vector<std::pair<std::string, double>> fills(const std::string& svg) {
  std::vector<std::pair<std::string, double>> out;
  for (std::size_t at = svg.find("fill=\"#"); at != std::string::npos; at = svg.find("fill=\"#", at + 1)) {
    const std::size_t tag_end = svg.find('>', at);
    const std::size_t op = svg.find("fill-opacity=\"", at);
    const double a = op != std::string::npos && op < tag_end ? std::stod(svg.substr(op + 14)) : 1.0;
    out.emplace_back(svg.substr(at + 6, 7), a);
  }
  return out;
}

}  // namespace

// A logo's letters in one yellow with a black outline thinner than a pixel, black only at partial
// opacity: the outline was drawn as an opaque grey (the yellow's darker shades, taken as inks before the
// outline was a candidate, and its pixels in dashes between them), and the letters' edges came out as
// staircases of small pieces, 240 KB of them.
TEST(RealPictures, PartialOpacityOutlineKeepsItsInk) {
  if (!std::filesystem::is_directory(kFolder)) GTEST_SKIP() << "no " << kFolder;
  const auto im = load("flat-velocette.png");
  ASSERT_TRUE(im);
  const std::string svg = traced(*im, "quality");
  EXPECT_LT(svg.size(), 150000u);
  std::size_t dark_translucent = 0;
  for (const auto& [hex, a] : fills(svg)) {
    const long v = std::stol(hex.substr(1), nullptr, 16);
    const int luma = (((v >> 16) & 255) + ((v >> 8) & 255) + (v & 255)) / 3;
    if (luma < 64 && a < 0.95) ++dark_translucent;
  }
  EXPECT_GT(dark_translucent, 0u) << "the outline is drawn in no dark translucent ink";
}

// Two crossing black lines a pixel wide on white, anti-aliased in grey, beside a red outline: the grey
// lay nearest the red, and the lines came out in red and pink dashes. Their render stays without colour.
TEST(RealPictures, HairlineBlendsKeepTheirInks) {
  if (!std::filesystem::is_directory(kFolder)) GTEST_SKIP() << "no " << kFolder;
  const auto im = load("logo-thin-outlines.png");
  ASSERT_TRUE(im);
  const auto r = rendered(traced(*im, "quality"), *im);
  ASSERT_EQ(r.width, im->w);
  std::size_t coloured = 0;
  for (std::size_t y = 290; y < 480; ++y)
    for (std::size_t x = 640; x < 800; ++x) {
      const float* q = &r.data[(y * r.width + x) * 4];
      const float a = q[3];
      float lo = 1, hi = 0;
      for (int k = 0; k < 3; ++k) {
        const float v = q[k] * a + (1 - a);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      if (hi - lo > 0.15f) ++coloured;
    }
  EXPECT_LT(coloured, 10u) << "coloured pixels on the black lines";
}

// The same logo's outline, about 0.6 px wide and never over half of a pixel: where its ink fell between
// two pixels neither took it, and it came out in 298 pieces in quality mode and 890 in fast mode (its
// letters' rings are a few dozen). Where it still fell between two pixels for a stretch, or its steps met
// only at a corner, the fill met the ground and the outline was drawn in open pieces, each with both its
// sides, and its points beside the fill that no probe could place made notches: 52 KB in quality mode and
// 56 KB in fast mode, against VTracer's 18,889 bytes. Both stay under twice that.
class RealThinOutline : public ::testing::TestWithParam<const char*> {};

TEST_P(RealThinOutline, StaysWhole) {
  if (!std::filesystem::is_directory(kFolder)) GTEST_SKIP() << "no " << kFolder;
  const auto im = load("flat-velocette.png");
  ASSERT_TRUE(im);
  const std::string svg = traced(*im, GetParam());
  std::size_t dark = 0;
  for (std::size_t at = svg.find("<path"); at != std::string::npos; at = svg.find("<path", at + 1)) {
    const std::size_t end = svg.find('>', at), f = svg.find("fill=\"#", at), d = svg.find(" d=\"", at);
    if (f > end || d > end) continue;
    const long v = std::stol(svg.substr(f + 7, 6), nullptr, 16);
    if ((((v >> 16) & 255) + ((v >> 8) & 255) + (v & 255)) / 3 >= 100) continue;
    dark += static_cast<std::size_t>(std::count(svg.begin() + static_cast<std::ptrdiff_t>(d),
                                                svg.begin() + static_cast<std::ptrdiff_t>(svg.find('"', d + 4)), 'M'));
  }
  EXPECT_LE(dark, 60u) << "pieces of the dark outline";
  EXPECT_LT(svg.size(), 2u * 18889u);
}

INSTANTIATE_TEST_SUITE_P(RealPictures, RealThinOutline, ::testing::Values("quality", "fast"));

// The same picture's 1 px red ellipse: its red claimed too few pixels to be weighed and its pink
// anti-aliasing was taken for it; the ellipse came out in red and pink dashes (26 ink pieces for 7).
TEST(RealPictures, HairlineKeepsItsColour) {
  if (!std::filesystem::is_directory(kFolder)) GTEST_SKIP() << "no " << kFolder;
  const auto im = load("logo-thin-outlines.png");
  ASSERT_TRUE(im);
  const auto r = rendered(traced(*im, "quality"), *im);
  ASSERT_EQ(r.width, im->w);
  auto reddish = [](double red, double green) { return red > 150 && green < 128; };
  std::size_t core = 0, kept = 0;
  for (std::size_t y = 280; y < 460; ++y)
    for (std::size_t x = 40; x < 360; ++x) {
      const std::size_t i = y * im->w + x;
      if (!reddish(im->px[i * 4], im->px[i * 4 + 1])) continue;
      ++core;
      const float a = r.data[i * 4 + 3];
      kept += reddish((r.data[i * 4] * a + 1 - a) * 255, (r.data[i * 4 + 1] * a + 1 - a) * 255);
    }
  ASSERT_GT(core, 100u);
  EXPECT_GE(kept * 10, core * 7) << kept << " of the ellipse's " << core << " red pixels drawn red";
  EXPECT_LE(ink_pieces(r), 9u);
}

// The velocette logo in fast mode: the palette took the blend of the outline with the yellow (#8d8800)
// for a second line ink, and the outline came out in dashes of the two, 296 KB.
TEST(RealPictures, FastOutlineTakesNoBlend) {
  if (!std::filesystem::is_directory(kFolder)) GTEST_SKIP() << "no " << kFolder;
  const auto im = load("flat-velocette.png");
  ASSERT_TRUE(im);
  const std::string svg = traced(*im, "fast");
  std::vector<std::string> paints;
  for (const auto& [hex, a] : fills(svg))
    if (std::find(paints.begin(), paints.end(), hex) == paints.end()) paints.push_back(hex);
  EXPECT_LE(paints.size(), 2u) << "the yellow and the outline's ink";
  EXPECT_LT(svg.size(), 200000u);
}

// The same picture's outlines keep their colour in both modes: the L's outline beside its yellow, a blend
// of the yellow, the black and the white, came out as a green line in quality mode, and the rounded
// rectangle's 1 px dark grey bottom outline as yellow in fast mode. A run of pixels drawn in a colour
// the picture does not show there (by hue, or coloured where the picture is grey) is at most a speck.
class RealOutlineColour : public ::testing::TestWithParam<const char*> {};

TEST_P(RealOutlineColour, KeepsItsColour) {
  if (!std::filesystem::is_directory(kFolder)) GTEST_SKIP() << "no " << kFolder;
  const auto im = load("logo-thin-outlines.png");
  ASSERT_TRUE(im);
  const auto r = rendered(traced(*im, GetParam()), *im);
  ASSERT_EQ(r.width, im->w);
  const std::size_t n = std::size_t{im->w} * im->h;
  std::vector<double> grey(n, 255);  // the wrong-coloured pixels as ink, for ink_labels
  for (std::size_t i = 0; i < n; ++i) {
    const float a = r.data[i * 4 + 3];
    const scrivet_trace::color::Rgb s{im->px[i * 4] / 255.0f, im->px[i * 4 + 1] / 255.0f, im->px[i * 4 + 2] / 255.0f};
    const scrivet_trace::color::Rgb d{r.data[i * 4] * a + 1 - a, r.data[i * 4 + 1] * a + 1 - a, r.data[i * 4 + 2] * a + 1 - a};
    const auto ls = scrivet_trace::color::srgb_to_oklab(s), ld = scrivet_trace::color::srgb_to_oklab(d);
    const double cs = std::hypot(ls[1], ls[2]), cd = std::hypot(ld[1], ld[2]);
    const double turn = std::abs(std::remainder(std::atan2(ls[2], ls[1]) - std::atan2(ld[2], ld[1]), 2 * M_PI));
    if (cd > 0.06 && (cs < 0.02 || turn > M_PI / 4)) grey[i] = 0;
  }
  const auto label = ink_labels(grey, im->w, im->h);
  std::vector<std::size_t> size(*std::max_element(label.begin(), label.end()) + 1, 0);
  for (const auto l : label) size[l] += l > 0;
  const std::size_t widest = *std::max_element(size.begin(), size.end());
  EXPECT_LE(widest, 12u) << "pixels in one run of a colour the picture does not show there";
}

INSTANTIATE_TEST_SUITE_P(RealPictures, RealOutlineColour, ::testing::Values("quality", "fast"));

// The same picture's dark outlines, a pixel or two wide, are drawn dark in both modes: in fast mode a
// pixel of the rounded rectangle's corners that mixes the outline, the yellow and the white was given
// to the yellow or the white, and the outline pixels between those fell as specks (188 of the picture's
// 4,127 dark pixels drawn light, with its straight bottom outline already kept dark).
class RealOutlineInk : public ::testing::TestWithParam<const char*> {};

TEST_P(RealOutlineInk, StaysDark) {
  if (!std::filesystem::is_directory(kFolder)) GTEST_SKIP() << "no " << kFolder;
  const auto im = load("logo-thin-outlines.png");
  ASSERT_TRUE(im);
  const auto r = rendered(traced(*im, GetParam()), *im);
  ASSERT_EQ(r.width, im->w);
  const std::vector<double> source = grey_over_white(*im), drawn = grey_over_white(r);
  std::size_t dark = 0, lost = 0;
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (source[i] >= 64) continue;
    ++dark;
    lost += drawn[i] > 160;
  }
  ASSERT_GT(dark, 1000u);
  EXPECT_LE(lost, 40u) << "of the picture's " << dark << " dark pixels drawn light";
}

INSTANTIATE_TEST_SUITE_P(RealPictures, RealOutlineInk, ::testing::Values("quality", "fast"));

// Nagasaki's line art flattened over white, with uniform noise of +-16 levels a channel. The smoothing
// that reads noisy line art fades a line a pixel wide towards the ground: fast mode read the lines'
// half-ink stretches as an ink of #c3c4c3 over pixels of mean #a1a2a1, and drew them too pale to see,
// the lines in dashes (373 ink pieces, error 4.02; painted at that mean, 201 and 3.85).
struct NoisyLinesCase {
  const char* mode;
  std::size_t most_pieces;  // the flattened picture has 47
  double most_error;        // mean levels against the flattened picture without noise
};

class RealNoisyLines : public ::testing::TestWithParam<NoisyLinesCase> {};

TEST_P(RealNoisyLines, StayWhole) {
  if (!std::filesystem::is_directory(kFolder)) GTEST_SKIP() << "no " << kFolder;
  auto im = load("line-tp-nagasaki.png");
  ASSERT_TRUE(im);
  for (std::size_t i = 0; i < im->px.size(); i += 4) {
    const double a = im->px[i + 3] / 255.0;
    for (std::size_t k = 0; k < 3; ++k) im->px[i + k] = to_byte((im->px[i + k] / 255.0) * a + (1 - a));
    im->px[i + 3] = 255;
  }
  const Image noisy = uniform_noise(*im, 16, 16016);
  const auto [mode, most_pieces, most_error] = GetParam();
  const auto r = rendered(traced(noisy, mode), noisy);
  ASSERT_EQ(r.width, im->w);
  const std::size_t pieces = ink_pieces(r);
  const double error = compare(*im, r).mean;
  RecordProperty("pieces", std::to_string(pieces));
  EXPECT_LE(pieces, most_pieces);
  EXPECT_LE(error, most_error);
}

INSTANTIATE_TEST_SUITE_P(RealPictures, RealNoisyLines, ::testing::Values(NoisyLinesCase{"fast", 240, 3.95}),
                         [](const auto& info) { return std::string(info.param.mode); });
