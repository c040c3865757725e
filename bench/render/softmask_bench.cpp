// A mind-map page in the manner of TikZ: 36 concept discs, each with a shadow faded out by a
// luminosity soft mask, radial shadings, gradient-stroked connections. The same list of shapes is built
// as a document by our own code and written as a PDF by cairo's PDF surface; the document is drawn at
// 300 dpi on 1, 2, 4 and 8 threads, each render with a fresh renderer (first-render caches included),
// beside `pdftoppm -r 300` of the PDF as a whole process. CPU time is that of all threads; the pdftoppm
// row's own CPU time is the counter `child_cpu_s`.
#include <benchmark/benchmark.h>
#include <cairo-pdf.h>
#include <cairo.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/cpu_time.hpp"
#include "engine/doc/document.hpp"
#include "engine/render/render.hpp"
#include "bench/common/private_dir.hpp"

namespace {

constexpr double kPageW = 612, kPageH = 792, kScale = 300.0 / 72.0;

struct Concept {
  double x, y, rad;
  std::array<float, 3> shade;
};
struct Link {
  std::size_t a, b;
  std::array<float, 3> c0, c1;
  double width;
};
struct Map {
  std::vector<Concept> concepts;
  std::vector<Link> links;
};

const Map& map() {
  static const Map m = [] {
    Map m;
    std::uint32_t r = 99;
    auto rnd = [&r] {
      r = r * 1664525u + 1013904223u;
      return static_cast<float>(r >> 8) / 16777216.0f;
    };
    for (int i = 0; i < 36; ++i)
      m.concepts.push_back({60 + rnd() * (kPageW - 120), 60 + rnd() * (kPageH - 120), 18 + rnd() * 34.0,
                            {0.2f + 0.6f * rnd(), 0.2f + 0.6f * rnd(), 0.2f + 0.6f * rnd()}});
    for (std::size_t i = 1; i < m.concepts.size(); ++i)
      m.links.push_back({i, (i * 7) % i, {rnd(), rnd(), rnd()}, {rnd(), rnd(), rnd()}, 4 + rnd() * 8.0});
    return m;
  }();
  return m;
}

using tindrel_geom::Point;
using tindrel_geom::path::PathData;

tindrel_geom::path::PathData disc(double x, double y, double rad) {
  return tindrel_geom::path::ellipse_path({x - rad, y - rad}, {x + rad, y + rad});
}

tindrel_color::Paint gradient(tindrel_color::GradientKind kind, Point start, Point end, std::array<float, 4> c0,
                              std::array<float, 4> c1) {
  using namespace tindrel_color;
  GradientPaint g;
  g.gradient.kind = kind;
  g.gradient.stops = {GradientStop{0, Color::rgb(c0[0], c0[1], c0[2]), c0[3], 0.5f, {}, 1.0f},
                      GradientStop{1, Color::rgb(c1[0], c1[1], c1[2]), c1[3], 0.5f, {}, 1.0f}};
  g.geom = GradientGeom{start, end, 1.0, std::nullopt};
  return g;
}

const tindrel_doc::Document& page() {
  static const tindrel_doc::Document d = [] {
    using namespace tindrel_doc;
    using tindrel_color::GradientKind;
    Document doc = Document::make(kPageW, kPageH);
    Children kids;
    std::uint64_t id = 10;
    const Map& m = map();
    for (const Link& l : m.links) {
      const Concept &a = m.concepts[l.a], &b = m.concepts[l.b];
      tindrel_geom::CurvePath c{tindrel_geom::CurveElement::move_to({a.x, a.y}),
                                tindrel_geom::CurveElement::cubic_to({a.x + 80, a.y - 40}, {b.x - 80, b.y + 40}, {b.x, b.y})};
      Appearance ap = appearance::fill_and_stroke(
          tindrel_color::NoPaint{},
          gradient(GradientKind::Linear, {a.x, a.y}, {b.x, b.y}, {l.c0[0], l.c0[1], l.c0[2], 1}, {l.c1[0], l.c1[1], l.c1[2], 1}),
          l.width);
      kids.push_back(NodeRef::make(Node::path_with_appearance(id++, tindrel_geom::path::path_data_from_curve_path(c), ap)));
    }
    for (const Concept& c : m.concepts) {
      // The shadow: a dark disc at 60 % faded out by a radial luminosity mask.
      NodeRef shadow = NodeRef::make(Node::path_with_appearance(
          id++, disc(c.x + 4, c.y + 5, c.rad * 1.25),
          appearance::fill_and_stroke(tindrel_color::SolidPaint{tindrel_color::Color::rgb(0, 0, 0), {}, 1.0f},
                                      tindrel_color::NoPaint{}, 0)));
      shadow.make_mut().opacity = 0.6f;
      node::OpacityMask mask;
      mask.art = NodeRef::make(Node::path_with_appearance(
          id++, disc(c.x + 4, c.y + 5, c.rad * 1.25),
          appearance::fill_and_stroke(gradient(GradientKind::Radial, {c.x + 4, c.y + 5}, {c.x + 4 + c.rad * 1.25, c.y + 5},
                                               {1, 1, 1, 1}, {0, 0, 0, 1}),
                                      tindrel_color::NoPaint{}, 0)));
      mask.clip = true;
      node::ExtrasEdit(shadow.make_mut())->mask = Box<node::OpacityMask>(mask);
      kids.push_back(shadow);
      kids.push_back(NodeRef::make(Node::path_with_appearance(
          id++, disc(c.x, c.y, c.rad),
          appearance::fill_and_stroke(gradient(GradientKind::Radial, {c.x - c.rad / 3, c.y - c.rad / 3},
                                               {c.x - c.rad / 3 + c.rad, c.y - c.rad / 3}, {1, 1, 1, 1},
                                               {c.shade[0], c.shade[1], c.shade[2], 1}),
                                      tindrel_color::SolidPaint{tindrel_color::Color::rgb(0.1f, 0.1f, 0.2f), {}, 1.0f}, 1.2))));
    }
    std::get<node::kind::Layer>(doc.layers.front().make_mut().kind).children = std::move(kids);
    return doc;
  }();
  return d;
}

std::filesystem::path page_file() {
  const auto dir = tl_bench::private_dir() / "tl_bench_render";
  std::filesystem::create_directories(dir);
  const auto pdf = dir / "mindmap.pdf";
  if (std::filesystem::exists(pdf)) return pdf;
  cairo_surface_t* s = cairo_pdf_surface_create(pdf.c_str(), kPageW, kPageH);
  cairo_t* cr = cairo_create(s);
  const Map& m = map();
  for (const Link& l : m.links) {
    const Concept &a = m.concepts[l.a], &b = m.concepts[l.b];
    cairo_pattern_t* g = cairo_pattern_create_linear(a.x, a.y, b.x, b.y);
    cairo_pattern_add_color_stop_rgb(g, 0, l.c0[0], l.c0[1], l.c0[2]);
    cairo_pattern_add_color_stop_rgb(g, 1, l.c1[0], l.c1[1], l.c1[2]);
    cairo_set_source(cr, g);
    cairo_set_line_width(cr, l.width);
    cairo_move_to(cr, a.x, a.y);
    cairo_curve_to(cr, a.x + 80, a.y - 40, b.x - 80, b.y + 40, b.x, b.y);
    cairo_stroke(cr);
    cairo_pattern_destroy(g);
  }
  for (const Concept& c : m.concepts) {
    cairo_push_group(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
    cairo_arc(cr, c.x + 4, c.y + 5, c.rad * 1.25, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_pop_group_to_source(cr);
    cairo_pattern_t* fade = cairo_pattern_create_radial(c.x + 4, c.y + 5, 0, c.x + 4, c.y + 5, c.rad * 1.25);
    cairo_pattern_add_color_stop_rgba(fade, 0, 0, 0, 0, 1);
    cairo_pattern_add_color_stop_rgba(fade, 1, 0, 0, 0, 0);
    cairo_mask(cr, fade);
    cairo_pattern_destroy(fade);
    cairo_pattern_t* shade = cairo_pattern_create_radial(c.x - c.rad / 3, c.y - c.rad / 3, 0, c.x - c.rad / 3, c.y - c.rad / 3, c.rad);
    cairo_pattern_add_color_stop_rgb(shade, 0, 1, 1, 1);
    cairo_pattern_add_color_stop_rgb(shade, 1, c.shade[0], c.shade[1], c.shade[2]);
    cairo_set_source(cr, shade);
    cairo_arc(cr, c.x, c.y, c.rad, 0, 2 * M_PI);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(shade);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.2);
    cairo_set_line_width(cr, 1.2);
    cairo_stroke(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(s);
  cairo_surface_destroy(s);
  return pdf;
}

// range(0): threads (the calling thread and range(0) - 1 workers).
void softmask_renderer(benchmark::State& st) {
  const tindrel_doc::Document& d = page();
  for (auto _ : st) {
    auto rs = tindrel_render::new_renderer();
    rs.thread_count = static_cast<std::uint16_t>(st.range(0) - 1);
    auto im = tindrel_render::draw_document_area(rs, d, 0, 0, kPageW, kPageH, kScale, true);
    benchmark::DoNotOptimize(im->pixels.data());
  }
  st.counters["threads"] = static_cast<double>(st.range(0));
}

void pdftoppm(benchmark::State& st) {
  const auto pdf = page_file();
  const auto out = pdf.parent_path() / "mindmap";
  const std::string cmd = "pdftoppm -r 300 '" + pdf.string() + "' '" + out.string() + "'";
  const double before = tl_bench::children_cpu_seconds();
  for (auto _ : st)
    if (std::system(cmd.c_str()) != 0) st.SkipWithError("pdftoppm failed");
  st.counters["child_cpu_s"] = benchmark::Counter((tl_bench::children_cpu_seconds() - before), benchmark::Counter::kAvgIterations);
}

BENCHMARK(softmask_renderer)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(2.0);
BENCHMARK(pdftoppm)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
