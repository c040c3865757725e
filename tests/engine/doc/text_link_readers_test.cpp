// The named readers of the text records, link and placement records and path records, called as
// the text body, the image body and the path reader call them.
#include <gtest/gtest.h>

#include <string>

#include "engine/doc/records_node.hpp"
#include "tests/engine/doc/read_cases.hpp"

using namespace tindrel_doc;
using namespace tindrel_doc::json_read;
using read_cases::In;
namespace nd = tindrel_doc::node;

namespace {

// Parses `text`, hands the value to `Fn` and dumps what it returns, or "ERR " and the exact text.
template <auto Fn>
read_cases::ReadFn named() {
  // The In argument is dropped: whatever a row names there, the text is parsed to a tree and Fn
  // gets that tree. Rows marked Buffered that use a reader made here therefore run just like Tree
  // rows.
  return [](In, const std::string& text) -> std::string {
    // A syntax error in the row's own text comes back in the same ERR form as a reader's refusal,
    // so a mistyped case shows up as a wrong message and not as a crash.
    auto tree = parse_tree(text);
    if (!tree) return "ERR " + tree.error().message;
    auto got = Fn(*tree);
    if (!got) return "ERR " + got.error().message;
    // The value is dumped in full, defaults included, so an expected text shows what the reader
    // filled in as well as what it read. Fields held as f64 are written with a fraction, so 12 in
    // a case comes back as 12.0. Keys come out in the writer's order, whatever order the input
    // had.
    return tl::json::write(to_json(*got));
  };
}

// A short style that reads without error; the fields it leaves out are filled in by the reader.
// Texts that lack font_family give the missing-field error that the run and label rows expect.
const std::string kStyle = R"({"font_family":"Inter","size":12,"fill":{"type":"none"}})";
// AreaOptions with its fields at their defaults, in the order the writer emits them. It is both
// the expected dump for an empty object or array and the template that the next test edits field
// by field, so a changed default or an added field has to be entered here.
const std::string kAreaDefaults =
    R"({"rows":1,"columns":1,"gutter":18.0,"inset":0.0,"firstBaseline":"ascent","firstBaselineMin":0.0,)"
    R"("verticalAlign":"top","fit":"none"})";

}  // namespace

// Array input fills the fields from the front and leaves the rest at their defaults: [2,3] sets
// rows and columns, and [] equals {}. One element too many is refused with the full count, so nine
// elements for eight fields report length 9. A default covers a missing key, not a null one: null
// for gutter or verticalAlign is an error.
TEST(TextReaders, AreaOptionsFromValue) {
  // Both input modes occur in this table, and they word the same refusal differently. For nine
  // elements a Tree row expects "fewer elements in array", while a Buffered row expects "8
  // elements in sequence".
  const auto T = In::Tree;
  // Number fields follow two rules. rows and columns take whole numbers from 0 up: 2.0 and 2e0 are
  // refused as floating point, and -1 is an invalid value, not an invalid type. gutter is f64, so
  // the integer 12 is taken and dumped as 12.0, and -3.5 passes. A string holding digits is
  // converted for neither.
  const auto area = named<&AreaOptions::from_value>();
  // Builds an expected dump by replacing one field's value in s, so a row states just what differs
  // from the defaults. Calls nest, innermost first: the row for [2,3] changes rows and then
  // columns. The key must occur in s, because the result of find is used without a check.
  auto with = [](std::string k, std::string v, std::string s = kAreaDefaults) {
    const auto at = s.find("\"" + k + "\":");
    // Skips the key, its two quotes and the colon. For rows in the default text the match starts
    // at index 1, so the value starts at 1 + 4 + 3 = 8. The quotes in the search text keep
    // firstBaseline from matching firstBaselineMin.
    const auto start = at + k.size() + 3;
    // The old value ends at the next comma or closing brace, which holds for the plain values in
    // the template. A field already replaced by a value with braces inside, such as the shrinkText
    // object, cannot be replaced again this way.
    const auto end = s.find_first_of(",}", start);
    return s.replace(start, end - start, v);
  };
  // Enum fields take a name or a map with one key. For a choice without data the key's value is
  // null, so {"capHeight":null} reads as capHeight. shrinkText carries data and in a Tree row
  // needs a map under its key, where a missing minPercent becomes 50.0. Names match by exact case,
  // and unknown keys, Gutter among them, are skipped with all they contain. When two fields are
  // wrong, the one that comes first in the text is reported, as the two rows with verticalAlign
  // and rows in swapped order show.
  read_cases::run({
      {"AreaOptions", area, T, "{}", kAreaDefaults},
      {"AreaOptions", area, T, "[]", kAreaDefaults},
      {"AreaOptions", area, T, "[2,3]", with("columns", "3", with("rows", "2"))},
      {"AreaOptions", area, T, "[2,3,12]", with("gutter", "12.0", with("columns", "3", with("rows", "2")))},
      {"AreaOptions", area, T, R"([1,1,18,0,"ascent",0,"top","none",1])",
       "ERR invalid length 9, expected fewer elements in array"},
      {"AreaOptions", area, T, R"([1,1,18,0,"ascent",0,"top",{"shrinkText":[]}])",
       "ERR invalid type: sequence, expected struct variant"},
      {"AreaOptions", area, T, R"({"rows":2.0})", "ERR invalid type: floating point `2.0`, expected usize"},
      {"AreaOptions", area, T, R"({"rows":2e0})", "ERR invalid type: floating point `2.0`, expected usize"},
      {"AreaOptions", area, T, R"({"rows":0})", with("rows", "0")},
      {"AreaOptions", area, T, R"({"columns":-1})", "ERR invalid value: integer `-1`, expected usize"},
      {"AreaOptions", area, T, R"({"columns":"2"})", R"(ERR invalid type: string "2", expected usize)"},
      {"AreaOptions", area, T, R"({"gutter":12})", with("gutter", "12.0")},
      {"AreaOptions", area, T, R"({"gutter":-3.5})", with("gutter", "-3.5")},
      {"AreaOptions", area, T, R"({"gutter":"12"})", R"(ERR invalid type: string "12", expected f64)"},
      {"AreaOptions", area, T, R"({"gutter":null})", "ERR invalid type: null, expected f64"},
      {"AreaOptions", area, T, R"({"inset":true})", "ERR invalid type: boolean `true`, expected f64"},
      {"AreaOptions", area, T, R"({"firstBaselineMin":[]})", "ERR invalid type: sequence, expected f64"},
      {"AreaOptions", area, T, R"({"verticalAlign":"Top"})",
       "ERR unknown variant `Top`, expected one of `top`, `center`, `bottom`, `justify`"},
      {"AreaOptions", area, T, R"({"verticalAlign":"justify"})", with("verticalAlign", R"("justify")")},
      {"AreaOptions", area, T, R"({"verticalAlign":null})", "ERR invalid type: null, expected string or map"},
      {"AreaOptions", area, T, R"({"firstBaseline":"fixed"})", with("firstBaseline", R"("fixed")")},
      {"AreaOptions", area, T, R"({"firstBaseline":{"capHeight":null}})", with("firstBaseline", R"("capHeight")")},
      {"AreaOptions", area, T, R"({"firstBaseline":"CapHeight"})",
       "ERR unknown variant `CapHeight`, expected one of `ascent`, `capHeight`, `xHeight`, `leading`, `fixed`"},
      {"AreaOptions", area, T, R"({"fit":"shrinkText"})", "ERR invalid type: unit variant, expected struct variant"},
      {"AreaOptions", area, T, R"({"fit":{"shrinkText":{}}})", with("fit", R"({"shrinkText":{"minPercent":50.0}})")},
      {"AreaOptions", area, T, R"({"fit":{"shrinkText":{"minPercent":5,"x":[1]}}})",
       with("fit", R"({"shrinkText":{"minPercent":5.0}})")},
      {"AreaOptions", area, T, R"({"fit":{"shrinkText":{"minPercent":80}}})",
       with("fit", R"({"shrinkText":{"minPercent":80.0}})")},
      {"AreaOptions", area, T, R"({"fit":{"shrinkText":null}})", "ERR invalid type: null, expected struct variant"},
      {"AreaOptions", area, T, R"({"fit":{"shrinkText":5}})", "ERR invalid type: integer `5`, expected struct variant"},
      {"AreaOptions", area, T, R"({"fit":{"shrinkText":{"minPercent":"5"}}})",
       R"(ERR invalid type: string "5", expected f64)"},
      {"AreaOptions", area, T, R"({"fit":{"autoHeight":null}})", with("fit", R"("autoHeight")")},
      {"AreaOptions", area, T, R"({"fit":"autoHeight"})", with("fit", R"("autoHeight")")},
      {"AreaOptions", area, T, R"({"fit":{"autoHeight":1}})", "ERR invalid type: integer `1`, expected unit"},
      // Inside a union's buffered body a struct variant may be an array and a unit one an empty map.
      {"AreaOptions", read_cases::as<AreaOptions>(), In::Buffered, R"({"fit":{"shrinkText":[80]}})",
       with("fit", R"({"shrinkText":{"minPercent":80.0}})")},
      {"AreaOptions", read_cases::as<AreaOptions>(), In::Buffered, R"({"fit":{"autoHeight":{}}})",
       with("fit", R"("autoHeight")")},
      {"AreaOptions", read_cases::as<AreaOptions>(), In::Buffered, R"([1,1,18,0,"ascent",0,"top","none",1])",
       "ERR invalid length 9, expected 8 elements in sequence"},
      {"AreaOptions", area, T, R"({"fit":{}})", "ERR invalid value: map, expected map with a single key"},
      {"AreaOptions", area, T, R"({"fit":1})", "ERR invalid type: integer `1`, expected string or map"},
      {"AreaOptions", area, T, R"({"fit":"fill"})",
       "ERR unknown variant `fill`, expected one of `none`, `autoHeight`, `shrinkText`"},
      {"AreaOptions", area, T, R"({"Gutter":"x","rows":3,"extra":{"a":[null]}})", with("rows", "3")},
      {"AreaOptions", area, T, R"({"gutter":12,"gutter":12})", "ERR duplicate field `gutter`"},
      {"AreaOptions", area, T, R"({"fit":{"shrinkText":{"minPercent":1,"minPercent":1}}})",
       "ERR duplicate field `minPercent`"},
      {"AreaOptions", area, T, R"({"verticalAlign":"X","rows":-1})",
       "ERR unknown variant `X`, expected one of `top`, `center`, `bottom`, `justify`"},
      {"AreaOptions", area, T, R"({"rows":-1,"verticalAlign":"X"})", "ERR invalid value: integer `-1`, expected usize"},
      {"AreaOptions", area, T, R"({"fit":{"shrinkText":{},"none":null}})",
       "ERR invalid value: map, expected map with a single key"},
      {"AreaOptions", area, T, "null", "ERR invalid type: null, expected struct AreaOptions"},
      {"AreaOptions", area, T, R"("none")", R"(ERR invalid type: string "none", expected struct AreaOptions)"},
  });
}

