/*
 * Fits cubics with fixed end directions to sample points, uses that fit to replace smooth runs of
 * pieces by fewer cubics, and writes cubics out as line or curve segments. merge_smooth_runs cuts
 * the boundary at its corners and hands each run to merge_run, a shortest-path search whose trial
 * merges go through fit_along. fit_cubic_tangents reaches the same fit for outside callers, after
 * working out the chord lengths that merge_run builds step by step. cubics_to_segments is a
 * separate last step that relies on each cubic starting where the one before ended.
 */
#include "tracer/scrivet-trace/fast/curve.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace scrivet_trace::fast::curve {
namespace {

std::optional<Point> unit_of(Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double l = std::hypot(dx, dy);
  // Points this close have no usable direction, and dividing by their distance would blow rounding
  // noise up to a unit vector.
  if (l <= 1e-9) return std::nullopt;
  return Point{dx / l, dy / l};
}

double dist(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

// A control point lying on the start gives no tangent, so the next one along is tried, and the end
// last. The result is empty only when all three practically coincide with the start.
std::optional<Point> start_direction(const CubicBezier& c) {
  if (auto d = unit_of(c.start, c.c1)) return d;
  if (auto d = unit_of(c.start, c.c2)) return d;
  return unit_of(c.start, c.end);
}

std::optional<Point> end_direction(const CubicBezier& c) {
  if (auto d = unit_of(c.c2, c.end)) return d;
  if (auto d = unit_of(c.c1, c.end)) return d;
  return unit_of(c.start, c.end);
}

namespace {

double turning_between(const std::optional<Point>& a, const std::optional<Point>& b) {
  if (!a || !b) return 0;
  // The angle comes from cross and dot product, so its sign gives the side: from (1, 0) to (0, 1)
  // it is atan2(1, 0), a quarter turn. It is the net angle within half a turn, so opposite bends
  // inside one curve cancel.
  return std::atan2(a->x * b->y - a->y * b->x, a->x * b->x + a->y * b->y);
}

}  // namespace

double turning(const CubicBezier& c) { return turning_between(start_direction(c), end_direction(c)); }

namespace {

// The fit with u holding each sample's chord length from start and `length` the whole chord's; u is
// reused for the parameters. The error pass stops at a sample further than give_up: the fit is then
// refused at that bound whatever the rest, and its max_error, already above it, says so. The last
// parameter steps are taken in the error pass, so none is taken past the sample it stops at: a step
// reads only its own sample's parameter and the curve, and nothing reads the parameters after.
std::optional<CubicFit> fit_along(Point start, Point sd, Point end, Point ed, std::span<const Point> samples,
                                  std::span<double> u, double length, double give_up,
                                  const std::function<bool(const CubicBezier&)>* measure = nullptr) {
  const std::size_t n = samples.size();
  // Written as a negation so that a NaN length is refused as well.
  if (!(length >= 1e-9)) return std::nullopt;
  for (auto& v : u) v /= length;

  CubicBezier c{start, start, end, end};
  // One Gauss-Newton step towards the nearest curve point: the miss is projected on the
  // derivative. On a straight cubic with even speed from (0, 0) to (9, 0), a sample at x = 5.4
  // with parameter 0.5 sees 4.5 and moves by 0.9 * 9 / 81 to 0.6. Where the derivative vanishes
  // the parameter stays as it is.
  auto step = [&](std::size_t k) {
    const Point d = c.derivative(u[k]);
    const double dd = d.x * d.x + d.y * d.y;
    if (dd > 1e-12) {
      const Point b = c.at(u[k]);
      u[k] = std::clamp(u[k] + ((samples[k].x - b.x) * d.x + (samples[k].y - b.y) * d.y) / dd, 0.0, 1.0);
    }
  };
  for (int iter = 0; iter < 3; ++iter) {
    // Least squares for two unknowns, the handle lengths h1 and h2 along the fixed directions. r
    // is what remains of a sample once the part of the curve set by the end points alone is taken
    // off; the sums form the 2 by 2 normal equations solved below.
    double c11 = 0, c12 = 0, c22 = 0, x1 = 0, x2 = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const double t = u[k], w = 1 - t;
      const double b0 = w * w * w, b1 = 3 * w * w * t, b2 = 3 * w * t * t, b3 = t * t * t;
      const Point a1{b1 * sd.x, b1 * sd.y}, a2{b2 * ed.x, b2 * ed.y};
      const Point r{samples[k].x - (b0 + b1) * start.x - (b2 + b3) * end.x,
                    samples[k].y - (b0 + b1) * start.y - (b2 + b3) * end.y};
      c11 += a1.x * a1.x + a1.y * a1.y;
      c12 += a1.x * a2.x + a1.y * a2.y;
      c22 += a2.x * a2.x + a2.y * a2.y;
      x1 += r.x * a1.x + r.y * a1.y;
      x2 += r.x * a2.x + r.y * a2.y;
    }
    const double det = c11 * c22 - c12 * c12;
    // Also refuses NaN, and an empty sample list, whose sums leave the determinant at zero.
    if (!(std::fabs(det) >= 1e-12)) return std::nullopt;
    const double h1 = (c22 * x1 - c12 * x2) / det, h2 = (c11 * x2 - c12 * x1) / det;
    // A handle of zero or negative length would lose or reverse the required direction at that
    // end.
    if (!(h1 > 0) || !(h2 > 0)) return std::nullopt;
    c.c1 = {start.x + h1 * sd.x, start.y + h1 * sd.y};
    c.c2 = {end.x + h2 * ed.x, end.y + h2 * ed.y};
    if (iter < 2) {
      for (std::size_t k = 0; k < n; ++k) step(k);
    }
  }
  // NaN fails every ordered comparison, so a caller that tests the error against a tolerance drops
  // this fit by itself.
  if (measure && *measure && !(*measure)(c)) return CubicFit{c, std::numeric_limits<double>::quiet_NaN()};
  double worst = 0;
  for (std::size_t k = 0; k < n; ++k) {
    step(k);
    const double e = dist(samples[k], c.at(u[k]));
    if (!std::isnan(e)) worst = std::max(worst, e);
    if (e > give_up) break;
  }
  return CubicFit{c, worst};
}

}  // namespace

std::optional<CubicFit> fit_cubic_tangents(Point start, Point sd, Point end, Point ed,
                                           std::span<const Point> samples,
                                           const std::function<bool(const CubicBezier&)>& measure) {
  const std::size_t n = samples.size();
  std::vector<double> u(n);
  double length = 0;
  if (n == 0) {
    length = dist(start, end);
  } else {
    // The lengths run from start through the samples, and the last leg to the end counts in the
    // total, so after division the samples lie between 0 and 1 with the end points at the limits.
    double d = dist(samples[0], start);
    u[0] = d;
    for (std::size_t k = 1; k < n; ++k) {
      d += dist(samples[k], samples[k - 1]);
      u[k] = d;
    }
    length = d + dist(end, samples[n - 1]);
  }
  // An infinite bound means the error pass never stops early, so max_error here covers all the
  // samples.
  return fit_along(start, sd, end, ed, samples, u, length, std::numeric_limits<double>::infinity(), &measure);
}

std::vector<CurvePiece> rotate_pieces(std::span<const CurvePiece> pieces, std::size_t offset) {
  const std::size_t n = pieces.size();
  std::vector<CurvePiece> out;
  out.reserve(n);
  for (std::size_t k = 0; k < n; ++k) out.push_back(pieces[(k + offset) % n]);
  return out;
}

namespace {

// Finds the fewest cubics for one corner-free run. best[k] is the least number that covers the
// first k pieces, from[k] the piece where the last of them starts, and cubic[k] its curve. Starts
// are tried in ascending order and only a strict gain replaces an entry, so among equal counts the
// longest last merge stays.
void merge_run(std::span<const CurvePiece> q, double merge_tol, std::vector<CubicBezier>& out) {
  const std::size_t m = q.size();
  constexpr std::size_t kUnreached = std::numeric_limits<std::size_t>::max();
  std::vector<double> turn(m);
  // Each piece's directions, for its turning and for every fit that starts or ends on it.
  std::vector<std::optional<Point>> heads(m), tails(m);
  for (std::size_t k = 0; k < m; ++k) {
    heads[k] = start_direction(q[k].curve);
    tails[k] = end_direction(q[k].curve);
    turn[k] = turning_between(heads[k], tails[k]);
  }
  std::vector<std::size_t> best(m + 1, kUnreached), from(m + 1, 0);
  std::vector<std::optional<CubicBezier>> cubic(m + 1);
  best[0] = 0;
  // A run's fits from i share their samples and chord lengths up to the shorter run's last piece, so
  // those are built once as the runs grow (each value as the plain fit would work it out).
  std::vector<Point> samples;
  std::vector<double> chord, u_scratch;
  // A merge of 24 pieces has three samples per piece and 23 joints, 95 in all, so these buffers do
  // not grow again.
  const std::size_t most = 4 * std::min<std::size_t>(m, 24);
  samples.reserve(most);
  chord.reserve(most);
  u_scratch.reserve(most);
  for (std::size_t i = 0; i < m; ++i) {
    // Adding one to the unreached mark would wrap to zero and look like the best count.
    if (best[i] == kUnreached) continue;
    int sense = 0;
    double total = 0;
    samples.clear();
    chord.clear();
    // Pieces i..built-1 are in samples, each but the last with its end; runs grow, so last >= built.
    std::size_t built = i;
    auto extend_to = [&](std::size_t last) {
      auto add = [&](Point p) {
        const double d = samples.empty() ? dist(p, q[i].curve.start) : chord.back() + dist(p, samples.back());
        samples.push_back(p);
        chord.push_back(d);
      };
      // The end of the former last piece has become an inner joint of the longer run, so it has to
      // go in before the next piece's samples.
      if (built > i) add(q[built - 1].curve.end);
      for (; built <= last; ++built) {
        add(q[built].curve.at(0.25));
        add(q[built].curve.at(0.5));
        add(q[built].curve.at(0.75));
        if (built != last) add(q[built].curve.end);
      }
    };
    for (std::size_t u = i; u < std::min(i + 24, m); ++u) {
      const double t = turn[u];
      if (std::fabs(t) > 1e-6) {
        const int s = t > 0 ? 1 : -1;
        // Pieces that bend the opposite way end the run, so an S shape is not squeezed into one
        // cubic. Turns under 1e-6 count as straight and set no side.
        if (sense != 0 && s != sense) break;
        sense = s;
      }
      total += std::fabs(t);
      // Merges stop just short of half a turn: three pieces turning 1.2 each sum to 3.6, so only
      // two can join. A single piece passes whatever its turn, which keeps every position
      // reachable.
      if (total > 3.1 && u > i) break;
      // Checked before fitting, so no fit is spent where it could not lower the count.
      if (best[i] + 1 < best[u + 1]) {
        if (u == i) {
          best[u + 1] = best[i] + 1;
          from[u + 1] = i;
          cubic[u + 1] = q[i].curve;
        } else {
          const auto& sd = heads[i];
          const auto& ed = tails[u];
          // A first or last piece shrunk to a point has no direction to hold the fit to, so no
          // merge starts or ends on one.
          if (sd && ed && tails[i] && heads[u]) {
            extend_to(u);
            const Point end = q[u].curve.end;
            // fit_along divides and refines its parameters in place; the copy keeps the chord
            // lengths intact for the longer runs that follow.
            u_scratch.assign(chord.begin(), chord.end());
            const double length = chord.back() + dist(end, samples.back());
            const auto fit = fit_along(q[i].curve.start, *sd, end, Point{-ed->x, -ed->y}, samples, u_scratch, length,
                                       merge_tol);
            if (fit && merge_tol >= fit->max_error) {
              best[u + 1] = best[i] + 1;
              from[u + 1] = i;
              cubic[u + 1] = fit->curve;
            }
          }
        }
      }
      if (total > 3.1) break;
    }
  }
  std::vector<CubicBezier> rev;
  std::size_t k = m;
  // Walks the choices back from the end, so the cubics come out last first. With m = 5, from[5] =
  // 2 and from[2] = 0, pieces 2 to 4 come before 0 to 1, and the reversed insert restores the
  // order.
  while (k > 0) {
    rev.push_back(cubic[k] ? *cubic[k] : q[k - 1].curve);
    k = from[k];
  }
  out.insert(out.end(), rev.rbegin(), rev.rend());
}

}  // namespace

std::vector<CubicBezier> merge_smooth_runs(std::span<const CurvePiece> pieces, bool closed, double merge_tol) {
  std::vector<CubicBezier> out;
  if (pieces.empty()) return out;
  std::vector<CurvePiece> work(pieces.begin(), pieces.end());
  // A closed boundary is turned to begin at a corner, or a smooth run across the seam would be cut
  // in two: joined flags 1, 0, 1, 0 start at piece 1 and give two runs of two. Without any corner
  // the seam stays at the first piece.
  if (closed) {
    std::size_t offset = 0;
    while (offset < work.size() && work[offset].joined) ++offset;
    if (offset == work.size()) offset = 0;
    work = rotate_pieces(work, offset);
  }
  std::size_t start = 0;
  while (start < work.size()) {
    std::size_t end = start + 1;
    while (end < work.size() && work[end].joined) ++end;
    merge_run(std::span<const CurvePiece>(work).subspan(start, end - start), merge_tol, out);
    start = end;
  }
  return out;
}

std::vector<Segment> cubics_to_segments(std::span<const CubicBezier> cubics, double line_tol) {
  using scrivet_cli::pathdata::Cubic;
  using scrivet_cli::pathdata::Line;
  std::vector<Segment> out;
  // Start of the last emitted segment, to join collinear lines.
  Point last_start{};
  Point cursor = cubics.empty() ? Point{} : cubics.front().start;
  for (const auto& c : cubics) {
    const Point ch{c.end.x - c.start.x, c.end.y - c.start.y};
    const double cc = ch.x * ch.x + ch.y * ch.y;
    double s1 = 0, s2 = 0, d1 = 0, d2 = 0;
    auto measure = [&](Point p, double& s, double& d) {
      s = ((p.x - c.start.x) * ch.x + (p.y - c.start.y) * ch.y) / cc;
      const double t = std::clamp(s, 0.0, 1.0);
      d = std::hypot(p.x - (c.start.x + t * ch.x), p.y - (c.start.y + t * ch.y));
    };
    // Without a chord there is nothing to project on; s1 and s2 stay 0 and only the distances from
    // the start decide.
    if (cc < 1e-18) {
      d1 = dist(c.c1, c.start);
      d2 = dist(c.c2, c.start);
    } else {
      measure(c.c1, s1, d1);
      measure(c.c2, s2, d2);
    }
    // The limits on s1 and s2 refuse a cubic that lies on its chord but runs beyond its ends and
    // back, which a line would cut short.
    const bool straight = d1 <= line_tol && d2 <= line_tol && s1 >= -0.01 && s1 <= 1.01 && s2 >= -0.01 &&
                          s2 <= 1.01;
    if (straight) {
      bool joined = false;
      if (!out.empty()) {
        if (auto* line = std::get_if<Line>(&out.back())) {
          const Point v = last_start, w = line->end;
          const Point a{c.end.x - v.x, c.end.y - v.y};
          const double aa = a.x * a.x + a.y * a.y;
          if (aa >= 1e-18) {
            const double b = ((w.x - v.x) * a.x + (w.y - v.y) * a.y) / aa;
            const double t = std::clamp(b, 0.0, 1.0);
            const double e = std::hypot(w.x - (v.x + t * a.x), w.y - (v.y + t * a.y));
            // The old joint may go only if it lies strictly between the outer ends and close to
            // their line. From (0, 0) over (5, 0.1) to (10, 0) b is about 0.5 and e 0.1, so a
            // tolerance of 0.2 joins them. A line that doubles back has b outside the range and
            // keeps its joint.
            if (b > 0 && b < 1 && e <= line_tol) {
              line->end = c.end;
              joined = true;
            }
          }
        }
      }
      if (!joined) {
        // Left alone when lines join, so a growing line is still measured from its own first
        // point.
        last_start = cursor;
        out.emplace_back(Line{c.end});
      }
    } else {
      last_start = cursor;
      out.emplace_back(Cubic{c.c1, c.c2, c.end});
    }
    cursor = c.end;
  }
  return out;
}

}  // namespace scrivet_trace::fast::curve
