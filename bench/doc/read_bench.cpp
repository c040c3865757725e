// Reading a generated 50 MB document of points and enumerations through the frame.
#include <benchmark/benchmark.h>

#include <string>

#include "common/numbers.hpp"
#include "engine/doc/records.hpp"

namespace {

struct Item {
  tindrel_geom::Point at;
  tindrel_doc::BlendMode blend = tindrel_doc::BlendMode::Normal;
  tindrel_doc::LineJoin join = tindrel_doc::LineJoin::Miter;
};
struct Doc {
  std::vector<Item> items;
};

}  // namespace

// Specialised outside the unnamed namespace, because that does not enclose tindrel_doc, and ahead
// of the read_text<Doc> call that relies on it.
template <>
struct tindrel_doc::json_read::Record<Item> {
  static constexpr const char* name = "Item";
  static constexpr auto fields = std::tuple{req("at", &Item::at), def("blend", &Item::blend), def("join", &Item::join)};
};
template <>
struct tindrel_doc::json_read::Record<Doc> {
  static constexpr const char* name = "Doc";
  static constexpr auto fields = std::tuple{req("items", &Doc::items)};
};

namespace {

// The size is tested before each item, so the text ends just past 50 MiB, and it is built only
// once.
const std::string& document() {
  static const std::string text = [] {
    static const char* blends[] = {"Normal", "Multiply", "Screen", "Luminosity"};
    std::string s = R"({"items":[)";
    for (std::size_t i = 0; s.size() < 50u * 1024 * 1024; ++i) {
      if (i) s += ',';
      // Item 5 gets x = 1.25, y = -7.5 and "Multiply" (5 % 4 = 1). The blend is written as a plain
      // string and the join as an object with one null member, so both spellings are read.
      s += R"({"at":{"x":)" + tl::num::shortest(i * 0.25) + R"(,"y":)" + tl::num::shortest(i * -1.5) +
           R"(},"blend":")" + blends[i % 4] + R"(","join":{"Round":null}})";
    }
    return s + "]}";
  }();
  return text;
}

void BM_Read50MB(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto doc = tindrel_doc::json_read::read_text<Doc>(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Read50MB)->Unit(benchmark::kMillisecond);

}  // namespace
