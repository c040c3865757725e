// The tile replay on workers: the pixels of a busy page stay those of one thread, and of the
// renderer as it was when the hash was taken, whatever the tiles are cut into.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>

#include "common/hash.hpp"
#include "engine/render/raster.hpp"
#include "fixtures.hpp"

namespace {

using namespace render_test;
using tindrel_render::RenderContext;
namespace raster = tindrel_render::raster;

// A letter page of 10,000 random polygons, each filled and stroked in solid colours.
Document busy_page() {
  std::uint32_t r = 7;
  auto rnd = [&r] {
    r = r * 1664525u + 1013904223u;
    return static_cast<double>(r >> 8) / 16777216.0;
  };
  Children kids;
  std::uint64_t id = 10;
  for (int i = 0; i < 10000; ++i) {
    std::vector<Point> pts;
    const Point c{rnd() * 612, rnd() * 792};
    const double rad = 4 + rnd() * 20;
    const int corners = 3 + static_cast<int>(rnd() * 6);
    for (int k = 0; k < corners; ++k) {
      const double a = 2 * M_PI * k / corners + rnd() * 0.5;
      pts.push_back({c.x + rad * std::cos(a), c.y + rad * std::sin(a)});
    }
    const float f[3] = {float(rnd()), float(rnd()), float(rnd())};
    const float s[3] = {float(rnd() * 0.5), float(rnd() * 0.5), float(rnd() * 0.5)};
    const double width = 0.5 + rnd() * 1.5;
    kids.push_back(path_node(
        id++, tindrel_geom::path::path_data_from_sub_path(tindrel_geom::path::sub_path_from_points(pts, true)),
        appearance::fill_and_stroke(tindrel_color::SolidPaint{Color::rgb(f[0], f[1], f[2]), {}, 1.0f},
                                    tindrel_color::SolidPaint{Color::rgb(s[0], s[1], s[2]), {}, 1.0f}, width)));
  }
  return doc_with(std::move(kids), 612, 792);
}

// Hashes of the page's pixels taken from the renderer before its tiles were cut by lanes.
TEST(Replay, BusyPageSameAtAnyThreadCount) {
  const Document d = busy_page();
  struct Case {
    double scale;
    std::uint64_t hash;
  };
  for (const Case& c : {Case{300.0 / 72, 9819516347131222312ull}, Case{0.37, 12574631253064768075ull}}) {
    for (std::uint16_t threads : {1, 2, 4, 8}) {
      auto rs = tindrel_render::new_renderer();
      rs.thread_count = static_cast<std::uint16_t>(threads - 1);
      const auto im = tindrel_render::draw_document_area(rs, d, 0, 0, 612, 792, c.scale, true);
      ASSERT_TRUE(im);
      EXPECT_EQ(tl::hash::fnv1a64(im->pixels), c.hash) << threads << " threads, scale " << c.scale;
    }
  }
}

// Solid fills whose edges lie on and beside every row where a band may be cut (halves and
// quarters), alone, with a clip over part of the canvas, and with a gradient and a dashed stroke
// among them (the cells those reach stay whole), on several worker counts against one thread.
TEST(Replay, CutBandsSameAsWholeOnes) {
  using tindrel_geom::CurveElement;
  // The scene twice, 1100 px apart, on a canvas of 17 tile rows: a replay takes a lane for every two
  // tiles at the most, so only a canvas this tall lets 5 and 7 workers run as 5 and 7.
  auto scene = [](RenderContext& c, int extra, double dy) {
    std::uint32_t r = 3;
    auto rnd = [&r] {
      r = r * 1664525u + 1013904223u;
      return static_cast<double>(r >> 8) / 16777216.0;
    };
    c.set_transform(tindrel_geom::Affine{1.1, 0.15, -0.05, 1.2, 1.5, -2.25 + dy});
    for (int i = 0; i < 600; ++i) {
      const double x = rnd() * 600, y = rnd() * 700, s = 1 + rnd() * (i % 40 == 0 ? 250 : 30);
      c.set_paint(raster::SolidPaint{{float(rnd()), float(rnd()), float(rnd()), i % 4 ? 1.0f : float(rnd())}});
      c.set_fill_rule(i % 3 ? raster::FillRule::NonZero : raster::FillRule::EvenOdd);
      tindrel_geom::CurvePath p{CurveElement::move_to({x, y})};
      for (int k = 0; k < 6; ++k) p.push_back(CurveElement::line_to({x + rnd() * s, y + rnd() * s}));
      p.push_back(CurveElement::close_path());
      c.fill_path(p);
      if (extra == 2 && i == 300) {
        // A gradient and a dashed stroke between the solid fills.
        c.set_paint(raster::LinearGradient{{0, 500}, {300, 560}, {{0, {1, 1, 0, 1}}, {1, {0, 0, 1, 1}}}, raster::Extend::Pad});
        c.fill_rect({10, 500, 320, 570});
        c.set_paint(raster::SolidPaint{{0, 0, 0, 1}});
        c.set_stroke(raster::StrokeStyle{3.0, 4.0, raster::Join::Round, raster::Cap::Round, raster::Cap::Round, {6, 3}, 0});
        c.stroke_path(p);
      }
    }
    c.set_transform(tindrel_geom::Affine{1, 0, 0, 1, 0, dy});
    c.set_paint(raster::SolidPaint{{0.2f, 0.6f, 0.3f, 0.8f}});
    for (int k = 1; k < 26; ++k)
      for (double d : {-0.02, 0.0, 0.4}) c.fill_rect({20.0 + 7 * k + d * 50, 32.0 * k + d, 400.0 + d * 30, 32.0 * k + d + 0.6});
    if (extra == 1) {
      c.push_clip_layer(tindrel_geom::path::path_data_to_curve_path(tindrel_geom::path::ellipse_path({50, 300}, {300, 420})));
      c.set_paint(raster::SolidPaint{{0.9f, 0.1f, 0.1f, 1}});
      c.fill_rect({0, 250, 500, 470});
      c.pop_layer();
    }
    c.set_transform({});
  };
  auto draw = [&scene](RenderContext& c, int extra) {
    scene(c, extra, 0);
    scene(c, extra, 1100);
  };
  raster::Scratch s;
  for (int extra : {0, 1, 2}) {
    RenderContext one(650, 2100, 0);
    draw(one, extra);
    const auto want = one.render_new(s);
    ASSERT_TRUE(want);
    for (std::uint16_t workers : {1, 2, 3, 5, 7}) {
      RenderContext many(650, 2100, workers);
      draw(many, extra);
      const auto got = many.render_new(s);
      ASSERT_TRUE(got);
      EXPECT_EQ(got->rgba, want->rgba) << workers << " workers, case " << extra;
    }
  }
}

}  // namespace

