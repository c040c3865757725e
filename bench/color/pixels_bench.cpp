// RGB images to CMYK: per pixel through the colour state, the same with one conversion per distinct
// colour on 1 to 8 threads, and Little CMS's cmsDoTransform from sRGB to the generic CMYK output
// profile over the same image as the baseline. CPU time is that of all threads. The round-trip
// benchmark compares the separation with the damped solve it replaced over a dense sRGB sample.
#include <benchmark/benchmark.h>
#include <lcms2.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "engine/color/cms.hpp"
#include "engine/color/pixels.hpp"
#include "engine/color/profiles.hpp"
#include "engine/color/solve_kernel.hpp"
#include "damped_separation.hpp"

namespace {

using namespace tindrel_color;
namespace generic = tindrel_color::cms::generic;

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

// range(0): 1 for the separation as built, 0 for the damped solve it replaced.
void per_pixel(benchmark::State& st, const std::vector<std::uint8_t>& img) {
  auto state = cms::current();
  const auto& m = *state->cmyk.generic;
  const bool current = st.range(0) == 1;
  // A slice: the damped solve would take minutes over the whole picture.
  const std::size_t n = 64 * 1024;
  std::vector<Cmyk4> out(n);
  for (auto _ : st) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* p = img.data() + i * 3;
      if (current) {
        out[i] = cms::color_to_cmyk(*state, Color::rgb(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f), state->settings.intent);
      } else {
        const Lab3 lab = generic::gamut_map(m, srgb_to_lab(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f),
                                            static_cast<int>(state->settings.intent), state->settings.bpc);
        out[i] = bench_reference::lab_to_cmyk_damped(m, lab);
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * n));
}

// Little CMS's sRGB to generic CMYK transform, as the baseline below uses it.
struct LcmsTransform {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE cmyk = nullptr;
  cmsHTRANSFORM t = nullptr;
  LcmsTransform() {
    auto icc = cms::output_intent_profile(cms::kGenericCmykName).value();
    cmyk = cmsOpenProfileFromMem(icc->data(), static_cast<cmsUInt32Number>(icc->size()));
    t = cmsCreateTransform(srgb, TYPE_RGB_8, cmyk, TYPE_CMYK_8, INTENT_RELATIVE_COLORIMETRIC,
                           cmsFLAGS_BLACKPOINTCOMPENSATION);
  }
  ~LcmsTransform() {
    cmsDeleteTransform(t);
    cmsCloseProfile(cmyk);
    cmsCloseProfile(srgb);
  }
};

// range(0): threads. vs_lcms: this conversion's speed over Little CMS's on one thread, timed over
// the same picture within the same run (on a shared machine the load moves between runs).
void memo_threads(benchmark::State& st, const std::vector<std::uint8_t>& img) {
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(st.range(0)));
  auto state = cms::current();
  (void)cms::rgb8_to_cmyk(*state, std::span(img).first(3), 3, state->settings.intent);  // start grid built
  std::vector<Cmyk4> out(img.size() / 3);  // kept between calls, as Little CMS's output below
  double ours = 0.0;
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    cms::rgb8_to_cmyk(*state, img, 3, state->settings.intent, out);
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(out.data());
  }
  st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations()) * kW * kH);
  const LcmsTransform lcms;
  std::vector<std::uint8_t> lout(static_cast<std::size_t>(kW) * kH * 4);
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    cmsDoTransform(lcms.t, img.data(), lout.data(), static_cast<cmsUInt32Number>(kW * kH));
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  benchmark::DoNotOptimize(lout.data());
  st.counters["vs_lcms"] = best / (ours / static_cast<double>(st.iterations()));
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
  const LcmsTransform lcms;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(kW) * kH * 4);
  for (auto _ : st) {
    cmsDoTransform(lcms.t, img.data(), out.data(), static_cast<cmsUInt32Number>(kW * kH));
    benchmark::DoNotOptimize(out.data());
  }
  st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations()) * kW * kH);
}

