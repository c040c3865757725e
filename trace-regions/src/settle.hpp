/*
 * Declares the settle stage's entry point, its working types and the functions its phases are
 * built from. Labels hold one byte per pixel, row by row, and that byte indexes the palette, so
 * the two must stay in step. Per-label and per-row functions take the labels as read-only views
 * and return a verdict, a colour or a list; phases that take a mutable Labels reference change the
 * labelling in place. Masks are cropped to a box, so their indices differ from image pixel
 * indices.
 */
#pragma once
// The settle stage: cleans a per-pixel labelling up phase by phase and recolours its inks.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "trace-regions/src/grid.hpp"

namespace trace_regions::settle {

using grid::Cell;
using grid::CropBox;
using grid::LabelBounds;
using grid::RgbGrid;
using Ink = Cell;
using Labels = std::vector<std::uint8_t>;
using Palette = std::vector<Ink>;

// ask_again is optional, so an unset value differs from a set but empty list; test it before
// reading.
struct SettleResult {
  Labels labels;
  Palette palette;
  std::optional<std::vector<Ink>> ask_again;
};

// Labels and palette are taken by value, so the caller's own objects change only if they are moved
// in; the settled ones come back in the result.
SettleResult run(const RgbGrid& grid, Labels labels, Palette palette, bool missing);

// Labels with at least one pixel, ascending. Labels {0, 2, 2} with k = 3 give {0, 2}.
std::vector<std::uint64_t> used_labels(std::span<const std::uint8_t> labels, std::uint64_t k);
// The result has exactly k entries, zeros included: labels {0, 2, 2} with k = 3 give {1, 0, 2}.
std::vector<std::uint64_t> label_counts(std::span<const std::uint8_t> labels, std::uint64_t k);
// Pixel indices of every label, ascending.
std::vector<std::vector<std::uint64_t>> pixel_lists(std::span<const std::uint8_t> labels, std::uint64_t k);

// Per-label and per-row items.
struct MissingInkCandidate {
  Cell colour{};
  // Distance from the pixel's colour to the ink of its own label, not the segment distance by
  // which it qualified.
  float distance = 0;
  // 1 when the neighbouring labels examined all equal the pixel's own, otherwise 0.
  std::uint8_t uniform = 0;
};
// The distance is used for ranking; infinity marks a pixel with no other label close by. The pixel
// is an image index, not a crop index.
struct PixelSample {
  float distance = 0;
  std::uint64_t pixel = 0;
};
// The mask is row-major over the box, with box.width entries per row, while the box itself is in
// image coordinates.
struct HaloMask {
  CropBox box;
  std::vector<std::uint8_t> mask;
};
// first and second are label numbers. positions has one entry per pixel of the blended label, in
// the order of its pixel list: 1 lies at the first ink, 0 at the second.
struct BlendPair {
  std::uint64_t first = 0, second = 0;
  std::vector<float> positions;
};
// Test merge before using into: into may be filled in when merge is false, and its default 0 is
// itself a valid label.
struct MergeVerdict {
  bool merge = false;
  std::uint64_t into = 0;
};

Cell core_median(std::span<const std::uint8_t> mask, const CropBox& box, const std::vector<Cell>& cells,
                 std::uint64_t image_width);
Cell sample_median(std::span<const PixelSample> samples, const std::vector<Cell>& cells);
// Positions are not clamped, so a colour beyond either ink falls below 0 or above 1. The two inks
// must differ.
std::vector<float> blend_positions(std::span<const std::uint64_t> pixels, const std::vector<Cell>& cells,
                                   const Ink& first, const Ink& second);
// One entry per ring pixel, so labels repeat; both masks must cover the same box.
std::vector<std::uint64_t> ring_labels(std::span<const std::uint8_t> dilated, std::span<const std::uint8_t> mask,
                                       const CropBox& box, std::span<const std::uint8_t> labels, std::uint64_t image_width);
std::vector<std::uint64_t> foreign_ring_labels(std::span<const std::uint8_t> dilated, std::span<const std::uint8_t> mask,
                                               const CropBox& box, std::span<const std::uint8_t> labels,
                                               std::uint64_t image_width, std::uint64_t own);

// No value means the label is absent or too small to estimate, and gives no new colour.
std::optional<Cell> region_item_stats(const std::vector<LabelBounds>& bounds, const RgbGrid& grid,
                                      std::span<const std::uint8_t> labels, const Palette& palette, std::uint64_t a);
// Writes just the pixels that change, so out_row must already hold the row's labels. The snapshot
// must be a separate copy, or rows would see each other's edits. Returns true if a pixel was
// rewritten.
bool border_row(std::uint64_t y, std::span<std::uint8_t> out_row, std::span<const std::uint8_t> snapshot,
                const RgbGrid& grid, const Palette& palette);
std::vector<MissingInkCandidate> missing_ink_row(std::uint64_t y, std::span<const std::uint8_t> labels,
                                                 const Palette& palette, const RgbGrid& grid);
Cell far_candidates_median(std::span<const std::uint64_t> indices, const std::vector<MissingInkCandidate>& candidates,
                           float threshold);
std::optional<HaloMask> region_halo_mask(const std::vector<LabelBounds>& bounds, const RgbGrid& grid,
                                         std::span<const std::uint8_t> labels, std::uint64_t a);
// pixels, palette and halos are indexed by label, whereas used lists label numbers.
std::optional<BlendPair> blend_pair(std::uint64_t a, const std::vector<std::vector<std::uint64_t>>& pixels,
                                    const std::vector<std::uint64_t>& used, const Palette& palette,
                                    const std::vector<std::optional<HaloMask>>& halos, const RgbGrid& grid);
// counts must come from the same labels, since it is the base for the thinness test.
MergeVerdict region_item_masks(std::uint64_t a, const std::vector<LabelBounds>& bounds, const RgbGrid& grid,
                               std::span<const std::uint8_t> labels, const std::vector<std::uint64_t>& counts,
                               const Palette& palette);

// Phases, in the order the stage runs them.
std::vector<std::uint64_t> speck_pixels(const grid::Components& comps, std::span<const std::uint8_t> labels,
                                        std::uint64_t k, std::uint64_t limit);
void remove_specks(const RgbGrid& grid, Labels& labels, std::uint64_t k, std::uint64_t limit);
// The palette is the writable argument here; the labels are read only.
void solid_colours(const RgbGrid& grid, const Labels& labels, Palette& palette);
void tidy(const RgbGrid& grid, Labels& labels, const Palette& palette);
void borders(const RgbGrid& grid, Labels& labels, const Palette& palette);
void remove_slivers(const RgbGrid& grid, Labels& labels, const Palette& palette);
void lines(const RgbGrid& grid, Labels& labels, const Palette& palette);
void split_bands(const RgbGrid& grid, Labels& labels, const Palette& palette);
void absorb_faint_specks(const RgbGrid& grid, Labels& labels, const Palette& palette, std::uint64_t small_limit,
                         std::uint64_t size_limit);
// Returns colours and leaves both the labels and the palette unchanged.
std::vector<Ink> missing_inks(const RgbGrid& grid, const Labels& labels, const Palette& palette);
// The missing-ink search's pieces: the rows' candidates flattened in row order, one bucket's distances,
// and the palette followed by the inks found so far.
std::vector<MissingInkCandidate> candidate_list(const std::vector<std::vector<MissingInkCandidate>>& rows);
std::vector<float> bucket_distances(std::span<const std::uint64_t> bucket, const std::vector<MissingInkCandidate>& candidates);
std::vector<Ink> known_inks(const Palette& palette, const std::vector<Ink>& found);
void reassign_touching_inks(const RgbGrid& grid, Labels& labels, const Palette& palette);
bool needs_shades(const RgbGrid& grid, const Labels& labels, const Palette& palette);
void merge_shades(const RgbGrid& grid, Labels& labels, const Palette& palette);

// Helpers of the late phases.
std::vector<Cell> crop_mask_colours(std::span<const std::uint8_t> mask, const CropBox& box, const RgbGrid& grid);
std::vector<std::uint64_t> crop_mask_positions(std::span<const std::uint8_t> mask, const CropBox& box,
                                               std::uint64_t image_width);
std::vector<std::pair<std::uint64_t, std::uint64_t>> neighbour_pairs(const std::vector<std::uint64_t>& list);
std::vector<std::uint8_t> component_crop_mask(std::span<const std::int32_t> ids, std::uint64_t image_width,
                                              const CropBox& box, std::int64_t component);
std::vector<std::vector<std::uint8_t>> near_colours(const Palette& palette);
// Components whose ink has a near ink, ascending.
std::vector<std::uint64_t> shade_candidates(const std::vector<std::vector<std::uint8_t>>& near,
                                            const std::vector<grid::Component>& comps);
std::vector<std::uint8_t> thin_component_flags(const std::vector<grid::Component>& comps,
                                               std::span<const std::int32_t> ids, std::uint64_t width,
                                               std::uint64_t height, std::uint64_t s);
// Each pixel's component flag (0 for a pixel without a component).
std::vector<std::uint8_t> pixel_flags(std::span<const std::int32_t> ids, const std::vector<std::uint8_t>& flags);
// The mean segment distance of the listed pixels' colours on inks a and b, summed in single precision.
float mean_segment_distance(std::span<const std::uint64_t> positions, const RgbGrid& grid, const Ink& a, const Ink& b);

// Shared limits.
std::uint64_t faint_speck_limit(std::uint64_t pixels);
std::uint64_t sliver_limit(std::uint64_t pixels);
std::uint64_t line_area_limit(std::uint64_t pixels);

}  // namespace trace_regions::settle
