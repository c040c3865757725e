#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <tuple>

#include "tracer/scrivet-core/predicates.hpp"
#include "tracer/scrivet-fit/candidates.hpp"
#include "tracer/scrivet-fit/decimate.hpp"
#include "tracer/scrivet-fit/merge.hpp"
#include "tracer/scrivet-fit/multimodel.hpp"
#include "tracer/scrivet-fit/polygon.hpp"
#include "tracer/scrivet-fit/primitives.hpp"
#include "tracer/scrivet-fit/roots.hpp"
#include "tracer/scrivet-fit/simple.hpp"
#include "tracer/scrivet-fit/solver.hpp"
#include "tracer/scrivet-fit/tangents.hpp"

using namespace scrivet_fit;
using scrivet_cli::pathdata::Arc;
using scrivet_cli::pathdata::Cubic;
using scrivet_cli::pathdata::Line;
namespace sv = scrivet_fit::primitives::solver;

namespace {
SigmaPoints pts_of(std::vector<Point> p, double sigma, bool closed) {
  std::vector<double> s(p.size(), sigma);
  return make_sigma_points(std::move(p), std::move(s), closed);
}
// n points round an axis-aligned ellipse, x wobbling by 0.05 at `turns` times the angle.
std::vector<Point> wobbly_ellipse(int n, Point c, double rx, double ry, double turns) {
  std::vector<Point> p;
  for (int k = 0; k < n; ++k) {
    const double t = 2.0 * std::numbers::pi * k / n;
    p.push_back({c.x + rx * std::cos(t) + 0.05 * std::sin(turns * t), c.y + ry * std::sin(t)});
  }
  return p;
}
std::vector<Point> circle_points(std::size_t n, double r, double cx, double cy, double noise, unsigned seed,
                                 bool repeat_first = false) {
  std::mt19937 rng(seed);
  // A normal distribution needs a positive deviation; noise 0 means exact points.
  std::normal_distribution<double> nd(0.0, noise > 0 ? noise : 1.0);
  std::vector<Point> p;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
    const double rr = r + (noise > 0 ? nd(rng) : 0.0);
    p.push_back({cx + rr * std::cos(t), cy + rr * std::sin(t)});
  }
  if (repeat_first) p.push_back(p[0]);
  return p;
}
// A scan's inputs for a list of points and its context over them (it points into them).
struct ScanInputs {
  tangents::PointTangents tg;
  multimodel::PrefixSums prefix;
  candidates::CircleMoments moments;
  std::vector<double> oa, ia, ol, il;
  multimodel::ScanContext c;
  ScanInputs(const SigmaPoints& sp, const FitParams& params)
      : tg(tangents::estimate_tangents(sp, params)),
        prefix(multimodel::PrefixSums::build(sp)),
        moments(candidates::CircleMoments::build(points_of(sp), sigmas_of(sp))) {
    for (const Point t : tg.outgoing) oa.push_back(std::atan2(t.y, t.x)), ol.push_back(std::hypot(t.x, t.y));
    for (const Point t : tg.incoming) ia.push_back(std::atan2(t.y, t.x)), il.push_back(std::hypot(t.x, t.y));
    c.moments = &moments, c.points = &points_of(sp), c.sigmas = &sigmas_of(sp), c.tangents = &tg, c.prefix = &prefix;
    c.outgoing_angle = &oa, c.incoming_angle = &ia, c.outgoing_length = &ol, c.incoming_length = &il;
    c.params = params;
    c.cubic_penalty = effective_cubic_cost() * params.weight;
    c.circle_penalty = 5.0 * params.weight;
    c.ellipse_penalty = 7.0 * params.weight;
    c.moderate = candidates::moderate_list(points_of(sp), sigmas_of(sp), prefix.arc, tg);
  }
  ScanInputs(const ScanInputs&) = delete;
  ScanInputs& operator=(const ScanInputs&) = delete;
};

// A wavy open list with a step every half period and noise of 0.3, for the scans handed a prior scan.
std::vector<Point> stepped_wave(int count, unsigned seed, int period) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> nd(0.0, 0.3);
  std::vector<Point> p;
  for (int k = 0; k < count; ++k)
    p.push_back({k * 0.5, 10.0 * std::sin(k * 0.05) + (k % period < period / 2 ? 0.0 : 4.0) + nd(rng)});
  return p;
}

multimodel::ScanTables scan_on(const multimodel::ScanContext& c, int threads) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  return multimodel::scan::scan_segments(c, multimodel::kNoSpanCap, threads > 1, static_cast<std::uint64_t>(threads));
}

// An empty cubic memo of n starts for the scan, its shapes at weight 1.
void give_memo(multimodel::ScanContext& c, multimodel::ScanCubics& memo, std::size_t n) {
  memo.by_start.assign(n, {});
  memo.shapes[0].assign(n, {});
  memo.shape_weight = 1.0;
  c.cubics = &memo;
  c.shapes = &memo.shapes[0];
}

void expect_same_tables(const multimodel::ScanTables& a, const multimodel::ScanTables& b) {
  EXPECT_EQ(a.cost, b.cost);
  EXPECT_EQ(a.back, b.back);
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(a.cubic, b.cubic);
  EXPECT_EQ(a.reach, b.reach);
}
}  // namespace

TEST(Candidates, LineCostIsAtLeastTwoWeightsAndHalfItsResidual) {
  // The scan passes over a span on its residual alone where a start's cost plus 2 weights plus half
  // the residual reaches the end's: a line's turn charges must never lower its cost below that sum.
  for (const bool closed : {false, true}) {
    const auto sp = pts_of(circle_points(60, 9.0, 3.0, -2.0, 0.4, 7), 0.5, closed);
    ScanInputs in(sp, FitParams{1, 1});
    for (const double w : {0.0, 0.3, 1.0, 4.0}) {
      for (std::size_t i = 0; i + 1 < 60; i += 3) {
        for (std::size_t j = i + 1; j < 60; j += 2) {
          const double V = multimodel::line_residual(in.prefix, i, j);
          const double least = 2.0 * w + V / 2.0;
          for (const double base : {0.0, 0.7, 123.456}) {
            EXPECT_GE(base + candidates::line_cost(points_of(sp), in.tg, i, j, V, w, closed, in.ol[i], in.il[j]),
                      base + least);
          }
        }
      }
    }
  }
}

TEST(PolygonFit, CollinearAndClosedSeam) {
  FitParams fp{1.0, 1.5};
  auto f = fit_polygon(pts_of({{0, 0}, {1, 0}, {2, 0}}, 0.5, false), fp);
  EXPECT_EQ(f.vertices, (std::vector<std::size_t>{0, 2}));
  EXPECT_DOUBLE_EQ(f.cost, 2.0 * 1.5);
  // A square whose corners tie in distance from the centroid: cut at the last corner.
  auto sq = fit_polygon(pts_of({{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}}, 0.1, true), fp);
  ASSERT_FALSE(sq.vertices.empty());
  EXPECT_EQ(sq.vertices.front(), 6u);
  EXPECT_EQ(sq.vertices.back(), 6u);
}

// polygon_costs_more gives what the full fit's cost gives, for costs across and at the fit's own
// (where the pruned programme must keep the least to the bit), open and closed, and with a weight
// below zero (where nothing may be pruned).
TEST(PolygonFit, CostsMoreAgreesWithTheFullFit) {
  std::vector<Point> wave;
  for (int k = 0; k < 60; ++k) wave.push_back({0.5 * k, 3.0 * std::sin(0.2 * k)});
  const std::vector<Point> ring = wobbly_ellipse(90, {5, 5}, 12, 7, 5);
  const std::vector<Point> square{{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}};
  const struct {
    const std::vector<Point>* points;
    bool closed;
    double weight;
  } cases[] = {{&wave, false, 1.5}, {&ring, true, 1.5}, {&ring, true, 0.0}, {&square, true, 2.0}, {&ring, true, -0.5}};
  const double inf = std::numeric_limits<double>::infinity();
  for (const auto& c : cases) {
    const auto sp = pts_of(*c.points, 0.1, c.closed);
    const FitParams fp{1.0, c.weight};
    const double full = fit_polygon(sp, fp).cost;
    std::vector<double> costs{full, std::nextafter(full, inf), std::nextafter(full, -inf), 0.0, -1.0, inf,
                              std::numeric_limits<double>::quiet_NaN()};
    for (int k = 0; k <= 40; ++k) costs.push_back(full * k / 20.0);
    for (const double cost : costs) EXPECT_EQ(polygon_costs_more(sp, fp, cost), cost < full) << cost << " " << full;
  }
}

TEST(SnapCorners, NinetyDegreeCornerMovesToIntersection) {
  // An L whose corner sample is cut off; the snapped corner is the lines' intersection (10, 0).
  std::vector<Point> p;
  for (int i = 0; i <= 9; ++i) p.push_back({double(i), 0});
  p.push_back({9.6, 0.4});
  for (int i = 1; i <= 10; ++i) p.push_back({10, double(i)});
  auto sp = pts_of(p, 0.25, false);
  PolygonFit poly{{0, 10, 20}, 0};
  auto v = snap_corners(sp, poly, 1.0);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_NEAR(v[1].x, 10.0, 1e-9);
  EXPECT_NEAR(v[1].y, 0.0, 1e-9);
  EXPECT_EQ(v[0], p[0]);
  // Parallel spans never move; fewer than three vertices come back unchanged.
  auto two = snap_corners(sp, PolygonFit{{0, 20}, 0}, 1.0);
  EXPECT_EQ(two, (std::vector<Point>{p[0], p[20]}));
}

TEST(SnapCorners, MaskedMovesTheCornersOfUnflaggedSidesAsUnmasked) {
  // A zigzag whose corner samples are pushed in: a corner between two unflagged sides moves as it does
  // without a mask, any other stays at its point.
  std::vector<Point> p;
  for (int s = 0; s < 5; ++s)
    for (int i = 0; i < 10; ++i) p.push_back({10.0 * s + i, s % 2 ? 10.0 - i : double(i)});
  p.push_back({50, 10});
  for (int s = 1; s < 5; ++s) p[10 * s].y += s % 2 ? -0.4 : 0.4;
  const auto sp = pts_of(p, 0.25, false);
  const PolygonFit poly{{0, 10, 20, 30, 40, 50}, 0};
  const auto plain = snap_corners(sp, poly, 1.0);
  ASSERT_NE(plain[1], p[10]);
  const std::vector<std::vector<std::uint8_t>> flags{
      {0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 1, 0, 1, 0}, {1, 1, 1, 1, 1}};
  for (const auto& f : flags) {
    const auto v = snap_corners_masked(sp, poly, 1.0, SnapMask{false, 5, 6, f});
    ASSERT_EQ(v.size(), 6u);
    for (std::size_t k = 0; k < 6; ++k) {
      const bool moves = k > 0 && k < 5 && !f[k - 1] && !f[k];
      EXPECT_EQ(v[k], moves ? plain[k] : p[poly.vertices[k]]) << k;
    }
  }
}

TEST(Helpers, RotateIndicesSideLinesWindows) {
  EXPECT_EQ(rotate_indices({0, 1, 4}, 3, 5), (std::vector<std::size_t>{3, 4, 2}));
  auto b33 = simple::window_boxes(std::vector<Point>(33, Point{1, 1}), 32, 2, 16);
  ASSERT_EQ(b33.size(), 2u);
  EXPECT_EQ(b33[1].first, 16u);
  EXPECT_EQ(b33[1].last, 32u);
  auto pieces = primitives::arc_pieces(3, {0, 0}, 1, 0, 2 * std::numbers::pi, {5, 5}, true);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_NEAR(pieces[0].end().x, std::cos(2 * std::numbers::pi / 3), 1e-12);
  EXPECT_EQ(pieces[2].end(), (Point{5, 5}));
}

// Sides gathered across the run's end, sides of few points, window counts, and empty rounded-rectangle
// pieces.
TEST(Helpers, SideWrapWindowsAndEmptyPieces) {
  std::vector<Point> p;
  for (int k = 0; k < 10; ++k) p.push_back({std::cos(k * 0.6) * 5, std::sin(k * 0.6) * 5 + 0.1 * k * k});
  std::vector<double> s(10);
  for (int k = 0; k < 10; ++k) s[k] = 0.5 + 0.1 * k;
  const auto sp = make_sigma_points(p, s, true);
  // Corner 7 to corner 2: points 7, 8, 9, 0, 1, 2, those farther than 1 from both corners fitted.
  std::vector<WeightedPoint> far;
  for (const int q : {7, 8, 9, 0, 1, 2})
    if (std::hypot(p[q].x - p[7].x, p[q].y - p[7].y) > 1 && std::hypot(p[q].x - p[2].x, p[q].y - p[2].y) > 1)
      far.push_back({p[q].x, p[q].y, 1 / (s[q] * s[q])});
  ASSERT_GE(far.size(), 3u);
  const auto wrap = side_lines({7, 2}, sp, 10);
  ASSERT_EQ(wrap.size(), 1u);
  ASSERT_TRUE(wrap[0] && fit_line_weighted(far));
  EXPECT_EQ(wrap[0]->point, fit_line_weighted(far)->point);
  // Fewer than three points farther than 1 from both corners: all gathered points, corners included.
  const std::vector<Point> q{{0, 0}, {0.5, 0}, {3, 0.2}, {3.5, 0}, {4, 0}};
  const auto few = side_lines({0, 4}, make_sigma_points(q, std::vector<double>(5, 1.0), false), 5);
  std::vector<WeightedPoint> every;
  for (const auto& v : q) every.push_back({v.x, v.y, 1});
  ASSERT_TRUE(few.at(0));
  EXPECT_EQ(few[0]->point, fit_line_weighted(every)->point);
  struct Boxes {
    std::size_t n, count, last_first, last_last;
  };
  for (const Boxes& b : {Boxes{33, 2, 16, 32}, Boxes{34, 3, 32, 33}}) {
    std::vector<Point> pts(b.n, Point{1, 1});
    pts[b.n - 1] = {std::nan(""), 7};
    const auto w = simple::window_boxes(pts, b.n - 1, (b.n - 1 + 15) / 16, 16);
    ASSERT_EQ(w.size(), b.count) << b.n;
    EXPECT_EQ(w.back().first, b.last_first);
    EXPECT_EQ(w.back().last, b.last_last);
    EXPECT_EQ(w.back().max, (Point{1, 7})) << "NaN x ignored";
  }
  using K = primitives::RectPiece::Kind;
  const std::vector<primitives::RectPiece> square{
      {K::Line, 0, 0, 2, 0}, {K::QuarterArc, 0, 0, 2, 0}, {K::Line, 2, 0, 2, 2}, {K::QuarterArc, 0, 0, 2, 2},
      {K::Line, 2, 2, 0, 2}, {K::QuarterArc, 0, 0, 0, 2}, {K::Line, 0, 2, 0, 0}, {K::QuarterArc, 0, 0, 0, 0}};
  EXPECT_EQ(primitives::nonempty_pieces(square).size(), 4u);
  const std::vector<primitives::RectPiece> point(8, primitives::RectPiece{K::Line, 1, 1, 1, 1});
  EXPECT_TRUE(primitives::nonempty_pieces(point).empty());
}

TEST(Tangents, StraightLineAndTurnPenalty) {
  std::vector<Point> p;
  for (int i = 0; i < 20; ++i) p.push_back({double(i), 2.0 * i});
  auto t = tangents::estimate_tangents(pts_of(p, 0.5, false), FitParams{1, 1});
  for (std::size_t i = 0; i < p.size(); ++i) {
    EXPECT_NEAR(t.outgoing[i].x, 1 / std::sqrt(5.0), 1e-9);
    EXPECT_NEAR(t.incoming[i].y, 2 / std::sqrt(5.0), 1e-9);
  }
  const double d5 = 5 * std::numbers::pi / 180;
  EXPECT_NEAR(tangents::turn_penalty({1, 0}, {std::cos(d5), std::sin(d5)}, 1.0), 0.25, 1e-9);
  EXPECT_EQ(tangents::turn_penalty({1, 0}, {0, 1}, 2.0), 2.0);
  EXPECT_EQ(tangents::turn_penalty({0, 0}, {0, 1}, 2.0), 0.0);
}

