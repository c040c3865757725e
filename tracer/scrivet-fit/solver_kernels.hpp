// The smallest generalized eigenvector of two 5 x 5 matrices: the body both instruction-set twins
// share, the plain twin (solver.cpp) and the AVX one (solver_avx.cpp).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>

#include "tracer/scrivet-fit/multimodel.hpp"
#include "tracer/scrivet-fit/solver.hpp"

namespace scrivet_fit::primitives::solver {

using V4 = double __attribute__((vector_size(32)));

// Rows a and b (five long) turned: a[k] = cs a[k] - sn b[k], b[k] = sn a[k] + cs b[k], and rows u
// and v the same, the first four lanes of a pair at once and the two pairs' fifth lanes side by
// side (each lane the scalar's operations, so the same bits).
__attribute__((always_inline)) inline void turn_row_pairs(double* a, double* b, double* u, double* v, double cs,
                                                          double sn) {
  using V2 = double __attribute__((vector_size(16)));
  V4 x, y, xu, yv;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  std::memcpy(&xu, u, sizeof xu);
  std::memcpy(&yv, v, sizeof yv);
  const V4 c4{cs, cs, cs, cs}, s4{sn, sn, sn, sn};
  const V4 nx = c4 * x - s4 * y, ny = s4 * x + c4 * y;
  const V4 nu = c4 * xu - s4 * yv, nv = s4 * xu + c4 * yv;
  const V2 x4{a[4], u[4]}, y4{b[4], v[4]};
  const V2 c2{cs, cs}, s2{sn, sn};
  const V2 n4 = c2 * x4 - s2 * y4, m4 = s2 * x4 + c2 * y4;
  std::memcpy(a, &nx, sizeof nx);
  std::memcpy(b, &ny, sizeof ny);
  std::memcpy(u, &nu, sizeof nu);
  std::memcpy(v, &nv, sizeof nv);
  a[4] = n4[0], u[4] = n4[1];
  b[4] = m4[0], v[4] = m4[1];
}

// Built twice, plain and for AVX: the same operations in the same order (no contraction), so the
// same bits, with the rotations' rows four to a register where AVX is there. The rotations' product
// is kept transposed (vt[j][k] = V[k][j]), so that its columns turn as rows.
__attribute__((always_inline)) inline std::optional<Vector5> eigenvector_of(const Matrix5& m, const Matrix5& n) {
  constexpr std::size_t N = 5;
  Matrix5 l{};
#pragma GCC unroll 5
  for (std::size_t i = 0; i < N; ++i) {
#pragma GCC unroll 5
    for (std::size_t j = 0; j <= i; ++j) {
      double s = n[i][j];
#pragma GCC unroll 5
      for (std::size_t k = 0; k < j; ++k) s -= l[i][k] * l[j][k];
      if (j < i) {
        l[i][j] = s / l[j][j];
      } else {
        if (s <= 0.0) return std::nullopt;  // NaN passes and propagates
        l[i][i] = std::sqrt(s);
      }
    }
  }
  // L X = B for the five columns of B at once (each column what forward substitution alone gives:
  // the first four lanes of a row at once, the fifth on its own).
  auto forward_columns = [&l](const Matrix5& b) {
    Matrix5 x{};
#pragma GCC unroll 5
    for (std::size_t i = 0; i < N; ++i) {
      V4 s;
      std::memcpy(&s, b[i].data(), sizeof s);
      double s4 = b[i][4];
#pragma GCC unroll 5
      for (std::size_t j = 0; j < i; ++j) {
        const double lij = l[i][j];
        V4 xj;
        std::memcpy(&xj, x[j].data(), sizeof xj);
        s -= V4{lij, lij, lij, lij} * xj;
        s4 -= lij * x[j][4];
      }
      const double d = l[i][i];
      const V4 xi = s / V4{d, d, d, d};
      std::memcpy(x[i].data(), &xi, sizeof xi);
      x[i][4] = s4 / d;
    }
    return x;
  };
  auto transposed = [](const Matrix5& a) {
    Matrix5 t;
    for (std::size_t i = 0; i < N; ++i)
      for (std::size_t j = 0; j < N; ++j) t[i][j] = a[j][i];
    return t;
  };
  // Y = L^-1 M, then C = L^-1 M L^-T: row r of C solves L with row r of Y.
  const Matrix5 y = forward_columns(m);
  Matrix5 c = transposed(forward_columns(transposed(y)));
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t j = i + 1; j < N; ++j) {
      const double v = (c[i][j] + c[j][i]) / 2.0;
      c[i][j] = v;
      c[j][i] = v;
    }
  Matrix5 vt{};
  for (std::size_t i = 0; i < N; ++i) vt[i][i] = 1.0;
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0.0;
#pragma GCC unroll 5
    for (std::size_t i = 0; i < N; ++i)
#pragma GCC unroll 5
      for (std::size_t j = i + 1; j < N; ++j) off += c[i][j] * c[i][j];
    if (off < 1e-30) break;
    // Unrolled, so that each turn's rows and columns are at fixed places.
#pragma GCC unroll 5
    for (std::size_t p = 0; p < N; ++p) {
#pragma GCC unroll 5
      for (std::size_t q = p + 1; q < N; ++q) {
        if (std::fabs(c[p][q]) < 1e-300) continue;
        const double theta = (c[q][q] - c[p][p]) / (2.0 * c[p][q]);
        // Near the end most turns are slight: theta^2 + 1 rounds to theta^2, whose root (rounded to
        // nearest, in binary) is |theta| exactly; and t * t + 1 rounds to 1, so the cosine is 1 (1 /
        // sqrt(1) is 1 exactly). Those roots and the division lie on the chain from turn to turn.
        const double s2 = theta * theta;
        const double root =
            s2 + 1.0 == s2 && s2 < std::numeric_limits<double>::infinity() ? std::fabs(theta) : std::sqrt(s2 + 1.0);
        const double t = theta == 0.0 ? 1.0 : std::copysign(1.0, theta) / (std::fabs(theta) + root);
        const double tt = t * t + 1.0;
        const double cs = tt == 1.0 ? 1.0 : 1.0 / std::sqrt(tt);
        const double sn = t * cs;
        {
          // The columns gathered four to a register and put back, the fifth row on its own.
          const V4 x{c[0][p], c[1][p], c[2][p], c[3][p]}, y{c[0][q], c[1][q], c[2][q], c[3][q]};
          const V4 c4{cs, cs, cs, cs}, s4{sn, sn, sn, sn};
          const V4 nx = c4 * x - s4 * y, ny = s4 * x + c4 * y;
          for (std::size_t k = 0; k < 4; ++k) c[k][p] = nx[k], c[k][q] = ny[k];
          const double a = c[4][p], b = c[4][q];
          c[4][p] = cs * a - sn * b;
          c[4][q] = sn * a + cs * b;
        }
        turn_row_pairs(c[p].data(), c[q].data(), vt[p].data(), vt[q].data(), cs, sn);
      }
    }
  }
  std::size_t idx = 0;
  for (std::size_t i = 1; i < N; ++i)
    if (total_key(c[i][i]) < total_key(c[idx][idx])) idx = i;
  Vector5 x{};
  for (std::size_t ii = N; ii-- > 0;) {
    double s = vt[idx][ii];
    for (std::size_t k = ii + 1; k < N; ++k) s -= l[k][ii] * x[k];
    x[ii] = s / l[ii][ii];
  }
  return x;
}

// eigenvector_of built for AVX: call only where scrivet_core::cpu::has_avx() holds.
__attribute__((target("avx"))) std::optional<Vector5> eigenvector_avx(const Matrix5& m, const Matrix5& n);

}  // namespace scrivet_fit::primitives::solver
