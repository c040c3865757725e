// The window report of band merging, printed only when asked for; nothing else reads it.
#include "tracer/scrivet-trace/gradient/debug.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "common/numbers.hpp"

namespace scrivet_trace::gradient::debug {

namespace {

struct Bounds {
  std::size_t x0, y0, x1, y1;
};

// Both ends are inclusive. An empty list would leave the minimum above the maximum, so callers
// skip empty regions first.
Bounds bounds(const std::vector<std::size_t>& px, std::size_t width) {
  Bounds b{SIZE_MAX, SIZE_MAX, 0, 0};
  for (std::size_t p : px) {
    std::size_t x = p % width, y = p / width;
    b.x0 = std::min(b.x0, x);
    b.y0 = std::min(b.y0, y);
    b.x1 = std::max(b.x1, x);
    b.y1 = std::max(b.y1, y);
  }
  return b;
}

// Inclusive on every side, so a box sharing a single column or row of pixels with the window
// counts.
bool meets(const Bounds& b, const ReportInput& in) {
  return in.x1 >= b.x0 && b.x1 >= in.x0 && in.y1 >= b.y0 && b.y1 >= in.y0;
}

std::string mean_hex(const std::vector<std::size_t>& px, std::span<const Rgb> image) {
  double sum[3] = {0, 0, 0};
  for (std::size_t p : px)
    for (int c = 0; c < 3; ++c) sum[c] += image[p][c];
  // An empty list divides by 1 and comes out as #000000 instead of NaN.
  double n = px.empty() ? 1.0 : static_cast<double>(px.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "#";
  for (int c = 0; c < 3; ++c) {
    // Rounds to the nearest byte: a mean of 0.5 gives 127.5, then 128, printed as 80.
    float v = std::round(static_cast<float>(sum[c] / n) * 255.0f);
    // NaN is tested first because clamp would pass it through to the integer conversion.
    int b = std::isnan(v) ? 0 : static_cast<int>(std::clamp(v, 0.0f, 255.0f));
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string f1(double v) { return tl::num::fixed(v, 1); }

}  // namespace

void report_window(const ReportInput& in) {
  const auto& pixels = *in.pixels;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    if (!(*in.alive)[i] || pixels[i].empty()) continue;
    Bounds b = bounds(pixels[i], in.width);
    if (!meets(b, in)) continue;
    const ScoredFill& f = (*in.fills)[i];
    std::string line = "[gd] comp " + std::to_string(i) + " n=" + std::to_string(pixels[i].size()) + " bbox=[" +
                       std::to_string(b.x0) + ", " + std::to_string(b.y0) + ", " + std::to_string(b.x1) + ", " +
                       std::to_string(b.y1) + "] mean=" + mean_hex(pixels[i], in.image) + " " +
                       std::string(f.fill.label()) + " chi2 " + f1(f.chi2) + " cost " + f1(f.cost) + "\n";
    std::fputs(line.c_str(), stderr);
    // Copied and sorted so that the lines come out by neighbour index, whatever order the map
    // iterates in.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> nb((*in.neighbours)[i].begin(), (*in.neighbours)[i].end());
    std::sort(nb.begin(), nb.end());
    for (auto [j, shared] : nb) {
      if (shared < 3) continue;
      // A lower-numbered neighbour that meets the window has had its own turn in the outer loop,
      // so the pair is not repeated. One outside the window gets no turn and is reported here.
      if (j < i && !pixels[j].empty() && meets(bounds(pixels[j], in.width), in)) continue;
      if (!(*in.alive)[j]) continue;
      // The trace flag is shared state, raised only around this one fit. The catch lowers it
      // before rethrowing, so a failed fit does not leave tracing on.
      GRADIENT_TRACE_ACTIVE.store(true, std::memory_order_relaxed);
      ScoredFill u;
      try {
        u = in.union_fit(static_cast<std::uint32_t>(i), j);
      } catch (...) {
        GRADIENT_TRACE_ACTIVE.store(false, std::memory_order_relaxed);
        throw;
      }
      GRADIENT_TRACE_ACTIVE.store(false, std::memory_order_relaxed);
      const ScoredFill& fj = (*in.fills)[j];
      // Positive when the union is cheaper than the two apart: costs 10 and 8 against a union of
      // 15 give a gain of 3.
      double gain = f.cost + fj.cost - u.cost;
      std::string pl = "[gd]    + " + std::to_string(j) + " (n=" + std::to_string(pixels[j].size()) + " " +
                       mean_hex(pixels[j], in.image) + " " + std::string(fj.fill.label()) + ") shared " +
                       std::to_string(shared) + ": union " + std::string(u.fill.label()) + " chi2 " + f1(u.chi2) +
                       " cost " + f1(u.cost) + " gain " + f1(gain) + "\n";
      std::fputs(pl.c_str(), stderr);
    }
  }
}

}  // namespace scrivet_trace::gradient::debug