// The tangents of a whole list read its weights and step lengths once: each point's are the ones its
// own windows give, on open lists and on rings (whose windows wrap), straight or bent, smooth or rough.
TEST(Tangents, ListTangentsAreEachPointsOwn) {
  std::vector<Point> bent = circle_points(40, 6.0, 2.0, 1.0, 0.45, 3);
  for (std::size_t k = 25; k < 40; ++k) bent[k] = {bent[24].x + 0.7 * double(k - 24), bent[24].y};
  const std::vector<std::pair<std::vector<Point>, bool>> lists{
      {circle_points(60, 9.0, 3.0, -2.0, 0.4, 7), true}, {circle_points(60, 9.0, 3.0, -2.0, 0.4, 7), false},
      {bent, true}, {bent, false}, {circle_points(5, 2.0, 0.0, 0.0, 0.3, 2), true},
      {circle_points(3, 2.0, 0.0, 0.0, 0.0, 2), false}};
  std::size_t one_sided = 0;  // points without a two-sided tangent
  for (const auto& [p, closed] : lists) {
    const auto sp = pts_of(p, 0.3, closed);
    const FitParams params{0.5, 1};
    const auto t = tangents::estimate_tangents(sp, params);
    for (std::size_t i = 0; i < p.size(); ++i) {
      const auto two = tangents::two_sided_tangent(sp, i, 16, params);
      const auto a = tangents::one_sided_tangent(sp, i, tangents::Side::After, params.tolerance);
      const auto b = tangents::one_sided_tangent(sp, i, tangents::Side::Before, params.tolerance);
      const Point none{1.0, 0.0};
      one_sided += !two;
      EXPECT_EQ(t.outgoing[i], two ? *two : a ? *a : b ? *b : none) << p.size() << closed << i;
      EXPECT_EQ(t.incoming[i], two ? *two : b ? *b : a ? *a : none) << p.size() << closed << i;
    }
  }
  EXPECT_GT(one_sided, 20u);
}

TEST(Tangents, QuadraticFitBound) {
  // A bent window: a bound at or past its chi2 keeps the fit as it is, one below refuses it.
  std::vector<tangents::WindowRecord> recs;
  for (int k = -4; k <= 4; ++k) recs.push_back({double(k), 0.1 * k * k + (k % 2 ? 0.05 : -0.05), double(k), 4.0});
  const auto free = tangents::fit_quadratic(recs);
  ASSERT_TRUE(free);
  ASSERT_GT(free->chi2, 0.0);
  for (const double bound : {free->chi2, 2.0 * free->chi2, std::numeric_limits<double>::infinity()}) {
    const auto f = tangents::fit_quadratic(std::span<const tangents::WindowRecord>(recs), bound);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->chi2, free->chi2);
    EXPECT_EQ(f->tangent.x, free->tangent.x);
    EXPECT_EQ(f->tangent.y, free->tangent.y);
  }
  EXPECT_FALSE(tangents::fit_quadratic(std::span<const tangents::WindowRecord>(recs), free->chi2 * 0.999));
  EXPECT_FALSE(tangents::fit_quadratic(std::span<const tangents::WindowRecord>(recs), 0.0));
}

TEST(Candidates, ProjectSamplesPerLane) {
  // A straight cubic along x from 0 to 3: each lane finds its own foot, the ends clamp the parameter,
  // and a point-like cubic (no derivative) keeps its start parameter.
  const std::array<Point, 4> line{Point{0, 0}, Point{1, 0}, Point{2, 0}, Point{3, 0}};
  const auto d = candidates::project_samples(line, {Point{1.5, 2}, Point{5, 1}, Point{-1, -1}, Point{0.9, 0.5}},
                                             {0.4, 0.9, 0.1, 2.0});
  EXPECT_NEAR(d[0], 4.0, 1e-12);
  EXPECT_NEAR(d[1], 5.0, 1e-12);
  EXPECT_NEAR(d[2], 2.0, 1e-12);
  EXPECT_NEAR(d[3], 0.25, 1e-12);
  const std::array<Point, 4> dot{Point{1, 1}, Point{1, 1}, Point{1, 1}, Point{1, 1}};
  const auto e = candidates::project_samples(dot, {Point{1, 2}, Point{4, 5}, Point{1, 1}, Point{0, 1}},
                                             {0.5, -1.0, 0.0, 1.0});
  EXPECT_EQ(e, (std::array<double, 4>{1.0, 25.0, 0.0, 1.0}));
}

// One sample's projection worked out alone, as the fit states it: the cubic and its derivative in
// Bernstein form, three Gauss-Newton steps, each taken only where |B'(t)|^2 >= 1e-18.
double projected_alone(const std::array<Point, 4>& c, Point p, double t) {
  auto at = [&](double v, Point& b, Point& d) {
    const double u = 1.0 - v;
    const double b0 = u * u * u, b1 = 3.0 * u * u * v, b2 = 3.0 * u * v * v, b3 = v * v * v;
    b = {b0 * c[0].x + b1 * c[1].x + b2 * c[2].x + b3 * c[3].x, b0 * c[0].y + b1 * c[1].y + b2 * c[2].y + b3 * c[3].y};
    const double d0 = 3.0 * u * u, d1 = 6.0 * u * v, d2 = 3.0 * v * v;
    d = {d0 * (c[1].x - c[0].x) + d1 * (c[2].x - c[1].x) + d2 * (c[3].x - c[2].x),
         d0 * (c[1].y - c[0].y) + d1 * (c[2].y - c[1].y) + d2 * (c[3].y - c[2].y)};
  };
  t = t < 0.0 ? 0.0 : (1.0 < t ? 1.0 : t);
  Point b, d;
  for (int it = 0; it < 3; ++it) {
    at(t, b, d);
    const double ex = b.x - p.x, ey = b.y - p.y;
    const double dd = d.x * d.x + d.y * d.y;
    double step = t - (ex * d.x + ey * d.y) / dd;
    step = step < 0.0 ? 0.0 : (1.0 < step ? 1.0 : step);
    if (dd >= 1e-18) t = step;
  }
  at(t, b, d);
  const double ex = b.x - p.x, ey = b.y - p.y;
  return ex * ex + ey * ey;
}

TEST(Candidates, ProjectedLanesMatchOneSampleAlone) {
  // Whichever vector width the processor runs, each lane gives the bits of the sample alone.
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> at(-50.0, 50.0), param(-0.2, 1.2);
  for (int k = 0; k < 200; ++k) {
    std::array<Point, 4> c{}, p{};
    std::array<double, 4> u{};
    for (auto& q : c) q = {at(rng), at(rng)};
    if (k % 7 == 0) c[1] = c[0];  // a zero start derivative
    for (std::size_t r = 0; r < 4; ++r) {
      p[r] = {at(rng), at(rng)};
      u[r] = param(rng);
    }
    const auto d = candidates::project_samples(c, p, u);
    for (std::size_t r = 0; r < 4; ++r) EXPECT_EQ(d[r], projected_alone(c, p[r], u[r])) << k << " " << r;
  }
}

TEST(Candidates, PlacedSamplesMeasureAsTheSpanDoes) {
  // Samples placed once measure every cubic as cubic_error does, sampled or not: unsampled, every
  // interior point in order; a span without interior points measures 0.
  std::vector<Point> pts;
  std::vector<double> s;
  for (int i = 0; i <= 60; ++i) {
    pts.push_back({static_cast<double>(i), 4.0 * std::sin(i * 0.3)});
    s.push_back(i % 3 == 0 ? 0.0 : 0.2 + 0.01 * i);  // zero sigmas floored at 1e-6
  }
  const auto arc = tangents::arc_lengths(pts);
  for (const auto& [i, j] : {std::pair<std::size_t, std::size_t>{4, 5}, {0, 2}, {2, 9}, {0, 33}, {5, 60}}) {
    const std::array<Point, 4> cub{pts[i], add(pts[i], Point{3.0, 2.0}), sub(pts[j], Point{3.0, -1.0}), pts[j]};
    for (const bool sampled : {false, true}) {
      const auto smp = candidates::SpanSamples::of(pts, s, arc, i, j, sampled);
      EXPECT_EQ(candidates::cubic_error(smp, cub), candidates::cubic_error(pts, s, arc, i, j, cub, sampled));
    }
    double alone = 0.0;
    for (std::size_t q = i + 1; q < j; ++q) {
      const double sg = std::max(s[q], 1e-6);
      alone += projected_alone(cub, pts[q], (arc[q] - arc[i]) / (arc[j] - arc[i])) * 1.0 / (sg * sg);
    }
    EXPECT_EQ(candidates::cubic_error(candidates::SpanSamples::of(pts, s, arc, i, j, false), cub), alone) << i;
  }
}

TEST(Candidates, BoundedCubicIsExactUnderItsBoundAndALowerBoundAbove) {
  // A noisy quarter circle and a zigzag, spans of several lengths, bounds below, near and above the
  // exact error: under the bound the same candidate, else a partial one whose error is the bound,
  // from which a fit with no bound carries on to the same candidate.
  // The exact error (summed eight samples at a time where it can) is the bits of its cubic's sampled
  // error summed four at a time.
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0.0, 0.2);
  std::vector<Point> arc_pts, zig;
  for (int i = 0; i <= 80; ++i) {
    const double t = i * (std::numbers::pi / 2) / 80;
    arc_pts.push_back({30 * std::cos(t) + noise(rng), 30 * std::sin(t) + noise(rng)});
    zig.push_back({static_cast<double>(i), (i / 5) % 2 ? 3.0 : -3.0});
  }
  for (const auto* pts : {&arc_pts, &zig}) {
    const std::vector<double> s(pts->size(), 0.4);
    const auto arc = tangents::arc_lengths(*pts);
    const auto tg = tangents::estimate_tangents(make_sigma_points(*pts, s, false), FitParams{1, 1});
    // A list found moderate once spares each span its own check, with the same answers.
    ASSERT_TRUE(candidates::moderate_list(*pts, s, arc, tg));
    for (const auto& [i, j] : {std::pair<std::size_t, std::size_t>{0, 5}, {3, 40}, {10, 80}, {0, 80}}) {
      const Point t0 = tg.outgoing.at(i), t1 = tg.incoming.at(j);
      const double a0 = std::atan2(t0.y, t0.x), a1 = std::atan2(t1.y, t1.x);
      candidates::SpanIntegrals in;  // only shapes the handle pairs, the same for both
      const auto exact = candidates::cubic_candidate(*pts, s, arc, i, j, t0, t1, a0, a1, in, true);
      ASSERT_TRUE(exact.found);
      const Point P0 = (*pts)[i], P3 = (*pts)[j], d = sub(P3, P0);
      const double L = std::sqrt(d.x * d.x + d.y * d.y);
      const std::array<Point, 4> cub{P0, add(P0, scale(t0, exact.d0 * L)), sub(P3, scale(t1, exact.d1 * L)), P3};
      EXPECT_EQ(exact.error, candidates::cubic_error(*pts, s, arc, i, j, cub, true)) << i << ".." << j;
      // Bounds in rising order: each carried on from where the last partial one stopped.
      candidates::CubicProgress left;
      bool resumable = false;
      for (const double f : {0.0001, 0.5, 1.0, 1.0000001, 4.0}) {
        const double bound = exact.error * f + 1e-9;
        const auto b = candidates::cubic_candidate_bounded(*pts, s, arc, i, j, t0, t1, a0, a1, in, bound);
        ASSERT_TRUE(b.found);
        const auto m = candidates::cubic_candidate_bounded(*pts, s, arc, i, j, t0, t1, a0, a1, in, bound, true);
        EXPECT_EQ(std::make_tuple(m.found, m.partial, m.error, m.d0, m.d1),
                  std::make_tuple(b.found, b.partial, b.error, b.d0, b.d1));
        const candidates::CubicProgress from = left;
        const auto r = candidates::cubic_candidate_resumed(*pts, s, arc, i, j, t0, t1, a0, a1, in, bound, true,
                                                           resumable ? &from : nullptr, &left);
        EXPECT_EQ(std::make_tuple(r.found, r.partial, r.error, r.d0, r.d1),
                  std::make_tuple(b.found, b.partial, b.error, b.d0, b.d1));
        resumable = r.partial;
        if (r.partial) {
          // Carried on with no bound at all: the full candidate.
          const candidates::CubicProgress kept = left;
          const auto full = candidates::cubic_candidate_resumed(*pts, s, arc, i, j, t0, t1, a0, a1, in,
                                                              std::numeric_limits<double>::infinity(), true, &kept,
                                                              nullptr);
          EXPECT_EQ(std::make_tuple(full.found, full.partial, full.error, full.d0, full.d1),
                    std::make_tuple(exact.found, exact.partial, exact.error, exact.d0, exact.d1));
        }
        if (exact.error < bound) {
          EXPECT_FALSE(b.partial);
          EXPECT_EQ(b.error, exact.error);
          EXPECT_EQ(b.d0, exact.d0);
          EXPECT_EQ(b.d1, exact.d1);
        } else {
          EXPECT_TRUE(b.partial);
          EXPECT_EQ(b.error, bound);
          EXPECT_LE(b.error, exact.error);
        }
      }
    }
  }
}

TEST(Candidates, ModerateListRefusesWhatCouldOverflowASum) {
  const std::vector<Point> p{{0, 0}, {3, 1}, {6, 0}, {9, 2}};
  const std::vector<double> s(p.size(), 0.5);
  const auto arc = tangents::arc_lengths(p);
  const auto tg = tangents::estimate_tangents(make_sigma_points(p, s, false), FitParams{1, 1});
  EXPECT_TRUE(candidates::moderate_list(p, s, arc, tg));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // One value changed a case: a far point, a huge or NaN sigma, a huge tangent, arc lengths that fall
  // or are NaN, a list short of sigmas.
  for (int c = 0; c < 7; ++c) {
    SCOPED_TRACE(c);
    auto q = p;
    auto t = s;
    auto a = arc;
    auto g = tg;
    if (c == 0) q[2].y = 1e101;
    if (c == 1) t[1] = 1e51;
    if (c == 2) t[3] = nan;
    if (c == 3) g.outgoing[0] = {1e11, 0};
    if (c == 4) a[2] = a[1] - 1;
    if (c == 5) a[3] = nan;
    if (c == 6) t.pop_back();
    EXPECT_FALSE(candidates::moderate_list(q, t, a, g));
  }
}

TEST(Candidates, HandleSolutionsAndCubicEdges) {
  auto z = candidates::cubic_handle_solutions(0, 0, 0, 0);
  ASSERT_EQ(z.size(), 1u);
  EXPECT_EQ(z[0], std::make_pair(1.0 / 3.0, 1.0 / 3.0));
  std::vector<Point> p{{0, 0}, {5, 5}, {0, 1e-10}};
  std::vector<double> s(3, 0.5);
  auto arc = tangents::arc_lengths(p);
  EXPECT_FALSE(candidates::cubic_candidate(p, s, arc, 0, 2, {1, 0}, {1, 0}, {}, true).found);
  // Straight data along the chord: the (1/3, 1/3) pair, error 0.
  std::vector<Point> q{{0, 0}, {1, 0}, {2, 0}, {3, 0}};
  auto aq = tangents::arc_lengths(q);
  auto c = candidates::cubic_candidate(q, std::vector<double>(4, 0.5), aq, 0, 3, {1, 0}, {1, 0}, {}, true);
  ASSERT_TRUE(c.found);
  EXPECT_NEAR(c.d0, 1.0 / 3.0, 1e-12);
  EXPECT_NEAR(c.error, 0.0, 1e-12);
  // A leading coefficient below 1e-12 is still the quadratic's: its far root gives the pair (s1/s01, 0).
  const auto far = candidates::cubic_handle_solutions(-1.4299117081834827e-09, -2.0265949262630402e-08,
                                                      -0.030266843489111694, 2.4474241245326548e-08);
  EXPECT_EQ(far.size(), 2u);
  EXPECT_TRUE(far.size() == 2 && std::fabs(far[1].first - 0.934093) < 1e-6 && far[1].second == 0.0);
  // No interior point, the end tangent along the chord (its turn exactly 0 as an angle, not as the
  // rounded cross product): the first admissible pair (0, 1), error 0.
  const Point d{-11, 4};
  const std::vector<Point> e{{0, 0}, d};
  const double chord = std::atan2(d.y, d.x), len = std::hypot(d.x, d.y);
  const auto ce = candidates::cubic_candidate(e, {0.5, 0.5}, tangents::arc_lengths(e), 0, 1,
                                              {std::cos(chord - 0.2), std::sin(chord - 0.2)}, {d.x / len, d.y / len},
                                              {d.x * d.y / 2, d.x * d.x * d.y / 3, d.x * d.y * d.y / 3}, true);
  ASSERT_TRUE(ce.found);
  EXPECT_EQ(ce.d0, 0.0);
  EXPECT_NEAR(ce.d1, 1.0, 1e-12);
  EXPECT_EQ(ce.error, 0.0);
}

TEST(Candidates, HandleTurnsWithoutAngles) {
  // The turns from the chord come from cross and dot products with the tangents, of any length:
  // the pairs are those of the angles (to rounding). A tangent without a length keeps its angle's.
  std::vector<Point> p;
  for (int i = 0; i <= 40; ++i) {
    const double t = i * (std::numbers::pi / 2) / 40;
    p.push_back({20 * std::cos(t), 20 * std::sin(t)});
  }
  const std::vector<double> s(p.size(), 0.3);
  const auto arc = tangents::arc_lengths(p);
  const Point d = sub(p[40], p[0]);
  const double phid = std::atan2(d.y, d.x);
  for (const double len : {1.0, 0.25, 8.0}) {
    const Point t0{0.0, len}, t1{-len, 0.0};
    const auto c = candidates::cubic_candidate(p, s, arc, 0, 40, t0, t1, {}, false);
    ASSERT_TRUE(c.found) << len;
    bool among = false;
    for (const auto& [a, b] : candidates::cubic_handle_solutions(std::numbers::pi / 2 - phid, phid - std::numbers::pi, 0, 0))
      among = among || (std::fabs(a - c.d0) < 1e-9 && std::fabs(b - c.d1) < 1e-9);
    EXPECT_TRUE(among) << len;
  }
  const auto z = candidates::cubic_candidate(p, s, arc, 0, 40, {0, 0}, {-1, 0}, std::numbers::pi / 2, std::numbers::pi,
                                             {}, false);
  ASSERT_TRUE(z.found);
  EXPECT_TRUE(std::isfinite(z.error));
  EXPECT_FALSE(candidates::cubic_candidate(p, s, arc, 0, 40, {0, 0}, {-1, 0}, 0.0, std::numbers::pi, {}, false).found);
}

