/*
 * Feeds short texts to the PDF lexer and parser and checks both the values and the byte positions
 * they report. Most cases go through parse, which reads one value from the start of the text; the
 * token, header and decimal readers are called directly. Malformed input has to give an empty
 * result.
 */
#include "engine/pdf/syntax.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tindrel_pdf;

// Text left over after the value is no error; end tells where the lexer stopped.
std::optional<PdfValue> parse(std::string_view text, std::uint64_t* end = nullptr) {
  PdfLexer lx{as_bytes(text), 0};
  auto v = parse_value(lx, 0);
  if (end) *end = lx.pos;
  return v;
}

std::string str_of(std::string_view text) {
  auto v = parse(text);
  if (!v || !v->as<value::String>()) return "<fail>";
  const auto& b = v->as<value::String>()->bytes;
  return std::string(b.begin(), b.end());
}

TEST(PdfSyntax, Strings) {
  // Octal escapes take at most three digits, so \0613 is "1" then "3". Hex digits pair up across
  // spaces, and an odd last digit gets a zero: 414 is 41 40, "A@".
  const std::pair<const char*, std::string> cases[] = {
      {"(a(b)c)", "a(b)c"},
      {"(a\\)b)", "a)b"},
      {"(\\101\\0613)", "A13"},
      {"(line\\\r\nnext)", "linenext"},
      {"(a\r\nb)", "a\nb"},
      {"(a\rb)", "a\nb"},
      {"(\\n\\t\\q)", "\n\tq"},
      {"<48 69 2 1>", "Hi\x21"},
      {"<414>", "A@"},
      {"<4G>", "<fail>"},
      {"<41", "<fail>"},
      {"(abc", "<fail>"},
      {"(abc\\", "<fail>"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(str_of(in), out) << in;
}

TEST(PdfSyntax, NumbersReferencesAndOthers) {
  auto v = parse("[1 R]");
  ASSERT_TRUE(v);
  // This refers into v, so it must not be used once v is parsed anew below.
  const auto& a = v->as<value::Array>()->items;
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].as<value::Integer>()->value, 1);
  EXPECT_TRUE(a[1].as<value::Other>());

  v = parse("[1 2 R]");
  ASSERT_EQ(v->as<value::Array>()->items.size(), 1u);
  EXPECT_EQ(v->as<value::Array>()->items[0].as<value::Reference>()->generation, 2);

  v = parse("[1 0 R 2]");
  ASSERT_EQ(v->as<value::Array>()->items.size(), 2u);
  EXPECT_TRUE(v->as<value::Array>()->items[0].as<value::Reference>());
  EXPECT_EQ(v->as<value::Array>()->items[1].as<value::Integer>()->value, 2);

  std::uint64_t end = 0;
  // 70000 doesn't fit a 16-bit generation, so this is no reference: the lexer goes back to just
  // after the 5.
  v = parse("5 70000 R", &end);
  EXPECT_EQ(v->as<value::Integer>()->value, 5);
  EXPECT_EQ(end, 1u);
  v = parse("-1 0 R", &end);
  EXPECT_EQ(v->as<value::Integer>()->value, -1);
  EXPECT_EQ(end, 2u);

  // The last one is digits only, but too large for 64 bits.
  for (const char* other : {"3.14", "true", "null", "+", "1e5", "99999999999999999999"})
    EXPECT_TRUE(parse(other)->as<value::Other>()) << other;
  EXPECT_EQ(parse("+17")->as<value::Integer>()->value, 17);
  EXPECT_EQ(parse("-0")->as<value::Integer>()->value, 0);
  const auto i = parse("  42 ");
  EXPECT_EQ(i->as<value::Integer>()->start, 2u);
  EXPECT_EQ(i->as<value::Integer>()->end, 4u);
}

TEST(PdfSyntax, DictionariesAndNames) {
  auto v = parse("<< /A 1 /A 2 >>");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->as<value::Dict>()->entries.size(), 2u);
  // Both entries are kept, and the lookup returns the first.
  EXPECT_EQ(dict_get(*v, "A")->as<value::Integer>()->value, 1);
  EXPECT_EQ(v->as<value::Dict>()->start, 0u);
  EXPECT_EQ(v->as<value::Dict>()->end, 15u);
  EXPECT_FALSE(parse("<< /A >>"));
  EXPECT_FALSE(parse("<< 1 2 >>"));
  EXPECT_EQ(as_text(parse("/A#20B")->as<value::Name>()->bytes), "A#20B");
  EXPECT_EQ(parse("/ x")->as<value::Name>()->bytes.size(), 0u);
  EXPECT_FALSE(parse("]"));
}

TEST(PdfSyntax, DepthLimit) {
  auto nest = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  // The outermost array is at depth 0, so 65 arrays reach depth 64, the deepest allowed. A
  // dictionary inside them counts as one level more.
  EXPECT_TRUE(parse(nest(65)));
  EXPECT_FALSE(parse(nest(66)));
  std::string d = std::string(65, '[') + "<< >>" + std::string(65, ']');
  EXPECT_FALSE(parse(d));
}

TEST(PdfSyntax, TokensHeadersAndDecimals) {
  PdfLexer lx{as_bytes("%comment"), 0};
  EXPECT_FALSE(next_token(lx));
  PdfLexer l2{as_bytes("%c\n) { > >>"), 0};
  EXPECT_TRUE(next_token(l2)->is(")"));
  EXPECT_TRUE(next_token(l2)->is("{"));
  EXPECT_TRUE(next_token(l2)->is(">"));
  EXPECT_EQ(next_token(l2)->kind, TokenKind::DictClose);

  PdfLexer h{as_bytes("12 0 obj<<"), 0};
  const auto hdr = read_object_header(h);
  ASSERT_TRUE(hdr);
  EXPECT_EQ(hdr->number, 12u);
  PdfLexer bad{as_bytes("12 70000 obj"), 0};
  EXPECT_FALSE(read_object_header(bad));

  const std::string line = "   0000012345 00000 n";
  const auto u = read_uint_at(as_bytes(line), line.size(), 0);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->first, 12345u);
  // Three spaces and ten digits put the end at 13.
  EXPECT_EQ(u->second, 13u);
  EXPECT_FALSE(read_uint_at(as_bytes("12345678901"), 11, 0));
  // The literal is split so that \0 doesn't take in the 12 as octal digits, and the length is
  // given because the text would otherwise end at the zero byte.
  const std::string nul("\0" "12", 3);
  EXPECT_FALSE(read_uint_at(as_bytes(nul), 3, 0));
}

}  // namespace
