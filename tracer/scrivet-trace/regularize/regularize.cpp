#include "tracer/scrivet-trace/regularize/regularize.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include "tracer/scrivet-core/cpu.hpp"
#include "tracer/scrivet-trace/regularize/regularize_kernels.hpp"

namespace scrivet_trace::regularize {
namespace {

// Labels come from the driver's palette; one outside it reads as black rather than out of bounds.
Rgb ink(const color::Palette& p, std::uint16_t l) { return l < p.srgb.size() ? p.srgb[l] : Rgb{0, 0, 0}; }

// The square root of the middle value of `v` (squares, none NaN). The root is monotone, so it is the
// middle value of the roots: one root taken instead of one a pixel.
double root_median_or_floor(std::vector<double>& v) {
  if (v.size() < 32) return kFloor;
  // The middle value alone: a partial sort finds the one a full sort would.
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return std::sqrt(*mid);
}

}  // namespace

double residual_sigma(std::span<const Rgb> colour, std::span<const std::uint16_t> labels, std::size_t w,
                      std::size_t h, const color::Palette& palette) {
  if (w < 3 || h < 3 || colour.size() < w * h || labels.size() < w * h) return kFloor;
  constexpr double kKeep = 3.844675124951941e-6;
  // Rows in parallel; only medians are read, so the lists may be joined in any order. They hold the
  // misfits squared, and only the medians are rooted.
  struct Lists {
    std::vector<double> interior, boundary;
  };
  tbb::enumerable_thread_specific<Lists> per_thread;
#if defined(__x86_64__) || defined(__i386__)
  static_assert(sizeof(Rgb) == 3 * sizeof(float));
  const bool wide = scrivet_core::cpu::has_avx2();
  const auto* colour_f = reinterpret_cast<const float*>(colour.data());
#endif
  tbb::parallel_for(tbb::blocked_range<std::size_t>(1, h - 1, 16), [&](const tbb::blocked_range<std::size_t>& rows) {
    Lists& lists = per_thread.local();
    std::vector<double>& interior = lists.interior;
    std::vector<double>& boundary = lists.boundary;
    for (std::size_t y = rows.begin(); y != rows.end(); ++y)
      for (std::size_t x = 1, eight_to = 1; x + 1 < w; ++x) {
        const std::size_t i = y * w + x;
#if defined(__x86_64__) || defined(__i386__)
        // Eight pixels at once where all of them and their neighbours bear one label; where they do not,
        // these eight one by one.
        if (wide && x >= eight_to && x + 9 <= w) {
          if (interior_eight_avx2(colour_f, labels.data(), i, w, ink(palette, labels[i]), kKeep, interior)) {
            x += 7;
            continue;
          }
          eight_to = x + 8;
        }
#endif
        const std::uint16_t L = labels[i];
        const Rgb c = ink(palette, L), p = colour[i];
        const std::size_t nb[4] = {i - 1, i + 1, i - w, i + w};
        bool all_same = true;
        for (std::size_t j : nb) all_same = all_same && labels[j] == L;
        if (all_same) {
          double s = 0;
          for (int k = 0; k < 3; ++k) {
            const float d = p[k] - c[k];
            s += static_cast<double>(d * d);
          }
          const double v = s / 3.0;
          if (v > kKeep) interior.push_back(v);
          continue;
        }
        double m = std::numeric_limits<double>::infinity();
        for (std::size_t j : nb) {
          if (labels[j] == L) continue;
          const Rgb c2 = ink(palette, labels[j]);
          const Rgb d{c2[0] - c[0], c2[1] - c[1], c2[2] - c[2]};
          const Rgb pc{p[0] - c[0], p[1] - c[1], p[2] - c[2]};
          const float q = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
          if (static_cast<double>(q) < 1e-8) continue;  // the limit in f64: the f32 nearest it lies below
          const float t = std::clamp((pc[0] * d[0] + pc[1] * d[1] + pc[2] * d[2]) / q, 0.0f, 1.0f);
          double s = 0;
          for (int k = 0; k < 3; ++k) {
            const float r = pc[k] - t * d[k];
            s += static_cast<double>(r * r);
          }
          m = std::min(m, 0.5 * s);
        }
        if (std::isfinite(m)) boundary.push_back(m);
      }
  });
  std::vector<double> interior, boundary;
  for (const Lists& l : per_thread) {
    interior.insert(interior.end(), l.interior.begin(), l.interior.end());
    boundary.insert(boundary.end(), l.boundary.begin(), l.boundary.end());
  }
  const double mi = root_median_or_floor(interior), mb = root_median_or_floor(boundary);
  double r = mb > mi ? mb : mi;
  r = std::max(r, kFloor);
  return std::min(r, kCeiling);
}

double incoherence(std::span<const Rgb> colour, std::span<const std::uint16_t> labels, std::size_t w, std::size_t h,
                   const color::Palette& palette) {
  if (w <= 4 || h <= 4 || colour.size() < w * h || labels.size() < w * h) return 0.0;
  std::vector<float> r(w * h);
  for (std::size_t i = 0; i < w * h; ++i) {
    const Rgb c = ink(palette, labels[i]);
    float s = 0;
    for (int k = 0; k < 3; ++k) s += (colour[i][k] - c[k]) * (colour[i][k] - c[k]);
    r[i] = std::sqrt(s / 3.0f);
  }
  double sum = 0;
  std::uint64_t count = 0;
  for (std::size_t y = 2; y + 2 < h; ++y)
    for (std::size_t x = 2; x + 2 < w; ++x) {
      const std::size_t i = y * w + x;
      const std::uint16_t L = labels[i];
      if (labels[i - 1] != L || labels[i + 1] != L || labels[i - w] != L || labels[i + w] != L) continue;
      const float q = 4.0f * r[i] - r[i - 1] - r[i + 1] - r[i - w] - r[i + w];
      sum += static_cast<double>(q) * static_cast<double>(q);
      ++count;
    }
  if (count < 256) return 0.0;
  return std::sqrt(sum / static_cast<double>(count) / 20.0) * 255.0;
}

}  // namespace scrivet_trace::regularize
