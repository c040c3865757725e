#pragma once
// One trace run: input checks, the fit-cost overrides, the optional pre-passes, the final trace by mode
// (colour regions or centre-line strokes) and the traced SVG with its warning lines.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/locks.hpp"
#include "tracer/scrivet-cli/alpha_input.hpp"
#include "tracer/scrivet-cli/args.hpp"
#include "tracer/scrivet-cli/emit.hpp"
#include "tracer/scrivet-cli/pathdata.hpp"
#include "tracer/scrivet-cli/pipeline_helpers.hpp"
#include "tracer/scrivet-core/progress.hpp"
#include "tracer/scrivet-core/sigma_points.hpp"
#include "tracer/scrivet-fit/tangents.hpp"
#include "tracer/scrivet-trace/coverage/colour_regions.hpp"
#include "tracer/scrivet-trace/coverage/image.hpp"
#include "tracer/scrivet-trace/coverage/ink_coverage.hpp"
#include "tracer/scrivet-trace/fast/mod.hpp"
#include "tracer/scrivet-trace/lib/planar_stages.hpp"

namespace scrivet_cli::pipeline {

using args::RunSettings;
using scrivet_trace::coverage::FloatImage;

// What one more coordinate costs in every fit of a trace.
struct PenaltyPair {
  double tau = 2.0;
  double size_penalty = 1.0;
};

// (tau, ln(max(L / max(precision * s, DBL_MIN), e)) * s) for an image of larger side L.
PenaltyPair penalty_pair(const RunSettings& settings, double larger_side, double detail_scale);

// An early end of a trace in place of an SVG.
struct TraceStop {
  enum class Kind { FlatInput, MapDumped, MapDumpFailed };
  Kind kind = Kind::FlatInput;
  std::string payload;  // the dump path, or the error text

