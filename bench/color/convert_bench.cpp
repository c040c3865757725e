// RGB to CMYK through a colour state: a 4-megapixel image in a working RGB space other than sRGB, so
// every pixel runs the record's engine transform (built once, on the first pixel) and then the
// generic model's separation.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/color/cms.hpp"
#include "engine/color/profiles.hpp"

namespace {

using namespace tindrel_color;

std::vector<Rgb3> test_image(int w, int h) {
  std::vector<Rgb3> px;
  px.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      px.push_back({static_cast<float>(x) / static_cast<float>(w - 1), static_cast<float>(y) / static_cast<float>(h - 1),
                    static_cast<float>((x + y) % 256) / 255.0f});
  return px;
}

void BM_ImageRgbToCmyk(benchmark::State& st) {
  cms::ColorSettings s = cms::default_settings();
  s.rgb = "Display P3";
  auto state = cms::state_for_settings(s).value();
  const auto image = test_image(2048, 2048);
  std::vector<Cmyk4> out(image.size());
  for (auto _ : st) {
    for (std::size_t i = 0; i < image.size(); ++i) {
      const auto& p = image[i];
      out[i] = cms::color_to_cmyk(*state, Color::rgb(p[0], p[1], p[2]), state->settings.intent);
    }
    benchmark::DoNotOptimize(out.data());
  }
  st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(image.size()));
}
BENCHMARK(BM_ImageRgbToCmyk)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SingleColourThroughProcessState(benchmark::State& st) {
  auto state = cms::current();
  float v = 0.0f;
  for (auto _ : st) {
    v += 1.0f / 4096.0f;
    if (v > 1.0f) v = 0.0f;
    benchmark::DoNotOptimize(cms::color_to_cmyk(*state, Color::rgb(v, 0.5f, 0.25f), state->settings.intent));
  }
}
BENCHMARK(BM_SingleColourThroughProcessState);

}  // namespace