// CharPosition is tagged by kind, and the two metrics lie beside the tag in the same object
// instead of in one of their own. The tag may come last in the text, yet the dump puts it first.
// size and position have no defaults for superscript and subscript; with both absent, size is the
// one reported.
TEST(TextReaders, ScriptMetricsFromContent) {
  const auto T = In::Tree, B = In::Buffered;
  // In array form the first element is the tag, and the rest go to the metrics as if they were an
  // array of their own. Lengths in the messages therefore leave the tag out: ["subscript"] reports
  // 0, ["subscript",1] reports 1 and ["subscript",1,2,3] reports 3.
  const auto pos = read_cases::as<CharPosition>();
  // Reads the metrics without a tag around them, so here the reported length is that of the whole
  // array: [3,4,5] gives 3. Too few and too many elements have different texts; the first names
  // the struct, the second just the 2 elements.
  const auto metrics = named<&ScriptMetrics::from_content>();
  // The row with Size and q checks that unknown names are skipped without their values being
  // judged: a string under Size does no harm, although a string under size is refused.
  read_cases::run({
      {"CharPosition", pos, T, R"({"kind":"superscript","size":58.3,"position":33.3})",
       R"({"kind":"superscript","size":58.3,"position":33.3})"},
      {"CharPosition", pos, T, R"({"size":58,"position":-33,"kind":"subscript"})",
       R"({"kind":"subscript","size":58.0,"position":-33.0})"},
      {"CharPosition", pos, T, R"({"kind":"superscript","size":58.3})", "ERR missing field `position`"},
      {"CharPosition", pos, T, R"({"kind":"superscript","position":33.3})", "ERR missing field `size`"},
      {"CharPosition", pos, T, R"({"kind":"superscript"})", "ERR missing field `size`"},
      {"CharPosition", pos, T, R"({"kind":"superscript","size":"1","position":2})",
       R"(ERR invalid type: string "1", expected f64)"},
      {"CharPosition", pos, T, R"({"kind":"superscript","size":1,"position":null})",
       "ERR invalid type: null, expected f64"},
      {"CharPosition", pos, T, R"({"kind":"superscript","size":1,"position":2,"Size":"x","q":{}})",
       R"({"kind":"superscript","size":1.0,"position":2.0})"},
      {"CharPosition", pos, T, R"(["subscript",1,2])", R"({"kind":"subscript","size":1.0,"position":2.0})"},
      {"CharPosition", pos, T, R"(["subscript"])",
       "ERR invalid length 0, expected struct ScriptMetrics with 2 elements"},
      {"CharPosition", pos, T, R"(["subscript",1])",
       "ERR invalid length 1, expected struct ScriptMetrics with 2 elements"},
      {"CharPosition", pos, T, R"(["subscript",1,2,3])", "ERR invalid length 3, expected 2 elements in sequence"},
      {"ScriptMetrics", metrics, B, R"({"size":3,"position":4})", R"({"size":3.0,"position":4.0})"},
      {"ScriptMetrics", metrics, B, R"([3,4,5])", "ERR invalid length 3, expected 2 elements in sequence"},
      {"ScriptMetrics", metrics, B, R"([])", "ERR invalid length 0, expected struct ScriptMetrics with 2 elements"},
      {"ScriptMetrics", metrics, B, R"({"position":4})", "ERR missing field `size`"},
  });
}

// Three records with different demands. A TextRun needs text and style, an InlineArt needs symbol,
// and a TextWrap needs nothing, so of the three it alone accepts an empty array.
TEST(TextReaders, RunsInlineArtAndWrap) {
  const auto T = In::Tree;
  // inline may be left out, given as null or cut from the end of the array, all with the same
  // result. A shorter array is refused, and the message counts the optional element too: ["hi"]
  // lacks style and gives length 1, expected 3. Repeating inline is an error even when the first
  // one was null, so the reader has to remember that it met the key, not just whether a value is
  // set. An empty text is accepted.
  const auto run = named<&TextRun::from_value>();
  // scale defaults to 1.0 and baseline_shift to 0.0 when absent, but a null scale is refused,
  // unlike a null inline in a run. A scale of 0 and a negative shift come back unchanged, so a
  // caller cannot count on a positive scale after reading.
  const auto art = named<&InlineArt::from_value>();
  // offset defaults to 6.0 and invert to false. A negative offset is kept, and invert takes a real
  // boolean, so 1 is refused. Offset with a capital is an unknown key, so its null is skipped,
  // while a null under offset is an error.
  const auto wrap = named<&tindrel_doc::TextWrap::from_value>();
  // The expected style text comes from the reader and writer themselves, so these rows test how a
  // run carries its style and leave the style's own defaults out of it. Both results are
  // dereferenced unchecked, which relies on kStyle being valid.
  const std::string style_dump = tl::json::write(to_json(*CharStyle::from_value(*parse_tree(kStyle))));
  // kStyle is spliced between raw string pieces, so the piece before it has to end where a value
  // is due, and the piece after it has to close the object or array. An error inside the nested
  // style comes up with no mention of the run: a style holding just a size reports font_family as
  // missing.
  read_cases::run({
      {"TextRun", run, T, R"({"text":"hi","style":)" + kStyle + "}",
       R"({"text":"hi","style":)" + style_dump + R"(,"inline":null})"},
      {"TextRun", run, T, R"({"text":"","style":)" + kStyle + R"(,"inline":null})",
       R"({"text":"","style":)" + style_dump + R"(,"inline":null})"},
      {"TextRun", run, T, R"(["hi",)" + kStyle + "]", R"({"text":"hi","style":)" + style_dump + R"(,"inline":null})"},
      {"TextRun", run, T, R"(["hi",)" + kStyle + R"(,null])",
       R"({"text":"hi","style":)" + style_dump + R"(,"inline":null})"},
      {"TextRun", run, T, R"(["hi",)" + kStyle + R"(,null,1])",
       "ERR invalid length 4, expected fewer elements in array"},
      {"TextRun", run, T, R"(["hi"])", "ERR invalid length 1, expected struct TextRun with 3 elements"},
      {"TextRun", run, T, "[]", "ERR invalid length 0, expected struct TextRun with 3 elements"},
      {"TextRun", run, T, R"({"text":"hi"})", "ERR missing field `style`"},
      {"TextRun", run, T, R"({"inline":null})", "ERR missing field `text`"},
      {"TextRun", run, T, R"({"text":1,"style":)" + kStyle + "}", "ERR invalid type: integer `1`, expected a string"},
      {"TextRun", run, T, R"({"text":"hi","style":null})", "ERR invalid type: null, expected struct CharStyle"},
      {"TextRun", run, T, R"({"text":"hi","style":{"size":1}})", "ERR missing field `font_family`"},
      {"TextRun", run, T, R"({"text":"hi","inline":null,"inline":{"symbol":"s"},"style":)" + kStyle + "}",
       "ERR duplicate field `inline`"},
      {"TextRun", run, T, R"({"text":"hi","style":)" + kStyle + R"(,"inline":"star"})",
       R"(ERR invalid type: string "star", expected struct InlineArt)"},
      {"TextRun", run, T, "7", "ERR invalid type: integer `7`, expected struct TextRun"},
      {"InlineArt", art, T, R"({"symbol":"star"})", R"({"symbol":"star","scale":1.0,"baseline_shift":0.0})"},
      {"InlineArt", art, T, R"({"symbol":"star","scale":2,"baseline_shift":-1,"Scale":"x"})",
       R"({"symbol":"star","scale":2.0,"baseline_shift":-1.0})"},
      {"InlineArt", art, T, R"({"scale":2})", "ERR missing field `symbol`"},
      {"InlineArt", art, T, R"(["star"])", R"({"symbol":"star","scale":1.0,"baseline_shift":0.0})"},
      {"InlineArt", art, T, R"(["star",0,-2.5])", R"({"symbol":"star","scale":0.0,"baseline_shift":-2.5})"},
      {"InlineArt", art, T, R"(["star",1,0,0])", "ERR invalid length 4, expected fewer elements in array"},
      {"InlineArt", art, T, "[]", "ERR invalid length 0, expected struct InlineArt with 3 elements"},
      {"InlineArt", art, T, R"({"symbol":null})", "ERR invalid type: null, expected a string"},
      {"InlineArt", art, T, R"({"symbol":"s","scale":null})", "ERR invalid type: null, expected f64"},
      {"InlineArt", art, T, "true", "ERR invalid type: boolean `true`, expected struct InlineArt"},
      {"TextWrap", wrap, T, "{}", R"({"offset":6.0,"invert":false})"},
      {"TextWrap", wrap, T, "[]", R"({"offset":6.0,"invert":false})"},
      {"TextWrap", wrap, T, "[0,true]", R"({"offset":0.0,"invert":true})"},
      {"TextWrap", wrap, T, "[-2]", R"({"offset":-2.0,"invert":false})"},
      {"TextWrap", wrap, T, "[1,true,3]", "ERR invalid length 3, expected fewer elements in array"},
      {"TextWrap", wrap, T, R"({"invert":1})", "ERR invalid type: integer `1`, expected a boolean"},
      {"TextWrap", wrap, T, R"({"offset":"3"})", R"(ERR invalid type: string "3", expected f64)"},
      {"TextWrap", wrap, T, R"({"offset":null})", "ERR invalid type: null, expected f64"},
      {"TextWrap", wrap, T, R"({"Offset":null,"x":[[]]})", R"({"offset":6.0,"invert":false})"},
      {"TextWrap", wrap, T, R"("none")", R"(ERR invalid type: string "none", expected struct TextWrap)"},
      {"TextWrap", wrap, T, R"({"offset":1,"offset":1})", "ERR duplicate field `offset`"},
  });
}

