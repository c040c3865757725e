#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "tracer/scrivet-fit/geometry.hpp"

using namespace scrivet_fit;
using scrivet_cli::pathdata::Arc;
using scrivet_cli::pathdata::Cubic;
using scrivet_cli::pathdata::Line;

TEST(ArcCenter, DegenerateWhenEndEqualsStart) {
  auto ac = arc_center({3, 4}, 2, 1, 0.5, false, true, {3, 4});
  EXPECT_EQ(ac.center.x, 1.0);
  EXPECT_EQ(ac.center.y, 4.0);
  EXPECT_EQ(ac.sweep_angle, 0.0);
  EXPECT_EQ(ac.start_angle, 0.0);
  auto tiny = arc_center({0, 0}, 1e-13, 1, 0, false, true, {1, 0});
  EXPECT_EQ(tiny.sweep_angle, 0.0);
}

TEST(ArcCenter, ScalesRadiiOnlyAboveOne) {
  // Half chord 1: radius 0.5 must grow to 1; radius exactly 1 stays.
  auto up = arc_center({-1, 0}, 0.5, 0.5, 0, false, true, {1, 0});
  EXPECT_DOUBLE_EQ(up.rx, 1.0);
  EXPECT_NEAR(up.center.x, 0.0, 1e-12);
  auto same = arc_center({-1, 0}, 1, 1, 0, false, true, {1, 0});
  EXPECT_EQ(same.rx, 1.0);
  EXPECT_NEAR(std::fabs(same.sweep_angle), M_PI, 1e-12);
  EXPECT_GE(same.sweep_angle, 0.0);
}

TEST(PointAt, ClampsAndHitsEndsExactly) {
  Segment arc = Arc{5, 5, 0, false, true, {10, 0}};
  const Point s{0, 0};
  for (const Segment& seg : {Segment(Line{{3, 1}}), Segment(Cubic{{1, 2}, {2, 2}, {3, 1}}), arc}) {
    EXPECT_EQ(seg.point_at(s, -1.0), s);
    EXPECT_EQ(seg.point_at(s, 0.0), s);
    EXPECT_EQ(seg.point_at(s, 1.0), seg.end());
    EXPECT_EQ(seg.point_at(s, 7.0), seg.end());
  }
  auto mid = arc.point_at(s, 0.5);
  EXPECT_NEAR(mid.x, 5.0, 1e-9);
  EXPECT_NEAR(std::fabs(mid.y), 5.0, 1e-9);
}

TEST(Reversed, TwiceIsIdentityAndEmptyKeepsStart) {
  TracedPath p{{1, 1}, {Line{{2, 1}}, Cubic{{3, 0}, {4, 0}, {5, 1}}, Arc{2, 1, 0.3, true, false, {6, 4}}}, true};
  auto r = p.reversed();
  EXPECT_EQ(r.start, (Point{6, 4}));
  ASSERT_EQ(r.segments.size(), 3u);
  EXPECT_EQ(std::get<Arc>(r.segments[0]).sweep, true);
  EXPECT_EQ(std::get<Arc>(r.segments[0]).end, (Point{5, 1}));
  EXPECT_EQ(std::get<Cubic>(r.segments[1]).c1, (Point{4, 0}));
  EXPECT_EQ(r.segments[2].end(), (Point{1, 1}));
  EXPECT_EQ(r.reversed(), p);
  TracedPath e{{7, 8}, {}, false};
  EXPECT_EQ(e.reversed(), e);
}

TEST(SubpathCost, Table) {
  struct Case {
    std::vector<Segment> segs;
    double cost;
  } cases[] = {
      {{}, 2.0},
      {{Arc{3, 3, -0.0, false, true, {1, 1}}}, 7.0},
      {{Arc{3, 3, 0.0001, false, true, {1, 1}}}, 9.0},
      {{Line{{1, 0}}, Cubic{{1, 1}, {2, 2}, {3, 3}}}, 10.0},
  };
  for (const auto& c : cases) EXPECT_EQ(subpath_cost(TracedPath{{0, 0}, c.segs, false}), c.cost);
}

TEST(SamplePath, Counts) {
  // A line shorter than the spacing adds its end; a tiny cubic adds 4; a degenerate arc adds 2.
  auto a = curves::sample_path({0, 0}, {Line{{0.1, 0}}}, 1.0);
  EXPECT_EQ(a.size(), 2u);
  auto b = curves::sample_path({0, 0}, {Cubic{{0.01, 0}, {0.02, 0}, {0.03, 0}}}, 1.0);
  EXPECT_EQ(b.size(), 5u);
  EXPECT_EQ(b.back(), (Point{0.03, 0}));
  auto c = curves::sample_path({2, 2}, {Arc{1, 1, 0, false, true, {2, 2}}}, 0.25);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[1], (Point{2, 2}));  // centre (1, 2) + radius at angle 0
}

TEST(PathChi2, EmptyCases) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(curves::path_chi2({}, {}, {0, 0}, {}), inf);
  EXPECT_EQ(curves::path_chi2({}, {}, {0, 0}, {Line{{1, 0}}}), 0.0);
  // A sigma of 0 counts as 0.001; a missing sigma as 0.5.
  auto v = curves::path_chi2({{0.5, 0.001}, {0.5, 0.5}}, {0.0}, {0, 0}, {Line{{1, 0}}});
  EXPECT_NEAR(v, 1.0 + 1.0, 1e-9);
}

