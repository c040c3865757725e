#pragma once
// An SVG rendered back to pixels with librsvg and cairo. Both are loaded on the first render, not
// linked: a trace that renders nothing does not load them and the dozens of libraries they need.
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tracer/scrivet-trace/coverage/image.hpp"

namespace scrivet_sr::detect {

using scrivet_trace::coverage::FloatImage;

// The sonames loaded; a test points one at a library that does not exist.
struct RenderLibraryNames {
  std::string rsvg = "librsvg-2.so.2";
  std::string cairo = "libcairo.so.2";
};

struct RenderLibrary;  // the functions the render uses
using LoadedRenderLibrary = std::expected<std::shared_ptr<const RenderLibrary>, std::string>;

// Loads the libraries (they stay loaded for the process); the error names the library and the reason.
LoadedRenderLibrary load_render_library(const RenderLibraryNames& names);
// The installed libraries, loaded once for the process on the first call.
const LoadedRenderLibrary& installed_render_library();

// The document scaled to fill width x height; no image for a zero size; the parser's error text, or
// the loader's when the libraries cannot be loaded.
std::expected<std::optional<FloatImage>, std::string> render_svg(const LoadedRenderLibrary& library,
                                                                 std::string_view svg, std::size_t width,
                                                                 std::size_t height);
// Through the installed libraries.
std::expected<std::optional<FloatImage>, std::string> render_svg(std::string_view svg, std::size_t width,
                                                                 std::size_t height);

}  // namespace scrivet_sr::detect
