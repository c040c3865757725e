// Path refit: runs between corners are sampled, fitted by the tracer's fitters, merged greedily and
// offered to the primitive fitter; a run keeps its own segments unless the result is strictly cheaper.
#include "tracer/scrivet-svgmin/fit.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "common/numbers.hpp"
#include "tracer/scrivet-core/env.hpp"
#include "tracer/scrivet-fit/multimodel.hpp"
#include "tracer/scrivet-fit/primitives.hpp"

namespace scrivet_svgmin::fit {
namespace {

using scrivet_cli::pathdata::Cubic;
using scrivet_cli::pathdata::Line;

// Replaces the segments of a subpath by fewer or cheaper ones that stay within a few eps of the
// source. refit_subpath cuts at corners and hands each run to refit_run, which samples it, fits it
// through fit_range, merges neighbours and finally tries a primitive. The steps share a
// RefitContext and speak in sample indices, which locate_segment_ends ties to the joints of a
// fitted path; on a closed run these may pass the sample count and wrap. An empty optional from
// refit_run or refit_subpath tells the caller to keep the source geometry.
constexpr double kInf = std::numeric_limits<double>::infinity();

double dist(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

std::vector<Segment> to_segments(const std::vector<PathSeg>& segs) {
  std::vector<Segment> out;
  out.reserve(segs.size());
  for (const PathSeg& s : segs) out.push_back(to_segment(s));
  return out;
}

// Largest distance from samples a to b, both included, to the segment. It looks from the samples
// towards the curve only; curve_wander measures the other direction.
double max_sample_distance(const RefitContext& ctx, std::size_t a, std::size_t b, const Segment& seg, Point start) {
  double d = 0.0;
  for (std::size_t i = a; i <= b; ++i) d = std::max(d, geom::distance_to_segment(ctx.sample(i), seg, start));
  return d;
}

// Both ends are included, so a must not exceed b, or the unsigned size would wrap.
std::vector<Point> range_points(const RefitContext& ctx, std::size_t a, std::size_t b) {
  std::vector<Point> pts;
  pts.reserve(b - a + 1);
  for (std::size_t i = a; i <= b; ++i) pts.push_back(ctx.sample(i));
  return pts;
}

bool debug_on() { return scrivet_core::env_flag("SCRIVET_SVGMIN_DEBUG"); }

void debug_line(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
}

std::string u64(std::uint64_t v) { return tl::num::integer(v); }

// The fallback of fit_range: the source geometry itself, cut to the sample range.
TracedPath source_path(const RefitContext& ctx, std::size_t a, std::size_t b) {
  return TracedPath{ctx.sample(a), source_segments_between(ctx, a, b), false};
}

}  // namespace

// Parameters count source segments, and each full lap adds the segment count, so they keep rising
// across the seam of a closed run. With 10 samples and 4 segments, param(12) is params[2] + 4.
double RefitContext::param(std::size_t i) const {
  const std::size_t n = samples.size();
  return params[i % n] + static_cast<double>(i / n) * static_cast<double>(segs.size());
}

// Counts the numbers needed to write the segments: 2 for a line, 6 for a cubic, 5 for an arc. The
// first segment has no predecessor here and cannot earn the mirrored discount.
double segment_cost(const std::vector<Segment>& segs) {
  double cost = 0.0;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    if (std::holds_alternative<Line>(segs[i])) {
      cost += 2;
    } else if (const auto* c = std::get_if<Cubic>(&segs[i])) {
      bool mirrored = false;
      if (i > 0)
        if (const auto* p = std::get_if<Cubic>(&segs[i - 1])) {
          // Zero when c1 is the reflection of the previous c2 about the joint, which lets the
          // shorthand command omit it. With c2 at (8,2) and the joint at (10,0), a c1 at (12,-2)
          // brings the cost down from 6 to 4.
          const Point m{2 * p->end.x - p->c2.x - c->c1.x, 2 * p->end.y - p->c2.y - c->c1.y};
          mirrored = std::hypot(m.x, m.y) < 0.0005;
        }
      cost += mirrored ? 4 : 6;
    } else {
      cost += 5;
    }
  }
  return cost;
}

std::string command_letters(const std::vector<Segment>& segs) {
  std::string s;
  for (const Segment& seg : segs) s += std::holds_alternative<Line>(seg) ? 'L' : std::holds_alternative<Cubic>(seg) ? 'C' : 'A';
  return s;
}

// Maps the samples' parameters to 0..1 as a first guess for the cubic fit. The span must not be
// zero; callers put 1 in place of a span that is not positive.
std::vector<double> normalized_params(const RefitContext& ctx, std::size_t a, std::size_t b, double from,
                                      double span) {
  std::vector<double> t;
  for (std::size_t i = a; i <= b; ++i) t.push_back(std::clamp((ctx.param(i) - from) / span, 0.0, 1.0));
  return t;
}

std::vector<Segment> source_segments_between(const RefitContext& ctx, std::size_t a, std::size_t b) {
  std::vector<Segment> out;
  const double u = ctx.param(a), v = ctx.param(b);
  const std::size_t nseg = ctx.segs.size();
  if (nseg == 0) return out;
  // Walks the source segments touched by the range and cuts the outer ones. From 1.5 to 3.0 it
  // yields the second half of segment 1 and all of segment 2; segment 3 is only touched at its
  // start and is left out.
  for (double j = std::floor(u); j < v - 1e-12; j += 1.0) {
    const double lo = std::max(u - j, 0.0), hi = std::min(v - j, 1.0);
    if (hi - lo > 1e-9) {
      // The modulo brings indices of a second lap back to the source segments of a closed run.
      const std::size_t idx = static_cast<std::size_t>(j) % nseg;
      out.push_back(to_segment(geom::sub_segment(ctx.segs[idx], lo, hi)));
    }
  }
  return out;
}

// Finds the two inner control points by alternating two steps: least squares for the controls with
// t fixed, then a new nearest t for each point. The parameters are taken by value because they are
// overwritten on the way.
std::optional<std::pair<Point, Point>> fit_cubic_fixed_ends(const std::vector<Point>& pts, std::vector<double> t,
                                                            Point p0, Point p3) {
  if (pts.size() != t.size()) return std::nullopt;
  std::optional<std::pair<Point, Point>> best;
  double best_err = kInf;
  int stale = 0;
  // The largest error may rise between rounds, so the best pair is remembered and the search stops
  // after three rounds without progress, or after 40 in all.
  for (int iter = 0; iter < 40 && stale < 3; ++iter) {
    double a11 = 0, a12 = 0, a22 = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const double s = t[i], u = 1.0 - s;
      const double b0 = u * u * u, b1 = 3 * u * u * s, b2 = 3 * u * s * s, b3 = s * s * s;
      const double rx = pts[i].x - b0 * p0.x - b3 * p3.x, ry = pts[i].y - b0 * p0.y - b3 * p3.y;
      a11 += b1 * b1;
      a12 += b1 * b2;
      a22 += b2 * b2;
      x1 += b1 * rx;
      y1 += b1 * ry;
      x2 += b2 * rx;
      y2 += b2 * ry;
    }
    const double det = a11 * a22 - a12 * a12;
    // Written as a negated comparison so that NaN is caught too. Points whose parameters are all 0
    // or 1 end here, because both inner weights vanish and the controls are undetermined.
    if (!(std::fabs(det) >= 1e-18)) return std::nullopt;
    const Point c1{(a22 * x1 - a12 * x2) / det, (a22 * y1 - a12 * y2) / det};
    const Point c2{(a11 * x2 - a12 * x1) / det, (a11 * y2 - a12 * y1) / det};
    double err = 0.0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
      t[i] = geom::nearest_cubic_param(pts[i], p0, c1, c2, p3);
      const Segment seg = Cubic{c1, c2, p3};
      err = std::max(err, dist(pts[i], seg.point_at(p0, t[i])));
    }
    if (err < best_err) {
      if (std::isfinite(c1.x) && std::isfinite(c1.y) && std::isfinite(c2.x) && std::isfinite(c2.y)) best = {c1, c2};
      best_err = err;
      stale = 0;
    } else {
      ++stale;
    }
  }
  return best;
}

