// Small programs that each show one fault seen on real or hostile files (the ps-small folder of the
// real corpus, beside the project): nests a million deep, dictionaries and strings that grow without
// end, Type 3 text, a font the machine lacks, a skip loop at the end of the data, and the device
// settings and page a document asks for.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <thread>

#include "common/json.hpp"
#include "engine/doc/read_document.hpp"
#include "engine/eps/import/budget.hpp"
#include "engine/eps/import/graphics.hpp"
#include "engine/eps/import/import.hpp"
#include "engine/text/fontdb.hpp"
#include "fixtures.hpp"
#include "tests/common/test_files.hpp"
#include "tests/common/process_memory.hpp"

namespace {

namespace fs = std::filesystem;
using namespace eps_test;

// The real files beside the project; TL_REAL_CORPUS names them elsewhere (a work tree of its own).
fs::path real_corpus() {
  if (const char* other = std::getenv("TL_REAL_CORPUS")) return other;
  return TL_REAL_CORPUS;
}

// A file of ps-small, or empty when the folder isn't there.
std::vector<std::uint8_t> small_program(const std::string& name) {
  return test_files::read_bytes(real_corpus() / "ps-small" / name);
}

#define SMALL_PROGRAM(var, name)                                                                      \
  const auto var = small_program(name);                                                               \
  if (var.empty()) GTEST_SKIP() << "no " << (real_corpus() / "ps-small" / name) << ": the real corpus is absent"

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

std::unique_ptr<Run> run_graphics(std::string_view program) {
  static const OperatorTable table = graphics::graphics_operators();
  return run_ps(program, &table);
}

// A million nested arrays or dictionaries convert, as Ghostscript converts them: releasing, copying
// or comparing them goes through no recursion as deep as the nest.
TEST(SmallPrograms, MillionDeepNestsConvert) {
  for (const char* name : {"deep-array.eps", "deep-dict.eps"}) {
    SCOPED_TRACE(name);
    SMALL_PROGRAM(file, name);
    auto d = import_eps(file);
    ASSERT_TRUE(d) << d.error();
    EXPECT_FALSE(d->preview_only);
  }
  // The nest dropped while the run goes on, a gstate holding one, and copies and comparisons of it.
  const char* programs[] = {
      "/a [] def 1 1 1000000 { pop /a [ a ] def } for /a null def",
      "/d 1 dict def 1 1 1000000 { pop /d << /x d >> def } for /d 0 def",
      "/a [] def 1 1 1000000 { pop /a [ a ] def } for a a eq a 1 array copy pop a 20 string cvs pop",
      "/g gstate def 1 1 200000 { pop << /FontMatrix [1 0 0 1 0 0] /g g >> setfont /g gstate def } for",
      "/g gstate def 1 1 1000000 { pop [/DeviceGray g] setcolorspace /g gstate def } for /g 0 def",
      "/g gstate def 1 1 200000 { pop [/Separation /S /DeviceGray [g] cvx] setcolorspace /g gstate def } for",
  };
  for (const char* p : programs) {
    auto run = run_graphics(p);
    EXPECT_EQ(run->error(), "ok") << p;
  }
  // Filters waiting on one another: a chain as deep as the loop is refused before it is read.
  auto chain = run_graphics("/f currentfile def 1 1 1000000 { pop /f f /ASCIIHexDecode filter def } for");
  EXPECT_EQ(chain->error(), "limitcheck filter");
}

// Every object a run makes is charged to its budget: a dictionary and a set of strings that grow
// without end stop within it, long before the dictionary's own limit of entries.
TEST(SmallPrograms, GrowingDictionariesAndStringsStopInTheBudget) {
  for (const char* name : {"h07-dictgrow.eps", "h12-strings.eps"}) {
    SCOPED_TRACE(name);
    SMALL_PROGRAM(file, name);
    MemoryBudget budget(256u << 20);
    const std::string text(file.begin(), file.end());
    InterpOptions opt;
    opt.hash_seed = 1;
    opt.budget = &budget;
    static const OperatorTable table = graphics::graphics_operators();
    opt.operators = &table;
    auto in = new_interpreter(text, PsGraphicsState{}, PsImportState{}, opt);
    // Memory, not the clock, is asked about here: in a slow build the clock could end it first.
    in->time_limit = std::chrono::nanoseconds::max();
    const Status s = run_program(*in);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().name, msg::kTooMuchMemory);
    teardown(*in);
    in.reset();
    EXPECT_EQ(budget.used(), 0u);
  }
  // A dictionary of strings under the whole budget: refused by memory long before the limit of
  // 4,194,304 entries.
  static const OperatorTable table = graphics::graphics_operators();
  auto run = run_ps("/d 10 dict def 0 1 100000000 { d exch dup 20 string cvs put } for", &table, false);
  EXPECT_EQ(run->error(), "the program uses too much memory");
  const auto d = lookup_name(*run->in, KeyView{KeyKind::Text, 0, "d"});
  ASSERT_TRUE(d && d->kind == Kind::Dict);
  std::cout << "entries when refused: " << d->dict_store().map.size() << "\n";
  EXPECT_LT(d->dict_store().map.size(), 3'000'000u);
}

