#pragma once
// The generic model at one K, as the separation's solve evaluates it: the black mixed into the
// eight patches once per solve instead of once per evaluation (the same products, so the same
// bits), and the cube root inlined. Shared by the one-colour solve and the lanes.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/color/generic.hpp"

namespace tindrel_color::cms::generic::solve_model {

inline float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

inline float gain_ink(float v, float dg) {
  v = clamp01(v);
  return clamp01(v + 4.0f * dg * v * (1.0f - v));
}

struct AtBlack {
  std::array<float, 3> gain{};  // dot gain of C, M, Y
  float q[3][8]{};              // [channel][patch]: (1 - k') patch + k' patch over full black
  Xyz3 paper{};
};

inline AtBlack at_black(const GenericCmykModel& m, float k) {
  AtBlack s;
  const auto& g = m.params().dot_gain;
  s.gain = {g[0], g[1], g[2]};
  const float kk = gain_ink(k, g[3]);
  for (std::size_t i = 0; i < 8; ++i)
    for (std::size_t ch = 0; ch < 3; ++ch)
      s.q[ch][i] = (1.0f - kk) * m.primaries()[i][ch] + kk * m.primaries_k()[i][ch];
  s.paper = m.paper();
  return s;
}

// The C library's cube root (glibc's cbrtf: a quadratic guess on the mantissa, one Halley step in
// double, the exponent's third put back), bit for bit for every positive normal float below 2^100;
// anything else goes to the library.
inline float cube_root(float x) {
  static constexpr double kFactor[5] = {1.0 / 1.5874010519681994748, 1.0 / 1.2599210498948731648, 1.0,
                                        1.2599210498948731648, 1.5874010519681994748};
  if (!(x >= 0x1p-126f && x < 0x1p100f)) return std::cbrt(x);
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const int xe = static_cast<int>(bits >> 23) - 126;
  const std::uint32_t mbits = (bits & 0x007fffffu) | (126u << 23);
  float xm;
  std::memcpy(&xm, &mbits, sizeof xm);
  const float u = static_cast<float>(0.492659620528969547 + (0.697570460207922770 - 0.191502161678719066 * xm) * xm);
  const float t2 = u * u * u;
  const float ym = static_cast<float>(u * (t2 + 2.0 * xm) / (2.0 * t2 + xm) * kFactor[2 + xe % 3]);
  const std::uint32_t sbits = static_cast<std::uint32_t>(xe / 3 + 127) << 23;
  float scale;
  std::memcpy(&scale, &sbits, sizeof scale);
  return ym * scale;
}

inline float lab_f(float t) { return t > kLabEpsilon ? cube_root(t) : (kLabKappa * t + 16.0f) / 116.0f; }

// `cmyk_to_lab` at this K from already dot-gained C, M, Y.
inline Lab3 lab_of_gained(const AtBlack& s, float cc, float mm, float yy) {
  const float w[8] = {
      (1 - cc) * (1 - mm) * (1 - yy), cc * (1 - mm) * (1 - yy), (1 - cc) * mm * (1 - yy), cc * mm * (1 - yy),
      (1 - cc) * (1 - mm) * yy,       cc * (1 - mm) * yy,       (1 - cc) * mm * yy,       cc * mm * yy,
  };
  float out[3] = {0.0f, 0.0f, 0.0f};
  for (std::size_t i = 0; i < 8; ++i)
    for (std::size_t ch = 0; ch < 3; ++ch) out[ch] += w[i] * s.q[ch][i];
  const float fx = lab_f(out[0] / s.paper[0]), fy = lab_f(out[1] / s.paper[1]), fz = lab_f(out[2] / s.paper[2]);
  return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

inline float distance2(const Lab3& a, const Lab3& b) {
  const float dl = a[0] - b[0], da = a[1] - b[1], db = a[2] - b[2];
  return dl * dl + da * da + db * db;
}

inline float det3(const float x[3][3]) {
  return x[0][0] * (x[1][1] * x[2][2] - x[1][2] * x[2][1]) - x[0][1] * (x[1][0] * x[2][2] - x[1][2] * x[2][0]) +
         x[0][2] * (x[1][0] * x[2][1] - x[1][1] * x[2][0]);
}

// The difference step for an ink.
inline float probe_step(float v) { return v <= 0.5f ? 0.001f : -0.001f; }

// A = J^T J and g = J^T r from the Jacobian [Lab channel][ink] and the Lab residual.
inline void normal_equations(const float jac[3][3], const Lab3& lab, const Lab3& target, float a[3][3], float g[3]) {
  const float r[3] = {lab[0] - target[0], lab[1] - target[1], lab[2] - target[2]};
  for (int i = 0; i < 3; ++i) {
    g[i] = 0.0f;
    for (int q = 0; q < 3; ++q) g[i] += jac[q][i] * r[q];
    for (int j = 0; j < 3; ++j) {
      a[i][j] = 0.0f;
      for (int q = 0; q < 3; ++q) a[i][j] += jac[q][i] * jac[q][j];
    }
  }
}

// One damped step: false when the system is singular; else the clamped candidate inks.
inline bool damped_step(const float a[3][3], const float g[3], float lambda, const std::array<float, 3>& inks,
                        std::array<float, 3>& cand) {
  float mm[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) mm[i][j] = a[i][j] + (i == j ? lambda * (a[i][i] + 0.001f) : 0.0f);
  const float det = det3(mm);
  if (!(std::fabs(det) >= 1e-12f)) return false;
  for (int col = 0; col < 3; ++col) {
    float mc[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) mc[i][j] = j == col ? -g[i] : mm[i][j];
    cand[static_cast<std::size_t>(col)] = clamp01(inks[static_cast<std::size_t>(col)] + det3(mc) / det);
  }
  return true;
}

inline float moved(const std::array<float, 3>& a, const std::array<float, 3>& b) {
  float d = 0.0f;
  for (std::size_t i = 0; i < 3; ++i) d = std::max(d, std::fabs(a[i] - b[i]));
  return d;
}

// Inks with the model's Lab at them.
struct Solved {
  std::array<float, 3> inks{};
  Lab3 lab{};
};


// `lab_to_cmyk` around its solves: `want` names the next solve (its K and start), `solved` takes
// its result, `result` gives the inks once `want` is false. The one-colour separation and the
// lanes both run these steps, so only the solves differ in how they are computed.
class Separation {
 public:
  Separation(const GenericCmykParams& p, const Lab3& lab) : p_(&p), lab_(lab) {
    if (lab[0] >= 99.99f && std::fabs(lab[1]) < 0.01f && std::fabs(lab[2]) < 0.01f) {
      stage_ = Stage::Paper;
      return;
    }
    rgb_ = lab_to_srgb(lab[0], lab[1], lab[2]);
    k_ = 0.0f;
    start_ = {clamp01(1 - rgb_[0]), clamp01(1 - rgb_[1]), clamp01(1 - rgb_[2])};
  }
  bool want() const { return stage_ < Stage::Finished; }
  float k() const { return k_; }
  const std::array<float, 3>& start() const { return start_; }
  const Lab3& target() const { return lab_; }

  void solved(const Solved& s) {
    cmy_ = s.inks;
    if (stage_ == Stage::Plain) {
      k_ = black_for(s.lab[0]);
      if (k_ > 0.0f) {
        const float d = std::max(1.0f - k_, 0.05f);
        start_ = {clamp01((1 - rgb_[0] - k_) / d), clamp01((1 - rgb_[1] - k_) / d), clamp01((1 - rgb_[2] - k_) / d)};
        stage_ = Stage::Black;
        return;
      }
    } else if (stage_ == Stage::Limit) {
      ++raised_;
    }
    w_ = cmy_[0] + cmy_[1] + cmy_[2];
    t_ = k_ + w_;
    if (raised_ < 6 && k_ < 1.0f && t_ > p_->ink_limit + 0.001f) {
      k_ = std::min(1.0f, k_ + (t_ - p_->ink_limit) / 2.0f);
      start_ = cmy_;
      stage_ = Stage::Limit;
      return;
    }
    stage_ = Stage::Finished;
  }

  Cmyk4 result() const {
    if (stage_ != Stage::Finished) return {0, 0, 0, 0};
    std::array<float, 3> cmy = cmy_;
    if (t_ > p_->ink_limit) {
      const float s = clamp01((p_->ink_limit - k_) / std::max(w_, 1e-6f));
      for (auto& v : cmy) v *= s;
    }
    Cmyk4 out{cmy[0], cmy[1], cmy[2], k_};
    // A NaN (from a NaN Lab) goes to 0 with the small values: no ink leaves here undefined.
    for (auto& v : out) {
      if (!(v >= 1e-4f)) v = 0.0f;
      else if (v > 1.0f) v = 1.0f;
    }
    return out;
  }

 private:
  enum class Stage : std::uint8_t { Plain, Black, Limit, Finished, Paper };
  // The black generated for the inks solved without black, `lm` the model's lightness at them.
  float black_for(float lm) const {
    const float n = std::fmin(std::fmin(cmy_[0], cmy_[1]), cmy_[2]);
    float k = 0.0f;
    if (n > p_->black_start) {
      const float x = (n - p_->black_start) / (1.0f - p_->black_start);
      k = std::min(1.0f, std::max(0.0f, p_->black_max * std::pow(x, p_->black_exponent)));
    }
    if (lm > lab_[0] + 1.0f) k = std::max(k, clamp01((lm - lab_[0]) / std::max(lm, 1.0f)));
    return k;
  }

  const GenericCmykParams* p_;
  Lab3 lab_;
  Rgb3 rgb_{};
  float k_ = 0.0f, w_ = 0.0f, t_ = 0.0f;
  std::array<float, 3> start_{}, cmy_{};
  int raised_ = 0;
  Stage stage_ = Stage::Plain;
};

}  // namespace tindrel_color::cms::generic::solve_model
