#include "tracer/scrivet-svgmin/minify.hpp"

#include "tracer/scrivet-svgmin/driver.hpp"

namespace scrivet_svgmin {

// The tracer's entry never refits: path data is only rewritten in its shortest form.
std::expected<MinifyReport, std::string> minify(std::string_view text, const MinifyOptions& options) {
  return driver::minify_document(text, options, false);
}

}  // namespace scrivet_svgmin
