// Art drawn without anti-aliasing: every pixel is wholly one ink, so a slanted or curved boundary is a
// staircase that says only which pixels the shape was given, not where within them it ran.
#include <algorithm>
#include <vector>

#include "tracer/scrivet-trace/fast/smooth.hpp"
#include "tracer/scrivet-trace/planar/aliased.hpp"

namespace scrivet_trace::planar {
using gradient::Rgb;

bool aliased_pixels(std::span<const Rgb> rgb, std::size_t width, std::size_t height) {
  const std::size_t n = width * height;
  if (rgb.size() < n || width < 2 || height < 2) return false;
  // Each pixel's ink, the colours listed as met; an anti-aliased picture's blends pass the limit soon.
  std::vector<Rgb> inks;
  std::vector<std::uint8_t> ink(n);
  std::size_t last = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!inks.empty() && rgb[i] == inks[last]) {
      ink[i] = static_cast<std::uint8_t>(last);
      continue;
    }
    last = static_cast<std::size_t>(std::find(inks.begin(), inks.end(), rgb[i]) - inks.begin());
    if (last == inks.size()) {
      if (inks.size() == kAliasedInks) return false;
      inks.push_back(rgb[i]);
    }
    ink[i] = static_cast<std::uint8_t>(last);
  }
  // An ink that fills a 2x2 block somewhere is drawn; the others (an anti-aliased edge's blends, a
  // pixel wide) only lie between two.
  std::vector<std::uint8_t> solid(inks.size(), 0);
  for (std::size_t y = 0; y + 1 < height; ++y)
    for (std::size_t x = 0; x + 1 < width; ++x) {
      const std::size_t i = y * width + x;
      const std::uint8_t a = ink[i];
      if (ink[i + 1] == a && ink[i + width] == a && ink[i + width + 1] == a) solid[a] = 1;
    }
  std::uint64_t whole = 0, blended = 0;
  for (std::size_t y = 0; y + 1 < height; ++y)
    for (std::size_t x = 0; x + 1 < width; ++x) {
      const std::size_t i = y * width + x;
      const std::uint8_t a = ink[i], b = ink[i + 1], c = ink[i + width], d = ink[i + width + 1];
      const int same_a = (b == a) + (c == a) + (d == a);
      // Three alike and one not: a is the odd one (the other three agree), or one of the others is.
      std::uint8_t many = a, odd = a;
      if (same_a == 2) odd = b != a ? b : c != a ? c : d;
      else if (same_a == 0 && b == c && c == d) many = b;
      else continue;
      ++(solid[many] && solid[odd] ? whole : blended);
    }
  return whole >= kAliasedSteps && blended * 20 <= whole;
}

void soften_aliased(PlanarMap& map) {
  for (PlanarEdge& e : map.edges) {
    if (e.points.size() < 4 || e.left == OUTSIDE_FACE || e.right == OUTSIDE_FACE) continue;
    e.points = fast::smooth::smooth_ring(e.points, e.closed);
  }
}

}  // namespace scrivet_trace::planar
