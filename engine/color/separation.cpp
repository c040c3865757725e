// Separation of Lab into inks. C, M, Y for a fixed K come from Gauss-Newton on the paper-relative
// Lab distance with the model's exact Jacobian (the model is multilinear in the dot-gained inks, Lab
// a cube root of it), inks kept in 0..1 by holding the ones a bound stops and solving for the others.
// It stops at a Lab distance of 0.001, a tenth of what a damped solve with difference quotients
// reached with many times the model evaluations; the starts come from a grid of separations.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/color/generic.hpp"
#include "engine/color/solve_steps.hpp"

namespace tindrel_color::cms::generic {

using namespace solve_steps;

std::array<float, 3> solve_cmy(const GenericCmykModel& m, const Lab3& target, float k, std::array<float, 3> start) {
  const Corners c = corners_for(m, k);
  std::array<float, 3> inks{clamp01(start[0]), clamp01(start[1]), clamp01(start[2])};
  Eval e = evaluate(c, inks);
  float err = distance2(e.lab, target);
  std::array<float, 3> cand{};
  Eval ce{};
  float cerr = 0.0f;
  // Tries inks + t step for t = 1, 1/2, ... (clamped to 0..1); true on a smaller error.
  auto search = [&](const double step[3], int halvings) {
    double t = 1.0;
    for (int h = 0; h < halvings; ++h, t *= 0.5) {
      for (std::size_t j = 0; j < 3; ++j) cand[j] = clamp01(static_cast<float>(double(inks[j]) + t * step[j]));
      if (cand == inks) return false;
      ce = evaluate(c, cand);
      cerr = distance2(ce.lab, target);
      if (cerr < err) return true;
    }
    return false;
  };
  for (int iter = 0; iter < 40 && err >= kGoodEnough; ++iter) {
    double grad[3];
    for (int j = 0; j < 3; ++j) {
      grad[j] = 0.0;
      for (int q = 0; q < 3; ++q)
        grad[j] += double(e.jac[q][j]) * (double(e.lab[static_cast<std::size_t>(q)]) - double(target[static_cast<std::size_t>(q)]));
    }
    // An ink at a bound whose gradient pushes further out stays there.
    bool free[3];
    for (int j = 0; j < 3; ++j) {
      const float v = inks[static_cast<std::size_t>(j)];
      free[j] = !((v <= 0.0f && grad[j] > 0.0) || (v >= 1.0f && grad[j] < 0.0));
    }
    double step[3];
    const bool have_step = free_step(e, target, free, step);
    if (have_step) {
      // Out of gamut the best inks sit on a bound with a residual left: stop once the linear
      // model promises next to nothing.
      double after = 0.0;
      for (int q = 0; q < 3; ++q) {
        double v = double(e.lab[static_cast<std::size_t>(q)]) - double(target[static_cast<std::size_t>(q)]);
        for (int j = 0; j < 3; ++j) v += double(e.jac[q][j]) * step[j];
        after += v * v;
      }
      if (double(err) - after <= 1e-7 * double(err)) break;
    }
    bool accepted = have_step && search(step, 4);
    if (!accepted) {
      // The step leaves the box: hold the inks it pushes out and solve for the rest.
      bool held = false;
      for (std::size_t j = 0; j < 3; ++j) {
        const double to = double(inks[j]) + step[j];
        if (free[j] && (to < 0.0 || to > 1.0)) {
          free[j] = false;
          held = true;
        }
      }
      if (held) accepted = free_step(e, target, free, step) && search(step, 8);
    }
    if (!accepted) {
      // Steepest descent with the step length of the linearised model, within the box.
      double jg[3] = {0, 0, 0}, gg = 0.0;
      for (int j = 0; j < 3; ++j) {
        const float v = inks[static_cast<std::size_t>(j)];
        if ((v <= 0.0f && grad[j] > 0.0) || (v >= 1.0f && grad[j] < 0.0)) grad[j] = 0.0;
        gg += grad[j] * grad[j];
      }
      for (int q = 0; q < 3; ++q)
        for (int j = 0; j < 3; ++j) jg[q] += double(e.jac[q][j]) * grad[j];
      const double jj = jg[0] * jg[0] + jg[1] * jg[1] + jg[2] * jg[2];
      if (gg > 0.0 && jj > 0.0) {
        for (int j = 0; j < 3; ++j) step[j] = -grad[j] * gg / jj;
        accepted = search(step, 12);
      }
    }
    if (!accepted) break;
    float moved = 0.0f;
    for (std::size_t j = 0; j < 3; ++j) moved = std::max(moved, std::fabs(cand[j] - inks[j]));
    const bool stalled = moved <= 1e-7f;
    inks = cand;
    e = ce;
    err = cerr;
    if (stalled) break;
  }
  return inks;
}

namespace {

// What the separation's solves gave, for the start grid.
struct Solved {
  std::array<float, 3> plain{};
  std::array<float, 3> with_black{};
};

bool is_paper(const Lab3& lab) { return lab[0] >= 99.99f && std::fabs(lab[1]) < 0.01f && std::fabs(lab[2]) < 0.01f; }

// Starting inks without and with black, trilinear in the start grid at the target's sRGB.
std::array<float, 6> grid_start(const Rgb3& rgb, const GenericCmykModel::SeparationStarts& starts) {
  std::array<float, 6> start{};
  int i0[3];
  float f[3];
  for (int ch = 0; ch < 3; ++ch) {
    const float v = rgb[static_cast<std::size_t>(ch)];
    const float x = (v >= 0.0f ? std::min(v, 1.0f) : 0.0f) * 16.0f;  // NaN reads the first cell
    i0[ch] = std::min(static_cast<int>(x), 15);
    f[ch] = x - static_cast<float>(i0[ch]);
  }
  const std::size_t base = static_cast<std::size_t>(i0[0] * 289 + i0[1] * 17 + i0[2]);
  for (int corner = 0; corner < 8; ++corner) {
    const int dr = corner >> 2, dg = (corner >> 1) & 1, db = corner & 1;
    const float w = (dr ? f[0] : 1 - f[0]) * (dg ? f[1] : 1 - f[1]) * (db ? f[2] : 1 - f[2]);
    const auto& q = starts.cells[base + static_cast<std::size_t>(dr * 289 + dg * 17 + db)];
    for (std::size_t j = 0; j < 6; ++j) start[j] += w * q[j];
  }
  return start;
}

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

bool over_limit(const GenericCmykParams& p, float k, float t) { return k < 1.0f && t > p.ink_limit + 0.001f; }
float raised_black(const GenericCmykParams& p, float k, float t) { return std::min(1.0f, k + (t - p.ink_limit) / 2.0f); }

Cmyk4 final_inks(const GenericCmykParams& p, std::array<float, 3> cmy, float k, float w, float t) {
  if (t > p.ink_limit) {
    float s = clamp01((p.ink_limit - k) / std::max(w, 1e-6f));
    for (auto& v : cmy) v *= s;
  }
  Cmyk4 out{cmy[0], cmy[1], cmy[2], k};
  for (auto& v : out) {
    if (v < 1e-4f) v = 0.0f;
    else if (v > 1.0f) v = 1.0f;
  }
  return out;
}

Cmyk4 separate(const GenericCmykModel& m, const Lab3& lab, const GenericCmykModel::SeparationStarts* starts,
               Solved* solved) {
  const auto& p = m.params();
  if (is_paper(lab)) return {0, 0, 0, 0};
  Rgb3 rgb = lab_to_srgb(lab[0], lab[1], lab[2]);
  std::array<float, 6> start{};
  if (starts) {
    start = grid_start(rgb, *starts);
  } else {
    start = {clamp01(1 - rgb[0]), clamp01(1 - rgb[1]), clamp01(1 - rgb[2]), 0, 0, 0};
  }
  auto cmy = solve_cmy(m, lab, 0.0f, {start[0], start[1], start[2]});
  if (solved) solved->plain = solved->with_black = cmy;

  float k = black_for(m, lab, cmy);
  if (k > 0.0f) {
    if (!starts) {
      float d = std::max(1.0f - k, 0.05f);
      start[3] = clamp01((1 - rgb[0] - k) / d);
      start[4] = clamp01((1 - rgb[1] - k) / d);
      start[5] = clamp01((1 - rgb[2] - k) / d);
    }
    cmy = solve_cmy(m, lab, k, {start[3], start[4], start[5]});
    if (solved) solved->with_black = cmy;
  }
  float w = cmy[0] + cmy[1] + cmy[2];
  float t = k + w;
  for (int i = 0; i < 6 && over_limit(p, k, t); ++i) {
    k = raised_black(p, k, t);
    cmy = solve_cmy(m, lab, k, cmy);
    w = cmy[0] + cmy[1] + cmy[2];
    t = k + w;
  }
  return final_inks(p, cmy, k, w, t);
}

}  // namespace

const GenericCmykModel::SeparationStarts& GenericCmykModel::separation_starts() const {
  std::call_once(starts_once_, [this] {
    auto t = std::make_unique<SeparationStarts>();
    t->cells.resize(17 * 17 * 17);
    for (std::size_t i = 0; i < t->cells.size(); ++i) {
      const Lab3 lab = srgb_to_lab(static_cast<float>(i / 289) / 16.0f, static_cast<float>(i / 17 % 17) / 16.0f,
                                   static_cast<float>(i % 17) / 16.0f);
      Solved s;
      separate(*this, lab, nullptr, &s);
      t->cells[i] = {s.plain[0], s.plain[1], s.plain[2], s.with_black[0], s.with_black[1], s.with_black[2]};
    }
    starts_ = std::move(t);
  });
  return *starts_;
}

Cmyk4 lab_to_cmyk(const GenericCmykModel& m, const Lab3& lab) { return separate(m, lab, &m.separation_starts(), nullptr); }

// `separate` with the grid starts, stage by stage over all colours: each stage's solves go to the
// lanes together, and every colour meets the same steps as in `separate`.
void lab_to_cmyk_many(const GenericCmykModel& m, std::span<const Lab3> labs, std::span<Cmyk4> out, bool portable) {
  const std::size_t n = std::min(labs.size(), out.size());
  if (n == 0) return;
  const auto& p = m.params();
  const auto& starts = m.separation_starts();
  struct Colour {
    std::size_t at;
    std::array<float, 3> black_start, cmy;
    float k, w, t;
  };
  std::vector<Colour> live;
  std::vector<SolveJob> jobs;
  std::vector<std::array<float, 3>> solved;
  live.reserve(n);
  jobs.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Lab3& lab = labs[i];
    if (is_paper(lab)) {
      out[i] = {0, 0, 0, 0};
      continue;
    }
    const Rgb3 rgb = lab_to_srgb(lab[0], lab[1], lab[2]);
    const auto start = grid_start(rgb, starts);
    live.push_back({i, {start[3], start[4], start[5]}, {}, 0.0f, 0.0f, 0.0f});
    jobs.push_back({lab, 0.0f, {start[0], start[1], start[2]}});
  }
  auto solve = [&] {
    solved.resize(jobs.size());
    solve_cmy_lanes(m, jobs, solved, portable);
  };
  solve();
  jobs.clear();
  std::vector<std::size_t> which;  // index into live of each job
  for (std::size_t j = 0; j < live.size(); ++j) {
    Colour& c = live[j];
    c.cmy = solved[j];
    c.k = black_for(m, labs[c.at], c.cmy);
    if (c.k > 0.0f) {
      jobs.push_back({labs[c.at], c.k, c.black_start});
      which.push_back(j);
    }
  }
  solve();
  for (std::size_t j = 0; j < which.size(); ++j) live[which[j]].cmy = solved[j];
  for (Colour& c : live) {
    c.w = c.cmy[0] + c.cmy[1] + c.cmy[2];
    c.t = c.k + c.w;
  }
  for (int round = 0; round < 6; ++round) {
    jobs.clear();
    which.clear();
    for (std::size_t j = 0; j < live.size(); ++j) {
      Colour& c = live[j];
      if (!over_limit(p, c.k, c.t)) continue;
      c.k = raised_black(p, c.k, c.t);
      jobs.push_back({labs[c.at], c.k, c.cmy});
      which.push_back(j);
    }
    if (jobs.empty()) break;
    solve();
    for (std::size_t j = 0; j < which.size(); ++j) {
      Colour& c = live[which[j]];
      c.cmy = solved[j];
      c.w = c.cmy[0] + c.cmy[1] + c.cmy[2];
      c.t = c.k + c.w;
    }
  }
  for (const Colour& c : live) out[c.at] = final_inks(p, c.cmy, c.k, c.w, c.t);
}

}  // namespace tindrel_color::cms::generic
