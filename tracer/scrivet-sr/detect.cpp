#include "tracer/scrivet-sr/detect.hpp"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cmath>
#include <cstring>

#include "tracer/scrivet-sr/clean.hpp"

namespace scrivet_sr::detect {

std::expected<std::optional<FloatImage>, std::string> render_svg(std::string_view svg, std::size_t width,
                                                                 std::size_t height) {
  GError* err = nullptr;
  RsvgHandle* h = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &err);
  if (h == nullptr) {
    std::string msg = err != nullptr ? err->message : "the SVG could not be read";
    if (err != nullptr) g_error_free(err);
    return std::unexpected(msg);
  }
  struct Unref {
    RsvgHandle* h;
    ~Unref() { g_object_unref(h); }
  } unref{h};
  if (width == 0 || height == 0 || width > 32767 || height > 32767) return std::optional<FloatImage>{};
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return std::optional<FloatImage>{};
  }
  cairo_t* cr = cairo_create(s);
  double dw = 0, dh = 0;
  if (!rsvg_handle_get_intrinsic_size_in_pixels(h, &dw, &dh) || !(dw > 0) || !(dh > 0)) {
    RsvgRectangle ink{}, logical{};
    if (rsvg_handle_get_geometry_for_element(h, nullptr, &ink, &logical, nullptr)) {
      dw = logical.width;
      dh = logical.height;
    }
  }
  if (dw > 0 && dh > 0) {
    cairo_scale(cr, static_cast<double>(width) / dw, static_cast<double>(height) / dh);
    RsvgRectangle vp{0, 0, dw, dh};
    rsvg_handle_render_document(h, cr, &vp, nullptr);
  }
  cairo_destroy(cr);
  cairo_surface_flush(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  FloatImage out;
  out.width = width;
  out.height = height;
  out.data.resize(width * height * 4);
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x) {
      // Native-endian ARGB32, premultiplied.
      std::uint32_t px;
      std::memcpy(&px, data + y * static_cast<std::size_t>(stride) + x * 4, 4);
      const std::uint32_t a = px >> 24, r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
      float* o = &out.data[(y * width + x) * 4];
      o[3] = static_cast<float>(a) / 255.0f;
      o[0] = a == 0 ? 0.0f : static_cast<float>(r) / static_cast<float>(a);
      o[1] = a == 0 ? 0.0f : static_cast<float>(g) / static_cast<float>(a);
      o[2] = a == 0 ? 0.0f : static_cast<float>(b) / static_cast<float>(a);
    }
  cairo_surface_destroy(s);
  return std::optional<FloatImage>{std::move(out)};
}

FitResidual fit_residual(const FloatImage& image, const FloatImage& rendering) {
  if (image.width != rendering.width || image.height != rendering.height) return {};
  const std::vector<float> a = clean::composite_white(image);
  const std::vector<float> b = clean::composite_white(rendering);
  const std::size_t n = image.width * image.height;
  if (a.size() < n * 3 || b.size() < n * 3) return {};
  FloatImage opaque;
  opaque.width = rendering.width;
  opaque.height = rendering.height;
  opaque.data.resize(n * 4);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t c = 0; c < 3; ++c) opaque.data[i * 4 + c] = b[i * 3 + c];
    opaque.data[i * 4 + 3] = 1.0f;
  }
  const std::vector<std::uint8_t> mask = clean::flat_mask(opaque, 0.005882353f);
  double sum = 0.0;
  std::size_t flat = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (mask[i] == 0) continue;
    ++flat;
    for (std::size_t c = 0; c < 3; ++c) {
      const double d = (static_cast<double>(b[i * 3 + c]) - static_cast<double>(a[i * 3 + c])) * 255.0;
      sum += d * d;
    }
  }
  if (flat < 100) return {};
  return FitResidual{true, std::sqrt(sum / (9.0 * static_cast<double>(flat)))};
}

}  // namespace scrivet_sr::detect
