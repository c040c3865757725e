// Constructs of files that Illustrator itself wrote, read as Illustrator draws them: the small
// one-construct files of the corpus (their README says what Illustrator draws, from the real files
// that use the same construct) and the real files themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>

#include "engine/doc/bounds.hpp"
#include "engine/eps/import/ai/ai.hpp"
#include "engine/eps/import/ai/container.hpp"
#include "engine/eps/import/import.hpp"
#include "engine/pdf/export.hpp"
#include "engine/pdf/illustrator.hpp"
#include "engine/text/fontdb/database.hpp"
#include "engine/text/fontdb/lookup.hpp"
#include "engine/text/layout/layout.hpp"
#include "tests/common/test_files.hpp"
#include "tests/engine/eps/ai_builders.hpp"

namespace {

namespace fs = std::filesystem;
namespace nk = tindrel_doc::node::kind;
using tindrel_doc::NodeRef;

const fs::path kReal = TL_REAL_CORPUS;

// The private data of a real file, read by the Illustrator reader.
tindrel_eps::import::ai::IllustratorImport read_file(const fs::path& file) {
  const auto bytes = test_files::read_bytes(file.string());
  auto data = tindrel_pdf::find_illustrator_private_data(bytes, std::nullopt);
  if (!data) return std::unexpected("no private data in " + file.string());
  auto first = tindrel_eps::import::ai::import_ai(*data);
  if (first) return first;
  // As the conversion does: once more with the compressed tail expanded and the resolution lines
  // ("800 Ar") dropped.
  auto stream = tindrel_eps::import::ai::unpack_compressed_file(*data);
  if (!stream) return first;
  std::string text(stream->begin(), stream->end()), kept;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find_first_of("\r\n", at);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(at, end - at);
    const std::size_t ar = line.find(" Ar");
    if (!(ar != std::string::npos && ar > 0 && line.find_first_not_of("0123456789.") == ar)) kept += line;
    at = end;
  }
  return tindrel_eps::import::ai::import_ai(ai_test::bytes_of(kept));
}

#define REQUIRE_REAL(folder)                                                                        \
  if (!fs::exists(kReal / folder)) GTEST_SKIP() << "the real files are not there: " << (kReal / folder).string()

const tindrel_doc::node::Children& layer_art(const tindrel_doc::Document& doc, std::size_t i = 0) {
  return std::get<nk::Layer>(doc.layers.at(i)->kind).children;
}

const tindrel_color::GradientPaint* fill_gradient(const tindrel_doc::node::Node& n) {
  for (const auto& item : n.appearance->items)
    if (const auto* f = std::get_if<tindrel_doc::FillLayer>(&item))
      return std::get_if<tindrel_color::GradientPaint>(&f->paint);
  return nullptr;
}

// The square of the small files runs from (10,-10) to (90,-90) on a 100 pt artboard: on the page,
// x 10..90 and y 10..90 from the top.
TEST(AiRealFiles, AGradientRampRunsThroughItsWholeMatrix) {
  REQUIRE_REAL("ai-small");
  struct Case {
    const char* file;
    tindrel_geom::Point start, end;
  } cases[] = {
      {"grad_v90.ai", {10, 90}, {10, 10}},   // bottom to top over the square, the angle not applied again
      {"grad_v90b.ai", {10, 90}, {10, 10}},
      {"grad_plain.ai", {10, 90}, {10, 10}},
      {"grad_h0.ai", {10, 90}, {90, 90}},    // over the whole span, not its last band
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto doc = read_file(kReal / "ai-small" / c.file);
    ASSERT_TRUE(doc) << doc.error();
    const auto& art = layer_art(doc->document);
    ASSERT_EQ(art.size(), 1u);
    const auto* g = fill_gradient(*art[0]);
    ASSERT_TRUE(g && g->geom);
    EXPECT_NEAR(g->geom->start.x, c.start.x, 1e-9);
    EXPECT_NEAR(g->geom->start.y, c.start.y, 1e-9);
    EXPECT_NEAR(g->geom->end.x, c.end.x, 1e-9);
    EXPECT_NEAR(g->geom->end.y, c.end.y, 1e-9);
    EXPECT_FALSE(g->gradient.stops.empty());
  }
}