  static TraceStop flat_input() { return {Kind::FlatInput, {}}; }
  static TraceStop map_dumped(std::string path) { return {Kind::MapDumped, std::move(path)}; }
  static TraceStop map_dump_failed(std::string error) { return {Kind::MapDumpFailed, std::move(error)}; }
  std::string display() const;
  std::string debug() const;
  friend bool operator==(const TraceStop&, const TraceStop&) = default;
};

// (scale, second noise value); (1, 0) unless content_units.
std::pair<double, double> detail_scale(const FloatImage& image, const RunSettings& settings);

// kind -1 none, 0 circle (r, cx, cy), 1 ellipse (rx, ry, angle, cx, cy), 2 rounded rectangle
// (x, y, w, h, r); the two words travel unchanged.
struct PrimitiveShape {
  std::int64_t kind = -1;
  double params[5] = {0, 0, 0, 0, 0};
  std::uint64_t words[2] = {0, 0};
  friend bool operator==(const PrimitiveShape&, const PrimitiveShape&) = default;
};

struct BoundaryFit {
  TracedPath path;
  PrimitiveShape shape;
  // The points' tangents where the curve fit worked them out, for the ring repair's refits.
  std::optional<scrivet_fit::tangents::PointTangents> tangents;
};

// Shared by every edge fit of one trace.
struct FitContext {
  scrivet_core::progress::ProgressHandle progress;
  PenaltyPair pair;
  bool timing = false;
  tl::Mutex<std::vector<FitTime>>* ring_work = nullptr;  // appended to only when `timing`
  // The hairline faces' sides lie at the width their coverage sums to, often under a pixel apart: the
  // fast fitter's tolerance on each is narrowed so that the two do not cross.
  bool line_widths = false;
  // The canvas, whose frame's edges are fitted without the curve scan (0: unknown, no edge is).
  std::uint64_t width = 0, height = 0;
};

// Curve fit and primitive fit of one edge; the cheaper description wins (the curve on a tie).
BoundaryFit fit_boundary(const FitContext& ctx, const scrivet_core::SigmaPoints& points, double m);

// The fast mode's parameter record before the contrast scaling.
inline constexpr scrivet_trace::fast::FastFitSettings kFastFitSettings{0.5, 0.5, 0.25, 0.2, 0.05};

// The end of a run's time budget; none without a budget.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;
bool past(const Deadline& deadline);

// Every edge through fit_boundary (`multiplier` one per edge), in edge order. With a deadline the
// longest edges start first, and an edge that starts past it, or whose curve fit it overtakes, takes
// the fast ring fitter instead; so does every edge flagged in `hairline` (one flag per edge, or none).
std::vector<BoundaryFit> fit_boundaries(const FitContext& ctx, const std::vector<scrivet_trace::planar::PlanarEdge>& edges,
                                        const std::vector<scrivet_core::SigmaPoints>& inputs,
                                        std::span<const double> multiplier,
                                        std::span<const scrivet_trace::RegionFit> fills, const Deadline& deadline,
                                        std::span<const std::uint8_t> hairline = {});

// Edges along a face narrower than about two and a half pixels (twice its area under 2.5 times its
// outline length): each side fitted on its own within its sigma can cross the other and cut the line
// into dashes, so both sides take the fast fitter, which keeps to the pixel boundary.
// Here and below, `sizes` are the faces' areas and outline lengths in `labels` where already counted
// (for as many faces); otherwise they are counted.
std::vector<std::uint8_t> hairline_edges(const std::vector<scrivet_trace::planar::PlanarEdge>& edges,
                                         std::span<const std::uint16_t> labels, std::uint64_t width,
                                         std::uint64_t height, std::uint64_t face_count,
                                         const scrivet_trace::FaceSizes* sizes = nullptr);

// The picture and its faces' fills, for measuring a face's drawing against its ink share.
struct InkImage {
  const FloatImage* image = nullptr;
  std::span<const scrivet_trace::gradient::RegionFill> fills;
};

// Face f's share of pixel i: its colour's position on the line from the ground to f's flat fill, the
// ground being the fill of the pixel's own face, or for a pixel of f the neighbouring face it
// contrasts with most (a pixel inside f is whole).
double ink_share(const FloatImage& image, std::span<const std::uint16_t> labels,
                 std::span<const scrivet_trace::gradient::RegionFill> fills, std::size_t i, std::uint16_t f);

// A thin face whose fitted rings enclose less than half its pixels, or half its `ink_area` where one is
// given (one value a face; a step of a crisp one-pixel diagonal, both of whose sides fit to the same
// chord), or that meets a face of its ink (`face_ink`) only at a corner of four pixels flagged in
// `whole` (one flag a pixel: its colour is its face's), has the edges round it drawn along its pixel
// corners, so that the line keeps its pixels and its steps stay joined; with `ink_image`, only where
// that drawing lies closer to the face's ink share of the pixels than the fit. Faces in order, so the
// result does not depend on threads. Returns the number of edges redrawn.
std::uint64_t keep_thin_face_areas(const std::vector<scrivet_trace::planar::PlanarEdge>& edges,
                                   const std::vector<std::vector<pathdata::Ring>>& rings,
                                   std::span<const std::uint16_t> labels, std::uint64_t width, std::uint64_t height,
                                   std::span<const std::uint64_t> face_ink, std::span<const std::uint8_t> whole,
                                   std::span<const double> ink_area, const InkImage* ink_image,
                                   std::vector<pathdata::TracedPath>& paths,
                                   const scrivet_trace::FaceSizes* sizes = nullptr);

// Per face: the pixels' summed share of the face's flat fill, each edge pixel measured against the
// neighbouring face it contrasts with most (a pixel inside its face counts whole). With `wanted` (one
// flag a face), the faces not flagged are left at 0.
std::vector<double> face_ink_areas(const FloatImage& image, std::span<const std::uint16_t> labels,
                                   std::span<const scrivet_trace::gradient::RegionFill> fills, std::size_t face_count,
                                   std::span<const std::uint8_t> wanted = {});

// In grain each side of a thin face is fitted on its own within the noise, and where one strays into
// the line, the line's pixels render nearer the paper than their ink and it breaks. A run of such
// pixels (each at least the needed share of the face's ink in the picture, drawn at more than a
// twentieth under that share or under half) that lies between two pieces of the drawing's ink pulls the
// nearest side out to each pixel (the segment split there or a vertex inside the path moved; the path's
// ends stay), a move kept only where the face's drawing then lies closer to its ink share of the pixels
// round it. `face_ink` gives each face's ink; the commonest is the paper, whose own thin faces are lines
// only where darker than their ground. Returns the moves made.
struct GrainLineShares {
  double need = 0.3;     // a pixel under this share of the face's ink is the noise's
  double half = 0.5;     // a pixel covered to this is drawn, whatever its share
  double between = 0.3;  // `need` for a ground pixel with the face's ink on two opposite sides
  bool keep_off_ground = false;  // a move may not ink more of the pixels under `need`
};
// Fast mode's: its sides stray further. A grey line's diagonal step covered to half drew half its ink,
// and the line broke there (a noisy map's graticule); a faint ground pixel between two close sides of
// the ink, a fifth of it, joins them (a noisy diagram's box outline).
inline constexpr GrainLineShares kFastGrainLineShares{0.3, 0.55, 0.2};
// A JPEG copy's: its ringing holds some ink between close shapes, so no move inks more of the pixels
// holding under the line's share. A neck pixel covered to half beside a lighter face drawn after it
// renders lighter still (the two edges blend twice), so half is not drawn. The blocks spread a line's
// step over two pixels of under two thirds each, and the ground across a one-pixel gap in a line holds
// about half of it: both are the line's.
inline constexpr GrainLineShares kBlockLineShares{0.4, 0.6, 0.4, true};
std::uint64_t widen_grain_lines(const std::vector<std::vector<pathdata::Ring>>& rings, const FloatImage& image,
                                std::span<const std::uint16_t> labels, std::span<const std::uint64_t> face_ink,
                                std::span<const scrivet_trace::gradient::RegionFill> fills,
                                std::vector<pathdata::TracedPath>& paths, GrainLineShares shares = {},
                                const scrivet_trace::FaceSizes* sizes = nullptr);

// Per pixel: whether its colour over white lies within `tolerance` (each channel) of its face's flat
// fill; faces with another fill have none. With `crossed_only`, only the pixels of a block of four whose
// diagonals are not each one face are measured (the others are left 0; keep_thin_face_areas reads no
// other block).
std::vector<std::uint8_t> whole_pixels(const FloatImage& image, std::span<const std::uint16_t> labels,
                                       std::span<const scrivet_trace::gradient::RegionFill> fills, float tolerance,
                                       bool crossed_only = false);

// In grain the fit draws the two sides of a closed piece of a line (a stroke outline on a ground far from
// its fill) onto each other, and the piece is lost: such a fit keeps the piece's measured outline.
// Returns the fits changed.
std::uint64_t keep_line_pieces(const std::vector<scrivet_trace::planar::PlanarEdge>& edges,
                               std::span<const scrivet_trace::RegionFit> fills, std::vector<BoundaryFit>& fits);

// Every edge through the fast ring fitter on the pool, in edge order; the edges flagged in `hairline`
// (one flag per edge, or none) with closer tolerances.
std::vector<BoundaryFit> fit_boundaries_fast(const std::vector<scrivet_trace::planar::PlanarEdge>& edges,
                                             std::span<const scrivet_trace::RegionFit> fills,
                                             const scrivet_trace::fast::FastFitSettings& params,
                                             std::span<const std::uint8_t> hairline = {});

// The first three fast tolerances (polygon, corner shift, corner) times `k`, the merge tolerance times
// `merge_k`; the line tolerance stays.
scrivet_trace::fast::FastFitSettings scaled_fit(scrivet_trace::fast::FastFitSettings s, double k, double merge_k);

// A gradient whose stop colours all lie closer than 0.02 in OKLab becomes the flat mean of its ends.
scrivet_trace::gradient::RegionFill flatten_near_flat_gradient(scrivet_trace::gradient::RegionFill fill);
// The fills stage for one region: its flat palette colour with flat_fills (black when out of range),
// else flatten_near_flat_gradient.
scrivet_trace::gradient::RegionFill finalize_fill(const scrivet_trace::gradient::RegionFill& fill, std::size_t region,
                                                  const RunSettings& settings,
                                                  std::span<const std::uint64_t> palette_index,
                                                  const scrivet_trace::InkPalette& palette);

// An SVG with its note lines.
struct TracedSvg {
  std::string svg;
  std::vector<std::string> notes;
};
using TraceAnswer = std::expected<TracedSvg, TraceStop>;

// The planar map dump: header, then per edge its faces, closed flag and points with sigmas.
// The colour result's fade records as the emitter's opacity paints: one entry per region, absent where
// the region has no fade.
std::vector<std::optional<emit::AlphaPaint>> prepare_fades(
    const std::vector<std::optional<scrivet_trace::gradient::FadePair>>& fades, std::size_t regions);

std::string planar_map_dump(const scrivet_trace::planar::PlanarMap& map, std::uint32_t width, std::uint32_t height);

// A colour-region result to finished SVG text and the six summary notes. The time budget ends no
// stage here: only gradient-band merging and the boundary solve are bounded by it.
TraceAnswer trace_from_labels(const FloatImage& image, const RunSettings& settings, const PenaltyPair& pair,
                              const std::optional<alpha::AlphaInput>& layers, scrivet_trace::PlanarTrace colour);

// The colour-tracer configuration of the run settings; `start` is read only with a time budget.
scrivet_trace::ColourTraceSettings colour_config(const RunSettings& settings);

// Share of the picture's edge pixels that lie on a line one pixel wide: darker or lighter than both
// neighbours across by a clear step. Line art drawn in hairlines has much of it; its detail is at the
// pixel, however few pixels it covers.
// With it, whether the picture over white is a block-coded copy, which the colour driver reads as well.
struct HairlineRead {
  double share = 0.0;
  std::optional<bool> block_coded;
};
// `planes` holds the picture over white where it was made already (its colour, or none) and is left
// holding it and its luma.
HairlineRead hairline_read(const FloatImage& image, scrivet_trace::coverage::OverWhite* planes = nullptr);

// What the intake read of the picture it prepared, for the colour path to take over: the hairline
// read where the oversampling analysis made it, and the picture over white (with its luma once read).
struct IntakeReads {
  std::optional<HairlineRead> hairline;
  scrivet_trace::coverage::OverWhite over_white;
};

// The colour path: colour regions (twice with colour groups), then the trace driver. `intake` holds
// the intake's reads where `image` is the picture it prepared; they are taken over.
TraceAnswer trace_colour(const FloatImage& image, const RunSettings& settings, const PenaltyPair& pair,
                         const std::optional<alpha::AlphaInput>& layers, IntakeReads* intake = nullptr);

// Line art as centre-line strokes; nothing when it declines.
std::optional<TracedSvg> trace_strokes(const FloatImage& image, const RunSettings& settings, const PenaltyPair& pair);

// A trace without pre-passes or strokes, in colour even for a monochrome request; notes dropped.
std::expected<std::string, TraceStop> trace_once(const FloatImage& image, const RunSettings& settings);

}  // namespace scrivet_cli::pipeline