// Tab stops, and the paragraph style that holds a list of them. position is the one required key
// of a TabStop, while a ParaStyleFile may be empty. Stops accept the array form inside the list
// too, so [1,"decimal","-",","] and [2] give two stops, the second with the default align, leader
// and alignOn. One bad stop fails the whole style.
TEST(TextReaders, TabStopsAndParagraphStyle) {
  const auto T = In::Tree;
  // alignOn holds a single character, counted as a code point and not in bytes: the four-byte
  // UTF-8 sequence in the table passes, while "ab" and an empty string are refused. leader is an
  // ordinary string and may be empty, as its default shows.
  const auto tab = read_cases::as<TabStop>();
  // Spelling differs by field: justify uses capitalised names such as Left and JustifyAll, while
  // the align of a tab stop is in lower case and refuses Left. Treatment of null differs as well.
  // direction is optional and accepts it, whereas justify and composer have a default and refuse
  // it.
  const auto para = read_cases::as<ParaStyleFile>();
  // Sixteen fields in the writer's order, which is also the order of the array form. Arrays that
  // stop after two or thirteen elements are accepted and filled up with these values; seventeen
  // elements are refused with length 17.
  const std::string para_defaults =
      R"({"justify":"Left","justify_auto":false,"left_indent":0.0,"right_indent":0.0,"first_line_indent":0.0,)"
      R"("space_before":0.0,"space_after":0.0,"hyphenate":false,"composer":"everyLine","tabs":[],"style_name":null,)"
      R"("mojikumi":"none","direction":null,"leading_model":"romanBaseline","burasagari":"none","kinsoku":"hard"})";
  // Makes the same edit as the helper in the area test. The default text is a local variable here,
  // and a default argument cannot use one, so an empty s stands for para_defaults, which the
  // reference capture supplies.
  auto with = [&](std::string k, std::string v, std::string s = "") {
    if (s.empty()) s = para_defaults;
    const auto start = s.find("\"" + k + "\":") + k.size() + 3;
    // For tabs the old value is [], with no comma or brace inside, so the search stops right after
    // it. Once stops have been put in, the field contains both and cannot be edited again.
    const auto end = s.find_first_of(",}", start);
    return s.replace(start, end - start, v);
  };
  // Errors come in text order here too: with direction and justify both set to x, the message
  // lists the directions. A field with two choices words them as one "or" the other, while longer
  // lists start with "one of". The key "tabs " with a trailing space is a different name and is
  // skipped, as is Justify with a capital.
  read_cases::run({
      {"TabStop", tab, T, R"({"position":36})", R"({"position":36.0,"align":"left","leader":"","alignOn":"."})"},
      {"TabStop", tab, T, R"({"align":"right"})", "ERR missing field `position`"},
      {"TabStop", tab, T, "[]", "ERR invalid length 0, expected struct TabStop with 4 elements"},
      {"TabStop", tab, T, "[72]", R"({"position":72.0,"align":"left","leader":"","alignOn":"."})"},
      {"TabStop", tab, T, R"([72,"decimal","."," ",1])", "ERR invalid length 5, expected fewer elements in array"},
      {"TabStop", tab, T, "\"x\"", R"(ERR invalid type: string "x", expected struct TabStop)"},
      {"TabStop", tab, T, R"({"position":1,"alignOn":","})",
       R"({"position":1.0,"align":"left","leader":"","alignOn":","})"},
      {"TabStop", tab, T, "{\"position\":1,\"alignOn\":\"\xF0\x9F\x98\x80\"}",
       "{\"position\":1.0,\"align\":\"left\",\"leader\":\"\",\"alignOn\":\"\xF0\x9F\x98\x80\"}"},
      {"TabStop", tab, T, R"({"position":1,"alignOn":"ab"})",
       R"(ERR invalid value: string "ab", expected a character)"},
      {"TabStop", tab, T, R"({"position":1,"alignOn":""})", R"(ERR invalid value: string "", expected a character)"},
      {"TabStop", tab, T, R"({"position":1,"alignOn":null})", "ERR invalid type: null, expected a character"},
      {"TabStop", tab, T, R"({"position":1,"leader":null})", "ERR invalid type: null, expected a string"},
      {"TabStop", tab, T, R"({"position":1,"align":"Left"})",
       "ERR unknown variant `Left`, expected one of `left`, `center`, `right`, `decimal`"},
      {"TabStop", tab, T, R"({"position":"1"})", R"(ERR invalid type: string "1", expected f64)"},
      {"ParaStyleFile", para, T, "{}", para_defaults},
      {"ParaStyleFile", para, T, "[]", para_defaults},
      {"ParaStyleFile", para, T, R"({"direction":null})", para_defaults},
      {"ParaStyleFile", para, T, R"({"direction":"rightToLeft"})", with("direction", R"("rightToLeft")")},
      {"ParaStyleFile", para, T, R"({"justify":null})", "ERR invalid type: null, expected string or map"},
      {"ParaStyleFile", para, T, R"({"composer":null})", "ERR invalid type: null, expected string or map"},
      {"ParaStyleFile", para, T, R"({"justify":"JustifyAll"})", with("justify", R"("JustifyAll")")},
      {"ParaStyleFile", para, T, R"({"tabs":[]})", para_defaults},
      {"ParaStyleFile", para, T, R"({"tabs":[{"position":1},{"align":"left"}]})", "ERR missing field `position`"},
      {"ParaStyleFile", para, T, R"({"left_indent":12})", with("left_indent", "12.0")},
      {"ParaStyleFile", para, T, R"({"justify_auto":1})", "ERR invalid type: integer `1`, expected a boolean"},
      {"ParaStyleFile", para, T, R"({"style_name":3})", "ERR invalid type: integer `3`, expected a string"},
      {"ParaStyleFile", para, T, R"({"style_name":"Body"})", with("style_name", R"("Body")")},
      {"ParaStyleFile", para, T, R"({"kinsoku":{"soft":null}})", with("kinsoku", R"("soft")")},
      {"ParaStyleFile", para, T, R"({"Justify":"x","align":5,"tabs ":1})", para_defaults},
      {"ParaStyleFile", para, T, R"({"hyphenate":true,"hyphenate":true})", "ERR duplicate field `hyphenate`"},
      {"ParaStyleFile", para, T,
       R"(["Left",false,0,0,0,0,0,false,"everyLine",[],null,"none",null,"romanBaseline","none","hard",1])",
       "ERR invalid length 17, expected fewer elements in array"},
      {"ParaStyleFile", para, T, R"(["Right",true])", with("justify_auto", "true", with("justify", R"("Right")"))},
      {"ParaStyleFile", para, T, "null", "ERR invalid type: null, expected struct ParaStyleFile"},
      {"ParaStyleFile", para, T, R"(["Left",false,0,0,0,0,0,false,"everyLine",[],null,"none",null])", para_defaults},
      {"ParaStyleFile", para, T, R"({"tabs":[[1,"decimal","-",","],[2]]})",
       with(
           "tabs",
           R"([{"position":1.0,"align":"decimal","leader":"-","alignOn":","},{"position":2.0,"align":"left","leader":"","alignOn":"."}])")},
      {"ParaStyleFile", para, T, R"({"direction":"x","justify":"x"})",
       "ERR unknown variant `x`, expected `leftToRight` or `rightToLeft`"},
      {"ParaStyleFile", para, T, R"({"direction":5})", "ERR invalid type: integer `5`, expected string or map"},
  });
}

// Unions with an internal tag: the tag sits among the variant's own keys, named kind in some
// unions and type in others. It may stand anywhere in the object, and keys before it still reach
// the chosen variant, as the row with paint ahead of kind shows. An array carries the tag as its
// first element.
TEST(UnionReaders, TagsAndRepeatBodies) {
  // A tag may also be a number, taken as the variant's index. Two variants allow 0 and 1, so 2 is
  // refused for AppearanceItem, and TileType with its five variants refuses 5. null and true are
  // no identifiers at all and get a different message.
  const auto T = In::Tree, B = In::Buffered;
  const auto item = read_cases::as<AppearanceItem>();
  // normal has no data. In an object the leftover keys are ignored, so a string under size passes,
  // but in an array nothing may follow the tag: ["normal",1] reports length 1, expected 0. The tag
  // is checked as soon as it is read, so Normal followed by normal fails on the unknown name
  // before the repeat is noticed. With superscript, size does count, and a string there is
  // reported ahead of the missing position.
  const auto pos = read_cases::as<CharPosition>();
  // An empty array fails with a missing type, just as an object without the tag does. null, a
  // number and a bare string get another message, since they have no place for a tag. The centre
  // is read from [5,0] and written as an object with x and y.
  const auto repeat = read_cases::as<nd::RepeatKind>();
  // A repeat node nests one tagged union in another: the outer type picks the node kind, and the
  // type inside its kind value picks the repeat. kind and source are both required, and kind is
  // reported when neither is there. sources is an unknown key and does not stand in for source.
  // The list may be empty, but null and a map are refused.
  const auto kind = read_cases::as<nd::NodeKind>();
  // Tag names follow no common case rule, so each has to be copied exactly: this union has
  // topObject, while TextKind has onpath.
  const auto envelope = read_cases::as<nd::EnvelopeKind>();
  const auto text_kind = read_cases::as<TextKind>();
  // Stops right after the gridType key. Each row appends the value and then the brace that closes
  // the outer object, which is why the appended pieces seem to have one brace too many. gridType
  // is itself tagged, so the bare string grid is refused and an empty object lacks its type.
  const std::string grid = R"({"type":"grid","hSpacing":1,"vSpacing":2,"gridType":)";
  // What a fill layer dumps when just its paint is given, without the tag. The rows cut the
  // opening brace with substr(1) and put their own brace and the kind key in front, because the
  // tag is written first.
  const std::string fill =
      R"({"paint":{"type":"none"},"opacity":1.0,"blend":"Normal","visible":true,"effects":[],"overprint":false})";
  const std::string mirror = R"({"type":"mirror","angle":90,"center":[5,0]})";
  // A small valid node. Followed by {"id":5} in a source list, it shows that a good first item
  // does not save the list: the second node's missing kind fails the whole body.
  const std::string node = R"({"id":4,"kind":{"type":"group","children":[]}})";
  // Repeated keys are refused for the tag itself as well as for kind and source. In the body rows
  // the key kind can mean two levels: a missing kind may belong to the repeat or to a node in its
  // source list, and the message does not say which.
  read_cases::run({
      {"AppearanceItem", item, T, R"({"kind":"fill","paint":{"type":"none"}})", R"({"kind":"fill",)" + fill.substr(1)},
      {"AppearanceItem", item, T, R"({"paint":{"type":"none"},"kind":"fill"})", R"({"kind":"fill",)" + fill.substr(1)},
      {"AppearanceItem", item, T, R"({"kind":"Fill"})", "ERR unknown variant `Fill`, expected `fill` or `stroke`"},
      {"AppearanceItem", item, T, R"({"kind":null})", "ERR invalid type: null, expected variant identifier"},
      {"AppearanceItem", item, B, R"({"kind":2})", "ERR invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"AppearanceItem", item, T, R"("fill")",
       R"(ERR invalid type: string "fill", expected internally tagged enum AppearanceItem)"},
      {"CharPosition", pos, T, R"({"kind":"normal","size":"x","q":[1]})", R"({"kind":"normal"})"},
      {"CharPosition", pos, T, R"(["normal"])", R"({"kind":"normal"})"},
      {"CharPosition", pos, T, R"(["normal",1])", "ERR invalid length 1, expected 0 elements in sequence"},
      {"CharPosition", pos, T, R"({"kind":"normal","kind":"normal"})", "ERR duplicate field `kind`"},
      {"CharPosition", pos, T, R"({"kind":"Normal","kind":"normal"})",
       "ERR unknown variant `Normal`, expected one of `normal`, `superscript`, `subscript`"},
      {"CharPosition", pos, T, R"({"kind":"superscript","size":"x"})", R"(ERR invalid type: string "x", expected f64)"},
      {"CharPosition", pos, T, R"({"size":"x"})", "ERR missing field `kind`"},
      {"CharPosition", pos, T, R"([true])", "ERR invalid type: boolean `true`, expected variant identifier"},
      {"EnvelopeKind", envelope, T, R"({"type":"topobject"})",
       "ERR unknown variant `topobject`, expected one of `warp`, `mesh`, `topObject`"},
      {"EnvelopeKind", envelope, T, "null", "ERR invalid type: null, expected internally tagged enum EnvelopeKind"},
      {"EnvelopeKind", envelope, T, "{}", "ERR missing field `type`"},
      {"TextKind", text_kind, T, R"({"kind":"onPath"})",
       "ERR unknown variant `onPath`, expected one of `point`, `area`, `onpath`"},
      {"TextKind", text_kind, T, R"({"kind":"point","frame":5})", R"({"kind":"point"})"},
      {"TextKind", text_kind, T, R"(["point",{}])", "ERR invalid length 1, expected 0 elements in sequence"},
      {"TextKind", text_kind, T, "3", "ERR invalid type: integer `3`, expected internally tagged enum TextKind"},
      {"RepeatKind", repeat, T, R"({"angle":90,"center":[5,0]})", "ERR missing field `type`"},
      {"RepeatKind", repeat, T, "[]", "ERR missing field `type`"},
      {"RepeatKind", repeat, T, R"({"type":"mirror","type":"mirror","angle":90,"center":[5,0]})",
       "ERR duplicate field `type`"},
      {"RepeatKind", repeat, T, R"({"type":"Radial"})",
       "ERR unknown variant `Radial`, expected one of `radial`, `grid`, `mirror`"},
      {"RepeatKind", repeat, T, R"({"type":true})", "ERR invalid type: boolean `true`, expected variant identifier"},
      {"RepeatKind", repeat, T, "null", "ERR invalid type: null, expected internally tagged enum RepeatKind"},
      {"RepeatKind", repeat, T, "7", "ERR invalid type: integer `7`, expected internally tagged enum RepeatKind"},
      {"RepeatKind", repeat, T, R"("mirror")",
       R"(ERR invalid type: string "mirror", expected internally tagged enum RepeatKind)"},
      {"RepeatKind", repeat, T, R"({"center":[5,0],"angle":90,"type":"mirror"})",
       R"({"type":"mirror","angle":90.0,"center":{"x":5.0,"y":0.0}})"},
      {"TileType", repeat, T, grid + R"({"type":"hexByRow","offset":"x"}})", "ERR-none"},
      {"TileType", repeat, T, grid + R"({"type":4}})", "ERR-none"},
      {"TileType", repeat, T, grid + R"({"type":5}})",
       "ERR invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {"TileType", repeat, T, grid + R"({"type":"hexbyrow"}})",
       "ERR unknown variant `hexbyrow`, expected one of `grid`, `brickByRow`, `brickByColumn`, `hexByColumn`, "
       "`hexByRow`"},
      {"TileType", repeat, T, grid + R"(["grid",1]})", "ERR invalid length 1, expected 0 elements in sequence"},
      {"TileType", repeat, T, grid + R"({}})", "ERR missing field `type`"},
      {"TileType", repeat, T, grid + R"("grid"})",
       R"(ERR invalid type: string "grid", expected internally tagged enum TileType)"},
      {"RepeatBody", kind, T, R"({"type":"repeat","source":[)" + node + R"(],"kind":)" + mirror + "}", "ERR-none"},
      {"RepeatBody", kind, T, R"({"type":"repeat"})", "ERR missing field `kind`"},
      {"RepeatBody", kind, T, R"({"type":"repeat","kind":)" + mirror + "}", "ERR missing field `source`"},
      {"RepeatBody", kind, T, R"({"type":"repeat","kind":)" + mirror + R"(,"sources":[1],"source":[]})",
       R"({"type":"repeat","kind":{"type":"mirror","angle":90.0,"center":{"x":5.0,"y":0.0}},"source":[]})"},
      {"RepeatBody", kind, T, R"({"type":"repeat","kind":)" + mirror + R"(,"source":null})",
       "ERR invalid type: null, expected a sequence"},
      {"RepeatBody", kind, T, R"({"type":"repeat","kind":)" + mirror + R"(,"source":{}})",
       "ERR invalid type: map, expected a sequence"},
      {"RepeatBody", kind, T, R"({"type":"repeat","kind":)" + mirror + R"(,"source":[)" + node + R"(,{"id":5}]})",
       "ERR missing field `kind`"},
      {"RepeatBody", kind, T, R"({"type":"repeat","kind":)" + mirror + R"(,"kind":)" + mirror + R"(,"source":[]})",
       "ERR duplicate field `kind`"},
      {"RepeatBody", kind, T, R"({"type":"repeat","source":[],"kind":)" + mirror + R"(,"source":[]})",
       "ERR duplicate field `source`"},
      {"RepeatBody", kind, T, R"({"type":"repeat","kind":{"type":"Grid"},"source":[]})",
       "ERR unknown variant `Grid`, expected one of `radial`, `grid`, `mirror`"},
  });
}