// The clock counts the processor time of the thread running the program, from the run's first
// look at it: an interpreter made on one thread and run on another starts its count there, and time
// spent waiting before the run counts nothing.
TEST(SmallPrograms, TheClockCountsTheRunsOwnTime) {
  static const OperatorTable table = graphics::graphics_operators();
  InterpOptions opt;
  opt.hash_seed = 1;
  opt.operators = &table;
  auto endless = new_interpreter("{ 1 pop } loop", PsGraphicsState{}, PsImportState{}, opt);
  endless->time_limit = std::chrono::milliseconds(20);
  Status s;
  std::thread([&] { s = run_program(*endless); }).join();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().name, msg::kTooSlow);
  teardown(*endless);
  // A program made, then left waiting far longer than its limit, still runs to its end: the clock is
  // first read after 4,096 steps and only sets the start then, so a run of fewer than 8,192 steps
  // can't be stopped by its own time, only by a count that had begun before it ran.
  auto waits = new_interpreter("0 1 2999 { pop } for", PsGraphicsState{}, PsImportState{}, opt);
  waits->time_limit = std::chrono::milliseconds(20);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_TRUE(run_program(*waits));
  EXPECT_GE(waits->steps, 4096u);
  EXPECT_LT(waits->steps, 8192u);
  teardown(*waits);
}

// Four of each bomb at once stay within the shared budget: the process stays far under 1.5 GB.
TEST(SmallPrograms, FourBombsAtOnceStayUnderTheBudget) {
  for (const char* name : {"h07-dictgrow.eps", "h12-strings.eps"}) {
    SCOPED_TRACE(name);
    SMALL_PROGRAM(file, name);
    const auto resident = tl_test::resident_bytes;
    const auto peak = tl_test::peak_resident_bytes;
    ::malloc_trim(0);
    const std::uint64_t rss_start = resident(), peak_before = peak();
    std::vector<std::string> errors(4);
    std::vector<std::thread> threads;
    for (auto& e : errors)
      threads.emplace_back([&file, &e] {
        auto d = import_eps(file);
        e = d ? std::string("read") : d.error();
      });
    for (auto& t : threads) t.join();
    for (const auto& e : errors) EXPECT_NE(e.find("the program uses too much memory"), std::string::npos) << e;
    EXPECT_EQ(shared_memory_budget().used(), 0u);
    constexpr std::uint64_t MB = 1'000'000;
    const std::uint64_t top = std::max(peak_before, peak());
    std::cout << name << ": four at once, resident " << rss_start / MB << " MB at the start, peak " << top / MB << " MB\n";
    EXPECT_LE(peak(), std::max(peak_before, rss_start + shared_memory_budget().limit() + 300 * MB));
  }
}

