/*
 * Converts single colours between RGB, CMYK, grey and Lab by fixed formulas and reads colour text,
 * keeping no state. Lab travels through XYZ relative to D50 both ways: lab_to_srgb goes from Lab
 * to XYZ to linear RGB to encoded sRGB, and srgb_to_lab takes the same road back. Along that road
 * only xyz_d50_to_srgb clamps, so out-of-range values survive up to that step.
 */
#include "engine/color/color.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "common/hex.hpp"

namespace tindrel_color {

int Color::components() const {
  switch (model) {
    case ColorModel::Cmyk: return 4;
    case ColorModel::Gray: return 1;
    default: return 3;
  }
}

// Comparing bits makes two identical NaNs equal and tells 0.0 from -0.0, both unlike the defaulted
// operator==.
bool Color::same_bits(const Color& o) const {
  if (model != o.model) return false;
  for (int i = 0; i < components(); ++i)
    if (std::bit_cast<std::uint32_t>(c[i]) != std::bit_cast<std::uint32_t>(o.c[i])) return false;
  return true;
}

Cmyk4 naive_rgb_to_cmyk(float r, float g, float b) {
  // fmax ignores a NaN operand.
  float k = 1.0f - std::fmax(std::fmax(r, g), b);
  // Pure black leaves here because d would be 0 below. Otherwise (0.2, 0.4, 0.6) gives k = 0.4 and
  // d = 0.6, so c = 0.4 / 0.6 = 0.667, m = 0.333 and y = 0.
  if (k >= 1.0f) return {0.0f, 0.0f, 0.0f, 1.0f};
  float d = 1.0f - k;
  return {(1.0f - r - k) / d, (1.0f - g - k) / d, (1.0f - b - k) / d, k};
}

Rgb3 rgb_from_ps_record(const Color& col) {
  const auto& v = col.c;
  switch (col.model) {
    case ColorModel::Rgb: return {v[0], v[1], v[2]};
    case ColorModel::Cmyk:
      return {(1.0f - v[0]) * (1.0f - v[3]), (1.0f - v[1]) * (1.0f - v[3]), (1.0f - v[2]) * (1.0f - v[3])};
    // Gray stores an amount of ink, not light, so 0 is white and 1 is black.
    case ColorModel::Gray: return {1.0f - v[0], 1.0f - v[0], 1.0f - v[0]};
    case ColorModel::Lab: return lab_to_srgb(v[0], v[1], v[2]);
  }
  return {0.0f, 0.0f, 0.0f};
}

Color apply_tint(const Color& col, float tint) {
  float t = std::clamp(tint, 0.0f, 1.0f);
  // Full tint returns the input untouched; the Lab formula below could otherwise change its last
  // bits by rounding.
  if (t == 1.0f) return col;
  Color out = col;
  auto& v = out.c;
  switch (col.model) {
    case ColorModel::Cmyk:
      for (int i = 0; i < 4; ++i) v[i] *= t;
      break;
    case ColorModel::Gray: v[0] *= t; break;
    case ColorModel::Lab:
      // A tint moves the colour towards white, which is L = 100 here, no ink in CMYK and Gray, and
      // 1 in RGB. L = 40 at tint 0.25 becomes 100 - 60 * 0.25 = 85, and an RGB channel of 0.2 at
      // tint 0.5 becomes 0.6.
      v[0] = 100.0f - (100.0f - v[0]) * t;
      v[1] *= t;
      v[2] *= t;
      break;
    case ColorModel::Rgb:
      for (int i = 0; i < 3; ++i) v[i] = v[i] + (1.0f - v[i]) * (1.0f - t);
      break;
  }
  return out;
}

Xyz3 lab_to_xyz_d50(float l, float a, float b) {
  float fy = (l + 16.0f) / 116.0f;
  // The branch for y is chosen from l itself, while x and z choose theirs from the cube inside
  // inv. L = 50 gives fy = 0.569 and y = 0.184.
  float y = l > kLabLinearL ? fy * fy * fy : l / kLabKappa;
  auto inv = [](float f) {
    float f3 = f * f * f;
    return f3 > kLabEpsilon ? f3 : (116.0f * f - 16.0f) / kLabKappa;
  };
  float x = inv(fy + a / 500.0f) * kD50X;
  float z = inv(fy - b / 200.0f) * kD50Z;
  return {x, y, z};
}

// The caller must already have divided by the white point. White then gives f = 1 three times,
// hence L = 100 and a = b = 0.
Lab3 lab_from_relative_xyz(float x, float y, float z) {
  auto f = [](float t) { return t > kLabEpsilon ? std::cbrt(t) : (kLabKappa * t + 16.0f) / 116.0f; };
  float fx = f(x), fy = f(y), fz = f(z);
  return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

float srgb_encode(float v) {
  // Negative input stays on the linear branch, so pow never gets a negative base; srgb_decode
  // works the same way.
  return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 0.41666666f) - 0.055f;
}

float srgb_decode(float v) {
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

Rgb3 xyz_d50_to_srgb(float x, float y, float z) {
  float lin[3] = {
      3.133856f * x - 1.6168667f * y - 0.4906146f * z,
      -0.9787684f * x + 1.9161415f * y + 0.033454f * z,
      0.0719453f * x - 0.2289914f * y + 1.4052427f * z,
  };
  Rgb3 out{};
  for (int i = 0; i < 3; ++i) {
    // Clipping is per channel, so a colour outside sRGB can change hue as well as strength.
    float e = srgb_encode(std::clamp(lin[i], 0.0f, 1.0f));
    // Values this close to the ends snap, so that rounding in the matrix does not leave white at
    // 0.999995.
    if (e > 0.99999f) e = 1.0f;
    else if (e < 0.000001f) e = 0.0f;
    out[i] = e;
  }
  return out;
}

Rgb3 lab_to_srgb(float l, float a, float b) {
  auto xyz = lab_to_xyz_d50(l, a, b);
  return xyz_d50_to_srgb(xyz[0], xyz[1], xyz[2]);
}

Lab3 srgb_to_lab(float r, float g, float b) {
  return linear_srgb_to_lab(srgb_decode(r), srgb_decode(g), srgb_decode(b));
}

Lab3 linear_srgb_to_lab(float R, float G, float B) {
  float x = (0.4360747f * R + 0.3850649f * G + 0.1430804f * B) / kD50X;
  // This row sums to 1, so y needs no division; the x and z rows sum to kD50X and kD50Z, which is
  // why those are divided.
  float y = 0.2225045f * R + 0.7168786f * G + 0.0606169f * B;
  float z = (0.0139322f * R + 0.0971045f * G + 0.7141733f * B) / kD50Z;
  return lab_from_relative_xyz(x, y, z);
}

namespace {

bool is_space(unsigned char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

// Length of the Unicode white space (White_Space property) that starts `s`, or 0.
std::size_t leading_space(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (is_space(b(0))) return 1;
  if (s.size() >= 2 && b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (s.size() >= 3) {
    // The value means something only if the test below confirms a three-byte sequence; E3 80 80
    // gives 0x3000.
    const unsigned cp = ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
    if ((b(0) & 0xF0) == 0xE0 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80 &&
        (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000))
      return 3;
  }
  return 0;
}

// Length of the Unicode white space that ends `s`, or 0.
std::size_t trailing_space(std::string_view s) {
  // Tries the last one, two and three bytes, and accepts a length only when the white space fills
  // the whole slice.
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n)
    if (leading_space(s.substr(s.size() - n)) == n) return n;
  return 0;
}

bool is_continuation(unsigned char ch) { return (ch & 0xC0) == 0x80; }

// An unsigned hexadecimal number of the whole text; a leading plus sign is allowed.
std::optional<unsigned> read_hex(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  unsigned v = 0;
  for (unsigned char ch : s) {
    int d = tl::hex_digit(ch);
    if (d < 0) return std::nullopt;
    // Overflow is not checked; parse_color passes two characters at a time, so the value stays at
    // or below 255.
    v = v * 16 + static_cast<unsigned>(d);
  }
  return v;
}

// The full Unicode lower-case form as far as the colour names can tell: ASCII letters, and the
// Kelvin sign, the one other character whose lower case is an ASCII letter ("k"). Every other
// character keeps a byte that is not an ASCII letter, so it matches no name either way.
std::string lower_case(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s.substr(i, 3) == "\xE2\x84\xAA") {
      out += 'k';
      // Together with the loop's own step this skips the three bytes of the sign.
      i += 2;
      continue;
    }
    const char ch = s[i];
    out += ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
  }
  return out;
}

}  // namespace

std::optional<Color> parse_color(std::string_view text) {
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);

