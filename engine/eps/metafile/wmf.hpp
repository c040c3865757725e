#pragma once
// The WMF reader's bitmap records.
#include <array>
#include <cstdint>
#include <optional>

#include "engine/eps/metafile/bytes.hpp"
#include "engine/eps/metafile/playback.hpp"

namespace tindrel_eps::metafile::wmf {

// Rectangles as x, y, width, height in logical units (source in pixels).
void draw_bitmap_record(PlaybackState& s, std::uint32_t rop, const std::array<double, 4>& source,
                        const std::array<double, 4>& destination, std::optional<Bytes> bitmap);

}  // namespace tindrel_eps::metafile::wmf
