// Font database: its start with the installed fonts, name keys, face resolution and glyph outlines
// (cached and drawn).
#include <benchmark/benchmark.h>

#include "common/env.hpp"
#include "engine/text/fontdb.hpp"

namespace {
using namespace tindrel_text::fontdb;

// What a process's first look-up of an installed font pays: the catalogue of the system fonts (the
// per-user caches are filled by the first start), then the face of a standard font's clone.
void BM_SystemFontsStart(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto db = FontDatabase::make();
    state.ResumeTiming();
    ensure_system_fonts(*db);
    benchmark::DoNotOptimize(face_data_for_style(*db, "Helvetica", "Regular", std::nullopt));
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SystemFontsStart)->Unit(benchmark::kMicrosecond);

void BM_NormalizeName(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(normalize_name("Source Sans 3 Semibold Italic"));
}
BENCHMARK(BM_NormalizeName);

std::unique_ptr<FontDatabase> builtin_only() {
  tl::env::ScopedOverride dirs("TINDREL_FONT_DIRS", "");
  auto db = FontDatabase::make();
  ensure_system_fonts(*db);
  return db;
}

void BM_ResolveFace(benchmark::State& state) {
  auto db = builtin_only();
  for (auto _ : state) benchmark::DoNotOptimize(resolve_face(*db, "source-sans 3", "Bold Italic"));
}
BENCHMARK(BM_ResolveFace);

void BM_GlyphOutlineCached(benchmark::State& state) {
  auto db = builtin_only();
  FaceRef face = resolve_face(*db, "Source Sans 3", "Regular");
  std::uint32_t g = glyph_for_char(*face, 'g');
  for (auto _ : state) benchmark::DoNotOptimize(glyph_outline(*db, *face, g));
}
BENCHMARK(BM_GlyphOutlineCached);

void BM_GlyphOutlineDrawn(benchmark::State& state) {
  auto db = builtin_only();
  FaceRef face = resolve_face(*db, "Inter", "Regular");
  std::uint32_t g = glyph_for_char(*face, 'g');
  for (auto _ : state) {
    {
      std::lock_guard l(db->outline_cache_mutex);
      db->outline_cache.clear();
    }
    benchmark::DoNotOptimize(glyph_outline(*db, *face, g));
  }
}
BENCHMARK(BM_GlyphOutlineDrawn);

}  // namespace
