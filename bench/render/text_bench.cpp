// A text-heavy letter page (66 lines of 10-point text, about 6,000 glyphs) at 150 dpi: laid out and
// drawn by a fresh renderer each time, drawn from the renderer's text cache (on all threads and on
// the calling thread only), and the layout into glyph geometry alone.
#include <benchmark/benchmark.h>

#include "engine/doc/document.hpp"
#include "engine/render/render.hpp"
#include "engine/render/text.hpp"
#include "engine/text/fontdb.hpp"
#include "engine/text/layout/layout.hpp"

namespace {

using namespace tindrel_doc;

constexpr double kPageW = 612, kPageH = 792, kScale = 150.0 / 72.0;

const Document& text_page() {
  static const Document d = [] {
    Document doc = Document::make(kPageW, kPageH);
    Children kids;
    const std::string words[] = {"typeset", "glyph", "outline", "render", "kerning", "baseline", "paragraph",
                                 "Quixotic", "waltz", "nymph", "jackdaws", "vex", "sphinx", "of", "the", "and"};
    std::uint32_t r = 11;
    for (int line = 0; line < 66; ++line) {
      std::string s;
      while (s.size() < 88) {
        r = r * 1664525u + 1013904223u;
        s += words[(r >> 12) % 16];
        s += ' ';
      }
      CharStyle st;
      st.size = 10;
      if (line % 11 == 0) st.font_style = "Bold";
      TextObject t = text::new_point_text(36, 40 + line * 11.4, s, st);
      kids.push_back(NodeRef::make(Node::make(100 + line, node::kind::Type{Box<TextObject>(std::move(t))})));
    }
    std::get<node::kind::Layer>(doc.layers.front().make_mut().kind).children = std::move(kids);
    return doc;
  }();
  return d;
}

std::size_t glyph_count() {
  std::size_t n = 0;
  for (const auto& c : std::get<node::kind::Layer>(text_page().layers.front()->kind).children)
    n += tindrel_text::layout::layout_text(tindrel_text::fontdb::shared(), *std::get<node::kind::Type>(c->kind).text)
             .glyphs.size();
  return n;
}

void text_page_cold(benchmark::State& st) {
  const Document& d = text_page();
  for (auto _ : st) {
    auto rs = tindrel_render::new_renderer();
    auto im = tindrel_render::draw_document_area(rs, d, 0, 0, kPageW, kPageH, kScale, true);
    benchmark::DoNotOptimize(im->pixels.data());
  }
  st.counters["glyphs"] = double(glyph_count());
}

void text_page_cached(benchmark::State& st, bool one_thread) {
  const Document& d = text_page();
  auto rs = tindrel_render::new_renderer();
  if (one_thread) rs.thread_count = 0;
  (void)tindrel_render::draw_document_area(rs, d, 0, 0, kPageW, kPageH, kScale, true);
  for (auto _ : st) {
    auto im = tindrel_render::draw_document_area(rs, d, 0, 0, kPageW, kPageH, kScale, true);
    benchmark::DoNotOptimize(im->pixels.data());
  }
}

void text_page_prepare_only(benchmark::State& st) {
  const auto& kids = std::get<node::kind::Layer>(text_page().layers.front()->kind).children;
  for (auto _ : st)
    for (const auto& c : kids) {
      auto p = tindrel_render::prepare_text(*std::get<node::kind::Type>(c->kind).text, &text_page());
      benchmark::DoNotOptimize(p.outline.data());
    }
}

BENCHMARK(text_page_cold)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK_CAPTURE(text_page_cached, all_threads, false)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK_CAPTURE(text_page_cached, one_thread, true)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(text_page_prepare_only)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