// A real file: the background's ramp (angle 90, the longest of the file) runs up the page over
// 1159 pt from y 1009.07, as the first shading of Illustrator's own page does
// ("0 1159.08 1159.08 0 543 70.926 cm" on a page 1080 pt high).
TEST(AiRealFiles, TheBackgroundRampOfARealFileRunsAsIllustratorDrawsIt) {
  REQUIRE_REAL("ai");
  auto doc = read_file(kReal / "ai" / "avik-bm.ai");
  ASSERT_TRUE(doc) << doc.error();
  const tindrel_color::GradientGeom* longest = nullptr;
  std::size_t linear = 0;
  auto length = [](const tindrel_color::GradientGeom& g) { return std::hypot(g.end.x - g.start.x, g.end.y - g.start.y); };
  std::function<void(const tindrel_doc::node::Children&)> walk = [&](const tindrel_doc::node::Children& nodes) {
    for (const auto& n : nodes) {
      if (const auto* g = fill_gradient(*n); g && g->geom && g->gradient.kind == tindrel_color::GradientKind::Linear) {
        ++linear;
        if (!longest || length(*g->geom) > length(*longest)) longest = &*g->geom;
      }
      if (const auto* kids = tindrel_doc::node::children_of(n->kind)) walk(*kids);
    }
  };
  for (const auto& layer : doc->document.layers) walk(std::get<nk::Layer>(layer->kind).children);
  EXPECT_GT(linear, 400u);
  ASSERT_TRUE(longest);
  // (Where along the horizontal the ramp stands doesn't change a vertical ramp.)
  EXPECT_NEAR(longest->start.x, longest->end.x, 1e-6);
  EXPECT_NEAR(longest->start.y, 1009.07, 0.5);
  EXPECT_NEAR(longest->end.y, 1009.07 - 1159.08, 0.5);
}

// A compound path takes its last part's paint: there the gradient instance is written.
TEST(AiRealFiles, ACompoundPathIsPaintedAsItsLastPart) {
  REQUIRE_REAL("ai-small");
  for (const char* file : {"cpgrad_last.ai", "cpgrad_first.ai"}) {
    SCOPED_TRACE(file);
    auto doc = read_file(kReal / "ai-small" / file);
    ASSERT_TRUE(doc) << doc.error();
    const auto& art = layer_art(doc->document);
    ASSERT_EQ(art.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<nk::CompoundPath>(art[0]->kind));
    const auto* g = fill_gradient(*art[0]);
    ASSERT_TRUE(g && g->geom);
    EXPECT_NEAR(g->geom->start.y, 90, 1e-9);
    EXPECT_NEAR(g->geom->end.y, 10, 1e-9);
  }
}

// A linked picture: the rest comes in, an empty frame named after the file stands where it is
// placed, and the warning names it.
TEST(AiRealFiles, ALinkedPictureLeavesAFrame) {
  REQUIRE_REAL("ai-small");
  auto doc = read_file(kReal / "ai-small" / "placed.ai");
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->warnings, std::vector<std::string>{"linked files aren't inside the file, so an empty frame stands "
                                                    "where each is placed: C:\\Users\\me\\photo.jpg"});
  const auto& art = layer_art(doc->document);
  ASSERT_EQ(art.size(), 2u);
  EXPECT_EQ(art[1]->name, "photo.jpg");
  EXPECT_TRUE(art[1]->appearance->items.empty());
  const auto b = art[1]->geometric_bounds();
  ASSERT_TRUE(b);
  EXPECT_NEAR(b->x0, 20, 1e-9);
  EXPECT_NEAR(b->y0, 20, 1e-9);
  EXPECT_NEAR(b->x1, 60, 1e-9);
  EXPECT_NEAR(b->y1, 60, 1e-9);
}

TEST(AiRealFiles, ARealFileWithALinkedPictureComesIn) {
  REQUIRE_REAL("ai");
  auto doc = read_file(kReal / "ai" / "caherrongieseke_EventPoster-sailboat.ai");
  ASSERT_TRUE(doc) << doc.error();
  ASSERT_FALSE(doc->warnings.empty());
  EXPECT_EQ(doc->warnings.front(),
            "linked files aren't inside the file, so an empty frame stands where each is placed: /Users/nomuggles/Desktop/"
            "DME-115 Graphic Design Tools/Project 02. Event Promo/Regatta/sketch.jpg");
}

// Picture data inside editing data is binary all the same: it is skipped by its count.
TEST(AiRealFiles, PictureDataInEditingDataIsSkippedByItsCount) {
  REQUIRE_REAL("ai-small");
  auto masked = read_file(kReal / "ai-small" / "maskraster.ai");
  ASSERT_TRUE(masked) << masked.error();
  ASSERT_EQ(layer_art(masked->document).size(), 1u);
  EXPECT_TRUE(std::holds_alternative<nk::Path>(layer_art(masked->document)[0]->kind));
  auto visible = read_file(kReal / "ai-small" / "visraster.ai");
  ASSERT_TRUE(visible) << visible.error();
  ASSERT_EQ(layer_art(visible->document).size(), 2u);
  EXPECT_TRUE(std::holds_alternative<nk::Image>(layer_art(visible->document)[1]->kind));
}

TEST(AiRealFiles, RealFilesWithPictureDataInEditingDataComeIn) {
  REQUIRE_REAL("ai");
  for (const char* file : {"avik-bm.ai", "abhi-watch.ai", "zsq-concept.ai"}) {
    SCOPED_TRACE(file);
    auto doc = read_file(kReal / "ai" / file);
    EXPECT_TRUE(doc) << doc.error();
  }
}

