// Least-squares fits of flat colours, multi-stop gradients and two-colour ramps to pixel samples.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "trace-regions/src/payload.hpp"

namespace trace_regions::payload {

namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<std::array<double, 3>, 3>;

// Maps a double to an integer whose order is a total order. For a negative number the shift gives
// all ones, so the mask flips the other 63 bits and larger magnitudes sort lower. -0.0 becomes -1,
// just below the 0 of +0.0, and a NaN also gets a definite place, so comparisons of keys have an
// answer for any input.
std::int64_t total_key(double d) {
  auto i = std::bit_cast<std::int64_t>(d);
  return i ^ ((i >> 63) & 0x7fffffffffffffffLL);
}

// Gauss-Jordan elimination with partial pivoting (equal magnitudes to the later row) for r right-hand
// sides; false when a pivot falls below 1e-12 × the largest diagonal magnitude.
bool solve(std::vector<double> a, std::vector<double> b, std::size_t m, std::size_t r, std::vector<double>& x) {
  // The tiny floor keeps the tolerance above zero for an all-zero matrix, so its first pivot is
  // refused instead of being divided by.
  double diag = 1e-300;
  for (std::size_t i = 0; i < m; ++i) diag = std::max(diag, std::abs(a[i * m + i]));
  const double tol = 1e-12 * diag;
  for (std::size_t k = 0; k < m; ++k) {
    std::size_t piv = k;
    for (std::size_t i = k + 1; i < m; ++i)
      if (std::abs(a[i * m + k]) >= std::abs(a[piv * m + k])) piv = i;
    // Written as a negated >= so that a NaN pivot fails too. On failure x is left as the caller
    // passed it.
    if (!(std::abs(a[piv * m + k]) >= tol)) return false;
    if (piv != k) {
      for (std::size_t j = 0; j < m; ++j) std::swap(a[k * m + j], a[piv * m + j]);
      for (std::size_t j = 0; j < r; ++j) std::swap(b[k * r + j], b[piv * r + j]);
    }
    for (std::size_t i = 0; i < m; ++i) {
      if (i == k) continue;
      const double f = a[i * m + k] / a[k * m + k];
      if (f == 0) continue;
      // Starts at column k because the columns to its left are already cleared in the pivot row.
      // The factor f is read beforehand, since this loop overwrites the entry it came from.
      for (std::size_t j = k; j < m; ++j) a[i * m + j] -= f * a[k * m + j];
      for (std::size_t j = 0; j < r; ++j) b[i * r + j] -= f * b[k * r + j];
    }
  }
  // Pivot rows are not scaled during elimination, so each right-hand side still has to be divided
  // by its diagonal entry here.
  x.assign(m * r, 0);
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t j = 0; j < r; ++j) x[i * r + j] = b[i * r + j] / a[i * m + i];
  return true;
}

// The unit eigenvector of the largest eigenvalue of a symmetric 3 × 3 matrix, by Jacobi rotations.
Vec3 colour_axis(Mat3 S) {
  Mat3 V{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  static constexpr int kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  // Each pass zeroes the largest off-diagonal entry, which can make the other two nonzero again,
  // so passes repeat until all are tiny. The cap of 50 bounds the work if that point isn't
  // reached.
  for (int rot = 0; rot < 50; ++rot) {
    int best = 0;
    for (int i = 1; i < 3; ++i)
      if (std::abs(S[kPairs[i][0]][kPairs[i][1]]) > std::abs(S[kPairs[best][0]][kPairs[best][1]])) best = i;
    const int p = kPairs[best][0], q = kPairs[best][1];
    // Ends the loop once the matrix is diagonal enough, or when the entry is NaN. It must come
    // before theta, which divides by this entry.
    if (!(std::abs(S[p][q]) >= 1e-12)) break;
    const double theta = (S[q][q] - S[p][p]) / (2 * S[p][q]);
    // Tangent of the rotation angle, taking the root of magnitude at most 1 so that the turn is
    // the small one. With equal diagonals, such as 2 and 2 around an off-diagonal 1, theta is 0
    // and tau is 1: a 45 degree turn that leaves 1 and 3 on the diagonal.
    const double tau = theta == 0 ? 1.0 : std::copysign(1.0, theta) / (std::abs(theta) + std::sqrt(theta * theta + 1));
    const double gamma = 1 / std::sqrt(tau * tau + 1), sigma = tau * gamma;
    Mat3 J{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    J[p][p] = gamma, J[q][q] = gamma, J[p][q] = sigma, J[q][p] = -sigma;
    Mat3 T{}, N{}, VJ{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) T[i][j] += S[i][k] * J[k][j];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) N[i][j] += J[k][i] * T[k][j];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) VJ[i][j] += V[i][k] * J[k][j];
    // S becomes JᵀSJ, which keeps the eigenvalues, while V gathers the product of the rotations,
    // so column k of V goes with S[k][k] at the end.
    S = N;
    V = VJ;
  }
  // Ties go to the later column, so a zero matrix, as from samples of one single colour, yields
  // the axis (0, 0, 1) and not a zero vector.
  int k = total_key(S[1][1]) >= total_key(S[0][0]) ? 1 : 0;
  if (total_key(S[2][2]) >= total_key(S[k][k])) k = 2;
  return {V[0][k], V[1][k], V[2][k]};
}

