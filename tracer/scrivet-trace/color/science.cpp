// The tracer's colour arithmetic, apart so any stage can convert without the palette search.
#include "tracer/scrivet-trace/color/science.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <numbers>

namespace scrivet_trace::color {

namespace {

// The float cube root of glibc (a quadratic first guess on [0.5, 1) and one Halley step in double),
// written out so that it inlines, as it runs three times for every pixel's OKLab colour. Zero,
// subnormal, negative and non-finite values take std::cbrt.
float cube_root(float x) {
  static constexpr double kFactor[5] = {0x1.428a2f98d728ap-1, 0x1.965fea53d6e3cp-1, 1.0, 0x1.428a2f98d728bp+0,
                                        0x1.965fea53d6e3dp+0};
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
  const std::uint32_t field = bits >> 23;  // the sign bit and the exponent
  if (field == 0 || field >= 255) return std::cbrt(x);
  const int xe = static_cast<int>(field) - 126;
  const double xm = std::bit_cast<float>((bits & 0x007fffffu) | 0x3f000000u);
  const float u = static_cast<float>(0x1.f87bc378ed415p-2 + (0x1.6527f4927f555p-1 - 0x1.8832490c2feddp-3 * xm) * xm);
  const float t2 = u * u * u;
  const double ud = u, t2d = t2;
  const float ym = static_cast<float>(ud * (t2d + 2.0 * xm) / (2.0 * t2d + xm) * kFactor[2 + xe % 3]);
  // 2^(xe / 3) is exact, and so is the product: ym lies in [0.5, 1] and the scale is at least 2^-42.
  return ym * std::bit_cast<float>(static_cast<std::uint32_t>(127 + xe / 3) << 23);
}

float decode_srgb(float c) {
  if (c <= 0.04045f) return c / 12.92f;
  return std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// Picture colours are bytes / 255: those 256 values are decoded once. Each byte's value k / 255 is
// kept beside its decoding, so that the test takes no division.
struct DecodedBytes {
  std::array<std::uint32_t, 256> bits{};
  std::array<float, 256> linear{};
};

// Made out of line, so that the decoding's own path keeps no registers for it.
[[gnu::noinline, gnu::cold]] const DecodedBytes& decoded_bytes() {
  static const DecodedBytes table = [] {
    DecodedBytes t;
    for (std::size_t k = 0; k < 256; ++k) {
      const float v = static_cast<float>(k) / 255.0f;
      t.bits[k] = std::bit_cast<std::uint32_t>(v);
      t.linear[k] = decode_srgb(v);
    }
    return t;
  }();
  return table;
}

}  // namespace

float srgb_to_linear(float c) {
  // Any value other than a byte's (or another spelling of one, such as -0) takes the formula.
  static const DecodedBytes& table = decoded_bytes();
  const float scaled = c * 255.0f;
  if (scaled >= 0.0f && scaled <= 255.0f) {
    const auto k = static_cast<std::size_t>(scaled + 0.5f);
    if (table.bits[k] == std::bit_cast<std::uint32_t>(c)) return table.linear[k];
  }
  return decode_srgb(c);
}

float linear_to_srgb(float v) {
  if (v <= 0.0031308f) return 12.92f * v;
  return 1.055f * std::pow(v, 0.41666666f) - 0.055f;
}

Rgb srgb_to_oklab(const Rgb& c) {
  // A grey's channels are decoded once: the decoding is a function of the bits.
  const std::uint32_t r_bits = std::bit_cast<std::uint32_t>(c[0]), g_bits = std::bit_cast<std::uint32_t>(c[1]),
                      b_bits = std::bit_cast<std::uint32_t>(c[2]);
  const float r = srgb_to_linear(c[0]);
  const float g = g_bits == r_bits ? r : srgb_to_linear(c[1]);
  const float b = b_bits == r_bits ? r : (b_bits == g_bits ? g : srgb_to_linear(c[2]));
  return linear_to_oklab(r, g, b);
}

Rgb linear_to_oklab(float r, float g, float b) {
  const float l = 0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b;
  const float m = 0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b;
  const float s = 0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b;
  const float l_ = cube_root(l), m_ = cube_root(m), s_ = cube_root(s);
  return {0.2104542553f * l_ + 0.7936177850f * m_ - 0.0040720468f * s_,
          1.9779984951f * l_ - 2.4285922050f * m_ + 0.4505937099f * s_,
          0.0259040371f * l_ + 0.7827717662f * m_ - 0.8086757660f * s_};
}

Rgb oklab_to_srgb(const Rgb& lab) {
  const float L = lab[0], a = lab[1], b = lab[2];
  const float l_ = L + 0.3963377774f * a + 0.2158037573f * b;
  const float m_ = L - 0.1055613458f * a - 0.0638541728f * b;
  const float s_ = L - 0.0894841775f * a - 1.2914855480f * b;
  const float l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
  const float lin[3] = {4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s,
                        -1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s,
                        -0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s};
  Rgb out{};
  // fmax/fmin so that a NaN channel lands on 0 too: callers rely on an in-gamut triple.
  for (int i = 0; i < 3; ++i) out[i] = std::fmin(std::fmax(linear_to_srgb(lin[i]), 0.0f), 1.0f);
  return out;
}

Rgb srgb_to_lab(const Rgb& c) {
  const double r = srgb_to_linear(c[0]), g = srgb_to_linear(c[1]), b = srgb_to_linear(c[2]);
  const double X = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
  const double Y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  const double Z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
  auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 0.13793103448275862; };
  const double fx = f(X), fy = f(Y), fz = f(Z);
  return {static_cast<float>(116.0 * fy - 16.0), static_cast<float>(500.0 * (fx - fy)),
          static_cast<float>(200.0 * (fy - fz))};
}

double delta_e2000_lab(const Rgb& lab1, const Rgb& lab2) {
  constexpr double kDeg = 180.0 / std::numbers::pi, kRad = std::numbers::pi / 180.0;
  const double L1 = lab1[0], a1 = lab1[1], b1 = lab1[2];
  const double L2 = lab2[0], a2 = lab2[1], b2 = lab2[2];
  const double C1 = std::sqrt(a1 * a1 + b1 * b1), C2 = std::sqrt(a2 * a2 + b2 * b2);
  const double Cm = (C1 + C2) / 2.0;
  const double Cm7 = std::pow(Cm, 7.0);
  const double G = 0.5 * (1.0 - std::sqrt(Cm7 / (Cm7 + 6103515625.0)));
  const double a1p = (1.0 + G) * a1, a2p = (1.0 + G) * a2;
  const double C1p = std::sqrt(a1p * a1p + b1 * b1), C2p = std::sqrt(a2p * a2p + b2 * b2);
  auto hue = [&](double b, double ap) {
    if (ap == 0.0 && b == 0.0) return 0.0;
    double h = std::atan2(b, ap) * kDeg;
    if (h < 0) h += 360.0;
    return h;
  };
  const double h1p = hue(b1, a1p), h2p = hue(b2, a2p);
  const double dLp = L2 - L1, dCp = C2p - C1p;
  double dhp = 0.0, Hm;
  if (C1p * C2p == 0.0) {
    dhp = 0.0;
    Hm = h1p + h2p;
  } else {
    dhp = h2p - h1p;
    if (dhp > 180.0) dhp -= 360.0;
    else if (dhp < -180.0) dhp += 360.0;
    if (std::fabs(h1p - h2p) > 180.0) Hm = (h1p + h2p < 360.0) ? (h1p + h2p + 360.0) / 2.0 : (h1p + h2p - 360.0) / 2.0;
    else Hm = (h1p + h2p) / 2.0;
  }
  const double dHp = 2.0 * std::sqrt(C1p * C2p) * std::sin(dhp / 2.0 * kRad);
  const double Lm = (L1 + L2) / 2.0, Cmp = (C1p + C2p) / 2.0;
  const double T = 1.0 - 0.17 * std::cos((Hm - 30.0) * kRad) + 0.24 * std::cos(2.0 * Hm * kRad) +
                   0.32 * std::cos((3.0 * Hm + 6.0) * kRad) - 0.20 * std::cos((4.0 * Hm - 63.0) * kRad);
  const double dTheta = 30.0 * std::exp(-((Hm - 275.0) / 25.0) * ((Hm - 275.0) / 25.0));
  const double Cmp7 = std::pow(Cmp, 7.0);
  const double Rc = 2.0 * std::sqrt(Cmp7 / (Cmp7 + 6103515625.0));
  const double Lm50 = (Lm - 50.0) * (Lm - 50.0);
  const double Sl = 1.0 + 0.015 * Lm50 / std::sqrt(20.0 + Lm50);
  const double Sc = 1.0 + 0.045 * Cmp, Sh = 1.0 + 0.015 * Cmp * T;
  const double Rt = -std::sin(2.0 * dTheta * kRad) * Rc;
  const double tl = dLp / Sl, tc = dCp / Sc, th = dHp / Sh;
  double sum = tl * tl + tc * tc + th * th + Rt * tc * th;
  if (sum < 0) sum = 0;
  return std::sqrt(sum);
}

float delta_e2000(const Rgb& a, const Rgb& b) {
  return static_cast<float>(delta_e2000_lab(srgb_to_lab(a), srgb_to_lab(b)));
}

bool near_blacks(const Rgb& a, const Rgb& b) {
  constexpr float kBlackL = 3.0f, kApart = 0.01f;
  if (!(srgb_to_lab(a)[0] < kBlackL && srgb_to_lab(b)[0] < kBlackL)) return false;
  for (std::size_t k = 0; k < 3; ++k)
    if (!(std::fabs(srgb_to_linear(a[k]) - srgb_to_linear(b[k])) < kApart)) return false;
  return true;
}

std::string hex_string(const Rgb& c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "#";
  for (float v : c) {
    float r = std::round(v * 255.0f);
    if (!(r >= 0.0f)) r = 0.0f;  // NaN reads as 0
    r = std::min(r, 255.0f);
    const auto b = static_cast<unsigned>(r);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::uint32_t oklab_bin(const Rgb& lab) {
  auto q = [](float v) {
    float c = std::clamp(v, 0.0f, 1.0f);
    if (!(c == c)) c = 0.0f;
    // std::round of c * 23 (in [0, 23]), halves away from zero: the fraction is exact in f32.
    const float scaled = c * 23.0f;
    const auto whole = static_cast<std::uint32_t>(scaled);
    return std::min(whole + (scaled - static_cast<float>(whole) >= 0.5f ? 1u : 0u), 23u);
  };
  return q(lab[0]) * 576 + q((lab[1] + 0.4f) / 0.8f) * 24 + q((lab[2] + 0.4f) / 0.8f);
}

}  // namespace scrivet_trace::color
