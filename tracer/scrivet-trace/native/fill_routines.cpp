/*
 * Takes fills apart into stop lists, puts them back with other colours, and reads opacities from
 * fades and palettes. The stop list and the recolouring share one order, start, interior stops,
 * end, so colours solved per listed stop can be handed straight back.
 */
#include "tracer/scrivet-trace/native/fill_routines.hpp"

#include <algorithm>
#include <cmath>

#include "tracer/scrivet-trace/coverage/fill_summary.hpp"
#include "tracer/scrivet-trace/gradient/checks.hpp"

namespace scrivet_trace::native {

using gradient::GradientStop;
using gradient::RegionFill;
using gradient::Rgb;

std::vector<GradientStop> fill_stop_list(const RegionFill& fill) {
  std::vector<Rgb> cols = fill.colour_list();
  if (fill.is_flat()) return {{0.0, cols.front()}};
  std::vector<GradientStop> out;
  out.push_back({0.0, cols.front()});
  for (const auto& m : fill.mids()) out.push_back(m);
  out.push_back({1.0, cols.back()});
  return out;
}

RegionFill recolour_fill(const RegionFill& fill, const std::vector<Rgb>& colours) {
  if (fill.is_flat()) return RegionFill::flat(colours.at(0));
  std::vector<GradientStop> mids = fill.mids();
  // Interior stop j takes colour j + 1: with two of them, colours 0 to 3 go to start, first,
  // second and end. A list that is too short throws from at().
  for (std::size_t j = 0; j < mids.size(); ++j) mids[j].colour = colours.at(j + 1);
  return fill.with_stops(colours.at(0), std::move(mids), colours.at(mids.size() + 1));
}

float fade_min_opacity(const gradient::FadePair& fade) { return gradient::fill_min_first_channel(fade.opacity); }

std::vector<float> region_opacities(const std::vector<std::optional<gradient::FadePair>>& fades,
                                    const std::vector<std::size_t>& palette_entry,
                                    const std::vector<float>& opacities) {
  // Regions past the end of the shorter list get no entry.
  std::size_t n = std::min(fades.size(), palette_entry.size());
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (fades[i]) {
      out[i] = fade_min_opacity(*fades[i]);
    } else {
      std::size_t e = palette_entry[i];
      // A region without a fade takes its palette entry's opacity, and an entry outside the list
      // counts as opaque.
      out[i] = e < opacities.size() ? opacities[e] : 1.0f;
    }
  }
  return out;
}

bool same_opacity(const color::Palette& palette, std::size_t a, std::size_t b) {
  return std::fabs(palette.alpha_of(a) - palette.alpha_of(b)) < 0.05f;
}

bool label32_is(std::span<const std::uint32_t> labels32, std::uint32_t target, std::size_t i) {
  return gradient::checks::at(labels32, i) == target;
}

}  // namespace scrivet_trace::native
