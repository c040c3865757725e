#pragma once
// Band regions: 4-connected pixels of one palette label, their shared-boundary lengths and how much
// of each boundary is smooth, kept current as band merging moves regions into each other.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tracer/scrivet-trace/gradient/eval.hpp"

namespace scrivet_trace::gradient::regions {

// Counts by neighbouring region id; a filter on two palette labels that says which pairs count.
using CountMap = std::unordered_map<std::uint32_t, std::uint32_t>;
using PairFilter = std::function<bool(std::uint16_t, std::uint16_t)>;

// The region of a pixel not yet flooded.
inline constexpr std::uint32_t kUnassigned = 4294967295u;

// Per pixel its region; per region its pixels (in flood order, emptied when merged away), palette label,
// and per neighbour the shared boundary length in pixel pairs and how many of those pairs are smooth.
struct BandRegions {
  std::vector<std::uint32_t> region_of;
  std::vector<std::vector<std::size_t>> region_pixels;
  std::vector<std::uint16_t> region_label;
  std::vector<CountMap> boundary;
  std::vector<CountMap> smooth;
  std::size_t size() const { return region_pixels.size(); }
};

// The 4-connected regions of equal labels, numbered in scan order of their first pixel. A label map
// shorter than width × height throws std::logic_error.
BandRegions label_regions(std::span<const std::uint16_t> labels, std::size_t width, std::size_t height);
// Fills `boundary` (and with `grad_regions` `smooth`: pairs less than 3 CIE Lab units apart) over every
// pair of 4-neighbours in different regions that `pair_filter` (when set) accepts.
void count_adjacency(BandRegions& regions, std::span<const Rgb> image, std::size_t width, std::size_t height,
                     const PairFilter& pair_filter, bool grad_regions);
// Whether a and b share a boundary at least half of which is smooth.
bool mostly_smooth(const BandRegions& regions, std::uint32_t a, std::uint32_t b);
// Moves region b's pixels into a and folds b's counts into a's; b is left empty.
void merge_into(BandRegions& regions, std::uint32_t a, std::uint32_t b);

}  // namespace scrivet_trace::gradient::regions

namespace scrivet_trace::gradient::bands {

// The neighbours of a with a higher id and a boundary of at least 3, with its length.
std::vector<std::pair<std::uint32_t, std::uint32_t>> upper_neighbours(const regions::BandRegions& regions,
                                                                       std::uint32_t a);
// The region's pixels whose four neighbours are all its own, counted up to `enough` at most.
std::size_t interior_count(const std::vector<std::size_t>& pixels, std::size_t width, std::size_t height,
                           const std::vector<std::uint32_t>& region_of, std::uint32_t id,
                           std::size_t enough = std::numeric_limits<std::size_t>::max());

}  // namespace scrivet_trace::gradient::bands
