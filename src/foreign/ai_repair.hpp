#pragma once
// Repairs of the Illustrator road: a second reading of private data with its compressed tail
// expanded and its "Ar" lines dropped, and one artboard around art that lies off every artboard.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/doc/document.hpp"

namespace app_lib::foreign {

inline constexpr std::size_t kMaxExpandedText = 536'870'912;

// None when the compressed tail can't be expanded.
std::optional<std::vector<std::uint8_t>> expand_private_data(std::span<const std::uint8_t> data);
// The text without its lines of a number and "Ar", and whether any went.
std::pair<std::vector<std::uint8_t>, bool> strip_ar_lines(std::span<const std::uint8_t> text);
void fit_artboard_to_art(tindrel_doc::Document& doc);
// Adds to the reader's note on fonts that aren't installed those of them that the file's PDF page
// embeds: the file carries them, if only as the subsets its page draws.
void note_carried_fonts(std::span<const std::uint8_t> file, std::vector<std::string>& warnings);

}  // namespace app_lib::foreign
