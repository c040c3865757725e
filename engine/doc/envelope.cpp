/*
 * Bends artwork by sending its box, seen as a unit square of u and v, onto a warp, a mesh, a point
 * grid, a four-sided outline or the plain frame. envelope_state measures the content in the
 * frame's own axes and has envelope_map choose the map; envelope_point then takes a page point
 * through the inverse frame to u and v, and map_point evaluates the map. u and v are not clamped,
 * so points outside the box are extrapolated. A grid map borrows the points of the envelope kind,
 * which must therefore outlive the state. envelope_bounds works out the box of the bent result by
 * a separate route for each kind.
 */
#include "engine/doc/envelope.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/doc/bounds.hpp"
#include "engine/doc/mesh_patch.hpp"
#include "engine/doc/point_map.hpp"
#include "engine/doc/warp.hpp"
#include "engine/geom/curve.hpp"

namespace tindrel_doc::live {

namespace gp = tindrel_geom::path;

namespace {

// Box of points where a NaN coordinate never wins; none when an axis saw no number.
struct BoxAcc {
  // Starts inside out, so the first real point sets both ends of each axis.
  Rect r{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
         -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  void add(Point p) { tindrel_geom::rect_add(r, p); }
  std::optional<Rect> get() const {
    // Written as negated comparisons so that an untouched axis (infinity against minus infinity)
    // and a NaN both give none.
    if (!(r.x0 <= r.x1) || !(r.y0 <= r.y1)) return std::nullopt;
    return r;
  }
};

// Cell index and local position along one axis, as the mesh and grid maps choose them.
std::pair<std::uint32_t, double> cell(std::uint32_t count, double t) {
  // A count of zero is treated as one cell, which keeps n - 1 from wrapping around.
  const std::uint32_t n = count == 0 ? 1 : count;
  const double s = static_cast<double>(n) * t;
  double f = std::floor(s);
  // A NaN would pass through clamp, and converting it to an integer is undefined; the index
  // becomes 0 while the local position stays NaN.
  if (std::isnan(f)) f = 0.0;
  // The end belongs to the last cell: with 4 cells, t = 0.6 gives cell 2 at 0.4 and t = 1 gives
  // cell 3 at 1.0. Beyond the end the local position runs on: t = 1.25 gives cell 3 at 2.0.
  f = std::clamp(f, 0.0, static_cast<double>(n - 1));
  const auto i = static_cast<std::uint32_t>(f);
  return {i, s - static_cast<double>(i)};
}

// Guards the division in inverse_of: a frame that is not finite, or that flattens the plane to
// almost nothing, has no usable inverse.
bool frame_usable(const Affine& f) {
  for (double x : {f.a, f.b, f.c, f.d, f.e, f.f})
    if (!std::isfinite(x)) return false;
  return std::abs(f.determinant()) > 1e-12;
}

// Needs a determinant other than zero; envelope_state checks the frame first. The linear part is
// inverted, then the offset is sent through it and negated: a scale of 2 with offset 10 becomes a
// scale of 0.5 with offset -5.
Affine inverse_of(const Affine& f) {
  const double w = 1.0 / f.determinant();
  Affine i{f.d * w, -f.b * w, -f.c * w, f.a * w, 0.0, 0.0};
  const Point t = i.apply_linear({f.e, f.f});
  i.e = -t.x;
  i.f = -t.y;
  return i;
}

// Steps evenly by index, not by length, so the line must already be evenly spaced, as
// resample_polyline leaves it. Needs at least two points.
Point polyline_at(const BoundaryLine& p, double t) {
  const std::size_t n = p.size();
  const double s = static_cast<double>(n - 1) * t;
  double f = std::floor(s);
  // The negated test catches NaN as well as negative values before the cast to an index.
  if (!(f >= 0.0)) f = 0.0;
  f = std::min(f, static_cast<double>(n - 2));
  const auto k = static_cast<std::size_t>(f);
  return p[k] + (p[k + 1] - p[k]) * (s - static_cast<double>(k));
}

// Weights for four neighbouring samples, t running from the second to the third. They sum to 1; t
// = 0 gives 0, 1, 0, 0, so the curve passes through the samples, and t = 0.5 gives -0.0625,
// 0.5625, 0.5625, -0.0625.
std::array<double, 4> catmull_rom(double t) {
  const double t2 = t * t, t3 = t2 * t;
  return {(-t3 + 2 * t2 - t) / 2, (3 * t3 - 5 * t2 + 2) / 2, (-3 * t3 + 4 * t2 + t) / 2, (t3 - t2) / 2};
}

}  // namespace

// The warp works on a square from -1 to 1 about the centre (u = 0.75 becomes 0.5). Its result is
// scaled by the half sizes of the box, and the frame comes last because the box is measured in the
// frame's axes.
Point warp_map_point(const WarpMap& m, double u, double v) {
  const double p = 2 * u - 1, q = 2 * v - 1;
  Point w;
  if (m.horizontal) {
    w = warp_point(m.style, m.bend, m.h, m.v, p, q);
  } else {
    // For a vertical warp the axes are swapped going in and swapped back coming out, so one
    // formula serves both directions.
    const Point st = warp_point(m.style, m.bend, m.h, m.v, q, p);
    w = {st.y, st.x};
  }
  return m.frame.apply({m.centre.x + w.x * m.half.x, m.centre.y + w.y * m.half.y});
}

// Columns follow u and rows follow v, yet the patch call takes the row first. No frame is applied:
// the mesh points are used where they stand.
Point mesh_map_point(const MeshMap& m, double u, double v) {
  const auto [col, lu] = cell(m.mesh.cols, u);
  const auto [row, lv] = cell(m.mesh.rows, v);
  return mesh_patch_point(m.mesh, row, col, lu, lv);
}

// Smooths over the four by four points around the cell. At the border that reaches one point
// outside the grid, which the two lambdas below make up by continuing the edge in a straight line.
Point grid_map_point(const GridMap& m, double u, double v) {
  const auto& pts = *m.points;
  const long C = m.cols, R = m.rows;
  auto inside = [&](long r, long c) { return pts.at(static_cast<std::size_t>(r * (C + 1) + c)).pos; };
  // Column -1 mirrors the first step: with points at x = 10 and 30 it lies at -10. The step is
  // read from the neighbouring column, so the grid needs at least one cell across.
  auto along_cols = [&](long r, long c) {
    if (c < 0) return inside(r, 0) + (inside(r, 0) - inside(r, 1)) * static_cast<double>(-c);
    if (c > C) return inside(r, C) + (inside(r, C) - inside(r, C - 1)) * static_cast<double>(c - C);
    return inside(r, c);
  };
  // Extends rows from columns that are already extended, so the points beyond a corner are defined
  // too.
  auto at = [&](long r, long c) {
    if (r < 0) return along_cols(0, c) + (along_cols(0, c) - along_cols(1, c)) * static_cast<double>(-r);
    if (r > R) return along_cols(R, c) + (along_cols(R, c) - along_cols(R - 1, c)) * static_cast<double>(r - R);
    return along_cols(r, c);
  };
  const auto [col, lu] = cell(m.cols, u);
  const auto [row, lv] = cell(m.rows, v);
  const auto wu = catmull_rom(lu), wv = catmull_rom(lv);
  Point out{};
  for (int i = 0; i < 4; ++i) {
    Point line{};
    for (int j = 0; j < 4; ++j) line = line + at(static_cast<long>(row) + i - 1, static_cast<long>(col) + j - 1) * wu[j];
    out = out + line * wv[i];
  }
  return out;
}

// The plain map: combined with the u and v of envelope_point it puts a point back where it was, so
// falling back to it leaves the art unbent.
Point frame_map_point(const Rect& box, const Affine& frame, double u, double v) {
  return frame.apply({box.x0 + (box.x1 - box.x0) * u, box.y0 + (box.y1 - box.y0) * v});
}

Point map_point(const EnvelopeMap& m, double u, double v) {
  return std::visit(
      [&](const auto& f) -> Point {
        using F = std::decay_t<decltype(f)>;
        // The last branch takes whatever alternative is left, so a new kind of map needs its own
        // branch above it.
        if constexpr (std::is_same_v<F, WarpMap>) return warp_map_point(f, u, v);
        else if constexpr (std::is_same_v<F, MeshMap>) return mesh_map_point(f, u, v);
        else if constexpr (std::is_same_v<F, GridMap>) return grid_map_point(f, u, v);
        else if constexpr (std::is_same_v<F, BoundaryMap>) return boundary_point(f.boundary, u, v);
        else return frame_map_point(f.box, f.frame, u, v);
      },
      m);
}

// The lower limit on the size keeps a flat box, such as a horizontal line, from dividing by zero.
// In a box from x = 100 to 300, a local x of 150 gives u = 0.25.
Point envelope_point(const EnvelopeState& s, Point p) {
  const Point l = s.inverse.apply(p);
  const double u = (l.x - s.box.x0) / std::max(s.box.x1 - s.box.x0, 1e-9);
  const double v = (l.y - s.box.y0) / std::max(s.box.y1 - s.box.y0, 1e-9);
  return map_point(s.map, u, v);
}

std::optional<EnvelopeState> envelope_state(const node::Children& content, const node::EnvelopeKind& kind,
                                            const Affine& frame_in) {
  // An unusable frame is replaced by the identity instead of failing, so the inverse below always
  // exists.
  const Affine frame = frame_usable(frame_in) ? frame_in : Affine::identity();
  const Affine inverse = inverse_of(frame);
  std::optional<Rect> box;
  if (frame == Affine::identity()) {
    box = nodes_bounds(content);
  } else {
    // Each node is copied and turned into the frame's axes before it is measured, so a rotated
    // envelope gets a box along its own sides. The content itself must stay as it is.
    for (const auto& c : content) {
      node::Node copy = *c;
      copy.transform(inverse, node::TransformOptions{});
      node::union_into(box, copy.geometric_bounds());
    }
  }
  // Content without bounds, such as an empty list, has no square to map from.
  if (!box) return std::nullopt;
  return EnvelopeState{envelope_map(kind, *box, frame), *box, frame, inverse};
}

// For a mesh kind without handles the result points into kind.points, so kind must outlive it.
EnvelopeMap envelope_map(const node::EnvelopeKind& kind, const Rect& box, const Affine& frame) {
  if (const auto* w = std::get_if<node::envelope_kind::Warp>(&kind)) {
    WarpMap m;
    // Styles above 14 fall back to style 0; the percentages below are clamped and become -1 to 1,
    // so a bend of 150 acts as 1.
    m.style = w->style > 14 ? 0 : w->style;
    m.bend = std::clamp(w->bend, -100.0, 100.0) / 100.0;
    m.h = std::clamp(w->h, -100.0, 100.0) / 100.0;
    m.v = std::clamp(w->v, -100.0, 100.0) / 100.0;
    m.centre = {(box.x0 + box.x1) / 2, (box.y0 + box.y1) / 2};
    m.half = {(box.x1 - box.x0) / 2, (box.y1 - box.y0) / 2};
    m.frame = frame;
    m.horizontal = w->horizontal;
    return m;
  }
  if (const auto* g = std::get_if<node::envelope_kind::Mesh>(&kind)) {
    // Points with handles make a curved mesh, points without any a smoothed grid. If the counts do
    // not fit rows and columns, both are refused and the art stays unbent.
    if (g->handle_count > 0)
      if (auto mesh = mesh_from_grid(g->rows, g->cols, g->points, g->handle_count)) return MeshMap{std::move(*mesh)};
    if (mesh_grid_consistent(g->rows, g->cols, g->points.size())) return GridMap{&g->points, g->rows, g->cols};
    return FrameMap{box, frame};
  }
  const auto& top = std::get<node::envelope_kind::TopObject>(kind);
  if (auto b = top_object_boundary(top.outline)) return BoundaryMap{*b};
  return FrameMap{box, frame};
}

// The points' own handles are used just when there are as many as points. With 9 points and 4
// handles, all nine sets are worked out afresh from the positions, so the two sources never mix.
std::optional<GradientMesh> mesh_from_grid(std::uint32_t rows, std::uint32_t cols, const std::vector<MeshPoint>& points,
                                           std::size_t handles) {
  if (!mesh_grid_consistent(rows, cols, points.size())) return std::nullopt;
  std::vector<HandleQuad> quads;
  if (handles == points.size()) {
    quads.reserve(points.size());
    for (const auto& p : points) quads.push_back(p.handles);
  } else {
    std::vector<Point> pos;
    pos.reserve(points.size());
    for (const auto& p : points) pos.push_back(p.pos);
    quads = grid_auto_handles(rows, cols, pos);
  }
  GradientMesh m;
  m.rows = rows;
  m.cols = cols;
  m.points.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    MeshPoint mp;
    mp.pos = points[i].pos;
    mp.handles = quads.at(i);
    mp.opacity = 1.0f;
    m.points.push_back(mp);
  }
  return m;
}

// Inner points take a sixth of the distance between their two neighbours, which is the Bezier form
// of a Catmull-Rom curve: neighbours at x = 0 and 60 give a handle of 10. Border points take a
// third of their one edge.
std::vector<HandleQuad> grid_auto_handles(std::uint32_t rows, std::uint32_t cols, const std::vector<Point>& points) {
  const std::size_t w = static_cast<std::size_t>(cols) + 1;
  auto P = [&](std::size_t r, std::size_t c) { return points.at(r * w + c); };
  std::vector<HandleQuad> out;
  out.reserve((static_cast<std::size_t>(rows) + 1) * w);
  for (std::size_t r = 0; r <= rows; ++r)
    for (std::size_t c = 0; c <= cols; ++c) {
      Point t{}, s{};
      if (cols > 0) {
        if (c > 0 && c < cols) t = (P(r, c + 1) - P(r, c - 1)) / 6.0;
        else if (c == 0) t = (P(r, 1) - P(r, 0)) / 3.0;
        else t = (P(r, cols) - P(r, cols - 1)) / 3.0;
      }
      if (rows > 0) {
        if (r > 0 && r < rows) s = (P(r + 1, c) - P(r - 1, c)) / 6.0;
        else if (r == 0) s = (P(1, c) - P(0, c)) / 3.0;
        else s = (P(rows, c) - P(rows - 1, c)) / 3.0;
      }
      // Offsets from the point, in the order next column, previous column, next row, previous row.
      // Sides that face out of the grid keep their initial value.
      HandleQuad q{};
      if (c < cols) q[0] = t;
      if (c > 0) q[1] = -t;
      if (r < rows) q[2] = s;
      if (r > 0) q[3] = -s;
      out.push_back(q);
    }
  return out;
}

std::vector<Point> polygon_run(const std::vector<Point>& points, std::size_t from, std::size_t to) {
  return ring_slice(points, from, to);
}

// Cuts the outline of the top object into four sides at the points nearest to the corners of its
// box. None when no subpath has two anchors or the path has no bounds.
std::optional<EnvelopeBoundary> top_object_boundary(const PathData& path) {
  const gp::SubPath* chosen = nullptr;
  double best = 0.0;
  for (const auto& sp : path.subpaths) {
    if (sp.anchors.size() < 2) continue;
    const double a = std::abs(gp::sub_path_signed_area(sp));
    // The largest subpath by area wins, whichever way it runs; on a tie the later one does.
    if (!chosen || a >= best) {
      chosen = &sp;
      best = a;
    }
  }
  if (!chosen) return std::nullopt;
  const auto bounds = gp::path_data_bounds(path);
  if (!bounds) return std::nullopt;
  const Rect b = *bounds;
  tindrel_geom::CurvePath curve;
  gp::sub_path_to_curve_path(*chosen, curve);
  std::vector<Point> poly;
  // The flattening tolerance follows the size: a box of 300 by 100 gives 400 / 2000 = 0.2. The
  // lower limit keeps it above zero for a path shrunk to a point.
  for (const auto& pl : tindrel_geom::flatten(curve, std::max((b.x1 - b.x0) + (b.y1 - b.y0), 1e-6) / 2000.0))
    poly.insert(poly.end(), pl.points.begin(), pl.points.end());
  // The ring closes by itself from last to first, so a repeated end point would add an edge of no
  // length.
  if (poly.size() >= 2 && tindrel_geom::distance(poly.front(), poly.back()) < 1e-9) poly.pop_back();
  if (poly.size() < 3) return rect_boundary(b);
  double sum = 0.0;
  for (std::size_t i = 0; i < poly.size(); ++i) {
    const Point p = poly[i], q = poly[(i + 1) % poly.size()];
    sum += p.x * q.y - q.x * p.y;
  }
  // The corners below are visited in the order that gives a positive sum; a ring running the other
  // way would have its sides cut from the wrong stretches.
  if (sum < 0) std::reverse(poly.begin(), poly.end());
  auto nearest = [&](Point c) {
    std::size_t best_i = 0;
    double best_d = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < poly.size(); ++i) {
      const Point d = poly[i] - c;
      const double dd = d.x * d.x + d.y * d.y;
      if (dd < best_d) {
        best_d = dd;
        best_i = i;
      }
    }
    return best_i;
  };
  const std::size_t A = nearest({b.x0, b.y0}), B = nearest({b.x1, b.y0}), C = nearest({b.x1, b.y1}),
                    D = nearest({b.x0, b.y1});
  EnvelopeBoundary out;
  out.top = resample_polyline(polygon_run(poly, A, B));
  out.right = resample_polyline(polygon_run(poly, B, C));
  out.bottom = resample_polyline(polygon_run(poly, C, D));
  // This run goes from x1 back to x0, and the left one from y1 back to y0. Both are turned round
  // because boundary_point needs index 0 at the low end of each side.
  std::reverse(out.bottom.begin(), out.bottom.end());
  out.left = resample_polyline(polygon_run(poly, D, A));
  std::reverse(out.left.begin(), out.left.end());
  return out;
}

