// What the prologues of today's producers ask of the interpreter before they draw: encodings as
// resources (Ghostscript's ps2write), the font types (Matplotlib), Ghostscript's blend mode
// (Asymptote), the printer's parameter dictionaries (Illustrator), the page the file names (groff,
// a2ps), the standard fonts' installed clones (a2ps, enscript), and the bounds on a run's memory
// and time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <thread>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include "common/image_jpeg.hpp"
#include "common/threads.hpp"
#include "engine/eps/import/filters.hpp"
#include "engine/eps/import/graphics.hpp"
#include "engine/eps/import/import.hpp"
#include "engine/text/fontdb.hpp"
#include "fixtures.hpp"
#include "tests/common/process_memory.hpp"

namespace {

using namespace eps_test;
namespace nk = tindrel_doc::node::kind;

std::unique_ptr<Run> run_graphics(std::string_view program) {
  static const OperatorTable table = graphics::graphics_operators();
  return run_ps(program, &table);
}

std::span<const std::uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

TEST(Prologues, WhatProducersAskFor) {
  struct Row {
    const char* program;
    const char* stack;
  };
  const Row rows[] = {
      {"/StandardEncoding /Encoding findresource 65 get", "/A"},
      {"/ISOLatin1Encoding /Encoding findresource 233 get", "/eacute"},
      {"/StandardEncoding /Encoding findresource StandardEncoding eq", "true"},
      {"/StandardEncoding /Encoding resourcestatus", "1 0 true"},
      {"42 /FontType resourcestatus", "1 0 true"},
      {"1 /FontType resourcestatus 3 /FontType resourcestatus", "1 0 true 1 0 true"},
      {"2 /FontType resourcestatus", "false"},
      {"/Compatible .setblendmode count", "0"},
      {"currentuserparams dup /MaxOpStack get exch length", "1048576 7"},
      {"currentsystemparams dup /MaxPatternCache get exch length", "1048576 6"},
      {"currenthalftone dup /Frequency get exch dup /Angle get exch dup /HalftoneType get exch length", "60.0 45.0 1 4"},
      {"currentcolorrendering dup /ColorRenderingType get exch length", "1 1"},
      {"/Foo findcolorrendering", "/DefaultColorRendering false"},
      {"currentscreen pop", "60.0 45.0"},
      // pdftops' level 3 prologue: an identity CMap written with the CIDInit words.
      {"/CIDInit /ProcSet findresource begin 10 dict begin begincmap /CMapName /Identity-H def"
       " 1 begincodespacerange <0000> <ffff> endcodespacerange 0 usefont 1 begincidrange <0000> <ffff> 0"
       " endcidrange endcmap currentdict CMapName exch /CMap defineresource pop end end"
       " /Identity-H /CMap resourcestatus",
       "1 0 true"},
  };
  for (const auto& r : rows) {
    auto run = run_graphics(r.program);
    EXPECT_EQ(run->error(), "ok") << r.program;
    EXPECT_EQ(run->stack(), r.stack) << r.program;
  }
}

TEST(Prologues, PageTheFileNames) {
  struct Row {
    const char* head;
    double w, h;
  };
  const Row rows[] = {
      {"%!PS-Adobe-3.0\n%%DocumentMedia: A4 595 842 0 () ()\n%%EndComments\n", 595, 842},
      {"%!PS-Adobe-3.0\n%%EndComments\n<< /PageSize [595 842] >> setpagedevice\n", 595, 842},
      {"%!PS-Adobe-3.0\n%%DocumentMedia: A5 420 595 0 () ()\n%%EndComments\n<< /PageSize [595 842] >> setpagedevice\n", 595, 842},
      // An EPS's bounding box is the page, whatever medium or PageSize it names besides.
      {"%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 24 24 571 818\n%%DocumentMedia: A4 595 842 0 () ()\n%%EndComments\n"
       "<< /PageSize [595 842] >> setpagedevice\n",
       547, 794},
      {"%!PS-Adobe-3.0\n%%EndComments\n", 612, 792},
      // A PageSize after the drawing started leaves the page.
      {"%!PS-Adobe-3.0\n%%EndComments\n0 0 1 1 rectfill << /PageSize [595 842] >> setpagedevice\n", 612, 792},
  };
  for (const auto& r : rows) {
    const std::string ps = std::string(r.head) + "10 10 20 20 rectfill showpage\n";
    auto d = tindrel_eps::import::import_eps(bytes_of(ps));
    ASSERT_TRUE(d) << d.error();
    EXPECT_DOUBLE_EQ(d->document.artboards.front().width, r.w) << r.head;
    EXPECT_DOUBLE_EQ(d->document.artboards.front().height, r.h) << r.head;
  }
  // The page's top is the top of the medium: a square at 10 10 lies 10 above the bottom of A4.
  auto d = tindrel_eps::import::import_eps(bytes_of("%!PS\n<< /PageSize [595 842] >> setpagedevice 10 10 20 20 rectfill\n"));
  ASSERT_TRUE(d);
  std::optional<tindrel_geom::Rect> b;
  for (const auto& l : d->document.layers)
    for (const auto& k : std::get<nk::Layer>(l->kind).children) b = k->visual_bounds();
  ASSERT_TRUE(b);
  EXPECT_NEAR(b->y1, 842 - 10, 1e-9);
}

TEST(Prologues, StandardFontsTakeTheirClones) {
  auto& db = tindrel_text::fontdb::shared();
  for (const char* clone : {"Nimbus Mono PS", "Nimbus Roman", "Nimbus Sans"})
    if (!tindrel_text::fontdb::match_family(db, clone)) GTEST_SKIP() << clone << " isn't installed";
  // The text keeps the font's own name and draws in the clone.
  struct Row {
    const char* font;
    const char* family;
    const char* style;
    const char* drawn_family;
    const char* drawn_style;
  };
  const Row rows[] = {
      {"Courier", "Courier", "Regular", "Nimbus Mono PS", "Regular"},
      {"Courier-BoldOblique", "Courier", "Bold Oblique", "Nimbus Mono PS", "Bold Italic"},
      {"Times-Roman", "Times", "Regular", "Nimbus Roman", "Regular"},
      {"Helvetica-Bold", "Helvetica", "Bold", "Nimbus Sans", "Bold"},
  };
  // enscript sets its listing in a copy of the font under a name of its own.
  const std::string copy = " findfont dup length dict copy dup /FontName /F-gs-font put /F-gs-font exch definefont pop "
                           "/F-gs-font";
  for (const auto& r : rows)
    for (const bool copied : {false, true}) {
      const std::string ps = std::string("%!PS\n/") + r.font + (copied ? copy : "") +
                             " findfont 10 scalefont setfont 10 10 moveto (ab) show\n";
      auto d = tindrel_eps::import::import_eps(bytes_of(ps));
      ASSERT_TRUE(d) << d.error();
      const tindrel_doc::TextObject* text = nullptr;
      for (const auto& l : d->document.layers)
        for (const auto& k : std::get<nk::Layer>(l->kind).children)
          if (const auto* t = std::get_if<nk::Type>(&k->kind)) text = &*t->text;
      ASSERT_NE(text, nullptr) << r.font;
      const auto& style = text->runs.at(0).style;
      EXPECT_EQ(style.font_family, r.family) << r.font << copied;
      EXPECT_EQ(style.font_style, r.style) << r.font << copied;
      const auto face = tindrel_text::fontdb::resolve_face(db, style.font_family, style.font_style);
      ASSERT_TRUE(face) << r.font;
      EXPECT_EQ(face->family, r.drawn_family) << r.font << copied;
      EXPECT_EQ(face->style, r.drawn_style) << r.font << copied;
    }
}

// TeX's math fonts name their glyphs in their own encodings: the text reads as those glyphs, and a
// face installed under the font's name (laid out by code, as LyX's are) is used only for the
// characters it holds at their own codes; the others, and a TeX font with no face of its name, take
// the Latin Modern face of the same design.
TEST(Prologues, FontsWithTheirOwnEncodingReadAsTheirGlyphs) {
  const std::string ps =
      "%!PS\n/CMSY10 << /FontType 1 /FontName /CMSY10 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000] "
      "/PaintType 0 /CharStrings << >> /Encoding 256 array dup 49 /infinity put dup 112 /radical put "
      "dup 11 /alpha put dup 25 /pi put dup 20 /lessequal put dup 120 /x put >> definefont pop\n"
      "/CMSY10 findfont 10 scalefont setfont 10 10 moveto (1p\\013\\031\\024x) show\n"
      "/CMR7 << /FontType 1 /FontName /CMR7 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000] "
      "/PaintType 0 /CharStrings << >> /Encoding 256 array dup 110 /n put dup 61 /equal put dup 49 /one put "
      "dup 123 /endash put >> definefont pop\n"
      "/CMR7 findfont 7 scalefont setfont 10 30 moveto (n=1{) show\n"
      // dvips' subset of the same font names only the glyphs the page uses.
      "/CMSYsub << /FontType 1 /FontName /CMSY10 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000] "
      "/PaintType 0 /CharStrings << >> /Encoding 256 array dup 6 /plusminus put dup 54 /negationslash put "
      "dup 79 /O put dup 102 /braceleft put dup 103 /braceright put dup 112 /radical put >> definefont pop\n"
      "/CMSYsub findfont 10 scalefont setfont 10 50 moveto (\\006fgO) show\n"
      // pdftops keeps the subset prefix of the fonts the PDF embeds, under a name of its own.
      "/F4_0 << /FontType 1 /FontName /RUCYEX+CMR7 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000] "
      "/PaintType 0 /CharStrings << >> /Encoding 256 array dup 110 /n put dup 61 /equal put dup 49 /one put "
      "dup 123 /endash put >> definefont pop\n"
      "/F4_0 findfont 7 scalefont setfont 10 70 moveto (n=1{) show\n";
  auto d = tindrel_eps::import::import_eps(bytes_of(ps));
  ASSERT_TRUE(d) << d.error();
  std::vector<const tindrel_doc::TextObject*> texts;
  for (const auto& l : d->document.layers)
    for (const auto& k : std::get<nk::Layer>(l->kind).children)
      if (const auto* t = std::get_if<nk::Type>(&k->kind)) texts.push_back(&*t->text);
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(tindrel_doc::text::runs_plain_text(*texts[0]), "\u221E\u221A\u03B1\u03C0\u2264x");
  EXPECT_EQ(tindrel_doc::text::runs_plain_text(*texts[1]), "n=1\u2013");
  auto& db = tindrel_text::fontdb::shared();
  EXPECT_EQ(tindrel_doc::text::runs_plain_text(*texts[2]), "\u00B1{}O");
  if (auto named = tindrel_text::fontdb::face_by_name(db, "CMSY10"); named && tindrel_text::fontdb::glyph_for_char(*named, 0x221E) == 0) {
    for (const auto& run : texts[0]->runs)
      if (run.style.font_family == named->family) {
        EXPECT_EQ(run.text, "x");
      }
    for (const auto& run : texts[2]->runs)
      if (run.style.font_family == named->family) {
        EXPECT_EQ(run.text, "O");
      }
  }
  if (auto math = tindrel_text::fontdb::face_by_name(db, "LatinModernMath-Regular")) {
    // The x stays in a CMSY10 face where one is installed (LyX's holds it at its code); with none,
    // Latin Modern Math draws it with the rest.
    const bool own_face = tindrel_text::fontdb::face_by_name(db, "CMSY10") != nullptr;
    EXPECT_EQ(texts[0]->runs.at(0).style.font_family, math->family);
    EXPECT_EQ(texts[0]->runs.at(0).text, own_face ? "\u221E\u221A\u03B1\u03C0\u2264" : "\u221E\u221A\u03B1\u03C0\u2264x");
  }
  if (auto roman = tindrel_text::fontdb::face_by_name(db, "LMRoman7-Regular")) {
    ASSERT_EQ(texts[1]->runs.size(), 1u);
    EXPECT_EQ(texts[1]->runs[0].style.font_family, roman->family);
    EXPECT_EQ(texts[1]->runs[0].style.font_style, roman->style);
    EXPECT_EQ(texts[3]->runs, texts[1]->runs);
  }
}

// Matplotlib shows each glyph of its Type 42 text by name: the standard names are their characters.
TEST(Prologues, GlyphsShownByNameKeepTheirCharacters) {
  const std::string ps = "%!PS\n%%BoundingBox: 0 0 100 20\n/Helvetica findfont 10 scalefont setfont\n"
                         "0 5 moveto /zero glyphshow /period glyphshow /five glyphshow /endash glyphshow /uni2212 glyphshow "
                         "/f_i glyphshow /nosuchglyph glyphshow /bullet glyphshow\n";
  auto d = tindrel_eps::import::import_eps(bytes_of(ps));
  ASSERT_TRUE(d) << d.error();
  std::string text;
  for (const auto& l : d->document.layers)
    for (const auto& k : std::get<nk::Layer>(l->kind).children)
      if (const auto* t = std::get_if<nk::Type>(&k->kind))
        for (const auto& run : t->text->runs) text += run.text;
  EXPECT_EQ(text, "0.5\u2013\u2212fi\u2022\u2022");
}

// Colours of image samples are looked up by the samples themselves: two DeviceN tuples whose mixed
// numbers met once took the first one's colour.
TEST(Prologues, ImageSamplesKeepTheirOwnColours) {
  const std::string ps =
      "%!PS\n%%BoundingBox: 0 0 2 1\n[/DeviceN [/A /B /C /D /E] /DeviceRGB { 4 {pop} repeat 0 0 }] setcolorspace\n"
      "2 1 scale << /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 8 /Decode [0 1 0 1 0 1 0 1 0 1] "
      "/ImageMatrix [2 0 0 1 0 0] /DataSource <2800f00028 00a000a000> >> image\n";
  auto d = tindrel_eps::import::import_eps(bytes_of(ps));
  ASSERT_TRUE(d) << d.error();
  ASSERT_EQ(d->document.images.size(), 1u);
  auto px = d->document.images.begin()->second.decode();
  ASSERT_TRUE(px);
  ASSERT_EQ(px->width, 2u);
  const std::size_t step = px->data.size() / 2;
  EXPECT_NEAR(px->data[0], 40, 1);
  EXPECT_NEAR(px->data[step], 0, 1);
}

TEST(Prologues, FilterParametersOutOfRange) {
  struct Row {
    const char* program;
    const char* error;
  };
  // An empty zlib stream, so that only the parameters can fail.
  const Row rows[] = {
      {"<789c030000000001> << /Predictor 7 >> /FlateDecode filter 1 string readstring", "rangecheck Predictor"},
      {"<789c030000000001> << /Predictor 12 /Colors 99 >> /FlateDecode filter 1 string readstring", "rangecheck Predictor"},
      {"<789c030000000001> << /Predictor 12 /Columns 2000000 >> /FlateDecode filter 1 string readstring",
       "rangecheck Predictor"},
      {"<789c030000000001> << /Predictor 12 /BitsPerComponent 3 >> /FlateDecode filter 1 string readstring",
       "rangecheck Predictor"},
      {"<789c030000000001> << /Predictor 1 /Colors 99 >> /FlateDecode filter 1 string readstring", "ok"},
      {"<789c030000000001> << /Predictor 12.5 /Columns 1000000 >> /FlateDecode filter 1 string readstring", "ok"},
      // The ranges hold for the numbers as given, before their fractions are cut off.
      {"<789c030000000001> << /Predictor 1.5 >> /FlateDecode filter 1 string readstring", "rangecheck Predictor"},
      {"<789c030000000001> << /Predictor 2.5 >> /FlateDecode filter 1 string readstring", "rangecheck Predictor"},
      {"<789c030000000001> << /Predictor 12 /BitsPerComponent 8.5 >> /FlateDecode filter 1 string readstring",
       "rangecheck Predictor"},
      {"<789c030000000001> << /Predictor 12 /Columns 1000000.5 >> /FlateDecode filter 1 string readstring",
       "rangecheck Predictor"},
      {"<789c030000000001> << /Predictor 12 /Colors 32.5 >> /FlateDecode filter 1 string readstring",
       "rangecheck Predictor"},
      {"<789c030000000001> << /Predictor 12 /Colors 0.5 >> /FlateDecode filter 1 string readstring",
       "rangecheck Predictor"},
      // Read with the filter, whatever the filter and wherever its data lies.
      {"currentfile << /Predictor 7 >> /FlateDecode filter", "rangecheck Predictor"},
      {"(41) << /Predictor 7 >> /ASCIIHexDecode filter", "rangecheck Predictor"},
      {"(41) << /Predictor 12 /Columns 4 >> /ASCIIHexDecode filter 1 string readstring", "ok"},
      {"(abc) 4194305 () /SubFileDecode filter", "rangecheck a count"},
      {"(abc) 4194304 () /SubFileDecode filter", "ok"},
  };
  for (const auto& r : rows) EXPECT_EQ(run_graphics(r.program)->error(), r.error) << r.program;
  // A count past that limit reads the program text when the text holds that many bytes (as
  // Ghostscript's eps2write reads a picture of a few megabytes); one the text can't back is refused.
  const std::string read =
      "/rd { currentfile 4194305 () /SubFileDecode filter 0 exch { dup 65536 string readstring exch length 4 -1 roll"
      " add 3 1 roll not { pop exit } if } loop } def rd\n";
  auto held = run_graphics(read + std::string(4'194'305, 'x') + " 7");
  EXPECT_EQ(held->error(), "ok");
  EXPECT_EQ(held->stack(), "4194305 7");
  EXPECT_EQ(run_graphics(read + std::string(4'000'000, 'x') + "\n")->error(), "rangecheck a count");
}

// Operators at the edges their producers reach: the graphics-state reset and gstate objects,
// ICC spaces, the filter operator's operands, run-length damage, readline, the stand-in font.
TEST(Prologues, OperatorEdges) {
  struct Row {
    const char* program;
    const char* stack;
    const char* error;
  };
  const Row rows[] = {
      // initgraphics keeps the font and the null device; the clip-save stack goes with the clip.
      {"/Helvetica findfont 10 scalefont setfont nulldevice 2 2 scale 1 0 0 setrgbcolor initgraphics "
       "matrix currentmatrix currentfont /FontName get currentrgbcolor",
       "[1.0 0.0 0.0 1.0 0.0 0.0] /Helvetica 0.0 0.0 0.0", "ok"},
      {"5 setgstate", "", "typecheck setgstate"},
      {"gstate 1 0 0 setrgbcolor dup setgstate currentrgbcolor 3 -1 roll pop exch pop", "-gstate- 0.0", "ok"},
      // Only N decides an ICC space; the short names are an inline image's, not the operator's.
      {"[/ICCBased << /Alternate /DeviceCMYK >>] setcolorspace currentcolor", "0.0 0.0 0.0", "ok"},
      {"[/ICCBased << /N 4 >>] setcolorspace currentcolor", "0.0 0.0 0.0 1.0", "ok"},
      {"/G setcolorspace", "", "undefined G"},
      {"[/RGB] setcolorspace", "", "undefined RGB"},
      // The filter's name and source.
      {"(41>) 5 filter", "(41>)", "typecheck filter"},
      {"(41>) cvx /ASCIIHexDecode filter", "", "typecheck filter"},
      {"5 /ASCIIHexDecode filter", "", "typecheck filter"},
      {"(414243>) (ASCIIHexDecode) filter 5 string readstring", "(ABC) false", "ok"},
      // A run past the end of the data is damage.
      {"<02616263ff7880> /RunLengthDecode filter 9 string readstring", "(abcxx) false", "ok"},
      {"<056162> /RunLengthDecode filter", "", "ioerror RunLengthDecode"},
      {"<6162ff> /RunLengthDecode filter", "", "ioerror RunLengthDecode"},
      // readline: a carriage return ends a line alone; a filled string leaves the rest unread; the
      // end of the data gives false, with what came before it.
      {"(ab\\r\\ncd) /NullEncode filter /f exch def "
       "f 9 string readline f 9 string readline f 9 string readline f 9 string readline",
       "(ab) true () true (cd) false () false", "ok"},
      {"(ab\\n) /NullEncode filter /f exch def f 9 string readline f 9 string readline", "(ab) true () false", "ok"},
      {"(abcd\\n) /NullEncode filter /f exch def f 2 string readline f 9 string readline", "(ab) false (cd) true", "ok"},
      {"(ab) /NullEncode filter 0 string readline", "() false", "ok"},
      // The stand-in for a font that isn't there answers what dvips' ReEncodeFont reads.
      {"/NoSuchFont findfont begin CharStrings rcheck FontType Encoding length end", "true 1 256", "ok"},
  };
  for (const auto& r : rows) {
    auto run = run_graphics(r.program);
    EXPECT_EQ(run->error(), r.error) << r.program;
    EXPECT_EQ(run->stack(), r.stack) << r.program;
  }
  // After initgraphics the null device still draws nothing, and a clip saved before it is gone.
  auto blind = run_graphics("nulldevice initgraphics 0 0 10 10 rectfill");
  ASSERT_EQ(blind->error(), "ok");
  EXPECT_TRUE(blind->in->import.output.empty());
  auto saved = run_graphics("0 0 50 50 rectclip clipsave initgraphics cliprestore");
  ASSERT_EQ(saved->error(), "ok");
  EXPECT_TRUE(saved->in->gs.clips.empty());
}

// A CMYK JPEG through DCTDecode is read as the colour picture it is: three components per pixel,
// in the image's place.
TEST(Prologues, CmykJpegThroughDctDecode) {
  tl::image::Pixels px{8, 8, tl::image::Layout::Cmyk8, {}};
  for (int k = 0; k < 64; ++k) px.data.insert(px.data.end(), {255, 0, 0, 0});  // cyan
  auto jpeg = tl::image::encode_jpeg(px, 90);
  ASSERT_TRUE(jpeg);
  std::string hexed;
  for (auto b : *jpeg) {
    constexpr char kHex[] = "0123456789abcdef";
    hexed += kHex[b >> 4];
    hexed += kHex[b & 15];
  }
  data::FilterStage st{"DCTDecode", nullptr, 0, {}};
  auto d = data::decode_filter(st, *jpeg);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->dct_components, 3);
  ASSERT_EQ(d->bytes.size(), 64u * 3);
  EXPECT_LT(d->bytes[0], 80);
  EXPECT_GT(d->bytes[1], 150);
  EXPECT_GT(d->bytes[2], 150);
  const std::string ps = "%!PS\n%%BoundingBox: 0 0 8 8\n/DeviceCMYK setcolorspace 8 8 scale\n"
                         "<< /ImageType 1 /Width 8 /Height 8 /BitsPerComponent 8 /Decode [0 1 0 1 0 1 0 1] "
                         "/ImageMatrix [8 0 0 -8 0 8] /DataSource currentfile /ASCIIHexDecode filter /DCTDecode filter >> image\n" +
                         hexed + ">\nshowpage\n";
  auto r = tindrel_eps::import::import_eps(bytes_of(ps));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->warnings.empty()) << r->warnings.front();
  ASSERT_EQ(r->document.images.size(), 1u);
  auto img = r->document.images.begin()->second.decode();
  ASSERT_TRUE(img);
  ASSERT_EQ(img->width, 8u);
  ASSERT_EQ(img->height, 8u);
  const auto at = img->data.size() / 2;
  EXPECT_LT(img->data[at], 80);
  EXPECT_GT(img->data[at + 1], 150);
  EXPECT_GT(img->data[at + 2], 150);
}

