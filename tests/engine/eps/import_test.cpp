// The import entry: header checks, page boxes, the wording of failures, and the document the
// painting operators build.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/eps/import/import.hpp"
#include "tests/engine/eps/documents.hpp"

namespace {

using namespace tindrel_eps::import;
using tindrel_doc::NodeRef;
namespace nk = tindrel_doc::node::kind;

using eps_test::import_text;
using eps_test::layer_children;

std::string error_of(std::string_view text) {
  auto r = import_text(text);
  return r ? std::string("ok") : r.error();
}

std::vector<std::uint8_t> dos_eps(std::string_view ps, std::uint32_t ps_extra, std::uint32_t tiff_len) {
  std::vector<std::uint8_t> f(30, 0);
  f[0] = 0xC5, f[1] = 0xD0, f[2] = 0xD3, f[3] = 0xC6;
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) f[at + k] = std::uint8_t(v >> (8 * k));
  };
  put(4, 30);
  put(8, std::uint32_t(ps.size()) + ps_extra);
  put(20, 30);
  put(24, tiff_len);
  f.insert(f.end(), ps.begin(), ps.end());
  return f;
}

TEST(EpsImport, FailuresAreWorded) {
  const std::string cant = "this PostScript file can't be read (";
  const std::string save = "): save it as PDF or SVG in the app that made it";
  const std::pair<std::string_view, std::string> cases[] = {
      {"A\n", "this is not a PostScript file"},
      {"%", "this is not a PostScript file"},
      {" %!PS\n", "this is not a PostScript file"},
      {"%!PS\nfoo", cant + "it uses `foo`, which Tindrel's PostScript reader doesn't know" + save},
      {"%!PS\n/p { (a) 0 0 setcolor } def /q { p } def /DeviceRGB setcolorspace q",
       cant + "a PostScript error (typecheck in `setcolor`: a number), in `p` in `q`" + save},
      {"%!PS\n1 setlinecap (x) setlinewidth", cant + "a PostScript error (typecheck in `setlinewidth`: a number)" + save},
      {"%!PS\n{ clipsave } loop", cant + "too many saved clips" + save},
      {"%!PS\nstop", cant + "the program stopped with an error" + save},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(error_of(text), want) << text;
}

// Print jobs saved to a file: control-D bytes around the program, or a PJL header and trailer.
TEST(EpsImport, PrintJobsSavedToFilesAreRead) {
  const std::string program = "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 100 100\n10 10 20 20 rectfill\n";
  for (const std::string& job : {"\x04" + program + "\x04",
                                 "\x1b%-12345X@PJL JOB\r\n@PJL ENTER LANGUAGE = POSTSCRIPT\r\n" + program +
                                     "\x1b%-12345X@PJL EOJ\r\n\x1b%-12345X",
                                 program + "\n\x04\n"}) {
    auto r = import_text(job);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->warnings.empty()) << r->warnings.front();
    EXPECT_EQ(layer_children(*r).size(), 1u);
    EXPECT_EQ(r->document.artboards.at(0).width, 100);
  }
  // What a job's header is not: another escape, or a header that never reaches a program.
  EXPECT_EQ(error_of("\x1b%-12345X@PJL JOB\n@PJL ENTER LANGUAGE = PCL\n"), "this is not a PostScript file");
  EXPECT_EQ(error_of("\x1b" + program), "this is not a PostScript file");
}

TEST(EpsImport, DosHeaderIsChecked) {
  const std::string ps = "%!PS\n%%BoundingBox: 0 0 10 20\n0 0 5 5 rectfill\n";
  auto ok = dos_eps(ps, 0, 0);
  auto r = import_eps(ok);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->document.artboards.at(0).width, 10);
  auto past = dos_eps(ps, 1, 0);
  EXPECT_EQ(import_eps(past).error(), "the file's preview header points outside the file");
  auto tiff = dos_eps(ps, 0, 0xFFFFFFFFu);
  EXPECT_EQ(import_eps(tiff).error(), "the file's preview header points outside the file");
  std::vector<std::uint8_t> short_file(ok.begin(), ok.begin() + 11);
  EXPECT_EQ(import_eps(short_file).error(), "the file's preview header points outside the file");
  auto not_ps = dos_eps("A!PS\n", 0, 0);
  EXPECT_EQ(import_eps(not_ps).error(), "this is not a PostScript file");
}

