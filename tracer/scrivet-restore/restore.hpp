#pragma once
// The restore pre-pass: the input image, composited over white, handed to a restorer and merged back
// (8-bit quantised, near-white and near-black snapped) under the input's alpha; and the fit judgement
// that decides the automatic mode of both pre-passes.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "tracer/scrivet-trace/coverage/image.hpp"

namespace scrivet_restore {

using scrivet_trace::coverage::FloatImage;

class Restorer {
 public:
  virtual ~Restorer() = default;
  // RGB triples 0..1, row-major; the result has the same size.
  virtual std::expected<std::vector<float>, std::string> restore(const std::vector<float>& rgb, std::uint32_t width,
                                                                 std::uint32_t height) = 0;
  virtual std::string describe() const = 0;
};

// The run error of a required restore without a command (and the reason in the automatic note).
inline constexpr const char* kNoRestorer =
    "this binary was built without the `restore-model` feature; rebuild with `--features restore-model` or pass "
    "--restore-command";

std::vector<float> composite_white(const FloatImage& image);
std::vector<float> merge_restored(std::vector<float> rgb);
std::expected<FloatImage, std::string> restore(Restorer& restorer, const FloatImage& image);

struct Judgement {
  bool direct = true;
  bool measured = false;
  double residual = 0.0;
};
Judgement judge_fit(const FloatImage& image, const std::string& svg, double threshold);

}  // namespace scrivet_restore
