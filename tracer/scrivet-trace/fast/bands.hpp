#pragma once
// The fast tracer's one-pass gradient check: bands of adjacent faces with close palette colours are
// fitted with one ramp each, and merged into one face where the ramp explains their pixels clearly
// better than the flat colours.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "tracer/scrivet-trace/fast/palette.hpp"
#include "tracer/scrivet-trace/gradient.hpp"

namespace scrivet_trace::fast::bands {

using gradient::RegionFill;
using gradient::ScoredFill;

struct RampGroup {
  std::uint64_t root = 0;
  std::vector<std::size_t> samples;
};

struct FaceContext {
  std::span<const std::uint64_t> face_ink;
  std::span<const std::uint16_t> labels;
  std::span<const Rgb> palette;  // srgb
};

// Returns the number of groups that received a gradient; only then are the three lists rewritten.
std::size_t fit_ramps(std::span<const Rgb> pixels, std::size_t width, std::size_t height, const InkPalette& palette,
                      std::span<std::uint16_t> labels, std::vector<ScoredFill>& fills,
                      std::vector<std::uint64_t>& face_ink);

struct GroupContext {
  std::span<const Rgb> pixels;
  std::size_t width = 0, height = 0;
  std::span<const std::uint64_t> root_of;  // per face
  std::span<const std::uint64_t> faces_in; // per root
  FaceContext faces;
};
struct GroupResult {
  std::uint64_t root = 0;
  std::optional<ScoredFill> fill;
};
GroupResult fit_group(const RampGroup& group, const GroupContext& ctx);

// (error against the fill, error against each pixel's own palette colour), RMS over channel values.
std::pair<double, double> rms_errors(std::span<const Rgb> pixels, std::size_t width, std::span<const std::size_t> list,
                                     const RegionFill* fill, const FaceContext& faces);

// The group's samples off the border whose four neighbours lie in faces of the group.
std::vector<std::size_t> next_interior_sample(const RampGroup& group, const GroupContext& ctx);
bool band_eq(std::size_t pixel, std::uint64_t root, const GroupContext& ctx);

// ---- list kernels ----
std::vector<Rgb> region_oklab(std::span<const std::uint64_t> inks, const InkPalette& palette);
struct LabelPair {
  std::uint16_t a = 0, b = 0;
  std::uint32_t count = 0;
};
void sort_label_pairs(std::vector<LabelPair>& pairs);
// Ascending by the record's first field (an unsigned 64-bit key).
template <class Record>
void sort_by_first_key(std::vector<Record>& records) {
  std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.first < b.first; });
}
std::vector<std::uint64_t> roots(std::vector<std::uint64_t>& parent, std::size_t begin, std::size_t end);
std::vector<std::uint16_t> group_labels(std::span<const std::uint64_t> representative,
                                        const std::unordered_map<std::uint64_t, ScoredFill>& ramps,
                                        std::span<const std::uint16_t> labels, std::size_t begin, std::size_t end);
std::vector<std::size_t> interior_pixels(std::span<const std::size_t> pixels, bool interior_only, std::size_t width,
                                         std::size_t height, std::span<const std::uint16_t> labels,
                                         std::span<const std::uint64_t> group_of, std::uint64_t wanted);

}  // namespace scrivet_trace::fast::bands
