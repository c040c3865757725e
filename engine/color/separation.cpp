// Separation of Lab into inks. C, M, Y for a fixed K come from Gauss-Newton on the paper-relative
// Lab distance with the model's exact Jacobian (the model is multilinear in the dot-gained inks, Lab
// a cube root of it), inks kept in 0..1 by holding the ones a bound stops and solving for the others.
// It stops at a Lab distance of 0.001, a tenth of what a damped solve with difference quotients
// reached with many times the model evaluations; the starts come from a grid of separations.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/color/generic.hpp"

namespace tindrel_color::cms::generic {

namespace {

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Squared Lab distance at which a solve stops.
constexpr float kGoodEnough = 1e-6f;

// Cube root of t > 0.008 to within a unit in the last float place: a bit-level first guess and
// two Halley steps in double (std::cbrt costs several times as much here).
float cube_root(float t) {
  const float g = std::bit_cast<float>(std::bit_cast<std::uint32_t>(t) / 3u + 709921077u);
  const double x = t;
  double y = g;
  for (int i = 0; i < 2; ++i) {
    const double y3 = y * y * y;
    y = y * (y3 + 2.0 * x) / (2.0 * y3 + x);
  }
  return static_cast<float>(y);
}

// The eight CMY corners for one K, scaled by paper: the model is their trilinear mix.
struct Corners {
  float q[3][8];
  std::array<float, 3> gain;
};

Corners corners_for(const GenericCmykModel& m, float k) {
  Corners c{};
  const auto& g = m.params().dot_gain;
  const float kv = clamp01(k);
  const float kk = clamp01(kv + 4.0f * g[3] * kv * (1.0f - kv));
  for (int ch = 0; ch < 3; ++ch)
    for (std::size_t i = 0; i < 8; ++i)
      c.q[ch][i] = ((1.0f - kk) * m.primaries()[i][ch] + kk * m.primaries_k()[i][ch]) / m.paper()[ch];
  c.gain = {g[0], g[1], g[2]};
  return c;
}

struct Eval {
  Lab3 lab;
  float jac[3][3];  // [Lab channel][ink]
};

Eval evaluate(const Corners& c, const std::array<float, 3>& v) {
  float x[3], dx[3];
  for (int i = 0; i < 3; ++i) {
    const float g = c.gain[static_cast<std::size_t>(i)];
    const float raw = v[static_cast<std::size_t>(i)] + 4.0f * g * v[static_cast<std::size_t>(i)] * (1.0f - v[static_cast<std::size_t>(i)]);
    x[i] = clamp01(raw);
    dx[i] = raw > 1.0f || raw < 0.0f ? 0.0f : 1.0f + 4.0f * g * (1.0f - 2.0f * v[static_cast<std::size_t>(i)]);
  }
  const float a = x[0], b = x[1], y = x[2];
  float t[3], dt[3][3];  // relative XYZ and its derivative by gained ink
  for (int ch = 0; ch < 3; ++ch) {
    const float* q = c.q[ch];
    const float d0 = q[1] - q[0], d1 = q[3] - q[2], d2 = q[5] - q[4], d3 = q[7] - q[6];
    const float e0 = q[0] + a * d0, e1 = q[2] + a * d1, e2 = q[4] + a * d2, e3 = q[6] + a * d3;
    const float f0 = e0 + b * (e1 - e0), f1 = e2 + b * (e3 - e2);
    t[ch] = f0 + y * (f1 - f0);
    const float dc0 = d0 + b * (d1 - d0), dc1 = d2 + b * (d3 - d2);
    dt[ch][0] = dc0 + y * (dc1 - dc0);
    dt[ch][1] = (e1 - e0) + y * ((e3 - e2) - (e1 - e0));
    dt[ch][2] = f1 - f0;
  }
  float f[3], df[3];
  for (int ch = 0; ch < 3; ++ch) {
    if (t[ch] > kLabEpsilon) {
      f[ch] = cube_root(t[ch]);
      df[ch] = f[ch] / (3.0f * t[ch]);
    } else {
      f[ch] = (kLabKappa * t[ch] + 16.0f) / 116.0f;
      df[ch] = kLabKappa / 116.0f;
    }
  }
  Eval e{};
  e.lab = {116.0f * f[1] - 16.0f, 500.0f * (f[0] - f[1]), 200.0f * (f[1] - f[2])};
  for (int j = 0; j < 3; ++j) {
    const float gx = df[0] * dt[0][j] * dx[j], gy = df[1] * dt[1][j] * dx[j], gz = df[2] * dt[2][j] * dx[j];
    e.jac[0][j] = 116.0f * gy;
    e.jac[1][j] = 500.0f * (gx - gy);
    e.jac[2][j] = 200.0f * (gy - gz);
  }
  return e;
}

float distance2(const Lab3& a, const Lab3& b) {
  const float dl = a[0] - b[0], da = a[1] - b[1], db = a[2] - b[2];
  return dl * dl + da * da + db * db;
}

// Least-squares step over the free inks: (J_F^T J_F) d = -J_F^T r, in double for the small pivots
// of dark colours. Returns false when the free system is singular.
bool free_step(const Eval& e, const Lab3& target, const bool free[3], double step[3]) {
  double r[3], g[3], a[3][3];
  for (int i = 0; i < 3; ++i) r[i] = double(e.lab[static_cast<std::size_t>(i)]) - double(target[static_cast<std::size_t>(i)]);
  if (free[0] && free[1] && free[2]) {
    // All inks free: the square system J d = -r by Cramer's rule.
    double j[3][3];
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) j[i][k] = e.jac[i][k];
    const double c00 = j[1][1] * j[2][2] - j[1][2] * j[2][1], c01 = j[1][2] * j[2][0] - j[1][0] * j[2][2],
                 c02 = j[1][0] * j[2][1] - j[1][1] * j[2][0];
    const double det = j[0][0] * c00 + j[0][1] * c01 + j[0][2] * c02;
    double norm = 0.0;
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) norm = std::max(norm, std::fabs(j[i][k]));
    if (std::fabs(det) > 1e-9 * norm * norm * norm) {
      const double inv[3][3] = {
          {c00, j[0][2] * j[2][1] - j[0][1] * j[2][2], j[0][1] * j[1][2] - j[0][2] * j[1][1]},
          {c01, j[0][0] * j[2][2] - j[0][2] * j[2][0], j[0][2] * j[1][0] - j[0][0] * j[1][2]},
          {c02, j[0][1] * j[2][0] - j[0][0] * j[2][1], j[0][0] * j[1][1] - j[0][1] * j[1][0]},
      };
      for (int i = 0; i < 3; ++i) step[i] = -(inv[i][0] * r[0] + inv[i][1] * r[1] + inv[i][2] * r[2]) / det;
      return true;
    }
  }
  for (int i = 0; i < 3; ++i) {
    g[i] = 0.0;
    for (int q = 0; q < 3; ++q) g[i] += double(e.jac[q][i]) * r[q];
    for (int j = 0; j < 3; ++j) {
      a[i][j] = 0.0;
      for (int q = 0; q < 3; ++q) a[i][j] += double(e.jac[q][i]) * double(e.jac[q][j]);
    }
  }
  int idx[3], n = 0;
  for (int i = 0; i < 3; ++i)
    if (free[i]) idx[n++] = i;
  for (int i = 0; i < 3; ++i) step[i] = 0.0;
  if (n == 0) return false;
  // Gaussian elimination with partial pivoting on the n x n free block.
  double mm[3][4];
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) mm[i][j] = a[idx[i]][idx[j]];
    mm[i][n] = -g[idx[i]];
  }
  const double scale = std::max({a[0][0], a[1][1], a[2][2]});
  for (int col = 0; col < n; ++col) {
    int piv = col;
    for (int i = col + 1; i < n; ++i)
      if (std::fabs(mm[i][col]) > std::fabs(mm[piv][col])) piv = i;
    if (!(std::fabs(mm[piv][col]) > 1e-12 * scale)) return false;
    if (piv != col)
      for (int j = 0; j <= n; ++j) std::swap(mm[col][j], mm[piv][j]);
    for (int i = col + 1; i < n; ++i) {
      const double f = mm[i][col] / mm[col][col];
      for (int j = col; j <= n; ++j) mm[i][j] -= f * mm[col][j];
    }
  }
  for (int i = n - 1; i >= 0; --i) {
    double s = mm[i][n];
    for (int j = i + 1; j < n; ++j) s -= mm[i][j] * step[idx[j]];
    step[idx[i]] = s / mm[i][i];
  }
  return true;
}

}  // namespace

