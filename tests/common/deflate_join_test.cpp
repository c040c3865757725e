#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <tbb/global_control.h>

#include <algorithm>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "common/deflate.hpp"
#include "common/deflate_join.hpp"
#include "common/deflate_literals.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One raw deflate stream of `data` by zlib.
Bytes zlib_raw(const Bytes& data, int level, int strategy = Z_DEFAULT_STRATEGY) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
  Bytes out(deflateBound(&zs, uLong(data.size())) + 16);
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = uInt(data.size());
  zs.next_out = out.data();
  zs.avail_out = uInt(out.size());
  EXPECT_EQ(::deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

Bytes libdeflate_raw(const Bytes& data, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  Bytes out(libdeflate_deflate_compress_bound(c, data.size()));
  out.resize(libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  EXPECT_FALSE(out.empty());
  return out;
}

// Raw pieces joined into one zlib stream: each but the last left open (appended, in place, or in
// place in a buffer with room after it, by turns), the last as it is.
Bytes joined(const std::vector<Bytes>& inputs, const std::vector<Bytes>& raws) {
  Bytes z = {0x78, 0x01};
  uLong sum = adler32(0L, Z_NULL, 0);
  for (std::size_t i = 0; i < raws.size(); ++i) {
    if (i + 1 < raws.size() && i % 3 == 1) {  // in place
      Bytes raw = raws[i];
      const auto r = tl::deflate::leave_open(raw);
      EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
      z.insert(z.end(), raw.begin(), raw.end());
    } else if (i + 1 < raws.size() && i % 3 == 2) {  // in place in a buffer
      Bytes buffer = raws[i];
      buffer.resize(buffer.size() + 5, 0xA5);
      const auto n = tl::deflate::leave_open(std::span(buffer), raws[i].size());
      EXPECT_TRUE(n.has_value()) << (n ? "" : n.error());
      // No room after the stream: refused, the buffer untouched.
      Bytes tight = raws[i];
      EXPECT_FALSE(tl::deflate::leave_open(std::span(tight), tight.size()).has_value());
      EXPECT_EQ(tight, raws[i]);
      z.insert(z.end(), buffer.begin(), buffer.begin() + std::ptrdiff_t(n.value_or(0)));
    } else if (i + 1 < raws.size()) {
      const auto r = tl::deflate::append_open(z, raws[i]);
      EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    } else {
      z.insert(z.end(), raws[i].begin(), raws[i].end());
    }
    if (!inputs[i].empty()) sum = adler32(sum, inputs[i].data(), uInt(inputs[i].size()));  // null restarts it
  }
  for (int k = 3; k >= 0; --k) z.push_back(std::uint8_t(sum >> (8 * k)));
  return z;
}

// What zlib and libdeflate each read from a zlib stream (nothing on failure).
std::pair<Bytes, Bytes> read_back(const Bytes& z, std::size_t size) {
  Bytes a(size + 1), b(size + 1);
  z_stream zs{};
  inflateInit(&zs);
  zs.next_in = const_cast<Bytef*>(z.data());
  zs.avail_in = uInt(z.size());
  zs.next_out = a.data();
  zs.avail_out = uInt(a.size());
  const int rc = inflate(&zs, Z_FINISH);
  a.resize(rc == Z_STREAM_END && zs.avail_in == 0 ? zs.total_out : 0);
  inflateEnd(&zs);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::size_t got = 0;
  b.resize(libdeflate_zlib_decompress(d, z.data(), z.size(), b.data(), b.size(), &got) == LIBDEFLATE_SUCCESS ? got : 0);
  libdeflate_free_decompressor(d);
  return {a, b};
}

// `n` bytes from 144 up, none repeated: in fixed Huffman codes 9 bits each and no matches, so a
// block of them ends 10 + 9n bits in.
Bytes nine_bit(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t(144 + i);
  return b;
}

}  // namespace

// Streams ending at every bit of a byte, of every block type, and empty ones, joined: zlib and
// libdeflate read the whole input back.
TEST(DeflateJoin, PiecesOfEveryKindReadBackWhole) {
  Bytes photo(200000);
  std::mt19937 rng(7);
  for (std::size_t i = 0; i < photo.size(); ++i) photo[i] = std::uint8_t(i / 700 + (rng() & 7));
  struct Case {
    const char* name;
    std::vector<Bytes> inputs;
    Bytes (*make)(const Bytes&);
    int end_bit = -1;  // the first piece's end within its byte, when the case is about that
  };
  auto fixed = [](const Bytes& d) { return zlib_raw(d, 6, Z_FIXED); };
  auto stored = [](const Bytes& d) { return zlib_raw(d, 0); };
  auto zdefault = [](const Bytes& d) { return zlib_raw(d, 6); };
  auto fast = [](const Bytes& d) { return libdeflate_raw(d, 1); };
  auto best = [](const Bytes& d) { return libdeflate_raw(d, 9); };
  std::vector<Case> cases = {
      {"tiny pieces", {{1}, {2, 3}, {4, 4, 4}, {5}}, +zdefault},
      {"pieces of one stored block", {{1, 2, 3}, Bytes(1000, 9), {7}}, +stored},
      {"fixed-Huffman pieces", {Bytes(3000, 1), nine_bit(40), {0}}, +fixed},
      {"an empty piece first, between and last", {{}, {1, 2}, {}, {3}, {}}, +zdefault},
      {"libdeflate's empty pieces", {{}, {1}, {}}, +fast},
      {"dynamic pieces", {photo, photo, Bytes(photo.begin(), photo.begin() + 999)}, +fast},
      {"dynamic pieces, best level", {photo, Bytes(photo.rbegin(), photo.rend())}, +best},
  };
  // A fixed block of n nine-bit literals ends (2 + n) % 8 bits into its last byte.
  for (int bit = 0; bit < 8; ++bit)
    cases.push_back({"a piece ending on a bit of its byte", {nine_bit(std::size_t((bit + 6) % 8)), {42}}, +fixed, bit});
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.end_bit >= 0 ? " " + std::to_string(c.end_bit) : ""));
    std::vector<Bytes> raws;
    Bytes whole;
    for (const auto& in : c.inputs) {
      raws.push_back(c.make(in));
      whole.insert(whole.end(), in.begin(), in.end());
    }
    if (c.end_bit >= 0) {
      const auto w = tl::deflate::walk(raws[0]);
      ASSERT_TRUE(w.has_value());
      EXPECT_EQ(w->end_bit % 8, std::size_t(c.end_bit));
      EXPECT_EQ((w->end_bit + 7) / 8, raws[0].size());
    }
    const auto [by_zlib, by_libdeflate] = read_back(joined(c.inputs, raws), whole.size());
    EXPECT_EQ(by_zlib, whole);
    EXPECT_EQ(by_libdeflate, whole);
  }
}

