// Boundary points move off the pixel lattice onto the image's anti-aliased transitions, each with a
// positional sigma from the local contrast and noise.
#include "tracer/scrivet-trace/planar/subpixel.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "common/numbers.hpp"
#include "tracer/scrivet-core/env.hpp"
#include "tracer/scrivet-trace/contour/contour.hpp"
#include "tracer/scrivet-trace/coverage/image.hpp"
#include "tracer/scrivet-trace/parallel.hpp"
#include "tracer/scrivet-trace/planar/refine.hpp"

namespace scrivet_trace::gradient {

__attribute__((weak)) std::tuple<Rgb, Rgb, float> contrast_pair(const RegionFill& a, const RegionFill& b, double x,
                                                                double y) {
  auto dist = [](const Rgb& p, const Rgb& q) {
    const float d0 = p[0] - q[0], d1 = p[1] - q[1], d2 = p[2] - q[2];
    return std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
  };
  const Rgb ca = a.color_at(x, y), cb = b.color_at(x, y);
  const float d = dist(ca, cb);
  if (!a.is_flat() || !b.is_flat() || std::isnan(d)) {
    const RegionFill both[2] = {a, b};
    const auto rep = coverage::fill_colors(both);
    const float dr = dist(rep[0], rep[1]);
    if (dr > d || std::isnan(d)) return {rep[0], rep[1], dr};
  }
  return {ca, cb, d};
}

}  // namespace scrivet_trace::gradient

namespace scrivet_trace::planar {
namespace {

using gradient::Rgb;

std::int64_t floor_sat(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18f) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2e18f) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::floor(v));
}

std::string opt_text(bool has, double v) { return has ? "Some(" + tl::num::plain(v) + ")" : "None"; }
std::string rgb_text(const Rgb& c) {
  std::string t = "[";
  for (int q = 0; q < 3; ++q) {
    if (q > 0) t += ", ";
    t += tl::num::plain(static_cast<double>(c[q]));
  }
  return t + "]";
}

}  // namespace

namespace {

// The fraction from the blended colour and opacity sums and their weight.
[[gnu::always_inline]] inline std::optional<double> fraction_of(const FractionSampler& s, float ws, Rgb c, float a) {
  if (!(ws > 1e-6f)) return std::nullopt;
  for (int q = 0; q < 3; ++q) c[q] /= ws;
  float v = 0;
  for (int q = 0; q < 3; ++q) v += (c[q] - s.cb[q]) * s.diff[q];
  if (!s.alpha.empty()) {
    a /= ws;
    v += (a - s.ar) * (s.al - s.ar);
  }
  return std::clamp(static_cast<double>(v / s.d), 0.0, 1.0);
}

// Whether a read at (xf, yf) has all four pixels inside. There the floor of a coordinate is its
// truncation, and the bounds hold exactly when they hold for the coordinates (whole numbers below 2^24
// are floats). A read inside always has its fraction (the weights sum to 1).
[[gnu::always_inline]] inline bool inside(const FractionSampler& s, float xf, float yf) {
  // Past the size checks the sides are below 2^24: their floats come as well from a signed conversion,
  // which is one instruction where an unsigned 64-bit one is several.
  return s.width > 1 && s.height > 1 && s.width < (std::size_t{1} << 24) && s.height < (std::size_t{1} << 24) &&
         xf >= 0.0f && yf >= 0.0f && xf < static_cast<float>(static_cast<std::int64_t>(s.width - 1)) &&
         yf < static_cast<float>(static_cast<std::int64_t>(s.height - 1));
}

}  // namespace

