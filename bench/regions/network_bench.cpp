// The region network's forward pass and its convolution kernel on 1, 2, 4 and 8 threads (range(0)), against
// Eigen's plain matrix product on one. CPU time is that of all threads.
#include <benchmark/benchmark.h>

#include <Eigen/Core>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include "trace-regions/src/dml/runtime.hpp"
#include "bench/common/private_dir.hpp"

namespace dml = trace_regions::dml;

namespace {

std::string weights_file(std::uint32_t c) {
  const auto path = (tl_bench::private_dir() / "trace_regions_bench.qvrm").string();
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(-0.1f, 0.1f);
  const auto n = static_cast<std::uint32_t>(dml::region_value_count(c));
  std::vector<std::uint8_t> b{'Q', 'V', 'R', 'M'};
  auto put = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  put(1), put(c), put(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    float f = u(rng);
    std::uint32_t w;
    std::memcpy(&w, &f, 4);
    put(w);
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return path;
}

int threads(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

void BM_RegionForward1024(benchmark::State& state) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads(state));
  auto rt = dml::create_device({weights_file(32), "", nullptr});
  if (!rt) return state.SkipWithError(rt.error().c_str());
  trace_regions::grid::RgbGrid g;
  g.width = g.height = 1024;
  g.cells.resize(1024 * 1024);
  std::mt19937 rng(2);
  for (auto& c : g.cells)
    for (auto& v : c) v = static_cast<float>(rng() % 256);
  if (auto p = dml::prepare_region_network(**rt, g); !p) return state.SkipWithError(p.error().c_str());
  for (auto _ : state) {
    auto s = dml::score_colour(**rt, {0.2f, 0.5f, 0.7f});
    benchmark::DoNotOptimize(s);
  }
  state.counters["threads"] = threads(state);
}
BENCHMARK(BM_RegionForward1024)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The largest convolution of the network (3C → C at full size, C = 32) on a 256 × 256 image.
constexpr std::uint32_t kIn = 96, kOut = 32, kSide = 256;
constexpr double kFlops = 2.0 * kOut * kIn * 9 * kSide * kSide;

void BM_Conv3x3(benchmark::State& state) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads(state));
  dml::Device d;
  auto op = dml::build_conv(d, 3, kIn, kOut, kSide, kSide, {0, kOut * kIn * 9, 0, kOut},
                            dml::BindingSlot::buffer(0, 0, 0), dml::BindingSlot::buffer(1, 0, 0));
  std::vector<float> x(std::size_t{kIn} * kSide * kSide, 0.5f), f(std::size_t{kOut} * kIn * 9, 0.01f), b(kOut, 0.1f),
      y(std::size_t{kOut} * kSide * kSide);
  dml::BindingTable t;
  t.inputs = {x.data(), nullptr, nullptr};
  t.params = {f.data(), b.data()};
  t.outputs = {y.data()};
  for (auto _ : state) {
    dml::execute_op(*op, t);
    benchmark::DoNotOptimize(y.data());
  }
  state.counters["GFLOP/s"] = benchmark::Counter(kFlops * state.iterations() / 1e9, benchmark::Counter::kIsRate);
  state.counters["threads"] = threads(state);
}
BENCHMARK(BM_Conv3x3)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// Eigen's plain product of the same sizes: [Cout × 9·Cin] · [9·Cin × H·W], one thread.
void BM_EigenProduct(benchmark::State& state) {
  using M = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  M f = M::Constant(kOut, kIn * 9, 0.01f), c = M::Constant(kIn * 9, kSide * kSide, 0.5f), y(kOut, kSide * kSide);
  for (auto _ : state) {
    y.noalias() = f * c;
    benchmark::DoNotOptimize(y.data());
  }
  state.counters["GFLOP/s"] = benchmark::Counter(kFlops * state.iterations() / 1e9, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EigenProduct)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// An Eigen product of one convolution band's size (a quarter band, so all fit in the shared cache) on each of
// range(0) threads at once, each its own: no serial part and no shared data, so its time against one thread
// shows how far the machine, loaded as it is, lets that many threads scale. Read the forward pass's
// scaling against it.
void BM_ProductOnEachThread(benchmark::State& state) {
  using M = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  const int n = threads(state);
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, n);
  struct Work {
    M f = M::Constant(kOut, kIn * 9, 0.01f), c = M::Constant(kIn * 9, 512, 0.5f), y = M(kOut, 512);
  };
  std::vector<Work> work(static_cast<std::size_t>(n));
  for (auto _ : state) {
    tbb::parallel_for(
        tbb::blocked_range<int>(0, n, 1),
        [&](const tbb::blocked_range<int>& r) {
          for (int i = r.begin(); i != r.end(); ++i)
            for (int k = 0; k < 16; ++k) work[static_cast<std::size_t>(i)].y.noalias() = work[static_cast<std::size_t>(i)].f * work[static_cast<std::size_t>(i)].c;
        },
        tbb::simple_partitioner());
    benchmark::DoNotOptimize(work.data());
  }
  state.counters["threads"] = n;
}
BENCHMARK(BM_ProductOnEachThread)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
