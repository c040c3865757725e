// The parameter records of raster effects and the outsets they paint beyond an object.
#include <algorithm>
#include <cmath>

#include "engine/effects/catalogue.hpp"
#include "engine/effects/params.hpp"
#include "engine/effects/raster/pixels.hpp"

namespace tindrel_effects {

namespace {

using tl::json::Value;

// Reads an effect's id and JSON parameters into a typed, clamped record, then turns that record
// into the distance the effect paints beyond the object. A position in the id list below is the
// effect's `kind`; the parameter reader and the outset switch both go by these numbers, so an id
// moved or inserted here shifts the meaning of each case after it. Glow, shadow, feather and blur
// ids are tried first and the keyword list after them. The list collector drops hidden effects and
// ids with no entry, and the list outset takes the largest value of what remains.
constexpr std::array<std::string_view, 28> kKeywordIds = {
    "artistic.filmGrain",         "blur.radial",
    "blur.smart",                 "brushStrokes.accentedEdges",
    "brushStrokes.angledStrokes", "brushStrokes.crosshatch",
    "brushStrokes.darkStrokes",   "brushStrokes.inkOutlines",
    "brushStrokes.spatter",       "brushStrokes.sprayedStrokes",
    "brushStrokes.sumiE",         "distort.diffuseGlow",
    "distort.glass",              "distort.oceanRipple",
    "sharpen.unsharpMask",        "stylize.glowingEdges",
    "pixelate.colorHalftone",     "pixelate.crystallize",
    "pixelate.mezzotint",         "pixelate.pointillize",
    "texture.craquelure",         "texture.grain",
    "texture.mosaicTiles",        "texture.patchwork",
    "texture.stainedGlass",       "texture.texturizer",
    "video.deinterlace",          "video.ntscColors",
};

// The size test comes first so that the loop may index `b` with the positions of `a`. Bytes
// outside A to Z must match exactly.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Null when the entry is absent, so callers test the pointer before they fall back to a default.
const std::string* text_entry(const Value& params, std::string_view name) {
  const Value* v = params.find(name);
  return v ? v->as_string() : nullptr;
}

// The result is the word's position in its table, so the order of a table is part of the record's
// meaning: new words go at the end.
template <std::size_t N>
std::uint8_t word_number(std::string_view text, const std::array<std::string_view, N>& words, std::uint8_t def) {
  for (std::size_t i = 0; i < N; ++i)
    if (equals_ignoring_case(text, words[i])) return static_cast<std::uint8_t>(i);
  return def;
}

// The same default covers a missing entry and a word the table does not hold.
template <std::size_t N>
std::uint8_t word_param(const Value& params, std::string_view name, const std::array<std::string_view, N>& words,
                        std::uint8_t def) {
  const std::string* s = text_entry(params, name);
  return s ? word_number(*s, words, def) : def;
}

// A missing entry counts as false, so the word tested for is the non-default choice; no "method"
// gives option1 = 0 for kind 1.
bool word_is(const Value& params, std::string_view name, std::string_view word) {
  const std::string* s = text_entry(params, name);
  return s && equals_ignoring_case(*s, word);
}

// The default is clamped as well as the given value: a "grain" of 35 becomes 20. NaN fails both
// comparisons in clampv and comes out as NaN, which is why the outset code below tests for it.
double num(const Value& p, std::string_view name, double def, double lo, double hi) {
  return pixel::clampv(param_f64(p, name, def), lo, hi);
}

constexpr std::array<std::string_view, 4> kGlassTextures = {"blocks", "canvas", "frosted", "tinyLens"};
// "canvas" is 2 here but 1 among the glass textures, so a texture number has meaning only together
// with the effect's kind.
constexpr std::array<std::string_view, 4> kTexturizerTextures = {"brick", "burlap", "canvas", "sandstone"};
// Same order as the direction vectors `kDirs` in sprayed_strokes; the two have to change together.
constexpr std::array<std::string_view, 4> kStrokeDirections = {"rightDiagonal", "horizontal", "leftDiagonal", "vertical"};
constexpr std::array<std::string_view, 10> kGrainTypes = {"regular", "soft",     "sprinkles", "clumped",    "contrasty",
                                                          "enlarged", "stippled", "horizontal", "vertical", "speckle"};
// Runs round the square in 45 degree steps from the bottom through the left, so the opposite
// direction is four places away: 0 is bottom, 4 is top.
constexpr std::array<std::string_view, 8> kLightDirections = {"bottom", "bottomLeft", "left",  "topLeft",
                                                              "top",    "topRight",   "right", "bottomRight"};
struct MezzotintRow {
  std::string_view name;
  std::array<std::uint8_t, 3> bytes;
};
// The three bytes go to option1, option2 and option3 in this order. The first row is also the
// default for a missing or unknown type, so it must stay first.
constexpr std::array<MezzotintRow, 10> kMezzotint = {{
    {"fineDots", {0, 0, 1}},      {"mediumDots", {1, 0, 2}},    {"grainyDots", {1, 1, 3}},
    {"coarseDots", {1, 0, 4}},    {"shortLines", {2, 4, 1}},    {"mediumLines", {2, 8, 1}},
    {"longLines", {2, 16, 1}},    {"shortStrokes", {2, 6, 2}},  {"mediumStrokes", {2, 12, 2}},
    {"longStrokes", {2, 24, 2}},
}};

}  // namespace

// Unlike word_number, the numbers come with the words instead of from their positions, because
// callers want counts such as 4, 6 and 8.
std::uint32_t keyword_choice(const Value& params, std::string_view name,
                             const std::array<std::pair<std::string_view, std::uint32_t>, 3>& words,
                             std::uint32_t def) {
  const std::string* s = text_entry(params, name);
  if (!s) return def;
  for (const auto& [w, n] : words)
    if (equals_ignoring_case(*s, w)) return n;
  return def;
}

namespace pixel {
// The fallback numbers of these five lookups are repeated in read_raster_keyword_params for kinds
// 9, 12, 21 and 25; a change to one needs the same change in the other.
std::uint8_t glass_texture_from_name(std::string_view t) { return word_number(t, kGlassTextures, 2); }
std::uint8_t texturizer_texture_from_name(std::string_view t) { return word_number(t, kTexturizerTextures, 2); }
std::uint8_t stroke_direction_from_name(std::string_view t) { return word_number(t, kStrokeDirections, 0); }
std::uint8_t grain_type_from_name(std::string_view t) { return word_number(t, kGrainTypes, 0); }
std::uint8_t light_direction_from_name(std::string_view t) { return word_number(t, kLightDirections, 4); }
std::array<std::uint8_t, 3> mezzotint_type_from_name(std::string_view t) {
  for (const auto& row : kMezzotint)
    if (equals_ignoring_case(t, row.name)) return row.bytes;
  return kMezzotint[0].bytes;
}
}  // namespace pixel

// The id must match exactly, case included, unlike the word parameters. What a value or option
// slot means depends on `kind`; slots a kind does not use keep their zero, so the defaulted
// comparison of two records stays meaningful.
RasterParams read_raster_keyword_params(std::string_view id, const Value& p) {
  RasterParams r;
  const auto it = std::find(kKeywordIds.begin(), kKeywordIds.end(), id);
  // An unknown id leaves `kind` at 255, which read_glow_shadow_blur tests to report no entry.
  if (it == kKeywordIds.end()) return r;
  r.kind = static_cast<std::uint8_t>(it - kKeywordIds.begin());
  switch (r.kind) {
    case 0:
      r.value1 = num(p, "grain", 4, 0, 20);
      r.value2 = num(p, "highlightArea", 0, 0, 20);
      r.value3 = num(p, "intensity", 10, 0, 10);
      break;
    case 1:
      r.value1 = num(p, "amount", 10, 1, 100);
      r.option1 = word_is(p, "method", "zoom") ? 1 : 0;
      r.count = keyword_choice(p, "quality", {{{"draft", 4}, {"good", 6}, {"best", 8}}}, 6);
      break;
    case 2:
      r.value1 = num(p, "radius", 3, 0.1, 100);
      r.value2 = num(p, "threshold", 25, 0.1, 100);
      r.count = keyword_choice(p, "quality", {{{"low", 5}, {"medium", 7}, {"high", 9}}}, 7);
      break;
    case 3:
      r.value1 = num(p, "edgeWidth", 2, 1, 14);
      r.value2 = num(p, "edgeBrightness", 38, 0, 50);
      r.value3 = num(p, "smoothness", 5, 1, 15);
      break;
    case 4:
      r.value1 = num(p, "directionBalance", 50, 0, 100);
      r.value2 = num(p, "strokeLength", 15, 3, 50);
      r.value3 = num(p, "sharpness", 3, 0, 10);
      break;
    case 5:
      r.value1 = num(p, "strokeLength", 9, 3, 50);
      r.value2 = num(p, "sharpness", 6, 0, 20);
      // Clamped before rounding, so the count is a whole number from 1 to 3: 2.4 gives 2 and 2.5
      // gives 3.
      r.count = static_cast<std::uint32_t>(std::round(num(p, "strength", 1, 1, 3)));
      break;
    case 6:
      r.value1 = num(p, "balance", 5, 0, 10);
      r.value2 = num(p, "blackIntensity", 6, 0, 10);
      r.value3 = num(p, "whiteIntensity", 2, 0, 10);
      break;
    case 7:
      r.value1 = num(p, "strokeLength", 4, 1, 50);
      r.value2 = num(p, "darkIntensity", 20, 0, 50);
      r.value3 = num(p, "lightIntensity", 10, 0, 50);
      break;
    case 8:
      r.value1 = num(p, "sprayRadius", 10, 0, 25);
      r.value2 = num(p, "smoothness", 5, 1, 15);
      break;
    case 9:
      r.value1 = num(p, "strokeLength", 12, 0, 20);
      r.value2 = num(p, "sprayRadius", 7, 0, 25);
      r.option1 = word_param(p, "strokeDirection", kStrokeDirections, 0);
      break;
    case 10:
      r.value1 = num(p, "strokeWidth", 10, 3, 15);
      r.value2 = num(p, "strokePressure", 2, 0, 15);
      r.value3 = num(p, "contrast", 16, 0, 40);
      break;
    case 11:
      r.value1 = num(p, "graininess", 6, 0, 10);
      r.value2 = num(p, "glowAmount", 10, 0, 20);
      r.value3 = num(p, "clearAmount", 15, 0, 20);
      break;
    case 12:
      r.value1 = num(p, "distortion", 5, 0, 20);
      r.value2 = num(p, "smoothness", 3, 1, 15);
      r.option1 = word_param(p, "texture", kGlassTextures, 2);
      // Percent to factor: 100 becomes 1.0, and the clamp keeps the factor within 0.5 to 2.0.
      r.value3 = num(p, "scaling", 100, 50, 200) / 100.0;
      r.option2 = param_bool(p, "invert", false) ? 1 : 0;
      break;
    case 13:
      r.value1 = num(p, "rippleSize", 9, 1, 15);
      r.value2 = num(p, "rippleMagnitude", 9, 0, 20);
      break;
    case 14:
      // Percent to factor, 50 becoming 0.5, with a range of 0.01 to 5.
      r.value1 = num(p, "amount", 50, 1, 500) / 100.0;
      r.value2 = num(p, "radius", 1, 0.1, 250);
      r.value3 = num(p, "threshold", 0, 0, 255);
      break;
    case 15:
      r.value1 = num(p, "edgeWidth", 2, 1, 14);
      r.value2 = num(p, "edgeBrightness", 6, 0, 20);
      r.value3 = num(p, "smoothness", 5, 1, 15);
      break;
    case 16:
      r.value1 = num(p, "maxRadius", 8, 4, 127);
      r.value2 = num(p, "channel1", 108, -360, 360);
      r.value3 = num(p, "channel2", 162, -360, 360);
      r.value4 = num(p, "channel3", 90, -360, 360);
      r.value5 = num(p, "channel4", 45, -360, 360);
      break;
    case 17: r.value1 = num(p, "cellSize", 10, 3, 300); break;
    case 18: {
      const std::string* s = text_entry(p, "type");
      // A missing type takes the first row here; an unknown word gets the same row inside the
      // lookup.
      const auto bytes = s ? pixel::mezzotint_type_from_name(*s) : kMezzotint[0].bytes;
      r.option1 = bytes[0];
      r.option2 = bytes[1];
      r.option3 = bytes[2];
      break;
    }
    case 19: r.value1 = num(p, "cellSize", 5, 3, 300); break;
    case 20:
      r.value1 = num(p, "crackSpacing", 15, 2, 100);
      r.value2 = num(p, "crackDepth", 6, 0, 10);
      r.value3 = num(p, "crackBrightness", 9, 0, 10);
      break;
    case 21:
      r.value1 = num(p, "intensity", 40, 0, 100);
      r.value2 = num(p, "contrast", 50, 0, 100);
      r.option1 = word_param(p, "grainType", kGrainTypes, 0);
      break;
    case 22:
      r.value1 = num(p, "tileSize", 12, 2, 100);
      r.value2 = num(p, "groutWidth", 3, 1, 15);
      r.value3 = num(p, "lightenGrout", 9, 0, 10);
      break;
    case 23:
      r.value1 = num(p, "squareSize", 4, 0, 10);
      r.value2 = num(p, "relief", 8, 0, 25);
      break;
    case 24:
      r.value1 = num(p, "cellSize", 10, 2, 50);
      r.value2 = num(p, "borderThickness", 4, 1, 20);
      r.value3 = num(p, "lightIntensity", 3, 0, 10);
      break;
    case 25:
      // The texture sits in option2 and the invert flag in option3, whereas kind 12 keeps them in
      // option1 and option2.
      r.option2 = word_param(p, "texture", kTexturizerTextures, 2);
      r.value1 = num(p, "scaling", 100, 50, 200) / 100.0;
      r.value2 = num(p, "relief", 4, 0, 50);
      r.option1 = word_param(p, "lightDirection", kLightDirections, 4);
      r.option3 = param_bool(p, "invert", false) ? 1 : 0;
      break;
    case 26:
      r.option1 = word_is(p, "eliminate", "even") ? 1 : 0;
      r.option2 = word_is(p, "create", "interpolation") ? 1 : 0;
      break;
    default: break;  // 27: nothing but the kind
  }
  return r;
}

// Spaces, hyphens and other characters are dropped before the comparison, so "Color Burn" and
// "color-burn" both become "colorburn". The position found is cast straight to BlendMode, so the
// names must stay in the order of that enum.
tindrel_doc::BlendMode parse_blend_mode(std::string_view text) {
  static constexpr std::array<std::string_view, 16> kNames = {
      "normal",    "darken",    "multiply",   "colorburn", "lighten", "screen",     "colordodge", "overlay",
      "softlight", "hardlight", "difference", "exclusion", "hue",     "saturation", "color",      "luminosity"};
  std::string reduced;
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') reduced.push_back(static_cast<char>(c - 'A' + 'a'));
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) reduced.push_back(c);
  }
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (reduced == kNames[i]) return static_cast<tindrel_doc::BlendMode>(i);
  return tindrel_doc::BlendMode::Normal;
}

