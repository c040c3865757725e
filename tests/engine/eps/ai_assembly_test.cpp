/*
 * Exercises the step that turns a parsed Illustrator body into a finished document. The helpers
 * build small bodies, pages and nodes by hand, so most tests call assemble_body directly with a
 * body, the bytes of a text stream, an optional page and a mode flag. The tests cover page
 * matching, artboards, the replacement of text placeholders by stories, and the wording of errors
 * and warnings. The last test goes through the outer entry points, where a failure to read the
 * layers becomes a warning on the page's own import.
 */
#include <gtest/gtest.h>

#include "engine/eps/import/ai/ai.hpp"
#include "engine/eps/import/ai/placeholders.hpp"
#include "tests/engine/eps/ai_builders.hpp"

namespace {

using namespace tindrel_eps::import;
using namespace tindrel_eps::import::ai;
using namespace ai_test;
namespace kind = tindrel_doc::node::kind;
using tindrel_geom::Affine;

// The link to a story and frame lives in the node's name alone; the node itself is an empty group,
// so a changed name format breaks the match.
NodeRef placeholder_node(std::uint64_t id, std::optional<std::uint32_t> story, std::uint64_t frame, bool visible = true) {
  Node n = Node::group(id, {});
  n.name = placeholder_name(story, frame);
  n.visible = visible;
  return NodeRef::make(std::move(n));
}

// Builds a 612 x 792 body with one layer around the given children. Tests then alter single
// fields, such as a box, to reach one check at a time.
read::IllustratorBody body_with(Children children) {
  read::IllustratorBody b;
  b.document = tindrel_doc::Document::make(612, 792);
  Node layer = Node::layer(b.document.next_id++, "Layer 1", tindrel_doc::node::LayerColor::preset(0));
  std::get<kind::Layer>(layer.kind).children = std::move(children);
  b.document.layers = {NodeRef::make(std::move(layer))};
  // Moves the id counter past small hand-written ids such as 10 to 13, so nodes made during
  // assembly don't collide with them.
  b.document.next_id = 1000;
  // Flips the y axis within the page height: y = 0 maps to 792 and y = 792 to 0.
  b.page_transform = Affine{1, 0, 0, -1, 0, 792};
  b.page_box = Rect{0, 0, 612, 792};
  b.bounding_box = Rect{0, 0, 612, 792};
  return b;
}

NodeRef type_at(const std::string& text, double x, double y, std::uint64_t id = 1) {
  return NodeRef::make(Node::make(id, kind::Type{tindrel_doc::text::new_point_text(x, y, text, tindrel_doc::CharStyle{})}));
}

NodeRef stroked_box(double x0, double y0, double x1, double y1, std::uint64_t id = 2) {
  tindrel_doc::Appearance look;
  tindrel_doc::StrokeLayer s;
  s.paint = tindrel_color::SolidPaint{tindrel_color::Color::rgb(0, 0, 0), std::nullopt, 1.0f};
  s.width = 0.5;
  look.items.push_back(s);
  return NodeRef::make(Node::path_with_appearance(id, tindrel_geom::path::rect_path({x0, y0}, {x1, y1}), look));
}

// The last field is preview_only, set here as for an import that has just the page's drawing; the
// entry test below expects it to survive when there are no layers to read.
ImportedDocument page_of(double w, double h, Children art = {}) {
  ImportedDocument p{tindrel_doc::Document::make(w, h), {}, true};
  std::get<kind::Layer>(p.document.layers.front().make_mut().kind).children = std::move(art);
  return p;
}

const std::vector<std::uint8_t> kNoStream;

// The final argument picks the rectangle that is compared with the page: true takes page_box,
// false takes bounding_box. The two error texts for a missing box show which one was consulted.
TEST(IllustratorAssembly, PageChecksOnTheChosenRectangle) {
  auto page = page_of(612, 792);
  auto b = body_with({});
  // A width 0.4 off the page's 612 passes and one 0.6 off fails, so the tolerance lies between the
  // two.
  b.page_box = Rect{0, 0, 612.4, 792};
  EXPECT_TRUE(assemble_body(b, kNoStream, &page, true));
  b.page_box = Rect{0, 0, 612.6, 792};
  EXPECT_EQ(assemble_body(b, kNoStream, &page, true).error(), "its editing data is for a different page");
  b.page_box.reset();
  EXPECT_EQ(assemble_body(b, kNoStream, &page, true).error(), "its editing data doesn't say where its artboard is");
  b.bounding_box.reset();
  EXPECT_EQ(assemble_body(b, kNoStream, &page, false).error(), "its editing data doesn't say where its art is");
  // Both boxes are gone by now, which does no harm without a page because there is nothing to
  // compare them with.
  EXPECT_TRUE(assemble_body(b, kNoStream, nullptr, false));
  auto no_page = page;
  no_page.document.artboards.clear();
  EXPECT_EQ(assemble_body(body_with({}), kNoStream, &no_page, false).error(), "it has no page");
}

// With the flag false the art's bounding box decides. A box that is the page's size and only half
// a point off the artboard leaves both artboards of the body in place.
TEST(IllustratorAssembly, ArtboardsFollowTheMode) {
  auto b = body_with({});
  b.document.artboards.push_back(b.document.artboards.front());
  b.bounding_box = Rect{0.5, 0, 612.5, 792};
  auto page = page_of(612, 792);
  EXPECT_EQ(assemble_body(b, kNoStream, &page, false)->document.artboards.size(), 2u);
  // This box is 592 - 20 = 572 wide and 772 - 20 = 752 high. It matches the smaller page but not
  // the body's artboards, so a single new artboard at (20, 20) takes their place.
  b.bounding_box = Rect{20, 20, 592, 772};
  auto small = page_of(572, 752);
  auto r = assemble_body(b, kNoStream, &small, false);
  ASSERT_EQ(r->document.artboards.size(), 1u);
  const auto& a = r->document.artboards[0];
  EXPECT_EQ(a.name, "Artboard 1");
  EXPECT_EQ((std::array<double, 4>{a.x, a.y, a.width, a.height}), (std::array<double, 4>{20, 20, 572, 752}));
}

TEST(IllustratorAssembly, TextChecks) {
  auto page = page_of(612, 792, {type_at("Hello", 100, 100)});
  EXPECT_EQ(assemble_body(body_with({}), kNoStream, &page, true).error(),
            "its page has text, and its layers have no text objects to put it in");
  // The limit is inclusive: 5001 placeholders are refused, and after one is popped the remaining
  // 5000 go through. They have no story to draw on, so they are counted in a warning and left out.
  Children many;
  for (std::uint64_t i = 0; i < 5001; ++i) many.push_back(placeholder_node(10 + i, std::nullopt, 0));
  EXPECT_EQ(assemble_body(body_with(many), kNoStream, nullptr, false).error(), "it has too many text objects");
  many.pop_back();
  auto r = assemble_body(body_with(many), kNoStream, nullptr, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->warnings.back(), "5000 text objects of kinds Tindrel doesn't read from the file's text document yet are left out");
}

TEST(IllustratorAssembly, StoriesComeInThreadedAndUnmarked) {
  const std::string area = "<< /0 << /1 << /0 [0 0 0 0 10 0 10 0 10 0 10 0 10 10 10 10] >> /2 << /0 1 >> >> >>";
  // Unused stories stay as empty records so that the indexes 2 and 4 in the placeholder names
  // still point at the right entries.
  std::vector<std::string> stories(5, "<< >>");
  stories[4] = "<< /0 << /0 (Threaded text) >> /1 << /0 [<< /0 0 >> << /0 1 >> << /0 2 >>] >> >>";
  stories[2] = "<< /0 << /0 (Alone) >> /1 << /0 [<< /0 0 >>] >> >>";
  const std::string stream = text_block(text_document(stories, {area, area, area}));
  // The placeholders stand in the layer in a different order from the thread: the first is frame 1
  // and the second is frame 0 of story 4.
  auto b = body_with({placeholder_node(10, 4, 1), placeholder_node(11, 4, 0), placeholder_node(12, 4, 2),
                      placeholder_node(13, 2, 0)});
  b.template_box = Rect{0, 0, 612, 792};
  b.placeholder_names = {{11, "Title"}};
  auto r = assemble_body(b, bytes_of(stream), nullptr, false);
  ASSERT_TRUE(r) << r.error();
  const auto& kids = *tindrel_doc::node::children_of(r->document.layers[0]->kind);
  ASSERT_EQ(kids.size(), 4u);
  // Story 2 has a single frame and so makes no list. The list of story 4 follows frame order 0, 1,
  // 2, which is the second, first and third child. The ids are read from the result, so the test
  // doesn't depend on how they are assigned.
  ASSERT_EQ(r->document.id_lists.size(), 1u);
  EXPECT_EQ(r->document.id_lists[0], (std::vector<std::uint64_t>{kids[1]->id, kids[0]->id, kids[2]->id}));
  EXPECT_EQ(tindrel_doc::text::runs_plain_text(*std::get<kind::Type>(kids[1]->kind).text), "Threaded text");
  EXPECT_TRUE(r->warnings.empty());
}

TEST(IllustratorAssembly, FontsThatArentInstalledAreNamed) {
  // The number under /6 picks an entry of the font list below: 0 is MyriadPro-Regular and 1 is
  // NimbusSans-Regular.
  const std::string runs = "<< /1 2 /0 << /0 << /6 << /0 0 >> >> >> >> << /1 2 /0 << /0 << /6 << /0 1 >> >> >> >>";
  const std::string stream = text_block(text_document(
      {point_story("Hi\rHo", 0, runs), point_story("Hey", 1, "<< /1 3 /0 << /0 << /6 << /0 0 >> >> >> >>")},
      {point_frame("1 0 0 1 8291.5 8091.5"), point_frame("1 0 0 1 8291.5 8111.5")}, "<< /1 12 >>",
      "[<< /0 << /0 << /0 (MyriadPro-Regular) >> >> >> << /0 << /0 << /0 (NimbusSans-Regular) >> >> >>]"));
  auto b = body_with({placeholder_node(10, 0, 0), placeholder_node(11, 1, 0)});
  b.template_box = Rect{0, 0, 612, 792};
  auto r = assemble_body(b, bytes_of(stream), nullptr, false);
  ASSERT_TRUE(r) << r.error();
  // Myriad Pro is used in both stories but named once. Nimbus Sans isn't named, so the test needs
  // that font to be available where it runs.
  EXPECT_EQ(r->warnings, std::vector<std::string>{"fonts that aren't available show in the fallback font until they are: Myriad Pro"});
}

TEST(IllustratorAssembly, HiddenSubjectsAreListed) {
  auto b = body_with({});
  // Seven subjects in mixed order come out sorted, with five listed and 7 - 5 = 2 counted as more.
  b.hidden_left_out = {"g", "a", "f", "b", "e", "c", "d"};
  auto r = assemble_body(b, kNoStream, nullptr, false);
  EXPECT_EQ(r->warnings.back(), "hidden layers have art this can't read (a, b, c, d, e, 2 more), left out of them");
  EXPECT_EQ(list_subjects({"a", "b", "c", "d", "e", "f"}), "a, b, c, d, e, 1 more");
}

TEST(IllustratorAssembly, TypeGroups) {
  auto text = type_at("Hello", 100, 100, 1);
  const auto tb = *text->visual_bounds();
  std::vector<TypeGroup> visible, hidden;
  // A box reaching 5 units past the text still joins its group, while the one reaching 7 units
  // past it below doesn't. Sizes are taken from the measured bounds, so the test holds for
  // whichever font is used.
  collect_type_groups({stroked_box(tb.x0 - 5, tb.y0, tb.x1, tb.y1 + 5, 5), text}, true, visible, hidden);
  ASSERT_EQ(visible.size(), 1u);
  EXPECT_EQ(visible[0].size(), 2u);
  visible.clear();
  // The flag false sends the groups to the hidden list, and visible stays empty.
  collect_type_groups({stroked_box(tb.x0 - 7, tb.y0, tb.x1, tb.y1, 5), text}, false, visible, hidden);
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_EQ(hidden[0].size(), 1u);

  visible.clear();
  // "World" starts 2 units after the end of "Hello" on the same baseline and joins it. "Below"
  // starts at the same x, but its baseline is 0.6 lower, which is enough for a group of its own.
  collect_type_groups({text, type_at("World", tb.x1 + 2, 100, 3), type_at("Below", tb.x1 + 2, 100.6, 4)}, true, visible, hidden);
  ASSERT_EQ(visible.size(), 2u);
  EXPECT_EQ(visible[0].size(), 2u);
}

TEST(IllustratorEntry, EpsResultsStandOrTakeOneWarning) {
  ImportedDocument eps = page_of(10, 10);
  eps.warnings = {"y"};
  auto plain = import_from_eps(bytes_of("%!PS-Adobe-3.0 EPSF-3.0\n%%EOF\n"), eps);
  EXPECT_EQ(plain.warnings, std::vector<std::string>{"y"});
  EXPECT_TRUE(plain.preview_only);
  // The brace lies outside the ASCII85 alphabet, so decoding fails. The page import is returned
  // with one more warning instead of an error.
  auto damaged = import_from_eps(bytes_of("%!PS\n%AI9_PrivateDataBegin\n%AI9_DataStream\n%ab{~>\n"), eps);
  EXPECT_EQ(damaged.warnings.back(),
            "the file's layers weren't read (its ASCII85 encoding is damaged): it comes in as its page, in one layer");
  // A native file has no page import to fall back on here, so the same kind of damage is returned
  // as an error.
  EXPECT_EQ(import_ai(join({bytes_of("%AI24_ZStandard_Data"), bytes_of("garbage")})).error(),
            "its Zstandard compression is damaged");
}

}  // namespace
