#pragma once
// The fast tracer's label-map passes: 4-connected components on row runs, interior flags, the sliver
// cleanup (thin pixels, thin blend components, twin inks), despeckling and the split into regions;
// and the fast trace driver that runs them between the palette and the planar stages.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tracer/scrivet-trace/fast/front.hpp"

namespace scrivet_trace::fast::faces {

struct Components {
  std::vector<std::uint32_t> component;  // per pixel
  std::vector<std::uint64_t> area;       // per component
  std::vector<std::uint16_t> label;      // per component
  std::size_t count() const { return area.size(); }
};

Components components(std::span<const std::uint16_t> labels, std::size_t width, std::size_t height);
std::vector<std::uint8_t> interior_flags(const Components& comps, std::size_t width, std::size_t height);
// As regions::despeckle, by 4-connected area under `threshold`. With `line_luma` (each label's luma), a
// diagonal is kept only in a label darker or lighter than every label it borders: a block-coded copy's
// ringing beside a diagonal edge runs in chains of a shade between the two sides. And a piece of
// `stark_area` pixels or more that lies more than half the luma range from every label it borders stays
// (a dash of a dark line on white: the ringing shifts a shade by some tens of levels, not that far).
void despeckle(std::span<std::uint16_t> labels, std::size_t width, std::size_t height, std::uint64_t threshold,
               bool keep_diagonal_lines = false, std::span<const float> line_luma = {},
               std::uint64_t stark_area = 0);

// Components beyond this many join a region of their own ink (else the region of the component that
// borders their first pixel).
inline constexpr std::size_t kMaxRegions = 65534;
// The region of every component when only the first `kept` (in raster order) can have one of their own:
// a later component joins the last kept one of its ink, or, when its ink has none, the region of the
// component left of its first pixel (above it at column 0), which comes earlier and is decided already.
std::vector<std::uint32_t> surplus_regions(const Components& comps, std::size_t width, std::size_t kept);
struct SplitRegions {
  std::vector<std::uint16_t> labels;
  std::vector<std::uint64_t> region_ink;
  std::size_t folded = 0;  // components merged into a neighbour because of the region limit
};
SplitRegions split_regions(std::span<const std::uint16_t> ink_labels, std::size_t width, std::size_t height);

// T = max(min_area, round(min(n / 65536, 16))).
std::uint64_t speck_threshold(std::size_t pixel_count, std::uint64_t min_area);

// ---- sliver cleanup ----
void snap_thin_pixels(std::span<std::uint16_t> labels, std::span<const PixelFeature> pixels,
                      std::span<const PixelFeature> inks, std::size_t width, std::size_t height);
void split_thin_components(std::span<std::uint16_t> labels, std::span<const PixelFeature> pixels,
                           std::span<const PixelFeature> inks, std::size_t width, std::size_t height);
void merge_twin_inks(std::span<std::uint16_t> labels, std::span<const PixelFeature> inks, std::size_t width,
                     std::size_t height);

struct BlendPair {
  std::uint16_t found = 0;
  std::uint16_t lo = 0;
  std::uint16_t hi = 0;
};
BlendPair choose_blend_pair(std::uint16_t own, std::span<const std::uint16_t> neighbours,
                            std::span<const PixelFeature> inks);
std::vector<std::uint8_t> twin_ink_table(std::span<const PixelFeature> inks);
// Of (neighbour component, border count) candidates, the one with the largest count; equal counts go
// to the smaller rank (the earlier in the area order). None for no candidates.
std::optional<std::uint32_t> best_merge_neighbour(std::span<const std::pair<std::uint32_t, std::uint32_t>> candidates,
                                                  std::span<const std::size_t> rank);

// Projection of p on the segment a -> b: clamped parameter and squared distance; none for a
// segment shorter than the smallest used length.
struct Projection {
  float t = 0;
  float distance = 0;
};
std::optional<Projection> project_on_segment(const PixelFeature& p, const PixelFeature& a, const PixelFeature& b);
float feature_distance(const PixelFeature& a, const PixelFeature& b);

}  // namespace scrivet_trace::fast::faces

