// The separation's solve for eight colours at a time. Each lane runs the steps of the one-colour
// solve (separation.cpp) as a state machine that stops wherever it needs the model at new inks;
// the model is then evaluated for all eight lanes in vectors (solve_kernel.hpp), so each result
// is bit for bit the one-colour solve's. A lane whose job is done takes the next one; lanes with
// nothing left are computed and ignored.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/color/generic.hpp"
#include "engine/color/solve_kernel.hpp"
#include "engine/color/solve_model.hpp"

namespace tindrel_color::cms::generic {

namespace solve_kernel {
void evaluate_portable(Block& b, const Shared& s) { evaluate_body(b, s); }
void evaluate4_portable(const solve_model::AtBlack& at, const float v[3][4], float lab[3][4]) {
  evaluate4_body(at, v, lab);
}
}  // namespace solve_kernel

namespace {

using namespace solve_model;
using solve_kernel::Block;
using solve_kernel::kLanes;

// `solve_model::solve_at`, cut at each model evaluation: `evaluated` takes the Lab at `ask`.
struct SolveLane {
  enum class Wait : std::uint8_t { Start, Probe, Candidate };
  Lab3 target{};
  std::array<float, 3> inks{}, cand{}, ask{};
  Lab3 lab{}, cand_lab{};
  float err = 0.0f, cand_err = 0.0f, lambda = 0.0f;
  float jac[3][3]{}, a[3][3]{}, g[3]{};
  int iter = 0, probe = 0, attempt = 0;
  Wait wait = Wait::Start;
  bool done = false;
  Solved result{};

  void begin(const Lab3& t, const std::array<float, 3>& start) {
    target = t;
    done = false;
    inks = {clamp01(start[0]), clamp01(start[1]), clamp01(start[2])};
    ask = inks;
    wait = Wait::Start;
  }

  void finish(const std::array<float, 3>& v, const Lab3& l) {
    result = {v, l};
    done = true;
  }

  void top() {
    if (iter >= 40 || err < 1e-4f) return finish(inks, lab);
    probe = 0;
    ask_probe();
  }

  void ask_probe() {
    ask = inks;
    ask[static_cast<std::size_t>(probe)] += probe_step(inks[static_cast<std::size_t>(probe)]);
    wait = Wait::Probe;
  }

  // The damped tries from `attempt` on, up to the next one that needs the model.
  void attempts() {
    for (; attempt < 8; ++attempt) {
      if (damped_step(a, g, lambda, inks, cand)) {
        ask = cand;
        wait = Wait::Candidate;
        return;
      }
      lambda *= 10.0f;
    }
    finish(inks, lab);
  }