// Largest distance from 17 evenly spaced curve parameters to the polyline through the samples. It
// finds bulges and loops between samples, which a test from the samples alone can miss. An empty
// range returns infinity, so no limit accepts it.
double curve_wander(const RefitContext& ctx, const Segment& curve, Point start, std::size_t a, std::size_t b) {
  if (a >= b) return kInf;
  double worst = 0.0;
  for (int k = 0; k <= 16; ++k) {
    const Point p = curve.point_at(start, k / 16.0);
    double best = kInf;
    for (std::size_t i = a; i < b; ++i) {
      const Point s = ctx.sample(i), e = ctx.sample(i + 1);
      const double ex = e.x - s.x, ey = e.y - s.y, l2 = ex * ex + ey * ey;
      double d;
      // Coincident samples form an edge without length, and projecting onto it would divide by
      // zero.
      if (l2 < 1e-18) {
        d = dist(p, s);
      } else {
        const double t = std::clamp(((p.x - s.x) * ex + (p.y - s.y) * ey) / l2, 0.0, 1.0);
        d = dist(p, Point{s.x + t * ex, s.y + t * ey});
      }
      best = std::min(best, d);
    }
    worst = std::max(worst, best);
  }
  return worst;
}

// Returns one index more than there are segments, strictly increasing, so entries i and i + 1
// bound the samples of segment i. It gives none when the joints do not follow the order of the
// samples.
std::optional<std::vector<std::size_t>> locate_segment_ends(const std::vector<Point>& samples, const TracedPath& fitted,
                                                            std::size_t a, std::size_t b, bool closed) {
  std::size_t e = a;
  if (closed) {
    if (b == 0) return std::nullopt;
    // A closed fit may start at any sample. If it starts nearest to sample 30 of 100, the lap runs
    // from 30 to 130. The search stops at b - 1 because index b is the first point again.
    const auto n = geom::nearest_sample_index(samples, a, b - 1, fitted.start);
    if (!n) return std::nullopt;
    e = *n;
  }
  const std::size_t f = b - a + e;
  std::vector<std::size_t> idx{e};
  if (fitted.segments.empty()) {
    if (e == f) return idx;
    return std::nullopt;
  }
  for (std::size_t i = 0; i < fitted.segments.size(); ++i) {
    std::size_t end;
    if (i + 1 == fitted.segments.size()) {
      // The last end is set rather than searched, so the segments together cover the complete
      // range.
      end = f;
    } else {
      const auto n = geom::nearest_sample_index(samples, idx.back() + 1, f, fitted.segments[i].end());
      if (!n) return std::nullopt;
      end = *n;
    }
    if (end <= idx.back() || end > f) return std::nullopt;
    idx.push_back(end);
  }
  return idx;
}

