/*
 * Builds four-channel float features, three colours followed by opacity, for pixels and for inks
 * alike, so both kinds share one layout. Each function checks its input lengths before it indexes
 * and panics on a short list.
 */
#include "tracer/scrivet-trace/fast/front.hpp"

#include "common/panic.hpp"

namespace scrivet_trace::fast::front {

std::vector<PixelFeature> pixel_features(std::span<const Rgb> composited,
                                         std::optional<std::span<const float>> native_alpha, std::size_t count) {
  // Longer inputs are fine: with count 2 and five pixels, the first two are used.
  if (composited.size() < count || (native_alpha && native_alpha->size() < count))
    tl::panic("fast tracer: pixel features longer than their inputs");
  std::vector<PixelFeature> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& c = composited[i];
    out[i] = {c[0], c[1], c[2], native_alpha ? (*native_alpha)[i] : 1.0f};
  }
  return out;
}

std::vector<PixelFeature> ink_features(const InkPalette& palette) {
  const std::size_t k = palette.oklab.size();
  if (palette.srgb.size() < k) tl::panic("fast tracer: ink lists of different lengths");
  std::vector<PixelFeature> out(k);
  for (std::size_t i = 0; i < k; ++i) {
    const auto& c = palette.srgb[i];
    out[i] = {c[0], c[1], c[2], palette.alpha_of(i)};
  }
  return out;
}

}  // namespace scrivet_trace::fast::front
