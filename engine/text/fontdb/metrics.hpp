#pragma once
// Ideographic and vertical metrics from BASE, vhea, vmtx, VORG and OS/2, or measured from the
// outlines of common CJK characters, with fixed plausibility bounds.
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "engine/text/fontdb/face.hpp"

namespace tindrel_text::fontdb {

// (advance, origin_y) in font units; none when the tables are missing or the values implausible.
std::optional<std::pair<double, double>> vertical_glyph_metrics(const Face& face, std::uint32_t glyph);
std::optional<std::array<double, 4>> base_icf_insets(const Face& face);
std::optional<std::array<double, 4>> glyph_icf_insets(const Face& face);

}  // namespace tindrel_text::fontdb