TEST(Candidates, CircleArcOnArcAndNotOnLine) {
  std::vector<Point> p;
  for (int i = 0; i <= 20; ++i) {
    const double t = i * (std::numbers::pi / 2) / 20;
    p.push_back({10 * std::cos(t), 10 * std::sin(t)});
  }
  std::vector<double> s(p.size(), 0.1);
  auto mom = candidates::CircleMoments::build(p, s);
  auto tg = tangents::estimate_tangents(make_sigma_points(p, s, false), FitParams{1, 1});
  auto a = candidates::circle_arc_candidate(p, mom, tg, 0, 20, 1.0, false);
  EXPECT_EQ(a.sweep, 1);
  EXPECT_NEAR(a.radius, 10.0, 1e-9);
  EXPECT_LT(a.chi2, 1e-9);
  EXPECT_FALSE(a.large_arc);
  // The tangents' lengths, where given, change no bit (an inner span charges both ends' turns).
  std::vector<double> out_len, in_len;
  for (const Point t : tg.outgoing) out_len.push_back(std::hypot(t.x, t.y));
  for (const Point t : tg.incoming) in_len.push_back(std::hypot(t.x, t.y));
  for (const auto& [i, j] : {std::pair<std::size_t, std::size_t>{0, 20}, {3, 17}}) {
    const auto x = candidates::circle_arc_candidate(p, mom, tg, i, j, 1.0, false);
    const auto y = candidates::circle_arc_candidate(p, mom, tg, i, j, 1.0, false, &out_len, &in_len);
    ASSERT_EQ(x.sweep, 1);
    EXPECT_EQ(x.cost, y.cost);
    EXPECT_EQ(x.radius, y.radius);
    EXPECT_EQ(x.start_tangent.x, y.start_tangent.x);
    EXPECT_EQ(x.end_tangent.y, y.end_tangent.y);
  }
  std::vector<Point> line{{0, 0}, {1, 0}, {2, 0}, {3, 0}};
  auto lm = candidates::CircleMoments::build(line, {});
  EXPECT_EQ(candidates::circle_arc_candidate(line, lm, tg, 0, 3, 1.0, false).sweep, 2);
  // Elliptical arcs only on span lengths 32, 48, ...
  auto e30 = candidates::ellipse_arc_candidate(p, s, tg, 0, 20, 1.0, false);
  EXPECT_EQ(e30.sweep, 2);
}

TEST(Candidates, CircleArcTurnBounds) {
  // Turns up to 120 degrees either way are arcs, longer ones are not: plainly so, and within a
  // millionth of a degree of the bound, where the turn's angle decides.
  const struct {
    double degrees;
    bool arc;
  } cases[] = {{30, true}, {90, true}, {119.9, true}, {119.9999, true}, {120.0001, false}, {120.1, false}, {150, false}};
  for (const auto& k : cases) {
    for (const double way : {1.0, -1.0}) {
      std::vector<Point> p;
      for (int i = 0; i <= 40; ++i) {
        const double t = way * k.degrees * std::numbers::pi / 180.0 * i / 40;
        p.push_back({10 * std::cos(t), 10 * std::sin(t)});
      }
      const std::vector<double> s(p.size(), 0.1);
      const auto mom = candidates::CircleMoments::build(p, s);
      const auto tg = tangents::estimate_tangents(make_sigma_points(p, s, false), FitParams{1, 1});
      const auto a = candidates::circle_arc_candidate(p, mom, tg, 0, 40, 1.0, false);
      EXPECT_EQ(a.sweep, k.arc ? (way > 0 ? 1 : 0) : 2) << k.degrees << " " << way;
      if (k.arc) {
        EXPECT_FALSE(a.large_arc);
      }
    }
  }
}

TEST(Roots, QuarticFactorsFromTheLargestResolventRoot) {
  // (x^2 + p1 x + q1)(x^2 + p2 x + q2) for resolvents with three real roots (close ones too) and
  // with one: the factors multiply back, and are those of the resolvent's largest root as
  // cubic_roots gives it, to the bit.
  const std::array<std::array<double, 4>, 5> factors{{{1.0, 2.0, -3.0, 0.5},
                                                      {-0.4, -1.0, 0.7, 2.5},
                                                      {2.0, 1.0, 2.0, 1.000001},
                                                      {0.0, -4.0, 0.0, -9.0},
                                                      {3.0, 5.0, -1.0, 0.25}}};
  for (const auto& [p1, q1, p2, q2] : factors) {
    const double b = p1 + p2, c = q1 + q2 + p1 * p2, d = p1 * q2 + p2 * q1, e = q1 * q2;
    const auto f = roots::factor_quartic(b, c, d, e);
    ASSERT_TRUE(f);
    const auto ys = roots::cubic_roots(-(b * b * e - 4.0 * c * e + d * d), b * d - 4.0 * e, -c, 1.0);
    ASSERT_FALSE(ys.empty());
    const double y = ys.back(), alpha = std::sqrt(std::max(b * b / 4.0 - c + y, 0.0));
    ASSERT_GT(alpha, 1e-12 * std::max(1.0, std::fabs(b)));
    const double diff = (d - b * y / 2.0) / alpha;
    EXPECT_EQ(f->first.p, b / 2.0 + alpha);
    EXPECT_EQ(f->second.p, b / 2.0 - alpha);
    EXPECT_EQ(f->first.q, (y - diff) / 2.0);
    EXPECT_EQ(f->second.q, (y + diff) / 2.0);
    const double tol = 1e-9 * (1.0 + std::fabs(b) + std::fabs(c) + std::fabs(d) + std::fabs(e));
    EXPECT_NEAR(f->first.p + f->second.p, b, tol);
    EXPECT_NEAR(f->first.q + f->second.q + f->first.p * f->second.p, c, tol);
    EXPECT_NEAR(f->first.p * f->second.q + f->second.p * f->first.q, d, tol);
    EXPECT_NEAR(f->first.q * f->second.q, e, tol);
  }
}

TEST(Solver, LinearSolveEdges) {
  EXPECT_FALSE(sv::solve({{0, 1}, {0, 2}}, {1, 1}));
  EXPECT_EQ(sv::solve({}, {})->size(), 0u);
  auto x = sv::solve({{2, 1}, {-2, 3}}, {3, 1});  // equal magnitudes: the later row is the pivot
  ASSERT_TRUE(x);
  EXPECT_NEAR((*x)[0], 1.0, 1e-12);
  EXPECT_NEAR((*x)[1], 1.0, 1e-12);
  auto y = sv::solve({{1, INFINITY}, {0, 1}}, {INFINITY, 1});  // zero multiplier leaves row 2 alone
  EXPECT_FALSE(y);                                             // back substitution meets inf - inf
}

TEST(Solver, GeneralisedEigenvector) {
  sv::Matrix I(5, std::vector<double>(5, 0.0)), M = I;
  for (int i = 0; i < 5; ++i) I[i][i] = 1.0;
  const double d[5] = {3, 1, 2, 1, 5};
  for (int i = 0; i < 5; ++i) M[i][i] = d[i];
  auto v = sv::smallest_generalized_eigenvector(M, I);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (std::vector<double>{0, 1, 0, 0, 0}));  // equal smallest values: the first
  auto N = I;
  N[0][0] = 0.0;
  EXPECT_FALSE(sv::smallest_generalized_eigenvector(M, N));
}

TEST(Solver, DriverAndCircleModel) {
  std::vector<Point> p{{2, 0}, {0, 2}, {-2, 0}, {0, -2}};
  std::vector<double> w(4, 1.0);
  auto eq = primitives::circle_normal_equations(p, w, {0, 0, 1});
  EXPECT_DOUBLE_EQ(eq.cost, 4.0);
  EXPECT_NEAR(eq.gradient[0], 0.0, 1e-12);
  EXPECT_NEAR(eq.gradient[2], -4.0, 1e-12);
  auto m = primitives::circle_model(p, w);
  auto r0 = sv::levenberg_marquardt({0, 0, -5}, 0, m);
  ASSERT_TRUE(r0);
  EXPECT_EQ(r0->parameters[2], 5.0);
  auto r = sv::levenberg_marquardt({0.1, -0.1, 1}, 100, m);
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->parameters[2], 2.0, 1e-6);
  EXPECT_LT(r->cost, 1e-10);
  // The circle fitter's refinement is that run.
  const auto refined = sv::refine_circle({0.1, -0.1, 1}, 100, p, w);
  ASSERT_TRUE(refined);
  EXPECT_EQ(refined->parameters, r->parameters);
  EXPECT_EQ(refined->cost, r->cost);
  // A start bound: the same fit from a start within it (its cost included), nothing past it.
  const double start_cost = m.evaluate({0.1, -0.1, 1})->cost;
  for (const double bound : {0.99 * start_cost, start_cost, double(INFINITY)}) {
    const auto b = sv::levenberg_marquardt({0.1, -0.1, 1}, 100, m, bound);
    ASSERT_EQ(b.has_value(), sv::start_within(m, {0.1, -0.1, 1}, bound));
    if (!b) continue;
    EXPECT_EQ(b->parameters, r->parameters);
    EXPECT_EQ(b->cost, r->cost);
  }
  EXPECT_FALSE(sv::levenberg_marquardt({0.1, -0.1, 1}, 100, m, 0.99 * start_cost));
  // A checkpoint gives a start up only if it is still above the checkpoint's bound by then, and one
  // past the iteration where the fit stops does nothing.
  const double at_two = sv::levenberg_marquardt({0.1, -0.1, 1}, 2, m)->cost;
  const auto checked = [&](std::size_t iteration, double bound) {
    const sv::Checkpoint c[] = {{1, start_cost}, {iteration, bound}};
    return sv::levenberg_marquardt({0.1, -0.1, 1}, 100, m, INFINITY, c);
  };
  for (const auto& c : {checked(2, at_two), checked(100, 0.0)}) {
    ASSERT_TRUE(c);
    EXPECT_EQ(c->parameters, r->parameters);
    EXPECT_EQ(c->cost, r->cost);
  }
  EXPECT_FALSE(checked(2, std::nextafter(at_two, 0.0)));
}

TEST(RoundRect, SignedDistanceTable) {
  struct C {
    double P[5];
    double x, y, d;
  } cases[] = {{{0, 0, 1, 0.5, 0}, 0, 0, -0.5}, {{0, 0, 1, 1, 0}, 3, 0, 2.0},
               {{0, 0, 1, 1, 0}, 2, 2, std::sqrt(2.0)}, {{0, 0, 1, 1, 1}, 2, 0, 1.0}};
  for (const auto& c : cases) EXPECT_NEAR(primitives::round_rect::signed_distance(c.P, c.x, c.y), c.d, 1e-12);
  // Within the straight sides (both offsets at most 0), on a corner and beside a side: exact.
  const C exact[] = {{{0, 0, 2, 1, 0}, 0.5, 0.25, -0.75}, {{0, 0, 2, 1, 0}, 2, -1, 0.0},
                     {{0, 0, 2, 1, 0.5}, -1, 0.25, -0.75}, {{0, 0, 2, 1, 0}, 3, 0.5, 1.0}};
  for (const auto& c : exact) EXPECT_EQ(primitives::round_rect::signed_distance(c.P, c.x, c.y), c.d);
  const double P[5] = {0, 0, 1, 1, 0};
  EXPECT_TRUE(std::isnan(primitives::round_rect::signed_distance(P, NAN, 0.0)));
  std::vector<double> p{0, 0, 2, 0.5, 0.8};
  primitives::round_rect::RoundRectContext ctx;
  primitives::round_rect::model(ctx).constrain(p);
  EXPECT_EQ(p[4], 0.5);
}

TEST(RoundRect, EquationsAreTheDistancesCentralDifferences) {
  // Points beside the sides, past the corners and inside, free radius and fixed: each term as
  // differencing signed_distance itself gives it, to the bit.
  namespace rr = primitives::round_rect;
  std::vector<Point> pts{{3.5, 0.25}, {-3.2, 1.9}, {2.9, -2.4}, {0.3, 2.05}, {-0.1, -0.2}, {4.0, 3.0}};
  std::vector<double> w{1.0, 4.0, 0.5, 2.0, 1.0, 3.0};
  // And a grid through every region, with points within a move of where an offset changes sign (at
  // either radius), on both sides and at the centre, and just past two moves (from where its sign is
  // taken without the moves).
  std::vector<double> xs{0.1, 1.0, 3.1, 3.6}, ys{-0.2, 0.5, 1.8, 2.5};
  for (const double d : {-8e-6, -4e-6, -2e-6, -1e-6, 0.0, 1e-6, 2e-6, 4e-6, 8e-6}) {
    for (const double e : {2.3, 2.6}) xs.insert(xs.end(), {0.1 + e + d, 0.1 - e + d});
    for (const double e : {1.3, 1.6}) ys.insert(ys.end(), {-0.2 + e + d, -0.2 - e + d});
  }
  for (const double x : xs)
    for (const double y : ys) pts.push_back({x, y}), w.push_back(1.5);
  for (const bool free : {true, false}) {
    rr::RoundRectContext ctx;
    ctx.free_count = free ? 5 : 4;
    ctx.fixed_radius = free ? std::nullopt : std::optional<double>(0.4);
    ctx.scale = 3.0;
    ctx.points = &pts;
    ctx.weights = &w;
    const std::vector<double> fp = free ? std::vector<double>{0.1, -0.2, 3.0, 2.0, 0.7} : std::vector<double>{0.1, -0.2, 3.0, 2.0};
    const auto eq = rr::normal_equations(ctx, fp);
    const std::size_t fc = ctx.free_count;
    const double h = ctx.scale * 1e-6;
    double P[5] = {fp[0], fp[1], fp[2], fp[3], free ? fp[4] : 0.4};
    // The entries past the free count stay zero.
    decltype(eq.jtwj) j{};
    decltype(eq.gradient) g{};
    double cost = 0.0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
      double row[5];
      for (std::size_t k = 0; k < fc; ++k) {
        double up[5], down[5];
        std::copy(P, P + 5, up);
        std::copy(P, P + 5, down);
        up[k] += h;
        down[k] -= h;
        row[k] = (rr::signed_distance(up, pts[i].x, pts[i].y) - rr::signed_distance(down, pts[i].x, pts[i].y)) / (2.0 * h);
      }
      const double r = rr::signed_distance(P, pts[i].x, pts[i].y);
      for (std::size_t a = 0; a < fc; ++a) {
        for (std::size_t b = 0; b < fc; ++b) j[a][b] += row[std::min(a, b)] * row[std::max(a, b)] * w[i];
        g[a] += row[a] * w[i] * r;
      }
      cost += w[i] * r * r;
    }
    EXPECT_EQ(eq.size, fc);
    EXPECT_EQ(eq.jtwj, j);
    EXPECT_EQ(eq.gradient, g);
    EXPECT_EQ(eq.cost, cost);
    // With the points' reach handed in, as the fit hands it: the same to the bit.
    ctx.reach = rr::reach_of(ctx);
    const auto given = rr::normal_equations(ctx, fp);
    EXPECT_EQ(given.jtwj, j);
    EXPECT_EQ(given.gradient, g);
    EXPECT_EQ(given.cost, cost);
  }
}

// A wobbly ellipse, the ellipse and rounded-rectangle models of it and a start near it (the models
// keep pointers to the points, so it stays where it is made).
struct EllipseModels {
  std::vector<Point> el = wobbly_ellipse(40, {10, 4}, 6, 3, 5.0);
  std::vector<double> w = std::vector<double>(el.size(), 4.0);
  primitives::round_rect::RoundRectContext ctx;
  sv::PrimitiveModel ellipse, rect;
  std::vector<double> start{10.2, 4.1, 5.0, 3.5, 0.3};
  EllipseModels() {
    ctx.scale = 3.0;
    ctx.points = &el;
    ctx.weights = &w;
    ellipse = primitives::ellipse::model(el, w);
    rect = primitives::round_rect::model(ctx);
  }
  EllipseModels(const EllipseModels&) = delete;
  EllipseModels& operator=(const EllipseModels&) = delete;
};

