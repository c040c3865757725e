#pragma once
// The catalogue of live effects: 80 definitions built once per process and indexed by id, the
// id tests that sort effects into raster, colour-adjustment and vector effects, and the
// resolution of an effect's parameters (catalogue defaults overlaid by its own).
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.hpp"

namespace tindrel_effects {

struct EffectDefinition {
  std::string_view id;
  std::string_view title;
  std::vector<std::string_view> menu_path;
  std::string_view spec;
  tl::json::Value defaults = tl::json::Value::object();
  std::vector<std::string_view> length_params;
  std::vector<std::string_view> relative_length_params;
  bool raster = false;
};

inline constexpr std::size_t kCatalogueSize = 80;

// A new vector of the 80 definitions, in catalogue order.
std::vector<EffectDefinition> catalogue();

using CatalogueIndex = std::unordered_map<std::string_view, EffectDefinition>;
// A new index of the catalogue's definitions by id, a later one replacing an earlier one of the
// same id: what the process-wide index is built from.
CatalogueIndex build_catalogue_by_id();
// Built on first use under a once-guard, read-only afterwards.
const CatalogueIndex& catalogue_by_id();
// The same index, under the name the effect passes use.
inline const CatalogueIndex& catalogue_index() { return catalogue_by_id(); }
// Exact, case-sensitive; nullptr when the id is not catalogued.
const EffectDefinition* find_definition(std::string_view id);

struct LengthParams {
  std::vector<std::string_view> lengths;   // always in points
  std::vector<std::string_view> relative;  // in points unless the effect's "relative" is set
};
// Empty lists for an id the catalogue does not hold.
LengthParams effect_length_params(std::string_view id);
bool is_raster_effect(std::string_view id);
bool is_color_adjustment(std::string_view id);
bool is_vector_effect(std::string_view id);

// Catalogue defaults (or the serving plug-in's, or nothing), then the entries of `params` in
// order: a present key keeps its place and takes the new value, a new key is appended.
tl::json::Value resolve_params(std::string_view id, const tl::json::Value& params);

}  // namespace tindrel_effects