// Nothing is required in these chart records, so {} and [] both give nulls throughout. A null for
// legend or strokeWidth equals leaving it out, in contrast to the text records, where a field with
// a default refuses null.
TEST(ChartReaders, LabelStylesAndSeriesPaint) {
  const auto T = In::Tree;
  // Array slots are values, categories and legend, so a style in the second slot lands under
  // categories. A fourth element is too many even when it is null. A style that is given has to be
  // complete: one without font_family fails the whole record with the style's own message.
  const auto labels = named<&tindrel_doc::LabelStyles::from_value>();
  // strokeWidth is an optional number and keeps negative values as they are. StrokeWidth and
  // stroke_width are unknown keys and leave it null, whatever they hold. Writing the key twice
  // fails although the first value was null. An empty object as fill fails because a paint needs
  // its type tag.
  const auto paint = named<&tindrel_doc::SeriesPaint::from_value>();
  const std::string style_dump = tl::json::write(to_json(*CharStyle::from_value(*parse_tree(kStyle))));
  const std::string none = R"({"values":null,"categories":null,"legend":null})";
  const std::string no_paint = R"({"fill":null,"stroke":null,"strokeWidth":null})";
  read_cases::run({
      {"LabelStyles", labels, T, "{}", none},
      {"LabelStyles", labels, T, "[]", none},
      {"LabelStyles", labels, T, "[null," + kStyle + "]",
       R"({"values":null,"categories":)" + style_dump + R"(,"legend":null})"},
      {"LabelStyles", labels, T, "[null,null,null,null]", "ERR invalid length 4, expected fewer elements in array"},
      {"LabelStyles", labels, T, R"({"legend":{"size":1,"fill":{"type":"none"}}})", "ERR missing field `font_family`"},
      {"LabelStyles", labels, T, R"({"Values":5,"legend":null})", none},
      {"LabelStyles", labels, T, R"({"legend":null,"legend":null})", "ERR duplicate field `legend`"},
      {"LabelStyles", labels, T, "null", "ERR invalid type: null, expected struct LabelStyles"},
      {"SeriesPaint", paint, T, "{}", no_paint},
      {"SeriesPaint", paint, T, "[]", no_paint},
      {"SeriesPaint", paint, T, "[null,null,0.5]", R"({"fill":null,"stroke":null,"strokeWidth":0.5})"},
      {"SeriesPaint", paint, T, "[null,null,0.5,1]", "ERR invalid length 4, expected fewer elements in array"},
      {"SeriesPaint", paint, T, R"({"strokeWidth":2})", R"({"fill":null,"stroke":null,"strokeWidth":2.0})"},
      {"SeriesPaint", paint, T, R"({"strokeWidth":-2})", R"({"fill":null,"stroke":null,"strokeWidth":-2.0})"},
      {"SeriesPaint", paint, T, R"({"strokeWidth":"2"})", R"(ERR invalid type: string "2", expected f64)"},
      {"SeriesPaint", paint, T, R"({"strokeWidth":null,"strokeWidth":1})", "ERR duplicate field `strokeWidth`"},
      {"SeriesPaint", paint, T, R"({"fill":{"type":"none"}})",
       R"({"fill":{"type":"none"},"stroke":null,"strokeWidth":null})"},
      {"SeriesPaint", paint, T, R"({"fill":{}})", "ERR missing field `type`"},
      {"SeriesPaint", paint, T, R"({"StrokeWidth":"x","stroke_width":[]})", no_paint},
      {"SeriesPaint", paint, T, "null", "ERR invalid type: null, expected struct SeriesPaint"},
  });
}

