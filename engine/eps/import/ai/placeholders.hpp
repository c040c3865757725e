#pragma once
// Text placeholders: the empty groups the body reader leaves where a text object stood, their
// confining paths in the object stream, and their replacement by what placement chose.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/doc/document.hpp"
#include "engine/eps/import/ai/page_check.hpp"
#include "engine/eps/import/ai/placement.hpp"
#include "engine/eps/import/ai/read.hpp"
#include "engine/geom/curve.hpp"

namespace tindrel_eps::import::ai {

void collect_placeholders(const Children& nodes, bool visible, std::vector<TextPlaceholder>& out);

struct ThreadRecord {
  std::uint64_t frame_index = 0;
  std::uint32_t story_index = 0;
  std::uint64_t id = 0;
};

// `placeholder_names` maps a placeholder's node id to the name the file gave its text object.
void replace_placeholders(tindrel_doc::Document& doc, Children& nodes, std::vector<PlacedText>& placed,
                          std::size_t& next_result, const std::unordered_map<std::uint64_t, std::string>& placeholder_names,
                          std::uint64_t& left_out, std::vector<ThreadRecord>& threads);
NodeRef copy_with_new_ids(tindrel_doc::Document& doc, const NodeRef& node);

namespace read {

struct StoryFrameKey {
  std::uint32_t story = 0;
  std::uint64_t frame = 0;
  friend bool operator==(const StoryFrameKey&, const StoryFrameKey&) = default;
};
struct StoryFrameHash {
  std::size_t operator()(const StoryFrameKey& k) const {
    return std::hash<std::uint64_t>()(k.frame * 0x9E3779B97F4A7C15ull ^ k.story);
  }
};
using ConfiningPaths = std::unordered_map<StoryFrameKey, tindrel_geom::CurvePath, StoryFrameHash>;
inline constexpr std::size_t kMaxConfiningPaths = 100'000;

ConfiningPaths read_confining_paths(std::span<const std::uint8_t> stream);

}  // namespace read
}  // namespace tindrel_eps::import::ai
