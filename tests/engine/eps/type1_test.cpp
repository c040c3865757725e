// A TeX font's glyphs that no installed font draws alike come from the Type 1 program the file
// embeds: a tiny font of our own, encrypted here, against its charstring's coordinates and
// against Ghostscript's reading of the same file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <variant>

#include "common/numbers.hpp"
#include "engine/eps/import/import.hpp"
#include "engine/eps/import/type1.hpp"
#include "engine/geom/path.hpp"

namespace {

using namespace tindrel_eps::import;
namespace nk = tindrel_doc::node::kind;
using Bytes = std::vector<std::uint8_t>;

// Appends v in the shortest charstring form that holds it; a reader tells the forms apart by the
// first byte. One byte covers -107 to 107, two bytes reach 1131 either way, and other values take
// five. So 100 becomes 239, 500 becomes 248 136, and -200 becomes 251 92.
void number(Bytes& out, int v) {
  if (v >= -107 && v <= 107) {
    out.push_back(std::uint8_t(v + 139));
  } else if (v >= 108 && v <= 1131) {
    out.push_back(std::uint8_t(247 + (v - 108) / 256));
    out.push_back(std::uint8_t((v - 108) % 256));
  } else if (v <= -108 && v >= -1131) {
    out.push_back(std::uint8_t(251 + (-v - 108) / 256));
    out.push_back(std::uint8_t((-v - 108) % 256));
  } else {
    out.push_back(255);
    // High byte first, so 2000 gives 0 0 7 208. The cast to unsigned makes the shift of a negative
    // v a plain move of its bits.
    for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(std::uint32_t(v) >> s));
  }
}

// Numbers and operators ("hsbw", "12 12" for div, ...) in the charstring form.
Bytes charstring(std::initializer_list<std::variant<int, const char*>> items) {
  // Escaped operators take two bytes, 12 and then their own code. A name that is not in this table
  // adds no bytes and raises no error, so an operator has to be entered here before a test uses
  // it.
  static const std::pair<const char*, std::vector<std::uint8_t>> kOps[] = {
      {"hsbw", {13}},     {"rmoveto", {21}},  {"rlineto", {5}},      {"hlineto", {6}},       {"vlineto", {7}},
      {"closepath", {9}}, {"callsubr", {10}}, {"return", {11}},      {"endchar", {14}},      {"div", {12, 12}},
      {"seac", {12, 6}},  {"pop", {12, 17}},  {"callothersubr", {12, 16}}, {"setcurrentpoint", {12, 33}},
      {"rrcurveto", {8}}};
  Bytes out;
  for (const auto& i : items) {
    if (const int* v = std::get_if<int>(&i)) {
      number(out, *v);
      continue;
    }
    for (const auto& [name, code] : kOps)
      if (std::string_view(name) == std::get<const char*>(i)) out.insert(out.end(), code.begin(), code.end());
  }
  return out;
}

// Type 1 encryption, used for both layers of the font: r is the starting key, 55665 for the eexec
// section and 4330 for a charstring. The pad zero bytes go in front of the plain text, and a
// reader drops the same number after decrypting.
Bytes encrypt(const Bytes& plain, std::uint16_t r, std::size_t pad) {
  Bytes in(pad, 0);
  in.insert(in.end(), plain.begin(), plain.end());
  Bytes out;
  for (std::uint8_t p : in) {
    const std::uint8_t c = std::uint8_t(p ^ (r >> 8));
    out.push_back(c);
    // The next key depends on the cipher byte just written, so a reader must decrypt from the
    // first byte on. The cast keeps the key to 16 bits.
    r = std::uint16_t((c + r) * 52845u + 22719u);
  }
  return out;
}

std::string entry(const Bytes& code) {
  const Bytes e = encrypt(code, 4330, 4);
  // The count includes the four lead bytes, because RD reads exactly that many raw bytes from the
  // file. For .notdef that is 5 + 4 = 9. The single space after RD ends the token, and a second
  // one would be read as data.
  return std::to_string(e.size()) + " RD " + std::string(e.begin(), e.end());
}