  void evaluated(const Lab3& e) {
    switch (wait) {
      case Wait::Start:
        lab = e;
        err = distance2(lab, target);
        lambda = 0.001f;
        iter = 0;
        return top();
      case Wait::Probe: {
        const std::size_t j = static_cast<std::size_t>(probe);
        const float h = probe_step(inks[j]);
        for (std::size_t i = 0; i < 3; ++i) jac[i][j] = (e[i] - lab[i]) / h;
        if (++probe < 3) return ask_probe();
        normal_equations(jac, lab, target, a, g);
        attempt = 0;
        return attempts();
      }
      case Wait::Candidate:
        cand_lab = e;
        cand_err = distance2(cand_lab, target);
        if (!(cand_err < err)) {
          lambda *= 10.0f;
          ++attempt;
          return attempts();
        }
        if (moved(cand, inks) <= 1e-6f) return finish(cand, cand_lab);
        inks = cand;
        lab = cand_lab;
        err = cand_err;
        lambda = std::max(0.3f * lambda, 1e-7f);
        ++iter;
        return top();
    }
  }
};

using Evaluate = void (*)(Block&, const solve_kernel::Shared&);

Evaluate pick(bool portable) {
  return !portable && solve_kernel::has_avx2() ? &solve_kernel::evaluate_avx2 : &solve_kernel::evaluate_portable;
}

solve_kernel::Shared shared_of(const GenericCmykModel& m) {
  const auto& g = m.params().dot_gain;
  const auto& p = m.paper();
  return {{g[0], g[1], g[2]}, {p[0], p[1], p[2]}};
}

void set_black(Block& b, int s, const AtBlack& at) {
  for (int ch = 0; ch < 3; ++ch)
    for (int i = 0; i < 8; ++i) b.q[ch][i][s] = at.q[ch][i];
}

// Runs the lanes: `fill(s)` puts the next job into lane s (false when none is left), `done(s)` takes
// a finished solve and may start another in the same lane (true) or free it (false).
template <class Fill, class Done>
void run(Evaluate eval, const solve_kernel::Shared& shared, Block& block, SolveLane (&lanes)[kLanes], Fill fill,
         Done done) {
  bool busy[kLanes] = {};
  int active = 0;
  for (int s = 0; s < kLanes; ++s)
    if ((busy[s] = fill(s))) ++active;
  while (active > 0) {
    for (int s = 0; s < kLanes; ++s)
      for (int j = 0; j < 3; ++j) block.v[j][s] = busy[s] ? lanes[s].ask[static_cast<std::size_t>(j)] : 0.0f;
    eval(block, shared);
    for (int s = 0; s < kLanes; ++s) {
      if (!busy[s]) continue;
      SolveLane& l = lanes[s];
      l.evaluated({block.lab[0][s], block.lab[1][s], block.lab[2][s]});
      if (!l.done) continue;
      if (done(s)) continue;
      busy[s] = fill(s);
      if (!busy[s]) --active;
    }
  }
}

}  // namespace

void solve_cmy_lanes(const GenericCmykModel& m, std::span<const SolveJob> jobs, std::span<std::array<float, 3>> out,
                     bool portable) {
  const std::size_t n = std::min(jobs.size(), out.size());
  if (n == 0) return;
  const AtBlack plain = at_black(m, 0.0f);
  Block block{};
  SolveLane lanes[kLanes];
  std::size_t job_of[kLanes] = {};
  std::size_t next = 0;
  auto fill = [&](int s) {
    if (next >= n) return false;
    const SolveJob& job = jobs[next];
    job_of[s] = next++;
    set_black(block, s, job.k == 0.0f ? plain : at_black(m, job.k));
    lanes[s].begin(job.target, job.start);
    return true;
  };
  auto done = [&](int s) {
    out[job_of[s]] = lanes[s].result.inks;
    return false;
  };
  run(pick(portable), shared_of(m), block, lanes, fill, done);
}

void lab_to_cmyk_many(const GenericCmykModel& m, std::span<const Lab3> labs, std::span<Cmyk4> out, bool portable) {
  const std::size_t n = std::min(labs.size(), out.size());
  if (n == 0) return;
  const AtBlack plain = at_black(m, 0.0f);
  Block block{};
  SolveLane lanes[kLanes];
  std::vector<Separation> seps;
  seps.reserve(kLanes);
  std::size_t at[kLanes] = {};
  std::size_t next = 0;
  // Starts the separation's next solve in lane s.
  auto start = [&](int s) {
    const Separation& sep = seps[static_cast<std::size_t>(s)];
    set_black(block, s, sep.k() == 0.0f ? plain : at_black(m, sep.k()));
    lanes[s].begin(sep.target(), sep.start());
  };
  for (int s = 0; s < kLanes; ++s) seps.emplace_back(m.params(), Lab3{100, 0, 0});
  auto fill = [&](int s) {
    auto& sep = seps[static_cast<std::size_t>(s)];
    while (next < n) {
      at[s] = next;
      sep = Separation(m.params(), labs[next++]);
      if (sep.want()) {
        start(s);
        return true;
      }
      out[at[s]] = sep.result();  // paper: no solve
    }
    return false;
  };
  auto done = [&](int s) {
    auto& sep = seps[static_cast<std::size_t>(s)];
    sep.solved(lanes[s].result);
    if (sep.want()) {
      start(s);
      return true;
    }
    out[at[s]] = sep.result();
    return false;
  };
  run(pick(portable), shared_of(m), block, lanes, fill, done);
}

}  // namespace tindrel_color::cms::generic
