/*
 * Sweeps a flat profile around a vertical axis into shaded four-cornered faces, projects them onto
 * the page, and cuts away what nearer faces hide. build_surface clamps the parameters, flattens
 * the contours, places and projects the quads and sorts them farthest first. visible_faces relies
 * on that order: it walks from the last face to the first and clips each against the nearer ones
 * found through a grid of cells. Limits on points, faces, grid entries, work and output turn
 * oversized input into an error.
 */
#include "engine/geom/revolve.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <numbers>
#include <optional>

namespace tindrel_geom::revolve {

namespace {

constexpr double kDeg = std::numbers::pi / 180.0;

std::unexpected<RevolveError> fail(const char* text) { return std::unexpected(RevolveError{text}); }

// A value that is not finite takes the fallback, not the nearest bound: an infinite offset becomes
// 0, not 100000.
double clampf(double v, double lo, double hi, double otherwise) {
  return std::isfinite(v) ? std::clamp(v, lo, hi) : otherwise;
}

struct V3 {
  double x, y, z;
  V3 operator-(const V3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  V3 cross(const V3& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
  double dot(const V3& o) const { return x * o.x + y * o.y + z * o.z; }
};

V3 normalised(V3 v) {
  const double l = std::sqrt(v.dot(v));
  // The zero vector marks a direction that cannot be found, NaN included; build_surface tests for
  // it.
  if (!(l >= 1e-12)) return {0, 0, 0};
  return {v.x / l, v.y / l, v.z / l};
}

bool within(double v) { return std::isfinite(v) && std::abs(v) <= kMaxCoordinate; }

// Shoelace sum with wrap-around: (0,0), (1,0), (1,1), (0,1) gives +1, and the reverse order -1.
double signed_area(const std::vector<Point>& p) {
  double s = 0.0;
  for (std::size_t i = 0; i < p.size(); ++i) s += p[i].cross(p[(i + 1) % p.size()]);
  return s / 2.0;
}

// Needs at least one point.
Rect box_of(const std::vector<Point>& p) {
  Rect r{p[0].x, p[0].y, p[0].x, p[0].y};
  for (Point q : p) rect_add(r, q);
  return r;
}

// Strict comparisons: boxes that merely share an edge do not overlap.
bool overlaps(const Rect& a, const Rect& b) { return a.x1 > b.x0 && b.x1 > a.x0 && a.y1 > b.y0 && b.y1 > a.y0; }

// Drops near-duplicate points and slivers; positive orientation. Empty when nothing is left.
std::vector<Point> clean(const std::vector<Point>& in, double eps) {
  std::vector<Point> out;
  // Compares with the last point kept, so a run of close points collapses onto its first.
  for (Point p : in)
    if (out.empty() || !(distance(out.back(), p) <= eps)) out.push_back(p);
  if (out.size() >= 2 && distance(out.back(), out.front()) <= eps) out.pop_back();
  if (out.size() <= 2) return {};
  const double a = signed_area(out);
  if (!(std::abs(a) > eps * eps)) return {};
  // The clipping and the convexity test in visible_faces take the inside of an edge to be where
  // the cross product is positive.
  if (a < 0) std::reverse(out.begin(), out.end());
  return out;
}

// A convex piece of the current face that is still uncovered, with its box kept for quick overlap
// tests.
struct Fragment {
  std::vector<Point> pts;
  Rect box;
};

}  // namespace

RevolveParams clamp_params(const RevolveParams& p) {
  RevolveParams c = p;
  c.angle = clampf(p.angle, 0, 360, 360);
  c.offset = clampf(p.offset, 0, 100000, 0);
  c.rotationX = clampf(p.rotationX, -360, 360, 0);
  c.rotationY = clampf(p.rotationY, -360, 360, 0);
  c.rotationZ = clampf(p.rotationZ, -360, 360, 0);
  c.perspective = clampf(p.perspective, 0, 1, 0);
  c.segments = std::clamp<std::uint64_t>(p.segments, 8, 128);
  c.lightAzimuth = clampf(p.lightAzimuth, -360, 360, -45);
  c.lightElevation = clampf(p.lightElevation, -90, 90, 45);
  c.lightIntensity = clampf(p.lightIntensity, 0, 1, 0.8);
  c.ambient = clampf(p.ambient, 0, 1, 0.25);
  return c;
}

void sort_faces_by_depth(std::vector<RevolveFace>& faces) {
  // strong_order is a total order even with NaN depths, which the sort needs, and stability keeps
  // equal depths in build order.
  std::stable_sort(faces.begin(), faces.end(),
                   [](const RevolveFace& a, const RevolveFace& b) { return std::strong_order(a.depth, b.depth) < 0; });
}

std::expected<std::vector<RevolveFace>, RevolveError> build_surface(const path::PathData& profile, const Rect& b,
                                                                    const RevolveParams& params) {
  const RevolveParams p = clamp_params(params);
  if (!within(b.x0) || !within(b.y0) || !within(b.x1) || !within(b.y1))
    return fail("Revolve requires finite profile coordinates within 100 million points");
  // The axis stands offset to the right of the box when edge is set, otherwise to the left.
  const double ax = p.edge ? b.x1 + p.offset : b.x0 - p.offset;
  const double cy = (b.y0 + b.y1) / 2;
  const double E = std::max({std::abs(b.x0 - ax), std::abs(b.x1 - ax), std::abs(b.y1 - b.y0)});
  // Viewing distance. For a profile inside b no point gets farther than about 1.12 E from the
  // centre, so the divisor D - z * perspective stays positive.
  const double D = 4 * std::max(E, 1.0);
  // 32 segments over 90 degrees give 8 steps of 11.25. An angle of 0 still gives one step, but its
  // quads have no area and are dropped below.
  const auto n = std::max<std::uint64_t>(
      1, static_cast<std::uint64_t>(std::ceil(static_cast<double>(p.segments) * p.angle / 360.0)));
  const double step = p.angle * kDeg / static_cast<double>(n);
  const double az = p.lightAzimuth * kDeg, el = p.lightElevation * kDeg;
  // Unit vector towards the light; y is negated because it grows downward, so a positive elevation
  // lights from above.
  const V3 L{std::sin(az) * std::cos(el), -std::sin(el), std::cos(az) * std::cos(el)};

  std::vector<std::vector<Point>> lines;
  std::size_t total = 0;
  for (const auto& sp : profile.subpaths) {
    const std::size_t na = sp.anchors.size();
    if (na == 0) continue;
    // A closed contour has one more segment, from the last anchor back to the first. A lone anchor
    // has none and makes no line.
    const std::size_t segs = na < 2 ? 0 : (sp.closed ? na : na - 1);
    if (segs > kMaxProfilePoints) return fail("Revolve profile is too complex");
    std::vector<Point> line{sp.anchors[0].point};
    for (std::size_t i = 0; i < segs; ++i) {
      const auto c = path::sub_path_segment(sp, i);
      if (path::handle_present(c.p0, c.p1) || path::handle_present(c.p3, c.p2)) {
        // Starts at k = 1 because the segment's start is already in the line.
        for (int k = 1; k <= 16; ++k) line.push_back(eval(c, k / 16.0));
      } else {
        line.push_back(c.p3);
      }
      // Checked while the line grows, so memory stays bounded before the contour is finished.
      if (total + line.size() > kMaxProfilePoints) return fail("Revolve profile is too complex");
    }
    total += line.size();
    if (total > kMaxProfilePoints) return fail("Revolve profile is too complex");
    if (line.size() >= 2) lines.push_back(std::move(line));
  }
  for (const auto& line : lines)
    for (Point q : line)
      if (!within(q.x) || !within(q.y)) return fail("Revolve profile contains invalid coordinates");

  const double rx = p.rotationX * kDeg, ry = p.rotationY * kDeg, rz = p.rotationZ * kDeg;
  // Swings q about the axis by th, then turns it about x, y and z in that order. The result is
  // relative to (ax, cy): without rotations, a point 10 right of the axis at 90 degrees ends at z
  // = 10, towards the viewer.
  auto place = [&](Point q, double th) {
    const double r = q.x - ax, h = q.y - cy;
    V3 v{r * std::cos(th), h, r * std::sin(th)};
    v = {v.x, v.y * std::cos(rx) - v.z * std::sin(rx), v.y * std::sin(rx) + v.z * std::cos(rx)};
    v = {v.x * std::cos(ry) + v.z * std::sin(ry), v.y, v.z * std::cos(ry) - v.x * std::sin(ry)};
    v = {v.x * std::cos(rz) - v.y * std::sin(rz), v.x * std::sin(rz) + v.y * std::cos(rz), v.z};
    return v;
  };
  std::vector<RevolveFace> faces;
  for (const auto& line : lines)
    for (std::size_t i = 0; i + 1 < line.size(); ++i)
      for (std::uint64_t j = 0; j < n; ++j) {
        const double t0 = static_cast<double>(j) * step, t1 = static_cast<double>(j + 1) * step;
        const V3 C[4] = {place(line[i], t0), place(line[i + 1], t0), place(line[i + 1], t1), place(line[i], t1)};
        V3 nrm = normalised((C[1] - C[0]).cross(C[2] - C[0]));
        // When line[i + 1] lies on the axis, C[1] and C[2] coincide and the first triangle has no
        // area, so the other half of the quad gives the normal. A squared length is about 1 or 0,
        // hence the 0.5.
        if (nrm.dot(nrm) < 0.5) nrm = normalised((C[2] - C[0]).cross(C[3] - C[0]));
        if (nrm.dot(nrm) < 0.5) continue;
        double shade = 1.0;
        if (p.shade) {
          // Turns the normal towards the viewer, so the inside of the surface is lit like the
          // outside.
          if (nrm.z < 0) nrm = {-nrm.x, -nrm.y, -nrm.z};
          // With dot 0.5, intensity 0.8 and ambient 0.25 the shade is 0.65.
          shade = std::clamp(std::max(nrm.dot(L), 0.0) * p.lightIntensity + p.ambient, 0.0, 1.0);
        }
        RevolveFace f;
        double zsum = 0.0;
        for (const V3& c : C) {
          // Points nearer the viewer are enlarged; perspective 0 gives k = 1, a parallel
          // projection.
          const double k = D / (D - c.z * p.perspective);
          const Point q{ax + c.x * k, cy + c.y * k};
          if (!std::isfinite(q.x) || !std::isfinite(q.y)) return fail("Revolve projection is not finite");
          f.points.push_back(q);
          zsum += c.z;
        }
        double area2 = 0.0;
        const Point o{ax, cy};
        // Twice the projected area, measured from the centre to keep the products small. Quads
        // seen edge-on are dropped; either orientation is kept.
        for (int k = 0; k < 4; ++k) area2 += (f.points[k] - o).cross(f.points[(k + 1) % 4] - o);
        if (!(std::abs(area2) >= 1e-10)) continue;
        f.depth = zsum / 4.0;
        f.shade = shade;
        if (faces.size() >= kMaxFaces) return fail("Revolve surface is too complex; reduce Segments or simplify the profile");
        faces.push_back(std::move(f));
      }
  sort_faces_by_depth(faces);
  return faces;
}

namespace {

std::size_t cell_of(double v, double lo, double hi) {
  // hi must exceed lo, which visible_faces checks. v equal to hi would fall one past the end and
  // is pulled back into the last cell.
  const double c = std::floor((v - lo) / (hi - lo) * static_cast<double>(kGridSide));
  if (!(c >= 0)) return 0;
  return static_cast<std::size_t>(std::min(c, static_cast<double>(kGridSide - 1)));
}

}  // namespace

std::expected<void, RevolveError> index_face(VisibilityGrid& grid, const Rect& fb, std::uint32_t face) {
  const Rect& g = grid.box;
  const std::size_t x0 = cell_of(fb.x0, g.x0, g.x1), x1 = cell_of(fb.x1, g.x0, g.x1);
  const std::size_t y0 = cell_of(fb.y0, g.y0, g.y1), y1 = cell_of(fb.y1, g.y0, g.y1);
  const std::uint64_t adding = static_cast<std::uint64_t>(x1 - x0 + 1) * (y1 - y0 + 1);
  // Tested before anything is stored, so a refused face leaves the grid unchanged. A box over 3
  // columns and 2 rows adds 6 entries.
  if (grid.entries + adding > kMaxGridEntries) return fail("Revolve visibility exceeds its spatial index limit");
  for (std::size_t cy = y0; cy <= y1; ++cy)
    for (std::size_t cx = x0; cx <= x1; ++cx) grid.cells[cx + kGridSide * cy].push_back(face);
  grid.entries += adding;
  return {};
}

std::expected<std::vector<VisibleFace>, RevolveError> visible_faces(const std::vector<RevolveFace>& faces) {
  if (faces.size() > kMaxFaces) return fail("Too many Revolve faces for visibility evaluation");
  for (const auto& f : faces) {
    bool ok = f.points.size() <= 4 && std::isfinite(f.depth) && std::isfinite(f.shade);
    for (Point q : f.points) ok = ok && within(q.x) && within(q.y);
    if (!ok) return fail("Revolve visibility requires finite projected convex faces");
  }
  std::optional<Rect> all;
  for (const auto& f : faces)
    for (Point q : f.points) {
      if (!all) all = Rect{q.x, q.y, q.x, q.y};
      else rect_add(*all, q);
    }
  // No points, or a drawing with no width or height, is an empty result, not an error.
  if (!all || !(all->x1 - all->x0 > 0) || !(all->y1 - all->y0 > 0)) return std::vector<VisibleFace>{};
  // The tolerance follows the drawing's size: an extent of 500 gives 5e-8, within the limits 1e-8
  // and 0.001.
  const double eps = std::min(std::max(std::max(all->x1 - all->x0, all->y1 - all->y0) * 1e-10, 1e-8), 0.001);
  std::vector<std::vector<Point>> polys(faces.size());
  std::vector<Rect> boxes(faces.size());
  for (std::size_t i = 0; i < faces.size(); ++i) {
    polys[i] = clean(faces[i].points, eps);
    // A face cleaned away to nothing is neither shown nor hides others.
    if (polys[i].empty()) continue;
    boxes[i] = box_of(polys[i]);
    const auto& p = polys[i];
    for (std::size_t k = 0; k < p.size(); ++k) {
      const Point a = p[k] - p[(k + p.size() - 1) % p.size()], b = p[(k + 1) % p.size()] - p[k];
      // The cross product over a's length is how far the next point lies off the edge's line, so
      // bends inward of up to eps are tolerated.
      if (a.cross(b) < -std::max(a.hypot(), 1.0) * eps) return fail("Revolve visibility requires convex projected faces");
    }
  }
  VisibilityGrid grid;
  grid.box = *all;
  // Holds the number of the last face, plus one, that examined each entry; 0 means none yet, and
  // no reset is needed between faces.
  std::vector<std::uint32_t> stamp(faces.size(), 0);
  std::uint64_t work = 0, anchors = 0;
  std::vector<VisibleFace> out;
  for (std::size_t fi = faces.size(); fi-- > 0;) {
    if (polys[fi].empty()) continue;
    const std::uint32_t mark = static_cast<std::uint32_t>(fi) + 1;
    const Rect fb = boxes[fi];
    std::vector<Fragment> frags{{polys[fi], fb}};
    // Uses the same cell ranges as index_face, so two overlapping boxes share at least one cell.
    const std::size_t x0 = cell_of(fb.x0, all->x0, all->x1), x1 = cell_of(fb.x1, all->x0, all->x1);
    const std::size_t y0 = cell_of(fb.y0, all->y0, all->y1), y1 = cell_of(fb.y1, all->y0, all->y1);
    // An entry whose face was already examined for this face is passed over uncounted; the scan goes
    // on after the face is covered, as every entry not yet examined counts.
    for (std::size_t cy = y0; cy <= y1; ++cy)
      for (std::size_t cx = x0; cx <= x1; ++cx)
        for (std::uint32_t occ : grid.cells[cx + kGridSide * cy]) {
          if (stamp[occ] == mark) continue;
          if (work >= kMaxWork) return fail("Revolve visibility exceeds its geometry work limit");
          ++work;
          stamp[occ] = mark;
          const Rect ob = boxes[occ];
          if (!overlaps(ob, fb)) continue;
          const auto& op = polys[occ];
          std::vector<Fragment> next;
          for (Fragment& fr : frags) {
            if (!overlaps(fr.box, ob)) {
              next.push_back(std::move(fr));
              continue;
            }
            std::vector<Point> rem = fr.pts;
            // Peels the fragment along the occluder's edges: the part outside an edge is kept, the
            // part inside goes on to the next edge, and what is inside all of them is hidden and
            // dropped. A 4x4 square with a 2x2 square over its middle leaves four pieces. Cutting
            // a convex shape by a line keeps both parts convex.
            for (std::size_t e = 0; e < op.size() && !rem.empty(); ++e) {
              const Point a = op[e], b = op[(e + 1) % op.size()];
              work += rem.size();
              if (work > kMaxWork) return fail("Revolve visibility exceeds its geometry work limit");
              std::vector<Point> in, outp;
              for (std::size_t k = 0; k < rem.size(); ++k) {
                const Point pp = rem[k], q = rem[(k + 1) % rem.size()];
                const double c = (b - a).cross(pp - a), cq = (b - a).cross(q - a);
                // A point exactly on the line goes to both parts, so they share that corner.
                if (c >= 0) in.push_back(pp);
                if (c <= 0) outp.push_back(pp);
                if ((c > 0 && cq < 0) || (c < 0 && cq > 0)) {
                  // The signs differ, so the divisor is never zero; c = 3 and cq = -1 put the
                  // crossing at 0.75 of the way.
                  const Point x = pp + (q - pp) * (c / (c - cq));
                  in.push_back(x);
                  outp.push_back(x);
                }
              }
              auto inside = clean(in, eps);
              auto outside = clean(outp, eps);
              if (!outside.empty()) {
                // The box has to be taken before the points are moved out.
                const Rect bx = box_of(outside);
                next.push_back({std::move(outside), bx});
              }
              rem = std::move(inside);
            }
          }
          frags = std::move(next);
          if (frags.size() > kMaxFragments) return fail("Revolve visibility creates too many fragments");
        }
    // A fully hidden face need not be indexed: the faces covering it are already in the grid and
    // hide whatever it would.
    if (frags.empty()) continue;
    VisibleFace vf;
    vf.depth = faces[fi].depth;
    vf.shade = faces[fi].shade;
    for (const auto& fr : frags) {
      anchors += fr.pts.size();
      if (anchors > kMaxAnchors) return fail("Revolve visibility creates too many vector anchors");
      vf.path.subpaths.push_back(path::sub_path_from_points(fr.pts, true));
    }
    out.push_back(std::move(vf));
    // Indexed after its own scan, so a face never clips itself. Later faces are clipped by its
    // whole polygon, not its fragments, as its hidden parts are covered by nearer faces anyway.
    if (auto r = index_face(grid, fb, static_cast<std::uint32_t>(fi)); !r) return std::unexpected(r.error());
  }
  // Back to the order of the input, farthest first, so painting in sequence works.
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace tindrel_geom::revolve

namespace tindrel_geom::path {

PathData polygon_to_path_data(const std::vector<Point>& points) {
  // No points give a path without contours, not one with an empty contour.
  if (points.empty()) return {};
  return path_data_from_sub_path(sub_path_from_points(points, true));
}

}  // namespace tindrel_geom::path