// Random inputs cut at random places, each piece at a random level: read back whole.
TEST(DeflateJoin, RandomPiecesReadBackWhole) {
  std::mt19937 rng(20260101);
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE(round);
    const std::size_t size = rng() % (round < 50 ? 300 : 120000);
    Bytes data(size);
    const unsigned kind = rng() % 3;
    for (std::size_t i = 0; i < size; ++i)
      data[i] = kind == 0 ? std::uint8_t(rng()) : kind == 1 ? std::uint8_t((rng() & 3) + i / 512) : std::uint8_t(i / (1 + rng() % 64));
    std::vector<Bytes> inputs, raws;
    for (std::size_t at = 0; at < size || inputs.empty();) {
      const std::size_t n = std::min<std::size_t>(size - at, rng() % 3 == 0 ? rng() % 8 : rng() % 40000);
      inputs.emplace_back(data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + n));
      raws.push_back(rng() % 4 == 0 ? zlib_raw(inputs.back(), int(rng() % 10)) : libdeflate_raw(inputs.back(), int(1 + rng() % 12)));
      at += n;
    }
    const auto [by_zlib, by_libdeflate] = read_back(joined(inputs, raws), size);
    EXPECT_EQ(by_zlib, data);
    EXPECT_EQ(by_libdeflate, data);
  }
}