namespace {

// `def` stands in for a missing entry only; an entry with an unknown word gives Normal.
tindrel_doc::BlendMode mode_param(const Value& p, std::string_view def) {
  const std::string* s = text_entry(p, "mode");
  return parse_blend_mode(s ? std::string_view(*s) : def);
}
// Percent to fraction before the clamp: 75 gives 0.75 and 140 gives 1.
float opacity_param(const Value& p) {
  return static_cast<float>(pixel::clampv(param_f64(p, "opacity", 75) / 100.0, 0.0, 1.0));
}

}  // namespace

std::optional<RasterEffectParams> read_glow_shadow_blur(const tindrel_doc::Effect& effect) {
  // Resolving first puts the catalogue defaults into `p`, so the literal defaults below matter
  // only for entries the resolved parameters lack.
  const Value p = resolve_params(effect.id, effect.params);
  const std::string_view id = effect.id;
  using tindrel_color::Color;
  if (id == "stylize.dropShadow") {
    DropShadow s;
    s.mode = mode_param(p, "multiply");
    s.opacity = opacity_param(p);
    s.x = num(p, "x", 7, -10000, 10000);
    s.y = num(p, "y", 7, -10000, 10000);
    s.blur = num(p, "blur", 5, 0, 1000);
    s.color = param_color(p, Color::rgb(0, 0, 0));
    return s;
  }
  if (id == "stylize.outerGlow") {
    OuterGlow g;
    g.mode = mode_param(p, "screen");
    g.opacity = opacity_param(p);
    g.blur = num(p, "blur", 5, 0, 1000);
    g.color = param_color(p, Color::rgb(1, 1, 0));
    return g;
  }
  if (id == "stylize.innerGlow") {
    InnerGlow g;
    g.mode = mode_param(p, "screen");
    g.opacity = opacity_param(p);
    g.blur = num(p, "blur", 5, 0, 1000);
    g.color = param_color(p, Color::rgb(1, 1, 1));
    const std::string* src = text_entry(p, "source");
    g.from_center = src && src->size() == 6 && equals_ignoring_case(*src, "center");
    return g;
  }
  if (id == "stylize.feather") return Feather{num(p, "radius", 5, 0, 1000)};
  if (id == "blur.gaussian") return GaussianBlur{num(p, "radius", 5, 0, 1000)};
  RasterParams r = read_raster_keyword_params(id, p);
  // Without this test an unknown id would enter the list as a Filter with kind 255.
  if (r.kind == kNotRasterKeyword) return std::nullopt;
  return r;
}