// Round trip over every fifth sRGB level (140,608 colours), relative colorimetric with black point
// compensation as the process state has it: Lab distance between the target and the model's Lab
// of the separated inks, for the separation as built (gn_) and the damped solve (damped_); and for
// single solves at K = 0, 0.3, 0.5 and 0.8 from the same starts, how often each came closer.
void separation_round_trip(benchmark::State& st) {
  auto state = cms::current();
  const auto& m = *state->cmyk.generic;
  std::vector<Lab3> targets;
  for (int r = 0; r < 256; r += 5)
    for (int g = 0; g < 256; g += 5)
      for (int b = 0; b < 256; b += 5)
        targets.push_back(generic::gamut_map(m, srgb_to_lab(float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f),
                                             static_cast<int>(state->settings.intent), state->settings.bpc));
  auto dist = [](const Lab3& x, const Lab3& y) {
    return std::sqrt(double(x[0] - y[0]) * double(x[0] - y[0]) + double(x[1] - y[1]) * double(x[1] - y[1]) +
                     double(x[2] - y[2]) * double(x[2] - y[2]));
  };
  for (auto _ : st) {
    double sum_gn = 0, sum_d = 0, max_gn = 0, max_d = 0, ink = 0, near_gn = 0, near_d = 0;
    double near = 0, worse = 0, better = 0, solve_worse = 0, solve_better = 0, solves = 0, over_limit = 0;
    for (const Lab3& t : targets) {
      const Cmyk4 a = generic::lab_to_cmyk(m, t), b = bench_reference::lab_to_cmyk_damped(m, t);
      const double da = dist(generic::cmyk_to_lab(m, a[0], a[1], a[2], a[3]), t);
      const double db = dist(generic::cmyk_to_lab(m, b[0], b[1], b[2], b[3]), t);
      sum_gn += da, sum_d += db, max_gn = std::max(max_gn, da), max_d = std::max(max_d, db);
      if (da < 1.0 || db < 1.0) near += 1, near_gn += da, near_d += db;
      worse += da > db + 0.01, better += da < db - 0.01;
      over_limit += a[0] + a[1] + a[2] + a[3] > 3.0f + 1e-4f;
      for (std::size_t k = 0; k < 4; ++k) ink = std::max(ink, double(std::fabs(a[k] - b[k])));
      const Rgb3 rgb = lab_to_srgb(t[0], t[1], t[2]);
      const std::array<float, 3> start{std::clamp(1 - rgb[0], 0.0f, 1.0f), std::clamp(1 - rgb[1], 0.0f, 1.0f),
                                       std::clamp(1 - rgb[2], 0.0f, 1.0f)};
      for (float k : {0.0f, 0.3f, 0.5f, 0.8f}) {
        const auto x = generic::solve_cmy(m, t, k, start), y = bench_reference::solve_cmy_damped(m, t, k, start);
        const double dx = dist(generic::cmyk_to_lab(m, x[0], x[1], x[2], k), t);
        const double dy = dist(generic::cmyk_to_lab(m, y[0], y[1], y[2], k), t);
        solves += 1, solve_worse += dx > dy + 0.01, solve_better += dx < dy - 0.01;
      }
    }
    const double n = double(targets.size());
    st.counters["gn_mean_dE"] = sum_gn / n;
    st.counters["damped_mean_dE"] = sum_d / n;
    st.counters["gn_max_dE"] = max_gn;
    st.counters["damped_max_dE"] = max_d;
    st.counters["near_gamut"] = near;
    st.counters["gn_near_mean_dE"] = near_gn / near;
    st.counters["damped_near_mean_dE"] = near_d / near;
    st.counters["gn_worse_by_0.01"] = worse;
    st.counters["gn_better_by_0.01"] = better;
    st.counters["max_ink_difference"] = ink;
    st.counters["gn_over_ink_limit"] = over_limit;
    st.counters["solves"] = solves;
    st.counters["solve_gn_worse_by_0.01"] = solve_worse;
    st.counters["solve_gn_better_by_0.01"] = solve_better;
  }
}