namespace {

// The read at (xf, yf) where inside(s, xf, yf) holds: the same sums in the same order as the general
// read below, without its checks.
[[gnu::always_inline]] inline std::optional<double> blend_inside(const FractionSampler& s, float xf, float yf) {
  // Both lie in [0, 2^24): their truncations and those back to float are the signed 32-bit ones.
  const auto xi = static_cast<std::int32_t>(xf), yi = static_cast<std::int32_t>(yf);
  const auto x0 = static_cast<std::size_t>(xi), y0 = static_cast<std::size_t>(yi);
  const float fx = xf - static_cast<float>(xi), fy = yf - static_cast<float>(yi);
  const float w0 = (1 - fx) * (1 - fy), w1 = fx * (1 - fy), w2 = (1 - fx) * fy, w3 = fx * fy;
  const std::size_t i = y0 * s.width + x0, j = i + s.width;
  const Rgb& p0 = s.rgb[i];
  const Rgb& p1 = s.rgb[i + 1];
  const Rgb& p2 = s.rgb[j];
  const Rgb& p3 = s.rgb[j + 1];
  float ws = 0;
  ws += w0, ws += w1, ws += w2, ws += w3;
  Rgb c{0, 0, 0};
  for (int q = 0; q < 3; ++q) {
    c[q] += w0 * p0[q];
    c[q] += w1 * p1[q];
    c[q] += w2 * p2[q];
    c[q] += w3 * p3[q];
  }
  float a = 0;
  if (!s.alpha.empty()) {
    a += w0 * s.alpha[i];
    a += w1 * s.alpha[i + 1];
    a += w2 * s.alpha[j];
    a += w3 * s.alpha[j + 1];
  }
  return fraction_of(s, ws, c, a);
}

[[gnu::always_inline]] inline std::optional<double> fraction_at(const FractionSampler& s, double x, double y) {
  const float xf = static_cast<float>(x), yf = static_cast<float>(y);
  // Most reads are inside.
  if (inside(s, xf, yf)) return blend_inside(s, xf, yf);
  const std::int64_t x0 = floor_sat(xf), y0 = floor_sat(yf);
  const float fx = xf - static_cast<float>(x0), fy = yf - static_cast<float>(y0);
  const float w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
  const std::int64_t px[4] = {x0, x0 + 1, x0, x0 + 1}, py[4] = {y0, y0, y0 + 1, y0 + 1};
  float ws = 0;
  Rgb c{0, 0, 0};
  float a = 0;
  const auto W = static_cast<std::int64_t>(s.width), H = static_cast<std::int64_t>(s.height);
  for (int k = 0; k < 4; ++k) {
    if (px[k] < 0 || py[k] < 0 || px[k] >= W || py[k] >= H) continue;
    const auto i = static_cast<std::size_t>(py[k] * W + px[k]);
    ws += w[k];
    for (int q = 0; q < 3; ++q) c[q] += w[k] * s.rgb[i][q];
    if (!s.alpha.empty()) a += w[k] * s.alpha[i];
  }
  return fraction_of(s, ws, c, a);
}

// Whether each of the `count` floats from `bytes` is a finite number: none has all its exponent bits
// set. Read as one run of words, which the compiler takes several at a time.
bool all_finite(const void* bytes, std::size_t count) {
  const auto* b = static_cast<const unsigned char*>(bytes);
  std::uint32_t bad = 0;
  for (std::size_t k = 0; k < count; ++k) {
    std::uint32_t u;
    std::memcpy(&u, b + 4 * k, 4);
    bad |= static_cast<std::uint32_t>((u & 0x7f800000u) == 0x7f800000u);
  }
  return bad == 0;
}
static_assert(sizeof(Rgb) == 3 * sizeof(float) && sizeof(float) == 4);

// fraction_at at a pixel centre (x and y whole) of a picture whose values are all finite. There the
// weights are 1, 0, 0 and 0 and sum to 1, and each finite value times 0 is a zero: the sums come to 0
// plus the first pixel's value (a negative zero made positive), as here.
[[gnu::always_inline]] inline std::optional<double> fraction_at_centre(const FractionSampler& s, double x, double y) {
  const float xf = static_cast<float>(x), yf = static_cast<float>(y);
  if (!inside(s, xf, yf)) return fraction_at(s, x, y);
  const std::size_t i = static_cast<std::size_t>(static_cast<std::int32_t>(yf)) * s.width +
                        static_cast<std::size_t>(static_cast<std::int32_t>(xf));
  const Rgb& p0 = s.rgb[i];
  const Rgb c{0.0f + p0[0], 0.0f + p0[1], 0.0f + p0[2]};
  const float a = s.alpha.empty() ? 0.0f : 0.0f + s.alpha[i];
  return fraction_of(s, 1.0f, c, a);
}

// sample_fraction at a place known to be inside: between two places inside along a line, as the
// coordinates grow or shrink along it, roundings and all.
std::optional<double> fraction_within(const FractionSampler& s, double x, double y) {
  return blend_inside(s, static_cast<float>(x), static_cast<float>(y));
}

}  // namespace

