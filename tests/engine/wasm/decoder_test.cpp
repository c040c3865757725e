/*
 * Checks that the WebAssembly compile step refuses broken modules with an exact error kind and
 * text, and that cutting a good module short is refused too. Modules are written as raw bytes,
 * mostly through with_header, and handed to compile, whose result holds either a module or an
 * error.
 */
#include "engine/wasm/wasm.hpp"

#include <gtest/gtest.h>

namespace w = tindrel_wasm;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Puts the magic bytes and version 1 in front, eight bytes in all. Offsets in error texts count
// from the start of the module, so the first body byte is byte 8.
Bytes with_header(Bytes body) {
  Bytes b = {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00};
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// In this table the Malformed texts begin with a byte offset and the Invalid ones carry none.
// Adding or removing bytes in a case can therefore change its expected text.
struct Bad {
  const char* what;
  Bytes bytes;
  w::ErrorKind kind;
  const char* text;
};

}  // namespace

TEST(WasmDecoder, RefusesMalformedAndOversizedModulesWithClearTexts) {
  // Each case should break one rule, as the first error found is the one compared. In the 65537
  // page case, 0x81 0x80 0x04 decodes as 1 + 0 + 4 * 16384 = 65537, one above the limit. In the
  // function without code, 8 header and 10 body bytes put the error at byte 18, the end of the
  // module.
  const std::vector<Bad> cases = {
      {"empty", {}, w::ErrorKind::Malformed, "at byte 0: magic header not detected"},
      {"version", {0x00, 0x61, 0x73, 0x6D, 0x02, 0, 0, 0}, w::ErrorKind::Malformed, "at byte 4: unknown binary version"},
      {"section past the end", with_header({0x01, 0x10, 0x00}), w::ErrorKind::Malformed,
       "at byte 8: section size exceeds the bytes left"},
      // A type section claiming 2^32 - 1 types in five bytes: refused before reserving anything.
      {"huge count", with_header({0x01, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), w::ErrorKind::Malformed,
       "at byte 10: count 4294967295 exceeds the bytes left"},
      // A table minimum of 2^32 does not fit the 32-bit limits.
      {"table of 2^32", with_header({0x04, 0x08, 0x01, 0x70, 0x00, 0x80, 0x80, 0x80, 0x80, 0x10}),
       w::ErrorKind::Malformed, "at byte 13: integer too large"},
      {"memory of 65537 pages", with_header({0x05, 0x05, 0x01, 0x00, 0x81, 0x80, 0x04}), w::ErrorKind::Invalid,
       "memory size must be at most 65536"},
      {"two memories", with_header({0x05, 0x05, 0x02, 0x00, 0x01, 0x00, 0x01}), w::ErrorKind::Invalid,
       "multiple memories"},
      {"overlong leb", with_header({0x01, 0x07, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0x00}), w::ErrorKind::Malformed,
       "at byte 10: integer representation too long"},
      {"sections out of order", with_header({0x03, 0x01, 0x00, 0x01, 0x01, 0x00}), w::ErrorKind::Malformed,
       "at byte 11: unexpected or repeated section"},
      {"function without code", with_header({0x01, 0x04, 0x01, 0x60, 0x00, 0x00, 0x03, 0x02, 0x01, 0x00}),
       w::ErrorKind::Malformed, "at byte 18: function and code section have inconsistent lengths"},
      // Type () -> i32, body `i64.const 0 end`.
      {"result type", with_header({0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7F, 0x03, 0x02, 0x01, 0x00, 0x0A, 0x06, 0x01,
                                   0x04, 0x00, 0x42, 0x00, 0x0B}),
       w::ErrorKind::Invalid, "type mismatch: expected i32, got i64"},
      // Body `i32.add end` with an empty stack.
      {"stack underflow", with_header({0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7F, 0x03, 0x02, 0x01, 0x00, 0x0A, 0x05,
                                       0x01, 0x03, 0x00, 0x6A, 0x0B}),
       w::ErrorKind::Invalid, "type mismatch: operand stack underflow"},
      // 2^32 - 1 locals declared in one group.
      {"too many locals", with_header({0x01, 0x04, 0x01, 0x60, 0x00, 0x00, 0x03, 0x02, 0x01, 0x00, 0x0A, 0x0A, 0x01,
                                       0x08, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x7F, 0x0B}),
       w::ErrorKind::Malformed, "at byte 21: too many locals"},
      {"body runs out", with_header({0x01, 0x04, 0x01, 0x60, 0x00, 0x00, 0x03, 0x02, 0x01, 0x00, 0x0A, 0x04, 0x01,
                                     0x02, 0x00, 0x01}),
       w::ErrorKind::Malformed, "at byte 24: unexpected end"},
      {"unknown label", with_header({0x01, 0x04, 0x01, 0x60, 0x00, 0x00, 0x03, 0x02, 0x01, 0x00, 0x0A, 0x06, 0x01,
                                     0x04, 0x00, 0x0C, 0x05, 0x0B}),
       w::ErrorKind::Invalid, "unknown label 5"},
  };
  for (const Bad& c : cases) {
    const auto r = w::compile(c.bytes);
    // An accepted module has no error to read, so the test must stop here before the next two
    // lines.
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what;
    EXPECT_EQ(r.error().text, c.text) << c.what;
  }
}

TEST(WasmDecoder, EveryTruncationOfAValidModuleIsRefusedCleanly) {
  // type () -> i32; func 0 returns 7; exported as "f".
  const Bytes good = with_header({0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7F, 0x03, 0x02, 0x01, 0x00, 0x07, 0x05, 0x01,
                                  0x01, 'f', 0x00, 0x00, 0x0A, 0x06, 0x01, 0x04, 0x00, 0x41, 0x07, 0x0B});
  // The whole module must compile first; otherwise the refusals below would prove nothing about
  // truncation.
  ASSERT_TRUE(w::compile(good).has_value());
  for (std::size_t n = 0; n < good.size(); ++n) {
    const Bytes cut(good.begin(), good.begin() + n);
    // The type section takes 7 bytes, so 8 + 7 = 15 ends on a section boundary with nothing
    // promised. Lengths 19 and 26 end on boundaries too, but there a function is declared without
    // its code, so they must fail.
    if (n == 8 || n == 15) continue;  // the bare header, and it with the type section alone, are whole modules
    EXPECT_FALSE(w::compile(cut).has_value()) << n;
  }
}