// A compound clipping path in a group inside a clip group clips the clip group, whether it comes
// after the art or before it.
TEST(AiRealFiles, AClipInAGroupClipsTheClipGroup) {
  REQUIRE_REAL("ai-small");
  for (const char* file : {"clip_after_grouped.ai", "clip_first_grouped.ai", "clip_after.ai"}) {
    SCOPED_TRACE(file);
    auto doc = read_file(kReal / "ai-small" / file);
    ASSERT_TRUE(doc) << doc.error();
    const auto& art = layer_art(doc->document);
    ASSERT_EQ(art.size(), 1u);
    const auto* g = std::get_if<nk::Group>(&art[0]->kind);
    ASSERT_TRUE(g);
    EXPECT_TRUE(g->clip);
    ASSERT_EQ(g->children.size(), 2u);
    const auto b = art[0]->visual_bounds();
    ASSERT_TRUE(b);
    EXPECT_NEAR(b->x0, 30, 1e-6);
    EXPECT_NEAR(b->y0, 30, 1e-6);
    EXPECT_NEAR(b->x1, 70, 1e-6);
    EXPECT_NEAR(b->y1, 70, 1e-6);
  }
}

// Art written on `%_` lines after an object's `XW` is editing data: it isn't drawn.
TEST(AiRealFiles, EditingDataIsNotDrawn) {
  REQUIRE_REAL("ai-small");
  auto doc = read_file(kReal / "ai-small" / "painted_editing.ai");
  ASSERT_TRUE(doc) << doc.error();
  const auto& art = layer_art(doc->document);
  ASSERT_EQ(art.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<nk::Path>(art[0]->kind));
}

// The document's bleed comes in with its artboards.
TEST(AiRealFiles, TheBleedComesIn) {
  const std::string data =
      "%!PS-Adobe-3.0\n%AI5_FileFormat 14.0\n%AI3_Cropmarks: 0 -100 100 0\n%%EndSetup\n"
      "%_/Document :\n%_8.5 /Real (BleedTopValue) ,\n%_4 /Real (BleedBottomValue) ,\n%_2 /Real (BleedLeftValue) ,\n"
      "%_1.25 /Real (BleedRightValue) ,\n%_;\n%AI5_BeginLayer\n1 1 1 1 0 0 0 0 0 0 Lb\n(Layer 1) Ln\n"
      "0 0 m 100 0 l 100 -100 l f\nLB\n%%PageTrailer\n";
  auto doc = tindrel_eps::import::ai::import_ai(ai_test::bytes_of(data));
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->document.bleed, (std::array<double, 4>{8.5, 4, 2, 1.25}));
  auto plain = tindrel_eps::import::ai::import_ai(ai_test::bytes_of(
      "%!PS-Adobe-3.0\n%AI3_Cropmarks: 0 -100 100 0\n%AI5_BeginLayer\n0 0 m 100 0 l 100 -100 l f\nLB\n"));
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->document.bleed, (std::array<double, 4>{0, 0, 0, 0}));
}

}  // namespace

