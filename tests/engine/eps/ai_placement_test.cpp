/*
 * Checks how text stories, the type found on the page and the placeholders in the layer tree are
 * brought together. place_text takes placeholders with a story (or null) for each, matches them to
 * the page's type, and answers with a Built, PageType or Vacant result per placeholder.
 * collect_placeholders gathers the placeholders from the layers beforehand, and
 * replace_placeholders then walks the same tree and puts the results in, so both must visit
 * placeholders in the same order. Names, id order and the outlines read from a text stream are
 * checked on their own.
 */
#include <gtest/gtest.h>

#include "engine/eps/import/ai/placeholders.hpp"
#include "engine/eps/import/ai/placement.hpp"

namespace {

using namespace tindrel_eps::import::ai;
namespace kind = tindrel_doc::node::kind;
using tindrel_geom::Affine;

NodeRef type_at(const std::string& text, double x, double y, std::uint64_t id = 1) {
  return NodeRef::make(Node::make(id, kind::Type{tindrel_doc::text::new_point_text(x, y, text, tindrel_doc::CharStyle{})}));
}

// Throws std::bad_variant_access if the node isn't type, so a wrong kind of node fails the test.
const tindrel_doc::TextObject& text(const Node& n) { return *std::get<kind::Type>(n.kind).text; }

// A point-text story whose single line starts at page position (x, y) with centre (0, 0).
SharedStory story_at(const std::string& s, double x, double y) {
  Story st;
  st.text = s;
  st.line_origins = {{0, 0}};
  // The inverse of the mapping place_text applies when given (0, 0): for (100, 200) the frame sits
  // at (8291.5, 7991.5), and the built text comes back at (100, 200). y is subtracted because it
  // runs the other way on the page.
  st.frames = {frame::Point{{1, 0, 0, 1, x + 8191.5, 8191.5 - y}}};
  st.char_runs.resize(1);
  st.char_runs[0].size = 12;
  // One run has to cover the whole text, and its length is counted in bytes here.
  st.char_runs[0].length = s.size();
  return std::make_shared<const Story>(std::move(st));
}

TextPlaceholder placeholder(bool visible = true, std::uint64_t frame = 0) { return {std::nullopt, true, 0, frame, visible}; }

template <class T>
bool is(const PlacedText& r) {
  return std::holds_alternative<T>(r);
}

TEST(IllustratorPlacement, AMatchedStoryIsBuiltAndSeenOnThePage) {
  PageTypeGroups page;
  page.visible = {{type_at("Hello", 100, 200)}};
  std::vector<std::string> warnings;
  // Story and page type agree in both words and position, so the text is built from the story and
  // marked as seen on the page.
  auto r = place_text({placeholder()}, {story_at("Hello", 100, 200)}, std::pair{0.0, 0.0}, Affine::identity(), page, warnings);
  ASSERT_TRUE(is<placed::Built>(r[0]));
  EXPECT_TRUE(std::get<placed::Built>(r[0]).seen_on_page);
  EXPECT_EQ(text(std::get<placed::Built>(r[0]).node).xf, (Affine{1, 0, 0, 1, 100, 200}));
  EXPECT_TRUE(warnings.empty());
}

TEST(IllustratorPlacement, TextWithoutLettersOrDigitsNeverMatches) {
  const std::vector<LineItem> items{{"안녕", 100, 200}};
  // Same text at the same place, yet no match: matching works on a key of ASCII letters and
  // digits, and Hangul leaves that key empty. The é in the next check is dropped for the same
  // reason.
  EXPECT_FALSE(match_type_node(items, *type_at("안녕", 100, 200)).first);
  EXPECT_EQ(alnum_key("a-b 9é"), "ab9");
}

TEST(IllustratorPlacement, ScoringPiecesOfALine) {
  const LineItem line{"Hello world", 0, 0};
  // A piece that opens the line has to start almost where the line does: 0.7 along it passes and
  // 0.8 doesn't.
  EXPECT_TRUE(score_line_item("Hello", 1, 0, 0.7, 0, 6, line).first);
  EXPECT_FALSE(score_line_item("Hello", 1, 0, 0.8, 0, 6, line).first);
  // A one-character piece matches only the line's last key character.
  EXPECT_TRUE(score_line_item("d", 1, 0, 50, 0, 6, line).first);
  EXPECT_FALSE(score_line_item("w", 1, 0, 30, 0, 6, line).first);
  // Only the first occurrence is scored.
  EXPECT_FALSE(score_line_item("l", 1, 0, 50, 0, 6, {"ll", 0, 0}).first);
  // "world" comes later in the line, so lying 30 along it is fine. The score is the 0.5 it lies
  // off the line plus a thousandth of the 30 along it, so distance across weighs far more.
  auto [ok, score] = score_line_item("world", 1, 0, 30, 0.5, 6, line);
  EXPECT_TRUE(ok);
  EXPECT_DOUBLE_EQ(score, 0.5 + 0.001 * 30);
}

TEST(IllustratorPlacement, TheEarlierPlaceholderWinsATie) {
  PageTypeGroups page;
  // One piece of type for two identical placeholders and stories: whichever is handled first takes
  // it.
  page.visible = {{type_at("Hi", 10, 10)}};
  std::vector<std::string> warnings;
  // Frame 1 of a point story builds nothing, so the page's type is what comes in.
  auto r = place_text({placeholder(true, 1), placeholder(true, 1)}, {story_at("Hi", 10, 10), story_at("Hi", 10, 10)},
                      std::pair{0.0, 0.0}, Affine::identity(), page, warnings);
  ASSERT_TRUE(is<placed::PageType>(r[0]));
  EXPECT_EQ(std::get<placed::PageType>(r[0]).nodes.size(), 1u);
  // Nothing was left to spread, so the second is an empty page-type result (counted as left out).
  ASSERT_TRUE(is<placed::PageType>(r[1]));
  EXPECT_TRUE(std::get<placed::PageType>(r[1]).nodes.empty());
}

TEST(IllustratorPlacement, SplitTypeIsJoinedWithTheStorySpaces) {
  PageTypeGroups page;
  // The page has three separate words and no spaces; the spaces can only come from the story's
  // "one two six".
  page.visible = {{type_at("one", 100, 200, 1), type_at("two", 130, 200, 2), type_at("six", 160, 200, 3)}};
  std::vector<std::string> warnings;
  auto r = place_text({placeholder(true, 1)}, {story_at("one two six", 100, 200)}, std::pair{0.0, 0.0},
                      Affine::identity(), page, warnings);
  const auto& nodes = std::get<placed::PageType>(r[0]).nodes;
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(tindrel_doc::text::runs_plain_text(text(*nodes[0])), "one two six");
  // Joining keeps one run per piece, so each word can keep its own style.
  EXPECT_EQ(text(*nodes[0]).runs.size(), 3u);
  // The page's own node is untouched.
  EXPECT_EQ(tindrel_doc::text::runs_plain_text(text(*page.visible[0][0])), "one");

  // Here "two" starts 0.005 from "one", practically on top of it. Such pieces can't be read as one
  // line, so both nodes stay separate although the story has both words.
  page.visible = {{type_at("one", 100, 200, 1), type_at("two", 100.005, 200, 2)}};
  r = place_text({placeholder(true, 1)}, {story_at("one two", 100, 200)}, std::pair{0.0, 0.0}, Affine::identity(), page,
                 warnings);
  EXPECT_EQ(std::get<placed::PageType>(r[0]).nodes.size(), 2u);
}

TEST(IllustratorPlacement, UnmatchedTypeIsSpreadInPageOrder) {
  // Makes n groups of one type node each, with ids from 1, in paint order.
  auto groups = [](int n) {
    PageTypeGroups page;
    for (int i = 0; i < n; ++i) page.visible.push_back({type_at("T", 10.0 * i, 0, static_cast<std::uint64_t>(i + 1))});
    return page;
  };
  std::vector<std::string> warnings;
  // Three groups for two placeholders without stories: the first gets one and the second two. The
  // counts differ, so the grouping is a guess and a warning says so.
  auto r = place_text({placeholder(), placeholder()}, {nullptr, nullptr}, std::nullopt, Affine::identity(), groups(3), warnings);
  EXPECT_EQ(std::get<placed::PageType>(r[0]).nodes.size(), 1u);
  EXPECT_EQ(std::get<placed::PageType>(r[1]).nodes.size(), 2u);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "the text is on the layers in the order the page paints it, so a text object may be in another group than it was");

