// The separation's solve for eight colours at a time. Each colour runs the very steps of
// `solve_cmy` as a state machine that stops wherever it needs the model at new inks; the model is
// then evaluated for all eight slots in vectors, with the same float and double operations in the
// same order as the one-colour evaluation, so each colour's result is bit for bit the same. A slot
// whose colour is done takes the next job; slots with nothing left are computed and ignored.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/color/generic.hpp"
#include "engine/color/solve_lanes_kernels.hpp"
#include "engine/color/solve_steps.hpp"

namespace tindrel_color::cms::generic {

using namespace solve_steps;

namespace solve_lanes {

void evaluate_portable(Block& b, const std::array<float, 3>& gain) { evaluate_body(b, gain); }

#if defined(__x86_64__)
bool has_avx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
#else
bool has_avx2() { return false; }
#endif

}  // namespace solve_lanes

using namespace solve_lanes;

namespace {

// One colour's `solve_cmy`, cut at each model evaluation.
struct Lane {
  enum class Wait : std::uint8_t { First, Search };
  enum class Phase : std::uint8_t { Newton, Held, Descent };
  Lab3 target{};
  std::array<float, 3> inks{}, cand{};
  Eval e{}, ce{};
  float err = 0.0f, cerr = 0.0f;
  int iter = 0;
  bool free[3]{};
  double grad[3]{}, step[3]{}, t = 1.0;
  int h = 0, halvings = 0;
  Wait wait = Wait::First;
  Phase phase = Phase::Newton;
  bool done = false;
};

void finish(Lane& l) { l.done = true; }

void search_result(Lane& l, bool accepted);

// One try of the line search, or its end: asks for the model at `cand` or gives the verdict.
void search_next(Lane& l) {
  if (l.h >= l.halvings) return search_result(l, false);
  for (std::size_t j = 0; j < 3; ++j) l.cand[j] = clamp01(static_cast<float>(double(l.inks[j]) + l.t * l.step[j]));
  if (l.cand == l.inks) return search_result(l, false);
  l.wait = Lane::Wait::Search;
}

void search_start(Lane& l, int halvings) {
  l.t = 1.0;
  l.h = 0;
  l.halvings = halvings;
  search_next(l);
}

void iteration(Lane& l) {
  if (!(l.iter < 40 && l.err >= kGoodEnough)) return finish(l);
  const Eval& e = l.e;
  for (int j = 0; j < 3; ++j) {
    l.grad[j] = 0.0;
    for (int q = 0; q < 3; ++q)
      l.grad[j] += double(e.jac[q][j]) * (double(e.lab[static_cast<std::size_t>(q)]) - double(l.target[static_cast<std::size_t>(q)]));
  }
  for (int j = 0; j < 3; ++j) {
    const float v = l.inks[static_cast<std::size_t>(j)];
    l.free[j] = !((v <= 0.0f && l.grad[j] > 0.0) || (v >= 1.0f && l.grad[j] < 0.0));
  }
  const bool have_step = free_step(e, l.target, l.free, l.step);
  if (have_step) {
    double after = 0.0;
    for (int q = 0; q < 3; ++q) {
      double v = double(e.lab[static_cast<std::size_t>(q)]) - double(l.target[static_cast<std::size_t>(q)]);
      for (int j = 0; j < 3; ++j) v += double(e.jac[q][j]) * l.step[j];
      after += v * v;
    }
    if (double(l.err) - after <= 1e-7 * double(l.err)) return finish(l);
  }
  l.phase = Lane::Phase::Newton;
  if (have_step) return search_start(l, 4);
  search_result(l, false);
}

void descent(Lane& l) {
  l.phase = Lane::Phase::Descent;
  double jg[3] = {0, 0, 0}, gg = 0.0;
  for (int j = 0; j < 3; ++j) {
    const float v = l.inks[static_cast<std::size_t>(j)];
    if ((v <= 0.0f && l.grad[j] > 0.0) || (v >= 1.0f && l.grad[j] < 0.0)) l.grad[j] = 0.0;
    gg += l.grad[j] * l.grad[j];
  }
  for (int q = 0; q < 3; ++q)
    for (int j = 0; j < 3; ++j) jg[q] += double(l.e.jac[q][j]) * l.grad[j];
  const double jj = jg[0] * jg[0] + jg[1] * jg[1] + jg[2] * jg[2];
  if (gg > 0.0 && jj > 0.0) {
    for (int j = 0; j < 3; ++j) l.step[j] = -l.grad[j] * gg / jj;
    return search_start(l, 12);
  }
  finish(l);
}

void accept(Lane& l) {
  float moved = 0.0f;
  for (std::size_t j = 0; j < 3; ++j) moved = std::max(moved, std::fabs(l.cand[j] - l.inks[j]));
  const bool stalled = moved <= 1e-7f;
  l.inks = l.cand;
  l.e = l.ce;
  l.err = l.cerr;
  if (stalled) return finish(l);
  ++l.iter;
  iteration(l);
}

void search_result(Lane& l, bool accepted) {
  if (accepted) return accept(l);
  switch (l.phase) {
    case Lane::Phase::Newton: {
      bool held = false;
      for (std::size_t j = 0; j < 3; ++j) {
        const double to = double(l.inks[j]) + l.step[j];
        if (l.free[j] && (to < 0.0 || to > 1.0)) {
          l.free[j] = false;
          held = true;
        }
      }
      if (held && free_step(l.e, l.target, l.free, l.step)) {
        l.phase = Lane::Phase::Held;
        return search_start(l, 8);
      }
      return descent(l);
    }
    case Lane::Phase::Held: return descent(l);
    case Lane::Phase::Descent: return finish(l);
  }
}

// The model's answer for the inks the lane asked about.
void evaluated(Lane& l, const Eval& ev) {
  if (l.wait == Lane::Wait::First) {
    l.e = ev;
    l.err = distance2(ev.lab, l.target);
    l.iter = 0;
    return iteration(l);
  }
  l.ce = ev;
  l.cerr = distance2(ev.lab, l.target);
  if (l.cerr < l.err) return search_result(l, true);
  ++l.h;
  l.t *= 0.5;
  search_next(l);
}

}  // namespace

void solve_cmy_lanes(const GenericCmykModel& m, std::span<const SolveJob> jobs, std::span<std::array<float, 3>> out,
                     bool portable) {
  const std::size_t n = std::min(jobs.size(), out.size());
  if (n == 0) return;
  auto* eval = !portable && has_avx2() ? &evaluate_avx2 : &evaluate_portable;
  const std::array<float, 3> gain{m.params().dot_gain[0], m.params().dot_gain[1], m.params().dot_gain[2]};
  const Corners plain = corners_for(m, 0.0f);
  Block block{};
  Lane lanes[kLanes];
  std::size_t job_of[kLanes];
  bool busy[kLanes] = {};
  std::size_t next = 0;
  int active = 0;
  // Puts the next job into slot s, waiting for the model at its starting inks.
  auto fill = [&](int s) {
    busy[s] = false;
    if (next >= n) return;
    const SolveJob& job = jobs[next];
    job_of[s] = next++;
    Lane& l = lanes[s];  // every other field is set before it is read
    l.done = false;
    l.target = job.target;
    l.inks = {clamp01(job.start[0]), clamp01(job.start[1]), clamp01(job.start[2])};
    l.wait = Lane::Wait::First;
    const Corners c = job.k == 0.0f ? plain : corners_for(m, job.k);
    for (int ch = 0; ch < 3; ++ch)
      for (int i = 0; i < 8; ++i) block.q[ch][i][s] = c.q[ch][i];
    for (int j = 0; j < 3; ++j) block.v[j][s] = l.inks[static_cast<std::size_t>(j)];
    busy[s] = true;
    ++active;
  };
  for (int s = 0; s < kLanes; ++s) fill(s);
  while (active > 0) {
    eval(block, gain);
    for (int s = 0; s < kLanes; ++s) {
      if (!busy[s]) continue;
      Eval ev;
      for (int i = 0; i < 3; ++i) {
        ev.lab[static_cast<std::size_t>(i)] = block.lab[i][s];
        for (int j = 0; j < 3; ++j) ev.jac[i][j] = block.jac[i][j][s];
      }
      Lane& l = lanes[s];
      evaluated(l, ev);
      if (l.done) {
        out[job_of[s]] = l.inks;
        --active;
        fill(s);
      } else {
        for (int j = 0; j < 3; ++j) block.v[j][s] = l.cand[static_cast<std::size_t>(j)];
      }
    }
  }
}

}  // namespace tindrel_color::cms::generic
