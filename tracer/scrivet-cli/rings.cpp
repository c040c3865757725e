#include "tracer/scrivet-cli/rings.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <tbb/parallel_for.h>

#include "tracer/scrivet-fit/geometry.hpp"

namespace scrivet_cli::seams {

TracedPath oriented_path(const std::vector<TracedPath>& edge_paths, std::size_t edge, bool reversed) {
  const TracedPath& p = edge_paths.at(edge);
  return reversed ? p.reversed() : p;
}

bool point_in_face(const FacePolygons& polygons, const OuterLists& outer, std::size_t face, Point p) {
  if (face >= outer.size() || face >= polygons.size()) return false;
  for (std::size_t k : outer[face]) {
    if (k >= polygons[face].size()) continue;
    const auto& poly = polygons[face][k];
    if (poly.size() > 2 && rings::point_in_polygon(p, poly)) return true;
  }
  return false;
}

}  // namespace scrivet_cli::seams

namespace scrivet_cli::pathdata {

std::vector<Point> flatten_ring(const Ring& ring, const std::vector<TracedPath>& edge_paths) {
  std::vector<Point> out;
  bool first = true;
  TracedPath turned;  // a reversed piece's path; the others are read where they are
  for (const RingPiece& piece : ring) {
    const TracedPath& along = edge_paths.at(piece.edge);
    if (piece.reversed) turned = along.reversed();
    const TracedPath& path = piece.reversed ? turned : along;
    if (first) {
      out.push_back(path.start);
      first = false;
    }
    Point cur = path.start;
    for (const Segment& seg : path.segments) {
      if (const auto* c = std::get_if<Cubic>(&seg)) {
        for (int i = 1; i <= 4; ++i) {
          const double t = i / 5.0;
          const double u = 1.0 - t;
          const double b0 = u * u * u, b1 = 3.0 * u * u * t, b2 = 3.0 * u * t * t, b3 = t * t * t;
          out.push_back({b0 * cur.x + b1 * c->c1.x + b2 * c->c2.x + b3 * c->end.x,
                         b0 * cur.y + b1 * c->c1.y + b2 * c->c2.y + b3 * c->end.y});
        }
      } else if (const auto* a = std::get_if<Arc>(&seg)) {
        const auto ac = scrivet_fit::arc_center(cur, a->rx, a->ry, a->phi, a->large_arc, a->sweep, a->end);
        for (int i = 1; i <= 4; ++i) {
          const double th = ac.start_angle + i * ac.sweep_angle / 5.0;
          out.push_back({ac.center.x + ac.rx * std::cos(th) * std::cos(ac.phi) - ac.ry * std::sin(th) * std::sin(ac.phi),
                         ac.center.y + ac.rx * std::cos(th) * std::sin(ac.phi) + ac.ry * std::sin(th) * std::cos(ac.phi)});
        }
      }
      cur = seg.end();
      out.push_back(cur);
    }
  }
  return out;
}

}  // namespace scrivet_cli::pathdata

namespace scrivet_cli::rings {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

bool in_box(Point p, const RingProbe& r) {
  return r.min.x <= p.x && p.x <= r.max.x && r.min.y <= p.y && p.y <= r.max.y;
}

// More than half of the probes inside the box, then more than half inside box and polygon.
bool probes_inside(const RingProbe& probe, const RingProbe& container, const std::vector<Point>& polygon,
                   const PolygonIndex& index) {
  const std::size_t n = probe.probes.size();
  std::size_t boxed = 0;
  for (Point p : probe.probes)
    if (in_box(p, container)) ++boxed;
  if (2 * boxed <= n) return false;
  std::size_t inside = 0;
  for (Point p : probe.probes)
    if (in_box(p, container) && point_in_polygon(p, polygon, index)) ++inside;
  return 2 * inside > n;
}

bool crosses(Point p, Point a, Point b) {
  return (a.y > p.y) != (b.y > p.y) && p.x < a.x + (b.x - a.x) * (p.y - a.y) / (b.y - a.y);
}

// Polygons this small are tested side by side.
constexpr std::size_t kIndexFrom = 32;

}  // namespace

bool point_in_polygon(Point p, const std::vector<Point>& polygon) {
  bool inside = false;
  const std::size_t n = polygon.size();
  for (std::size_t i = 0, j = n == 0 ? 0 : n - 1; i < n; j = i++)
    if (crosses(p, polygon[i], polygon[j])) inside = !inside;
  return inside;
}

