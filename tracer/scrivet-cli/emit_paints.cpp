/*
 * Turns what is known about each face into the strings the SVG writers need: a fill with its
 * definitions, an opacity attribute and a readable id. The functions share no state and answer by
 * face index, so their results line up as parallel vectors. Paint and opacity are worked out
 * separately but must agree: face_paint removes the matte from a flat colour exactly when
 * opacity_of gives less than one, and opacity_attributes reads the same helper for faces without
 * an alpha paint.
 */
#include <algorithm>
#include <cmath>
#include <map>

#include "common/numbers.hpp"
#include "tracer/scrivet-trace/color/science.hpp"
#include "tracer/scrivet-trace/gradient/svg.hpp"
#include "tracer/scrivet-cli/emit.hpp"

namespace scrivet_cli::emit {
namespace {

using scrivet_trace::color::hex_string;

// An opacity that is not a number counts as opaque.
float opacity_of(const std::vector<float>& opacity, std::size_t i) {
  // An index past the end is opaque too, so callers may pass a vector shorter than the face count.
  if (i >= opacity.size() || std::isnan(opacity[i])) return 1.0f;
  return opacity[i];
}

// Solves c = op * x + (1 - op) * matte for x, giving the colour that looks like c once drawn at
// that opacity over the matte. With c 0.75, opacity 0.5 and matte 1 the result is (0.75 - 0.5) /
// 0.5 = 0.5. The 0.001 floor avoids dividing by zero, and the clamp catches colours no real paint
// could have produced.
Rgb unpremultiply(const Rgb& c, float o, const Rgb& matte) {
  const float op = std::max(o, 0.001f);
  Rgb out{};
  for (int k = 0; k < 3; ++k) out[k] = std::clamp((c[k] - (1.0f - op) * matte[k]) / op, 0.0f, 1.0f);
  return out;
}

std::string fixed3(double v) { return pathdata::coord(v, 3); }

Rgb mean(const Rgb& a, const Rgb& b) { return {(a[0] + b[0]) / 2.0f, (a[1] + b[1]) / 2.0f, (a[2] + b[2]) / 2.0f}; }

}  // namespace

std::vector<std::optional<Rgb>> layer_colours(const std::optional<LayerSet>& layer_set, std::size_t faces) {
  std::vector<std::optional<Rgb>> out(faces);
  if (!layer_set) return out;
  const auto& ground = layer_set->layers.ground_colours;
  for (std::size_t f = 0; f < faces; ++f) {
    for (const auto& layer : layer_set->layers.layers) {
      // The binary search needs layer.faces in ascending order. The first layer holding the face
      // ends the search, and a face beyond the ground colours keeps no entry.
      if (std::binary_search(layer.faces.begin(), layer.faces.end(), static_cast<std::uint64_t>(f))) {
        if (f < ground.size()) out[f] = ground[f];
        break;
      }
    }
  }
  return out;
}

// Sources are tried from most to least specific: layer colour, alpha paint, alpha ramp, region
// fill, palette colour, then black. The first string holds definitions and stays empty for a plain
// colour.
std::pair<std::string, std::string> face_paint(std::size_t i, const EmitInput& in, const std::vector<float>& opacity,
                                               const std::vector<std::optional<Rgb>>& layer_colour) {
  const float o = opacity_of(opacity, i);
  if (i < layer_colour.size() && layer_colour[i]) return {"", hex_string(*layer_colour[i])};
  if (i < in.alpha_paints.size() && in.alpha_paints[i] && in.alpha_paints[i]->paint)
    return in.alpha_paints[i]->paint("f" + tl::num::integer(static_cast<std::uint64_t>(i)));
  if (i < in.alpha_ramps.size() && in.alpha_ramps[i]) {
    const auto& r = *in.alpha_ramps[i];
    // The prefixes f, a and g keep the definition ids of the three gradient sources apart for the
    // same face number.
    const std::string id = "a" + tl::num::integer(static_cast<std::uint64_t>(i));
    const std::string colour = hex_string(r.colour);
    std::string defs = "<linearGradient id=\"" + id + "\" gradientUnits=\"userSpaceOnUse\" x1=\"" +
                       pathdata::coord(r.start.x, 2) + "\" y1=\"" + pathdata::coord(r.start.y, 2) + "\" x2=\"" +
                       pathdata::coord(r.end.x, 2) + "\" y2=\"" + pathdata::coord(r.end.y, 2) +
                       "\"><stop offset=\"0\" stop-color=\"" + colour + "\" stop-opacity=\"" +
                       fixed3(r.start_alpha) + "\"/><stop offset=\"1\" stop-color=\"" + colour +
                       "\" stop-opacity=\"" + fixed3(r.end_alpha) + "\"/></linearGradient>";
    return {std::move(defs), "url(#" + id + ")"};
  }
  if (i < in.fills.size()) {
    const FaceFill& fill = in.fills[i];
    // The stored colour already includes the matte, and the face will also carry a fill-opacity,
    // so writing it unchanged would blend the matte in twice.
    if (fill.flat && o < 1.0f) return {"", hex_string(unpremultiply(fill.colour, o, in.matte))};
    // An opaque flat fill is written as the gradient writer writes a colour: the product with 255
    // rounded exactly, where hex_string rounds it to a float first (128.4999999 reads 129 there).
    if (fill.flat) return {"", scrivet_trace::gradient::svg::colour_hex(fill.colour)};
    if (fill.paint) return fill.paint("g" + tl::num::integer(static_cast<std::uint64_t>(i)));
    // A gradient without a writer falls back to the flat midpoint of its two end colours.
    return {"", hex_string(mean(fill.start, fill.end))};
  }
  if (i < in.labels.size() && in.labels[i] < in.palette.size()) {
    const Rgb& c = in.palette[in.labels[i]];
    return {"", hex_string(o < 1.0f ? unpremultiply(c, o, in.matte) : c)};
  }
  return {"", "#000000"};
}

std::vector<std::string> opacity_attributes(const std::vector<std::optional<AlphaPaint>>& alpha_paints,
                                            const std::vector<float>& opacity, std::size_t faces) {
  std::vector<std::string> out(faces);
  for (std::size_t i = 0; i < faces; ++i) {
    std::optional<float> value;
    // An alpha paint takes over completely: without a flat opacity below one the attribute stays
    // empty, even if the opacity vector holds a smaller value for this face.
    if (i < alpha_paints.size() && alpha_paints[i]) {
      if (alpha_paints[i]->flat_opacity && *alpha_paints[i]->flat_opacity < 1.0f) value = *alpha_paints[i]->flat_opacity;
    } else {
      const float o = opacity_of(opacity, i);
      if (o < 1.0f) value = o;
    }
    if (value) out[i] = " fill-opacity=\"" + fixed3(*value) + "\"";
  }
  return out;
}

// Works in Oklab: low chroma picks a grey by lightness alone, since hue means little there, and
// other colours are named by hue angle, with lightness splitting brown from red and orange.
std::string colour_name(const Rgb& c) {
  const Rgb lab = scrivet_trace::color::srgb_to_oklab(c);
  const float L = lab[0];
  const float C = std::sqrt(lab[1] * lab[1] + lab[2] * lab[2]);
  if (C < 0.03f) {
    if (L > 0.93f) return "white";
    if (L > 0.72f) return "light-grey";
    if (L > 0.42f) return "grey";
    if (L > 0.18f) return "dark-grey";
    return "black";
  }
  // atan2 gives -180 to 180 degrees, so negative hues are lifted into 0 to 360; -10 becomes 350
  // and reaches the final return.
  float h = std::fmod(std::atan2(lab[2], lab[1]) * 57.29578f, 360.0f);
  if (h < 0.0f) h += 360.0f;
  // The red range straddles zero, so this word serves both below 20 and from 345 up.
  const char* warm = L < 0.5f ? "brown" : "red";
  if (h < 20.0f) return warm;
  if (h < 45.0f) return L < 0.5f ? "brown" : "orange";
  if (h < 70.0f) return "yellow";
  if (h < 100.0f) return "olive";
  if (h < 165.0f) return "green";
  if (h < 200.0f) return "teal";
  if (h < 240.0f) return "cyan";
  if (h < 285.0f) return "blue";
  if (h < 320.0f) return "purple";
  if (h < 345.0f) return "magenta";
  return warm;
}

std::vector<std::string> element_ids(const std::vector<FaceFill>& fills, const std::vector<std::uint64_t>& labels,
                                     const std::vector<Rgb>& palette, std::size_t faces) {
  std::vector<std::string> ids(faces);
  std::map<std::string, std::uint64_t> counters;
  for (std::size_t i = 0; i < faces; ++i) {
    std::string word = "shape";
    if (i < fills.size())
      word = colour_name(fills[i].flat ? fills[i].colour : mean(fills[i].start, fills[i].end));
    else if (i < labels.size() && labels[i] < palette.size())
      word = colour_name(palette[labels[i]]);
    // Each word has its own counter starting at 1, so red, blue, red gives red-1, blue-1, red-2.
    // Faces are counted whether or not they are later written, so ids do not depend on visibility.
    ids[i] = word + "-" + tl::num::integer(++counters[word]);
  }
  return ids;
}

}  // namespace scrivet_cli::emit
