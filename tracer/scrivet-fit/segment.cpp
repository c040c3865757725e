/*
 * Fits a list of points with lines, cubics and arcs in two stages. The scan stage fills cost
 * tables over the points, walks them back from the last point and keeps the chosen breaks with the
 * kind, handles and arc of each piece. The drawing stage snaps the vertices, refines the cubics'
 * handles, smooths the joints between pieces and builds the path. ScannedSegmentation carries the
 * solution, its setup and its start time from one to the other, and drawing moves these out, so a
 * scan can be drawn once. A caller's ScanCubics keeps setups and memo tables between scans, which
 * holds good only while ring size, seam and weight match.
 */
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "common/numbers.hpp"
#include "tracer/scrivet-core/env.hpp"
#include "tracer/scrivet-fit/decimate.hpp"
#include "tracer/scrivet-fit/multimodel.hpp"
#include "tracer/scrivet-fit/polygon.hpp"

namespace scrivet_fit::multimodel {

using scrivet_cli::pathdata::Arc;
using scrivet_cli::pathdata::Cubic;
using scrivet_cli::pathdata::Line;

namespace {

// Handle lengths are fractions of the chord, and t1 points along the direction of travel, so it is
// subtracted at the end. From (0,0) to (10,0) with both tangents (1,0) and both fractions 0.3, the
// inner control points are (3,0) and (7,0).
std::array<Point, 4> cubic_of(Point pi, Point pj, Point t0, Point t1, double a1, double a2) {
  const double d = std::hypot(pi.x - pj.x, pi.y - pj.y);
  return {pi, add(pi, scale(t0, a1 * d)), sub(pj, scale(t1, a2 * d)), pj};
}

// Counts its scope as one busy worker. The destructor gives the count back even when the scan
// throws, and `active` keeps an early release from being subtracted a second time.
struct BusyOne {
  bool active = true;
  BusyOne() { BUSY_WORKERS.fetch_add(1); }
  void release() {
    if (active) BUSY_WORKERS.fetch_sub(1);
    active = false;
  }
  ~BusyOne() { release(); }
};

// The breaks of a scan's tables, last first; none where the tables do not lead back to the first point.
std::vector<std::size_t> breaks_of(const ScanTables& t) {
  const std::size_t n = t.cost.size();
  std::vector<std::size_t> out;
  if (n == 0) return out;
  for (std::size_t k = n - 1;;) {
    out.push_back(k);
    if (k == 0) return out;
    const std::uint64_t b = t.back[k];
    // Each step must go strictly back, which also guarantees that the loop ends. With back[4] = 2
    // and back[2] = 0, five points give {4, 2, 0}.
    if (b >= k) return {};
    k = static_cast<std::size_t>(b);
  }
}

// The same values to the bit (a zero's sign and a NaN's too).
template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  // memcmp is a fair test only without padding, hence the size check on Point. Bits matter because
  // atan2 tells 0.0 from -0.0: with x = -1 they give pi and -pi.
  static_assert(std::is_same_v<T, double> || (std::is_same_v<T, Point> && sizeof(Point) == 2 * sizeof(double)));
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Expects the breaks in descending order, or the unsigned difference would wrap. {9, 4, 0} gives
// 5, and a single break gives 0.
std::uint64_t widest_of(const std::vector<std::size_t>& breaks) {
  std::uint64_t w = 0;
  for (std::size_t k = 1; k < breaks.size(); ++k) w = std::max<std::uint64_t>(w, breaks[k - 1] - breaks[k]);
  return w;
}

}  // namespace

// Minimises the cubic's error over its two handle fractions by Newton steps on finite differences,
// with the end points and tangent directions held fixed. A step is taken only if it lowers the
// error, so the result is never worse than the clamped starting handles.
HandleFit refine_handles(const std::vector<Point>& pts, const std::vector<double>& sig, const std::vector<double>& arc,
                         std::size_t i, std::size_t j, Point t0, Point t1, double a1, double a2) {
  // Every step measures cubics over the same points: they are placed once.
  const auto samples = candidates::SpanSamples::of(pts, sig, arc, i, j, false);
  auto f = [&](double x1, double x2) {
    return candidates::cubic_error(samples, cubic_of(pts.at(i), pts.at(j), t0, t1, x1, x2));
  };
  // Accepted handles stay in this range, but the difference probes below are not clamped, so that
  // they remain symmetric: at 0.001 the lower probe is taken at 0.
  auto clampa = [](double v) { return std::clamp(v, 0.001, 1.5); };
  a1 = clampa(a1);
  a2 = clampa(a2);
  double A = f(a1, a2);
  constexpr double h = 0.001;
  for (int it = 0; it < 12; ++it) {
    const double fm1 = f(a1 - h, a2), fp1 = f(a1 + h, a2), fm2 = f(a1, a2 - h), fp2 = f(a1, a2 + h), fpp = f(a1 + h, a2 + h);
    // The divisors follow from h: 1e-6 is h * h and 0.002 is 2 * h, so they must change with it.
    const double H11 = (fm1 + fp1 - 2.0 * A) / 1e-6;
    const double H22 = (fm2 + fp2 - 2.0 * A) / 1e-6;
    // The mixed term is a forward difference, which needs just one probe (fpp) beyond the four
    // that the other derivatives use.
    const double H12 = (fpp - fp1 - fp2 + A) / 1e-6;
    const double g1 = (fp1 - fm1) / 0.002, g2 = (fp2 - fm2) / 0.002;
    double s1, s2;
    const double det = H11 * H22 - H12 * H12;
    // A positive definite Hessian means the model has a minimum, and the step solves H * s = -g.
    // Otherwise, NaN included, the step goes down the gradient with length 0.05.
    if (H11 > 0.0 && det > 0.0) {
      s1 = -(H22 * g1 - H12 * g2) / det;
      s2 = -(-H12 * g1 + H11 * g2) / det;
    } else {
      // The floor avoids a division by zero on a flat spot. The step is then zero, no trial
      // improves, and the search ends.
      const double gn = std::max(std::hypot(g1, g2), 1e-12);
      s1 = -0.05 * g1 / gn;
      s2 = -0.05 * g2 / gn;
    }
    bool improved = false;
    double n1 = a1, n2 = a2, X = A;
    // Halves the step until the error falls, at most 14 trials, from 1 down to 1/8192.
    for (double s = 1.0; s > 1e-4; s /= 2.0) {
      n1 = clampa(a1 + s * s1);
      n2 = clampa(a2 + s * s2);
      X = f(n1, n2);
      if (X < A) {
        improved = true;
        break;
      }
    }
    if (!improved) return {a1, a2, A};
    // Stops once the gain is negligible, relative to the error but with a floor of 1: at an error
    // of 2000 the limit is 2e-6. The slightly better handles are still returned.
    if (A - X <= std::max(X, 1.0) * 1e-9) return {n1, n2, X};
    a1 = n1;
    a2 = n2;
    A = X;
  }
  return {a1, a2, A};
}

// Refits piece k with the given end tangents: cubic_candidate supplies the starting handles and
// refine_handles improves them. Empty if no candidate is found. Piece k needs breaks[k + 1], and
// at() throws without it.
std::optional<HandleFit> fit_cubic_span(std::size_t k, const std::vector<std::uint64_t>& breaks,
                                        const std::vector<Point>& points, const std::vector<double>& sigmas,
                                        const PrefixSums& prefix, Point t0, Point t1) {
  const std::size_t i = breaks.at(k), j = breaks.at(k + 1);
  const auto cc = candidates::cubic_candidate(points, sigmas, prefix.arc, i, j, t0, t1, prefix.integrals(i, j), false);
  if (!cc.found) return std::nullopt;
  return refine_handles(points, sigmas, prefix.arc, i, j, t0, t1, cc.d0, cc.d1);
}

// The result follows the order of idx, repeats included. A sigma of 0.6 with f = 2 becomes 0.3; f
// must not be zero.
std::vector<double> scaled_sigmas_at(const std::vector<double>& sig, const std::vector<std::size_t>& idx, double f) {
  std::vector<double> out;
  out.reserve(idx.size());
  for (auto i : idx) out.push_back(sig.at(i) / f);
  return out;
}

// Start tangents of pieces first .. last - 1. A pair chosen for the piece wins over the point's
// own outgoing tangent, and `pairs` may be shorter than the range. An empty or reversed range
// gives an empty list.
std::vector<Point> piece_start_tangents(std::size_t first, std::size_t last, const std::vector<std::uint64_t>& b,
                                        const std::vector<std::optional<std::pair<Point, Point>>>& pairs,
                                        const std::vector<Point>& outgoing) {
  std::vector<Point> out;
  out.reserve(last > first ? last - first : 0);
  for (std::size_t k = first; k < last; ++k)
    out.push_back(k < pairs.size() && pairs[k] ? pairs[k]->first : outgoing.at(b.at(k)));
  return out;
}

// The counterpart for the ends: piece k ends at b[k + 1], so b needs an entry at index `last`, and
// the fallback is the incoming tangent there.
std::vector<Point> piece_end_tangents(std::size_t first, std::size_t last, const std::vector<std::uint64_t>& b,
                                      const std::vector<std::optional<std::pair<Point, Point>>>& pairs,
                                      const std::vector<Point>& incoming) {
  std::vector<Point> out;
  out.reserve(last > first ? last - first : 0);
  for (std::size_t k = first; k < last; ++k)
    out.push_back(k < pairs.size() && pairs[k] ? pairs[k]->second : incoming.at(b.at(k + 1)));
  return out;
}

// Both `ellipses` and `cubics` may be null. When `cubics` is given, its seam must already name the
// cut that `sp` was made at, since setups and memo tables are looked up by it.
ScannedSegmentation scan_segmentation(const SigmaPoints& sp, const tangents::PointTangents& tg,
                                      const FitParams& params, bool wrap, std::uint64_t span_cap,
                                      RingEllipses* ellipses, ScanCubics* cubics) {
  ScannedSegmentation scanned;
  scanned.started = std::chrono::steady_clock::now();
  const auto& pts = points_of(sp);
  const auto& sig = sigmas_of(sp);
  const std::size_t n = pts.size();
  const double lam = params.weight;
  // A list's setup depends on its points, sigmas and tangents alone: a refit of it at another cap
  // (the same cut of the same points, with the same tangents) reads the one its first scan built.
  if (cubics) {
    // The seam only finds the entry. The bitwise comparison decides whether it may be used, as
    // other points can be cut at the same seam.
    const auto at = cubics->setups.find(cubics->seam);
    if (at != cubics->setups.end() && same_bits(at->second->points, pts) &&
        same_bits(at->second->sigmas, sig) && same_bits(at->second->tangents.incoming, tg.incoming) &&
        same_bits(at->second->tangents.outgoing, tg.outgoing))
      scanned.setup = at->second;
  }
  if (!scanned.setup) {
    // Kept for capped scans only: an uncapped fit scans each cut once.
    const bool keep = cubics && span_cap != kNoSpanCap;
    auto made = std::make_shared<ListSetup>();
    // The copies of the inputs serve the comparison above in later scans, so a setup that is not
    // kept goes without them.
    if (keep) {
      made->points = pts;
      made->sigmas = sig;
      made->tangents = tg;
    }
    made->prefix = PrefixSums::build(sp);
    made->moments = candidates::CircleMoments::build(pts, sig);
    made->outgoing_angle.reserve(tg.outgoing.size());
    made->incoming_angle.reserve(tg.incoming.size());
    made->outgoing_length.reserve(tg.outgoing.size());
    made->incoming_length.reserve(tg.incoming.size());
    for (const Point t : tg.outgoing) {
      made->outgoing_angle.push_back(std::atan2(t.y, t.x));
      made->outgoing_length.push_back(std::hypot(t.x, t.y));
    }
    for (const Point t : tg.incoming) {
      made->incoming_angle.push_back(std::atan2(t.y, t.x));
      made->incoming_length.push_back(std::hypot(t.x, t.y));
    }
    made->moderate = candidates::moderate_list(pts, sig, made->prefix.arc, tg);
    scanned.setup = made;
    // `made` is moved from here, so scanned.setup has to take its share first. That share also
    // keeps the setup alive if a later scan replaces this seam's entry.
    if (keep) cubics->setups[cubics->seam] = std::move(made);
  }
  const ListSetup& setup = *scanned.setup;
  const PrefixSums& prefix = setup.prefix;
  // The arena reports the machine's threads even where a global limit allows fewer (--threads 1): a
  // scan under such a limit runs its rows in order, which knows each start's cost and so gives up
  // on more cubics.
  const auto threads = static_cast<std::uint64_t>(
      std::max<std::size_t>(1, std::min<std::size_t>(static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency())),
                                                     tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism))));
  const bool parallel = threads >= 2 && n >= 128;
  Segmentation& out = scanned.seg;
  {
    BusyOne busy;
    // Each point's tangents are taken as angles and lengths once for all the spans that start or end
    // there.
    const auto& moments = setup.moments;
    // The context holds pointers into the setup, the caller's lists and locals of this block, all
    // of which must outlive the scan.
    ScanContext ctx;
    ctx.outgoing_angle = &setup.outgoing_angle;
    ctx.incoming_angle = &setup.incoming_angle;
    ctx.outgoing_length = &setup.outgoing_length;
    ctx.incoming_length = &setup.incoming_length;
    ctx.moments = &moments;
    ctx.points = &pts;
    ctx.sigmas = &sig;
    ctx.tangents = &tg;
    ctx.prefix = &prefix;
    ctx.params = params;
    ctx.cubic_penalty = effective_cubic_cost() * lam;
    // Penalties grow with the weight: at a weight of 2 a circle's is 10 and an ellipse's 14.
    ctx.circle_penalty = 5.0 * lam;
    ctx.ellipse_penalty = 7.0 * lam;
    ctx.closed = wrap;
    ctx.moderate = setup.moderate;
    ctx.debug = scrivet_core::env_flag("SCRIVET_DPDBG");
    // A ring cut at a seam has n - 1 ring points, the first repeated at the end; an open list its n.
    ctx.ellipses = ellipses && (wrap ? ellipses->ring + 1 == n : ellipses->ring == n && ellipses->seam == 0)
                       ? ellipses
                       : nullptr;
    // Without a shared list the fit keeps its own: a long list's scans in steps ask for many spans'
    // elliptical arcs again.
    std::optional<RingEllipses> own_ellipses;
    // own_ellipses is declared outside the condition so that this pointer stays valid through the
    // scan. A wrapped list of 101 points has a ring of 100.
    if (!ctx.ellipses && n >= 2) ctx.ellipses = &own_ellipses.emplace(wrap ? n - 1 : n);
    // The memo is this cut's alone (a span's sums differ between two cuts of a ring by rounding), kept
    // by where spans start on the ring.
    if (cubics && n >= 2) {
      const std::size_t ring = wrap ? n - 1 : n;
      // A different ring size or seam drops all the memo tables, but not the setups, which are
      // checked against their inputs on each use.
      if (cubics->by_start.size() != ring || cubics->seam >= ring || cubics->tables_seam != cubics->seam) {
        cubics->by_start.assign(ring, {});
        cubics->progress.assign(ring, {});
        cubics->shapes.clear();
        cubics->circles.clear();
        cubics->cubic_shapes.clear();
        // An out-of-range seam is pulled back before it is recorded or used as a key below: 100 on
        // a ring of 100 becomes 99.
        cubics->seam = std::min(cubics->seam, ring - 1);
        cubics->tables_seam = cubics->seam;
      }
      // Results stored under another weight are dropped here, while by_start and progress are
      // kept.
      if (cubics->shape_weight != lam) {
        cubics->shapes.clear();
        cubics->circles.clear();
        cubics->cubic_shapes.clear();
        cubics->shape_weight = lam;
      }
      if (cubics->cubic_shapes.size() != ring) cubics->cubic_shapes.assign(ring, {});
      auto& shapes = cubics->shapes[cubics->seam];
      if (shapes.size() != n) shapes.assign(n, {});
      ctx.cubics = cubics;
      ctx.shapes = &shapes;
      if (cubics->circles.size() != ring) cubics->circles.assign(ring, {});
      ctx.circles = &cubics->circles;
      ctx.circle_seam = cubics->seam;
    }
    auto tables = scan::scan_segments(ctx, span_cap, parallel, threads);
    // Backtrack from the last point.
    const std::vector<std::size_t> back = breaks_of(tables);
    // An empty list means the tables are empty or their back links do not reach the first point,
    // so there is no segmentation to return.
    if (back.empty()) throw std::logic_error("segment: unreachable point in the scan tables");
    out.widest_scanned = widest_of(back);
    std::vector<std::uint64_t> idx(back.rbegin(), back.rend());
    // Table entry k describes the piece that ends at k, so the first break is skipped. Breaks {0,
    // 4, 9} give two pieces, read at 4 and 9, and the four lists stay parallel with one entry per
    // piece.
    for (std::size_t j = 1; j < idx.size(); ++j) {
      const std::size_t k = static_cast<std::size_t>(idx[j]);
      out.kinds.push_back(tables.kind[k]);
      out.handles.push_back(tables.cubic[k]);
      out.arc_tangents.push_back(tables.arc_tangents[k]);
      out.arcs.push_back(tables.arc[k]);
    }
    out.breaks = std::move(idx);
    out.cost = tables.cost[n - 1];
  }
  return scanned;
}

