// The road on pictures made by other programs (tests/corpora/trace): line-art maps and a diagram keep
// their connected lines, and noisy copies of flat art trace to the clean art's shapes and size.
// Every trace is rendered back with librsvg.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/image.hpp"
#include "common/image_jpeg.hpp"
#include "tests/tracer/scrivet/road.hpp"
#include "tracer/scrivet-trace/color/science.hpp"
#include "tracer/scrivet/trace.hpp"

namespace {

using namespace road;
using scrivet::Options;

Image load(const std::string& name) {
  std::ifstream in(std::string(SCRIVET_TRACE_CORPUS) + "/" + name, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto px = tl::image::decode(bytes);
  EXPECT_TRUE(px) << name << ": " << (px ? "" : px.error().message());
  if (!px) return {};
  return Image{px->width, px->height, std::move(px->data)};
}

std::string traced(const Image& im, const char* mode) {
  Options o = Options::defaults();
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

std::size_t shapes(const std::string& svg) {
  auto doc = scrivet_svgmin::xml::read(svg);
  EXPECT_TRUE(doc);
  return doc ? painted_pieces(*doc) : 0;
}

struct Case {
  const char* picture;
  const char* mode;
};

// A test name of letters, digits and underscores.
template <class C>
std::string case_name(const ::testing::TestParamInfo<C>& info) {
  std::string n = std::string(info.param.picture) + "_" + info.param.mode;
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

// A test name from a picture's name.
std::string picture_name(const ::testing::TestParamInfo<const char*>& info) {
  std::string n = info.param;
  std::replace(n.begin(), n.end(), '-', '_');
  return n;
}

class CorpusLines : public ::testing::TestWithParam<Case> {};

// Connected pieces of ink in the render stay within a tenth of the picture's: lines do not break
// into dashes, nor do neighbours run together. The Europe map rendered without anti-aliasing has a
// grey graticule of its own ink, which quality mode took for half-ink pixels of the black coast: drawn
// black, it joined the coast into 26 pieces against 18.
TEST_P(CorpusLines, KeepTheirPieces) {
  const Image im = load(GetParam().picture);
  ASSERT_GT(im.w, 0u);
  const std::size_t source = ink_pieces(im);
  const auto r = rendered(traced(im, GetParam().mode), im);
  ASSERT_FALSE(r.data.empty());
  const std::size_t got = ink_pieces(r);
  RecordProperty("pieces", std::to_string(got));
  EXPECT_LE(std::abs(double(got) - double(source)), 0.1 * double(source)) << got << " pieces against " << source;
}

INSTANTIATE_TEST_SUITE_P(Road, CorpusLines,
                         ::testing::Values(Case{"map-americas.png", "quality"}, Case{"map-americas.png", "fast"},
                                           Case{"map-europe.png", "quality"}, Case{"map-europe.png", "fast"},
                                           Case{"contours.png", "quality"},
                                           Case{"contours.png", "fast"}, Case{"diagram.png", "quality"},
                                           Case{"diagram.png", "fast"}, Case{"map-europe-al.png", "quality"},
                                           Case{"map-europe-al.png", "fast"}),
                         case_name<Case>);

class CorpusCatWhiskers : public ::testing::TestWithParam<const char*> {};

// The picture's ink pixels that lie more than a pixel from any of the render's ink, and the first of them.
std::pair<std::size_t, std::string> far_ink(const std::vector<double>& source, const std::vector<double>& got,
                                            std::uint32_t w, std::uint32_t h) {
  std::size_t lost = 0;
  std::string first;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      if (source[std::size_t{y} * w + x] >= 192) continue;
      bool near = false;
      for (std::uint32_t ny = y ? y - 1 : 0; ny <= std::min(y + 1, h - 1); ++ny)
        for (std::uint32_t nx = x ? x - 1 : 0; nx <= std::min(x + 1, w - 1); ++nx)
          near = near || got[std::size_t{ny} * w + nx] < 192;
      if (!near && lost++ == 0) first = std::to_string(x) + "," + std::to_string(y);
    }
  return {lost, first};
}

// The cartoon cat has 7 pieces of ink, but it draws 5: two are the tips of tapering whiskers (grey 168
// and 187), cut off by the pixels after them (195 and 204, 206 and 209), which lie just past grey 192.
// Both modes draw those whiskers whole, tips included, with no such gap, and one of the traced whiskers
// ends with a pixel of its own cut off: 6 pieces. So no ink is lost there. Every ink pixel of the
// picture stays within a pixel of the render's ink.
TEST_P(CorpusCatWhiskers, DrawEveryInkPixel) {
  const Image im = load("cartoon-cat.png");
  ASSERT_GT(im.w, 0u);
  const auto r = rendered(traced(im, GetParam()), im);
  ASSERT_FALSE(r.data.empty());
  const std::vector<double> source = grey_over_white(im);
  const auto [lost, first] = far_ink(source, grey_over_white(r), im.w, im.h);
  EXPECT_EQ(lost, 0u) << "ink pixels not drawn, the first at " << first;
  EXPECT_EQ(ink_pieces(source, im.w, im.h), 7u);
}

INSTANTIATE_TEST_SUITE_P(Road, CorpusCatWhiskers, ::testing::Values("quality", "fast"),
                         [](const auto& info) { return std::string(info.param); });

struct CatCopyCase {
  const char* picture;
  const char* mode;
  std::size_t most;  // the most of the clean cat's ink pixels the copy's trace leaves undrawn now
};

class CorpusCatCopies : public ::testing::TestWithParam<CatCopyCase> {};

// The noisy copies lost the faint outer parts of the whiskers: 26, 42 and 38 of the clean cat's ink
// pixels lay more than a pixel from the render's ink at 8, 16 and 24 levels in quality mode. The fit
// ran the two sides of each closed piece of a whisker onto one chord: kept as measured, 23 and 18 at 16
// and 24 levels. At 8 levels 32: where a whisker's pixels alternate between its dark and its grey ink,
// each goes to the ground as a speck, and a whisker's last pixels, given from one ink to the other by
// the absorption, go too; so do a few by the tail's faint strokes.
TEST_P(CorpusCatCopies, KeepTheWhiskersInk) {
  const Image clean = load("cartoon-cat.png"), im = load(GetParam().picture);
  ASSERT_GT(im.w, 0u);
  ASSERT_EQ(im.w, clean.w);
  const auto r = rendered(traced(im, GetParam().mode), im);
  ASSERT_FALSE(r.data.empty());
  const auto [lost, first] = far_ink(grey_over_white(clean), grey_over_white(r), im.w, im.h);
  RecordProperty("lost", std::to_string(lost));
  EXPECT_LE(lost, GetParam().most) << "ink pixels not drawn, the first at " << first;
}

INSTANTIATE_TEST_SUITE_P(Road, CorpusCatCopies,
                         ::testing::Values(CatCopyCase{"cartoon-cat-n8.png", "quality", 32},
                                           CatCopyCase{"cartoon-cat-n16.png", "quality", 23},
                                           CatCopyCase{"cartoon-cat-n24.png", "quality", 18}),
                         case_name<CatCopyCase>);

struct HairlineCase {
  const char* picture;
  std::size_t most;       // the most pieces that hold now in quality mode
  std::size_t most_fast;  // and in fast mode
};

class CorpusHairlines : public ::testing::TestWithParam<HairlineCase> {};

// Outline maps drawn in hairlines (openclipart, rendered by librsvg) were taken for fourfold and
// eightfold enlargements, and the enlarged smallest region cut their lines into dashes: the Australian
// map's 6 pieces of ink came out as 31, the Norwegian map's 39 as 94. Traced at their pixel size they
// were 22 and 65; the half-ink pixels along a coast with a blot somewhere, which lie lighter than the
// pixels before and after them, were taken for a ridge towards the ground and cut the coast. Kept as
// the line's own they are 13 and 58. The Norwegian map's darkest pixels, #313131 and #393939, were two
// inks, and a pixel of one between two of the other fell to the ground; as one ink it is 52 pieces (and
// 103 KB, was 235 KB). The lines' pixels are lighter than their ink (#636363 on average against
// #242424), so the half-way crossings on a line's two sides lay nearer each other than its width and
// the line thinned to a sliver; its sides now keep the width its coverage sums to: 12 and 44 pieces,
// mean error 0.874 -> 0.727 and 0.890 -> 0.781. The half-ink pixel of a diagonal step still went to the
// ground where it lay lighter than the line pixels before and after it, two pieces of a line with a blot
// somewhere met only at a corner, and the two sides of a faint line, fitted apart, strayed into each
// other: kept, joined and held closer, 6 and 41 pieces (error 0.706 and 0.798). A faint step whose ink
// is spread over two pale pixels now joins the line too: 40.
TEST_P(CorpusHairlines, QualityModeKeepsLinesWhole) {
  const Image im = load(GetParam().picture);
  ASSERT_GT(im.w, 0u);
  const std::size_t source = ink_pieces(im);
  const auto r = rendered(traced(im, "quality"), im);
  ASSERT_FALSE(r.data.empty());
  const std::size_t got = ink_pieces(r);
  RecordProperty("pieces", std::to_string(got));
  EXPECT_LE(got, GetParam().most) << got << " pieces against " << source << " in the source";
  EXPECT_GE(got, source);
}

// Fast mode found no ink in them at all and wrote a blank page with "nothing to trace -- the image is a
// single flat colour": the lines' anti-aliased greys have no solid bins and spread over too many bins
// for any to count as a minor colour. Now it traces them (13 and 45 pieces against 6 and 39; 21 on the
// Australian map while a coast with a blot somewhere counted as thick and lost its light pixels), and a
// strict run, which stops on a flat picture, goes through. Its lines broke as quality mode's did (the
// half-ink pixel of a diagonal step, pieces meeting at a corner) and, once whole, the two sides of a
// closed line, fitted apart at the fast tolerances, strayed into each other; with quality mode's label
// rules, the sides at their coverage's width and fitted at half the polygon and corner tolerances: 6 and
// 39 pieces (error 0.905 -> 0.691 and 1.141 -> 0.888).
TEST_P(CorpusHairlines, FastModeTracesTheLines) {
  const Image im = load(GetParam().picture);
  ASSERT_GT(im.w, 0u);
  Options o = Options::defaults();
  o.mode = "fast";
  auto s = o.to_run_settings();
  s.strict = true;
  auto t = scrivet::trace_rgba_with_settings(im.px, im.w, im.h, o, s);
  ASSERT_TRUE(t) << t.error().display();
  const std::size_t source = ink_pieces(im);
  const auto r = rendered(t->svg, im);
  ASSERT_FALSE(r.data.empty());
  const std::size_t got = ink_pieces(r);
  RecordProperty("pieces", std::to_string(got));
  EXPECT_LE(got, GetParam().most_fast) << got << " pieces against " << source << " in the source";
  EXPECT_GE(got, source);
}

// The flag's small star edges cross their neighbours' fits and are refitted (88 refits unbudgeted);
// a time budget already spent when the repair comes does not leave the rings crossing.
TEST(CorpusRingRepair, RunsUnderASpentTimeBudget) {
  const Image im = load("flag-brazil.png");
  ASSERT_GT(im.w, 0u);
  Options o = Options::defaults();
  o.time_budget = 1e-6;
  auto t = scrivet::trace_rgba_with_settings(im.px, im.w, im.h, o, o.to_run_settings());
  ASSERT_TRUE(t) << t.error().display();
  std::string line;
  for (const auto& n : t->notes)
    if (n.starts_with("repair ")) line = n;
  EXPECT_TRUE(line.ends_with(" boundary refit(s) to stop rings crossing")) << line;
  EXPECT_NE(line, "repair        0 boundary refit(s) to stop rings crossing");
}

// The other side: a picture of one colour, noisy or not, is still flat to fast mode.
TEST(CorpusFlatPicture, FastModeStillCallsItFlat) {
  for (const int amp : {0, 24}) {
    Image im{120, 80, std::vector<std::uint8_t>(120u * 80u * 4u, 255)};
    im = uniform_noise(std::move(im), amp, 7);
    for (std::size_t i = 3; i < im.px.size(); i += 4) im.px[i] = 255;
    Options o = Options::defaults();
    o.mode = "fast";
    auto s = o.to_run_settings();
    s.strict = true;
    auto t = scrivet::trace_rgba_with_settings(im.px, im.w, im.h, o, s);
    ASSERT_FALSE(t) << "noise +-" << amp;
    EXPECT_NE(t.error().message.find("nothing to trace: the image is a single flat colour"), std::string::npos)
        << t.error().display();
  }
}

struct JpegMapCase {
  const char* picture;
  const char* mode;
  std::size_t most;  // the most ink pieces that hold now (the JPEG copy itself has 15 and 68, the diagram's 47)
  double error = 1.6;             // the most mean error against the clean map
  const char* copy = "-q30.jpg";  // the copy's name after the picture's
};

class CorpusJpegHairlines : public ::testing::TestWithParam<JpegMapCase> {};

// The outline maps' JPEG copies came out of fast mode as a blank page: the ringing round the lines
// makes a pale grey that counts as a minor colour, so the palette was white and #efefef and the
// hairline step, which looked only at one-colour palettes, never ran. Now the lines are found (40 and
// 74 pieces), and the render lies closer to the clean map than the blank page did (mean error 2.55 ->
// 1.08 and 2.51 -> 1.42).
// Quality mode broke their lines (62 and 102 pieces against 6 and 39, the cut copy 94): the blocks blur a
// line's steps under the hairline share's, so Australia's copy was taken for a 4x enlargement, and on
// both a line's half-ink pixels went to the ground and its faces were fitted as fills, thinner than a
// pixel. Read as hairline art at the blocks' steps and fitted as hairlines, 8 and 53 pieces (fast mode 7,
// was 31; Norway's stays at 43); labelled unsmoothed, without the ground taking the lines' edge pixels,
// Norway's 42 and the cut copy's 42, within a tenth of the clean map's. Australia's last two are lines
// whose fitted curves leave the pixels they cross.
// The Americas map's grey graticule (18 pieces clean) lies half-way between its black and white: quality
// mode's palette took it as such a line and then dropped it as a blend of the two, and fast mode's bins
// read it as one; labelled black or white it came out as dashes, 57 and 43 pieces. Kept as an ink of its
// own, 27 and 24 (the error 2.02 -> 2.00 and 3.67 -> 3.32). Europe's copy (22 pieces clean) read as clean
// to the labels' residual, which the flat ground holds down, and its graticule was never taken (38 and
// 35 pieces); read at the raise's cap as lines on a ground, 26 and 31 (the error 5.14 -> 3.32 and 5.17 ->
// 3.68), and the Americas' 27 and 25, fast mode's ground and lines painted in their solid bins' inks
// (the error 1.94 and 2.28). In quality mode the absorption then gave the graticule's short pieces, cut
// by the coasts and the blocks, to black and white as blends (at grain's length for a line), and the
// despeckling its curved one-pixel steps to the ground: kept as in clean art, the Americas' 21 and
// Europe's 23 (the error 1.94 -> 1.87 and 3.30 -> 3.22). Fast mode's blend passes took the graticule's
// short pieces between two coasts and its crossings for blends too, and the ringing opened gaps of a
// pixel in its lines and the hairlines: kept and closed, the Americas' 19 and Europe's 26 (the error 2.17
// and 3.65), Australia's 6 and Norway's 42, the cut copy's too (43 before). Fitted as fills, fast mode's
// one-pixel graticule lines had their sides refined towards the lighter shade the blocks left at their
// edges, and the sides met inside the line, which rendered lighter than grey 192; and a coast's neck
// that the labels read as the grey went back to the ground as a speck. Fitted as lines, the neck given
// to the coast: the Americas' 18 and Europe's 24 (the error 1.79 and 3.00).
// The cartoon cat's thin whiskers (7 pieces clean, two of them whisker tips that a pixel just past the
// cut parts from their whisker, and a trace draws joined to it) came out of quality mode's absorption
// as pixels of the body's grey and the outline's black meeting at corners, and the second despeckling gave the joints to the ground: 9 pieces, error 1.655.
// Kept where the ground lies across them, 7 (error 1.649).
// In quality mode the fitted sides of a one-pixel neck (a diagonal line's step, a label's join) crossed
// into it, and a neck pixel covered to half beside a lighter face drawn after it rendered lighter than
// grey 192: the diagram's copy came out in 48 pieces against 43 clean, the Americas' in 21. Its pixels
// holding most of the line's ink covered again, 46 and 20 (the error 2.167 -> 2.159 and 1.873 -> 1.873).
// The Americas' coast at the frame broke across a row of pixels of half its ink. Covered again where they
// hold two fifths of it, 19 (the error 1.883 -> 1.873; the diagram's 2.161 -> 2.120, the cat's 1.637 ->
// 1.593). So too Australia's (8 pieces against 6): a coast's one-pixel step of grey 21 despeckled to the
// ground between its lighter sides, and a step the blocks spread over two pixels of 0.64 and 0.34, both
// pinched by the fitted sides; but that pass was kept off two inks, where Norway's copy had as many
// breaks hiding merged islands: the ringing lends the ground between two close coasts a third of their
// ink, and the labels raised it as a ridge. A ridge there needs 0.38 of the ink, and the pass runs on two
// inks too: Australia's 6 (the error 0.721 -> 0.670), Norway's 42 (0.858 -> 0.844, its merged islands 10
// -> 6), the cut copy's 41 (0.921 -> 0.868).
// Fast mode ran no such repair on a JPEG copy: its stages run at a clean sigma, and the copy was not
// marked block-coded for the driver. Run there outside line art, the Brazilian flag's lettering 9 -> 8
// pieces (2 clean; the error 3.628 -> 3.609). On the maps and the diagram, read as line art, the lines
// mended too (Norway's 42 -> 38) but the traces grew past their bars (the diagram's to 1.24 times the
// clean bytes) and fast mode's time doubled on the largest: it stays off there.
// In quality mode the flag's band lettering (2 pieces clean) came out in 10 pieces, the cut copy's in 8:
// the labels split its strokes into specks of the field's green and a darker blend ink (the blocks'
// chroma tints both), and the despeckling gave each speck to the white it touched most, cutting strokes
// of grey 45 to 155. A speck darker than that white joining the nearest darker ink it touches, if within
// half its way to the white: 5 and 7 (the error 3.168 -> 3.226, more of the letters drawn in the
// blue-grey the unmixing gives their ink, and 3.063 -> 3.062).
TEST_P(CorpusJpegHairlines, FindTheLines) {
  const JpegMapCase c = GetParam();
  const std::string base = c.picture;
  const Image clean = load(base + ".png"), jpeg = load(base + c.copy);
  ASSERT_GT(clean.w, 0u);
  ASSERT_EQ(jpeg.w, clean.w);
  const auto r = rendered(traced(jpeg, c.mode), clean);
  ASSERT_FALSE(r.data.empty());
  const std::size_t got = ink_pieces(r);
  RecordProperty("pieces", std::to_string(got));
  EXPECT_GE(got, ink_pieces(clean));
  EXPECT_LE(got, c.most);
  EXPECT_LE(compare(clean, r).mean, c.error);
}

INSTANTIATE_TEST_SUITE_P(Road, CorpusJpegHairlines,
                         ::testing::Values(JpegMapCase{"map-australia", "fast", 6},
                                           JpegMapCase{"map-norway", "fast", 42},
                                           JpegMapCase{"map-norway-c33", "fast", 42, 1.6, "-q30.png"},
                                           JpegMapCase{"flag-brazil", "fast", 8, 3.62},
                                           JpegMapCase{"flag-brazil", "quality", 5, 3.23},
                                           JpegMapCase{"flag-brazil-c53", "quality", 7, 3.07, "-q30.png"},
                                           JpegMapCase{"map-australia", "quality", 6, 0.7},
                                           JpegMapCase{"map-norway", "quality", 42, 0.85},
                                           JpegMapCase{"map-norway-c33", "quality", 42, 0.9, "-q30.png"},
                                           JpegMapCase{"map-americas", "quality", 19, 1.9},
                                           JpegMapCase{"diagram", "quality", 46, 2.15},
                                           JpegMapCase{"map-americas", "fast", 18, 1.9},
                                           JpegMapCase{"map-europe", "quality", 23, 3.4},
                                           JpegMapCase{"map-europe", "fast", 24, 3.1},
                                           JpegMapCase{"cartoon-cat", "quality", 7, 1.62}),
                         [](const auto& info) {
                           std::string n = std::string(info.param.picture) + "_" + info.param.mode;
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

INSTANTIATE_TEST_SUITE_P(Road, CorpusHairlines,
                         ::testing::Values(HairlineCase{"map-australia.png", 6, 6},
                                           HairlineCase{"map-norway.png", 40, 39},
                                           // Cut by three pixels its palette took a shade of the lines'
                                           // ink for a second ink and the lines split: 52 pieces, now 40.
                                           HairlineCase{"map-norway-c33.png", 40, 40},
                                           // 31 pieces; fast mode gave 36 before its sides were fitted closer,
                                           // 34 while its grey cut the coasts into dashes.
                                           HairlineCase{"map-hair.png", 31, 31}),
                         [](const auto& info) {
                           std::string n = info.param.picture;
                           n = n.substr(0, n.find('.'));
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

struct NoiseCase {
  const char* picture;  // the clean picture; its noisy copies add -n8, -n16 and -n24
  const char* mode;
  int levels = 3;       // how many of the three hold
  double error = 4.0;   // the mean error against the clean picture that each stays under
};

class CorpusNoise : public ::testing::TestWithParam<NoiseCase> {};

// Uniform noise of +-8, +-16 and +-24 levels on flat art: the trace adds at most a quarter to the
// clean trace's painted pieces and a fifth to its size, and stays close to the clean art (which also
// catches detail lost to the noise: fewer pieces are no fault in themselves, the cartoon's clean trace
// has 38 where fast mode's has 22). Quality mode split the cartoon's sky in two at +-24 (215 pieces
// against 38): the noise left the ringing measure no pixel to read, so the palette had no noise guard;
// measured noise now gives one (64,174 bytes -> 4,969, mean error 3.18 -> 0.63). Fast mode took a mix
// of the cartoon's grass and its outline for a green of its own (1.31 and 1.62 times the clean trace's
// bytes at +-16 and +-24); dropped as a blend, 1.02 and 1.43. The lettering's bytes and the cartoon's at
// +-24 still grow past 1.2 times. Quality mode took the outlined logo's shades of its outline over the
// fills, met before the outline's own ink, for inks and cut the outline into short faces of two
// colours: 1.11, 1.67 and 1.82 times the clean trace's bytes, error 0.96 to 1.33, and 59 to 135 shapes
// against 31; as blends of the outline and a fill, 0.55, 0.71 and 0.87 times, error 0.52 to 1.04, 28 to
// 40 shapes. At +-24 the small letters' outline broke into short pieces (40 shapes, 1.29 times) where it
// falls between two pixels, both lighter than it, that the grain left to the fill and the ground; taking
// its ink back where that joins it, 36 shapes (1.16 times), error 0.98. In fast mode the smoothing that
// read the labels faded the one-pixel outlines into the inks beside them and they came apart in dashes:
// the outlined logo at 1.60 and 2.92 times the clean trace's bytes (62 and 175 shapes against 34), the
// lettering at 1.24 and 1.98, the cartoon 1.30 at +-24. Joined where the picture shows the outline's ink: 1.15 and 1.65 (40 and 58 shapes), 0.99 and
// 1.19, 1.17; the logo at +-16 does not hold yet. The clean lettering's trace then lost 28 bytes to
// straight edges kept on the pixel grid, and its copy at +-24, unchanged, stood at 1.201 times. The
// outline's pieces that grain left touching only at a corner, and the specks of another ink sitting in
// it, were faces of their own: joined to it, the logo at +-8 and +-16 comes to 0.86 and 1.19 times (28
// and 36 shapes, error 1.13 -> 1.01 and 1.50 -> 1.32), the lettering at +-24 to 1.198. Where the grain
// left a few pixels of the outline's half-ink row to the fill or the ground, the fill met the ground
// through the gap and the outline was a band drawn with both its sides; closed, the logo at +-16 comes to
// 1.10 times (34 shapes, error 1.30). At +-24 the palette had no ink for the outline at all (45 shapes,
// error 3.50): its pixels spread over so many bins that none reached the count. Counted with their
// neighbours on the grid, the outline's ink is found: 33 shapes, 1.13 times, error 2.08. Fast
// mode's hairline diagram, whose box outlines and diamond grain broke the same way, was not joined:
// 1.26, 1.26 and 1.18 times the clean trace's bytes (80, 89 and 83 shapes against 69); joined, 0.94,
// 1.03 and 1.00 (64, 71 and 67 shapes). Its error is the noisier lines' below.
// Fast mode split the flag's small lettering at +-8 between a pale shade and the fill (81 shapes against
// 56); with the shade's pieces that meet the band given to the fill, 53.
// The wallpaper, continuous tone: its copies' error stays under 2.4 (2.36 at +-24). Its ground's darker
// shade is an ink of its own at +-8 alone: at +-16 and +-24 its pixels interleave with the ground's, and
// as an ink there it cut the ground into specks (1.5 and 1.7 times the clean trace's bytes).
TEST_P(CorpusNoise, IsNotTraced) {
  const std::string base = GetParam().picture;
  const Image clean = load(base + ".png");
  ASSERT_GT(clean.w, 0u);
  const std::string clean_svg = traced(clean, GetParam().mode);
  const std::size_t clean_shapes = shapes(clean_svg);
  const char* levels[] = {"-n8", "-n16", "-n24"};
  for (int k = 0; k < GetParam().levels; ++k) {
    const char* level = levels[k];
    const Image noisy = load(base + level + ".png");
    ASSERT_EQ(noisy.w, clean.w);
    const std::string svg = traced(noisy, GetParam().mode);
    const std::size_t got = shapes(svg);
    EXPECT_LE(double(got), 1.25 * double(clean_shapes))
        << level << ": " << got << " shapes against " << clean_shapes << " clean";
    EXPECT_LE(double(svg.size()), 1.2 * double(clean_svg.size()))
        << level << ": " << svg.size() << " bytes against " << clean_svg.size() << " clean";
    const Match m = compare(clean, rendered(svg, clean));
    EXPECT_LE(m.mean, GetParam().error) << level << " far " << m.far;
  }
}

INSTANTIATE_TEST_SUITE_P(Road, CorpusNoise,
                         ::testing::Values(NoiseCase{"flag-nordic", "quality"}, NoiseCase{"flag-nordic", "fast"},
                                           NoiseCase{"flag-stars", "quality"}, NoiseCase{"flag-stars", "fast"},
                                           NoiseCase{"lettering", "quality"}, NoiseCase{"cartoon", "quality"},
                                           NoiseCase{"lettering", "fast"}, NoiseCase{"logo-outlined", "quality"},
                                           NoiseCase{"logo-outlined", "fast"}, NoiseCase{"cartoon", "fast"},
                                           NoiseCase{"diagram", "fast", 3, 2.31}, NoiseCase{"flag-brazil", "quality"},
                                           NoiseCase{"flag-brazil", "fast"}, NoiseCase{"wallpaper", "quality", 3, 2.4}),
                         case_name<NoiseCase>);

class CorpusNoisyLines : public ::testing::TestWithParam<const char*> {};

// Line-art maps with +-16 levels of noise: both modes keep the lines within a tenth more pieces than
// the clean picture's. Their one-pixel grey graticule picked up specks of black along it, and as a thin
// region touching white and black it was taken for a blend of the two and came out in dashes:
// map-americas 134 pieces in quality mode (fast mode 92, the clean map 18), mean error 2.53;
// map-europe 116 (fast 37, clean 22), 4.05. Kept: 25 and 31, error 1.88 and 3.14. Its diagonal steps,
// each a pixel of its own under 4-connectivity, went to the despeckling and the blend rules, and the
// palette took noise-tinted greys for inks: 21 and 24 (27 and 28 before). Fast mode labels noisy line
// art by the same rules: 21 and 25. Each side of the graticule, fitted on its own within the noise,
// strayed into the line where a meridian falls between two pixels (161 and 192 there, drawn 195 and
// 194): 21 and 25 pieces in quality mode, 21 and 25 in fast. Pulled back out where the picture has the
// ink: 19 and 25, 17 and 23, within 15 % of the clean maps' 18 and 22. A narrow neck of map-europe's
// coast, whose half-ink pixels the noise left to the ground, takes the coast's black where it joins its
// two sides: 23 in quality mode, within 10 %.
TEST_P(CorpusNoisyLines, BothModesKeepThemWhole) {
  const Image noisy = load(std::string(GetParam()) + "-n16.png");
  ASSERT_GT(noisy.w, 0u);
  const std::size_t source = ink_pieces(load(std::string(GetParam()) + ".png"));
  const std::size_t quality = ink_pieces(rendered(traced(noisy, "quality"), noisy));
  const std::size_t fast = ink_pieces(rendered(traced(noisy, "fast"), noisy));
  RecordProperty("pieces", std::to_string(quality));
  RecordProperty("fast", std::to_string(fast));
  EXPECT_LE(double(quality), 1.1 * double(source)) << quality << " pieces against " << source << " clean";
  EXPECT_LE(double(fast), 1.1 * double(source)) << fast << " pieces in fast mode against " << source << " clean";
}

INSTANTIATE_TEST_SUITE_P(Road, CorpusNoisyLines, ::testing::Values("map-americas", "map-europe"),
                         picture_name);

struct NoisyLinesCase {
  const char* picture;
  const char* noise;
  const char* mode;
  std::size_t least, most;  // ink pieces
  double error;             // the mean error against the clean picture, which the trace stays under
};

class CorpusNoisierLines : public ::testing::TestWithParam<NoisyLinesCase> {};

// The same maps with +-8 and +-24 levels of noise, and the contour map with all three. The palette took
// the maps' grey graticule for a blend of black and white (where it meets the coast half of its
// neighbourhoods straddle the two): at n8 it went to the ground and came back only in part, at n24 a
// lighter shade of it was taken late and its line broke where it rendered past grey 192. map-americas
// 34 and 54 pieces (clean 18), mean error 1.79 and 2.41; map-europe 43 and 78 (clean 22), 3.45 and 3.62.
// Kept as an ink: 27 and 46, 1.70 and 2.22; 29 and 39, 3.29 and 3.61. Its diagonal steps are kept, no
// noise tint is an ink, and a line's fill is its ink: 19 and 19, 1.68 and 1.96; 25 and 27, 3.16 and
// 3.59. The contour map's n8 copy took a reddish second near-black for an ink and its lines split
// between the two: 116 pieces against 91, error 2.80 (n16 and n24 1.66 and 2.42); now 90, 1.36 (1.39
// and 1.42). Fast mode cut the maps' graticule into dashes (72 and 82 pieces, 24 and 70; errors 5.41,
// 9.04, 5.09, 9.21); by quality mode's rules 16 and 26, 24 and 28 (3.74, 7.59, 5.06, 8.70), its contour
// map's copies 90 each (errors 4.08, 5.87, 7.85; were 4.10, 5.95, 7.76 at 90, 92 and 91 pieces).
// A thin face's side that strayed into the line within the noise is pulled back out where the picture
// has the ink: in quality mode map-americas 18 and 17 (errors 1.68, 1.95), map-europe 23 and 27 (3.15,
// 3.58); in fast mode 16 and 17 (3.74, 7.58), 24 and 27 (5.05, 8.69). Fast mode's specks of grey along
// the coasts (the edges' shade, nearest the graticule's ink) go to the ground: 18 and 19 (3.78, 7.65),
// 23 and 27 (5.08, 8.74). The diagram (43 pieces clean),
// whose box outlines and arrows broke the same way, came out in quality mode at 59, 70 and 66 pieces
// (errors 2.75, 2.82, 3.29), in fast mode 54, 75 and 100 (3.99, 5.84, 7.75); now 49, 59 and 54 (2.24,
// 2.39, 2.89) and 47, 63 and 85 (3.89, 5.78, 7.67). Fast mode's boundaries no longer keep each step of
// the grain as a corner, and a mix of two inks is no ink of its own: 47, 56 and 85 (3.86, 5.71, 7.65).
// Where a box's outline falls between two pixels, both lighter than its ink, the grain left them nearer
// a fill (even the diamond's light blue) and cut it; such a ridge takes the line's ink where it joins
// the line: 44, 45 and 42 (2.04, 2.26, 2.82) and 44, 50 and 75 (3.58, 5.57, 7.55; fast mode's palette
// takes the outlines' grey for black, and more of their half-ink pixels lie off its blends). Fast mode
// read the noise of its copies low (the white ground's grain is clipped); at the noise its inks show,
// the ridges hold: 45 and 42 (5.55, 7.16); with an outline's three-way mixes labelled, 5.51 and 7.14.
// Its outlines' gaps joined where the picture shows their ink as in flat art: 43, 44 and 43 (3.47, 5.22,
// 6.92), the last as many as the clean diagram's.
// A map's coast cut across a narrow neck takes its black back where that joins the two sides: in quality
// mode map-americas n8 18 (1.67), map-europe 22 and 25 (3.14, 3.57). Boundary ends on the canvas's
// edge move freely in the boundary solve: map-europe n8 3.143.
// map-europe's graticule, one piece with an inside pixel at each crossing, counted as a body, and a
// meridian's diagonal step where it met it was despeckled: fast mode 22, 22 and 24 at n8, n16 and n24
// (3.31, 3.39, 3.47), were 23, 23 and 25. Its island's neck read as the grey graticule's blend with the
// white, and lay off the blend by more than the noise read on the luma: in quality mode 24 at n24
// (3.59, was 3.57: the joined island is drawn with its coast, the neck's half-ink pixels in black).
// The flag's motto, small green lettering on a white band over the blue disc (2 pieces clean, the E
// apart), joins the disc through single pixels at grey 166 to 190; a trace in the letters' own ink may
// render them at 192 or more and the letter comes apart (O and R at 189 and 182 already in the n8 copy's
// trace, and the n16 copy's own O is apart). Its letters' ink is in the lettering test below: in quality
// mode they now take the fill's green, 5, 4 and 7 pieces (were 4, 3 and 6 in a pale shade, split between
// it and the fill); in fast mode 3, 4 and 10, the n24 copy's one-pixel strokes broken by the grain. Fast
// mode's n8 error, 0.99 with the pale letters, is 1.04 in the fill's ink (the clean trace's 1.01).
// The fill's green is the paper's ink (the commonest), and the grain's line repair left the paper's thin
// faces alone as gaps between lines; the letters, darker than their band, are lines: in quality mode 4,
// 4 and 4 (1.09, 1.11, 1.13), in fast mode 2, 2 and 4 (1.02, 1.25, 1.77; the n16 copy's small e is lost
// to the grain in fast mode, before as now, and its R apart). Apart still: the O, drawn as a circle whose
// top leaves its join pixel (0.37 of the green in the n8 copy, 0.35 and 0.32 at n16 and n24: drawn at that
// share it renders at 192, 196 and 201, the clean picture's at 193; the clean trace keeps it in a pale
// blend of its own), and the R, whose leg meets the disc across a band-edge pixel holding 0.42 to 0.44 of
// the disc's blue (188 to 191 drawn at that share, 195 to 198 a twentieth under), drawn at 0.29 to 0.38.
// The cartoon cat's whiskers, thin anti-aliased diagonals, broke at +-8 where a dark core pixel, between
// two half-ink pixels of the body's grey and two of the white, went to the white on the tie: 9 pieces
// against the clean picture's 7 (error 1.22); joining the grey, 7 (1.19).
// Fast mode painted its copies' white and black at the mean of the clipped noise (#f9f9f9 for white);
// painted at the clip, a grey line's diagonal step covered to half and a box outline's faint pixel
// between two close sides rendered past grey 192 and broke (map-americas n24 21 pieces, the diagram
// at n16 45), until the grain lines' sides were pulled out to fast mode's shares: map-americas 18 and
// 18 (1.91, 2.16), map-europe 23 and 25 (3.31, 3.47), the contour map 90 each (2.29, 2.28, 2.39), the
// diagram 43, 44 and 43 (1.92, 2.14, 2.31).
// A ring's boundary fit is the curve fit's answer, no longer swapped for its measured polygon where it
// encloses less than half of it: the cartoon cat's n8 copy 7 pieces as before, error 1.197 -> 1.204.
TEST_P(CorpusNoisierLines, KeepTheirLines) {
  const NoisyLinesCase c = GetParam();
  const Image clean = load(std::string(c.picture) + ".png");
  const Image noisy = load(std::string(c.picture) + "-" + c.noise + ".png");
  ASSERT_GT(noisy.w, 0u);
  ASSERT_EQ(noisy.w, clean.w);
  const auto r = rendered(traced(noisy, c.mode), noisy);
  const std::size_t pieces = ink_pieces(r);
  const double error = compare(clean, r).mean;
  RecordProperty("pieces", std::to_string(pieces));
  RecordProperty("mean", std::to_string(error));
  EXPECT_GE(pieces, c.least);
  EXPECT_LE(pieces, c.most);
  EXPECT_LE(error, c.error);
}

INSTANTIATE_TEST_SUITE_P(Road, CorpusNoisierLines,
                         ::testing::Values(NoisyLinesCase{"map-americas", "n8", "quality", 17, 18, 1.68},
                                           NoisyLinesCase{"map-americas", "n24", "quality", 17, 18, 2.11},
                                           NoisyLinesCase{"map-europe", "n8", "quality", 20, 22, 3.18},
                                           NoisyLinesCase{"map-europe", "n16", "quality", 20, 24, 3.36},
                                           NoisyLinesCase{"map-europe", "n24", "quality", 20, 24, 3.59},
                                           NoisyLinesCase{"contours", "n8", "quality", 82, 100, 1.37},
                                           NoisyLinesCase{"contours", "n16", "quality", 82, 100, 1.41},
                                           NoisyLinesCase{"contours", "n24", "quality", 82, 100, 1.44},
                                           NoisyLinesCase{"map-americas", "n8", "fast", 17, 18, 1.91},
                                           NoisyLinesCase{"map-americas", "n24", "fast", 17, 19, 2.16},
                                           NoisyLinesCase{"map-europe", "n8", "fast", 20, 22, 3.32},
                                           NoisyLinesCase{"map-europe", "n16", "fast", 20, 22, 3.39},
                                           NoisyLinesCase{"map-europe", "n24", "fast", 20, 24, 3.48},
                                           NoisyLinesCase{"contours", "n8", "fast", 82, 100, 2.29},
                                           NoisyLinesCase{"contours", "n16", "fast", 82, 100, 2.28},
                                           NoisyLinesCase{"contours", "n24", "fast", 82, 100, 2.39},
                                           NoisyLinesCase{"diagram", "n8", "quality", 39, 44, 2.04},
                                           NoisyLinesCase{"diagram", "n16", "quality", 39, 45, 2.26},
                                           NoisyLinesCase{"diagram", "n24", "quality", 39, 42, 2.82},
                                           NoisyLinesCase{"diagram", "n8", "fast", 39, 43, 1.92},
                                           NoisyLinesCase{"diagram", "n16", "fast", 39, 44, 2.14},
                                           NoisyLinesCase{"diagram", "n24", "fast", 39, 43, 2.31},
                                           NoisyLinesCase{"flag-brazil", "n8", "quality", 2, 4, 1.10},
                                           NoisyLinesCase{"flag-brazil", "n16", "quality", 2, 4, 1.12},
                                           NoisyLinesCase{"flag-brazil", "n24", "quality", 2, 4, 1.14},
                                           NoisyLinesCase{"flag-brazil", "n8", "fast", 2, 2, 1.03},
                                           NoisyLinesCase{"flag-brazil", "n16", "fast", 2, 2, 1.26},
                                           NoisyLinesCase{"flag-brazil", "n24", "fast", 2, 4, 1.78},
                                           NoisyLinesCase{"cartoon-cat", "n8", "quality", 6, 7, 1.21}),
                         [](const auto& info) {
                           std::string n = std::string(info.param.picture) + "_" + info.param.noise + "_" +
                                           info.param.mode;
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

struct LetteringInkCase {
  const char* noise;
  const char* mode;
  double lighter;  // how much lighter than in the clean picture's trace the letters may come out, in grey levels
};

class CorpusNoisyLettering : public ::testing::TestWithParam<LetteringInkCase> {};

// Small lettering in grain keeps its ink. The flag's motto, green strokes of a pixel or so on a white band,
// shows in noise as a pale shade part of the way from the fill's green to the band; both modes took that
// shade for the letters' ink, their darker pixels went to the fill, and each letter split between the two.
// Over the clean letters' darker pixels the traces came out at grey 140, 137 and 148 in quality mode
// (the clean trace 116) and 135 in fast mode at n8 (1.45 times the clean trace's shapes; clean 109); with
// the shade's pixels to the fill, 116, 119 and 122, and 123. Fast mode's n16 copy reads 124 (never took
// the shade); its n24 copy, 132, lost pixels of its strokes to the grain. Their strokes' pixels short of
// their ink covered again as lines (the paper's ink, darker than the band): 114, 117 and 120 in quality
// mode (clean 116), 119, 122 and 126 in fast mode (clean 109). Fast mode's clean trace, its pixels that
// mix three inks read as the heaviest, reads 107.9 (the copies 118.1, 121.4 and 126.8, as before).
TEST_P(CorpusNoisyLettering, KeepsItsInk) {
  const LetteringInkCase c = GetParam();
  const Image clean = load("flag-brazil.png");
  const Image noisy = load(std::string("flag-brazil-") + c.noise + ".png");
  ASSERT_GT(noisy.w, 0u);
  ASSERT_EQ(noisy.w, clean.w);
  // The motto's darker green pixels in the clean picture.
  const std::vector<double> grey = grey_over_white(clean);
  std::vector<std::size_t> letters;
  for (std::uint32_t y = 76; y < 118; ++y)
    for (std::uint32_t x = 100; x < 240; ++x) {
      const std::size_t i = std::size_t{y} * clean.w + x;
      const int r = clean.px[4 * i], g = clean.px[4 * i + 1], b = clean.px[4 * i + 2];
      if (grey[i] < 150 && g > r + 30 && g > b + 30) letters.push_back(i);
    }
  ASSERT_GT(letters.size(), 200u);
  auto mean_over_letters = [&](const Image& im) {
    const std::vector<double> g = grey_over_white(rendered(traced(im, c.mode), im));
    double sum = 0;
    for (const std::size_t i : letters) sum += g[i];
    return sum / double(letters.size());
  };
  const double want = mean_over_letters(clean), got = mean_over_letters(noisy);
  RecordProperty("grey", std::to_string(got));
  EXPECT_LE(got, want + c.lighter) << "letters at grey " << got << " against " << want << " clean";
}

INSTANTIATE_TEST_SUITE_P(Road, CorpusNoisyLettering,
                         ::testing::Values(LetteringInkCase{"n8", "quality", 5}, LetteringInkCase{"n16", "quality", 5},
                                           LetteringInkCase{"n24", "quality", 5}, LetteringInkCase{"n8", "fast", 11},
                                           LetteringInkCase{"n16", "fast", 14}, LetteringInkCase{"n24", "fast", 19}),
                         [](const auto& info) { return std::string(info.param.noise) + "_" + info.param.mode; });

struct NoisyMapShapes {
  const char* picture;
  double most;  // times the clean trace's shapes
};

class CorpusNoisyMapShapes : public ::testing::TestWithParam<NoisyMapShapes> {};

// Fast mode's noisy maps kept the shade of the coasts' edges, nearest the graticule's grey, in specks
// of a few pixels all along them: map-americas 2.70, 2.61 and 2.55 times the clean trace's shapes at
// +-8, 16 and 24, map-europe 1.41, 1.47 and 1.30. Given to the ground: 1.46, 1.43 and 1.57, and 0.93,
// 0.96 and 0.95. map-americas' rest was its white ground cut into cells by the graticule, which its clean
// trace drew in black; drawn in its grey: 1.09, 1.07 and 1.17. map-europe's clean trace gave its grey
// dashes along the coasts to them (129 shapes, now 118), and its copies, unchanged, are 1.02, 1.05 and
// 1.03 of it.
TEST_P(CorpusNoisyMapShapes, FastModeDropsTheEdgeSpecks) {
  const NoisyMapShapes c = GetParam();
  const std::size_t clean = shapes(traced(load(std::string(c.picture) + ".png"), "fast"));
  for (const char* level : {"n8", "n16", "n24"}) {
    const Image noisy = load(std::string(c.picture) + "-" + level + ".png");
    ASSERT_GT(noisy.w, 0u);
    const std::size_t got = shapes(traced(noisy, "fast"));
    RecordProperty(level, std::to_string(double(got) / double(clean)));
    EXPECT_LE(double(got), c.most * double(clean)) << level << ": " << got << " shapes against " << clean;
  }
}

INSTANTIATE_TEST_SUITE_P(Road, CorpusNoisyMapShapes,
                         ::testing::Values(NoisyMapShapes{"map-americas", 1.2}, NoisyMapShapes{"map-europe", 1.06}),
                         [](const auto& info) {
                           std::string n = info.param.picture;
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

class CorpusJpeg : public ::testing::TestWithParam<const char*> {};

// JPEG copies at quality 30 of flat art: quality mode traces the art, not the blocks. Its bytes stay
// within 3.5 times the clean trace's (they were 5 to 38 times) and it is no further from the clean art
// than fast mode, which traced some of the blocks (the cartoon's, the lettering's). Fast mode now labels
// such a copy by quality mode's rules and paints its outline in its own ink, and comes nearer on the
// cartoon (2.53 against 3.73 levels; it was 3.34 with the outline in the chroma round it). Quality mode's
// outline, painted in the chroma read back against the blur, comes to 2.96 there (3.50 in the chroma
// round it). On Europe's map fast mode, which fits the copy's lines as hairlines, comes nearer (3.00
// against 3.21; it was 3.64): there quality mode is held to its own figure.
TEST_P(CorpusJpeg, TracesTheArtNotTheBlocks) {
  const std::string base = GetParam();
  const Image clean = load(base + ".png"), jpeg = load(base + "-q30.jpg");
  ASSERT_GT(clean.w, 0u);
  ASSERT_EQ(jpeg.w, clean.w);
  const std::string clean_svg = traced(clean, "quality"), svg = traced(jpeg, "quality");
  EXPECT_LE(double(svg.size()), 3.5 * double(clean_svg.size())) << svg.size() << " bytes against " << clean_svg.size();
  const Match q = compare(clean, rendered(svg, clean)), f = compare(clean, rendered(traced(jpeg, "fast"), clean));
  RecordProperty("mean", std::to_string(q.mean));
  EXPECT_LE(q.mean, base == "cartoon" ? 3.0 : base == "map-europe" ? 3.25 : f.mean)
      << "fast mode's mean error " << f.mean;
}

INSTANTIATE_TEST_SUITE_P(Road, CorpusJpeg, ::testing::Values("cartoon", "flag-stars", "lettering", "map-europe"),
                         [](const auto& info) {
                           std::string n = info.param;
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

// The distinct `fill` colours of an SVG's elements.
std::set<std::string> fill_colours(const std::string& svg) {
  std::set<std::string> out;
  auto doc = scrivet_svgmin::xml::read(svg);
  EXPECT_TRUE(doc);
  if (!doc) return out;
  for (const auto& node : doc->nodes()) {
    if (node.kind != scrivet_svgmin::xml::NodeKind::Element) continue;
    if (const auto* f = scrivet_svgmin::xml::Document::attribute(node, "fill"); f && f->value != "none")
      out.insert(std::string(f->value));
  }
  return out;
}

class CorpusOutlinedLogo : public ::testing::TestWithParam<const char*> {};

// A logo of flat letters in a 1.2 px dark outline (Inkscape): where the outline falls between two pixels
// it reaches neither its own ink nor a straddle of one mix, and quality mode took four of its shades
// (the outline over the red, over the teal, over the ground) for inks: 7 colours and 59,975 bytes, mean
// error 1.23, against VTracer's 20,270 bytes. Its shades are blends of the outline and the fills beside
// it: 4 colours, 12,356 bytes, error 0.75. Fast mode traced it in 4 colours and 14,160 bytes already.
TEST_P(CorpusOutlinedLogo, TakesTheOutlineAsOneInk) {
  const Image im = load("logo-outlined.png");
  ASSERT_GT(im.w, 0u);
  const std::string svg = traced(im, GetParam());
  const std::set<std::string> fills = fill_colours(svg);
  const Match m = compare(im, rendered(svg, im));
  RecordProperty("bytes", std::to_string(svg.size()));
  RecordProperty("mean", std::to_string(m.mean));
  EXPECT_LE(fills.size(), 4u) << "the ground, two fills and the outline";
  EXPECT_LE(svg.size(), 16000u);
  EXPECT_LE(m.mean, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Road, CorpusOutlinedLogo, ::testing::Values("quality", "fast"),
                         [](const auto& info) { return std::string(info.param); });

struct ToneCase {
  const char* picture;
  const char* clean;  // the picture it is compared with
  double error;       // the most mean error of the quality trace's render
};

class CorpusContinuousTone : public ::testing::TestWithParam<ToneCase> {};

// Photos and smooth pictures in quality mode, traced at the merge distance given: photo-hopper 10.03 (9.42
// while a lossy picture was read again through the smoothing after its sigma was raised),
// the wallpaper 1.85, its copy at +-8 2.37 (read in finer colour steps they were 8.87, 1.63 and 1.93;
// the shading drawn in fewer flat patches, the faint glow as a flat patch). Earlier figures: at the flat
// art's merge distance quality mode melted a photo's grain, hair and cloth and a wallpaper's shading into
// a few flat patches. Mean
// error against the clean picture (librsvg, the corpus table's figures): photo-hopper 9.44 -> 8.91
// (VTracer 13.44), the wallpaper 1.86 -> 1.61, its noisy copy at +-8 2.36 -> 2.16 (VTracer 1.72). The
// copy's shaded regions then stayed flat, two flats split across the grain beating their ramps: 2.06.
// The shading of its large regions, spanning under three sigma of the grain, was refused as noise: read
// at half the gate there. The ringing measure read the grain as a lossy copy's ringing, and its guard
// made a faint glow's ink the next ink's noise: under grain's guard. Its darker ground, 2 dE00 off the
// ground, goes to the ground as the same ink under the lossy limit (kept as a shade of its own it was
// 1.24; with it the ground's: 1.93).
TEST_P(CorpusContinuousTone, QualityModeKeepsTheShading) {
  const ToneCase c = GetParam();
  const Image im = load(c.picture), clean = load(c.clean);
  ASSERT_GT(im.w, 0u);
  ASSERT_EQ(im.w, clean.w);
  const std::string svg = traced(im, "quality");
  const Match m = compare(clean, rendered(svg, clean));
  RecordProperty("bytes", std::to_string(svg.size()));
  RecordProperty("mean", std::to_string(m.mean));
  EXPECT_LE(m.mean, c.error);
}

INSTANTIATE_TEST_SUITE_P(Road, CorpusContinuousTone,
                         ::testing::Values(ToneCase{"photo-hopper.png", "photo-hopper.png", 10.05},
                                           ToneCase{"wallpaper.png", "wallpaper.png", 1.87},
                                           ToneCase{"wallpaper-n8.png", "wallpaper.png", 2.4}),
                         [](const auto& info) {
                           std::string n = info.param.picture;
                           n = n.substr(0, n.find('.'));
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

// A JPEG copy at quality 30 (4:2:0, as cameras and the web save) of an image, decoded again.
Image jpeg_copy(const Image& im, int quality = 30) {
  const auto bytes = tl::image::encode_jpeg({im.w, im.h, tl::image::Layout::Rgba8, im.px}, quality);
  EXPECT_TRUE(bytes);
  if (!bytes) return {};
  auto px = tl::image::decode(*bytes);
  EXPECT_TRUE(px && px->layout == tl::image::Layout::Rgba8);
  if (!px) return {};
  return Image{px->width, px->height, std::move(px->data)};
}

struct JpegCase {
  const char* picture;  // a corpus picture with a -q30.jpg copy; empty for the logo drawn here
  const char* mode;
  double bytes;         // the most bytes, in clean traces (1.2 where that holds)
  double shapes;        // the most painted shapes, in clean traces (1.25 where that holds)
  double error;         // VTracer's mean error against the clean art, which the trace stays under
  const char* copy = "-q30.jpg";  // the copy's name after the picture's
  // Pixels of small patches of a colour of their own, which the render keeps within 24 levels of the art.
  std::vector<std::array<std::uint32_t, 2>> patches = {};
};

class JpegCopies : public ::testing::TestWithParam<JpegCase> {};

// The cartoon's eye whites, beside its pupils.
const std::vector<std::array<std::uint32_t, 2>> kEyes = {{111, 74}, {139, 74}};

// JPEG copies of flat art trace to the art, not to its blocks: bytes and shapes stay near the clean
// trace's and the render near the clean art. Three of the corpus's copies (line art and a flag on a
// flat ground, whose small steps are mostly 0) were taken for clean art, and in both modes the ringing
// round the lines and the halved colour planes were read as inks and traced as faces: map-australia-q30
// came out at 352 KB in quality mode against 100 KB clean, flag-nordic-q30 at 21.9 KB and 9.3 KB against
// 1.6 KB, map-norway-q30 at 683 KB against 103 KB. The logo's copy took 41 KB in fast mode against 2 KB.
// Quality mode's logo stays above 1.2 times (the inks are right; the faces' outlines follow the ringing);
// the contours took 1.26 times, the ringing beside the lines carved as pale features, and with the carve
// looking past it 1.11. The halved colour planes gave the cartoon's navy outline the grass's hue beside
// it, and quality mode took that for a second outline ink: 1.86 times the clean trace's bytes, 0.98 as
// one ink. Fast mode's labels broke a colour picture's dark outlines into pieces and frayed
// its edges: cartoon-q30 took 13.7 times the clean trace's bytes, lettering-q30 4.2, cartoon-cat-q30 1.46,
// flag-stars-q30 1.47 and flag-brazil-q30 1.36; the cartoon stays above 1.2 (1.42; each pixel of ringing
// that hung on an edge by one side was fitted as a detour; taken by the ink round it, 1.40; 1.41 with the
// outline painted in its own ink), and the cat's and the flag's shapes at 1.4 times the clean trace's. The
// lettering's outline frayed on the red side, where only the chroma, which the halved colour planes blur,
// tells the two apart (2.1, 1.56 with the ringing taken); running parallel to its sharp side there, 1.13.
// Fast mode's despeckling kept the ringing beside a diagonal edge, a chain of a shade between its two
// sides, as a diagonal line (light blue steps outside the diagram's diamond), and dropped the dashes of
// a dark dashed line as the blocks' specks. With the chains dropped and the dashes kept, the cartoon takes
// 1.32 times (shapes 1.09, were 1.23), the cat's shapes 1.05 (1.38), the flag's 1.38 (1.41) and the
// diagram 1.71 times the bytes (1.91) with its dashes back; its shapes stay at 2.35 times (its letters and
// boxes still fray). The steps of its diagonal lines that the blends' absorbing left meeting at their
// corners, each a face of its own, joined again: 1.59 times the bytes, 1.87 the shapes. The ringing's
// specks beside those steps had joined them before they were despeckled, and they met at their corners
// alone again: joined once more, and the ground's patches in its boxes' rounded corners dropped, 1.20
// times the bytes, 1.07 the shapes.
// The cartoon's eye whites, a small patch that the blocks spread over bins under the minor colours'
// count, came out of fast mode in the sky's ink, and quality mode's read took a grey between them and
// their outline (its fills, measured, were white): read as an ink of their own, fast mode's cartoon takes
// 1.30 times the bytes (1.32), its error 2.51 -> 2.40; quality mode's 0.94 times (0.99). Its outline's
// edges still came out notched, each pixel that the ringing cut out of an edge or pushed out of it
// (its own ink round it in an L, the rest another) fitted as a step; taken by the ink round it, 1.15
// times, its error 2.40 -> 2.34.
// Quality mode's cat and flag, their lines' pixels of two fifths of the ink covered again, take 0.50 and
// 0.26 times the clean traces' bytes (0.48 and 0.23 before).
// The maps' copies with a grey graticule drawn in its own ink (see CorpusJpegHairlines) take 0.51 and 0.88
// (the Americas) and 0.71 and 0.81 (Europe) times the clean traces' bytes. Read as lines on a ground at
// the blocks' noise, the contours' takes 0.70 times, at an error of 1.47 against 2.31.
// The clean cartoon's eye whites, a small patch of a colour of its own, are an ink of their own in quality
// mode too: its trace fell from 8130 to 6095 bytes and 35 to 22 shapes, and its copy's trace, the same as
// before, takes 1.24 times the bytes and 1.41 the shapes against it (0.93 and 0.89 before).
// Fast mode's clean diagram, its boxes' rounded corners read where a pixel mixes three inks, fell from
// 19,072 to 18,946 bytes; its copy's trace, the same as before, takes 1.2045 times the bytes against it.
// The copies cut by a few pixels after decoding (-c53, -c33: the clean picture cut the same), whose
// blocks are off the corner's grid, were taken for clean art too: flag-brazil-c53-q30 took 42 KB in
// fast mode against 14 KB clean, map-norway-c33-q30 706 KB in quality mode against 255 KB.
TEST_P(JpegCopies, TraceTheArtNotTheBlocks) {
  const JpegCase c = GetParam();
  const std::string base = c.picture;
  const Image clean = base.empty() ? road::flat_logo() : load(base + ".png");
  const Image jpeg = base.empty() ? jpeg_copy(clean) : load(base + c.copy);
  ASSERT_GT(clean.w, 0u);
  ASSERT_EQ(jpeg.w, clean.w);
  const std::string clean_svg = traced(clean, c.mode), svg = traced(jpeg, c.mode);
  const double bytes = double(svg.size()) / double(clean_svg.size());
  const double more = double(shapes(svg)) / double(shapes(clean_svg));
  const auto r = rendered(svg, clean);
  ASSERT_FALSE(r.data.empty());
  const Match m = compare(clean, r);
  RecordProperty("bytes", std::to_string(bytes));
  RecordProperty("shapes", std::to_string(more));
  RecordProperty("mean", std::to_string(m.mean));
  EXPECT_LE(bytes, c.bytes) << svg.size() << " bytes against " << clean_svg.size() << " clean";
  EXPECT_LE(more, c.shapes) << shapes(svg) << " shapes against " << shapes(clean_svg) << " clean";
  EXPECT_LE(m.mean, c.error);
  for (const auto& [x, y] : c.patches)
    for (std::size_t k = 0; k < 3; ++k) {
      const std::size_t i = (std::size_t{y} * clean.w + x) * 4 + k;
      const double art = clean.px[i], got = std::clamp(double(r.data[i]), 0.0, 1.0) * 255.0;
      EXPECT_NEAR(got, art, 24.0) << "channel " << k << " at " << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Road, JpegCopies,
                         ::testing::Values(JpegCase{"", "quality", 1.7, 1.25, 8.57},
                                           JpegCase{"", "fast", 1.2, 1.25, 8.57},
                                           JpegCase{"flag-nordic", "quality", 1.2, 1.25, 2.75},
                                           JpegCase{"flag-nordic", "fast", 1.2, 1.25, 2.75},
                                           JpegCase{"map-australia", "quality", 1.2, 1.25, 3.14},
                                           JpegCase{"map-australia", "fast", 1.2, 1.25, 3.14},
                                           JpegCase{"map-norway", "quality", 1.2, 1.25, 3.46},
                                           JpegCase{"map-norway", "fast", 1.2, 1.25, 3.46},
                                           JpegCase{"map-americas", "quality", 1.2, 1.25, 7.91},
                                           JpegCase{"map-americas", "fast", 1.2, 1.25, 7.91},
                                           JpegCase{"map-europe", "quality", 1.2, 1.25, 11.32},
                                           JpegCase{"map-europe", "fast", 1.2, 1.25, 11.32},
                                           JpegCase{"contours", "quality", 0.8, 1.25, 15.67},
                                           JpegCase{"lettering", "quality", 1.2, 1.25, 5.58},
                                           JpegCase{"lettering", "fast", 1.2, 1.25, 5.58},
                                           JpegCase{"cartoon", "quality", 1.3, 1.45, 6.55, "-q30.jpg", kEyes},
                                           JpegCase{"cartoon", "fast", 1.2, 1.25, 6.55, "-q30.jpg", kEyes},
                                           JpegCase{"cartoon-cat", "quality", 1.2, 1.25, 7.98},
                                           JpegCase{"cartoon-cat", "fast", 1.2, 1.25, 7.98},
                                           JpegCase{"flag-brazil", "quality", 1.2, 1.25, 5.63},
                                           JpegCase{"flag-brazil", "fast", 1.2, 1.4, 5.63},
                                           JpegCase{"diagram", "quality", 1.2, 1.25, 9.94},
                                           JpegCase{"diagram", "fast", 1.21, 1.25, 9.94},
                                           JpegCase{"flag-stars", "fast", 1.2, 1.25, 4.84},
                                           JpegCase{"flag-brazil-c53", "quality", 1.2, 1.25, 5.69, "-q30.png"},
                                           JpegCase{"flag-brazil-c53", "fast", 1.2, 1.25, 5.69, "-q30.png"},
                                           JpegCase{"map-norway-c33", "quality", 1.2, 1.25, 3.48, "-q30.png"},
                                           JpegCase{"map-norway-c33", "fast", 1.2, 1.25, 3.48, "-q30.png"}),
                         [](const auto& info) {
                           std::string n = std::string(*info.param.picture ? info.param.picture : "logo") + "_" +
                                           info.param.mode;
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

// Painted elements of an SVG whose fill is near black (every channel under 0x40).
std::size_t near_black_elements(const std::string& svg) {
  std::size_t n = 0;
  auto doc = scrivet_svgmin::xml::read(svg);
  EXPECT_TRUE(doc);
  if (!doc) return n;
  for (const auto& node : doc->nodes()) {
    if (node.kind != scrivet_svgmin::xml::NodeKind::Element) continue;
    const auto* f = scrivet_svgmin::xml::Document::attribute(node, "fill");
    if (!f || f->value.size() != 7 || f->value[0] != '#') continue;
    const std::string v(f->value);
    if (v[1] < '4' && v[3] < '4' && v[5] < '4') ++n;
  }
  return n;
}

// A JPEG copy of the sign traced beside the clean sign: its SVG, its bytes against the clean trace's,
// and its mean error against the clean art in levels.
struct CopyTrace {
  std::string svg;
  double bytes = 0, error = 1e9;
};
CopyTrace trace_sign_copy(const char* copy, const char* mode) {
  const Image clean = load("sign.png"), jpeg = load(copy);
  CopyTrace t;
  EXPECT_GT(clean.w, 0u);
  EXPECT_EQ(jpeg.w, clean.w);
  if (clean.w == 0 || jpeg.w != clean.w) return t;
  const std::string clean_svg = traced(clean, mode);
  t.svg = traced(jpeg, mode);
  t.bytes = double(t.svg.size()) / double(clean_svg.size());
  const auto r = rendered(t.svg, clean);
  EXPECT_FALSE(r.data.empty());
  if (!r.data.empty()) t.error = compare(clean, r).mean;
  return t;
}

struct SignCase {
  const char* mode;
  double bytes;            // the most bytes, in clean traces
  std::size_t dark_paths;  // the most near-black elements
};

class JpegSign : public ::testing::TestWithParam<SignCase> {};

// A sign's JPEG copy at quality 85 (black letters on a yellow plate, ImageMagick's text drawing) reads as
// clean art, and the halved colour planes tint its black brown, blue and purple near-blacks, each an ink
// of its own at the clean art's bar: quality mode drew the letters and the rim as 43 near-black paths,
// 105,062 bytes against 1,476 clean (71 times), fast mode as 26 paths in 5 tints, 32,233 bytes against
// 2,363. Near-blacks one ink: 10 paths and 12.9 times (the ringing round the letters, read as clean
// art, is still traced in the yellow), and 2 paths and 1.01 times. The error against the clean art fell
// from 1.14 and 0.95 to 0.66 and 0.63 levels.
TEST_P(JpegSign, DrawsTheLettersInOneBlack) {
  const SignCase c = GetParam();
  const auto t = trace_sign_copy("sign-q85.jpg", c.mode);
  RecordProperty("bytes", std::to_string(t.bytes));
  EXPECT_LE(t.bytes, c.bytes);
  EXPECT_LE(near_black_elements(t.svg), c.dark_paths);
  EXPECT_LE(t.error, 0.75);
}

INSTANTIATE_TEST_SUITE_P(Road, JpegSign, ::testing::Values(SignCase{"quality", 14.0, 12}, SignCase{"fast", 1.2, 2}),
                         [](const auto& info) { return std::string(info.param.mode); });

// The same copy rings a few levels beside the letters, and quality mode, reading its noise at the
// clean art's floor, carved each ring as a feature of its own: 64 of them, 19,100 bytes (12.9 times the
// clean trace), error 0.66 levels. Carved at a block-coded copy's noise: 1,705 bytes (1.16 times), 0.42.
TEST(JpegSign, RingingIsNoFeature) {
  const auto t = trace_sign_copy("sign-q85.jpg", "quality");
  EXPECT_LE(t.bytes, 1.5);
  EXPECT_LE(t.error, 0.5);
}

struct BlockedSignCase {
  const char* mode;
  double bytes;  // the most bytes, in clean traces
  double error;  // the most mean error against the clean art, in levels
};

class JpegSignBlocks : public ::testing::TestWithParam<BlockedSignCase> {};

// The sign's copy at quality 30 (ImageMagick's, 4:2:0) was not read as block-coded: its wide flat plate
// has runs of small range only round the letters, too few for the grid test made for copies cut off
// their grid. Traced as clean art it took 10 inks (near-black tints, yellows) and 167,343 bytes in
// quality mode, 113 times the clean trace (error 4.16 levels), 67,068 in fast mode (28 times, 3.65).
// Read on its own grid: 8,666 bytes (5.9 times, 2.48) and 2,443 (1.03 times, 2.89).
TEST_P(JpegSignBlocks, ReadsTheBlocksOnTheOwnGrid) {
  const BlockedSignCase c = GetParam();
  const auto t = trace_sign_copy("sign-q30.jpg", c.mode);
  RecordProperty("bytes", std::to_string(t.bytes));
  EXPECT_LE(t.bytes, c.bytes);
  EXPECT_LE(t.error, c.error);
}

INSTANTIATE_TEST_SUITE_P(Road, JpegSignBlocks,
                         ::testing::Values(BlockedSignCase{"quality", 8.0, 2.75}, BlockedSignCase{"fast", 1.5, 3.2}),
                         [](const auto& info) { return std::string(info.param.mode); });

struct OutlineCase {
  const char* picture;  // a corpus picture with a -q30.jpg copy
  scrivet_trace::color::Rgb ink;             // its dark outline's ink
  double most;          // the most OKLab distance of the trace's darkest fill from it
  const char* mode = "fast";
};

class JpegOutlines : public ::testing::TestWithParam<OutlineCase> {};

// A JPEG copy's dark outline is painted in its own ink in fast mode, not in the fills beside it: the
// halved colour planes give a line thinner than their blur the chroma round it, and the mean of its
// pixels read lettering-q30's black as #590a04, cartoon-q30's navy as #123f22 (0.141 and 0.086 from
// them), flag-stars-q30's grey as #463516 (0.055) and the logo's black as #651d12 (0.165). Read back
// against the blur they are 0.082, 0.015, 0.022 and 0.113 away (the lettering's and the logo's outline
// pixels take in some of the fill beside them).
// Quality mode's fills, each its pixels' mean, had the same chroma: the lettering's outline #540100, the
// stars' #49290d and the logo's #651d12 (0.133, 0.063 and 0.150 away). Painted in the chroma read back,
// each keeping its own luma, 0.074, 0.022 and 0.100.
TEST_P(JpegOutlines, TakeTheirOwnInk) {
  const OutlineCase c = GetParam();
  const Image jpeg = load(std::string(c.picture) + "-q30.jpg");
  ASSERT_GT(jpeg.w, 0u);
  const std::set<std::string> fills = fill_colours(traced(jpeg, c.mode));
  double darkest = 2, distance = 0;
  for (const std::string& f : fills) {
    if (f.size() != 7 || f[0] != '#') continue;
    const scrivet_trace::color::Rgb rgb{std::stoi(f.substr(1, 2), nullptr, 16) / 255.0f, std::stoi(f.substr(3, 2), nullptr, 16) / 255.0f,
                  std::stoi(f.substr(5, 2), nullptr, 16) / 255.0f};
    const double luma = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
    if (luma >= darkest) continue;
    darkest = luma;
    distance = scrivet_trace::color::oklab_distance(scrivet_trace::color::srgb_to_oklab(rgb),
                                                    scrivet_trace::color::srgb_to_oklab(c.ink));
  }
  RecordProperty("distance", std::to_string(distance));
  EXPECT_LE(distance, c.most);
}

INSTANTIATE_TEST_SUITE_P(Road, JpegOutlines,
                         ::testing::Values(OutlineCase{"lettering", {0x19 / 255.0f, 0x19 / 255.0f, 0x19 / 255.0f}, 0.09},
                                           OutlineCase{"cartoon", {0x22 / 255.0f, 0x33 / 255.0f, 0x44 / 255.0f}, 0.03},
                                           OutlineCase{"flag-stars", {0x33 / 255.0f, 0x33 / 255.0f, 0x33 / 255.0f}, 0.03},
                                           OutlineCase{"logo-outlined", {0x1a / 255.0f, 0x1a / 255.0f, 0x1a / 255.0f}, 0.12},
                                           OutlineCase{"lettering", {0x19 / 255.0f, 0x19 / 255.0f, 0x19 / 255.0f}, 0.08, "quality"},
                                           OutlineCase{"flag-stars", {0x33 / 255.0f, 0x33 / 255.0f, 0x33 / 255.0f}, 0.03, "quality"},
                                           OutlineCase{"logo-outlined", {0x1a / 255.0f, 0x1a / 255.0f, 0x1a / 255.0f}, 0.11, "quality"}),
                         [](const auto& info) {
                           std::string n = std::string(info.param.picture) + (info.param.mode == std::string("fast") ? "" : "_quality");
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

// The picture without its first `x` columns and `y` rows.
Image cut(const Image& im, std::uint32_t x, std::uint32_t y) {
  Image out{im.w - x, im.h - y, {}};
  for (std::uint32_t r = y; r < im.h; ++r)
    out.px.insert(out.px.end(), im.px.begin() + static_cast<std::ptrdiff_t>((std::size_t{r} * im.w + x) * 4),
                  im.px.begin() + static_cast<std::ptrdiff_t>((std::size_t{r} + 1) * im.w * 4));
  return out;
}

// A JPEG copy cut off its block grid and saved again at quality 90 traces as the cut of the clean
// picture does: the new blocks' faint noise hid the old ones from the blocking measures, and quality
// mode traced the diagram's ringing at 5 times the clean cut's bytes (194 KB against 39 KB). Fast mode
// traced it at 106 KB against 19 KB: it took the diagram for line art and kept its own labels; labelled
// as other block-coded art, 46 KB (its letters and boxes still fray), and 2.21 times the clean cut's
// bytes (2.44) with the ringing's chains and the dark dashes told from the blocks' specks; 2.07 with the
// steps of its diagonal lines joined, 1.76 with them joined again once despeckled.
TEST(JpegCutCopies, SavedAgainTraceTheArt) {
  const Image clean = load("diagram.png"), jpeg = load("diagram-q30.jpg");
  ASSERT_GT(clean.w, 0u);
  ASSERT_EQ(jpeg.w, clean.w);
  const Image clean_cut = cut(clean, 2, 5), copy = jpeg_copy(cut(jpeg, 2, 5), 90);
  ASSERT_EQ(copy.w, clean_cut.w);
  for (const char* mode : {"quality", "fast"}) {
    const std::string clean_svg = traced(clean_cut, mode), svg = traced(copy, mode);
    const Match m = compare(clean_cut, rendered(svg, clean_cut));
    const bool quality = mode == std::string("quality");
    RecordProperty(std::string(mode) + "_bytes", std::to_string(double(svg.size()) / double(clean_svg.size())));
    RecordProperty(std::string(mode) + "_mean", std::to_string(m.mean));
    EXPECT_LE(double(svg.size()), (quality ? 1.2 : 1.8) * double(clean_svg.size()))
        << mode << ": " << svg.size() << " bytes against " << clean_svg.size();
    EXPECT_LE(m.mean, 9.89) << mode << ": VTracer's mean error";
  }
}

// Art drawn without anti-aliasing, every pixel wholly one ink: a red disc of radius 20.5 (pixels whose
// centre lies in it, as PIL draws it) and the cartoon rendered by Ghostscript (which paints every pixel a
// shape touches). Quality mode read the staircases as detail: the disc came out lumpy with a one-pixel
// notch (3 lines among its 7 segments; mean error 1.02 against the disc anti-aliased, fast mode 0.78),
// the cartoon in 289 lines, most of them steps (9,808 bytes). Smoothed as fast mode smooths them and
// left out of the boundary solve: the disc in four arcs (0.70), the cartoon in 139 lines (fast mode 42:
// a gentle slope's long runs still keep some steps) at 7,109 bytes, error 3.93 (fast mode 3.91, the
// aliased picture itself 4.01 against the anti-aliased one).
struct AliasedCase {
  const char* picture;  // the aliased render, "disc" for the disc drawn here
  const char* clean;    // the same art anti-aliased
  double error;         // quality mode's mean error against `clean` stays under it
  std::size_t lines;    // and its path data holds at most this many straight segments
};

class CorpusAliased : public ::testing::TestWithParam<AliasedCase> {};

Image disc(bool aliased) {
  const Rgba red{200 / 255.0, 0, 0, 1}, white{1, 1, 1, 1};
  auto in = [](double x, double y) { return dist(x, y, 30.5, 30.5) <= 20.5; };
  if (!aliased) return paint(64, 64, [&](double x, double y) { return in(x, y) ? red : white; });
  return paint(64, 64, [&](double x, double y) {
    return in(std::floor(x) + 0.5, std::floor(y) + 0.5) ? red : white;
  });
}

std::size_t straight_segments(const std::string& svg) {
  std::size_t n = 0;
  for (std::size_t at = svg.find(" d=\""); at != std::string::npos; at = svg.find(" d=\"", at + 1))
    for (std::size_t i = at + 4; i < svg.size() && svg[i] != '"'; ++i) n += svg[i] == 'L' || svg[i] == 'l';
  return n;
}

TEST_P(CorpusAliased, TracesTheArtNotItsSteps) {
  const bool drawn = GetParam().picture == std::string("disc");
  const Image im = drawn ? disc(true) : load(GetParam().picture);
  const Image clean = drawn ? disc(false) : load(GetParam().clean);
  ASSERT_GT(im.w, 0u);
  ASSERT_EQ(im.w, clean.w);
  const std::string svg = traced(im, "quality");
  const Match m = compare(clean, rendered(svg, clean));
  RecordProperty("mean", std::to_string(m.mean));
  EXPECT_LE(m.mean, GetParam().error);
  EXPECT_LE(straight_segments(svg), GetParam().lines) << svg;
  EXPECT_EQ(ink_pieces(rendered(svg, clean)), ink_pieces(im));
}

INSTANTIATE_TEST_SUITE_P(Road, CorpusAliased,
                         ::testing::Values(AliasedCase{"disc", "", 0.75, 0},
                                           AliasedCase{"cartoon-al.png", "cartoon.png", 3.96, 150}),
                         [](const ::testing::TestParamInfo<AliasedCase>& info) {
                           std::string n = info.param.picture;
                           n = n.substr(0, n.find('.'));
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

}  // namespace