TEST(PathChi2, DistancesFromTheFirstNearestVertex) {
  // (5, 0) is 5 from vertices 0 and 3: the first one's edges give 5, though the last edge passes
  // closer; a point on a vertex is 0 from it; one beside an edge is its distance from the edge.
  const std::vector<Point> poly{{0, 0}, {0, 10}, {10, 10}, {10, 0}, {4, -10}};
  const auto d = curves::distances_to_polyline({{5, 0}, {0, 10}, {5, 12}}, poly);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0], 5.0);
  EXPECT_EQ(d[1], 0.0);
  EXPECT_EQ(d[2], 2.0);
  EXPECT_TRUE(curves::distances_to_polyline({}, poly).empty());
  EXPECT_EQ(curves::distances_to_polyline({{1, 1}}, {}).at(0), std::numeric_limits<double>::infinity());
}

TEST(PathChi2, AClosedPathFromAnySeamGivesEveryPointsNearestDistance) {
  // A ring of points read from point 0, jittered across a polygon through the clean ring, and the
  // polygon drawn from another point (a closed fit starts at its seam): the sum is the one over every
  // point's distance from the whole polyline.
  constexpr int kRing = 64;
  std::vector<Point> clean, pts;
  for (int k = 0; k < kRing; ++k) {
    const double a = 2 * M_PI * k / kRing, r = 20.0 + 0.3 * std::sin(2.7 * k);
    clean.push_back({20.0 * std::cos(a), 20.0 * std::sin(a)});
    pts.push_back({r * std::cos(a), r * std::sin(a)});
  }
  const std::vector<double> sig(kRing, 0.5);
  for (const int seam : {0, 1, 23, 40, 63}) {
    std::vector<scrivet_cli::pathdata::Segment> path;
    for (int k = 1; k <= kRing; ++k) path.push_back(Line{clean[(seam + k) % kRing]});
    const auto poly = curves::sample_path(clean[seam], path, 0.25);
    double brute = 0.0;
    for (const auto& p : pts) {
      double d = std::numeric_limits<double>::infinity();
      for (std::size_t v = 0; v + 1 < poly.size(); ++v) {
        const Point a = poly[v], e = poly[v + 1];
        const double dx = e.x - a.x, dy = e.y - a.y, len2 = dx * dx + dy * dy;
        const double t = len2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0, 1.0) : 0.0;
        d = std::min(d, std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy)));
      }
      brute += (d / 0.5) * (d / 0.5);
    }
    ASSERT_GT(brute, 1.0);
    EXPECT_NEAR(curves::path_chi2(pts, sig, clean[seam], path), brute, 1e-9 * brute) << "seam " << seam;
  }
}

TEST(PathChi2, StopsOnlyPastTheStop) {
  // Under a stop the sum comes back whole; past it a partial sum past it. A sigma that is no finite
  // number makes the sum none either, and then nothing stops it early.
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<Point> pts;
  std::vector<double> sig;
  for (int k = 0; k <= 40; ++k) pts.push_back({0.5 * k, 2.0 * std::sin(0.3 * k)}), sig.push_back(0.2 + 0.01 * k);
  const std::vector<scrivet_cli::pathdata::Segment> path{Cubic{{5, 4}, {10, -4}, {14, 1}}, Line{{20, 0}}};
  const double full = curves::path_chi2(pts, sig, {0, 0}, path);
  ASSERT_GT(full, 0.0);
  for (const double stop : {-1.0, 0.0, full / 4, full / 2, std::nextafter(full, 0.0), full, std::nextafter(full, inf),
                            2 * full, inf, nan}) {
    const double r = curves::path_chi2(pts, sig, {0, 0}, path, stop);
    if (full > stop && stop < inf) {
      EXPECT_GT(r, stop) << stop;
      EXPECT_LE(r, full) << stop;
    } else {
      EXPECT_EQ(r, full) << stop;
    }
  }
  for (const double bad : {nan, inf}) {
    auto s = sig;
    s.back() = bad;
    const double r = curves::path_chi2(pts, s, {0, 0}, path, 0.0), f = curves::path_chi2(pts, s, {0, 0}, path);
    EXPECT_TRUE(r == f || (std::isnan(r) && std::isnan(f))) << bad;
  }
}

TEST(CostOverrides, EffectiveValues) {
  EXPECT_EQ(effective_cubic_cost(), 6.0);
  EXPECT_EQ(effective_corner_angle(), 0.17453292519943295);
  {
    std::unique_lock lock(cost_override_lock());
    cubic_cost_override.store(4.0);
    corner_angle_override.store(20.0);
    EXPECT_EQ(effective_cubic_cost(), 4.0);
    EXPECT_NEAR(effective_corner_angle(), 0.3490658503988659, 1e-15);
    clear_cost_overrides();
  }
  EXPECT_EQ(effective_cubic_cost(), 6.0);
  run_flag() = true;
  clear_run_flag();
  EXPECT_FALSE(run_flag());
}
