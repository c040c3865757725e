#pragma once
// The decode filters: one stage over its input bytes, telling how much of the input it used.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/eps/import/interp.hpp"

namespace tindrel_eps::import::data {

inline constexpr std::size_t kMaxDecoded = 268'435'456;
inline constexpr std::string_view kDecodedTooLarge = "decoded data is too large";

struct FilterStage {
  std::string name;
  DictRef params;
  std::int64_t eod_count = 0;  // SubFileDecode
  std::string eod_string;      // SubFileDecode
};

struct Decoded {
  std::vector<std::uint8_t> bytes;
  std::size_t consumed = 0;  // input bytes the stage read, its end marker included
  std::uint8_t dct_components = 0;
  // A DCT stage: the JPEG stream it decoded, whole.
  std::shared_ptr<const std::vector<std::uint8_t>> dct_stream;
};

bool known_filter(std::string_view name);
// A stage whose output is the start of its input, byte for byte (SubFileDecode, NullEncode,
// ReusableStreamDecode).
bool passes_input_through(std::string_view name);
// `budget`: what the stage's output is held against while it is decoded (the run charges the
// result after).
Result<Decoded> decode_filter(const FilterStage& stage, std::span<const std::uint8_t> in,
                              MemoryBudget* budget = nullptr);
struct PredictorParams {
  std::uint64_t colors = 1, bits_per_component = 8, columns = 1;
  std::uint8_t predictor = 2;  // 2 (TIFF) or 10..15 (PNG)
};
// The number under `key` (an integer or a real), else `fallback`.
double dict_number(const DictRef& params, std::string_view key, double fallback);
// None when Predictor is 1 or less; rangecheck "Predictor" when a value is out of its range.
Result<std::optional<PredictorParams>> read_predictor_params(const DictRef& params);
// PNG (10 and up) and TIFF (2) predictors, by the parameters' Predictor, Colors, BitsPerComponent
// and Columns.
Result<std::vector<std::uint8_t>> apply_predictor(std::vector<std::uint8_t> data, const DictRef& params);

}  // namespace tindrel_eps::import::data