TEST(Solver, BoundedStartsOfTheShapeModels) {
  // From a start within the bound (at it exactly, too) the same fit as without one; nothing from
  // one just past it. A NaN weight keeps the start's cost to evaluate.
  EllipseModels f;
  const std::vector<double>& start = f.start;
  for (const auto* m : {&f.ellipse, &f.rect}) {
    EXPECT_TRUE(m->trial_starts);
    auto constrained = start;
    m->constrain(constrained);
    const double start_cost = m->evaluate(constrained)->cost;
    const auto free = sv::levenberg_marquardt(start, 50, *m);
    ASSERT_TRUE(free);
    EXPECT_FALSE(sv::levenberg_marquardt(start, 50, *m, std::nextafter(start_cost, 0.0)));
    for (const double bound : {start_cost, 2.0 * start_cost}) {
      const auto b = sv::levenberg_marquardt(start, 50, *m, bound);
      ASSERT_TRUE(b);
      EXPECT_EQ(b->parameters, free->parameters);
      EXPECT_EQ(b->cost, free->cost);
    }
  }
  auto nan_w = f.w;
  nan_w[3] = std::numeric_limits<double>::quiet_NaN();
  f.ctx.weights = &nan_w;
  EXPECT_FALSE(primitives::ellipse::model(f.el, nan_w).trial_starts);
  EXPECT_FALSE(primitives::round_rect::model(f.ctx).trial_starts);
}

TEST(Solver, StepsThatEndTheDriveNeedOnlyTheirCost) {
  // The shape models leave out the equations of a kept step after which the driver stops (too
  // little gain, the last iteration, past the next checkpoint): the same fits as from trials that
  // always work them out, whatever stops the drive.
  EllipseModels f;
  const std::vector<double>& start = f.start;
  for (const auto* m : {&f.ellipse, &f.rect}) {
    auto whole = *m;
    whole.trial = [m](const std::vector<double>& p, double bound, const sv::StepEnd&) {
      return m->trial(p, bound, sv::StepEnd{});
    };
    auto constrained = start;
    m->constrain(constrained);
    const double start_cost = m->evaluate(constrained)->cost;
    const double end_cost = sv::levenberg_marquardt(start, 100, *m)->cost;
    for (const std::size_t iterations : {1, 2, 3, 5, 8, 100}) {
      for (const double at : {0.0, 0.5, 1.0}) {
        const sv::Checkpoint checks[] = {{2, end_cost + at * (start_cost - end_cost)}, {4, end_cost}};
        const auto a = sv::levenberg_marquardt(start, iterations, *m, 2.0 * start_cost, checks);
        const auto b = sv::levenberg_marquardt(start, iterations, whole, 2.0 * start_cost, checks);
        ASSERT_EQ(a.has_value(), b.has_value());
        if (!a) continue;
        EXPECT_EQ(a->parameters, b->parameters);
        EXPECT_EQ(a->cost, b->cost);
      }
    }
  }
}

TEST(Ellipse, ProjectionAndPieces) {
  primitives::ellipse::Ellipse e{0, 0, 3, 2, 0};
  auto c = primitives::ellipse::project(e, 0, 0);
  EXPECT_EQ(c.distance, -3.0);
  primitives::ellipse::Ellipse circ{1, 1, 2, 2, 0};
  EXPECT_NEAR(primitives::ellipse::project(circ, 4, 5).distance, 3.0, 1e-12);
  const double h = 4.0 / 3.0 * std::tan(std::numbers::pi / 8);
  auto pcs = primitives::ellipse::cubic_pieces({0, 0, 1, 1, 0}, 0, std::numbers::pi / 2, h, {1, 0}, 0, 4);
  ASSERT_EQ(pcs.size(), 4u);
  auto c0 = std::get<Cubic>(pcs[0]);
  EXPECT_NEAR(c0.c1.x, 1, 1e-12);
  EXPECT_NEAR(c0.c1.y, h, 1e-12);
  EXPECT_NEAR(c0.end.y, 1, 1e-12);
  EXPECT_EQ(pcs[3].end(), (Point{1, 0}));
  EXPECT_TRUE(primitives::ellipse::cubic_pieces({0, 0, 1, 1, 0}, 0, 1, h, {1, 0}, 2, 2).empty());
}

TEST(Candidates, EllipseArcWithSigmasStoppingShort) {
  // Points past the end of the sigmas count as sigma 0.5, in the conic fit and in the residual alike:
  // the candidate is the same, to the bit, as with the list padded by 0.5.
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0.0, 0.05);
  std::vector<Point> p;
  for (int k = 0; k <= 40; ++k) {
    const double t = 0.04 * k;
    p.push_back({30 * std::cos(t) + noise(rng), 15 * std::sin(t) + noise(rng)});
  }
  std::vector<double> short_sig(30, 0.2), padded = short_sig;
  padded.resize(p.size(), 0.5);
  auto tg = tangents::estimate_tangents(make_sigma_points(p, padded, false), FitParams{1, 1});
  const auto a = candidates::ellipse_arc_candidate(p, short_sig, tg, 4, 36, 1.0, false);
  const auto b = candidates::ellipse_arc_candidate(p, padded, tg, 4, 36, 1.0, false);
  ASSERT_NE(a.sweep, 2);
  EXPECT_EQ(a.sweep, b.sweep);
  EXPECT_EQ(a.cost, b.cost);
  EXPECT_EQ(a.rx, b.rx);
  EXPECT_EQ(a.ry, b.ry);
  EXPECT_EQ(a.phi, b.phi);
  // No sigmas at all: every point at 0.5.
  const auto c = candidates::ellipse_arc_candidate(p, {}, tg, 4, 36, 1.0, false);
  const auto d = candidates::ellipse_arc_candidate(p, std::vector<double>(p.size(), 0.5), tg, 4, 36, 1.0, false);
  EXPECT_EQ(c.cost, d.cost);
  EXPECT_EQ(c.rx, d.rx);
}

TEST(Candidates, EllipseArcSweepLimitsEitherWay) {
  // 33 points on an ellipse: an arc is offered up to a sweep of 120 degrees and not past it, run
  // either way round, and a span that turns back on itself is refused. At 118 degrees the bounds on
  // the steps' turns settle the sweep; at 119.9 they straddle the limit and leave it to the angles.
  auto arc = [](double sweep_deg, double dir) {
    std::vector<Point> p;
    for (int k = 0; k <= 32; ++k) {
      const double t = dir * sweep_deg * std::numbers::pi / 180.0 * k / 32.0;
      p.push_back({40 * std::cos(t) + 5, 20 * std::sin(t) - 3});
    }
    return p;
  };
  for (const double dir : {1.0, -1.0}) {
    for (const auto& [sweep, offered] : std::vector<std::pair<double, bool>>{{60, true}, {118, true}, {119.9, true},
                                                                          {122, false}, {170, false}}) {
      const auto p = arc(sweep, dir);
      const std::vector<double> s(p.size(), 0.1);
      const auto tg = tangents::estimate_tangents(make_sigma_points(p, s, false), FitParams{1, 1});
      const auto e = candidates::ellipse_arc_candidate(p, s, tg, 0, 32, 1.0, false);
      EXPECT_EQ(e.sweep != 2, offered) << sweep << " degrees, direction " << dir;
      if (offered) {
        EXPECT_EQ(e.sweep, dir > 0 ? 1 : 0) << sweep;
      }
    }
  }
  auto back = arc(90, 1.0);
  std::reverse(back.begin() + 20, back.end());
  const std::vector<double> s(back.size(), 0.1);
  const auto tg = tangents::estimate_tangents(make_sigma_points(back, s, false), FitParams{1, 1});
  EXPECT_EQ(candidates::ellipse_arc_candidate(back, s, tg, 0, 32, 1.0, false).sweep, 2);
}

TEST(Candidates, ArcsThatTurnBackAreNone) {
  // A 90-degree arc of 48 steps with one point moved back along it: an elliptical arc nowhere (its
  // steps' terms go in blocks, so the step turning back lies before, on and past their edges) and a
  // circular arc nowhere the point is the end of a stride (every sixth).
  auto arc = [](std::size_t moved, double back) {
    std::vector<Point> p;
    for (std::size_t k = 0; k <= 48; ++k) {
      const double t = std::numbers::pi / 2.0 * (static_cast<double>(k) - (k == moved ? back : 0.0)) / 48.0;
      p.push_back({40 * std::cos(t) + 5, 20 * std::sin(t) - 3});
    }
    return p;
  };
  const std::vector<double> s(49, 0.1);
  for (const std::size_t moved : {0u, 2u, 15u, 16u, 17u, 31u, 32u, 33u, 47u}) {
    const auto p = arc(moved, 2.0);
    const auto tg = tangents::estimate_tangents(make_sigma_points(p, s, false), FitParams{1, 1});
    EXPECT_EQ(candidates::ellipse_arc_candidate(p, s, tg, 0, 48, 1.0, false).sweep, moved == 0 ? 1 : 2) << moved;
  }
  for (const std::size_t moved : {0u, 6u, 24u, 42u}) {
    std::vector<Point> p = arc(moved, 9.0);
    for (Point& q : p) q = {q.x * 0.5, q.y};  // a circle's quarter: (20 cos, 20 sin)
    const auto mom = candidates::CircleMoments::build(p, s);
    const auto tg = tangents::estimate_tangents(make_sigma_points(p, s, false), FitParams{1, 1});
    EXPECT_EQ(candidates::circle_arc_candidate(p, mom, tg, 0, 48, 1.0, false).sweep, moved == 0 ? 1 : 2) << moved;
  }
}

TEST(Candidates, EllipseArcSpansOfAnyLength) {
  // A 100-degree arc of a wide ellipse sampled densely is offered over any span length from 32 on
  // that is a multiple of 16, however long; and the scan takes it as the run's one piece.
  for (const std::size_t span : {256u, 272u, 512u}) {
    std::vector<Point> p;
    for (std::size_t k = 0; k <= span; ++k) {
      const double t = 100.0 * std::numbers::pi / 180.0 * static_cast<double>(k) / static_cast<double>(span);
      p.push_back({160 * std::cos(t), 90 * std::sin(t)});
    }
    const std::vector<double> s(p.size(), 0.1);
    const FitParams params{1, 1};
    const auto sp = make_sigma_points(p, s, false);
    const auto tg = tangents::estimate_tangents(sp, params);
    EXPECT_NE(candidates::ellipse_arc_candidate(p, s, tg, 0, span, 1.0, false).sweep, 2) << span;
    const auto seg = multimodel::segment(sp, tg, params, false, multimodel::kNoSpanCap);
    EXPECT_EQ(seg.breaks, (std::vector<std::uint64_t>{0, span})) << span;
  }
}

TEST(Primitives, EllipseRefinedFromTheAlgebraicFit) {
  // From the algebraic fit of points near an ellipse alone, the geometric fit is fit_ellipse's (the
  // best of its starts) to a part in a million; no fit of fewer than six points.
  const std::vector<Point> el = wobbly_ellipse(60, {-4, 9}, 18, 7, 3.0);
  const std::vector<double> es(el.size(), 0.5);
  const auto alg = primitives::ellipse::fit_ellipse_algebraic(el, es);
  ASSERT_TRUE(alg);
  const auto refined = primitives::ellipse::refine_ellipse(el, es, *alg);
  const auto full = primitives::ellipse::fit_ellipse(el, es);
  ASSERT_TRUE(refined && full);
  EXPECT_LE(refined->cost, alg->cost);
  EXPECT_NEAR(refined->cost, full->cost, 1e-6 * full->cost);
  EXPECT_NEAR(refined->major, full->major, 1e-6);
  EXPECT_NEAR(refined->minor, full->minor, 1e-6);
  EXPECT_FALSE(primitives::ellipse::refine_ellipse({el.begin(), el.begin() + 5}, es, *alg));
}

// fit_weighted with its sums as they are defined, each term in full and in the point order: what its
// fast paths must give to the bit.
std::optional<primitives::ellipse::EllipseFit> conic_fit_by_definition(const std::vector<Point>& p,
                                                                        const std::vector<double>& sig) {
  const std::size_t n = p.size();
  if (n < 6) return std::nullopt;
  std::vector<double> w(n), U(n), V(n);
  double W = 0.0, mx = 0.0, my = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double s = i < sig.size() ? std::max(sig[i], 0.001) : 0.0;
    w[i] = i < sig.size() ? 1.0 / (s * s) : 4.0;
    W += w[i];
    mx += w[i] * p[i].x;
    my += w[i] * p[i].y;
  }
  mx /= W;
  my /= W;
  if (!(W > 0.0)) return std::nullopt;
  double ss = 0.0;
  for (std::size_t i = 0; i < n; ++i)
    ss += w[i] * ((p[i].x - mx) * (p[i].x - mx) + (p[i].y - my) * (p[i].y - my));
  const double S = std::sqrt(ss / W);
  if (!(S > 1e-12)) return std::nullopt;
  double m[5] = {};
  for (std::size_t i = 0; i < n; ++i) {
    U[i] = (p[i].x - mx) / S;
    V[i] = (p[i].y - my) / S;
    const double terms[5] = {w[i] * U[i] * U[i], w[i] * U[i] * V[i], w[i] * V[i] * V[i], w[i] * U[i], w[i] * V[i]};
    for (int k = 0; k < 5; ++k) m[k] += terms[k];
  }
  for (double& v : m) v /= W;
  sv::Matrix5 M{}, N{};
  for (std::size_t i = 0; i < n; ++i) {
    const double u = U[i], v = V[i];
    const double z[5] = {u * u - m[0], u * v - m[1], v * v - m[2], u - m[3], v - m[4]};
    const double gu[5] = {2.0 * u, v, 0.0, 1.0, 0.0}, gv[5] = {0.0, u, 2.0 * v, 0.0, 1.0};
    for (int r = 0; r < 5; ++r)
      for (int c = 0; c < 5; ++c) {
        M[r][c] += (w[i] * z[r]) * z[c];
        N[r][c] += w[i] * (gu[r] * gu[c] + gv[r] * gv[c]);
      }
  }
  const auto a = sv::smallest_generalized_eigenvector(M, N);
  if (!a) return std::nullopt;
  const double A = (*a)[0], B = (*a)[1], C = (*a)[2], D = (*a)[3], E = (*a)[4];
  const double F = -(A * m[0] + B * m[1] + C * m[2] + D * m[3] + E * m[4]);
  if (!(B * B - 4.0 * A * C < 0.0)) return std::nullopt;
  const double den = 4.0 * A * C - B * B;
  const double uc = (B * E - 2.0 * C * D) / den, vc = (B * D - 2.0 * A * E) / den;
  const double Fc = (D * uc + E * vc) / 2.0 + F;
  if (Fc == 0.0) return std::nullopt;
  double th = 0.5 * std::atan2(B, A - C);
  const double c = std::cos(th), s = std::sin(th);
  const double a2 = -Fc / (A * c * c + B * c * s + C * s * s), b2 = -Fc / (A * s * s - B * c * s + C * c * c);
  if (!(a2 > 0.0) || !(b2 > 0.0)) return std::nullopt;
  const double ax = std::sqrt(a2), bx = std::sqrt(b2);
  if (ax < bx) th += std::numbers::pi / 2.0;
  while (th > std::numbers::pi / 2.0) th -= std::numbers::pi;
  while (th <= -std::numbers::pi / 2.0) th += std::numbers::pi;
  return primitives::ellipse::EllipseFit{mx + S * uc, my + S * vc, S * std::max(ax, bx), S * std::min(ax, bx), th};
}

TEST(Primitives, ConicFitIsItsSumsByDefinition) {
  // To the bit, with weights from sigmas, from sigmas that stop short, from an infinite sigma (weight
  // 0) and one under the floor, on arcs, a whole ellipse, points far off the origin and a line.
  auto arc = [](std::size_t n, double turn, double rx, double ry, Point c) {
    std::vector<Point> p;
    for (std::size_t k = 0; k < n; ++k) {
      const double t = turn * static_cast<double>(k) / static_cast<double>(n - 1);
      p.push_back({c.x + rx * std::cos(t) + 0.03 * std::sin(7.0 * t), c.y + ry * std::sin(t)});
    }
    return p;
  };
  std::vector<double> odd(40, 0.3);
  odd[3] = std::numeric_limits<double>::infinity();
  odd[9] = 0.0;
  odd[17] = -2.0;
  const std::vector<std::pair<std::vector<Point>, std::vector<double>>> cases = {
      {arc(40, 1.5, 30, 12, {3, -2}), std::vector<double>(40, 0.5)},
      {arc(129, 2.0, 200, 60, {1e5, 2e5}), std::vector<double>(50, 0.2)},
      {arc(40, 0.6, 300, 280, {0, 0}), odd},
      {wobbly_ellipse(90, {30, 20}, 25, 12, 7.0), {}},
      {arc(33, 3.0, 5, 5, {-7, 1}), std::vector<double>(33, 1e-5)},
      {arc(40, 1.0, 50, 0, {0, 0}), std::vector<double>(40, 0.5)},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const auto& [p, s] = cases[k];
    const auto fast = primitives::ellipse::fit_weighted(p, s);
    const auto plain = conic_fit_by_definition(p, s);
    ASSERT_EQ(fast.has_value(), plain.has_value()) << k;
    if (!fast) continue;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(fast->cx), std::bit_cast<std::uint64_t>(plain->cx)) << k;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(fast->cy), std::bit_cast<std::uint64_t>(plain->cy)) << k;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(fast->major), std::bit_cast<std::uint64_t>(plain->major)) << k;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(fast->minor), std::bit_cast<std::uint64_t>(plain->minor)) << k;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(fast->rotation), std::bit_cast<std::uint64_t>(plain->rotation)) << k;
  }
}

