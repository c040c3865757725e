// Separation of Lab into inks. C, M, Y for a fixed K come from a damped (Levenberg-Marquardt)
// solve on the paper-relative Lab distance with difference quotients, from starts at 1 - sRGB.
#include <algorithm>
#include <cmath>

#include "engine/color/generic.hpp"
#include "engine/color/solve_model.hpp"

namespace tindrel_color::cms::generic {

using namespace solve_model;

namespace solve_model {

// The solve, with the model's Lab at the inks it returns (the separation's black needs it).
Solved solve_at(const AtBlack& s, const Lab3& target, std::array<float, 3> start) {
  std::array<float, 3> inks{clamp01(start[0]), clamp01(start[1]), clamp01(start[2])};
  // The dot-gained inks of the current point: a difference probe changes one ink, so the other
  // two keep their gained values.
  std::array<float, 3> gained{gain_ink(inks[0], s.gain[0]), gain_ink(inks[1], s.gain[1]), gain_ink(inks[2], s.gain[2])};
  Lab3 lab = lab_of_gained(s, gained[0], gained[1], gained[2]);
  float err = distance2(lab, target);
  float lambda = 0.001f;
  for (int iter = 0; iter < 40; ++iter) {
    if (err < 1e-4f) break;
    float jac[3][3];  // [Lab channel][ink]
    for (std::size_t j = 0; j < 3; ++j) {
      const float h = probe_step(inks[j]);
      auto pg = gained;
      pg[j] = gain_ink(inks[j] + h, s.gain[j]);
      const Lab3 l2 = lab_of_gained(s, pg[0], pg[1], pg[2]);
      for (std::size_t i = 0; i < 3; ++i) jac[i][j] = (l2[i] - lab[i]) / h;
    }
    float a[3][3], g[3];
    normal_equations(jac, lab, target, a, g);
    bool accepted = false;
    std::array<float, 3> cand{}, cand_gained{};
    Lab3 cand_lab{};
    float cand_err = 0.0f;
    for (int attempt = 0; attempt < 8; ++attempt) {
      if (damped_step(a, g, lambda, inks, cand)) {
        cand_gained = {gain_ink(cand[0], s.gain[0]), gain_ink(cand[1], s.gain[1]), gain_ink(cand[2], s.gain[2])};
        cand_lab = lab_of_gained(s, cand_gained[0], cand_gained[1], cand_gained[2]);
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
    gained = cand_gained;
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
