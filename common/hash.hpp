#pragma once
// The one home for hashing. FNV-1a where the value is stored or compared across runs (its bytes
// must never change); xxHash (XXH3) where the value never leaves the process.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace tl::hash {

inline constexpr std::uint64_t kFnvBasis = 0xcbf29ce484222325ull;
inline constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;
// FNV's basis with its last digit lost (1469598103934665603 for 14695981039346656037). Values already
// written or pinned were made from it (font subset tags, the embedded fonts' table), so they keep it.
inline constexpr std::uint64_t kFnvShortBasis = 1469598103934665603ull;

// FNV-1a over units of any width: each unit is folded in whole.
struct Fnv1a64 {
  std::uint64_t h = kFnvBasis;
  constexpr void add(std::uint64_t unit) { h = (h ^ unit) * kFnvPrime; }
  constexpr void add(std::span<const std::uint8_t> bytes) {
    for (auto b : bytes) add(b);
  }
  void add_bytes(const void* data, std::size_t size) {
    add(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), size));
  }
  // The object's bytes in memory order.
  template <class T>
    requires std::is_trivially_copyable_v<T>
  void add_value(const T& v) {
    add_bytes(&v, sizeof v);
  }
};

constexpr std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes) {
  Fnv1a64 f;
  f.add(bytes);
  return f.h;
}
constexpr std::uint64_t fnv1a64(std::string_view text) {
  Fnv1a64 f;
  for (const char c : text) f.add(static_cast<std::uint8_t>(c));
  return f.h;
}

// Sixteen lower-case hex digits.
inline std::string hex16(std::uint64_t v) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = kHex[v & 15];
  return out;
}

// In-process only: the value may change with the library version.
std::uint64_t fast(const void* data, std::size_t size);

}  // namespace tl::hash
