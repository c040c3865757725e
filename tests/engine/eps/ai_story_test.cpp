/*
 * Builds small type documents as text, wraps them in the comment block that carries them in an
 * Illustrator file, and checks what the importer makes of them. Data takes one path:
 * read_text_document decodes the block, build_story resolves one story with its runs and frames,
 * and story_frame_node turns one frame of that story into a document node. The helpers each enter
 * this path at a different depth, so a test can look at a single style, a story or a finished
 * node. Many cases feed unusable input, to fix which errors fall back to a default and which
 * reject the whole result.
 */
#include <gtest/gtest.h>

#include "common/numbers.hpp"
#include "engine/eps/import/ai/text_document.hpp"
#include "engine/eps/import/ai/type_nodes.hpp"
#include "engine/text/fontdb/database.hpp"
#include "engine/text/fontdb/lookup.hpp"
#include "tests/engine/eps/ai_builders.hpp"

namespace {

using namespace tindrel_eps::import;
using namespace tindrel_eps::import::ai;
using namespace ai_test;
using tindrel_doc::node::kind::Type;

// The translation 100 200 reappears in the anchoring test: x becomes 100 - 8191.5 = -8091.5 and y
// is flipped to 8191.5 - 200 = 7991.5.
const std::string kPoint = point_frame("1 0 0 1 100 200");
// Eight numbers make one path segment, so these sixteen give two. The /0 1 entry under /2 selects
// area type; 0 selects point type and 2 type on a path.
const std::string kArea = "<< /0 << /1 << /0 [0 0 0 0 10 0 10 0 10 0 10 0 10 10 10 10] >> /2 << /0 1 >> >> >>";

// def holds the document's default character attributes, which a run falls back on for a key it
// lacks. The default used here sets the size to 12.
std::optional<TextDocument> doc_of(const std::vector<std::string>& stories, const std::vector<std::string>& frames,
                                   std::string_view def = "<< /1 12 >>") {
  return read_text_document(bytes_of(text_block(text_document(stories, frames, def))));
}

// Builds story 0 and returns nothing if either the block or the story is refused. The story
// outlives the local document, so it must not keep references into it.
std::optional<Story> story_of(const std::string& story, const std::vector<std::string>& frames = {kPoint},
                              std::string_view def = "<< /1 12 >>") {
  auto d = doc_of({story}, frames, def);
  if (!d) return std::nullopt;
  return build_story(*d, 0);
}

// The "/a " prefix makes the attributes the value of a named top-level key, so the parser's own
// dictionary can be handed to read_char_style. The document defaults are empty unless def is
// given, so a fallback value seen here comes from the reader itself.
CharRun style_of(std::string_view attrs, std::string_view def = "<< >>") {
  auto d = doc_of({}, {}, def);
  auto v = parse_text_document("/a " + std::string(attrs));
  return read_char_style(*d, &std::get<TextDocDict>(v->v).at("a"));
}

// The reference points into the node, so the node must outlive it. std::get throws if the node is
// not a text node.
const tindrel_doc::TextObject& text(const tindrel_doc::Node& n) { return *std::get<Type>(n.kind).text; }

TEST(IllustratorTextDocument, TheBlockNeedsItsFilterAndEnd) {
  const std::string doc = text_document({point_story("Hi", 0)}, {kPoint});
  EXPECT_TRUE(read_text_document(bytes_of(text_block(doc))));
  EXPECT_FALSE(read_text_document(bytes_of("%AI11_BeginTextDocument\n%" + ascii85(doc))));
  std::string cut = text_block(doc);
  // If the end mark were absent, find would return npos and erase would throw, so this case cannot
  // pass by cutting nothing.
  cut.erase(cut.find("~>"), 2);
  EXPECT_FALSE(read_text_document(bytes_of(cut)));
}

TEST(IllustratorTextDocument, OnlyOnePercentSignLeavesADataLine) {
  // A document starting with CR encodes to ASCII85 starting with "%": its line begins with "%%".
  const std::string doc = "\r" + text_document({point_story("Hi", 0)}, {kPoint});
  // The first ASCII85 digit of a four-byte group is its value divided by 85^4. A leading CR (13)
  // gives 4 whatever the next three bytes are, and 33 + 4 is the code of '%'.
  const std::string a85 = ascii85(doc);
  ASSERT_EQ(a85[0], '%');
  auto d = read_text_document(bytes_of("%AI11_BeginTextDocument\n%_/ASCII85Decode\n%" + a85 + "\n"));
  ASSERT_TRUE(d);
  EXPECT_EQ(build_story(*d, 0)->text, "Hi");
}

// An unusable number gives the built-in value, not an error: sizes 0 and 100000, and a 9 written
// as a string, all come back as 12.
TEST(IllustratorTextDocument, CharacterAttributes) {
  EXPECT_EQ(style_of("<< /1 0 >>").size, 12);
  EXPECT_EQ(style_of("<< /1 100000 >>").size, 12);
  EXPECT_EQ(style_of("<< /1 (9) >>").size, 12);
  EXPECT_EQ(style_of("<< /1 9 >>").size, 9);
  EXPECT_EQ(style_of("<< /6 1.5 >>").h_factor, 1.5);
  EXPECT_EQ(style_of("<< /6 100 >>").h_factor, 1);
  // The run's unusable value decides; the default is not consulted.
  EXPECT_EQ(style_of("<< /1 -4 >>", "<< /1 20 >>").size, 12);
  // Only a missing key reaches the document defaults, hence 20 here and 12 in the case before.
  EXPECT_EQ(style_of("<< >>", "<< /1 20 >>").size, 20);
  EXPECT_EQ(style_of("<< /0 0 >>").font_name, "MyriadPro-Regular");
  // An index without a usable font leaves the name unset and does not borrow font 0.
  EXPECT_FALSE(style_of("<< /0 1 >>").font_name);
  // A leading value counts only when /4 is false; with /4 absent, the 14 is ignored.
  EXPECT_FALSE(style_of("<< /5 14 >>").has_leading);
  EXPECT_EQ(style_of("<< /4 false /5 14 >>").leading, 14);
  // A fill without a colour is black, whether its switch is absent or true. A stroke differs:
  // switched on without a colour, it stays none.
  for (auto fill : {"<< >>", "<< /56 true >>"}) {
    auto s = style_of(fill);
    EXPECT_EQ(s.fill_color.kind, TextColor::kRgb);
    EXPECT_EQ(s.fill_color.c, (std::array<float, 4>{0, 0, 0, 0}));
  }
  EXPECT_TRUE(style_of("<< /56 false >>").fill_color.is_none());
  EXPECT_TRUE(style_of("<< /57 true >>").stroke_color.is_none());
  EXPECT_EQ(style_of("<< /57 true /54 << /0 << /0 1 /1 [1 1 0 0] >> >> >>").stroke_color.kind, TextColor::kRgb);
  EXPECT_EQ(style_of("<< >>").stroke_width, 1);
  // A colour list one number short still yields an RGB fill instead of none.
  EXPECT_TRUE(style_of("<< /53 << /0 << /0 1 /1 [1 1 0] >> >> >>").fill_color.kind == TextColor::kRgb);
}

TEST(IllustratorTypeNodes, CapitalsAndStandardFonts) {
  struct Case {
    std::string_view attrs;
    std::uint8_t caps;
    bool all_caps;
    std::optional<double> small_caps;
  };
  // Only 1 and 2 have an effect. An unknown number or a string reads as 0, plain letters.
  const Case cases[] = {
      {"<< /12 2 >>", 2, true, std::nullopt},
      {"<< /12 1 >>", 1, false, 70.0},
      {"<< /12 0 >>", 0, false, std::nullopt},
      {"<< /12 5 >>", 0, false, std::nullopt},
      {"<< /12 (2) >>", 0, false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(style_of(c.attrs).caps, c.caps) << c.attrs;
    // The run length 10 matches the ten characters of the text, so one run carries the attribute
    // under test.
    auto s = story_of(point_story("hadir shah", 0, "<< /1 10 /0 << /0 << /6 " + std::string(c.attrs) + " >> >> >>"));
    ASSERT_TRUE(s) << c.attrs;
    auto n = story_frame_node(*s, 1, 0, 0, 0, tindrel_geom::Affine::identity());
    ASSERT_TRUE(n) << c.attrs;
    EXPECT_EQ(text(*n).runs[0].style.all_caps, c.all_caps) << c.attrs;
    EXPECT_EQ(text(*n).runs[0].style.small_caps, c.small_caps) << c.attrs;
    EXPECT_EQ(tindrel_doc::text::runs_plain_text(text(*n)), "hadir shah");  // the letters as typed
  }
  // A base font without a face of that name keeps its name and draws in its metric clone.
  auto d = read_text_document(bytes_of(text_block(text_document(
      {point_story("Hi", 0, "<< /1 2 /0 << /0 << /6 << /0 0 >> >> >> >>")}, {kPoint}, "<< /1 12 >>",
      "[<< /0 << /0 << /0 (Helvetica-Bold) >> >> >>]"))));
  ASSERT_TRUE(d);
  auto n = story_frame_node(*build_story(*d, 0), 1, 0, 0, 0, tindrel_geom::Affine::identity());
  ASSERT_TRUE(n);
  EXPECT_EQ(text(*n).runs[0].style.font_family, "Helvetica");
  EXPECT_EQ(text(*n).runs[0].style.font_style, "Bold");
  auto& db = tindrel_text::fontdb::shared();
  // The clone comparison needs Nimbus Sans in the font database; on a machine without it this part
  // is skipped and the test still passes.
  if (tindrel_text::fontdb::match_family(db, "Nimbus Sans")) {
    EXPECT_EQ(tindrel_text::fontdb::resolve_face(db, "Helvetica", "Bold"),
              tindrel_text::fontdb::resolve_face(db, "Nimbus Sans", "Bold"));
  }
}

TEST(IllustratorTextDocument, GreyIsInvertedOnceIntoInk) {
  // The file's grey number is a level (1 white); the engine's grey is ink (1 black).
  auto s = style_of("<< /53 << /0 << /0 0 /1 [1 0.25] >> >> >>");
  ASSERT_EQ(s.fill_color.kind, TextColor::kGray);
  // The level is the second number in the list: 1 - 0.25 = 0.75.
  EXPECT_FLOAT_EQ(s.fill_color.c[0], 0.75f);
  // run_char_style must pass the ink value on unchanged; inverting again would give 0.25.
  auto cs = run_char_style(s, 1, std::nullopt);
  EXPECT_EQ(std::get<tindrel_color::SolidPaint>(cs.fill).color, tindrel_color::Color::gray(0.75f));
}

TEST(IllustratorTextDocument, StoriesAndTheirRuns) {
  // A story without character runs still gets one, spanning all three letters and taking size 12
  // from the document defaults.
  auto s = story_of(point_story("abc", 0));
  ASSERT_TRUE(s);
  ASSERT_EQ(s->char_runs.size(), 1u);
  EXPECT_EQ(s->char_runs[0].length, 3u);
  EXPECT_EQ(s->char_runs[0].size, 12);

  auto with_paras = [](std::string_view runs) {
    return "<< /0 << /0 (ab) /5 << /0 [" + std::string(runs) + "] >> >> /1 << /0 [<< /0 0 >>] >> >>";
  };
  auto j = story_of(with_paras("<< /1 1 /0 << /0 << /5 << /0 7.9 >> >> >> >> << /1 1 /0 << /0 << /5 << /0 -3 >> >> >> >>"));
  ASSERT_TRUE(j);
  // Justification is held to 0 through 6, so 7.9 becomes 6 and -3 becomes 0.
  EXPECT_EQ(j->para_runs[0].justification, 6);
  EXPECT_EQ(j->para_runs[1].justification, 0);
  EXPECT_TRUE(j->para_runs[0].hyphenate);
  // A run length that is not a number rejects the whole story, unlike a bad style value, since the
  // runs could no longer be placed on the text.
  EXPECT_FALSE(story_of(with_paras("<< /1 (5) >>")));
}

TEST(IllustratorTextDocument, Frames) {
  auto onpath = [](std::string_view range) {
    return "<< /0 << /1 << /0 [0 0 1 0 2 0 3 0 3 0 4 0 5 0 6 0 6 0 7 0 8 0 9 0] >> /2 << /0 2 /6 [" + std::string(range) +
           "] >> >> >>";
  };
  auto d = doc_of({}, {onpath("5"), onpath(""), kArea, "<< /0 << /1 << /0 [1 2 3 4 5 6 7 8 9 10 11 12] >> /2 << /0 1 >> >> >>",
                      "<< /0 << /2 << /0 3 >> >> >>", point_frame("1 0 0 1 5"), "<< /0 << /2 << >> >> >>"});
  ASSERT_TRUE(d);
  // The path has three segments. The lone 5 is a start past the end and is pulled back to 3; the
  // missing end defaults to the segment count, also 3.
  auto a = std::get<frame::OnPath>(*read_text_frame(*d, 0));
  EXPECT_EQ(a.start, 3);
  EXPECT_EQ(a.end, 3);
  auto b = std::get<frame::OnPath>(*read_text_frame(*d, 1));
  EXPECT_EQ(b.start, 0);
  EXPECT_EQ(b.end, 3);
  EXPECT_EQ(std::get<frame::Area>(*read_text_frame(*d, 2)).segments.size(), 2u);
  // Twelve numbers are one and a half segments, so the frame is refused.
  EXPECT_FALSE(read_text_frame(*d, 3));
  EXPECT_FALSE(read_text_frame(*d, 4));
  // A matrix of five numbers is refused, whereas a frame with no matrix at all, next but one, gets
  // the identity. Index 7 is past the last frame.
  EXPECT_FALSE(read_text_frame(*d, 5));
  EXPECT_EQ(std::get<frame::Point>(*read_text_frame(*d, 6)).matrix, (std::array<double, 6>{1, 0, 0, 1, 0, 0}));
  EXPECT_FALSE(read_text_frame(*d, 7));
}

TEST(IllustratorTextDocument, AStoryReadsAtMost4096Frames) {
  std::string refs;
  // References after the first 4096 name frame 9, which does not exist. The story still builds,
  // which shows they are not resolved.
  for (int i = 0; i < 5000; ++i) refs += i < 4096 ? "<< /0 0 >> " : "<< /0 9 >> ";
  auto s = story_of("<< /0 << /0 (a) >> /1 << /0 [" + refs + "] >> >>");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->frames.size(), 4096u);
  // Within the limit, one reference to a missing frame is enough to reject the story.
  EXPECT_FALSE(story_of("<< /0 << /0 (a) >> /1 << /0 [<< /0 0 >> << /0 9 >>] >> >>"));
}

TEST(IllustratorTypeNodes, PointTextIsAnchoredOnThePage) {
  auto s = story_of(point_story("Hello", 0));
  auto n = story_frame_node(*s, 7, 0, 0, 0, tindrel_geom::Affine::identity());
  ASSERT_TRUE(n);
  EXPECT_EQ(n->id, 7u);
  EXPECT_EQ(text(*n).xf, (tindrel_geom::Affine{1, 0, 0, 1, -8091.5, 7991.5}));
  EXPECT_EQ(tindrel_doc::text::runs_plain_text(text(*n)), "Hello");

  auto big = story_of(point_story("Hi", 0), {point_frame("2 0 0 2 0 0")});
  auto m = story_frame_node(*big, 1, 0, 0, 0, tindrel_geom::Affine::identity());
  // The matrix scale moves into the type size, 12 * 2 = 24, and the node's transform keeps a scale
  // of 1.
  EXPECT_EQ(text(*m).runs[0].style.size, 24);
  EXPECT_EQ(text(*m).xf.a, 1);
  EXPECT_EQ(text(*m).xf.d, 1);
  // Mirrored type keeps its mirror; a matrix that flattens the type gives nothing.
  for (std::string_view m : {"1 0 0 -1 0 0", "-2 0 0 2 0 0"}) {
    auto mirrored = story_of(point_story("Hi", 0), {point_frame(m)});
    auto node = story_frame_node(*mirrored, 1, 0, 0, 0, tindrel_geom::Affine::identity());
    ASSERT_TRUE(node) << m;
    // One negative axis makes the product negative, whichever axis the importer puts the mirror
    // on. The size stays positive and takes only the amount of the scale.
    EXPECT_LT(text(*node).xf.a * text(*node).xf.d, 0) << m;
    EXPECT_EQ(text(*node).runs[0].style.size, m[0] == '-' ? 24 : 12) << m;
  }
  // Both basis vectors, (1, 0) and (2, 0), lie on one line, so the determinant is 0 and the
  // letters would have no height.
  auto flat = story_of(point_story("Hi", 0), {point_frame("1 0 2 0 0 0")});
  EXPECT_FALSE(story_frame_node(*flat, 1, 0, 0, 0, tindrel_geom::Affine::identity()));
  // Without a matrix the type stands at the layout's origin.
  auto bare = story_of(point_story("Hi", 0), {"<< /0 << /1 << /0 [] >> /2 << /0 0 >> >> >>"});
  ASSERT_TRUE(bare);
  auto b = story_frame_node(*bare, 1, 0, 0, 0, tindrel_geom::Affine::identity());
  ASSERT_TRUE(b);
  EXPECT_EQ(text(*b).xf, (tindrel_geom::Affine{1, 0, 0, 1, -8191.5, 8191.5}));
  // The third argument picks the story's frame; this story has only frame 0.
  EXPECT_FALSE(story_frame_node(*s, 1, 1, 0, 0, tindrel_geom::Affine::identity()));
}

TEST(IllustratorTypeNodes, ParagraphEndsBecomeLineBreaks) {
  // No composed lines say how the text is shared out, so the first frame takes all of it and drops
  // the trailing returns. The second frame still becomes a node, with empty text, while point type
  // holding only blanks gives no node.
  auto s = story_of("<< /0 << /0 (A\rB\r\r) >> /1 << /0 [<< /0 0 >> << /0 0 >>] >> >>", {kArea});
  auto first = story_frame_node(*s, 1, 0, 0, 0, tindrel_geom::Affine::identity());
  ASSERT_TRUE(first);
  EXPECT_EQ(tindrel_doc::text::runs_plain_text(text(*first)), "A\nB");
  auto second = story_frame_node(*s, 1, 1, 0, 0, tindrel_geom::Affine::identity());
  ASSERT_TRUE(second);
  EXPECT_EQ(tindrel_doc::text::runs_plain_text(text(*second)), "");
  EXPECT_FALSE(story_frame_node(*story_of(point_story(" \r", 0)), 1, 0, 0, 0, tindrel_geom::Affine::identity()));
}

TEST(IllustratorTypeNodes, OnPathEndNearTheLastSegmentIsOpen) {
  auto frame = [](std::string_view range) {
    return "<< /0 << /1 << /0 [0 0 1 0 2 0 3 0 3 0 4 0 5 0 6 0] >> /2 << /0 2 /6 [" + std::string(range) + "] >> >> >>";
  };
  // The path has two segments. An end at 1.99 counts as the path's end and is left unset; an end
  // at 1 is half of it, and since both segments are equally long, 0.5 holds by count and by
  // length.
  auto s = story_of("<< /0 << /0 (ab) >> /1 << /0 [<< /0 0 >> << /0 1 >>] >> >>", {frame("0 1.99"), frame("0 1")});
  auto near_end = story_frame_node(*s, 1, 0, 0, 0, tindrel_geom::Affine::identity());
  EXPECT_FALSE(std::get<tindrel_doc::text_kind::OnPath>(text(*near_end).kind).end);
  auto half = story_frame_node(*s, 1, 1, 0, 0, tindrel_geom::Affine::identity());
  EXPECT_NEAR(*std::get<tindrel_doc::text_kind::OnPath>(text(*half).kind).end, 0.5, 1e-3);
}

TEST(IllustratorTypeNodes, CharacterRunsCoverTheText) {
  auto runs = [](std::string_view r) {
    auto s = story_of(point_story("abcde", 0, r));
    // The runs are copied out before the temporary node is destroyed at the end of this statement.
    return text(*story_frame_node(*s, 1, 0, 0, 0, tindrel_geom::Affine::identity())).runs;
  };
  // The second run claims ten characters but only three remain, so it is cut to "cde".
  auto a = runs("<< /1 2 /0 << /0 << /6 << /1 8 >> >> >> >> << /1 10 >>");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].text, "ab");
  EXPECT_EQ(a[1].text, "cde");
  // These runs cover three of five characters. The rest becomes a run of its own in the last run's
  // style, so size 9 carries on.
  auto b = runs("<< /1 2 >> << /1 1 /0 << /0 << /6 << /1 9 >> >> >> >>");
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[2].text, "de");
  EXPECT_EQ(b[2].style.size, 9);
}

