/*
 * Checks how PostScript text is split into objects and how ASCII85 and hexadecimal data are
 * decoded. Scanner cases are compared as text: one helper scans to the end and joins the tokens
 * with spaces, a second prints the bytes of a single string token. The scan state moves forward
 * with each call, so one state is passed to every call for a text. Errors are compared too, by
 * name, by detail and, for nesting, by kind.
 */
#include "engine/eps/import/scan.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace {
using namespace eps_test;

// Every token of a text written as `==` writes it, or the error that stopped the scan.
std::string tokens(std::string_view text) {
  ScanState s{text};
  std::string out;
  for (;;) {
    auto t = scan_token(s, 0);
    if (!t) return out + (out.empty() ? "" : " ") + "!" + std::string(t.error().name) + " " + t.error().detail;
    // Success with nothing inside marks the end of the text; a failed scan is the case above.
    if (!*t) return out;
    if (!out.empty()) out += ' ';
    out += show(**t);
    // The suffix tells reals from other tokens: 9223372036854775808 is one past the largest 64-bit
    // integer and gets an r, while 1e999 comes back without one.
    if ((*t)->kind == Kind::Real) out += "r";
  }
}

std::string hex_bytes(std::string_view text) {
  ScanState s{text};
  auto t = scan_token(s, 0);
  if (!t || !*t || !(*t)->is_string()) return "?";
  std::string out;
  // The unsigned type keeps the shifted index within 0 to 15: byte FF gives F and F, where a
  // negative char would index before the table.
  for (unsigned char c : string_bytes(**t)) {
    static const char* d = "0123456789ABCDEF";
    if (!out.empty()) out += ' ';
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

TEST(Scanner, TokensBecomeObjects) {
  struct Row {
    const char* text;
    const char* want;
  };
  // Bases run up to 36, so 36#Z is 35 while 37#1 stays as written.
  const Row rows[] = {
      {"", ""},
      {"  % only a comment", ""},
      {"16#FF +16#ff 16#-FF 36#Z", "255 255 -255 35"},
      {"37#1 1#0 2# #10 -2#1", "37#1 1#0 2# #10 -2#1"},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "9223372036854776000.0r"},
      {"1e999", "1e999"},
      {"1. .5 -.5e1 1E3", "1.0r 0.5r -5.0r 1000.0r"},
      {"+ - . 1e 1.2.3 0x10 1-2 inf nan", "+ - . 1e 1.2.3 0x10 1-2 inf nan"},
      {"abc/def", "abc /def"},
      {"/ x", "/ x"},
      {"//x // y", "//x // y"},
      {"[ ] << >>", "[ ] << >>"},
      {"(a(b)c) (a\\)b) (\\101)", "(a\\(b\\)c) (a\\)b) (A)"},
      {"{1 {2} 3}", "{1 {2} 3}"},
      {"{ 1 2", "!syntaxerror {"},
      {"{ (abc }", "!syntaxerror ("},
      {"<4G>", "!syntaxerror <"},
      {"<41", "!syntaxerror <"},
      {"<~abc", "!syntaxerror <~"},
      {")", "!syntaxerror )"},
      {"}", "!syntaxerror }"},
      {"> ", "!syntaxerror >"},
      {"(abc\\", "!syntaxerror ("},
  };
  for (const auto& r : rows) EXPECT_EQ(tokens(r.text), r.want) << r.text;
}

TEST(Scanner, StringBytes) {
  // An octal escape takes at most three digits, so the last 3 is a character of its own. Below,
  // octal 777 is 511 and keeps its low eight bits, FF; an odd final hex digit is padded with 0.
  EXPECT_EQ(hex_bytes("(\\0053)"), "05 33");
  EXPECT_EQ(hex_bytes("(\\777)"), "FF");
  EXPECT_EQ(hex_bytes("<414>"), "41 40");
  EXPECT_EQ(hex_bytes("<41 42>"), "41 42");
  EXPECT_EQ(hex_bytes("<>"), "");
  EXPECT_EQ(hex_bytes("<~~>"), "");
  EXPECT_EQ(hex_bytes("<~87cURDZ~>"), "48 65 6C 6C 6F");
  EXPECT_EQ(hex_bytes("(a\\\nb\\\r\nc\\\rd)"), "61 62 63 64");
  EXPECT_EQ(hex_bytes("(a\r\nb)"), "61 0D 0A 62");
}

TEST(Scanner, ImmediateNamesAreMarked) {
  ScanState s{"{ //add }"};
  auto t = scan_token(s, 0);
  ASSERT_TRUE(t && *t);
  // The mark is set on the state even though the name stands inside a procedure.
  EXPECT_TRUE(s.immediate_name);
}

TEST(Scanner, InvalidNameBytesBecomeReplacementCharacters) {
  ScanState s{"caf\xE9"};
  auto t = scan_token(s, 0);
  ASSERT_TRUE(t && *t);
  EXPECT_EQ((*t)->name(), "caf\xEF\xBF\xBD");
}

TEST(Scanner, ProcedureNestingLimit) {
  auto nested = [](int n) { return std::string(static_cast<std::size_t>(n), '{') + std::string(static_cast<std::size_t>(n), '}'); };
  std::string ok = nested(256), deep = nested(257);
  // The 257th open brace is reported as a limit, not as a syntax error, although its braces
  // balance.
  ScanState a{ok}, b{deep};
  EXPECT_TRUE(scan_token(a, 0).has_value());
  auto r = scan_token(b, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, PsError::Kind::Limit);
  EXPECT_EQ(r.error().name, "procedures nested too deeply");
}

TEST(Ascii85, Decoding) {
  auto d = [](std::string_view t) -> std::string {
    auto b = decode_ascii85(t);
    return b ? std::string(b->begin(), b->end()) : "FAIL";
  };
  // Fifteen characters are three full groups of four bytes each; two left-over characters, as in
  // the Hello case below, give one byte.
  EXPECT_EQ(d("87cURD]i,\"Ebo80~>"), "Hello World!");
  EXPECT_EQ(d("z~>"), std::string(4, '\0'));
  EXPECT_EQ(d("8 7c\nUR DZ ~ >"), "Hello");
  EXPECT_EQ(d("87cURDZ"), "FAIL");    // no end mark
  EXPECT_EQ(d("8z~>"), "FAIL");       // z inside a group
  EXPECT_EQ(d("87cUR8~>"), "FAIL");   // a single final character
  // The group s8W-! is the largest 32-bit value, and this one is a single step above it.
  EXPECT_EQ(d("s8W-\"~>"), "FAIL");   // beyond 32 bits
  EXPECT_EQ(d("87cURv~>"), "FAIL");   // outside ! to u
}

// The byte and text helpers the scanner, the filters and the Illustrator reader share.
TEST(ByteUtilities, HexSearchAndNumbers) {
  auto hex = [](std::string_view t) -> std::string {
    auto b = decode_hex(t);
    return b ? std::string(b->begin(), b->end()) : "FAIL";
  };
  EXPECT_EQ(hex("4 1 4"), "\x41\x40");
  EXPECT_EQ(hex("7"), "\x70");
  EXPECT_EQ(hex(" \t\n"), "");
  EXPECT_EQ(hex("4g"), "FAIL");
  EXPECT_EQ(hex("0x41"), "FAIL");
  EXPECT_EQ(find_bytes("", ""), 0u);
  EXPECT_EQ(find_bytes("abc", ""), 0u);
  EXPECT_EQ(find_bytes("aab", "ab"), 1u);
  EXPECT_EQ(find_bytes("a", "ab"), std::nullopt);
  // The whole text must be a number and its value finite: 1e999 has valid syntax but overflows a
  // double.
  const std::pair<const char*, bool> numbers[] = {
      {"1e5", true},  {"-.5", true},  {"+2", true},   {"5.", true},  {"0", true},   {"1e999", false}, {"inf", false},
      {"+", false},   {"1f", false},  {"", false},    {"e5", false}, {"+-5", false}, {"nan", false},  {"0x10", false},
      {"1e", false},  {".", false},   {"1.5.2", false},
  };
  for (const auto& [t, want] : numbers) EXPECT_EQ(text_is_finite_number(t), want) << t;
  auto e = ioerror("ASCIIHexDecode");
  EXPECT_EQ(e.error().name, "ioerror");
  EXPECT_EQ(e.error().detail, "ASCIIHexDecode");
}

}  // namespace
