#pragma once
// The file, filter and image operators.
#include <span>
#include <utility>
#include <vector>

#include "engine/eps/import/interp.hpp"

namespace tindrel_eps::import::data {

void add_data_operators(OperatorTable& t);
// The bytes a file still holds after its pending filters ran; its position does not move.
Result<std::vector<std::uint8_t>> remaining_file_bytes(PsInterp& in, const PsObject& file);

// Masked-image data interleaved sample by sample (the mask sample first in each pixel) or row by
// row, split into the mask's and the picture's samples.
std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> split_interleaved_samples(
    std::span<const std::uint8_t> bytes, std::uint64_t width, std::uint64_t height, std::uint32_t components,
    std::uint32_t bits);
std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> split_interleaved_rows(
    std::span<const std::uint8_t> bytes, std::uint64_t mask_row, std::uint64_t mask_rows, std::uint64_t picture_row,
    std::uint64_t picture_rows);

// Runs the program text a file holds; the current file itself goes on being read by the run.
Status exec_file(PsInterp& in, const PsObject& file);

}  // namespace tindrel_eps::import::data
