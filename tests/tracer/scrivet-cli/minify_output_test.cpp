// The minifier on the tracer's own SVG: shorter, and drawn the same.
#include <cairo.h>
#include <gtest/gtest.h>
#include <librsvg/rsvg.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tracer/scrivet-cli/emit.hpp"
#include "tracer/scrivet-svgmin/minify.hpp"

namespace scrivet_cli::emit {
namespace {

using pathdata::Cubic;
using pathdata::Line;

// Draws the SVG through librsvg onto a square ARGB32 surface and returns its raw bytes, row
// padding included. The surface starts clear, so pixels nothing covers stay zero. Text that does
// not parse gives an empty vector, which is why the test asserts that the first picture is not
// empty.
std::vector<unsigned char> render(const std::string& svg, int size) {
  GError* err = nullptr;
  RsvgHandle* h = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &err);
  if (h == nullptr) {
    if (err != nullptr) g_error_free(err);
    return {};
  }
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(s);
  RsvgRectangle vp{0, 0, static_cast<double>(size), static_cast<double>(size)};
  rsvg_handle_render_document(h, cr, &vp, nullptr);
  // Cairo asks for a flush before its pixel memory is read directly.
  cairo_surface_flush(s);
  const unsigned char* d = cairo_image_surface_get_data(s);
  // Copied before the surface is destroyed, because the surface owns these bytes. At size 256 the
  // stride is 1024, so 262144 bytes are returned.
  std::vector<unsigned char> px(d, d + static_cast<std::size_t>(size) * cairo_image_surface_get_stride(s));
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  g_object_unref(h);
  return px;
}

TEST(MinifyOutput, TracerSvgShrinksAndRendersTheSame) {
  EmitInput in;
  in.width = 64;
  in.height = 64;
  in.edge_paths = {
      TracedPath{{-0.5, -0.5}, {Line{{63.5, -0.5}}, Line{{63.5, 63.5}}, Line{{-0.5, 63.5}}, Line{{-0.5, -0.5}}}, true},
      TracedPath{{10.25, 12.5},
                 {Cubic{{10.25, 30.125}, {40.75, 30.125}, {40.75, 12.5}}, Line{{30.0, 5.0}}, Line{{10.25, 12.5}}},
                 true},
      TracedPath{{45, 40}, {Line{{58, 40}}, Line{{58, 58}}, Line{{45, 58}}, Line{{45, 40}}}, true}};
  // Ring entries are indices into edge_paths, so the order of the paths matters. Face 0 takes all
  // three paths, the last two as its holes, and faces 1 and 2 use those same paths as their
  // outlines.
  in.region_rings = {{{{0, false}}, {{1, false}}, {{2, false}}}, {{{1, false}}}, {{{2, false}}}};
  in.fills = {FaceFill::flat_colour({1, 1, 1}), FaceFill::flat_colour({1, 0, 0}), FaceFill::flat_colour({0, 0, 1})};
  const std::string svg = emit_svg(in);
  scrivet_svgmin::MinifyOptions o;  // the values the tracer passes
  auto r = scrivet_svgmin::minify(svg, o);
  ASSERT_TRUE(r) << r.error();
  EXPECT_LT(r->text.size(), svg.size()) << r->text;
  const auto a = render(svg, 256), b = render(r->text, 256);
  ASSERT_FALSE(a.empty());
  ASSERT_EQ(a.size(), b.size());
  int worst = 0;
  // The largest difference in any one channel byte, so a single bad pixel fails the test.
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  // Numbers are rewritten within 0.1 units per 1024 of the larger side: at most a level of anti-aliasing.
  EXPECT_LE(worst, 2) << svg << "\n" << r->text;
}

}  // namespace
}  // namespace scrivet_cli::emit
