// Files as real producers write them, made here: cairo's EPS with a Type 42 font, a dvips-style
// page with an embedded Type 1 font and ReEncodeFont, a two-page file and a DCT picture. Each is
// converted to PDF, and Ghostscript's render of that PDF is held against its render of the file.
#include <gtest/gtest.h>

#include <cairo-ps.h>
#include <cairo.h>
#include <hb-subset.h>
#include <hb.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <unistd.h>

#include "common/image_jpeg.hpp"
#include "common/numbers.hpp"
#include "tests/common/test_files.hpp"
#include "engine/doc/text.hpp"
#include "engine/eps/import/graphics.hpp"
#include "engine/eps/import/import.hpp"
#include "engine/pdf/export.hpp"
#include "fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tindrel_eps::import;
namespace nk = tindrel_doc::node::kind;

const fs::path& scratch() {
  static const fs::path dir = [] {
    auto d = fs::path(testing::TempDir()) / ("eps-producers-" + tl::num::integer(std::int64_t(::getpid())));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

int run(const std::string& cmd) { return std::system((cmd + " > /dev/null 2>&1").c_str()); }
bool have_oracles() { return run("gs --version") == 0; }

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

using test_files::read_bytes;
using test_files::write_bytes;
using Gray = test_files::Grey;

double ink(const Gray& g) {
  double s = 0;
  for (auto v : g.px) s += 255 - v;
  return g.px.empty() ? 0 : s / (255.0 * g.px.size());
}

struct Compared {
  Gray ours, theirs;
  double mean_difference = 1e9;  // 0..255 per pixel
};

// The import exported with the default settings and rendered, beside the render of the file itself
// on a page of the same size.
Compared compare_with_ghostscript(const std::string& name, const std::vector<std::uint8_t>& file, const ImportedDocument& r,
                                  int dpi = 72) {
  Compared c;
  auto pdf = tindrel_pdf::exporting::export_pdf(r.document, tindrel_pdf::exporting::ExportSettings{});
  EXPECT_TRUE(pdf);
  if (!pdf) return c;
  const fs::path dir = scratch();
  write_bytes(dir / (name + ".pdf"), *pdf);
  write_bytes(dir / (name + ".ps"), file);
  const auto& ab = r.document.artboards.front();
  const std::string res = tl::num::integer(std::int64_t(dpi));
  // An EPS file is rendered on its bounding box, as the import places it.
  const bool eps = std::string_view(reinterpret_cast<const char*>(file.data()), std::min<std::size_t>(file.size(), 40))
                       .find("EPSF") != std::string_view::npos;
  // One renderer for both, so that only the files differ.
  run("gs -q -dSAFER -dNOPAUSE -dBATCH -r" + res + " -dGraphicsAlphaBits=4 -dTextAlphaBits=4 -sDEVICE=pgmraw -sOutputFile='" +
      (dir / (name + "_ours.pgm")).string() + "' '" + (dir / (name + ".pdf")).string() + "'");
  const std::string page = eps ? std::string("-dEPSCrop") : "-dFIXEDMEDIA -dDEVICEWIDTHPOINTS=" + tl::num::shortest(ab.width) +
                                                              " -dDEVICEHEIGHTPOINTS=" + tl::num::shortest(ab.height);
  run("gs -q -dSAFER -dNOPAUSE -dBATCH " + page + " -r" + res + " -dGraphicsAlphaBits=4 -dTextAlphaBits=4 "
      "-sDEVICE=pgmraw -sOutputFile='" + (dir / (name + "_gs.pgm")).string() + "' '" + (dir / (name + ".ps")).string() + "'");
  c.ours = test_files::read_p5(dir / (name + "_ours.pgm"));
  c.theirs = test_files::read_p5(dir / (name + "_gs.pgm"));
  EXPECT_FALSE(c.ours.px.empty()) << name;
  EXPECT_FALSE(c.theirs.px.empty()) << name;
  const int w = std::min(c.ours.w, c.theirs.w), h = std::min(c.ours.h, c.theirs.h);
  if (w <= 0 || h <= 0) return c;
  EXPECT_LE(std::abs(c.ours.w - c.theirs.w), 1) << name;
  EXPECT_LE(std::abs(c.ours.h - c.theirs.h), 1) << name;
  double sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      sum += std::abs(int(c.ours.px[std::size_t(y) * c.ours.w + x]) - int(c.theirs.px[std::size_t(y) * c.theirs.w + x]));
  c.mean_difference = sum / (double(w) * h);
  return c;
}

std::vector<const tindrel_doc::TextObject*> texts(const ImportedDocument& d) {
  std::vector<const tindrel_doc::TextObject*> out;
  std::function<void(const tindrel_doc::node::Children&)> walk = [&](const tindrel_doc::node::Children& kids) {
    for (const auto& k : kids) {
      if (const auto* t = std::get_if<nk::Type>(&k->kind)) out.push_back(&*t->text);
      if (const auto* g = std::get_if<nk::Group>(&k->kind)) walk(g->children);
    }
  };
  for (const auto& l : d.document.layers) walk(std::get<nk::Layer>(l->kind).children);
  return out;
}

// ---- cairo: TrueType text becomes a Type 42 font with the identity matrix ----

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

std::vector<std::uint8_t> cairo_text_eps() {
  std::vector<std::uint8_t> out;
  cairo_surface_t* s = cairo_ps_surface_create_for_stream(append, &out, 200, 60);
  cairo_ps_surface_set_eps(s, true);
  cairo_t* cr = cairo_create(s);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 11);
  cairo_move_to(cr, 10, 30);
  cairo_show_text(cr, "Hello cairo");
  cairo_rectangle(cr, 10, 40, 100, 4);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_finish(s);
  cairo_surface_destroy(s);
  return out;
}

TEST(Producers, CairoType42TextKeepsItsSize) {
  const auto eps = cairo_text_eps();
  const std::string_view text(reinterpret_cast<const char*>(eps.data()), eps.size());
  ASSERT_NE(text.find("/FontType 42"), std::string_view::npos) << "cairo wrote no Type 42 font";
  auto r = import_eps(eps);
  ASSERT_TRUE(r) << r.error();
  const auto shown = texts(*r);
  ASSERT_FALSE(shown.empty());
  for (const auto* t : shown) EXPECT_NEAR(t->runs.at(0).style.size, 11.0, 1e-6);
  if (!have_oracles()) GTEST_SKIP() << "Ghostscript is not installed";
  const auto c = compare_with_ghostscript("cairo42", eps, *r);
  // Letters of the right size ink a small part of the page (the fault inked most of it).
  EXPECT_LT(ink(c.ours), 3 * ink(c.theirs) + 0.01);
  EXPECT_GT(ink(c.ours), ink(c.theirs) / 3);
  EXPECT_LT(c.mean_difference, 12.0);
}

TEST(Producers, Type42FontMatrixIsInEms) {
  // A hand-written Type 42 dictionary scaled as cairo scales it, and a Type 1 one for contrast.
  const std::string body =
      "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 40\n%%EndComments\n"
      "/T42 << /FontType 42 /FontName /DejaVuSans /FontMatrix [1 0 0 1 0 0] /Encoding StandardEncoding "
      "/CharStrings << /.notdef 0 /H 1 >> /sfnts [<00010000>] >> definefont pop\n"
      "/T42 findfont [11 0 0 -11 0 0] makefont setfont\n"
      "gsave 10 20 translate 1 -1 scale 0 0 moveto (H) show grestore\n"
      "/Helvetica findfont 11 scalefont setfont 50 20 moveto (H) show showpage\n";
  auto r = import_eps(bytes_of(body));
  ASSERT_TRUE(r) << r.error();
  const auto shown = texts(*r);
  ASSERT_EQ(shown.size(), 2u);
  for (const auto* t : shown) {
    EXPECT_NEAR(t->runs.at(0).style.size, 11.0, 1e-9);
    // Upright on the page in both cases.
    EXPECT_NEAR(t->xf.a, 1.0, 1e-9);
    EXPECT_NEAR(t->xf.d, 1.0, 1e-9);
  }
}

// ---- dvips: an embedded Type 1 font, TeX's prologue words and ReEncodeFont ----

std::string hex(const std::vector<std::uint8_t>& b) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (std::size_t k = 0; k < b.size(); ++k) {
    out += d[b[k] >> 4];
    out += d[b[k] & 15];
    if (k % 32 == 31) out += '\n';
  }
  return out;
}