  warnings.clear();
  // Equal counts pair off one to one, which needs no warning. With one group for three
  // placeholders, the middle one gets it and the others are Vacant.
  r = place_text({placeholder(), placeholder()}, {nullptr, nullptr}, std::nullopt, Affine::identity(), groups(2), warnings);
  EXPECT_TRUE(warnings.empty());
  r = place_text({placeholder(), placeholder(), placeholder()}, {nullptr, nullptr, nullptr}, std::nullopt,
                 Affine::identity(), groups(1), warnings);
  EXPECT_TRUE(is<placed::Vacant>(r[0]));
  EXPECT_TRUE(is<placed::PageType>(r[1]));
  EXPECT_TRUE(is<placed::Vacant>(r[2]));

  warnings.clear();
  // A hidden placeholder takes none of the visible type. The type then has nowhere to go and is
  // reported as left out.
  r = place_text({placeholder(false)}, {nullptr}, std::nullopt, Affine::identity(), groups(1), warnings);
  EXPECT_TRUE(is<placed::PageType>(r[0]));
  EXPECT_TRUE(std::get<placed::PageType>(r[0]).nodes.empty());
  EXPECT_EQ(warnings, std::vector<std::string>{"some of the page's type has no text object in the layers, so it is left out"});
}

TEST(IllustratorPlaceholders, Names) {
  // The marker starts with a NUL byte, so its length is given; as a plain C string it would be
  // empty.
  auto name = [](std::string_view rest) { return std::optional<std::string>(std::string("\0text", 5) + std::string(rest)); };
  struct Row {
    std::string_view rest;
    bool key;
    std::uint32_t story;
    std::uint64_t frame;
  };
  // Story and frame are parsed separately. 4294967296 is 2^32, one more than 32 bits hold, so the
  // story is missing while frame 1 is still read. "12:x" is the reverse: story 12, and an
  // unreadable frame counts as 0.
  for (const Row& r : {Row{"+12:3", true, 12, 3}, Row{"-1:0", false, 0, 0}, Row{"12a:0", false, 0, 0},
                       Row{"12", true, 12, 0}, Row{"12:x", true, 12, 0}, Row{"4294967296:1", false, 0, 1}, Row{"", false, 0, 0}}) {
    auto p = parse_placeholder_name(name(r.rest));
    // The marker alone makes it a placeholder, even when no usable story number follows.
    ASSERT_TRUE(p.is_placeholder) << r.rest;
    EXPECT_EQ(p.story.has_value(), r.key) << r.rest;
    EXPECT_EQ(p.story.value_or(0), r.story) << r.rest;
    EXPECT_EQ(parse_placeholder_frame(name(r.rest)), r.frame) << r.rest;
  }
  EXPECT_FALSE(parse_placeholder_name(std::string("text1")).is_placeholder);
  EXPECT_FALSE(parse_placeholder_name(std::nullopt).is_placeholder);
}