#include "tracer/scrivet-trace/coverage/colour_regions.hpp"
#include "tracer/scrivet-trace/lib/planar_stages.hpp"

namespace scrivet_trace::fast::faces {

// Inks that have little inside (under 0.4 of their pixels) and lie within `reach` of the straight mix
// of two other inks in OKLab (0.04 to 0.96 along it): one flag per ink, none when no ink is one.
std::vector<std::uint8_t> blend_inks(std::span<const std::uint16_t> ink, const InkPalette& inks, std::size_t width,
                                     std::size_t height, double reach);
// The pixels of the flagged inks take the nearest other ink by `lab`, and every ink's share is counted
// again.
void drop_inks(std::span<std::uint16_t> ink, InkPalette& inks, std::span<const Rgb> lab,
               std::span<const std::uint8_t> drop);

// Line art in grain: a piece of an ink under 16 pixels that lies on the mix of two inks it touches, with
// at least half its pixels between those two across (one on either side), is the shade the smoothing
// left along a line's edge. It takes the commoner of the two, the ground. Returns the pieces given.
std::uint64_t give_edge_specks(std::span<std::uint16_t> ink, const InkPalette& inks, std::size_t width,
                               std::size_t height, double reach);

// One flag per ink: under 0.4 of its pixels are inside it (all four neighbours of its ink).
std::vector<std::uint8_t> thin_inks(std::span<const std::uint16_t> ink, std::size_t ink_count, std::size_t width,
                                    std::size_t height);
// The darkest ink, where it is thin (an outline), takes the pixels beside it whose colour `colours` is
// a blend led by it among the inks around them, within regions::blend_tolerance(sigma) and half their
// distance from their own ink, where they continue one of its ends or join two of its pieces (not beside
// a run of three, unless they are a speck of under 16 pixels); sixteen passes at most, a pixel from each
// end of a gap in each. Then two of its pieces that touch only at a corner are joined once, through the
// pixel beside the contact nearer its ink. Returns the pixels moved.
std::uint64_t join_outline(std::span<std::uint16_t> ink, std::span<const Rgb> colours, const InkPalette& inks,
                           std::size_t width, std::size_t height, double sigma);

// The darkest ink, where it is thin (an outline): a run of up to four pixels of other inks between two
// of its pixels in a row or a column closes where the run parts two other inks across it (one on either
// side, each in a piece of at least 64 pixels) and nowhere has one ink on both sides across. Four passes
// at most. Returns the pixels closed.
std::uint64_t close_outline_gaps(std::span<std::uint16_t> ink, const InkPalette& inks, std::size_t width,
                                 std::size_t height);

// Block-coded line art. A pixel that `labelled` gave a line ink and `ink` the ground (the commonest ink),
// with the ground on both sides of it across, takes its line ink back where it joins inks round it that
// fall in two runs (a crossing, a narrow neck), pruned from the loose ends in; one between two pixels of
// another line ink across it (above and below, or left and right) takes that ink. Returns the pixels kept.
std::uint64_t restore_line_pixels(std::span<std::uint16_t> ink, std::span<const std::uint16_t> labelled,
                                  std::size_t ink_count, std::size_t width, std::size_t height);
// Block-coded line art: a pixel of the ground between two pixels of one line ink on opposite sides is a
// gap the ringing opened, where its colour in `colours` lies darker than the ground by a share of the way
// to that ink and the line ends at one of its sides (not the ground between two lines running past). It
// takes the line's ink. Returns the pixels closed.
std::uint64_t close_line_gaps(std::span<std::uint16_t> ink, std::span<const Rgb> colours, const InkPalette& inks,
                              std::size_t width, std::size_t height);

// Trace mode "fast": palette, slivers, despeckle, split and ramps, then the planar stages, which fill
// `result`. The colour driver reaches it through scrivet_trace::fast::trace_fast.
void trace_fast(PlanarResult& result, const coverage::FloatImage& image, const ColourTraceSettings& settings,
                std::optional<std::span<const float>> native_alpha, std::optional<std::span<const float>> cutout);

}  // namespace scrivet_trace::fast::faces