// Fits samples a to b, then checks each fitted segment against all of its samples and redoes only
// the parts that miss. Each recursive call drops the front cap and one level, which bounds the
// depth; once either runs out, or fewer than four samples remain, the source geometry is returned.
TracedPath fit_range(const RefitContext& ctx, std::size_t a, std::size_t b, bool closed,
                     const std::vector<std::uint64_t>& caps, std::size_t levels) {
  // On a closed run index b repeats a, so it is not counted.
  const std::size_t m = closed ? b - a : b - a + 1;
  if (levels == 0 || caps.empty() || m < 4) return source_path(ctx, a, b);
  std::vector<Point> pts = range_points(ctx, a, a + m - 1);
  scrivet_core::SigmaPoints sp(std::move(pts), std::vector<double>(m, ctx.eps), closed);
  TracedPath fitted;
  {
    auto& cap = scrivet_fit::multimodel::point_cap_override();
    const auto saved = cap;
    cap = static_cast<std::size_t>(std::max<std::uint64_t>(caps.front(), 16));
    // The override lives outside this function, so a destructor puts the old value back, even when
    // the fitter throws.
    struct Restore {
      std::optional<std::size_t>& c;
      std::optional<std::size_t> v;
      ~Restore() { c = v; }
    } restore{cap, saved};
    fitted = scrivet_fit::multimodel::fit_path(sp, ctx.settings);
  }
  const std::vector<std::uint64_t> rest(caps.begin() + 1, caps.end());
  const std::size_t deeper = levels - 1;
  const auto idx = locate_segment_ends(ctx.samples, fitted, a, b, closed);
  if (!idx) {
    // Another attempt is worthwhile only if this range had more samples than the cap. With caps
    // 128 and 768, 300 samples are retried at 768, while 100 samples go straight to the source
    // geometry.
    if (m > caps.front()) return fit_range(ctx, a, b, closed, rest, deeper);
    return source_path(ctx, a, b);
  }
  TracedPath out{fitted.start, {}, false};
  Point p = fitted.start;
  for (std::size_t i = 0; i < fitted.segments.size(); ++i) {
    const std::size_t i0 = (*idx)[i], i1 = (*idx)[i + 1];
    const double from = ctx.param(i0);
    const double span = ctx.param(i1) - from > 0 ? ctx.param(i1) - from : 1.0;
    Segment chosen = fitted.segments[i];
    if (const auto* c = std::get_if<Cubic>(&chosen); c && i1 - i0 + 1 >= 3) {
      // Fits the cubic again to every sample in its range with the ends held, and adopts it only
      // if its largest miss is smaller.
      const auto refit = fit_cubic_fixed_ends(range_points(ctx, i0, i1), normalized_params(ctx, i0, i1, from, span), p,
                                              c->end);
      if (refit) {
        const Segment alt = Cubic{refit->first, refit->second, c->end};
        if (max_sample_distance(ctx, i0, i1, alt, p) < max_sample_distance(ctx, i0, i1, chosen, p)) chosen = alt;
      }
    }
    const double d = max_sample_distance(ctx, i0, i1, chosen, p);
    if (d <= 3 * ctx.eps) {
      // A segment that misses is fitted again on its own if a higher cap or a shorter range can
      // change the outcome. One spanning all 50 samples under a cap of 128 would only repeat the
      // same fit, so the source pieces are used instead.
      out.segments.push_back(chosen);
    } else if (m > caps.front() || i1 - i0 < m - 1) {
      const TracedPath sub = fit_range(ctx, i0, i1, false, rest, deeper);
      out.segments.insert(out.segments.end(), sub.segments.begin(), sub.segments.end());
    } else {
      const auto src = source_segments_between(ctx, i0, i1);
      out.segments.insert(out.segments.end(), src.begin(), src.end());
    }
    // Stays on the fitted joint even when other pieces were put in, because the next fitted
    // segment begins there.
    p = chosen.end();
  }
  return out;
}