// The separation alone of the photo's distinct colours (gamut-mapped as the process state maps
// them) on this thread: one colour at a time against the lanes fed 360 colours at a time, timed
// alternately within each iteration (the machine's load moves between runs). Counters are colours
// per second of the best of each and their ratio; then the same for the solves alone.
void separation_lanes_vs_one(benchmark::State& st) {
  auto state = cms::current();
  const auto& m = *state->cmyk.generic;
  const auto& img = photo();
  std::vector<bool> seen(1u << 24);
  std::vector<Lab3> labs;
  for (std::size_t i = 0; i < img.size(); i += 3) {
    const std::uint32_t c = (std::uint32_t{img[i]} << 16) | (std::uint32_t{img[i + 1]} << 8) | img[i + 2];
    if (seen[c]) continue;
    seen[c] = true;
    labs.push_back(generic::gamut_map(m, srgb_to_lab(img[i] / 255.0f, img[i + 1] / 255.0f, img[i + 2] / 255.0f),
                                      static_cast<int>(state->settings.intent), state->settings.bpc));
  }
  (void)generic::lab_to_cmyk(m, labs[0]);  // start grid built
  const std::size_t n = std::min<std::size_t>(labs.size(), 200000);
  std::vector<Cmyk4> a(n), b(n);
  double best_one = 1e30, best_lanes = 1e30;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < n; ++i) a[i] = generic::lab_to_cmyk(m, labs[i]);
    best_one = std::min(best_one, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < n; i += 360) {
      const std::size_t len = std::min<std::size_t>(360, n - i);
      generic::lab_to_cmyk_many(m, std::span(labs).subspan(i, len), std::span(b).subspan(i, len));
    }
    best_lanes = std::min(best_lanes, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(b.data());
  }
  // The solve alone: the same colours' solves without black and at K = 0.5 from the inverted sRGB.
  std::vector<generic::SolveJob> jobs;
  for (std::size_t i = 0; i < n; i += 4) {
    const Rgb3 rgb = lab_to_srgb(labs[i][0], labs[i][1], labs[i][2]);
    const std::array<float, 3> start{std::clamp(1 - rgb[0], 0.0f, 1.0f), std::clamp(1 - rgb[1], 0.0f, 1.0f),
                                     std::clamp(1 - rgb[2], 0.0f, 1.0f)};
    jobs.push_back({labs[i], 0.0f, start});
    jobs.push_back({labs[i], 0.5f, start});
  }
  std::vector<std::array<float, 3>> sa(jobs.size()), sb(jobs.size());
  double solve_one = 1e30, solve_lanes = 1e30;
  for (int rep = 0; rep < 4; ++rep) {
    auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < jobs.size(); ++i) sa[i] = generic::solve_cmy(m, jobs[i].target, jobs[i].k, jobs[i].start);
    solve_one = std::min(solve_one, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < jobs.size(); i += 360) {
      const std::size_t len = std::min<std::size_t>(360, jobs.size() - i);
      generic::solve_cmy_lanes(m, std::span(jobs).subspan(i, len), std::span(sb).subspan(i, len));
    }
    solve_lanes = std::min(solve_lanes, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  st.counters["solve_lanes_over_one"] = solve_one / solve_lanes;
  st.counters["solves_identical"] = std::memcmp(sa.data(), sb.data(), sa.size() * sizeof sa[0]) == 0;
  st.counters["one_colours_per_s"] = double(n) / best_one;
  st.counters["lanes_colours_per_s"] = double(n) / best_lanes;
  st.counters["lanes_over_one"] = best_one / best_lanes;
  st.counters["identical"] = std::memcmp(a.data(), b.data(), n * sizeof(Cmyk4)) == 0;
}