namespace {

// Private data of two point texts on a 200 x 100 artboard, their stories given.
std::string two_texts(const std::string& first, const std::string& second, const std::string& font) {
  using namespace ai_test;
  auto run = [](int f) { return "<< /1 3 /0 << /0 << /6 << /0 " + std::to_string(f) + " /1 10 >> >> >> >>"; };
  const std::string doc = text_document({point_story(first, 0, run(0)), point_story(second, 1, run(0))},
                                        {point_frame("1 0 0 1 8111.5 8181.5"), point_frame("1 0 0 1 8111.5 8201.5")},
                                        "<< /1 12 >>", "[<< /0 << /0 << /0 (" + font + ") >> >> >>]");
  return "%!PS-Adobe-3.0\n%AI3_Cropmarks: 0 0 200 100\n%AI3_TemplateBox: 100 50 100 50\n" + text_block(doc) +
         "%AI5_BeginLayer\n1 1 1 1 0 0 0 0 0 0 Lb\n/AI11Text : 0 /FrameIndex , 0 /StoryIndex , ;\n"
         "/AI11Text : 0 /FrameIndex , 1 /StoryIndex , ;\nLB\n";
}

// One area story of two lines in a frame 100 wide and `height` high, its composed lines at the
// offsets `first` and `second` below the frame's top.
std::string area_text(double height, double first, double second) {
  using namespace ai_test;
  const std::string n = tl::num::plain(8181.5 - height);
  const std::string frame = "<< /0 << /1 << /0 [8111.5 8181.5 8111.5 8181.5 8211.5 8181.5 8211.5 8181.5 "
                            "8211.5 8181.5 8211.5 8181.5 8211.5 " + n + " 8211.5 " + n + " 8211.5 " + n + " 8211.5 " + n +
                            " 8111.5 " + n + " 8111.5 " + n + " 8111.5 " + n + " 8111.5 " + n +
                            " 8111.5 8181.5 8111.5 8181.5] >> /2 << /0 1 >> >> >>";
  const std::string story = point_story("One\rTwo", 0, "<< /1 8 /0 << /0 << /6 << /0 0 /1 10 >> >> >> >>",
                                        line_at(0, first) + " " + line_at(0, second));
  return "%!PS-Adobe-3.0\n%AI3_Cropmarks: 0 0 200 100\n%AI3_TemplateBox: 100 50 100 50\n" +
         text_block(text_document({story}, {frame})) +
         "%AI5_BeginLayer\n1 1 1 1 0 0 0 0 0 0 Lb\n/AI11Text : 0 /FrameIndex , 0 /StoryIndex , ;\nLB\n";
}

// Three point texts and a square: the transparency of each comes from the `Xy` lines around them.
std::string transparent_texts() {
  using namespace ai_test;
  auto run = [](int f) { return "<< /1 3 /0 << /0 << /6 << /0 " + std::to_string(f) + " /1 10 >> >> >> >>"; };
  const std::string doc =
      text_document({point_story("One", 0, run(0)), point_story("Two", 1, run(0)), point_story("Six", 2, run(0))},
                    {point_frame("1 0 0 1 8111.5 8181.5"), point_frame("1 0 0 1 8111.5 8201.5"),
                     point_frame("1 0 0 1 8111.5 8221.5")},
                    "<< /1 12 >>", "[<< /0 << /0 << /0 (MyriadPro-Regular) >> >> >>]");
  return "%!PS-Adobe-3.0\n%AI3_Cropmarks: 0 0 200 100\n%AI3_TemplateBox: 100 50 100 50\n" + text_block(doc) +
         "%AI5_BeginLayer\n1 1 1 1 0 0 0 0 0 0 Lb\n(Layer 1) Ln\n0 0.6 0 0 0 Xy\n"
         // drawn in the transparency in force
         "/AI11Text : 0 /FrameIndex , 0 /StoryIndex , ;\n"
         // its confining path's art sets the transparency back: it and the square after it are opaque
         "/AI11Text : 0 /FrameIndex , 1 /StoryIndex , /Art : X= 0 1 0 0 0 Xy 0 0 m 10 0 L n X+ ; /ConfiningPath , ;\n"
         "10 -10 m 90 -10 l 90 -90 l f\n"
         // an `Xy` right after a text object is its own
         "/AI11Text : 0 /FrameIndex , 2 /StoryIndex , ;\n3 0.5 0 0 0 Xy\nLB\n";
}

// A text object with an effect as Illustrator writes it: its drawn look (a square standing for a
// glow picture, and the look's own copy of the type), then the text's record on `%_` lines.
std::string text_with_a_look() {
  using namespace ai_test;
  auto run = [](int f) { return "<< /1 3 /0 << /0 << /6 << /0 " + std::to_string(f) + " /1 10 >> >> >> >>"; };
  const std::string doc = text_document({point_story("One", 0, run(0)), point_story("One", 1, run(0))},
                                        {point_frame("1 0 0 1 8111.5 8181.5"), point_frame("1 0 0 1 8111.5 8181.5")},
                                        "<< /1 12 >>", "[<< /0 << /0 << /0 (MyriadPro-Regular) >> >> >>]");
  return "%!PS-Adobe-3.0\n%AI3_Cropmarks: 0 0 200 100\n%AI3_TemplateBox: 100 50 100 50\n" + text_block(doc) +
         "%AI5_BeginLayer\n1 1 1 1 0 0 0 0 0 0 Lb\n(Layer 1) Ln\n"
         "u\n10 -10 m 90 -10 l 90 -90 l f\nu\n/AI11Text : 1 /FreeUndo , 0 /FrameIndex , 1 /StoryIndex , ;\n9 () XW\nU\n"
         "9 () XW\nU\n0 0.8 0 0 0 Xy\n6 () XW\n"
         "%_/AI11Text :\n%_0 /FreeUndo ,\n%_0 /FrameIndex ,\n%_0 /StoryIndex ,\n%_;\n%_\n1 (Anon 1) XW\nLB\n";
}

const tindrel_doc::TextObject* first_text(const tindrel_doc::node::Children& nodes) {
  for (const auto& n : nodes) {
    if (const auto* t = std::get_if<nk::Type>(&n->kind)) return &*t->text;
    if (const auto* kids = tindrel_doc::node::children_of(n->kind))
      if (const auto* t = first_text(*kids)) return t;
  }
  return nullptr;
}

}  // namespace