TEST(Primitives, ShapeFitsSkipStartsFarOff) {
  // A noisy ellipse and a square: with a bound their fits come out as without one (the ellipse's
  // circle starts, far off, are not run: the same fit to a part in a million); with a bound below
  // every start's cost there is no fit (a zigzag is no ellipse and no rectangle).
  const std::vector<Point> el = wobbly_ellipse(90, {30, 20}, 25, 12, 7.0);
  const std::vector<double> es(el.size(), 0.1);
  const double budget = static_cast<double>(el.size()) * 4.0;
  const auto free_fit = primitives::ellipse::fit_ellipse(el, es);
  const auto bound_fit = primitives::ellipse::fit_ellipse(el, es, 100.0 * budget);
  ASSERT_TRUE(free_fit && bound_fit);
  EXPECT_NEAR(free_fit->cost, bound_fit->cost, 1e-6 * free_fit->cost);
  EXPECT_NEAR(free_fit->major, bound_fit->major, 1e-6);
  EXPECT_NEAR(free_fit->minor, bound_fit->minor, 1e-6);
  EXPECT_FALSE(primitives::ellipse::fit_ellipse(el, es, 1e-9));
  std::vector<Point> sq;
  for (int i = 0; i < 20; ++i) sq.push_back({double(i), 0});
  for (int i = 0; i < 20; ++i) sq.push_back({20, double(i)});
  for (int i = 0; i < 20; ++i) sq.push_back({20.0 - i, 20});
  for (int i = 0; i < 20; ++i) sq.push_back({0, 20.0 - i});
  const std::vector<double> ss(sq.size(), 0.2);
  namespace rr = primitives::round_rect;
  for (const auto mode : {rr::RadiusMode::Free(), rr::RadiusMode::Fixed(0.0)}) {
    const auto a = rr::fit_round_rect(sq, ss, mode);
    const auto b = rr::fit_round_rect(sq, ss, mode, 100.0 * budget);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->cost, b->cost);
    EXPECT_EQ(a->width, b->width);
    // The square's start is its own outline (cost 0): only a bound under 0 is below it.
    EXPECT_TRUE(rr::fit_round_rect(sq, ss, mode, 0.0));
    EXPECT_FALSE(rr::fit_round_rect(sq, ss, mode, -1.0));
  }
  std::vector<Point> zig;
  for (int k = 0; k < 80; ++k) {
    const double t = 2.0 * std::numbers::pi * k / 80.0, r = k % 2 ? 10.0 : 30.0;
    zig.push_back({r * std::cos(t), r * std::sin(t)});
  }
  const std::vector<double> zs(zig.size(), 0.1);
  const double zb = 100.0 * static_cast<double>(zig.size()) * 4.0;
  EXPECT_FALSE(primitives::ellipse::fit_ellipse(zig, zs, zb));
  EXPECT_FALSE(rr::fit_round_rect(zig, zs, rr::RadiusMode::Free(), zb));
}

TEST(Primitives, AStartFarOffAtFirstStillRuns) {
  // A thin noisy ellipse whose every start is more than a hundred budgets off: run from them all the
  // ellipse ends well within its budget and beats the polygon.
  const std::vector<Point> pts = {
      {103.84934487718043, 87.845612319401837}, {102.17835900875968, 87.368729159082193},
      {102.65441774114844, 88.312672318816851}, {102.65811981079645, 85.897661309938357},
      {102.05140271349316, 84.699466978027942}, {99.230603678748352, 82.974351054695532},
      {97.644619391074258, 81.382019675649971}, {97.457170393042503, 78.547385214567782},
      {95.954468917858037, 76.103680945546174}, {95.685811930376872, 73.275277980438375},
      {95.800529303444705, 73.464168505137977}, {94.469526017140026, 71.719669254909505},
      {94.945705214456012, 69.929255174169271}, {97.014019717476387, 72.90681234968163},
      {95.567952997675548, 71.792243322017839}, {97.131570935221248, 72.579546468693636},
      {98.515684204261774, 74.594815538379549}, {99.218714960790294, 75.957774581792805},
      {101.18822905292339, 79.032914628996807}, {101.97929124714619, 80.232062157190938},
      {103.0391944083253, 84.161488949110137},  {105.12217314455795, 84.803782322836639},
      {105.29785522362336, 87.188702443744816}, {104.40727434933115, 88.320846611343143}};
  const std::vector<double> sig = {
      0.12983269139004217, 0.41352712608121989, 0.52804992322328859, 0.21093546474481595, 0.14060158741117557,
      0.46522677643758159, 0.52699794558340352, 0.28587063268913221, 0.22620736525397578, 0.20992533264441221,
      0.39683290043608549, 0.1911278672881751,  0.050304039626436509, 0.25908835901949046, 0.40543594520742093,
      0.24152798347694765, 0.28324563205011744, 0.25928587463459279, 0.11661130656589207, 0.34721280981207669,
      0.196520144845797,   0.21912793995174101, 0.27131731296454475, 0.31079664464334439};
  FitParams fp;
  fp.tolerance = 2.5;
  fp.weight = 5.0;
  const double budget = 24.0 * 2.5 * 2.5;
  const auto alg = primitives::ellipse::fit_ellipse_algebraic(pts, sig);
  ASSERT_TRUE(alg);
  EXPECT_GT(alg->cost, 100.0 * budget);
  const auto el = primitives::ellipse::fit_ellipse(pts, sig);
  ASSERT_TRUE(el);
  EXPECT_LT(el->cost, budget);
  const auto f = primitives::fit_primitive(pts, pts.size(), sig, sig.size(), true, fp);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, primitives::PrimitiveKind::Ellipse);
  EXPECT_NEAR(f->cost, 5.0 * 5.0 + el->cost / 2.0, 1e-9);
}

TEST(ArcRun, FullCircleAndQuarter) {
  auto p = circle_points(60, 10, 5, 5, 0.0, 1);
  std::vector<double> s(p.size(), 0.1);
  auto r = primitives::fit_arc_run(p, s, true);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->segments.size(), 3u);
  EXPECT_EQ(r->segments.back().end(), p[0]);
  EXPECT_TRUE(std::get<Arc>(r->segments[0]).sweep);
  std::vector<Point> q;
  for (int i = 0; i <= 10; ++i) q.push_back({10 * std::cos(i * 0.157079632679), 10 * std::sin(i * 0.157079632679)});
  auto rq = primitives::fit_arc_run(q, std::vector<double>(q.size(), 0.1), false);
  ASSERT_TRUE(rq);
  EXPECT_EQ(rq->segments.size(), 1u);
}

TEST(Primitives, CircleBeatsPolygonAndSquareIsRectangle) {
  auto p = circle_points(80, 20, 50, 50, 0.05, 2);
  std::vector<double> s(p.size(), 0.1);
  auto f = primitives::fit_primitive(p, p.size(), s, s.size(), true, FitParams{1.0, 1.0});
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, primitives::PrimitiveKind::Circle);
  EXPECT_NEAR(f->shape[0], 20.0, 0.1);
  std::vector<Point> sq;
  for (int i = 0; i < 20; ++i) sq.push_back({double(i), 0});
  for (int i = 0; i < 20; ++i) sq.push_back({20, double(i)});
  for (int i = 0; i < 20; ++i) sq.push_back({20.0 - i, 20});
  for (int i = 0; i < 20; ++i) sq.push_back({0, 20.0 - i});
  std::vector<double> ss(sq.size(), 0.2);
  auto g = primitives::fit_primitive(sq, sq.size(), ss, ss.size(), true, FitParams{1.0, 1.0});
  ASSERT_TRUE(g);
  EXPECT_EQ(g->kind, primitives::PrimitiveKind::RoundRect);
  EXPECT_EQ(g->parameter_weight, 4.0);
  EXPECT_EQ(g->segments.size(), 4u);
  EXPECT_EQ(g->segments.back().end(), sq[0]);
  EXPECT_FALSE(primitives::fit_primitive(sq, 3, ss, 3, true, FitParams{}));
}

TEST(Primitives, ShapesPassedOverLeaveTheAnswer) {
  // At one thread a shape that must cost more than one already offered is not fitted; with threads
  // a long outline fits all three side by side. Both give the same answer: for a circle and a
  // square, which pass over the costlier shapes, and an ellipse and a rounded square, which pass
  // over none.
  std::vector<Point> square, rounded;
  for (int side = 0; side < 4; ++side)
    for (int i = 0; i < 260; ++i) {
      const double t = i / 13.0;
      const Point corners[] = {{t, 0}, {20, t}, {20 - t, 20}, {0, 20 - t}};
      square.push_back(corners[side]);
    }
  // Sides of 12 between quarter circles of radius 4, a point every 0.05 or so.
  for (int side = 0; side < 4; ++side) {
    const double a = side * std::numbers::pi / 2;
    const Point u{std::cos(a), std::sin(a)}, v{-std::sin(a), std::cos(a)};
    const Point c{10 + 6 * (u.x + v.x), 10 + 6 * (u.y + v.y)};
    for (int i = 0; i < 240; ++i) rounded.push_back({c.x + 4 * u.x - v.x * (12 - i / 20.0), c.y + 4 * u.y - v.y * (12 - i / 20.0)});
    for (int i = 0; i < 20; ++i) {
      const double t = a + i * std::numbers::pi / 40;
      rounded.push_back({c.x + 4 * std::cos(t), c.y + 4 * std::sin(t)});
    }
  }
  const std::vector<Point> outlines[] = {circle_points(1040, 20, 50, 50, 0.01, 3), square,
                                         wobbly_ellipse(1040, {10, 4}, 30, 12, 7), rounded};
  for (const auto& p : outlines) {
    const std::vector<double> s(p.size(), 0.1);
    auto fit_at = [&](std::size_t threads) {
      const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
      return primitives::fit_primitive(p, p.size(), s, s.size(), true, FitParams{1.0, 2.0});
    };
    const auto one = fit_at(1), all = fit_at(4);
    ASSERT_EQ(one.has_value(), all.has_value());
    if (!one) continue;
    EXPECT_EQ(one->kind, all->kind);
    EXPECT_EQ(one->cost, all->cost);
    EXPECT_EQ(one->segments, all->segments);
  }
}

TEST(Primitives, PassedDeadlineEndsTheShapeSolve) {
  auto p = circle_points(80, 20, 50, 50, 0.05, 2);
  const std::vector<double> s(p.size(), 0.1);
  const auto plain = primitives::fit_primitive(p, p.size(), s, s.size(), true, FitParams{1.0, 1.0});
  ASSERT_TRUE(plain);
  const auto now = std::chrono::steady_clock::now();
  {
    const multimodel::FitDeadline passed(now - std::chrono::seconds(1));
    EXPECT_THROW(primitives::fit_primitive(p, p.size(), s, s.size(), true, FitParams{1.0, 1.0}),
                 multimodel::DeadlinePassed);
    // An absent deadline clears the passed one for its scope.
    const multimodel::FitDeadline none(std::nullopt);
    const auto again = primitives::fit_primitive(p, p.size(), s, s.size(), true, FitParams{1.0, 1.0});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->segments, plain->segments);
  }
}

// A segment polyline's chunks of 16 edges, each with the box of its points (a NaN passed over).
TEST(SelfIntersections, EdgeChunksOfSixteenEdges) {
  std::vector<Point> pts;
  for (int i = 0; i < 20; ++i) pts.push_back({double(i), i == 3 ? NAN : double(i % 5)});
  const auto chunks = simple::edge_chunks(pts.data(), pts.size());
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].first, 0u);
  EXPECT_EQ(chunks[0].last, 16u);
  EXPECT_EQ(chunks[0].min, (Point{0, 0}));
  EXPECT_EQ(chunks[0].max, (Point{16, 4}));
  EXPECT_EQ(chunks[1].first, 16u);
  EXPECT_EQ(chunks[1].last, 19u);
  EXPECT_EQ(chunks[1].min, (Point{16, 1}));
  EXPECT_EQ(chunks[1].max, (Point{19, 4}));
  // A chord is one chunk of one edge; a single point has none.
  EXPECT_EQ(simple::edge_chunks(pts.data(), 2).size(), 1u);
  EXPECT_TRUE(simple::edge_chunks(pts.data(), 1).empty());
}

TEST(SelfIntersections, LoopsAndCrossings) {
  TracedPath loop{{0, 0}, {Cubic{{10, 10}, {-10, 10}, {0, 0.5}}}, false};
  EXPECT_TRUE(cubic_self_intersects({0, 0}, {10, 10}, {-10, 10}, {1, 0}));
  EXPECT_TRUE(simple::self_intersections(loop, 10).empty());  // one segment: never reported
  TracedPath cross{{0, 0}, {Line{{10, 0}}, Line{{5, 5}}, Line{{5, -5}}}, false};
  auto r = simple::self_intersections(cross, 10);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], (std::pair<std::size_t, std::size_t>{0, 2}));
  EXPECT_TRUE(simple::self_intersections_masked(cross, 10, {0, 1, 0}).empty());
  // A side that only touches another, its box just meeting the other's, still counts.
  TracedPath touch{{0, 0}, {Line{{10, 0}}, Line{{10, 10}}, Line{{5, 10}}, Line{{5, 0}}}, false};
  EXPECT_EQ(simple::self_intersections(touch, 10), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 3}}));
  TracedPath miss{{0, 0}, {Line{{10, 0}}, Line{{10, 10}}, Line{{5, 10}}, Line{{5, 0.001}}}, false};
  EXPECT_TRUE(simple::self_intersections(miss, 10).empty());
}

// A pentagram's five sides each cross the two sides not beside them: the pairs come in (i, j) order
// and stop at the limit, whether the overlapping boxes come from the sweep or (a NaN point after
// the star) from every pair.
TEST(SelfIntersections, PairsInOrderFromEitherSearch) {
  std::vector<Point> star;
  for (int k = 0; k <= 5; ++k) {
    const double a = 2.0 * std::numbers::pi * (2 * k % 5) / 5.0;
    star.push_back({10.0 * std::cos(a), 10.0 * std::sin(a)});
  }
  using Pair = std::pair<std::size_t, std::size_t>;
  const std::vector<Pair> all{{0, 2}, {0, 3}, {1, 3}, {1, 4}, {2, 4}};
  for (const bool with_nan : {false, true}) {
    TracedPath path{star[0], {}, false};
    for (int k = 1; k <= 5; ++k) path.segments.push_back(Line{star[k]});
    if (with_nan) {
      path.segments.push_back(Line{{std::nan(""), 0.0}});
      path.segments.push_back(Line{{40.0, 40.0}});
    }
    EXPECT_EQ(simple::self_intersections(path, 10), all) << with_nan;
    EXPECT_EQ(simple::self_intersections(path, 3), std::vector<Pair>(all.begin(), all.begin() + 3)) << with_nan;
    std::vector<std::uint8_t> mask(path.segments.size(), 0);
    mask[4] = 1;
    EXPECT_EQ(simple::self_intersections_masked(path, 10, mask), (std::vector<Pair>{{1, 4}, {2, 4}})) << with_nan;
  }
}

// A masked search flattens only the flagged segments and those near them: it finds exactly the pairs
// of the full search that hold a flagged segment, in order and up to the limit, also where a cubic
// bulges far past its ends' box.
TEST(SelfIntersections, MaskedPairsAreTheFullSearchsFlaggedOnes) {
  using Pair = std::pair<std::size_t, std::size_t>;
  TracedPath path{{10.0, 0.0}, {}, true};
  for (int k = 1; k <= 40; ++k) {
    const double a = 2.0 * std::numbers::pi * (17 * k % 40) / 40.0;
    const Point p{10.0 * std::cos(a), 10.0 * std::sin(a)};
    if (k % 3 == 0) path.segments.push_back(Cubic{{p.x + 25.0, p.y - 30.0}, {p.x - 25.0, p.y + 30.0}, p});
    else path.segments.push_back(Line{p});
  }
  const auto all = simple::self_intersections(path, 100000);
  ASSERT_GT(all.size(), 40u);
  const std::vector<std::vector<std::size_t>> cases{{0}, {3}, {8}, {2, 17}, {5, 6, 30, 39}, {0, 1, 2, 3, 4, 5, 6, 7, 8,
                                                                                            9, 10, 11}};
  for (const auto& flagged : cases) {
    std::vector<std::uint8_t> mask(path.segments.size(), 0);
    for (const std::size_t k : flagged) mask[k] = 1;
    std::vector<Pair> want;
    for (const Pair& p : all)
      if (mask[p.first] || mask[p.second]) want.push_back(p);
    ASSERT_FALSE(want.empty()) << flagged.size();
    EXPECT_EQ(simple::self_intersections_masked(path, 100000, mask), want) << flagged.front();
    const std::size_t few = std::min<std::size_t>(want.size(), 2);
    EXPECT_EQ(simple::self_intersections_masked(path, 2, mask), std::vector<Pair>(want.begin(), want.begin() + few))
        << flagged.front();
  }
  // The cubic's ends lie left of the flagged side, its bulge crosses it.
  const TracedPath bulge{{0, 0}, {Cubic{{40, 5}, {40, 10}, {0, 15}}, Line{{0, 30}}, Line{{20, 30}}, Line{{20, -10}},
                                  Line{{-30, -10}}, Line{{-30, -20}}}, false};
  EXPECT_EQ(simple::self_intersections_masked(bulge, 10, {0, 0, 0, 1, 0, 0}), (std::vector<Pair>{{0, 3}}));
}

