// Separation of Lab into inks. C, M, Y for a fixed K come from a damped (Levenberg-Marquardt)
// solve on the paper-relative Lab distance with difference quotients, from starts at 1 - sRGB.
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/color/generic.hpp"

namespace tindrel_color::cms::generic {

namespace {

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

float lab_distance2(const Lab3& a, const Lab3& b) {
  const float dl = a[0] - b[0], da = a[1] - b[1], db = a[2] - b[2];
  return dl * dl + da * da + db * db;
}

float det3(const float x[3][3]) {
  return x[0][0] * (x[1][1] * x[2][2] - x[1][2] * x[2][1]) - x[0][1] * (x[1][0] * x[2][2] - x[1][2] * x[2][0]) +
         x[0][2] * (x[1][0] * x[2][1] - x[1][1] * x[2][0]);
}

}  // namespace

std::array<float, 3> solve_cmy(const GenericCmykModel& m, const Lab3& target, float k, std::array<float, 3> start) {
  std::array<float, 3> inks{clamp01(start[0]), clamp01(start[1]), clamp01(start[2])};
  auto eval = [&](const std::array<float, 3>& v) { return cmyk_to_lab(m, v[0], v[1], v[2], k); };
  Lab3 lab = eval(inks);
  float err = lab_distance2(lab, target);
  float lambda = 0.001f;
  for (int iter = 0; iter < 40; ++iter) {
    if (err < 1e-4f) break;
    float jac[3][3];  // [Lab channel][ink]
    for (std::size_t j = 0; j < 3; ++j) {
      const float h = inks[j] <= 0.5f ? 0.001f : -0.001f;
      auto probe = inks;
      probe[j] += h;
      const Lab3 l2 = eval(probe);
      for (std::size_t i = 0; i < 3; ++i) jac[i][j] = (l2[i] - lab[i]) / h;
    }
    const float r[3] = {lab[0] - target[0], lab[1] - target[1], lab[2] - target[2]};
    float a[3][3], g[3];
    for (int i = 0; i < 3; ++i) {
      g[i] = 0.0f;
      for (int q = 0; q < 3; ++q) g[i] += jac[q][i] * r[q];
      for (int j = 0; j < 3; ++j) {
        a[i][j] = 0.0f;
        for (int q = 0; q < 3; ++q) a[i][j] += jac[q][i] * jac[q][j];
      }
    }
    bool accepted = false;
    std::array<float, 3> cand{};
    Lab3 cand_lab{};
    float cand_err = 0.0f;
    for (int attempt = 0; attempt < 8; ++attempt) {
      float mm[3][3];
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) mm[i][j] = a[i][j] + (i == j ? lambda * (a[i][i] + 0.001f) : 0.0f);
      const float det = det3(mm);
      if (std::fabs(det) >= 1e-12f) {
        for (int col = 0; col < 3; ++col) {
          float mc[3][3];
          for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) mc[i][j] = j == col ? -g[i] : mm[i][j];
          cand[static_cast<std::size_t>(col)] = clamp01(inks[static_cast<std::size_t>(col)] + det3(mc) / det);
        }
        cand_lab = eval(cand);
        cand_err = lab_distance2(cand_lab, target);
        if (cand_err < err) {
          accepted = true;
          break;
        }
      }
      lambda *= 10.0f;
    }
    if (!accepted) return inks;
    float moved = 0.0f;
    for (std::size_t i = 0; i < 3; ++i) moved = std::max(moved, std::fabs(cand[i] - inks[i]));
    if (moved <= 1e-6f) return cand;
    inks = cand;
    lab = cand_lab;
    err = cand_err;
    lambda = std::max(0.3f * lambda, 1e-7f);
  }
  return inks;
}

namespace {

bool is_paper(const Lab3& lab) { return lab[0] >= 99.99f && std::fabs(lab[1]) < 0.01f && std::fabs(lab[2]) < 0.01f; }

// The black generated for the inks solved without black.
float black_for(const GenericCmykModel& m, const Lab3& lab, const std::array<float, 3>& cmy) {
  const auto& p = m.params();
  float n = std::fmin(std::fmin(cmy[0], cmy[1]), cmy[2]);
  float k = 0.0f;
  if (n > p.black_start) {
    float x = (n - p.black_start) / (1.0f - p.black_start);
    k = std::min(1.0f, std::max(0.0f, p.black_max * std::pow(x, p.black_exponent)));
  }
  float lm = cmyk_to_lab(m, cmy[0], cmy[1], cmy[2], 0.0f)[0];
  if (lm > lab[0] + 1.0f) k = std::max(k, clamp01((lm - lab[0]) / std::max(lm, 1.0f)));
  return k;
}

}  // namespace

Cmyk4 lab_to_cmyk(const GenericCmykModel& m, const Lab3& lab) {
  const auto& p = m.params();
  if (is_paper(lab)) return {0, 0, 0, 0};
  const Rgb3 rgb = lab_to_srgb(lab[0], lab[1], lab[2]);
  auto cmy = solve_cmy(m, lab, 0.0f, {clamp01(1 - rgb[0]), clamp01(1 - rgb[1]), clamp01(1 - rgb[2])});
  float k = black_for(m, lab, cmy);
  if (k > 0.0f) {
    const float d = std::max(1.0f - k, 0.05f);
    cmy = solve_cmy(m, lab, k,
                    {clamp01((1 - rgb[0] - k) / d), clamp01((1 - rgb[1] - k) / d), clamp01((1 - rgb[2] - k) / d)});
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
    const float s = clamp01((p.ink_limit - k) / std::max(w, 1e-6f));
    for (auto& v : cmy) v *= s;
  }
  Cmyk4 out{cmy[0], cmy[1], cmy[2], k};
  // A NaN (from a NaN Lab) goes to 0 with the small values: no ink leaves here undefined.
  for (auto& v : out) {
    if (!(v >= 1e-4f)) v = 0.0f;
    else if (v > 1.0f) v = 1.0f;
  }
  return out;
}

void lab_to_cmyk_many(const GenericCmykModel& m, std::span<const Lab3> labs, std::span<Cmyk4> out, bool) {
  const std::size_t n = std::min(labs.size(), out.size());
  for (std::size_t i = 0; i < n; ++i) out[i] = lab_to_cmyk(m, labs[i]);
}

}  // namespace tindrel_color::cms::generic
