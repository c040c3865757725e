// The ellipse fit's last pass, its scatter sums: the body both instruction-set twins share, the
// plain twin (ellipse.cpp) and the AVX one (ellipse_avx.cpp).
#pragma once

#include <cstddef>

namespace scrivet_fit::primitives::ellipse {

// Two doubles side by side (SSE2 on x86-64): lane-wise IEEE arithmetic.
using V2 = double __attribute__((vector_size(16)));
using V4 = double __attribute__((vector_size(32)));

// The sums of fit_weighted's last pass: M[r][c] sums (w z[r]) z[c] (columns 0-3 four to a
// register, column 4 on its own); N is symmetric to the bit (its terms commute), so only its upper
// triangle is summed: row 0 columns 0-3 (N0), row 1 columns 1-4 (N1), (2,2) (2,3) (3,3) (3,4) (N23),
// and (0,4) (2,4) (4,4).
struct ScatterSums {
  double M[5][4] = {}, M4[5] = {};
  double N0[4] = {}, N1[4] = {}, N23[4] = {};
  double N04 = 0.0, N24 = 0.0, N44 = 0.0;
};

struct ScatterInput {
  std::size_t n;
  const V2* normalised;   // each point less the mean, over the scale
  const double* weights;  // one a point
  double muu, muv, mvv, mu, mv;
  // The sums of the weights, of w u and of w v (u, v normalised), as the moments' passes made them.
  double W, wu, wv;
};

// Each lane adds the same products in the same order, so the sums are the same bits built with AVX
// or without (then the compiler works the four lanes two at a time).
// With every u, v and weight finite, N's terms are formed without the gradients' zeros and ones: a
// product with 0 is then a zero, adding a zero leaves a sum as it was (a sum that starts at +0 is
// never -0), and a product with 1 is its other factor. So N's sums are the same bits, and four of
// them stay +0. Four more are then sums the moments' passes made already, term for term in the same
// order: (1,3) sums w v, (1,4) w u, and (3,3) and (4,4) w.
template <bool finite>
__attribute__((always_inline)) inline void scatter_sums(const ScatterInput& in, ScatterSums& out) {
  V4 M[5] = {};
  // Column 4 of rows 0-3, and (4,4).
  V4 M4{};
  double M44 = 0.0;
  V4 N0{}, N1{}, N23{};
  double N04 = 0.0, N24 = 0.0, N44 = 0.0;
  // Finite: (0,0) (0,1) (0,3) (1,1), and (1,2) (2,2) (2,4) (the last lane stays +0).
  V4 P{}, Q{};
  const std::size_t n = in.n;
#pragma GCC unroll 2
  for (std::size_t i = 0; i < n; ++i) {
    const double w = in.weights[i];
    const V2 q = in.normalised[i];
    const double u = q[0], v = q[1];
    const double z[5] = {u * u - in.muu, u * v - in.muv, v * v - in.mvv, u - in.mu, v - in.mv};
    const V4 z03{z[0], z[1], z[2], z[3]};
    const V4 W4{w, w, w, w};
    // Lane r: w z[r], the product each row's terms take.
    const V4 wz03 = W4 * z03;
    const double wz4 = w * z[4];
    for (int r = 0; r < 4; ++r) {
      const double wz = wz03[r];
      // Broadcast as it is: a -0 factor only turns a zero product's sign, and adding either zero
      // leaves a sum that starts at +0 as it was.
      M[r] += V4{wz, wz, wz, wz} * z03;
    }
    M[4] += V4{wz4, wz4, wz4, wz4} * z03;
    M4 += wz03 * V4{z[4], z[4], z[4], z[4]};
    M44 += wz4 * z[4];
    if constexpr (finite) {
      const double u2 = 2.0 * u, v2 = 2.0 * v;
      P += W4 * V4{u2 * u2, u2 * v, u2, v * v + u * u};
      Q += W4 * V4{u * v2, v2 * v2, v2, 0.0};
    } else {
      const double gu[5] = {2.0 * u, v, 0.0, 1.0, 0.0};
      const double gv[5] = {0.0, u, 2.0 * v, 0.0, 1.0};
      const V4 W4 = V4{} + w;
      N0 += W4 * ((V4{} + gu[0]) * V4{gu[0], gu[1], gu[2], gu[3]} + (V4{} + gv[0]) * V4{gv[0], gv[1], gv[2], gv[3]});
      N1 += W4 * ((V4{} + gu[1]) * V4{gu[1], gu[2], gu[3], gu[4]} + (V4{} + gv[1]) * V4{gv[1], gv[2], gv[3], gv[4]});
      N23 += W4 * (V4{gu[2], gu[2], gu[3], gu[3]} * V4{gu[2], gu[3], gu[3], gu[4]} +
                   V4{gv[2], gv[2], gv[3], gv[3]} * V4{gv[2], gv[3], gv[3], gv[4]});
      N04 += w * (gu[0] * gu[4] + gv[0] * gv[4]);
      N24 += w * (gu[2] * gu[4] + gv[2] * gv[4]);
      N44 += w * (gu[4] * gu[4] + gv[4] * gv[4]);
    }
  }
  for (int r = 0; r < 5; ++r) {
    for (int c = 0; c < 4; ++c) out.M[r][c] = M[r][c];
    out.M4[r] = r < 4 ? M4[r] : M44;
  }
  if constexpr (finite) {
    N0 = V4{P[0], P[1], 0.0, P[2]};
    N1 = V4{P[3], Q[0], in.wv, in.wu};
    N23 = V4{Q[1], 0.0, in.W, 0.0};
    N24 = Q[2];
    N44 = in.W;
  }
  for (int c = 0; c < 4; ++c) out.N0[c] = N0[c], out.N1[c] = N1[c], out.N23[c] = N23[c];
  out.N04 = N04;
  out.N24 = N24;
  out.N44 = N44;
}

// The twins: the same sums to the bit. Call the AVX one only where scrivet_core::cpu::has_avx() holds.
void scatter_plain(const ScatterInput& in, ScatterSums& out, bool finite);
__attribute__((target("avx"))) void scatter_avx(const ScatterInput& in, ScatterSums& out, bool finite);

}  // namespace scrivet_fit::primitives::ellipse