// pdftops writes a PDF's subset TrueType fonts as Type 42 fonts whose glyphs are named c01, c02 by
// their codes. With a character map in the program the text is read from it; without one (the
// subset maps the PDF's codes, which are no characters) the glyphs are drawn from their outlines,
// nothing dropped and no wrong text made up.
TEST(Producers, PdftopsType42GlyphsReadOrDrawFromTheirProgram) {
  const auto source = read_bytes(fs::path(std::getenv("TL_TEST_DATA") ? std::getenv("TL_TEST_DATA") : ".") / ".." / ".." /
                                 ".." / "engine" / "text" / "fonts" / "SourceSans3-Regular.ttf");
  ASSERT_FALSE(source.empty());
  auto subset = [&](bool keep_cmap) {
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(source.data()), unsigned(source.size()),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    hb_subset_input_t* input = hb_subset_input_create_or_fail();
    for (hb_codepoint_t c : {U'H', U'i'}) hb_set_add(hb_subset_input_unicode_set(input), c);
    if (!keep_cmap)
      for (hb_tag_t t : {HB_TAG('c', 'm', 'a', 'p'), HB_TAG('p', 'o', 's', 't')})
        hb_set_add(hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG), t);
    hb_face_t* out = hb_subset_or_fail(face, input);
    hb_blob_t* bytes = out ? hb_face_reference_blob(out) : hb_blob_get_empty();
    unsigned n = 0;
    const char* data = hb_blob_get_data(bytes, &n);
    std::vector<std::uint8_t> font(data, data + n);
    hb_blob_destroy(bytes);
    hb_face_destroy(out);
    hb_subset_input_destroy(input);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    return font;
  };
  auto program = [&](const std::vector<std::uint8_t>& font) {
    // Glyphs 1 and 2 of the subset are H and i, in the source font's order.
    return "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 40\n"
           "/BAAAAA+NoSuchSans << /FontType 42 /FontName /BAAAAA+NoSuchSans /FontMatrix [1 0 0 1 0 0] /PaintType 0"
           " /FontBBox [0 0 1 1] /Encoding 256 array 0 1 255 { 1 index exch /.notdef put } for dup 1 /c01 put"
           " dup 2 /c02 put /CharStrings << /.notdef 0 /c01 1 /c02 2 >> /sfnts [<" +
           hex(font) + "00>] >> definefont pop\n/BAAAAA+NoSuchSans findfont 20 scalefont setfont 10 10 moveto (\\001\\002) show\n";
  };
  auto read = import_eps(bytes_of(program(subset(true))));
  ASSERT_TRUE(read) << read.error();
  const auto shown = texts(*read);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(tindrel_doc::text::runs_plain_text(*shown[0]), "Hi");

  auto drawn = import_eps(bytes_of(program(subset(false))));
  ASSERT_TRUE(drawn) << drawn.error();
  EXPECT_TRUE(texts(*drawn).empty());
  const auto& kids = std::get<nk::Layer>(drawn->document.layers.at(0)->kind).children;
  ASSERT_EQ(kids.size(), 1u);
  const auto& glyphs = std::get<nk::Group>(kids[0]->kind).children;
  ASSERT_EQ(glyphs.size(), 2u);
  // The H stands on the baseline at the pen, 20 units to the em.
  const auto h = glyphs[0]->geometric_bounds();
  ASSERT_TRUE(h);
  EXPECT_NEAR(h->y1, 40 - 10, 0.5);
  EXPECT_GT(h->x0, 10);
  EXPECT_LT(h->x1, 10 + 20);
  EXPECT_GT(h->y1 - h->y0, 10);
}