Vec3 cell3(const Cell& c) { return {c[0], c[1], c[2]}; }

// Mean over the three channels of the squared difference, so the root of an average of these is an
// RMS per channel: a difference of (3, 0, 0) gives 3.
double sq_error(const Vec3& c, const Vec3& m) {
  return ((c[0] - m[0]) * (c[0] - m[0]) + (c[1] - m[1]) * (c[1] - m[1]) + (c[2] - m[2]) * (c[2] - m[2])) / 3.0;
}

// Skips NaN entries. The seeds take part in the result: with the defaults an empty vector returns
// (+inf, -inf), while the radial fits pass 0 and 0 so that their maximum is never below 0.
std::pair<double, double> min_max(const std::vector<double>& v, double lo = std::numeric_limits<double>::infinity(),
                                  double hi = -std::numeric_limits<double>::infinity()) {
  for (double x : v)
    if (!std::isnan(x)) lo = std::min(lo, x), hi = std::max(hi, x);
  return {lo, hi};
}

// Sum of outer products around the mean, not divided by the count, since that factor would leave
// the eigenvectors the same.
Mat3 scatter(const std::vector<Vec3>& colours, const Vec3& mean) {
  Mat3 S{};
  for (const auto& c : colours)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) S[j][k] += (c[j] - mean[j]) * (c[k] - mean[k]);
  return S;
}

// Least squares of p on the basis rows, one right-hand side.
bool least_squares(const std::vector<std::vector<double>>& basis, const std::vector<double>& p, std::vector<double>& c) {
  // Forms the normal equations, where basis[j][i] is the j-th function at sample i. Functions that
  // depend on each other make the matrix singular: samples all in one pixel row have a constant v,
  // which is a multiple of the ones. The false from solve then tells the caller to drop that
  // model.
  const std::size_t m = basis.size(), n = p.size();
  std::vector<double> a(m * m, 0), b(m, 0);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < m; ++j) {
      b[j] += basis[j][i] * p[i];
      for (std::size_t k = 0; k < m; ++k) a[j * m + k] += basis[j][i] * basis[k][i];
    }
  return solve(std::move(a), std::move(b), m, 1, c);
}

// A gradient shape whose colours are still to be fitted. t holds one position per sample, in
// sample order. The meaning of geometry depends on kind: start x, y and end x, y for linear; x
// radius, y radius and centre x, y for radial, all as fractions of width and height.
struct FitCandidate {
  std::vector<double> t;
  FillKind kind;
  std::array<double, 4> geometry;
};

}  // namespace

std::vector<double> flat_residuals(const RgbGrid& g, std::span<const std::uint64_t> sample, const std::array<double, 3>& m) {
  std::vector<double> out;
  out.reserve(sample.size());
  for (auto i : sample) out.push_back(sq_error(cell3(g.cells.at(i)), m));
  return out;
}

