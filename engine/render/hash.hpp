/*
 * Hashes a stream of bytes to 64 bits, mixing each full 8-byte block into four state words with C
 * rounds and closing with D rounds. Bytes gather little-endian in tail_ until eight are there.
 * write_u64 and write_str feed the same byte path, so only the byte sequence counts, not how it
 * was split into calls.
 */
#pragma once
// SipHash (the renderer's caches use 1-3) with a 128-bit key (the renderer uses zero keys: its hashes key in-memory caches and
// derived names, never anything an outsider chooses to collide).
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tindrel_render {

template <int C, int D>
class SipHasher {
 public:
  explicit SipHasher(std::uint64_t k0 = 0, std::uint64_t k1 = 0)
      : v0_(k0 ^ 0x736f6d6570736575ull), v1_(k1 ^ 0x646f72616e646f6dull), v2_(k0 ^ 0x6c7967656e657261ull),
        v3_(k1 ^ 0x7465646279746573ull) {}

  void write(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    length_ += n;
    while (n > 0) {
      tail_ |= std::uint64_t{*p++} << (8 * fill_);
      --n;
      if (++fill_ == 8) {
        block(tail_);
        tail_ = 0;
        fill_ = 0;
      }
    }
  }
  void write_u64(std::uint64_t v) {
    unsigned char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    write(b, 8);
  }
  void write_str(std::string_view s) { write(s.data(), s.size()); }

  // Works on a copy, so more bytes can be written afterwards. write leaves at most 7 bytes in
  // tail_, which keeps the top byte free for the length modulo 256: after "ab" the last block is
  // 0x0200000000006261.
  std::uint64_t finish() const {
    SipHasher s = *this;
    s.block(s.tail_ | (std::uint64_t(s.length_ & 0xFF) << 56));
    s.v2_ ^= 0xFF;
    for (int i = 0; i < D; ++i) s.round();
    return s.v0_ ^ s.v1_ ^ s.v2_ ^ s.v3_;
  }

 private:
  void round() {
    v0_ += v1_; v1_ = std::rotl(v1_, 13); v1_ ^= v0_; v0_ = std::rotl(v0_, 32);
    v2_ += v3_; v3_ = std::rotl(v3_, 16); v3_ ^= v2_;
    v0_ += v3_; v3_ = std::rotl(v3_, 21); v3_ ^= v0_;
    v2_ += v1_; v1_ = std::rotl(v1_, 17); v1_ ^= v2_; v2_ = std::rotl(v2_, 32);
  }
  void block(std::uint64_t m) {
    v3_ ^= m;
    for (int i = 0; i < C; ++i) round();
    v0_ ^= m;
  }
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;
  std::size_t fill_ = 0;
  std::uint64_t length_ = 0;
};

using SipHasher13 = SipHasher<1, 3>;

}  // namespace tindrel_render