std::vector<std::uint8_t> encrypt(std::vector<std::uint8_t> plain, std::uint16_t r) {
  for (auto& c : plain) {
    c = std::uint8_t(c ^ (r >> 8));
    r = std::uint16_t((c + r) * 52845u + 22719u);
  }
  return plain;
}

// Type 1 charstring numbers.
void number(std::vector<std::uint8_t>& out, int v) {
  if (v >= -107 && v <= 107) {
    out.push_back(std::uint8_t(v + 139));
  } else if (v >= 108 && v <= 1131) {
    out.push_back(std::uint8_t((v - 108) / 256 + 247));
    out.push_back(std::uint8_t((v - 108) % 256));
  } else {
    out.push_back(std::uint8_t((-v - 108) / 256 + 251));
    out.push_back(std::uint8_t((-v - 108) % 256));
  }
}

// A glyph that is a filled box, 500 units wide.
std::vector<std::uint8_t> box_glyph() {
  std::vector<std::uint8_t> c(4, 0);  // lenIV bytes
  number(c, 0), number(c, 500), c.push_back(13);               // hsbw
  number(c, 50), number(c, 0), c.push_back(21);                // rmoveto
  number(c, 400), number(c, 0), c.push_back(5);                // rlineto
  number(c, 0), number(c, 600), c.push_back(5);
  number(c, -400), number(c, 0), c.push_back(5);
  c.push_back(9), c.push_back(14);                             // closepath endchar
  return encrypt(c, 4330);
}

