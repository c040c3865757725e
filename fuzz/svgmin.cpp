// The SVG minifier end to end: the first bytes choose the options, the rest is the SVG text. Any
// text is minified or refused with a message, and what comes out is still well-formed SVG.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/input.hpp"
#include "tracer/scrivet-svgmin/minify.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tl_fuzz::Input in(data, size);
  scrivet_svgmin::MinifyOptions options;
  const std::uint8_t choice = in.byte();
  if (choice & 1) options.decimals = (choice >> 1) % 8;
  options.document_pass = (choice & 0x80) != 0;
  static constexpr double kTolerances[] = {0.1, 0.01, 0.5, 2.0};
  options.tolerance = kTolerances[in.byte() % 4];
  auto out = scrivet_svgmin::minify(in.rest_text(), options);
  if (!out) {
    if (out.error().empty()) tl_fuzz::fail("svgmin: empty failure text");
    return 0;
  }
  // The output must still be well-formed SVG markup. (A viewBox with a stray non-number token is
  // read past by the size check but comes out as one more number, so the size may be refused then.)
  auto again = scrivet_svgmin::minify(out->text, options);
  if (!again && again.error().starts_with("not an SVG document"))
    tl_fuzz::fail("svgmin: the minified text is refused: " + again.error());
  return 0;
}
