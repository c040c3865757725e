// Unions against Clipper on the same input: the flattened polygons go to both (Clipper has no
// curves); our union of the curves themselves is reported on its own. The _VsClipper benches run
// both on each iteration and print the ratio of their CPU times from the same run.
#include <benchmark/benchmark.h>
#include <clipper.hpp>
#include <time.h>

#include <bit>
#include <cmath>
#include <random>

#include "common/hash.hpp"
#include "engine/pathops/boolean.hpp"
#include "engine/pathops/pathfinder.hpp"

namespace {

namespace b = tindrel_pathops::boolean;
namespace gp = tindrel_geom::path;
using tindrel_geom::CurveElement;
using tindrel_geom::Point;

// Clipper works on integers, so coordinates are multiplied by this on the way in and divided by it
// on the way back: 1.5 becomes 1500000. The grid step is thus a millionth of a unit, far below the
// flattening tolerance.
constexpr double kScale = 1e6;
constexpr double kFlatten = 0.01;

// Circles of radius 20 to 60 are scattered over a 1000 x 1000 square, so with n = 1000 they
// overlap heavily. The fixed seed gives the same circles on every call, which the benchmarks rely
// on when each builds its own copy.
gp::PathData circles(int n) {
  std::mt19937_64 g(42);
  std::uniform_real_distribution<double> pos(0, 1000), rad(20, 60);
  gp::CurvePath c;
  for (int i = 0; i < n; ++i) {
    // Braces fix the order of evaluation, so x is always drawn before y; as plain function
    // arguments the two draws could come in either order.
    const Point m{pos(g), pos(g)};
    const double r = rad(g);
    // Only p1 to p3 of each cubic are appended, so this move has to supply the point the first one
    // starts from.
    c.push_back(CurveElement::move_to({m.x + r, m.y}));
    for (const auto& q : tindrel_geom::circle_to_cubics(m, r)) c.push_back(CurveElement::cubic_to(q.p1, q.p2, q.p3));
    c.push_back(CurveElement::close_path());
  }
  return gp::path_data_from_curve_path(c);
}

// A closed polygon around `centre` whose radius stays within 32 of 400: a sine of amplitude 30
// plus noise of up to 2. The angle only grows and the radius never nears zero, so the outline does
// not cross itself.
gp::PathData wobbly(int edges, Point centre, double freq, std::uint64_t seed) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> noise(-2, 2);
  std::vector<Point> pts;
  for (int i = 0; i < edges; ++i) {
    const double t = 2 * M_PI * i / edges;
    const double r = 400 + 30 * std::sin(freq * t) + noise(g);
    pts.push_back({centre.x + r * std::cos(t), centre.y + r * std::sin(t)});
  }
  return gp::path_data_from_sub_path(gp::sub_path_from_points(pts, true));
}

// Turns each flattened polyline into one Clipper path, rounding to the nearest grid point. Any
// curves are gone after this, so both libraries can be given the same vertices.
ClipperLib::Paths flat(const gp::PathData& p) {
  ClipperLib::Paths out;
  for (const auto& pl : tindrel_geom::flatten(b::sweep_bezpath(p), kFlatten)) {
    ClipperLib::Path q;
    for (Point v : pl.points) q.push_back({std::llround(v.x * kScale), std::llround(v.y * kScale)});
    out.push_back(std::move(q));
  }
  return out;
}

// The same polygons as `flat` hands Clipper, as our paths (the integer grid scaled back).
gp::PathData flat_path(const ClipperLib::Paths& in) {
  // Every polygon is closed, as Clipper is also told to treat its own input (the `true` in
  // AddPaths).
  gp::PathData out;
  for (const auto& q : in) {
    std::vector<Point> pts;
    pts.reserve(q.size());
    for (const auto& v : q) pts.push_back({static_cast<double>(v.X) / kScale, static_cast<double>(v.Y) / kScale});
    out.subpaths.push_back(gp::sub_path_from_points(pts, true));
  }
  return out;
}

std::size_t anchors(const gp::PathData& p) { return gp::path_data_anchor_count(p); }