// Order and repeats are kept, because the result is a list to be applied in sequence.
std::vector<RasterEffectParams> raster_effect_params_collect(std::span<const tindrel_doc::Effect> effects) {
  std::vector<RasterEffectParams> out;
  for (const auto& e : effects) {
    if (!e.visible) continue;
    if (auto entry = read_glow_shadow_blur(e)) out.push_back(std::move(*entry));
  }
  return out;
}

// The result is in document units. Kinds without a case, 255 among them, give 0.
double raster_effect_outset(const RasterParams& p, const Bounds& b) {
  const double w = b.x1 - b.x0, h = b.y1 - b.y0, hd = std::hypot(w, h) / 2.0;
  // Stroke reach is 0.85 of the length; a negative or non-finite length adds nothing. A length of
  // 15 gives 12.75, so kind 4 returns 13.75.
  auto stroke_term = [](double len) { return std::isfinite(len) ? 0.85 * std::max(len, 0.0) : 0.0; };
  switch (p.kind) {
    case 1:
      // Zoom moves a corner outwards by the amount as a fraction of the half diagonal: 10 percent
      // of a half diagonal of 50 gives 5.
      if (p.option1 == 1) return hd * (std::exp(std::log(1.0 + p.value1 / 100.0)) - 1.0);
      // In a spin the corners sweep a circle whose radius is the half diagonal, and it sticks out
      // furthest past the nearer sides. Bounds of 60 by 80 give 50 - 30 = 20.
      return std::max(0.0, hd - std::min(w, h) / 2.0);
    case 2: return p.value1;
    case 4: return 1.0 + stroke_term(p.value2);
    case 7: return 1.0 + stroke_term(p.value1);
    case 5: {
      if (!std::isfinite(p.value1)) return 1.0;
      const double s = std::max(p.value1, 0.0);
      // The last term covers the sideways shift of up to 0.1 of the length that crosshatch gives
      // its sampling point. A length of 9 gives 1 + 7.65 + 0.9 = 9.55.
      return (1.0 + 0.85 * s) + 0.1 * s;
    }
    // 9 is the longer of the two fixed stroke lengths in dark_strokes.
    case 6: return 1.0 + 0.85 * 9.0;
    case 8: return 0.4 * pixel::clampv(p.value1, 0.0, 25.0);
    // The factor 0.3 is the one sprayed_strokes turns the spray radius into an offset with. Length
    // 12 and radius 7 give 1 + 10.2 + 2.1 = 13.3.
    case 9: return 1.0 + stroke_term(p.value1) + 0.3 * pixel::clampv(p.value2, 0.0, 25.0);
    case 12: return 0.5 * pixel::clampv(p.value1, 0.0, 20.0);
    case 13: return (pixel::clampv(p.value1, 1.0, 15.0) + 2.0) * (0.03 * pixel::clampv(p.value2, 0.0, 20.0));
    case 15: {
      const double a = p.value1, c = 3.0 * p.value3;
      // std::max depends on argument order when a NaN is present, so that case is settled first.
      if (std::isnan(a) || std::isnan(c)) return a;
      return std::max(a, c);
    }
    case 17:
    case 19:
    case 24: return 1.5 * p.value1;
    // At least 1; a NaN fails the comparison and gives 1 too.
    case 23: return p.value1 > 1.0 ? p.value1 : 1.0;
    default: return 0.0;
  }
}