EnvelopeBoundary rect_boundary(const Rect& b) {
  EnvelopeBoundary out;
  for (std::size_t i = 0; i < kBoundaryPoints; ++i) {
    const double t = static_cast<double>(i) / 64.0;
    out.top[i] = {b.x0 + (b.x1 - b.x0) * t, b.y0};
    out.right[i] = {b.x1, b.y0 + (b.y1 - b.y0) * t};
    out.bottom[i] = {b.x0 + (b.x1 - b.x0) * t, b.y1};
    out.left[i] = {b.x0, b.y0 + (b.y1 - b.y0) * t};
  }
  // Sets the ends outright, since interpolating to t = 1 can round off the corner and adjoining
  // sides must meet exactly.
  out.top[64] = {b.x1, b.y0};
  out.right[64] = {b.x1, b.y1};
  out.bottom[64] = {b.x1, b.y1};
  out.left[64] = {b.x0, b.y1};
  return out;
}

// Spaces the points evenly by length. For (0,0), (10,0), (10,30) the length is 40; j = 32 asks for
// 20, which lies a third along the second segment, at (10,10). No points give a default line, one
// point is repeated.
BoundaryLine resample_polyline(const std::vector<Point>& p) {
  BoundaryLine out{};
  const std::size_t n = p.size();
  if (n == 0) return out;
  if (n == 1) {
    out.fill(p[0]);
    return out;
  }
  std::vector<double> L(n, 0.0);
  for (std::size_t k = 1; k < n; ++k) L[k] = L[k - 1] + tindrel_geom::distance(p[k - 1], p[k]);
  const double T = L[n - 1];
  // Never moves back, since the wanted length grows with j; one pass over the segments is enough.
  std::size_t k = 0;
  for (std::size_t j = 0; j < kBoundaryPoints; ++j) {
    const double s = static_cast<double>(j) * T / 64.0;
    while (k + 2 < n && s > L[k + 1]) ++k;
    k = std::min(k, n - 2);
    // The lower limit covers repeated points, whose segment has no length, and the clamp holds
    // rounding within the segment.
    const double f = std::clamp((s - L[k]) / std::max(L[k + 1] - L[k], 1e-12), 0.0, 1.0);
    out[j] = p[k] + (p[k + 1] - p[k]) * f;
  }
  return out;
}