// A link can be read in two ways. from_value takes the record alone and names the exact trouble.
// from_link_value also takes a bare path string or null, and turns each refusal in this table into
// one general message.
TEST(LinkReaders, PlacementAndLinks) {
  const auto T = In::Tree;
  // The three fields have defaults. preserve and align are choices without data, given as a name
  // or as a map with one key whose value is null, so a map with two keys fails even if both names
  // are valid. clip takes a boolean, not 1 or the string "true".
  const auto place = named<&tindrel_doc::PlacementOptions::from_value>();
  // path is required, though it may be empty; the other five fields may be absent. size and
  // modified are u64 and page is u32. 18446744073709551615 has to come through exactly, which a
  // detour through double would lose, and 4294967295 is the largest page that fits. A number with
  // a fraction is refused even when the fraction is zero, as in 10.0. A zero stays 0 and is kept
  // apart from null.
  const auto link = named<&tindrel_doc::LinkInfo::from_value>();
  // null is read as no link and dumps as null. A string becomes the path with the other fields
  // empty, and even the empty string gives a link and not null. A repeated path shows the
  // difference between the readers: from_value calls it a duplicate field, this one gives the
  // general message.
  const auto link_form = named<&tindrel_doc::LinkInfo::from_link_value>();
  const std::string place_defaults = R"({"preserve":"bounds","align":"center","clip":false})";
  // Dump of a link that holds just a path. An object with one key, a one-element array and, in the
  // link form, a bare string all lead to it.
  const std::string path_only =
      R"({"path":"a.png","relative":null,"modified":null,"size":null,"hash":null,"page":null})";
  // Expected for different failures of the link form: a number or boolean, an empty or overlong
  // array, a missing path, or a page given as a string. The cause cannot be told from this text.
  const std::string repr = "ERR data did not match any variant of untagged enum Repr";
  read_cases::run({
      {"PlacementOptions", place, T, "{}", place_defaults},
      {"PlacementOptions", place, T, "[]", place_defaults},
      {"PlacementOptions", place, T, R"(["fit"])", R"({"preserve":"fit","align":"center","clip":false})"},
      {"PlacementOptions", place, T, R"(["fill","bottomRight",true])",
       R"({"preserve":"fill","align":"bottomRight","clip":true})"},
      {"PlacementOptions", place, T, R"(["fill","bottomRight",true,1])",
       "ERR invalid length 4, expected fewer elements in array"},
      {"PlacementOptions", place, T, R"({"align":"Center"})",
       "ERR unknown variant `Center`, expected one of `topLeft`, `top`, `topRight`, `left`, `center`, `right`, "
       "`bottomLeft`, `bottom`, `bottomRight`"},
      {"PlacementOptions", place, T, R"({"align":{"left":null}})",
       R"({"preserve":"bounds","align":"left","clip":false})"},
      {"PlacementOptions", place, T, R"({"align":{"left":null,"top":null}})",
       "ERR invalid value: map, expected map with a single key"},
      {"PlacementOptions", place, T, R"({"preserve":null})", "ERR invalid type: null, expected string or map"},
      {"PlacementOptions", place, T, R"({"clip":1})", "ERR invalid type: integer `1`, expected a boolean"},
      {"PlacementOptions", place, T, R"({"clip":"true"})", R"(ERR invalid type: string "true", expected a boolean)"},
      {"PlacementOptions", place, T, R"({"scale":{"x":[]}})", place_defaults},
      {"PlacementOptions", place, T, R"("fit")", R"(ERR invalid type: string "fit", expected struct PlacementOptions)"},
      {"LinkInfo", link, T, R"({"path":"a.png"})", path_only},
      {"LinkInfo", link, T, R"({"page":1,"size":2})", "ERR missing field `path`"},
      {"LinkInfo", link, T, R"({"path":"","modified":0,"size":0,"page":0})",
       R"({"path":"","relative":null,"modified":0,"size":0,"hash":null,"page":0})"},
      {"LinkInfo", link, T, R"({"path":"a","size":-1})", "ERR invalid value: integer `-1`, expected u64"},
      {"LinkInfo", link, T, R"({"path":"a","size":10.5})", "ERR invalid type: floating point `10.5`, expected u64"},
      {"LinkInfo", link, T, R"({"path":"a","size":10.0})", "ERR invalid type: floating point `10.0`, expected u64"},
      {"LinkInfo", link, T, R"({"path":"a","modified":18446744073709551615})",
       R"({"path":"a","relative":null,"modified":18446744073709551615,"size":null,"hash":null,"page":null})"},
      {"LinkInfo", link, T, R"({"path":"a","page":4294967295})",
       R"({"path":"a","relative":null,"modified":null,"size":null,"hash":null,"page":4294967295})"},
      {"LinkInfo", link, T, R"({"path":"a","page":4294967296})",
       "ERR invalid value: integer `4294967296`, expected u32"},
      {"LinkInfo", link, T, R"({"path":"a","page":-1})", "ERR invalid value: integer `-1`, expected u32"},
      {"LinkInfo", link, T, R"({"path":"a","page":1.5})", "ERR invalid type: floating point `1.5`, expected u32"},
      {"LinkInfo", link, T, R"({"path":null})", "ERR invalid type: null, expected a string"},
      {"LinkInfo", link, T, R"({"path":"a","hash":5})", "ERR invalid type: integer `5`, expected a string"},
      {"LinkInfo", link, T, R"(["a.png"])", path_only},
      {"LinkInfo", link, T, "[]", "ERR invalid length 0, expected struct LinkInfo with 6 elements"},
      {"LinkInfo", link, T, R"(["a",null,1,2,null,3])",
       R"({"path":"a","relative":null,"modified":1,"size":2,"hash":null,"page":3})"},
      {"LinkInfo", link, T, R"(["a",null,1,2,null,3,4])", "ERR invalid length 7, expected fewer elements in array"},
      {"LinkInfo", link, T, R"("a.png")", R"(ERR invalid type: string "a.png", expected struct LinkInfo)"},
      {"link form", link_form, T, R"("a.png")", path_only},
      {"link form", link_form, T, R"("")",
       R"({"path":"","relative":null,"modified":null,"size":null,"hash":null,"page":null})"},
      {"link form", link_form, T, "null", "null"},
      {"link form", link_form, T, R"({"path":"a.png","page":2})",
       R"({"path":"a.png","relative":null,"modified":null,"size":null,"hash":null,"page":2})"},
      {"link form", link_form, T, R"(["a.png"])", path_only},
      {"link form", link_form, T, R"({"page":2})", repr},
      {"link form", link_form, T, R"({"path":"a","page":"2"})", repr},
      {"link form", link_form, T, "42", repr},
      {"link form", link_form, T, "[]", repr},
      {"link form", link_form, T, "true", repr},
      {"link form", link_form, T, R"(["a",null,null,null,null,null,null])", repr},
      {"link form", link_form, T, R"({"path":"a","path":"a"})", repr},
      {"LinkInfo", link, T, R"({"path":"a","path":"a"})", "ERR duplicate field `path`"},
      {"LinkInfo", link, T, R"({"path":"a","relative":null,"relative":"b"})", "ERR duplicate field `relative`"},
  });
}

// The ten fields have defaults, so {} and [] agree, and an array of eleven elements reports length
// 11. url and vAlign refuse null; an empty url is written as an empty string.
TEST(SliceReaders, SliceOptionsFromValue) {
  const auto T = In::Tree;
  // The two alignments have separate lists of names: vAlign accepts baseline, while hAlign knows
  // default, left, center and right and refuses middle. background is stored as plain text and not
  // checked as a colour, so code that paints with it has to be ready for text that names none.
  const auto slice = named<&tindrel_doc::SliceOptions::from_value>();
  const std::string defaults =
      R"({"kind":"image","name":"","url":"","target":"","message":"","alt":"","text":"","background":"",)"
      R"("hAlign":"default","vAlign":"default"})";
  // An empty s again stands for the local default text. The values in that text are strings
  // without commas or braces, which the search for the end relies on. Quotes are part of v, so a
  // caller passes the new string together with its quotes.
  auto with = [&](std::string k, std::string v, std::string s = "") {
    if (s.empty()) s = defaults;
    const auto start = s.find("\"" + k + "\":") + k.size() + 3;
    const auto end = s.find_first_of(",}", start);
    return s.replace(start, end - start, v);
  };
  // The row for ["htmlText","hero"] nests two edits because the array sets the first two fields,
  // kind and name. In the row with color and Name, both keys are unknown; color is skipped
  // together with the object and list inside it.
  read_cases::run({
      {"SliceOptions", slice, T, "{}", defaults},
      {"SliceOptions", slice, T, "[]", defaults},
      {"SliceOptions", slice, T, R"({"name":"hero"})", with("name", R"("hero")")},
      {"SliceOptions", slice, T, R"({"kind":"noImage"})", with("kind", R"("noImage")")},
      {"SliceOptions", slice, T, R"({"kind":{"htmlText":null}})", with("kind", R"("htmlText")")},
      {"SliceOptions", slice, T, R"({"kind":"Image"})",
       "ERR unknown variant `Image`, expected one of `image`, `noImage`, `htmlText`"},
      {"SliceOptions", slice, T, R"({"hAlign":"middle"})",
       "ERR unknown variant `middle`, expected one of `default`, `left`, `center`, `right`"},
      {"SliceOptions", slice, T, R"({"vAlign":"baseline"})", with("vAlign", R"("baseline")")},
      {"SliceOptions", slice, T, R"({"vAlign":null})", "ERR invalid type: null, expected string or map"},
      {"SliceOptions", slice, T, R"({"url":null})", "ERR invalid type: null, expected a string"},
      {"SliceOptions", slice, T, R"({"url":5})", "ERR invalid type: integer `5`, expected a string"},
      {"SliceOptions", slice, T, R"({"color":{"r":[1]},"Name":"x"})", defaults},
      {"SliceOptions", slice, T, R"({"background":"not a colour"})", with("background", R"("not a colour")")},
      {"SliceOptions", slice, T, R"(["htmlText","hero"])", with("name", R"("hero")", with("kind", R"("htmlText")"))},
      {"SliceOptions", slice, T, R"(["image","","","","","","","","default","default",1])",
       "ERR invalid length 11, expected fewer elements in array"},
      {"SliceOptions", slice, T, R"({"alt":"a","alt":"a"})", "ERR duplicate field `alt`"},
      {"SliceOptions", slice, T, "false", "ERR invalid type: boolean `false`, expected struct SliceOptions"},
  });
}

// Each node kind reads its own set of keys, and keys outside the set are skipped: spec on a group
// leaves no trace in the dump. Keys inside the set are checked, so preview on a layer and bounding
// on a placeddocument must be booleans. Moving a key from one kind to another therefore changes
// which files are refused.
TEST(NodeBodies, KeyTablesByKind) {
  const auto T = In::Tree;
  // Absent keys are looked for after the present ones have been read, so a bad value wins over a
  // missing key: the placeddocument whose link is a bare string reports the link, although width,
  // height and xf are missing too. Among absent keys the record's order decides, not the text: an
  // image names key before width, and a placeddocument names link before width.
  const auto kind = read_cases::as<nd::NodeKind>();
  const std::string grid = R"({"type":"grid","hSpacing":1,"vSpacing":2})";
  // An image reads its link in the link form, so an object without a path gives the general
  // untagged message. A placeddocument needs the record itself: the bare string a.pdf is refused
  // with struct LinkInfo named, while ["a"] passes and the report moves on to width. A text body
  // checks pathSpacing as a number under exactly that spelling.
  read_cases::run({
      {"group", kind, T, R"({"type":"group","children":[],"clip":true,"spec":{"bogus":1}})",
       R"({"type":"group","children":[],"clip":true})"},
      {"group", kind, T, R"({"type":"group"})", "ERR missing field `children`"},
      {"path", kind, T, R"({"type":"path","path":{"subpaths":[]},"dim_images":5,"preview":"x"})", "ERR-none"},
      {"layer", kind, T,
       R"({"type":"layer","color":{"Preset":3},"children":[],"dim_images":50,"preview":false,"Preview":1})",
       "ERR-none"},
      {"layer", kind, T, R"({"type":"layer","color":{"Preset":3},"children":[],"preview":1})",
       "ERR invalid type: integer `1`, expected a boolean"},
      {"layer", kind, T, R"({"type":"layer","children":[]})", "ERR missing field `color`"},
      {"image", kind, T, R"({"type":"image","xf":[1,0,0,1,0,0],"height":1})", "ERR missing field `key`"},
      {"image", kind, T, R"({"type":"image","key":"k","xf":[1,0,0,1,0,0],"height":1})", "ERR missing field `width`"},
      {"placeddocument", kind, T, R"({"type":"placeddocument","xf":[1,0,0,1,0,0],"key":"k"})",
       "ERR missing field `link`"},
      {"placeddocument", kind, T, R"({"type":"placeddocument","link":["a"],"xf":[1,0,0,1,0,0],"height":1,"key":"k"})",
       "ERR missing field `width`"},
      {"envelope", kind, T, R"({"type":"envelope","fidelity":5})", "ERR missing field `content`"},
      {"mesh", kind, T, R"({"type":"mesh","points":[],"cols":1})", "ERR missing field `rows`"},
      {"symbolinstance", kind, T, R"({"type":"symbolinstance","xf":[1,0,0,1,0,0]})", "ERR missing field `symbol`"},
      {"text", kind, T, R"({"type":"text","kind":{"kind":"point"},"xf":[1,0,0,1,0,0],"runs":[],"pathspacing":"x"})",
       "ERR-none"},
      {"text", kind, T, R"({"type":"text","kind":{"kind":"point"},"xf":[1,0,0,1,0,0],"runs":[],"pathSpacing":"x"})",
       R"(ERR invalid type: string "x", expected f64)"},
      {"text", kind, T, R"({"type":"text","kind":{"kind":"point"},"xf":[1,0,0,1,0,0]})", "ERR missing field `runs`"},
      {"image", kind, T, R"({"type":"image","key":"k","width":1,"height":1,"xf":[1,0,0,1,0,0],"bounding":"x"})",
       "ERR-none"},
      {"image", kind, T, R"({"type":"image","key":"k","width":1,"height":1,"xf":[1,0,0,1,0,0],"link":"a.png"})",
       "ERR-none"},
      {"image", kind, T, R"({"type":"image","key":"k","width":1,"height":1,"xf":[1,0,0,1,0,0],"link":{"page":1}})",
       "ERR data did not match any variant of untagged enum Repr"},
      {"placeddocument", kind, T,
       R"({"type":"placeddocument","link":{"path":"a.pdf"},"key":"k","bounding":"x","width":1,"height":1,"xf":[1,0,0,1,0,0]})",
       R"(ERR invalid type: string "x", expected a boolean)"},
      {"placeddocument", kind, T, R"({"type":"placeddocument","key":"k","link":"a.pdf"})",
       R"(ERR invalid type: string "a.pdf", expected struct LinkInfo)"},
      {"repeat", kind, T, R"({"type":"repeat","kind":)" + grid + R"(,"source":[]})", "ERR-none"},
      {"text", kind, T,
       R"({"type":"text","kind":{"kind":"point"},"xf":[1,0,0,1,0,0],"runs":[],"wrap":[{"path":{"subpaths":[]}}]})",
       "ERR-none"},
      {"repeat", kind, T, R"({"type":"repeat","kind":{"type":"Grid","hSpacing":1,"vSpacing":2},"source":[]})",
       "ERR unknown variant `Grid`, expected one of `radial`, `grid`, `mirror`"},
      {"repeat", kind, T, R"({"type":"repeat","kind":{"hSpacing":1,"vSpacing":2},"source":[]})",
       "ERR missing field `type`"},
  });
}

