// RGB images to CMYK: per pixel through the colour state, the same with one conversion per distinct
// colour on all threads, and Little CMS's cmsDoTransform from sRGB to the generic CMYK output
// profile over the same image as the baseline.
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/color/cms.hpp"
#include "engine/color/pixels.hpp"
#include "engine/color/profiles.hpp"

namespace {

using namespace tindrel_color;

constexpr int kW = 2048, kH = 2048;

// A photograph-like picture: smooth ramps with grain, over a million distinct colours.
const std::vector<std::uint8_t>& photo() {
  static const std::vector<std::uint8_t> px = [] {
    std::vector<std::uint8_t> v(static_cast<std::size_t>(kW) * kH * 3);
    std::uint32_t s = 12345;
    auto grain = [&s] {
      s = s * 1664525u + 1013904223u;
      return static_cast<int>((s >> 24) % 17) - 8;
    };
    auto clamp = [](int x) { return static_cast<std::uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x); };
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        std::uint8_t* p = v.data() + (static_cast<std::size_t>(y) * kW + static_cast<std::size_t>(x)) * 3;
        p[0] = clamp(x / 8 + grain());
        p[1] = clamp(y / 8 + grain());
        p[2] = clamp((x + y) / 16 + grain());
      }
    return v;
  }();
  return px;
}

// Flat artwork: a few hundred colours in blocks.
const std::vector<std::uint8_t>& artwork() {
  static const std::vector<std::uint8_t> px = [] {
    std::vector<std::uint8_t> v(static_cast<std::size_t>(kW) * kH * 3);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        std::uint8_t* p = v.data() + (static_cast<std::size_t>(y) * kW + static_cast<std::size_t>(x)) * 3;
        p[0] = static_cast<std::uint8_t>((x / 128) * 16);
        p[1] = static_cast<std::uint8_t>((y / 128) * 16);
        p[2] = static_cast<std::uint8_t>(((x + y) / 512) * 40);
      }
    return v;
  }();
  return px;
}

void per_pixel(benchmark::State& st, const std::vector<std::uint8_t>& img) {
  auto state = cms::current();
  // A quarter-megapixel slice: the whole picture would take minutes.
  const std::size_t n = 256 * 1024;
  std::vector<Cmyk4> out(n);
  for (auto _ : st) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* p = img.data() + i * 3;
      out[i] = cms::color_to_cmyk(*state, Color::rgb(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f), state->settings.intent);
    }
    benchmark::DoNotOptimize(out.data());
  }
  st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * n));
}

void memo_threads(benchmark::State& st, const std::vector<std::uint8_t>& img) {
  auto state = cms::current();
  for (auto _ : st) benchmark::DoNotOptimize(cms::rgb8_to_cmyk(*state, img, 3, state->settings.intent).data());
  st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations()) * kW * kH);
}

void grid_threads(benchmark::State& st, const std::vector<std::uint8_t>& img) {
  auto state = cms::current();
  std::vector<Cmyk4> out;
  for (auto _ : st) {
    out = cms::rgb8_to_cmyk_grid(*state, img, 3, state->settings.intent);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations()) * kW * kH);
  // Largest difference from the exact conversion over a sample of pixels.
  double worst = 0.0, sum = 0.0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < out.size(); i += 997, ++count) {
    const std::uint8_t* p = img.data() + i * 3;
    const Cmyk4 e = cms::color_to_cmyk(*state, Color::rgb(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f), state->settings.intent);
    double here = 0.0;
    for (int k = 0; k < 4; ++k) here = std::max(here, double(std::abs(e[std::size_t(k)] - out[i][std::size_t(k)])));
    worst = std::max(worst, here);
    sum += here;
  }
  st.counters["max_ink_error"] = worst;
  st.counters["mean_ink_error"] = sum / double(count);
}

void lcms(benchmark::State& st, const std::vector<std::uint8_t>& img) {
  auto icc = cms::output_intent_profile(cms::kGenericCmykName).value();
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE cmyk = cmsOpenProfileFromMem(icc->data(), static_cast<cmsUInt32Number>(icc->size()));
  cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_RGB_8, cmyk, TYPE_CMYK_8, INTENT_RELATIVE_COLORIMETRIC,
                                       cmsFLAGS_BLACKPOINTCOMPENSATION);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(kW) * kH * 4);
  for (auto _ : st) {
    cmsDoTransform(t, img.data(), out.data(), static_cast<cmsUInt32Number>(kW * kH));
    benchmark::DoNotOptimize(out.data());
  }
  cmsDeleteTransform(t);
  cmsCloseProfile(cmyk);
  cmsCloseProfile(srgb);
  st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations()) * kW * kH);
}

BENCHMARK_CAPTURE(per_pixel, photo, photo())->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(memo_threads, photo, photo())->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(memo_threads, artwork, artwork())->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(grid_threads, photo, photo())->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(lcms, photo, photo())->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