// The search against the plain one: each segment flattened by point_at and every edge pair of every
// two segments tested, but for the pair at their shared end, on random walks of cubics and lines that
// wind over themselves (near misses and crossings both). The last walks are longer, with lines in
// twos and lines that leap across them, so that many boxes overlap and some overlap more than 16 others.
TEST(SelfIntersections, SameAsEveryEdgePairTested) {
  using Pair = std::pair<std::size_t, std::size_t>;
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> step(-4.0, 4.0);
  for (int trial = 0; trial < 28; ++trial) {
    TracedPath path{{0.0, 0.0}, {}, trial % 2 == 0};
    Point cur = path.start;
    const bool leaps = trial >= 24;
    for (int k = 0; k < (leaps ? 160 : 40); ++k) {
      const Point e{cur.x + step(rng), cur.y + step(rng)};
      if (leaps && k % 20 == 19)
        path.segments.push_back(Line{{-1.5 * cur.x + step(rng), -1.5 * cur.y + step(rng)}});
      else if (k % 5 == 4 || (leaps && k % 5 == 3)) path.segments.push_back(Line{e});
      else path.segments.push_back(Cubic{{cur.x + step(rng), cur.y + step(rng)}, {e.x + step(rng), e.y + step(rng)}, e});
      cur = path.segments.back().end();
    }
    std::vector<std::vector<Point>> polys;
    std::vector<Point> starts;
    cur = path.start;
    for (const auto& seg : path.segments) {
      std::vector<Point> poly{cur};
      const int edges = std::holds_alternative<Cubic>(seg) ? 16 : 1;
      for (int q = 1; q <= edges; ++q) poly.push_back(q == edges ? seg.end() : seg.point_at(cur, q / 16.0));
      polys.push_back(poly);
      starts.push_back(cur);
      cur = seg.end();
    }
    auto near = [](Point a, Point b) { return std::fabs(a.x - b.x) < 1e-6 && std::fabs(a.y - b.y) < 1e-6; };
    std::vector<Pair> want;
    for (std::size_t i = 0; i < polys.size(); ++i) {
      if (const auto* c = std::get_if<Cubic>(&path.segments[i]); c && cubic_self_intersects(starts[i], c->c1, c->c2, c->end))
        want.emplace_back(i, i);
      for (std::size_t j = i + 1; j < polys.size(); ++j) {
        const auto &A = polys[i], &B = polys[j];
        const std::size_t ea = A.size() - 1, eb = B.size() - 1;
        std::ptrdiff_t xa = -1, xb = -1;
        if (near(A[ea], B[0])) xa = static_cast<std::ptrdiff_t>(ea - 1), xb = 0;
        else if (near(B[eb], A[0])) xa = 0, xb = static_cast<std::ptrdiff_t>(eb - 1);
        else if (near(A[0], B[0])) xa = 0, xb = 0;
        else if (near(A[ea], B[eb])) xa = static_cast<std::ptrdiff_t>(ea - 1), xb = static_cast<std::ptrdiff_t>(eb - 1);
        bool hit = false;
        for (std::size_t a = 0; a < ea && !hit; ++a)
          for (std::size_t b = 0; b < eb && !hit; ++b)
            hit = !(static_cast<std::ptrdiff_t>(a) == xa && static_cast<std::ptrdiff_t>(b) == xb) &&
                  scrivet_core::segments_intersect(A[a], A[a + 1], B[b], B[b + 1]);
        if (hit) want.emplace_back(i, j);
      }
    }
    ASSERT_GT(want.size(), 0u) << trial;
    EXPECT_EQ(simple::self_intersections(path, 100000), want) << trial;
  }
}

TEST(Decimate, StepOneAndEndsKept) {
  std::vector<Point> p;
  for (int i = 0; i < 11; ++i) p.push_back({double(i), i % 3 == 0 ? 1.0 : 0.0});
  auto sp = pts_of(p, 0.1, false);
  auto all = decimate::decimate(sp, 1, FitParams{1, 1});
  EXPECT_EQ(all.size(), 11u);
  auto d = decimate::decimate(sp, 4, FitParams{1, 1});
  EXPECT_EQ(d.front(), 0u);
  EXPECT_EQ(d.back(), 10u);
}

TEST(Merge, SharpenShortLineBetweenPerpendiculars) {
  // A 45-degree chamfer of length 2.5 between two long perpendicular lines.
  const double c = 2.5 / std::sqrt(2.0);
  TracedPath p{{0, 0}, {Line{{20, 0}}, Line{{20 + c, c}}, Line{{20 + c, 20}}}, false};
  EXPECT_EQ(merge::sharpen_corners(p), 1u);
  ASSERT_EQ(p.segments.size(), 2u);
  EXPECT_NEAR(p.segments[0].end().x, 20 + c, 1e-9);
  EXPECT_NEAR(p.segments[0].end().y, 0, 1e-9);
  TracedPath two{{0, 0}, {Line{{1, 0}}, Line{{1, 1}}}, false};
  EXPECT_EQ(merge::sharpen_corners(two), 0u);
}

TEST(Merge, WindowOnAGridCubicFitsIt) {
  // Points at t = u / 24 on the straight cubic with handles 0.3 and 0.45 of the chord: a candidate
  // of the search's grid, whichever order the grid is tried in.
  const Point P0{3, 5}, P3{43, 5};
  std::vector<Point> pts;
  for (int u = 0; u <= 24; ++u) {
    const double t = u / 24.0, w = 1.0 - t;
    pts.push_back({w * w * w * P0.x + 3 * w * w * t * 15.0 + 3 * w * t * t * 25.0 + t * t * t * P3.x, 5.0});
  }
  const SigmaPoints sp = pts_of(pts, 0.5, false);
  const auto fit = merge::fit_cubic_between(sp, 0, 24, P0, P3);
  ASSERT_TRUE(fit);
  EXPECT_LT(fit->residual, 1e-12);
  EXPECT_EQ(fit->p[0].x, P0.x);
  EXPECT_EQ(fit->p[3].x, P3.x);
  EXPECT_NEAR(fit->p[1].x, 15.0, 1e-6);
  EXPECT_NEAR(fit->p[2].x, 25.0, 1e-6);
  EXPECT_NEAR(fit->p[1].y, 5.0, 1e-6);
  EXPECT_NEAR(fit->p[2].y, 5.0, 1e-6);
  // Too few points, or no chord.
  EXPECT_FALSE(merge::fit_cubic_between(sp, 0, 1, P0, P3));
  EXPECT_FALSE(merge::fit_cubic_between(sp, 0, 24, P0, P0));
}

TEST(Merge, FitResidualIsItsNearestSampleResidual) {
  // The fit's residual against every sample of its cubic, the nearest found by looking at all 97:
  // the search that skips far samples must find the same ones, bends, outliers and ties included.
  auto brute = [](const std::array<Point, 4>& c, const std::vector<Point>& pts, double sigma) {
    double sum = 0.0;
    for (const Point& p : pts) {
      double best_sq = std::numeric_limits<double>::infinity();
      Point at{};
      for (int u = 0; u < 97; ++u) {
        const double t = u / 96.0, w = 1.0 - t;
        const double b0 = w * w * w, b1 = 3.0 * w * w * t, b2 = 3.0 * w * t * t, b3 = t * t * t;
        const Point s = u == 96 ? c[3]
                                : Point{b0 * c[0].x + b1 * c[1].x + b2 * c[2].x + b3 * c[3].x,
                                        b0 * c[0].y + b1 * c[1].y + b2 * c[2].y + b3 * c[3].y};
        const double d = (p.x - s.x) * (p.x - s.x) + (p.y - s.y) * (p.y - s.y);
        if (d < best_sq) best_sq = d, at = s;
      }
      const double r = std::hypot(p.x - at.x, p.y - at.y) / sigma;
      sum += r * r;
    }
    return sum;
  };
  std::vector<std::vector<Point>> cases;
  std::vector<Point> arc, bend, outlier, bunched;
  for (int i = 0; i <= 40; ++i) {
    const double a = i * std::numbers::pi / 60.0;
    arc.push_back({50.0 + 30.0 * std::cos(a) + 0.2 * std::sin(7.0 * i), 10.0 + 30.0 * std::sin(a)});
  }
  for (int i = 0; i <= 30; ++i) bend.push_back({i * 0.5, 4.0 * std::tanh((i - 15) / 2.0) + 0.1 * (i % 3)});
  for (int i = 0; i <= 20; ++i) outlier.push_back({i * 2.0, i == 11 ? 9.0 : 0.05 * (i % 2)});
  for (int i = 0; i <= 24; ++i) bunched.push_back({i < 20 ? i * 0.05 : 1.0 + (i - 19) * 6.0, i < 20 ? 0.0 : 3.0});
  cases = {arc, bend, outlier, bunched};
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(k);
    const auto& pts = cases[k];
    const auto fit = merge::fit_cubic_between(pts_of(pts, 0.5, false), 0, pts.size() - 1, pts.front(), pts.back());
    ASSERT_TRUE(fit);
    const double want = brute(fit->p, pts, 0.5);
    EXPECT_NEAR(fit->residual, want, 1e-12 * std::max(1.0, want));
  }
}

TEST(Merge, PiecesOnOneCubicMergeAndACornerStays) {
  // Three lines through points on one smooth cubic become that cubic; the lines of a square corner,
  // which fit their points exactly, stay as they are.
  std::vector<Point> bow;
  for (int i = 0; i <= 30; ++i) {
    const double t = i / 30.0, w = 1.0 - t;
    bow.push_back({3 * w * w * t * 10.0 + 3 * w * t * t * 30.0 + t * t * t * 40.0, 3 * w * w * t * 20.0 + 3 * w * t * t * 20.0});
  }
  TracedPath lines;
  lines.start = bow[0];
  lines.segments = {Line{bow[10]}, Line{bow[20]}, Line{bow[30]}};
  std::vector<std::uint64_t> breaks{0, 10, 20, 30};
  EXPECT_GE(merge::merge_pieces(lines, pts_of(bow, 0.1, false), breaks, FitParams{1, 1}), 1u);
  ASSERT_EQ(lines.segments.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Cubic>(lines.segments[0]));
  EXPECT_EQ(breaks, (std::vector<std::uint64_t>{0, 30}));
  EXPECT_EQ(lines.segments[0].end(), bow[30]);

  std::vector<Point> corner;
  for (int i = 0; i <= 10; ++i) corner.push_back({double(i), 0.0});
  for (int i = 1; i <= 10; ++i) corner.push_back({10.0, double(i)});
  TracedPath square;
  square.start = corner[0];
  square.segments = {Line{corner[10]}, Line{corner[20]}};
  const TracedPath before = square;
  std::vector<std::uint64_t> corner_breaks{0, 10, 20};
  EXPECT_EQ(merge::merge_pieces(square, pts_of(corner, 0.1, false), corner_breaks, FitParams{1, 1}), 0u);
  EXPECT_EQ(square, before);
  EXPECT_EQ(corner_breaks, (std::vector<std::uint64_t>{0, 10, 20}));
}

// Two lines on a deep bow whose cubic lies far from every grid cubic: the pattern search still
// finds it, and the merge is taken whenever the found cubic lowers the cost, however far the grid's
// best was from what the merge needed.
TEST(Merge, AWindowIsSearchedWhateverItsGridGives) {
  const Point P0{0, 0}, P3{40, 0};
  const double k = 40 * std::cos(std::numbers::pi / 3), h = 40 * std::sin(std::numbers::pi / 3);
  const Point C1{P0.x + k, P0.y + h}, C2{P3.x - k, P3.y + h};
  std::vector<Point> pts;
  for (int u = 0; u <= 96; ++u) {
    const double t = u / 96.0, w = 1 - t;
    pts.push_back({w * w * w * P0.x + 3 * w * w * t * C1.x + 3 * w * t * t * C2.x + t * t * t * P3.x,
                   w * w * w * P0.y + 3 * w * w * t * C1.y + 3 * w * t * t * C2.y + t * t * t * P3.y});
  }
  const SigmaPoints sp = pts_of(pts, 0.5, false);
  // The fitted cubic's residual is about 1.4, the grid's best about 1750 and the two lines' about
  // 1269: at weight 157 the merge needs a residual below about 12.6.
  const auto fit = merge::fit_cubic_between(sp, 0, 96, P0, P3);
  ASSERT_TRUE(fit);
  EXPECT_LT(fit->residual, 2.0);
  TracedPath path;
  path.start = P0;
  path.segments = {Line{pts[48]}, Line{P3}};
  std::vector<std::uint64_t> breaks{0, 48, 96};
  EXPECT_EQ(merge::merge_pieces(path, sp, breaks, FitParams{1, 157}), 1u);
  ASSERT_EQ(path.segments.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Cubic>(path.segments[0]));
  EXPECT_EQ(breaks, (std::vector<std::uint64_t>{0, 96}));
}

