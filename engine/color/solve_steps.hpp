#pragma once
// The steps of the separation's solve shared by the one-colour solve and the lane solve: the
// model's corners for one K, its Lab and exact Jacobian at given inks, and the least-squares step.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/color/generic.hpp"

namespace tindrel_color::cms::generic::solve_steps {

inline float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Squared Lab distance at which a solve stops.
constexpr float kGoodEnough = 1e-6f;

// Cube root of t > 0.008 to within a unit in the last float place: a bit-level first guess and
// two Halley steps in double (std::cbrt costs several times as much here).
inline float cube_root(float t) {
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

inline Corners corners_for(const GenericCmykModel& m, float k) {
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

// One channel of the eight corners blended at gained inks (a, b, y), and its derivative by each:
// one colour (float) or several side by side (vector lanes), the same operations in the same order.
template <class T>
[[gnu::always_inline]] inline void corner_blend(const T* q, T a, T b, T y, T& t, T* dt) {
  const T d0 = q[1] - q[0], d1 = q[3] - q[2], d2 = q[5] - q[4], d3 = q[7] - q[6];
  const T e0 = q[0] + a * d0, e1 = q[2] + a * d1, e2 = q[4] + a * d2, e3 = q[6] + a * d3;
  const T f0 = e0 + b * (e1 - e0), f1 = e2 + b * (e3 - e2);
  t = f0 + y * (f1 - f0);
  const T dc0 = d0 + b * (d1 - d0), dc1 = d2 + b * (d3 - d2);
  dt[0] = dc0 + y * (dc1 - dc0);
  dt[1] = (e1 - e0) + y * ((e3 - e2) - (e1 - e0));
  dt[2] = f1 - f0;
}

inline Eval evaluate(const Corners& c, const std::array<float, 3>& v) {
  float x[3], dx[3];
  for (int i = 0; i < 3; ++i) {
    const float g = c.gain[static_cast<std::size_t>(i)];
    const float raw = v[static_cast<std::size_t>(i)] + 4.0f * g * v[static_cast<std::size_t>(i)] * (1.0f - v[static_cast<std::size_t>(i)]);
    x[i] = clamp01(raw);
    dx[i] = raw > 1.0f || raw < 0.0f ? 0.0f : 1.0f + 4.0f * g * (1.0f - 2.0f * v[static_cast<std::size_t>(i)]);
  }
  const float a = x[0], b = x[1], y = x[2];
  float t[3], dt[3][3];  // relative XYZ and its derivative by gained ink
  for (int ch = 0; ch < 3; ++ch) corner_blend(c.q[ch], a, b, y, t[ch], dt[ch]);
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

inline float distance2(const Lab3& a, const Lab3& b) {
  const float dl = a[0] - b[0], da = a[1] - b[1], db = a[2] - b[2];
  return dl * dl + da * da + db * db;
}

// Least-squares step over the free inks: (J_F^T J_F) d = -J_F^T r, in double for the small pivots
// of dark colours. Returns false when the free system is singular.
inline bool free_step(const Eval& e, const Lab3& target, const bool free[3], double step[3]) {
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


}  // namespace tindrel_color::cms::generic::solve_steps
