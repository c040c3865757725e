#pragma once
// The winding numbers of every shape on one side of a sweep segment or around one region.
#include <cstdint>
#include <utility>
#include <vector>

namespace tindrel_pathops::boolean {

// Sorted by shape index, each shape at most once, no pair with winding 0 (an absent shape has 0).
struct ShapeWindings {
  std::vector<std::pair<std::uint64_t, std::int32_t>> pairs;

  // The contribution of one segment of `shape`: +1 when positive, -1 otherwise.
  static ShapeWindings single(std::uint64_t shape, bool positive);
  // Adds `addend` into `acc`, dropping pairs whose sum is 0 (sums saturate at the int32 range).
  static void add(ShapeWindings& acc, ShapeWindings addend);
  // acc - sub, the same way.
  static void subtract(ShapeWindings& acc, const ShapeWindings& sub);

  std::int32_t of(std::uint64_t shape) const;
  bool empty() const { return pairs.empty(); }
  friend bool operator==(const ShapeWindings&, const ShapeWindings&) = default;
};

}  // namespace tindrel_pathops::boolean
