#include "tracer/scrivet-svgmin/minify.hpp"

namespace scrivet_svgmin {

std::expected<MinifyReport, std::string> minify(std::string_view, const MinifyOptions&) {
  return std::unexpected(std::string("the SVG minifier is not available in this build"));
}

}  // namespace scrivet_svgmin
