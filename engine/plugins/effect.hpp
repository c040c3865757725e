#pragma once
// One plug-in effect run: the parameters checked against the manifest, a process-wide cache of
// results, the module run under its limits, and the answer checked object by object, member by
// member, against fixed limits before its paths become the effect's geometry.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "engine/color/paint.hpp"
#include "engine/doc/node.hpp"
#include "engine/geom/path.hpp"
#include "engine/plugins/record.hpp"

namespace tindrel_plugins::effect {

// The document's own rule, which an effect's answer gives its paths.
using tindrel_doc::node::FillRule;

struct OutputStroke {
  std::optional<double> width;
  tindrel_color::Paint paint;
};

struct OutputObject {
  std::optional<std::uint64_t> id;
  std::optional<std::string> name;
  std::optional<tindrel_geom::path::PathData> path;
  std::optional<std::vector<tindrel_color::Paint>> fills;
  std::optional<std::vector<OutputStroke>> strokes;
  std::optional<float> opacity;
  std::optional<bool> compound;
  std::optional<FillRule> fill_rule;
};

inline constexpr std::size_t kMaxObjects = 100000;
inline constexpr std::size_t kMaxEntries = 256;
inline constexpr std::uint64_t kMaxAnchors = 4000000;
inline constexpr std::size_t kMaxNameChars = 256;
inline constexpr std::size_t kMaxErrorChars = 300;

std::expected<std::vector<OutputObject>, PluginError> parse_output(std::span<const std::uint8_t> answer);
// A located message on failure.
std::expected<OutputObject, std::string> check_object(const tl::json::Value& value, const std::string& loc,
                                                            std::uint64_t& anchor_budget);
// One element of an answer read into an output object: the same check under the runner's name for it.
inline std::expected<OutputObject, std::string> read_output_object(const tl::json::Value& value, const std::string& loc,
                                                                   std::uint64_t& anchor_budget) {
  return check_object(value, loc, anchor_budget);
}
// Absent (missing or null), the array, or the located message.
std::expected<const tl::json::Array*, std::string> bounded_array(const tl::json::Value& object, std::string_view key,
                                                                 const std::string& loc);
std::string clean_text(std::string_view text, std::size_t max_chars);
std::optional<tindrel_geom::path::PathData> object_path(OutputObject&& object);

// The input document of a run: its one path object with the geometry, the fill rule ("nonzero" for
// the byte 0, "evenodd" for every other value) and the bounds.
tl::json::Value input_document(const tindrel_geom::path::PathData& geometry, const std::array<double, 4>& bounds,
                               FillRule fill_rule);

// The whole host side of one plug-in effect; nothing on any failure (the caller keeps its input).
std::optional<tindrel_geom::path::PathData> run_plugin_effect(std::string_view name, const tl::json::Value& params,
                                                              const tindrel_geom::path::PathData& geometry,
                                                              std::array<double, 4> bounds, FillRule fill_rule);
// The display text of a plug-in's last failed run.
std::optional<std::string> last_failure(std::string_view name);
// How many results the cache holds.
std::size_t cached_results();

}  // namespace tindrel_plugins::effect