PolygonIndex index_polygon(const std::vector<Point>& polygon) {
  PolygonIndex index;
  const std::size_t n = polygon.size();
  if (n < kIndexFrom || n > std::numeric_limits<std::uint32_t>::max()) return index;
  double lo = kInf, hi = -kInf;
  for (Point q : polygon) {
    if (!std::isfinite(q.x) || !std::isfinite(q.y)) return index;
    lo = std::min(lo, q.y);
    hi = std::max(hi, q.y);
  }
  const std::size_t bands = std::clamp<std::size_t>(n / 4, 1, 4096);
  index.y0 = lo;
  index.y1 = hi;
  index.scale = hi > lo ? static_cast<double>(bands) / (hi - lo) : 0.0;
  // Bands only grow with y, so a side whose y span holds the point's y is in the point's band.
  auto band = [&](double y) {
    const double b = std::floor((y - index.y0) * index.scale);
    return static_cast<std::size_t>(std::clamp(b, 0.0, static_cast<double>(bands - 1)));
  };
  // Each side's first and last band, worked out once for the count and the fill.
  std::vector<std::array<std::uint32_t, 2>> span(n);
  std::vector<std::uint32_t> count(bands + 1, 0);
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
    const std::size_t b0 = band(std::min(polygon[i].y, polygon[j].y)), b1 = band(std::max(polygon[i].y, polygon[j].y));
    span[i] = {static_cast<std::uint32_t>(b0), static_cast<std::uint32_t>(b1)};
    for (std::size_t b = b0; b <= b1; ++b) ++count[b + 1];
  }
  for (std::size_t b = 0; b < bands; ++b) count[b + 1] += count[b];
  // Many tall sides would fill every band; such a polygon is tested side by side.
  if (count[bands] > 16 * n) return PolygonIndex{};
  index.first = count;
  index.sides.resize(count[bands]);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t b = span[i][0]; b <= span[i][1]; ++b) index.sides[count[b]++] = static_cast<std::uint32_t>(i);
  return index;
}

bool point_in_polygon(Point p, const std::vector<Point>& polygon, const PolygonIndex& index) {
  if (index.first.empty()) return point_in_polygon(p, polygon);
  // No side's y span holds a y outside the polygon's (nor a NaN).
  if (!(p.y >= index.y0 && p.y <= index.y1)) return false;
  const std::size_t bands = index.first.size() - 1;
  const double bf = std::floor((p.y - index.y0) * index.scale);
  const std::size_t b = static_cast<std::size_t>(std::clamp(bf, 0.0, static_cast<double>(bands - 1)));
  const std::size_t n = polygon.size();
  bool inside = false;
  for (std::uint32_t k = index.first[b]; k < index.first[b + 1]; ++k) {
    const std::size_t i = index.sides[k];
    if (crosses(p, polygon[i], polygon[i == 0 ? n - 1 : i - 1])) inside = !inside;
  }
  return inside;
}

bool point_in_face(const FacePolygons& polygons, const PolygonIndexes& indexes, const OuterLists& outer,
                          std::size_t face, Point p) {
  if (face >= outer.size() || face >= polygons.size()) return false;
  for (std::size_t k : outer[face]) {
    if (k >= polygons[face].size()) continue;
    const auto& poly = polygons[face][k];
    if (poly.size() <= 2) continue;
    const bool indexed = face < indexes.size() && k < indexes[face].size();
    if (indexed ? point_in_polygon(p, poly, indexes[face][k]) : point_in_polygon(p, poly)) return true;
  }
  return false;
}

double polygon_area(const std::vector<Point>& polygon) {
  return polygon.size() < 3 ? 0.0 : std::abs(scrivet_fit::signed_area(polygon));
}

RingProbe ring_probe(const std::vector<Point>& polygon) {
  return ring_probe(polygon, index_polygon(polygon));
}