std::optional<double> sample_fraction(const FractionSampler& s, double x, double y) { return fraction_at(s, x, y); }

std::optional<double> sample_fraction_at_centre(const FractionSampler& s, double x, double y) {
  return fraction_at_centre(s, x, y);
}

namespace {

// Samples every quarter pixel from a pixel and a half outside the line to three and a half inside.
constexpr int kOut = 6, kIn = 14, kN = kOut + kIn + 1;
constexpr double kStep = 0.25;

// The fractions across the line at P, each read once, when first asked for. When both ends lie inside,
// every sample between does (the coordinates grow or shrink with t, roundings and all), so none is
// missing; otherwise all are read at once, up to the first missing.
class Profile {
 public:
  Profile(const FractionSampler& s, Point P, Point n, bool line_is_left)
      : s_(s), P_(P), n_(n), sgn_(line_is_left ? -1.0 : 1.0) {}
  // False when a sample is missing.
  bool open() {
    auto inside_at = [&](int i) {
      const Point q = place(i);
      return inside(s_, static_cast<float>(q.x), static_cast<float>(q.y));
    };
    if (inside_at(0) && inside_at(kN - 1)) return true;
    for (int i = 0; i < kN; ++i) {
      const auto v = sample_fraction(s_, place(i).x, place(i).y);
      if (!v) return false;
      f_[static_cast<std::size_t>(i)] = *v;
      read_[static_cast<std::size_t>(i)] = true;
    }
    return true;
  }
  double at(int i) {
    const auto k = static_cast<std::size_t>(i);
    // Unread samples are left only where both ends lie inside, and so every sample between.
    if (!read_[k]) f_[k] = *fraction_within(s_, place(i).x, place(i).y), read_[k] = true;
    return f_[k];
  }

 private:
  Point place(int i) const {
    const double t = (i - kOut) * kStep;
    return Point{P_.x + sgn_ * t * n_.x, P_.y + sgn_ * t * n_.y};
  }
  const FractionSampler& s_;
  Point P_, n_;
  double sgn_;
  std::array<double, kN> f_{};
  std::array<bool, kN> read_{};
};

// The profile's samples half a pixel either side of P along n: the ones sample_fraction(P -+ n / 2)
// gives, as -0.5 * n is -(n / 2) exactly.
std::pair<double, double> half_steps(Profile& f, bool line_is_left) {
  const double back = f.at(kOut - 2), ahead = f.at(kOut + 2);
  return line_is_left ? std::pair{ahead, back} : std::pair{back, ahead};
}

// Only the samples the crest and its flanks reach are read.
std::optional<double> side_of_profile(Profile& f, bool line_is_left) {
  const double sgn = line_is_left ? -1.0 : 1.0;
  auto g = [&](int i) { return line_is_left ? f.at(i) : 1 - f.at(i); };
  // The line's own crest: the darkest sample within a pixel of the point, on its side.
  int peak = kOut - 2;
  for (int i = kOut - 2; i <= kOut + 6; ++i)
    if (g(i) > g(peak)) peak = i;
  if (g(peak) < 0.1) return std::nullopt;
  // Down both flanks while the profile keeps falling; a flank that never reaches the ground (another
  // line beside it, or the line itself running along the normal) leaves the point to the usual rule.
  auto flank = [&](int step) {
    int i = peak;
    while (i + step >= 0 && i + step < kN && g(i + step) > 0.02 && g(i + step) <= g(i) + 0.02) i += step;
    return i;
  };
  const int lo = flank(-1), hi = flank(1);
  if (g(lo) > 0.2 || g(hi) > 0.2) return std::nullopt;
  double w = 0, m = 0;
  for (int i = lo; i <= hi; ++i) {
    const double t = (i - kOut) * kStep;
    w += g(i) * kStep;
    m += g(i) * t * kStep;
  }
  if (!(w > 1e-6)) return std::nullopt;
  const double near = m / w - w / 2;
  return sgn * near;
}

}  // namespace

