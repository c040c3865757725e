#include "tracer/scrivet-fit/simple.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "tracer/scrivet-core/predicates.hpp"

namespace scrivet_fit {

bool cubic_self_intersects(Point p0, Point p1, Point p2, Point p3) {
  const Point a1{3.0 * (p1.x - p0.x), 3.0 * (p1.y - p0.y)};
  const Point a2{3.0 * (p0.x - 2.0 * p1.x + p2.x), 3.0 * (p0.y - 2.0 * p1.y + p2.y)};
  const Point a3{p3.x - p0.x + 3.0 * (p1.x - p2.x), p3.y - p0.y + 3.0 * (p1.y - p2.y)};
  const double G = cross(a3, a2);
  if (!(std::fabs(G) >= 1e-12)) return false;
  const double s = cross(a1, a3) / G;
  const double p = s * s + cross(a1, a2) / G;
  const double D = s * s - 4.0 * p;
  if (!(D > 0.0)) return false;
  const double t1 = (s + std::sqrt(D)) / 2.0, t2 = (s - std::sqrt(D)) / 2.0;
  auto inside = [](double t) { return t > 1e-9 && t < 0.999999999; };
  return inside(t1) && inside(t2) && std::fabs(t1 - t2) > 1e-9;
}

}  // namespace scrivet_fit

