/*
 * Runs a damped least-squares descent over a model's callbacks and supplies small dense solvers
 * beside it. All the levenberg_marquardt overloads enter drive, which takes normal equations from
 * the model, has damped_step turn them into a step through solve_fixed, and keeps the step only if
 * the cost does not rise. The equations and the parameters must always describe the same point, so
 * drive replaces them together. The eigenvector path is separate: the vector overload copies into
 * fixed arrays, and the fixed one picks the AVX or the plain build.
 */
#include "tracer/scrivet-fit/solver.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "tracer/scrivet-core/cpu.hpp"
#include "tracer/scrivet-fit/multimodel.hpp"
#include "tracer/scrivet-fit/solver_kernels.hpp"

namespace scrivet_fit::primitives::solver {
// Mirrors the summed upper triangle into a full square; entries past `size` stay zero.
NormalEquations EquationSums::equations() const {
  NormalEquations eq;
  eq.size = size;
  for (std::size_t a = 0; a < size; ++a) {
    for (std::size_t b = a; b < size; ++b) eq.jtwj[a][b] = eq.jtwj[b][a] = upper[a][b];
    eq.gradient[a] = gradient[a];
  }
  eq.cost = cost;
  return eq;
}

// An infinite or NaN bound admits the start without evaluating it. `start` is a copy, so
// constraining it leaves the caller's values alone. A NaN cost is admitted, since it does not
// compare above the bound.
bool start_within(const PrimitiveModel& model, std::vector<double> start, double bound) {
  if (!(bound < std::numeric_limits<double>::infinity())) return true;
  model.constrain(start);
  const auto e = model.evaluate(start);
  return e && !(e->cost > bound);
}

namespace {

constexpr std::size_t kFixedSize = kMaxUnknowns;
constexpr double kNever = std::numeric_limits<double>::infinity();

// solve on a square system of at most kFixedSize unknowns in place, without allocating: the same
// operations in the same order, so the same step to the bit. Built for the models' counts (three to
// five), where the loops unroll, and for any other count.
template <std::size_t N>
bool solve_fixed(double (&a)[kFixedSize][kFixedSize], double (&b)[kFixedSize], std::size_t count,
                 double (&x)[kFixedSize]) {
  const std::size_t n = N ? N : count;
#pragma GCC unroll 5
  for (std::size_t j = 0; j < n; ++j) {
    std::size_t p = j;
#pragma GCC unroll 5
    // total_key ranks a NaN magnitude above infinity, so a NaN in the column becomes the pivot,
    // spreads through the elimination and ends in the finite test below as a failure.
    for (std::size_t r = j + 1; r < n; ++r) {
      if (total_key(std::fabs(a[r][j])) >= total_key(std::fabs(a[p][j]))) p = r;
    }
    const double mag = std::fabs(a[p][j]);
    if (mag < 1e-300) return false;
    for (std::size_t c = 0; c < n; ++c) std::swap(a[j][c], a[p][c]);
    std::swap(b[j], b[p]);
#pragma GCC unroll 5
    for (std::size_t k = j + 1; k < n; ++k) {
      const double m = a[k][j] / a[j][j];
      // More than a shortcut: 0 times an infinite entry of the pivot row would put NaN into a row
      // that needs no change.
      if (m == 0.0) continue;
#pragma GCC unroll 5
      for (std::size_t c = j; c < n; ++c) a[k][c] -= m * a[j][c];
      b[k] -= m * b[j];
    }
  }
  // Back substitution from the last row up, so each x[c] read is already set. On failure x is only
  // partly written and must not be used.
  for (std::size_t ii = n; ii-- > 0;) {
    double s = b[ii];
    for (std::size_t c = ii + 1; c < n; ++c) s -= a[ii][c] * x[c];
    x[ii] = s / a[ii][ii];
    if (!std::isfinite(x[ii])) return false;
  }
  return true;
}

// The damped step of the normal equations, or nothing where the system is singular.
bool damped_step(const NormalEquations& eq, double lambda, double (&step)[kFixedSize]) {
  const std::size_t n = eq.size;
  double a[kFixedSize][kFixedSize], b[kFixedSize];
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t c = 0; c < n; ++c) a[i][c] = eq.jtwj[i][c];
    const double d = a[i][i];
    // Damping scales with the diagonal: d = 4 and lambda = 0.001 give 4.004. The floor lets a zero
    // diagonal still gain 1e-15, far above the 1e-300 pivot limit.
    a[i][i] = d + std::max(std::fabs(d), 1e-12) * lambda;
    b[i] = -eq.gradient[i];
  }
  return n == 5   ? solve_fixed<5>(a, b, n, step)
         : n == 4 ? solve_fixed<4>(a, b, n, step)
         : n == 3 ? solve_fixed<3>(a, b, n, step)
                  : solve_fixed<0>(a, b, n, step);
}

