// Text layout: 100 pages of mixed Latin, Korean and Arabic paragraphs. The phases are timed apart
// (shaping, composer, greedy first fit over the same shaped items) and reported as counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "engine/geom/path.hpp"
#include "engine/text/layout/bidi.hpp"
#include "engine/text/layout/cjk.hpp"
#include "engine/text/layout/composer.hpp"
#include "engine/text/layout/layout.hpp"

namespace {
using namespace tindrel_text;

// kMeasure is the line width in both benchmarks: the composer, the greedy breaker and the area
// frame all take it, so their line counts can be compared.
constexpr int kPages = 100;
constexpr int kParagraphs = 770;  // about 100 pages of 54 lines
constexpr double kMeasure = 468;

// The text depends only on i modulo 3, so the 770 paragraphs hold three different texts and each
// run sets the same ones. Paragraph 0 gets Korean after rounds 0, 3 and 6 and Arabic after rounds
// 1, 4 and 7; rounds 2 and 5 stay Latin alone.
std::string paragraph(int i) {
  static const char* latin = "The quick composer sets justified paragraphs over shaped runs of text, ";
  static const char* korean = "\ud55c\uad6d\uc5b4 \ubb38\uc7a5\uc740 \ub744\uc5b4\uc4f0\uae30\ub85c \ub098\ub269\ub2c8\ub2e4. ";
  static const char* arabic = "\u0627\u0644\u0646\u0635 \u0627\u0644\u0639\u0631\u0628\u064a \u064a\u0643\u062a\u0628 \u0645\u0646 \u0627\u0644\u064a\u0645\u064a\u0646. ";
  std::string s;
  for (int k = 0; k < 8; ++k) {
    s += latin;
    if ((i + k) % 3 == 0) s += korean;
    if ((i + k) % 3 == 1) s += arabic;
  }
  return s;
}

// The newline goes between paragraphs and not after the last, so the text does not end in an empty
// paragraph.
std::string document_text() {
  std::string s;
  for (int i = 0; i < kParagraphs; ++i) {
    if (i) s += '\n';
    s += paragraph(i);
  }
  return s;
}

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// One paragraph, ready for both line breakers. allowed[k] permits a break before item k and is
// what the greedy breaker reads; candidates lists the same places as indices for the composer.
struct Shaped {
  std::vector<shape::ShapedItem> items;
  std::vector<bool> allowed;
  std::vector<composer::BreakCandidate> candidates;
};

// Shaping with the bidi analysis and the break opportunities of one paragraph.
Shaped shape_paragraph(fontdb::FontDatabase& db, const std::string& p, const tindrel_doc::CharStyle& style) {
  Shaped out;
  auto analysis = layout::analyse_paragraph(p, 2);
  std::vector<shape::StyleRun> runs{{0, p.size(), style, std::nullopt}};
  // Without a bidi analysis the shaper gets an empty list of levels.
  shape::shape_runs(db, p, 0, p.size(), runs, analysis ? analysis->levels : std::vector<std::uint8_t>{}, out.items);
  auto br = layout::line_break_positions(p);
  const auto& items = out.items;
  // The extra entry gives the end of the paragraph an index too. It stays false, and the end is
  // not among the candidates either.
  out.allowed.assign(items.size() + 1, false);
  // b only moves forward, so this merge counts on break offsets and cluster starts both ascending.
  // With breaks at 4 and 10 and an item starting at 10, b steps over 4 and matches 10.
  std::size_t b = 0;
  for (std::size_t k = 1; k < items.size(); ++k) {
    // Items of one cluster share their start, and a line must not part them, so only the first
    // item of a cluster can follow a break.
    if (items[k].cluster_start == items[k - 1].cluster_start) continue;
    while (b < br.size() && br[b] < items[k].cluster_start) ++b;
    if (b < br.size() && br[b] == items[k].cluster_start && layout::may_break_after(items, k - 1, 1)) {
      out.allowed[k] = true;
      out.candidates.push_back({k, 0});
    }
  }
  return out;
}

// Each phase runs over all paragraphs in one timed block; the counters give the fastest pass.
void BM_LayoutPhases(benchmark::State& state) {
  // The database is made once, outside the timed loop, so later passes run on one that has already
  // served the first.
  auto db = fontdb::FontDatabase::make();
  std::vector<std::string> paras;
  for (int i = 0; i < kParagraphs; ++i) paras.push_back(paragraph(i));
  tindrel_doc::CharStyle style;
  style.size = 10;
  // The start values are larger than a real time, so the first pass replaces them.
  double shape_s = 1e300, compose_s = 1e300, greedy_s = 1e300;
  std::size_t lines = 0, greedy_lines = 0, failures = 0;
  const std::function<double(std::size_t)> width = [](std::size_t) { return kMeasure; };
  const std::function<double(std::size_t)> trim = [](std::size_t) { return 0.0; };
  for (auto _ : state) {
    auto t0 = Clock::now();
    std::vector<Shaped> shaped;
    shaped.reserve(paras.size());
    for (const auto& p : paras) shaped.push_back(shape_paragraph(*db, p, style));
    auto t1 = Clock::now();
    // The counts start again in every pass; without this they would add up over the five
    // iterations.
    lines = failures = 0;
    for (const auto& sp : shaped) {
      composer::ComposerOptions opt{1.0, 0, false, false};
      auto r = composer::compose_paragraph(sp.items, width, trim, sp.candidates, opt);
      // A paragraph that the first options cannot set gets one more try at tolerance 4.0. Both
      // tries count towards the composer's time.
      if (!r) {
        opt.tolerance = 4.0;
        r = composer::compose_paragraph(sp.items, width, trim, sp.candidates, opt);
      }
      // A paragraph that fails twice adds no lines, so lines and greedy_lines cover the same text
      // only while composer_failures is 0.
      if (r) lines += r->size();
      else ++failures;
      benchmark::DoNotOptimize(r);
    }
    auto t2 = Clock::now();
    greedy_lines = 0;
    for (const auto& sp : shaped) {
      auto g = layout::greedy_breaks(sp.items, sp.allowed, kMeasure);
      greedy_lines += g.size();
      benchmark::DoNotOptimize(g);
    }
    auto t3 = Clock::now();
    // Each phase keeps its own minimum, so the three times may come from different passes.
    shape_s = std::min(shape_s, seconds(t0, t1));
    compose_s = std::min(compose_s, seconds(t1, t2));
    greedy_s = std::min(greedy_s, seconds(t2, t3));
  }
  // The greedy time stays out of the total, so the two shares add up to 1: 30 ms of shaping and 10
  // ms of composing give 0.75 and 0.25.
  const double total = shape_s + compose_s;
  state.counters["shaping_ms"] = shape_s * 1e3;
  state.counters["composer_ms"] = compose_s * 1e3;
  state.counters["greedy_ms"] = greedy_s * 1e3;
  state.counters["shaping_share"] = shape_s / total;
  state.counters["composer_share"] = compose_s / total;
  state.counters["composer_vs_greedy"] = compose_s / greedy_s;
  state.counters["lines"] = double(lines);
  state.counters["greedy_lines"] = double(greedy_lines);
  state.counters["composer_failures"] = double(failures);
}
BENCHMARK(BM_LayoutPhases)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LayoutText100Pages(benchmark::State& state) {
  auto db = fontdb::FontDatabase::make();
  tindrel_doc::TextObject t = tindrel_doc::text::new_point_text(0, 0, document_text(), tindrel_doc::CharStyle{});
  t.runs[0].style.size = 10;
  t.para.justify = 4;
  // The frame is 468 wide and 64800 high; cut into 100 rows without a gutter, each row is a page
  // 648 high.
  t.kind = tindrel_doc::text_kind::Area{tindrel_geom::path::rect_path({0, 0}, {kMeasure, 648.0 * kPages})};
  t.area.rows = kPages;
  t.area.gutter = 0;
  for (auto _ : state) {
    auto l = layout::layout_text(*db, t);
    benchmark::DoNotOptimize(l);
    state.counters["lines"] = double(l.lines.size());
    state.counters["overflow"] = l.overflow ? 1 : 0;
  }
}
BENCHMARK(BM_LayoutText100Pages)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
