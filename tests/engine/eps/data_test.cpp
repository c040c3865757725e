// Filters, file reads from the program text, and images.
#include <gtest/gtest.h>

#include <zlib.h>

#include "engine/color/ops.hpp"
#include "engine/eps/import/filters.hpp"
#include "engine/eps/import/import.hpp"
#include "tests/engine/eps/documents.hpp"
#include "tests/engine/eps/fixtures.hpp"

namespace {

using namespace tindrel_eps::import;
namespace nk = tindrel_doc::node::kind;

using eps_test::import_text;

std::string decoded(std::string_view name, std::vector<std::uint8_t> in, DictRef params = nullptr) {
  data::FilterStage st{std::string(name), params, 0, {}};
  auto d = data::decode_filter(st, in);
  if (!d) return "error " + std::string(d.error().name);
  return std::string(d->bytes.begin(), d->bytes.end());
}

TEST(EpsFilters, DecodeKnownStreams) {
  EXPECT_EQ(decoded("RunLengthDecode", {0x02, 0x61, 0x62, 0x63, 0xFF, 0x78, 0x80}), "abcxx");
  data::FilterStage sub{"SubFileDecode", nullptr, 0, {}};
  const std::vector<std::uint8_t> abc{'a', 'b', 'c'};
  EXPECT_EQ(data::decode_filter(sub, abc)->bytes.size(), 3u);  // count 0 and no end string: everything
  sub.eod_count = 2;
  EXPECT_EQ(data::decode_filter(sub, abc)->bytes.size(), 2u);
  sub.eod_count = 5;
  EXPECT_EQ(data::decode_filter(sub, abc)->bytes.size(), 3u);
  EXPECT_EQ(decoded("ASCIIHexDecode", {'4', '1', ' ', '4', '>', 'Z'}), "A@");
  EXPECT_EQ(decoded("ASCII85Decode", {'8', '7', 'c', 'U', 'R', 'D', ']', '~', '>'}), "Hello");
  // A tilde starts only the end marker, which white space may split.
  EXPECT_EQ(decoded("ASCII85Decode", {'!', '!', '~', 'x'}), "error ioerror");
  EXPECT_EQ(decoded("ASCII85Decode", {'!', '!', '~', ' '}), "error ioerror");
  EXPECT_EQ(decoded("ASCII85Decode", {'!', '!', '~', ' ', '>'}), std::string(1, '\0'));
  EXPECT_EQ(decoded("ASCII85Decode", {'!', '!'}), std::string(1, '\0'));
  // "-----A---B" in the classic LZW example: 80 0B 60 50 22 0C 0C 85 01.
  EXPECT_EQ(decoded("LZWDecode", {0x80, 0x0B, 0x60, 0x50, 0x22, 0x0C, 0x0C, 0x85, 0x01}), "-----A---B");
  std::string text = "flate data flate data flate data";
  std::vector<std::uint8_t> z(compressBound(text.size()));
  uLongf zl = z.size();
  compress(z.data(), &zl, reinterpret_cast<const Bytef*>(text.data()), text.size());
  z.resize(zl);
  EXPECT_EQ(decoded("FlateDecode", z), text);
  // A stored block "abc", then a block of the reserved type: damaged, though bytes came out first.
  // Cut short inside the block, the stream gives what came out.
  EXPECT_EQ(decoded("FlateDecode", {0x78, 0x01, 0x00, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c', 0x07}), "error ioerror");
  EXPECT_EQ(decoded("FlateDecode", {0x78, 0x01, 0x00, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b'}), "ab");
}

TEST(EpsFilters, ProgramsReadTheirOwnData) {
  // Hex and ASCII85 data after the operator that reads them, a lookup through readline, and an
  // image drawn twice stored once.
  auto r = import_text(
      "%!PS\n%%BoundingBox: 0 0 20 20\n"
      "/s 3 string def currentfile s readhexstring\nff8000\npop pop\n"
      "/l 20 string def currentfile l readline\nline of text\npop (line of text) eq { 0 0 1 1 rectfill } if\n"
      "/img { gsave 10 10 scale 2 2 8 [2 0 0 -2 0 2] currentfile /ASCIIHexDecode filter image grestore } def\n"
      "img\n00ff80 40>\nimg\n00ff80 40>\n"
      "2 2 8 [2 0 0 2 0 0] <00ff> <80ff> <40ff> true 3 colorimage\n"
      "gsave 1 0 0 setrgbcolor 8 1 true [8 0 0 1 0 0] <f0> imagemask grestore\n");
  ASSERT_TRUE(r) << r.error();
  const auto& kids = std::get<nk::Layer>(r->document.layers.at(0)->kind).children;
  ASSERT_EQ(kids.size(), 5u);
  EXPECT_TRUE(std::holds_alternative<nk::Path>(kids[0]->kind));
  const auto& a = *std::get<nk::Image>(kids[1]->kind).image;
  const auto& b = *std::get<nk::Image>(kids[2]->kind).image;
  EXPECT_EQ(a.key, b.key);
  EXPECT_EQ(r->document.images.size(), 3u);
  EXPECT_EQ(a.width, 2u);
  ASSERT_TRUE(r->document.find_image(a.key));
  auto px = r->document.find_image(a.key)->decode();
  ASSERT_TRUE(px);
  // Grey samples 00 ff / 80 40, the first row at the top of the unit square (y up).
  EXPECT_EQ(px->data[0], 0);
  EXPECT_EQ(px->data[4], 255);
  EXPECT_EQ(px->data[8], 128);
  auto bounds = kids[1]->geometric_bounds();
  ASSERT_TRUE(bounds);
  EXPECT_DOUBLE_EQ(bounds->y1 - bounds->y0, 10);
  // The mask, the last picture drawn.
  ASSERT_TRUE(std::holds_alternative<nk::Image>(kids[4]->kind));
  auto mask = r->document.find_image(std::get<nk::Image>(kids[4]->kind).image->key)->decode();
  ASSERT_TRUE(mask);
  EXPECT_EQ(mask->data[3], 255);  // with true polarity the set bits paint
  EXPECT_EQ(mask->data[7 * 4 + 3], 0);
}

TEST(EpsFilters, PredictorsTakeWholePixelsAndShortLastRows) {
  struct Case {
    const char* params;
    std::vector<std::uint8_t> in, out;
  };
  const Case cases[] = {
      // 12-bit pixels: the left neighbour is two bytes back.
      {"<< /Predictor 12 /Colors 3 /BitsPerComponent 4 /Columns 2 >>", {1, 0x10, 0x20, 0x30}, {0x10, 0x20, 0x40}},
      // A short last row gives the bytes it had, predicted from the row above.
      {"<< /Predictor 10 /Columns 4 >>", {0, 1, 2, 3, 4, 2, 1, 1}, {1, 2, 3, 4, 2, 3}},
      {"<< /Predictor 2 /Columns 3 >>", {1, 1, 1, 5, 1}, {1, 2, 3, 5, 6}},
  };
  for (const auto& c : cases) {
    auto run = eps_test::run_ps(c.params);
    ASSERT_EQ(run->error(), "ok") << c.params;
    auto out = data::apply_predictor(c.in, run->in->ostack.back().dict());
    ASSERT_TRUE(out) << c.params;
    EXPECT_EQ(*out, c.out) << c.params;
  }
}

TEST(EpsFilters, ImageSamplesAndStencilsShowAsTheirPaths) {
  // CMYK samples and a CMYK stencil colour convert as a CMYK fill does, not through (1 - c)(1 - k).
  const std::uint32_t cyan = tindrel_color::color_to_rgba8(tindrel_color::Color::cmyk(1, 0, 0, 0), 1.0f);
  ASSERT_NE(cyan & 0xFFFFFF, 0xFFFF00u) << "the colour state converts CMYK naively: the case shows nothing";
  struct Case {
    const char* program;
    std::size_t pixel;  // the byte offset of a painted pixel
  };
  const Case cases[] = {
      {"1 1 8 [1 0 0 1 0 0] <ff000000> false 4 colorimage", 0},
      {"1 0 0 0 setcmykcolor 8 1 true [8 0 0 1 0 0] <80> imagemask", 0},
  };
  for (const auto& c : cases) {
    auto r = import_text(std::string("%!PS\n%%BoundingBox: 0 0 20 20\n") + c.program + "\n");
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->document.images.size(), 1u) << c.program;
    auto px = r->document.images.begin()->second.decode();
    ASSERT_TRUE(px) << c.program;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(px->data[c.pixel + k], (cyan >> (8 * k)) & 0xFF) << c.program << " byte " << k;
  }
}

TEST(EpsFilters, AnExecutedFileIsTheCurrentFile) {
  // The file's own text carries the data its reads take; the program goes on after it.
  auto r = import_text(
      "%!PS\n(/s 1 string def currentfile s readstring\\nApop (A) eq { 0 0 1 1 rectfill } if)"
      " /ReusableStreamDecode filter cvx exec 2 2 1 1 rectfill\n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(std::get<nk::Layer>(r->document.layers.at(0)->kind).children.size(), 2u) << (r->warnings.empty() ? "" : r->warnings[0]);
}

TEST(EpsFilters, ProgramGoesOnWhereTheFilterBehindASubFileStopped) {
  // Asymptote's images: the cut passes the first `~>` and ends at the next one, which never comes;
  // the ASCII85 data ends at that first one, and the program goes on after it (and after the
  // second image's own `~>`, which the first one's cut would otherwise have ended at).
  const std::string image =
      "gsave 10 10 scale << /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 8 /Decode [0 1]"
      " /ImageMatrix [2 0 0 1 0 0] /DataSource currentfile 1 (~>) /SubFileDecode filter"
      " /ASCII85Decode filter >> image\n!<3~>\ngrestore\n";
  auto r = import_text("%!PS\n%%BoundingBox: 0 0 40 40\n" + image + "20 0 5 5 rectfill\n" + image +
                       "30 0 5 5 rectfill\n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->warnings.empty()) << r->warnings[0];
  const auto& kids = std::get<nk::Layer>(r->document.layers.at(0)->kind).children;
  ASSERT_EQ(kids.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<nk::Image>(kids[0]->kind));
  EXPECT_TRUE(std::holds_alternative<nk::Path>(kids[1]->kind));
  EXPECT_TRUE(std::holds_alternative<nk::Image>(kids[2]->kind));
  EXPECT_DOUBLE_EQ(kids[3]->geometric_bounds()->x0, 30);
  auto px = r->document.images.begin()->second.decode();
  ASSERT_TRUE(px);
  EXPECT_EQ(px->data[0], 0);
  EXPECT_EQ(px->data[4], 255);
}

// CCITT group 4 data (eps2write's Type 3 bitmap glyphs): an 8 x 4 picture, written by ImageMagick,
// decodes with 0 for black by default.
TEST(EpsFilters, CcittFaxData) {
  auto r = import_text(
      "%!PS\n%%BoundingBox: 0 0 20 20\n"
      "/g4 <26afcdb26a8228704128008008> def\n"
      "g4 << /K -1 /Columns 8 /Rows 4 >> /CCITTFaxDecode filter 4 string readstring pop <0f0ff055> eq\n"
      "g4 << /K -1 /Columns 8 /BlackIs1 true >> /CCF filter 4 string readstring pop <f0f00faa> eq and\n"
      "{ 0 0 1 1 rectfill } if\n"
      "gsave 10 10 scale 8 4 true [8 0 0 -4 0 4] g4 << /K -1 /Columns 8 >> /CCITTFaxDecode filter imagemask grestore\n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->warnings.empty()) << r->warnings.front();
  const auto& kids = std::get<nk::Layer>(r->document.layers.at(0)->kind).children;
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<nk::Path>(kids[0]->kind));
  auto px = r->document.images.begin()->second.decode();
  ASSERT_TRUE(px);
  ASSERT_EQ(px->width, 8u);
  // With true polarity the 1 samples (white in the picture) paint: the first row's right half.
  EXPECT_EQ(px->data[3], 0);
  EXPECT_EQ(px->data[4 * 4 + 3], 255);
  auto bad = import_text("%!PS\n<ffffffff> << /K -1 /Columns 0 >> /CCITTFaxDecode filter 4 string readstring");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("rangecheck in `filter`: CCITTFaxDecode"), std::string::npos) << bad.error();
}

TEST(EpsFilters, TokenReadsStringsAndFiles) {
  auto r = import_text(
      "%!PS\n(12 /ab {x}) token pop exch token pop exch token pop exch length 0 eq\n"
      "{ 0 get /x cvx eq { /ab eq { 12 eq { 0 0 1 1 rectfill } if } if } if } if\n"
      "currentfile token\n7\n{ 0 0 3 -1 roll 1 rectfill } if\n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->warnings.empty());
  const auto& kids = std::get<nk::Layer>(r->document.layers.at(0)->kind).children;
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_DOUBLE_EQ(kids[1]->geometric_bounds()->x1, 7);
}

TEST(EpsFilters, UnknownFiltersAndLimits) {
  auto r = import_text("%!PS\n(x) /JBIG2Decode filter");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("`JBIG2Decode`"), std::string::npos) << r.error();
  // Too many pixels: left out, and the run goes on.
  auto big = import_text("%!PS\n65535 65535 8 [1 0 0 1 0 0] {(x)} image 0 0 1 1 rectfill");
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ(big->warnings, std::vector<std::string>{"images too large to read were left out"});
  auto wide = import_text("%!PS\n65536 1 8 [1 0 0 1 0 0] {(x)} image");
  ASSERT_FALSE(wide);
  EXPECT_NE(wide.error().find("rangecheck in `image`"), std::string::npos) << wide.error();
}

}  // namespace
