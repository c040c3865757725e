/*
 * Assembles the effect catalogue from the written table plus rows generated here, and answers
 * questions about an effect id. catalogue() joins each table row with the defaults of the same
 * position, then appends the warps, the Pathfinder entries and crop marks. The first lookup turns
 * that list into a const index shared by the whole process, which find_definition() searches for
 * the length, parameter and vector queries. The raster and colour-adjustment tests compare against
 * ids listed here and do not touch the index. Ids outside the catalogue go to the plug-in seam for
 * the vector test and for default parameters.
 */
#include "engine/effects/catalogue.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "engine/effects/catalogue_data.hpp"
#include "engine/effects/plugin_seam.hpp"

namespace tindrel_effects {

namespace {

using V = tl::json::Value;

// The numbers in this text have to agree with the defaults that catalogue() builds for each warp:
// bend 50, both distortions 0.
constexpr std::string_view kWarpSpec =
    "{bend: % (-100..100, 50), horizontal: % distortion (0), vertical: % distortion (0), "
    "orientation: \"horizontal\"|\"vertical\"}";
constexpr std::string_view kPathfinderSpec = "{} (groups and layers: live Pathfinder over the members)";
// style has no entry in the defaults, so resolve_params() yields it only when the effect's own
// params carry it.
constexpr std::string_view kCropMarksSpec =
    "{style?: \"roman\"|\"japanese\" (default: the japaneseCropMarks preference when applied)} trim marks in "
    "[Registration] around the object's bounds, following it";

struct WarpRow {
  std::string_view style, id, title;
};
// The row number is the warp style number of the style name.
constexpr std::array<WarpRow, 15> kWarpRows{{
    {"arc", "warp.arc", "Arc\u2026"},
    {"arcLower", "warp.arcLower", "Arc Lower\u2026"},
    {"arcUpper", "warp.arcUpper", "Arc Upper\u2026"},
    {"arch", "warp.arch", "Arch\u2026"},
    {"bulge", "warp.bulge", "Bulge\u2026"},
    {"shellLower", "warp.shellLower", "Shell Lower\u2026"},
    {"shellUpper", "warp.shellUpper", "Shell Upper\u2026"},
    {"flag", "warp.flag", "Flag\u2026"},
    {"wave", "warp.wave", "Wave\u2026"},
    {"fish", "warp.fish", "Fish\u2026"},
    {"rise", "warp.rise", "Rise\u2026"},
    {"fisheye", "warp.fisheye", "Fisheye\u2026"},
    {"inflate", "warp.inflate", "Inflate\u2026"},
    {"squeeze", "warp.squeeze", "Squeeze\u2026"},
    {"twist", "warp.twist", "Twist\u2026"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kPathfinderRows{{
    {"pathfinder.add", "Add"},
    {"pathfinder.intersect", "Intersect"},
    {"pathfinder.exclude", "Exclude"},
    {"pathfinder.subtract", "Subtract"},
    {"pathfinder.minusBack", "Minus Back"},
    {"pathfinder.divide", "Divide"},
    {"pathfinder.trim", "Trim"},
    {"pathfinder.merge", "Merge"},
    {"pathfinder.crop", "Crop"},
    {"pathfinder.outline", "Outline"},
}};

// The ids drawn as pixels besides the five blur, glow and shadow effects, alphabetical.
constexpr std::array<std::string_view, 28> kRasterIds{
    "artistic.filmGrain",         "blur.radial",                "blur.smart",
    "brushStrokes.accentedEdges", "brushStrokes.angledStrokes", "brushStrokes.crosshatch",
    "brushStrokes.darkStrokes",   "brushStrokes.inkOutlines",   "brushStrokes.spatter",
    "brushStrokes.sprayedStrokes", "brushStrokes.sumiE",        "distort.diffuseGlow",
    "distort.glass",              "distort.oceanRipple",        "pixelate.colorHalftone",
    "pixelate.crystallize",       "pixelate.mezzotint",         "pixelate.pointillize",
    "sharpen.unsharpMask",        "stylize.glowingEdges",       "texture.craquelure",
    "texture.grain",              "texture.mosaicTiles",        "texture.patchwork",
    "texture.stainedGlass",       "texture.texturizer",         "video.deinterlace",
    "video.ntscColors",
};

// Table rows 0 to 47 precede the colour adjustments; row 48 is adjust.brightnessContrast. With 54
// rows the second batch holds 6.
constexpr std::size_t kFirstBatch = 48;

// Stops at the first empty name, so a name after a gap would be dropped: {"offset"} gives one
// name, {} gives none.
std::vector<std::string_view> until_empty(std::span<const std::string_view> names) {
  std::vector<std::string_view> out;
  for (auto n : names) {
    if (n.empty()) break;
    out.push_back(n);
  }
  return out;
}

// i must be the position of d in the written table, because the defaults are found by position and
// not by id.
EffectDefinition from_written(const detail::StaticDefinition& d, std::size_t i) {
  EffectDefinition e;
  e.id = d.id;
  e.title = d.title;
  e.menu_path = {"Effect", d.category};
  e.spec = d.spec;
  e.defaults = detail::written_defaults(i);
  e.length_params = until_empty(d.length_params);
  e.relative_length_params = until_empty(d.relative_length_params);
  e.raster = d.raster;
  return e;
}

}  // namespace

// Counting from 0, table rows take positions 0 to 53, warps 54 to 68, Pathfinder 69 to 78 and crop
// marks 79.
std::vector<EffectDefinition> catalogue() {
  const auto written = detail::written_definitions();
  std::vector<EffectDefinition> out;
  out.reserve(kFirstBatch);
  for (std::size_t i = 0; i < kFirstBatch && i < written.size(); ++i) out.push_back(from_written(written[i], i));
  // The colour adjustments as one batch.
  out.reserve(out.size() + (written.size() - kFirstBatch));
  for (std::size_t i = kFirstBatch; i < written.size(); ++i) out.push_back(from_written(written[i], i));
  for (const auto& w : kWarpRows) {
    EffectDefinition e;
    e.id = w.id;
    e.title = w.title;
    e.menu_path = {"Effect", "Warp"};
    e.spec = kWarpSpec;
    e.defaults = V::object({{"bend", V(50.0)}, {"horizontal", V(0.0)}, {"vertical", V(0.0)},
                            {"orientation", V("horizontal")}});
    out.push_back(std::move(e));
  }
  // defaults keeps its initial empty object here and for crop marks, so neither contributes
  // parameters of its own.
  for (const auto& [id, title] : kPathfinderRows) {
    EffectDefinition e;
    e.id = id;
    e.title = title;
    e.menu_path = {"Effect", "Pathfinder"};
    e.spec = kPathfinderSpec;
    out.push_back(std::move(e));
  }
  EffectDefinition crop;
  crop.id = "cropMarks";
  crop.title = "Crop Marks";
  crop.menu_path = {"Effect"};
  crop.spec = kCropMarksSpec;
  out.push_back(std::move(crop));
  return out;
}

CatalogueIndex build_catalogue_by_id() {
  CatalogueIndex index;
  auto defs = catalogue();
  index.reserve(defs.size());
  for (auto& d : defs) {
    const std::string_view id = d.id;
    // The key views the characters of a static id, not storage inside d, so it stays valid after
    // the move.
    index.insert_or_assign(id, std::move(d));
  }
  return index;
}

const CatalogueIndex& catalogue_by_id() {
  // A function-local static: the first reader builds it, concurrent first readers wait.
  static const CatalogueIndex index = build_catalogue_by_id();
  return index;
}

// The result points into the shared index, which does not change once built, so it stays valid
// until static destruction.
const EffectDefinition* find_definition(std::string_view id) {
  const auto& index = catalogue_by_id();
  const auto it = index.find(id);
  return it == index.end() ? nullptr : &it->second;
}

// Matches the 33 table rows whose raster flag is true, 5 here and 28 in kRasterIds; a new raster
// effect has to be entered in both places.
bool is_raster_effect(std::string_view id) {
  if (id == "blur.gaussian" || id == "stylize.feather" || id == "stylize.innerGlow" || id == "stylize.outerGlow" ||
      id == "stylize.dropShadow")
    return true;
  // Relies on kRasterIds being in byte order; an id placed out of order could be missed.
  return std::binary_search(kRasterIds.begin(), kRasterIds.end(), id);
}

bool is_color_adjustment(std::string_view id) {
  return id == "adjust.curves" || id == "adjust.levels" || id == "adjust.shiftToColor" ||
         id == "adjust.hueSaturation" || id == "adjust.temperatureTint" || id == "adjust.brightnessContrast";
}

// The exclusions come first because those ids are catalogued too and would pass the lookup below.
// So distort.twist is a vector effect, while distort.glass, despite its prefix, is not.
bool is_vector_effect(std::string_view id) {
  if (is_raster_effect(id)) return false;
  if (id.size() >= 11 && id.starts_with("pathfinder.")) return false;
  if (is_color_adjustment(id)) return false;
  if (id == "threeD.revolve" || id == "cropMarks") return false;
  if (find_definition(id)) return true;
  return plugin_seam::plugin_effect_name(id).has_value();
}

tl::json::Value resolve_params(std::string_view id, const tl::json::Value& params) {
  V out = V::object();
  if (const auto* def = find_definition(id)) {
    // A copy, so the overlay below leaves the shared defaults untouched.
    if (def->defaults.is_object()) out = def->defaults;
  } else if (auto plugin = plugin_seam::plugin_default_params(id); plugin && plugin->is_object()) {
    out = std::move(*plugin);
  }
  // The overlay is shallow and checks no ranges. convertToShape.rectangle with {"width": 40} keeps
  // extraW 18 and height 100, but a given corners array replaces the default one whole.
  if (const auto* own = params.as_object())
    for (const auto& m : *own) out.set(m.key, m.value);
  return out;
}

LengthParams effect_length_params(std::string_view id) {
  const EffectDefinition* d = find_definition(id);
  if (!d) return {};
  return {d->length_params, d->relative_length_params};
}

}  // namespace tindrel_effects