// The top 24 bits of a hash of every output coordinate (exact in a counter): a changed result shows.
double out_hash(const gp::PathData& p) {
  tl::hash::Fnv1a64 h{tl::hash::kFnvShortBasis};
  // The bits of the double are hashed, not a rounded value, so even a change in the last place
  // gives another hash. The order of subpaths and anchors counts too: the same shape started at
  // another anchor hashes differently.
  auto mix = [&](double v) { h.add(std::bit_cast<std::uint64_t>(v)); };
  for (const auto& sp : p.subpaths) for (const auto& a : sp.anchors) for (Point q : {a.point, a.in, a.out}) mix(q.x), mix(q.y);
  // Shifting a 64-bit hash right by 40 leaves 24 bits, which a double holds exactly.
  return static_cast<double>(h.h >> 40);
}

double thread_cpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Returns the number of vertices in the result. `clip` may be empty: the union then merges the
// subject paths with one another, which the non-zero rule allows even where many of them overlap.
std::size_t clipper_union(const ClipperLib::Paths& subject, const ClipperLib::Paths& clip) {
  ClipperLib::Clipper k;
  k.AddPaths(subject, ClipperLib::ptSubject, true);
  if (!clip.empty()) k.AddPaths(clip, ClipperLib::ptClip, true);
  ClipperLib::Paths sol;
  k.Execute(ClipperLib::ctUnion, sol, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
  std::size_t n = 0;
  for (const auto& p : sol) n += p.size();
  benchmark::DoNotOptimize(sol);
  return n;
}

// Both unions, one after the other on each iteration (single-threaded, so the thread's CPU is all
// of it); the ratio is ours over Clipper's.
void versus(benchmark::State& st, const gp::PathData& a, const gp::PathData& bb, const ClipperLib::Paths& ca,
            const ClipperLib::Paths& cb) {
  // Both times are summed over all iterations and divided only at the end, so the ratio is that of
  // the totals, not a mean of the ratios per iteration.
  double ours = 0.0, theirs = 0.0;
  std::size_t n = 0, m = 0;
  for (auto _ : st) {
    const double t0 = thread_cpu();
    auto r = b::combine_paths(a, b::FillRule::NonZero, bb, b::FillRule::NonZero, b::BooleanOp::Union);
    n = anchors(r);
    benchmark::DoNotOptimize(r);
    const double t1 = thread_cpu();
    m = clipper_union(ca, cb);
    theirs += thread_cpu() - t1;
    ours += t1 - t0;
  }
  const double it = static_cast<double>(st.iterations());
  st.counters["ours_ms"] = 1e3 * ours / it;
  st.counters["clipper_ms"] = 1e3 * theirs / it;
  // Above 1 means ours took longer: 30 ms against 20 ms gives 1.5. The floor keeps the division
  // defined if Clipper's time comes out as zero.
  st.counters["ratio"] = ours / std::max(theirs, 1e-12);
  // The union is run once more for the hash, after the loop, so that hashing stays out of the
  // timings.
  st.counters["hash"] = out_hash(b::combine_paths(a, b::FillRule::NonZero, bb, b::FillRule::NonZero, b::BooleanOp::Union));
  st.counters["anchors"] = static_cast<double>(n);
  st.counters["clipper_vertices"] = static_cast<double>(m);
}

void BM_CirclesUnionFlat_VsClipper(benchmark::State& st) {
  const auto c = flat(circles(1000));
  // Our input is built back from Clipper's integers, not from the circles, so both sides start
  // from the same rounded vertices. The second operand is empty on both sides.
  versus(st, flat_path(c), {}, c, {});
}

void BM_PolygonPairUnion_VsClipper(benchmark::State& st) {
  // The centres are 170 apart (150 and 80 along the axes) and the radii about 400, so the two
  // outlines overlap widely and cross. Different frequencies and seeds keep their edges from
  // matching.
  const auto a = flat(wobbly(10000, {0, 0}, 37, 1)), bb = flat(wobbly(10000, {150, 80}, 41, 2));
  versus(st, flat_path(a), flat_path(bb), a, bb);
}

// Our union of the circles' curves (no flattened counterpart: Clipper cannot take curves).
void BM_CirclesUnionCurves_Pathops(benchmark::State& st) {
  // With an empty second operand the union only has to resolve the overlaps among the 1,000
  // circles of the first.
  const auto c = circles(1000);
  std::size_t n = 0;
  for (auto _ : st) {
    auto r = b::combine_paths(c, b::FillRule::NonZero, {}, b::FillRule::NonZero, b::BooleanOp::Union);
    n = anchors(r);
    benchmark::DoNotOptimize(r);
  }
  st.counters["anchors"] = static_cast<double>(n);
  st.counters["hash"] = out_hash(b::combine_paths(c, b::FillRule::NonZero, {}, b::FillRule::NonZero, b::BooleanOp::Union));
}

void BM_CirclesUnitePaths_Pathops(benchmark::State& st) {
  const auto c = circles(1000);
  std::vector<std::pair<gp::PathData, b::FillRule>> ops;
  // Each circle becomes an operand of its own, unlike in the benchmark above, where all of them
  // are subpaths of a single path.
  for (const auto& sp : c.subpaths) ops.push_back({gp::path_data_from_sub_path(sp), b::FillRule::NonZero});
  std::size_t n = 0;
  for (auto _ : st) {
    auto r = tindrel_pathops::pathfinder::unite_paths(ops);
    n = anchors(r);
    benchmark::DoNotOptimize(r);
  }
  st.counters["anchors"] = static_cast<double>(n);
}

void BM_CirclesUnion_Clipper(benchmark::State& st) {
  // Flattening is done before the loop, so only Clipper's own work is timed.
  const auto c = flat(circles(1000));
  std::size_t n = 0;
  for (auto _ : st) {
    ClipperLib::Clipper k;
    k.AddPaths(c, ClipperLib::ptSubject, true);
    ClipperLib::Paths sol;
    k.Execute(ClipperLib::ctUnion, sol, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    // The count starts afresh on each iteration; otherwise the counter would grow with the number
    // of iterations.
    n = 0;
    for (const auto& p : sol) n += p.size();
    benchmark::DoNotOptimize(sol);
  }
  st.counters["input_vertices"] = 0;
  for (const auto& p : c) st.counters["input_vertices"] += static_cast<double>(p.size());
  st.counters["anchors"] = static_cast<double>(n);
}

void BM_PolygonPairUnion_Pathops(benchmark::State& st) {
  // These polygons go in as they were generated, without the trip through the integer grid that
  // the _VsClipper benchmark puts them through.
  const auto a = wobbly(10000, {0, 0}, 37, 1), bb = wobbly(10000, {150, 80}, 41, 2);
  std::size_t n = 0;
  for (auto _ : st) {
    auto r = b::combine_paths(a, b::FillRule::NonZero, bb, b::FillRule::NonZero, b::BooleanOp::Union);
    n = anchors(r);
    benchmark::DoNotOptimize(r);
  }
  st.counters["anchors"] = static_cast<double>(n);
}

void BM_PolygonPairUnion_Clipper(benchmark::State& st) {
  const auto a = flat(wobbly(10000, {0, 0}, 37, 1)), bb = flat(wobbly(10000, {150, 80}, 41, 2));
  std::size_t n = 0;
  for (auto _ : st) {
    // A new Clipper object is used on each iteration, as it keeps the paths added to it; one
    // object reused without clearing would gather the input again and again.
    ClipperLib::Clipper k;
    k.AddPaths(a, ClipperLib::ptSubject, true);
    k.AddPaths(bb, ClipperLib::ptClip, true);
    ClipperLib::Paths sol;
    k.Execute(ClipperLib::ctUnion, sol, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    n = 0;
    for (const auto& p : sol) n += p.size();
    benchmark::DoNotOptimize(sol);
  }
  st.counters["anchors"] = static_cast<double>(n);
}

}  // namespace

BENCHMARK(BM_CirclesUnionFlat_VsClipper)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolygonPairUnion_VsClipper)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CirclesUnionCurves_Pathops)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CirclesUnitePaths_Pathops)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CirclesUnion_Clipper)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolygonPairUnion_Pathops)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolygonPairUnion_Clipper)->Unit(benchmark::kMillisecond);
