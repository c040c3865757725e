#include "tracer/scrivet-trace/native/outline.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "tracer/scrivet-trace/parallel.hpp"

namespace scrivet_trace::native {
namespace {

float dot(const Rgb& a, const Rgb& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Rgb minus(const Rgb& a, const Rgb& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

// How far off the chord (against the share along it) a pixel may lie: the outline's ink over the fill
// is not its ink over white, so a pixel inside the fill lies off the chord in proportion to its share.
constexpr float kOffShare = 0.35f;

}  // namespace

std::uint64_t raise_outline_ridges(std::span<std::uint16_t> labels, std::span<const Rgb> over_white, std::size_t w,
                                   std::size_t h, const color::Palette& palette,
                                   std::span<const std::uint8_t> line_inks) {
  const std::size_t n = w * h;
  const std::size_t m = palette.srgb.size();
  if (w < 3 || h < 3 || labels.size() < n || over_white.size() < n || m < 2) return 0;
  // The palette's sRGB colours are the inks' looks over white, as the pixels are.
  const std::span<const Rgb> ink(palette.srgb);
  // The outline is the darkest ink round lighter ones: a faint line ink beside a dark one is the dark
  // one's coverage, which the ridge raise handles.
  auto luma = [](const Rgb& c) { return c[0] + c[1] + c[2]; };
  std::size_t darkest = 0;
  for (std::size_t k = 1; k < m; ++k)
    if (luma(ink[k]) < luma(ink[darkest])) darkest = k;
  const std::size_t K = darkest;
  if (K >= line_inks.size() || !line_inks[K]) return 0;
  const std::vector<std::uint16_t> before(labels.begin(), labels.begin() + static_cast<std::ptrdiff_t>(n));
  // The share of K's ink in each pixel, on the chord from its own ink: 1 on K, 0 off every chord.
  std::vector<float> share(n);
  par_for(n, 4096, [&](std::size_t i) {
    const std::uint16_t own = before[i];
    share[i] = 0;
    if (own == K) share[i] = 1;
    if (own == K || own >= m) return;
    const Rgb d = minus(ink[K], ink[own]);
    const float dd = dot(d, d);
    if (!(dd > 1e-6f)) return;
    const Rgb p = minus(over_white[i], ink[own]);
    const float t = std::clamp(dot(p, d) / dd, 0.0f, 1.0f);
    const Rgb off = {p[0] - t * d[0], p[1] - t * d[1], p[2] - t * d[2]};
    const float limit = kOffShare * t;
    if (dot(off, off) <= limit * limit * dd) share[i] = t;
  });
  std::vector<std::uint8_t> ridge(n, 0);
  par_for(n, 4096, [&](std::size_t i) {
    const std::size_t x = i % w, y = i / w;
    if (x == 0 || y == 0 || x + 1 == w || y + 1 == h) return;
    const float s = share[i];
    if (before[i] == K || before[i] >= m || s < kOutlineLeast) return;
    for (const std::size_t step : {std::size_t{1}, w, w + 1, w - 1}) {
      const float a = share[i - step], b = share[i + step];
      if (a < 1 && b < 1 && s >= a && s >= b && s - std::min(a, b) >= kOutlineRise) {
        ridge[i] = 1;
        return;
      }
    }
  });
  // A ridge pixel is raised where it lies beside the outline or beside a ridge pixel that is raised: where
  // the outline's ink falls between two pixels for a stretch, only the stretch's ends lie beside the
  // outline, and the rest was left a gap through which the fill met the ground (velocette's outline in
  // eleven pieces). The raised set is the ridge pixels 8-connected to the outline through ridge pixels.
  std::uint64_t raised = 0;
  std::vector<std::size_t> stack;
  auto around = [&](std::size_t i) {
    return std::array<std::size_t, 8>{i - w - 1, i - w, i - w + 1, i - 1, i + 1, i + w - 1, i + w, i + w + 1};
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (!ridge[i]) continue;
    bool beside = false;
    for (const std::size_t j : around(i)) beside = beside || before[j] == K;
    if (beside) ridge[i] = 2, stack.push_back(i);
  }
  while (!stack.empty()) {
    const std::size_t i = stack.back();
    stack.pop_back();
    labels[i] = static_cast<std::uint16_t>(K);
    ++raised;
    for (const std::size_t j : around(i))
      if (ridge[j] == 1) ridge[j] = 2, stack.push_back(j);
  }
  return raised;
}

}  // namespace scrivet_trace::native
