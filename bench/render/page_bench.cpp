// A letter page of 10,000 filled and stroked paths at 300 dpi: the renderer on 1, 2, 4 and 8 threads
// (the count is the benchmark's argument), with a warm renderer and with a fresh one each time, and the
// same drawing through plain cairo on one thread.
// CPU time is that of all threads. `page_recording` times the recording alone (the tiles start after it).
// `machine_control` is the ceiling to read them against: the same work on each thread, shared by
// nothing, so its time stays flat as far as the machine scales.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <ctime>

#include "engine/doc/document.hpp"
#include "engine/render/render.hpp"

namespace {

using namespace tindrel_doc;
using tindrel_color::Color;
using tindrel_geom::Point;

constexpr double kPageW = 612, kPageH = 792, kScale = 300.0 / 72.0;

struct Shape {
  std::vector<Point> pts;
  std::array<float, 3> fill, stroke;
  double width;
};

const std::vector<Shape>& shapes() {
  static const std::vector<Shape> s = [] {
    std::vector<Shape> v;
    std::uint32_t r = 7;
    auto rnd = [&r] {
      r = r * 1664525u + 1013904223u;
      return static_cast<double>(r >> 8) / 16777216.0;
    };
    for (int i = 0; i < 10000; ++i) {
      Shape sh;
      const Point c{rnd() * kPageW, rnd() * kPageH};
      const double rad = 4 + rnd() * 20;
      const int corners = 3 + static_cast<int>(rnd() * 6);
      for (int k = 0; k < corners; ++k) {
        const double a = 2 * M_PI * k / corners + rnd() * 0.5;
        sh.pts.push_back({c.x + rad * std::cos(a), c.y + rad * std::sin(a)});
      }
      sh.fill = {float(rnd()), float(rnd()), float(rnd())};
      sh.stroke = {float(rnd() * 0.5), float(rnd() * 0.5), float(rnd() * 0.5)};
      sh.width = 0.5 + rnd() * 1.5;
      v.push_back(std::move(sh));
    }
    return v;
  }();
  return s;
}

const Document& page() {
  static const Document d = [] {
    Document doc = Document::make(kPageW, kPageH);
    Children kids;
    std::uint64_t id = 10;
    for (const auto& s : shapes()) {
      auto fill = tindrel_color::SolidPaint{Color::rgb(s.fill[0], s.fill[1], s.fill[2]), {}, 1.0f};
      auto stroke = tindrel_color::SolidPaint{Color::rgb(s.stroke[0], s.stroke[1], s.stroke[2]), {}, 1.0f};
      auto a = appearance::fill_and_stroke(fill, stroke, s.width);
      kids.push_back(NodeRef::make(
          Node::path_with_appearance(id++, tindrel_geom::path::path_data_from_sub_path(
                                               tindrel_geom::path::sub_path_from_points(s.pts, true)),
                                     a)));
    }
    std::get<node::kind::Layer>(doc.layers.front().make_mut().kind).children = std::move(kids);
    return doc;
  }();
  return d;
}

// range(0): threads (the calling thread and range(0) - 1 workers).
// calling_thread_cpu: the calling thread's share of the CPU time of all threads (its serial work,
// recording above all, plus the tiles it draws itself).
void page_renderer(benchmark::State& st) {
  const Document& d = page();
  auto rs = tindrel_render::new_renderer();
  rs.thread_count = static_cast<std::uint16_t>(st.range(0) - 1);
  auto cpu = [](clockid_t id) {
    timespec t{};
    clock_gettime(id, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
  };
  const double t0 = cpu(CLOCK_THREAD_CPUTIME_ID), p0 = cpu(CLOCK_PROCESS_CPUTIME_ID);
  for (auto _ : st) {
    auto im = tindrel_render::draw_document_area(rs, d, 0, 0, kPageW, kPageH, kScale, true);
    benchmark::DoNotOptimize(im->pixels.data());
  }
  const double t1 = cpu(CLOCK_THREAD_CPUTIME_ID), p1 = cpu(CLOCK_PROCESS_CPUTIME_ID);
  st.counters["threads"] = static_cast<double>(st.range(0));
  st.counters["calling_thread_cpu"] = p1 > p0 ? (t1 - t0) / (p1 - p0) : 0.0;
}

// The same with a fresh renderer each time (first-render caches and buffers included), as a page
// opened for the first time is drawn. range(0): threads.
void page_renderer_fresh(benchmark::State& st) {
  const Document& d = page();
  for (auto _ : st) {
    auto rs = tindrel_render::new_renderer();
    rs.thread_count = static_cast<std::uint16_t>(st.range(0) - 1);
    auto im = tindrel_render::draw_document_area(rs, d, 0, 0, kPageW, kPageH, kScale, true);
    benchmark::DoNotOptimize(im->pixels.data());
  }
  st.counters["threads"] = static_cast<double>(st.range(0));
}

// The recording alone (no replay), with the renderer's caches filled: the part of a render that runs
// before the tiles. range(0): threads.
void page_recording(benchmark::State& st) {
  const Document& d = page();
  auto rs = tindrel_render::new_renderer();
  rs.thread_count = static_cast<std::uint16_t>(st.range(0) - 1);
  const tindrel_render::RenderOptions o = tindrel_render::area_options(true);
  const tindrel_render::DrawState ds{{0, 0, kPageW, kPageH}, {kScale, 0, 0, kScale, 0, 0}, 1.0 / kScale, &d, &o, 0,
                                     rs.thread_count != 0};
  tindrel_render::RenderContext ctx(static_cast<std::uint16_t>(std::round(kPageW * kScale)),
                                    static_cast<std::uint16_t>(std::round(kPageH * kScale)), rs.thread_count);
  for (auto _ : st) {
    ++rs.frame;
    ctx.reset();
    tindrel_render::draw_document_content(rs, ctx, ds);
    tindrel_render::trim_caches(rs);
    benchmark::DoNotOptimize(ctx.ops().data());
  }
  st.counters["ops"] = static_cast<double>(ctx.ops().size());
}

void plain_cairo(benchmark::State& st) {
  const int w = static_cast<int>(std::round(kPageW * kScale)), h = static_cast<int>(std::round(kPageH * kScale));
  for (auto _ : st) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_scale(cr, kScale, kScale);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr, 10);
    for (const auto& sh : shapes()) {
      cairo_new_path(cr);
      cairo_move_to(cr, sh.pts[0].x, sh.pts[0].y);
      for (std::size_t i = 1; i < sh.pts.size(); ++i) cairo_line_to(cr, sh.pts[i].x, sh.pts[i].y);
      cairo_close_path(cr);
      cairo_set_source_rgb(cr, sh.fill[0], sh.fill[1], sh.fill[2]);
      cairo_fill_preserve(cr);
      cairo_set_source_rgb(cr, sh.stroke[0], sh.stroke[1], sh.stroke[2]);
      cairo_set_line_width(cr, sh.width);
      cairo_stroke(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(s);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(s));
    cairo_surface_destroy(s);
  }
}

// range(0): 0 a scalar loop that reads and writes a private 2 MB buffer, 1 pure arithmetic; range(1):
// threads, each doing the same amount on a pool of that size (time stays flat as far as the machine
// scales: scaling = threads × time at 1 / time).
void machine_control(benchmark::State& st) {
  const bool memory = st.range(0) == 0;
  const int threads = static_cast<int>(st.range(1));
  std::vector<std::vector<std::uint32_t>> buffers(static_cast<std::size_t>(threads),
                                                  std::vector<std::uint32_t>(std::size_t{1} << 19, 1));
  std::vector<std::uint64_t> out(static_cast<std::size_t>(threads) * 8, 0);
  tbb::task_arena arena(threads, 1);
  for (auto _ : st) {
    arena.execute([&] {
      tbb::parallel_for(0, threads, [&](int lane) {
        std::uint64_t acc = 0;
        if (memory) {
          auto& b = buffers[static_cast<std::size_t>(lane)];
          std::uint32_t a = 0;
          for (int rep = 0; rep < 40; ++rep)
            for (auto& v : b) {
              a = a * 31 + v;
              v = a;
            }
          acc = a;
        } else {
          std::uint64_t x = 88172645463325252ull + static_cast<std::uint64_t>(lane);
          for (int i = 0; i < 20000000; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            acc += x * 3 + (x >> 5);
          }
        }
        out[static_cast<std::size_t>(lane) * 8] = acc;  // a cache line apart
      }, tbb::simple_partitioner());
    });
    benchmark::DoNotOptimize(out.data());
  }
  st.counters["threads"] = threads;
}

BENCHMARK(machine_control)
    ->ArgNames({"alu", "threads"})
    ->Args({0, 1})->Args({0, 2})->Args({0, 4})->Args({0, 8})
    ->Args({1, 1})->Args({1, 2})->Args({1, 4})->Args({1, 8})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(1.0);
BENCHMARK(page_renderer)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(3.0);
BENCHMARK(page_renderer_fresh)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(3.0);
BENCHMARK(page_recording)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(1.0);
BENCHMARK(plain_cairo)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(3.0);

}  // namespace
