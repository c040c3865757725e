#pragma once
// The state of one Affinity import shared by its conversion steps, and the warnings it collects:
// fixed English phrases counted per text and returned sorted by their bytes.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/affinity/container.hpp"
#include "engine/affinity/stream.hpp"
#include "engine/color/cms.hpp"

namespace tindrel_affinity {

using WarningMap = std::map<std::string, std::uint64_t, std::less<>>;

struct ConvertContext {
  const ObjectGraph& graph;
  Container& container;
  std::unordered_set<std::size_t> visiting;  // objects whose conversion is under way
  double dpi = 72.0;
  WarningMap warnings;
  std::uint64_t layer_count = 0;
  std::uint32_t embed_depth = 0;  // documents embedded around this one
  // An embedded document is drawn scaled as a whole, the strokes that keep their width included:
  // the scale of its placement in the host.
  double embed_scale = 1.0;
  // The document's RGB colour space when it is not sRGB (a Display P3 document's, say).
  std::shared_ptr<const tindrel_color::cms::ProfileRecord> rgb_profile;

  ConvertContext(const ObjectGraph& g, Container& c) : graph(g), container(c) {}
};

void push_warning(ConvertContext& ctx, std::string_view text);
void push_warning_owned(ConvertContext& ctx, std::string text);
void push_warning_once(bool& warned, ConvertContext& ctx, std::string_view text);
// One line per distinct text, in byte order; a repeated one as "text (N×)".
std::vector<std::string> finish_warnings(const WarningMap& warnings);

// The transform of an object whose parent has `parent`: its own `own` applied first.
inline Affine object_transform(const Affine& parent, const Affine& own) { return compose_affine(own, parent); }

}  // namespace tindrel_affinity