// A Type 1 font program whose glyphs A, B and C are boxes, eexec-encrypted in hexadecimal form.
std::string type1_font(const std::string& name) {
  std::string clear = "%!PS-AdobeFont-1.0: " + name + " 001.000\n"
                      "12 dict begin\n/FontInfo 2 dict dup begin /FamilyName (Test) def /Weight (Medium) def end readonly def\n"
                      "/FontName /" + name + " def\n/Encoding 256 array 0 1 255 {1 index exch /.notdef put} for\n"
                      "dup 65 /A put dup 66 /B put dup 67 /C put readonly def\n"
                      "/PaintType 0 def\n/FontType 1 def\n/FontMatrix [0.001 0 0 0.001 0 0] readonly def\n"
                      "/FontBBox {0 0 500 700} readonly def\n/UniqueID 4999999 def\ncurrentdict end\ncurrentfile eexec\n";
  const auto glyph = box_glyph();
  std::string body = "dup /Private 8 dict dup begin\n/RD{string currentfile exch readstring pop}executeonly def\n"
                     "/ND{noaccess def}executeonly def\n/NP{noaccess put}executeonly def\n/lenIV 4 def\n"
                     "/BlueValues [] def\n/MinFeature{16 16}def\n/password 5839 def\n/Subrs 0 array\nND\n"
                     "2 index /CharStrings 4 dict dup begin\n";
  std::vector<std::uint8_t> plain(4, 0);
  auto add = [&](const std::string& s) { plain.insert(plain.end(), s.begin(), s.end()); };
  add(body);
  for (const char* g : {".notdef", "A", "B", "C"}) {
    add(std::string("/") + g + " " + std::to_string(glyph.size()) + " RD ");
    plain.insert(plain.end(), glyph.begin(), glyph.end());
    add(" ND\n");
  }
  add("end\nend\nreadonly put\nnoaccess put\ndup/FontName get exch definefont pop\nmark currentfile closefile\n");
  std::string zeros;
  for (int k = 0; k < 8; ++k) zeros += std::string(64, '0') + "\n";
  return clear + hex(encrypt(plain, 55665)) + "\n" + zeros + "cleartomark\n";
}

// The words of TeX's dvips prologue that load fonts, written the way dvips writes them: `rf`
// copies a font, runs the font's procedure inside the copy (ReEncodeFont here), reads the
// character widths and defines the copy.
constexpr std::string_view kTexPrologue =
    "/TeXDict 300 dict def TeXDict begin /N{def}def /B{bind def}N /S{exch}N /Resolution 600 N /VResolution 600 N\n"
    "/rf{findfont dup length 1 add dict begin{1 index/FID ne 2 index/UniqueID ne and{def}{pop pop}ifelse}forall\n"
    "[1 index 0 6 -1 roll exec 0 exch 5 -1 roll VResolution Resolution div mul neg 0 0]FontType 0 ne\n"
    "{/Metrics exch def dict begin Encoding{exch dup type/integertype ne{pop pop 1 sub dup 0 le{pop}{[}ifelse}\n"
    "{FontMatrix 0 get div Metrics 0 get div def}ifelse}forall Metrics/Metrics currentdict end def}\n"
    "{{1 index type/nametype eq{exit}if exch pop}loop}ifelse\n"
    "[2 index currentdict end definefont 3 -1 roll makefont/setfont cvx]cvx def}def\n"
    "/ReEncodeFont{CharStrings rcheck{/Encoding false def dup[exch{dup CharStrings exch known not\n"
    "{pop/.notdef/Encoding true def}if}forall Encoding{]exch pop}{cleartomark}ifelse}if/Encoding exch def}def\n"
    "/TeXTestEncoding [ 65 {/.notdef} repeat /A /B /C /D 187 {/.notdef} repeat ] def\n"
    "end\n";

