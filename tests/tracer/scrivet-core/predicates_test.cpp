/*
 * Checks the segment intersection and orientation predicates at their touching and collinear
 * limits, and the rules SigmaPoints applies to its sigmas. Construction floors sigmas and rejects
 * lists of unequal length, while scaling works on the stored values without flooring them again.
 */
#include "tracer/scrivet-core/predicates.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace sc = scrivet_core;
using sc::Point;

TEST(SegmentsIntersect, Cases) {
  struct Case {
    Point p1, p2, p3, p4;
    bool want;
  } cases[] = {
      {{0, 0}, {2, 2}, {0, 2}, {2, 0}, true},     // crossing
      {{0, 0}, {1, 0}, {1, 0}, {2, 5}, true},     // shared endpoint
      {{0, 0}, {1, 0}, {2, 0}, {3, 0}, false},    // collinear, apart
      {{0, 0}, {1, 0}, {0.5, 0}, {3, 0}, true},   // collinear, overlapping
      {{0, 0}, {1, 0}, {0.5, 1}, {0.5, 0}, true}, // T touch
      {{0, 0}, {1, 0}, {0.5, 1}, {0.5, 0.1}, false},
      {{0, 0}, {1, 1}, {2, 2}, {3, 0}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sc::segments_intersect(c.p1, c.p2, c.p3, c.p4), c.want) << c.p3.x << "," << c.p3.y;
    // Swapping the two segments must not change the answer.
    EXPECT_EQ(sc::segments_intersect(c.p3, c.p4, c.p1, c.p2), c.want);
  }
}

TEST(Orient2d, NearlyCollinearSegmentsTouchOnlyWhenExact) {
  // p3 one ulp off the line through p1, p2 in y: no touch; exactly on it: touch.
  Point p1{0.1, 0.1}, p2{0.7, 0.7};
  Point on{0.3, 0.3};
  // The next double above 0.3 puts the point left of the direction from p1 to p2, so a correct
  // sign is positive even at this smallest step, where plain rounding could lose it.
  Point off{0.3, std::nextafter(0.3, 1.0)};
  EXPECT_TRUE(sc::segments_intersect(p1, p2, on, {5, -5}));
  EXPECT_EQ(sc::orient2d(p1, p2, on), 0.0);
  EXPECT_GT(sc::orient2d(p1, p2, off), 0.0);
}

TEST(SigmaPoints, FloorsSigmasAndChecksLengths) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  sc::SigmaPoints sp({{0, 0}, {1, 0}, {2, 0}, {3, 0}}, {0, 1e-9, nan, 0.5}, true);
  // The floor is 1e-6 and also replaces NaN: 0, 1e-9 and NaN all become 1e-6, while 0.5 stays.
  EXPECT_EQ(sp.sigmas, (std::vector<double>{1e-6, 1e-6, 1e-6, 0.5}));
  EXPECT_TRUE(sp.closed);
  try {
    sc::SigmaPoints bad({{0, 0}}, {}, false);
    // Reached only if the constructor accepts one point with no sigma.
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "sigma must be per-point");
  }
}

TEST(SigmaPoints, ScaledSigma) {
  sc::SigmaPoints sp({{0, 0}, {1, 2}}, {0.25, 2}, false);
  auto same = sp.with_scaled_sigma(1.0);
  EXPECT_EQ(same.points, sp.points);
  EXPECT_EQ(same.sigmas, sp.sigmas);
  EXPECT_EQ(same.closed, sp.closed);
  // A factor of 0 gives sigmas of exactly 0, below the constructor's floor, so code that divides
  // by a scaled sigma cannot rely on that floor.
  EXPECT_EQ(sp.with_scaled_sigma(0.0).sigmas, (std::vector<double>{0, 0}));
  EXPECT_EQ(sp.with_scaled_sigma(2.0).sigmas, (std::vector<double>{0.5, 4}));
  EXPECT_TRUE(std::isnan(sp.with_scaled_sigma(std::nan("")).sigmas[0]));
  // from_edge accepts this local type, so it depends on the three member names and not on one
  // particular edge type.
  struct Edge {
    std::vector<Point> points;
    std::vector<double> sigmas;
    bool closed;
  } edge{{{1, 1}, {2, 2}}, {0, 3}, true};
  auto from = sc::SigmaPoints::from_edge(edge);
  EXPECT_EQ(from.sigmas, (std::vector<double>{1e-6, 3}));
  EXPECT_TRUE(from.closed);
}