// Face and edge edits, with the selector they use and the spec that holds both lists. Integer
// fields and list items refuse negative numbers and fractions, even 1.0, and the message tells
// whether usize or u64 was wanted: paint_source is usize, merge is u64.
TEST(ShaperReaders, FaceAndEdgeEdits) {
  const auto T = In::Tree;
  // Both lists are required and may be empty; a missing list is not read as an empty one. An item
  // of the wrong type is reported by what the item should have been, so 5 in faces asks for struct
  // FaceEdit and true in edges for struct EdgeEdit.
  const auto spec = named<&tindrel_doc::ShaperSpec::from_value>();
  // sources keeps its order and its repeats: [1,1,0] comes back unchanged, so the reader neither
  // sorts nor drops doubles. It has to be a list but may be empty. With both keys absent, sources
  // is reported first.
  const auto sel = named<&tindrel_doc::FaceSelector::from_value>();
  // Object and array form differ here. In an object, paint_source, merge and paint may be missing
  // and become null. An array has to carry all six elements, nulls included: three, four or five
  // are refused. This is stricter than TextRun, whose optional last element may be cut. A
  // paint_source or merge of 0 is kept as 0, apart from null.
  const auto face = named<&tindrel_doc::FaceEdit::from_value>();
  // sides is a fixed pair of lists. Elements are read before the count is judged, so ["x"]
  // complains about the string, while [[1]] complains about length 1. In [[1],[2],"x"] the pair is
  // already full, and the third element gives length 3 without its type being looked at. Both
  // lists may be empty, but null or a map in place of the pair is refused. In array form the edit
  // needs all five elements.
  const auto edge = named<&tindrel_doc::EdgeEdit::from_value>();
  const std::string s = R"({"sources":[1,1,0],"anchor":[2,3]})";
  // The selector s as it is written back: the anchor, read from the pair [2,3], becomes an object
  // of floats. Rows put s into the input and this text into the expectation, so the two have to
  // change together.
  const std::string s_dump = R"({"sources":[1,1,0],"anchor":{"x":2.0,"y":3.0}})";
  const std::string face_min = R"({"selector":)" + s_dump +
                               R"(,"erase":true,"erase_edges":false,"paint_source":null,"merge":null,"paint":null})";
  // Reached from an object without paint and from an array of five with a null in its place. The
  // two lists of sides have different lengths, so a swap of the sides would show.
  const std::string edge_min = R"({"source":3,"sides":[[1],[]],"anchor":{"x":0.0,"y":1.0},"erase":false,"paint":null})";
  read_cases::run({
      {"FaceSelector", sel, T, s, s_dump},
      {"FaceSelector", sel, T, R"({"sources":[],"anchor":{"x":2,"y":3}})",
       R"({"sources":[],"anchor":{"x":2.0,"y":3.0}})"},
      {"FaceSelector", sel, T, R"({"anchor":[2,3]})", "ERR missing field `sources`"},
      {"FaceSelector", sel, T, R"({})", "ERR missing field `sources`"},
      {"FaceSelector", sel, T, R"({"sources":[]})", "ERR missing field `anchor`"},
      {"FaceSelector", sel, T, R"([[]])", "ERR invalid length 1, expected struct FaceSelector with 2 elements"},
      {"FaceSelector", sel, T, R"([[],[0,0],1])", "ERR invalid length 3, expected fewer elements in array"},
      {"FaceSelector", sel, T, R"({"sources":[1.0],"anchor":[0,0]})",
       "ERR invalid type: floating point `1.0`, expected usize"},
      {"FaceSelector", sel, T, R"({"sources":[-1],"anchor":[0,0]})", "ERR invalid value: integer `-1`, expected usize"},
      {"FaceSelector", sel, T, R"({"sources":null,"anchor":[0,0]})", "ERR invalid type: null, expected a sequence"},
      {"FaceSelector", sel, T, "null", "ERR invalid type: null, expected struct FaceSelector"},
      {"FaceEdit", face, T, R"({"selector":)" + s + R"(,"erase":true,"erase_edges":false,"type":{"q":1}})", face_min},
      {"FaceEdit", face, T, "[" + s + ",true,false,null,null,null]", face_min},
      {"FaceEdit", face, T, "[" + s + ",true,false]", "ERR invalid length 3, expected struct FaceEdit with 6 elements"},
      {"FaceEdit", face, T, "[" + s + ",true,false,null,null]",
       "ERR invalid length 5, expected struct FaceEdit with 6 elements"},
      {"FaceEdit", face, T, "[" + s + ",true,false,null]",
       "ERR invalid length 4, expected struct FaceEdit with 6 elements"},
      {"FaceEdit", face, T, "[" + s + ",true,false,null,null,null,1]",
       "ERR invalid length 7, expected fewer elements in array"},
      {"FaceEdit", face, T, "[]", "ERR invalid length 0, expected struct FaceEdit with 6 elements"},
      {"FaceEdit", face, T, R"({"selector":null,"erase":true,"erase_edges":false})",
       "ERR invalid type: null, expected struct FaceSelector"},
      {"FaceEdit", face, T, R"({"selector":)" + s + R"(,"erase":1,"erase_edges":false})",
       "ERR invalid type: integer `1`, expected a boolean"},
      {"FaceEdit", face, T, R"({"selector":)" + s + R"(,"erase":"true","erase_edges":false})",
       R"(ERR invalid type: string "true", expected a boolean)"},
      {"FaceEdit", face, T, R"({"selector":)" + s + R"(,"erase":true})", "ERR missing field `erase_edges`"},
      {"FaceEdit", face, T, R"({"erase":true,"erase_edges":true})", "ERR missing field `selector`"},
      {"FaceEdit", face, T, R"({"selector":)" + s + R"(,"erase":true,"erase_edges":false,"merge":-1})",
       "ERR invalid value: integer `-1`, expected u64"},
      {"FaceEdit", face, T, R"({"selector":)" + s + R"(,"erase":true,"erase_edges":false,"merge":1.0})",
       "ERR invalid type: floating point `1.0`, expected u64"},
      {"FaceEdit", face, T, R"({"selector":)" + s + R"(,"erase":true,"erase_edges":false,"paint_source":-1})",
       "ERR invalid value: integer `-1`, expected usize"},
      {"FaceEdit", face, T, R"({"selector":)" + s + R"(,"erase":true,"erase_edges":false,"paint_source":0,"merge":0})",
       R"({"selector":)" + s_dump + R"(,"erase":true,"erase_edges":false,"paint_source":0,"merge":0,"paint":null})"},
      {"FaceEdit", face, T, R"({"selector":)" + s + R"(,"erase":true,"erase_edges":false,"merge":null,"merge":null})",
       "ERR duplicate field `merge`"},
      {"FaceEdit", face, T,
       R"({"selector":)" + s + R"(,"erase":true,"erase_edges":false,"paint":{"items":[],"effects":[]}})", "ERR-none"},
      {"FaceEdit", face, T, "5", "ERR invalid type: integer `5`, expected struct FaceEdit"},
      {"EdgeEdit", edge, T, R"({"source":3,"sides":[[1],[]],"anchor":[0,1],"erase":false})", edge_min},
      {"EdgeEdit", edge, T, R"([3,[[1],[]],[0,1],false,null])", edge_min},
      {"EdgeEdit", edge, T, R"([3,[[1],[]],[0,1],false])",
       "ERR invalid length 4, expected struct EdgeEdit with 5 elements"},
      {"EdgeEdit", edge, T, R"({"source":3,"sides":[[1,2],[3]],"anchor":[0,1],"erase":false})",
       R"({"source":3,"sides":[[1,2],[3]],"anchor":{"x":0.0,"y":1.0},"erase":false,"paint":null})"},
      {"EdgeEdit", edge, T, R"({"source":3,"sides":[[],[]],"anchor":[0,1],"erase":false})",
       R"({"source":3,"sides":[[],[]],"anchor":{"x":0.0,"y":1.0},"erase":false,"paint":null})"},
      {"EdgeEdit", edge, T, R"({"source":3,"sides":[[1]],"anchor":[0,1],"erase":false})",
       "ERR invalid length 1, expected an array of length 2"},
      {"EdgeEdit", edge, T, R"({"source":3,"sides":[],"anchor":[0,1],"erase":false})",
       "ERR invalid length 0, expected an array of length 2"},
      {"EdgeEdit", edge, T, R"({"source":3,"sides":[[1],[2],[3]],"anchor":[0,1],"erase":false})",
       "ERR invalid length 3, expected fewer elements in array"},
      {"EdgeEdit", edge, T, R"({"source":3,"sides":[[1],[2],"x"],"anchor":[0,1],"erase":false})",
       "ERR invalid length 3, expected fewer elements in array"},
      {"EdgeEdit", edge, T, R"({"source":3,"sides":[[1],5],"anchor":[0,1],"erase":false})",
       "ERR invalid type: integer `5`, expected a sequence"},
      {"EdgeEdit", edge, T, R"({"source":3,"sides":[[1],"x",[3]],"anchor":[0,1],"erase":false})",
       R"(ERR invalid type: string "x", expected a sequence)"},
      {"EdgeEdit", edge, T, R"({"source":3,"sides":[["x"]],"anchor":[0,1],"erase":false})",
       R"(ERR invalid type: string "x", expected usize)"},
      {"EdgeEdit", edge, T, R"({"source":3,"sides":["x"],"anchor":[0,1],"erase":false})",
       R"(ERR invalid type: string "x", expected a sequence)"},
      {"EdgeEdit", edge, T, R"({"source":3,"sides":[[],[]],"anchor":[0,1],"erase":false,"paint":null,"paint":null})",
       "ERR duplicate field `paint`"},
      {"EdgeEdit", edge, T, R"({"source":3,"sides":{"a":[]},"anchor":[0,1],"erase":false})",
       "ERR invalid type: map, expected an array of length 2"},
      {"EdgeEdit", edge, T, R"({"source":3,"sides":null,"anchor":[0,1],"erase":false})",
       "ERR invalid type: null, expected an array of length 2"},
      {"EdgeEdit", edge, T, R"({"source":3,"sides":[[1.5],[]],"anchor":[0,1],"erase":false})",
       "ERR invalid type: floating point `1.5`, expected usize"},
      {"EdgeEdit", edge, T, R"({"source":3.0,"sides":[[],[]],"anchor":[0,1],"erase":false})",
       "ERR invalid type: floating point `3.0`, expected usize"},
      {"EdgeEdit", edge, T, R"({"source":-1,"sides":[[],[]],"anchor":[0,1],"erase":false})",
       "ERR invalid value: integer `-1`, expected usize"},
      {"EdgeEdit", edge, T, R"({"source":3})", "ERR missing field `sides`"},
      {"EdgeEdit", edge, T, R"({"source":3,"sides":[[],[]],"anchor":[0,1],"paint":null})", "ERR missing field `erase`"},
      {"EdgeEdit", edge, T, "[]", "ERR invalid length 0, expected struct EdgeEdit with 5 elements"},
      {"EdgeEdit", edge, T, "null", "ERR invalid type: null, expected struct EdgeEdit"},
      {"ShaperSpec", spec, T, R"({"faces":[],"edges":[]})", R"({"faces":[],"edges":[]})"},
      {"ShaperSpec", spec, T, R"([[],[]])", R"({"faces":[],"edges":[]})"},
      {"ShaperSpec", spec, T, R"([[]])", "ERR invalid length 1, expected struct ShaperSpec with 2 elements"},
      {"ShaperSpec", spec, T, R"([[],[],[]])", "ERR invalid length 3, expected fewer elements in array"},
      {"ShaperSpec", spec, T, R"({"faces":[]})", "ERR missing field `edges`"},
      {"ShaperSpec", spec, T, R"({"edges":[]})", "ERR missing field `faces`"},
      {"ShaperSpec", spec, T, R"({"faces":null,"edges":[]})", "ERR invalid type: null, expected a sequence"},
      {"ShaperSpec", spec, T, R"({"faces":[5],"edges":[]})", "ERR invalid type: integer `5`, expected struct FaceEdit"},
      {"ShaperSpec", spec, T, R"({"faces":[],"edges":[true]})",
       "ERR invalid type: boolean `true`, expected struct EdgeEdit"},
      {"ShaperSpec", spec, T, "null", "ERR invalid type: null, expected struct ShaperSpec"},
  });
}