// A Coons patch: the blend of top and bottom plus the blend of left and right counts the corners
// twice, so their bilinear mix is taken off once. On an edge the result is that side itself,
// provided the sides meet at the corners.
Point boundary_point(const EnvelopeBoundary& b, double u, double v) {
  const Point top = polyline_at(b.top, u), bottom = polyline_at(b.bottom, u);
  const Point left = polyline_at(b.left, v), right = polyline_at(b.right, v);
  const Point corners = b.top[0] * ((1 - u) * (1 - v)) + b.top[64] * (u * (1 - v)) + b.bottom[0] * ((1 - u) * v) +
                        b.bottom[64] * (u * v);
  return top * (1 - v) + bottom * v + left * (1 - u) + right * u - corners;
}

// The frame matters here for warps alone; the other kinds are measured from their own points or
// outline, even when the content is empty.
std::optional<Rect> envelope_bounds(const node::Children& content, const node::EnvelopeKind& kind, const Affine& frame) {
  if (std::holds_alternative<node::envelope_kind::Warp>(kind)) {
    const auto state = envelope_state(content, kind, frame);
    if (!state) return std::nullopt;
    BoxAcc acc;
    // A warp is measured at 17 by 17 evenly spaced points, edges included.
    for (int i = 0; i <= 16; ++i)
      for (int j = 0; j <= 16; ++j) acc.add(map_point(state->map, j / 16.0, i / 16.0));
    return acc.get();
  }
  if (const auto* g = std::get_if<node::envelope_kind::Mesh>(&kind)) {
    if (g->handle_count > 0) {
      const auto mesh = mesh_from_grid(g->rows, g->cols, g->points, g->handle_count);
      if (!mesh) return std::nullopt;
      return gp::path_data_bounds(mesh_outline(*mesh));
    }
    // Without handles the box is that of the grid points themselves, not of the smoothed surface
    // between them.
    if (g->points.empty()) return std::nullopt;
    BoxAcc acc;
    for (const auto& p : g->points) acc.add(p.pos);
    return acc.get();
  }
  return gp::path_data_bounds(std::get<node::envelope_kind::TopObject>(kind).outline);
}

// An empty list gives none, which envelope_state passes on.
std::optional<Rect> nodes_bounds(const node::Children& nodes) {
  std::optional<Rect> acc;
  for (const auto& n : nodes) node::union_into(acc, n->geometric_bounds());
  return acc;
}

}  // namespace tindrel_doc::live