TEST(Multimodel, SmallInputsAndSquare) {
  auto f0 = multimodel::fit(pts_of({}, 0.5, true), FitParams{1, 1}, multimodel::kNoSpanCap);
  EXPECT_TRUE(f0.path.closed);
  EXPECT_TRUE(f0.breaks.empty());
  auto f2 = multimodel::fit(pts_of({{0, 0}, {3, 4}}, 0.5, false), FitParams{1, 1}, multimodel::kNoSpanCap);
  ASSERT_EQ(f2.path.segments.size(), 1u);
  EXPECT_EQ(f2.breaks, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(f2.kinds, (std::vector<std::uint8_t>{static_cast<std::uint8_t>(SegmentKind::Line)}));
  EXPECT_DOUBLE_EQ(f2.cost, 2.0);
  std::vector<Point> sq;
  for (int i = 0; i < 10; ++i) sq.push_back({double(i) * 2, 0});
  for (int i = 0; i < 10; ++i) sq.push_back({20, double(i) * 2});
  for (int i = 0; i < 10; ++i) sq.push_back({20.0 - i * 2, 20});
  for (int i = 0; i < 10; ++i) sq.push_back({0, 20.0 - i * 2});
  auto fs = multimodel::fit(pts_of(sq, 0.1, true), FitParams{1, 1}, multimodel::kNoSpanCap);
  EXPECT_FALSE(fs.path.closed);
  EXPECT_EQ(fs.path.segments.size(), 4u);
  for (const auto& s : fs.path.segments) EXPECT_TRUE(std::holds_alternative<Line>(s));
  EXPECT_EQ(fs.breaks.front(), fs.breaks.back());
}

// A segment's cubic along given tangents: the tangent cubic of its span, its handles refined; a span
// the tangents give no cubic for has none.
TEST(Multimodel, CubicOfASpanIsItsTangentCubicRefined) {
  std::vector<Point> p;
  for (int i = 0; i <= 20; ++i) {
    const double t = i / 20.0;
    p.push_back({30 * t, 12 * t * (1 - t) * 4});
  }
  const auto sp = pts_of(p, 0.2, false);
  const auto prefix = multimodel::PrefixSums::build(sp);
  const std::vector<Point> pts = p;
  const std::vector<double> sig(p.size(), 0.2);
  const std::vector<std::uint64_t> breaks = {0, 8, 20};
  const Point t0{0.5 / std::hypot(0.5, 0.8), 0.8 / std::hypot(0.5, 0.8)}, t1{0.6, -0.8};
  const auto got = multimodel::fit_cubic_span(1, breaks, pts, sig, prefix, t0, t1);
  const auto cc = candidates::cubic_candidate(pts, sig, prefix.arc, 8, 20, t0, t1, prefix.integrals(8, 20), false);
  ASSERT_TRUE(cc.found);
  ASSERT_TRUE(got.has_value());
  const auto want = multimodel::refine_handles(pts, sig, prefix.arc, 8, 20, t0, t1, cc.d0, cc.d1);
  EXPECT_EQ(got->a1, want.a1);
  EXPECT_EQ(got->a2, want.a2);
  EXPECT_EQ(got->chi2, want.chi2);
  // Tangents pointing away from each other's ends give no cubic.
  const auto none = multimodel::fit_cubic_span(0, breaks, pts, sig, prefix, Point{-1, 0}, Point{-1, 0});
  const auto cn = candidates::cubic_candidate(pts, sig, prefix.arc, 0, 8, Point{-1, 0}, Point{-1, 0},
                                              prefix.integrals(0, 8), false);
  EXPECT_EQ(none.has_value(), cn.found);
}

// Without a span cap the scan finds the cheapest chain of the whole list, as a cap no span reaches
// lets it: a long noisy list is not scanned on a subset of its points first.
TEST(Multimodel, UncappedScanIsTheFullScan) {
  std::size_t differ = 0;
  for (unsigned seed = 1; seed <= 24; ++seed) {
    auto p = circle_points(160 + 8 * seed, 40, 0, 0, 0.3 + 0.05 * (seed % 7), seed);
    p.resize(p.size() * 3 / 4);  // open: three quarters of the ring
    const auto sp = pts_of(p, 0.2, false);
    const FitParams params{1, 1};
    const auto tg = tangents::estimate_tangents(sp, params);
    const auto free = multimodel::segment(sp, tg, params, false, multimodel::kNoSpanCap);
    const auto full = multimodel::segment(sp, tg, params, false, p.size());
    differ += free.breaks != full.breaks || free.cost != full.cost;
  }
  EXPECT_EQ(differ, 0u);
}

// Eight spans in a row on which both the line and the fitted cubic miss by more than eight weights a
// point end a start's row, and no fewer: a row looks at least nine ends past its start.
TEST(Multimodel, RowsEndAfterEightStoppingSpans) {
  multimodel::ScanTables t;
  t.cost.assign(20, std::numeric_limits<double>::infinity());
  t.back.assign(20, std::numeric_limits<std::uint64_t>::max());
  t.kind.assign(20, 0);
  t.cubic.assign(20, std::nullopt);
  t.arc_tangents.assign(20, std::nullopt);
  t.arc.assign(20, std::nullopt);
  unsigned counter = 0;
  multimodel::CandidateRecord stop;
  stop.cost = 1.0;
  stop.stop = true;
  for (std::size_t j = 2; j < 9; ++j) EXPECT_TRUE(multimodel::scan::relax(6, false, t, counter, 0, j, stop)) << j;
  multimodel::CandidateRecord go = stop;
  go.stop = false;
  EXPECT_TRUE(multimodel::scan::relax(6, false, t, counter, 0, 9, go));  // the run starts again
  for (std::size_t j = 10; j < 17; ++j) EXPECT_TRUE(multimodel::scan::relax(6, false, t, counter, 0, j, stop)) << j;
  EXPECT_FALSE(multimodel::scan::relax(6, false, t, counter, 0, 17, stop));
  // Equal costs keep the earlier start.
  EXPECT_TRUE(multimodel::scan::relax(6, false, t, counter, 1, 2, go));
  EXPECT_EQ(t.back[2], 0u);
  for (const unsigned seed : {3u, 5u, 8u}) {
    const auto sp = pts_of(stepped_wave(240, seed, 40), 0.1, false);
    ScanInputs in(sp, FitParams{1, 1});
    const auto tables = multimodel::scan::scan_segments(in.c, multimodel::kNoSpanCap, false, 1);
    const std::size_t n = points_of(sp).size();
    for (std::size_t i = 0; i + 1 < n; ++i)
      if (std::isfinite(tables.cost[i])) { EXPECT_GE(tables.reach[i], std::min(n - 1, i + 9)) << seed << " " << i; }
  }
}

TEST(Multimodel, ThousandPointsDecimatedByTwo) {
  auto p = circle_points(1000, 100, 0, 0, 0.05, 3);
  auto f = multimodel::fit(pts_of(p, 0.1, false), FitParams{1, 1}, multimodel::kNoSpanCap);
  ASSERT_FALSE(f.breaks.empty());
  EXPECT_EQ(f.breaks.front(), 0u);
  EXPECT_EQ(f.breaks.back(), 999u);  // breaks index the input's 1000 points
  for (auto b : f.breaks) EXPECT_EQ(b % 2 == 0 || b == 999, true);
}

TEST(Multimodel, LongListsBreakAtTheirCornersWhereverTheyLie) {
  // Long lists are scanned first on every other point: corners at odd points must still be breaks.
  struct Case {
    std::size_t legs, leg;
    bool closed;
  };
  for (const Case c : {Case{5, 37, false}, Case{4, 31, true}, Case{6, 25, false}}) {
    SCOPED_TRACE(c.leg);
    std::vector<Point> p;
    std::vector<std::uint64_t> corners;
    Point at{0, 0};
    for (std::size_t l = 0; l < c.legs; ++l) {
      // A zigzag, or a square when closed.
      const Point step = c.closed ? std::array<Point, 4>{{{1, 0}, {0, 1}, {-1, 0}, {0, -1}}}[l % 4]
                                  : Point{0.8, l % 2 == 0 ? 0.6 : -0.6};
      if (l > 0) corners.push_back(p.size());
      for (std::size_t k = 0; k < c.leg; ++k) {
        p.push_back(at);
        at = add(at, step);
      }
    }
    if (!c.closed) p.push_back(at);
    const auto f = multimodel::fit(pts_of(p, 0.1, c.closed), FitParams{1, 1}, multimodel::kNoSpanCap);
    for (const auto& s : f.path.segments) EXPECT_TRUE(std::holds_alternative<Line>(s));
    for (const auto k : corners) EXPECT_NE(std::ranges::find(f.breaks, k), f.breaks.end()) << k;
    EXPECT_EQ(f.path.segments.size(), c.legs);
  }
}

TEST(Multimodel, SpanCapOneGivesLines) {
  std::vector<Point> p;
  for (int i = 0; i < 8; ++i) p.push_back({double(i), std::sin(i * 0.7)});
  auto f = multimodel::fit(pts_of(p, 0.3, false), FitParams{1, 1}, 1);
  EXPECT_EQ(f.path.segments.size(), 7u);
  for (const auto& s : f.path.segments) EXPECT_TRUE(std::holds_alternative<Line>(s));
}

TEST(Multimodel, SequentialAndParallelScansAgree) {
  auto p = circle_points(400, 60, 0, 0, 0.2, 4);
  for (std::size_t i = 100; i < 200; ++i) p[i].x += 8.0;  // a few corners
  auto sp = pts_of(p, 0.25, false);
  MultimodelFit a, b;
  {
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    a = multimodel::fit(sp, FitParams{1, 1}, multimodel::kNoSpanCap);
  }
  {
    tbb::global_control four(tbb::global_control::max_allowed_parallelism, 4);
    b = multimodel::fit(sp, FitParams{1, 1}, multimodel::kNoSpanCap);
  }
  EXPECT_EQ(a.breaks, b.breaks);
  EXPECT_EQ(a.kinds, b.kinds);
  EXPECT_EQ(a.cost, b.cost);
  EXPECT_EQ(a.path, b.path);
}

TEST(Multimodel, SequentialScanLeavingStopsOpenEndsRowsAsTheParallelScan) {
  // The parallel scan settles every span's stop; the sequential one only those a row's end needs.
  struct Case {
    std::vector<Point> points;
    double sigma, weight;
    bool closed;
  };
  std::vector<Case> cases;
  cases.push_back({circle_points(300, 50, 0, 0, 0.6, 5), 0.2, 0.3, true});
  cases.push_back({circle_points(300, 50, 0, 0, 0.6, 5), 0.2, 3.0, true});
  std::mt19937 rng(9);
  std::normal_distribution<double> nd(0.0, 0.4);
  std::vector<Point> wave, zigzag;
  for (int k = 0; k < 260; ++k) {
    wave.push_back({k * 0.5, 12.0 * std::sin(k * 0.06) + nd(rng)});
    zigzag.push_back({k * 0.5, (k % 40 < 20 ? k % 40 : 40 - k % 40) * 0.8 + nd(rng)});
  }
  cases.push_back({wave, 0.3, 1.0, false});
  cases.push_back({zigzag, 0.3, 0.5, false});
  cases.push_back({zigzag, 0.3, 2.0, true});
  for (const auto& c : cases) {
    const auto sp = pts_of(c.points, c.sigma, c.closed);
    MultimodelFit a, b;
    {
      tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
      a = multimodel::fit(sp, FitParams{1, c.weight}, multimodel::kNoSpanCap);
    }
    {
      tbb::global_control four(tbb::global_control::max_allowed_parallelism, 4);
      b = multimodel::fit(sp, FitParams{1, c.weight}, multimodel::kNoSpanCap);
    }
    EXPECT_EQ(a.breaks, b.breaks);
    EXPECT_EQ(a.cost, b.cost);
    EXPECT_EQ(a.path, b.path);
  }
}

TEST(Multimodel, ScanFromAPriorScanGivesItsOwnTables) {
  // A scan handed a scan over other allowed points keeps that scan's ends and rows before the first
  // point they differ on: its tables are the ones it would work out alone, in order or in batches.
  const auto sp = pts_of(stepped_wave(240, 5, 60), 0.3, false);
  ScanInputs in(sp, FitParams{1, 1});
  auto& c = in.c;
  const std::size_t n = points_of(sp).size();
  std::vector<std::uint8_t> first(n, 1), second(n, 1);
  for (std::size_t k = 150; k + 1 < n; k += 3) first[k] = 0;  // the same points up to 150
  for (std::size_t k = 151; k + 1 < n; k += 2) second[k] = 0;
  auto scan = [&](int threads) { return scan_on(c, threads); };
  // Each scan in order or in batches.
  for (const auto& [prior_threads, threads] : std::array<std::pair<int, int>, 4>{{{1, 1}, {4, 4}, {4, 1}, {1, 4}}}) {
    SCOPED_TRACE(std::to_string(prior_threads) + " " + std::to_string(threads));
    multimodel::ScanCubics memo;
    give_memo(c, memo, n);
    c.allowed = &first;
    const auto before = scan(prior_threads);
    c.allowed = &second;
    const auto alone = scan(threads);
    c.prior = &before;
    c.prior_agrees = 150;
    const auto after = scan(threads);
    c.prior = nullptr;
    expect_same_tables(after, alone);
    // Some rows before 150 stopped before it: those were not scanned again.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < 150; ++i) kept += before.reach[i] > i && before.reach[i] < 150;
    EXPECT_GT(kept, 0u);
  }
}

TEST(Multimodel, ScanReadingItsArcsFromAMemoRecordsTheArcsAsWithout) {
  // A memo keeps the ends of the spans' circular arcs only where a span has an arc: the records of a
  // scan that fills it, and of one that reads it filled, are those of a scan that fits every arc itself.
  for (const double noise : {0.05, 0.4}) {
    SCOPED_TRACE(noise);
    auto p = circle_points(240, 40, 0, 0, noise, 3);
    p.resize(200);
    const auto sp = pts_of(p, 0.25, false);
    ScanInputs in(sp, FitParams{1, 1});
    auto& c = in.c;
    const std::size_t n = points_of(sp).size();
    const auto plain = scan_on(c, 1);
    multimodel::SpanShapes shapes(n);
    std::vector<multimodel::CircleRow> circles(n);
    c.shapes = &shapes;
    c.circles = &circles;
    const auto filling = scan_on(c, 1);
    const auto reading = scan_on(c, 1);
    c.shapes = nullptr;
    c.circles = nullptr;
    for (const auto* t : {&filling, &reading}) {
      expect_same_tables(*t, plain);
      EXPECT_EQ(t->arc_tangents, plain.arc_tangents);
      EXPECT_EQ(t->arc.size(), plain.arc.size());
      for (std::size_t k = 0; k < n && k < t->arc.size(); ++k) {
        ASSERT_EQ(t->arc[k].has_value(), plain.arc[k].has_value()) << k;
        if (!t->arc[k]) continue;
        EXPECT_EQ(t->arc[k]->rx, plain.arc[k]->rx) << k;
        EXPECT_EQ(t->arc[k]->large_arc, plain.arc[k]->large_arc) << k;
        EXPECT_EQ(t->arc[k]->sweep, plain.arc[k]->sweep) << k;
      }
    }
    EXPECT_GT(std::ranges::count(plain.kind, std::uint8_t{kArc}), 0);
    // Fewer ends kept than arcs fitted: spans without an arc keep none.
    std::size_t fitted = 0, kept = 0;
    for (const auto& row : circles) {
      fitted += static_cast<std::size_t>(std::ranges::count_if(
          row.arcs, [](const multimodel::SpanCircle& a) { return a.sweep != multimodel::SpanCircle::kUnknownArc; }));
      kept += row.ends.size();
    }
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, fitted);
  }
}

TEST(Multimodel, ScanPastPointsThatDifferFromAPriorScanGivesItsOwnTables) {
  // Allowed points that differ from the prior scan's only where a window moved: past those points the
  // prior's records are taken where they are shown to hold, and the tables are still the ones
  // the scan works out alone, in order or in batches.
  const auto sp = pts_of(stepped_wave(300, 9, 70), 0.3, false);
  ScanInputs in(sp, FitParams{1, 1});
  auto& c = in.c;
  const std::size_t n = points_of(sp).size();
  auto scan = [&](int threads) { return scan_on(c, threads); };
  // Windows of points about the breaks of a full scan, as a scan in steps allows, with the window of
  // one break `wider` points wider on each side in one of the two scans.
  std::vector<std::size_t> breaks;
  {
    const auto full = scan(1);
    for (std::size_t k = n - 1; k > 0; k = static_cast<std::size_t>(full.back[k])) breaks.push_back(k);
    breaks.push_back(0);
  }
  ASSERT_GE(breaks.size(), 4u);
  auto windows = [&](std::size_t moved, std::size_t wider) {
    std::vector<std::uint8_t> a(n, 0);
    for (const std::size_t k : breaks) {
      const std::size_t w = 12 + (k == moved ? wider : 0);
      for (std::size_t q = k > w ? k - w : 0; q <= std::min(n - 1, k + w); ++q) a[q] = 1;
    }
    return a;
  };
  std::size_t kept = 0;
  for (std::size_t b = 1; b + 1 < breaks.size(); ++b) {
    for (const bool prior_wider : {false, true}) {
      const auto one = windows(breaks[b], 0), other = windows(breaks[b], 4);
      const auto& first = prior_wider ? other : one;
      const auto& second = prior_wider ? one : other;
      const std::size_t run = static_cast<std::size_t>(
          std::mismatch(first.begin(), first.end(), second.begin()).first - first.begin());
      for (const auto& [prior_threads, threads] : std::array<std::pair<int, int>, 2>{{{1, 1}, {4, 4}}}) {
        SCOPED_TRACE(std::to_string(breaks[b]) + (prior_wider ? " wider: " : " narrower: ") +
                     std::to_string(prior_threads) + " " + std::to_string(threads));
        c.cubics = nullptr;
        c.shapes = nullptr;
        c.allowed = &first;
        const auto before = scan(prior_threads);
        c.allowed = &second;
        const auto alone = scan(threads);
        // A memo of its own shows which rows the scan with the prior looked at.
        multimodel::ScanCubics memo;
        give_memo(c, memo, n);
        c.prior = &before;
        c.prior_agrees = run;
        c.prior_allowed = &first;
        const auto after = scan(threads);
        c.prior = nullptr;
        c.prior_allowed = nullptr;
        expect_same_tables(after, alone);
        // Rows past the moved window that were not scanned.
        for (std::size_t i = breaks[b] + 17; i + 1 < n; ++i) kept += second[i] && memo.shapes[0][i].empty();
      }
    }
  }
  EXPECT_GT(kept, 0u);
}

TEST(Multimodel, RowsGoOnWhereSpansHaveNoCubic) {
  // Past half a turn of an elongated ellipse no cubic joins a span's end tangents, and neither the
  // line nor a circular arc comes near: only a fitted cubic that misses stops a row, so the rows go
  // on, and the sequential scan ends its rows where the parallel one does.
  std::vector<Point> p;
  for (int k = 0; k < 240; ++k) {
    const double t = 2.0 * std::numbers::pi * k / 200.0;
    p.push_back({40.0 * std::cos(t), 8.0 * std::sin(t)});
  }
  const auto sp = pts_of(p, 0.25, false);
  ScanInputs in(sp, FitParams{1, 1});
  const auto& c = in.c;
  auto scan = [&](int threads) { return scan_on(c, threads); };
  const auto one = scan(1), four = scan(4);
  EXPECT_EQ(one.reach, four.reach);
  EXPECT_EQ(one.cost, four.cost);
  for (const std::size_t i : {30u, 60u}) EXPECT_GE(one.reach[i], 150u) << i;
}

TEST(Multimodel, CappedFitIsTheSameAtAnyCapDownToItsWidestSpan) {
  // Ring repair reuses a refit when the next, tighter cap still allows its widest span.
  auto p = circle_points(300, 50, 0, 0, 0.3, 7);
  for (std::size_t i = 120; i < 170; ++i) p[i].x += 6.0;  // corners, and spans of many lengths
  for (const bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "closed" : "open");
    const auto sp = pts_of(p, 0.25, closed);
    std::size_t looser = 0;  // caps the fit did not use up: the ones a refit can skip
    for (std::uint64_t cap = 300; cap >= 4; cap /= 2) {
      const MultimodelFit a = multimodel::fit(sp, FitParams{1, 1}, cap);
      ASSERT_LE(a.widest_span, cap);
      if (a.widest_span <= cap / 2) ++looser;
      const MultimodelFit b = multimodel::fit(sp, FitParams{1, 1}, a.widest_span);
      EXPECT_EQ(b.breaks, a.breaks);
      EXPECT_EQ(b.kinds, a.kinds);
      EXPECT_EQ(b.cost, a.cost);
      EXPECT_EQ(b.path, a.path);
      EXPECT_EQ(b.widest_span, a.widest_span);
    }
    EXPECT_GT(looser, 0u);
  }
  EXPECT_EQ(multimodel::fit(pts_of(p, 0.25, false), FitParams{1, 1}, multimodel::kNoSpanCap).widest_span,
            multimodel::kNoSpanCap);
}

