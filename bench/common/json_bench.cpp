/*
 * Times the JSON library's parse and write on text built in memory, so no file access enters the
 * figures. One helper writes a document of repeated nodes. The parse benchmark reads that text in
 * its loop, while the write benchmark parses it once beforehand so that only writing is timed. The
 * last benchmark joins its own text by hand and has the benchmark library fit a growth curve to
 * its two sizes.
 */
#include <benchmark/benchmark.h>

#include "common/json.hpp"

namespace {

std::string sample_document(int nodes) {
  tl::json::Value children = tl::json::Value::array();
  for (int i = 0; i < nodes; ++i)
    children.push(tl::json::Value::object({{"id", i},
                                           {"type", "path"},
                                           {"opacity", 0.75},
                                           {"points", tl::json::Value::array({1.5, 2.25, 3.125, 4.0625})}}));
  return tl::json::write(tl::json::Value::object({{"version", 1}, {"children", children}}));
}

void BM_Parse(benchmark::State& state) {
  const std::string text = sample_document(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(tl::json::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse)->Arg(100)->Arg(10000);

void BM_Write(benchmark::State& state) {
  auto doc = tl::json::parse(sample_document(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(tl::json::write(*doc));
}
BENCHMARK(BM_Write)->Arg(100)->Arg(10000);

// One flat object of n keys: parsing stays linear in n.
void BM_ParseWideObject(benchmark::State& state) {
  std::string text = "{";
  // The comma goes in front of each key but the first: i = 0 adds "k0":0 and i = 1 adds ,"k1":1.
  // No key repeats.
  for (int64_t i = 0; i < state.range(0); ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  text += "}";
  for (auto _ : state) benchmark::DoNotOptimize(tl::json::parse(text));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseWideObject)->Arg(10000)->Arg(80000)->Complexity();

}  // namespace