// The first text object of an imported document.
const tindrel_doc::TextObject* first_text(const tindrel_doc::Document& doc) {
  std::function<const tindrel_doc::TextObject*(const tindrel_doc::NodeRef&)> find =
      [&](const tindrel_doc::NodeRef& n) -> const tindrel_doc::TextObject* {
    if (const auto* t = std::get_if<tindrel_doc::node::kind::Type>(&n->kind)) return &*t->text;
    if (const auto* ch = tindrel_doc::node::children_of(n->kind))
      for (const auto& c : *ch)
        if (const auto* t = find(c)) return t;
    return nullptr;
  };
  for (const auto& l : doc.layers)
    if (const auto* t = find(l)) return t;
  return nullptr;
}

// Text that comes in as outlines, and text set in a face other than the file's, each say so.
TEST(SmallPrograms, LossesOfTextAreReported) {
  {
    SMALL_PROGRAM(file, "t3-text.eps");
    auto d = import_eps(file);
    ASSERT_TRUE(d) << d.error();
    EXPECT_NE(std::find(d->warnings.begin(), d->warnings.end(),
                        "text in Type 3 fonts came in as outlines: it can't be edited as text"),
              d->warnings.end());
  }
  {
    SMALL_PROGRAM(file, "nofont.eps");
    auto d = import_eps(file);
    ASSERT_TRUE(d) << d.error();
    EXPECT_NE(std::find(d->warnings.begin(), d->warnings.end(),
                        "the font Bahnschrift-Bold isn't installed: its text is set in Source Sans 3"),
              d->warnings.end());
  }
  // A standard font drawn in its installed metric clone keeps the file's name in the note.
  auto d = import_eps(bytes_of("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 200 40\n"
                               "/TimesNewRomanPSMT findfont 20 scalefont setfont 10 10 moveto (Times) show\n"));
  ASSERT_TRUE(d) << d.error();
  EXPECT_NE(std::find(d->warnings.begin(), d->warnings.end(),
                      "the font TimesNewRomanPSMT isn't installed: its text is set in Nimbus Roman"),
            d->warnings.end());
  // A base font of PostScript printers in URW's face of its own design is no stand-in.
  auto base = import_eps(bytes_of("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 200 40\n"
                                  "/Times-Roman findfont 20 scalefont setfont 10 10 moveto (Times) show\n"));
  ASSERT_TRUE(base) << base.error();
  EXPECT_TRUE(base->warnings.empty()) << base->warnings.front();
  // Nor is one that Windows' PostScript driver re-encodes under its name with an underscore.
  auto copy =
      import_eps(bytes_of("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 200 40\n"
                          "/Times-Bold findfont dup length dict begin { 1 index /FID ne { def } { pop pop } "
                          "ifelse } forall /FontName /_Times-Bold def currentdict end /_Times-Bold exch "
                          "definefont pop /_Times-Bold findfont 20 scalefont setfont 10 10 moveto (Times) show\n"));
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_TRUE(copy->warnings.empty()) << copy->warnings.front();
  const auto* obj = first_text(copy->document);
  ASSERT_TRUE(obj);
  EXPECT_EQ(obj->runs.at(0).style.font_family, "Times");
  EXPECT_EQ(obj->runs.at(0).style.font_style, "Bold");
}

