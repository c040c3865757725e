#pragma once
// Bidirectional analysis and visual order of a line (ICU's UAX #9), and the line-break
// opportunities of a text (ICU's UAX #14 iterator, dictionaries for Thai, Lao, Khmer, Myanmar).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/text/layout/shape.hpp"

namespace tindrel_text::layout {

// One paragraph's analysis: its text and a level per byte.
struct BidiAnalysis {
  std::string text;
  std::vector<std::uint8_t> levels;  // one per byte of text
  std::uint8_t base = 0;             // paragraph level
};

// None when the paragraph is left to right (no character of class R, AL, AN, RLE, RLO, RLI or
// FSI) and direction is not 1. direction: 0 left to right, 1 right to left, 2 from the text.
std::optional<BidiAnalysis> analyse_paragraph(std::string_view text, std::uint8_t direction);

// Display order of the line's items [line_start, line_end) in bytes of the paragraph: indices
// relative to the first item. Glyphs of one cluster keep their logical order.
// Offsets: the paragraph's start in the text the items' clusters index, and the line's range there.
std::vector<std::size_t> visual_order(const BidiAnalysis* analysis, std::size_t para_start, std::size_t line_start,
                                      std::size_t line_end, std::span<const shape::ShapedItem> line_items);

// Consecutive items with one cluster start: [first, second) item indices.
using ClusterGroup = std::pair<std::size_t, std::size_t>;
// The level of each group whose first item exists: the line level at its cluster start (counted
// from line_start) where the list reaches, else the item's own.
std::vector<std::uint8_t> cluster_group_levels(std::span<const ClusterGroup> groups, std::span<const shape::ShapedItem> items,
                                               std::span<const std::uint8_t> levels, std::size_t line_start);
// The item indices of each named group of the visual order, in that order.
std::vector<std::size_t> visual_glyph_order(std::span<const ClusterGroup> groups, std::span<const std::size_t> visual);

// Byte offsets before which a line may break (0 and the end excluded), ascending. Any thread may
// call it: plain ASCII text is answered without the iterator, other text clones the shared one.
std::vector<std::size_t> line_break_positions(std::string_view text);
// The same, always from the iterator.
std::vector<std::size_t> icu_line_break_positions(std::string_view text);

}  // namespace tindrel_text::layout