std::optional<MergeCandidate> first_acceptable_merge(const std::vector<MergeCandidate>& ordered,
                                                     const std::vector<std::size_t>& idx,
                                                     const std::vector<Point>& starts, const RefitContext& ctx,
                                                     bool debug) {
  // Candidates arrive with the largest saving first, so the costly wander test stops at the first
  // that passes. Entry k + 2 is the end of the second merged segment.
  for (const MergeCandidate& c : ordered) {
    const std::size_t a = idx[c.k], b = idx[c.k + 2];
    const double w = curve_wander(ctx, c.cubic, starts[c.k], a, b);
    if (debug)
      debug_line("    merge " + u64(c.k) + "+" + u64(c.k + 1) + ": samples " + u64(a) + ".." + u64(b) + ", wander " +
                 tl::num::fixed(w, 5) + ", eps " + tl::num::fixed(ctx.eps, 5));
    if (w <= 3 * ctx.eps) return c;
  }
  return std::nullopt;
}

std::optional<RunResult> refit_run(const std::vector<PathSeg>& run, double eps, bool closed,
                                   const FitSettings& settings) {
  // Sampling is tied to the tolerance; a run with fewer than four samples has too little to fit
  // and keeps its segments.
  const geom::PathSamples ps = geom::sample_path(run, 2 * eps, closed);
  const std::size_t n = ps.points.size();
  if (n < 4) return std::nullopt;
  RefitContext ctx{ps.points, ps.params, run, settings, eps};
  const double before = segment_cost(to_segments(run));
  // A closed run counts the return to the first sample as index n.
  const std::size_t last = closed ? n : n - 1;
  TracedPath fit = fit_range(ctx, 0, last, closed, {128, 768}, 2);
  // These sizes exceed the first cap of 128 but are small enough to try once directly at 768. The
  // second fit replaces the first only if it is strictly cheaper.
  if (n >= 129 && n <= 256) {
    TracedPath second = fit_range(ctx, 0, last, closed, {768}, 1);
    if (segment_cost(second.segments) < segment_cost(fit.segments)) fit = std::move(second);
  }
  std::optional<PrimitiveForm> form;
  const bool debug = debug_on();
  if (!fit.segments.empty()) {
    if (fit.segments.size() >= 2) {
      auto located = locate_segment_ends(ctx.samples, fit, 0, last, closed);
      if (!located) {
        if (debug) debug_line("    merge: cannot locate " + u64(fit.segments.size()) + " segments");
      } else {
        std::vector<std::size_t> idx = std::move(*located);
        // Makes one merge per round and then rebuilds starts and candidates, since a merge changes
        // the neighbours' ranges and their mirrored discounts. Each round removes a segment, so
        // the loop ends.
        while (fit.segments.size() >= 2) {
          std::vector<Point> starts;
          for (std::size_t k = 0; k < fit.segments.size(); ++k)
            starts.push_back(k == 0 ? fit.start : fit.segments[k - 1].end());
          const double total = segment_cost(fit.segments);
          std::vector<MergeCandidate> cands;
          for (std::size_t k = 0; k + 1 < fit.segments.size(); ++k) {
            const std::size_t a = idx[k], b = idx[k + 2];
            if (b - a + 1 < 4) continue;
            const double from = ctx.param(a);
            const double span = ctx.param(b) - from > 0 ? ctx.param(b) - from : 1.0;
            const Point end = fit.segments[k + 1].end();
            const auto c = fit_cubic_fixed_ends(range_points(ctx, a, b), normalized_params(ctx, a, b, from, span),
                                                starts[k], end);
            if (!c) continue;
            const Segment cubic = Cubic{c->first, c->second, end};
            if (max_sample_distance(ctx, a, b, cubic, starts[k]) > 3 * eps) continue;
            std::vector<Segment> cand = fit.segments;
            cand[k] = cubic;
            cand.erase(cand.begin() + static_cast<std::ptrdiff_t>(k) + 1);
            // The cost is taken over the whole list because the segment after the pair may gain or
            // lose its discount. Two full cubics become one for a saving of 6, while two lines
            // would rise from 4 to 6 and are not offered.
            const double cost = segment_cost(cand);
            if (total - cost > 0) cands.push_back(MergeCandidate{cubic, k, total - cost});
          }
          std::stable_sort(cands.begin(), cands.end(),
                           [](const MergeCandidate& x, const MergeCandidate& y) { return x.saving > y.saving; });
          const auto accepted = first_acceptable_merge(cands, idx, starts, ctx, debug);
          if (!accepted) break;
          fit.segments[accepted->k] = accepted->cubic;
          fit.segments.erase(fit.segments.begin() + static_cast<std::ptrdiff_t>(accepted->k) + 1);
          // Drops the joint inside the merged pair, keeping idx one longer than the segments:
          // {0,20,45,60} with k = 0 becomes {0,45,60}.
          idx.erase(idx.begin() + static_cast<std::ptrdiff_t>(accepted->k) + 1);
        }
      }
    }
    // Primitive stage on at most 192 of the samples.
    const std::size_t step = std::max<std::size_t>((n + 191) / 192, 1);
    // For 400 samples the step is (400 + 191) / 192 = 3, which leaves 134 points.
    std::vector<Point> sub;
    for (std::size_t i = 0; i < n; i += step) sub.push_back(ctx.samples[i]);
    const std::vector<double> sig(sub.size(), eps);
    const auto model = scrivet_fit::primitives::fit_primitive(sub, sub.size(), sig, sig.size(), closed, settings);
    if (model && model->kind != scrivet_fit::primitives::PrimitiveKind::None) {
      const auto kind = static_cast<std::int64_t>(model->kind);
      const double cost = segment_cost(model->segments);
      const double current = segment_cost(fit.segments);
      // Kinds numbered from zero up may win at equal cost; negative ones have to be strictly
      // cheaper.
      const bool cheaper = kind >= 0 ? cost <= current : cost < current;
      // The model saw only the thinned points, so it is measured against all samples before it
      // replaces the fit.
      if (cheaper && geom::max_deviation(ctx.samples, model->segments, ctx.samples[0]) <= 3 * eps) {
        fit = TracedPath{ctx.samples[0], model->segments, closed};
        form.reset();
        if (kind >= 0 && kind <= 2) {
          PrimitiveForm pf;
          // The cast requires FormKind to number its first three values as PrimitiveKind does.
          pf.kind = static_cast<FormKind>(kind);
          std::copy(std::begin(model->shape), std::end(model->shape), pf.params.begin());
          form = pf;
        }
      }
    }
  }
  const double after = segment_cost(fit.segments);
  if (debug)
    debug_line("  run: " + u64(run.size()) + " src segs, " + u64(n) + " samples, eps " + tl::num::fixed(eps, 5) +
               ", closed " + (closed ? "true" : "false") + " -> " + u64(fit.segments.size()) + " segs " +
               command_letters(fit.segments) + " params " + tl::num::fixed(before, 0) + "->" +
               tl::num::fixed(after, 0));
  // Equal cost is not enough: without a real saving the run keeps its source segments.
  if (fit.segments.empty() || after >= before) return std::nullopt;
  return RunResult{std::move(fit.segments), fit.start, closed, form};
}