std::string dvips_file() {
  std::string f = "%!PS-Adobe-2.0\n%%Creator: dvips(k) test\n%%Pages: 1\n%%BoundingBox: 0 0 596 842\n"
                  "%%DocumentPaperSizes: a4\n%%EndComments\n";
  f += "%%BeginProcSet: tex.pro 0 0\n" + std::string(kTexPrologue) + "%%EndProcSet\n";
  f += "%%BeginFont: TestSerif\n" + type1_font("TestSerif") + "%%EndFont\n";
  f += "TeXDict begin\n"
       // Widths of the codes 65 to 67, after a skip of 65 codes; then a font not in the file.
       "/Fa 188[50 50 50 65[{TeXTestEncoding ReEncodeFont}3 99.6264 /TestSerif rf\n"
       "/Fb 188[50 50 50 65[{TeXTestEncoding ReEncodeFont}3 99.6264 /Times-Roman rf\n"
       "end\n%%EndSetup\n%%BeginPaperSize: a4\n/setpagedevice where { pop << /PageSize [595 842] >> setpagedevice } if\n"
       "%%EndPaperSize\n%%Page: 1 1\nTeXDict begin\n"
       // dvips' frame: 600 units an inch from the top left, y downwards.
       "0 842 translate 72 600 div dup neg scale\n"
       "Fa 600 1000 moveto (ABC) show Fb 600 1800 moveto (ABC) show\n"
       "600 2600 moveto 2000 0 rlineto 0 100 rlineto -2000 0 rlineto closepath fill\nshowpage\nend\n%%Trailer\n%%EOF\n";
  return f;
}

TEST(Producers, DvipsFontsAreReEncodedAndDefined) {
  const std::string file = dvips_file();
  auto r = import_eps(bytes_of(file));
  ASSERT_TRUE(r) << r.error();
  for (const auto& w : r->warnings) EXPECT_EQ(w.find("error"), std::string::npos) << w;
  EXPECT_EQ(texts(*r).size(), 2u);
  // The A4 box dvips rounds up is the page it asks for.
  EXPECT_EQ(r->document.artboards.at(0).width, 595);
  EXPECT_EQ(r->document.artboards.at(0).height, 842);
  if (!have_oracles()) GTEST_SKIP() << "Ghostscript is not installed";
  // The fixture is a font program Ghostscript runs.
  write_bytes(scratch() / "dvips_check.ps", bytes_of(file));
  ASSERT_EQ(run("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=nullpage '" + (scratch() / "dvips_check.ps").string() + "'"), 0);
  const auto c = compare_with_ghostscript("dvips", bytes_of(file), *r);
  EXPECT_EQ(c.ours.w, c.theirs.w);
  EXPECT_LT(c.mean_difference, 3.0);
}

// cairo (Inkscape's EPS) names the Type 1 fonts it makes of CFF fonts f-0-0: no installed face
// stands for one, so its glyphs are drawn from the program the file embeds, with the text over
// them, invisible and as wide as the glyphs, for search.
TEST(Producers, EmbeddedFontNoFaceStandsForDrawsItsOwnGlyphs) {
  const std::string file = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 200 100\n" + type1_font("f-0-0") +
                           "/f-0-0 findfont 20 scalefont setfont 10 10 moveto (ABC) show 0 0 1 1 rectfill\n";
  auto r = import_eps(bytes_of(file));
  ASSERT_TRUE(r) << r.error();
  const auto& kids = std::get<nk::Layer>(r->document.layers.at(0)->kind).children;
  ASSERT_EQ(kids.size(), 2u);
  const auto& shown = std::get<nk::Group>(kids[0]->kind).children;
  ASSERT_EQ(shown.size(), 4u);
  for (std::size_t k = 0; k < 3; ++k) {
    // The boxes of A, B and C: 8 wide, 12 high, one every 10 units from the pen.
    const auto b = shown[k]->geometric_bounds();
    ASSERT_TRUE(b);
    EXPECT_NEAR(b->x0, 11 + 10.0 * double(k), 1e-9);
    EXPECT_NEAR(b->x1 - b->x0, 8, 1e-9);
    EXPECT_NEAR(b->y1 - b->y0, 12, 1e-9);
  }
  const auto* text = std::get_if<nk::Type>(&shown[3]->kind);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(tindrel_doc::text::runs_plain_text(*text->text), "ABC");
  EXPECT_TRUE(std::holds_alternative<tindrel_color::NoPaint>(text->text->runs.at(0).style.fill));
  const auto tb = shown[3]->geometric_bounds();
  ASSERT_TRUE(tb);
  EXPECT_NEAR(tb->x1 - tb->x0, 30, 1.5);
}

