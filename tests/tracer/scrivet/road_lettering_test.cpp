// The road on small lettering: text about five pixels high, anti-aliased by cairo without hinting
// (strokes of a pixel or less), on a white band over flat shapes. Each letter is a piece of ink of its
// own, and the trace keeps them: neither broken into specks nor lost.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tracer/scrivet/cairo_text.hpp"
#include "tests/tracer/scrivet/road.hpp"
#include "tracer/scrivet/trace.hpp"

namespace {

using namespace road;

struct Colour {
  double r, g, b;
};

struct Lettering {
  const char* name;
  Colour ground, shape, disc, ink;
  double size;  // the font size; capitals are about three quarters of it
  const char* text;
};

// A 300 x 200 picture: the ground, a large rectangle or triangle, a disc, a tilted white band across
// the disc and the text on the band in DejaVu Sans.
Image paint_lettering(const Lettering& l) {
  constexpr int w = 300, h = 200;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(surface);
  road::unhinted_grey_text(cr);
  cairo_set_source_rgb(cr, l.ground.r, l.ground.g, l.ground.b);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, l.shape.r, l.shape.g, l.shape.b);
  cairo_rectangle(cr, 30, 25, 240, 150);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, l.disc.r, l.disc.g, l.disc.b);
  cairo_arc(cr, w / 2.0, h / 2.0, 65, 0, 2 * std::numbers::pi);
  cairo_fill(cr);
  cairo_translate(cr, w / 2.0, h / 2.0);
  cairo_rotate(cr, -0.1);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_rectangle(cr, -62, -1.2 * l.size, 124, 2.4 * l.size);
  cairo_fill(cr);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, l.size);
  cairo_set_source_rgb(cr, l.ink.r, l.ink.g, l.ink.b);
  cairo_text_extents_t e;
  cairo_text_extents(cr, l.text, &e);
  cairo_move_to(cr, -e.width / 2 - e.x_bearing, -e.height / 2 - e.y_bearing);
  cairo_show_text(cr, l.text);
  cairo_surface_flush(surface);
  Image im{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint32_t v = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
      std::uint8_t* p = &im.px[(std::size_t(y) * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(v >> 16);
      p[1] = static_cast<std::uint8_t>(v >> 8);
      p[2] = static_cast<std::uint8_t>(v);
      p[3] = 255;
    }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return im;
}

// Green letters on a band across a blue disc on yellow and green: the letters' shades lie between
// inks of the picture.
constexpr Lettering kOnShapes{"on_shapes", {0.14, 0.62, 0.27}, {0.97, 0.85, 0.1}, {0.2, 0.3, 0.62},
                              {0.12, 0.5, 0.26}, 7, "ORDER PROGRESS"};
// Smaller letters on a band across a blue disc on a pale ground (the rectangle in the ground's colour).
constexpr Lettering kOnPale{"on_pale", {0.95, 0.95, 0.85}, {0.95, 0.95, 0.85}, {0.2, 0.3, 0.62},
                            {0.05, 0.45, 0.2}, 6, "ORDER AND PROGRESS"};
// The same on a pale blue rectangle, whose top and bottom lie on the 8-pixel grid's block borders.
constexpr Lettering kOnPanel{"on_panel", {0.95, 0.95, 0.85}, {0.8, 0.85, 0.95}, {0.2, 0.3, 0.62},
                             {0.05, 0.45, 0.2}, 6, "ORDER AND PROGRESS"};

// The picture's trace in the mode, rendered at its size.
void trace_and_render(const Image& im, const char* mode, scrivet_sr::detect::FloatImage& out) {
  scrivet::Options o = scrivet::Options::defaults();
  o.mode = mode;
  auto t = scrivet::trace_rgba(im.px, im.w, im.h, o);
  ASSERT_TRUE(t) << t.error().display();
  auto r = scrivet_sr::detect::render_svg(t->svg, im.w, im.h);
  ASSERT_TRUE(r && r->has_value());
  out = std::move(**r);
}

struct Case {
  Lettering picture;
  const char* mode;
};

class SmallLettering : public ::testing::TestWithParam<Case> {};

// Quality mode took both pictures for twofold enlargements (the mean miss of a reduction is small
// beside a wide flat ground), and the enlarged smallest region gave the letters' specks, split between
// their ink and its blends, to the band: 22 pieces against 12, 25 against 12. Fast mode found no ink
// for the second's letters, whose pixels are all unlike, and drew the disc and the band alone: 1 piece.
// Now 12, 13 and 13. Fast mode took the picture on the panel for a JPEG copy (the busy pixels' ends
// at the blocks' borders, down only) and lost its letters the same way: 1 piece; now 13.
TEST_P(SmallLettering, KeepsItsLetters) {
  const Case c = GetParam();
  const Image im = paint_lettering(c.picture);
  scrivet_sr::detect::FloatImage r;
  ASSERT_NO_FATAL_FAILURE(trace_and_render(im, c.mode, r));
  const std::size_t source = ink_pieces(im), got = ink_pieces(r);
  RecordProperty("pieces", std::to_string(got));
  EXPECT_LE(std::abs(double(got) - double(source)), 0.1 * double(source)) << got << " pieces against " << source;
}

INSTANTIATE_TEST_SUITE_P(Road, SmallLettering,
                         ::testing::Values(Case{kOnShapes, "quality"}, Case{kOnPale, "quality"},
                                           Case{kOnPale, "fast"}, Case{kOnPanel, "fast"}),
                         [](const auto& info) { return std::string(info.param.picture.name) + "_" + info.param.mode; });

// A noisy copy (uniform +-16 levels): the share of the clean letters' ink pixels (the ink outside the
// disc's piece) that the trace inks too. Fast mode looked for the ink of lines under a pixel in clean
// pictures only and drew the disc and the band alone: 1 piece, none of the letters' ink. Now 73 %.
struct NoisyCase {
  Lettering picture;
  const char* mode;
  double kept;  // the least share held
};

class NoisyLettering : public ::testing::TestWithParam<NoisyCase> {};

TEST_P(NoisyLettering, KeepsItsLettersInk) {
  const NoisyCase c = GetParam();
  const Image clean = paint_lettering(c.picture);
  scrivet_sr::detect::FloatImage r;
  ASSERT_NO_FATAL_FAILURE(trace_and_render(uniform_noise(clean, 16, 7), c.mode, r));
  const std::vector<std::uint32_t> label = ink_labels(grey_over_white(clean), clean.w, clean.h);
  std::vector<std::size_t> size(label.size() + 1, 0);
  for (const std::uint32_t l : label) ++size[l];
  const auto largest = static_cast<std::uint32_t>(std::max_element(size.begin() + 1, size.end()) - size.begin());
  const std::vector<double> drawn = grey_over_white(r);
  std::size_t letters = 0, inked = 0;
  for (std::size_t i = 0; i < label.size(); ++i)
    if (label[i] && label[i] != largest) ++letters, inked += drawn[i] < 192;
  ASSERT_GT(letters, 100u);
  const double kept = double(inked) / double(letters);
  RecordProperty("kept", std::to_string(kept));
  EXPECT_GE(kept, c.kept) << inked << " of " << letters << " letter pixels inked";
}

// Quality mode keeps 69 %.
INSTANTIATE_TEST_SUITE_P(Road, NoisyLettering,
                         ::testing::Values(NoisyCase{kOnPale, "quality", 0.6}, NoisyCase{kOnPale, "fast", 0.6}),
                         [](const auto& info) { return std::string(info.param.picture.name) + "_" + info.param.mode; });

}  // namespace