TEST(EpsImport, PageBox) {
  struct Case {
    std::string_view header;
    double w, h;
    std::string_view box;  // a box that can't be a page, as the warning quotes it
  };
  const Case cases[] = {
      {"%%BoundingBox: 0 0 612 792\n%%HiResBoundingBox: 0.5 0 611.5 792\n", 611, 792, ""},
      {"%%BoundingBox: 10 10 10 20\n", 612, 792, "10 10 10 20"},
      {"%%BoundingBox: 0 0 100\n", 612, 792, "0 0 100"},
      {"%%BoundingBox: 0 0 100 200 300\n", 612, 792, "0 0 100 200 300"},
      {"%%BoundingBox: 0 0 200000 20\n", 612, 792, "0 0 200000 20"},
      {"%%BoundingBox: 0 0 100 200 points\n", 100, 200, ""},
      {"%%BoundingBox: (atend)\n%%EndComments\n%%BoundingBox: 0 0 50 60\n", 50, 60, ""},
      // Each page's box after its page (pstoedit): the first page's; a trailer's box wins.
      {"%%BoundingBox: (atend)\n%%EndComments\n%%BoundingBox: 0 0 50 60\n%%BoundingBox: 0 0 70 80\n", 50, 60, ""},
      {"%%BoundingBox: (atend)\n%%EndComments\n%%BoundingBox: 0 0 50 60\n%%Trailer\n%%BoundingBox: 0 0 70 80\n", 70,
       80, ""},
      {"%%EndComments\n%%BoundingBox: 0 0 50 60\n", 612, 792, ""},
      {"", 612, 792, ""},
  };
  for (const auto& c : cases) {
    auto r = import_text("%!PS\n" + std::string(c.header));
    ASSERT_TRUE(r) << c.header;
    EXPECT_EQ(r->document.artboards.at(0).width, c.w) << c.header;
    EXPECT_EQ(r->document.artboards.at(0).height, c.h) << c.header;
    std::vector<std::string> warnings;
    if (!c.box.empty()) warnings.push_back("the file's bounding box (" + std::string(c.box) + ") can't be a page: the page is 612 x 792 pt");
    warnings.push_back("the file draws nothing");
    EXPECT_EQ(r->warnings, warnings) << c.header;
  }
  // The box's top-left corner is the origin, y down.
  auto r = import_text("%!PS\n%%BoundingBox: 0 0 612 792\n%%HiResBoundingBox: 0.5 0 611.5 792\n10 20 30 40 rectfill");
  ASSERT_TRUE(r);
  auto b = layer_children(*r).at(0)->geometric_bounds();
  ASSERT_TRUE(b);
  EXPECT_DOUBLE_EQ(b->x0, 9.5);
  EXPECT_DOUBLE_EQ(b->y0, 792 - 60);
}

TEST(EpsImport, PagesAndPartialRuns) {
  auto three = import_text("%!PS\n%%Pages: 3\n0 0 1 1 rectfill");
  ASSERT_TRUE(three);
  EXPECT_EQ(three->warnings, std::vector<std::string>{"only the first of the file's 3 pages was read"});
  for (std::string_view v : {"1", "-2", "(atend)"}) {
    auto r = import_text("%!PS\n%%Pages: " + std::string(v) + "\n0 0 1 1 rectfill");
    EXPECT_TRUE(r->warnings.empty()) << v;
  }
  auto partial = import_text("%!PS\n0 1 9 { 0 1 1 rectfill } for nosuch");
  ASSERT_TRUE(partial);
  EXPECT_EQ(layer_children(*partial).size(), 10u);
  EXPECT_EQ(partial->warnings.at(0),
            "the file was read up to an error (it uses `nosuch`, which Tindrel's PostScript reader doesn't know): what "
            "follows it was left out");
}

TEST(EpsImport, FillThenStrokeIsOneNode) {
  auto r = import_text(
      "%!PS\n%%BoundingBox: 0 0 100 100\n"
      "/p { newpath 10 10 moveto 50 10 lineto 50 50 lineto closepath } def\n"
      "p gsave 1 0 0 setrgbcolor fill grestore 2 setlinewidth stroke\n"  // one node, two layers
      "p 2 setlinewidth stroke p fill\n");                                // stroke then fill: two nodes
  ASSERT_TRUE(r);
  const auto& kids = layer_children(*r);
  ASSERT_EQ(kids.size(), 3u);
  const auto& items = kids[0]->appearance->items;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<tindrel_doc::FillLayer>(items[0]));
  const auto& st = std::get<tindrel_doc::StrokeLayer>(items[1]);
  EXPECT_EQ(st.width, 2);
  EXPECT_EQ(kids[1]->appearance->items.size(), 1u);
  EXPECT_EQ(kids[2]->appearance->items.size(), 1u);
  // Ids grow and the layer's is the largest.
  EXPECT_LT(kids[0]->id, kids[2]->id);
  EXPECT_GT(r->document.layers[0]->id, kids[2]->id);
}