namespace {

// A solid fill's points are mapped to the surface by the replay instead of by cairo's matrix: the
// pixels are those of cairo drawing the same path under that matrix itself. Matrices that round in
// most products (rotations, skews, thirds), points with long fractions, opaque and translucent.
TEST(Replay, SolidFillPointsMappedAsCairoMapsThem) {
  using tindrel_geom::CurveElement;
  const tindrel_geom::Affine matrices[] = {
      {1, 0, 0, 1, 0, 0},
      {300.0 / 72, 0, 0, 300.0 / 72, -1.0 / 3, 7.0 / 3},
      {0.7071067811865476, 0.7071067811865475, -0.7071067811865475, 0.7071067811865476, 61.123456789, -13.987654321},
      {1.3, 0.21, -0.37, 0.91, 2.0 / 3, 0.1},
  };
  tindrel_geom::CurvePath path;
  for (int i = 0; i < 6; ++i) {
    const double x = 3.123456789 + 9.87654321 * i, y = 5.5 + 3.3333333 * i;
    path.push_back(CurveElement::move_to({x, y}));
    path.push_back(CurveElement::cubic_to({x + 12.1, y - 4.7}, {x + 19.9, y + 21.3}, {x + 4.01, y + 25.07}));
    path.push_back(CurveElement::line_to({x - 2.9, y + 11.1}));
    path.push_back(CurveElement::quad_to({x - 7.7, y + 3.1}, {x + 0.3, y - 1.9}));
    path.push_back(CurveElement::close_path());
  }
  const int w = 160, h = 100;
  for (const auto& m : matrices)
    for (const float alpha : {1.0f, 0.55f}) {
      RenderContext ctx(w, h, 0);
      ctx.set_transform(m);
      ctx.set_paint(raster::SolidPaint{{0.2f, 0.6f, 0.9f, alpha}});
      ctx.fill_path(path);
      raster::Scratch s;
      const auto got = ctx.render_new(s);
      ASSERT_TRUE(got);

      std::vector<std::uint32_t> words(std::size_t{w} * h, 0);
      cairo_surface_t* surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(words.data()),
                                                                     CAIRO_FORMAT_ARGB32, w, h, w * 4);
      cairo_t* cr = cairo_create(surface);
      cairo_matrix_t cm;
      cairo_matrix_init(&cm, m.a, m.b, m.c, m.d, m.e, m.f);
      cairo_set_matrix(cr, &cm);
      Point cur{};
      for (const auto& e : path) {
        using tindrel_geom::ElemKind;
        if (e.kind == ElemKind::MoveTo || e.kind == ElemKind::LineTo) {
          (e.kind == ElemKind::MoveTo ? cairo_move_to : cairo_line_to)(cr, e.p[0].x, e.p[0].y);
          cur = e.p[0];
        } else if (e.kind == ElemKind::CubicTo) {
          cairo_curve_to(cr, e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y, e.p[2].x, e.p[2].y);
          cur = e.p[2];
        } else if (e.kind == ElemKind::QuadTo) {
          // The quadratic as the cubic the replay makes of it.
          const Point c1 = cur + (e.p[0] - cur) * (2.0 / 3.0), c2 = e.p[1] + (e.p[0] - e.p[1]) * (2.0 / 3.0);
          cairo_curve_to(cr, c1.x, c1.y, c2.x, c2.y, e.p[1].x, e.p[1].y);
          cur = e.p[1];
        } else {
          cairo_close_path(cr);
        }
      }
      cairo_set_source_rgba(cr, 0.2f, 0.6f, 0.9f, alpha);
      cairo_fill(cr);
      cairo_destroy(cr);
      cairo_surface_flush(surface);
      cairo_surface_destroy(surface);
      std::vector<std::uint8_t> want(words.size() * 4);
      raster::argb_to_rgba(words.data(), want.data(), words.size());
      EXPECT_EQ(got->rgba, want) << m.a << " " << m.b << " alpha " << alpha;
    }
}

}  // namespace