TEST(Multimodel, CappedRefitsShareTheirTangents) {
  // From the first refit's, or from the full fit's at another size weight; a list the full fit thins
  // first hands none back.
  auto p = circle_points(200, 40, 0, 0, 0.3, 9);
  for (std::size_t i = 60; i < 90; ++i) p[i].y += 5.0;
  for (const bool closed : {false, true}) {
    const auto sp = pts_of(p, 0.25, closed);
    for (const bool from_full : {false, true}) {
      SCOPED_TRACE(std::string(closed ? "closed" : "open") + (from_full ? ", from the full fit" : ""));
      std::optional<scrivet_fit::tangents::PointTangents> memo;
      if (from_full) {
        EXPECT_EQ(multimodel::fit_path(sp, FitParams{1, 3}, &memo), multimodel::fit_path(sp, FitParams{1, 3}));
        ASSERT_TRUE(memo.has_value());
      }
      for (const std::uint64_t cap : {100u, 50u, 25u}) {
        const MultimodelFit shared = multimodel::fit(sp, FitParams{1, 1}, cap, &memo);
        ASSERT_TRUE(memo.has_value());
        const MultimodelFit plain = multimodel::fit(sp, FitParams{1, 1}, cap);
        EXPECT_EQ(shared.breaks, plain.breaks);
        EXPECT_EQ(shared.cost, plain.cost);
        EXPECT_EQ(shared.path, plain.path);
      }
    }
  }
  std::optional<scrivet_fit::tangents::PointTangents> unused;
  multimodel::fit(pts_of(p, 0.25, false), FitParams{1, 1}, multimodel::kNoSpanCap, &unused);
  EXPECT_FALSE(unused.has_value());
  multimodel::fit_path(pts_of(circle_points(800, 200, 0, 0, 0.3, 5), 0.25, false), FitParams{1, 1}, &unused);
  EXPECT_FALSE(unused.has_value());
}

TEST(Multimodel, CappedRefitsSharingTheirScansFitAsEachAlone) {
  // In any order of caps (the memo's bounds come from looser and tighter scans) and with a new size
  // weight, which the ellipses, lines and circular arcs are charged with and the cubics are not.
  auto p = circle_points(300, 50, 0, 0, 0.3, 7);
  for (std::size_t i = 120; i < 170; ++i) p[i].x += 6.0;
  for (const bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "closed" : "open");
    const auto sp = pts_of(p, 0.25, closed);
    multimodel::RefitMemo memo;
    const std::pair<std::uint64_t, double> runs[] = {{150, 1.0}, {75, 1.0}, {300, 1.0}, {40, 1.0}, {75, 2.0}};
    for (const auto& [cap, weight] : runs) {
      const MultimodelFit shared = multimodel::fit(sp, FitParams{1, weight}, cap, &memo);
      const MultimodelFit alone = multimodel::fit(sp, FitParams{1, weight}, cap);
      EXPECT_EQ(shared.breaks, alone.breaks);
      EXPECT_EQ(shared.kinds, alone.kinds);
      EXPECT_EQ(shared.cost, alone.cost);
      EXPECT_EQ(shared.path, alone.path);
      EXPECT_EQ(shared.widest_span, alone.widest_span);
    }
    EXPECT_TRUE(memo.tangents.has_value());
    ASSERT_TRUE(memo.ellipses.has_value());
    EXPECT_EQ(memo.ellipse_weight, 2.0);
    // Each cut scanned keeps its own memo: an open list its one, a ring one for each seam.
    ASSERT_FALSE(memo.cubics.empty());
    if (closed) {
      EXPECT_GE(memo.cubics.size(), 2u);
    } else {
      EXPECT_EQ(memo.cubics.size(), 1u);
    }
    for (const auto& [seam, cut] : memo.cubics) {
      SCOPED_TRACE(seam);
      EXPECT_EQ(cut.tables_seam, seam);
      EXPECT_FALSE(cut.by_start.empty());
      EXPECT_FALSE(cut.shapes.empty());
      EXPECT_FALSE(cut.setups.empty());
    }
  }
}

TEST(Multimodel, RingCutsKeepTheirOwnSumsAndShareOnlyTheirEllipses) {
  // A cut's prefix sums and circle moments are the plain sums of its points' terms in order, so the
  // sums of one span of a ring differ between two cuts by rounding: a cut's cubics, circular arcs and
  // lines are its own, and a cut scanned after another fits as it does alone. Its elliptical arcs read
  // the span's points, sigmas and tangents only, and are shared by the cuts.
  const auto ring = circle_points(300, 50, 1200.0, -700.0, 0.4, 11);
  const std::size_t n = ring.size();
  auto cut_points = [&](std::size_t seam) {
    std::vector<Point> p;
    for (std::size_t k = 0; k <= n; ++k) p.push_back(ring[(seam + k) % n]);
    return pts_of(p, 0.3, true);
  };
  for (const std::size_t seam : {std::size_t{0}, std::size_t{137}}) {
    SCOPED_TRACE(seam);
    const auto sp = cut_points(seam);
    const auto& p = points_of(sp);
    const auto prefix = multimodel::PrefixSums::build(sp);
    const auto moments = candidates::CircleMoments::build(p, sigmas_of(sp));
    double arc = 0.0, iy = 0.0, ixy = 0.0, iyy = 0.0;
    std::array<double, 10> m{};
    for (std::size_t k = 0; k < p.size(); ++k) {
      if (k > 0) {
        const double x = p[k - 1].x, y = p[k - 1].y, dx = p[k].x - x, dy = p[k].y - y;
        arc += std::hypot(dx, dy);
        iy += dx * (y + dy / 2.0);
        ixy += dx * (x * y + (y * dx + x * dy) / 2.0 + dx * dy / 3.0);
        iyy += dx * (y * y + y * dy + dy * dy / 3.0);
      }
      ASSERT_EQ(prefix.arc[k], arc) << k;
      const auto in = prefix.integrals(0, k);
      ASSERT_EQ(std::make_tuple(in.a, in.x, in.y), std::make_tuple(iy, ixy, iyy)) << k;
      const double w = 1.0 / (0.3 * 0.3), x = p[k].x, y = p[k].y, r2 = x * x + y * y;
      const std::array<double, 10> t{w, w * x, w * y, w * r2, w * x * x, w * x * y, w * y * y, w * x * r2, w * y * r2,
                                     w * r2 * r2};
      for (std::size_t c = 0; c < 10; ++c) m[c] += t[c];
      ASSERT_EQ(moments.range(0, k), m) << k;
    }
  }
  // The same span on both cuts: its sums differ somewhere at the last digits.
  const auto a = multimodel::PrefixSums::build(cut_points(0)), b = multimodel::PrefixSums::build(cut_points(137));
  std::size_t differ = 0;
  for (std::size_t i = 140; i < 260; ++i) differ += a.arc[i + 30] - a.arc[i] != b.arc[i - 137 + 30] - b.arc[i - 137];
  EXPECT_GT(differ, 0u);
  const auto sp = pts_of(ring, 0.3, true);
  const auto tg = tangents::estimate_tangents(sp, FitParams{1, 1});
  auto fit_from = [&](std::size_t seam, multimodel::RingEllipses* ellipses, multimodel::ScanCubics& memo) {
    return multimodel::fit_closed_from(sp, tg, FitParams{1, 1}, seam, multimodel::kNoSpanCap, ellipses, &memo);
  };
  multimodel::RingEllipses shared_ellipses(n);
  multimodel::ScanCubics shared;
  fit_from(0, &shared_ellipses, shared);
  EXPECT_EQ(shared.tables_seam, 0u);
  EXPECT_GT(std::ranges::count_if(shared.by_start, [](const auto& row) { return !row.empty(); }), 0);
  const std::size_t ellipses_known = std::ranges::count_if(shared_ellipses.by_start, [](const auto& row) {
    return std::ranges::any_of(row, [](const auto& e) { return e.has_value(); });
  });
  EXPECT_GT(ellipses_known, 0u);
  // The second cut, on the first's memo and ellipses, and alone.
  const MultimodelFit after = fit_from(137, &shared_ellipses, shared);
  EXPECT_EQ(shared.tables_seam, 137u);
  multimodel::ScanCubics own;
  const MultimodelFit alone = fit_from(137, nullptr, own);
  EXPECT_EQ(after.breaks, alone.breaks);
  EXPECT_EQ(after.kinds, alone.kinds);
  EXPECT_EQ(after.cost, alone.cost);
  EXPECT_EQ(after.path, alone.path);
}

TEST(Multimodel, PassedDeadlineEndsTheFitUntilItsScopeCloses) {
  const auto sp = pts_of(circle_points(200, 40, 0, 0, 0.2, 5), 0.25, true);
  const MultimodelFit plain = multimodel::fit(sp, FitParams{1, 1}, multimodel::kNoSpanCap);
  const auto now = std::chrono::steady_clock::now();
  {
    const multimodel::FitDeadline later(now + std::chrono::hours(1));
    {
      const multimodel::FitDeadline passed(now - std::chrono::seconds(1));
      EXPECT_THROW(multimodel::fit(sp, FitParams{1, 1}, multimodel::kNoSpanCap), multimodel::DeadlinePassed);
    }
    // The outer deadline is back: the fit runs to its end, unchanged.
    EXPECT_EQ(multimodel::fit(sp, FitParams{1, 1}, multimodel::kNoSpanCap).path, plain.path);
  }
  EXPECT_EQ(multimodel::fit(sp, FitParams{1, 1}, multimodel::kNoSpanCap).path, plain.path);
}

#include "tracer/scrivet-fit/harmonize.hpp"

TEST(Harmonize, ScaleInvariantGroupingAndSmallMarks) {
  namespace hz = scrivet_fit::harmonize;
  auto square = [](double x0, double y0, double s) {
    std::vector<Point> p{{x0, y0}, {x0 + s, y0}, {x0 + s, y0 + s}, {x0, y0 + s}};
    std::vector<Segment> segs{Line{p[1]}, Line{p[2]}, Line{p[3]}, Line{p[0]}};
    return hz::ShapeRecord::make(segs, p, {}, p[0]);
  };
  EXPECT_FALSE(square(0, 0, 0.5));  // area below 1
  auto a = square(0, 0, 10), b = square(50, 50, 30);
  ASSERT_TRUE(a && b);
  std::vector<Point> tri{{0, 0}, {40, 0}, {0, 5}};
  auto c = hz::ShapeRecord::make({Line{tri[1]}, Line{tri[2]}, Line{tri[0]}}, tri, {}, tri[0]);
  ASSERT_TRUE(c);
  auto groups = hz::group_shapes({*a, *b, *c}, 0.8);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].members, (std::vector<std::size_t>{0, 1}));
  EXPECT_NEAR(groups[0].start.x, 50.0, 1e-9);  // normalised frame: centroid (100, 100), side 100
  EXPECT_EQ(groups[1].members, (std::vector<std::size_t>{2}));
  EXPECT_EQ(hz::median_point({{0, 0}, {2, 4}}), (Point{1, 2}));
}

TEST(Harmonize, MaskIsTheEvenOddFillOfOutlineAndHoles) {
  // Each cell of the mask is its centre's even-odd test against the outline and the holes in the
  // normalised frame. The squares of area 10000 about (100, 100) keep their coordinates there, which on
  // a grid of 50 puts their sides on rows and columns of cell centres.
  namespace hz = scrivet_fit::harmonize;
  using Poly = std::vector<Point>;
  struct Case {
    const char* name;
    Poly outer;
    std::vector<Poly> holes;
    std::size_t grid;
  };
  const Poly square{{50, 50}, {150, 50}, {150, 150}, {50, 150}};
  const std::vector<Case> cases{
      {"concave with a triangle hole",
       {{0, 0}, {30, 0}, {30, 10}, {12, 10}, {12, 25}, {0, 25}},
       {{{3, 3}, {9, 3}, {3, 18}}},
       48},
      {"square on centre rows", square, {}, 50},
      {"square, hole on centre rows", square, {{{66, 66}, {134, 66}, {134, 134}, {66, 134}}}, 50},
      {"hole reaching out, two-point hole",
       square,
       {{{30, 90}, {110, 90}, {110, 110}, {30, 110}}, {{60, 60}, {70, 70}}},
       50},
      {"two holes, zigzag", {{0, 0}, {40, 0}, {40, 40}, {30, 10}, {20, 40}, {10, 10}, {0, 40}},
       {{{2, 2}, {14, 2}, {8, 8}}, {{26, 2}, {38, 2}, {38, 8}}}, 48},
  };
  auto even_odd = [](const Poly& poly, double x, double y) {
    bool in = false;
    for (std::size_t i = 0; i < poly.size(); ++i) {
      const Point a = poly[i], b = poly[(i + 1) % poly.size()];
      if ((a.y > y) != (b.y > y) && a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y) > x) in = !in;
    }
    return in;
  };
  auto lines = [](const Poly& p) {
    std::vector<Segment> segs;
    for (std::size_t k = 1; k <= p.size(); ++k) segs.push_back(Line{p[k % p.size()]});
    return segs;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<hz::HoleRecord> holes;
    for (const Poly& h : c.holes) holes.push_back(hz::HoleRecord{lines(h), h[0], h});
    const auto rec = hz::ShapeRecord::make(lines(c.outer), c.outer, holes, c.outer[0]);
    ASSERT_TRUE(rec);
    const auto frame_outer = hz::normalized_outlines({0}, {*rec}).at(0);
    const auto frame_holes = hz::map_rings(*rec);
    const std::size_t n = c.grid;
    const double B = 200.0 / static_cast<double>(n);
    const auto mask = hz::rasterize_shape(*rec, n);
    ASSERT_EQ(mask.size(), n * n);
    std::size_t filled = 0, holed = 0;
    for (std::size_t j = 0; j < n; ++j)
      for (std::size_t k = 0; k < n; ++k) {
        const double x = (static_cast<double>(k) + 0.5) * B, y = (static_cast<double>(j) + 0.5) * B;
        bool in_hole = false;
        for (const Poly& h : frame_holes) in_hole = in_hole || (h.size() > 2 && even_odd(h, x, y));
        const bool in_outer = even_odd(frame_outer, x, y);
        EXPECT_EQ(mask[j * n + k], in_outer && !in_hole ? 1 : 0) << j << " " << k;
        filled += mask[j * n + k];
        holed += in_outer && in_hole;
      }
    EXPECT_GT(filled, 100u);
    if (!c.holes.empty()) {
      EXPECT_GT(holed, 10u);
    }
  }
}

TEST(Helpers, VertexPointsAndSpanLines) {
  const std::vector<Point> p{{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}};
  EXPECT_EQ(points_at({4, 0}, p), (std::vector<Point>{{2, 2}, {0, 0}}));
  const auto lines = side_lines({0, 2, 4}, make_sigma_points(p, std::vector<double>(5, 1.0), false), 5);
  ASSERT_EQ(lines.size(), 2u);
  ASSERT_TRUE(lines[0] && lines[1]);
  EXPECT_EQ(lines[0]->direction, (Point{1, 0}));
  EXPECT_EQ(lines[1]->direction, (Point{0, 1}));
}

TEST(Harmonize, MemberOutlinesAndHoleOutlinesByName) {
  namespace hzn = scrivet_fit::harmonize;
  auto square = [](double s, bool hole) {
    std::vector<Point> p{{0, 0}, {s, 0}, {s, s}, {0, s}};
    std::vector<hzn::HoleRecord> holes;
    if (hole) holes.push_back({{}, {s / 4, s / 4}, {{s / 4, s / 4}, {s / 2, s / 4}, {s / 2, s / 2}}});
    return *hzn::ShapeRecord::make({}, p, holes, p[0]);
  };
  const std::vector<hzn::ShapeRecord> shapes{square(10, true), square(20, false)};
  const auto outer = hzn::normalized_outlines({1, 0}, shapes);
  ASSERT_EQ(outer.size(), 2u);
  EXPECT_EQ(outer[0][0], (Point{50, 50}));
  EXPECT_EQ(outer[1][2], (Point{150, 150}));
  const auto holes = hzn::subpath_outlines({0, 1}, shapes, 0);
  ASSERT_EQ(holes.size(), 1u);
  EXPECT_EQ(holes[0][0], (Point{75, 75}));
  EXPECT_EQ(hzn::map_rings(shapes[0]), holes);
  EXPECT_EQ(hzn::map_paths(shapes[0]).at(0).start, (Point{75, 75}));
  EXPECT_EQ(hzn::shape_masks(shapes, 4).at(1), hzn::rasterize_shape(shapes[1], 4));
}

TEST(RoundRect, KeepPiecesDropsDegenerateOnes) {
  using K = primitives::RectPiece::Kind;
  const std::vector<primitives::RectPiece> all{{K::Line, 0, 0, 1, 0}, {K::QuarterArc, 0, 0, 1, 0},
                                               {K::Line, 1, 0, 1, 1e-10}, {K::QuarterArc, 1, 0, 0, 0}};
  const auto kept = primitives::nonempty_pieces(all);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].kind, K::Line);
  EXPECT_EQ(kept[1].kind, K::QuarterArc);
}
