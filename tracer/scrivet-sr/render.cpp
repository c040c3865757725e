/*
 * Renders SVG text to a float RGBA image through librsvg and cairo, which are opened at run time
 * instead of being linked. Loading fills a table of function pointers, and the installed table is
 * built once and shared by later calls. Rendering parses the text, draws it scaled onto a cairo
 * surface and converts the pixels to straight alpha. An error means that the libraries or the SVG
 * could not be loaded; an empty optional means that no surface could be made for the requested
 * size.
 */
#include "tracer/scrivet-sr/render.hpp"

#include <cairo.h>
#include <dlfcn.h>
#include <librsvg/rsvg.h>

#include <cstdint>
#include <cstring>

namespace scrivet_sr::detect {

// The headers' own declarations give the types, so a changed signature fails to compile.
struct RenderLibrary {
  decltype(&::rsvg_handle_new_from_data) rsvg_handle_new_from_data = nullptr;
  decltype(&::rsvg_handle_get_intrinsic_size_in_pixels) rsvg_handle_get_intrinsic_size_in_pixels = nullptr;
  decltype(&::rsvg_handle_get_geometry_for_element) rsvg_handle_get_geometry_for_element = nullptr;
  decltype(&::rsvg_handle_render_document) rsvg_handle_render_document = nullptr;
  decltype(&::g_object_unref) g_object_unref = nullptr;
  decltype(&::g_error_free) g_error_free = nullptr;
  decltype(&::cairo_image_surface_create) cairo_image_surface_create = nullptr;
  decltype(&::cairo_surface_status) cairo_surface_status = nullptr;
  decltype(&::cairo_surface_destroy) cairo_surface_destroy = nullptr;
  decltype(&::cairo_surface_flush) cairo_surface_flush = nullptr;
  decltype(&::cairo_image_surface_get_data) cairo_image_surface_get_data = nullptr;
  decltype(&::cairo_image_surface_get_stride) cairo_image_surface_get_stride = nullptr;
  decltype(&::cairo_create) cairo_create = nullptr;
  decltype(&::cairo_scale) cairo_scale = nullptr;
  decltype(&::cairo_destroy) cairo_destroy = nullptr;
};

namespace {

// The bracket opened here is closed by the code that appends the reason.
constexpr const char* kCannotLoad = "the SVG renderer could not be loaded (";

// Never closed: glib's type registrations do not survive an unload.
std::expected<void*, std::string> open(const std::string& name) {
  // RTLD_NOW resolves the library's undefined functions at once, so a broken installation fails
  // here and not in the middle of a rendering.
  void* h = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    // Read once into a variable, because dlerror clears its message when it is called.
    const char* why = ::dlerror();
    return std::unexpected(kCannotLoad + (why != nullptr ? std::string(why) : name) + ")");
  }
  return h;
}

// Stores the looked-up address under the slot's own function type and reports whether the symbol
// was found.
template <class F>
bool bind(void* library, const char* symbol, F& slot) {
  slot = reinterpret_cast<F>(::dlsym(library, symbol));
  return slot != nullptr;
}

}  // namespace

// Gives a table only when every slot is filled, so users of a loaded table need no null checks on
// its functions.
LoadedRenderLibrary load_render_library(const RenderLibraryNames& names) {
  auto rsvg = open(names.rsvg);
  if (!rsvg) return std::unexpected(rsvg.error());
  auto cairo = open(names.cairo);
  if (!cairo) return std::unexpected(cairo.error());
  auto t = std::make_shared<RenderLibrary>();
  std::string missing;
  auto need = [&missing](void* library, const char* symbol, auto& slot, const std::string& from) {
    // The first missing symbol is kept for the message, and later look-ups are then skipped.
    if (missing.empty() && !bind(library, symbol, slot)) missing = from + " has no " + symbol;
  };
  // glib comes with librsvg: a handle's look-up also searches the libraries it needs.
#define SCRIVET_NEED(library, fn, from) need(library, #fn, t->fn, from)
  // The macro makes both the symbol string and the slot from one identifier, so a pointer cannot
  // land in the wrong slot.
  SCRIVET_NEED(*rsvg, rsvg_handle_new_from_data, names.rsvg);
  SCRIVET_NEED(*rsvg, rsvg_handle_get_intrinsic_size_in_pixels, names.rsvg);
  SCRIVET_NEED(*rsvg, rsvg_handle_get_geometry_for_element, names.rsvg);
  SCRIVET_NEED(*rsvg, rsvg_handle_render_document, names.rsvg);
  SCRIVET_NEED(*rsvg, g_object_unref, names.rsvg);
  SCRIVET_NEED(*rsvg, g_error_free, names.rsvg);
  SCRIVET_NEED(*cairo, cairo_image_surface_create, names.cairo);
  SCRIVET_NEED(*cairo, cairo_surface_status, names.cairo);
  SCRIVET_NEED(*cairo, cairo_surface_destroy, names.cairo);
  SCRIVET_NEED(*cairo, cairo_surface_flush, names.cairo);
  SCRIVET_NEED(*cairo, cairo_image_surface_get_data, names.cairo);
  SCRIVET_NEED(*cairo, cairo_image_surface_get_stride, names.cairo);
  SCRIVET_NEED(*cairo, cairo_create, names.cairo);
  SCRIVET_NEED(*cairo, cairo_scale, names.cairo);
  SCRIVET_NEED(*cairo, cairo_destroy, names.cairo);
#undef SCRIVET_NEED
  if (!missing.empty()) return std::unexpected(kCannotLoad + missing + ")");
  return std::shared_ptr<const RenderLibrary>(std::move(t));
}