// The point charpath starts from is no part of the outline it appends.
TEST(Prologues, CharpathLeavesNoStrayPoint) {
  auto run = run_graphics("/Helvetica findfont 100 scalefont setfont 100 100 moveto (o) true charpath pathbbox");
  ASSERT_EQ(run->error(), "ok");
  ASSERT_EQ(run->in->ostack.size(), 4u);
  EXPECT_GT(run->in->ostack[0].number(), 102);
}

TEST(Prologues, ClipsNestAtMost128Deep) {
  const std::string warning = "clips nested more than 128 deep were left out: what they clip is clipped by the clips around them";
  for (int n : {128, 129, 400}) {
    const std::string ps = "%!PS\n%%BoundingBox: 0 0 100 100\n1 1 " + std::to_string(n) +
                           " { 0 exch 100 exch sub 10 10 rectclip } for 0 0 100 100 rectfill\n";
    auto d = tindrel_eps::import::import_eps(bytes_of(ps));
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(std::count(d->warnings.begin(), d->warnings.end(), warning), n > 128 ? 1 : 0) << n;
  }
  // nulldevice leaves no clip behind.
  auto run = run_graphics("20 20 10 10 rectclip nulldevice");
  EXPECT_EQ(run->error(), "ok");
  EXPECT_TRUE(run->in->gs.clips.empty());
}

