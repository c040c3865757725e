// The separation's solve for eight colours at a time. Each lane runs the steps of the one-colour
// solve (separation.cpp) as masked vectors that stop wherever a lane needs the model at new inks
// (solve_kernel.hpp); the model is evaluated for all eight lanes at once, so each result is bit for
// bit the one-colour solve's. A lane whose job is done takes the next one; lanes with nothing left
// are computed and ignored.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/color/generic.hpp"
#include "engine/color/solve_kernel.hpp"
#include "engine/color/solve_model.hpp"

namespace tindrel_color::cms::generic {

namespace solve_kernel {
void evaluate_portable(Block& b, const Shared& s) { evaluate_body<false>(b, s); }
void evaluate4_portable(const solve_model::AtBlack& at, const float v[3][4], float lab[3][4]) {
  evaluate4_body(at, v, lab);
}
void advance_portable(Block& b, Lanes& l, const Shared& s, unsigned& finished) { finished = advance_body<false>(b, l, s); }
}  // namespace solve_kernel

namespace {

using namespace solve_model;
using solve_kernel::Block;
using solve_kernel::kLanes;
using solve_kernel::Lanes;

using Advance = void (*)(Block&, Lanes&, const solve_kernel::Shared&, unsigned&);

Advance pick(bool portable) {
  return !portable && solve_kernel::has_avx2() ? &solve_kernel::advance_avx2 : &solve_kernel::advance_portable;
}

solve_kernel::Shared shared_of(const GenericCmykModel& m) {
  const auto& g = m.params().dot_gain;
  const auto& p = m.paper();
  return {{g[0], g[1], g[2]}, {p[0], p[1], p[2]}};
}

// Lane s starts a solve: its black's patches, its target, and its first ask the clamped start.
void begin(Block& b, Lanes& l, int s, const AtBlack& at, const Lab3& target, const std::array<float, 3>& start) {
  for (int ch = 0; ch < 3; ++ch)
    for (int i = 0; i < 8; ++i) b.q[ch][i][s] = at.q[ch][i];
  for (std::size_t i = 0; i < 3; ++i) {
    const float v = clamp01(start[i]);
    l.target[i][s] = target[i];
    l.inks[i][s] = v;
    b.v[i][s] = v;
  }
  l.wait[s] = Lanes::kStart;
}

Solved result(const Lanes& l, int s) {
  return {{l.inks[0][s], l.inks[1][s], l.inks[2][s]}, {l.lab[0][s], l.lab[1][s], l.lab[2][s]}};
}

// Runs the lanes: `fill(s)` starts the next job in lane s (false when none is left), `done(s)` takes
// a finished solve and may start another in the same lane (true) or free it (false).
template <class Fill, class Done>
void run(Advance advance, const solve_kernel::Shared& shared, Block& block, Lanes& lanes, Fill fill, Done done) {
  int active = 0;
  for (int s = 0; s < kLanes; ++s) {
    lanes.wait[s] = Lanes::kIdle;
    if (fill(s)) ++active;
  }
  while (active > 0) {
    unsigned finished = 0;
    advance(block, lanes, shared, finished);
    for (; finished != 0; finished &= finished - 1) {
      const int s = std::countr_zero(finished);
      if (done(s)) continue;
      if (!fill(s)) --active;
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
  Lanes lanes{};
  std::size_t job_of[kLanes] = {};
  std::size_t next = 0;
  auto fill = [&](int s) {
    if (next >= n) return false;
    const SolveJob& job = jobs[next];
    job_of[s] = next++;
    begin(block, lanes, s, job.k == 0.0f ? plain : at_black(m, job.k), job.target, job.start);
    return true;
  };
  auto done = [&](int s) {
    out[job_of[s]] = result(lanes, s).inks;
    return false;
  };
  run(pick(portable), shared_of(m), block, lanes, fill, done);
}

void lab_to_cmyk_many(const GenericCmykModel& m, std::span<const Lab3> labs, std::span<Cmyk4> out, bool portable) {
  const std::size_t n = std::min(labs.size(), out.size());
  if (n == 0) return;
  const AtBlack plain = at_black(m, 0.0f);
  Block block{};
  Lanes lanes{};
  std::vector<Separation> seps;
  seps.reserve(kLanes);
  std::size_t at[kLanes] = {};
  std::size_t next = 0;
  // Starts the separation's next solve in lane s.
  auto start = [&](int s) {
    const Separation& sep = seps[static_cast<std::size_t>(s)];
    begin(block, lanes, s, sep.k() == 0.0f ? plain : at_black(m, sep.k()), sep.target(), sep.start());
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
    sep.solved(result(lanes, s));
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
