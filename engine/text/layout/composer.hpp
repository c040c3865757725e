#pragma once
// Total-fit line breaking of one paragraph (Knuth-Plass style) over shaped items.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "engine/text/layout/shape.hpp"

namespace tindrel_text::composer {

struct BreakCandidate {
  std::size_t position = 0;  // the next line starts at this item
  double hyphen_width = 0;   // > 0: the line ends hyphenated
};

struct ComposerOptions {
  double tolerance = 1.0;
  std::size_t uniform_from = 0;
  bool justify_last = false;
  bool ragged = false;
};

struct LineBreak {
  std::size_t position = 0;
  bool hyphenated = false;
  friend bool operator==(const LineBreak&, const LineBreak&) = default;
};

// Candidates strictly inside the paragraph.
std::vector<BreakCandidate> inner_breaks(std::span<const BreakCandidate> candidates, std::size_t n);

// None when no set of breaks fits (the caller retries with a wider tolerance or fills greedily).
std::optional<std::vector<LineBreak>> compose_paragraph(std::span<const shape::ShapedItem> items,
                                                        const std::function<double(std::size_t)>& line_width,
                                                        const std::function<double(std::size_t)>& start_trim,
                                                        std::span<const BreakCandidate> candidates,
                                                        const ComposerOptions& options);

}  // namespace tindrel_text::composer