// Text keeps the family and style the file names, and draws in the face the import chose for it:
// an installed metric clone for a standard font, else the default family. A stand-in is noted; a
// base font drawn in URW's face of its own design is not.
TEST(SmallPrograms, TextKeepsTheFilesFontName) {
  auto& db = tindrel_text::fontdb::shared();
  for (const char* clone : {"Nimbus Roman", "Nimbus Sans"})
    if (!tindrel_text::fontdb::match_family(db, clone)) GTEST_SKIP() << clone << " isn't installed";
  struct Row {
    const char* font;
    const char* family;  // kept on the text
    const char* style;
    const char* drawn;  // the face's family, "" with the default family
    const char* drawn_style;
    bool noted;
  };
  const Row rows[] = {
      {"TimesNewRomanPSMT", "Times New Roman", "Regular", "Nimbus Roman", "Regular", true},
      {"Arial-BoldMT", "Arial", "Bold", "Nimbus Sans", "Bold", true},
      {"ABCDEF+Arial", "Arial", "Regular", "Nimbus Sans", "Regular", true},
      // A small letter in the six: no subset prefix, the whole name stays.
      {"AbCDEF+Arial", "Ab CDEF+Arial", "Regular", "", "Regular", true},
      {"Bahnschrift-Bold", "Bahnschrift", "Bold", "", "Bold", true},
      {"Helvetica", "Helvetica", "Regular", "Nimbus Sans", "Regular", false},
      {"Times-BoldItalic", "Times", "Bold Italic", "Nimbus Roman", "Bold Italic", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.font);
    const std::string ps = std::string("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 200 40\n/") + r.font +
                           " findfont 20 scalefont setfont 10 10 moveto (Text) show\n";
    auto d = import_eps(bytes_of(ps));
    ASSERT_TRUE(d) << d.error();
    const auto* text = first_text(d->document);
    ASSERT_NE(text, nullptr);
    for (const auto& run : text->runs) {
      EXPECT_EQ(run.style.font_family, r.family);
      EXPECT_EQ(run.style.font_style, r.style);
    }
    const auto face = tindrel_text::fontdb::resolve_face(db, text->runs.at(0).style.font_family, r.style);
    ASSERT_TRUE(face);
    const std::string drawn = *r.drawn ? r.drawn : std::string(tindrel_text::fontdb::kDefaultFamily);
    EXPECT_EQ(face->family, drawn);
    EXPECT_EQ(face->style, r.drawn_style);
    // Saved and opened again, the document still names the file's font.
    auto reopened = tindrel_doc::document_from_text(tl::json::write(tindrel_doc::document_to_json(d->document)));
    ASSERT_TRUE(reopened);
    const auto* again = first_text(*reopened);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->runs.at(0).style.font_family, r.family);
    EXPECT_EQ(again->runs.at(0).style.font_style, r.style);
    const std::string note = std::string("the font ") + r.font + " isn't installed: its text is set in " + drawn;
    if (r.noted) EXPECT_EQ(d->warnings, std::vector<std::string>{note});
    else EXPECT_TRUE(d->warnings.empty()) << d->warnings.front();
  }
}

TEST(SmallPrograms, TextKeepsTheFilesFontNameInARealFile) {
  SMALL_PROGRAM(file, "nofont.eps");
  auto d = import_eps(file);
  ASSERT_TRUE(d) << d.error();
  const auto* text = first_text(d->document);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->runs.at(0).style.font_family, "Bahnschrift");
  EXPECT_EQ(text->runs.at(0).style.font_style, "Bold");
  const auto face = tindrel_text::fontdb::resolve_face(tindrel_text::fontdb::shared(), "Bahnschrift", "Bold");
  ASSERT_TRUE(face);
  EXPECT_EQ(face->family, tindrel_text::fontdb::kDefaultFamily);
}

// The skip loop that ends every Illustrator 9+ EPS leaves on false at the end of the data.
TEST(SmallPrograms, ReadlineAtTheEndOfTheDataGivesFalse) {
  SMALL_PROGRAM(file, "readline_eof.ps");
  const std::string text(file.begin(), file.end());
  static const OperatorTable table = graphics::graphics_operators();
  InterpOptions opt;
  opt.hash_seed = 1;
  opt.operators = &table;
  auto in = new_interpreter(text, PsGraphicsState{}, PsImportState{}, opt);
  const Status s = run_program(*in);
  EXPECT_TRUE(s) << s.error().name;
  EXPECT_LT(in->steps, 1000u);
  // The loop read the rest of its own line too (cleartomark among it), as Ghostscript reads it.
  ASSERT_EQ(in->ostack.size(), 2u);
  EXPECT_EQ(in->ostack[0].kind, Kind::Mark);
  EXPECT_EQ(show(in->ostack[1]), "()");
}