  // Names are compared before the "#" is removed, so a name written after "#" does not match.
  const std::string lower = lower_case(text);
  if (lower == "red") return Color::rgb(1.0f, 0.0f, 0.0f);
  if (lower == "green") return Color::rgb(0.0f, 128.0f / 255.0f, 0.0f);
  if (lower == "blue") return Color::rgb(0.0f, 0.0f, 1.0f);
  if (lower == "black") return Color::rgb(0.0f, 0.0f, 0.0f);
  if (lower == "white") return Color::rgb(1.0f, 1.0f, 1.0f);

  if (!text.empty() && text[0] == '#') text.remove_prefix(1);
  // Counts characters rather than bytes, so the form is chosen by visible length; the checks below
  // then turn away multi-byte characters that would be cut apart.
  std::size_t chars = 0;
  for (unsigned char ch : text)
    if (!is_continuation(ch)) ++chars;

  if (chars == 3) {
    if (text.size() != 3) return std::nullopt;
    float v[3];
    for (int i = 0; i < 3; ++i) {
      int d = tl::hex_digit(static_cast<unsigned char>(text[i]));
      if (d < 0) return std::nullopt;
      // A single digit stands for itself doubled: "a" is 17 * 10 = 170, the same as "aa".
      v[i] = static_cast<float>(17 * d) / 255.0f;
    }
    return Color::rgb(v[0], v[1], v[2]);
  }
  if (chars == 6 || chars == 8) {
    if (text.size() < 6) return std::nullopt;
    float v[3];
    for (int i = 0; i < 3; ++i) {
      std::size_t end = static_cast<std::size_t>(2 * i + 2);
      // Both ends of the pair must fall on character boundaries before the text is sliced. Only
      // the first six bytes are ever read as digits.
      if ((end < text.size() && is_continuation(static_cast<unsigned char>(text[end]))) ||
          is_continuation(static_cast<unsigned char>(text[2 * i])))
        return std::nullopt;
      auto n = read_hex(text.substr(static_cast<std::size_t>(2 * i), 2));
      if (!n) return std::nullopt;
      v[i] = static_cast<float>(*n) / 255.0f;
    }
    return Color::rgb(v[0], v[1], v[2]);
  }
  return std::nullopt;
}

}  // namespace tindrel_color
