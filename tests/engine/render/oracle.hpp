/*
 * Draws SVG text with librsvg and cairo into tightly packed RGBA bytes, so that a test can hold
 * them against the renderer's own pixels. svg_d writes a path as SVG path data, rsvg_area wraps a
 * body in an svg element whose viewBox picks the area, and rsvg_pixels does the drawing. mean_diff
 * then reduces two such buffers to one number.
 */
#pragma once
// Outside drawings the renderer's output is held against: librsvg drawing an SVG written by the
// test, and the mean per-channel difference of two RGBA buffers.
#include <cairo.h>
#include <librsvg/rsvg.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/numbers.hpp"
#include "fixtures.hpp"

namespace render_test {

inline std::string n(double v) { return tl::num::plain(v); }

inline std::vector<std::uint8_t> rsvg_pixels(const std::string& svg, int w, int h) {
  GError* err = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &err);
  EXPECT_NE(handle, nullptr) << (err ? err->message : "");
  // Zero is transparent black, so whatever the SVG leaves unpainted comes out with alpha 0.
  std::vector<std::uint32_t> argb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
  // cairo draws straight into argb, which therefore has to outlive the surface. Rows of w * 4
  // bytes leave no padding, so the buffer can be converted in one run below.
  cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(argb.data()),
                                                           CAIRO_FORMAT_ARGB32, w, h, w * 4);
  cairo_t* cr = cairo_create(s);
  RsvgRectangle vp{0, 0, double(w), double(h)};
  EXPECT_TRUE(rsvg_handle_render_document(handle, cr, &vp, &err)) << (err ? err->message : "");
  // The flush comes before argb is read, since cairo may hold back drawing until then.
  cairo_destroy(cr);
  cairo_surface_flush(s);
  cairo_surface_destroy(s);
  g_object_unref(handle);
  std::vector<std::uint8_t> out(argb.size() * 4);
  tindrel_render::raster::argb_to_rgba(argb.data(), out.data(), argb.size());
  return out;
}

inline double mean_diff(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  EXPECT_EQ(a.size(), b.size());
  double s = 0;
  // EXPECT_EQ does not stop the test, so the loop ends at the shorter buffer. Example: {0, 10}
  // against {4, 10} gives 4 / 2 = 2.
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) s += std::abs(int(a[i]) - int(b[i]));
  return s / double(a.size());
}

inline std::string svg_d(const PathData& p) {
  std::string d;
  // The path goes through the same curve conversion as the raster tests use, so librsvg gets those
  // very segments.
  const auto c = tindrel_geom::path::path_data_to_curve_path(p);
  for (const auto& e : c) {
    switch (e.kind) {
      case tindrel_geom::ElemKind::MoveTo: d += "M" + n(e.p[0].x) + " " + n(e.p[0].y) + " "; break;
      case tindrel_geom::ElemKind::LineTo: d += "L" + n(e.p[0].x) + " " + n(e.p[0].y) + " "; break;
      case tindrel_geom::ElemKind::QuadTo:
        d += "Q" + n(e.p[0].x) + " " + n(e.p[0].y) + " " + n(e.p[1].x) + " " + n(e.p[1].y) + " ";
        break;
      case tindrel_geom::ElemKind::CubicTo:
        d += "C" + n(e.p[0].x) + " " + n(e.p[0].y) + " " + n(e.p[1].x) + " " + n(e.p[1].y) + " " + n(e.p[2].x) + " " +
             n(e.p[2].y) + " ";
        break;
      case tindrel_geom::ElemKind::ClosePath: d += "Z "; break;
    }
  }
  return d;
}

// librsvg drawing `body` (document units) over the area (x0, y0) .. (x0 + w, y0 + h) at `scale`.
inline std::vector<std::uint8_t> rsvg_area(const std::string& body, double x0, double y0, double w, double h,
                                           double scale) {
  // Part pixels round up: a width of 10.5 at scale 3 is 31.5 and gives 32 pixels.
  const int pw = int(std::ceil(w * scale)), ph = int(std::ceil(h * scale));
  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='" + n(pw) + "' height='" + n(ph) +
                          "' viewBox='" + n(x0) + " " + n(y0) + " " + n(w) + " " + n(h) + "'>" + body + "</svg>";
  return rsvg_pixels(svg, pw, ph);
}

}  // namespace render_test
