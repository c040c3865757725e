// The quality driver's clean-up stages on their own, on the generated 2048 px logo and 512 px photo:
// OKLab plane and palette, pixel labels, despeckle, absorption of thin regions and boundary blends.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/scrivet/images.hpp"
#include "tracer/scrivet-trace/color/palette.hpp"
#include "tracer/scrivet-trace/coverage/colour_regions.hpp"
#include "tracer/scrivet-trace/regions/regions.hpp"

namespace {

using scrivet_trace::color::Rgb;

// Both planes are row-major with w * h entries, so index i is the same pixel in `colour` and
// `alpha`.
struct Picture {
  std::size_t w = 0, h = 0;
  std::vector<Rgb> colour;
  std::vector<float> alpha;
};

// range(0): 0 for the 2048 px logo, 1 for the 512 px photo.
Picture picture(std::int64_t which) {
  Picture p;
  p.w = p.h = which ? 512 : 2048;
  const auto px = which ? bench_images::photo(512) : bench_images::logo(2048);
  // Bytes become floats in 0..1, 255 giving 1.0. The fourth byte is skipped: both generators leave
  // it at 255, which the constant alpha plane below matches.
  for (std::size_t i = 0; i < p.w * p.h; ++i)
    p.colour.push_back({px[i * 4] / 255.0f, px[i * 4 + 1] / 255.0f, px[i * 4 + 2] / 255.0f});
  p.alpha.assign(p.w * p.h, 1.0f);
  return p;
}

// The noise level is two 8-bit steps on the 0..1 scale, the same figure BM_CleanUp hands to its
// last two stages.
scrivet_trace::color::NoiseParams noise(const Picture& p) {
  return {2.0 / 255.0, scrivet_trace::color::log_scale_for(p.w, p.h), 1.0f, 1.5f};
}

void BM_Palette(benchmark::State& state) {
  const Picture p = picture(state.range(0));
  for (auto _ : state) {
    // One OKLab plane feeds both the palette and the labels, so an iteration pays for the
    // conversion once.
    const auto lab = scrivet_trace::color::oklab_plane(p.colour);
    auto pal = scrivet_trace::color::palette_from_oklab(lab, p.w, p.h, 0.035f, 64, noise(p));
    benchmark::DoNotOptimize(scrivet_trace::coverage::label_oklab(lab, pal).data());
  }
}

void BM_CleanUp(benchmark::State& state) {
  const Picture p = picture(state.range(0));
  // Palette and labels are made ahead of the loop, so their cost stays out of the timing.
  const auto pal = scrivet_trace::color::palette_from_candidates(p.colour, p.colour.size(), p.w, p.h, 0.035f, 64,
                                                                 noise(p));
  const auto labels = scrivet_trace::coverage::label_pixels(p.colour, pal);
  for (auto _ : state) {
    // The stages edit the labels in place, each working on what the one before left. A fresh copy
    // keeps later iterations from starting on cleaned labels; its cost is timed too.
    auto l = labels;
    scrivet_trace::regions::despeckle(l, p.w, p.h, 2, true);
    scrivet_trace::regions::absorb_thin_regions(l, p.colour, p.alpha, p.w, p.h, pal, 2.0 / 255.0);
    scrivet_trace::regions::reassign_boundary_pixels(l, p.colour, p.alpha, p.w, p.h, pal, 2.0 / 255.0);
    benchmark::DoNotOptimize(l.data());
  }
}

}  // namespace

BENCHMARK(BM_Palette)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CleanUp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