TEST(Producers, EmbeddedFontDictionaryCarriesWhatProgramsRead) {
  // The names of the charstrings, the clear part's entries, a Private dictionary of the Subrs and
  // lenIV the charstrings are read with; no glyph program is run. A font the file lacks carries
  // the same entries.
  static const OperatorTable table = graphics::graphics_operators();
  const std::string probe =
      "/TestSerif findfont /CharStrings get dup /A known exch dup /C known exch /Z known\n"
      "/TestSerif findfont /Private get length /TestSerif findfont /FontInfo get /FamilyName get\n"
      "/TestSerif findfont /PaintType get /TestSerif findfont /FontBBox get length\n"
      "/Times-Roman findfont /CharStrings get dup /A known exch /.notdef known\n"
      "/Times-Roman findfont dup /Private known exch dup /FontInfo known exch /PaintType get\n";
  auto run = eps_test::run_ps(type1_font("TestSerif") + probe, &table);
  EXPECT_EQ(run->error(), "ok");
  EXPECT_EQ(run->stack(), "true true false 2 (Test) 0 4 true true true true 0");
}

// ---- pages ----

// A print job's pages each become a page (an artboard, its art in a group clipped to it); an EPS
// file is one page. What a page count promises and the file doesn't print is named.
TEST(Producers, LaterPagesAreReadOrNamedInTheWarnings) {
  struct Row {
    std::string file;
    std::string warning;  // empty: no page warning
    std::size_t pages;
  };
  const std::string page = "0 0 10 10 rectfill showpage\n";
  const Row rows[] = {
      {"%!PS\n%%Pages: 2\n%%EndComments\n%%Page: 1 1\n" + page + "%%Page: 2 2\n" + page, "", 2},
      {"%!PS\n%%EndComments\n" + page + page + page, "", 3},
      // A page's setup starts its page afresh, not the pages printed before it.
      {"%!PS\n%%EndComments\n" + page + "<< /PageSize [612 792] >> setpagedevice " + page, "", 2},
      {"%!PS\n%%Pages: 3\n%%EndComments\n" + page + page, "only 2 of the file's 3 pages were read", 2},
      {"%!PS\n%%Pages: 2\n%%EndComments\n" + page, "only the first of the file's 2 pages was read", 1},
      {"%!PS\n%%EndComments\n" + page + "%%Page: 2 2\n0 0 5 5 rectfill\n",
       "what the file draws after its last showpage was left out: no page prints it", 1},
      {"%!PS\n%%EndComments\n" + page + "%%Page: 2 2\n0 0 5 5 rectfill nosuchop showpage\n",
       "the file was read up to an error (it uses `nosuchop`, which Tindrel's PostScript reader doesn't know): what "
       "follows it was left out",
       1},
      {"%!PS\n%%EndComments\n" + page + "%%Trailer\nend\ncleartomark\n%%EOF\n", "", 1},
      {"%!PS\n%%EndComments\n/showpageX { } def " + page + "/noshowpage 1 def\n", "", 1},
      {"%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 20 20\n%%EndComments\n" + page + page,
       "only the first page of the file was read: its program goes on after that page's showpage", 1},
  };
  for (const auto& row : rows) {
    auto r = import_eps(bytes_of(row.file));
    ASSERT_TRUE(r) << r.error();
    const auto& w = r->warnings;
    const bool named = std::find(w.begin(), w.end(), row.warning) != w.end();
    if (row.warning.empty()) {
      for (const auto& x : w) EXPECT_EQ(x.find("page"), std::string::npos) << row.file << ": " << x;
    } else {
      EXPECT_TRUE(named) << row.file << (w.empty() ? std::string() : ": " + w.front());
    }
    EXPECT_FALSE(r->preview_only) << row.file;
    EXPECT_EQ(r->document.artboards.size(), row.pages) << row.file;
    const auto& top = std::get<nk::Layer>(r->document.layers.at(0)->kind).children;
    ASSERT_EQ(top.size(), row.pages == 1 ? 1u : row.pages) << row.file;
    if (row.pages == 1) continue;
    // Side by side, 36 pt apart; each page's square in its own page.
    for (std::size_t k = 0; k < row.pages; ++k) {
      const auto& ab = r->document.artboards[k];
      EXPECT_DOUBLE_EQ(ab.x, double(k) * (ab.width + 36)) << row.file;
      const auto* g = std::get_if<nk::Group>(&top[k]->kind);
      ASSERT_TRUE(g) << row.file;
      EXPECT_TRUE(g->clip);
      const auto b = top[k]->visual_bounds();
      ASSERT_TRUE(b);
      EXPECT_GE(b->x0, ab.x - 1e-9);
      EXPECT_LE(b->x1, ab.x + ab.width + 1e-9);
    }
  }
}