// Projects pixel centres on (dx, dy), with pixel indices counted row by row. For W = 4 and H = 2,
// index 5 is column 1 of row 1, so u = 1.5 / 4 = 0.375 and v = 1.5 / 2 = 0.75. W and H must not be
// 0 if the sample has entries.
std::vector<double> project_positions(std::span<const std::uint64_t> sample, std::uint64_t W, std::uint64_t H, double dx,
                                      double dy) {
  std::vector<double> out;
  out.reserve(sample.size());
  for (auto i : sample) {
    const double u = (static_cast<double>(i % W) + 0.5) / static_cast<double>(W);
    const double v = (static_cast<double>(i / W) + 0.5) / static_cast<double>(H);
    out.push_back(dx * u + dy * v);
  }
  return out;
}

// Multiplying u by W / H puts both axes in units of the image height, so equal distances are
// circles in pixels. cx must already be in that stretched unit, while cy is a plain fraction of
// the height.
std::vector<double> radial_distances(std::span<const std::uint64_t> sample, std::uint64_t W, std::uint64_t H, double aspect,
                                     double cx, double cy) {
  std::vector<double> out;
  out.reserve(sample.size());
  for (auto i : sample) {
    const double u = (static_cast<double>(i % W) + 0.5) / static_cast<double>(W);
    const double v = (static_cast<double>(i / W) + 0.5) / static_cast<double>(H);
    out.push_back(std::hypot(aspect * u - cx, v - cy));
  }
  return out;
}

namespace {
// The segment of a ramp of m stops that s falls in, and the weight of its upper knot.
std::pair<std::size_t, double> ramp_knot(double t, double lo, double range, std::size_t m) {
  const double segs = static_cast<double>(m - 1);
  const double sv = std::clamp((t - lo) / range, 0.0, 1.0);
  // The cap at m - 2 keeps the upper knot k + 1 in range, and m must be at least 2 for it to hold.
  // With m = 3 and range 1 from 0, t = 0.75 gives segment 1 with weight 0.5; t = 1 would floor to
  // segment 2, but is capped to segment 1 with weight 1.
  const auto k = std::min(static_cast<std::size_t>(std::floor(sv * segs)), m - 2);
  return {k, sv * segs - static_cast<double>(k)};
}
}  // namespace

// t must run parallel to sample, and lo and range must be the ones the stops were fitted with,
// since the positions are turned into knots and weights by the same ramp_knot.
std::vector<double> ramp_residuals(const RgbGrid& g, std::span<const std::uint64_t> sample, const std::vector<double>& t,
                                   double lo, double range, const std::vector<std::array<double, 3>>& stops) {
  std::vector<double> out(sample.size());
  for (std::size_t i = 0; i < sample.size(); ++i) {
    const auto [k, f] = ramp_knot(t[i], lo, range, stops.size());
    Vec3 mc;
    for (int ch = 0; ch < 3; ++ch) mc[ch] = (1 - f) * stops[k][ch] + f * stops[k + 1][ch];
    out[i] = sq_error(cell3(g.cells.at(sample[i])), mc);
  }
  return out;
}