// Gives nothing if the start fails or a checkpoint gives it up; otherwise the last kept parameters
// and their cost, whichever way the loop ends.
std::optional<DriverResult> drive(std::vector<double> params, std::size_t max_iterations, const PrimitiveModel& model,
                                  double start_bound, std::span<const Checkpoint> checkpoints) {
  model.constrain(params);
  const bool bounded = start_bound < std::numeric_limits<double>::infinity();
  // A trial gives what evaluate gives where the cost is within the bound, and nothing where it is
  // past it or not finite (+inf then, which evaluate's cost would be too).
  auto current = bounded && model.trial && model.trial_starts ? model.trial(params, start_bound, StepEnd{})
                                                               : model.evaluate(params);
  if (!current) return std::nullopt;
  // Still needed after the call above, because evaluate is not told the bound.
  if (bounded && current->cost > start_bound) return std::nullopt;
  double lambda = 0.001;
  std::size_t k = 0;
  double step[kFixedSize];
  std::vector<double> trial;
  std::size_t next_checkpoint = 0;
  while (k < max_iterations) {
    // A checkpoint at iteration 3 is tested when k is 3, before the fourth attempt. A run that has
    // already left the loop is not tested against it.
    for (; next_checkpoint < checkpoints.size() && checkpoints[next_checkpoint].iteration <= k; ++next_checkpoint)
      if (current->cost > checkpoints[next_checkpoint].bound) return std::nullopt;
    scrivet_fit::multimodel::check_deadline();
    const bool solved = damped_step(*current, lambda, step);
    // Singular and rejected attempts count too, so max_iterations limits attempts, not kept steps.
    ++k;
    if (!solved) {
      lambda *= 10.0;
      if (lambda > 1e12) break;
      continue;
    }
    trial.assign(params.begin(), params.end());
    // Parameters past the model's unknowns are carried over unchanged.
    for (std::size_t i = 0; i < trial.size() && i < current->size; ++i) trial[i] += step[i];
    model.constrain(trial);
    // A kept step's equations are only needed where the driver goes on from it.
    StepEnd end;
    end.previous = current->cost;
    end.last = k >= max_iterations;
    // k is already advanced, so these are the checkpoints the next pass will test; the smallest
    // bound decides. next_checkpoint stays put, as the loop head does the rejecting.
    for (std::size_t c = next_checkpoint; c < checkpoints.size() && checkpoints[c].iteration <= k; ++c)
      end.checkpoint = std::min(end.checkpoint, checkpoints[c].bound);
    auto next = model.trial ? model.trial(trial, current->cost, end) : model.evaluate(trial);
    // The cost is tested again because evaluate knows no bound and trial may still return a worse
    // step. An equal cost is kept, but then ends the run just below, its decrease being 0.
    if (next && std::isfinite(next->cost) && current->cost >= next->cost) {
      const double previous = current->cost;
      std::swap(params, trial);
      current = std::move(next);
      // Tests the decrease alone: at cost 100 the run stops once a step gains about 1e-8 or less.
      // The last iteration and checkpoints are left to the loop head, so a step kept with only its
      // cost set never reaches damped_step.
      if (StepEnd{previous, kNever, false}.ends(current->cost)) break;
      lambda = std::max(lambda / 3.0, 1e-15);
    } else {
      // From the initial 0.001, 25 rejections in a row take lambda past 1e12 and end the run.
      lambda *= 4.0;
      if (lambda > 1e12) break;
    }
  }
  return DriverResult{std::move(params), current->cost};
}

}  // namespace

// With an infinite bound the start goes through evaluate, never through trial.
std::optional<DriverResult> levenberg_marquardt(std::vector<double> params, std::size_t max_iterations,
                                                const PrimitiveModel& model) {
  return drive(std::move(params), max_iterations, model, std::numeric_limits<double>::infinity(), {});
}

