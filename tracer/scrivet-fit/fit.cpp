/*
 * Fits a list of points with sigmas by a path of lines, cubics and arcs. Apart from
 * fit_closed_from, the public calls lead to fit_sharing, which thins a long uncapped list, moves
 * the points to the middle of their bounds, fits them and moves the path back. A closed ring is
 * cut open at a seam, scanned, perhaps scanned again at a second seam, and the cheaper scan alone
 * is drawn; an open list is segmented once. Tangents, ellipses and cubics can be kept in a
 * caller's memo, but only fits under a span cap use it.
 */
#include <algorithm>
#include <cmath>
#include <map>

#include "tracer/scrivet-fit/decimate.hpp"
#include "tracer/scrivet-fit/merge.hpp"
#include "tracer/scrivet-fit/multimodel.hpp"

namespace scrivet_fit::multimodel {

using scrivet_cli::pathdata::Arc;
using scrivet_cli::pathdata::Cubic;
using scrivet_cli::pathdata::Line;

namespace {

// A ring cut at seam s and scanned, not yet drawn.
struct ScannedCut {
  SigmaPoints points;
  tangents::PointTangents tangents;
  std::size_t seam = 0;
  ScannedSegmentation scanned;
  double cost = 0.0;  // with the seam's corner charge
};

// Opens the ring into a list of n + 1 points that begins and ends with the seam point, so a scan
// from first to last covers every edge of the ring. With n = 4 and s = 2 the order is 2, 3, 0, 1,
// 2.
ScannedCut scan_cut(const SigmaPoints& sp, const tangents::PointTangents& tg, const FitParams& params, std::size_t s,
                    std::uint64_t span_cap, RingEllipses* ellipses, ScanCubics* cubics) {
  const auto& pts = points_of(sp);
  const auto& sig = sigmas_of(sp);
  const std::size_t n = pts.size();
  std::vector<Point> rp;
  std::vector<double> rs;
  tangents::PointTangents rt;
  for (std::size_t i = 0; i <= n; ++i) {
    const std::size_t k = (s + i) % n;
    rp.push_back(pts[k]);
    rs.push_back(sig.at(k));
    rt.incoming.push_back(tg.incoming.at(k));
    rt.outgoing.push_back(tg.outgoing.at(k));
  }
  ScannedCut cut{make_sigma_points(std::move(rp), std::move(rs), true), std::move(rt), s, {}, 0.0};
  // The caches are told the seam before the scan, because the scan counts positions from the cut
  // and not from the ring's first point. Ellipses kept for another ring size are left alone and
  // not passed on.
  if (ellipses && ellipses->ring == n) ellipses->seam = s;
  if (cubics) cubics->seam = s;
  cut.scanned = scan_segmentation(cut.points, cut.tangents, params, true, span_cap,
                                  ellipses && ellipses->ring == n ? ellipses : nullptr, cubics);
  // The turn at the seam is charged from the ring's own tangents, which makes the costs of cuts at
  // different seams comparable.
  cut.cost = cut.scanned.seg.cost + tangents::corner_penalty(tg, s, params);
  return cut;
}

// The breaks of a scanned cut, on the ring.
std::vector<std::uint64_t> ring_breaks(const ScannedCut& cut, std::size_t n) {
  std::vector<std::uint64_t> out;
  // With seam 2 on a ring of 4, break 3 of the cut is ring point 1; a break at n falls back on the
  // seam itself.
  for (auto b : cut.scanned.seg.breaks) out.push_back((cut.seam + b) % n);
  return out;
}

// Uses the cut up: breaks, cost and widest span are read first, because the scanned segmentation
// is then moved into the drawing call.
MultimodelFit draw_cut(ScannedCut&& cut, const FitParams& params, std::uint64_t span_cap) {
  // The cut holds the seam point twice, so the ring is one shorter.
  const std::size_t n = points_of(cut.points).size() - 1;
  MultimodelFit out;
  out.breaks = ring_breaks(cut, n);
  out.cost = cut.cost;
  out.widest_span = cut.scanned.seg.widest_scanned;
  auto seg = draw_segmentation(cut.points, cut.tangents, params, span_cap, std::move(cut.scanned));
  out.path = std::move(seg.path);
  out.kinds = std::move(seg.kinds);
  return out;
}

// Chooses the seam, scans there, then tries the break lying farthest round the ring as a second
// seam. The tangents must belong to the same points in the same order.
MultimodelFit closed_fit(const SigmaPoints& sp, const tangents::PointTangents& tg, const FitParams& params,
                         std::uint64_t span_cap, RingEllipses* shared, CutCubics& cubics) {
  const auto& pts = points_of(sp);
  const std::size_t n = pts.size();
  std::size_t s = 0;
  double best = -1.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double a = angle_between(tg.incoming[i], tg.outgoing[i]);
    // On equal angles the later point wins.
    if (a >= best) {
      best = a;
      s = i;
    }
  }
  // No turn counts as a corner, so the point farthest from the centroid becomes the seam. With the
  // default of about 0.1745 radians (10 degrees), a ring whose sharpest turn is 8 degrees comes
  // here.
  if (best < effective_corner_angle()) {
    double cx = 0.0, cy = 0.0;
    for (const auto& p : pts) {
      cx += p.x;
      cy += p.y;
    }
    cx /= static_cast<double>(n);
    cy /= static_cast<double>(n);
    double far = -1.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double d = std::hypot(pts[i].x - cx, pts[i].y - cy);
      if (d >= far) {
        far = d;
        s = i;
      }
    }
  }
  std::optional<RingEllipses> own;
  RingEllipses* ellipses = shared;
  // A shared cache of the wrong ring size is replaced by a local one, which both scans below then
  // use.
  if (!ellipses || ellipses->ring != n) ellipses = &own.emplace(n);
  // Both cuts are scanned before either is drawn: only the cheaper one's path is kept.
  ScannedCut r1 = scan_cut(sp, tg, params, s, span_cap, ellipses, &cubics[s]);
  std::size_t s2 = s;
  std::size_t bestd = 0;
  bool first = true;
  for (auto b : ring_breaks(r1, n)) {
    const std::size_t d = static_cast<std::size_t>((b + n - s) % n);
    // Distance from the seam the shorter way round. For n = 10 and s = 8, break 3 has d = 5 and
    // cyc = 5, while break 6 has d = 8 and cyc = 2, so 3 is preferred.
    const std::size_t cyc = std::min(d, n - d);
    if (first || cyc >= bestd) {
      bestd = cyc;
      s2 = static_cast<std::size_t>(b);
      first = false;
    }
  }
  // When the seam is the only break there is no other cut to try.
  if (s2 != s) {
    ScannedCut r2 = scan_cut(sp, tg, params, s2, span_cap, ellipses, &cubics[s2]);
    // The second seam comes from the first fit's breaks: both fits decide the result.
    const std::uint64_t widest = std::max(r1.scanned.seg.widest_scanned, r2.scanned.seg.widest_scanned);
    r1.scanned.seg.widest_scanned = r2.scanned.seg.widest_scanned = widest;
    // The comparison is strict, so on equal cost the first cut stays.
    if (r1.cost > r2.cost) return draw_cut(std::move(r2), params, span_cap);
  }
  return draw_cut(std::move(r1), params, span_cap);
}

}  // namespace