// The static is initialised once, even with concurrent first calls. A failed load is kept too, so
// it is not tried again in this process.
const LoadedRenderLibrary& installed_render_library() {
  static const LoadedRenderLibrary library = load_render_library(RenderLibraryNames{});
  return library;
}

std::expected<std::optional<FloatImage>, std::string> render_svg(std::string_view svg, std::size_t width,
                                                                 std::size_t height) {
  return render_svg(installed_render_library(), svg, width, height);
}

std::expected<std::optional<FloatImage>, std::string> render_svg(const LoadedRenderLibrary& library,
                                                                 std::string_view svg, std::size_t width,
                                                                 std::size_t height) {
  if (!library) return std::unexpected(library.error());
  const RenderLibrary& f = **library;
  GError* err = nullptr;
  RsvgHandle* h = f.rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &err);
  if (h == nullptr) {
    // The text is copied into the string before g_error_free releases it.
    std::string msg = err != nullptr ? err->message : "the SVG could not be read";
    if (err != nullptr) f.g_error_free(err);
    return std::unexpected(msg);
  }
  // Releases the handle on every return below, including the early ones with an empty result.
  struct Unref {
    const RenderLibrary& f;
    RsvgHandle* h;
    ~Unref() { f.g_object_unref(h); }
  } unref{f, h};
  // Cairo's image surfaces end at 32767 pixels per side. The check comes after parsing, so an
  // unreadable SVG is an error at any size.
  if (width == 0 || height == 0 || width > 32767 || height > 32767) return std::optional<FloatImage>{};
  cairo_surface_t* s =
      f.cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
  // Cairo reports failure through the surface's status, not a null pointer, and the failed surface
  // still has to be destroyed.
  if (f.cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    f.cairo_surface_destroy(s);
    return std::optional<FloatImage>{};
  }
  cairo_t* cr = f.cairo_create(s);
  double dw = 0, dh = 0;
  // An SVG sized in percentages has no intrinsic pixel size; the document's logical rectangle then
  // stands in. Written as !(dw > 0), the test also catches NaN.
  if (!f.rsvg_handle_get_intrinsic_size_in_pixels(h, &dw, &dh) || !(dw > 0) || !(dh > 0)) {
    RsvgRectangle ink{}, logical{};
    if (f.rsvg_handle_get_geometry_for_element(h, nullptr, &ink, &logical, nullptr)) {
      dw = logical.width;
      dh = logical.height;
    }
  }
  // Without a usable size nothing is drawn, and the result is fully transparent because a new
  // image surface starts out cleared.
  if (dw > 0 && dh > 0) {
    // Each axis has its own factor: a 100 x 50 document in a 200 x 200 image is scaled by 2 and by
    // 4. The viewport below therefore stays in document units.
    f.cairo_scale(cr, static_cast<double>(width) / dw, static_cast<double>(height) / dh);
    RsvgRectangle vp{0, 0, dw, dh};
    f.rsvg_handle_render_document(h, cr, &vp, nullptr);
  }
  f.cairo_destroy(cr);
  // Cairo requires a flush before its pixel memory is read directly.
  f.cairo_surface_flush(s);
  const unsigned char* data = f.cairo_image_surface_get_data(s);
  const int stride = f.cairo_image_surface_get_stride(s);
  FloatImage out;
  out.width = width;
  out.height = height;
  out.data.resize(width * height * 4);
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x) {
      // Native-endian ARGB32, premultiplied.
      std::uint32_t px;
      // Rows start `stride` bytes apart, as cairo laid them out. Copying the four bytes avoids
      // reading them through a pointer of another type.
      std::memcpy(&px, data + y * static_cast<std::size_t>(stride) + x * 4, 4);
      const std::uint32_t a = px >> 24, r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
      float* o = &out.data[(y * width + x) * 4];
      o[3] = static_cast<float>(a) / 255.0f;
      // Dividing by alpha undoes the premultiplication: r = 64 at a = 128 gives 0.5. Zero alpha
      // has no colour to recover and would divide by zero.
      o[0] = a == 0 ? 0.0f : static_cast<float>(r) / static_cast<float>(a);
      o[1] = a == 0 ? 0.0f : static_cast<float>(g) / static_cast<float>(a);
      o[2] = a == 0 ? 0.0f : static_cast<float>(b) / static_cast<float>(a);
    }
  // The surface owns `data`, so it is destroyed only after the last pixel has been copied.
  f.cairo_surface_destroy(s);
  return std::optional<FloatImage>{std::move(out)};
}

}  // namespace scrivet_sr::detect
