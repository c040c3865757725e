#pragma once
// CJK typesetting rules: line-start and line-end prohibitions (kinsoku), squeezable full-width
// punctuation, CJK letters for CJK-Latin spacing, and justification gaps.
#include <cstdint>
#include <optional>
#include <span>

#include "engine/text/layout/shape.hpp"

namespace tindrel_text::layout {

using shape::ShapedItem;

bool in_cjk_set(char32_t c);
// A font glyph of U+0009, U+0020, U+3000 or U+2002..U+200B.
bool is_space_item(const ShapedItem& it);
bool in_strict_start_list(char32_t c);
bool in_basic_start_list(char32_t c);
bool is_line_end_prohibited(char32_t c);
// May a line end after item i (kinsoku 0 off, 1 strict, other values basic).
bool may_break_after(std::span<const ShapedItem> items, std::size_t i, std::uint8_t kinsoku);
bool may_start_line(char32_t c);
bool cjk_gap(std::size_t limit, std::span<const ShapedItem> items, std::size_t i);
// Half an em in points when the item is a full-width closing (or opening) punctuation mark.
std::optional<double> punctuation_half_em(const ShapedItem& it, bool closing);
bool is_cjk_letter(char32_t c);
bool is_latin_for_spacing(char32_t c);
bool is_cjk_punctuation(char32_t c);
bool is_opening_bracket(char32_t c);
// Does the glyph stand upright in vertical text (else it turns with the line).
bool is_upright(const ShapedItem& it);

}  // namespace tindrel_text::layout
