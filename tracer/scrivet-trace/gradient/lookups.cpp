// Fitted fills looked up per source region, and a fade's stops flattened over white.
#include "tracer/scrivet-trace/gradient.hpp"

#include <algorithm>

#include "tracer/scrivet-trace/gradient/fit_shared.hpp"
#include "tracer/scrivet-trace/native/fill_routines.hpp"

namespace scrivet_trace::gradient {

using namespace detail;

// Re-indexes per-region results by source, and turns an opacity fade into an opaque fill. Both
// lookups give one entry per source in the order asked, repeats included, and an index past the
// end of a list falls back instead of failing. For a fade, the stop colours are blended with white
// first, then set on the opacity fill's own stops.
std::vector<ScoredFill> fills_for_sources(const std::vector<std::size_t>& sources,
                                          const std::vector<ScoredFill>& fitted, const std::vector<Rgb>& palette,
                                          Rgb fallback) {
  std::vector<ScoredFill> out;
  out.reserve(sources.size());
  for (std::size_t i : sources) {
    if (i < fitted.size()) {
      out.push_back(fitted[i]);
    } else {
      out.push_back({RegionFill::flat(i < palette.size() ? palette[i] : fallback), 0, 3, 0});
    }
  }
  return out;
}

std::vector<std::optional<FadePair>> fades_for_sources(const std::vector<std::size_t>& sources,
                                                       const std::vector<std::optional<FadePair>>& fades) {
  std::vector<std::optional<FadePair>> out;
  out.reserve(sources.size());
  for (std::size_t i : sources) out.push_back(i < fades.size() ? fades[i] : std::nullopt);
  return out;
}

// ---- fades ----

std::vector<Rgb> fade_stop_colours(const std::vector<GradientStop>& o, const std::vector<GradientStop>& c) {
  std::vector<Rgb> out;
  out.reserve(o.size());
  for (std::size_t k = 0; k < o.size(); ++k) {
    // Opacity is read from the first channel alone and clamped to 0..1. At opacity 0.25, a channel
    // of 0.4 becomes 0.1 + 1 - 0.25 = 0.85.
    float a = std::min(std::max(o[k].colour[0], 0.0f), 1.0f);
    // Stops pair up by index; opacity stops past the end of the colour list take its last colour.
    const Rgb& col = k < c.size() ? c[k].colour : c.back().colour;
    Rgb r;
    for (int ch = 0; ch < 3; ++ch) r[ch] = col[ch] * a + 1.0f - a;
    out.push_back(r);
  }
  return out;
}

RegionFill fade_over_white(const FadePair& fade) {
  std::vector<Rgb> cols = fade_stop_colours(native::fill_stop_list(fade.opacity), native::fill_stop_list(fade.colour));
  if (fade.opacity.is_flat()) return RegionFill::flat(cols.front());
  std::vector<GradientStop> mids = fade.opacity.mids();
  // cols[0] belongs to the first stop, so middle stop j takes cols[j + 1].
  for (std::size_t j = 0; j < mids.size(); ++j) mids[j].colour = cols[j + 1];
  return fade.opacity.with_stops(cols.front(), std::move(mids), cols.back());
}

}  // namespace scrivet_trace::gradient