std::array<float, 3> solve_cmy(const GenericCmykModel& m, const Lab3& target, float k, std::array<float, 3> start) {
  const Corners c = corners_for(m, k);
  std::array<float, 3> inks{clamp01(start[0]), clamp01(start[1]), clamp01(start[2])};
  Eval e = evaluate(c, inks);
  float err = distance2(e.lab, target);
  std::array<float, 3> cand{};
  Eval ce{};
  float cerr = 0.0f;
  // Tries inks + t step for t = 1, 1/2, ... (clamped to 0..1); true on a smaller error.
  auto search = [&](const double step[3], int halvings) {
    double t = 1.0;
    for (int h = 0; h < halvings; ++h, t *= 0.5) {
      for (std::size_t j = 0; j < 3; ++j) cand[j] = clamp01(static_cast<float>(double(inks[j]) + t * step[j]));
      if (cand == inks) return false;
      ce = evaluate(c, cand);
      cerr = distance2(ce.lab, target);
      if (cerr < err) return true;
    }
    return false;
  };
  for (int iter = 0; iter < 40 && err >= kGoodEnough; ++iter) {
    double grad[3];
    for (int j = 0; j < 3; ++j) {
      grad[j] = 0.0;
      for (int q = 0; q < 3; ++q)
        grad[j] += double(e.jac[q][j]) * (double(e.lab[static_cast<std::size_t>(q)]) - double(target[static_cast<std::size_t>(q)]));
    }
    // An ink at a bound whose gradient pushes further out stays there.
    bool free[3];
    for (int j = 0; j < 3; ++j) {
      const float v = inks[static_cast<std::size_t>(j)];
      free[j] = !((v <= 0.0f && grad[j] > 0.0) || (v >= 1.0f && grad[j] < 0.0));
    }
    double step[3];
    const bool have_step = free_step(e, target, free, step);
    if (have_step) {
      // Out of gamut the best inks sit on a bound with a residual left: stop once the linear
      // model promises next to nothing.
      double after = 0.0;
      for (int q = 0; q < 3; ++q) {
        double v = double(e.lab[static_cast<std::size_t>(q)]) - double(target[static_cast<std::size_t>(q)]);
        for (int j = 0; j < 3; ++j) v += double(e.jac[q][j]) * step[j];
        after += v * v;
      }
      if (double(err) - after <= 1e-7 * double(err)) break;
    }
    bool accepted = have_step && search(step, 4);
    if (!accepted) {
      // The step leaves the box: hold the inks it pushes out and solve for the rest.
      bool held = false;
      for (std::size_t j = 0; j < 3; ++j) {
        const double to = double(inks[j]) + step[j];
        if (free[j] && (to < 0.0 || to > 1.0)) {
          free[j] = false;
          held = true;
        }
      }
      if (held) accepted = free_step(e, target, free, step) && search(step, 8);
    }
    if (!accepted) {
      // Steepest descent with the step length of the linearised model, within the box.
      double jg[3] = {0, 0, 0}, gg = 0.0;
      for (int j = 0; j < 3; ++j) {
        const float v = inks[static_cast<std::size_t>(j)];
        if ((v <= 0.0f && grad[j] > 0.0) || (v >= 1.0f && grad[j] < 0.0)) grad[j] = 0.0;
        gg += grad[j] * grad[j];
      }
      for (int q = 0; q < 3; ++q)
        for (int j = 0; j < 3; ++j) jg[q] += double(e.jac[q][j]) * grad[j];
      const double jj = jg[0] * jg[0] + jg[1] * jg[1] + jg[2] * jg[2];
      if (gg > 0.0 && jj > 0.0) {
        for (int j = 0; j < 3; ++j) step[j] = -grad[j] * gg / jj;
        accepted = search(step, 12);
      }
    }
    if (!accepted) break;
    float moved = 0.0f;
    for (std::size_t j = 0; j < 3; ++j) moved = std::max(moved, std::fabs(cand[j] - inks[j]));
    const bool stalled = moved <= 1e-7f;
    inks = cand;
    e = ce;
    err = cerr;
    if (stalled) break;
  }
  return inks;
}

