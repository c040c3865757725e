#pragma once
// One frame of a story as an engine Type node placed on the page.
#include <cstdint>
#include <optional>

#include "engine/doc/node.hpp"
#include "engine/eps/import/ai/text_document.hpp"

namespace tindrel_eps::import::ai {

// Text-document points sit on a canvas centred at (8191.5, 8191.5) with y down; (cx, cy) is where
// that centre lands before `page` maps it.
std::optional<tindrel_doc::Node> story_frame_node(const Story& story, std::uint64_t id, std::uint64_t frame_index,
                                                  double cx, double cy, const tindrel_geom::Affine& page);

// The line spacing measured from the composed lines, in page units (scale `L`).
std::optional<double> default_leading(const Story& story, double L);

}  // namespace tindrel_eps::import::ai
