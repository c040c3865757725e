// Perspective attachments and text-wrap settings of the document JSON form.
#include <gtest/gtest.h>

#include <string>

#include "engine/doc/records.hpp"
#include "tests/engine/doc/read_cases.hpp"

using namespace tindrel_doc;
using namespace tindrel_doc::json_read;
using read_cases::as;
using read_cases::In;
using node::PerspectiveAttachment;
using node::TextWrap;

// Each row holds a type name, a reader, the source, the input and the expected text, which is the
// dump of the value read or ERR with the message. Plane, depth and projection have defaults, so
// both {} and [] read. The array form fills them in that order, so ["top"] sets plane alone.
TEST(AttachRecords, PerspectiveAttachment) {
  // The source shows when an array is too long: ten numbers for projection end in "fewer elements
  // in array" from a tree, but in "9 elements in sequence" from buffered content.
  const auto T = In::Tree, B = In::Buffered;
  const std::string none = R"({"plane":"","depth":0.0,"projection":null})";
  const std::string id9 = "[1.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,1.0]";
  // Ends the message for a short array (invalid length 8) and for a value that is no array, such
  // as {}. Null is neither: projection is optional and accepts it, while depth and plane reject
  // it.
  const std::string l9 = "an array of length 9";
  read_cases::run({
      {"Perspective", as<PerspectiveAttachment>(), T, "{}", none},
      {"Perspective", as<PerspectiveAttachment>(), T, "[]", none},
      {"Perspective", as<PerspectiveAttachment>(), T, R"(["",0,[1,0,0,0,1,0,0,0,1]])",
       R"({"plane":"","depth":0.0,"projection":)" + id9 + "}"},
      {"Perspective", as<PerspectiveAttachment>(), T, R"({"projection":[0,0,0,0,0,0,0,0,0],"depth":2,"plane":"left"})",
       R"({"plane":"left","depth":2.0,"projection":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0]})"},
      {"Perspective", as<PerspectiveAttachment>(), T, R"({"projection":null})", none},
      {"Perspective", as<PerspectiveAttachment>(), T, R"({"projection":[1,0,0,0,1,0,0,0]})", "ERR invalid length 8, expected " + l9},
      {"Perspective", as<PerspectiveAttachment>(), T, R"({"projection":[1,0,0,0,1,0,0,0,1,0]})",
       "ERR invalid length 10, expected fewer elements in array"},
      {"Perspective", as<PerspectiveAttachment>(), B, R"({"projection":[1,0,0,0,1,0,0,0,1,0]})",
       "ERR invalid length 10, expected 9 elements in sequence"},
      // The elements are read before the length is judged.
      {"Perspective", as<PerspectiveAttachment>(), T, R"({"projection":[1,0,"x",0,1,0,0,0,1,0]})",
       R"(ERR invalid type: string "x", expected f64)"},
      {"Perspective", as<PerspectiveAttachment>(), T, R"({"projection":[true]})",
       "ERR invalid type: boolean `true`, expected f64"},
      {"Perspective", as<PerspectiveAttachment>(), T, R"({"projection":{}})", "ERR invalid type: map, expected " + l9},
      {"Perspective", as<PerspectiveAttachment>(), B, R"({"projection":[[1,0,0],[0,1,0],[0,0,1]]})",
       "ERR invalid type: sequence, expected f64"},
      {"Perspective", as<PerspectiveAttachment>(), T, R"({"depth":null})", "ERR invalid type: null, expected f64"},
      {"Perspective", as<PerspectiveAttachment>(), T, R"(["top"])", R"({"plane":"top","depth":0.0,"projection":null})"},
      {"Perspective", as<PerspectiveAttachment>(), T, R"({"depth":"1"})", R"(ERR invalid type: string "1", expected f64)"},
      {"Perspective", as<PerspectiveAttachment>(), T, R"({"plane":null})", "ERR invalid type: null, expected a string"},
      {"Perspective", as<PerspectiveAttachment>(), T, R"(["",0,null,1])", "ERR invalid length 4, expected fewer elements in array"},
      {"Perspective", as<PerspectiveAttachment>(), T, "5", "ERR invalid type: integer `5`, expected struct PerspectiveAttachment"},
      {"Perspective", as<std::optional<PerspectiveAttachment>>(), T, "null", "null"},
  });
}

