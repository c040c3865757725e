#pragma once
// The crop-marks effect: the node wrapped in a group with its trim marks drawn above it.
#include <optional>

#include "engine/doc/node.hpp"

namespace tindrel_effects {

// None without a visible "cropMarks" effect at node level or without painted bounds.
std::optional<tindrel_doc::Node> apply_crop_marks(const tindrel_doc::Node& node);

}  // namespace tindrel_effects
