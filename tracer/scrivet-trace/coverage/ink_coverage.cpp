/*
 * Estimates an ink and a paper colour from the darkest and lightest pixels, then stores each
 * pixel's position between the two as its coverage. The order matters: the colours must exist
 * before the map, and the noise figure is scaled by how solid the inked areas of the finished map
 * are. The gradient functions only read a finished map.
 */
#include "tracer/scrivet-trace/coverage/ink_coverage.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace scrivet_trace::coverage {
namespace {

// Casting a double beyond the 64-bit range is undefined, so the value saturates just short of 2^63
// (about 9.22e18) and NaN becomes 0.
std::int64_t round_sat(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

}  // namespace

float coverage_projection(const Rgb& c, const Rgb& paper, const Rgb& d, float p) {
  const float dot = (c[0] - paper[0]) * d[0] + (c[1] - paper[1]) * d[1] + (c[2] - paper[2]) * d[2];
  // `p` must not be 0. With white paper and black ink, d = (-1, -1, -1) and p = 3, so a grey of
  // 0.25 gives 2.25 / 3 = 0.75.
  return static_cast<float>(std::clamp(static_cast<double>(dot) / static_cast<double>(p), 0.0, 1.0));
}

InkCoverage ink_coverage(const FloatImage& image) {
  InkCoverage out;
  out.width = image.width;
  out.height = image.height;
  const std::size_t n = image.width * image.height;
  if (n == 0) return out;
  const std::vector<Rgb> rgb = composite_over(image, Rgb{1, 1, 1}, 0, n);
  const std::vector<float> Y = luma_plane(rgb);
  // A sorted copy, because Y is still needed in pixel order below.
  std::vector<float> sorted = Y;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t m = sorted.size();
  std::size_t k = static_cast<std::size_t>(std::floor(0.001 * static_cast<double>(m)));
  // Skips about 0.1 % at each end so that stray pixels don't set the range: 10000 pixels give k =
  // 10, dark = sorted[10] and light = sorted[9989].
  k = k == 0 ? 1 : std::min(k, m - 1);
  const float dark = sorted[std::min(k, m - 1)];
  const float light = m < k + 1 ? sorted[0] : sorted[m - k - 1];
  const float band = (light - dark) * 0.15f;
  double ds[3] = {0, 0, 0}, ls[3] = {0, 0, 0};
  std::size_t dn = 0, ln = 0;
  for (std::size_t i = 0; i < rgb.size(); ++i) {
    if (Y[i] <= dark + band) {
      ++dn;
      for (int c = 0; c < 3; ++c) ds[c] += rgb[i][c];
    }
    // Not an else: in a flat image each pixel passes both tests, so ink equals paper and P is 0.
    if (Y[i] >= light - band) {
      ++ln;
      for (int c = 0; c < 3; ++c) ls[c] += rgb[i][c];
    }
  }
  if (dn > 0)
    for (int c = 0; c < 3; ++c) out.ink[c] = static_cast<float>(ds[c] / static_cast<double>(dn));
  if (ln > 0)
    for (int c = 0; c < 3; ++c) out.paper[c] = static_cast<float>(ls[c] / static_cast<double>(ln));
  const Rgb d{out.ink[0] - out.paper[0], out.ink[1] - out.paper[1], out.ink[2] - out.paper[2]};
  const float P = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  out.map.assign(rgb.size(), 0.0f);
  // Without contrast the projection would divide by zero, so the map stays all paper.
  if (P <= static_cast<float>(2.220446049250313e-16)) return out;
  for (std::size_t i = 0; i < rgb.size(); ++i) out.map[i] = coverage_projection(rgb[i], out.paper, d, P);
  const std::size_t W = image.width, H = image.height;
  std::uint64_t inked = 0, interior = 0;
  for (std::size_t i = 0; i < rgb.size(); ++i) {
    if (!(out.map[i] >= 0.5f)) continue;
    ++inked;
    const std::size_t x = i % W, y = i / W;
    // The bounds tests come first, as they guard the neighbour reads; pixels on the image border
    // never count as interior.
    if (x > 0 && x + 1 < W && y > 0 && y + 1 < H && out.map[i - 1] >= 0.5f && out.map[i + 1] >= 0.5f &&
        out.map[i - W] >= 0.5f && out.map[i + W] >= 0.5f)
      ++interior;
  }
  out.resolvedness = inked == 0 ? 1.0 : static_cast<double>(interior) / static_cast<double>(inked);
  const double s = sigma_noise(Y, Y.size(), W, H);
  const double contrast = std::max(std::sqrt(static_cast<double>(P)), 1e-6);
  // Dividing by contrast turns luma noise into coverage units. Thin art raises it, up to 8 times:
  // a lone 3 x 3 block has 1 interior pixel of 9, and 1 / 0.111 = 9 is capped to 8.
  out.sigma_alpha = s / contrast * std::min(1.0 / std::max(out.resolvedness, 0.05), 8.0);
  out.sigma_base = 0.05;
  return out;
}

double gradient_norm(const InkCoverage& cov, double x, double y) {
  return gradient_norm(cov.map, cov.width, cov.height, x, y);
}

double gradient_norm(std::span<const float> plane, std::size_t width, std::size_t height, double x, double y) {
  const std::int64_t xi = round_sat(x), yi = round_sat(y);
  const std::int64_t W = static_cast<std::int64_t>(width), H = static_cast<std::int64_t>(height);
  auto cx = [&](std::int64_t v) { return std::clamp<std::int64_t>(v, 0, W - 1); };
  auto cy = [&](std::int64_t v) { return std::clamp<std::int64_t>(v, 0, H - 1); };
  auto at = [&](std::int64_t px, std::int64_t py) {
    const auto i = static_cast<std::size_t>(py * W + px);
    if (i >= plane.size()) throw std::out_of_range("gradient_norm: position outside the coverage plane");
    return static_cast<double>(plane[i]);
  };
  // round_sat can return either integer limit, where one more step would overflow.
  auto sat_add = [](std::int64_t v, int d) {
    if (d > 0 && v == std::numeric_limits<std::int64_t>::max()) return v;
    if (d < 0 && v == std::numeric_limits<std::int64_t>::min()) return v;
    return v + d;
  };
  // Central difference; at a border the clamped neighbour is the pixel itself, which leaves half
  // the one-sided step.
  const double gx = (at(cx(sat_add(xi, 1)), cy(yi)) - at(cx(sat_add(xi, -1)), cy(yi))) * 0.5;
  const double gy = (at(cx(xi), cy(sat_add(yi, 1))) - at(cx(xi), cy(sat_add(yi, -1)))) * 0.5;
  return std::hypot(gx, gy);
}

}  // namespace scrivet_trace::coverage
