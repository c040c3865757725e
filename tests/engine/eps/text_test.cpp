/*
 * Runs short PostScript programs and checks what the text, font and arc operators leave behind:
 * the operand stack, the error, the emitted nodes and the current path. The Type 3 tests swap in
 * an operator table whose fill and stroke act as probes, so that the stack doubles as a trace of
 * where each glyph was drawn. The font name tests call the name parser directly and compare its
 * answers with the font database. Tables of rows carry a program with its expected outcome, and a
 * row's program is printed when it fails. A Run owns the interpreter that the checks look into, so
 * it's kept in a variable while references to its output or path are in use.
 */
#include "engine/eps/import/text.hpp"

#include <gtest/gtest.h>

#include "engine/eps/import/graphics.hpp"
#include "engine/eps/import/ops.hpp"
#include "engine/eps/import/path.hpp"
#include "engine/text/fontdb.hpp"
#include "engine/text/fontdb/standard_fonts.hpp"
#include "fixtures.hpp"

namespace {
using namespace eps_test;
using tindrel_doc::node::Node;

// Stand-ins for painting operators: one pushes the x offset of the CTM, one emits an empty path.
Status op_origin(PsInterp& in, std::uint16_t) { return push_real(in, in.gs.ctm.e); }
Status op_emit(PsInterp& in, std::uint16_t) {
  // A run that only measures, such as stringwidth, still executes the glyph procedure, so the
  // probe has to honour the suppression flag itself or measured glyphs would land in the output.
  if (!in.gs.painting_suppressed) emit_object(in.import, Node::make(0, tindrel_doc::node::kind::Path{}), in.gs.clips);
  return {};
}
// Starts from a copy of the core operators and replaces just two slots, so gsave, setcharwidth and
// the show operators behave as usual. In a glyph procedure fill then leaves a number on the stack,
// and stroke leaves a node in the output.
OperatorTable probe_table() {
  OperatorTable t = core_operators();
  t.set(ops::fill_, op_origin);
  t.set(ops::stroke, op_emit);
  return t;
}

// The procedure pops its two operands, then leaves the glyph's x origin on the stack and one node
// in the output. The width of 7000 times the matrix's 0.001 is an advance of 7 units, the number
// behind the expected positions below. The closing moveto gives the appended show operator its
// current point.
constexpr std::string_view kType3 =
    "/T3 << /FontType 3 /FontMatrix [0.001 0 0 0.001 0 0] /Encoding 256 array "
    "/BuildChar { pop pop fill stroke 7000 0 setcharwidth } >> definefont setfont 0 0 moveto ";

// The table is static because the run gets a pointer to it, and the returned Run outlives this
// call.
std::unique_ptr<Run> run_type3(std::string_view tail) {
  static const OperatorTable t = probe_table();
  return run_ps(std::string(kType3) + std::string(tail), &t);
}

// Each expected stack begins with the origins the probe pushed, one for each glyph procedure that
// ran, followed by whatever the operator or currentpoint adds.
TEST(Type3, ShowOperatorsAdvanceByTheirRules) {
  struct Row {
    const char* tail;
    const char* stack;
  };
  // In the first row the list gives 10 and 20, so the origins are 0, 10 and 30; c has no entry and
  // moves by its own 7, to 37. In the fourth, each advance is 7 + 1 across and 2 up, which ends at
  // 16, 4. In the widthshow rows 32 matches the space, so b starts at 7 + 7 + 5 = 19, while 288,
  // which is 256 + 32, must not be cut to a byte and match it too. The name x isn't in the
  // Encoding, so glyphshow runs nothing.
  const Row rows[] = {
      {"(abc) [10 20] xshow currentpoint", "0.0 10.0 30.0 37.0 0.0"},
      {"(abc) [0 10 0 20] yshow currentpoint", "0.0 0.0 0.0 0.0 10.0"},
      {"(ab) [1 2 3 4] xyshow currentpoint", "0.0 1.0 4.0 6.0"},
      {"1 2 (ab) ashow currentpoint", "0.0 8.0 16.0 4.0"},
      {"5 0 32 (a b) widthshow currentpoint", "0.0 7.0 19.0 26.0 0.0"},
      {"5 0 288 (a b) widthshow currentpoint", "0.0 7.0 14.0 21.0 0.0"},
      {"{ } (ab) kshow", "0.0 97 98 7.0"},
      {"{ } (a) kshow", "0.0"},
      {"{ exit } (ab) cshow", "0.0 97 7.0 0.0"},
      {"(ab) stringwidth", "0.0 7.0 14.0 0.0"},
      {"/x glyphshow currentpoint", "0.0 0.0"},
  };
  for (const auto& r : rows) {
    auto run = run_type3(r.tail);
    EXPECT_EQ(run->error(), "ok") << r.tail;
    EXPECT_EQ(run->stack(), r.stack) << r.tail;
  }
}

// A show of several glyphs gives one node whose children are the glyphs, named after the shown
// string, so a word drawn in a Type 3 font stays together.
TEST(Type3, GlyphsOfOneShowAreGrouped) {
  auto two = run_type3("(ab) show");
  ASSERT_EQ(two->in->import.output.size(), 1u);
  const Node& g = two->in->import.output[0].node;
  EXPECT_EQ(g.name, "ab");
  ASSERT_NE(tindrel_doc::node::children_of(g.kind), nullptr);
  EXPECT_EQ(tindrel_doc::node::children_of(g.kind)->size(), 2u);
  // The two glyphs take ids 1 and 2, and the group gets its own id once they exist.
  EXPECT_EQ(g.id, 3u);  // after its children

  EXPECT_EQ(run_type3("(a) show")->in->import.output.size(), 1u);
  // The glyph procedures run here as well, to find the widths, but nothing they paint is kept.
  EXPECT_EQ(run_type3("(ab) stringwidth")->in->import.output.size(), 0u);

  // The hex string's 200 digits make 100 bytes of 0x77, the letter w, and the group's name is cut
  // to 64 of them.
  auto many = run_type3("<" + std::string(200, '7') + "> show");
  ASSERT_EQ(many->in->import.output.size(), 1u);
  EXPECT_EQ(many->in->import.output[0].node.name->size(), 64u);
}

// The glyph procedure shows its own letter again, so without a limit it would never end. Each
// level also leaves two gsaves open, which makes the test check the clean-up after the error as
// well as the limit.
TEST(Type3, NestedGlyphsStopAtTheNinthLevel) {
  auto run = run_ps(
      "/n 0 def /R << /FontType 3 /FontMatrix [1 0 0 1 0 0] /Encoding [] "
      "/BuildGlyph { pop pop /n n 1 add def gsave gsave 0 0 moveto (a) show } >> definefont setfont "
      "0 0 moveto (a) show");
  EXPECT_EQ(run->error(), "limitcheck a Type 3 glyph");
  auto* n = run->in->userdict->find("n");
  ASSERT_NE(n, nullptr);
  // The counter rises once for each procedure that starts: eight run, and the ninth is refused
  // before its first step.
  EXPECT_EQ(n->v.i, 8);
  // An error must unwind each level it passes through: the depth returns to zero, the sixteen
  // saved graphics states are gone, and no glyph width is left for a later glyph to pick up.
  EXPECT_EQ(run->in->paint_depth, 0u);
  EXPECT_TRUE(run->in->gstack.empty());
  EXPECT_FALSE(run->in->glyph_width);
}

TEST(Type3, GlyphSelectionAndMatrix) {
  struct Row {
    const char* program;
    const char* stack;
  };
  // The procedure "exch pop" drops the font and keeps the selector, so the stack shows what the
  // glyph was chosen by. The fonts without an Encoding give /.notdef for the name and 65 for the
  // code of A. With [/a] as the Encoding, /a glyphshow passes its index, 0. A width of 500 times
  // 0.001 advances by 0.5, with the matrix's 10 and 20 left out. The last row calls setcachedevice
  // outside a glyph, where it just takes its six operands.
  const Row rows[] = {
      // BuildGlyph gets the encoded name, BuildChar the code.
      {"/G << /FontType 3 /BuildGlyph { exch pop } >> definefont setfont 0 0 moveto (A) show", "/.notdef"},
      {"/G << /FontType 3.0 /BuildChar { exch pop } >> definefont setfont 0 0 moveto (A) show", "65"},
      // A name not in Encoding has no code for BuildChar: nothing runs.
      {"/G << /FontType 3 /Encoding [/a] /BuildChar { exch pop } >> definefont setfont 0 0 moveto /b glyphshow "
       "/a glyphshow",
       "0"},
      // The translation of the font matrix moves the drawing, not the advance.
      {"/G << /FontType 3 /FontMatrix [0.001 0 0 0.001 10 20] /BuildChar { pop pop 500 0 setcharwidth } >> "
       "definefont setfont 0 0 moveto (A) show currentpoint",
       "0.5 0.0"},
      {"1000 0 0 0 0 0 setcachedevice", ""},
  };
  for (const auto& r : rows) {
    auto run = run_ps(r.program);
    EXPECT_EQ(run->error(), "ok") << r.program;
    EXPECT_EQ(run->stack(), r.stack) << r.program;
  }
}

// No font is set, so the text comes in at the default font's size of 1. The six objects, in order,
// are Word, the abc of ashow, the letters a, b and c of xshow, and the ab of kshow.
TEST(Text, ShownTextBecomesOneTextObject) {
  auto run = run_ps("0 0 moveto (Word) show currentpoint 10 0 (abc) ashow (abc) [1 2 3] xshow { 5 } (ab) kshow");
  ASSERT_EQ(run->error(), "ok");
  auto& out = run->in->import.output;
  // xshow's displacements of 1, 2 and 3 ems are no widths of a, b and c: each letter stands where
  // they put it, in an object of its own.
  ASSERT_EQ(out.size(), 6u);
  const auto* t = std::get_if<tindrel_doc::node::kind::Type>(&out[0].node.kind);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(tindrel_doc::text::runs_plain_text(*t->text), "Word");
  const auto& style = t->text->runs[0].style;
  EXPECT_DOUBLE_EQ(style.size, 1.0);
  auto [family, face_style] = text::find_installed_font("Helvetica");
  (void)face_style;
  EXPECT_FALSE(style.font_family.empty());
  // The two values are the x and y that currentpoint pushed after Word; the shows that follow
  // leave nothing on the stack.
  ASSERT_GE(run->in->ostack.size(), 2u);
  EXPECT_GT(run->in->ostack[0].v.r, 0.0);  // moved by the width in ems
  EXPECT_EQ(run->in->ostack.size(), 2u);   // the kshow procedure never ran
  EXPECT_EQ(tindrel_doc::text::runs_plain_text(*std::get<tindrel_doc::node::kind::Type>(out[1].node.kind).text), "abc");
  // Objects 2 to 4 hold one letter each, in the order of the string.
  for (std::size_t k = 0; k < 3; ++k)
    EXPECT_EQ(tindrel_doc::text::runs_plain_text(*std::get<tindrel_doc::node::kind::Type>(out[2 + k].node.kind).text),
              std::string(1, char('a' + k)));
  EXPECT_EQ(tindrel_doc::text::runs_plain_text(*std::get<tindrel_doc::node::kind::Type>(out[5].node.kind).text), "ab");
}

// ashow's and widthshow's added widths move the text on: groff sets the spaces of its justified lines
// with them.
TEST(Text, AddedWidthsSpreadTheShownText) {
  // The field extra is how far the show moves beyond the string's own width, in user units.
  struct Row {
    const char* show;
    const char* plain;
    double extra;
  };
  // ashow adds 2 for each of three letters, which is 6. widthshow adds 5 for each of two spaces,
  // 10 in all. awidthshow adds 5 for the one space and 1 for each of three characters, 8 in all.
  // Code 99 is c, which the string (ab) lacks, so nothing is added.
  const Row rows[] = {
      {"(abc) show", "(abc)", 0},
      {"2 0 (abc) ashow", "(abc)", 6},
      {"5 0 32 (a b c) widthshow", "(a b c)", 10},
      {"5 0 32 1 0 (a b) awidthshow", "(a b)", 8},
      {"5 0 99 (ab) widthshow", "(ab)", 0},
  };
  for (const auto& r : rows) {
    // The show starts at x = 0, so currentpoint's x is the whole distance moved; subtracting the
    // plain string's width leaves just the added part on the stack.
    auto run = run_ps("/Helvetica findfont 10 scalefont setfont 0 0 moveto " + std::string(r.show) + " currentpoint pop " +
                      r.plain + " stringwidth pop sub");
    ASSERT_EQ(run->error(), "ok") << r.show;
    ASSERT_EQ(run->in->ostack.size(), 1u) << r.show;
    EXPECT_NEAR(run->in->ostack[0].number(), r.extra, 1e-6) << r.show;
  }
}

// xshow's and xyshow's displacements (pdftops writes every line with them): text whose widths
// agree with its own stays one object, a displacement of its own (a justified line's wider word
// space) starts the next object where the list puts it.
TEST(Text, GivenDisplacementsPlaceTheText) {
  // The procedure w turns a string into its width, so the list holds each letter's natural width
  // except at the space, which is 20 wider.
  const std::string setup =
      "/Helvetica findfont 10 scalefont setfont /w { stringwidth pop } def\n"
      "/list [ (a) w (b) w ( ) w 20 add (c) w (d) w ] def\n";
  // The xyshow form has the same x values with a 0 for y after each, made by the forall loop, so
  // both forms must give the same result.
  for (const std::string& show : {std::string("(ab cd) list xshow"),
                                  std::string("(ab cd) [ list { 0 } forall ] xyshow")}) {
    // Subtracts the start of 10, then the natural width plus 20. The 0 that remains shows that
    // splitting the text into objects doesn't change where the current point ends.
    auto run = run_ps(setup + "10 10 moveto " + show + " currentpoint pop 10 sub (ab cd) w 20 add sub");
    ASSERT_EQ(run->error(), "ok") << show;
    EXPECT_NEAR(run->in->ostack.back().number(), 0, 1e-6) << show;
    const auto& out = run->in->import.output;
    // The break falls after the space, since its displacement is the one that differs: the space
    // stays at the end of the first object.
    ASSERT_EQ(out.size(), 2u) << show;
    const auto& first = *std::get<tindrel_doc::node::kind::Type>(out[0].node.kind).text;
    const auto& second = *std::get<tindrel_doc::node::kind::Type>(out[1].node.kind).text;
    EXPECT_EQ(tindrel_doc::text::runs_plain_text(first), "ab ");
    EXPECT_EQ(tindrel_doc::text::runs_plain_text(second), "cd");
    // The second starts 20 units after where the first's own widths end.
    EXPECT_NEAR(second.xf.e - first.xf.e, 20 + [&] {
      // A separate run measures "ab " by itself, so the expected gap is the natural width plus the
      // 20 added to the space.
      auto w = run_ps("/Helvetica findfont 10 scalefont setfont (ab ) stringwidth pop");
      return w->in->ostack.back().number();
    }(), 1e-6) << show;
  }
  // Widths the text has anyway keep it whole.
  auto whole = run_ps("/Helvetica findfont 10 scalefont setfont 0 0 moveto (abc) [ (a) stringwidth pop (b) stringwidth pop"
                      " (c) stringwidth pop ] xshow");
  EXPECT_EQ(whole->in->import.output.size(), 1u);
}

// Text of spaces alone moves the current point but makes no object. show and charpath need a
// current point and name themselves in the error, while stringwidth works without one.
TEST(Text, SpacesAndNoCurrentPoint) {
  auto spaces = run_ps("0 0 moveto (   ) show currentpoint pop 0 gt");
  EXPECT_EQ(spaces->stack(), "true");
  EXPECT_TRUE(spaces->in->import.output.empty());
  EXPECT_EQ(run_ps("(A) show")->error(), "nocurrentpoint show");
  EXPECT_EQ(run_ps("(A) true charpath")->error(), "nocurrentpoint charpath");
  EXPECT_EQ(run_ps("() stringwidth")->stack(), "0.0 0.0");
  // A matrix of zeros leaves the font no size to measure with, so this ends in an error instead of
  // a width.
  EXPECT_EQ(run_ps("/F findfont [0 0 0 0 0 0] makefont setfont (a) stringwidth")->error(), "undefinedresult a font size");
  // charpath adds the outlines to the current path for a later operator to use; it emits no text
  // object of its own.
  auto path = run_ps("0 0 moveto (A) false charpath");
  EXPECT_GT(path->in->gs.path.size(), 1u);
  EXPECT_TRUE(path->in->import.output.empty());
}

// The invented Zorblat and Zor names are in no font list, so their results come from the rules for
// taking a name apart: prefix and suffixes off, spaces put between words, and style abbreviations
// spelled out.
TEST(Text, FontNamesAndGlyphNames) {
  using text::find_installed_font;
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(find_installed_font("ABCDEF+Zorblat-BdIt"), (P{"Zorblat", "Bold Italic"}));
  EXPECT_EQ(find_installed_font("Zorblat-Roman"), (P{"Zorblat", "Regular"}));
  EXPECT_EQ(find_installed_font("ZorblatSansPSMT"), (P{"Zorblat Sans", "Regular"}));
  EXPECT_EQ(find_installed_font("ZorMono*12"), (P{"Zor Mono", "Regular"}));
  // A subset prefix is six capitals and a plus sign. Three letters don't qualify, so XYZ+ stays in
  // the family.
  EXPECT_EQ(find_installed_font("XYZ+Zorblat-XBd"), (P{"XYZ+Zorblat", "Extra Bold"}));
  EXPECT_EQ(find_installed_font("SourceSans3-Regular"), (P{"Source Sans 3", "Regular"}));
  // Standard fonts that aren't installed under their own names keep those names.
  EXPECT_EQ(find_installed_font("ABCDEF+TimesNewRomanPSMT"), (P{"Times New Roman", "Regular"}));
  // The small b rules out a subset prefix, so the name is split into words like any other, which
  // puts a space before the C.
  EXPECT_EQ(find_installed_font("AbCDEF+Arial"), (P{"Ab CDEF+Arial", "Regular"}));
  EXPECT_EQ(find_installed_font("Helvetica-BoldOblique"), (P{"Helvetica", "Bold Oblique"}));
  EXPECT_EQ(find_installed_font("Times-Roman"), (P{"Times", "Regular"}));
  // Several abbreviations can run together after the hyphen; BoldCnIt is read as three words, with
  // Cn as Condensed and It as Italic.
  EXPECT_EQ(find_installed_font("MinionPro-BoldCnIt"), (P{"Minion Pro", "Bold Condensed Italic"}));
  // A copy suffix goes only with digits after it and something before it.
  EXPECT_EQ(find_installed_font("Helvetica*1"), (P{"Helvetica", "Regular"}));
  EXPECT_EQ(find_installed_font("Helvetica*"), (P{"Helvetica*", "Regular"}));
  EXPECT_EQ(find_installed_font("*1"), (P{"*1", "Regular"}));
  // Windows' driver re-encodes a printer font under its name with an underscore in front; another
  // font's name keeps its underscore.
  EXPECT_EQ(find_installed_font("_Times-Bold"), (P{"Times", "Bold"}));
  EXPECT_EQ(find_installed_font("_Courier"), (P{"Courier", "Regular"}));
  EXPECT_EQ(find_installed_font("_Zorblat-Bold"), (P{"_Zorblat", "Bold"}));
  EXPECT_EQ(find_installed_font("_"), (P{"_", "Regular"}));

  using text::glyph_name_char;
  EXPECT_EQ(glyph_name_char("A"), U'A');
  EXPECT_EQ(glyph_name_char("\xC3\xA9"), U'\u00E9');
  EXPECT_EQ(glyph_name_char("uni00E9"), U'\u00E9');
  EXPECT_EQ(glyph_name_char("u1F600"), U'\U0001F600');
  EXPECT_EQ(glyph_name_char("space"), U' ');
  EXPECT_EQ(glyph_name_char("bullet"), U'\u2022');
  // D800 is a surrogate and no character of its own, so it gives the bullet, as the empty name and
  // the unlisted Aacute do. A bullet as the result therefore doesn't prove that the name was
  // "bullet".
  EXPECT_EQ(glyph_name_char("uniD800"), U'\u2022');
  EXPECT_EQ(glyph_name_char(""), U'\u2022');
  EXPECT_EQ(glyph_name_char("u20AC"), U'\u20AC');
  EXPECT_EQ(glyph_name_char("Aacute"), U'\u2022');
  // Byte E9 becomes the two UTF-8 bytes of é, and the control bytes 0A and 85 are dropped. The
  // literal is split before A because A is a hex digit and would be read as part of the escape.
  EXPECT_EQ(text::latin1_text("\xE9\x0A\x85" "A"), "\xC3\xA9" "A");
}

// Every standard font name the import knows keeps its own family and style on the text, and the
// text engine draws those in the clone the name itself maps to.
TEST(Text, StandardFontNamesDrawInTheirClones) {
  auto& db = tindrel_text::fontdb::shared();
  for (std::string_view name : tindrel_text::fontdb::standard_font_names()) {
    SCOPED_TRACE(std::string(name));
    if (tindrel_text::fontdb::face_by_name(db, name)) continue;  // installed under its own name
    const auto [family, style] = text::find_installed_font(name);
    // The clone is looked up in two ways: from the full PostScript name, and from the family and
    // style kept on the text. Both must reach the same face, because the text object no longer
    // carries the full name.
    const auto by_name = tindrel_text::fontdb::standard_font_clone(name);
    const auto by_family = tindrel_text::fontdb::standard_family_clone(family, style);
    ASSERT_TRUE(by_name && by_family);
    EXPECT_EQ(by_family->postscript_name, by_name->postscript_name);
    // The mapping is checked on each machine, but the drawn face can be compared only where the
    // clone's family is installed.
    if (!tindrel_text::fontdb::match_family(db, by_name->family)) continue;
    const auto drawn = tindrel_text::fontdb::resolve_face(db, family, style);
    EXPECT_EQ(drawn, tindrel_text::fontdb::resolve_face(db, by_name->family, by_name->style));
  }
}

TEST(Fonts, FindDefineScaleAndResources) {
  struct Row {
    const char* program;
    const char* stack;
    const char* error;
  };
  // Whole reals and integers are the same key, so 2.0 and 2 find one font, while 1.5 is refused.
  // scalefont gives a copy: the new matrix has 0.002 and the font found again still has 0.001.
  // resourceforall goes in name order, not in order of definition: a fits the 2-byte string, then
  // abc overflows it before b is reached. A font first found after a save is still in
  // FontDirectory after the restore.
  const Row rows[] = {
      {"/Foo findfont dup /FontName get exch dup /FontType get exch dup /FontBBox get exch /Encoding get length",
       "/Foo 1 [0 -250 1000 1000] 256", "ok"},
      {"/Foo findfont /Foo findfont eq (Foo) findfont /Foo findfont eq 2.0 findfont 2 findfont eq", "true true true", "ok"},
      {"5 findfont /FontName get [1] findfont", "5", "typecheck findfont"},
      {"1.5 findfont", "", "typecheck findfont"},
      {"/F findfont 2 scalefont dup /FontMatrix get exch /FontName get /F findfont /FontMatrix get",
       "[0.002 0.0 0.0 0.002 0.0 0.0] /F [0.001 0.0 0.0 0.001 0.0 0.0]", "ok"},
      {"/Key << /FontName /Other >> definefont /FontName get /K2 << >> definefont /K2 findfont eq", "/Other true", "ok"},
      {"currentfont currentfont eq", "true", "ok"},
      {"/X /Font findresource /X findfont eq /X /Widget findresource", "true", "undefinedresource X"},
      {"/K (a) /Widget defineresource pop /K /Widget resourcestatus /M /Widget resourcestatus", "1 0 true false", "ok"},
      {"/b 1 /W defineresource pop /a 1 /W defineresource pop /abc 1 /W defineresource pop (*) { } 2 string /W resourceforall",
       "(a)", "rangecheck resourceforall"},
      {"/a 1 /W defineresource pop /ab 2 /W defineresource pop (a?) { } 5 string /W resourceforall", "(ab)", "ok"},
      {"/F 12 selectfont currentfont /FontMatrix get 0 get", "0.012", "ok"},
      {"/F (x) selectfont", "/F", "typecheck selectfont"},
      {"save /Sub findfont pop restore FontDirectory /Sub known", "true", "ok"},
  };
  for (const auto& r : rows) {
    auto run = run_ps(r.program);
    EXPECT_EQ(run->error(), r.error) << r.program;
    EXPECT_EQ(run->stack(), r.stack) << r.program;
  }
}

TEST(Fonts, TemplateMatching) {
  auto in = new_interpreter("", {}, {}, {});
  // The result is unwrapped without a check, so these templates are expected to match or not,
  // never to fail.
  auto m = [&](std::string_view t, std::string_view n) { return *match_template(*in, t, n); };
  EXPECT_TRUE(m("", ""));
  EXPECT_FALSE(m("", "a"));
  EXPECT_TRUE(m("*", ""));
  EXPECT_TRUE(m("Times*", "Times"));
  EXPECT_TRUE(m("Times*", "Times-Bold"));
  EXPECT_TRUE(m("*Bold", "Times-Bold"));
  EXPECT_FALSE(m("*Bold", "Times-BoldItalic"));
  EXPECT_TRUE(m("*Bold*", "Times-BoldItalic"));
  EXPECT_TRUE(m("?", "a"));
  EXPECT_FALSE(m("?", "ab"));
  // A backslash at the very end has nothing to escape, and such a template doesn't match even the
  // text before it.
  EXPECT_FALSE(m("a\\", "a"));
  EXPECT_TRUE(m("\\*", "*"));
  EXPECT_FALSE(m("\\*", "a"));
  teardown(*in);
}

TEST(Arcs, SegmentsAndJoins) {
  using graphics::approximate_arc;
  const double turn = 2 * 3.141592653589793;
  // The last argument is the tolerance. The number of curves grows slowly with the radius: a full
  // turn takes 4 at radius 1, 5 at 100 and 7 at 1000.
  EXPECT_EQ(approximate_arc({}, {100, 100}, 0, 0, turn, 0.01).count, 5u);
  EXPECT_EQ(approximate_arc({}, {1, 1}, 0, 0, turn, 0.01).count, 4u);
  EXPECT_EQ(approximate_arc({}, {1000, 1000}, 0, 0, turn, 0.01).count, 7u);

  // newpath drops the current point, so the arc opens with a move instead of a line: one move and
  // five curves make six elements.
  auto fresh = run_ps("0 0 moveto newpath 0 0 100 0 360 arc");
  const auto& els = fresh->in->gs.path.elements();
  ASSERT_EQ(els.size(), 6u);
  EXPECT_EQ(els[0].kind, tindrel_geom::ElemKind::MoveTo);
  EXPECT_NEAR(els[5].p[2].x, 100, 1e-9);
  EXPECT_NEAR(els[5].p[2].y, 0, 1e-9);

  // With a current point the arc is joined by a line to its start at (5, 0), and the subpath still
  // begins at (10, 10), where a later closepath would return.
  auto joined = run_ps("10 10 moveto 0 0 5 0 90 arc");
  const auto& j = joined->in->gs.path.elements();
  ASSERT_GE(j.size(), 3u);
  EXPECT_EQ(j[1].kind, tindrel_geom::ElemKind::LineTo);
  EXPECT_EQ(joined->in->gs.subpath_start->x, 10);
  EXPECT_NEAR(joined->in->gs.current_point->y, 5, 1e-9);

  auto in = new_interpreter("", {}, {}, {});
  // The base matrix turns y over on a height of 100 and the CTM doubles both axes, so (1, 1)
  // becomes (2, 2) and then (2, 98). The current point is kept after both matrices, not in user
  // space.
  in->import.base_matrix = {1, 0, 0, -1, 0, 100};
  in->gs.ctm = Affine::scale(2, 2);
  ASSERT_TRUE(graphics::push_path_element(*in, graphics::PathPoint{false, {1, 1}}));
  EXPECT_EQ(*in->gs.current_point, (Point{2, 98}));
  EXPECT_EQ(graphics::push_path_element(*in, std::nullopt).has_value(), true);
  teardown(*in);
  EXPECT_EQ(run_ps("0 0 lineto")->error(), "nocurrentpoint lineto");
}

TEST(Arcs, AnglesSweepsAndTheDeviceTolerance) {
  struct Row {
    const char* program;
    std::size_t cubics;
    // The end is compared with the stored current point, so it includes the program's scaling: a
    // radius of 1 under a scale of 100 ends at (100, 0).
    Point end;
  };
  // At these small radii each quarter turn takes one curve, so the count shows the sweep: 3 for
  // 270 degrees, 8 for two turns, and 16 for the four turns that 3600 degrees are cut to. The last
  // row rounds the corner at (10, 0) with radius 2, so it ends 2 units up the second leg.
  const Row rows[] = {
      {"0 0 10 0 90 arc", 1, {0, 10}},
      {"0 0 10 90 0 arc", 3, {10, 0}},    // 270 degrees counter-clockwise
      {"0 0 10 0 90 arcn", 3, {0, 10}},   // 270 degrees clockwise
      {"0 0 10 0 720 arc", 8, {10, 0}},   // two turns
      {"0 0 10 0 3600 arc", 16, {10, 0}}, // cut to four turns
      {"0 0 10 0 -3600 arcn", 16, {10, 0}},
      {"0 0 10 450 90 arc", 0, {0, 10}},  // the same angle once reduced: no sweep
      {"0 0 10 1e300 0 arc", 0, {}},      // a huge angle is reduced, not walked round
      // 0.01 device units: a radius of 100 device units however the user space is scaled.
      {"100 100 scale 0 0 1 0 360 arc", 5, {100, 0}},
      {"0.01 0.01 scale 0 0 1000 0 360 arc", 4, {10, 0}},
      // A negative radius or legs too short or too straight for a corner: only the line to (x1, y1).
      {"0 0 moveto 10 0 10 10 -2 arct", 0, {10, 0}},
      {"0 0 moveto 1e-7 0 1e-7 1e-7 1e-8 arct", 0, {1e-7, 0}},
      {"0 0 moveto 10 0 10 10 2 arct", 1, {10, 2}},
  };
  static const OperatorTable graphics_ops = graphics::graphics_operators();
  for (const auto& r : rows) {
    auto run = run_ps(r.program, &graphics_ops);
    ASSERT_EQ(run->error(), "ok") << r.program;
    const auto& els = run->in->gs.path.elements();
    const auto cubics = std::count_if(els.begin(), els.end(),
                                      [](const auto& e) { return e.kind == tindrel_geom::ElemKind::CubicTo; });
    EXPECT_EQ(std::size_t(cubics), r.cubics) << r.program;
    // An end of (0, 0) means that the row doesn't check the end point, as for the huge angle,
    // where only the absence of curves matters.
    if (r.end.x != 0 || r.end.y != 0) {
      EXPECT_NEAR(run->in->gs.current_point->x, r.end.x, 1e-9) << r.program;
      EXPECT_NEAR(run->in->gs.current_point->y, r.end.y, 1e-9) << r.program;
    }
  }
}

}  // namespace