// Starts from the flat mean colour, then looks for a linear and a radial shape, fits ramps of 2 to
// max_stops colours along each and keeps the best by RMS. The residuals returned belong to the
// model chosen, in sample order. With max_stops below 2 the result stays flat.
GradientFit fit_gradient(const RgbGrid& g, std::span<const std::uint64_t> sample, int max_stops) {
  const std::size_t n = sample.size();
  const std::uint64_t W = g.width, H = g.height;
  std::vector<Vec3> colours;
  colours.reserve(n);
  for (auto i : sample) colours.push_back(cell3(g.cells.at(i)));
  Vec3 mean{0, 0, 0};
  if (n > 0) {
    for (const auto& c : colours)
      for (int k = 0; k < 3; ++k) mean[k] += c[k];
    for (int k = 0; k < 3; ++k) mean[k] /= static_cast<double>(n);
  }
  GradientFit fit;
  fit.residuals = flat_residuals(g, sample, mean);
  double s = 0;
  for (double e : fit.residuals) s += e;
  // The divisor of at least 1 makes an empty sample give an RMS of 0 instead of 0 / 0.
  fit.flat_rms = std::sqrt(s / static_cast<double>(std::max<std::size_t>(n, 1)));
  fit.model_rms = fit.flat_rms;
  fit.kind = FillKind::Flat;
  fit.stops = {{0, mean[0], mean[1], mean[2]}};
  // Too few samples to fit a shape; everything a flat result needs is already filled in above.
  if (n < 8) return fit;
  // Reduces each colour to one number, its offset from the mean along the direction of greatest
  // variation, so that the shape can be found by regressing a single value on position.
  const Vec3 axis = colour_axis(scatter(colours, mean));
  std::vector<double> P(n), u(n), v(n);
  for (std::size_t i = 0; i < n; ++i) {
    P[i] = (colours[i][0] - mean[0]) * axis[0] + (colours[i][1] - mean[1]) * axis[1] + (colours[i][2] - mean[2]) * axis[2];
    u[i] = (static_cast<double>(sample[i] % W) + 0.5) / static_cast<double>(W);
    v[i] = (static_cast<double>(sample[i] / W) + 0.5) / static_cast<double>(H);
  }
  const double aspect = static_cast<double>(W) / static_cast<double>(H);
  std::vector<FitCandidate> cands;
  const std::vector<double> ones(n, 1.0);
  std::vector<double> c;
  // Fits the plane P ≈ c0 + c1 u + c2 v, whose slope (c1, c2) is the direction of the gradient.
  // The threshold rejects a level plane, and with it a division by a zero length h.
  if (least_squares({ones, u, v}, P, c) && std::abs(c[1]) + std::abs(c[2]) > 1e-9) {
    const double h = std::hypot(c[1], c[2]), dx = c[1] / h, dy = c[2] / h;
    auto t = project_positions(sample, W, H, dx, dy);
    double mu = 0, mv = 0;
    for (std::size_t i = 0; i < n; ++i) mu += u[i], mv += v[i];
    mu /= static_cast<double>(n), mv /= static_cast<double>(n);
    const auto [tmin, tmax] = min_max(t);
    for (auto& x : t) x = (x - tmin) / std::max(tmax - tmin, 1e-9);
    // The end points lie on the line through the centroid, moved along (dx, dy) until their
    // projections equal tmin and tmax. For direction (1, 0), centroid (0.5, 0.5) and projections
    // 0.1 to 0.9, they are (0.1, 0.5) and (0.9, 0.5). This uses the raw extremes, not the rescaled
    // t.
    const double q = dx * mu + dy * mv;
    cands.push_back({std::move(t), FillKind::Linear,
                     {mu + (tmin - q) * dx, mv + (tmin - q) * dy, mu + (tmax - q) * dx, mv + (tmax - q) * dy}});
  }
  std::vector<double> up(n), rho(n);
  for (std::size_t i = 0; i < n; ++i) up[i] = aspect * u[i], rho[i] = up[i] * up[i] + v[i] * v[i];
  // Fits P ≈ c0 + c1 x + c2 y + c3 (x² + y²), which is round about its vertex at -c1 / 2c3, -c2 /
  // 2c3. For 1 - 2x + x² + y² the vertex is x = 1, y = 0. A c3 near zero means there is no
  // curvature to place a centre by.
  if (least_squares({ones, up, v, rho}, P, c) && std::abs(c[3]) > 1e-9) {
    const double cx = -c[1] / (2 * c[3]), cy = -c[2] / (2 * c[3]);
    auto d = radial_distances(sample, W, H, aspect, cx, cy);
    const double o = min_max(d, 0.0, 0.0).second;
    // Rejects centres 3 or more image sizes from the origin on either axis, and a largest distance
    // too small to divide by. cx is divided by aspect to return it to a fraction of the width.
    if (o > 1e-9 && std::abs(cy) < 3 && std::abs(cx / aspect) < 3) {
      for (auto& x : d) x /= o;
      cands.push_back({std::move(d), FillKind::Radial, {o / aspect, o, cx / aspect, cy}});
    }
  }
  double best = fit.flat_rms;
  bool flat = true;
  for (const auto& cand : cands) {
    // Radial positions are scaled by the largest distance only, so lo is above 0 when no sample
    // sits at the centre. With positions from 0.4 to 1, three stops land at offsets 0.4, 0.7 and
    // 1.0.
    const auto [lo, hi] = min_max(cand.t);
    const double range = std::max(hi - lo, 1e-9);
    for (int m = 2; m <= max_stops; ++m) {
      const auto segs = static_cast<double>(m - 1);
      // Normal equations for the stop colours. A sample weighs only on the two knots around it, so
      // it adds a 2 × 2 block to a and two rows of three channels to b.
      std::vector<double> a(static_cast<std::size_t>(m * m), 0), b(static_cast<std::size_t>(m * 3), 0);
      for (std::size_t i = 0; i < n; ++i) {
        const auto [k, f] = ramp_knot(cand.t[i], lo, range, static_cast<std::size_t>(m));
        const double w[2] = {1 - f, f};
        for (int x = 0; x < 2; ++x) {
          for (int y = 0; y < 2; ++y) a[(k + x) * m + k + y] += w[x] * w[y];
          for (int ch = 0; ch < 3; ++ch) b[(k + x) * 3 + ch] += w[x] * colours[i][ch];
        }
      }
      std::vector<double> sol;
      // A knot that no sample touches leaves a zero row and no solution. Only this stop count is
      // skipped; the others are still tried.
      if (!solve(std::move(a), std::move(b), static_cast<std::size_t>(m), 3, sol)) continue;
      std::vector<std::array<double, 3>> stop_colours(static_cast<std::size_t>(m));
      for (std::size_t j = 0; j < stop_colours.size(); ++j)
        for (int ch = 0; ch < 3; ++ch) stop_colours[j][ch] = std::clamp(sol[j * 3 + ch], 0.0, 255.0);
      // Measured after the clamp, so the RMS compared below is that of the colours really stored.
      auto res = ramp_residuals(g, sample, cand.t, lo, range, stop_colours);
      double sum = 0;
      for (double e : res) sum += e;
      const double rms = std::sqrt(sum / static_cast<double>(n));
      // The first ramp only has to beat the flat colour, but a later one must lower the RMS by
      // more than 0.8, so extra stops or the radial shape need a clear gain. After a ramp at 4.0,
      // one at 3.5 is refused and one at 3.0 is taken.
      const double margin = flat ? 0.0 : 0.8;
      if (rms < best - margin) {
        flat = false;
        best = rms;
        fit.kind = cand.kind;
        fit.geometry = cand.geometry;
        fit.stops.clear();
        for (int j = 0; j < m; ++j) {
          const auto& c = stop_colours[static_cast<std::size_t>(j)];
          fit.stops.push_back({lo + range * j / segs, c[0], c[1], c[2]});
        }
        fit.residuals = std::move(res);
      }
    }
  }
  fit.model_rms = best;
  return fit;
}

