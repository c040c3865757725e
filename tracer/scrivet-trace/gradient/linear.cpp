// The linear fill fit: the colours' gradient direction, then the angle of least residual, the ends
// at the samples' extreme places.
#include "tracer/scrivet-trace/gradient.hpp"

#include <cmath>
#include <numbers>
#include <type_traits>

#include "tracer/scrivet-fit/golden.hpp"
#include "tracer/scrivet-trace/gradient/fit_shared.hpp"

namespace scrivet_trace::gradient {

using namespace detail;

// Supplies colours in the fill's interpolation space and fits one straight gradient to a region's
// samples. The samples are read once into centred sums of positions and colours, so each trial
// angle is scored from those sums alone. The samples are read again only to place the ends and fit
// the final colour line.
std::vector<Colour64> working_colours(const RegionSamples& s, InterpSpace interp) {
  if (interp == InterpSpace::LinearRgb) return s.linear;
  std::vector<Colour64> out;
  out.reserve(s.size());
  for (const Rgb& c : s.srgb) out.push_back({c[0], c[1], c[2]});
  return out;
}

std::optional<RegionFill> fit_linear(const RegionSamples& s, const std::vector<Colour64>& col,
                                     InterpSpace interp, const ColourMoments* moments) {
  std::size_t n = s.size();
  if (n < 16) return std::nullopt;
  double dn = static_cast<double>(n);
  double mx = 0, my = 0;
  Colour64 mc{};
  // Moments stand in for the colour sums only if they cover exactly these samples; otherwise the
  // mean and total are summed here.
  const bool known = moments && moments->count == n && col.size() == n;
  if (known) {
    for (std::size_t i = 0; i < n; ++i) {
      mx += s.xs[i];
      my += s.ys[i];
    }
    mc = moments->mean;
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      mx += s.xs[i];
      my += s.ys[i];
      for (int c = 0; c < 3; ++c) mc[c] += col[i][c];
    }
    for (int c = 0; c < 3; ++c) mc[c] /= dn;
  }
  mx /= dn;
  my /= dn;
  double sxx = 0, syy = 0, sxy = 0, ss = 0;
  Colour64 sxc{}, syc{};
  // With the moments known the colour's own sum is theirs; a loop a case, so neither tests it a sample.
  auto centred_sums = [&](auto colour_sum) {
    for (std::size_t i = 0; i < n; ++i) {
      double dx = s.xs[i] - mx, dy = s.ys[i] - my;
      sxx += dx * dx;
      syy += dy * dy;
      sxy += dx * dy;
      for (int c = 0; c < 3; ++c) {
        double dc = col[i][c] - mc[c];
        sxc[c] += dx * dc;
        syc[c] += dy * dc;
        if constexpr (decltype(colour_sum)::value) ss += dc * dc;
      }
    }
  };
  if (known) {
    centred_sums(std::false_type{});
    ss = moments->total;
  } else {
    centred_sums(std::true_type{});
  }
  double det = sxx * syy - sxy * sxy;
  // Rejects samples lying nearly on one line, where the 2 x 2 solve below would divide by almost
  // nothing. A single row has syy = sxy = 0, so det = 0 and there is no fit.
  if ((sxx + syy) * (sxx + syy) * 1e-9 >= det) return std::nullopt;
  double sgg = 0, sgx2 = 0, sgy2 = 0;
  for (int c = 0; c < 3; ++c) {
    double gx = (syy * sxc[c] - sxy * syc[c]) / det;
    double gy = (sxx * syc[c] - sxy * sxc[c]) / det;
    sgg += gx * gy;
    sgx2 += gx * gx;
    sgy2 += gy * gy;
  }
  // The main axis of the three channel gradients, taken from their products so that opposite
  // channels reinforce: (1, 0) and (-1, 0) give angle 0 instead of cancelling.
  double theta0 = 0.5 * std::atan2(2 * sgg, sgx2 - sgy2);
  // Squared colour error left by the best line along angle th: the total spread less what the
  // projection explains.
  auto score = [&](double th) {
    double ct = std::cos(th), st = std::sin(th);
    double stt = ct * ct * sxx + 2 * ct * st * sxy + st * st * syy;
    if (stt <= 1e-12) return std::numeric_limits<double>::max();
    double acc = 0;
    for (int c = 0; c < 3; ++c) {
      double stc = ct * sxc[c] + st * syc[c];
      acc += stc * stc;
    }
    return ss - acc / stt;
  };
  constexpr double kDeg = std::numbers::pi / 180.0;
  double best = theta0, best_s = score(theta0);
  // One-degree steps find the lowest dip before the narrower search, which looks only a degree
  // either side. A tie keeps the earlier angle.
  for (int k = -45; k <= 45; ++k) {
    double th = theta0 + static_cast<double>(k) * kDeg;
    double sc = score(th);
    if (sc < best_s) best = th, best_s = sc;
  }
  const auto bracket = scrivet_fit::golden_section(score, best - kDeg, best + kDeg, 40);
  double theta = (bracket.lo + bracket.hi) / 2;
  double ct = std::cos(theta), st = std::sin(theta);
  std::vector<double> ts(n);
  double tmin = kInf, tmax = -kInf;
  for (std::size_t i = 0; i < n; ++i) {
    ts[i] = (s.xs[i] - mx) * ct + (s.ys[i] - my) * st;
    if (std::isnan(ts[i])) continue;
    tmin = std::min(tmin, ts[i]);
    tmax = std::max(tmax, ts[i]);
  }
  // Written negated so that extremes left at their infinite starting values, as when every place
  // is NaN, also fail.
  if (!(tmax - tmin >= 1e-6)) return std::nullopt;
  ColourLine line = colour_line(col, ts, moments);
  LinearFill f;
  f.c0 = store_colour(line.at(tmin), interp);
  f.c1 = store_colour(line.at(tmax), interp);
  // Places are measured from the mean position, so the ends lie on the line through it.
  f.p0 = {mx + tmin * ct, my + tmin * st};
  f.p1 = {mx + tmax * ct, my + tmax * st};
  f.interp = interp;
  return RegionFill(std::move(f));
}

}  // namespace scrivet_trace::gradient