// Device settings that mean nothing to a drawing are discarded as they come; the numbers of
// sethalftonephase are numbers.
TEST(SmallPrograms, DeviceSettingsTakeTheirOperands) {
  struct Row {
    const char* program;
    const char* stack;
    const char* error;
  };
  const Row rows[] = {
      {"1 (a) sethalftonephase", "1", "typecheck a number"},
      {"1 2 sethalftonephase currenthalftonephase", "0 0", "ok"},
      {"(x) setflat currentflat", "1.0", "ok"},
      {"50 setflat currentflat", "1.0", "ok"},
      {"5 setstrokeadjust currentstrokeadjust", "false", "ok"},
      {"true setstrokeadjust currentstrokeadjust", "false", "ok"},
      {"setflat", "", "stackunderflow setflat"},
  };
  for (const auto& r : rows) {
    auto run = run_graphics(r.program);
    EXPECT_EQ(run->error(), r.error) << r.program;
    EXPECT_EQ(run->stack(), r.stack) << r.program;
  }
  // clippath keeps the clip's outline, as every PostScript interpreter does: a triangle walks as a
  // move, two lines and a close.
  static const OperatorTable table = graphics::graphics_operators();
  const std::string text =
      "newpath 10 10 moveto 110 10 lineto 60 90 lineto closepath clip newpath clippath "
      "{cvi exch cvi exch} {cvi exch cvi exch} {} {(z)} pathforall";
  PsImportState page;
  page.page_width = page.page_height = 200;
  InterpOptions opt;
  opt.hash_seed = 1;
  opt.operators = &table;
  auto in = new_interpreter(text, graphics::default_graphics_state(), std::move(page), opt);
  ASSERT_TRUE(run_program(*in));
  std::string stack;
  for (const auto& o : in->ostack) stack += (stack.empty() ? "" : " ") + show(o);
  EXPECT_EQ(stack, "10 10 110 10 60 90 (z)");
}

// A PostScript document is read on the medium it asks for, wherever its box lies; an EPS keeps its box.
TEST(SmallPrograms, DocumentPageIsTheMedium) {
  struct Row {
    const char* head;
    double w, h;
  };
  const Row rows[] = {
      {"%!PS-Adobe-3.0\n%%BoundingBox: 24 24 571 818\n%%DocumentMedia: A4 595 842 0 () ()\n%%EndComments\n", 595, 842},
      {"%!PS-Adobe-3.0\n%%BoundingBox: 18 36 577 806\n%%EndComments\n<< /PageSize [595 842] >> setpagedevice\n", 595, 842},
      {"%!PS-Adobe-3.0\n%%BoundingBox: 18 36 577 806\n%%EndComments\n", 559, 770},
      {"%!PS-Adobe-3.0\n%%DocumentPaperSizes: letter\n%%BoundingBox: 18 180 594 612\n%%EndComments\n", 612, 792},
      {"%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 24 24 571 818\n%%DocumentMedia: A4 595 842 0 () ()\n%%EndComments\n"
       "<< /PageSize [595 842] >> setpagedevice\n",
       547, 794},
  };
  for (const auto& r : rows) {
    const std::string ps = std::string(r.head) + "40 40 20 20 rectfill showpage\n";
    auto d = import_eps(bytes_of(ps));
    ASSERT_TRUE(d) << d.error();
    EXPECT_DOUBLE_EQ(d->document.artboards.front().width, r.w) << r.head;
    EXPECT_DOUBLE_EQ(d->document.artboards.front().height, r.h) << r.head;
  }
}

}  // namespace
