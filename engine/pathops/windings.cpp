/*
 * Merges lists of shape windings that are kept sorted by shape. add and subtract pass each pair to
 * one helper, which finds its slot by binary search, so a list that starts sorted, without repeats
 * or zeros, stays so.
 */
#include "engine/pathops/windings.hpp"

#include <algorithm>
#include <limits>

namespace tindrel_pathops::boolean {
namespace {

std::int32_t saturate(std::int64_t v) {
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(v, lo, hi));
}

void add_pair(ShapeWindings& acc, std::uint64_t s, std::int64_t w) {
  auto& p = acc.pairs;
  auto it = std::lower_bound(p.begin(), p.end(), s, [](const auto& e, std::uint64_t k) { return e.first < k; });
  if (it != p.end() && it->first == s) {
    // w is 64 bits wide, so the sum can't wrap before it is clamped.
    const std::int32_t sum = saturate(it->second + w);
    if (sum == 0) p.erase(it);
    else it->second = sum;
  } else if (w != 0) {
    p.insert(it, {s, saturate(w)});
  }
}

}  // namespace

ShapeWindings ShapeWindings::single(std::uint64_t shape, bool positive) {
  return ShapeWindings{{{shape, positive ? 1 : -1}}};
}

void ShapeWindings::add(ShapeWindings& acc, ShapeWindings addend) {
  // An empty accumulator takes the addend as it stands, so the addend must already be sorted and
  // free of zeros.
  if (acc.pairs.empty()) {
    acc = std::move(addend);
    return;
  }
  for (const auto& [s, w] : addend.pairs) add_pair(acc, s, w);
}

void ShapeWindings::subtract(ShapeWindings& acc, const ShapeWindings& sub) {
  // Widened before the negation, because the negative of the lowest int32 doesn't fit in an int32.
  for (const auto& [s, w] : sub.pairs) add_pair(acc, s, -static_cast<std::int64_t>(w));
}

std::int32_t ShapeWindings::of(std::uint64_t shape) const {
  auto it = std::lower_bound(pairs.begin(), pairs.end(), shape,
                             [](const auto& e, std::uint64_t k) { return e.first < k; });
  return it != pairs.end() && it->first == shape ? it->second : 0;
}

}  // namespace tindrel_pathops::boolean