// A story of nothing but blanks draws nothing: no note says a text object was left out.
TEST(AiRealFiles, BlankStoriesAreNoLeftOutText) {
  auto doc = tindrel_eps::import::ai::import_ai(ai_test::bytes_of(two_texts("Hi", "  ", "MyriadPro-Regular")));
  ASSERT_TRUE(doc) << doc.error();
  for (const auto& w : doc->warnings) EXPECT_EQ(w.find("left out"), std::string::npos) << w;
}

// A missing face whose style is part of the font's name is named with it.
TEST(AiRealFiles, AMissingFontIsNamedWhole) {
  if (tindrel_text::fontdb::match_family(tindrel_text::fontdb::shared(), "Arial"))
    GTEST_SKIP() << "Arial is installed here";
  auto doc = tindrel_eps::import::ai::import_ai(ai_test::bytes_of(two_texts("Hi", "Ho", "Arial-Black")));
  ASSERT_TRUE(doc) << doc.error();
  ASSERT_FALSE(doc->warnings.empty());
  EXPECT_EQ(doc->warnings.back(), std::string(tindrel_eps::import::ai::kMissingFontsNote) + "Arial Black");
  // A real file.
  REQUIRE_REAL("ai");
  auto sailboat = read_file(kReal / "ai" / "cliprz-logo.ai");
  ASSERT_TRUE(sailboat) << sailboat.error();
  EXPECT_NE(std::find(sailboat->warnings.begin(), sailboat->warnings.end(),
                      std::string(tindrel_eps::import::ai::kMissingFontsNote) + "Arial Black"),
            sailboat->warnings.end());
}

// Illustrator's text keeps the font the file names and draws in the installed metric clone of a
// standard font; a clone of another design than the font's own says which face it is set in.
TEST(AiRealFiles, TextKeepsTheFilesFontName) {
  auto& db = tindrel_text::fontdb::shared();
  for (const char* clone : {"Nimbus Roman", "Nimbus Sans"})
    if (!tindrel_text::fontdb::match_family(db, clone)) GTEST_SKIP() << clone << " isn't installed";
  for (const char* own : {"Arial", "Times New Roman"})
    if (tindrel_text::fontdb::match_family(db, own)) GTEST_SKIP() << own << " is installed here";
  struct Row {
    const char* font;
    const char* family;  // kept on the text
    const char* style;
    const char* drawn;  // the face's family, "" with the default family
    const char* note;   // "" with none
  };
  const std::string missing(tindrel_eps::import::ai::kMissingFontsNote);
  const Row rows[] = {
      {"Helvetica-Bold", "Helvetica", "Bold", "Nimbus Sans", ""},
      {"Times-Roman", "Times", "Regular", "Nimbus Roman", ""},
      {"ArialMT", "Arial", "Regular", "Nimbus Sans", "the font Arial isn't installed: its text is set in Nimbus Sans"},
      {"TimesNewRomanPS-BoldMT", "Times New Roman", "Bold", "Nimbus Roman",
       "the font Times New Roman isn't installed: its text is set in Nimbus Roman"},
      {"AbCDEF+Arial", "Ab CDEF+Arial", "Regular", "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.font);
    auto doc = tindrel_eps::import::ai::import_ai(ai_test::bytes_of(two_texts("Hi", "Ho", r.font)));
    ASSERT_TRUE(doc) << doc.error();
    const auto* t = first_text(layer_art(doc->document));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->runs.at(0).style.font_family, r.family);
    EXPECT_EQ(t->runs.at(0).style.font_style, r.style);
    const auto face = tindrel_text::fontdb::resolve_face(db, r.family, r.style);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->family, *r.drawn ? r.drawn : std::string(tindrel_text::fontdb::kDefaultFamily));
    std::vector<std::string> notes;
    if (!*r.drawn) notes.push_back(missing + r.family);
    if (*r.note) notes.push_back(r.note);
    std::vector<std::string> font_notes;
    for (const auto& w : doc->warnings)
      if (w.find("font") != std::string::npos) font_notes.push_back(w);
    EXPECT_EQ(font_notes, notes);
  }
}

// Real files that were refused: symbol instances written with their expanded art as the alternate
// content, the registration colour (`XZ`) and `An` between paths.
TEST(AiRealFiles, SymbolsTheRegistrationColourAndAnComeIn) {
  REQUIRE_REAL("ai");
  for (const char* file : {"CHECHE513_nanadesign-logo.ai", "CHECHE513_nanadesign-logo_final.ai",
                           "Biji-Biji-Initiative_mereka-brand-biji-biji-logo.ai", "LDResearch_marketing-materials-logo.ai"}) {
    SCOPED_TRACE(file);
    auto doc = read_file(kReal / "ai" / file);
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_TRUE(doc->document.visual_bounds());
  }
}