std::optional<double> hairline_side(const FractionSampler& s, Point P, Point n, bool line_is_left) {
  Profile f(s, P, n, line_is_left);
  if (!f.open()) return std::nullopt;
  return side_of_profile(f, line_is_left);
}

namespace {

constexpr float kLevels = 2.5f / 255.0f;

bool crisp_corner(const PlanarEdge& edge, std::size_t k, const FractionSampler& s) {
  // A lattice point where a boundary turns a right angle between two axis runs of two steps or more,
  // with the four pixels around it each one side's colour to a level or two (in grain one reads as
  // wholly one side's by chance).
  const std::size_t n = edge.points.size();
  if (n < 5) return false;
  auto at = [&](std::ptrdiff_t i) -> std::optional<Point> {
    const auto m = static_cast<std::ptrdiff_t>(n);
    if (edge.closed) return edge.points[static_cast<std::size_t>(((i % m) + m) % m)];
    if (i < 0 || i >= m) return std::nullopt;
    return edge.points[static_cast<std::size_t>(i)];
  };
  const auto ki = static_cast<std::ptrdiff_t>(k);
  const auto a = at(ki - 2), b = at(ki - 1), c = at(ki + 1), d = at(ki + 2);
  if (!a || !b || !c || !d) return false;
  const Point P = edge.points[k];
  auto unit_axis = [](Point u, Point v) {
    const double dx = v.x - u.x, dy = v.y - u.y;
    return (std::fabs(dx) == 1.0 && dy == 0.0) || (dx == 0.0 && std::fabs(dy) == 1.0);
  };
  auto same = [](Point u, Point v, Point w) { return v.x - u.x == w.x - v.x && v.y - u.y == w.y - v.y; };
  if (!unit_axis(*b, P) || !unit_axis(P, *c) || !same(*a, *b, P) || !same(P, *c, *d)) return false;
  if ((P.x - b->x) * (c->x - P.x) + (P.y - b->y) * (c->y - P.y) != 0.0) return false;
  if (P.x - std::floor(P.x) != 0.5 || P.y - std::floor(P.y) != 0.5) return false;
  for (const double dx : {-0.5, 0.5})
    for (const double dy : {-0.5, 0.5}) {
      const double x = P.x + dx, y = P.y + dy;
      if (x < 0 || y < 0 || x >= static_cast<double>(s.width) || y >= static_cast<double>(s.height)) return false;
      const auto& c = s.rgb[static_cast<std::size_t>(y) * s.width + static_cast<std::size_t>(x)];
      bool side_a = true, side_b = true;
      for (int q = 0; q < 3; ++q) {
        side_b = side_b && std::fabs(c[q] - s.cb[q]) <= kLevels;
        side_a = side_a && std::fabs(c[q] - (s.cb[q] + s.diff[q])) <= kLevels;
      }
      if (!side_a && !side_b) return false;
    }
  return true;
}

}  // namespace