NodeRef placeholder_node(std::uint64_t id, std::string_view rest, bool visible = true) {
  Node n = Node::group(id, {});
  n.name = std::string("\0text", 5) + std::string(rest);
  n.visible = visible;
  return NodeRef::make(std::move(n));
}

TEST(IllustratorPlaceholders, CollectingFollowsTheLayers) {
  Node hidden = Node::group(10, {placeholder_node(11, "1:0")});
  hidden.visible = false;
  // A placeholder inside a compound path isn't collected, so two of the three come out.
  Node compound = Node::make(12, kind::CompoundPath{tindrel_doc::node::FillRule::NonZero, {placeholder_node(13, "2:0")}});
  Children layers{NodeRef::make(Node::group(1, {placeholder_node(2, "0:1"), NodeRef::make(hidden), NodeRef::make(compound)}))};
  std::vector<TextPlaceholder> out;
  collect_placeholders(layers, true, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].frame_index, 1u);
  EXPECT_TRUE(out[0].visible);
  EXPECT_EQ(out[1].story_index, 1u);
  // The placeholder itself is visible but its parent group is hidden, and visibility is passed
  // down.
  EXPECT_FALSE(out[1].visible);
}

TEST(IllustratorPlaceholders, ReplacementNamesIdsAndThreads) {
  auto doc = tindrel_doc::Document::make(1, 1);
  doc.next_id = 100;
  // Four placeholders but only three results below: two Built, one Vacant, and nothing for the
  // last.
  Children layers{NodeRef::make(Node::group(1, {placeholder_node(2, "4:0"), placeholder_node(3, "4:1"),
                                                placeholder_node(4, "4:2"), placeholder_node(5, "5:0")}))};
  std::vector<PlacedText> placed;
  placed.push_back(placed::Built{std::nullopt, {type_at("att", 0, 0, 7)}, *type_at("a", 0, 0), true});
  placed.push_back(placed::Built{std::nullopt, {}, *type_at("b", 0, 0), false});
  placed.push_back(placed::Vacant{});
  std::unordered_map<std::uint64_t, std::string> names{{2, "Title"}, {3, "Body"}};
  std::uint64_t left_out = 0;
  std::vector<ThreadRecord> threads;
  // The position in `placed`, passed by reference so that it carries on through the nested groups.
  std::size_t next = 0;
  replace_placeholders(doc, layers, placed, next, names, left_out, threads);
  const auto& kids = std::get<kind::Group>(layers[0]->kind).children;
  ASSERT_EQ(kids.size(), 3u);
  // The names map is keyed by the placeholder's old id (2), while the new node gets a fresh id
  // from the document, starting at 100.
  EXPECT_EQ(kids[0]->name, "Title");
  EXPECT_EQ(kids[0]->id, 100u);
  EXPECT_EQ(kids[1]->id, 101u);  // the attached copy comes after its text object
  // This text was built but not seen on the page, and its name gets a \x01made marker in front so
  // that later steps can tell.
  EXPECT_EQ(kids[2]->name, std::string("\x01made") + "Body");
  EXPECT_EQ(left_out, 1u);  // placement ran out before the last placeholder
  // Both Built results belong to story 4, frames 0 and 1, and each is recorded under its new id:
  // 100 and 102, since 101 went to the attached copy.
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_EQ(threads[1].frame_index, 1u);
  EXPECT_EQ(threads[1].id, 102u);
}

