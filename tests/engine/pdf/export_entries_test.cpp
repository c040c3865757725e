// Document-level entries of exported files: page thumbnails, output intents and trapping, the
// AES-256 extension, layers as optional content and overprinting.
#include <gtest/gtest.h>

#include "engine/pdf/written_reader.hpp"
#include "export_checks.hpp"

namespace {

using namespace export_checks;
using tindrel_pdf::ErrorKind;
using tindrel_pdf::exporting::export_document;

// Going through iterators keeps zero bytes, so find can search the whole binary file and not just
// the part before the first zero.
std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

Document red_rect_doc() {
  Document doc = Document::make(200, 100);
  add(doc, rect(10, 20, 20, 120, 80, tindrel_color::SolidPaint{tindrel_color::Color::rgb(0.9f, 0.2f, 0.1f), {}, 1.0f}));
  return doc;
}

TEST(PdfExportThumbnails, SizesLevelsAndTheMissingPictures) {
  auto s = fixed_date();
  s.page_thumbnails = true;
  // No pictures: the note, and no thumbnail.
  const auto none = export_document(red_rect_doc(), s);
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_EQ(none->notes, std::vector<std::string>{"page thumbnails need the pages drawn, which weren't given: none are embedded"});
  EXPECT_EQ(text_of(none->bytes).find("/Thumb"), std::string::npos);
  // A picture the export must refuse: its size in pixels, and the number of bytes really supplied,
  // which may disagree with that size.
  struct Bad {
    std::uint32_t w, h;
    std::size_t bytes;
  };
  // Each entry breaks one rule alone. 107 x 1 has its full 321 bytes but is one pixel too wide, 0
  // x 10 has a matching empty buffer but no width, and 2 x 2 needs 12 bytes and gets 11.
  for (const auto& b : {Bad{107, 1, 107 * 3}, Bad{0, 10, 0}, Bad{2, 2, 11}}) {
    auto bad = s;
    bad.page_pictures = {{std::vector<std::uint8_t>(b.bytes, 100), b.w, b.h}};
    const auto r = export_document(red_rect_doc(), bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::BadSetting);
    EXPECT_EQ(r.error().text(), "invalid PDF setting: a page thumbnail must be RGB pixels, 1 to 106 a side (got " +
                                    tl::num::integer(std::uint64_t(b.w)) + " \u00D7 " + tl::num::integer(std::uint64_t(b.h)) + ")");
  }
  // Pure white, red and green pixels: RGB without a level, grey at the PDF/X levels.
  std::vector<std::uint8_t> px = {255, 255, 255, 255, 0, 0, 0, 255, 0};
  // The three pixels above come first in the buffer, so their grey or RGB values can be read at
  // its very start. The filler brings the total to 106 x 106 = 11236 pixels, the largest size
  // accepted.
  for (int i = 0; i < 106 * 106 - 3; ++i) px.insert(px.end(), {10, 20, 30});
  s.page_pictures = {{px, 106, 106}};
  s.compress = false;
  for (std::uint8_t level : {0, 2, 3, 4}) {
    SCOPED_TRACE(int(level));
    // Each level starts from a fresh copy, so the standard and version of one turn don't leak into
    // the next.
    auto at = s;
    at.standard = level;
    // The version has to suit the level: level 4 takes setting 3, levels 2 and 3 take setting 1,
    // and a plain file takes 4.
    at.pdf_version = level == 4 ? 3 : level ? 1 : 4;
    const auto r = export_document(red_rect_doc(), at);
    ASSERT_TRUE(r) << r.error().text();
    qpdf_check(r->bytes, "thumb");
    const std::string text = text_of(r->bytes);
    const bool grey = level >= 2;
    const auto dict = text.find(std::string("/Width 106/Height 106/ColorSpace/") + (grey ? "DeviceGray" : "DeviceRGB"));
    ASSERT_NE(dict, std::string::npos);
    // The page's /Thumb, found through the page tree.
    const auto parsed = tindrel_pdf::read_trailer_catalog(r->bytes);
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->pages.size(), 1u);
    // The entries of pages are keys into objects, so this reads the dictionary of the single page.
    // Searching the text alone would find a thumbnail picture even if no page pointed at it.
    const auto* thumb = tindrel_pdf::dict_get(parsed->objects.at(parsed->pages[0]).value, "Thumb");
    // The thumbnail has to be an indirect reference. Its object number is handed to qpdf below, so
    // a null pointer must stop the test here.
    ASSERT_TRUE(thumb && thumb->as<tindrel_pdf::value::Reference>());
    const auto path = write_temp(r->bytes, "thumb");
    // With filtered stream data qpdf prints the stream after undoing its filters, so the output is
    // the bare samples, one byte per pixel in grey and three in RGB.
    const auto shown = run("qpdf --show-object=" + tl::num::integer(std::uint64_t(thumb->as<tindrel_pdf::value::Reference>()->number)) +
                           " --filtered-stream-data '" + path + "'");
    ASSERT_TRUE(shown);
    if (grey) {
      // Guards the three indexed reads below; the remaining length isn't compared.
      ASSERT_GE(shown->size(), 3u);
      EXPECT_EQ(std::uint8_t((*shown)[0]), 255);
      // The greys are luma values: red gives 0.299 x 255 = 76.2, so 76, and green gives 0.587 x
      // 255 = 149.7, so 150. A plain average of the channels would give 85 for both.
      EXPECT_EQ(std::uint8_t((*shown)[1]), 76);
      EXPECT_EQ(std::uint8_t((*shown)[2]), 150);
    } else {
      // Nine bytes are the white, red and green pixels unchanged. A shorter output makes substr
      // return less, which fails the comparison without throwing.
      EXPECT_EQ(shown->substr(0, 9), std::string(px.begin(), px.begin() + 9));
    }
  }
}