namespace {

// Along the normal from -1 to 1 in ten samples, the crossing of one half nearest 0: between each two
// samples read in turn (one missing is passed over), the one nearest, the first of equals.
std::optional<double> nearest_half(const FractionSampler& s, Point P, double nx, double ny) {
  constexpr int kSamples = 10;
  // The places worked out once: the compiler's double arithmetic is the run time's.
  static constexpr std::array<double, kSamples> kU = [] {
    std::array<double, kSamples> u{};
    for (int i = 0; i < kSamples; ++i) u[static_cast<std::size_t>(i)] = 2.0 * i / 9.0 - 1.0;
    return u;
  }();
  auto u_at = [](int i) { return kU[static_cast<std::size_t>(i)]; };
  auto crossing = [](double pu, double pf, double u, double f) -> std::optional<double> {
    if ((pf - 0.5) * (f - 0.5) <= 0 && std::fabs(f - pf) > 1e-9) return pu + (0.5 - pf) * (u - pu) / (f - pf);
    return std::nullopt;
  };
  const auto inside_at = [&](int i) {
    return inside(s, static_cast<float>(P.x + u_at(i) * nx), static_cast<float>(P.y + u_at(i) * ny));
  };
  if (!inside_at(0) || !inside_at(kSamples - 1)) {
    std::optional<double> best;
    std::optional<std::pair<double, double>> prev;
    for (int i = 0; i < kSamples; ++i) {
      const double u = u_at(i);
      const auto f = sample_fraction(s, P.x + u * nx, P.y + u * ny);
      if (!f) continue;
      if (prev)
        if (const auto hit = crossing(prev->first, prev->second, u, *f); hit && (!best || std::fabs(*hit) < std::fabs(*best)))
          best = hit;
      prev = std::pair{u, *f};
    }
    return best;
  }
  // Both ends inside, so every sample between is there (the places grow or shrink with u): the gaps
  // are taken from the middle out, and those lying wholly farther from 0 than a crossing found (by
  // more than the crossing's rounding) are not read. The nearest of the gaps read is the nearest of
  // all, and the first of equals among them the first of all.
  double f[kSamples];
  bool read[kSamples] = {};
  auto at = [&](int i) {
    if (!read[i]) f[i] = *fraction_within(s, P.x + u_at(i) * nx, P.y + u_at(i) * ny), read[i] = true;
    return f[i];
  };
  // Gap g lies between samples g - 1 and g; the middle one (5) holds 0, then outward in pairs, each
  // gap read once.
  double hit[kSamples];
  bool has[kSamples] = {};
  bool found = false;
  double nearest = 0;
  auto gap = [&](int g) {
    const auto c = crossing(u_at(g - 1), at(g - 1), u_at(g), at(g));
    if (!c) return;
    hit[g] = *c, has[g] = true;
    if (!found || std::fabs(*c) < nearest) nearest = std::fabs(*c), found = true;
  };
  gap(5);
  for (int ring = 1; ring < 5; ++ring) {
    if (found && std::fabs(u_at(5 - ring)) > nearest + 1e-9) break;
    gap(5 - ring);
    gap(5 + ring);
  }
  std::optional<double> best;
  for (int g = 1; g < kSamples; ++g)
    if (has[g] && (!best || std::fabs(hit[g]) < std::fabs(*best))) best = hit[g];
  return best;
}

}  // namespace

double edge_offset(double f, double a_max, double a_min) {
  const double a = std::max(f, 1 - f), g = a - 0.5;
  double e;
  if ((a_max - a_min) * 0.5 / a_max >= g) e = g * a_max;
  else e = (a_max + a_min) / 2 - std::sqrt(std::max(0.0, 2 * a_max * a_min * (1 - a)));
  return f >= 0.5 ? e : -e;
}

// The opacity over which a face is an ink rather than the clear ground.
constexpr float kSeen = 0.005f;

