#pragma once
// Small dense linear algebra of the primitive-shape fitters: a damped least-squares driver, Gaussian
// elimination, forward substitution and the 5x5 generalised symmetric eigenvector.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

namespace scrivet_fit::primitives::solver {

using Matrix = std::vector<std::vector<double>>;

// IEEE 754 total order key of a double: comparing keys orders -0 before +0 and NaN at the ends.
inline std::int64_t total_key(double v) {
  std::int64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits < 0 ? (bits ^ INT64_MAX) : bits;
}

// The models' unknowns are at most five: their equations are kept in place, without allocating.
inline constexpr std::size_t kMaxUnknowns = 5;

struct NormalEquations {
  std::size_t size = 0;                                                // unknowns
  std::array<std::array<double, kMaxUnknowns>, kMaxUnknowns> jtwj{};  // J^T W J, full square
  double cost = 0.0;                                                   // sum of w r^2, no factor 1/2
  std::array<double, kMaxUnknowns> gradient{};                         // J^T W r
};

// What stops the driver right after a kept step, whose cost is then all it takes of the step's
// equations: the step lowered `previous` too little, it was the last iteration, or its cost is past a
// checkpoint the next iteration faces.
struct StepEnd {
  double previous = std::numeric_limits<double>::infinity();
  double checkpoint = std::numeric_limits<double>::infinity();
  bool last = false;
  bool ends(double cost) const {
    return last || cost > checkpoint || std::max(cost, 1e-12) * 1e-10 >= previous - cost;
  }
};

// What a primitive model hands the driver.
struct PrimitiveModel {
  std::function<void(std::vector<double>&)> constrain;
  std::function<std::optional<NormalEquations>(const std::vector<double>&)> evaluate;
  // Optional: evaluate for a trial step that is kept only if its cost is finite and at most
  // `bound`. It gives what evaluate gives for such a step and may give nothing for any other; for a
  // kept step that `end` ends, only the cost (and size) need be set.
  std::function<std::optional<NormalEquations>(const std::vector<double>&, double bound, const StepEnd& end)> trial =
      {};
  // Whether trial also stands for evaluate at a start the driver only runs within a bound: so it
  // may where no cost can be NaN (every weight finite and not negative), and it stops a start's sum
  // once it passes the bound.
  bool trial_starts = false;
};

// A list of n items for one call's passes, on the stack where n is at most N and on the heap past
// it; items are left unset either way (each pass writes them before it reads them), so a long
// outline's list is not zero-filled on every trial.
template <class T, std::size_t N>
class ScratchList {
  static_assert(std::is_trivially_default_constructible_v<T>);

 public:
  explicit ScratchList(std::size_t n) {
    if (n > N) heap_.reset(new T[n]);
  }
  T* data() { return heap_ ? heap_.get() : stack_.data(); }

 private:
  std::array<T, N> stack_;
  std::unique_ptr<T[]> heap_;
};

struct DriverResult {
  std::vector<double> parameters;
  double cost = 0.0;
};

std::optional<DriverResult> levenberg_marquardt(std::vector<double> params, std::size_t max_iterations,
                                                const PrimitiveModel& model);
// The same from a start that start_within(model, params, start_bound) admits, and nothing from one it
// does not: the start is evaluated once for both.
std::optional<DriverResult> levenberg_marquardt(std::vector<double> params, std::size_t max_iterations,
                                                const PrimitiveModel& model, double start_bound);

// A start still above `bound` after `iteration` iterations (and not stopped by then) is given up.
struct Checkpoint {
  std::size_t iteration = 0;
  double bound = 0.0;
};
// The same, with nothing from a start given up at one of the checkpoints (in order of iteration).
std::optional<DriverResult> levenberg_marquardt(std::vector<double> params, std::size_t max_iterations,
                                                const PrimitiveModel& model, double start_bound,
                                                std::span<const Checkpoint> checkpoints);

// Whether a start's cost (constrained as the driver would) is not above `bound`: the driver only
// lowers a cost, but from far off it seldom lowers it a hundredfold.
bool start_within(const PrimitiveModel& model, std::vector<double> start, double bound);

// Gaussian elimination with partial pivoting (last of equal magnitudes wins); consumes its inputs.
std::optional<std::vector<double>> solve(Matrix a, std::vector<double> b);

std::vector<double> forward_substitute(const Matrix& l, const std::vector<double>& b);

// x with M x = mu N x for the smallest mu, scaled so that x^T N x = 1. N must be positive definite.
std::optional<std::vector<double>> smallest_generalized_eigenvector(const Matrix& m, const Matrix& n);
// The same on fixed 5x5 arrays, without allocating.
using Vector5 = std::array<double, 5>;
using Matrix5 = std::array<Vector5, 5>;
std::optional<Vector5> smallest_generalized_eigenvector(const Matrix5& m, const Matrix5& n);

// The normal equations of at most five unknowns summed in place, one weighted residual row at a
// time. J^T W J's lower triangle adds the same terms as its upper one in the same order, so it is
// the same bits and is only copied at the end.
struct EquationSums {
  std::size_t size = 0;
  double upper[5][5] = {};
  double gradient[5] = {};
  double cost = 0.0;  // sum of w r^2

  explicit EquationSums(std::size_t n) : size(std::min(n, kMaxUnknowns)) {}
  void add(const double* row, double w, double r) { add_terms(size, row, w, r); }
  // The same where the count (`size`) is known where it is built, so that the loops unroll.
  template <std::size_t N>
  void add(const double* row, double w, double r) {
    add_terms(N, row, w, r);
  }
  __attribute__((always_inline)) void add_terms(std::size_t n, const double* row, double w, double r) {
    for (std::size_t a = 0; a < n; ++a) {
      upper[a][a] += row[a] * row[a] * w;
      for (std::size_t b = a + 1; b < n; ++b) upper[a][b] += row[a] * row[b] * w;
      gradient[a] += row[a] * w * r;
    }
    cost += w * r * r;
  }
  NormalEquations equations() const;
};

}  // namespace scrivet_fit::primitives::solver
