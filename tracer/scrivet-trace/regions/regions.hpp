#pragma once
// Label-map clean-up between labelling and the gradient and planar stages: despeckling, absorption of
// anti-aliased seams and boundary blends into their inks, and the split into connected regions.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <stdexcept>
#include <vector>

#include "tracer/scrivet-trace/color/palette.hpp"
#include "tracer/scrivet-trace/fast/faces.hpp"

namespace scrivet_trace::regions {

using Rgb = color::Rgb;

struct BlendFit {
  bool found = false;
  float residual = 0;
  std::size_t dominant = 0;  // index into the candidate list
};

struct RegionSplit {
  std::vector<std::uint16_t> component_map;
  std::vector<std::uint64_t> component_labels;
};

// The stages below that label the components of the labels may take `labelled`: when it is not empty it
// holds the components of the labels as they are given (the caller sees to it), and on return it holds
// them as the labels are left when the stage relabelled nothing, and is emptied when it did. Stages in a
// row often leave the labels as they found them, and each labels them alike.
struct Components;

// Regions the u16 component numbers hold (0 … 65,534).
inline constexpr std::size_t kMaxRegions = 65535;

// The nearest point to `pixel` on a segment or triangle of the candidates, on N channels (3 for RGB,
// 4 for RGBA); defined for N = 3 and 4.
template <std::size_t N>
BlendFit blend_fit_channels(const std::array<float, N>& pixel, std::span<const std::array<float, N>> candidates);
BlendFit blend_fit(const Rgb& pixel, std::span<const Rgb> candidates);
// 0.025 at least; a NaN sigma gives 0.025.
float blend_tolerance(double sigma);

// For each 4-connected component (`comp` per pixel, `area` per component) under `min_size`: the pixel
// count of all components of its label chained to it corner to corner (through small ones, and any
// component touching one of them at a corner), so that the pieces of a one-pixel diagonal or of a
// crisp staircase count as one feature. Components of `min_size` or more keep their own area.
std::vector<std::uint64_t> diagonal_chain_sizes(std::span<const std::uint32_t> comp, std::span<const std::uint64_t> area,
                                                std::span<const std::uint16_t> labels, std::size_t width,
                                                std::size_t height, std::uint64_t min_size);
// For each component under `min_size` that meets two thin components of its label at true corners,
// `min_size` (a step of a one-pixel diagonal line); 0 for the others. Thin: without an inside pixel or,
// to a component with one label all round, a piece of a line ink (a graticule with its crossings).
std::vector<std::uint64_t> line_step_sizes(std::span<const std::uint32_t> comp, std::span<const std::uint64_t> area,
                                           std::span<const std::uint16_t> labels, std::size_t width,
                                           std::size_t height, std::uint64_t min_size);
// Noise up to which an image counts as clean art, where a one-pixel diagonal is a line, not grain.
constexpr double kCleanNoise = 2.0 / 255.0;
// Per ink: whether it is a line ink, under a tenth of its pixels inside (its own 4 neighbours).
std::vector<std::uint8_t> line_inks(std::span<const std::uint16_t> labels, std::size_t width, std::size_t height,
                                    std::size_t inks);
// Whether ink k lies on the blend of a and b, neither near end.
bool halfway_between(const Rgb& k, const Rgb& a, const Rgb& b);
// Line inks lying half-way between two other inks, by the ground they lie on (either of the two): a
// map's grey graticule between its white and its black coasts. on[k * inks + ground].
struct HalfwayLines {
  std::size_t inks = 0;
  std::vector<std::uint8_t> on;
  bool holds(std::uint16_t k, std::uint16_t ground) const {
    return k < inks && ground < inks && on[std::size_t{k} * inks + ground] != 0;
  }
};
HalfwayLines halfway_lines(std::span<const std::uint16_t> labels, std::size_t width, std::size_t height,
                           std::span<const Rgb> inks);
// Components under `min_size` take their most frequent neighbour's label; with `keep_diagonal_lines`
// those chained corner to corner into `min_size` or more stay. With `keep_line_steps` one that touches
// two thin components of its label (as `line_step_sizes` reads them) at its corners stays: a step of a
// one-pixel diagonal line in grain, where whole chains would keep the grain too. With `inks` (each label's
// colour in OKLab) a component takes the neighbour whose ink lies nearest its own instead: a thin stroke whose
// pixels the labels split between its ink and its blends is a chain of specks, and by count each would
// go to the ground round it. With `ground_lines`, a component of a half-way line ink that touches only
// its ground and is chained corner to corner into `min_size` or more stays: a one-pixel line drawn on
// the ground, not a blend beside an edge. With `blends_on_ties` (grain, where a speck is as likely grain)
// `inks` give only a blend that is no line ink, lies on both sides across it and is touched as often as
// the most touched: the dark core pixel of a thin diagonal stroke meets its two blend sides and two of
// the ground, and the tie cut the stroke. With `keep_line_joints` one that would go to the ground (the
// most frequent label), has it on both sides across it, touches another label too and is chained corner
// to corner into `min_size` or more stays: a one-pixel line whose pixels the labels split between two inks.
// With `dark_strokes` (and `inks`) one that would go to a lighter label takes the ink nearest its own among
// those it touches that lie darker than that one, if within half its distance to that label: a
// block-coded copy's small lettering, whose strokes the labels split into specks of two dark inks each
// touching the ground most. On `labelled`, see above.
void despeckle(std::span<std::uint16_t> labels, std::size_t width, std::size_t height, std::uint64_t min_size,
               bool keep_diagonal_lines = false, bool keep_line_steps = false, std::span<const Rgb> inks = {},
               const HalfwayLines& ground_lines = {}, bool blends_on_ties = false, bool keep_line_joints = false,
               bool dark_strokes = false, Components* labelled = nullptr);
// Per pixel: the first pixel of its 8-connected piece of one label.
std::vector<std::uint32_t> piece_roots(std::span<const std::uint16_t> labels, std::size_t width, std::size_t height);
// Per pixel: whether its 8-connected piece of one label is a line, 100 pixels or more with at least half
// of them between two pixels of one other label, left and right or above and below.
std::vector<std::uint8_t> line_pixels(std::span<const std::uint16_t> labels, std::size_t width, std::size_t height);
// The last labels line_pixels was worked out on, with its answer: the stages after labelling ask for the
// lines of labels that often did not change in between.
struct LinePixelsMemo {
  std::vector<std::uint16_t> labels;
  std::size_t width = 0;
  std::vector<std::uint8_t> lines;
};
// line_pixels, taken from `memo` when its labels are these, else worked out and kept there.
const std::vector<std::uint8_t>& line_pixels(LinePixelsMemo& memo, std::span<const std::uint16_t> labels,
                                             std::size_t width, std::size_t height);
// Of the pixels `px`, those whose two neighbours across them (left and right, or above and below) hold
// one label other than theirs: a line's pixels have the ground on both sides, a blend band's do not.
std::uint64_t ground_on_both_sides(std::span<const std::uint64_t> px, std::span<const std::uint16_t> labels,
                                   std::size_t width, std::size_t height);
// With `grain` (the picture's own noise, not a lossy copy's), components of line pieces (line_pixels)
// are not absorbed, nor are their pixels reassigned: a one-pixel line half-way between two inks it
// crosses is a blend of them everywhere. With `block_coded` (a JPEG's copy) a line with the ground on
// both sides stays from the length it stays at in clean art: blocks leave no grain to pass for one.
// On `labelled`, see above (its passes after the first relabel what the one before left).
std::uint64_t absorb_thin_regions(std::span<std::uint16_t> labels, std::span<const Rgb> colours,
                                  std::span<const float> alpha, std::size_t width, std::size_t height,
                                  const color::Palette& palette, double sigma, bool grain = false,
                                  bool block_coded = false, LinePixelsMemo* lines = nullptr,
                                  Components* labelled = nullptr);
std::uint64_t reassign_boundary_pixels(std::span<std::uint16_t> labels, std::span<const Rgb> colours,
                                       std::span<const float> alpha, std::size_t width, std::size_t height,
                                       const color::Palette& palette, double sigma, bool grain = false,
                                       LinePixelsMemo* lines = nullptr);
// A one-pixel line drawn with anti-aliasing between pixel centres leaves pixels that are less than half
// ink, and labelling by the nearest ink breaks it up. A pixel that is a blend of its own ink and another
// (at least 0.3 of the other) and holds more of the other than its neighbours across some direction
// (a ridge) takes the other ink. For clean art only: on noise every grain is a ridge. Returns the number
// of pixels relabelled. Only pixels of pieces with an inside are raised; with `inside_share`, only of
// pieces with at least that share of inside pixels (a line with a blot keeps its light pixels). With
// `keep_line_steps` (line art) a pixel does not go to a lighter ink where its own ink around it would fall
// into two pieces: a half-ink pixel on a diagonal step of a line lies lighter than the pixels before and
// after it along the line, though no lighter line crosses there; and a lighter pixel that joins two
// pieces of a darker ink takes it on half the rise. With `noise` (grain of that sigma, line art), the
// pixel may lie off the blend by the noise, and a raise stays only where it joins a line: a run of raised
// pixels whose neighbours of the line's inks fall into two groups (a line drawn between two pixels takes
// a light ink on both, and its noise cut it there); outside line art (without `keep_line_steps`) only in a
// map, one with a line ink half-way between two others, and only towards a darker ink that is no line's
// (a coast's narrow neck), and elsewhere only from a body ink to an outline, the darkest ink where that is
// a line ink. In a map a pixel read as a blend towards its half-way line ink goes to the darker ink that
// line lies half-way to (the neck is as much a blend of the two), and it may lie off the blend by the
// noise its mid pixels show channel by channel (at most twice `noise`), where its run joins pieces of
// the ink that lie apart. Without noise a pixel beside a darker ink is not raised to a line ink that lies
// on the blend of its own and that darker one. `least` is the share of the other ink a ridge pixel needs.
// With `join_least` (clean line art), a pixel that joins two pieces of a darker ink needs only that share,
// read once more after the first scan's raises (the pieces either side of it may be raised ones).
// On `labelled` (here and below, fast::faces::components'), see above.
inline constexpr double kRidgeShare = 0.3;
std::uint64_t raise_ridge_pixels(std::span<std::uint16_t> labels, std::span<const Rgb> colours, std::span<const Rgb> inks,
                                 std::size_t width, std::size_t height, double inside_share = 0,
                                 bool keep_line_steps = false, double noise = 0, double least = kRidgeShare,
                                 fast::faces::Components* labelled = nullptr, double join_least = 0);
// A block-coded copy's `least`: its ringing lifts the ground between two close lines towards them, and
// a ridge of a third of their ink there joined coasts the picture keeps a pixel apart (Norway's islands).
inline constexpr double kBlockRidgeShare = 0.38;
// Joins every two pixels that meet only at a corner, at least one of them in a thin component (no
// interior pixel) and not yet joined through thin components, through a pixel between them taken from
// a component with an interior: the one whose colour is nearer theirs, given the label of the nearer of
// the two. The steps of a crisp staircase (a bridge pixel without any of the line's colour) are joined
// only with `whole_pixels`. With `inside_share`, a component under that share of interior pixels counts as
// thin (as for `raise_ridge_pixels`). Returns the number of pixels relabelled.
std::uint64_t bridge_corner_contacts(std::span<std::uint16_t> labels, std::span<const Rgb> colours, std::size_t width,
                                     std::size_t height, bool whole_pixels, double inside_share = 0,
                                     fast::faces::Components* labelled = nullptr);
// Past 65,535 components a later one joins a region of its own ink (fast::faces::surplus_regions).
// `labelled`, when not empty, holds the labels' components.
RegionSplit split_regions(std::span<const std::uint16_t> labels, std::size_t width, std::size_t height,
                          const fast::faces::Components* labelled = nullptr);

// The end of the run of row[x]'s label from x along a row of w labels.
std::size_t label_run_end(const std::uint16_t* row, std::size_t x, std::size_t w);

// Pixel lists end to end in one buffer: list c is flat[start[c], start[c + 1]).
struct PixelLists {
  std::vector<std::uint64_t> flat;
  std::vector<std::size_t> start{0};
  std::size_t size() const { return start.size() - 1; }
  std::span<const std::uint64_t> operator[](std::size_t c) const {
    return std::span<const std::uint64_t>(flat).subspan(start[c], start[c + 1] - start[c]);
  }
};
// 4-connected same-label components numbered by their first pixel in reading order, each pixel list in
// reading order; `comp` gets one number per pixel.
struct Components {
  std::vector<std::uint32_t> comp;
  PixelLists pixels;
};
Components label_components(std::span<const std::uint16_t> labels, std::size_t width, std::size_t height);
// The same components as fast::faces::components gives them (numbered alike, by their first pixel), from
// label_components' of these labels.
fast::faces::Components as_pieces(Components&& comps, std::span<const std::uint16_t> labels);

// How component `c` meets the rest of the map: `counts` (zeroed first; labels past its end go uncounted)
// gets each label's outside neighbours, `contacts` all of them, `interior` the pixels with no outside one.
// The walk stops once `enough_interior` pixels are inner, the counts and contacts then partial (a caller
// that only wants a thin component's needs no more of a thick one's).
struct ComponentContacts {
  std::uint64_t contacts = 0, interior = 0;
};
ComponentContacts component_contacts(const Components& comps, std::size_t c, std::span<const std::uint16_t> labels,
                                     std::size_t width, std::size_t height, std::span<std::uint64_t> counts,
                                     std::uint64_t enough_interior = UINT64_MAX);
// (count, label) for every label with a contact, in label order.
std::vector<std::pair<std::uint64_t, std::uint16_t>> neighbour_counts(std::span<const std::uint64_t> counts);
// Pixel i's own label first, then the other labels of its 8 neighbours in reading order, four at most.
struct NearLabels {
  std::array<std::uint16_t, 4> labels{};
  std::size_t count = 1;
};
NearLabels near_labels(std::span<const std::uint16_t> labels, std::size_t width, std::size_t height, std::size_t i);
// Whether pixel i lies inside the picture with all 8 neighbours of its own label.
inline bool inside_own_label(std::span<const std::uint16_t> labels, std::size_t width, std::size_t height,
                             std::size_t i) {
  const std::size_t x = i % width, y = i / width;
  if (!(x > 0 && y > 0 && x + 1 < width && y + 1 < height)) return false;
  const std::uint16_t own = labels[i];
  const std::uint16_t* up = &labels[i - width - 1];
  const std::uint16_t* mid = &labels[i - 1];
  const std::uint16_t* down = &labels[i + width - 1];
  return up[0] == own && up[1] == own && up[2] == own && mid[0] == own && mid[2] == own && down[0] == own &&
         down[1] == own && down[2] == own;
}
// Adds to `dirty` the pixels of the 3 x 3 neighbourhoods of `changed` not marked yet, marking them
// (`marked` holds a flag per pixel; the caller clears those it takes).
void mark_around(std::span<const std::size_t> changed, std::size_t width, std::size_t height,
                 std::vector<std::uint8_t>& marked, std::vector<std::size_t>& dirty);
// The at most three labels touched most: most first, equal counts in label order.
std::vector<std::pair<std::uint64_t, std::uint16_t>> top_neighbours(std::span<const std::uint64_t> counts);

}  // namespace scrivet_trace::regions