// Every sRGB colour under every intent, with and without black point compensation: the lane
// separation (both instruction-set twins) against the one-colour separation, bit for bit, and the
// one-colour separation against the damped separation written apart in damped_separation.hpp
// (that one only when range(0) > 1: every range(0)-th colour, the whole cube would take too long). Counters: colours compared and how many differed.
void lanes_identity_all_srgb(benchmark::State& st) {
  const auto& m = *generic::model();
  const std::uint32_t stride = static_cast<std::uint32_t>(st.range(0));
  double compared = 0, differ_best = 0, differ_portable = 0, differ_reference = 0;
  for (auto _ : st) {
    for (int intent = 0; intent < 4; ++intent)
      for (bool bpc : {false, true}) {
        std::atomic<std::uint64_t> bad_best{0}, bad_portable{0}, bad_reference{0}, count{0};
        tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, 1u << 24, 4096), [&](const auto& r) {
          std::vector<Lab3> labs;
          for (std::uint32_t c = r.begin(); c != r.end(); ++c)
            if (c % stride == 0)
              labs.push_back(generic::gamut_map(m, srgb_to_lab(float(c >> 16) / 255.0f, float((c >> 8) & 255) / 255.0f,
                                                               float(c & 255) / 255.0f),
                                                intent, bpc));
          std::vector<Cmyk4> best(labs.size()), portable(labs.size());
          generic::lab_to_cmyk_many(m, labs, best, false);
          generic::lab_to_cmyk_many(m, labs, portable, true);
          std::uint64_t nb = 0, np = 0, nr = 0;
          for (std::size_t i = 0; i < labs.size(); ++i) {
            const Cmyk4 want = generic::lab_to_cmyk(m, labs[i]);
            nb += std::memcmp(&best[i], &want, sizeof want) != 0;
            np += std::memcmp(&portable[i], &want, sizeof want) != 0;
            if (stride > 1) {
              const Cmyk4 ref = bench_reference::lab_to_cmyk_damped(m, labs[i]);
              nr += std::memcmp(&ref, &want, sizeof want) != 0;
            }
          }
          bad_best += nb;
          bad_portable += np;
          bad_reference += nr;
          count += labs.size();
        });
        compared += double(count.load());
        differ_best += double(bad_best.load());
        differ_portable += double(bad_portable.load());
        differ_reference += double(bad_reference.load());
      }
  }
  st.counters["colours_compared"] = compared;
  st.counters["differ_avx2_or_best"] = differ_best;
  st.counters["differ_portable"] = differ_portable;
  st.counters["differ_reference"] = differ_reference;
}

// The separation's inlined cube root, one float, four to a vector (the baseline build) and eight
// (the AVX2 build, where it runs), against the C library's for every positive normal float below
// 2^100. Counters: floats compared, differing.
void cube_root_identity(benchmark::State& st) {
  namespace sk = generic::solve_kernel;
  const bool avx2 = sk::has_avx2();
  double compared = 0, differ_one = 0, differ_vector = 0, differ_avx2 = 0;
  for (auto _ : st) {
    std::atomic<std::uint64_t> bad_one{0}, bad_vector{0}, bad_avx2{0};
    constexpr std::uint32_t lo = 0x00800000u, hi = 0x71800000u;  // 2^-126 .. 2^100
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, (hi - lo) / 8, 1u << 15), [&](const auto& r) {
      std::uint64_t n1 = 0, nv = 0, n8 = 0;
      for (std::uint32_t q = r.begin(); q != r.end(); ++q) {
        float in[8], out[8], out8[8] = {};
        for (std::uint32_t i = 0; i < 8; ++i) {
          const std::uint32_t b = lo + 8 * q + i;
          std::memcpy(&in[i], &b, sizeof b);
        }
        for (int h = 0; h < 2; ++h) {
          sk::F4 v;
          std::memcpy(&v, in + 4 * h, sizeof v);
          v = sk::cube_root4(v);
          std::memcpy(out + 4 * h, &v, sizeof v);
        }
#if defined(__x86_64__)
        if (avx2) {
          sk::F8 v8, r8;
          std::memcpy(&v8, in, sizeof v8);
          sk::cube_root8_avx2(v8, r8);
          std::memcpy(out8, &r8, sizeof r8);
        }
#endif
        for (int i = 0; i < 8; ++i) {
          const float want = std::cbrt(in[i]), one = generic::solve_model::cube_root(in[i]);
          n1 += std::memcmp(&one, &want, sizeof want) != 0;
          nv += std::memcmp(&out[i], &want, sizeof want) != 0;
          n8 += avx2 && std::memcmp(&out8[i], &want, sizeof want) != 0;
        }
      }
      bad_one += n1;
      bad_vector += nv;
      bad_avx2 += n8;
    });
    compared += double(hi - lo);
    differ_one += double(bad_one.load());
    differ_vector += double(bad_vector.load());
    differ_avx2 += double(bad_avx2.load());
  }
  st.counters["floats_compared"] = compared;
  st.counters["differ_one"] = differ_one;
  st.counters["differ_vector"] = differ_vector;
  st.counters["avx2_checked"] = avx2;
  st.counters["differ_avx2"] = differ_avx2;
}

BENCHMARK_CAPTURE(per_pixel, photo, photo())->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(memo_threads, photo, photo())->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(memo_threads, artwork, artwork())->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(grid_threads, photo, photo())->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(lcms, photo, photo())->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(separation_round_trip)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(separation_lanes_vs_one)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(cube_root_identity)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(lanes_identity_all_srgb)->Arg(1)->Arg(97)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