// The test is made on the float value, so an offset that rounds to 1.0f is dropped as an end stop.
// Offsets strictly inside are kept, including a first stop above 0, such as 0.4 in a radial fit.
std::vector<PaintStop> inner_stops(const std::vector<FitStop>& stops) {
  std::vector<PaintStop> out;
  for (const auto& s : stops) {
    const auto o = static_cast<float>(s.offset);
    if (o > 0.0f && o < 1.0f)
      out.push_back({o, {static_cast<float>(s.red), static_cast<float>(s.green), static_cast<float>(s.blue)}});
  }
  return out;
}

namespace {
Cell clamp_cell(double r, double g, double b) {
  const auto c = [](double x) { return static_cast<float>(std::clamp(x, 0.0, 255.0)); };
  return {c(r), c(g), c(b)};
}
}  // namespace

// The stops must not be empty; fit_gradient gives at least one. The first and last supply the end
// colours, and for a flat fit both are the same single stop, so the paint has one colour
// throughout.
RegionPaint paint_from_fit(const GradientFit& fit) {
  RegionPaint p;
  p.kind = fit.kind;
  p.geometry = fit.geometry;
  p.stops = inner_stops(fit.stops);
  const auto& f = fit.stops.front();
  const auto& l = fit.stops.back();
  p.color = clamp_cell(f.red, f.green, f.blue);
  p.end_color = clamp_cell(l.red, l.green, l.blue);
  return p;
}

// The end colours come straight from a linear solve and can overshoot 0 to 255, so they are
// clamped here. A ramp has no inner stops to carry over.
RegionPaint paint_from_ramp(const RampFit& fit) {
  RegionPaint p;
  p.kind = fit.kind;
  p.geometry = fit.geometry;
  p.color = clamp_cell(fit.start[0], fit.start[1], fit.start[2]);
  p.end_color = clamp_cell(fit.end[0], fit.end[1], fit.end[2]);
  return p;
}