// Geometry readers, from a single point up to a whole path. Most rows pair the object form with
// the array form of the same value, and in both a missing coordinate is an error and does not
// become 0.
TEST(PathReaders, PointsRectsAnchorsAndPaths) {
  const auto T = In::Tree;
  const auto point = named<&tindrel_doc::Point::from_value>();
  const auto vec = named<&Vec2::from_value>();
  // Corners are stored as given: [10,5,0,0] comes back unchanged with x0 greater than x1, so code
  // that needs ordered corners has to sort them itself.
  const auto rect = named<&tindrel_doc::Rect::from_value>();
  // The looser point reader, the one used for anchors. A repeated x is allowed and the last one
  // wins, so 1 followed by 4 gives 4, where Point::from_value reports a duplicate field. Each
  // occurrence is still read, so a string as the second x fails. Unknown keys are skipped, and X
  // is one of them.
  const auto anchor_point = named<&tindrel_geom::path::point_from_value>();
  // in, out and kind are optional, but null is accepted just for the two handles and refused for
  // kind, which defaults to Corner. The names are capitalised, so smooth is refused. Points are
  // written here as pairs, not as objects. A handle that is missing stays null at this level; it
  // gets a position when a SubPath is read. The point reader allows repeated coordinates, yet
  // repeated keys of the anchor itself are refused.
  const auto anchor = named<&tindrel_geom::AnchorRepr::from_value>();
  // anchors is required and may be empty, and closed defaults to false but refuses null. A handle
  // left out of an anchor takes the anchor's own point: with p at (0, 0) and just out given, in is
  // dumped as [0.0,0.0] and not as null.
  const auto sub = named<&tindrel_geom::SubPath::from_value>();
  // Array forms may be used at each level. In the subpath [[[[0,0]]]] the layers are, from the
  // outside in, the subpath, its anchor list, one anchor and that anchor's point. The subpath
  // after it has an anchor without p, and this one fault fails the whole path.
  const auto path = named<&tindrel_geom::PathData::from_value>();
  // Takes the place of a struct name in the messages of the point form, for arrays that are too
  // short and for values that are neither array nor object. A third element is refused by count
  // before it is looked at, so [1,2,"x"] mentions length 3 and not the string.
  const std::string form = R"(a point as [x, y] or {"x": x, "y": y})";
  read_cases::run({
      {"Point", point, T, R"({"x":1,"y":2})", R"({"x":1.0,"y":2.0})"},
      {"Point", point, T, "[1,2]", R"({"x":1.0,"y":2.0})"},
      {"Point", point, T, R"({"x":1,"y":2,"z":"q"})", R"({"x":1.0,"y":2.0})"},
      {"Point", point, T, R"({"x":1})", "ERR missing field `y`"},
      {"Point", point, T, R"({})", "ERR missing field `x`"},
      {"Point", point, T, R"({"x":"1","y":2})", R"(ERR invalid type: string "1", expected f64)"},
      {"Point", point, T, R"({"x":1,"x":1,"y":2})", "ERR duplicate field `x`"},
      {"Point", point, T, "[]", "ERR invalid length 0, expected struct Point with 2 elements"},
      {"Point", point, T, "[5]", "ERR invalid length 1, expected struct Point with 2 elements"},
      {"Point", point, T, "[1,2,3]", "ERR invalid length 3, expected fewer elements in array"},
      {"Point", point, T, "null", "ERR invalid type: null, expected struct Point"},
      {"Vec2", vec, T, "[]", "ERR invalid length 0, expected struct Vec2 with 2 elements"},
      {"Vec2", vec, T, "[1,2,3]", "ERR invalid length 3, expected fewer elements in array"},
      {"Vec2", vec, T, R"({"y":1})", "ERR missing field `x`"},
      {"Vec2", vec, T, "true", "ERR invalid type: boolean `true`, expected struct Vec2"},
      {"Rect", rect, T, "[0,0,10,5]", R"({"x0":0.0,"y0":0.0,"x1":10.0,"y1":5.0})"},
      {"Rect", rect, T, "[10,5,0,0]", R"({"x0":10.0,"y0":5.0,"x1":0.0,"y1":0.0})"},
      {"Rect", rect, T, "[0,0,10]", "ERR invalid length 3, expected struct Rect with 4 elements"},
      {"Rect", rect, T, "[0,0,10,5,1]", "ERR invalid length 5, expected fewer elements in array"},
      {"Rect", rect, T, R"({"x0":0,"y0":0,"x1":1})", "ERR missing field `y1`"},
      {"Rect", rect, T, "{}", "ERR missing field `x0`"},
      {"Rect", rect, T, R"("r")", R"(ERR invalid type: string "r", expected struct Rect)"},
      {"point form", anchor_point, T, R"({"x":1,"x":4,"y":0})", R"({"x":4.0,"y":0.0})"},
      {"point form", anchor_point, T, R"({"x":1,"y":2,"label":{"a":[]}})", R"({"x":1.0,"y":2.0})"},
      {"point form", anchor_point, T, R"({"y":2})", "ERR missing field `x`"},
      {"point form", anchor_point, T, R"({"x":2})", "ERR missing field `y`"},
      {"point form", anchor_point, T, R"({"x":"2","y":1})", R"(ERR invalid type: string "2", expected f64)"},
      {"point form", anchor_point, T, "[]", "ERR invalid length 0, expected " + form},
      {"point form", anchor_point, T, "[1]", "ERR invalid length 1, expected " + form},
      {"point form", anchor_point, T, "[1,2,3]", "ERR invalid length 3, expected fewer elements in array"},
      {"point form", anchor_point, T, R"([1,"2"])", R"(ERR invalid type: string "2", expected f64)"},
      {"point form", anchor_point, T, R"([1,2,"x"])", "ERR invalid length 3, expected fewer elements in array"},
      {"point form", anchor_point, T, R"(["x"])", R"(ERR invalid type: string "x", expected f64)"},
      {"point form", anchor_point, T, R"({"x":1,"x":"a","y":0})", R"(ERR invalid type: string "a", expected f64)"},
      {"point form", anchor_point, T, R"({"X":1,"y":0})", "ERR missing field `x`"},
      {"point form", anchor_point, T, R"("p")", R"(ERR invalid type: string "p", expected )" + form},
      {"point form", anchor_point, T, "null", "ERR invalid type: null, expected " + form},
      {"point form", anchor_point, T, "3", "ERR invalid type: integer `3`, expected " + form},
      {"AnchorRepr", anchor, T, R"({"p":[10,20]})", R"({"p":[10.0,20.0],"in":null,"out":null,"kind":"Corner"})"},
      {"AnchorRepr", anchor, T, R"({"p":[10,20],"in":null,"out":null})",
       R"({"p":[10.0,20.0],"in":null,"out":null,"kind":"Corner"})"},
      {"AnchorRepr", anchor, T, R"({"in":[1,1]})", "ERR missing field `p`"},
      {"AnchorRepr", anchor, T, R"({"p":[0,0],"kind":null})", "ERR invalid type: null, expected string or map"},
      {"AnchorRepr", anchor, T, R"({"p":[0,0],"kind":"smooth"})",
       "ERR unknown variant `smooth`, expected `Corner` or `Smooth`"},
      {"AnchorRepr", anchor, T, R"({"p":[0,0],"kind":{"Smooth":null}})",
       R"({"p":[0.0,0.0],"in":null,"out":null,"kind":"Smooth"})"},
      {"AnchorRepr", anchor, T, R"({"p":[0,0],"kind":{"Smooth":1}})", "ERR invalid type: integer `1`, expected unit"},
      {"AnchorRepr", anchor, T, R"({"p":[0,0],"kind":{}})", "ERR invalid value: map, expected map with a single key"},
      {"AnchorRepr", anchor, T, R"({"p":null})", "ERR invalid type: null, expected " + form},
      {"AnchorRepr", anchor, T, R"([[0,0]])", R"({"p":[0.0,0.0],"in":null,"out":null,"kind":"Corner"})"},
      {"AnchorRepr", anchor, T, R"([[0,0],null,[1,1],"Smooth"])",
       R"({"p":[0.0,0.0],"in":null,"out":[1.0,1.0],"kind":"Smooth"})"},
      {"AnchorRepr", anchor, T, R"([[0,0],null,null,"Corner",5])",
       "ERR invalid length 5, expected fewer elements in array"},
      {"AnchorRepr", anchor, T, R"([[0,0],null,null,null])", "ERR invalid type: null, expected string or map"},
      {"AnchorRepr", anchor, T, "[]", "ERR invalid length 0, expected struct AnchorRepr with 4 elements"},
      {"AnchorRepr", anchor, T, R"({"p":[0,0],"in":[1,1],"in":null})", "ERR duplicate field `in`"},
      {"AnchorRepr", anchor, T, R"({"p":[0,0],"p":[1,1]})", "ERR duplicate field `p`"},
      {"AnchorRepr", anchor, T, R"({"p":[0,0],"kind":"Corner","kind":"Corner"})", "ERR duplicate field `kind`"},
      {"AnchorRepr", anchor, T, R"({"p":[0,0],"in":[1]})", "ERR invalid length 1, expected " + form},
      {"AnchorRepr", anchor, T, R"([null])", "ERR invalid type: null, expected " + form},
      {"AnchorRepr", anchor, T, "1", "ERR invalid type: integer `1`, expected struct AnchorRepr"},
      {"SubPath", sub, T, R"({"anchors":[]})", R"({"anchors":[],"closed":false})"},
      {"SubPath", sub, T, R"({"anchors":[],"closed":true})", R"({"anchors":[],"closed":true})"},
      {"SubPath", sub, T, R"({"anchors":[],"closed":null})", "ERR invalid type: null, expected a boolean"},
      {"SubPath", sub, T, R"({"closed":true})", "ERR missing field `anchors`"},
      {"SubPath", sub, T, R"({"anchors":{}})", "ERR invalid type: map, expected a sequence"},
      {"SubPath", sub, T, "[[]]", R"({"anchors":[],"closed":false})"},
      {"SubPath", sub, T, "[[],true]", R"({"anchors":[],"closed":true})"},
      {"SubPath", sub, T, "[[],true,1]", "ERR invalid length 3, expected fewer elements in array"},
      {"SubPath", sub, T, "[]", "ERR invalid length 0, expected struct SubPath with 2 elements"},
      {"SubPath", sub, T, R"({"anchors":[{"p":{"x":0,"y":0},"out":[5,0],"kind":"Smooth"}]})",
       R"({"anchors":[{"p":[0.0,0.0],"in":[0.0,0.0],"out":[5.0,0.0],"kind":"Smooth"}],"closed":false})"},
      {"PathData", path, T, R"({"subpaths":[]})", R"({"subpaths":[]})"},
      {"PathData", path, T, R"({"subpaths":{}})", "ERR invalid type: map, expected a sequence"},
      {"PathData", path, T, "[]", "ERR invalid length 0, expected struct PathData with 1 element"},
      {"PathData", path, T, "[[],1]", "ERR invalid length 2, expected fewer elements in array"},
      {"PathData", path, T, R"({"subpaths":[[[]],[[[[0,0]]]],[[{"in":[0,0]}]]]})", "ERR missing field `p`"},
      {"PathData", path, T, R"({})", "ERR missing field `subpaths`"},
      {"PathData", path, T, "null", "ERR invalid type: null, expected struct PathData"},
  });
}