namespace {

// What the separation's solves gave, for the start grid.
struct Solved {
  std::array<float, 3> plain{};
  std::array<float, 3> with_black{};
};

Cmyk4 separate(const GenericCmykModel& m, const Lab3& lab, const GenericCmykModel::SeparationStarts* starts,
               Solved* solved) {
  const auto& p = m.params();
  if (lab[0] >= 99.99f && std::fabs(lab[1]) < 0.01f && std::fabs(lab[2]) < 0.01f) return {0, 0, 0, 0};
  Rgb3 rgb = lab_to_srgb(lab[0], lab[1], lab[2]);
  std::array<float, 6> start{};
  if (starts) {
    // Trilinear in the grid of the target's sRGB.
    int i0[3];
    float f[3];
    for (int ch = 0; ch < 3; ++ch) {
      const float v = rgb[static_cast<std::size_t>(ch)];
      const float x = (v >= 0.0f ? std::min(v, 1.0f) : 0.0f) * 16.0f;  // NaN reads the first cell
      i0[ch] = std::min(static_cast<int>(x), 15);
      f[ch] = x - static_cast<float>(i0[ch]);
    }
    const std::size_t base = static_cast<std::size_t>(i0[0] * 289 + i0[1] * 17 + i0[2]);
    for (int corner = 0; corner < 8; ++corner) {
      const int dr = corner >> 2, dg = (corner >> 1) & 1, db = corner & 1;
      const float w = (dr ? f[0] : 1 - f[0]) * (dg ? f[1] : 1 - f[1]) * (db ? f[2] : 1 - f[2]);
      const auto& q = starts->cells[base + static_cast<std::size_t>(dr * 289 + dg * 17 + db)];
      for (std::size_t j = 0; j < 6; ++j) start[j] += w * q[j];
    }
  } else {
    start = {clamp01(1 - rgb[0]), clamp01(1 - rgb[1]), clamp01(1 - rgb[2]), 0, 0, 0};
  }
  auto cmy = solve_cmy(m, lab, 0.0f, {start[0], start[1], start[2]});
  if (solved) solved->plain = solved->with_black = cmy;

  float n = std::fmin(std::fmin(cmy[0], cmy[1]), cmy[2]);
  float k = 0.0f;
  if (n > p.black_start) {
    float x = (n - p.black_start) / (1.0f - p.black_start);
    k = std::min(1.0f, std::max(0.0f, p.black_max * std::pow(x, p.black_exponent)));
  }
  float lm = cmyk_to_lab(m, cmy[0], cmy[1], cmy[2], 0.0f)[0];
  if (lm > lab[0] + 1.0f) k = std::max(k, clamp01((lm - lab[0]) / std::max(lm, 1.0f)));
  if (k > 0.0f) {
    if (!starts) {
      float d = std::max(1.0f - k, 0.05f);
      start[3] = clamp01((1 - rgb[0] - k) / d);
      start[4] = clamp01((1 - rgb[1] - k) / d);
      start[5] = clamp01((1 - rgb[2] - k) / d);
    }
    cmy = solve_cmy(m, lab, k, {start[3], start[4], start[5]});
    if (solved) solved->with_black = cmy;
  }
  float w = cmy[0] + cmy[1] + cmy[2];
  float t = k + w;
  for (int i = 0; i < 6 && k < 1.0f && t > p.ink_limit + 0.001f; ++i) {
    k = std::min(1.0f, k + (t - p.ink_limit) / 2.0f);
    cmy = solve_cmy(m, lab, k, cmy);
    w = cmy[0] + cmy[1] + cmy[2];
    t = k + w;
  }
  if (t > p.ink_limit) {
    float s = clamp01((p.ink_limit - k) / std::max(w, 1e-6f));
    for (auto& v : cmy) v *= s;
  }
  Cmyk4 out{cmy[0], cmy[1], cmy[2], k};
  for (auto& v : out) {
    if (v < 1e-4f) v = 0.0f;
    else if (v > 1.0f) v = 1.0f;
  }
  return out;
}

}  // namespace

const GenericCmykModel::SeparationStarts& GenericCmykModel::separation_starts() const {
  std::call_once(starts_once_, [this] {
    auto t = std::make_unique<SeparationStarts>();
    t->cells.resize(17 * 17 * 17);
    for (std::size_t i = 0; i < t->cells.size(); ++i) {
      const Lab3 lab = srgb_to_lab(static_cast<float>(i / 289) / 16.0f, static_cast<float>(i / 17 % 17) / 16.0f,
                                   static_cast<float>(i % 17) / 16.0f);
      Solved s;
      separate(*this, lab, nullptr, &s);
      t->cells[i] = {s.plain[0], s.plain[1], s.plain[2], s.with_black[0], s.with_black[1], s.with_black[2]};
    }
    starts_ = std::move(t);
  });
  return *starts_;
}

Cmyk4 lab_to_cmyk(const GenericCmykModel& m, const Lab3& lab) { return separate(m, lab, &m.separation_starts(), nullptr); }

}  // namespace tindrel_color::cms::generic