// CorelDRAW's export: its private data is a plain piece and a piece written in hex over Flate, in a
// file whose stream lengths and table offsets are off; its four circles are filled with the
// gradient whose stops end their lines ("… 1 50 100%_Bs").
TEST(AiRealFiles, CorelDrawsExportComesInWithItsGradient) {
  REQUIRE_REAL("ai");
  auto doc = read_file(kReal / "ai" / "Bre-Works_Dreamy-Design-logo.ai");
  ASSERT_TRUE(doc) << doc.error();
  std::size_t filled = 0;
  std::function<void(const tindrel_doc::node::Children&)> walk = [&](const tindrel_doc::node::Children& nodes) {
    for (const auto& n : nodes) {
      if (const auto* g = fill_gradient(*n); g && g->gradient.stops.size() == 2) {
        ++filled;
        EXPECT_EQ(g->gradient.stops[1].color, tindrel_color::Color::cmyk(0.62f, 0.51f, 0, 0));
      }
      if (const auto* kids = tindrel_doc::node::children_of(n->kind)) walk(*kids);
    }
  };
  for (const auto& layer : doc->document.layers) walk(std::get<nk::Layer>(layer->kind).children);
  EXPECT_EQ(filled, 4u);
  EXPECT_EQ(std::count(doc->warnings.begin(), doc->warnings.end(),
                       "gradient “GradientFill 1” isn't defined in the file: a plain colour stands in for it"),
            0);
}

// Symbol instances outside versioned content come in as the art each instance holds (the star of
// the first, 68.36 x 36.65 pt, there); pattern definitions with type in them (Illustrator's pattern
// editor data) are defined without it, so the fills that name them are patterns.
TEST(AiRealFiles, SymbolInstancesAndPatternsWithTypeComeIn) {
  REQUIRE_REAL("ai");
  auto hero = read_file(kReal / "ai" / "bytewax_design-bytewax_hero_image.ai");
  ASSERT_TRUE(hero) << hero.error();
  for (const auto& w : hero->warnings) EXPECT_EQ(w.find("symbol"), std::string::npos) << w;
  std::size_t stars = 0;
  std::function<void(const tindrel_doc::node::Children&)> walk = [&](const tindrel_doc::node::Children& nodes) {
    for (const auto& n : nodes) {
      if (std::holds_alternative<nk::Path>(n->kind))
        if (const auto b = n->geometric_bounds();
            b && std::fabs(b->x1 - b->x0 - 68.3625) < 0.01 && std::fabs(b->y1 - b->y0 - 36.6511) < 0.01)
          ++stars;
      if (const auto* kids = tindrel_doc::node::children_of(n->kind)) walk(*kids);
    }
  };
  for (const auto& layer : hero->document.layers) walk(std::get<nk::Layer>(layer->kind).children);
  EXPECT_GE(stars, 1u);

  auto cute = read_file(kReal / "ai" / "madjesse_illustrator-cute-characters.ai");
  ASSERT_TRUE(cute) << cute.error();
  EXPECT_EQ(cute->document.patterns.size(), 4u);
  EXPECT_NE(std::find(cute->warnings.begin(), cute->warnings.end(), "type in a pattern isn't drawn in its fills"),
            cute->warnings.end());
  for (const auto& w : cute->warnings) EXPECT_EQ(w.find("isn't defined"), std::string::npos) << w;
}

namespace {

void solid_fills(const tindrel_doc::node::Children& nodes, std::vector<tindrel_color::Color>& out) {
  for (const auto& n : nodes) {
    if (n->appearance)
      for (const auto& item : n->appearance->items)
        if (const auto* f = std::get_if<tindrel_doc::FillLayer>(&item))
          if (const auto* s = std::get_if<tindrel_color::SolidPaint>(&f->paint)) out.push_back(s->color);
    if (const auto* kids = tindrel_doc::node::children_of(n->kind)) solid_fills(*kids, out);
  }
}

}  // namespace