// Checks the values in memory, where the optional handles of the text have become plain points and
// kind has become a bool.
TEST(PathReaders, AnchorsKeepTheirHandlesAndOrder) {
  // Dereferences the parse and the read without a check, so it may be given valid path text only.
  auto read = [](const char* text) { return *tindrel_geom::PathData::from_value(*parse_tree(text)); };
  // Both forms are mixed here: the first subpath is an object holding one anchor as an object and
  // one as an array, and the second subpath is the array [[],true].
  const auto p =
      read(R"({"subpaths":[{"anchors":[{"p":{"x":0,"y":0},"out":[5,0],"kind":"Smooth"},[[10,20]]]},[[],true]]})");
  ASSERT_EQ(p.subpaths.size(), 2u);
  const auto& a = p.subpaths[0].anchors;
  // A wrong count has to stop the test, because the indexing below would read past the end.
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].point, (tindrel_geom::Point{0, 0}));
  // No in handle was given, so it takes the anchor's point. At the origin this looks the same as a
  // zero default; the second anchor tells the two apart.
  EXPECT_EQ(a[0].in, (tindrel_geom::Point{0, 0}));
  EXPECT_EQ(a[0].out, (tindrel_geom::Point{5, 0}));
  EXPECT_TRUE(a[0].smooth);
  EXPECT_EQ(a[1].point, (tindrel_geom::Point{10, 20}));
  // With p at (10, 20) and no handles, both handles equal the point. Handles left at (0, 0) would
  // pull the curve towards the origin.
  EXPECT_EQ(a[1].in, (tindrel_geom::Point{10, 20}));
  EXPECT_EQ(a[1].out, (tindrel_geom::Point{10, 20}));
  // kind is absent, so the default Corner applies and smooth is false.
  EXPECT_FALSE(a[1].smooth);
  // closed is the second element of the array form. Finding it at index 1 also shows that subpaths
  // keep the order of the text.
  EXPECT_TRUE(p.subpaths[1].closed);
  EXPECT_TRUE(p.subpaths[1].anchors.empty());
}

// Blend modes are choices without data and need their exact spelling: normal in lower case and
// Color Burn with a space are refused. The map form works with one key and null; 1 in place of
// null, an empty map and two keys each fail. A number is not taken as an index here, unlike the
// union tags.
TEST(BlendAndAffine, NamesAndMatrices) {
  const auto T = In::Tree;
  const auto blend = read_cases::as<BlendMode>();
  // Six numbers in an array are required, and an object with the keys a to f is refused. Elements
  // are read before the count is judged: [1,"x"] reports the string and not the length. A null in
  // sixth place is a type error, but in seventh place it just makes the array too long. Six zeros
  // pass, so a matrix that has been read need not have an inverse.
  const auto affine = named<&tindrel_doc::Affine::from_value>();
  // Shared end of the unknown-name messages, with the sixteen names in the order the reader lists
  // them. A mode that is added, renamed or moved has to be changed here as well.
  const std::string sixteen =
      "expected one of `Normal`, `Darken`, `Multiply`, `ColorBurn`, `Lighten`, `Screen`, `ColorDodge`, `Overlay`, "
      "`SoftLight`, `HardLight`, `Difference`, `Exclusion`, `Hue`, `Saturation`, `Color`, `Luminosity`";
  read_cases::run({
      {"BlendMode", blend, T, R"("Screen")", R"("Screen")"},
      {"BlendMode", blend, T, R"({"Screen":null})", R"("Screen")"},
      {"BlendMode", blend, T, R"({"Screen":1})", "ERR invalid type: integer `1`, expected unit"},
      {"BlendMode", blend, T, R"({})", "ERR invalid value: map, expected map with a single key"},
      {"BlendMode", blend, T, R"({"Screen":null,"Hue":null})",
       "ERR invalid value: map, expected map with a single key"},
      {"BlendMode", blend, T, R"("normal")", "ERR unknown variant `normal`, " + sixteen},
      {"BlendMode", blend, T, R"("Color Burn")", "ERR unknown variant `Color Burn`, " + sixteen},
      {"BlendMode", blend, T, "2", "ERR invalid type: integer `2`, expected string or map"},
      {"BlendMode", blend, T, "true", "ERR invalid type: boolean `true`, expected string or map"},
      {"BlendMode", blend, T, "null", "ERR invalid type: null, expected string or map"},
      {"BlendMode", blend, T, "[]", "ERR invalid type: sequence, expected string or map"},
      {"Affine", affine, T, "[1,0,0,1,0,0]", "[1.0,0.0,0.0,1.0,0.0,0.0]"},
      {"Affine", affine, T, "[1,0,0,1,0]", "ERR invalid length 5, expected an array of length 6"},
      {"Affine", affine, T, "[]", "ERR invalid length 0, expected an array of length 6"},
      {"Affine", affine, T, "[1,0,0,1,0,0,0]", "ERR invalid length 7, expected fewer elements in array"},
      {"Affine", affine, T, "[1,0,0,1,0,0,null]", "ERR invalid length 7, expected fewer elements in array"},
      {"Affine", affine, T, R"([1,"x"])", R"(ERR invalid type: string "x", expected f64)"},
      {"Affine", affine, T, "[1,0,0,1,0,null]", "ERR invalid type: null, expected f64"},
      {"Affine", affine, T, R"({"a":1,"b":0,"c":0,"d":1,"e":0,"f":0})",
       "ERR invalid type: map, expected an array of length 6"},
      {"Affine", affine, T, "null", "ERR invalid type: null, expected an array of length 6"},
      {"Affine", affine, T, "[0,0,0,0,0,0]", "[0.0,0.0,0.0,0.0,0.0,0.0]"},
  });
  // Scales by 2 and then moves: x = 2 * 1 + 10 = 12 and y = 2 * 1 + 20 = 22. The last two entries
  // are the translation and are not scaled.
  const auto m = *tindrel_geom::Affine::from_value(*parse_tree("[2,0,0,2,10,20]"));
  EXPECT_EQ(m.apply({1, 1}), (tindrel_geom::Point{12, 22}));
  // Fixes the order of the four linear entries. The second one carries x into y, so (1, 0) goes to
  // (0, 1), a quarter turn; with the second and third swapped it would go to (0, -1).
  const auto q = *tindrel_geom::Affine::from_value(*parse_tree("[0,1,-1,0,0,0]"));
  EXPECT_EQ(q.apply({1, 0}), (tindrel_geom::Point{0, 1}));
}

// Covers what the dumps above leave open. InlineArt has a rect member, but its reader treats a
// rect key as unknown, so the member stays empty even though the text supplies one.
TEST(TextReaders, InlineArtLeavesItsFrameEmptyAndWrapShapesTakeTheWrapDefaults) {
  const auto art = InlineArt::from_value(*parse_tree(R"({"symbol":"s","rect":[0,0,1,1]})"));
  ASSERT_TRUE(art.has_value());
  // Code that needs the frame has to fill it in after reading; a rect in the text has no effect.
  EXPECT_FALSE(art->rect.has_value());
  const auto w = WrapShape::from_value(*parse_tree(R"({"path":{"subpaths":[]},"Offset":1})"));
  ASSERT_TRUE(w.has_value()) << w.error().message;
  // Offset with a capital is an unknown key, so its 1 is ignored and the shape gets 6.0 and false,
  // the same defaults as TextWrap.
  EXPECT_EQ(w->offset, 6.0);
  EXPECT_FALSE(w->invert);
}

// Names in the text and in memory differ: source fills children, and kind fills repeat. The text
// puts source ahead of type, so the nodes have to be kept although they come before the tag that
// says what they belong to.
TEST(UnionReaders, RepeatBodyKeepsItsSourceNodesInOrder) {
  const auto k = read_tree<nd::NodeKind>(*parse_tree(
      R"({"source":[{"id":7,"kind":{"type":"group","children":[]}},{"id":3,"kind":{"type":"group","children":[]}}],)"
      R"("type":"repeat","kind":{"type":"mirror","angle":90,"center":[5,0]}})"));
  // Stops the test before k is dereferenced below, and prints the reader's own message as the
  // reason.
  ASSERT_TRUE(k.has_value()) << k.error().message;
  // get_if gives null when the node kind holds another alternative, so a wrong kind is reported by
  // the next check instead of by an exception.
  const auto* body = std::get_if<tindrel_doc::RepeatBody>(&*k);
  ASSERT_NE(body, nullptr);
  ASSERT_EQ(body->children.size(), 2u);
  // Ids 7 and 3 are out of numeric order, so a reader that sorted its nodes would fail here.
  EXPECT_EQ(body->children[0]->id, 7u);
  EXPECT_EQ(body->children[1]->id, 3u);
  // Index 2 is mirror, the third alternative after radial and grid. Reordering the alternatives
  // would break this check.
  EXPECT_EQ(body->repeat.index(), 2u);
}
