// Separation of Lab into inks. C, M, Y for a fixed K come from a damped (Levenberg-Marquardt)
// solve on the paper-relative Lab distance with difference quotients, from starts at 1 - sRGB.
#include <algorithm>
#include <cmath>

#include "engine/color/generic.hpp"
#include "engine/color/solve_kernel.hpp"
#include "engine/color/solve_model.hpp"

namespace tindrel_color::cms::generic {

using namespace solve_model;

namespace solve_model {

Lab3 lab_at(const AtBlack& s, const std::array<float, 3>& v) {
  return lab_of_gained(s, gain_ink(v[0], s.gain[0]), gain_ink(v[1], s.gain[1]), gain_ink(v[2], s.gain[2]));
}

// The solve, with the model's Lab at the inks it returns (the separation's black needs it).
Solved solve_at(const AtBlack& s, const Lab3& target, std::array<float, 3> start) {
  static const auto eval4 =
      solve_kernel::has_avx2() ? &solve_kernel::evaluate4_avx2 : &solve_kernel::evaluate4_portable;
  std::array<float, 3> inks{clamp01(start[0]), clamp01(start[1]), clamp01(start[2])};
  Lab3 lab = lab_at(s, inks);
  float err = distance2(lab, target);
  float lambda = 0.001f;
  for (int iter = 0; iter < 40; ++iter) {
    if (err < 1e-4f) break;
    // The three difference probes, evaluated together (point j moves ink j; point 3 is unused).
    float h[3], v[3][4], probes[3][4];
    for (std::size_t j = 0; j < 3; ++j) h[j] = probe_step(inks[j]);
    for (std::size_t i = 0; i < 3; ++i)
      for (std::size_t p = 0; p < 4; ++p) v[i][p] = p == i ? inks[i] + h[i] : inks[i];
    eval4(s, v, probes);
    float jac[3][3];  // [Lab channel][ink]
    for (std::size_t j = 0; j < 3; ++j)
      for (std::size_t i = 0; i < 3; ++i) jac[i][j] = (probes[i][j] - lab[i]) / h[j];
    float a[3][3], g[3];
    normal_equations(jac, lab, target, a, g);
    bool accepted = false;
    std::array<float, 3> cand{};
    Lab3 cand_lab{};
    float cand_err = 0.0f;
    for (int attempt = 0; attempt < 8; ++attempt) {
      if (damped_step(a, g, lambda, inks, cand)) {
        cand_lab = lab_at(s, cand);
        cand_err = distance2(cand_lab, target);
        if (cand_err < err) {
          accepted = true;
          break;
        }
      }
      lambda *= 10.0f;
    }
    if (!accepted) return {inks, lab};
    if (moved(cand, inks) <= 1e-6f) return {cand, cand_lab};
    inks = cand;
    lab = cand_lab;
    err = cand_err;
    lambda = std::max(0.3f * lambda, 1e-7f);
  }
  return {inks, lab};
}

}  // namespace solve_model

std::array<float, 3> solve_cmy(const GenericCmykModel& m, const Lab3& target, float k, std::array<float, 3> start) {
  return solve_at(at_black(m, k), target, start).inks;
}

Cmyk4 lab_to_cmyk(const GenericCmykModel& m, const Lab3& lab) {
  Separation sep(m.params(), lab);
  if (!sep.want()) return sep.result();
  const AtBlack plain = at_black(m, 0.0f);
  while (sep.want()) sep.solved(solve_at(sep.k() == 0.0f ? plain : at_black(m, sep.k()), lab, sep.start()));
  return sep.result();
}

}  // namespace tindrel_color::cms::generic