namespace scrivet_cli {

// The path mirrored across the axis x = P / 2 (kind 0) or y = P / 2 (kind 1).
TracedPath reflect_path(const TracedPath& path, std::uint8_t axis_kind, std::uint64_t position);

struct TraceInput {
  args::RunSettings settings;
  scrivet_trace::coverage::FloatImage image;
  std::uint64_t output_width = 0;
  std::uint64_t output_height = 0;
  bool unblocked = false;
  bool resampled = false;
  // The oversampling analysis's reads of `image`.
  pipeline::IntakeReads reads;
};

struct TraceOutput {
  std::optional<double> penalty;  // absent when a first trace served as the result
  std::string svg;
  std::vector<std::string> warnings;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

// A failed run carries its display text.
using RunResult = std::expected<TraceOutput, std::string>;

// Unblocking, intake reduction, size limit and oversampling analysis.
TraceInput prepare_input(scrivet_trace::coverage::FloatImage image, const args::RunSettings& settings,
                         std::optional<std::pair<std::uint64_t, std::uint64_t>> output_size);

// (cubic cost clamped 2..12 else 6, corner angle clamped 1..60 else 10).
std::pair<double, double> cost_overrides(const args::RunSettings& settings);

RunResult run_with_cost_overrides(double cubic_cost, double corner_angle, TraceInput input);

// An image one or two pixels across as rectangles of its pixel runs; none for a larger image.
std::optional<TraceOutput> pixel_rects(const scrivet_trace::coverage::FloatImage& image);

RunResult run_pipeline(scrivet_trace::coverage::FloatImage image, const args::RunSettings& settings,
                       std::optional<std::pair<std::uint64_t, std::uint64_t>> output_size);

namespace pipeline {
RunResult run(TraceInput input);
}  // namespace pipeline

}  // namespace scrivet_cli

// Compositing, coverage contours and the stroke measures the trace paths share.
namespace scrivet_trace::coverage {
std::vector<Rgb> composite_image_over(const FloatImage& image, const Rgb& colour);
// (edge width, ringing) of RGB pixels composited over white; (1, 0) under 3 x 3 pixels.
std::pair<double, double> noise_estimate(std::span<const Rgb> rgb, std::size_t width, std::size_t height);
// Contours of the ink coverage whose shoelace area is at least `min_area`, with the coverage itself.
std::pair<std::vector<scrivet_core::SigmaPoints>, InkCoverage> coverage_contours(const FloatImage& image,
                                                                                double min_area);
}  // namespace scrivet_trace::coverage

namespace scrivet_trace::fast {
// One planar edge through the fast ring fitter, its tolerances widened where the two sides' fills lie
// close in OKLab; the same record as the full fit.
scrivet_cli::pipeline::BoundaryFit fit_edge(const planar::PlanarEdge& edge, const FastFitSettings& params,
                                            std::span<const RegionFit> fills);
}  // namespace scrivet_trace::fast

namespace scrivet_trace::centerline {
struct Stroke;
scrivet_cli::TracedPath fit_stroke(const Stroke& stroke, const scrivet_cli::pipeline::PenaltyPair& pair);
// Polyline length of the centre line, closed back to the start when the stroke is closed.
double stroke_length(const Stroke& stroke);
}  // namespace scrivet_trace::centerline
