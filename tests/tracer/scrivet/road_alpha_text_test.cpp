// The road on black text drawn in alpha beside a half-opaque green panel, as a page typeset to a
// picture with a clear ground: the text's shades are its coverage, and none of it is drawn green.
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tracer/scrivet/cairo_text.hpp"
#include "tests/tracer/scrivet/road.hpp"
#include "tracer/scrivet/trace.hpp"

namespace {

using namespace road;

// 220 x 100: five lines of bold serif text, 14 px, black at coverage steps of 1/15 up to 11/15 (the
// page's ink never covers a pixel whole), and a panel of dark green (0, 64, 0) at 0.53 on the right.
Image text_beside_green() {
  constexpr int w = 220, h = 100;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  cairo_t* cr = cairo_create(surface);
  road::unhinted_grey_text(cr);
  cairo_select_font_face(cr, "DejaVu Serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 14);
  const char* lines[] = {"Each graph is drawn", "in its own place.", "One can specify", "the width here.",
                         "Here is a venn"};
  for (int k = 0; k < 5; ++k) {
    cairo_move_to(cr, 6, 16 + 18 * k);
    cairo_show_text(cr, lines[k]);
  }
  cairo_surface_flush(surface);
  Image im{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 0)};
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &im.px[(std::size_t(y) * w + x) * 4];
      if (x >= 170 && x < 212 && y >= 10 && y < 80) {
        p[1] = 64, p[3] = 135;
        continue;
      }
      p[3] = static_cast<std::uint8_t>(std::lround(data[y * stride + x] / 255.0 * 11) * 17);
    }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return im;
}

struct Case {
  const char* name;
  bool flat_fills;
};

class AlphaText : public ::testing::TestWithParam<Case> {};

// The palette held black's shades at 0.73 and 0.6 and the green at 0.53, nearer in look to the text's
// third-ink pixels than the clear ground: those went green, and a faint pixel beside them was raised to
// it. With flat fills 84 text pixels were drawn green. Now none, in either.
TEST_P(AlphaText, NoTextPixelDrawnGreen) {
  const Image im = text_beside_green();
  scrivet::Options o = scrivet::Options::defaults();
  scrivet_cli::args::RunSettings s = o.to_run_settings();
  s.flat_fills = GetParam().flat_fills;
  auto t = scrivet::trace_rgba_with_settings(im.px, im.w, im.h, o, s);
  ASSERT_TRUE(t) << t.error().display();
  auto r = scrivet_sr::detect::render_svg(t->svg, im.w, im.h);
  ASSERT_TRUE(r && r->has_value());
  const auto& out = **r;
  std::size_t text = 0, green = 0;
  for (std::size_t i = 0; i < std::size_t{im.w} * im.h; ++i) {
    const std::uint8_t* p = &im.px[i * 4];
    if (p[1] != 0 || p[3] == 0) continue;
    ++text;
    const float* q = &out.data[i * 4];
    double c[3];
    for (int k = 0; k < 3; ++k) c[k] = (q[k] * q[3] + (1 - q[3])) * 255.0;
    if (c[1] - std::max(c[0], c[2]) > 12) ++green;
  }
  ASSERT_GT(text, 2000u);
  EXPECT_EQ(green, 0u) << green << " of " << text << " text pixels drawn green";
}

INSTANTIATE_TEST_SUITE_P(Road, AlphaText, ::testing::Values(Case{"gradients", false}, Case{"flat_fills", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