// Appends to u and v without clearing them, so a caller wanting coordinates for these pixels alone
// must pass empty vectors.
void normalised_coords(std::span<const std::uint64_t> pixels, std::uint64_t W, std::uint64_t H, std::vector<float>& u,
                       std::vector<float>& v) {
  for (auto p : pixels) {
    u.push_back((static_cast<float>(p % W) + 0.5f) / static_cast<float>(W));
    v.push_back((static_cast<float>(p / W) + 0.5f) / static_cast<float>(H));
  }
}

// Keeps the order of pixels, so entry i matches entry i of normalised_coords for the same list, as
// fit_ramp needs.
std::vector<Cell> gather_cells(std::span<const std::uint64_t> pixels, const RgbGrid& g) {
  std::vector<Cell> out;
  out.reserve(pixels.size());
  for (auto p : pixels) out.push_back(g.cells.at(p));
  return out;
}

// The float counterpart of radial_distances for coordinates already computed; cx is again in units
// stretched by aspect. u and v must hold at least n entries.
std::vector<double> centre_distances(const std::vector<float>& u, const std::vector<float>& v, std::size_t n,
                                     double aspect, double cx, double cy) {
  std::vector<double> d(n);
  for (std::size_t i = 0; i < n; ++i) d[i] = std::hypot(aspect * u[i] - cx, static_cast<double>(v[i]) - cy);
  return d;
}

// The function returned refers to u and v and doesn't copy them, so both must outlive it. Only dx
// and dy are held by value.
std::function<double(std::size_t)> project_on_direction(const std::vector<double>& u, const std::vector<double>& v,
                                                        double dx, double dy) {
  return [&u, &v, dx, dy](std::size_t i) { return dx * u[i] + dy * v[i]; };
}

// Also keeps a reference, here to dist, which must outlive the result. r must not be 0.
std::function<double(std::size_t)> scaled_distance(const std::vector<double>& dist, double r) {
  return [&dist, r](std::size_t i) { return dist[i] / r; };
}

// Fits colour ≈ (1 - a) start + a end by least squares, with a the position rescaled to 0 to 1
// over its own range. For a = 0, 0.5, 1 and a channel of 10, 20, 30, bb = aa = 1.25, ab = 0.25 and
// the right-hand sides are 20 and 40, which solve to start 10 and end 30.
RampColours fit_ramp_colours(const std::function<double(std::size_t)>& position, std::size_t n,
                             const std::array<double, 3>& mean, const std::vector<Cell>& colours) {
  std::vector<double> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = position(i);
  const auto [smin, smax] = min_max(s);
  // If all positions are equal, the floor avoids 0 / 0: every a is 0, so ab and aa are 0 and the
  // system is found singular below.
  const double range = std::max(smax - smin, 1e-6);
  double bb = 0, ab = 0, aa = 0;
  Vec3 r0{0, 0, 0}, r1{0, 0, 0};
  std::vector<double> av(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double a = (s[i] - smin) / range, b = 1 - a;
    av[i] = a;
    bb += b * b, ab += a * b, aa += a * a;
    for (int k = 0; k < 3; ++k) r0[k] += b * colours[i][k], r1[k] += a * colours[i][k];
  }
  RampColours out;
  const double tol = 1e-12 * std::max({std::abs(bb), std::abs(aa), 1e-300});
  // Rows (bb, ab | r0) and (ab, aa | r1); the first pivot is row 1 when |ab| ≥ |bb|.
  double m00 = bb, m01 = ab, m10 = ab, m11 = aa;
  Vec3 y0 = r0, y1 = r1;
  // The right-hand sides must be swapped along with the rows, or the start and end equations would
  // be mixed up.
  if (std::abs(ab) >= std::abs(bb)) std::swap(m00, m10), std::swap(m01, m11), std::swap(y0, y1);
  bool singular = !(std::abs(m00) >= tol);
  double rest = 0;
  if (!singular) {
    const double f = m10 / m00;
    rest = m11 - f * m01;
    for (int k = 0; k < 3; ++k) y1[k] -= f * y0[k];
    singular = !(std::abs(rest) >= tol);
  }
  if (singular) {
    // Without a unique solution both ends take the mean, which makes this a flat colour with an
    // RMS equal to the flat one up to rounding.
    out.start = out.end = mean;
  } else {
    for (int k = 0; k < 3; ++k) {
      out.end[k] = y1[k] / rest;
      out.start[k] = (y0[k] - m01 * out.end[k]) / m00;
    }
  }
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) {
      const double m = (1 - av[i]) * out.start[k] + av[i] * out.end[k];
      sum += (m - colours[i][k]) * (m - colours[i][k]);
    }
  out.rms = std::sqrt(sum / (3.0 * static_cast<double>(n)));
  return out;
}