std::optional<RefitResult> refit_subpath(const SvgSubpath& sub, double eps, const FitSettings& settings,
                                         double corner_angle_degrees) {
  const auto& segs = sub.segs;
  if (segs.empty()) return std::nullopt;
  // Recognises an axis-parallel box before any sampling. Four lines with corners (0,0), (10,0),
  // (10,5) and (0,5) give the form {0, 0, 10, 5, 0}. The source segments go along with it, so the
  // path data can still be written if the form is not used.
  if (sub.closed && segs.size() == 4 &&
      std::all_of(segs.begin(), segs.end(), [&](const PathSeg& s) {
        return s.kind == SegKind::Line && (std::fabs(s.p0.x - s.p1.x) <= eps || std::fabs(s.p0.y - s.p1.y) <= eps);
      })) {
    double minx = kInf, maxx = -kInf, miny = kInf, maxy = -kInf;
    for (const PathSeg& s : segs) {
      minx = std::min(minx, s.p0.x);
      maxx = std::max(maxx, s.p0.x);
      miny = std::min(miny, s.p0.y);
      maxy = std::max(maxy, s.p0.y);
    }
    const bool on_box = std::all_of(segs.begin(), segs.end(), [&](const PathSeg& s) {
      return (std::fabs(s.p0.x - minx) <= eps || std::fabs(s.p0.x - maxx) <= eps) &&
             (std::fabs(s.p0.y - miny) <= eps || std::fabs(s.p0.y - maxy) <= eps);
    });
    // Both sides must exceed eps, which keeps a flat outline from passing as a box.
    if (on_box && maxx - minx > eps && maxy - miny > eps) {
      RefitResult r;
      r.segments = to_segments(segs);
      r.start = segs.front().p0;
      r.form = PrimitiveForm{FormKind::Rect, {minx, miny, maxx - minx, maxy - miny, 0.0}};
      return r;
    }
  }
  // The angle is passed on as a cosine, so a 60 degree setting arrives as 0.5.
  const auto flags = geom::corner_flags(sub, std::cos(corner_angle_degrees * 0.017453292519943295));
  const bool any = std::find(flags.begin(), flags.end(), true) != flags.end();
  // Without corners the whole loop is one run, and the fit is free to choose where it starts.
  if (sub.closed && !any) {
    auto r = refit_run(segs, eps, true, settings);
    if (!r) return std::nullopt;
    return RefitResult{std::move(r->segments), r->start, 0, r->form};
  }
  std::size_t pos = 0;
  for (std::size_t i = 0; i < flags.size(); ++i)
    if (flags[i]) {
      pos = i;
      break;
    }
  // Starting at the first corner keeps a closed subpath's seam from splitting a run: six segments
  // with corners at 2 and 5 give the runs {2,3,4} and {5,0,1}. An open subpath keeps its order
  // only if its first flag is at index 0 or none is set.
  std::vector<std::vector<PathSeg>> runs;
  for (std::size_t v = 0; v < segs.size(); ++v) {
    const std::size_t i = (pos + v) % segs.size();
    if (v == 0 || flags[i]) runs.emplace_back();
    runs.back().push_back(segs[i]);
  }
  RefitResult out;
  out.start = segs[pos].p0;
  bool any_result = false;
  for (const auto& run : runs) {
    // A form found for a single run is not passed on here; only the box test and the cornerless
    // route above supply one.
    if (auto r = refit_run(run, eps, false, settings)) {
      any_result = true;
      out.segments.insert(out.segments.end(), r->segments.begin(), r->segments.end());
    } else {
      const auto own = to_segments(run);
      out.segments.insert(out.segments.end(), own.begin(), own.end());
      // A lone source segment is not counted as a kept run.
      if (run.size() >= 2) ++out.runs_kept;
    }
  }
  // If no run improved, the caller writes the subpath from its own first point instead of the
  // rotated order.
  if (!any_result) return std::nullopt;
  return out;
}

}  // namespace scrivet_svgmin::fit
