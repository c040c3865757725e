// Raw deflate of bytes as literals alone: one Huffman code per block fitted to its bytes, no
// matches looked for. Several times faster than the lightest matching level, about as small on
// noise, larger where the data repeats; for data that is kept only in case.
#include "common/deflate_literals.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <queue>

namespace tl::deflate {

namespace {

constexpr std::size_t kBlock = 32768;
constexpr unsigned kSymbols = 257;  // the bytes and the end of the block
constexpr unsigned kMaxBits = 15;

// Bits packed least significant first, as deflate packs them.
struct BitWriter {
  std::uint8_t* out;
  std::size_t at = 0;
  std::uint64_t acc = 0;
  unsigned count = 0;
  void put(std::uint32_t bits, unsigned n) {
    acc |= std::uint64_t(bits) << count;
    count += n;
    if (count >= 32) {
      const std::uint32_t word = std::uint32_t(acc);
      for (int k = 0; k < 4; ++k) out[at++] = std::uint8_t(word >> (8 * k));
      acc >>= 32;
      count -= 32;
    }
  }
  // The whole bytes out, in one store of eight (the buffer has room past the end for it).
  void flush() {
    std::memcpy(out + at, &acc, 8);
    at += count >> 3;
    acc >>= count & 56;
    count &= 7;
  }
  // Up to the next byte, with zero bits.
  void align() {
    while (count > 0) {
      out[at++] = std::uint8_t(acc);
      acc >>= 8;
      count = count > 8 ? count - 8 : 0;
    }
    acc = 0;
  }
};

// Code lengths of at most `kMaxBits` for the symbols' counts, every symbol counted having one and
// the code complete (at least two symbols are counted: a byte and the end of the block).
std::array<std::uint8_t, kSymbols> code_lengths(const std::array<std::uint32_t, kSymbols>& freq) {
  std::array<std::uint8_t, kSymbols> lengths{};
  struct Node {
    std::uint64_t weight;
    int left, right;
  };
  std::vector<Node> nodes;
  nodes.reserve(2 * kSymbols);
  using Item = std::pair<std::uint64_t, int>;
  std::priority_queue<Item, std::vector<Item>, std::greater<>> heap;
  for (unsigned s = 0; s < kSymbols; ++s)
    if (freq[s]) {
      nodes.push_back({freq[s], -1, int(s)});
      heap.push({freq[s], int(nodes.size() - 1)});
    }
  while (heap.size() > 1) {
    const auto [wa, a] = heap.top();
    heap.pop();
    const auto [wb, b] = heap.top();
    heap.pop();
    nodes.push_back({wa + wb, a, b});
    heap.push({wa + wb, int(nodes.size() - 1)});
  }
  // Depths by walking down from the root; then the counts of each length, those too long folded
  // into the longest allowed and the code made complete again by lengthening shorter codes.
  std::array<std::uint32_t, 64> per_length{};
  std::vector<std::pair<int, unsigned>> stack = {{heap.top().second, 0}};
  while (!stack.empty()) {
    const auto [i, depth] = stack.back();
    stack.pop_back();
    if (nodes[std::size_t(i)].left < 0) {
      ++per_length[std::min<unsigned>(depth, 63)];
      continue;
    }
    stack.push_back({nodes[std::size_t(i)].left, depth + 1});
    stack.push_back({nodes[std::size_t(i)].right, depth + 1});
  }
  for (unsigned len = kMaxBits + 1; len < 64; ++len) per_length[kMaxBits] += per_length[len], per_length[len] = 0;
  std::uint64_t total = 0;
  for (unsigned len = 1; len <= kMaxBits; ++len) total += std::uint64_t(per_length[len]) << (kMaxBits - len);
  while (total > (std::uint64_t(1) << kMaxBits)) {
    --per_length[kMaxBits];
    for (unsigned len = kMaxBits - 1; len > 0; --len)
      if (per_length[len]) {
        --per_length[len];
        per_length[len + 1] += 2;
        break;
      }
    --total;
  }
  // The most frequent symbols take the shortest codes.
  std::vector<unsigned> order;
  for (unsigned s = 0; s < kSymbols; ++s)
    if (freq[s]) order.push_back(s);
  std::stable_sort(order.begin(), order.end(), [&](unsigned a, unsigned b) { return freq[a] > freq[b]; });
  std::size_t next = 0;
  for (unsigned len = 1; len <= kMaxBits; ++len)
    for (std::uint32_t k = 0; k < per_length[len]; ++k) lengths[order[next++]] = std::uint8_t(len);
  return lengths;
}

// Canonical codes for the lengths, bit-reversed as they are written.
std::array<std::uint16_t, kSymbols> codes_of(const std::array<std::uint8_t, kSymbols>& lengths) {
  std::array<std::uint16_t, kMaxBits + 2> count{}, next{};
  for (auto l : lengths) ++count[l];
  count[0] = 0;
  unsigned code = 0;
  for (unsigned len = 1; len <= kMaxBits; ++len) next[len] = std::uint16_t(code = (code + count[len - 1]) << 1);
  std::array<std::uint16_t, kSymbols> codes{};
  for (unsigned s = 0; s < kSymbols; ++s) {
    const unsigned len = lengths[s];
    if (!len) continue;
    const unsigned c = next[len]++;
    unsigned rev = 0;
    for (unsigned b = 0; b < len; ++b) rev |= ((c >> b) & 1u) << (len - 1 - b);
    codes[s] = std::uint16_t(rev);
  }
  return codes;
}

void block(BitWriter& w, std::span<const std::uint8_t> data, bool final) {
  // Four counts side by side, so that runs of one byte don't wait on one counter.
  std::array<std::array<std::uint32_t, 256>, 4> part{};
  const std::size_t n4 = data.size() / 4 * 4;
  for (std::size_t i = 0; i < n4; i += 4)
    ++part[0][data[i]], ++part[1][data[i + 1]], ++part[2][data[i + 2]], ++part[3][data[i + 3]];
  for (std::size_t i = n4; i < data.size(); ++i) ++part[0][data[i]];
  std::array<std::uint32_t, kSymbols> freq{};
  for (unsigned s = 0; s < 256; ++s) freq[s] = part[0][s] + part[1][s] + part[2][s] + part[3][s];
  freq[256] = 1;
  const auto lengths = code_lengths(freq);
  std::uint64_t bits = 0;
  for (unsigned s = 0; s < kSymbols; ++s) bits += std::uint64_t(freq[s]) * lengths[s];
  // The header: 3 + 14 bits, 19 code length codes of 3 bits, 259 lengths of 4 bits.
  constexpr std::uint64_t kHeader = 3 + 14 + 19 * 3 + 259 * 4;
  if (bits + kHeader > (data.size() + 5) * 8) {
    // Stored: no smaller in codes.
    w.put(final ? 1 : 0, 3);
    w.align();
    const auto n = std::uint16_t(data.size());
    w.put(n, 16);
    w.put(std::uint16_t(~n), 16);
    w.align();
    std::memcpy(w.out + w.at, data.data(), data.size());
    w.at += data.size();
    return;
  }
  const auto codes = codes_of(lengths);
  w.put(final ? 1 : 0, 1);
  w.put(2, 2);      // dynamic codes
  w.put(0, 5);      // 257 literal/length codes
  w.put(1, 5);      // 2 distance codes, of one bit each (none is used)
  w.put(19 - 4, 4); // all 19 code length codes
  // The code length code: lengths 0 to 15 in four bits each, the repeats unused.
  static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  for (unsigned i = 0; i < 19; ++i) w.put(kOrder[i] < 16 ? 4 : 0, 3);
  // Its canonical code gives length L the four bits of L, reversed.
  auto put_length = [&](unsigned len) {
    unsigned rev = 0;
    for (unsigned b = 0; b < 4; ++b) rev |= ((len >> b) & 1u) << (3 - b);
    w.put(rev, 4);
  };
  for (unsigned s = 0; s < kSymbols; ++s) put_length(lengths[s]);
  put_length(1), put_length(1);
  std::array<std::uint32_t, 256> packed;  // code | length << 16
  for (unsigned s = 0; s < 256; ++s) packed[s] = codes[s] | std::uint32_t(lengths[s]) << 16;
  // Three codes of at most 15 bits at a time after at most 7 bits left over: within 64.
  w.flush();
  const std::uint8_t* p = data.data();
  const std::size_t n = data.size();
  auto add = [&](std::uint8_t b) {
    w.acc |= std::uint64_t(packed[b] & 0xFFFF) << w.count;
    w.count += packed[b] >> 16;
  };
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    add(p[i]), add(p[i + 1]), add(p[i + 2]);
    w.flush();
  }
  for (; i < n; ++i) add(p[i]), w.flush();
  w.put(codes[256], lengths[256]);
}

}  // namespace

std::size_t literals_bound(std::size_t size) { return size + (size / kBlock + 2) * 8 + 24; }

std::size_t literals(std::span<const std::uint8_t> data, bool last, std::span<std::uint8_t> out) {
  if (out.size() < literals_bound(data.size())) return 0;
  BitWriter w{out.data()};
  if (data.empty() && last) block(w, data, true);
  for (std::size_t at = 0; at < data.size(); at += kBlock) {
    const std::size_t n = std::min(kBlock, data.size() - at);
    block(w, data.subspan(at, n), last && at + n == data.size());
  }
  if (!last) {
    // An empty stored block up to the byte, as a sync flush ends a piece.
    w.put(0, 3);
    w.align();
    w.put(0, 16);
    w.put(0xFFFF, 16);
  }
  w.align();
  return w.at;
}

}  // namespace tl::deflate