TEST(IllustratorTypeNodes, ParagraphStyles) {
  auto paras = [](std::string_view third_before) {
    // Each length of 2 takes a letter and its return; the third reaches past the single letter
    // left.
    std::string runs = "<< /1 2 >> << /1 2 >> << /1 2 /0 << /0 << /5 << /4 " + std::string(third_before) + " >> >> >> >>";
    auto s = story_of("<< /0 << /0 (a\rb\rc) /5 << /0 [" + runs + "] >> >> /1 << /0 [<< /0 0 >>] >> >>");
    return text(*story_frame_node(*s, 1, 0, 0, 0, tindrel_geom::Affine::identity()));
  };
  // When no paragraph differs from the defaults the list stays empty; one that does brings in an
  // entry for each paragraph, keeping the indexes aligned.
  EXPECT_TRUE(paras("0").paras.empty());
  auto t = paras("6");
  ASSERT_EQ(t.paras.size(), 3u);
  EXPECT_EQ(t.paras[2].space_before, 6);
}

TEST(IllustratorTypeNodes, LeadingFromTheComposedLines) {
  auto s = story_of(point_story("abc", 0, "", line_at(0, 10) + line_at(0, 10) + line_at(0, 24)),
                    {point_frame("2 0 0 2 0 0")});
  // The lines stand at 10, 10 and 24. The zero gap is passed over, and 24 - 10 = 14 is multiplied
  // by the scale 2 to give 28.
  EXPECT_EQ(default_leading(*s, 2), 28);
  auto n = story_frame_node(*s, 1, 0, 0, 0, tindrel_geom::Affine::identity());
  EXPECT_EQ(text(*n).runs[0].style.leading, 28);
  // Across a paragraph end the space after it and the space before the next are no leading.
  const std::string para = "<< /0 << /0 (a\rb) /5 << /0 [<< /1 2 /0 << /0 << /5 << /5 4 >> >> >> >> "
                           "<< /1 1 /0 << /0 << /5 << /4 3 >> >> >> >>] >> >> /1 << /0 [<< /0 0 >>] /2 << /99 /F "
                           "/0 << /0 [0 0] >> /1 [" + line_at(0, 10) + line_at(0, 31) + "] >> >> >>";
  // The lines are 31 - 10 = 21 apart; taking off 4 after the first paragraph and 3 before the
  // second leaves 14.
  EXPECT_EQ(default_leading(*story_of(para), 1), 14);
}

}  // namespace
