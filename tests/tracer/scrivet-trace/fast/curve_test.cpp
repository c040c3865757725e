/*
 * Exercises the curve stage in the order its data takes: smooth runs of cubic pieces are merged
 * into fewer cubics, and cubics are then turned into line or cubic segments. Fitting one cubic to
 * samples between two fixed end tangents is tested on its own. Many cases use a tolerance far
 * larger than the shape, so that a limit other than the fitting error has to stop the merge.
 */
#include "tracer/scrivet-trace/fast/curve.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace scrivet_trace::fast::curve {
namespace {

using scrivet_cli::pathdata::Cubic;
using scrivet_cli::pathdata::Line;

// A cubic arc of a unit-radius circle from angle a to angle b.
CurvePiece arc_piece(double a, double b, bool joined) {
  // This handle length makes a cubic follow a circular arc closely; for a step of pi/4 it is about
  // 0.265. With b < a it turns negative, and the arc runs in the opposite sense.
  const double h = 4.0 / 3.0 * std::tan((b - a) / 4);
  const Point p0{std::cos(a), std::sin(a)}, p3{std::cos(b), std::sin(b)};
  return {{p0, {p0.x - h * p0.y, p0.y + h * p0.x}, {p3.x + h * p3.y, p3.y - h * p3.x}, p3}, joined};
}

TEST(FastCurve, EightQuarterPiPiecesOfACircleKeepAtLeastThreeCubics) {
  std::vector<CurvePiece> pieces;
  for (int k = 0; k < 8; ++k) pieces.push_back(arc_piece(k * std::numbers::pi / 4, (k + 1) * std::numbers::pi / 4, true));
  // The tolerance of 10 dwarfs the circle's diameter of 2, so the error alone would not prevent a
  // result of one or two cubics.
  const auto out = merge_smooth_runs(pieces, true, 10.0);
  EXPECT_GE(out.size(), 3u);
  EXPECT_LT(out.size(), 8u);
  // Contiguous and closing.
  for (std::size_t k = 1; k < out.size(); ++k) {
    EXPECT_NEAR(out[k].start.x, out[k - 1].end.x, 1e-12);
    EXPECT_NEAR(out[k].start.y, out[k - 1].end.y, 1e-12);
  }
}

TEST(FastCurve, MergeEdgeCases) {
  EXPECT_TRUE(merge_smooth_runs({}, false, 1.0).empty());
  // 30 straight joined pieces: at most 24 per cubic.
  std::vector<CurvePiece> line;
  for (int k = 0; k < 30; ++k)
    line.push_back({{{double(k), 0}, {k + 1.0 / 3, 0}, {k + 2.0 / 3, 0}, {k + 1.0, 0}}, k > 0});
  // With 24 pieces at most in a cubic, 30 pieces need at least two, however well a single line
  // would fit.
  EXPECT_GE(merge_smooth_runs(line, false, 1.0).size(), 2u);
  // A negative tolerance accepts no fit.
  EXPECT_EQ(merge_smooth_runs(line, false, -1.0).size(), 30u);
}

TEST(FastCurve, ClosedRingStartsAtItsCorner) {
  std::vector<CurvePiece> pieces;
  // Only piece 2 is not joined to the one before it. It begins at angle 2 * 0.3 = 0.6, so the
  // output has to start there and not at piece 0's angle of 0.
  for (int k = 0; k < 4; ++k) pieces.push_back(arc_piece(k * 0.3, (k + 1) * 0.3, k != 2));
  const auto out = merge_smooth_runs(pieces, true, 10.0);
  ASSERT_FALSE(out.empty());
  EXPECT_NEAR(out.front().start.x, std::cos(0.6), 1e-12);
}

TEST(FastCurve, OppositeSensesAreNotMerged) {
  std::vector<CurvePiece> pieces{arc_piece(0, 0.3, false), arc_piece(0.3, 0.6, true)};
  // Mirror the second half to turn the other way.
  CurvePiece b = arc_piece(0.6, 0.3, true);
  const Point shift{pieces[1].curve.end.x - b.curve.start.x, pieces[1].curve.end.y - b.curve.start.y};
  for (Point* p : {&b.curve.start, &b.curve.c1, &b.curve.c2, &b.curve.end}) {
    p->x += shift.x;
    p->y += shift.y;
  }
  pieces.push_back(b);
  EXPECT_GE(merge_smooth_runs(pieces, false, 10.0).size(), 2u);
}

TEST(FastCurve, StraightCubicBecomesALineWithinOnePercentOvershoot) {
  struct Case {
    double overshoot;
    bool line;
  };
  // The chord is 10 long, so 0.01 puts the control points at -0.1 and 10.1, and 0.02 puts them at
  // -0.2 and 10.2. All points lie on the x axis, so distance from the chord cannot decide the
  // case; only the overshoot along it can.
  for (const Case c : {Case{0.01, true}, Case{0.02, false}}) {
    const CubicBezier cubic{{0, 0}, {-10 * c.overshoot, 0}, {10 + 10 * c.overshoot, 0}, {10, 0}};
    const auto segs = cubics_to_segments(std::span(&cubic, 1), 0.5);
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_EQ(std::holds_alternative<Line>(segs[0]), c.line) << c.overshoot;
  }
}

TEST(FastCurve, CollinearLinesJoinButDoublingBackDoesNot) {
  const CubicBezier a{{0, 0}, {1, 0}, {2, 0}, {3, 0}}, b{{3, 0}, {4, 0}, {5, 0}, {6, 0}},
      back{{6, 0}, {5, 0}, {4, 0}, {3, 0}};
  const std::vector<CubicBezier> run{a, b};
  const auto joined = cubics_to_segments(run, 0.1);
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(std::get<Line>(joined[0]).end, (Point{6, 0}));
  const std::vector<CubicBezier> hairpin{a, b, back};
  // Joining the third piece as well would give one line from 0 to 3 and lose the stretch out to x
  // = 6.
  EXPECT_EQ(cubics_to_segments(hairpin, 0.1).size(), 2u);
}

TEST(FastCurve, FitCubicTangents) {
  // Without samples there is nothing to fit, and the result is empty.
  EXPECT_FALSE(fit_cubic_tangents({0, 0}, {1, 0}, {3, 0}, {-1, 0}, {}));
  const std::vector<Point> samples{{1, 0}, {2, 0}};
  // The end tangent points back into the curve, hence (-1, 0). Handles of length 1 at both ends
  // give x = 3t, which passes through the samples at t = 1/3 and t = 2/3 with no error.
  const auto fit = fit_cubic_tangents({0, 0}, {1, 0}, {3, 0}, {-1, 0}, samples);
  ASSERT_TRUE(fit);
  EXPECT_NEAR(fit->curve.c1.x, 1.0, 1e-9);
  EXPECT_NEAR(fit->curve.c2.x, 2.0, 1e-9);
  EXPECT_NEAR(fit->max_error, 0.0, 1e-9);
}

// The measure only decides whether the error pass runs: the curve is the plain fit's either way, and a
// measured error is the plain one's to the bit.
TEST(FastCurve, FitCubicTangentsMeasuresOnlyWhenAsked) {
  std::vector<Point> samples;
  for (int k = 1; k < 12; ++k) {
    const double a = k * std::numbers::pi / 24;
    // The shift of 0, 0.01 or 0.02 in x takes the samples off a smooth arc, so the plain fit keeps
    // an error above zero to compare with.
    samples.push_back({std::cos(a) + 0.01 * (k % 3), std::sin(a)});
  }
  const Point start{1, 0}, end{0, 1};
  const auto plain = fit_cubic_tangents(start, {0, 1}, end, {1, 0}, samples);
  ASSERT_TRUE(plain);
  ASSERT_GT(plain->max_error, 0.0);
  for (const bool keep : {true, false}) {
    CubicBezier seen{};
    const auto fit = fit_cubic_tangents(start, {0, 1}, end, {1, 0}, samples, [&](const CubicBezier& c) {
      seen = c;
      return keep;
    });
    ASSERT_TRUE(fit);
    for (const auto& c : {fit->curve, seen}) {
      EXPECT_EQ(c.c1, plain->curve.c1);
      EXPECT_EQ(c.c2, plain->curve.c2);
    }
    if (keep) {
      EXPECT_EQ(fit->max_error, plain->max_error);
    } else {
      // NaN marks an error that was not measured; it compares unequal even to itself, so it has to
      // be tested with isnan.
      EXPECT_TRUE(std::isnan(fit->max_error));
    }
  }
}

}  // namespace
}  // namespace scrivet_trace::fast::curve