// Turns a scan's solution into the final path. sp, tg and params must be those the scan was given,
// because the breaks index its points and the setup was built from them.
Segmentation draw_segmentation(const SigmaPoints& sp, const tangents::PointTangents& tg, const FitParams& params,
                               std::uint64_t span_cap, ScannedSegmentation&& scanned) {
  const auto t_start = scanned.started;
  const auto& pts = points_of(sp);
  const auto& sig = sigmas_of(sp);
  const std::size_t n = pts.size();
  const double lam = params.weight;
  const double thc = effective_corner_angle();
  // Holds the setup for the whole call, as `prefix` refers into it.
  const std::shared_ptr<const ListSetup> setup = std::move(scanned.setup);
  const PrefixSums& prefix = setup->prefix;
  Segmentation out = std::move(scanned.seg);
  const auto t_solved = std::chrono::steady_clock::now();
  const std::size_t m = out.kinds.size();
  const auto& B = out.breaks;
  // Whether the last piece runs into the first: either both ends are the same break, or the list
  // repeats its first point at the end, within 1e-9.
  const bool closed_join =
      closed_of(sp) && m >= 1 &&
      (B.front() == B.back() ||
       (B.front() == 0 && B.back() == n - 1 && std::hypot(pts[0].x - pts[n - 1].x, pts[0].y - pts[n - 1].y) < 1e-9));
  // Narrower than closed_join: a list that merely repeats its first point is smoothed across the
  // seam, but its path is not marked closed.
  const bool path_closed = closed_of(sp) && m >= 1 && B.front() == B.back();

  double smax = 0.0;
  for (double s : sig) smax = std::max(smax, s);
  // Three times the largest sigma, which counts as at least 0.25. A largest sigma of 0.5 gives
  // 1.5, and the smallest possible result, 0.75, equals the value used without sigmas.
  const double tol = sig.empty() ? 0.75 : 3.0 * std::max(smax, 0.25);
  PolygonFit poly;
  poly.vertices.assign(B.begin(), B.end());
  poly.cost = out.cost;
  SnapMask mask{closed_join, m, m + 1, std::vector<std::uint8_t>(out.kinds.begin(), out.kinds.end())};
  const auto vertices = snap_corners_masked(sp, poly, tol, mask);

  auto start_t = piece_start_tangents(0, m, B, out.arc_tangents, tg.outgoing);
  auto end_t = piece_end_tangents(0, m, B, out.arc_tangents, tg.incoming);
  // The refined error of each cubic, which the smoothing compares its refits with. Refinement
  // therefore has to come first, or a refit would be measured against unrefined handles.
  std::vector<double> chi2(m, 0.0);
  for (std::size_t k = 0; k < m; ++k) {
    if (!out.handles[k]) continue;
    const auto r = refine_handles(pts, sig, prefix.arc, B[k], B[k + 1], start_t[k], end_t[k], out.handles[k]->first,
                                  out.handles[k]->second);
    out.handles[k] = std::make_pair(r.a1, r.a2);
    chi2[k] = r.chi2;
  }

  auto is_cubic = [&](std::size_t k) { return out.kinds[k] == kCubic && out.handles[k].has_value(); };
  // A cubic without handles or an arc without its parameters is drawn as a chord, so the smoothing
  // has to treat it as a line as well.
  auto is_line = [&](std::size_t k) {
    return out.kinds[k] == kLine || (out.kinds[k] == kCubic && !out.handles[k]) || (out.kinds[k] == kArc && !out.arcs[k]);
  };
  auto is_arc = [&](std::size_t k) { return out.kinds[k] == kArc && out.arcs[k].has_value(); };

  // Joint smoothing.
  if (m >= 1) {
    const std::size_t q0 = closed_join ? 0 : 1;
    const std::size_t q1 = closed_join ? m : m;  // exclusive; without closed_join the interior 1..m-1
    // Joint q lies between pieces a and b. With three pieces a closed join visits (2,0), (0,1),
    // (1,2), and an open one just the last two.
    for (std::size_t q = q0; q < q1; ++q) {
      const std::size_t a = closed_join ? (q + m - 1) % m : q - 1;
      const std::size_t b = closed_join ? q % m : q;
      // A single closed piece meets itself here. Its two ends would be refitted separately, each
      // against the other's old tangent, so it is left as it is.
      if (a == b) continue;
      if (is_arc(a) || is_arc(b)) continue;
      if (is_line(a) && is_line(b)) continue;
      auto chord_dir = [&](std::size_t k) -> std::optional<Point> {
        const Point d = sub(pts[B[k + 1]], pts[B[k]]);
        const double len = std::hypot(d.x, d.y);
        // Written as a negation so that a NaN length is refused too. A chord without a direction
        // leaves the joint unchanged.
        if (!(len >= 1e-12) || !std::isfinite(len)) return std::nullopt;
        return Point{d.x / len, d.y / len};
      };
      Point u, v;
      if (is_line(a)) {
        auto d = chord_dir(a);
        if (!d) continue;
        u = *d;
      } else {
        u = end_t[a];
      }
      if (is_line(b)) {
        auto d = chord_dir(b);
        if (!d) continue;
        v = *d;
      } else {
        v = start_t[b];
      }
      const double ang = angle_between(u, v);
      // Turns at or above the corner angle stay corners, and a NaN angle is skipped as well.
      if (!(ang < thc)) continue;
      Point T;
      // A line cannot turn, so a cubic beside it takes on the line's direction.
      if (is_line(a)) {
        T = u;
      } else if (is_line(b)) {
        T = v;
      } else {
        const std::size_t span_a = B[a + 1] - B[a], span_b = B[b + 1] - B[b];
        // Half the shorter span, but at least 1: spans of 9 and 4 points give 2.
        const std::size_t lim = std::max<std::size_t>(1, std::min(span_a / 2, span_b / 2));
        if (auto tt = tangents::two_sided_tangent(sp, B[q % (m + 1)], lim, params)) {
          T = *tt;
        } else {
          // Falls back on the bisector of the two directions. Opposite directions cancel to a
          // length near zero, and then u is used.
          const Point s{u.x + v.x, u.y + v.y};
          const double len = std::hypot(s.x, s.y);
          T = (len >= 1e-12 && std::isfinite(len)) ? Point{s.x / len, s.y / len} : u;
        }
      }
      std::optional<HandleFit> ra, rb;
      // The refits read the tangents left by earlier joints, so the order of visits affects the
      // result. Nothing is stored until the test below passes, so if either refit fails both
      // pieces stay untouched.
      if (is_cubic(a)) {
        ra = fit_cubic_span(a, B, pts, sig, prefix, start_t[a], T);
        if (!ra) continue;
      }
      if (is_cubic(b)) {
        rb = fit_cubic_span(b, B, pts, sig, prefix, T, end_t[b]);
        if (!rb) continue;
      }
      double new_sum = 0.0, old_sum = 0.0;
      if (ra) {
        new_sum += ra->chi2;
        old_sum += chi2[a];
      }
      if (rb) {
        new_sum += rb->chi2;
        old_sum += chi2[b];
      }
      const double r = ang / thc;
      // Smoothing may raise half the error by up to the weight times the squared share of the
      // corner angle. At half that angle and a weight of 4 the allowance is 1, so the summed chi2
      // may grow by 2; a slighter bend is allowed less.
      if (new_sum / 2.0 <= old_sum / 2.0 + lam * std::min(r * r, 1.0)) {
        if (ra) {
          // Tangent, handles and chi2 change together, because the next joint and the path below
          // read all three as one state.
          end_t[a] = T;
          out.handles[a] = std::make_pair(ra->a1, ra->a2);
          chi2[a] = ra->chi2;
        }
        if (rb) {
          start_t[b] = T;
          out.handles[b] = std::make_pair(rb->a1, rb->a2);
          chi2[b] = rb->chi2;
        }
      }
    }
  }

  // Path.
  out.path.start = vertices.empty() ? Point{} : vertices[0];
  out.path.closed = path_closed;
  out.path.segments.reserve(m);
  for (std::size_t k = 0; k < m; ++k) {
    const Point end = vertices.at(k + 1);
    if (is_cubic(k)) {
      // The inner control points are laid out from the original points, while the segment's end is
      // the snapped vertex.
      const auto c = cubic_of(pts[B[k]], pts[B[k + 1]], start_t[k], end_t[k], out.handles[k]->first, out.handles[k]->second);
      out.path.segments.push_back(Cubic{c[1], c[2], end});
    } else if (is_arc(k)) {
      const auto& s = *out.arcs[k];
      out.path.segments.push_back(Arc{s.rx, s.ry, s.phi, s.large_arc, s.sweep, end});
    } else {
      out.path.segments.push_back(Line{end});
    }
  }
  if (span_cap != kNoSpanCap && scrivet_core::env_flag("SCRIVET_TIMING")) {
    const auto now = std::chrono::steady_clock::now();
    // Counted from the start of the scan to the start of drawing, so time spent between the two
    // calls is included.
    const double solve_ms = std::chrono::duration<double, std::milli>(t_solved - t_start).count();
    const double refine_ms = std::chrono::duration<double, std::milli>(now - t_solved).count();
    const std::string line = "  [t]   capped fit n=" + std::to_string(n) + " span=" + std::to_string(span_cap) +
                             " segs=" + std::to_string(m) + ": solve " + tl::num::fixed(solve_ms, 1) + " ms, refine " +
                             tl::num::fixed(refine_ms, 1) + " ms\n";
    std::fputs(line.c_str(), stderr);
  }
  return out;
}

// Runs both stages in one go. Without `ellipses` and `cubics` nothing is carried over from one
// call to the next.
Segmentation segment(const SigmaPoints& sp, const tangents::PointTangents& tg, const FitParams& params, bool wrap,
                     std::uint64_t span_cap, RingEllipses* ellipses, ScanCubics* cubics) {
  return draw_segmentation(sp, tg, params, span_cap, scan_segmentation(sp, tg, params, wrap, span_cap, ellipses, cubics));
}

}  // namespace scrivet_fit::multimodel
