#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

#include "tracer/scrivet-trace/gradient/lookahead.hpp"

using scrivet_trace::gradient::Lookahead;

namespace {

struct Trial {
  double x = 0, y = 0;
};

struct Walk {
  double x = 0, y = 0, best = 0, step = 1;
  int evals = 0;
};

// A compass search with doubled strides after a success, as the ramp centre searches walk, its
// trials clamped to a box (so that some are asked for again).
auto compass(int budget) {
  return [budget](Walk& st, auto&& get, auto&& stop, auto&& mark) {
    auto clamped = [](double x, double y) { return Trial{std::clamp(x, -2.0, 2.5), std::clamp(y, -3.0, 3.0)}; };
    static constexpr double kDirs[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    while (st.step > 0.01 && st.evals < budget && !stop()) {
      mark(st);
      bool improved = false;
      for (int k = 0; k < 4 && !improved; ++k) {
        const Trial t = clamped(st.x + st.step * kDirs[k][0], st.y + st.step * kDirs[k][1]);
        ++st.evals;
        const double v = get(t);
        if (!(st.best - 1e-12 > v)) continue;
        st.x = t.x, st.y = t.y, st.best = v, improved = true;
        for (double grow = 2; st.evals < budget; grow *= 2) {
          const Trial u = clamped(st.x + grow * st.step * kDirs[k][0], st.y + grow * st.step * kDirs[k][1]);
          ++st.evals;
          const double w = get(u);
          if (!(st.best - 1e-12 > w)) break;
          st.x = u.x, st.y = u.y, st.best = w;
        }
      }
      if (!improved) st.step /= 2;
    }
  };
}

}  // namespace

// Four trials a pass, and kept scores for trials asked for again, give the walk every score it would
// read one trial at a time: it ends in the same state, bit for bit, on fewer passes than reads.
TEST(GradientLookahead, WalksAsOneTrialAtATime) {
  const std::function<double(double, double)> cases[] = {
      [](double x, double y) { return (x - 3.3) * (x - 3.3) + 2 * (y + 1.7) * (y + 1.7); },
      [](double x, double y) { return std::sin(3 * x) * std::cos(2 * y) + 0.01 * (x * x + y * y); },
      [](double, double) { return 1.0; },
      [](double x, double y) { return x > 2 ? std::numeric_limits<double>::quiet_NaN() : -x - 0.5 * y; },
  };
  for (const auto& f : cases) {
    for (int budget : {7, 60, 300}) {
      Walk plain{0, 0, f(0, 0)};
      int reads = 0;
      compass(budget)(plain, [&](const Trial& t) { return ++reads, f(t.x, t.y); }, [] { return false; },
                      [](const Walk&) {});
      Walk ahead{0, 0, f(0, 0)};
      int passes = 0;
      Lookahead<Trial, Walk>::run(ahead, compass(budget), [&](const std::array<Trial, 4>& q, std::array<double, 4>& out) {
        ++passes;
        for (std::size_t k = 0; k < 4; ++k) out[k] = f(q[k].x, q[k].y);
      });
      EXPECT_EQ(std::bit_cast<std::uint64_t>(ahead.x), std::bit_cast<std::uint64_t>(plain.x));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(ahead.y), std::bit_cast<std::uint64_t>(plain.y));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(ahead.best), std::bit_cast<std::uint64_t>(plain.best));
      EXPECT_EQ(ahead.evals, plain.evals);
      EXPECT_EQ(ahead.step, plain.step);
      EXPECT_LE(passes, reads);
      if (reads >= 16) {
        EXPECT_LT(passes, reads);
      }
    }
  }
}