// Four runs that each draw far more rectangles than the budget holds, side by side: each is refused
// as soon as the shared budget is spent, and the budget is whole again after them.
TEST(Prologues, RunsAtOnceStayInTheSharedBudget) {
  const std::string ps = "%!PS\n0 1 9999999 { dup 612 mod exch 612 idiv 792 mod 1 1 rectfill } for\n";
  const auto resident = tl_test::resident_bytes;
  const auto peak = tl_test::peak_resident_bytes;
  ::malloc_trim(0);
  const std::uint64_t rss_start = resident(), peak_before = peak();
  std::vector<std::string> errors(4);
  std::vector<std::thread> threads;
  const auto start = std::chrono::steady_clock::now();
  for (auto& e : errors)
    threads.emplace_back([&ps, &e] {
      auto d = tindrel_eps::import::import_eps(bytes_of(ps));
      e = d ? std::string("read") : d.error();
    });
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto& budget = tindrel_eps::import::shared_memory_budget();
  EXPECT_EQ(budget.used(), 0u);
  int refused = 0;
  for (const auto& e : errors) refused += e.find("the program uses too much memory") != std::string::npos;
  EXPECT_GE(refused, 1) << errors[0];
  EXPECT_LT(seconds, 60);
  // Within the budget and 200 MB beside what the process held, and given back after: each run
  // allocates on its caller's thread and hands that thread's arena back when it ends (a run on a
  // thread of its own left 16 to 114 MB in arenas no give-back reached; now 3 MB, every time).
  constexpr std::uint64_t MB = 1'000'000;
  EXPECT_LE(peak(), std::max(peak_before, rss_start + budget.limit() + 200 * MB));
  ::malloc_trim(0);
  const std::uint64_t rss_end = resident();
  std::cout << "four runs: " << seconds << " s, resident " << rss_start / MB << " MB at the start, peak " << peak() / MB
            << " MB, " << rss_end / MB << " MB after\n";
  EXPECT_LE(rss_end, rss_start + 100 * MB);
}

// Programs that spend their steps on large allocations or dictionaries end within seconds of their
// own processor time (the run's bound counts that, so a loaded machine only stretches the wall time).
TEST(Prologues, BombsEndWithinSeconds) {
  const char* bombs[] = {
      "/d 100 dict def 0 1 9999999 { d exch (xxxxxxxxxxxxxxxx) put } for",
      "[ 0 1 99999999 { 1000 string } for ]",
      "/s 1000 string def { s 0 s length getinterval cvn pop } loop",
  };
  for (const char* b : bombs) {
    const auto start = std::chrono::steady_clock::now();
    const auto cpu_start = tl::thread_time();
    auto run = run_graphics(b);
    const double cpu = std::chrono::duration<double>(tl::thread_time() - cpu_start).count();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_NE(run->error(), "ok") << b;
    // The run's bound is 8 s; a rehash under way when it passes finishes first. They took a minute
    // before.
    EXPECT_LT(cpu, 30) << b << ": " << run->error();
    std::cout << b << ": " << run->error() << " after " << cpu << " s of processor time, " << seconds << " s\n";
  }
}

}  // namespace