// The visitor has one overload for each alternative of the variant; a new alternative will not
// compile until it gets its own.
double raster_entry_outset(const RasterEffectParams& entry, const Bounds& bounds) {
  struct Visitor {
    const Bounds& b;
    double operator()(const DropShadow& s) const {
      const double ax = std::fabs(s.x), ay = std::fabs(s.y);
      const double m = std::isnan(ax) || std::isnan(ay) ? ax : std::max(ax, ay);
      // The larger offset is added on every side whatever its sign: x = -7, y = 7 and blur 5 give
      // 7 + 7.5 = 14.5.
      return m + 1.5 * s.blur;
    }
    double operator()(const OuterGlow& g) const { return 1.5 * g.blur; }
    double operator()(const InnerGlow&) const { return 0.0; }
    double operator()(const Feather&) const { return 0.0; }
    double operator()(const GaussianBlur& g) const { return 1.5 * g.radius; }
    double operator()(const Filter& p) const { return pixel::keyword_effect_reach(p, b); }
  };
  return std::visit(Visitor{bounds}, entry);
}

double raster_effects_outset(std::span<const tindrel_doc::Effect> effects, const Bounds& bounds) {
  double best = 0.0;
  for (const auto& e : raster_effect_params_collect(effects)) {
    const double o = raster_entry_outset(e, bounds);
    // Outsets are not added up. Starting from 0 with a strict comparison means negative and NaN
    // values are ignored.
    if (o > best) best = o;
  }
  return best;
}

}  // namespace tindrel_effects
