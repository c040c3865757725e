/*
 * Groups touching pixels of translucent labels into clusters, fits an opacity gradient to each,
 * solves a colour ramp on the same geometry, and keeps the pair when its cost beats that of the
 * separate bands. The steps run in order: alpha-weighted sums per label, the choice of translucent
 * labels, clusters, one decision per cluster, and last the flattening of translucent labels still
 * in use. Labels, fills and remap are changed in place and stay aligned by label number, as does
 * the returned list. The cost of a model is half its squared error plus lambda times its parameter
 * count, for the joined fade and the bands alike.
 */
#include "tracer/scrivet-trace/native/fades.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "common/numbers.hpp"
#include "tracer/scrivet-core/env.hpp"
#include "tracer/scrivet-trace/gradient.hpp"
#include "tracer/scrivet-trace/gradient/evidence.hpp"
#include "tracer/scrivet-trace/native/fill_routines.hpp"
#include "tracer/scrivet-trace/neighbours.hpp"

namespace scrivet_trace::native {
namespace {

using color::Rgb;
// Marks a pixel that no cluster has taken; cluster ids count up from 0.
constexpr std::uint32_t kNoCluster = std::numeric_limits<std::uint32_t>::max();

void dbg_line(bool on, const std::string& s) {
  if (on) std::fwrite(s.data(), 1, s.size(), stderr);
}

// Squared error in units of sigma, with the first 1/510 (half of an 8-bit step) free, so plain
// rounding to bytes costs nothing. With sigma 1/255, an error of 3/510 leaves 2/510, which is one
// sigma and costs 1.
double cost_term(double d, double sigma) {
  const double e = std::max(std::fabs(d) - 1.0 / 510.0, 0.0) / sigma;
  return e * e;
}

}  // namespace

double fade_complexity(const gradient::RegionFill& fill) {
  const double m = static_cast<double>(fill.stop_count());
  if (fill.is_flat()) return 1;
  if (fill.as_linear()) return 2 * m + 6;
  // What is neither flat nor linear is taken as radial, so as_radial() is read without a test. An
  // aspect other than exactly 1.0 pays for two more parameters.
  return fill.as_radial()->aspect == 1.0 ? 2 * m + 5 : 2 * m + 7;
}

// Builds the normal equations of a piecewise linear ramp, where each sample touches only the two
// stops round it, and solves them by elimination for three channels at once. The offsets must
// ascend. The samples hold colour times alpha, so the weights carry alpha too and the solved
// colours come out unmultiplied.
std::vector<Rgb> solve_colour_ramp(std::span<const double> o, std::span<const RampSample> samples) {
  const std::size_t N = o.size();
  std::vector<std::vector<double>> A(N, std::vector<double>(N, 0.0));
  std::vector<std::array<double, 3>> b(N, {0, 0, 0});
  double S = 0, P[3] = {0, 0, 0};
  for (const RampSample& px : samples) {
    // Written as a negation so that a NaN alpha is dropped along with the nearly clear samples.
    if (!(px.a >= 0.001)) continue;
    std::size_t j = 0;
    // Takes the last offset not above t, but never the final one, so j + 1 is a stop whenever
    // there are two or more. With offsets 0, 0.5, 1 and t = 0.75, j is 1 and s is 0.5; at alpha
    // 0.8 both weights are 0.4.
    for (std::size_t q = 0; q + 1 < N; ++q)
      if (o[q] <= px.t) j = q;
    double s = 0;
    // The floor on the gap keeps two equal offsets from dividing by zero, and the clamp holds t
    // outside the offsets at the end stops.
    if (N >= 2) s = std::clamp((px.t - o[j]) / std::max(o[j + 1] - o[j], 1e-9), 0.0, 1.0);
    const double w0 = px.a * (1 - s), w1 = px.a * s;
    A[j][j] += w0 * w0;
    for (int c = 0; c < 3; ++c) b[j][c] += w0 * px.p[c];
    if (j + 1 < N) {
      A[j][j + 1] += w0 * w1;
      A[j + 1][j] += w0 * w1;
      A[j + 1][j + 1] += w1 * w1;
      for (int c = 0; c < 3; ++c) b[j + 1][c] += w1 * px.p[c];
    }
    S += px.a;
    for (int c = 0; c < 3; ++c) P[c] += px.p[c];
  }
  // The alpha-weighted mean colour is what the ridge pulls towards; it stays white when the
  // samples carry no alpha.
  std::array<double, 3> mean{1, 1, 1};
  if (S > 1e-9)
    for (int c = 0; c < 3; ++c) mean[c] = P[c] / S;
  double trace = 0;
  for (std::size_t j = 0; j < N; ++j) trace += A[j][j];
  // The ridge is a thousandth of the mean diagonal plus a small constant, so it scales with the
  // data and is above zero even without samples. A stop that no sample touches has only its ridge
  // terms and so gets the mean colour.
  const double r = N == 0 ? 1e-6 : 0.001 * trace / static_cast<double>(N) + 1e-6;
  for (std::size_t j = 0; j < N; ++j) {
    A[j][j] += r;
    for (int c = 0; c < 3; ++c) b[j][c] += r * mean[c];
  }
  bool singular = false;
  for (std::size_t col = 0; col < N && !singular; ++col) {
    std::size_t piv = col;
    // Picks the largest pivot in the column, the lower row on a tie; rows of A and b must be
    // swapped together.
    for (std::size_t row = col; row < N; ++row)
      if (std::fabs(A[row][col]) >= std::fabs(A[piv][col])) piv = row;
    if (std::fabs(A[piv][col]) < 1e-12) {
      singular = true;
      break;
    }
    std::swap(A[piv], A[col]);
    std::swap(b[piv], b[col]);
    for (std::size_t row = col + 1; row < N; ++row) {
      const double f = A[row][col] / A[col][col];
      for (std::size_t k = col; k < N; ++k) A[row][k] -= f * A[col][k];
      for (int c = 0; c < 3; ++c) b[row][c] -= f * b[col][c];
    }
  }
  std::vector<Rgb> out(N);
  std::vector<std::array<double, 3>> x(N, {0, 0, 0});
  if (!singular) {
    // Back substitution from the last stop, since each row still depends on the stops after it.
    for (std::size_t jj = N; jj-- > 0;) {
      for (int c = 0; c < 3; ++c) {
        double v = b[jj][c];
        for (std::size_t k = jj + 1; k < N; ++k) v -= A[jj][k] * x[k][c];
        x[jj][c] = v / A[jj][jj];
      }
    }
  }
  // If elimination failed, x is still zero and would give black, so the mean colour is used for
  // each stop.
  for (std::size_t j = 0; j < N; ++j)
    for (int c = 0; c < 3; ++c) out[j][c] = static_cast<float>(std::clamp(singular ? mean[c] : x[j][c], 0.0, 1.0));
  return out;
}

std::vector<std::optional<Fade>> detect_fades(std::vector<std::uint16_t>& labels, std::vector<FillFit>& fills,
                                              std::vector<std::uint64_t>& remap, std::span<const Rgb> colours,
                                              std::span<const float> alpha, std::size_t W, std::size_t H,
                                              const color::Palette& palette, double sigma, double lambda) {
  const bool dbg = scrivet_core::env_flag("SCRIVET_FADEDBG");
  const std::size_t n = W * H;
  // Large enough to index by any label in the picture, even one that fills, remap and the palette
  // do not reach. New fade labels are numbered from here.
  std::size_t n_labels = std::max({fills.size(), remap.size(), palette.size()});
  for (std::uint16_t l : labels) n_labels = std::max<std::size_t>(n_labels, std::size_t{l} + 1);
  auto remap_of = [&](std::size_t L) -> std::uint64_t { return L < remap.size() ? remap[L] : L; };
  // Opacity goes through remap to the palette entry, and is empty when that entry has no opacity.
  auto ink_alpha = [&](std::size_t L) -> std::optional<float> {
    const std::uint64_t r = remap_of(L);
    if (r >= palette.alpha.size()) return std::nullopt;
    return palette.alpha[r];
  };
  std::vector<std::array<double, 4>> sums(n_labels, {0, 0, 0, 0});
  for (std::size_t i = 0; i < n; ++i) {
    const float a = alpha[i];
    auto& s = sums[labels[i]];
    // A colour over white is a * C + (1 - a), so taking off 1 - a leaves a * C. Colour 0.8 at
    // alpha 0.5 gives 0.3, and mean_of divides by the summed alpha to get 0.6 back.
    for (int c = 0; c < 3; ++c) s[c] += static_cast<double>(colours[i][c] - (1.0f - a));
    s[3] += a;
  }
  std::vector<std::uint8_t> wash(n_labels, 0);
  std::size_t washes = 0;
  for (std::size_t L = 0; L < n_labels; ++L) {
    const auto a = ink_alpha(L);
    // The opacity range is judged on the palette, the weight on the pixels. Requiring some summed
    // alpha here is what lets mean_of divide for these labels.
    if (a && *a >= 0.05f && *a < 0.98f && sums[L][3] > 1e-6) {
      wash[L] = 1;
      ++washes;
    }
  }
  std::vector<std::optional<Fade>> result(n_labels);
  // Without translucent labels the fills, labels and remap are left untouched and each entry of
  // the result is empty.
  if (washes == 0) return result;
  auto mean_of = [&](std::size_t L) {
    Rgb m{};
    for (int c = 0; c < 3; ++c) m[c] = static_cast<float>(std::clamp(sums[L][c] / sums[L][3], 0.0, 1.0));
    return m;
  };
  // clusters
  std::vector<std::uint32_t> cmap(n, kNoCluster);
  std::vector<std::vector<std::size_t>> clusters;
  std::vector<std::size_t> stack;
  for (std::size_t s = 0; s < n; ++s) {
    // Clusters are 4-connected and may run across different translucent labels, which is how
    // neighbouring bands come together.
    if (cmap[s] != kNoCluster || !wash[labels[s]]) continue;
    const auto id = static_cast<std::uint32_t>(clusters.size());
    std::vector<std::size_t> px;
    // The seed is marked by hand, so the accept test below refuses it when the flood comes back to
    // it.
    cmap[s] = id;
    flood_fill_4(
        s, W, H, stack,
        [&](std::size_t j) {
          if (cmap[j] != kNoCluster || !wash[labels[j]]) return false;
          cmap[j] = id;
          return true;
        },
        [&](std::size_t i) { px.push_back(i); });
    // The flood delivers pixels in the order of its stack; sorting puts them in raster order.
    std::sort(px.begin(), px.end());
    clusters.push_back(std::move(px));
  }
  std::vector<Rgb> grey(n);
  // The region fitter works on colours, so opacity is passed as a grey with three equal channels.
  for (std::size_t i = 0; i < n; ++i) grey[i] = {alpha[i], alpha[i], alpha[i]};
  if (dbg) {
    std::size_t graded = 0;
    for (std::size_t L = 0; L < n_labels; ++L) {
      const auto a = ink_alpha(L);
      if (a && *a >= 0.05f && *a < 0.98f && L < fills.size() && !fills[L].fill.is_flat()) ++graded;
    }
    dbg_line(true, "  fades: " + std::to_string(washes) + " washes, " + std::to_string(graded) +
                       " translucent labels with a colour gradient, " + std::to_string(clusters.size()) + " clusters\n");
  }
  auto default_fit = [&](std::size_t L) {
    return FillFit::flat(L < palette.srgb.size() ? palette.srgb[L] : Rgb{1, 1, 1});
  };
  std::size_t next = n_labels;
  for (std::size_t ci = 0; ci < clusters.size(); ++ci) {
    const auto& px = clusters[ci];
    std::vector<std::uint16_t> bands;
    for (std::size_t i : px) bands.push_back(labels[i]);
    std::sort(bands.begin(), bands.end());
    bands.erase(std::unique(bands.begin(), bands.end()), bands.end());
    const std::string head = "  fade cluster " + std::to_string(ci) + ": " + std::to_string(bands.size());
    // Small clusters keep their bands, and so do clusters met once the next label would pass
    // 65534, as labels are 16 bits wide.
    if (px.size() < 16 || next > 65534) {
      dbg_line(dbg, head + " band(s), " + std::to_string(px.size()) + " px -- too small\n");
      continue;
    }
    const auto id = static_cast<std::uint32_t>(ci);
    const auto cands = gradient::fit_region(
        grey, W, H, px, [&](std::size_t i) { return label32_is(cmap, id, i); }, {}, sigma, lambda);
    const gradient::ScoredFill* best = nullptr;
    double best_score = 0;
    for (const auto& c : cands) {
      const bool lin = (c.fill.as_linear() && c.fill.as_linear()->interp == gradient::InterpSpace::LinearRgb) ||
                       (c.fill.as_radial() && c.fill.as_radial()->interp == gradient::InterpSpace::LinearRgb);
      if (lin) continue;
      // The three grey channels repeat one opacity error, so chi2 is divided by 3 before being
      // weighed against the parameters.
      const double score = c.chi2 * 0.5 / 3.0 + fade_complexity(c.fill) * lambda;
      if (!best || score < best_score) {
        best = &c;
        best_score = score;
      }
    }
    if (!best || best->fill.is_flat()) {
      dbg_line(dbg, head + " bands, " + std::to_string(px.size()) + " px -- opacity fits flat\n");
      continue;
    }
    const gradient::RegionFill& op = best->fill;
    const auto stops = fill_stop_list(op);
    std::vector<double> offs;
    for (const auto& s : stops) offs.push_back(s.offset);
    std::vector<RampSample> rs;
    rs.reserve(px.size());
    for (std::size_t i : px) {
      RampSample r;
      // Each pixel's place along the opacity gradient becomes its place on the colour ramp, which
      // ties the two fills to one geometry.
      r.t = op.param_at(static_cast<double>(i % W), static_cast<double>(i / W));
      r.a = alpha[i];
      for (int c = 0; c < 3; ++c) r.p[c] = static_cast<double>(colours[i][c] - (1.0f - alpha[i]));
      rs.push_back(r);
    }
    const std::vector<Rgb> ramp = solve_colour_ramp(offs, rs);
    const gradient::RegionFill colour_fill = recolour_fill(op, ramp);
    const double k = fade_complexity(op);
    const double N = static_cast<double>(stops.size());
    auto terms = [&](std::size_t i, double a_fit, const Rgb& C) {
      const double a = alpha[i];
      double u = cost_term(a - a_fit, sigma);
      for (int c = 0; c < 3; ++c)
        u += cost_term(static_cast<double>(colours[i][c] - (1.0f - alpha[i])) - C[c] * a_fit, sigma);
      return u;
    };
    double U = 0;
    for (std::size_t i : px) {
      const double x = static_cast<double>(i % W), y = static_cast<double>(i / W);
      // Any channel of the opacity fill would do, as it was fitted to grey; the first is read.
      U += terms(i, op.color_at(x, y)[0], colour_fill.color_at(x, y));
    }
    // Pays for the geometry and opacities (k) and three channels per colour stop. A linear fill
    // with stop_count() 0 and two listed stops costs 6 + 6 = 12 lambda, the same as three bands at
    // 4 lambda each, so it must win on error or on a fourth band.
    const double union_cost = (k + 3.0 * N) * lambda + 0.5 * U;
    double separate = 0;
    for (std::uint16_t L : bands) {
      if (!(sums[L][3] > 1e-6)) continue;
      std::vector<float> as;
      for (std::size_t i : px)
        if (labels[i] == L) as.push_back(alpha[i]);
      std::sort(as.begin(), as.end());
      // The upper median of the band's opacities within this cluster. The list is not empty, since
      // bands was gathered from these same pixels; the mean colour beside it is taken over the
      // label's pixels in the whole picture.
      const double a_med = as[as.size() / 2];
      const Rgb m = mean_of(L);
      double u = 0;
      for (std::size_t i : px)
        if (labels[i] == L) u += terms(i, a_med, m);
      separate += 0.5 * u + 4.0 * lambda;
    }
    dbg_line(dbg, head + " bands, " + std::to_string(px.size()) + " px, " + std::string(op.label()) + " union " +
                      tl::num::fixed(union_cost, 1) + " vs separate " + tl::num::fixed(separate, 1) + "\n");
    // A tie or a NaN cost keeps the bands.
    if (!(union_cost < separate)) continue;
    const std::size_t F = next++;
    // Clusters share no pixels, so relabelling this one leaves the labels that later clusters read
    // as they were given.
    for (std::size_t i : px) labels[i] = static_cast<std::uint16_t>(F);
    while (fills.size() < F) fills.push_back(default_fit(fills.size()));
    const Fade fade{colour_fill, op};
    FillFit ff{gradient::fade_over_white(fade), U, 3.0 * N + k, union_cost};
    if (fills.size() == F) fills.push_back(ff);
    else fills[F] = ff;
    // The new label inherits the palette entry of the lowest-numbered band, as bands is sorted.
    const std::uint64_t band_remap = remap_of(bands.front());
    while (remap.size() < F) remap.push_back(remap.size());
    if (remap.size() == F) remap.push_back(band_remap);
    else remap[F] = band_remap;
    if (result.size() <= F) result.resize(F + 1);
    result[F] = fade;
  }
  // Covers each 16-bit value. Only labels still on some pixel are flattened, so bands wholly
  // absorbed into fades keep their old fill.
  std::vector<std::uint8_t> present(65536, 0);
  for (std::uint16_t l : labels) present[l] = 1;
  for (std::size_t L = 0; L < n_labels; ++L) {
    if (!wash[L] || !present[L]) continue;
    // Safe to read without a test: wash was set only where an opacity existed, and remap has since
    // gained only identity entries below n_labels, which is what remap_of gave before.
    const float ap = *ink_alpha(L);
    while (fills.size() <= L) fills.push_back(default_fit(fills.size()));
    const Rgb m = mean_of(L);
    Rgb c{};
    // Puts the label's mean colour back over white at the palette's opacity: 0.6 at 0.5 gives 0.8.
    for (int q = 0; q < 3; ++q) c[q] = m[q] * ap + (1.0f - ap);
    fills[L].fill = gradient::RegionFill::flat(c);
  }
  return result;
}

}  // namespace scrivet_trace::native
