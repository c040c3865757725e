#pragma once
// The paint of melted material: a source's fill (a colour or a linear or radial gradient) resolved and
// sampled, the subtractive paint record the particles carry and mix, its way back to a display colour
// (sRGB and OKLab, kept in gamut), and the per-frame colour bands of one source traced as outlines.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "physics/geometry.hpp"

namespace ostrel_physics::colour {

using Rgb = std::array<float, 3>;
using Oklab = std::array<float, 3>;
using Rgb8 = std::array<std::uint8_t, 3>;

// A gradient stop: its offset 0..1 and its colour as "#rrggbb".
struct Stop {
  float offset = 0.0f;
  std::string colour;
};
// A source's gradient as the document gives it: `from` and `to` the axis (for a radial one, centre and a
// point on the circle), `space` the gradient's own transform (a, b, c, d, e, f) when it has one.
struct GradientFill {
  bool radial = false;
  std::vector<Stop> stops;
  Point from{0, 0}, to{0, 0};
  std::optional<std::array<float, 6>> space;
  std::optional<Point> side;
};
struct SolidFill {
  std::string colour;
};
using Fill = std::variant<SolidFill, GradientFill>;

struct ResolvedStop {
  float offset = 0.0f;
  Rgb colour{0, 0, 0};
};
// A gradient ready to sample: stops sorted by offset, colours 0..1.
struct Gradient {
  std::vector<ResolvedStop> stops;
  Point start{0, 0}, end{0, 0};
  std::array<float, 6> map{1, 0, 0, 1, 0, 0};  // x' = a x + c y + e, y' = b x + d y + f
  bool radial = false;
};
// A fill whose colours or geometry don't read: sampled, it gives black.
struct Invalid {};
using ResolvedPaint = std::variant<Rgb, Gradient, Invalid>;

// A particle's paint in the subtractive space it mixes in: red, yellow and blue amounts, the
// colour's value (its largest sRGB channel) and its OKLab lightness; compared exactly.
struct PaintRecord {
  float red = 0, yellow = 0, blue = 0, value = 0, lightness = 0;
  bool operator==(const PaintRecord&) const = default;
};

// "#rrggbb" (hex digits of either case; a pair may also be "+" and one digit) as 0..1 channels;
// none for any other text.
std::optional<Rgb> parse_hex_color(std::string_view text);
// The stops with their offsets made finite and held to 0..1 and their colours read, in order; none as
// soon as one colour does not read.
std::optional<std::vector<ResolvedStop>> parse_gradient_stops(const std::vector<Stop>& stops);
// Invalid for a colour that doesn't read, a gradient without stops or with an axis that isn't finite.
ResolvedPaint resolve_paint(const Fill& fill);
// The paint's colour at (x, y); black for the invalid paint.
Rgb ramp_lookup(const ResolvedPaint& paint, Point p);
// An sRGB colour (0..1) as its paint record, and back as a display colour.
PaintRecord rgb_to_ryb(Rgb c);
Rgb paint_to_display(const PaintRecord& r);

// The sRGB transfer curve each way, channels 0..1; the table holds srgb_to_linear of every byte / 255.
float srgb_to_linear(float c);
float linear_to_srgb(float v);
const std::array<float, 256>& srgb_to_linear_table();
Oklab linear_to_oklab(Rgb linear);
Rgb oklab_to_linear(Oklab lab);
// Red in bits 0 to 7, green 8 to 15, blue 16 to 23.
Oklab rgb8_to_oklab(std::uint32_t packed);
// rgb8_to_oklab of every colour (r, g, b bytes).
std::vector<Oklab> rgb8_to_oklab_all(const std::vector<Rgb8>& colours);
// (i, +1) for i in [a0, a1), then (j, -1) for j from b1 down to b0 + 1: away from a position both ways.
std::vector<std::pair<std::uint64_t, float>> unit_weight_entries(std::uint64_t a0, std::uint64_t a1, std::uint64_t b0,
                                                                std::uint64_t b1);
// For i in [a, b): -1 unless v_i > 0 (NaN included), else min(v_i - 0.02, (w_i - offset) x scale / divisor).
std::vector<float> clamped_levels(std::uint64_t a, std::uint64_t b, const std::vector<float>& v,
                                  const std::vector<float>& w, float offset, float scale, float divisor);
// The factor (0..1, by bisection) that brings the colour's OKLab chroma inside the sRGB gamut; 1 when inside.
float gamut_chroma_scale(Oklab lab);
// A display colour as bytes: each channel round(c * 255) clamped.
Rgb8 to_bytes(Rgb c);
// "#rrggbb" in lowercase.
std::string hex_text(Rgb8 c);

// One colour band of a frame's outline, its rings and colour.
struct BandLoop {
  Rings rings;
  Rgb8 colour{};
};
// A frame's colour bands of one source: the colour of its most populous band, and the loops of the
// other bands.
struct ColourBands {
  Rgb8 base{};
  std::vector<BandLoop> bands;
};
// Per band of [a, b) of the sorted entries (band i holds count[i] entries from position first[i] of
// `order`): 1 and the colour of its middle entry, or all zero for an empty band.
std::vector<std::array<std::uint8_t, 4>> label_run_job(std::size_t a, std::size_t b, const std::vector<std::size_t>& first,
                                                       const std::vector<std::size_t>& count,
                                                       const std::vector<std::size_t>& order,
                                                       const std::vector<std::uint32_t>& colours);
// The indices of [a, b), ascending, whose record's first byte is 1 (whatever the other three hold).
std::vector<std::size_t> indices_equal_one(const std::vector<std::array<std::uint8_t, 4>>& records, std::size_t a,
                                           std::size_t b);
// Colours are packed 0x00RRGGBB; H the liquid's spacing, C the cell factor, T the simplification
// tolerance. None when there are no particles.
std::optional<ColourBands> analyse_bands(const std::vector<Point>& positions, const std::vector<std::uint32_t>& colours,
                                         float H, float C, float T);

// Band rings in node coordinates kept when their area reaches `area_limit`, mapped to positions,
// resampled at 0.5 H with smoothing H and simplified by T; rings left with 2 points or fewer drop.
Rings clean_band_rings(Rings rings, float h, float area_limit, float ox, float oy, float H, float T);

}  // namespace ostrel_physics::colour

namespace ostrel_physics::melt {

struct LoopRecord {
  std::string colour;
  std::vector<std::vector<float>> loops;
};
// Appends each band as its "#rrggbb" colour and its rings flattened to x, y, x, y, ...
void loop_records_next(const std::vector<colour::BandLoop>& bands, std::vector<LoopRecord>& out);

}  // namespace ostrel_physics::melt