TEST(IllustratorPlaceholders, CopiesTakeIdsParentFirstThenChildrenInOrder) {
  auto doc = tindrel_doc::Document::make(1, 1);
  doc.next_id = 100;
  const NodeRef inner = NodeRef::make(Node::group(3, {NodeRef::make(Node::group(1, {}))}));
  const auto copy = copy_with_new_ids(doc, NodeRef::make(Node::group(4, {inner, NodeRef::make(Node::group(2, {}))})));
  const auto& kids = std::get<kind::Group>(copy->kind).children;
  // Ids run depth first: the copy is 100, its first child 101, that child's own child 102, and
  // only then the second child 103.
  EXPECT_EQ((std::array<std::uint64_t, 4>{copy->id, kids[0]->id, std::get<kind::Group>(kids[0]->kind).children[0]->id,
                                          kids[1]->id}),
            (std::array<std::uint64_t, 4>{100, 101, 102, 103}));
  EXPECT_EQ(inner->id, 3u);  // the original is not touched
}

TEST(IllustratorPlaceholders, ConfiningPaths) {
  // Values stand before their names in these records, so object("3", ...) describes frame 0 of
  // story 3.
  auto object = [](std::string_view story, std::string_view path, std::string_view before_art = "") {
    return "/AI11Text : 0 /FreeUndo 0 /FrameIndex " + std::string(story) + " /StoryIndex " + std::string(before_art) +
           " /Art :\n" + std::string(path) + "\n/ConfiningPath\n;\n";
  };
  const std::string stream = object("3", "%_0 0 m\n%_10 0 l") + object("3", "5 5 m 6 6 l 7 7 l") +
                             object("4", "1 1 2 2 v 0 0 m") + object("5", "0 0 m") +
                             "/AI11Text : 6 /FrameIndex /Art : 0 0 m 1 1 l /StoryIndex /ConfiningPath" +
                             object("7", "0 0 m 1 1 2 2 3 3 c 4 4 5 5 y") +
                             object("8", "0 0 m 1e-400 5 l");  // too small for a double: 0
  auto t = read::read_confining_paths({reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size()});
  // Stories 3, 7 and 8 remain. Story 4 has a curve before any starting point and story 5 only a
  // move. The record with 6 has no story number before its art.
  ASSERT_EQ(t.size(), 3u);
  ASSERT_TRUE(t.contains({3, 0}));
  // Story 3 occurs twice; the first outline, of two elements, is kept over the second one's three.
  EXPECT_EQ(t.at({3, 0}).size(), 2u);
  EXPECT_EQ(t.at({3, 0})[1], tindrel_geom::CurveElement::line_to({10, 0}));
  // `y` gives one control point and the end point, and the end point serves as the second control
  // point too.
  EXPECT_EQ(t.at({7, 0})[2], tindrel_geom::CurveElement::cubic_to({4, 4}, {5, 5}, {5, 5}));
  EXPECT_EQ(t.at({8, 0})[1], tindrel_geom::CurveElement::line_to({0, 5}));
}

}  // namespace