// Illustrator EPS files read from their data keep the CMYK their PostScript prints (an RGB document
// too, whose colours are written in both): the document's fills and the exported page are CMYK.
TEST(AiRealFiles, IllustratorEpsFilesKeepTheirCmyk) {
  REQUIRE_REAL("eps");
  using tindrel_color::Color;
  struct Case {
    const char* file;
    Color fill;  // one fill of the file, as its PostScript sets it
  } cases[] = {
      {"bytewax_design-logo_white-background.eps", Color::cmyk(0.003723201341927f, 0.306126475334168f, 0.926268398761749f, 0)},
      {"Reddhead-devs_Assets-logo.eps", Color::cmyk(0.824124f, 0.689113f, 0.575067f, 0.659205f)},
      {"Sawaiz_spsFlyer-spsLogoWhite.eps", Color::cmyk(0.6f, 0.05f, 0.95f, 0)},
      {"sixtatami_storkwerk2014-logo.eps", Color::cmyk(0, 0, 0, 0.399994f)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto doc = tindrel_eps::import::import_eps(test_files::read_bytes((kReal / "eps" / c.file).string()));
    ASSERT_TRUE(doc) << doc.error();
    ASSERT_FALSE(doc->preview_only);
    std::vector<Color> fills;
    solid_fills(doc->document.layers, fills);
    ASSERT_FALSE(fills.empty());
    for (const auto& f : fills) EXPECT_NE(f.model, tindrel_color::ColorModel::Rgb);
    EXPECT_NE(std::find(fills.begin(), fills.end(), c.fill), fills.end());
    tindrel_pdf::exporting::ExportSettings settings;
    settings.compress = false;
    auto pdf = tindrel_pdf::exporting::export_pdf(doc->document, settings);
    ASSERT_TRUE(pdf);
    const std::string text(pdf->begin(), pdf->end());
    EXPECT_NE(text.find(" k\n"), std::string::npos);
    EXPECT_EQ(text.find(" rg\n"), std::string::npos);
  }
}

// Area text keeps the lines Illustrator composed in its frame, their first baseline where
// Illustrator put it (the file's composed lines say where; the font's ascent would set it lower).
TEST(AiRealFiles, AreaTextKeepsItsComposedLines) {
  auto doc = tindrel_eps::import::ai::import_ai(ai_test::bytes_of(area_text(20, 7, 19)));
  ASSERT_TRUE(doc) << doc.error();
  const auto* t = first_text(doc->document.layers);
  ASSERT_TRUE(t);
  const auto laid = tindrel_text::layout::layout_text(tindrel_text::fontdb::shared(), *t);
  EXPECT_FALSE(laid.overflow);
  ASSERT_EQ(laid.lines.size(), 2u);
  const auto frame = tindrel_geom::path::path_data_bounds(std::get<tindrel_doc::text_kind::Area>(t->kind).frame);
  ASSERT_TRUE(frame);
  EXPECT_NEAR(laid.lines[0].baseline - frame->y0, 7, 1e-6);
  EXPECT_NEAR(laid.lines[1].baseline - frame->y0, 19, 1e-6);
  // A frame whose composed line lies past its bottom isn't grown to it.
  auto past = tindrel_eps::import::ai::import_ai(ai_test::bytes_of(area_text(20, 7, 31)));
  ASSERT_TRUE(past) << past.error();
  const auto* p = first_text(past->document.layers);
  ASSERT_TRUE(p);
  const auto kept = tindrel_geom::path::path_data_bounds(std::get<tindrel_doc::text_kind::Area>(p->kind).frame);
  ASSERT_TRUE(kept);
  EXPECT_NEAR(kept->y1 - kept->y0, 20, 1e-6);
}

// The brand guidelines' area text: lines such as "Honeycomb pattern" and the last of a paragraph
// were left out of their frames.
TEST(AiRealFiles, TheBrandGuidelinesKeepEveryLine) {
  REQUIRE_REAL("ai");
  auto doc = read_file(kReal / "ai" / "bytewax_design-brand-guidelines_editable.ai");
  ASSERT_TRUE(doc) << doc.error();
  std::size_t areas = 0;
  std::function<void(const tindrel_doc::node::Children&)> walk = [&](const tindrel_doc::node::Children& nodes) {
    for (const auto& n : nodes) {
      if (const auto* ty = std::get_if<nk::Type>(&n->kind))
        if (std::holds_alternative<tindrel_doc::text_kind::Area>(ty->text->kind)) {
          ++areas;
          const auto laid = tindrel_text::layout::layout_text(tindrel_text::fontdb::shared(), *ty->text);
          EXPECT_FALSE(laid.overflow) << tindrel_doc::text::runs_plain_text(*ty->text);
        }
      if (const auto* kids = tindrel_doc::node::children_of(n->kind)) walk(*kids);
    }
  };
  walk(doc->document.layers);
  EXPECT_GT(areas, 20u);
}

// A text object keeps the transparency it is written with, and an `Xy` inside a record is as much
// the transparency in force as one outside: Illustrator draws the art after it in that.
TEST(AiRealFiles, TextAndTheArtAfterItKeepTheirTransparency) {
  auto doc = tindrel_eps::import::ai::import_ai(ai_test::bytes_of(transparent_texts()));
  ASSERT_TRUE(doc) << doc.error();
  const auto& art = layer_art(doc->document);
  ASSERT_EQ(art.size(), 4u);
  struct Row {
    float opacity;
    tindrel_doc::BlendMode blend;
  } rows[] = {{0.6f, tindrel_doc::BlendMode::Normal},
              {1.0f, tindrel_doc::BlendMode::Normal},
              {1.0f, tindrel_doc::BlendMode::Normal},
              {0.5f, tindrel_doc::BlendMode::Overlay}};
  for (std::size_t i = 0; i < art.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::holds_alternative<nk::Type>(art[i]->kind), i != 2);
    EXPECT_FLOAT_EQ(art[i]->opacity, rows[i].opacity);
    EXPECT_EQ(art[i]->blend, rows[i].blend);
  }
}