RingProbe ring_probe(const std::vector<Point>& polygon, const PolygonIndex& index) {
  RingProbe r;
  if (polygon.empty()) {
    r.min = {kInf, kInf};
    r.max = {-kInf, -kInf};
    return r;
  }
  Point lo = polygon[0], hi = polygon[0];
  for (Point p : polygon) {
    lo.x = std::min(lo.x, p.x);
    lo.y = std::min(lo.y, p.y);
    hi.x = std::max(hi.x, p.x);
    hi.y = std::max(hi.y, p.y);
  }
  r.min = {lo.x - 1e-6, lo.y - 1e-6};
  r.max = {hi.x + 1e-6, hi.y + 1e-6};
  const std::size_t n = polygon.size();
  if (n < 3) return r;
  r.area = polygon_area(polygon);

  struct Side {
    double length;
    std::size_t i;
  };
  // The sides are walked longest first, in ring order among equals (as a stable sort would put them),
  // until five probes are found. Most rings need their five longest sides only, kept as the sides are
  // measured; the rest are sorted only for a ring that needs more.
  const auto longer = [](const Side& a, const Side& b) {
    return a.length > b.length || (a.length == b.length && a.i < b.i);
  };
  constexpr std::size_t kTop = 5;
  std::array<Side, kTop> top{};
  std::size_t kept = 0;
  std::vector<Side> sides;
  sides.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Point a = polygon[i];
    const Point b = polygon[(i + 1) % n];
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    if (!(len > 1e-9)) continue;
    const Side side{len, i};
    sides.push_back(side);
    if (kept == kTop && !longer(side, top[kTop - 1])) continue;
    std::size_t k = kept < kTop ? kept++ : kTop - 1;
    for (; k > 0 && longer(side, top[k - 1]); --k) top[k] = top[k - 1];
    top[k] = side;
  }
  const std::size_t walk = std::min<std::size_t>(sides.size(), 40);

  static constexpr double kDistances[] = {1.0, 0.5, 0.25, 0.1, 0.03};
  r.probes.reserve(5);
  for (std::size_t s = 0; s < walk && r.probes.size() < 5; ++s) {
    if (s == kTop)
      std::partial_sort(sides.begin(), sides.begin() + static_cast<std::ptrdiff_t>(walk), sides.end(), longer);
    const Side& side = s < kTop ? top[s] : sides[s];
    const Point a = polygon[side.i];
    const Point b = polygon[(side.i + 1) % n];
    const double dx = (b.x - a.x) / side.length;
    const double dy = (b.y - a.y) / side.length;
    const Point m{(a.x + b.x) * 0.5, (a.y + b.y) * 0.5};
    bool found = false;
    for (double d : kDistances) {
      const Point left{m.x + d * -dy, m.y + d * dx};
      const Point right{m.x + d * dy, m.y + d * -dx};
      if (point_in_polygon(left, polygon, index)) {
        r.probes.push_back(left);
        found = true;
      } else if (point_in_polygon(right, polygon, index)) {
        r.probes.push_back(right);
        found = true;
      }
      if (found) break;
    }
  }
  if (r.probes.empty()) r.probes.push_back(polygon[0]);
  return r;
}

