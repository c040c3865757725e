#include "tracer/scrivet-fit/harmonize.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>

#include "tracer/scrivet-core/cpu.hpp"

namespace scrivet_fit::harmonize {

using scrivet_cli::pathdata::Arc;
using scrivet_cli::pathdata::Cubic;
using scrivet_cli::pathdata::Line;

namespace {

// The normalising maps are uniform scales: arc radii scale by sqrt|det|, sweep flips only on a mirror.
Segment map_segment(const Affine& m, const Segment& s) {
  if (const auto* l = std::get_if<Line>(&s)) return Line{m.apply(l->end)};
  if (const auto* c = std::get_if<Cubic>(&s)) return Cubic{m.apply(c->c1), m.apply(c->c2), m.apply(c->end)};
  const auto& a = std::get<Arc>(s);
  const double det = m.a * m.d - m.b * m.c;
  const double k = std::sqrt(std::fabs(det));
  return Arc{a.rx * k, a.ry * k, a.phi, a.large_arc, det < 0.0 ? !a.sweep : a.sweep, m.apply(a.end)};
}

std::vector<Point> map_points(const Affine& m, const std::vector<Point>& p) {
  std::vector<Point> out;
  out.reserve(p.size());
  for (const auto& q : p) out.push_back(m.apply(q));
  return out;
}

// Where the edges of a polygon cross each row of cells, each row's in increasing order: row j's are
// xs[first[j]] up to xs[first[j + 1]].
struct RowCrossings {
  std::vector<std::uint32_t> first;
  std::vector<double> xs;
  std::vector<std::pair<std::uint32_t, double>> found;  // (row, crossing), as met
};

// Even-odd rule, as a point test would work the crossings out for any cell of the row (a crossing
// depends only on the edge and the row). Each edge is met once, at the rows its y span holds. A NaN
// crossing never lies right of a cell, so it is left out, and an edge with a coordinate y not finite
// gives only such.
void row_crossings(const std::vector<Point>& poly, double B, std::size_t n, RowCrossings& out) {
  out.found.clear();
  const std::size_t m = poly.size();
  for (std::size_t i = 0; i < m; ++i) {
    const Point p = poly[i], q = poly[(i + 1) % m];
    if (!std::isfinite(p.y) || !std::isfinite(q.y)) continue;
    const double lo = std::min(p.y, q.y), hi = std::max(p.y, q.y);
    // A row below lo is never crossed; one row of margin keeps rounding out of it.
    const double from = std::clamp(std::floor(lo / B - 0.5) - 1.0, 0.0, static_cast<double>(n));
    for (std::size_t j = static_cast<std::size_t>(from); j < n; ++j) {
      const double yc = (static_cast<double>(j) + 0.5) * B;
      if (yc >= hi) break;
      if ((p.y > yc) == (q.y > yc)) continue;
      const double x = p.x + (yc - p.y) * (q.x - p.x) / (q.y - p.y);
      if (!std::isnan(x)) out.found.emplace_back(static_cast<std::uint32_t>(j), x);
    }
  }
  out.first.assign(n + 1, 0);
  for (const auto& f : out.found) ++out.first[f.first + 1];
  for (std::size_t j = 0; j < n; ++j) out.first[j + 1] += out.first[j];
  out.xs.resize(out.found.size());
  std::vector<std::uint32_t>& fill = out.first;  // moved on past each row's entries, then put back
  for (const auto& f : out.found) out.xs[fill[f.first]++] = f.second;
  for (std::size_t j = n; j > 0; --j) fill[j] = fill[j - 1];
  fill[0] = 0;
  for (std::size_t j = 0; j < n; ++j) std::sort(out.xs.begin() + out.first[j], out.xs.begin() + out.first[j + 1]);
}

// Toggles row[k] for every cell whose centre has an odd number of the crossings right of it (even-odd
// rule). A crossing counts as right of the cells whose centre it exceeds, so each sorted crossing flips
// the parity from the first cell whose centre reaches it on.
void toggle_inside(const double* xs, std::size_t count, double B, std::uint8_t* row, std::size_t n) {
  if (count == 0) return;
  std::uint8_t parity = static_cast<std::uint8_t>(count & 1);
  // (t + 0.5) * B grows with t, so the cells whose centres lie left of x are a run from 0: its end
  // is found from a guess, stepped to exactly, rather than walked to a cell at a time.
  auto left_of = [&](std::size_t t, double x) { return (static_cast<double>(t) + 0.5) * B < x; };
  std::size_t k = 0;
  for (std::size_t c = 0; c < count; ++c) {
    const double x = xs[c];
    const double guess = std::floor(x / B - 0.5);
    std::size_t to = guess >= static_cast<double>(n) ? n : guess > 0.0 ? static_cast<std::size_t>(guess) : 0;
    while (to > 0 && !left_of(to - 1, x)) --to;
    while (to < n && left_of(to, x)) ++to;
    to = std::max(to, k);
    for (; k < to; ++k) row[k] ^= parity;
    parity ^= 1;
  }
  for (; k < n; ++k) row[k] ^= parity;
}

void set_end(Segment& s, Point e) {
  std::visit([&](auto& v) { v.end = e; }, s.base());
}

// Moves a start and every segment end to the median of the outlines' closest points (cubic handles follow).
void refine(Point& start, std::vector<Segment>& segs, const std::vector<std::vector<Point>>& outlines) {
  auto consensus = [&](Point q) {
    std::vector<Point> c;
    c.reserve(outlines.size());
    for (const auto& o : outlines) c.push_back(closest_point_on_ring(q, o));
    return median_point(std::move(c));
  };
  const Point ns = consensus(start);
  Point d = sub(ns, start);
  start = ns;
  for (auto& s : segs) {
    const Point q = s.end();
    const Point ne = consensus(q);
    const Point d2 = sub(ne, q);
    if (auto* c = std::get_if<Cubic>(&s)) {
      c->c1 = add(c->c1, d);
      c->c2 = add(c->c2, d2);
    }
    set_end(s, ne);
    d = d2;
  }
}

// The cells two masks share. Without the processor's popcount instruction std::popcount is a library
// call per word, so the pair test is also built for it and chosen where it runs.
std::size_t common_bits(const std::uint64_t* a, const std::uint64_t* b, std::size_t words) {
  std::size_t n = 0;
  for (std::size_t w = 0; w < words; ++w) n += static_cast<std::size_t>(std::popcount(a[w] & b[w]));
  return n;
}

__attribute__((target("popcnt"))) std::size_t common_bits_popcnt(const std::uint64_t* a, const std::uint64_t* b,
                                                                  std::size_t words) {
  std::size_t n = 0;
  for (std::size_t w = 0; w < words; ++w) n += static_cast<std::size_t>(__builtin_popcountll(a[w] & b[w]));
  return n;
}

}  // namespace

std::optional<Moments> polygon_moments(const std::vector<Point>& p) {
  const std::size_t n = p.size();
  if (n < 3) return std::nullopt;
  double A = 0, cx = 0, cy = 0, sxx = 0, syy = 0, sxy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Point a = p[i], b = p[(i + 1) % n];
    const double m = a.x * b.y - b.x * a.y;
    A += m;
    cx += (a.x + b.x) * m;
    cy += (a.y + b.y) * m;
    sxx += (a.x * a.x + a.x * b.x + b.x * b.x) * m;
    syy += (a.y * a.y + a.y * b.y + b.y * b.y) * m;
    sxy += (2 * a.x * a.y + a.x * b.y + b.x * a.y + 2 * b.x * b.y) * m;
  }
  A *= 0.5;
  if (std::fabs(A) < 1e-6) return std::nullopt;
  cx /= 6 * A;
  cy /= 6 * A;
  return Moments{A, {cx, cy}, sxx / (12 * A) - cx * cx, syy / (12 * A) - cy * cy, sxy / (24 * A) - cx * cy};
}

