/*
 * Finds which way three points turn, using no more exact arithmetic than the input needs. orient2d
 * tries the plain determinant first and returns it when its rounding error cannot change the sign;
 * otherwise orient2d_adapt refines the value in stages and stops at the first one whose error
 * bound settles the sign. The small helpers return a rounded result together with its exact
 * rounding error, and sums of such pairs are kept as expansions, lists of doubles ordered from
 * smallest to largest. Exactness holds as long as no product overflows or underflows.
 */
#include "engine/geom/predicates.hpp"

#include <cmath>

// Floating-point expansion arithmetic after Shewchuk, "Adaptive Precision Floating-Point Arithmetic and
// Fast Robust Geometric Predicates" (1997). Needs strict IEEE double evaluation: no contraction into
// fused multiply-adds (the build sets -ffp-contract=off) and no x87 extended precision.
namespace tindrel_geom {
namespace {

constexpr double kEpsilon = 0x1p-53;
// Multiplying by 2^27 + 1 cuts a 53-bit significand into two halves of at most 26 bits, so
// products of halves are exact.
constexpr double kSplitter = 0x1p27 + 1.0;
constexpr double kResultErrBound = (3.0 + 8.0 * kEpsilon) * kEpsilon;
constexpr double kCcwErrBoundA = (3.0 + 16.0 * kEpsilon) * kEpsilon;
constexpr double kCcwErrBoundB = (2.0 + 12.0 * kEpsilon) * kEpsilon;
constexpr double kCcwErrBoundC = (9.0 + 64.0 * kEpsilon) * kEpsilon * kEpsilon;

// Needs |a| >= |b|, or the error in y is not exact; two_sum has no such condition and costs three
// more operations.
inline void fast_two_sum(double a, double b, double& x, double& y) {
  x = a + b;
  double bvirt = x - a;
  y = b - bvirt;
}

inline void two_sum(double a, double b, double& x, double& y) {
  x = a + b;
  double bvirt = x - a;
  double avirt = x - bvirt;
  double bround = b - bvirt;
  double around = a - avirt;
  y = around + bround;
}

// x must be the rounded a - b already computed by the caller; the result is what that rounding
// lost.
inline double two_diff_tail(double a, double b, double x) {
  double bvirt = a - x;
  double avirt = x + bvirt;
  double bround = bvirt - b;
  double around = a - avirt;
  return around + bround;
}

inline void two_diff(double a, double b, double& x, double& y) {
  x = a - b;
  y = two_diff_tail(a, b, x);
}

inline void split(double a, double& hi, double& lo) {
  double c = kSplitter * a;
  double abig = c - a;
  hi = c - abig;
  lo = a - hi;
}

// x + y equals a * b exactly: the partial products of the halves are subtracted from x largest
// first, which leaves the rounding error.
inline void two_product(double a, double b, double& x, double& y) {
  x = a * b;
  double ahi, alo, bhi, blo;
  split(a, ahi, alo);
  split(b, bhi, blo);
  double err1 = x - (ahi * bhi);
  double err2 = err1 - (alo * bhi);
  double err3 = err2 - (ahi * blo);
  y = (alo * blo) - err3;
}

inline void two_one_diff(double a1, double a0, double b, double& x2, double& x1, double& x0) {
  double i;
  two_diff(a0, b, i, x0);
  two_sum(a1, i, x2, x1);
}

// (a1 + a0) - (b1 + b0) as a four-component expansion x[0..3], smallest first.
inline void two_two_diff(double a1, double a0, double b1, double b0, double x[4]) {
  double j, z;
  two_one_diff(a1, a0, b0, j, z, x[0]);
  two_one_diff(j, z, b1, x[3], x[2], x[1]);
}

double estimate(int n, const double* e) {
  double q = e[0];
  for (int i = 1; i < n; ++i) q += e[i];
  return q;
}

// h = e + f with zero components removed; returns the length of h (h holds at least elen + flen).
int fast_expansion_sum_zeroelim(int elen, const double* e, int flen, const double* f, double* h) {
  // Reading past the end gives 0.0, so advancing an index after the last component stays in
  // bounds.
  auto at = [](const double* v, int n, int i) { return i < n ? v[i] : 0.0; };
  double q, qnew, hh;
  int ei = 0, fi = 0, hi = 0;
  double enow = e[0], fnow = f[0];
  // True when e's component is no larger in size than f's, whatever the signs: with e = 2 and f =
  // -3 both comparisons are false, so they agree and e is taken first. Merging by size is what
  // keeps h ordered.
  if ((fnow > enow) == (fnow > -enow)) {
    q = enow;
    enow = at(e, elen, ++ei);
  } else {
    q = fnow;
    fnow = at(f, flen, ++fi);
  }
  if (ei < elen && fi < flen) {
    if ((fnow > enow) == (fnow > -enow)) {
      fast_two_sum(enow, q, qnew, hh);
      enow = at(e, elen, ++ei);
    } else {
      fast_two_sum(fnow, q, qnew, hh);
      fnow = at(f, flen, ++fi);
    }
    q = qnew;
    if (hh != 0.0) h[hi++] = hh;
    while (ei < elen && fi < flen) {
      if ((fnow > enow) == (fnow > -enow)) {
        two_sum(q, enow, qnew, hh);
        enow = at(e, elen, ++ei);
      } else {
        two_sum(q, fnow, qnew, hh);
        fnow = at(f, flen, ++fi);
      }
      q = qnew;
      if (hh != 0.0) h[hi++] = hh;
    }
  }
  while (ei < elen) {
    two_sum(q, enow, qnew, hh);
    enow = at(e, elen, ++ei);
    q = qnew;
    if (hh != 0.0) h[hi++] = hh;
  }
  while (fi < flen) {
    two_sum(q, fnow, qnew, hh);
    fnow = at(f, flen, ++fi);
    q = qnew;
    if (hh != 0.0) h[hi++] = hh;
  }
  // A sum of exactly zero still yields one component, so the caller can read the last one.
  if (q != 0.0 || hi == 0) h[hi++] = q;
  return hi;
}

double orient2d_adapt(Point a, Point b, Point c, double detsum) {
  double acx = a.x - c.x, bcx = b.x - c.x, acy = a.y - c.y, bcy = b.y - c.y;
  double detleft, detlefttail, detright, detrighttail;
  two_product(acx, bcy, detleft, detlefttail);
  two_product(acy, bcx, detright, detrighttail);
  double B[4];
  two_two_diff(detleft, detlefttail, detright, detrighttail, B);

  // B is the exact determinant of the rounded differences, so what is still unknown is the
  // rounding in the differences themselves.
  double det = estimate(4, B);
  double errbound = kCcwErrBoundB * detsum;
  if (det >= errbound || -det >= errbound) return det;

  double acxtail = two_diff_tail(a.x, c.x, acx);
  double bcxtail = two_diff_tail(b.x, c.x, bcx);
  double acytail = two_diff_tail(a.y, c.y, acy);
  double bcytail = two_diff_tail(b.y, c.y, bcy);
  // With no tails the differences were exact, and so is B; its estimate has the true sign.
  if (acxtail == 0.0 && acytail == 0.0 && bcxtail == 0.0 && bcytail == 0.0) return det;

  errbound = kCcwErrBoundC * detsum + kResultErrBound * std::fabs(det);
  // Adds the products of one tail and one full difference. The tail-by-tail products left out are
  // covered by errbound.
  det += (acx * bcytail + bcy * acxtail) - (acy * bcxtail + bcx * acytail);
  if (det >= errbound || -det >= errbound) return det;

  // The last stage adds the tail products exactly, in three groups of four components, so the
  // lengths grow at most from 4 to 8, 12 and 16.
  double s1, s0, t1, t0, u[4];
  double C1[8], C2[12], D[16];
  two_product(acxtail, bcy, s1, s0);
  two_product(acytail, bcx, t1, t0);
  two_two_diff(s1, s0, t1, t0, u);
  int c1len = fast_expansion_sum_zeroelim(4, B, 4, u, C1);

  two_product(acx, bcytail, s1, s0);
  two_product(acy, bcxtail, t1, t0);
  two_two_diff(s1, s0, t1, t0, u);
  int c2len = fast_expansion_sum_zeroelim(c1len, C1, 4, u, C2);

  two_product(acxtail, bcytail, s1, s0);
  two_product(acytail, bcxtail, t1, t0);
  two_two_diff(s1, s0, t1, t0, u);
  int dlen = fast_expansion_sum_zeroelim(c2len, C2, 4, u, D);
  // The last component is the largest and outweighs the rest together, so its sign is that of the
  // whole sum.
  return D[dlen - 1];
}

}  // namespace

// For a = (0, 0), b = (1, 0), c = (0, 1) detleft is zero and detright is -1, so 1 is returned at
// once.
double orient2d(Point a, Point b, Point c) {
  double detleft = (a.x - c.x) * (b.y - c.y);
  double detright = (a.y - c.y) * (b.x - c.x);
  double det = detleft - detright;
  // Opposite signs (or a zero term) cannot cancel: the plain value has the right sign.
  double detsum;
  if (detleft > 0.0) {
    if (detright <= 0.0) return det;
    // detsum is |detleft| + |detright|, the size that the rounding error scales with.
    detsum = detleft + detright;
  } else if (detleft < 0.0) {
    if (detright >= 0.0) return det;
    detsum = -detleft - detright;
  } else {
    return det;
  }
  double errbound = kCcwErrBoundA * detsum;
  if (det >= errbound || -det >= errbound) return det;
  return orient2d_adapt(a, b, c, detsum);
}

}  // namespace tindrel_geom