// The final pass's note on missing thumbnails follows the writers' notes, not the driver's.
TEST(PdfExportThumbnails, MissingPicturesNotedAfterTheWriters) {
  // Four things each earn one note: a printing restriction without a password, editing data
  // without the native document, a shadow on a fill, and thumbnails without pictures. The whole
  // list is compared, so the order and the absence of further notes count as much as the wording.
  Document doc = Document::make(200, 100);
  tindrel_doc::Appearance a;
  tindrel_doc::FillLayer fill;
  fill.paint = tindrel_color::SolidPaint{tindrel_color::Color::rgb(0, 0, 0), {}, 1.0f};
  tindrel_doc::Effect shadow;
  shadow.id = "stylize.dropShadow";
  shadow.visible = true;
  fill.effects = {shadow};
  a.items.push_back(fill);
  add(doc, Node::path_with_appearance(10, tindrel_geom::path::rect_path({10, 10}, {50, 50}), a));
  auto s = fixed_date();
  s.page_thumbnails = true;
  s.preserve_editing = true;
  s.security.printing = 0;
  const auto r = export_document(doc, s);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->notes, (std::vector<std::string>{
                          "permissions need a password: without one they are not applied",
                          "Preserve editing needs the native document, which wasn't given: the PDF reopens as plain artwork",
                          "raster effects (shadows, glows, blur, feather) on fills are left out of the PDF",
                          "page thumbnails need the pages drawn, which weren't given: none are embedded"}));
}

