/*
 * Places convex pieces, tests them for overlap or for holding a point, and integrates the mass of
 * polygons. The overlap path starts in place(), which leaves transformed point lists with a box
 * each and one box over all; overlap() uses those boxes to discard pairs before the costlier axis
 * test. polygon_overlaps() takes the same path with its points wrapped as a single piece. Nothing
 * is kept between calls, and cross products and projections are taken in double.
 */
#include "physics/shape_tests.hpp"

#include <cmath>

namespace ostrel_physics::shapes {

// Scaling comes before the placement, so it acts about the pieces' own origin: at scale 0.5 the
// point (2, 0) enters the placement as (1, 0). Boxes are folded from the transformed points, and
// boxes[i] belongs to pieces[i].
PlacedPieces place(const std::vector<region::ConvexPiece>& pieces, const engine::Placement& at, float scale) {
  PlacedPieces out;
  out.pieces.reserve(pieces.size());
  for (const auto& piece : pieces) {
    std::vector<Point> pts;
    pts.reserve(piece.points.size());
    Box b;
    for (const auto& p : piece.points) {
      Point q = at.apply({p[0] * scale, p[1] * scale});
      fold_point(b, q);
      fold_point(out.all, q);
      pts.push_back(q);
    }
    out.pieces.push_back(std::move(pts));
    out.boxes.push_back(b);
  }
  return out;
}

namespace {

// Strict comparisons keep boxes that only share an edge apart, in line with the edge test.
bool boxes_meet(const Box& a, const Box& b) {
  return a.min_x < b.max_x && b.min_x < a.max_x && a.min_y < b.max_y && b.min_y < a.max_y;
}

// Separating-axis test over the edge normals of both convex polygons.
bool separated_on_edges(const std::vector<Point>& a, const std::vector<Point>& b) {
  std::size_t n = a.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Point& p = a[i];
    const Point& q = a[(i + 1) % n];
    // The normal keeps the edge's length, because only the order of the projections matters. A
    // zero-length edge gives (0, 0) and reads as separated, so neighbouring points must differ.
    double nx = double(q[1]) - p[1], ny = double(p[0]) - q[0];
    double amin = INFINITY, amax = -INFINITY, bmin = INFINITY, bmax = -INFINITY;
    for (const auto& v : a) {
      double d = nx * v[0] + ny * v[1];
      amin = std::min(amin, d);
      amax = std::max(amax, d);
    }
    for (const auto& v : b) {
      double d = nx * v[0] + ny * v[1];
      bmin = std::min(bmin, d);
      bmax = std::max(bmax, d);
    }
    if (!(amax > bmin && bmax > amin)) return true;
  }
  return false;
}

}  // namespace

bool overlap(const PlacedPieces& a, const PlacedPieces& b) {
  if (!boxes_meet(a.all, b.all)) return false;
  for (std::size_t i = 0; i < a.pieces.size(); ++i) {
    if (!boxes_meet(a.boxes[i], b.all)) continue;
    for (std::size_t j = 0; j < b.pieces.size(); ++j) {
      if (!boxes_meet(a.boxes[i], b.boxes[j])) continue;
      if (a.pieces[i].size() < 3 || b.pieces[j].size() < 3) continue;
      // For convex polygons a separating axis can be normal to an edge of either one, so both must
      // be tried.
      if (!separated_on_edges(a.pieces[i], b.pieces[j]) && !separated_on_edges(b.pieces[j], a.pieces[i])) return true;
    }
  }
  return false;
}

engine::MassProps polygons_mass(const std::vector<region::RegionPolygon>& polygons, double density) {
  // About the first point so that far-off polygons keep their digits.
  double ox = 0, oy = 0;
  for (const auto& poly : polygons)
    if (!poly.empty()) {
      ox = poly[0][0];
      oy = poly[0][1];
      break;
    }
  double area = 0, mx = 0, my = 0, polar = 0;
  for (const auto& poly : polygons) {
    std::size_t n = poly.size();
    double a = 0, x = 0, y = 0, j = 0;
    for (std::size_t i = 0; i < n; ++i) {
      double x0 = poly[i][0] - ox, y0 = poly[i][1] - oy;
      double x1 = poly[(i + 1) % n][0] - ox, y1 = poly[(i + 1) % n][1] - oy;
      // Twice the signed area of the triangle from the shifted origin to this edge; the signed
      // sums build up area, first moments and polar moment.
      double c = x0 * y1 - x1 * y0;
      a += c / 2;
      x += c * (x0 + x1) / 6;
      y += c * (y0 + y1) / 6;
      j += c * (x0 * x0 + x0 * x1 + x1 * x1 + y0 * y0 + y0 * y1 + y1 * y1) / 12;
    }
    // Pieces may run either way round; each fills positively.
    double s = a < 0 ? -1.0 : 1.0;
    area += s * a;
    mx += s * x;
    my += s * y;
    polar += s * j;
  }
  engine::MassProps m;
  // Without positive area, or with NaN, the default MassProps goes back, so callers should check
  // the mass.
  if (!(area > 0)) return m;
  double cx = mx / area, cy = my / area;
  m.centre = {static_cast<float>(ox + cx), static_cast<float>(oy + cy)};
  m.mass = static_cast<float>(area * density);
  // Moves the polar moment from the shifted origin to the centre. A unit square taken from its
  // corner has 2/3 there, less 1 * (0.25 + 0.25), leaving 1/6. The floor keeps inertia above zero.
  m.inertia = static_cast<float>(std::max((polar - area * (cx * cx + cy * cy)) * density, 1e-9));
  return m;
}

}  // namespace ostrel_physics::shapes

namespace ostrel_physics::shapes {

bool contains(const std::vector<region::ConvexPiece>& pieces, Point p) {
  for (const auto& piece : pieces) {
    const auto& pts = piece.points;
    std::size_t n = pts.size();
    if (n < 3) continue;
    bool pos = false, neg = false;
    for (std::size_t i = 0; i < n && !(pos && neg); ++i) {
      const Point& a = pts[i];
      const Point& b = pts[(i + 1) % n];
      double c = (double(b[0]) - a[0]) * (double(p[1]) - a[1]) - (double(b[1]) - a[1]) * (double(p[0]) - a[0]);
      if (c > 0) pos = true;
      if (c < 0) neg = true;
    }
    // Mixed signs mean p is outside. A zero sets neither flag, which lets in the boundary, and
    // either winding works.
    if (!(pos && neg)) return true;
  }
  return false;
}

bool polygon_overlaps(const std::vector<Point>& polygon, const std::vector<region::ConvexPiece>& pieces) {
  if (polygon.size() < 3) return false;
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const Point& a = polygon[i];
    const Point& b = polygon[(i + 1) % polygon.size()];
    // Repeated neighbours, the closing pair included, are refused, so the ring must not repeat its
    // first point at the end.
    if (!std::isfinite(a[0]) || !std::isfinite(a[1]) || (a[0] == b[0] && a[1] == b[1])) return false;
  }
  region::ConvexPiece piece{polygon};
  auto a = place({piece}, {});
  auto b = place(pieces, {});
  return overlap(a, b);
}

}  // namespace ostrel_physics::shapes
