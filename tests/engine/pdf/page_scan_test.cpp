/*
 * Checks the walk over a page's content that records marked sections, transparency group flags,
 * hidden forms and fonts, and then the import that sorts art into layers with such records. Pages
 * are written as object lists, so a test's references depend on the fixed numbering of the
 * builders. The scan tests open a page, read its optional-content table and scan it; the table and
 * the font inventory are shared between scans and can grow. The import tests go from bytes to a
 * document and look at layer names, child counts and notes. One test compares the font inventory
 * with the pdffonts tool.
 */
#include "engine/pdf/page_scan.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "engine/doc/text.hpp"
#include "engine/pdf/import.hpp"
#include "engine/pdf/open.hpp"
#include "fixtures.hpp"

namespace {

using namespace tindrel_pdf;
using namespace tindrel_pdf::import;

std::string stream(const std::string& dict, const std::string& data) { return pdf_test::stream_object(dict, data); }
// An object's number is its place in the list, counted from 1.
Bytes build(const std::vector<std::string>& objects) { return pdf_test::pdf_of_objects(objects); }

// One page (object 3, contents object 4) with these resources, then the extra objects from 5 on.
Bytes one_page(const std::string& content, const std::string& resources, const std::vector<std::string>& extra,
               const std::string& catalog_extra = "") {
  // The page carries its resources directly, which leaves object 5 for the first extra. Another
  // fixed object here would shift the references in the tests below.
  std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>",
                                   "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /Resources " +
                                       resources + " >>",
                                   stream("", content)};
  objs.insert(objs.end(), extra.begin(), extra.end());
  return build(objs);
}

// Keeps a document together with the state that a scan reads and extends: groups met in content
// are added to oc, and fonts are added to the inventory.
struct Opened {
  pdfi::DocumentRef doc;
  optional_content::OcTable oc;
  FontTable fonts;
  PageScan scan(bool all_visible = false, std::uint64_t limit = kScanOperationLimit) {
    return scan_page(*doc, 0, oc, all_visible, fonts, limit);
  }
};
Opened opened(const Bytes& pdf) {
  auto d = open_document(pdf, std::nullopt);
  EXPECT_TRUE(d.has_value());
  Opened o{*d, {}, {}};
  // The catalog's groups are read before a scan, so they take the first positions in the table and
  // groups found in content come after them.
  o.oc = optional_content::read_properties(*o.doc);
  return o;
}

// The bounding box is needed: a form without one isn't walked, as the Forms test shows.
std::string form(const std::string& content, const std::string& extra = "") {
  return stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] " + extra, content);
}

// Goes with kGroups placed as objects 5 and 6: On is at position 0 and visible, Off is at position
// 1 and hidden.
const std::string kOcProps = "/OCProperties << /OCGs [5 0 R 6 0 R] /D << /OFF [6 0 R] >> >>";
const std::string kGroups[] = {"<< /Type /OCG /Name (On) >>", "<< /Type /OCG /Name (Off) >>"};