void refine_subpixel(PlanarMap& map, std::span<const Rgb> rgb, std::span<const gradient::RegionFill> fills,
                     double noise_sigma, bool adaptive_sigma, const AlphaInput& alpha,
                     std::span<const std::uint8_t> hairline) {
  const bool dbg = scrivet_core::env_flag("SCRIVET_SUBPXDBG");
  const std::size_t W = map.width, H = map.height;
  if (rgb.size() < W * H) return;
  const double T = std::max(3 * noise_sigma, 0.02);
  const double Wd_side = static_cast<double>(W), Hd_side = static_cast<double>(H);
  // The probes read pixel centres, where in a picture of finite values one pixel gives the fraction.
  const bool finite = all_finite(rgb.data(), 3 * W * H) &&
                      (!alpha.alpha_plane || all_finite(alpha.alpha_plane->data(), alpha.alpha_plane->size()));
  const auto dump = scrivet_core::env_string("SCRIVET_DUMP_CONTOUR");
  // Each edge reads only the image and its own points, so the edges are refined on the pool, each
  // into its own slot; with a debug print or a dump asked for they go one by one, in order.
  auto refine_edge = [&](PlanarEdge& edge) {
    if (edge.left == OUTSIDE_FACE || edge.right == OUTSIDE_FACE || edge.left >= fills.size() ||
        edge.right >= fills.size())
      return;
    const gradient::RegionFill& fa = fills[edge.left];
    const gradient::RegionFill& fb = fills[edge.right];
    const bool both_flat = fa.is_flat() && fb.is_flat();
    auto is_line = [&](FaceId f) { return f < hairline.size() && hairline[f] != 0; };
    // A hairline face's pixels are lighter than its ink, so the half-way crossings on its two sides lie
    // nearer each other than its width: both sides take the width its coverage sums to instead.
    const int line_side = is_line(edge.left) == is_line(edge.right) ? 0 : is_line(edge.left) ? -1 : 1;
    const std::size_t n = edge.points.size();
    std::vector<Point> pts(n);
    std::vector<double> sig(n, 0.5);
    std::vector<std::uint8_t> unplaced(n, 0);
    const bool between_inks = alpha.alpha_plane && alpha.face(edge.left) > kSeen && alpha.face(edge.right) > kSeen;
    std::vector<std::pair<double, double>> probes;
    probes.reserve(5);
    // Two flat fills have their colours everywhere: their contrast pair does not move along the edge.
    std::optional<std::tuple<Rgb, Rgb, float>> flat_pair;
    if (both_flat && n > 0) flat_pair = gradient::contrast_pair(fa, fb, edge.points[0].x, edge.points[0].y);
    for (std::size_t k = 0; k < n; ++k) {
      const Point P = edge.points[k];
      pts[k] = P;
      const Point& pn = edge.points[std::min(k + 1, n - 1)];
      const Point& pp = edge.points[k == 0 ? 0 : k - 1];
      const double dx = pn.x - pp.x, dy = pn.y - pp.y, Q = std::hypot(dx, dy);
      auto [ca, cb, Wc] = flat_pair ? *flat_pair : gradient::contrast_pair(fa, fb, P.x, P.y);
      double Wd = Wc;
      FractionSampler s;
      s.width = W;
      s.height = H;
      s.rgb = rgb;
      s.cb = cb;
      for (int q = 0; q < 3; ++q) s.diff[q] = ca[q] - cb[q];
      s.d = s.diff[0] * s.diff[0] + s.diff[1] * s.diff[1] + s.diff[2] * s.diff[2];
      if (alpha.alpha_plane && Wd < T) {
        s.alpha = *alpha.alpha_plane;
        s.al = alpha.face(edge.left);
        s.ar = alpha.face(edge.right);
        s.d += (s.al - s.ar) * (s.al - s.ar);
        Wd = std::sqrt(Wd * Wd + static_cast<double>((s.al - s.ar) * (s.al - s.ar)));
      }
      if (Q < 1e-9 || Wd < T) continue;
      const double nx = -dy / Q, ny = dx / Q;
      const double amax = std::max(std::fabs(nx), std::fabs(ny)), amin = std::min(std::fabs(nx), std::fabs(ny));
      // On a hairline face's side the profile across decides the point when it shows a line; then the
      // probes and the rules below are not needed (the debug print still shows them).
      Profile profile(s, P, Point{nx, ny}, line_side < 0);
      const bool profiled = line_side != 0 && profile.open();
      const std::optional<double> across = profiled ? side_of_profile(profile, line_side < 0) : std::nullopt;
      probes.clear();
      if (!across || dbg) {
        for (double t : {-1.0, -0.5, 0.0, 0.5, 1.0}) {
          const double rx = round_half_away(P.x + t * nx), ry = round_half_away(P.y + t * ny);
          if (rx < 0 || ry < 0 || rx >= Wd_side || ry >= Hd_side) continue;
          const auto f = finite ? fraction_at_centre(s, rx, ry) : fraction_at(s, rx, ry);
          if (!f) continue;
          const double off = (rx - P.x) * nx + (ry - P.y) * ny;
          if (std::any_of(probes.begin(), probes.end(), [&](const auto& q) { return std::fabs(q.first - off) <= 1e-9; }))
            continue;
          probes.push_back({off, *f});
        }
      }
      // At most five: a stable insertion sort, without the buffer stable_sort asks for.
      for (std::size_t q = 1; q < probes.size(); ++q)
        for (std::size_t r = q; r > 0 && probes[r].first < probes[r - 1].first; --r) std::swap(probes[r], probes[r - 1]);
      // The edge's offset along the normal, once one is found (a value and a flag: gcc 12 reads an
      // optional here as maybe unset).
      double est = 0;
      bool has_est = false;
      auto set_est = [&](double v) { est = v, has_est = true; };
      int dir = 0;
      if (!probes.empty() && probes.back().first > probes.front().first &&
          std::fabs(probes.back().second - probes.front().second) > 0.05) {
        dir = probes.back().second > probes.front().second ? 1 : -1;
        auto partial = [](double f) { return f > 0.03 && f < 0.97; };
        for (std::size_t i = 0; i + 1 < probes.size() && !has_est; ++i) {
          const auto [si, fi] = probes[i];
          const auto [sj, fj] = probes[i + 1];
          if (!((fi - 0.5) * (fj - 0.5) <= 0 && std::fabs(fj - fi) > 1e-9)) continue;
          if (partial(fi) && partial(fj)) set_est(si + (0.5 - fi) * (sj - si) / (fj - fi));
          else if (partial(fi)) set_est(si - dir * edge_offset(fi, amax, amin));
          else if (partial(fj)) set_est(sj - dir * edge_offset(fj, amax, amin));
          else set_est((si + sj) / 2);
        }
        if (!has_est) {
          double sw = 0, so = 0;
          for (const auto& [so_, f] : probes)
            if (partial(f)) {
              const double w = 1 - 2 * std::fabs(f - 0.5);
              sw += w;
              so += w * (so_ - dir * edge_offset(f, amax, amin));
            }
          if (sw > 1e-9) set_est(so / sw);
        }
      }
      bool stands = false;
      if (!across && has_est && both_flat && probes.size() > 2 && Wd >= 2 * T) {
        bool up = true, down = true;
        double lo = probes[0].second, hi = probes[0].second;
        for (std::size_t i = 1; i < probes.size(); ++i) {
          up = up && probes[i].second >= probes[i - 1].second - 0.05;
          down = down && probes[i].second <= probes[i - 1].second + 0.05;
          lo = std::min(lo, probes[i].second);
          hi = std::max(hi, probes[i].second);
        }
        stands = (up || down) && lo < 0.12 && hi > 0.88;
      }
      if (across) {
        set_est(*across);
      } else if (crisp_corner(edge, k, s)) {
        // The half-way line of the bilinear image cuts a sharp pixel corner by a fifth of a pixel: a
        // rectangle's corners came out bevelled and its sides a little tilted.
        set_est(0.0);
      } else if (!stands) {
        // The transition nearest the lattice position: beside a one-pixel stroke the far side of the
        // stroke also crosses one half within reach, and taking it would move the edge across the stroke.
        has_est = false;
        if (const auto hit = nearest_half(s, P, nx, ny)) set_est(*hit);
      }
      if (dbg) {
        std::string pl = "[";
        for (std::size_t i = 0; i < probes.size(); ++i)
          pl += (i ? ", (" : "(") + tl::num::plain(probes[i].first) + ", " + tl::num::plain(probes[i].second) + ")";
        pl += "]";
        const std::string line = "  [subpx] p=(" + tl::num::fixed(P.x, 3) + "," + tl::num::fixed(P.y, 3) + ") n=(" +
                                 tl::num::fixed(nx, 2) + "," + tl::num::fixed(ny, 2) + ") probes=" + pl +
                                 " dir=" + std::to_string(dir) + " hit=" + opt_text(has_est, has_est ? est : 0.0) + " ca=" + rgb_text(ca) +
                                 " cb=" + rgb_text(cb) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
      }
      const double o = std::clamp(has_est ? est : 0.0, -1.0, 1.0);
      pts[k] = Point{P.x + nx * o, P.y + ny * o};
      const auto [fm, fp] = profiled ? half_steps(profile, line_side < 0)
                                     : std::pair{sample_fraction(s, P.x - nx / 2, P.y - ny / 2).value_or(0.0),
                                                 sample_fraction(s, P.x + nx / 2, P.y + ny / 2).value_or(1.0)};
      const double slope = std::max(std::fabs(fp - fm), 0.001);
      const double base = std::hypot(noise_sigma / Wd / slope, 0.05);
      const double factor = adaptive_sigma ? std::min(4.0, std::max(1.0, 0.25 / std::max(Wd, 1e-6))) : 1.0;
      sig[k] = std::min(2.0, std::max(0.02, std::max(0.0, factor * base)));
      if (!has_est && between_inks) sig[k] = std::max(sig[k], 0.5), unplaced[k] = 1;
    }
    // In a picture with its own alpha, between two inks neither of them the clear ground, a point the
    // probes could not place (a pixel of the fill, a translucent outline thinner than a pixel and the
    // ground) stayed on its pixel corner, and the fit drew a notch to it: it lies between its placed
    // neighbours instead.
    for (std::size_t k = 0; k < n && between_inks; ++k) {
      if (!unplaced[k] || (!edge.closed && (k == 0 || k + 1 == n)) || n < 3) continue;
      const std::size_t a = k == 0 ? n - 1 : k - 1, b = k + 1 == n ? 0 : k + 1;
      if (unplaced[a] || unplaced[b]) continue;
      pts[k] = Point{(pts[a].x + pts[b].x) / 2, (pts[a].y + pts[b].y) / 2};
    }
    sig = curvature_sigmas(pts, sig, edge.closed);
    if (const auto& path = dump) {
      std::string block = "# edge " + std::to_string(n) + " closed " + (edge.closed ? "true" : "false") + "\n";
      for (std::size_t k = 0; k < n; ++k)
        block += tl::num::fixed(pts[k].x, 6) + " " + tl::num::fixed(pts[k].y, 6) + " " + tl::num::fixed(sig[k], 6) + "\n";
      std::ofstream f(*path, std::ios::app);
      if (f) f << block;
    }
    edge.points = std::move(pts);
    edge.sigmas = std::move(sig);
  };
  if (dbg || dump) {
    for (PlanarEdge& edge : map.edges) refine_edge(edge);
    return;
  }
  par_for(map.edges.size(), 4, [&](std::size_t i) { refine_edge(map.edges[i]); });
}

}  // namespace scrivet_trace::planar
