#pragma once
// The region tracer's GPU engine: the runtime record, the region network and the labelling entry. This is
// the header the region commands use.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "trace-regions/src/dml/device.hpp"
#include "trace-regions/src/dml/ops.hpp"
#include "trace-regions/src/grid.hpp"

namespace trace_regions::dml {

struct CachedScores {
  std::array<float, 3> colour{};
  std::vector<float> scores;
};

struct ScoreCache {
  std::uint64_t valid = 0;
  std::uint64_t width = 0, height = 0;
  std::uint64_t image_hash = 0;
  std::vector<CachedScores> entries;
};

// The region network prepared for one image size.
struct RegionNetwork {
  std::vector<Buffer> buffers;  // 0 … 6
  PreparedModel model;
  Buffer upload, readback;
  std::uint64_t width = 0, height = 0;
  std::size_t ops_built = 0;  // operators of this preparation (a block adds 6 with swish, 8 without)
};

namespace enlarge {
struct EnlargeSlot;
}

struct DmlRuntime {
  Device device;
  Event event;
  Recorder recorder;
  std::uint64_t fence_value = 0;
  std::uint32_t base_channels = 0;
  bool use_swish = false;
  Buffer weights_buffer;
  std::vector<BlockWeights> blocks;
  WeightPair head;
  ScoreCache cache;
  std::unique_ptr<RegionNetwork> region;
  std::shared_ptr<enlarge::EnlargeSlot> enlarge;
  std::string enlarge_weights_path;
  std::uint64_t network_builds = 0;  // how many times a region network was prepared

  void clear_cache();
};

struct RegionWeights {
  std::uint32_t base_channels = 0;
  std::vector<float> values;
};

// Reads model data `QVRM` (version 1, base channels, value count, f32 values); refuses any mismatch.
std::expected<RegionWeights, std::string> parse_region_weights(const std::vector<std::uint8_t>& bytes);
std::expected<RegionWeights, std::string> load_region_weights(const std::string& path);

// The operators of block k (its BlockWeights) appended to `ops`: convolution, group norm and swish,
// twice, through the scratch buffers 2 and 3; six operators with the swish operator, eight without.
Status build_conv_block(DmlRuntime& rt, std::vector<CompiledOp>& ops, std::size_t k, BindingSlot in, BindingSlot out,
                        std::uint32_t h, std::uint32_t w);
Status prepare_region_network(DmlRuntime& rt, const grid::RgbGrid& image);
std::expected<std::vector<float>, std::string> score_colour(DmlRuntime& rt, std::array<float, 3> colour01);
void release_networks(DmlRuntime& rt);

std::uint64_t image_hash(const grid::RgbGrid& image);

// Little-endian floats of bytes read back from the device; a tail of 1 … 3 bytes is ignored.
std::vector<float> bytes_to_f32(const std::vector<std::uint8_t>& bytes);

using CancelQuery = std::function<bool()>;
using ProgressReport = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Labels every pixel with the palette index whose score is highest (ties keep the lower index).
std::expected<std::vector<std::uint8_t>, std::string> infer_regions(DmlRuntime& rt, const grid::RgbGrid& image,
                                                                    const std::vector<std::array<float, 3>>& palette,
                                                                    const CancelQuery& cancelled,
                                                                    const ProgressReport& progress);

// Set-up failure texts that are ours (no platform behind them).
inline constexpr const char* kRegionWeightsMismatch = "추적 모델 가중치가 맞지 않습니다.";
inline constexpr const char* kEnlargeWeightsMismatch = "확대 모델 가중치가 맞지 않습니다.";

}  // namespace trace_regions::dml