// Entry i of colours, u and v must describe the same pixel. The flat mean is the starting result,
// and a linear or radial ramp replaces it only with a strictly lower RMS, with no extra margin as
// in fit_gradient; on a tie the linear one, tried first, stays.
RampFit fit_ramp(const std::vector<Cell>& colours, const std::vector<float>& u, const std::vector<float>& v,
                 double aspect) {
  const std::size_t n = colours.size();
  Vec3 mean{0, 0, 0};
  for (const auto& c : colours)
    for (int k = 0; k < 3; ++k) mean[k] += static_cast<double>(c[k]) / static_cast<double>(n);
  double flat = 0;
  for (const auto& c : colours)
    for (int k = 0; k < 3; ++k) flat += (c[k] - mean[k]) * (c[k] - mean[k]);
  RampFit best;
  best.rms = std::sqrt(flat / (3.0 * static_cast<double>(n)));
  best.start = best.end = mean;
  // Below 16 pixels the flat result stands, so the fits further down never see an empty input.
  if (n < 16) return best;
  std::vector<Vec3> cols(n);
  for (std::size_t i = 0; i < n; ++i) cols[i] = cell3(colours[i]);
  const Vec3 axis = colour_axis(scatter(cols, mean));
  std::vector<double> P(n), du(n), dv(n);
  for (std::size_t i = 0; i < n; ++i) {
    P[i] = (cols[i][0] - mean[0]) * axis[0] + (cols[i][1] - mean[1]) * axis[1] + (cols[i][2] - mean[2]) * axis[2];
    du[i] = u[i], dv[i] = v[i];
  }
  const std::vector<double> ones(n, 1.0);
  std::vector<double> c;
  std::vector<RampFit> cands;
  if (least_squares({ones, du, dv}, P, c) && std::abs(c[1]) + std::abs(c[2]) > 1e-6) {
    const double h = std::hypot(c[1], c[2]), dx = c[1] / h, dy = c[2] / h;
    const auto col = fit_ramp_colours(project_on_direction(du, dv, dx, dy), n, mean, colours);
    double mu = 0, mv = 0;
    std::vector<double> s(n);
    // Repeats the projection used for the colours to find its extremes, which place the end points
    // on the line through the centroid.
    for (std::size_t i = 0; i < n; ++i) mu += du[i], mv += dv[i], s[i] = dx * du[i] + dy * dv[i];
    mu /= static_cast<double>(n), mv /= static_cast<double>(n);
    const double s0 = dx * mu + dy * mv;
    const auto [smin, smax] = min_max(s);
    cands.push_back({FillKind::Linear,
                     {mu + (smin - s0) * dx, mv + (smin - s0) * dy, mu + (smax - s0) * dx, mv + (smax - s0) * dy},
                     col.rms, col.start, col.end});
  }
  std::vector<double> x(n), rho(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = aspect * du[i], rho[i] = x[i] * x[i] + dv[i] * dv[i];
  // Same paraboloid as in fit_gradient, with a coarser limit on the curvature, 1e-6 instead of
  // 1e-9.
  if (least_squares({ones, x, dv, rho}, P, c) && std::abs(c[3]) > 1e-6) {
    const double cx = -c[1] / (2 * c[3]), cy = -c[2] / (2 * c[3]);
    const auto dist = centre_distances(u, v, n, aspect, cx, cy);
    const double r = min_max(dist, 0.0, 0.0).second;
    if (r > 1e-6 && std::abs(cy) < 3 && std::abs(cx / aspect) < 3) {
      const auto col = fit_ramp_colours(scaled_distance(dist, r), n, mean, colours);
      cands.push_back({FillKind::Radial, {r / aspect, r, cx / aspect, cy}, col.rms, col.start, col.end});
    }
  }
  for (const auto& cand : cands)
    if (cand.rms < best.rms) best = cand;
  return best;
}

}  // namespace trace_regions::payload
