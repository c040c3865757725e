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
#include "engine/color/solve_steps.hpp"

namespace tindrel_color::cms::generic {

using namespace solve_steps;

namespace {

constexpr int kLanes = 8;

typedef float F8 __attribute__((vector_size(32)));
typedef std::int32_t I8 __attribute__((vector_size(32)));
typedef std::uint32_t U8 __attribute__((vector_size(32)));
typedef float F4 __attribute__((vector_size(16)));
typedef std::uint32_t U4 __attribute__((vector_size(16)));
typedef double D4 __attribute__((vector_size(32)));
typedef std::uint64_t Q4 __attribute__((vector_size(32)));

// Structure of arrays for the eight slots: corners and inks in, Lab and Jacobian out.
struct alignas(32) Block {
  float q[3][8][kLanes];
  float v[3][kLanes];
  float lab[3][kLanes];
  float jac[3][3][kLanes];
};

// Vectors pass by reference: these inline into both twins, and a by-value AVX vector would change
// the portable twin's calling convention.
[[gnu::always_inline]] inline void load(F8& v, const float* p) { std::memcpy(&v, p, sizeof v); }
[[gnu::always_inline]] inline void store(float* p, const F8& v) { std::memcpy(p, &v, sizeof v); }

// `cube_root` on four lanes: the same bit-level guess (x / 3 exactly as 64-bit x * 0xAAAAAAAB >> 33)
// and the same two Halley steps.
[[gnu::always_inline]] inline F4 cube_root4(const F4& t) {
  U4 bits;
  std::memcpy(&bits, &t, sizeof bits);
  const Q4 wide = __builtin_convertvector(bits, Q4);
  const U4 third = __builtin_convertvector((wide * 0xAAAAAAABull) >> 33, U4);
  const U4 gbits = third + 709921077u;
  F4 g;
  std::memcpy(&g, &gbits, sizeof g);
  const D4 x = __builtin_convertvector(t, D4);
  D4 y = __builtin_convertvector(g, D4);
  for (int i = 0; i < 2; ++i) {
    const D4 y3 = y * y * y;
    y = y * (y3 + 2.0 * x) / (2.0 * y3 + x);
  }
  return __builtin_convertvector(y, F4);
}

[[gnu::always_inline]] inline void cube_root8(const F8& t, F8& r) {
  F4 lo, hi;
  std::memcpy(&lo, &t, sizeof lo);
  std::memcpy(&hi, reinterpret_cast<const char*>(&t) + sizeof lo, sizeof hi);
  lo = cube_root4(lo);
  hi = cube_root4(hi);
  std::memcpy(&r, &lo, sizeof lo);
  std::memcpy(reinterpret_cast<char*>(&r) + sizeof lo, &hi, sizeof hi);
}

// `evaluate` on eight slots, operation for operation.
[[gnu::always_inline]] inline void evaluate_body(Block& b, const std::array<float, 3>& gain) {
  F8 x[3], dx[3];
  for (int i = 0; i < 3; ++i) {
    const float g = gain[static_cast<std::size_t>(i)];
    F8 v;
    load(v, b.v[i]);
    const F8 raw = v + 4.0f * g * v * (1.0f - v);
    x[i] = raw < 0.0f ? F8{} : (1.0f < raw ? F8{} + 1.0f : raw);
    const F8 d = 1.0f + 4.0f * g * (1.0f - 2.0f * v);
    dx[i] = (raw > 1.0f) | (raw < 0.0f) ? F8{} : d;
  }
  const F8 a = x[0], bb = x[1], y = x[2];
  F8 t[3], dt[3][3];
  for (int ch = 0; ch < 3; ++ch) {
    F8 q[8];
    for (int i = 0; i < 8; ++i) load(q[i], b.q[ch][i]);
    corner_blend(q, a, bb, y, t[ch], dt[ch]);
  }
  F8 f[3], df[3];
  for (int ch = 0; ch < 3; ++ch) {
    const I8 cube = t[ch] > kLabEpsilon;
    F8 root;
    cube_root8(t[ch], root);
    const F8 droot = root / (3.0f * t[ch]);
    const F8 lin = (kLabKappa * t[ch] + 16.0f) / 116.0f;
    f[ch] = cube ? root : lin;
    df[ch] = cube ? droot : F8{} + kLabKappa / 116.0f;
  }
  store(b.lab[0], 116.0f * f[1] - 16.0f);
  store(b.lab[1], 500.0f * (f[0] - f[1]));
  store(b.lab[2], 200.0f * (f[1] - f[2]));
  for (int j = 0; j < 3; ++j) {
    const F8 gx = df[0] * dt[0][j] * dx[j], gy = df[1] * dt[1][j] * dx[j], gz = df[2] * dt[2][j] * dx[j];
    store(b.jac[0][j], 116.0f * gy);
    store(b.jac[1][j], 500.0f * (gx - gy));
    store(b.jac[2][j], 200.0f * (gy - gz));
  }
}

void evaluate_portable(Block& b, const std::array<float, 3>& gain) { evaluate_body(b, gain); }

#if defined(__x86_64__)
[[gnu::target("avx2")]] void evaluate_avx2(Block& b, const std::array<float, 3>& gain) { evaluate_body(b, gain); }
bool has_avx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
#else
void evaluate_avx2(Block& b, const std::array<float, 3>& gain) { evaluate_body(b, gain); }
bool has_avx2() { return false; }
#endif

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