TEST(EpsImport, ClipsBecomeClipGroups) {
  // A and B under c, C under none, D under c again; a page-covering clip adds no level.
  auto r = import_text(
      "%!PS\n%%BoundingBox: 0 0 100 100\n"
      "-1 -1 102 102 rectclip 0 0 5 5 rectfill\n"
      "gsave 10 10 50 50 rectclip 0 0 5 5 rectfill 1 1 5 5 rectfill grestore\n"
      "2 2 5 5 rectfill\n"
      "gsave 10 10 50 50 rectclip 3 3 5 5 rectfill newpath 20 20 10 0 360 arc clip 4 4 5 5 rectfill grestore\n");
  ASSERT_TRUE(r);
  const auto& kids = layer_children(*r);
  ASSERT_EQ(kids.size(), 4u);
  auto is_clip_group = [](const NodeRef& n) {
    const auto* g = std::get_if<nk::Group>(&n->kind);
    return g && g->clip && std::get<nk::Path>(g->children.at(0)->kind).clipping;
  };
  EXPECT_TRUE(std::holds_alternative<nk::Path>(kids[0]->kind));
  ASSERT_TRUE(is_clip_group(kids[1]));
  EXPECT_EQ(std::get<nk::Group>(kids[1]->kind).children.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<nk::Path>(kids[2]->kind));
  ASSERT_TRUE(is_clip_group(kids[3]));
  // The second clip nests inside the first; a group's id is larger than its contents'.
  const auto& inner = std::get<nk::Group>(kids[3]->kind).children;
  ASSERT_EQ(inner.size(), 3u);
  EXPECT_TRUE(is_clip_group(inner[2]));
  EXPECT_GT(kids[3]->id, inner[2]->id);
  EXPECT_GT(inner[2]->id, std::get<nk::Group>(inner[2]->kind).children.at(1)->id);
}

// 129 nested `u` give 128 group levels and one warning; the matching `U` close them all. A second
// run of groups past the depth records no second warning.
TEST(EpsImport, IllustratorGroupsNestAtMost128Deep) {
  std::string opens, closes;
  for (int k = 0; k < 129; ++k) opens += "u\n", closes += "U\n";
  const std::string run = opens + "0 0 10 10 rectfill\n" + closes;
  auto r = import_text("%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Adobe Illustrator(R) 24.0\n%%BoundingBox: 0 0 100 100\n"
                       "%%EndComments\n/u {} def /U {} def\n" +
                       run + run + "20 20 10 10 rectfill\n");
  ASSERT_TRUE(r) << r.error();
  const std::string warning = "groups nested more than 128 deep were read as part of the group around them";
  EXPECT_EQ(std::count(r->warnings.begin(), r->warnings.end(), warning), 1);
  const auto& kids = layer_children(*r);
  ASSERT_EQ(kids.size(), 3u);
  int depth = 0;
  for (const NodeRef* n = &kids[0]; const auto* g = std::get_if<nk::Group>(&(*n)->kind); n = &g->children.at(0)) ++depth;
  EXPECT_EQ(depth, 128);
  EXPECT_TRUE(std::holds_alternative<nk::Path>(kids[2]->kind));
}

tindrel_color::Color fill_color(const NodeRef& n) {
  const auto& f = std::get<tindrel_doc::FillLayer>(n->appearance->items.at(0));
  return std::get<tindrel_color::SolidPaint>(f.paint).color;
}

