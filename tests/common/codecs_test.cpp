/*
 * Runs the byte and text codecs over tables of inputs and expected results, then the compressor
 * and decompressor over generated data. Encoders are paired with their decoders where both exist,
 * so a row often checks both directions. Published values and zlib's own calls serve as outside
 * references, since a round trip alone would pass if both sides shared a mistake. The compression
 * tests also compare thread counts, and whole against pieced work, where results have to be
 * identical byte for byte.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <span>
#include <vector>

#include <tbb/global_control.h>

#include "common/base64.hpp"
#include "common/deflate.hpp"
#include "common/form.hpp"
#include "common/hash.hpp"
#include "common/inflate.hpp"
#include "common/markup.hpp"
#include "common/utf8.hpp"
#include "tests/common/ill_formed_utf8.hpp"

namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Compresses with zlib itself, so the inflate tests don't depend on the project's own compressor.
// The buffer starts at zlib's worst-case size; compress writes the real length back into n, and
// the resize drops the unused tail.
std::vector<std::uint8_t> deflated(const std::vector<std::uint8_t>& in) {
  uLongf n = compressBound(static_cast<uLong>(in.size()));
  std::vector<std::uint8_t> out(n);
  EXPECT_EQ(compress(out.data(), &n, in.data(), static_cast<uLong>(in.size())), Z_OK);
  out.resize(n);
  return out;
}

}  // namespace

// decode gives one U+FFFD for every byte it can't place, so the cut "\xE2\x82" yields two marks,
// and reading resumes at the very next byte: "\x80x" still yields the x.
TEST(Utf8, ReadsWellFormedAndRefusesIllFormed) {
  struct Row { std::string_view text; std::vector<char32_t> chars; bool valid; };
  const Row rows[] = {
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {U'a', 0xE9, 0x20AC, 0x1F600}, true},
      {"\xC0\xAF", {0xFFFD, 0xFFFD}, false},              // overlong '/'
      {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}, false},  // a surrogate
      {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}, false},  // past U+10FFFF
      {"\xE2\x82", {0xFFFD, 0xFFFD}, false},              // cut short
      {"\x80x", {0xFFFD, U'x'}, false},                   // a stray continuation byte
      {"\xFF", {0xFFFD}, false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(tl::utf8::decode(r.text), r.chars) << r.text;
    EXPECT_EQ(tl::utf8::valid(r.text), r.valid) << r.text;
  }
  // The answer is the length in bytes of the well-formed sequence starting at that offset, or 0
  // when none starts there.
  EXPECT_EQ(tl::utf8::sequence_at("\xC3\xA9", 0), 2u);
  EXPECT_EQ(tl::utf8::sequence_at("\xC3", 0), 0u);
}

// Between two letters, every byte of each ill-formed sequence reads as U+FFFD on its own.
TEST(Utf8, IllFormedTableNeverDecodesToACharacter) {
  for (const auto& row : tl_test::kIllFormedUtf8) {
    // The letters on both sides show that a bad sequence swallows neither neighbour, even when it
    // breaks off where a continuation byte was due.
    const std::string text = "a" + std::string(row.bytes) + "b";
    std::vector<char32_t> expected{U'a'};
    expected.insert(expected.end(), row.bytes.size(), tl::utf8::kReplacement);
    expected.push_back(U'b');
    EXPECT_EQ(tl::utf8::decode(text), expected) << row.what;
    EXPECT_FALSE(tl::utf8::valid(text)) << row.what;
    // Every offset is tried, because a tail of a bad sequence could itself look like a valid
    // start.
    for (std::size_t i = 0; i < row.bytes.size(); ++i) EXPECT_EQ(tl::utf8::sequence_at(row.bytes, i), 0u) << row.what;
    // The text form made from ill-formed bytes still has to carry them, so turning it back gives
    // the same bytes, not replacement marks.
    EXPECT_EQ(tl::utf8::bytes_from_text(tl::utf8::text_from_bytes(text)), text) << row.what;
  }
}

// The rows sit on the edges of the encoding: U+07FF is the last two-byte character, U+10000 the
// first of four bytes and U+10FFFF the last of all. From U+10000 up, UTF-16 needs a surrogate
// pair, so that row expects two units.
TEST(Utf8, EncodesEveryLengthAndUtf16) {
  struct Row { char32_t c; std::string_view bytes; std::u16string units; };
  const Row rows[] = {
      {0x41, "A", u"A"},
      {0x7FF, "\xDF\xBF", u"\u07FF"},
      {0xFFFD, "\xEF\xBF\xBD", u"\uFFFD"},
      {0x10000, "\xF0\x90\x80\x80", u"\U00010000"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(tl::utf8::encode(r.c), r.bytes);
    EXPECT_EQ(tl::utf8::to_utf16(r.bytes), r.units);
  }
}

// Unlike decode, lossy puts one mark for a whole truncated prefix: "\xE2\x82" becomes one U+FFFD
// here and two there. Bytes that can't begin a valid sequence together still get a mark each.
TEST(Utf8, LossyReplacesEachMaximalSubpart) {
  struct Row { std::string_view in, out; };
  const Row rows[] = {
      {"ok \xC3\xA9", "ok \xC3\xA9"},
      {"\xE2\x82x", "\xEF\xBF\xBDx"},                                      // one mark for a cut sequence
      {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},            // E0 80 is no prefix
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& r : rows) EXPECT_EQ(tl::utf8::lossy(r.in), r.out) << r.in;
}

// The input lengths 0 to 3 cover every padding case, and the bytes FB FF produce the two
// characters in which the alphabets differ: "+/" against "-_".
TEST(Base64, RoundTripsAndRefusesBadText) {
  struct Row { std::string_view bytes, standard, url; };
  const Row rows[] = {
      {"", "", ""}, {"f", "Zg==", "Zg"}, {"fo", "Zm8=", "Zm8"}, {"foo", "Zm9v", "Zm9v"}, {"\xFB\xFF", "+/8=", "-_8"},
  };
  for (const auto& r : rows) {
    const auto b = bytes_of(r.bytes);
    EXPECT_EQ(tl::base64::encode(b), r.standard);
    EXPECT_EQ(tl::base64::encode(b, tl::base64::Alphabet::UrlNoPadding), r.url);
    EXPECT_EQ(tl::base64::decode(r.standard), b);
    EXPECT_EQ(tl::base64::decode(r.url, {.alphabet = tl::base64::Alphabet::UrlNoPadding}), b);
  }
  // With this option the final group may carry all, some or none of its '=' signs.
  const tl::base64::DecodeOptions optional{.padding_optional = true};
  EXPECT_EQ(tl::base64::decode("Zg", optional), bytes_of("f"));
  EXPECT_EQ(tl::base64::decode("Zg=", optional), bytes_of("f"));
  EXPECT_EQ(tl::base64::decode("Zg==", optional), bytes_of("f"));
  EXPECT_FALSE(tl::base64::decode("Zg"));  // padding required
  // Optional padding loosens nothing else. "Z" and "Z===" hold six bits, less than a byte; "Zg=x"
  // has data after padding; "Zm9v!" leaves the alphabet. In "Zh==" the h is 33, binary 100001,
  // whose low four bits belong to no byte and have to be zero, as in "Zg==".
  for (std::string_view bad : {"Z", "Zg=x", "Z===", "Zh==", "Zm9v!"})
    EXPECT_FALSE(tl::base64::decode(bad, optional)) << bad;
  EXPECT_EQ(tl::base64::decode("Zm\r\n9v", {.ignore = "\r\n"}), bytes_of("foo"));
}

TEST(Hash, FnvKeepsItsPublishedValues) {
  struct Row { std::string_view in; std::uint64_t h; };
  const Row rows[] = {{"", 0xcbf29ce484222325ull}, {"a", 0xaf63dc4c8601ec8cull}, {"foobar", 0x85944171f73967e8ull}};
  for (const auto& r : rows) {
    EXPECT_EQ(tl::hash::fnv1a64(bytes_of(r.in)), r.h) << r.in;
    EXPECT_EQ(tl::hash::fnv1a64(r.in), r.h) << r.in;
  }
  // A different starting value gives a different hash for the same "a", so hashes from the two
  // bases can't be mixed.
  tl::hash::Fnv1a64 short_basis{tl::hash::kFnvShortBasis};
  short_basis.add_bytes("a", 1);
  EXPECT_EQ(short_basis.h, 0x44bd8ad473cd9906ull);
  tl::hash::Fnv1a64 value;
  value.add_value(1.5);  // the double's bytes, little-endian
  EXPECT_EQ(value.h, 0xaa95e93229a27c80ull);
  EXPECT_EQ(tl::hash::hex16(0x85944171f73967e8ull), "85944171f73967e8");
  EXPECT_EQ(tl::hash::hex16(1), "0000000000000001");
  tl::hash::Fnv1a64 words;
  // A 64-bit word goes in with one xor and one multiplication, not eight byte steps, so add and
  // add_value give different hashes for the same number.
  words.add(std::uint64_t{0x12345678});
  EXPECT_EQ(words.h, (tl::hash::kFnvBasis ^ 0x12345678) * tl::hash::kFnvPrime);
  // No fixed value is expected of fast, only that equal input repeats and this changed byte shows.
  EXPECT_EQ(tl::hash::fast("abc", 3), tl::hash::fast("abc", 3));
  EXPECT_NE(tl::hash::fast("abc", 3), tl::hash::fast("abd", 3));
}

// An escape needs two hex digits of either case; otherwise the percent sign stays as text and
// reading goes on after it. In "%%41" the first sign is followed by "%4", so it stays, and "%41"
// then becomes A.
TEST(Form, DecodesAsBothReadersDid) {
  struct Row { std::string_view in; std::string out; };
  const Row rows[] = {
      {"a+b", "a b"},          {"%41%7a%7A", "Azz"},   {"%e2%82%AC", "\xE2\x82\xAC"}, {"%00", std::string(1, '\0')},
      {"%2B+%25", "+ %"},      {"%", "%"},             {"%4", "%4"},                   {"x%4", "x%4"},
      {"%4g%G4", "%4g%G4"},    {"%%41", "%A"},         {"100%", "100%"},               {"%41%", "A%"},
      {"", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(tl::form::decode(r.in), r.out) << r.in;
}

// Splitting comes before decoding, so an escaped separator stays data: "n%3Dx=%26y" is the one
// pair "n=x" and "&y". Only the first '=' divides a pair, and empty stretches between '&' signs
// give no pair, while "=v" gives one with an empty name.
TEST(Form, SplitsPairsKeepingRepeatsAndEmptyNames) {
  using P = tl::form::Pairs;
  struct Row { std::string_view in; P out; };
  const Row rows[] = {
      {"", {}},
      {"&&", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
      {"=v&k=&flag", {{"", "v"}, {"k", ""}, {"flag", ""}}},
      {"&a=b=c&", {{"a", "b=c"}}},
      {"n%3Dx=%26y", {{"n=x", "&y"}}},
      {"q=a+b%2Bc&%zz=1", {{"q", "a b+c"}, {"%zz", "1"}}},
  };
  for (const auto& r : rows) EXPECT_EQ(tl::form::pairs(r.in), r.out) << r.in;
}

TEST(Form, EncodesWhatDecodeReadsBack) {
  EXPECT_EQ(tl::form::encode("Az09-_.* ~/?&=%\xC3\xA9"), "Az09-_.*+%7E%2F%3F%26%3D%25%C3%A9");
  // All 256 byte values, NUL included. A literal '+' or '%' left unescaped would fail here, as
  // decode reads them as a space or the start of an escape.
  const std::string all = [] {
    std::string s;
    for (int c = 0; c < 256; ++c) s += static_cast<char>(c);
    return s;
  }();
  EXPECT_EQ(tl::form::decode(tl::form::encode(all)), all);
}

TEST(Inflate, TellsTheEndsApart) {
  std::vector<std::uint8_t> plain(200000);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 7 % 251);
  const auto z = deflated(plain);
  using tl::inflate::End;

  auto r = tl::inflate::zlib(z);
  EXPECT_EQ(r.end, End::Finished);
  EXPECT_EQ(r.bytes, plain);
  EXPECT_EQ(r.consumed, z.size());

  // consumed stops at the end of the zlib stream, so a caller can find what follows it.
  auto trailing = z;
  trailing.push_back(0x42);
  EXPECT_EQ(tl::inflate::zlib(trailing).consumed, z.size());

  // One byte past the limit is kept when the data runs over: a limit of 10 leaves 11 bytes. Data
  // of exactly the limit's size still finishes.
  struct Row { std::uint64_t limit; End end; std::size_t kept; };
  const Row limits[] = {{plain.size(), End::Finished, plain.size()},
                        {plain.size() - 1, End::OverLimit, plain.size()},
                        {10, End::OverLimit, 11},
                        {0, End::OverLimit, 1}};
  for (const auto& l : limits) {
    r = tl::inflate::zlib(z, {.limit = l.limit});
    EXPECT_EQ(r.end, l.end) << l.limit;
    EXPECT_EQ(r.bytes.size(), l.kept) << l.limit;
  }

  // Running out of input is told apart from damage, and the bytes decoded so far are kept. Empty
  // input below counts as cut short too.
  r = tl::inflate::zlib(std::span(z).first(z.size() / 2));
  EXPECT_EQ(r.end, End::CutShort);
  EXPECT_FALSE(r.bytes.empty());

  auto broken = z;
  broken[z.size() / 2] ^= 0xFF;
  broken[z.size() / 2 + 1] ^= 0xFF;
  EXPECT_EQ(tl::inflate::zlib(broken).end, End::Damaged);
  EXPECT_EQ(tl::inflate::zlib(bytes_of("not zlib")).end, End::Damaged);
  EXPECT_EQ(tl::inflate::zlib({}).end, End::CutShort);

  // The callback sees the output so far and may stop the work. It passes at 65536 bytes and
  // refuses at 131072, the first size not under 100000, hence two calls.
  std::size_t calls = 0;
  r = tl::inflate::zlib(z, {.charge = [&](const std::vector<std::uint8_t>& so_far) {
                              ++calls;
                              return so_far.size() < 100000;
                            }});
  EXPECT_EQ(r.end, End::Refused);
  EXPECT_EQ(calls, 2u);  // pieces of 64 KiB
}

TEST(Markup, EscapesWithOrWithoutTheApostrophe) {
  EXPECT_EQ(tl::markup::escape("a<b>&\"c\"'d'"), "a&lt;b&gt;&amp;&quot;c&quot;&#39;d&#39;");
  EXPECT_EQ(tl::markup::escape("a<b>&\"c\"'d'", false), "a&lt;b&gt;&amp;&quot;c&quot;'d'");
  // Characters outside ASCII pass through as they are.
  EXPECT_EQ(tl::markup::escape("한글"), "한글");
}

// Small data in one go, as zlib's own one-shot call makes it; large data in pieces side by side, one
// zlib stream all the same, of the same bytes on one thread as on many.
TEST(Deflate, OneStreamWhateverTheSizeAndThreads) {
  struct Case {
    std::size_t size;
    int level;
  };
  // Sizes stand on both sides of the 8 MiB mark tested at the end: 0 and 5000 bytes are made in
  // one go, 9 MiB in pieces.
  for (const auto& c : {Case{0, 6}, Case{5000, 1}, Case{5000, 6}, Case{std::size_t(9) << 20, 1}, Case{std::size_t(9) << 20, 6}}) {
    SCOPED_TRACE(std::to_string(c.size) + " at " + std::to_string(c.level));
    std::vector<std::uint8_t> data(c.size);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t((i * 31 + i / 4096) % 253);
    auto made = [&](std::size_t threads) {
      // The cap on threads lasts as long as this object, so it ends when the lambda returns.
      tbb::global_control only(tbb::global_control::max_allowed_parallelism, threads);
      return tl::deflate::zlib(data, c.level).value();
    };
    const auto many = made(8);
    EXPECT_EQ(many, made(1));
    // The data made a piece at a time by the compressor's call, never held whole by it: the same
    // bytes, whole or in its pieces, at any thread count.
    auto filled = [&](std::size_t threads, bool parts) {
      tbb::global_control only(tbb::global_control::max_allowed_parallelism, threads);
      // Reads the shared data and writes only to its own out, so calls running at once don't
      // disturb each other. The assertion leaves just this lambda when it fails, not the test.
      const tl::deflate::Fill fill = [&](std::size_t offset, std::span<std::uint8_t> out) {
        ASSERT_LE(offset + out.size(), data.size());
        std::copy_n(data.begin() + std::ptrdiff_t(offset), out.size(), out.begin());
      };
      if (!parts) return tl::deflate::zlib(data.size(), fill, c.level).value();
      const auto pieces = tl::deflate::zlib_parts(data.size(), fill, c.level).value();
      std::vector<std::uint8_t> whole;
      for (const auto& p : pieces) whole.insert(whole.end(), p.begin(), p.end());
      return whole;
    };
    EXPECT_EQ(filled(8, false), many);
    EXPECT_EQ(filled(1, false), many);
    EXPECT_EQ(filled(8, true), many);
    const auto back = tl::inflate::zlib(many);
    EXPECT_EQ(back.end, tl::inflate::End::Finished);
    EXPECT_EQ(back.bytes, data);
    uLongf n = compressBound(uLong(data.size()));
    std::vector<std::uint8_t> one_go(n);
    ASSERT_EQ(compress2(one_go.data(), &n, data.data(), uLong(data.size()), c.level), Z_OK);
    one_go.resize(n);
    // The two header bytes, which also record the compression level, have to match zlib's at any
    // size. The full stream is compared only up to 8 MiB, since joined pieces are encoded
    // differently.
    EXPECT_EQ(std::vector<std::uint8_t>(many.begin(), many.begin() + 2), std::vector<std::uint8_t>(one_go.begin(), one_go.begin() + 2));
    if (c.size <= (std::size_t(8) << 20)) {
      EXPECT_EQ(many, one_go);
    }
  }
}

// Pieces inflated side by side give what one inflation gives, whatever the offsets said and
// whatever the damage.
TEST(Inflate, PiecesGiveWhatTheWholeGives) {
  std::vector<std::uint8_t> data(std::size_t(9) << 20);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t((i * 31 + i / 4096) % 253);
  const auto made = tl::deflate::zlib_in_pieces(data, 1).value();
  // One end offset for each of nine pieces; the cases below index into them.
  ASSERT_EQ(made.ends.size(), 9u);
  const auto& z = made.bytes;
  auto flipped = [&](std::size_t at) {
    auto b = z;
    b[at] ^= 0x5A;
    return b;
  };
  uLongf n = compressBound(uLong(data.size()));
  std::vector<std::uint8_t> one_go(n);
  ASSERT_EQ(compress2(one_go.data(), &n, data.data(), uLong(data.size()), 1), Z_OK);
  one_go.resize(n);
  // Offsets that ignore the real piece boundaries, though the last is still the stream's end.
  std::vector<std::size_t> thirds = {z.size() / 3, 2 * z.size() / 3, z.size()};
  struct Case {
    const char* name;
    std::vector<std::uint8_t> in;
    std::vector<std::size_t> ends;
    std::uint64_t limit;
  };
  // Damage after ends[3] falls in the fifth piece, with whole pieces before and after it. The last
  // byte of the stream belongs to the checksum, so flipping it spoils no compressed data. The
  // shortened input stops at ends[5] while the list still names offsets beyond it.
  const Case cases[] = {
      {"its pieces", z, made.ends, ~0ull},
      {"other offsets", z, thirds, ~0ull},
      {"one piece damaged", flipped(made.ends[3] + 100), made.ends, ~0ull},
      {"Adler-32 damaged", flipped(z.size() - 1), made.ends, ~0ull},
      {"cut short", std::vector<std::uint8_t>(z.begin(), z.begin() + std::ptrdiff_t(made.ends[5])), made.ends, ~0ull},
      {"over the limit", z, made.ends, data.size() - 1},
      {"not made in pieces", one_go, thirds, ~0ull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The plain inflation is the reference, so each case needs no expected end of its own, and
    // bytes kept on failure have to agree too.
    const auto whole = tl::inflate::zlib(c.in, {.limit = c.limit});
    const auto pieces = tl::inflate::zlib_pieces(c.in, c.ends, {.limit = c.limit});
    EXPECT_EQ(pieces.end, whole.end);
    EXPECT_EQ(pieces.consumed, whole.consumed);
    EXPECT_TRUE(pieces.bytes == whole.bytes);
  }
  // Checked against the source data as well, because the loop shows only that the two ways agree.
  EXPECT_TRUE(tl::inflate::zlib_pieces(z, made.ends).bytes == data);
}
