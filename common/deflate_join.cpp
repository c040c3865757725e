#include "common/deflate_join.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace tl::deflate {

namespace {

constexpr unsigned kFast = 11;  // codes this short are found in one look-up

constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The 57 or more bits at `pos`, least significant first as deflate packs them; zeros past the end
// (the walk's bound catches a stream that runs there).
std::uint64_t peek(std::span<const std::uint8_t> in, std::size_t pos) {
  const std::size_t at = pos >> 3;
  std::uint64_t v = 0;
  if (at + 8 <= in.size()) {
    std::memcpy(&v, in.data() + at, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  } else {
    for (std::size_t k = in.size(); k-- > at;) v = (v << 8) | in[k];
  }
  return v >> (pos & 7);
}

// A canonical Huffman code: a table for the short codes (each entry: the code's length, then its
// extra bits, then the symbol, or 0 for a longer code), counts and symbols for the long ones.
struct Code {
  enum : std::uint32_t { kBad = 1u << 31 };
  std::array<std::uint32_t, 1u << kFast> fast{};
  std::array<std::uint16_t, 16> count{};
  std::array<std::uint16_t, 320> symbol{};
  const std::uint8_t* extra = nullptr;  // of the symbols from `extra_from`
  unsigned extra_from = 512, extra_count = 0;

  std::uint32_t entry(unsigned s, unsigned len) const {
    if (s < extra_from) return std::uint32_t(s) << 8 | len;
    if (s - extra_from >= extra_count) return kBad | len;
    return std::uint32_t(s) << 8 | std::uint32_t(extra[s - extra_from]) << 4 | len;
  }

  bool build(const std::uint8_t* lengths, unsigned n) {
    count.fill(0);
    fast.fill(0);
    for (unsigned s = 0; s < n; ++s) ++count[lengths[s]];
    count[0] = 0;
    int left = 1;
    for (unsigned len = 1; len < 16; ++len) {
      left = left * 2 - count[len];
      if (left < 0) return false;  // over-subscribed
    }
    std::array<std::uint16_t, 16> offs{};
    for (unsigned len = 1; len < 15; ++len) offs[len + 1] = std::uint16_t(offs[len] + count[len]);
    for (unsigned s = 0; s < n; ++s)
      if (lengths[s]) symbol[offs[lengths[s]]++] = std::uint16_t(s);
    // The short codes in the table, bit-reversed as they arrive.
    unsigned code = 0;
    std::array<unsigned, 16> next{};
    for (unsigned len = 1; len < 16; ++len) next[len] = code = (code + count[len - 1]) << 1;
    for (unsigned s = 0; s < n; ++s) {
      const unsigned len = lengths[s];
      if (len == 0) continue;
      const unsigned c = next[len]++;
      if (len > kFast) continue;
      unsigned rev = 0;
      for (unsigned b = 0; b < len; ++b) rev |= ((c >> b) & 1u) << (len - 1 - b);
      for (unsigned at = rev; at < (1u << kFast); at += 1u << len) fast[at] = entry(s, len);
    }
    return true;
  }

  // For the literal/length code, what one look at an index walks: as many whole literals as fit
  // in it, then a length code with its extra bits when that fits too (a distance follows), or the
  // end code when it comes first. Neither (a long code, or one that is not there): kSlow.
  enum : std::uint16_t { kDistance = 1u << 8, kEnd = 1u << 9, kSlow = 1u << 10 };
  std::array<std::uint16_t, 1u << kFast> step{};
  void build_steps() {
    for (unsigned i = 0; i < (1u << kFast); ++i) {
      unsigned bits = 0;
      std::uint16_t flags = 0;
      for (;;) {
        const std::uint32_t e = fast[(i >> bits) & ((1u << kFast) - 1)];
        const unsigned len = e & 15, s = (e >> 8) & 0x1FF;
        if (e == 0 || (e & kBad) || bits + len > kFast) break;
        if (s < 256) {
          bits += len;
          continue;
        }
        if (s == 256) {
          if (bits == 0) bits = len, flags = kEnd;
        } else {
          bits += len + ((e >> 4) & 15), flags = kDistance;
        }
        break;
      }
      step[i] = bits ? std::uint16_t(bits | flags) : std::uint16_t(kSlow);
    }
  }

  // The entry of the code at the start of `v`; 0 for a code that is not there.
  std::uint32_t decode(std::uint64_t v) const {
    if (const std::uint32_t e = fast[v & ((1u << kFast) - 1)]) return e;
    int code = 0, first = 0, index = 0;
    for (unsigned len = 1; len < 16; ++len) {
      code |= int((v >> (len - 1)) & 1);
      const int n = count[len];
      if (code - n < first) return entry(symbol[std::size_t(index + (code - first))], len);
      index += n;
      first = (first + n) << 1;
      code <<= 1;
    }
    return 0;
  }
};

std::unexpected<std::string> bad(const char* why) { return std::unexpected(std::string("deflate stream: ") + why); }

// Every symbol of a Huffman block, up to and with its end code; `pos` then after it. One look at
// the bits serves several symbols (a length with its distance needs at most 48 bits).
// Bits from `pos` on, at least 56 at hand after every refill: eight bytes loaded at once while they
// are there (the refill takes no branch), byte by byte near the end and zeros past it (the walk's
// bound catches a stream that runs there).
struct Bits {
  const std::uint8_t *p, *end;
  std::uint64_t buf = 0;
  unsigned left = 0;
  std::size_t at;  // the stream's bit of the first bit at hand

  Bits(std::span<const std::uint8_t> in, std::size_t pos) : p(in.data() + std::min(pos / 8, in.size())), end(in.data() + in.size()), at(pos) {
    refill(0);
    const unsigned skip = unsigned(pos % 8);
    buf >>= skip, left -= skip;
  }
  // False once the bits taken run past `limit`.
  bool refill(std::size_t limit) {
    if (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
      buf |= w << left;
      p += (63 - left) >> 3;
      left |= 56;
      return true;  // nothing taken is past the bytes loaded
    }
    while (left <= 56) {
      if (p < end) buf |= std::uint64_t(*p++) << left;
      left += 8;
    }
    return at <= limit;
  }
  void take(unsigned n) { buf >>= n, left -= n, at += n; }
};

// Every symbol of a Huffman block, up to and with its end code; `pos` then after it. One look at
// the bits walks a run of literals, or literals and a length; its distance is the next look.
std::expected<void, std::string> symbols(std::span<const std::uint8_t> in, std::size_t& pos, const Code& lit,
                                         const Code& dist) {
  const std::size_t limit = in.size() * 8;
  Bits b(in, pos);
  // After a refill: a step takes at most 16 bits (11 of literals and code, 5 extra), a distance 28.
  auto distance = [&]() -> bool {
    const std::uint32_t d = dist.decode(b.buf);
    if (d == 0 || (d & Code::kBad)) return false;
    b.take((d & 15) + ((d >> 4) & 15));
    return true;
  };
  for (;;) {
    if (!b.refill(limit)) return bad("ends inside a block");
    const std::uint16_t e = lit.step[b.buf & ((1u << kFast) - 1)];
    b.take(e & 0xFF);
    if (!(e & (Code::kDistance | Code::kEnd | Code::kSlow))) continue;
    if (e & Code::kDistance) {
      if (!distance()) return b.at > limit ? bad("ends inside a block") : bad("a distance that is not there");
      continue;
    }
    if (!(e & Code::kEnd)) {
      // A long code, or one that is not there: at most 20 bits, then a distance.
      const std::uint32_t c = lit.decode(b.buf);
      if (c == 0) return bad("a code that is not there");
      b.take((c & 15) + ((c >> 4) & 15));
      const unsigned s = (c >> 8) & 0x1FF;
      if (s < 256) continue;
      if (c & Code::kBad) return bad("a length that is not there");
      if (s != 256) {
        if (!distance()) return b.at > limit ? bad("ends inside a block") : bad("a distance that is not there");
        continue;
      }
    }
    pos = b.at;
    if (pos > limit) return bad("ends inside a block");
    return {};
  }
}

}  // namespace

std::expected<Walk, std::string> walk(std::span<const std::uint8_t> raw) {
  std::size_t pos = 0;
  auto take = [&](unsigned n) {
    const unsigned v = unsigned(peek(raw, pos) & ((std::uint64_t(1) << n) - 1));
    pos += n;
    return v;
  };
  const std::size_t limit = raw.size() * 8;
  Code lit, dist, lens;
  lit.extra = kLengthExtra, lit.extra_from = 257, lit.extra_count = 29;
  dist.extra = kDistanceExtra, dist.extra_from = 0, dist.extra_count = 30;
  for (;;) {
    Walk w;
    w.final_block_bit = pos;
    const unsigned final = take(1), type = take(2);
    if (type == 0) {
      pos = (pos + 7) & ~std::size_t(7);
      const unsigned len = take(16), nlen = take(16);
      if ((len ^ 0xFFFFu) != nlen) return bad("a stored block's length does not match its check");
      pos += std::size_t(len) * 8;
    } else if (type == 1) {
      std::uint8_t lengths[320];
      std::fill(lengths, lengths + 144, 8);
      std::fill(lengths + 144, lengths + 256, 9);
      std::fill(lengths + 256, lengths + 280, 7);
      std::fill(lengths + 280, lengths + 288, 8);
      std::fill(lengths + 288, lengths + 320, 5);
      lit.build(lengths, 288);
      lit.build_steps();
      dist.build(lengths + 288, 32);
      if (auto r = symbols(raw, pos, lit, dist); !r) return std::unexpected(r.error());
    } else if (type == 2) {
      const unsigned nlit = take(5) + 257, ndist = take(5) + 1, nclen = take(4) + 4;
      if (nlit > 286 || ndist > 30) return bad("too many codes");
      static constexpr std::uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
      std::uint8_t cl[19] = {};
      for (unsigned i = 0; i < nclen; ++i) cl[order[i]] = std::uint8_t(take(3));
      if (!lens.build(cl, 19)) return bad("a bad code length code");
      std::uint8_t lengths[320] = {};
      for (unsigned i = 0; i < nlit + ndist;) {
        if (pos > limit) return bad("ends inside a block header");
        const std::uint32_t e = lens.decode(peek(raw, pos));
        if (e == 0) return bad("a code length code that is not there");
        pos += e & 15;
        const unsigned s = e >> 8;
        if (s < 16) {
          lengths[i++] = std::uint8_t(s);
          continue;
        }
        if (s == 16 && i == 0) return bad("a repeat with nothing before it");
        const std::uint8_t v = s == 16 ? lengths[i - 1] : 0;
        const unsigned n = s == 16 ? 3 + take(2) : s == 17 ? 3 + take(3) : 11 + take(7);
        if (i + n > nlit + ndist) return bad("code lengths run over");
        std::fill(lengths + i, lengths + i + n, v);
        i += n;
      }
      if (lengths[256] == 0) return bad("no end code");
      if (!lit.build(lengths, nlit) || !dist.build(lengths + nlit, ndist)) return bad("an over-subscribed code");
      lit.build_steps();
      if (auto r = symbols(raw, pos, lit, dist); !r) return std::unexpected(r.error());
    } else {
      return bad("a block of a type that is not there");
    }
    if (pos > limit) return bad("ends inside a block");
    if (final) {
      w.end_bit = pos;
      return w;
    }
  }
}

namespace {

// The stream that ends `out` from `at` on, as walked, left open.
void open_end(std::vector<std::uint8_t>& out, std::size_t at, const Walk& w) {
  out.resize(at + (w.end_bit + 7) / 8);
  out[at + w.final_block_bit / 8] &= std::uint8_t(~(1u << (w.final_block_bit % 8)));
  // Nothing after the end; then three zero bits (not final, stored), up to the byte, LEN 0 NLEN FFFF.
  if (w.end_bit % 8) out.back() &= std::uint8_t((1u << (w.end_bit % 8)) - 1);
  if (w.end_bit % 8 == 0 || w.end_bit % 8 > 5) out.push_back(0);
  out.insert(out.end(), {0, 0, 0xFF, 0xFF});
}

}  // namespace

std::expected<void, std::string> append_open(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> raw) {
  const auto w = walk(raw);
  if (!w) return std::unexpected(w.error());
  const std::size_t at = out.size();
  out.insert(out.end(), raw.begin(), raw.begin() + std::ptrdiff_t((w->end_bit + 7) / 8));
  open_end(out, at, *w);
  return {};
}

std::expected<void, std::string> leave_open(std::vector<std::uint8_t>& raw) {
  const auto w = walk(raw);
  if (!w) return std::unexpected(w.error());
  open_end(raw, 0, *w);
  return {};
}

std::expected<std::size_t, std::string> leave_open(std::span<std::uint8_t> buffer, std::size_t size) {
  if (size > buffer.size()) return bad("a stream longer than its buffer");
  const auto w = walk(buffer.first(size));
  if (!w) return std::unexpected(w.error());
  std::size_t n = (w->end_bit + 7) / 8;
  if (buffer.size() - n < 5) return bad("no room after it to leave it open");
  std::uint8_t* b = buffer.data();
  b[w->final_block_bit / 8] &= std::uint8_t(~(1u << (w->final_block_bit % 8)));
  if (w->end_bit % 8) b[n - 1] &= std::uint8_t((1u << (w->end_bit % 8)) - 1);
  if (w->end_bit % 8 == 0 || w->end_bit % 8 > 5) b[n++] = 0;
  for (std::uint8_t v : {0, 0, 0xFF, 0xFF}) b[n++] = v;
  return n;
}

}  // namespace tl::deflate
