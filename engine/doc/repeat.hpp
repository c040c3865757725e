#pragma once
// Repeat layout: one instance transform per copy a Repeat node places, bottom copy first.
#include <optional>
#include <vector>

#include "engine/doc/node.hpp"

namespace tindrel_doc::live {

inline constexpr std::uint32_t kMaxRadialInstances = 1000;
inline constexpr std::uint32_t kMaxGridCount = 500;

// Tile types of a grid repeat (and of patterns): grid, brick by row, brick by column, hex by
// column, hex by row.
enum class TileType : std::uint8_t { Grid = 0, BrickByRow = 1, BrickByColumn = 2, HexByColumn = 3, HexByRow = 4 };

// The content rectangle defaults to (0, 0)-(1, 1).
std::vector<Affine> repeat_layout(const node::RepeatKind& kind, const std::optional<Rect>& content);

}  // namespace tindrel_doc::live