std::optional<ShapeRecord> ShapeRecord::make(std::vector<Segment> segments, std::vector<Point> points,
                                               std::vector<HoleRecord> holes, Point start) {
  auto m = polygon_moments(points);
  if (!m || std::fabs(m->area) < 1.0) return std::nullopt;
  const double e = std::sqrt(10000.0 / std::fabs(m->area));
  if (e * e < 1e-12) return std::nullopt;
  ShapeRecord r;
  r.segments = std::move(segments);
  r.points = std::move(points);
  r.holes = std::move(holes);
  r.start = start;
  r.area = m->area;
  r.centroid = m->centroid;
  r.sxx = m->sxx;
  r.syy = m->syy;
  r.sxy = m->sxy;
  r.forward = {e, 0, 0, e, 100 - e * m->centroid.x, 100 - e * m->centroid.y};
  r.inverse = {1 / e, 0, 0, 1 / e, -r.forward.e / e, -r.forward.f / e};
  return r;
}

std::vector<std::uint8_t> rasterize_shape(const ShapeRecord& s, std::size_t n) {
  std::vector<std::uint8_t> out(n * n, 0);
  const auto outer = map_points(s.forward, s.points);
  if (outer.size() < 3) return out;
  const auto holes = map_rings(s);
  const double B = 200.0 / static_cast<double>(n);
  // A cell in the outline but in a hole is left empty.
  RowCrossings rows;
  row_crossings(outer, B, n, rows);
  for (std::size_t j = 0; j < n; ++j)
    toggle_inside(rows.xs.data() + rows.first[j], rows.first[j + 1] - rows.first[j], B, &out[j * n], n);
  std::vector<std::uint8_t> hole_row(n);
  for (const auto& hole : holes) {
    if (hole.size() <= 2) continue;
    row_crossings(hole, B, n, rows);
    for (std::size_t j = 0; j < n; ++j) {
      const std::size_t count = rows.first[j + 1] - rows.first[j];
      if (count == 0) continue;
      std::fill(hole_row.begin(), hole_row.end(), std::uint8_t{0});
      toggle_inside(rows.xs.data() + rows.first[j], count, B, hole_row.data(), n);
      std::uint8_t* row = &out[j * n];
      for (std::size_t k = 0; k < n; ++k) row[k] &= static_cast<std::uint8_t>(hole_row[k] ^ 1);
    }
  }
  return out;
}

