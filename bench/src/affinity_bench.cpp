// An Affinity document of five large pixel layers (four 3507 x 2480, one 7092 x 5445, about 73
// megapixels, like a real poster document) into PDF: wall time, and the CPU of every thread. The
// layers are opaque, as photographs are; a second document gives every layer an alpha of its own.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <string>
#include <vector>

#include "bench/common/cpu_time.hpp"
#include "src/foreign/affinity.hpp"
#include "src/foreign/convert.hpp"
#include "tests/engine/affinity/writer.hpp"

namespace {

using namespace af_test;

struct Writer {
  std::uint32_t next_id = 100000;
  std::vector<Record> records;
  std::vector<Bytes> packed;  // zlib forms of the distinct tiles
  std::vector<std::uint32_t> crcs;
  bool opaque = true;  // alpha tiles all 255
  Bytes solid;         // zlib form of a tile of 255
  std::uint32_t solid_crc = 0;

  // An identified object's payload: its class and fields.
  Enc object(const char (&klass)[5], const Enc& fields) {
    Enc e;
    e.u8(1).u32(next_id++).u8(1).tag(klass).raw(fields.b).end();
    return e;
  }

  // A bitmap of `w` x `h` RGBA pixels in tiles of 256 x 256 bytes per channel, zlib-coded entries.
  Enc bitmap(std::uint32_t w, std::uint32_t h, int layer) {
    const std::uint32_t across = (w + 255) / 256, down = (h + 255) / 256;
    Enc f;
    f.field(7, "BmpW").u32(w).field(7, "BmpH").u32(h).field(42, "Frmt").u16(0).u16(0);
    static constexpr char sta[4][5] = {"Sta1", "Sta2", "Sta3", "Sta4"};
    static constexpr char idx[4][5] = {"Idx1", "Idx2", "Idx3", "Idx4"};
    for (int c = 0; c < 4; ++c) {
      f.u8(0x80 | 1).u32(af::fourcc(sta[c])).u32(across * down);
      for (std::uint32_t k = 0; k < across * down; ++k) f.u8(4);
      f.u8(0x80 | 49).u32(af::fourcc(idx[c])).u32(across * down);
      for (std::uint32_t k = 0; k < across * down; ++k) {
        const std::string name = "d/" + std::to_string(layer) + "-" + std::to_string(c) + "-" + std::to_string(k);
        const std::size_t which = (k * 7 + std::size_t(c)) % packed.size();
        if (c == 3 && opaque)
          records.push_back({std::uint32_t(records.size() + 2), 0, name, solid, 65536, solid_crc, 1});
        else
          records.push_back({std::uint32_t(records.size() + 2), 0, name, packed[which], 65536, crcs[which], 1});
        Enc tile;
        tile.field(43, "Data").text(name);
        f.raw(object("Tile", tile).b);
      }
    }
    return f;
  }
};

Bytes zlib_of(const Bytes& tile) {
  uLongf n = compressBound(tile.size());
  Bytes z(n);
  compress2(z.data(), &n, tile.data(), tile.size(), 6);
  z.resize(n);
  return z;
}

Bytes poster(bool opaque) {
  Writer w;
  w.opaque = opaque;
  const Bytes full(65536, 255);
  w.solid = zlib_of(full);
  w.solid_crc = crc(full);
  // Tiles like a photograph's: smooth ramps with a little grain.
  for (int t = 0; t < 16; ++t) {
    Bytes tile(65536);
    std::uint32_t seed = 12345u + std::uint32_t(t);
    for (std::size_t i = 0; i < tile.size(); ++i) {
      seed = seed * 1103515245u + 12345u;
      tile[i] = std::uint8_t((i % 256) / 2 + (i / 256) / 4 + t * 5 + ((seed >> 16) & 7));
    }
    w.packed.push_back(zlib_of(tile));
    w.crcs.push_back(crc(tile));
  }
  Enc spread = rect4("SprB", 0, 0, 7092, 5445);
  const std::pair<std::uint32_t, std::uint32_t> sizes[5] = {{3507, 2480}, {3507, 2480}, {3507, 2480}, {3507, 2480}, {7092, 5445}};
  std::vector<Enc> layers;
  for (int i = 0; i < 5; ++i) {
    Enc layer;
    layer.field(49, "Bitm").raw(w.object("DyBm", w.bitmap(sizes[i].first, sizes[i].second, i)).b);
    layers.push_back(std::move(layer));
  }
  spread.field(0x80 | 49, "Chld").u32(5);
  for (const auto& l : layers) spread.raw(w.object("Rstr", l).b);
  Enc doc;
  doc.field(0x80 | 49, "Chld").u32(1).raw(w.object("Sprd", spread).b);
  Enc root;
  root.field(50, "DocR").raw(embedded("Doc ", doc).b);
  w.records.insert(w.records.begin(), stored(1, "doc.dat", stream(root)));
  return build({Table{"#FT3", 1, w.records, 0}});
}

// Wall time, the CPU of every thread, and the size of the PDF.
void convert(benchmark::State& state, const Bytes& file) {
  const double cpu0 = tl_bench::process_cpu_seconds();
  std::size_t size = 0;
  for (auto _ : state) {
    auto pdf = app_lib::foreign::convert_to_pdf(file, "affinity");
    if (!pdf) {
      state.SkipWithError(pdf.error().c_str());
      return;
    }
    size = pdf->size();
    benchmark::DoNotOptimize(pdf->data());
  }
  state.counters["cpu_ms"] = benchmark::Counter((tl_bench::process_cpu_seconds() - cpu0) * 1e3 / double(state.iterations()));
  state.counters["pdf_mb"] = benchmark::Counter(double(size) / 1e6);
}

void BM_AffinityPixelPoster(benchmark::State& state) {
  static const Bytes file = poster(true);
  convert(state, file);
}
BENCHMARK(BM_AffinityPixelPoster)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_AffinityPixelPosterWithAlpha(benchmark::State& state) {
  static const Bytes file = poster(false);
  convert(state, file);
}
BENCHMARK(BM_AffinityPixelPosterWithAlpha)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The document alone, without its PDF export.
void assemble(benchmark::State& state, const Bytes& file) {
  const double cpu0 = tl_bench::process_cpu_seconds();
  for (auto _ : state) benchmark::DoNotOptimize(app_lib::foreign::assemble_affinity(file));
  state.counters["cpu_ms"] = benchmark::Counter((tl_bench::process_cpu_seconds() - cpu0) * 1e3 / double(state.iterations()));
}

void BM_AffinityPixelPosterAssembly(benchmark::State& state) {
  static const Bytes file = poster(true);
  assemble(state, file);
}
BENCHMARK(BM_AffinityPixelPosterAssembly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_AffinityPixelPosterWithAlphaAssembly(benchmark::State& state) {
  static const Bytes file = poster(false);
  assemble(state, file);
}
BENCHMARK(BM_AffinityPixelPosterWithAlphaAssembly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
