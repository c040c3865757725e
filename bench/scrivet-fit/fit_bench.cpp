// Fitting 1,000 noisy boundary rings of 500 points, on one thread and on all threads; both runs must
// give identical fits. And one long soft boundary on its own (a blurred blob's edge, the kind of ring
// the edge fits of a photo wait for), on one thread and on all.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <random>

#include "tracer/scrivet-fit/multimodel.hpp"

namespace {

std::vector<scrivet_fit::SigmaPoints> make_rings() {
  std::vector<scrivet_fit::SigmaPoints> rings;
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 0.3);
  for (int r = 0; r < 1000; ++r) {
    std::vector<scrivet_fit::Point> p;
    const double a = 40 + r % 17, b = 25 + r % 11;
    for (int i = 0; i < 500; ++i) {
      const double t = 2 * std::numbers::pi * i / 500.0;
      const double bump = (i / 60) % 2 ? 1.0 : 1.15;  // corners where the radius jumps
      p.push_back({a * bump * std::cos(t) + noise(rng), b * bump * std::sin(t) + noise(rng)});
    }
    rings.push_back(scrivet_fit::make_sigma_points(std::move(p), std::vector<double>(500, 0.3), true));
  }
  return rings;
}

std::vector<scrivet_fit::MultimodelFit> fit_all(const std::vector<scrivet_fit::SigmaPoints>& rings) {
  std::vector<scrivet_fit::MultimodelFit> out(rings.size());
  tbb::parallel_for(std::size_t{0}, rings.size(), [&](std::size_t k) {
    out[k] = scrivet_fit::multimodel::fit(rings[k], scrivet_fit::FitParams{1.0, 1.0}, scrivet_fit::multimodel::kNoSpanCap);
  });
  return out;
}

void BM_FitRings(benchmark::State& state) {
  static const auto rings = make_rings();
  static std::vector<scrivet_fit::MultimodelFit> reference;
  const int threads = state.range(0) == 0 ? tbb::this_task_arena::max_concurrency() : static_cast<int>(state.range(0));
  tbb::global_control gc(tbb::global_control::max_allowed_parallelism, threads);
  for (auto _ : state) {
    auto fits = fit_all(rings);
    if (reference.empty()) {
      reference = fits;
    } else {
      for (std::size_t k = 0; k < fits.size(); ++k) {
        if (fits[k].path != reference[k].path || fits[k].breaks != reference[k].breaks || fits[k].cost != reference[k].cost) {
          state.SkipWithError("fits differ between thread counts");
          return;
        }
      }
    }
    benchmark::DoNotOptimize(fits);
  }
}

// n points about a pixel apart round a three-lobed outline, jittered by a fixed sequence.
scrivet_fit::SigmaPoints soft_ring(std::size_t n) {
  std::vector<scrivet_fit::Point> pts;
  const double r = static_cast<double>(n) / (2.0 * std::numbers::pi);
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  for (std::size_t k = 0; k < n; ++k) {
    const double a = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
    const double rr = r * (1.0 + 0.15 * std::sin(3.0 * a)) + jitter(rng);
    pts.push_back({256.0 + rr * std::cos(a), 256.0 + rr * std::sin(a)});
  }
  return scrivet_fit::make_sigma_points(std::move(pts), std::vector<double>(n, 0.6), true);
}

// range(0): points; range(1): threads (0 for all).
void BM_FitSoftRing(benchmark::State& state) {
  const auto ring = soft_ring(static_cast<std::size_t>(state.range(0)));
  const scrivet_fit::FitParams params{2.0, std::log(5120.0)};
  tbb::task_arena arena(state.range(1) > 0 ? static_cast<int>(state.range(1)) : tbb::task_arena::automatic);
  for (auto _ : state)
    arena.execute([&] { benchmark::DoNotOptimize(scrivet_fit::multimodel::fit_path(ring, params).segments.size()); });
}

}  // namespace

BENCHMARK(BM_FitSoftRing)->Args({500, 1})->Args({850, 1})->Args({850, 0})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FitRings)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);