// Real files: the grey captions of the first are black type at 60% (#666666 on Illustrator's page);
// the second's body text is at 72% and its coloured swatches and headings are opaque.
TEST(AiRealFiles, RealTextAndSwatchesKeepTheirTransparency) {
  REQUIRE_REAL("ai");
  struct Row {
    const char* file;
    const char* starts;  // a text object's first letters, or a path's name
    float opacity;
  } rows[] = {
      {"RhymeTek_Brand-design.ai", "Menlo Regular", 0.6f},
      {"RhymeTek_Brand-design.ai", "Nexa Bold", 0.6f},
      {"RhymeTek_Brand-design.ai", "#DA2E75", 0.6f},
      {"bytewax_design-brand-guidelines_editable.ai", "Use colors from this palette", 0.72f},
      {"bytewax_design-brand-guidelines_editable.ai", "Secondary palette", 1.0f},
      {"bytewax_design-brand-guidelines_editable.ai", "Content space 11 ", 1.0f},
      {"bytewax_design-brand-guidelines_editable.ai", "Spacing", 1.0f},
  };
  std::map<std::string, tindrel_eps::import::ai::IllustratorImport> docs;
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.file) + ": " + r.starts);
    auto it = docs.find(r.file);
    if (it == docs.end()) it = docs.emplace(r.file, read_file(kReal / "ai" / r.file)).first;
    ASSERT_TRUE(it->second) << it->second.error();
    std::vector<float> found;
    std::function<void(const tindrel_doc::node::Children&)> walk = [&](const tindrel_doc::node::Children& nodes) {
      for (const auto& n : nodes) {
        if (const auto* t = std::get_if<nk::Type>(&n->kind)) {
          if (tindrel_doc::text::runs_plain_text(*t->text).starts_with(r.starts)) found.push_back(n->opacity);
        } else if (std::holds_alternative<nk::Path>(n->kind) && n->name == r.starts) {
          found.push_back(n->opacity);
        }
        if (const auto* kids = tindrel_doc::node::children_of(n->kind)) walk(*kids);
      }
    };
    walk(it->second->document.layers);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FLOAT_EQ(found[0], r.opacity);
  }
}

// The drawn look of a text object with an effect keeps its other art (the glow picture) around the
// text that takes the type's place, and its transparency on the group.
TEST(AiRealFiles, ATextObjectsDrawnLookKeepsItsEffect) {
  auto doc = tindrel_eps::import::ai::import_ai(ai_test::bytes_of(text_with_a_look()));
  ASSERT_TRUE(doc) << doc.error();
  const auto& art = layer_art(doc->document);
  ASSERT_EQ(art.size(), 1u);
  const auto* g = std::get_if<nk::Group>(&art[0]->kind);
  ASSERT_TRUE(g);
  EXPECT_FLOAT_EQ(art[0]->opacity, 0.8f);
  ASSERT_EQ(g->children.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<nk::Path>(g->children[0]->kind));
  const auto* inner = std::get_if<nk::Group>(&g->children[1]->kind);
  ASSERT_TRUE(inner);
  ASSERT_EQ(inner->children.size(), 1u);
  const auto* t = std::get_if<nk::Type>(&inner->children[0]->kind);
  ASSERT_TRUE(t);
  EXPECT_EQ(tindrel_doc::text::runs_plain_text(*t->text), "One");
  EXPECT_FLOAT_EQ(inner->children[0]->opacity, 1.0f);

  // A real file: the white "NG" and red "AIR" of its four dark badges glow (pictures in their looks).
  REQUIRE_REAL("ai");
  auto badges = read_file(kReal / "ai" / "AngularAir_identity-Logo.ai");
  ASSERT_TRUE(badges) << badges.error();
  std::size_t glowing = 0;
  std::function<void(const tindrel_doc::node::Children&)> walk = [&](const tindrel_doc::node::Children& nodes) {
    for (const auto& n : nodes) {
      if (const auto* group = std::get_if<nk::Group>(&n->kind)) {
        bool picture = false, type = false;
        for (const auto& c : group->children) {
          picture = picture || std::holds_alternative<nk::Image>(c->kind);
          if (const auto* kids = tindrel_doc::node::children_of(c->kind))
            for (const auto& k : *kids) type = type || std::holds_alternative<nk::Type>(k->kind);
        }
        if (picture && type) ++glowing;
      }
      if (const auto* kids = tindrel_doc::node::children_of(n->kind)) walk(*kids);
    }
  };
  walk(badges->document.layers);
  EXPECT_EQ(glowing, 8u);
}