// What is not one whole raw deflate stream is refused, never walked past its end.
TEST(DeflateJoin, BrokenStreamsAreRefused) {
  const Bytes good = libdeflate_raw(Bytes(5000, 3), 6);
  struct Case {
    const char* name;
    Bytes raw;
  };
  const Case cases[] = {
      {"nothing", {}},
      {"cut short", Bytes(good.begin(), good.end() - 1)},
      {"a block of the reserved type", {0x07, 0x00}},
      {"a stored block whose check fails", {0x01, 0x01, 0x00, 0x00, 0x00, 0x42}},
      {"not final, then nothing", {0x02, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out = {9};
    EXPECT_FALSE(tl::deflate::walk(c.raw).has_value());
    EXPECT_FALSE(tl::deflate::append_open(out, c.raw).has_value());
    EXPECT_EQ(out, Bytes{9});
    Bytes raw = c.raw;
    EXPECT_FALSE(tl::deflate::leave_open(raw).has_value());
  }
}

// The large stream made in pieces reads back by zlib and libdeflate in one go too.
TEST(DeflateJoin, PiecedStreamReadsBackWhole) {
  Bytes data(std::size_t(9) << 20);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t((i * 31 + i / 4096) % 253 + (i % 7 == 0));
  for (const int level : {1, 6}) {
    SCOPED_TRACE(level);
    const auto made = tl::deflate::zlib_in_pieces(data, level).value();
    ASSERT_EQ(made.ends.size(), 9u);
    const auto [by_zlib, by_libdeflate] = read_back(made.bytes, data.size());
    EXPECT_TRUE(by_zlib == data);
    EXPECT_TRUE(by_libdeflate == data);
  }
}

// Pieces of literal codes alone: every piece but the last ends open on a byte, so that they join
// into one stream, which zlib and libdeflate read back whole. Among them data of one byte value,
// noise that is smaller stored, counts skewed enough to need codes longer than 15 bits, and
// pieces ending on either side of a block's end.
TEST(DeflateLiterals, PiecesReadBackWhole) {
  std::mt19937 rng(11);
  Bytes noise(70000), photo(100000), skewed;
  for (auto& b : noise) b = std::uint8_t(rng());
  for (std::size_t i = 0; i < photo.size(); ++i) photo[i] = std::uint8_t(i / 700 + (rng() & 7));
  // Fibonacci counts: a Huffman code 20 deep, folded into 15 bits.
  for (std::uint32_t a = 1, b = 1, s = 0; s < 21; ++s, std::tie(a, b) = std::pair{b, a + b}) skewed.insert(skewed.end(), a, std::uint8_t(s));
  std::shuffle(skewed.begin(), skewed.end(), rng);
  struct Case {
    const char* name;
    std::vector<Bytes> pieces;
  };
  const Case cases[] = {
      {"nothing", {{}}},
      {"an empty piece first and last", {{}, {1, 2, 3}, {}}},
      {"one byte", {{9}}},
      {"one byte value", {Bytes(100000, 7), Bytes(5, 7)}},
      {"noise", {noise, noise}},
      {"a photograph's rows", {photo, Bytes(photo.begin(), photo.begin() + 32767), Bytes(photo.begin(), photo.begin() + 32769)}},
      {"codes longer than 15 bits", {skewed, skewed}},
      {"a block exactly", {Bytes(photo.begin(), photo.begin() + 32768), Bytes(photo.begin(), photo.begin() + 65536)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes z = {0x78, 0x01}, whole;
    uLong sum = adler32(0L, Z_NULL, 0);
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      const Bytes& in = c.pieces[i];
      Bytes out(tl::deflate::literals_bound(in.size()));
      const std::size_t n = tl::deflate::literals(in, i + 1 == c.pieces.size(), out);
      ASSERT_GT(n, 0u);
      ASSERT_LE(n, in.size() + in.size() / 1000 + 16);  // never much more than stored
      z.insert(z.end(), out.begin(), out.begin() + std::ptrdiff_t(n));
      whole.insert(whole.end(), in.begin(), in.end());
      if (!in.empty()) sum = adler32(sum, in.data(), uInt(in.size()));
      // Too little room: nothing written.
      Bytes small(tl::deflate::literals_bound(in.size()) - 1);
      EXPECT_EQ(tl::deflate::literals(in, true, small), 0u);
    }
    for (int k = 3; k >= 0; --k) z.push_back(std::uint8_t(sum >> (8 * k)));
    const auto [by_zlib, by_libdeflate] = read_back(z, whole.size());
    EXPECT_EQ(by_zlib, whole);
    EXPECT_EQ(by_libdeflate, whole);
  }
}

// A large stream of literal pieces made side by side: one zlib stream, the same at any thread count.
TEST(DeflateLiterals, PiecedStreamTheSameAtAnyThreadCount) {
  Bytes data(std::size_t(9) << 20);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t((i * 31 + i / 4096) % 253 + (i % 7 == 0));
  const tl::deflate::Fill fill = [&](std::size_t offset, std::span<std::uint8_t> out) {
    std::copy_n(data.begin() + std::ptrdiff_t(offset), out.size(), out.begin());
  };
  auto made = [&](std::size_t threads) {
    tbb::global_control only(tbb::global_control::max_allowed_parallelism, threads);
    const auto parts = tl::deflate::zlib_literal_parts(data.size(), fill).value();
    EXPECT_EQ(parts.size(), 9u);
    Bytes z;
    for (const auto& p : parts) z.insert(z.end(), p.begin(), p.end());
    return z;
  };
  const Bytes z = made(8);
  EXPECT_TRUE(z == made(1));
  const auto [by_zlib, by_libdeflate] = read_back(z, data.size());
  EXPECT_TRUE(by_zlib == data);
  EXPECT_TRUE(by_libdeflate == data);
}