// The dumps above have no key for disabled, so a read has to leave it false. The matrix entries
// must come through unscaled, in the order written: the seventh number, 0.5, is h[6].
TEST(AttachRecords, PerspectiveReadsNotDisabledAndKeepsTheMatrixAsWritten) {
  auto got = read_text<PerspectiveAttachment>(R"({"projection":[2,0,0,0,2,0,0.5,0,1]})");
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->disabled);
  ASSERT_TRUE(got->projection);
  EXPECT_EQ(got->projection->h[6], 0.5);
  EXPECT_EQ(got->projection->h[0], 2.0);
}

// Both spellings must give equal records, whether depth is written 2 or 2.0.
TEST(AttachRecords, PerspectiveObjectAndArrayFormsAgree) {
  auto obj = read_text<PerspectiveAttachment>(R"({"plane":"left","depth":2,"projection":[1,0,0,0,1,0,0,0,1]})");
  auto arr = read_text<PerspectiveAttachment>(R"(["left",2.0,[1,0,0,0,1,0,0,0,1]])");
  ASSERT_TRUE(obj && arr);
  EXPECT_EQ(*obj, *arr);
  // Built by hand from key and value pairs so that plane occurs twice. The second entry must be
  // reported, not quietly replace "a" with "b".
  BufferedValue::Map twice;
  twice.emplace_back("plane", BufferedValue::string("a"));
  twice.emplace_back("plane", BufferedValue::string("b"));
  EXPECT_EQ(read_buffered<PerspectiveAttachment>(BufferedValue::map(std::move(twice))).error().message,
            "duplicate field `plane`");
}

// Offset falls back to 6.0 and invert to false, each on its own, so [2.5] changes only the offset.
// Unknown keys are skipped, a negative offset is kept, and 1 does not pass for a boolean.
TEST(AttachRecords, TextWrap) {
  const auto T = In::Tree;
  read_cases::run({
      {"TextWrap", as<TextWrap>(), T, "{}", R"({"offset":6.0,"invert":false})"},
      {"TextWrap", as<TextWrap>(), T, "[]", R"({"offset":6.0,"invert":false})"},
      {"TextWrap", as<TextWrap>(), T, "[2.5]", R"({"offset":2.5,"invert":false})"},
      {"TextWrap", as<TextWrap>(), T, R"({"offset":-2,"other":[1]})", R"({"offset":-2.0,"invert":false})"},
      {"TextWrap", as<TextWrap>(), T, R"({"invert":1})", "ERR invalid type: integer `1`, expected a boolean"},
      {"TextWrap", as<TextWrap>(), T, "[1,true,0]", "ERR invalid length 3, expected fewer elements in array"},
      {"TextWrap", as<TextWrap>(), T, R"("6")", R"(ERR invalid type: string "6", expected struct TextWrap)"},
      {"TextWrap", as<std::optional<TextWrap>>(), T, "null", "null"},
  });
}

// Wrap settings are read from a map that also holds keys of other records. Here shade is ignored
// and offset still gets its default of 6.0.
TEST(AttachRecords, WrapSettingsBesidePath) {
  // The deduced return type is a plain value, so the caller gets its own map, which outlives the
  // local tree.
  auto members = [](const std::string& text) {
    auto tree = parse_tree(text);
    EXPECT_TRUE(tree);
    return tree->as_map();
  };
  // Gives the same text form as the tables: the dump on success, ERR and the message otherwise.
  auto read = [](const BufferedValue::Map& m) -> std::string {
    const auto w = TextWrap::from_content(BufferedValue::map(m));
    return w ? tl::json::write(to_json(*w)) : "ERR " + w.error().message;
  };
  EXPECT_EQ(read(members(R"({"shade":{"x":1},"invert":true})")), R"({"offset":6.0,"invert":true})");
  EXPECT_EQ(read(members(R"({"offset":3})")), R"({"offset":3.0,"invert":false})");
  EXPECT_EQ(read(members(R"({"invert":1})")), "ERR invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(read(members(R"({"offset":"3"})")), R"(ERR invalid type: string "3", expected f64)");
  // Only a buffered map can hold a key twice.
  BufferedValue::Map twice;
  // The two entries differ in number kind and in value, yet the error is about the repeated key,
  // not about either value.
  twice.emplace_back("offset", BufferedValue::uint(1));
  twice.emplace_back("offset", BufferedValue::real(2.0));
  EXPECT_EQ(read(twice), "ERR duplicate field `offset`");
}