TEST(PdfExportEntries, OutputIntentAndTrapping) {
  // One set of output settings and what it must lead to. The strings in present and absent are
  // searched for in the raw file, while notes must match the returned list exactly, so an empty
  // list means that no note may be given.
  struct Case {
    const char* name;
    std::uint8_t level;
    std::string intent, condition_id, condition, registry;
    bool trapped;
    std::vector<std::string> present, absent, notes;
  };
  const std::string cmyk = tindrel_color::cms::kGenericCmykName;
  // In a plain file either a profile or a condition identifier brings an output intent, and the
  // profile is embedded only when one is named. Trapped can be written without an intent, and an
  // untouched false leaves no entry, though false is spelled out beside a profile. The absent
  // "/Info(" has its bracket because the trailer's own /Info is followed by a reference, not a
  // string.
  const std::vector<Case> cases = {
      {"level0_intent", 0, cmyk, "", "", "", false,
       {"/OutputIntents[", "/S/GTS_PDFX/OutputConditionIdentifier", "/DestOutputProfile", "/Trapped/False"}, {}, {}},
      {"level0_condition_id", 0, "", "FOGRA39", "Coated", "http://www.color.org", true,
       {"/OutputIntents[", "/Trapped/True"}, {"/DestOutputProfile", "/Info("}, {}},
      {"level0_trapped_only", 0, "", "", "", "", true, {"/Trapped/True"}, {"/OutputIntents"}, {}},
      {"level0_nothing", 0, "", "", "", "", false, {}, {"/OutputIntents", "/Trapped"}, {}},
      {"level0_registry_alone", 0, "", "", "", "http://www.color.org", false, {}, {"/OutputIntents"},
       {"an output intent needs a profile or a condition identifier: the output condition and registry are left out"}},
      // At PDF/X levels the condition-and-registry note is never given.
      // The information dictionary starts with /Trapped, then the PDF/X identification.
      {"x4_registry", 4, "", "", "", "http://www.color.org", false, {"/OutputIntents[", "<</Trapped/False/GTS_PDFXVersion(PDF/X-4)/Creator"}, {}, {}},
      {"pdfa_condition_id", 1, "", "FOGRA39", "", "", false, {"/DefaultRGB[/ICCBased ", "/GTS_PDFA1"}, {"FOGRA39", "/GTS_PDFX", "/Trapped"},
       {"PDF/A files carry their own output intent: the output intent and Trapped entries are left out"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = fixed_date();
    s.compress = false;
    s.standard = c.level;
    s.pdf_version = c.level == 4 ? 3 : c.level == 1 ? 4 : 4;
    // An empty string stands for a setting that wasn't made, which is how the cases leave out
    // single entries.
    s.output.output_intent = c.intent;
    s.output.output_condition_id = c.condition_id;
    s.output.output_condition = c.condition;
    s.output.registry = c.registry;
    s.output.trapped = c.trapped;
    const auto r = export_document(red_rect_doc(), s);
    ASSERT_TRUE(r) << r.error().text();
    qpdf_check(r->bytes, std::string("intent_") + c.name);
    const std::string text = text_of(r->bytes);
    for (const auto& p : c.present) EXPECT_NE(text.find(p), std::string::npos) << p;
    for (const auto& p : c.absent) EXPECT_EQ(text.find(p), std::string::npos) << p;
    EXPECT_EQ(r->notes, c.notes);
  }
  // The entries in their order: identifier, condition, registry, info.
  auto s = fixed_date();
  s.compress = false;
  s.output.output_intent = cmyk;
  s.output.output_condition = "Coated";
  s.output.registry = "reg";
  // text_of copies the bytes while the temporary result is still alive, so the string may be used
  // after this statement.
  const std::string text = text_of(export_document(red_rect_doc(), s)->bytes);
  const auto at = text.find("/OutputConditionIdentifier");
  ASSERT_NE(at, std::string::npos);
  // "/OutputCondition" is also the beginning of "/OutputConditionIdentifier". Starting one byte
  // after the identifier keeps the search from finding that same key again.
  const auto cond = text.find("/OutputCondition", at + 1), reg = text.find("/RegistryName", at), info = text.find("/Info", at);
  ASSERT_NE(cond, std::string::npos);
  EXPECT_LT(cond, reg);
  EXPECT_LT(reg, info);
}

// The same two passwords are used at both version settings, so the version alone decides whether
// the catalog names the extension: setting 4, which is PDF 1.7, needs it and setting 5 must not
// have it.
TEST(PdfExportEntries, Aes256AtPdf17NamesTheExtension) {
  for (std::uint8_t version : {4, 5}) {
    SCOPED_TRACE(int(version));
    auto s = fixed_date();
    s.pdf_version = version;
    s.security.open_password = "open";
    s.security.permissions_password = "owner";
    const auto r = export_document(red_rect_doc(), s);
    ASSERT_TRUE(r) << r.error().text();
    // The file is encrypted, so qpdf needs the open password to check it.
    qpdf_check(r->bytes, "aes256", "open");
    // PDF encryption covers strings and streams but leaves names and numbers readable, so the
    // extension entry can be searched for in the raw bytes.
    const std::string text = text_of(r->bytes);
    // Comparing two truth values checks both directions: present at setting 4, absent at setting
    // 5.
    EXPECT_EQ(text.find("/Extensions<</ADBE<</BaseVersion/1.7/ExtensionLevel 8>>>>") != std::string::npos, version == 4);
  }
}

TEST(PdfExportEntries, LayersNestLockAndPrint) {
  using tindrel_doc::node::LayerColor;
  Document doc = Document::make(200, 100);
  // Emptying the list first makes Art the first layer, which the fixed object numbers expected
  // below depend on.
  doc.layers.clear();
  doc.layers.push_back(tindrel_doc::NodeRef::make(Node::layer(1, "Art", LayerColor::preset(0))));
  add(doc, rect(10, 20, 20, 120, 80, tindrel_color::SolidPaint{tindrel_color::Color::rgb(0.9f, 0.2f, 0.1f), {}, 1.0f}));
  // Two sublayers in Art, the first unnamed, the second hidden, locked and non-printing.
  Node first = Node::layer(20, "x", LayerColor::preset(1));
  // Without a name the layer must be exported under a made-up one; "x" was only needed to build
  // the node.
  first.name.reset();
  // Index 1000 lies far beyond Art's children and is still accepted. The two sublayers end up in
  // the order they were inserted, the unnamed one as object 5 and Notes as object 6.
  ASSERT_TRUE(doc.insert_node(1, 1000, std::move(first)));
  Node second = Node::layer(21, "Notes", LayerColor::preset(2));
  second.visible = false;
  second.locked = true;
  // Printing is a property of the layer kind and not of the node, and std::get would throw if the
  // node were of another kind.
  std::get<tindrel_doc::node::kind::Layer>(second.kind).printable = false;
  ASSERT_TRUE(doc.insert_node(1, 1000, std::move(second)));
  // Layer 21 must already be in the document for this call to find it. Being hidden and locked
  // doesn't stop insert_node from adding to it.
  ASSERT_TRUE(doc.insert_node(21, 0, rect(31, 0, 0, 50, 50, tindrel_color::SolidPaint{tindrel_color::Color::rgb(0, 0, 0), {}, 1.0f})));
  Node top = Node::layer(40, "y", LayerColor::preset(3));
  top.name.reset();
  doc.layers.push_back(tindrel_doc::NodeRef::make(std::move(top)));
  for (std::uint8_t level : {0, 4}) {
    SCOPED_TRACE(int(level));
    auto s = fixed_date();
    s.create_layers = true;
    s.standard = level;
    s.pdf_version = level ? 3 : 4;
    const auto r = export_document(doc, s);
    ASSERT_TRUE(r) << r.error().text();
    qpdf_check(r->bytes, "layer_tree");
    const std::string text = text_of(r->bytes);
    // Objects 4.. in list order: Art, its sublayers, the second top-level layer.
    EXPECT_NE(text.find("/Type/OCG/Name<417274>/Usage<</View<</ViewState/ON>>/Print<</PrintState/ON>>>>"), std::string::npos);
    EXPECT_NE(text.find("/Type/OCG/Name<4C617965722031>"), std::string::npos);  // "Layer 1" under Art
    EXPECT_NE(text.find("/Type/OCG/Name<4C617965722032>"), std::string::npos);  // "Layer 2" at the top
    // The two states come from separate flags: visible gives the view state and printable the
    // print state. Names are written as hex bytes, so "Notes" is 4E 6F 74 65 73.
    EXPECT_NE(text.find("/Type/OCG/Name<4E6F746573>/Usage<</View<</ViewState/OFF>>/Print<</PrintState/OFF>>>>"), std::string::npos);
    // Order lists the last layer first, the reverse of the document's lists: 7 before 4, and
    // inside Art's nested array 6 before 5. Object 6, Notes, is the only one that is off and
    // locked.
    std::string d = "/D<</Name(Layers)/Order[7 0 R 4 0 R [6 0 R 5 0 R]]/OFF[6 0 R]/Locked[6 0 R]";
    if (level == 0) d += "/AS[<</Event/Print/OCGs[4 0 R 5 0 R 6 0 R 7 0 R]/Category[/Print]>>]";
    // The closing brackets belong to the search: at level 4 they must follow Locked directly,
    // which proves that no /AS entry was written there.
    EXPECT_NE(text.find(d + ">>"), std::string::npos) << text.substr(text.find("/OCProperties"), 300);
  }
}

TEST(PdfExportEntries, OverprintModeAndWhiteKnockout) {
  // Builds an appearance with one opaque fill that asks for overprinting, so colour, knockout and
  // level are all that differ between the cases.
  auto overprinting = [](tindrel_color::Color c) {
    tindrel_doc::FillLayer f;
    f.paint = tindrel_color::SolidPaint{c, {}, 1.0f};
    f.overprint = true;
    tindrel_doc::Appearance a;
    a.items.push_back(f);
    return a;
  };
  struct Case {
    const char* name;
    tindrel_color::Color color;
    std::uint8_t white_knockout, level;
    bool overprints;
  };
  using tindrel_color::Color;
  // Knockout cancels overprinting for exact white only, whichever colour model states it: RGB 1 1
  // 1 and Lab 100 0 0 lose it, while a Lab component of 0.5 or 1% black keeps it. With knockout
  // off, white overprints like other colours.
  const Case cases[] = {
      {"white_knocked_out", Color::rgb(1, 1, 1), 1, 0, false},
      {"lab_white", Color::lab(100, 0, 0), 1, 0, false},
      {"lab_nearly_white", Color::lab(100, 0.5f, 0), 1, 0, true},
      {"cmyk_nearly_white", Color::cmyk(0, 0, 0, 0.01f), 1, 0, true},
      {"white_kept", Color::rgb(1, 1, 1), 0, 0, true},
      {"pdfa", Color::cmyk(0, 1, 0, 0), 0, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = Document::make(200, 100);
    doc.white_knockout = c.white_knockout;
    add(doc, Node::path_with_appearance(10, tindrel_geom::path::rect_path({20, 20}, {120, 80}), overprinting(c.color)));
    auto s = fixed_date();
    s.standard = c.level;
    const auto r = export_document(doc, s);
    ASSERT_TRUE(r) << r.error().text();
    qpdf_check(r->bytes, std::string("op_") + c.name);
    const std::string text = text_of(r->bytes);
    EXPECT_EQ(text.find("/op true/OP true") != std::string::npos, c.overprints);
    if (c.overprints) {
      // The level 1 file must carry overprint mode 0 and the others mode 1. The closing brackets
      // pin the mode as the last key of its dictionary.
      EXPECT_NE(text.find(c.level == 1 ? "/OPM 0>>" : "/OPM 1>>"), std::string::npos);
    }
  }
}

}  // namespace

namespace {

// A fill layer's opacity is written within 0 to 1; one that isn't a number is opaque.
TEST(PdfExportEntries, FillOpacitiesWithinZeroAndOne) {
  struct Case {
    float opacity;
    tindrel_doc::BlendMode blend;
    const char* state;  // the graphics state written, none when empty
  };
  // 1.7 is limited to 1, and full opacity writes no /ca, so that case uses Multiply to leave a
  // state that can be searched for. -0.5 becomes 0, and 0.25 is written as it is. The last case is
  // opaque and Normal, so it needs no state.
  const Case cases[] = {
      {1.7f, tindrel_doc::BlendMode::Multiply, "<</BM/Multiply>>"},
      {-0.5f, tindrel_doc::BlendMode::Normal, "<</ca 0>>"},
      {0.25f, tindrel_doc::BlendMode::Normal, "<</ca 0.25>>"},
      {std::nanf(""), tindrel_doc::BlendMode::Normal, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    tindrel_doc::FillLayer f;
    f.paint = tindrel_color::SolidPaint{tindrel_color::Color::rgb(1, 0, 0), {}, 1.0f};
    f.opacity = c.opacity;
    f.blend = c.blend;
    tindrel_doc::Appearance a;
    a.items.push_back(f);
    Document doc = Document::make(200, 100);
    add(doc, Node::path_with_appearance(10, tindrel_geom::path::rect_path({20, 20}, {120, 80}), a));
    const auto r = export_document(doc, fixed_date());
    ASSERT_TRUE(r) << r.error().text();
    const std::string text = text_of(r->bytes);
    if (*c.state) {
      EXPECT_NE(text.find(c.state), std::string::npos);
    }
    // These two hold for every case: neither a negative number nor a NaN may reach the file,
    // whatever else is written.
    EXPECT_EQ(text.find("/ca -"), std::string::npos);
    EXPECT_EQ(text.find("/ca nan"), std::string::npos);
    if (!*c.state) {
      // An opaque fill in Normal mode needs no graphics state, so the whole file must be without
      // the resource.
      EXPECT_EQ(text.find("/ExtGState"), std::string::npos);
    }
  }
}

}  // namespace
