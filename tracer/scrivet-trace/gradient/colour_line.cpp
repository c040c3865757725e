// The colour line through a region's colours along a fill's parameter (least squares, channel by
// channel), the colours' moments, and the radius scratch the centre searches score with.
#include "tracer/scrivet-trace/gradient.hpp"

#include <algorithm>

#include "tracer/scrivet-trace/gradient/fit_shared.hpp"

namespace scrivet_trace::gradient {

using namespace detail;

// Takes the mean first, then sums products of the centred channels. `cross` is not divided by the
// count, and `total` equals the sum of its diagonal. Greys 0 and 1 give mean 0.5, 0.5 in every
// cell of `cross` and a total of 1.5.
ColourMoments colour_moments(const std::vector<Colour64>& colours) {
  ColourMoments m;
  const std::size_t n = colours.size();
  m.count = n;
  if (n == 0) return m;
  const double dn = static_cast<double>(n);
  for (const auto& c : colours)
    for (int k = 0; k < 3; ++k) m.mean[k] += c[k];
  for (int k = 0; k < 3; ++k) m.mean[k] /= dn;
  for (const auto& c : colours) {
    const double d[3] = {c[0] - m.mean[0], c[1] - m.mean[1], c[2] - m.mean[2]};
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) m.cross[r][k] += d[r] * d[k];
    for (int k = 0; k < 3; ++k) m.total += d[k] * d[k];
  }
  return m;
}

ColourLine colour_line(const std::vector<Colour64>& colours, const std::vector<double>& params,
                       const ColourMoments* moments) {
  std::size_t n = std::min(colours.size(), params.size());
  // The count is the only thing compared, so the caller must pass moments of these same colours.
  // Without moments, or with a different count, the full version does the work.
  if (!moments || n == 0 || moments->count != n) return colour_line(colours, params);
  // The colours' own sums are the moments'; only the sums with the params are taken here.
  ColourLine out;
  double sbar = 0;
  for (std::size_t i = 0; i < n; ++i) sbar += params[i];
  const double dn = static_cast<double>(n);
  sbar /= dn;
  const Colour64& cbar = moments->mean;
  double sss = 0;
  Colour64 ssc{};
  for (std::size_t i = 0; i < n; ++i) {
    double ds = params[i] - sbar;
    sss += ds * ds;
    for (int c = 0; c < 3; ++c) ssc[c] += ds * (colours[i][c] - cbar[c]);
  }
  for (int c = 0; c < 3; ++c) {
    out.slope[c] = sss > 1e-12 ? ssc[c] / sss : 0.0;
    // The diagonal of `cross` stands in for the per-channel sum of squares that the other overload
    // accumulates itself.
    out.residual += std::max(moments->cross[c][c] - out.slope[c] * out.slope[c] * sss, 0.0);
    out.intercept[c] = cbar[c] - out.slope[c] * sbar;
  }
  return out;
}

// Extra entries in the longer vector are ignored. Worked for one channel: params 0 and 2 with
// values 0.2 and 0.6 have means 1 and 0.4, sss 2 and ssc 0.4, so the slope is 0.2, the intercept
// 0.2 and the residual 0.08 - 0.04 * 2 = 0.
ColourLine colour_line(const std::vector<Colour64>& colours, const std::vector<double>& params) {
  std::size_t n = std::min(colours.size(), params.size());
  ColourLine out;
  if (n == 0) return out;
  double sbar = 0;
  Colour64 cbar{};
  for (std::size_t i = 0; i < n; ++i) {
    sbar += params[i];
    for (int c = 0; c < 3; ++c) cbar[c] += colours[i][c];
  }
  double dn = static_cast<double>(n);
  sbar /= dn;
  for (int c = 0; c < 3; ++c) cbar[c] /= dn;
  double sss = 0;
  Colour64 ssc{}, ss{};
  for (std::size_t i = 0; i < n; ++i) {
    double ds = params[i] - sbar;
    sss += ds * ds;
    for (int c = 0; c < 3; ++c) {
      double dc = colours[i][c] - cbar[c];
      ssc[c] += ds * dc;
      ss[c] += dc * dc;
    }
  }
  for (int c = 0; c < 3; ++c) {
    // When the params barely vary the division would blow up, so the line is flat at the mean
    // colour and the residual is the full spread.
    out.slope[c] = sss > 1e-12 ? ssc[c] / sss : 0.0;
    // Rounding can push the difference slightly below zero on a near-perfect fit, hence the clamp.
    out.residual += std::max(ss[c] - out.slope[c] * out.slope[c] * sss, 0.0);
    out.intercept[c] = cbar[c] - out.slope[c] * sbar;
  }
  return out;
}

// Copies the chosen samples and works out everything that depends on colour alone, so scoring
// another centre only needs new `params`. An index outside the samples or the colours throws.
RadiusScratch::RadiusScratch(const RegionSamples& samples, const std::vector<std::size_t>& subsample,
                             const std::vector<Colour64>& all_colours) {
  xs.reserve(subsample.size());
  ys.reserve(subsample.size());
  colours.reserve(subsample.size());
  for (std::size_t i : subsample) {
    xs.push_back(samples.xs.at(i));
    ys.push_back(samples.ys.at(i));
    colours.push_back(all_colours.at(i));
  }
  // Leaves `params` empty, for which residual() returns 0.
  if (colours.empty()) return;
  for (const auto& c : colours)
    for (int k = 0; k < 3; ++k) mean[k] += c[k];
  for (int k = 0; k < 3; ++k) mean[k] /= static_cast<double>(colours.size());
  for (const auto& c : colours)
    for (int k = 0; k < 3; ++k) sum_sq[k] += (c[k] - mean[k]) * (c[k] - mean[k]);
  centred.reserve(colours.size());
  for (const auto& c : colours) centred.push_back({c[0] - mean[0], c[1] - mean[1], c[2] - mean[2]});
  params.assign(colours.size(), 0.0);
}

namespace detail {

double line_residual(const RadiusScratch& s, double sss, double s0, double s1, double s2) {
  // The same cut-off as in colour_line: no usable spread in the parameter means nothing is
  // explained, so the whole colour spread is returned.
  if (sss <= 1e-12) return s.sum_sq[0] + s.sum_sq[1] + s.sum_sq[2];
  const double ssc[3] = {s0, s1, s2};
  double res = 0;
  for (int c = 0; c < 3; ++c) {
    double slope = ssc[c] / sss;
    res += std::max(s.sum_sq[c] - slope * slope * sss, 0.0);
  }
  return res;
}

}  // namespace detail

// Scores whatever `params` holds at the time, so it must be filled first. The colours are already
// centred, so only the params' mean is needed here.
double RadiusScratch::residual() const {
  const std::size_t n = params.size();
  if (n == 0) return 0;
  double sum = 0;
  for (double r : params) sum += r;
  const double sbar = sum / static_cast<double>(n);
  double sss = 0, s0 = 0, s1 = 0, s2 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double ds = params[i] - sbar;
    sss += ds * ds;
    s0 += ds * centred[i][0];
    s1 += ds * centred[i][1];
    s2 += ds * centred[i][2];
  }
  return line_residual(*this, sss, s0, s1, s2);
}

}  // namespace scrivet_trace::gradient
