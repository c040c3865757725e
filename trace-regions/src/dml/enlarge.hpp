#pragma once
// The four-times enlargement network, run tile by tile and added to a bicubic base.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "trace-regions/src/dml/runtime.hpp"

namespace trace_regions::dml::enlarge {

struct EnlargeWeights {
  Buffer buffer;
  std::vector<WeightPair> layers;  // 29: head, 2 per residual block, body end, two upsamplings, tail
  std::uint32_t blocks = 0, channels = 0;
};

struct TileNetwork {
  std::vector<Buffer> buffers;  // 0 … 9
  PreparedModel model;
  Buffer upload, readback;
  std::uint64_t x = 0, y = 0;  // tile height and width
};

struct EnlargeSlot {
  std::optional<EnlargeWeights> weights;
  std::unique_ptr<TileNetwork> tiles;
};

struct TileSpan {
  std::uint64_t window = 0, core_start = 0, core_end = 0;
};

std::uint64_t scale_for_target(std::uint64_t w, std::uint64_t h, std::uint64_t s);
std::pair<std::vector<TileSpan>, std::uint64_t> tile_spans(std::uint64_t a);
// One output index of the four-times bicubic table: four clamped sources and their weights (Keys, a = −0.75).
struct BicubicTaps {
  std::array<std::uint64_t, 4> index{};
  std::array<float, 4> weight{};
};
std::vector<BicubicTaps> bicubic_taps_x4(std::uint64_t n, std::uint64_t start, std::uint64_t end);
// The four-times bicubic base of the enlargement, on the 0 … 1 scale.
std::vector<grid::Cell> bicubic_x4(const grid::RgbGrid& image);
// The region payload's spelling of the same step.
inline std::vector<grid::Cell> upscale_bicubic_x4(const grid::RgbGrid& image) { return bicubic_x4(image); }

// The enlargement's addition and depth-to-space builders (made beside the other operators).
using dml::build_add;
using dml::build_depth_to_space;

// Little-endian floats of the read-back bytes; a short tail is ignored.
std::vector<float> bytes_to_f32(const std::vector<std::uint8_t>& bytes);
// Cells on the 0 … 1 scale as RGB bytes (above 1 gives 255, NaN 0), between optional leading and trailing bytes.
std::vector<std::uint8_t> cells_to_rgb_bytes(const std::vector<std::uint8_t>& leading, const std::vector<grid::Cell>& cells,
                                             const std::vector<std::uint8_t>& trailing);

// Model data `QVSR`: version 1, channels, residual blocks, value count, f32 values.
std::expected<std::vector<float>, std::string> parse_enlarge_data(const std::vector<std::uint8_t>& bytes,
                                                                 std::uint32_t& channels, std::uint32_t& blocks);
std::uint64_t enlarge_value_count(std::uint32_t channels, std::uint32_t blocks);

using CancelCheck = std::function<bool()>;
std::expected<std::vector<grid::Cell>, std::string> run_enlarge_network(DmlRuntime& rt, const grid::RgbGrid& image,
                                                                   const CancelCheck& cancelled);
std::expected<grid::RgbGrid, std::string> enlarge_image(DmlRuntime& rt, const grid::RgbGrid& image,
                                                        std::uint64_t factor, const CancelCheck& cancelled);
void release_tile_network(DmlRuntime& rt);

}  // namespace trace_regions::dml::enlarge
