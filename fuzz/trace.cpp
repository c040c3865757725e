// The tracing entry on tiny images: the first bytes choose the size and the options, the rest is
// repeated over the RGBA pixels. Every image traces or is refused with a message.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/input.hpp"
#include "tracer/scrivet/trace.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tl_fuzz::Input in(data, size);
  // Sides of 1..16 (0 now and then, which must be refused).
  const std::uint8_t wb = in.byte(), hb = in.byte();
  const std::uint32_t width = wb == 255 ? 0 : 1 + wb % 16;
  const std::uint32_t height = hb == 255 ? 0 : 1 + hb % 16;
  scrivet::Options o = scrivet::Options::defaults();
  const std::uint8_t flags = in.byte();
  o.mode = (flags & 0x01) ? "fast" : "quality";
  o.monochrome = flags & 0x02;
  o.no_background = flags & 0x04;
  o.cutout = flags & 0x08;
  o.minify = flags & 0x10;
  o.editability = flags & 0x20;
  o.native_alpha = flags & 0x40;
  o.harmonize = flags & 0x80;
  o.colors = 1 + in.byte() % 16;
  static constexpr double kPrecisions[] = {0.1, 0.5, 1.0, 2.0};
  o.precision = kPrecisions[in.byte() % 4];

  const auto pattern = in.rest();
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4, 0);
  if (!pattern.empty())
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = pattern[i % pattern.size()];
  auto out = scrivet::trace_rgba(rgba, width, height, o);
  if (!out) {
    if (out.error().message.empty()) tl_fuzz::fail("trace: refused without a message");
    return 0;
  }
  if (width == 0 || height == 0) tl_fuzz::fail("trace: an empty image was traced");
  if (out->svg.empty()) tl_fuzz::fail("trace: empty SVG");
  return 0;
}