namespace scrivet_fit::simple {

using scrivet_cli::pathdata::Cubic;

namespace {

// The box of points c .. k inclusive, NaN coordinates passed over (fmin and fmax drop them).
template <class PointAt>
WindowBox box_over(PointAt at, std::size_t c, std::size_t k) {
  WindowBox b{c, k, {NAN, NAN}, {NAN, NAN}};
  for (std::size_t q = c; q <= k; ++q) {
    const Point p = at(q);
    b.min.x = std::fmin(b.min.x, p.x);
    b.min.y = std::fmin(b.min.y, p.y);
    b.max.x = std::fmax(b.max.x, p.x);
    b.max.y = std::fmax(b.max.y, p.y);
  }
  return b;
}

}  // namespace

std::vector<WindowBox> window_boxes(const std::vector<Point>& pts, std::size_t last, std::size_t count,
                                    std::size_t stride) {
  std::vector<WindowBox> out;
  out.reserve(count);
  for (std::size_t w = 0; w < count; ++w) {
    const std::size_t c = w * stride;
    out.push_back(box_over([&](std::size_t q) { return pts.at(q); }, c, std::min(last, c + 16)));
  }
  return out;
}

std::vector<WindowBox> edge_chunks(const Point* polyline, std::size_t m) {
  std::vector<WindowBox> out;
  for (std::size_t c = 0; c + 1 < m; c += 16)
    out.push_back(box_over([&](std::size_t q) { return polyline[q]; }, c, std::min(m - 1, c + 16)));
  return out;
}

namespace {

bool boxes_overlap(Point amin, Point amax, Point bmin, Point bmax) {
  return amin.x <= bmax.x && bmin.x <= amax.x && amin.y <= bmax.y && bmin.y <= amax.y;
}

// The cubic Bernstein weights at t = q / 16, as Segment::point_at's bezier works them out.
constexpr auto kSixteenths = [] {
  std::array<std::array<double, 4>, 16> w{};
  for (std::size_t q = 0; q < 16; ++q) {
    const double t = static_cast<double>(q) / 16.0;
    const double u = 1.0 - t;
    w[q] = {u * u * u, 3.0 * u * u * t, 3.0 * u * t * t, t * t * t};
  }
  return w;
}();

bool near(Point a, Point b) { return std::fabs(a.x - b.x) < 1e-6 && std::fabs(a.y - b.y) < 1e-6; }

// Per segment, whether the search must flatten it: all of them without a mask; with one, the flagged
// segments and those whose control points' box, widened past any rounding of the flattening, meets
// a flagged one's (a pair of two unflagged segments is never tested). Where a coordinate is not
// finite, or most segments are flagged, all of them.
std::vector<std::uint8_t> needed_segments(const TracedPath& path, const std::vector<std::uint8_t>* mask) {
  const std::size_t n = path.segments.size();
  std::vector<std::uint8_t> all(n, 1);
  if (!mask) return all;
  auto flagged = [&](std::size_t k) { return k < mask->size() && (*mask)[k] != 0; };
  std::size_t flags = 0;
  for (std::size_t k = 0; k < n; ++k) flags += flagged(k) ? 1 : 0;
  if (4 * flags > n) return all;
  // A segment's hull, its start being the end of the one before; none if a coordinate is not finite.
  auto hull_of = [&](std::size_t k) -> std::optional<WindowBox> {
    const Point cur = k == 0 ? path.start : path.segments[k - 1].end();
    const auto& seg = path.segments[k];
    Point lo = cur, hi = cur;
    bool finite = std::isfinite(cur.x) && std::isfinite(cur.y);
    auto take = [&](Point p) {
      finite = finite && std::isfinite(p.x) && std::isfinite(p.y);
      lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
      hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
    };
    if (const auto* c = std::get_if<Cubic>(&seg)) {
      take(c->c1);
      take(c->c2);
    }
    take(seg.end());
    if (!finite) return std::nullopt;
    const double pad = 1e-9 * (1.0 + std::max({std::fabs(lo.x), std::fabs(lo.y), std::fabs(hi.x), std::fabs(hi.y)}));
    return WindowBox{k, k, {lo.x - pad, lo.y - pad}, {hi.x + pad, hi.y + pad}};
  };
  // The flagged hulls first, and the box around them: a hull apart from it is apart from each of them.
  std::vector<std::uint8_t> need(n, 0);
  std::vector<WindowBox> marked;
  Point lo{INFINITY, INFINITY}, hi{-INFINITY, -INFINITY};
  for (std::size_t k = 0; k < n; ++k) {
    if (!flagged(k)) continue;
    const auto h = hull_of(k);
    if (!h) return all;
    need[k] = 1;
    marked.push_back(*h);
    lo = {std::min(lo.x, h->min.x), std::min(lo.y, h->min.y)};
    hi = {std::max(hi.x, h->max.x), std::max(hi.y, h->max.y)};
  }
  for (std::size_t k = 0; k < n; ++k) {
    if (need[k]) continue;
    const auto h = hull_of(k);
    if (!h) return all;
    if (!boxes_overlap(h->min, h->max, lo, hi)) continue;
    for (const WindowBox& f : marked) {
      if (boxes_overlap(h->min, h->max, f.min, f.max)) {
        need[k] = 1;
        break;
      }
    }
  }
  return need;
}

// Sorts pairs (i, j) of indices below n, none listed twice. Where they are about as many as n or more
// (a whole path's overlapping boxes), by the first index in one counting pass and then each one's
// partners, mostly few, by insertion: the order is the same, there being no ties.
void sort_pairs(std::vector<std::pair<std::size_t, std::size_t>>& pairs, std::size_t n) {
  const std::size_t m = pairs.size();
  if (m < 64 || 2 * m < n) {
    std::sort(pairs.begin(), pairs.end());
    return;
  }
  // at[i + 1] counts up from i's start as i's pairs are put in, ending at i + 1's start.
  std::vector<std::size_t> at(n + 2, 0);
  for (const auto& p : pairs) ++at[p.first + 2];
  for (std::size_t i = 2; i <= n; ++i) at[i] += at[i - 1];
  std::vector<std::pair<std::size_t, std::size_t>> sorted(m);
  for (const auto& p : pairs) sorted[at[p.first + 1]++] = p;
  for (std::size_t i = 0; i < n; ++i) {
    const auto first = sorted.begin() + static_cast<std::ptrdiff_t>(at[i]);
    const auto last = sorted.begin() + static_cast<std::ptrdiff_t>(at[i + 1]);
    if (last - first > 16) {
      std::sort(first, last);
      continue;
    }
    for (auto p = first + 1; p < last; ++p)
      for (auto q = p; q > first && q[-1].second > q[0].second; --q) std::iter_swap(q - 1, q);
  }
  pairs = std::move(sorted);
}

Pairs search(const TracedPath& path, std::size_t limit, const std::vector<std::uint8_t>* mask) {
  Pairs out;
  const std::size_t n = path.segments.size();
  if (n < 2 || limit == 0) return out;
  auto flagged = [&](std::size_t k) { return mask && k < mask->size() && (*mask)[k] != 0; };
  std::vector<Point> starts(n);
  // Each needed segment's polyline, all in one list: segment k's points are flat[at[k]..at[k + 1]).
  // A cubic flattens to 16 edges, anything else to its chord, so each is one window of window_boxes
  // (its NaN coordinates ignored), kept in `window`.
  std::vector<Point> flat;
  std::vector<std::size_t> at(n + 1, 0);
  std::vector<WindowBox> boxes(n);
  std::vector<WindowBox> window(n);
  const std::vector<std::uint8_t> need = needed_segments(path, mask);
  std::size_t flat_size = 0;
  for (std::size_t k = 0; k < n; ++k)
    if (need[k]) flat_size += std::holds_alternative<Cubic>(path.segments[k]) ? 17 : 2;
  flat.resize(flat_size);
  std::size_t filled = 0;
  bool finite = true;
  Point cur = path.start;
  for (std::size_t k = 0; k < n; ++k) {
    starts[k] = cur;
    const auto& seg = path.segments[k];
    at[k] = filled;
    if (!need[k]) {
      at[k + 1] = filled;
      cur = seg.end();
      continue;
    }
    Point* out_pts = flat.data() + filled;
    if (const auto* c = std::get_if<Cubic>(&seg)) {
      // Segment::point_at at t = q / 16, its Bernstein weights worked out once.
      out_pts[0] = cur;
      for (std::size_t q = 1; q < 16; ++q) {
        const auto& [b0, b1, b2, b3] = kSixteenths[q];
        out_pts[q] = {b0 * cur.x + b1 * c->c1.x + b2 * c->c2.x + b3 * c->end.x,
                      b0 * cur.y + b1 * c->c1.y + b2 * c->c2.y + b3 * c->end.y};
      }
      out_pts[16] = c->end;
      filled += 17;
    } else {
      out_pts[0] = cur;
      out_pts[1] = seg.end();
      filled += 2;
    }
    at[k + 1] = filled;
    const Point* poly = flat.data() + at[k];
    const std::size_t count = at[k + 1] - at[k];
    Point lo = poly[0], hi = poly[0];
    // x - x is zero for a finite x and NaN otherwise: the sum is zero just when all are finite.
    double zero = 0.0;
    for (std::size_t q = 0; q < count; ++q) {
      const Point p = poly[q];
      lo.x = std::min(lo.x, p.x);
      lo.y = std::min(lo.y, p.y);
      hi.x = std::max(hi.x, p.x);
      hi.y = std::max(hi.y, p.y);
      zero += (p.x - p.x) + (p.y - p.y);
    }
    boxes[k].min = lo;
    boxes[k].max = hi;
    finite = finite && zero == 0.0;
    // At most 16 edges: the one chunk of the segment.
    window[k] = edge_chunks(poly, count).front();
    cur = seg.end();
  }
  // The pairs whose boxes overlap, each as (i, j) with i < j, ascending: from a sweep over the boxes
  // sorted by their left sides (a box overlaps one starting further right only if that one starts
  // before it ends), not from all n^2 pairs. Boxes with NaN sides fall back to every pair.
  // On finite polylines the predicates are exact, so two edges whose boxes lie strictly apart do not
  // meet and are not tested.
  std::vector<std::size_t> kept;
  for (std::size_t k = 0; k < n; ++k)
    if (need[k]) kept.push_back(k);
  auto apart = [&](Point a0, Point a1, Point b0, Point b1) {
    return finite && (std::max(a0.x, a1.x) < std::min(b0.x, b1.x) || std::max(b0.x, b1.x) < std::min(a0.x, a1.x) ||
                      std::max(a0.y, a1.y) < std::min(b0.y, b1.y) || std::max(b0.y, b1.y) < std::min(a0.y, a1.y));
  };
  bool sweep = true;
  for (const std::size_t k : kept) {
    const auto& b = boxes[k];
    sweep = sweep && !std::isnan(b.min.x) && !std::isnan(b.min.y) && !std::isnan(b.max.x) && !std::isnan(b.max.y);
  }
  std::vector<std::pair<std::size_t, std::size_t>> overlapping;
  if (sweep) {
    // By left side (no side is NaN here); each with its left side beside it.
    std::vector<std::pair<double, std::size_t>> by_left;
    by_left.reserve(kept.size());
    for (const std::size_t k : kept) by_left.emplace_back(boxes[k].min.x, k);
    // Ties in any order: the sweep finds each overlapping pair once either way, and the pairs are put
    // in order after it.
    std::sort(by_left.begin(), by_left.end(), [](const auto& u, const auto& v) { return u.first < v.first; });
    const std::size_t m = by_left.size();
    for (std::size_t p = 0; p < m; ++p) {
      const std::size_t a = by_left[p].second;
      for (std::size_t q = p + 1; q < m && by_left[q].first <= boxes[a].max.x; ++q) {
        const std::size_t b = by_left[q].second;
        if (mask && !flagged(a) && !flagged(b)) continue;
        if (boxes_overlap(boxes[a].min, boxes[a].max, boxes[b].min, boxes[b].max))
          overlapping.emplace_back(std::min(a, b), std::max(a, b));
      }
    }
    sort_pairs(overlapping, n);
  }
  std::size_t next = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (const auto* c = std::get_if<Cubic>(&path.segments[i]); c && (!mask || flagged(i))) {
      if (cubic_self_intersects(starts[i], c->c1, c->c2, c->end)) {
        out.emplace_back(i, i);
        if (out.size() >= limit) return out;
      }
    }
    const Point* pi = flat.data() + at[i];
    const std::size_t ei = at[i + 1] - at[i] - 1;
    for (std::size_t j = i + 1; j < n; ++j) {
      if (sweep) {
        // The next overlapping partner of i, if any.
        if (next >= overlapping.size() || overlapping[next].first != i) break;
        j = overlapping[next++].second;
      }
      if (mask && !flagged(i) && !flagged(j)) continue;
      if (!need[i] || !need[j]) continue;  // apart from every flagged segment
      // The sweep listed only pairs whose boxes overlap.
      if (!sweep && !boxes_overlap(boxes[i].min, boxes[i].max, boxes[j].min, boxes[j].max)) continue;
      const Point* pj = flat.data() + at[j];
      const std::size_t ej = at[j + 1] - at[j] - 1;
      // Exempt edge pair (edge index in i, edge index in j), if any.
      std::ptrdiff_t xa = -1, xb = -1;
      const Point si = pi[0], eni = pi[ei], sj = pj[0], enj = pj[ej];
      if (near(eni, sj)) {
        xa = static_cast<std::ptrdiff_t>(ei - 1);
        xb = 0;
      } else if (near(enj, si)) {
        xa = 0;
        xb = static_cast<std::ptrdiff_t>(ej - 1);
      } else if (near(si, sj)) {
        xa = 0;
        xb = 0;
      } else if (near(eni, enj)) {
        xa = static_cast<std::ptrdiff_t>(ei - 1);
        xb = static_cast<std::ptrdiff_t>(ej - 1);
      }
      // Two chords that meet at an end have only their exempt pair of edges. Two others that meet do
      // so within both their boxes, so the tests against the common part below pass them.
      if (ei == 1 && ej == 1 && (xa == 0 || sweep)) {
        if (xa == 0 || apart(pi[0], pi[1], pj[0], pj[1]) ||
            !scrivet_core::segments_intersect(pi[0], pi[1], pj[0], pj[1]))
          continue;
        out.emplace_back(i, j);
        if (out.size() >= limit) return out;
        continue;
      }
      bool hit = false;
      const WindowBox& A = window[i];
      const WindowBox& Bc = window[j];
      // With no side NaN (as in a sweep) a window's box is its segment's.
      if (sweep || boxes_overlap(A.min, A.max, Bc.min, Bc.max)) {
        // Each window's edges lie within its box, so two edges can meet only within both boxes: an
        // edge apart from their common part is apart from every edge of the other window (an edge of
        // one within its own box, apart from the common part, is apart from the other's box).
        const Point lo{std::max(A.min.x, Bc.min.x), std::max(A.min.y, Bc.min.y)};
        const Point hi{std::min(A.max.x, Bc.max.x), std::min(A.max.y, Bc.max.y)};
        std::array<std::size_t, 16> close;
        std::size_t closes = 0;
        for (std::size_t b = Bc.first; b < Bc.last; ++b)
          if (!apart(pj[b], pj[b + 1], lo, hi)) close[closes++] = b;
        for (std::size_t a = A.first; a < A.last && !hit && closes > 0; ++a) {
          if (apart(pi[a], pi[a + 1], lo, hi)) continue;
          for (std::size_t c = 0; c < closes; ++c) {
            const std::size_t b = close[c];
            if (static_cast<std::ptrdiff_t>(a) == xa && static_cast<std::ptrdiff_t>(b) == xb) continue;
            if (apart(pi[a], pi[a + 1], pj[b], pj[b + 1])) continue;
            if (scrivet_core::segments_intersect(pi[a], pi[a + 1], pj[b], pj[b + 1])) {
              hit = true;
              break;
            }
          }
        }
      }
      if (hit) {
        out.emplace_back(i, j);
        if (out.size() >= limit) return out;
      }
    }
  }
  return out;
}

}  // namespace

Pairs self_intersections(const TracedPath& path, std::size_t limit) { return search(path, limit, nullptr); }

Pairs self_intersections_masked(const TracedPath& path, std::size_t limit, const std::vector<std::uint8_t>& mask) {
  return search(path, limit, &mask);
}

}  // namespace scrivet_fit::simple