Point closest_point_on_ring(Point q, const std::vector<Point>& ring) {
  if (ring.empty()) return q;
  if (ring.size() == 1) return ring[0];
  Point best = ring[0];
  double bd = INFINITY;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const Point a = ring[i], b = ring[(i + 1) % ring.size()];
    const Point ab = sub(b, a);
    const double l2 = dot(ab, ab);
    Point f = a;
    if (l2 >= 1e-12) f = add(a, scale(ab, std::clamp(dot(sub(q, a), ab) / l2, 0.0, 1.0)));
    const double d = std::hypot(q.x - f.x, q.y - f.y);
    if (d < bd) {
      bd = d;
      best = f;
    }
  }
  return best;
}

Point median_point(std::vector<Point> p) {
  if (p.empty()) return {0, 0};
  if (p.size() == 1) return p[0];
  if (p.size() == 2) return {(p[0].x + p[1].x) / 2, (p[0].y + p[1].y) / 2};
  std::vector<double> xs, ys;
  for (const auto& q : p) {
    xs.push_back(q.x);
    ys.push_back(q.y);
  }
  auto med = [](std::vector<double>& v) {
    std::stable_sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  };
  return {med(xs), med(ys)};
}

std::vector<std::vector<std::uint8_t>> shape_masks(const std::vector<ShapeRecord>& shapes, std::size_t grid) {
  std::vector<std::vector<std::uint8_t>> out;
  out.reserve(shapes.size());
  out.resize(shapes.size());
  tbb::parallel_for(std::size_t{0}, shapes.size(), [&](std::size_t i) { out[i] = rasterize_shape(shapes[i], grid); });
  return out;
}

std::vector<std::vector<Point>> normalized_outlines(const std::vector<std::size_t>& members,
                                                    const std::vector<ShapeRecord>& shapes) {
  std::vector<std::vector<Point>> out;
  out.reserve(members.size());
  for (auto m : members) out.push_back(map_points(shapes.at(m).forward, shapes.at(m).points));
  return out;
}