TEST(PdfPageScan, TagHashIsFnv1a) {
  // No bytes are mixed in for an empty tag, so the result is the hash's start value.
  EXPECT_EQ(tag_hash(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(tag_hash("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(tag_hash("\xC3\xA9"), 0x0ac21707b7181e01ull);  // bytes above 0x7F taken unsigned
}

TEST(PdfPageScan, EmptyPage) {
  auto o = opened(one_page("", "<< >>", {}));
  const auto s = o.scan();
  EXPECT_TRUE(s.sections.empty());
  EXPECT_TRUE(s.group_flags.empty());
  EXPECT_FALSE(s.truncated);
  EXPECT_FALSE(s.hidden_form_seen);
}

// Sections in order with their groups: OCG, membership dictionary (its first group), inline /OC,
// a direct property dictionary (none), a tagged span naming no optional content (none).
TEST(PdfPageScan, SectionsAndTheirGroups) {
  auto o = opened(one_page("/OC /on BDC EMC /OC /md BDC EMC /X << /OC 6 0 R >> BDC EMC /OC /direct BDC EMC "
                         "/Span /span BDC EMC /Tag BMC EMC EMC",
                         "<< /Properties << /on 5 0 R /md 7 0 R /direct << /Type /OCG >> /span 8 0 R >> >>",
                         {kGroups[0], kGroups[1], "<< /Type /OCMD /OCGs [<< >> 6 0 R 5 0 R] >>", "<< /MCID 3 >>"},
                         kOcProps));
  const auto s = o.scan();
  // Positions 0 and 1 are objects 5 and 6. The list of /md begins with a direct dictionary, which
  // has no reference and is passed over, so 6 0 R counts as its first group. The X section gets
  // its group from the /OC key in its own properties, whatever its tag.
  const std::vector<MarkedSection> want = {{tag_hash("OC"), 0}, {tag_hash("OC"), 1}, {tag_hash("X"), 1},
                                           {tag_hash("OC"), std::nullopt}, {tag_hash("Span"), std::nullopt},
                                           {tag_hash("Tag"), std::nullopt}};
  EXPECT_EQ(s.sections, want);
  EXPECT_TRUE(s.visibility.empty());  // the extra EMC changed nothing
  // The group given directly under /direct must not have added a third entry.
  EXPECT_EQ(o.oc.groups.size(), 2u);
}

// Groups met only in content join the table, named by position when they have no name.
TEST(PdfPageScan, ContentGroupsJoinTheTable) {
  // Without /OCProperties the table starts empty, so the positions come from the content: /a is
  // met first and gets 0, /b gets 1.
  auto o = opened(one_page("/OC /a BDC EMC /OC /b BDC EMC /OC /a BDC EMC", "<< /Properties << /a 5 0 R /b 6 0 R >> >>",
                         {"<< /Type /OCG >>", "<< /Type /OCG /Name (B) >>"}));
  const auto s = o.scan();
  ASSERT_EQ(o.oc.groups.size(), 2u);
  EXPECT_EQ(o.oc.groups[0].name, "Layer 1");
  EXPECT_EQ(o.oc.groups[1].name, "B");
  // The third section names /a again and finds the existing entry.
  EXPECT_EQ(s.sections[2].group, std::optional<std::size_t>(0));
}

// One drawing of a form and what the scan should report: the number of sections on the page and in
// walked forms, the number of group flag entries, whether a form was hidden by its own tag, and
// the size of the font inventory.
struct FormCase {
  const char* what;
  std::string content;
  std::vector<std::string> extra;  // objects 7 on
  std::size_t sections, flags;
  bool hidden_form;
  std::size_t fonts;
};

TEST(PdfPageScan, Forms) {
  const std::string font = "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Inner >> >> >>";
  const std::string grouped = "/Group << /S /Transparency /I true >> ";
  // A form that isn't walked leaves no sections, flags or fonts behind. Under a hidden section the
  // one section counted is /off itself, and the form's own tag isn't evaluated, so no hidden form
  // is reported. In the last case /Fm has empty resources, so /Fn is looked up in those of the
  // page that draws it.
  const std::vector<FormCase> cases = {
      {"walked, with its group flags and fonts", "/Fm Do", {form("/T BMC EMC", grouped + font)}, 1, 1, false, 1},
      {"drawn twice, walked twice", "/Fm Do /Fm Do", {form("/T BMC EMC", grouped + font)}, 2, 2, false, 1},
      {"no bounding box", "/Fm Do", {stream("/Type /XObject /Subtype /Form " + grouped + font, "/T BMC EMC")}, 0, 0, false, 0},
      {"not a form", "/Fm Do", {stream("/Type /XObject /Subtype /PS /BBox [0 0 1 1] " + grouped, "/T BMC EMC")}, 0, 0, false, 0},
      {"hidden by its own group", "/Fm Do /T BMC EMC", {form("/T BMC EMC", "/OC 6 0 R " + grouped + font)}, 1, 0, true, 0},
      {"shown by its own group", "/Fm Do", {form("/T BMC EMC", "/OC 5 0 R " + grouped)}, 1, 1, false, 0},
      {"inside a hidden section: not looked at", "/OC /off BDC /Fm Do EMC", {form("/T BMC EMC", "/OC 6 0 R " + grouped)}, 1, 0, false, 0},
      {"hidden by a membership dictionary", "/Fm Do", {form("/T BMC EMC", "/OC << /OCGs [6 0 R] /P /AllOn >>")}, 0, 0, true, 0},
      {"found through the parent's resources", "/Fm Do", {form("/Fn Do", "/Resources << >>"), form("/T BMC EMC")}, 1, 0, false, 0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> extra = {kGroups[0], kGroups[1]};
    extra.insert(extra.end(), c.extra.begin(), c.extra.end());
    // Extras start with the two groups, which makes a case's first form object 7 and its second 8.
    auto o = opened(one_page(c.content, "<< /Properties << /off 6 0 R >> /XObject << /Fm 7 0 R /Fn 8 0 R >> >>", extra, kOcProps));
    const auto s = o.scan();
    EXPECT_EQ(s.sections.size(), c.sections) << c.what;
    EXPECT_EQ(s.group_flags.size(), c.flags) << c.what;
    EXPECT_EQ(s.hidden_form_seen, c.hidden_form) << c.what;
    EXPECT_EQ(o.fonts.size(), c.fonts) << c.what;
    // What a form or section pushes on the visibility stack has to be popped again by the end of
    // the page.
    EXPECT_TRUE(s.visibility.empty()) << c.what;
    if (c.flags > 0) {
      // The first flag comes from /I and the second from /K; the group here sets just /I.
      EXPECT_EQ(s.group_flags[0], (GroupFlags{true, false})) << c.what;
    }
  }
}

// With every group counting as on, only a membership policy that asks for groups off hides a form.
TEST(PdfPageScan, AllVisible) {
  // Object 7 is tied to the group that is off. Object 8 asks for a group to be off while its one
  // group is on.
  const std::vector<std::string> extra = {kGroups[0], kGroups[1], form("", "/OC 6 0 R"),
                                          form("", "/OC << /OCGs [5 0 R] /P /AnyOff >>")};
  auto o = opened(one_page("/Fm Do", "<< /XObject << /Fm 7 0 R >> >>", extra, kOcProps));
  EXPECT_TRUE(o.scan(false).hidden_form_seen);
  EXPECT_FALSE(o.scan(true).hidden_form_seen);
  // The separate query has to agree with the scan that uses the file's own visibility.
  EXPECT_TRUE(page_has_hidden_form(*o.doc, 0, o.oc));
  auto m = opened(one_page("/Fm Do", "<< /XObject << /Fm 8 0 R >> >>", extra, kOcProps));
  // Counting the groups as on can't satisfy /AnyOff, so this form stays hidden.
  EXPECT_TRUE(m.scan(true).hidden_form_seen);
}

// A form that draws itself is walked at depths 1 to 50, then the walk goes on; drawing itself twice
// runs into the operation budget.
TEST(PdfPageScan, SelfDrawingForm) {
  auto once = opened(one_page("/Fm Do /After BMC EMC", "<< /XObject << /Fm 5 0 R >> >>",
                            {form("/In BMC EMC /Fm Do", "/Group << /K true >> /Resources << /XObject << /Fm 5 0 R >> >>")}));
  auto s = once.scan();
  // 50 walks of the form give one /In section each, and the page's /After makes 51.
  ASSERT_EQ(s.sections.size(), 51u);
  EXPECT_EQ(s.sections.back().tag_hash, tag_hash("After"));
  EXPECT_EQ(s.group_flags.size(), 50u);
  EXPECT_EQ(s.group_flags[0], (GroupFlags{false, true}));
  EXPECT_FALSE(s.truncated);
  // Two drawings per level double the walks with depth, which 50 levels alone would not keep in
  // bounds. /In comes after both drawings, so the walk goes down first.
  auto twice = opened(one_page("/Fm Do /After BMC EMC", "<< /XObject << /Fm 5 0 R >> >>",
                             {form("/Fm Do /Fm Do /In BMC EMC", "/Group << >> /Resources << /XObject << /Fm 5 0 R >> >>")}));
  s = twice.scan(false, 100000);
  EXPECT_TRUE(s.truncated);
  // The list of flags has its own limit, which is reached before the operations run out.
  EXPECT_EQ(s.group_flags.size(), kScanGroupFlagLimit);
  EXPECT_TRUE(s.operation_count > 100000);
}

// The budget counts operations; an inline image is one, whatever its data holds.
TEST(PdfPageScan, OperationBudget) {
  // The six operations are q, cm, the image, Q, BMC and EMC. The image data contains the letters
  // EI, which must not end it early. The literal is split because \x01 followed by E would be read
  // as one longer hex escape.
  const std::string content = "q 1 0 0 1 0 0 cm BI /W 2 /H 1 /BPC 8 /CS /G ID \x01" "EI\x02 EI Q /A BMC EMC";
  for (const std::uint64_t limit : {6u, 4u}) {
    auto o = opened(one_page(content, "<< >>", {}));
    const auto s = o.scan(false, limit);
    // A limit equal to the count is enough and doesn't truncate. With 4 the walk ends after Q,
    // before the section starts.
    EXPECT_EQ(s.truncated, limit == 4) << limit;
    EXPECT_EQ(s.sections.size(), limit == 6 ? 1u : 0u) << limit;
  }
}

TEST(PdfPageScan, Visibility) {
  // Objects 3 and 4 are the groups. Objects 5 to 8 apply the four policies to both, 9 has an empty
  // list, 10 lists a group given directly, and 11 names one group without an array.
  auto o = opened(build({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
                       "<< /Type /OCG >>", "<< /Type /OCG >>",
                       "<< /Type /OCMD /OCGs [3 0 R 4 0 R] /P /AllOn >>", "<< /Type /OCMD /OCGs [3 0 R 4 0 R] /P /AnyOn >>",
                       "<< /Type /OCMD /OCGs [3 0 R 4 0 R] /P /AllOff >>", "<< /Type /OCMD /OCGs [3 0 R 4 0 R] /P /AnyOff >>",
                       "<< /Type /OCMD /OCGs [] /P /AllOff >>", "<< /Type /OCMD /OCGs [<< /Type /OCG >>] /P /AllOff >>",
                       "<< /Type /OCMD /OCGs 4 0 R /P /AllOff >>"}));
  struct Case {
    std::uint32_t object;
    bool by_ref;
    std::set<pdfi::ObjectId> off;
    bool on;
  };
  const std::set<pdfi::ObjectId> none, one = {{4, 0}}, both = {{3, 0}, {4, 0}};
  // AllOff over groups 3 and 4 is on when both are off and hidden when neither is. Object 10 has
  // the same policy but shows with nothing off: its direct group has no reference to look up, so
  // it counts as a dictionary without groups, which is visible.
  const std::vector<Case> cases = {
      {3, true, none, true}, {4, true, one, false}, {3, true, one, true},
      {5, true, none, true}, {5, true, one, false}, {6, true, one, true}, {6, true, both, false},
      {7, true, none, false}, {7, true, both, true}, {8, true, none, false}, {8, true, one, true},
      {9, true, both, true}, {10, true, none, true}, {11, true, one, true}, {11, true, none, false},
      {4, false, one, true},  // a group given directly reads as a membership dictionary without groups
  };
  for (const auto& c : cases) {
    // The scan is set up by hand with just the document and the set of groups that are off, which
    // is what this step needs.
    PageScan s;
    s.doc = o.doc.get();
    s.off_set = c.off;
    push_oc_visibility(s, pdfi::obj::object(*o.doc, {c.object, 0}), c.by_ref ? std::optional<pdfi::ObjectId>({c.object, 0}) : std::nullopt);
    ASSERT_EQ(s.visibility.size(), 1u);
    EXPECT_EQ(s.visibility.back(), c.on) << c.object << (c.by_ref ? " by reference" : " direct") << " off " << c.off.size();
    // Starting again below a hidden level: the pushed value has to be false even for content that
    // would be on by itself.
    s.visibility = {false};
    push_oc_visibility(s, pdfi::obj::object(*o.doc, {c.object, 0}), std::nullopt);
    EXPECT_FALSE(s.visibility.back()) << "inside a hidden section";
  }
}

TEST(PdfPageScan, FontInventory) {
  // A Type 3 font counts as embedded, since its glyphs are drawn by the PDF itself. A composite
  // font is judged by its descendant's descriptor. The /FontFile3 of /Inline is a plain dictionary
  // and not a stream, so it doesn't count, and a font without /BaseFont is left out.
  const std::string fonts =
      "<< /Font << /T3 << /Type /Font /Subtype /Type3 /BaseFont /Glyphs >>"
      " /T0 << /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+Mincho /DescendantFonts [<< /FontDescriptor << /FontFile2 6 0 R >> >>] >>"
      " /Inline << /Type /Font /Subtype /Type1 /BaseFont /Inline /FontDescriptor << /FontFile3 << >> >> >>"
      " /NoName << /Type /Font /Subtype /Type1 >>"
      " /Bytes << /Type /Font /Subtype /Type1 /BaseFont /Caf#E9 >>"
      " /Shared 5 0 R /Again 5 0 R >> >>";
  auto o = opened(one_page("", fonts, {"<< /Type /Font /Subtype /TrueType /BaseFont /Arial >>", stream("", "x")}));
  // The page has no content, so the fonts come from the resources and not from being used.
  o.scan();
  std::map<std::string, bool> got;
  for (const auto& [k, v] : o.fonts) got[v.name] = v.embedded;
  // The byte 0xE9 is not valid UTF-8 by itself and becomes U+FFFD, written here as its three
  // bytes.
  const std::map<std::string, bool> want = {{"Glyphs", true}, {"ABCDEF+Mincho", true}, {"Inline", false},
                                            {"Caf\xEF\xBF\xBD", false}, {"Arial", false}};
  EXPECT_EQ(got, want);
  // Checked apart from the map, which would hide two entries of the same name. /Shared and /Again
  // point to one object and make one entry.
  EXPECT_EQ(o.fonts.size(), 5u);
  const auto before = o.fonts;
  o.scan();
  // A second scan meets the same fonts and must not list them twice.
  EXPECT_EQ(o.fonts.size(), before.size());
}

namespace nd = tindrel_doc::node;

// The node has to be of a kind with children, because the result of children_of is dereferenced
// unchecked.
const nd::Children& kids(const tindrel_doc::NodeRef& layer) { return *nd::children_of(layer->kind); }
std::vector<std::string> layer_names(const tindrel_doc::Document& d) {
  std::vector<std::string> out;
  for (const auto& l : d.layers) out.push_back(l->name.value_or(""));
  return out;
}
bool has_note(const ImportResult& r, const std::string& note) {
  return std::find(r.notes.begin(), r.notes.end(), note) != r.notes.end();
}

// Layers made by hand: a membership dictionary's section goes to its first group's layer, a section
// naming its group inline to that group's, and a form drawn twice in a section puts both copies there.
TEST(PdfImportScan, LayersFromTheSectionsGroups) {
  const auto pdf = one_page("0 0 0 rg 0 0 5 5 re f /OC /md BDC 0 1 0 rg 10 0 5 5 re f EMC "
                            "/X << /OC 5 0 R >> BDC 1 0 0 rg 20 0 5 5 re f EMC /OC /a BDC /Fm Do /Fm Do EMC",
                            "<< /Properties << /a 5 0 R /md 7 0 R >> /XObject << /Fm 8 0 R >> >>",
                            {"<< /Type /OCG /Name (A) >>", "<< /Type /OCG /Name (B) >>",
                             "<< /Type /OCMD /OCGs [6 0 R 5 0 R] /P /AnyOn >>", form("0 0 1 rg 1 1 5 5 re f")},
                            "/OCProperties << /OCGs [5 0 R 6 0 R] /D << /Order [5 0 R 6 0 R] >> >>");
  const auto r = import_pages(pdf, {});
  ASSERT_TRUE(r) << r.error().text();
  // Layers come in the order in which their art starts on the page, although /Order lists A before
  // B. The untagged square makes Page 1, and /md names B first.
  EXPECT_EQ(layer_names(r->document), (std::vector<std::string>{"Page 1", "B", "A"}));
  EXPECT_EQ(kids(r->document.layers[0]).size(), 1u);
  EXPECT_EQ(kids(r->document.layers[1]).size(), 1u);
  // A holds the red square and the two copies of the form.
  EXPECT_EQ(kids(r->document.layers[2]).size(), 3u);
  EXPECT_TRUE(r->notes.empty());
}

// A form that draws itself: the walk follows it 50 deep, the interpreter draws it once, so the
// page's next section no longer matches: its art goes to the page's layer, or with hidden layers
// read (and a group that doesn't print) to the page's unsorted layer, which shows but doesn't print.
TEST(PdfImportScan, SectionsOutOfStep) {
  // The walk records 50 /Lay sections before /b, but the interpreter reaches /b as its second
  // section, where the record still says /Lay. The first /Lay does match, so layer A gets its
  // square.
  const auto pdf = one_page("/Fm Do /OC /b BDC 1 0 0 rg 20 0 5 5 re f EMC",
                            "<< /Properties << /b 6 0 R >> /XObject << /Fm 7 0 R >> >>",
                            {"<< /Type /OCG /Name (A) /Usage << /Print << /PrintState /OFF >> >> >>",
                             "<< /Type /OCG /Name (B) >>",
                             form("/Lay << /OC 5 0 R >> BDC 0 0 1 rg 1 1 5 5 re f EMC /Fm Do",
                                  "/Resources << /XObject << /Fm 7 0 R >> >>")},
                            "/OCProperties << /OCGs [5 0 R 6 0 R] /D << /Order [5 0 R 6 0 R] >> >>");
  auto r = import_pages(pdf, {});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(layer_names(r->document), (std::vector<std::string>{"A", "Page 1"}));
  EXPECT_TRUE(has_note(*r, "some art couldn't be told apart by layer and went to its page's layer"));
  ImportOptions o;
  o.include_hidden_layers = true;
  r = import_pages(pdf, o);
  ASSERT_TRUE(r) << r.error().text();
  // B's section makes it a layer, empty: its art went to the unsorted layer.
  EXPECT_EQ(layer_names(r->document), (std::vector<std::string>{"A", "Page 1 (unsorted)", "B"}));
  EXPECT_TRUE(std::get<nd::kind::Layer>(r->document.layers[2]->kind).children.empty());
  const auto& unsorted = *r->document.layers[1];
  EXPECT_TRUE(unsorted.visible);
  // Group A has its print state off, and the unsorted art might belong to it, so the layer must
  // not print.
  EXPECT_FALSE(std::get<nd::kind::Layer>(unsorted.kind).printable);
  EXPECT_TRUE(has_note(*r, "some art couldn't be told apart by layer and went to a hidden, non-printing layer of its page"));
}

// Drawing itself twice, the form runs the walk into its budget (64,000,000 operations, about two
// seconds): the note says the page draws more than can be read.
TEST(PdfImportScan, SelfDrawingFormRunsIntoTheBudget) {
  const auto pdf = one_page("/Fm Do /OC /b BDC 1 0 0 rg 20 0 5 5 re f EMC",
                            "<< /Properties << /b 5 0 R >> /XObject << /Fm 6 0 R >> >>",
                            {"<< /Type /OCG /Name (B) >>", form("/Fm Do /Fm Do", "/Resources << /XObject << /Fm 6 0 R >> >>")},
                            "/OCProperties << /OCGs [5 0 R] >>");
  const auto r = import_pages(pdf, {});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(has_note(*r, "a page draws more than can be read for its layers: some art couldn't be told apart by "
                           "layer and went to its page's layer"));
  // The walk stops inside the form and doesn't reach /b, so no layer B is made. The import still
  // succeeds, with the art in the page's layer.
  EXPECT_EQ(layer_names(r->document), (std::vector<std::string>{"Page 1"}));
}

// A font the file doesn't embed is set in the installed face of its name without comparing glyphs:
// the interpreter draws it in a stand-in of its own.
TEST(PdfImportScan, FontsTheFileDoesNotEmbed) {
  // The font has no descriptor and so no font file, which makes it count as not embedded.
  const auto pdf = one_page("BT /F1 12 Tf 10 50 Td (Hello) Tj ET",
                            "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /DejaVuSans >> >> >>", {});
  const auto r = import_pages(pdf, {});
  ASSERT_TRUE(r) << r.error().text();
  const auto& layer = kids(r->document.layers[0]);
  ASSERT_EQ(layer.size(), 1u);
  const auto* type = std::get_if<nd::kind::Type>(&layer[0]->kind);
  ASSERT_TRUE(type);
  EXPECT_EQ(tindrel_doc::text::runs_plain_text(*type->text), "Hello");
  // The PDF name DejaVuSans has to lead to the installed family DejaVu Sans, so this test needs
  // that font on the machine.
  EXPECT_EQ(type->text->runs[0].style.font_family, "DejaVu Sans");
  // This note would mean that glyphs had been compared and the text turned into outlines.
  EXPECT_FALSE(has_note(*r, "text whose glyphs differ from the installed font of the same name was kept as outlines"));
}

// The inventory against pdffonts: the same fonts, embedded or not, over every page.
TEST(PdfImportScan, FontInventoryMatchesPdffonts) {
  // A file made here adds a known pair to the fixtures: one font that isn't embedded, and one with
  // a subset prefix that is.
  const std::string hand = ::testing::TempDir() + "page_scan_fonts.pdf";
  {
    const auto pdf = one_page("BT /F1 12 Tf /F2 9 Tf ET", "<< /Font << /F1 5 0 R /F2 6 0 R >> >>",
                              {"<< /Type /Font /Subtype /Type1 /BaseFont /DejaVuSans >>",
                               "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Mono /FontDescriptor 7 0 R >>",
                               "<< /Type /FontDescriptor /FontName /ABCDEF+Mono /FontFile2 8 0 R >>", stream("", "x")});
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before pdffonts reads it.
    std::ofstream(hand, std::ios::binary).write(reinterpret_cast<const char*>(pdf.data()), std::streamsize(pdf.size()));
  }
  for (const auto& path : {pdf_test::fixture_path("gs_figure.pdf"), pdf_test::fixture_path("cairo_figure.pdf"),
                           pdf_test::fixture_path("placeholder.pdf"), hand}) {
    const auto listed = pdf_test::run_output("pdffonts '" + path + "'");
    if (!listed) GTEST_SKIP() << "pdffonts is not installed";
    std::set<std::pair<std::string, bool>> want, got;
    std::size_t line = 0;
    for (std::size_t at = 0; at < listed->size(); ++line) {
      // Without a final newline find gives npos, which the minimum turns into the end of the text.
      const auto end = std::min(listed->find('\n', at), listed->size());
      std::vector<std::string> words;
      for (std::size_t i = at; i < end;) {
        const auto j = std::min(listed->find(' ', i), end);
        // Columns are padded with several spaces; the test drops the empty words between them.
        if (j > i) words.push_back(listed->substr(i, j - i));
        i = j + 1;
      }
      // The first two lines are the heading and its rule. The type column can hold a space, as in
      // Type 1, so the embedded column is counted from the end, where sub, uni and the two numbers
      // of the object follow it. Fonts without a name are skipped, as the inventory leaves them
      // out too.
      if (line >= 2 && words.size() >= 6 && words[0] != "[none]") want.insert({words[0], words[words.size() - 5] == "yes"});
      at = end + 1;
    }
    auto o = opened(pdf_test::read_file(path));
    // The pages of a file add to one inventory, since pdffonts also lists the fonts of the whole
    // file.
    for (std::size_t p = 0; p < pdfi::page_count(*o.doc); ++p) scan_page(*o.doc, p, o.oc, false, o.fonts);
    for (const auto& [key, info] : o.fonts) got.insert({info.name, info.embedded});
    EXPECT_EQ(got, want) << path;
  }
}

// A page whose only art sits in a layer the file hides was read: the note says it is hidden.
TEST(PdfImportScan, PageHiddenByItsLayersSaysSo) {
  // /OFF hides the one group, so with default options its square is left out and the page has
  // nothing to show.
  const auto pdf = one_page("/OC /a BDC 1 0 0 rg 0 0 5 5 re f EMC", "<< /Properties << /a 5 0 R >> >>",
                            {"<< /Type /OCG /Name (A) >>"},
                            "/OCProperties << /OCGs [5 0 R] /D << /Order [5 0 R] /OFF [5 0 R] >> >>");
  const auto r = import_pages(pdf, {});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(has_note(*r, "page 1 came in empty: its art is in hidden layers (import hidden layers to bring it in)"));
}

}  // namespace

namespace {

// Pages that come in empty, by what their forms hold: a form that paints nothing (nested or not) is
// a blank page and says nothing; a form with its own optional-content tag in a hidden layer says the
// art is hidden; a form that paints what can't be read says so.
TEST(PdfImportScan, EmptyPagesOfForms) {
  const std::string hidden_note = "page 1 came in empty: its art is in hidden layers (import hidden layers to bring it in)";
  const std::string unread_note = "page 1 came in empty: its content couldn't be read";
  // Refers to object 6, so it fits a case whose second extra is the group.
  const std::string oc = "/OCProperties << /OCGs [6 0 R] /D << /Order [6 0 R] /OFF [6 0 R] >> >>";
  struct Case {
    const char* name;
    std::string content, resources;
    std::vector<std::string> extra;
    std::string catalog;
    std::string note;  // empty: none of the two
  };
  // The first three forms change the graphics state at most, so their pages are blank and get no
  // note. The hidden form would paint a square if its group were on. The last form's four bytes
  // aren't valid Flate data, so what it paints is unknown.
  const std::vector<Case> cases = {
      {"empty form", "q /X0 Do Q", "<< /XObject << /X0 5 0 R >> >>",
       {stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100]", "q 1 0 0 1 0 0 cm Q")}, "", ""},
      {"empty form in a form", "/X0 Do", "<< /XObject << /X0 5 0 R >> >>",
       {stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << /In 6 0 R >> >>", "/In Do"),
        stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100]", "q Q")},
       "", ""},
      {"form drawing itself", "/X0 Do", "<< /XObject << /X0 5 0 R >> >>",
       {stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << /X0 5 0 R >> >>", "/X0 Do")},
       "", ""},
      {"hidden form", "/X0 Do", "<< /XObject << /X0 5 0 R >> >>",
       {stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /OC 6 0 R", "1 0 0 rg 0 0 5 5 re f"),
        "<< /Type /OCG /Name (A) >>"},
       oc, hidden_note},
      {"undecodable form", "/X0 Do", "<< /XObject << /X0 5 0 R >> >>",
       {"<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Filter /FlateDecode /Length 4 >>\nstream\nxxxx\nendstream"},
       "", unread_note},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = import_pages(one_page(c.content, c.resources, c.extra, c.catalog), {});
    ASSERT_TRUE(r) << r.error().text();
    // Both notes are checked in each case, so a page that should have one must not have the other,
    // and an empty expectation rules out both.
    EXPECT_EQ(has_note(*r, hidden_note), c.note == hidden_note);
    EXPECT_EQ(has_note(*r, unread_note), c.note == unread_note);
  }
}

}  // namespace
