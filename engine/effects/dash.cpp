/*
 * Cuts each sub-path of a stroke's centre line into dashes by arc length. dash_path checks and
 * evens out the pattern, a layout gives each contour its segment lengths, pattern scales and
 * restart points, and walk steps through the pattern along them. Pieces, their ranges and the dots
 * of zero-length dashes collect in one DashedPath. The work is estimated from the layouts before
 * any cutting starts.
 */
#include "engine/effects/dash.hpp"

#include <algorithm>
#include <cmath>

#include "engine/effects/stroke_sampling.hpp"
#include "engine/geom/measure.hpp"

namespace tindrel_effects::stroke::dash {

using tindrel_geom::CurveElement;
using tindrel_geom::Point;
using tindrel_geom::SegKind;

namespace {

constexpr double kArcAccuracy = 1e-6;
constexpr double kElementLimit = 200000.0;

// Answering both ends directly gives exact joints and keeps a zero-length segment out of the
// division below.
double param_at(const CurveSegment& s, double a, double len) {
  if (a <= 0) return 0.0;
  if (a >= len) return 1.0;
  if (s.kind == SegKind::Line) return a / len;
  return tindrel_geom::inv_arclen(s, a, kArcAccuracy);
}

struct Piece {
  std::vector<CurveSegment> segs;
  double start = 0.0, end = 0.0;
  bool closed = false;
};

// Position in the pattern: even entries are dashes, odd ones gaps. remaining is what is left of
// entry e.
struct Phase {
  std::size_t e = 0;
  double remaining = 0.0;
  bool on = true;
};

Phase initial_phase(const std::vector<double>& pat, double period, double offset) {
  double r = std::fmod(offset, period);
  // A negative offset wraps forward: for pattern {4, 2}, offsets -1 and 5 both give r = 5, which
  // is 1 into the gap with 1 remaining.
  if (r < 0) r = period + r;
  std::size_t e = 0;
  // Bounded: the remainder is below one period, so one pass over the pattern suffices.
  for (std::size_t guard = 0; r > pat[e] && guard <= pat.size(); ++guard) {
    r -= pat[e];
    e = (e + 1) % pat.size();
  }
  return {e, std::max(pat[e] - r, 0.0), e % 2 == 0};
}

void walk(const SubpathDashLayout& lay, const std::vector<double>& pat, const Phase& phase, bool corner, DashedPath& out) {
  const std::size_t n = pat.size();
  double L = 0;
  for (double l : lay.lengths) L += l;
  std::size_t e = phase.e;
  double N = phase.remaining;
  bool on = phase.on;
  std::size_t k = 0;
  double d = 0;
  bool starts_in_dash = false;
  Piece cur;
  std::vector<Piece> pieces;
  std::vector<DashDot> dots;
  auto finish = [&](double end) {
    cur.end = end;
    pieces.push_back(std::move(cur));
    cur = {};
  };
  // A corner layout may have rotated the contour, so start_offset is added back to measure from
  // its own first point.
  auto position = [&](double dist) {
    if (L == 0) return 0.0;
    double p = (dist + lay.start_offset) / L;
    return p > 1 ? p - 1 : p;
  };
  auto add_dot = [&](Point p, Point t, double pos) {
    // The end of one segment and the start of the next can yield the same dot; only the first is
    // kept.
    if (!dots.empty() && std::hypot(dots.back().x - p.x, dots.back().y - p.y) < 1e-6) return;
    dots.push_back({p.x, p.y, t.x, t.y, pos});
  };
  for (std::size_t i = 0; i < lay.segments.size(); ++i) {
    const CurveSegment& seg = lay.segments[i];
    const double S = lay.lengths[i], s = lay.scales[i];
    if (lay.restart[i]) {
      if (pat[0] == 0 && !cur.segs.empty()) finish(d);
      e = 0;
      // A span starts with half a dash. The span before it ends with the other half, and since cur
      // is not finished here, both join into one dash around the corner.
      N = pat[0] * s / 2;
      on = true;
    }
    // Recorded for the merge at the seam of a closed contour further down.
    if (i == 0) starts_in_dash = on && N > 0;
    double v = 0;
    auto cut = [&](double a, double b) {
      if (cur.segs.empty()) cur.start = d + a;
      cur.segs.push_back(tindrel_geom::subsegment(seg, param_at(seg, a, S), param_at(seg, b, S)));
    };
    // The tolerance lets a boundary that rounding puts just past the segment's end be handled
    // here, instead of leaving a sliver on the next segment.
    while (N <= S - v + 1e-9) {
      const double x = std::min(v + N, S);
      if (on && pat[e] > 0) {
        if (x > v) cut(v, x);
        if (!cur.segs.empty()) finish(d + x);
      } else if (on) {
        const double t = param_at(seg, x, S);
        add_dot(tindrel_geom::eval(seg, t), tindrel_geom::path::segment_tangent(seg, t), position(d + x));
      }
      e = (e + 1) % n;
      ++k;
      N = pat[e] * s;
      on = !on;
      v = x;
    }
    // The dash runs on into the next segment, so cur stays open and N keeps only the unused
    // length.
    if (on && S - v > 1e-9) cut(v, S);
    N -= S - v;
    d += S;
  }
  if (!lay.closed) {
    if (corner && !lay.segments.empty() && pat[0] == 0) {
      // A zero-length dash is due at the open end too; add_dot drops it if the loop has already
      // placed it.
      const CurveSegment& last = lay.segments.back();
      add_dot(last.end(), tindrel_geom::path::segment_tangent(last, 1.0), 1.0);
    }
    if (!cur.segs.empty()) finish(L);
  } else {
    if (!cur.segs.empty()) {
      finish(L);
      // No pattern boundary was met, so a single dash covers the whole contour and is closed
      // instead of getting two ends.
      if (k == 0) {
        pieces.back().closed = true;
      } else if (starts_in_dash && pieces.size() >= 2) {
        // The last piece ends where the first begins, so the two become one. With L = 20, a last
        // piece from 18 and a first piece ending at 2 give an end of 22, and a range of 0.9 to
        // 1.1.
        Piece last = std::move(pieces.back());
        pieces.pop_back();
        Piece& first = pieces.front();
        last.segs.insert(last.segs.end(), first.segs.begin(), first.segs.end());
        last.end = first.end + L;
        first = std::move(last);
      }
    }
    if (dots.size() > 1 && std::hypot(dots.front().x - dots.back().x, dots.front().y - dots.back().y) < 1e-6)
      dots.pop_back();
  }
  for (const Piece& p : pieces) {
    append_segments(out.path, p.segs);
    if (p.closed) {
      out.path.push_back(CurveElement::close_path());
      const double u = position(0.0);
      out.ranges.emplace_back(u, u + 1);
      continue;
    }
    // A contour without length has no fractions to divide out.
    if (L == 0) {
      out.ranges.emplace_back(0.0, 0.0);
      continue;
    }
    const double u = position(p.start);
    out.ranges.emplace_back(u, u + (p.end - p.start) / L);
  }
  out.dots.insert(out.dots.end(), dots.begin(), dots.end());
}

}  // namespace

// Only the first start point is written, so the segments must follow on from each other.
void append_segments(CurvePath& out, std::span<const CurveSegment> segments) {
  if (segments.empty()) return;
  out.push_back(CurveElement::move_to(segments.front().start()));
  for (const CurveSegment& s : segments) {
    switch (s.kind) {
      case SegKind::Line: out.push_back(CurveElement::line_to(s.p[1])); break;
      case SegKind::Quad: out.push_back(CurveElement::quad_to(s.p[1], s.p[2])); break;
      case SegKind::Cubic: out.push_back(CurveElement::cubic_to(s.p[1], s.p[2], s.p[3])); break;
    }
  }
}

bool is_corner_pair(std::span<const CurveSegment> segments, std::size_t a, std::size_t b) {
  return a < segments.size() && b < segments.size() && tindrel_geom::path::is_corner_between(segments[a], segments[b]);
}

// The pattern keeps its true size and runs through corners. The period must be above 0.
SubpathDashLayout plain_layout(std::vector<CurveSegment> segments, std::vector<double> lengths, bool closed,
                               double period) {
  SubpathDashLayout lay;
  double total = 0;
  for (double l : lengths) total += l;
  lay.scales.assign(segments.size(), 1.0);
  lay.restart.assign(segments.size(), 0);
  lay.period_count = total / period;
  lay.closed = closed;
  lay.segments = std::move(segments);
  lay.lengths = std::move(lengths);
  return lay;
}

SubpathDashLayout corner_layout(std::vector<CurveSegment> segments, std::vector<double> lengths, bool closed,
                                double period) {
  SubpathDashLayout lay;
  lay.closed = closed;
  const std::size_t m = segments.size();
  const std::vector<std::size_t> longs = long_segment_indices(lengths, 0, m);
  std::vector<std::size_t> corners = corner_starts(segments, longs);
  std::size_t r = 0;
  if (closed && !longs.empty()) {
    // The pair across the seam of a closed contour is checked here, and goes first to keep the
    // indices ascending.
    if (is_corner_pair(segments, longs.back(), longs.front())) corners.insert(corners.begin(), longs.front());
    if (!corners.empty()) r = corners.front();
  }
  if (r > 0) {
    // Rotating the contour to begin at a corner lets each span between corners lie in one unbroken
    // run of indices.
    for (std::size_t i = 0; i < r; ++i) lay.start_offset += lengths[i];
    std::rotate(segments.begin(), segments.begin() + static_cast<std::ptrdiff_t>(r), segments.end());
    std::rotate(lengths.begin(), lengths.begin() + static_cast<std::ptrdiff_t>(r), lengths.end());
  }
  lay.restart.assign(m, 0);
  lay.scales.assign(m, 1.0);
  // Even without corners the first segment restarts, so walk replaces the starting phase and the
  // dash offset has no effect in this layout.
  if (m > 0) lay.restart[0] = 1;
  // Maps an index from before the rotation to after it: with m = 4 and r = 1, segment 3 becomes 2
  // and segment 1 becomes 0.
  for (std::size_t c : corners) lay.restart[(m - r + c) % m] = 1;
  for (std::size_t i = 0; i < m;) {
    std::size_t j = i + 1;
    while (j < m && !lay.restart[j]) ++j;
    double C = 0;
    for (std::size_t q = i; q < j; ++q) C += lengths[q];
    if (C > 1e-6) {
      // Fits a whole number of periods into the span, at least one. Pattern {4, 2} on a span of 20
      // gives D = 3 and scale 20 / 18, so dashes are about 4.44 long and the span ends on half a
      // dash.
      const double D = std::max(1.0, std::round(C / period));
      for (std::size_t q = i; q < j; ++q) lay.scales[q] = C / (period * D);
      lay.period_count += D;
    } else {
      lay.period_count += C / period;
    }
    i = j;
  }
  lay.segments = std::move(segments);
  lay.lengths = std::move(lengths);
  return lay;
}

std::vector<SubpathDashLayout> subpath_layouts(const CurvePath& path, double period, bool align_corners) {
  std::vector<SubpathDashLayout> out;
  for (const auto& r : tindrel_geom::path::subpath_ranges(path)) {
    std::vector<CurveSegment> segs = tindrel_geom::path::segments(path.data() + r.start, path.data() + r.end);
    std::vector<double> lengths;
    lengths.reserve(segs.size());
    for (const auto& s : segs) {
      const double l = tindrel_geom::arclen(s, kArcAccuracy);
      // One non-finite length would spoil every sum over the contour, so it counts as 0.
      lengths.push_back(std::isfinite(l) ? l : 0.0);
    }
    out.push_back(align_corners ? corner_layout(std::move(segs), std::move(lengths), r.closed, period)
                                : plain_layout(std::move(segs), std::move(lengths), r.closed, period));
  }
  return out;
}

std::optional<DashedPath> dash_path(const CurvePath& path, const tindrel_doc::Dash& dash) {
  for (double v : dash.pattern)
    if (!std::isfinite(v) || v < 0) return std::nullopt;
  if (!std::isfinite(dash.offset)) return std::nullopt;
  std::vector<double> pat = dash.pattern;
  for (double& v : pat) v = v + 0.0;  // -0 as 0
  if (std::none_of(pat.begin(), pat.end(), [](double v) { return v > 1e-6; })) return std::nullopt;
  // Doubling an odd pattern keeps even entries as dashes: {1, 2, 3} becomes six entries. The
  // period must be summed after this, giving 12 rather than 6.
  if (pat.size() % 2 == 1) {
    const std::vector<double> once = pat;
    pat.insert(pat.end(), once.begin(), once.end());
  }
  double period = 0;
  for (double v : pat) period += v;
  std::vector<SubpathDashLayout> layouts = subpath_layouts(path, period, dash.align_corners);
  double periods = 0;
  for (const auto& l : layouts) periods += l.period_count;
  // Written as a negated comparison so that a NaN count is refused too. Pattern {1, 1} on a length
  // of 200,000 just passes.
  if (!(static_cast<double>(pat.size()) * periods <= kElementLimit)) return std::nullopt;
  // One phase serves all contours, so each sub-path starts the pattern afresh at the same offset.
  const Phase phase = initial_phase(pat, period, dash.offset);
  DashedPath out;
  for (const auto& l : layouts) walk(l, pat, phase, dash.align_corners, out);
  return out;
}

}  // namespace tindrel_effects::stroke::dash
