#include "tracer/scrivet-trace/fast/unmix.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>

#include <Eigen/Dense>

namespace scrivet_trace::fast::unmix {
namespace {

// Past this many inks the m x m equations cost more than the colours gain (a smeared copy has a handful).
constexpr std::size_t kMostInks = 64;
constexpr double kPull = 0.05;
// A pixel whose blurred neighbourhood is this much one ink shows that ink's own chroma.
constexpr double kInside = 0.99;

using Ycc = std::array<double, 3>;

Ycc ycc(const Rgb& c) {
  const double r = c[0], g = c[1], b = c[2];
  return {0.299 * r + 0.587 * g + 0.114 * b, -0.168736 * r - 0.331264 * g + 0.5 * b,
          0.5 * r - 0.418688 * g - 0.081312 * b};
}

// Cb and Cr alone, as ycc has them: the equations read no luma.
using Chroma = std::array<double, 2>;

// Two doubles worked lane by lane, each lane's operations those of its double alone.
using Pair = double __attribute__((vector_size(16)));

Pair pair_at(const double* p) {
  Pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Both at once, lane by lane the same operations: Cr's last term is subtracted as its negation added,
// which is the same sum.
Chroma chroma_of(const Rgb& c) {
  const double r = c[0], g = c[1], b = c[2];
  const Pair sum = (Pair{-0.168736, 0.5} * r - Pair{0.331264, 0.418688} * g) + Pair{0.5, -0.081312} * b;
  return {sum[0], sum[1]};
}

Rgb rgb_of(const Ycc& y) {
  auto f = [](double v) { return static_cast<float>(std::clamp(v, 0.0, 1.0)); };
  return {f(y[0] + 1.402 * y[2]), f(y[0] - 0.344136 * y[1] - 0.714136 * y[2]), f(y[0] + 1.772 * y[1])};
}

// A normalised Gaussian of radius ceil(3 sigma); {1} for no blur.
std::vector<double> kernel(double sigma) {
  if (!(sigma > 0)) return {1.0};
  const auto r = static_cast<std::ptrdiff_t>(std::ceil(3 * sigma));
  std::vector<double> g;
  double sum = 0;
  for (std::ptrdiff_t d = -r; d <= r; ++d) {
    g.push_back(std::exp(-double(d * d) / (2 * sigma * sigma)));
    sum += g.back();
  }
  for (double& v : g) v /= sum;
  return g;
}

// The least-squares equations of the chroma: each pixel's weights are the blurred share of each ink round
// it (the picture's edge repeated, as decoders do), `a` sums their products and `cb`, `cr` each plane's
// value by them; `most` is each ink's largest weight.
struct Normal {
  Eigen::MatrixXd a;
  Eigen::VectorXd cb, cr;
  std::vector<double> most;
};

Normal normal_equations(std::span<const std::uint16_t> labels, std::span<const Chroma> planes, std::size_t m,
                        std::size_t w, std::size_t h, double sigma) {
  const std::vector<double> g = kernel(sigma);
  const std::size_t r = (g.size() - 1) / 2, rows = g.size();
  const auto em = static_cast<Eigen::Index>(m);
  Normal out{Eigen::MatrixXd::Zero(em, em), Eigen::VectorXd::Zero(em), Eigen::VectorXd::Zero(em),
             std::vector<double>(m, 0.0)};
  auto clamp = [](std::size_t v, std::size_t lo, std::size_t n) {
    return std::min(std::max(v, lo) - lo, n - 1);
  };
  // The rows blurred along x, by source row modulo the kernel's length.
  std::vector<double> ring(rows * w * m, 0.0);
  // The whole kernel's weight summed in its order: a pixel whose reach along the row is one ink has
  // that for it, and nothing for the others.
  double whole = 0;
  for (const double x : g) whole += x;
  const bool whole_alone = whole >= 1.0 - 1e-9;
  // A pixel is inside an ink where that ink's weight is whole in every row of its reach. Per column,
  // the ink whose weight is whole in the rows made last (kMixed for none) and the first row of that
  // run: one look then settles the test.
  constexpr std::uint16_t kMixed = 0xFFFF;
  std::vector<std::uint16_t> run_ink(w, kMixed);
  std::vector<std::size_t> run_from(w, 0);
  std::vector<std::size_t> run_start(w);
  // The inks of a pixel's reach along its row, in the kernel's order.
  std::vector<std::uint16_t> reach(rows);
  auto along = [&](std::size_t y) {
    double* row = ring.data() + (y % rows) * w * m;
    std::fill(row, row + w * m, 0.0);
    const std::uint16_t* line = labels.data() + y * w;
    for (std::size_t x = 0; x < w; ++x) run_start[x] = x > 0 && line[x] == line[x - 1] ? run_start[x - 1] : x;
    for (std::size_t x = 0; x < w; ++x) {
      double* cell = row + x * m;
      std::uint16_t alone = kMixed;
      // The reach x - r .. x + r is one ink where the run that x + r ends lies back to x - r.
      if (x >= r && x + r < w && run_start[x + r] + r <= x) {
        cell[line[x]] = whole;
        if (whole_alone) alone = line[x];
      } else {
        const bool inner = x >= r && x + r < w;
        for (std::size_t d = 0; d < rows; ++d) reach[d] = line[inner ? x + d - r : clamp(x + d, r, w)];
        for (std::size_t d = 0; d < rows; ++d) cell[reach[d]] += g[d];
        // The weights sum to the whole kernel's, so one ink at most is whole; only an ink of the reach
        // has any weight. Whichever of the two lists is shorter is searched.
        if (m <= rows) {
          for (std::size_t k = 0; k < m; ++k)
            if (cell[k] >= 1.0 - 1e-9) alone = static_cast<std::uint16_t>(k);
        } else {
          for (std::size_t d = 0; d < rows; ++d)
            if (cell[reach[d]] >= 1.0 - 1e-9) alone = reach[d];
        }
      }
      if (alone != run_ink[x]) {
        run_ink[x] = alone;
        run_from[x] = y;
      }
    }
  };
  std::vector<double> v(m);
  std::vector<std::size_t> nz;
  // Where each of the kernel's rows lies in the ring, for the row being summed.
  std::vector<const double*> slot_row(rows), cells(rows);
  for (std::size_t y = 0, made = 0; y < h; ++y) {
    for (; made < h && made <= y + r; ++made) along(made);
    for (std::size_t d = 0; d < rows; ++d) slot_row[d] = ring.data() + (clamp(y + d, r, h) % rows) * w * m;
    // The rows of this pixel's reach, all made by now.
    const std::size_t top = y >= r ? y - r : 0;
    for (std::size_t x = 0; x < w; ++x) {
      const Chroma& p = planes[y * w + x];
      // Inside an ink the weights are its alone: most pixels.
      const std::uint16_t own = labels[y * w + x];
      if (run_ink[x] == own && run_from[x] <= top) {
        out.a(own, own) += 1.0;
        out.cb(own) += p[0];
        out.cr(own) += p[1];
        out.most[own] = 1.0;
        continue;
      }
      // Each ink's weight summed over the rows in their order, one ink after another. The first row's
      // product starts a sum: it is +0 or more, which +0 added to leaves as it is.
      for (std::size_t d = 0; d < rows; ++d) cells[d] = slot_row[d] + x * m;
      // Two inks at a time, each in a lane of its own.
      std::size_t k = 0;
      for (; k + 2 <= m; k += 2) {
        Pair s = g[0] * pair_at(cells[0] + k);
        for (std::size_t d = 1; d < rows; ++d) s += g[d] * pair_at(cells[d] + k);
        v[k] = s[0];
        v[k + 1] = s[1];
      }
      for (; k < m; ++k) {
        double s = g[0] * cells[0][k];
        for (std::size_t d = 1; d < rows; ++d) s += g[d] * cells[d][k];
        v[k] = s;
      }
      nz.clear();
      for (std::size_t k = 0; k < m; ++k)
        if (v[k] > 1e-9) nz.push_back(k);
      for (const std::size_t k : nz) {
        const auto ek = static_cast<Eigen::Index>(k);
        for (const std::size_t l : nz) out.a(ek, static_cast<Eigen::Index>(l)) += v[k] * v[l];
        out.cb(ek) += v[k] * p[0];
        out.cr(ek) += v[k] * p[1];
        out.most[k] = std::max(out.most[k], v[k]);
      }
    }
  }
  return out;
}

}  // namespace

std::vector<Rgb> unmixed_inks(std::span<const std::uint16_t> labels, std::span<const Rgb> pixels,
                              std::span<const Rgb> inks, std::size_t width, std::size_t height, double sigma) {
  const std::size_t m = inks.size(), n = width * height;
  std::vector<Rgb> out(inks.begin(), inks.end());
  if (m == 0 || m > kMostInks || n == 0 || labels.size() < n || pixels.size() < n) return out;
  // Left unset: each pixel's chroma is written below before the equations read it.
  const auto planes = std::make_unique_for_overwrite<Chroma[]>(n);
  std::vector<double> count(m, 0.0), cb(m, 0.0), cr(m, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    if (labels[i] >= m) return out;
    planes[i] = chroma_of(pixels[i]);
    count[labels[i]] += 1;
    cb[labels[i]] += planes[i][0];
    cr[labels[i]] += planes[i][1];
  }
  Normal eq = normal_equations(labels, std::span<const Chroma>(planes.get(), n), m, width, height, sigma);
  for (std::size_t k = 0; k < m; ++k) {
    const auto ek = static_cast<Eigen::Index>(k);
    if (count[k] == 0) {
      eq.a(ek, ek) = 1;
      continue;
    }
    eq.a(ek, ek) += kPull * count[k];
    eq.cb(ek) += kPull * cb[k];
    eq.cr(ek) += kPull * cr[k];
  }
  const Eigen::LDLT<Eigen::MatrixXd> ldlt(eq.a);
  if (ldlt.info() != Eigen::Success) return out;
  const Eigen::VectorXd xb = ldlt.solve(eq.cb), xr = ldlt.solve(eq.cr);
  for (std::size_t k = 0; k < m; ++k) {
    const auto ek = static_cast<Eigen::Index>(k);
    if (count[k] == 0 || eq.most[k] >= kInside || !std::isfinite(xb(ek)) || !std::isfinite(xr(ek))) continue;
    out[k] = rgb_of({ycc(inks[k])[0], xb(ek), xr(ek)});
  }
  return out;
}

Rgb luma_with_chroma(const Rgb& luma, const Rgb& chroma) {
  const Ycc c = ycc(chroma);
  return rgb_of({ycc(luma)[0], c[1], c[2]});
}

}  // namespace scrivet_trace::fast::unmix
