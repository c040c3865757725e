// Importing an EMF of many clipped shapes and a 256 x 256 bitmap, and a WMF of polygons and text.
#include <benchmark/benchmark.h>

#include "engine/eps/metafile/metafile.hpp"
#include "tests/engine/eps/metafile_builders.hpp"

namespace {

using namespace metafile_test;

// Shapes stand in 40 columns, 20 apart, and 50 rows, 15 apart; k = 85 is column 5 of row 2, at
// (100, 30).
Bytes emf() {
  Emf e(20000, 20000, 999, 999);
  e.rec(39, {1, 0, rgb(200, 40, 40)});
  e.rec(37, {1});
  for (std::uint32_t k = 0; k < 2000; ++k) {
    const std::uint32_t x = k % 40 * 20, y = k / 40 * 15;
    // Record 33 is written at the start of each run of 50 shapes and record 34 at its end. As
    // 2,000 is a multiple of 50, every one has its partner.
    if (k % 50 == 0) e.rec(33, {}).rec(30, {x, y, x + 300, y + 300});
    e.rec(k % 2 ? 42 : 43, {x, y, x + 18, y + 12});
    if (k % 50 == 49) e.rec(34, {0xFFFFFFFF});
  }
  Bytes bmp = info_header(256, 256, 24);
  // Three bytes per pixel make rows of 768 bytes, already a multiple of four, so the bitmap needs
  // no row padding.
  for (int k = 0; k < 256 * 256 * 3; ++k) bmp.push_back(std::uint8_t(k * 7));
  Bytes rec(92, 0);
  // Offsets are given 8 higher than their place in `rec`: put(32) writes at byte 24, and put(96)
  // at byte 88, the last four of the 92.
  auto put = [&](std::size_t at, std::uint32_t v) { set32(rec, at - 8, v); };
  put(32, 256), put(36, 256), put(40, 0x00CC0020), put(84, 100), put(88, 40), put(92, 140), put(96, 256 * 256 * 3);
  rec.insert(rec.end(), bmp.begin(), bmp.end());
  e.raw(76, rec);
  return e.done();
}

Bytes wmf() {
  Wmf w(true, 0, 0, 14400, 14400);
  w.rec(0x02FC, {0, 0x2040, 0x0080, 0}).rec(0x012D, {0});
  for (std::int32_t k = 0; k < 2000; ++k) {
    const std::int32_t x = k % 40 * 300, y = k / 40 * 250;
    w.rec(0x0324, {4, x, y, x + 200, y, x + 200, y + 150, x, y + 150});
    // Text goes in on every 20th polygon, 100 times in all. Characters are packed two to a word,
    // the first in the low byte, and y comes before x here, unlike in the polygon's points.
    if (k % 20 == 0) w.rec(0x0521, {4, 'T' | 'e' << 8, 'x' | 't' << 8, y, x});
  }
  return w.done();
}

void BM_ImportEmf(benchmark::State& state) {
  const Bytes b = emf();
  for (auto _ : state) benchmark::DoNotOptimize(tindrel_eps::import_metafile(b));
}
BENCHMARK(BM_ImportEmf)->Unit(benchmark::kMillisecond);

void BM_ImportWmf(benchmark::State& state) {
  const Bytes b = wmf();
  for (auto _ : state) benchmark::DoNotOptimize(tindrel_eps::import_metafile(b));
}
BENCHMARK(BM_ImportWmf)->Unit(benchmark::kMillisecond);

}  // namespace