TEST(EpsImport, ColourSpaces) {
  using tindrel_color::Color;
  auto r = import_text(
      "%!PS\n"
      "0.25 setgray 0 0 1 1 rectfill\n"
      "1 0.5 0 setrgbcolor 0 0 1 1 rectfill\n"
      "0.1 0.2 0.3 0.4 setcmykcolor 0 0 1 1 rectfill\n"
      "[/Separation /Gold /DeviceCMYK { dup 0.5 mul exch 0 exch 0 exch 0 exch pop }] setcolorspace 0.5 setcolor 0 0 1 1 rectfill\n"
      "[/Indexed /DeviceRGB 1 <ff0000 0000ff>] setcolorspace 1 setcolor 0 0 1 1 rectfill\n"
      "[/ICCBased << /N 4 >>] setcolorspace 0 0 0 1 setcolor 0 0 1 1 rectfill\n"
      "0 0.5 0.5 sethsbcolor 0 0 1 1 rectfill\n"
      "[/Separation /None /DeviceGray {}] setcolorspace 1 setcolor 0 0 1 1 rectfill\n"
      "[/Lab << >>] setcolorspace 50 0 0 setcolor 0 0 1 1 rectfill\n"
      "[/CIEBasedABC << >>] setcolorspace 0 1 0 setcolor 0 0 1 1 rectfill\n");
  ASSERT_TRUE(r);
  const auto& k = layer_children(*r);
  // The colorant None paints nothing.
  ASSERT_EQ(k.size(), 9u);
  // CIE-based and Lab spaces are read as the device space of as many components, without a word.
  EXPECT_EQ(fill_color(k[7]), Color::rgb(1, 0, 0));
  EXPECT_EQ(fill_color(k[8]), Color::rgb(0, 1, 0));
  EXPECT_TRUE(r->warnings.empty());
  EXPECT_EQ(fill_color(k[0]), Color::gray(0.75f));
  EXPECT_EQ(fill_color(k[1]), Color::rgb(1, 0.5f, 0));
  EXPECT_EQ(fill_color(k[2]), Color::cmyk(0.1f, 0.2f, 0.3f, 0.4f));
  EXPECT_EQ(fill_color(k[3]), Color::cmyk(0.25f, 0, 0, 0));
  EXPECT_EQ(fill_color(k[4]), Color::rgb(0, 0, 1));
  EXPECT_EQ(fill_color(k[5]), Color::cmyk(0, 0, 0, 1));
  EXPECT_EQ(fill_color(k[6]), Color::rgb(0.5f, 0.25f, 0.25f));
  // The spot colorant becomes a spot swatch.
  const tindrel_doc::Swatch* gold = nullptr;
  for (const auto* s : r->document.swatches_iter())
    if (s->name == "Gold") gold = s;
  ASSERT_TRUE(gold);
  EXPECT_TRUE(gold->spot);
  EXPECT_EQ(std::get<tindrel_color::SolidPaint>(gold->paint).color, Color::cmyk(0.5f, 0, 0, 0));
}

TEST(EpsImport, GraphicsStateQueries) {
  // Each program draws a square only when its answers are right.
  const std::string_view checks[] = {
      "3 setlinewidth currentlinewidth 3 want 2 setlinejoin currentlinejoin 2 want",
      "3 setlinewidth gsave 5 setlinewidth grestore currentlinewidth 3 want",
      "[2 1] 0.5 setdash currentdash 0.5 want length 2 want",
      "10 20 translate 0 0 transform 20 want 10 want",
      "10 20 translate 2 2 scale 1 1 itransform -9.5 want -4.5 want",
      "2 2 scale matrix currentmatrix 0 get 2 want",
      "0 0 moveto 4 3 lineto pathbbox 3 want 4 want 0 want 0 want",
      // As Ghostscript answers: a curve's control points count, a trailing move does not, and a
      // rotated path gets the user-space box around its device box.
      "0 0 moveto 0 10 10 10 10 0 curveto 20 20 moveto pathbbox 10 want 10 want 0 want 0 want",
      "5 6 moveto pathbbox 6 want 5 want 6 want 5 want",
      "45 rotate 0 0 moveto 1 0 lineto pathbbox 0.5 want 1 want -0.5 want 0 want",
      "0 0 moveto 10 0 10 10 2 arcto 2 want 10 want 0 want 8 want",
      // Black taken out first: k = 1 - max(r, g, b).
      "0.2 0.4 0.6 setrgbcolor currentcmykcolor 0.4 sub abs 1e-6 gt { /ok false def } if 0 want pop pop",
      "5 5 scale initgraphics matrix currentmatrix 0 get 1 want",
      "0 0 moveto 1 0 lineto 1 1 lineto reversepath { add 2 want } { pop pop } {} {} pathforall",
  };
  for (std::string_view c : checks) {
    auto r = import_text("%!PS\n/ok true def /want { sub abs 1e-9 gt { /ok false def } if } def\n" + std::string(c) +
                         "\nok { initgraphics 0 0 10 10 rectfill } if\n");
    ASSERT_TRUE(r) << c << ": " << r.error();
    EXPECT_EQ(layer_children(*r).size(), 1u) << c;
  }
}

