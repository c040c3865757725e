#pragma once
// The payload stage: refines a settled labelling for vector output (gradient paints, simplification, a
// piece limit), measures sub-pixel crack offsets and builds the region payload object.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "trace-regions/src/grid.hpp"
#include "trace-regions/src/settle.hpp"

namespace trace_regions::payload {

using grid::Cell;
using grid::RgbGrid;
using Ink = Cell;
using Labels = std::vector<std::uint8_t>;
using Palette = std::vector<Ink>;

enum class FillKind : std::int64_t { Linear = 0, Radial = 1, Flat = 2 };

struct PaintStop {
  float offset = 0;
  Cell colour{};
};

struct RegionPaint {
  FillKind kind = FillKind::Linear;  // Linear or Radial
  // Linear: from x, from y, to x, to y. Radial: radius (units of W), radius_y (units of H), centre x, centre y.
  std::array<double, 4> geometry{};
  std::vector<PaintStop> stops;  // inner stops, ascending offsets
  Cell color{};
  Cell end_color{};

  Cell color_at(float u, float v) const;
};

using PaintMap = std::map<std::uint8_t, RegionPaint>;

// The front end's settings in one record, so that no two of them can be swapped silently.
struct PayloadSettings {
  bool gradients = false;
  float simplify = 0;  // 0 … 128; 0 switches simplification off
  std::optional<std::uint64_t> pieces;
};

tl::json::Value run(const RgbGrid& grid, Labels labels, Palette palette, const PayloadSettings& settings);

// Format.
struct CrackOffsets {
  std::vector<float> vertical;    // H × (W + 1)
  std::vector<float> horizontal;  // (H + 1) × W
};
tl::json::Value point_json(double x, double y);
std::vector<std::array<double, 3>> palette_unit_rgb(const Palette& palette);
tl::json::Value stops_json(const std::vector<PaintStop>& stops);
tl::json::Value paint_json(const RegionPaint& paint);
tl::json::Value paints_json(const PaintMap& paints);
std::string base64(std::span<const std::uint8_t> bytes);
std::int8_t quantise_offset(float v);
tl::json::Value payload_json(const RgbGrid& grid, const Labels& labels, const Palette& palette,
                             const CrackOffsets& offsets, const PaintMap& paints);

// Crack offsets.
std::vector<float> crack_counts(const Labels& labels, std::uint64_t width, std::uint64_t height);
// Share of pixel p's crack towards the other label (counts from crack_counts).
float mix_fraction(const RgbGrid& grid, const Palette& palette, const PaintMap& paints, std::span<const float> counts,
                   std::uint64_t p, std::uint8_t own, std::uint8_t other);
CrackOffsets crack_offsets(const RgbGrid& grid, const Labels& labels, const Palette& palette, const PaintMap& paints);

// Piece limit.
void fit_pieces(const RgbGrid& grid, Labels& labels, std::uint64_t pieces);

// Gradient fit with up to five stops.
struct FitStop {
  double offset = 0, red = 0, green = 0, blue = 0;
};
struct GradientFit {
  double flat_rms = 0;
  FillKind kind = FillKind::Flat;
  std::array<double, 4> geometry{};
  std::vector<FitStop> stops;
  std::vector<double> residuals;
  double model_rms = 0;
};
GradientFit fit_gradient(const RgbGrid& grid, std::span<const std::uint64_t> sample, int max_stops);
std::vector<PaintStop> inner_stops(const std::vector<FitStop>& stops);
// The paint of an accepted fit: inner stops, first and last stop colours clamped to 0 … 255.
RegionPaint paint_from_fit(const GradientFit& fit);
std::vector<double> flat_residuals(const RgbGrid& grid, std::span<const std::uint64_t> sample,
                                   const std::array<double, 3>& colour);
// dx · u + dy · v of every sample, u and v its normalised pixel centre.
std::vector<double> project_positions(std::span<const std::uint64_t> sample, std::uint64_t width, std::uint64_t height,
                                      double dx, double dy);
// The distance of every sample's (aspect · u, v) from the centre (cx, cy).
std::vector<double> radial_distances(std::span<const std::uint64_t> sample, std::uint64_t width, std::uint64_t height,
                                     double aspect, double cx, double cy);
// The sample errors against a ramp of evenly spaced stops over the parameters t (lo … lo + range).
std::vector<double> ramp_residuals(const RgbGrid& grid, std::span<const std::uint64_t> sample, const std::vector<double>& t,
                                   double lo, double range, const std::vector<std::array<double, 3>>& stops);

// Two-colour ramp fit.
struct RampFit {
  FillKind kind = FillKind::Flat;
  std::array<double, 4> geometry{};
  double rms = 0;
  std::array<double, 3> start{}, end{};
};
struct RampColours {
  double rms = 0;
  std::array<double, 3> start{}, end{};
};
RampFit fit_ramp(const std::vector<Cell>& colours, const std::vector<float>& u, const std::vector<float>& v,
                 double aspect);
RampColours fit_ramp_colours(const std::function<double(std::size_t)>& position, std::size_t n,
                             const std::array<double, 3>& mean, const std::vector<Cell>& colours);
// The ramp positions of the two-colour fit: along a unit direction, or a distance over a scale.
std::function<double(std::size_t)> project_on_direction(const std::vector<double>& u, const std::vector<double>& v,
                                                        double dx, double dy);
std::function<double(std::size_t)> scaled_distance(const std::vector<double>& dist, double r);
std::vector<double> centre_distances(const std::vector<float>& u, const std::vector<float>& v, std::size_t n,
                                     double aspect, double cx, double cy);
void normalised_coords(std::span<const std::uint64_t> pixels, std::uint64_t width, std::uint64_t height,
                       std::vector<float>& u, std::vector<float>& v);
std::vector<Cell> gather_cells(std::span<const std::uint64_t> pixels, const RgbGrid& grid);
RegionPaint paint_from_ramp(const RampFit& fit);

// Gradient phases.
PaintMap fit_gradients(const RgbGrid& grid, Labels& labels, Palette& palette);
// Per pair of touching labels (key K × lower + higher): the median step across their border and the step count.
using PairStats = std::map<std::uint64_t, std::pair<float, std::uint64_t>>;
struct LabelGroup {
  std::uint64_t root = 0;
  std::vector<std::uint64_t> members;  // ascending
};
std::vector<std::uint8_t> interior_mask(const std::vector<std::uint8_t>& boundary, const std::vector<std::uint8_t>& window,
                                        const std::vector<std::uint8_t>& ring, std::uint64_t width, std::uint64_t height);
std::vector<std::uint64_t> group_pixels(const std::vector<std::uint8_t>& members, const Labels& labels);
void simplify_labels(const RgbGrid& grid, Labels& labels, Palette& palette, float level);
// Over the box: 1 where the pixel is of the component and still carries the label.
std::vector<std::uint8_t> component_window_mask(std::span<const std::int32_t> ids, const Labels& labels, std::uint64_t width,
                                                const grid::CropBox& box, std::uint64_t component, std::uint64_t label);
PaintMap label_gradients(const RgbGrid& grid, const Labels& labels, std::uint64_t k);
std::vector<std::uint64_t> spread_sample(const std::vector<std::uint64_t>& list, std::uint64_t m);
void gradient_objects(const RgbGrid& grid, Labels& labels, Palette& palette, PaintMap& paints);
// A pair of neighbouring components that may belong to one gradient object.
struct GradientCandidate {
  float distance = 0;  // between the two components' inks
  std::uint32_t lower = 0, upper = 0;
};
// At most 1500 evenly spaced pixels of a group's members' pixel lists taken in member order.
std::vector<std::uint64_t> sample_group(const std::vector<std::uint32_t>& members,
                                        const std::vector<std::vector<std::uint64_t>>& pixel_lists, std::uint64_t area);
// The RMS error of the pixels' mean colour (0 for no pixels).
double flat_rms(const RgbGrid& grid, std::span<const std::uint64_t> pixels);
std::vector<std::uint8_t> group_crop_mask(const grid::CropBox& box, const std::vector<std::uint32_t>& root,
                                          std::span<const std::int32_t> ids, std::uint64_t width, std::uint32_t g);
bool is_group_interior(std::uint64_t p, const std::vector<std::uint32_t>& root, std::span<const std::int32_t> ids,
                       std::uint64_t width, std::uint64_t height, std::uint32_t g);
bool is_component_interior(std::uint64_t p, std::span<const std::int32_t> ids, std::uint64_t width, std::uint64_t height,
                           std::int32_t c);
bool is_flat_component(std::map<std::uint32_t, bool>& cache, const RgbGrid& grid, std::span<const std::int32_t> ids,
                       const std::vector<grid::Component>& comps, std::uint32_t c);
std::vector<std::uint64_t> evenly_spaced_sample(const std::vector<std::uint64_t>& list, std::uint64_t k);
void fill_shapes(const RgbGrid& grid, Labels& labels, Palette& palette, PaintMap& paints);
std::vector<std::vector<std::uint32_t>> empty_pixel_lists(const std::vector<grid::Component>& comps);
std::vector<std::uint64_t> interior_pixels(std::span<const std::uint32_t> list, std::span<const std::int32_t> ids,
                                           std::uint64_t width, std::uint64_t height, std::int32_t c);
using settle::component_crop_mask;
void gradient_borders(const RgbGrid& grid, Labels& labels, const Palette& palette, const PaintMap& paints);

}  // namespace trace_regions::payload