// Fits at the seam the caller names, in the caller's coordinates: no seam search, centring or
// merging happens here. Either cache may be null.
MultimodelFit fit_closed_from(const SigmaPoints& sp, const tangents::PointTangents& tg, const FitParams& params,
                              std::size_t s, std::uint64_t span_cap, RingEllipses* ellipses, ScanCubics* cubics) {
  return draw_cut(scan_cut(sp, tg, params, s, span_cap, ellipses, cubics), params, span_cap);
}

MultimodelFit fit(const SigmaPoints& sp, const FitParams& params, std::uint64_t span_cap) {
  // The cast picks the RefitMemo overload; a bare nullptr would fit both pointer overloads and be
  // ambiguous.
  return fit(sp, params, span_cap, static_cast<RefitMemo*>(nullptr));
}

namespace {

// Common body of the fits. `handed` receives the tangents only when the list has at least two
// points and is fitted without thinning.
MultimodelFit fit_sharing(const SigmaPoints& sp, const FitParams& params, std::uint64_t span_cap,
                          std::optional<tangents::PointTangents>* memo, RefitMemo* refits,
                          std::optional<tangents::PointTangents>* handed = nullptr) {
  const auto& pts = points_of(sp);
  const std::size_t n = pts.size();
  MultimodelFit out;
  out.path.closed = closed_of(sp);
  if (n == 0) return out;
  if (n == 1) {
    out.path.start = pts[0];
    out.breaks = {0};
    out.widest_span = 0;
    return out;
  }
  const bool capped = span_cap != kNoSpanCap;
  if (!capped) {
    const std::size_t c = point_cap_override().value_or(768);
    // Rounds n / c up: 2000 points under a cap of 768 give x = 3, while 768 points give x = 1 and
    // are not thinned.
    const std::size_t x = c == 0 ? n : (n + c - 1) / c;
    if (x > 1) {
      const auto kept = decimate::decimate(sp, x, params);
      std::vector<Point> kp;
      kp.reserve(kept.size());
      for (auto k : kept) kp.push_back(pts[k]);
      // A chi-square term goes with the inverse square of its sigma, so a factor of sqrt(x) on the
      // sigmas is a factor of x on the terms.
      auto ks = scaled_sigmas_at(sigmas_of(sp), kept, std::sqrt(static_cast<double>(x)));
      auto r = fit_sharing(make_sigma_points(std::move(kp), std::move(ks), closed_of(sp)), params, kNoSpanCap, nullptr,
                           nullptr);
      // Breaks index the thinned list and are turned back into positions in the full one: with 0,
      // 3, 7 kept, break 2 becomes 7. The path needs no such step, since it is already in the
      // points' coordinates.
      for (auto& b : r.breaks) b = kept.at(static_cast<std::size_t>(b));
      return r;
    }
  }
  // Work goes on relative to the middle of the bounds, where smaller coordinates lose fewer digits
  // in products. Everything up to the final shift, merging included, must use `work` and not `sp`.
  const auto [minx, maxx, miny, maxy] = point_bounds(pts);
  const Point m{(minx + maxx) / 2.0, (miny + maxy) / 2.0};
  std::vector<Point> wp;
  wp.reserve(n);
  for (const auto& p : pts) wp.push_back(sub(p, m));
  const auto work = make_sigma_points(std::move(wp), sigmas_of(sp), closed_of(sp));
  std::optional<tangents::PointTangents> own;
  std::optional<tangents::PointTangents>& slot = capped && memo ? *memo : own;
  // A filled slot is taken as it stands, so a memo must stay with one point list and one set of
  // parameters.
  if (!slot) slot = tangents::estimate_tangents(work, params);
  const tangents::PointTangents& tg = *slot;
  if (handed) *handed = tg;
  RingEllipses* shared = nullptr;
  RefitMemo* memo_of_refits = capped ? refits : nullptr;
  if (memo_of_refits) {
    // Ellipses are kept only while both the ring size and the weight match those they were made
    // for.
    if (!refits->ellipses || refits->ellipses->ring != n || refits->ellipse_weight != params.weight) {
      refits->ellipses.emplace(n);
      refits->ellipse_weight = params.weight;
    }
    shared = &*refits->ellipses;
  }
  // Without refits to share them, a fit's cubics are still kept for its own scans: a long list's
  // scans in steps ask for many spans' cubics again.
  CutCubics own_cubics;
  auto& cubics = memo_of_refits ? memo_of_refits->cubics : own_cubics;
  // A closed list of two points is segmented as an open one.
  if (closed_of(sp) && n != 2) {
    out = closed_fit(work, tg, params, span_cap, shared, cubics);
  } else {
    // An open list is scanned from its first point: its spans start where they start on the list.
    if (shared) shared->seam = 0;
    ScanCubics& open = cubics[0];
    open.seam = 0;
    auto seg = segment(work, tg, params, false, span_cap, shared, &open);
    out.path = std::move(seg.path);
    out.breaks = std::move(seg.breaks);
    out.kinds = std::move(seg.kinds);
    out.cost = seg.cost;
    out.widest_span = seg.widest_scanned;
  }
  // Only uncapped fits are merged and sharpened; a capped fit returns its segmentation as drawn.
  if (!capped) {
    merge::merge_pieces(out.path, work, out.breaks, params);
    merge::sharpen_corners(out.path);
    out.widest_span = kNoSpanCap;
  }
  // Only positions are shifted back; an arc's radii, rotation and flags do not change when it is
  // moved.
  out.path.start = add(out.path.start, m);
  for (auto& s : out.path.segments) {
    if (auto* l = std::get_if<Line>(&s)) {
      l->end = add(l->end, m);
    } else if (auto* c = std::get_if<Cubic>(&s)) {
      c->c1 = add(c->c1, m);
      c->c2 = add(c->c2, m);
      c->end = add(c->end, m);
    } else {
      auto& a = std::get<Arc>(s);
      a.end = add(a.end, m);
    }
  }
  return out;
}

}  // namespace

MultimodelFit fit(const SigmaPoints& sp, const FitParams& params, std::uint64_t span_cap,
                  std::optional<tangents::PointTangents>* memo) {
  return fit_sharing(sp, params, span_cap, memo, nullptr);
}

// Shares tangents, ellipses and cubics through one memo, where the overload above shares tangents
// alone.
MultimodelFit fit(const SigmaPoints& sp, const FitParams& params, std::uint64_t span_cap, RefitMemo* memo) {
  return fit_sharing(sp, params, span_cap, memo ? &memo->tangents : nullptr, memo);
}

MultimodelFit fit_with_span(const SigmaPoints& sp, const FitParams& params, std::uint64_t span_cap) {
  return fit(sp, params, span_cap);
}

TracedPath fit_path(const SigmaPoints& sp, const FitParams& params) { return fit(sp, params, kNoSpanCap).path; }

TracedPath fit_path(const SigmaPoints& sp, const FitParams& params, std::optional<tangents::PointTangents>* tangents) {
  return fit_sharing(sp, params, kNoSpanCap, nullptr, nullptr, tangents).path;
}

}  // namespace scrivet_fit::multimodel
