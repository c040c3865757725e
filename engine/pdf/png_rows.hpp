#pragma once
// The walk over a stored PNG file's chunks that finds the compressed rows a PDF image can take as
// they are. Apart from the image writer so that a fuzz target can take it alone.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tindrel_pdf::exporting {

// The compressed rows of an opaque 8-bit RGB PNG file, when a PDF image can take them as they are:
// not interlaced, no chunk that changes the decoded colours or adds transparency, every checksum
// right, and the rows inflate to exactly the picture of `width` x `height` with filter types the
// predictor knows. Any doubt leaves the file to the decoding road, and so does a picture all of
// grey (written in grey there). `vouched`: the file's maker made these rows in this form and knows
// the picture holds colour, so the checksums, the inflating and the grey test are left out.
std::optional<std::vector<std::uint8_t>> png_passed_rows(std::span<const std::uint8_t> png, std::uint32_t width,
                                                         std::uint32_t height, bool vouched = false);

}  // namespace tindrel_pdf::exporting