// summationtext (code 80): a box from (100, -200) to (500, 700), its right side drawn by Subrs 0,
// its width 2000 / 2. Ghostscript reads the same file.
std::string fixture_eps(std::string_view shown = "50 100 moveto (PP) show") {
  // From (100, -200) this draws to (500, -200) and then up to (500, 700). The closing return hands
  // control back to the glyph that called it.
  const Bytes subr = charstring({400, 0, "rlineto", 0, 900, "rlineto", "return"});
  // The 2000 needs the five-byte number form and div halves it to 1000, so the width covers both.
  // After the subroutine, hlineto goes back to (100, 700) and closepath draws the left side.
  const Bytes sum = charstring({0, 2000, 2, "div", "hsbw", 100, -200, "rmoveto", 0, "callsubr", -400, "hlineto",
                                "closepath", "endchar"});
  const Bytes notdef = charstring({0, 500, "hsbw", "endchar"});
  // The part that eexec decrypts. Its lenIV of 4 has to match the pad that entry() uses, and the
  // array size and dictionary sizes have to hold the entries put into them.
  const std::string priv =
      "dup /Private 8 dict dup begin\n/RD{string currentfile exch readstring pop}executeonly def\n"
      "/ND{noaccess def}executeonly def\n/NP{noaccess put}executeonly def\n/lenIV 4 def\n/password 5839 def\n"
      "/MinFeature{16 16}def\n/Subrs 1 array\ndup 0 " + entry(subr) + " NP\nND\n"
      "2 index /CharStrings 2 dict dup begin\n/.notdef " + entry(notdef) + " ND\n/summationtext " + entry(sum) +
      " ND\nend\nend\nreadonly put\nnoaccess put\ndup/FontName get exch definefont pop\nmark currentfile closefile\n";
  // The charstrings inside are already encrypted with their own key, so they are now sealed twice.
  // The first cipher byte is 0 xor 217, or d9 in hex, so the section opens with hex digits and is
  // read as hex, not as binary.
  const Bytes sealed = encrypt(Bytes(priv.begin(), priv.end()), 55665, 4);
  std::string hex;
  for (std::size_t k = 0; k < sealed.size(); ++k) {
    static const char* d = "0123456789abcdef";
    hex.push_back(d[sealed[k] >> 4]);
    hex.push_back(d[sealed[k] & 15]);
    if (k % 32 == 31) hex.push_back('\n');
  }
  std::string zeros;
  // The customary 512 zeros after an eexec section; cleartomark then drops what is left down to
  // the mark pushed before closefile.
  for (int k = 0; k < 8; ++k) zeros += std::string(64, '0') + "\n";
  // Code 80 is the letter P, so each P in a shown string draws summationtext. The font matrix and
  // the size of 100 together make one charstring unit 0.1 points.
  return "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 400 200\n%%EndComments\n"
         "10 dict begin\n/FontName /CMEX10 def\n/FontType 1 def\n/PaintType 0 def\n"
         "/FontMatrix [0.001 0 0 0.001 0 0] readonly def\n/FontBBox {0 -1000 1000 1000} readonly def\n"
         "/Encoding 256 array 0 1 255 {1 index exch /.notdef put} for dup 80 /summationtext put readonly def\n"
         "currentdict end\ncurrentfile eexec\n" +
         hex + "\n" + zeros + "cleartomark\n/CMEX10 findfont 100 scalefont setfont\n" + std::string(shown) + "\nshowpage\n";
}

// Our paths' bounds in PostScript's user space (the page's y turned up).
struct Box {
  double x0, y0, x1, y1;
};