std::vector<std::vector<Point>> subpath_outlines(const std::vector<std::size_t>& members,
                                                 const std::vector<ShapeRecord>& shapes, std::size_t k) {
  std::vector<std::vector<Point>> out;
  for (auto m : members) {
    const auto& s = shapes.at(m);
    if (s.holes.size() > k) out.push_back(map_points(s.forward, s.holes[k].points));
  }
  return out;
}

std::vector<std::vector<Point>> map_rings(const ShapeRecord& s) {
  std::vector<std::vector<Point>> out;
  out.reserve(s.holes.size());
  for (const auto& h : s.holes) out.push_back(map_points(s.forward, h.points));
  return out;
}

std::vector<HoleTemplate> map_paths(const ShapeRecord& s) {
  std::vector<HoleTemplate> out;
  out.reserve(s.holes.size());
  for (const auto& h : s.holes) {
    HoleTemplate t{s.forward.apply(h.start), {}};
    for (const auto& seg : h.segments) t.segments.push_back(map_segment(s.forward, seg));
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<ShapeGroup> group_shapes(const std::vector<ShapeRecord>& shapes, double T) {
  std::vector<ShapeGroup> groups;
  if (shapes.empty()) return groups;
  const auto masks = shape_masks(shapes, 48);
  // The masks as bits, with their counts: a pair's intersection is a few popcounts (its union follows
  // from the counts), and a pair whose smaller mask holds too few cells for the ratio is passed over
  // without them.
  const std::size_t words = (masks.front().size() + 63) / 64;
  const auto common = scrivet_core::cpu::has_popcnt() ? common_bits_popcnt : common_bits;
  std::vector<std::uint64_t> bits(masks.size() * words, 0);
  std::vector<std::size_t> filled(masks.size(), 0);
  for (std::size_t i = 0; i < masks.size(); ++i)
    for (std::size_t c = 0; c < masks[i].size(); ++c)
      if (masks[i][c] != 0) bits[i * words + c / 64] |= std::uint64_t{1} << (c % 64), ++filled[i];
  std::vector<bool> assigned(shapes.size(), false);
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    if (assigned[i]) continue;
    assigned[i] = true;
    ShapeGroup g;
    g.members.push_back(i);
    const auto& seed = shapes[i];
    const double rs = seed.sxx / std::max(seed.syy, 1e-4);
    for (std::size_t j = i + 1; j < shapes.size(); ++j) {
      if (assigned[j]) continue;
      const auto& s = shapes[j];
      if (s.holes.size() != seed.holes.size()) continue;
      const double rj = s.sxx / std::max(s.syy, 1e-4);
      if (std::fabs(rs - rj) > 0.35 * std::max(rs, rj)) continue;
      // I <= the smaller count and U >= the larger, so I / U stays below their ratio.
      const std::size_t lo = std::min(filled[i], filled[j]), hi = std::max(filled[i], filled[j]);
      if (hi > 0 && T > 0 && static_cast<double>(lo) / static_cast<double>(hi) < T) continue;
      const std::size_t I = common(&bits[i * words], &bits[j * words], words);
      const std::size_t U = filled[i] + filled[j] - I;
      const bool joins = U == 0 ? T <= 0.0 : static_cast<double>(I) / static_cast<double>(U) >= T;
      if (!joins) continue;
      assigned[j] = true;
      g.members.push_back(j);
    }
    auto count = [&](std::size_t m) {
      std::size_t c = shapes[m].segments.size();
      for (const auto& h : shapes[m].holes) c += h.segments.size();
      return c;
    };
    g.representative = g.members[0];
    for (auto m : g.members)
      if (count(m) < count(g.representative)) g.representative = m;
    const auto& rep = shapes[g.representative];
    g.start = rep.forward.apply(rep.start);
    for (const auto& s : rep.segments) g.segments.push_back(map_segment(rep.forward, s));
    g.holes = map_paths(rep);
    if (g.members.size() > 1) {
      refine(g.start, g.segments, normalized_outlines(g.members, shapes));
      for (std::size_t k = 0; k < g.holes.size(); ++k) {
        const auto outlines = subpath_outlines(g.members, shapes, k);
        if (outlines.size() == g.members.size()) refine(g.holes[k].start, g.holes[k].segments, outlines);
      }
    }
    groups.push_back(std::move(g));
  }
  return groups;
}

}  // namespace scrivet_fit::harmonize