// A loop of blank pages stops at the page limit, the pages before it kept.
TEST(Producers, PagesStopAtTheirLimit) {
  const std::size_t limit = tindrel_eps::import::PsImportState::kMaxPages;
  for (const std::size_t shown : {limit, limit + 1}) {
    auto r = import_eps(
        bytes_of("%!PS\n0 0 10 10 rectfill " + tl::num::integer(std::uint64_t(shown)) + " { showpage } repeat\n"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->document.artboards.size(), limit);
    const auto& w = r->warnings;
    const bool named = std::find(w.begin(), w.end(), "only the first 10000 pages of the file were read") != w.end();
    EXPECT_EQ(named, shown > limit);
  }
}

TEST(Producers, TwoPageFileRendersItsFirstPage) {
  const std::string file =
      "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 200 100\n%%Pages: 2\n%%EndComments\n%%Page: 1 1\n"
      "0.2 setgray 20 20 60 60 rectfill showpage\n%%Page: 2 2\n0 setgray 100 0 100 100 rectfill showpage\n%%EOF\n";
  auto r = import_eps(bytes_of(file));
  ASSERT_TRUE(r) << r.error();
  if (!have_oracles()) GTEST_SKIP() << "Ghostscript is not installed";
  const auto c = compare_with_ghostscript("two_pages", bytes_of(file), *r);
  EXPECT_LT(c.mean_difference, 2.0);
}

// ---- text in fonts re-encoded with the built-in vectors ----

// pdftotext's words, spaces collapsed and the fi and fl ligatures spelt out (it spells out the
// glyph names of Ghostscript's fonts and keeps the ligature characters of ours).
std::string pdf_words(const fs::path& pdf) {
  const fs::path txt = pdf.string() + ".txt";
  EXPECT_EQ(run("pdftotext '" + pdf.string() + "' '" + txt.string() + "'"), 0);
  const auto raw = read_bytes(txt);
  std::string s(raw.begin(), raw.end()), out;
  for (std::size_t at; (at = s.find("\xEF\xAC\x81")) != std::string::npos;) s.replace(at, 3, "fi");
  for (std::size_t at; (at = s.find("\xEF\xAC\x82")) != std::string::npos;) s.replace(at, 3, "fl");
  for (char c : s) {
    const bool blank = c == ' ' || c == '\n' || c == '\f' || c == '\t';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

TEST(Producers, ReEncodedTextReadsAsGhostscriptShowsIt) {
  if (!have_oracles() || run("pdftotext -v") != 0) GTEST_SKIP() << "Ghostscript or pdftotext missing";
  // Quotes, accents, the minus of ISO Latin 1 and the upper half of StandardEncoding.
  const std::string file =
      "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 420 120\n%%EndComments\n"
      "/reencode { findfont dup length dict begin { 1 index /FID ne { def } { pop pop } ifelse } forall\n"
      "  /Encoding exch def currentdict end definefont pop } def\n"
      "/TL ISOLatin1Encoding /Times-Roman reencode\n/TS StandardEncoding /Times-Roman reencode\n"
      "/TL findfont 14 scalefont setfont\n"
      "20 90 moveto (caf\\351 na\\357ve \\253fran\\347ais\\273 it\\047s \\140ok\\047 12-3 \\251 \\261 \\265m \\337) show\n"
      "/TS findfont 14 scalefont setfont\n"
      "20 50 moveto (\\252quoted\\272 \\140single\\047 \\256nd \\257ow \\261 \\320 \\341sop \\372uvre stra\\373e "
      "\\270low\\271 \\274) show\nshowpage\n";
  const fs::path dir = scratch() / "reencoded";
  fs::create_directories(dir);
  write_bytes(dir / "in.ps", bytes_of(file));
  ASSERT_EQ(run("ps2pdf '" + (dir / "in.ps").string() + "' '" + (dir / "gs.pdf").string() + "'"), 0);
  auto r = import_eps(bytes_of(file));
  ASSERT_TRUE(r) << r.error();
  auto pdf = tindrel_pdf::exporting::export_pdf(r->document, tindrel_pdf::exporting::ExportSettings{});
  ASSERT_TRUE(pdf);
  write_bytes(dir / "ours.pdf", *pdf);
  const std::string theirs = pdf_words(dir / "gs.pdf");
  EXPECT_EQ(theirs,
            "caf\xC3\xA9 na\xC3\xAFve \xC2\xAB" "fran\xC3\xA7" "ais\xC2\xBB it\xE2\x80\x99s \xE2\x80\x98ok\xE2\x80\x99 "
            "12\xE2\x88\x92" "3 \xC2\xA9 \xC2\xB1 \xC2\xB5m \xC3\x9F \xE2\x80\x9Cquoted\xE2\x80\x9D "
            "\xE2\x80\x98single\xE2\x80\x99 find flow \xE2\x80\x93 \xE2\x80\x94 \xC3\x86sop \xC5\x93uvre "
            "stra\xC3\x9F" "e \xE2\x80\x9Alow\xE2\x80\x9E \xE2\x80\xA6");
  EXPECT_EQ(pdf_words(dir / "ours.pdf"), theirs);
}

// ---- a DCT picture keeps its JPEG stream ----

TEST(Producers, DctPictureIsEmbeddedAsItCame) {
  tl::image::Pixels px{32, 16, tl::image::Layout::Rgb8, std::vector<std::uint8_t>(32 * 16 * 3)};
  for (std::uint32_t y = 0; y < 16; ++y)
    for (std::uint32_t x = 0; x < 32; ++x) {
      auto* p = &px.data[(std::size_t(y) * 32 + x) * 3];
      p[0] = std::uint8_t(x * 8), p[1] = std::uint8_t(y * 16), p[2] = 128;
    }
  auto jpeg = tl::image::encode_jpeg(px, 90);
  ASSERT_TRUE(jpeg);
  const std::string file = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 64 32\n%%EndComments\n"
                           "64 32 scale /DeviceRGB setcolorspace\n"
                           "<< /ImageType 1 /Width 32 /Height 16 /BitsPerComponent 8 /Decode [0 1 0 1 0 1]\n"
                           "/ImageMatrix [32 0 0 -16 0 16] /DataSource currentfile /ASCIIHexDecode filter /DCTDecode filter >>\n"
                           "image\n" + hex(*jpeg) + ">\nshowpage\n%%EOF\n";
  auto r = import_eps(bytes_of(file));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->document.images.size(), 1u);
  const auto& asset = r->document.images.begin()->second;
  EXPECT_EQ(asset.media_type, "image/jpeg");
  EXPECT_EQ(*asset.data, *jpeg);
  auto pdf = tindrel_pdf::exporting::export_pdf(r->document, tindrel_pdf::exporting::ExportSettings{});
  ASSERT_TRUE(pdf);
  const std::string_view out(reinterpret_cast<const char*>(pdf->data()), pdf->size());
  EXPECT_NE(out.find("/DCTDecode"), std::string_view::npos);
  EXPECT_NE(out.find(std::string_view(reinterpret_cast<const char*>(jpeg->data()), jpeg->size())), std::string_view::npos);
  if (!have_oracles()) GTEST_SKIP() << "Ghostscript is not installed";
  // At one device pixel per picture pixel: renderers smooth enlarged pictures each their own way.
  const auto c = compare_with_ghostscript("dct", bytes_of(file), *r, 36);
  EXPECT_LT(c.mean_difference, 1.0);
}

}  // namespace

namespace {

TEST(Producers, PreviewOnlyResultNamesTheCauseFirst) {
  // The conversion puts this first warning into its refusal.
  auto r = import_eps(bytes_of("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 8 1\n%%BeginPreview: 8 1 1 1\n%FF\n"
                               "%%EndPreview\n%%EndComments\nnosuchop\n"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->preview_only);
  ASSERT_FALSE(r->warnings.empty());
  EXPECT_EQ(r->warnings.front(),
            "this file's PostScript couldn't be read (it uses `nosuchop`, which Tindrel's PostScript reader doesn't "
            "know): its preview was placed instead, at screen resolution");
}

}  // namespace

namespace {

TEST(Producers, DvipsBitmapFontIsDefinedUnderItself) {
  // dvips' bitmap fonts: `nn dup definefont` with the dictionary as its own key.
  auto r = import_eps(bytes_of(
      "%!PS\n/nn 8 dict def nn begin /FontType 3 def /FontMatrix [1 0 0 1 0 0] def /FontBBox [0 0 10 10] def\n"
      "/Encoding 256 array def /BuildChar { pop pop 10 0 0 0 10 10 setcachedevice 0 0 8 8 rectfill } def end\n"
      "/E { nn dup definefont setfont } def E 10 10 moveto (AB) show showpage\n"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(std::get<nk::Layer>(r->document.layers.at(0)->kind).children.empty());
}

}  // namespace