FaceNesting face_nesting(const std::vector<std::vector<Ring>>& faces, const std::vector<TracedPath>& edge_paths) {
  const std::size_t n = faces.size();
  FaceNesting out;
  out.polygons.resize(n);
  out.ring_probes.resize(n);
  out.outer.resize(n);
  out.parent.assign(n, std::nullopt);
  out.indexes.resize(n);

  // Each face is flattened and probed on its own; slots keep face order whatever the thread count.
  tbb::parallel_for(std::size_t{0}, n, [&](std::size_t f) {
    auto& polys = out.polygons[f];
    polys.reserve(faces[f].size());
    for (const Ring& ring : faces[f]) polys.push_back(pathdata::flatten_ring(ring, edge_paths));
    auto& indexes = out.indexes[f];
    indexes.reserve(polys.size());
    for (const auto& poly : polys) indexes.push_back(index_polygon(poly));
    auto& probes = out.ring_probes[f];
    probes.reserve(polys.size());
    for (std::size_t r = 0; r < polys.size(); ++r) probes.push_back(ring_probe(polys[r], indexes[r]));
  });

  std::vector<double> face_area(n, 0.0);
  tbb::parallel_for(std::size_t{0}, n, [&](std::size_t f) {
    const auto& polys = out.polygons[f];
    const auto& probes = out.ring_probes[f];
    std::vector<std::size_t> kept;
    for (std::size_t r = 0; r < polys.size(); ++r)
      if (polys[r].size() >= 3 && probes[r].area > 0.25) kept.push_back(r);
    for (std::size_t r : kept) {
      bool contained = false;
      for (std::size_t e : kept) {
        if (e == r) continue;
        const RingProbe& pr = probes[r];
        if (!(pr.area < probes[e].area) || pr.probes.empty()) continue;
        if (probes_inside(pr, probes[e], polys[e], out.indexes[f][e])) {
          contained = true;
          break;
        }
      }
      if (!contained) {
        out.outer[f].push_back(r);
        face_area[f] += probes[r].area;
      }
    }
  });

  // A face can only lie in an outer ring whose box holds one of its probes, so the rings are indexed
  // by a grid of their boxes and each face looks only at the faces whose rings share its probes'
  // cells, in face order as a scan over all faces would. Any grid finds the same: a container holds
  // more than half the probes in its box, and a probe in the box falls in one of the box's cells. So
  // it is sized to the rings, a few cells each up to 256 x 256: a picture of few faces gave most of
  // its nesting time to clearing and counting a large grid's empty cells.
  std::size_t rings_outer = 0;
  for (std::size_t l = 0; l < n; ++l) rings_outer += out.outer[l].size();
  const std::size_t kGrid = std::clamp<std::size_t>(
      static_cast<std::size_t>(std::ceil(std::sqrt(4.0 * static_cast<double>(rings_outer)))), 1, 256);
  double x0 = kInf, y0 = kInf, x1 = -kInf, y1 = -kInf;
  for (std::size_t l = 0; l < n; ++l)
    for (std::size_t g : out.outer[l]) {
      const RingProbe& G = out.ring_probes[l][g];
      x0 = std::min(x0, G.min.x), y0 = std::min(y0, G.min.y);
      x1 = std::max(x1, G.max.x), y1 = std::max(y1, G.max.y);
    }
  const double cw = x1 > x0 ? (x1 - x0) / kGrid : 1.0, ch = y1 > y0 ? (y1 - y0) / kGrid : 1.0;
  auto cell = [&](double v, double o, double size) {
    const double c = std::floor((v - o) / size);
    return static_cast<std::size_t>(std::clamp(std::isfinite(c) ? c : 0.0, 0.0, double(kGrid - 1)));
  };
  // Each cell's faces in one array, counted first and then filled: a list per cell cost a busy
  // picture's nesting more than its tests.
  const bool gridded = x1 >= x0;
  std::vector<std::uint32_t> first(gridded ? kGrid * kGrid + 1 : 0, 0), faces_in;
  // A face with several outer rings over one cell is listed there once: `last` holds the latest face
  // marked in the cell, as l in the first pass and n + l in the second (none marks UINT32_MAX), so the
  // passes share it unreset.
  std::vector<std::uint32_t> last(gridded ? kGrid * kGrid : 0, UINT32_MAX);
  const bool shared_marks = n < UINT32_MAX / 2;
  std::uint32_t pass = 0;
  auto each_cell = [&](auto&& visit) {
    if (pass > 0 && !shared_marks) std::fill(last.begin(), last.end(), UINT32_MAX);
    const std::uint32_t mark_from = shared_marks ? pass * static_cast<std::uint32_t>(n) : 0;
    ++pass;
    for (std::size_t l = 0; l < n; ++l)
      for (std::size_t g : out.outer[l]) {
        const RingProbe& G = out.ring_probes[l][g];
        if (out.polygons[l][g].size() < 3) continue;
        const std::size_t cx0 = cell(G.min.x, x0, cw), cx1 = cell(G.max.x, x0, cw);
        const std::size_t cy0 = cell(G.min.y, y0, ch), cy1 = cell(G.max.y, y0, ch);
        for (std::size_t cy = cy0; cy <= cy1; ++cy)
          for (std::size_t cx = cx0; cx <= cx1; ++cx) {
            const std::size_t c = cy * kGrid + cx;
            const std::uint32_t mark = mark_from + static_cast<std::uint32_t>(l);
            if (last[c] == mark) continue;
            last[c] = mark;
            visit(c, static_cast<std::uint32_t>(l));
          }
      }
  };
  if (gridded) {
    each_cell([&](std::size_t c, std::uint32_t) { ++first[c + 1]; });
    for (std::size_t c = 0; c < kGrid * kGrid; ++c) first[c + 1] += first[c];
    faces_in.resize(first[kGrid * kGrid]);
    std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
    each_cell([&](std::size_t c, std::uint32_t l) { faces_in[fill[c]++] = l; });
  }

  tbb::parallel_for(std::size_t{0}, n, [&](std::size_t k) {
    if (out.outer[k].empty()) return;
    const RingProbe& P = out.ring_probes[k][out.outer[k].front()];
    if (P.probes.empty() || !gridded) return;
    std::vector<std::uint32_t> near;
    for (Point p : P.probes) {
      if (!(p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1)) continue;
      const std::size_t c = cell(p.y, y0, ch) * kGrid + cell(p.x, x0, cw);
      near.insert(near.end(), faces_in.begin() + first[c], faces_in.begin() + first[c + 1]);
    }
    std::sort(near.begin(), near.end());
    near.erase(std::unique(near.begin(), near.end()), near.end());
    std::optional<std::size_t> best;
    for (const std::size_t l : near) {
      if (l == k || out.outer[l].empty() || !(face_area[l] > face_area[k])) continue;
      bool contains = false;
      for (std::size_t g : out.outer[l]) {
        const auto& poly = out.polygons[l][g];
        if (poly.size() < 3) continue;
        const RingProbe& G = out.ring_probes[l][g];
        if (!(G.area > P.area)) continue;
        if (probes_inside(P, G, poly, out.indexes[l][g])) {
          contains = true;
          break;
        }
      }
      if (contains && (!best || face_area[l] < face_area[*best])) best = l;
    }
    out.parent[k] = best;
  });
  return out;
}

}  // namespace scrivet_cli::rings
