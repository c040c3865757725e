#include "tracer/scrivet-cli/harmonize.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using scrivet_cli::Point;
using Lists = std::vector<std::vector<Point>>;

// Every point against every side of every list, with the nearest point found as the fitter finds it.
double directed_by_every_side(const Lists& P, const Lists& Q, double tau) {
  double worst = 0.0;
  for (const auto& list : P)
    for (Point p : list) {
      double best = std::numeric_limits<double>::infinity();
      for (const auto& q : Q) {
        if (q.size() < 2) continue;
        const Point c = scrivet_fit::harmonize::closest_point_on_ring(p, q);
        best = std::min(best, std::hypot(p.x - c.x, p.y - c.y));
      }
      worst = std::max(worst, best);
      if (worst > tau) return worst;
    }
  return worst;
}

// A wobbly closed outline about (cx, cy), sampled as sample_path samples a mark.
std::vector<Point> outline(std::mt19937& rng, double cx, double cy, double r, std::size_t n, double wobble) {
  std::uniform_real_distribution<double> jitter(-wobble, wobble);
  std::vector<Point> out;
  for (std::size_t i = 0; i < n; ++i) {
    const double a = 6.283185307179586 * static_cast<double>(i) / static_cast<double>(n);
    out.push_back({cx + (r + jitter(rng)) * std::cos(a), cy + (r + jitter(rng)) * std::sin(a)});
  }
  return out;
}

TEST(HarmonizeDirected, SameAsEverySideOfEveryList) {
  std::mt19937 rng(7);
  int cases = 0;
  for (double wobble : {0.0, 0.3, 2.0})
    for (double tau : {0.5, 1.5, 1e9})
      for (int seed = 0; seed < 6; ++seed) {
        // A mark with a hole, against the same drawn again a little off and with its own wobble; one
        // list of Q too short to count, and repeated points (zero-length sides).
        Lists P{outline(rng, 50, 50, 20, 120, wobble), outline(rng, 52, 48, 6, 40, wobble)};
        Lists Q{outline(rng, 50.4, 49.7, 20.5, 90, wobble), {{10, 10}}, outline(rng, 52, 48, 6.5, 30, wobble)};
        Q[2].insert(Q[2].begin() + 5, Q[2][5]);
        // The hole's list first: the outline's points then meet their nearest list second.
        if (seed % 3 == 0) std::swap(Q[0], Q[2]);
        if (seed % 2) std::swap(P, Q);
        const double want = directed_by_every_side(P, Q, tau);
        const double got = scrivet_cli::harmonize::directed(P, Q, tau);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want))
            << "wobble " << wobble << " tau " << tau << " seed " << seed << ": " << got << " vs " << want;
        ++cases;
      }
  EXPECT_EQ(cases, 54);
}

// Points about the centre of a many-sided polygon are nearly as far from every side: the nearest is
// told apart by the last bits of the distances alone.
TEST(HarmonizeDirected, NearTies) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> off(-1e-9, 1e-9);
  Lists Q{{}};
  for (int i = 0; i < 997; ++i) {
    const double a = 6.283185307179586 * i / 997.0;
    Q[0].push_back({100 + 10 * std::cos(a), 100 + 10 * std::sin(a)});
  }
  Lists P{{}};
  for (int i = 0; i < 200; ++i) P[0].push_back({100 + off(rng), 100 + off(rng)});
  const double want = directed_by_every_side(P, Q, 1e9);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(scrivet_cli::harmonize::directed(P, Q, 1e9)),
            std::bit_cast<std::uint64_t>(want));
}

TEST(HarmonizeDirected, EdgeCases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Lists square{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}};
  const std::vector<std::pair<Lists, Lists>> cases = {
      {{{{5, 5}}}, square},                                // inside, 5 from every side
      {{{{20, 5}, {5, 5}}}, square},                       // the far point first
      {{{{3, 4}}}, {{{0, 0}, {0, 0}}}},                    // a ring of one place
      {{{{1, 1}}}, {{{nan, nan}, {nan, nan}, {2, 2}}}},    // sides not a number
      {{{{1, 1}}}, {{{nan, 0}, {nan, 0}}}},                // no side measured: the first point
      {{}, square},                                        // nothing to measure
      {{{{1, 1}}}, {{{2, 2}}}},                            // no list long enough
      // The second point is past the largest from both lists, and nearer the second.
      {{{{0, 0}, {10.1, 0}}}, {{{-10, 1}, {10, 1}}, {{-10, -1}, {10.05, -1}}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [P, Q] = cases[i];
    const double want = directed_by_every_side(P, Q, 1e9);
    const double got = scrivet_cli::harmonize::directed(P, Q, 1e9);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want)) << "case " << i;
  }
}

}  // namespace