TEST(EpsImport, FormsAndUserPaths) {
  auto r = import_text(
      "%!PS\n%%BoundingBox: 0 0 100 100\n"
      "<< /FormType 1 /BBox [0 0 10 10] /Matrix [1 0 0 1 20 20] /PaintProc { pop 0 0 50 50 rectfill } >> execform\n"
      "{0 0 10 10 setbbox 0 0 moveto 10 0 lineto 10 10 lineto closepath} ufill\n"
      "[[0 0 10 10 0 0 10 0 10 10] <00 01 22 03 0a>] ufill\n"
      "newpath 1 1 moveto 5 1 lineto false upath newpath uappend currentpoint 1 eq exch 5 eq and { 0 0 1 1 rectfill } if\n"
      "0 0 moveto {0 0 1 1 setbbox 0 0 moveto 1 1 lineto} ustroke currentpoint pop pop\n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->warnings.empty()) << r->warnings.front();
  const auto& k = layer_children(*r);
  ASSERT_EQ(k.size(), 5u);
  // The form's box clips what it paints, in the form's space.
  const auto& g = std::get<nk::Group>(k[0]->kind);
  EXPECT_TRUE(g.clip);
  auto clip = g.children.at(0)->geometric_bounds();
  EXPECT_DOUBLE_EQ(clip->x0, 20);
  EXPECT_DOUBLE_EQ(clip->x1, 30);
  EXPECT_EQ(k[1]->geometric_bounds(), k[2]->geometric_bounds());
}

TEST(EpsImport, FormBoxesAndPaintProcs) {
  struct Case {
    const char* program;
    bool clipped;  // the one object comes in a clip group
  };
  const Case cases[] = {
      // The box's numbers, other elements skipped.
      {"<< /BBox [0 /x 0 50 50] /PaintProc { pop 0 0 100 100 rectfill } >> execform", true},
      {"<< /BBox [0 0 100] /PaintProc { pop 0 0 10 10 rectfill } >> execform", false},
      // Without a box the path being built stays the form's current path.
      {"0 0 moveto 5 0 lineto 5 5 lineto << /PaintProc { pop fill } >> execform", false},
      // A PaintProc of another kind is run all the same.
      {"/paint { pop 0 0 10 10 rectfill } def << /PaintProc /paint cvx >> execform", false},
  };
  for (const auto& c : cases) {
    auto r = import_text(std::string("%!PS\n%%BoundingBox: 0 0 200 200\n") + c.program + "\n");
    ASSERT_TRUE(r) << c.program << ": " << r.error();
    const auto& k = layer_children(*r);
    EXPECT_EQ(k.size(), 1u) << c.program;
    if (k.size() != 1u) continue;
    const auto* g = std::get_if<nk::Group>(&k[0]->kind);
    EXPECT_EQ(g && g->clip, c.clipped) << c.program;
  }
}

// A PaintProc or a user path that saves a state and leaves it: the state from before the operator
// comes back all the same, without the form's clip and matrix.
TEST(EpsImport, FormsAndUserPathsRestoreWhatTheyLeftSaved) {
  auto r = import_text(
      "%!PS\n%%BoundingBox: 0 0 100 100\n"
      "<< /FormType 1 /BBox [0 0 50 50] /PaintProc { pop gsave 20 20 translate 0 0 5 5 rectfill } >> execform\n"
      "70 70 2 2 rectfill\n"
      "{ gsave 30 30 translate 0 0 moveto 5 0 lineto 5 5 lineto closepath } ufill 80 80 2 2 rectfill\n");
  ASSERT_TRUE(r) << r.error();
  const auto& k = layer_children(*r);
  ASSERT_EQ(k.size(), 4u);
  EXPECT_TRUE(std::get<nk::Group>(k[0]->kind).clip);
  EXPECT_DOUBLE_EQ(k[1]->geometric_bounds()->x0, 70);
  EXPECT_DOUBLE_EQ(k[2]->geometric_bounds()->x0, 30);
  EXPECT_DOUBLE_EQ(k[3]->geometric_bounds()->x0, 80);
}

TEST(EpsImport, StrokesUnderSkewedMatricesAreOutlined) {
  auto r = import_text("%!PS\n%%BoundingBox: 0 0 100 100\n1 0.25 scale 10 10 moveto 90 10 lineto 8 setlinewidth stroke");
  ASSERT_TRUE(r);
  const auto& k = layer_children(*r);
  ASSERT_EQ(k.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<tindrel_doc::FillLayer>(k[0]->appearance->items.at(0)));
  auto b = k[0]->geometric_bounds();
  ASSERT_TRUE(b);
  EXPECT_NEAR(b->y1 - b->y0, 2, 1e-6);  // 8 wide, scaled by a quarter upwards
  EXPECT_NEAR(b->x1 - b->x0, 80, 1e-6);
}

}  // namespace
