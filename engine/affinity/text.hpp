#pragma once
// Styled spans of Affinity text: one span per run of characters sharing a character-attribute
// object, read under a per-block budget that bounds font names, features and gradient fills.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/affinity/context.hpp"
#include "engine/affinity/paint.hpp"

namespace tindrel_affinity {

struct TextSpan {
  std::optional<double> leading;  // a fixed leading in document units; none is automatic
  std::string text;
  std::string postscript_name;
  std::string family;
  std::vector<std::string> features;  // "liga" switched on, "-liga" switched off
  FillPaint fill{FillPaint::Solid{PaintColour{0, {0, 0, 0, 1}}}};
  std::uint64_t weight = 400;
  double size = 12;
  double tracking = 0;  // em
  bool italic = false;
  bool caps = false;
  std::uint8_t position = 0;  // 0 normal, 1 superscript, 2 subscript
  double baseline_shift = 0;  // document units, downward as the document's y
};

// Units left for one text block; none once exhausted.
using TextBudget = std::optional<std::uint64_t>;
inline constexpr std::uint64_t kTextBudget = 16'777'216;

bool charge_text_budget(ConvertContext& ctx, TextBudget& budget, std::uint64_t amount);
// Appends at most one span: nothing for empty text.
void convert_text_span(ConvertContext& ctx, std::vector<TextSpan>& spans, std::optional<std::size_t> attributes,
                       std::string text, const Affine& transform, TextBudget& budget);

}  // namespace tindrel_affinity