TEST(Type1, EmbeddedGlyphsAreDrawnFromTheirCharstrings) {
  const std::string eps = fixture_eps();
  auto r = import_eps({reinterpret_cast<const std::uint8_t*>(eps.data()), eps.size()});
  ASSERT_TRUE(r) << r.error();
  const auto& layer = std::get<nk::Layer>(r->document.layers.at(0)->kind).children;
  ASSERT_EQ(layer.size(), 1u);
  // Two glyphs of one show: one group named by the text, a path per glyph and the text unpainted.
  EXPECT_EQ(layer[0]->name.value_or(""), "\u2211\u2211");
  const auto* group = std::get_if<nk::Group>(&layer[0]->kind);
  ASSERT_TRUE(group);
  ASSERT_EQ(group->children.size(), 3u);
  const auto* shown = std::get_if<nk::Type>(&group->children[2]->kind);
  ASSERT_TRUE(shown);
  EXPECT_EQ(tindrel_doc::text::runs_plain_text(*shown->text), "\u2211\u2211");
  for (const auto& run : shown->text->runs) {
    // The outlines already paint the glyphs; a fill or stroke here would paint them a second time.
    EXPECT_TRUE(std::holds_alternative<tindrel_color::NoPaint>(run.style.fill));
    EXPECT_TRUE(std::holds_alternative<tindrel_color::NoPaint>(run.style.stroke));
  }
  const double page_h = r->document.artboards.front().height;
  std::vector<Box> boxes;
  for (std::size_t k = 0; k < 2; ++k) {
    const auto& c = group->children[k];
    const auto* p = std::get_if<nk::Path>(&c->kind);
    ASSERT_TRUE(p);
    EXPECT_EQ(c->name.value_or(""), "\u2211");
    const auto b = tindrel_geom::path::path_data_bounds(p->data);
    ASSERT_TRUE(b);
    // Turning y up swaps the two edges: the largest y of the page becomes the bottom of the box.
    boxes.push_back({b->x0, page_h - b->y1, b->x1, page_h - b->y0});
  }
  // The charstring's box scaled by 0.1 at (50, 100), the second one width (100) further on.
  const Box want[] = {{60, 80, 100, 170}, {160, 80, 200, 170}};
  // In x the first box runs from 50 + 10 to 50 + 50, in y from 100 - 20 to 100 + 70. The width of
  // 1000 units moves the second by 100.
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_NEAR(boxes[k].x0, want[k].x0, 1e-6);
    EXPECT_NEAR(boxes[k].y0, want[k].y0, 1e-6);
    EXPECT_NEAR(boxes[k].x1, want[k].x1, 1e-6);
    EXPECT_NEAR(boxes[k].y1, want[k].y1, 1e-6);
  }

  // Ghostscript's bounding box of what it paints.
  if (std::system("gs --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "Ghostscript is not installed";
  // The process id keeps test runs going on at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("type1_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "font.eps", out = dir / "bbox.txt";
  // The unnamed stream closes at the end of this statement, so the whole file is on disk before
  // Ghostscript opens it.
  std::ofstream(file, std::ios::binary) << eps;
  // The bbox device reports on the error stream, hence the redirection of 2.
  std::system(("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=bbox '" + file.string() + "' 2> '" + out.string() + "'").c_str());
  std::ifstream in(out);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Removed before the assertions, since a failing ASSERT returns from the test at once.
  std::filesystem::remove_all(dir);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(%%HiResBoundingBox: (\S+) (\S+) (\S+) (\S+))"))) << text;
  // Ghostscript gives one box around both glyphs: the left edge of the first and the right edge of
  // the second.
  EXPECT_NEAR(std::stod(m[1]), 60, 0.5);
  EXPECT_NEAR(std::stod(m[2]), 80, 0.5);
  EXPECT_NEAR(std::stod(m[3]), 200, 0.5);
  EXPECT_NEAR(std::stod(m[4]), 170, 0.5);
}

// stringwidth leaves both components of the width, and pop drops the vertical one. The 100 left is
// doubled, so the glyph starts at x = 250 and its box at 250 + 10. The width and the outline must
// both come from the embedded charstring for this to hold.
TEST(Type1, CharpathAndStringwidthFollowTheOwnGlyphs) {
  const std::string eps = fixture_eps("50 100 moveto (P) stringwidth pop 2 mul 0 rmoveto (P) true charpath fill");
  auto r = import_eps({reinterpret_cast<const std::uint8_t*>(eps.data()), eps.size()});
  ASSERT_TRUE(r) << r.error();
  const auto& layer = std::get<nk::Layer>(r->document.layers.at(0)->kind).children;
  ASSERT_EQ(layer.size(), 1u);
  const auto* p = std::get_if<nk::Path>(&layer[0]->kind);
  ASSERT_TRUE(p);
  const auto b = tindrel_geom::path::path_data_bounds(p->data);
  ASSERT_TRUE(b);
  // Two widths (200) on from x = 50.
  EXPECT_NEAR(b->x0, 260, 1e-6);
  EXPECT_NEAR(b->x1, 300, 1e-6);
  EXPECT_NEAR(b->y1 - b->y0, 90, 1e-6);
}

TEST(Type1, CharstringsThatBreakTheRulesAreRefused) {
  const std::vector<std::span<const std::uint8_t>> none;
  // Finds the parts of a seac glyph by name. An empty span means there is no such glyph, which
  // here holds for each name asked for.
  const auto lookup = [](std::string_view) { return std::span<const std::uint8_t>(); };
  struct Row {
    Bytes code;
    const char* error;
  };
  // Each row breaks one rule. The last two are raw bytes because charstring() cannot produce them:
  // 28 stands for no operator, and 255 announces four bytes where only one follows.
  const Row rows[] = {
      {charstring({0, 500, "hsbw", 5, "callsubr"}), "a charstring calls a missing subroutine"},
      {charstring({"rlineto"}), "a charstring operator lacks operands"},
      {charstring({0, 500, "hsbw", 0, 0, 0, 65, 66, "seac"}), "seac names a missing glyph"},
      {charstring({0, 500, "hsbw", "pop"}), "pop finds nothing"},
      {{28}, "a charstring uses an unknown operator"},
      {{255, 1}, "a charstring ends inside a number"},
  };
  for (const auto& row : rows) {
    // The rows hold plain code; the pad of 4 here matches the lenIV passed below.
    const Bytes sealed = encrypt(row.code, 4330, 4);
    auto g = type1::glyph_outline(sealed, none, 4, lookup);
    ASSERT_FALSE(g) << row.error;
    EXPECT_EQ(g.error(), row.error);
  }
  // Flex: the reference point, then two curves; and lenIV -1 leaves the bytes unencrypted.
  const Bytes flex = charstring({0, 600, "hsbw", 0, 0, "rmoveto", 0, 1, "callothersubr", 10, 0, "rmoveto", 0, 2, "callothersubr",
                                 5, 5, "rmoveto", 0, 2, "callothersubr", 5, 0, "rmoveto", 0, 2, "callothersubr",
                                 5, 0, "rmoveto", 0, 2, "callothersubr", 5, 0, "rmoveto", 0, 2, "callothersubr",
                                 5, 0, "rmoveto", 0, 2, "callothersubr", 5, -5, "rmoveto", 0, 2, "callothersubr",
                                 50, 40, 0, 3, 0, "callothersubr", "pop", "pop", "setcurrentpoint", "closepath",
                                 "endchar"});
  // There is no subroutine table in this call, so the flex charstring uses callothersubr directly.
  auto g = type1::glyph_outline(flex, none, -1, lookup);
  ASSERT_TRUE(g) << g.error();
  ASSERT_EQ(g->path.size(), 4u);  // moveto, two curves, close
  EXPECT_EQ(g->path[1].kind, tindrel_geom::ElemKind::CubicTo);
  // The moves inside the flex only collect points. After the reference point (10, 0) they reach
  // (15, 5), (20, 5), (25, 5), (30, 5), (35, 5) and (40, 0), three for each curve, so the second
  // curve ends at (40, 0).
  EXPECT_DOUBLE_EQ(g->path[2].p[2].x, 40);
  EXPECT_DOUBLE_EQ(g->path[2].p[2].y, 0);
  EXPECT_DOUBLE_EQ(g->advance.x, 600);
}

}  // namespace
