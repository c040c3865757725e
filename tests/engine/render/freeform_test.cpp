#include <gtest/gtest.h>

#include "engine/render/freeform.hpp"
#include "fixtures.hpp"

using namespace render_test;
namespace ffr = tindrel_render::freeform;
using tindrel_geom::Rect;

namespace {

tindrel_color::Paint freeform_paint(std::vector<tindrel_color::FreeformPoint> points) {
  tindrel_color::GradientPaint g;
  g.gradient.kind = tindrel_color::GradientKind::Freeform;
  g.gradient.stops.resize(2);
  g.gradient.stops[0].color = Color::rgb(1, 0, 0);
  g.gradient.stops[1].offset = 1.0f;
  g.gradient.stops[1].color = Color::rgb(0, 0, 1);
  auto ff = std::make_shared<tindrel_color::Freeform>();
  ff->points = std::move(points);
  g.freeform = ff;
  return g;
}

}  // namespace

TEST(FreeformRender, NormalizedBounds) {
  const auto flat = ffr::normalized_bounds(Rect{100, 5, 0, 5});
  ASSERT_TRUE(flat.has_value());
  EXPECT_EQ(flat->x0, 0);
  EXPECT_EQ(flat->x1, 100);
  EXPECT_NEAR(flat->y0, 4.95, 1e-12);
  EXPECT_NEAR(flat->y1, 5.05, 1e-12);
  EXPECT_FALSE(ffr::normalized_bounds(Rect{3, 3, 3, 3}).has_value());
  EXPECT_FALSE(ffr::normalized_bounds(Rect{0, 0, INFINITY, 1}).has_value());
  const auto nan = ffr::normalized_bounds(Rect{NAN, 0, 10, 10});  // the other corner wins
  ASSERT_TRUE(nan.has_value());
  EXPECT_NEAR(nan->x0, 9.995, 1e-12);  // a zero width widened about x = 10
}

TEST(FreeformRender, GridResolution) {
  using G = std::pair<std::uint16_t, std::uint16_t>;
  EXPECT_EQ(ffr::grid_resolution(Rect{0, 0, 200, 50}, 100), (G{32, 8}));
  EXPECT_EQ(ffr::grid_resolution(Rect{0, 0, 100, 50}, 100), (G{32, 16}));
  EXPECT_EQ(ffr::grid_resolution(Rect{0, 0, 100, 100}, 1), (G{8, 8}));
  EXPECT_EQ(ffr::grid_resolution(Rect{0, 0, 100, 100}, 10000), (G{256, 256}));
  EXPECT_EQ(ffr::grid_resolution(Rect{0, 0, 1000, 1}, 1000), (G{256, 2}));
}

TEST(FreeformRender, PaintsTheFieldOverTheShape) {
  // Red at the left edge, blue at the right: the left shows red, the right blue.
  auto p = freeform_paint({{{0, 50}, Color::rgb(1, 0, 0), 1.0f, 0.0f}, {{100, 50}, Color::rgb(0, 0, 1), 1.0f, 0.0f}});
  Document d = doc_with({rect(10, 0, 0, 100, 100, p)}, 100, 100);
  const auto im = area(d, 0, 0, 100, 100, 1.0, false);
  const auto left = px(im, 2, 50), right = px(im, 97, 50);
  EXPECT_GT(left[0], 200);
  EXPECT_LT(left[2], 60);
  EXPECT_GT(right[2], 200);
  EXPECT_LT(right[0], 60);
  EXPECT_EQ(left[3], 255);

  // One image per plate mode; the composite image is found again afterwards.
  const auto before = ffr::images_made();
  tindrel_render::RenderContext ctx(10, 10, 0);
  const auto& g = std::get<tindrel_color::GradientPaint>(p);
  ASSERT_TRUE(ffr::freeform_paint(ctx, g, Rect{0, 0, 100, 100}, 0));
  ASSERT_TRUE(ffr::freeform_paint(ctx, g, Rect{0, 0, 100, 100}, 1));
  ASSERT_TRUE(ffr::freeform_paint(ctx, g, Rect{0, 0, 100, 100}, 0));
  EXPECT_EQ(ffr::images_made(), before + 1);  // the composite one was made by the page render
  const auto& ip = std::get<tindrel_render::raster::ImagePaint>(ctx.paint());
  EXPECT_EQ(ip.extend_x, tindrel_render::raster::Extend::Pad);
  // A point has no area: nothing painted.
  EXPECT_FALSE(ffr::freeform_paint(ctx, g, Rect{5, 5, 5, 5}, 0));
}