std::optional<DriverResult> levenberg_marquardt(std::vector<double> params, std::size_t max_iterations,
                                                const PrimitiveModel& model, double start_bound) {
  return drive(std::move(params), max_iterations, model, start_bound, {});
}

std::optional<DriverResult> levenberg_marquardt(std::vector<double> params, std::size_t max_iterations,
                                                const PrimitiveModel& model, double start_bound,
                                                std::span<const Checkpoint> checkpoints) {
  return drive(std::move(params), max_iterations, model, start_bound, checkpoints);
}

// The size comes from b, so further rows of `a` are ignored and an empty b gives an empty
// solution. Nothing is returned for a pivot below 1e-300 or a result that is not finite.
std::optional<std::vector<double>> solve(Matrix a, std::vector<double> b) {
  const std::size_t n = b.size();
  if (a.size() < n) throw std::logic_error("solve: matrix has fewer rows than the right-hand side");
  for (std::size_t j = 0; j < n; ++j) {
    std::size_t p = j;
    for (std::size_t r = j + 1; r < n; ++r) {
      if (total_key(std::fabs(a[r].at(j))) >= total_key(std::fabs(a[p].at(j)))) p = r;
    }
    const double mag = std::fabs(a[p][j]);
    if (mag < 1e-300) return std::nullopt;
    std::swap(a[j], a[p]);
    std::swap(b[j], b[p]);
    for (std::size_t k = j + 1; k < n; ++k) {
      const double m = a[k][j] / a[j][j];
      if (m == 0.0) continue;
      // Rows may differ in length; only the columns both have are updated.
      const std::size_t end = std::min(a[k].size(), a[j].size());
      for (std::size_t c = j; c < end; ++c) a[k][c] -= m * a[j][c];
      b[k] -= m * b[j];
    }
  }
  std::vector<double> x(n, 0.0);
  for (std::size_t ii = n; ii-- > 0;) {
    double s = b[ii];
    for (std::size_t c = ii + 1; c < n; ++c) s -= a[ii].at(c) * x[c];
    x[ii] = s / a[ii][ii];
    if (!std::isfinite(x[ii])) return std::nullopt;
  }
  return x;
}

// Reads only the lower triangle of l: rows {2, 0} and {1, 4} with b = {6, 11} give 6 / 2 = 3, then
// (11 - 3) / 4 = 2. The diagonal is not tested, so a zero there yields an infinity or NaN.
std::vector<double> forward_substitute(const Matrix& l, const std::vector<double>& b) {
  std::vector<double> y(b.size(), 0.0);
  for (std::size_t i = 0; i < b.size(); ++i) {
    double s = b[i];
    for (std::size_t j = 0; j < i; ++j) s -= l.at(i).at(j) * y[j];
    y[i] = s / l.at(i).at(i);
  }
  return y;
}

namespace {

// Gives the always-inlined body an ordinary function, so that it can be chosen by address against
// eigenvector_avx.
std::optional<Vector5> eigenvector_plain(const Matrix5& m, const Matrix5& n) { return eigenvector_of(m, n); }

}  // namespace

std::optional<Vector5> smallest_generalized_eigenvector(const Matrix5& m, const Matrix5& n) {
  return (scrivet_core::cpu::has_avx() ? eigenvector_avx : eigenvector_plain)(m, n);
}

// Uses the leading 5x5 part of each matrix and throws if there are fewer than five rows. Nothing
// is returned when the factorisation of N meets a pivot that is zero or negative.
std::optional<std::vector<double>> smallest_generalized_eigenvector(const Matrix& m, const Matrix& n) {
  constexpr std::size_t N = 5;
  if (m.size() < N || n.size() < N) throw std::logic_error("eigenvector: 5x5 matrices expected");
  // Only N's lower triangle is read.
  Matrix5 a{}, b{};
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t j = 0; j <= i; ++j) b[i][j] = n[i].at(j);
  // M is copied whole, since the kernel solves with its full columns and evens out the two
  // triangles only afterwards.
  for (std::size_t r = 0; r < N; ++r)
    for (std::size_t c = 0; c < N; ++c) a[r][c] = m[r].at(c);
  const auto x = smallest_generalized_eigenvector(a, b);
  if (!x) return std::nullopt;
  return std::vector<double>(x->begin(), x->end());
}

}  // namespace scrivet_fit::primitives::solver
