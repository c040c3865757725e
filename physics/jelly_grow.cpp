// Growing a piece outward or inward (the grow command), its start, and easing the rest shape towards
// the grown one.
#include "physics/jelly.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <unordered_map>

#include "physics/cdt.hpp"
#include "physics/fragments.hpp"
#include "physics/jelly_shared.hpp"
#include "physics/moving.hpp"
#include "physics/rings.hpp"
#include "physics/shape_tests.hpp"

namespace ostrel_physics::jelly {

using namespace detail;

namespace {

// Turns u a quarter turn, to the right of the direction of travel when y points up. The edge (1,
// 0) becomes (0, -1), which leads out of a ring with positive area and into one with negative
// area.
Point perp(Point u) { return {u[1], -u[0]}; }

// Shoelace sum over the closed ring. The sign carries the winding, which offset_ring compares with
// sigma.
float ring_signed_area(const std::vector<Point>& r) {
  float a = 0;
  for (std::size_t k = 0; k < r.size(); ++k) a += cross(r[k], r[(k + 1) % r.size()]);
  return 0.5f * a;
}

// Moves each loop point by w along its normal, smooths the result and then gives back the area
// that smoothing took. All three steps start from the run's positions, so a second call with
// smaller w starts afresh instead of adding to the first.
std::vector<Point> offset_ring(const JellyRun& run, const std::vector<std::uint64_t>& loop,
                               const std::vector<Point>& normals, const std::vector<float>& w, std::uint64_t passes,
                               float sigma) {
  std::size_t n = loop.size();
  std::vector<Point> p(n);
  for (std::size_t k = 0; k < n; ++k) p[k] = add(run.positions.at(loop[k]), mul(normals[k], w[k]));
  std::vector<Point> sm = p, c;
  for (std::uint64_t it = 0; it < passes; ++it) {
    // Reading from a copy of the previous pass keeps the result independent of the point at which
    // the loop starts. A pass moves a point halfway to the middle of its neighbours, which rounds
    // the ring but also shrinks it.
    c = sm;
    for (std::size_t k = 0; k < n; ++k) {
      Point mid = mul(add(c[(k + n - 1) % n], c[(k + 1) % n]), 0.5f);
      sm[k] = add(c[k], mul(sub(mid, c[k]), 0.5f));
    }
  }
  float Ap = ring_signed_area(p), As = ring_signed_area(sm);
  float P = 0;
  for (std::size_t k = 0; k < n; ++k) P += len(sub(sm[(k + 1) % n], sm[k]));
  if (P > 1e-6f) {
    // Area lost divided by perimeter is the even shift that restores it to first order: 100 shrunk
    // to 96 with a perimeter of 40 gives 0.1.
    float delta = (std::fabs(Ap) - std::fabs(As)) / P;
    // A loop that winds against sigma, such as a hole wound opposite to the outline, has its perp
    // pointing inward. The shift changes sign there, so that it still enlarges the loop's own
    // area. The self-comparison rules out NaN.
    bool same = As == As && std::copysign(1.0f, As) == sigma;
    float F = same ? delta : -delta;
    c = sm;
    for (std::size_t k = 0; k < n; ++k) {
      Point chord = sub(c[(k + 1) % n], c[(k + n - 1) % n]);
      sm[k] = add(c[k], mul(perp(chord), F * sigma / std::max(len(chord), 1e-9f)));
    }
  }
  return sm;
}

// Loop indices count from the piece's first point; adding first makes them usable in the run-wide
// position array.
std::vector<std::uint64_t> absolute_ring_indices(const std::vector<std::uint32_t>& loop, std::uint64_t first) {
  std::vector<std::uint64_t> out;
  out.reserve(loop.size());
  for (auto k : loop) out.push_back(first + k);
  return out;
}

// Every loop's edges as point pairs, loops in order.
std::vector<std::array<Point, 2>> boundary_segments(const JellyRun& run, const std::vector<std::vector<std::uint64_t>>& loops) {
  std::vector<std::array<Point, 2>> out;
  for (const auto& l : loops)
    for (std::size_t k = 0; k < l.size(); ++k) out.push_back({run.positions.at(l[k]), run.positions.at(l[(k + 1) % l.size()])});
  return out;
}

}  // namespace

// Flattens the shapes into one ring list and drops rings with fewer than three points, so an empty
// result means that there is no usable container.
Rings container_rings(const std::vector<Rings>& container) {
  Rings out;
  for (const auto& shape : container)
    for (const auto& r : shape)
      if (r.size() > 2) out.push_back(r);
  return out;
}

// Stores the edges a-b and a-c of an element as x, y, x, y, the same layout as the element's dm,
// so ease_growth can blend the two directly.
std::vector<std::array<float, 4>> triangle_edge_vectors(const std::vector<JellyElement>& elements,
                                                        const std::vector<Point>& points) {
  std::vector<std::array<float, 4>> out;
  out.reserve(elements.size());
  for (const auto& e : elements) {
    Point e1 = sub(points.at(e.b), points.at(e.a)), e2 = sub(points.at(e.c), points.at(e.a));
    out.push_back({e1[0], e1[1], e2[0], e2[1]});
  }
  return out;
}

std::vector<std::array<float, 4>> grown_rest_edges(const std::vector<JellyElement>& elements,
                                                    const std::vector<Point>& grown) {
  return triangle_edge_vectors(elements, grown);
}

// The floor of 1e-6 keeps these areas usable as divisors when a piece is flat or has no loops.
std::vector<float> rest_areas(const JellyRun& run, std::size_t first, std::size_t last) {
  std::vector<float> out;
  for (std::size_t i = first; i < last; ++i)
    out.push_back(std::max(std::fabs(indexed_rings_area(run, i, run.positions)), 1e-6f));
  return out;
}

namespace {

// True when the ends of each segment lie strictly on opposite sides of the other. Segments that
// only touch or lie on one line give a zero product and do not count.
bool properly_cross(Point a, Point b, Point c, Point d) {
  auto orient = [](Point p, Point q, Point x) { return (q[0] - p[0]) * (x[1] - p[1]) - (q[1] - p[1]) * (x[0] - p[0]); };
  return orient(c, d, a) * orient(c, d, b) < 0 && orient(a, b, c) * orient(a, b, d) < 0;
}

}  // namespace

// Writes the grown positions of one piece into points and leaves the other pieces' entries alone.
// Boundary points are offset first, inner points follow by averaging, and the whole displacement
// is then scaled back if elements would flip. Shapes are read from run.positions, not from points.
void grow_piece(const JellyRun& run, std::size_t piece, float amount, float softness, float start_area,
                std::vector<Point>& points) {
  const auto& range = run.piece_ranges.at(piece);
  const auto& x = run.positions;
  auto first = range.first_point;
  std::vector<std::vector<std::uint64_t>> loops;
  for (const auto& l : run.piece_loops.at(piece)) loops.push_back(absolute_ring_indices(l, first));
  float L = 0;
  std::size_t segments = 0;
  for (const auto& l : loops)
    for (std::size_t k = 0; k < l.size(); ++k) {
      L += len(sub(x.at(l[k]), x.at(l[(k + l.size() - 1) % l.size()])));
      ++segments;
    }
  // A piece without loops or with no measurable boundary length keeps whatever points already
  // holds; the negated test also catches NaN.
  if (loops.empty() || !(L > 0)) return;
  float A0 = indexed_rings_area(run, piece, x);
  // The sign of the net area turns perp into the direction away from the material, whichever way
  // the outline winds.
  float sigma = std::copysign(1.0f, A0);
  auto segs = boundary_segments(run, loops);
  // The reach follows area over perimeter, so thin pieces grow less. A 10 by 10 square with amount
  // 1 gets 1.1 * 100 / 40 = 2.75.
  float R = amount * 1.1f * start_area / L;
  float h = L / static_cast<float>(std::max<std::size_t>(1, segments));
  // Smoothing spreads with the square root of the pass count, hence the squaring below. Softness
  // 0.5 and a reach of five mean edge lengths give 1.2 * 5 = 6, so 36 passes. The count stays
  // between 1 and 400.
  float nf = (1.2f * softness + 0.6f) * R / std::max(h, 1e-6f);
  nf *= nf;
  std::uint64_t N = nf >= 1 ? static_cast<std::uint64_t>(std::min(nf, 400.0f)) : 0;
  if (N == 0) N = 1;
  std::size_t count = range.end_point - range.first_point;
  std::vector<Point> targets(count, Point{0, 0});
  std::vector<std::uint8_t> flags(count, 0);
  for (const auto& l : loops) {
    std::size_t n = l.size();
    std::vector<Point> normals(n);
    std::vector<float> d(n);
    for (std::size_t k = 0; k < n; ++k) {
      Point xp = x[l[(k + n - 1) % n]], xk = x[l[k]], xn = x[l[(k + 1) % n]];
      Point ein = sub(xk, xp), eout = sub(xn, xk);
      // Sum of the two unit edge normals, so a long edge does not outweigh a short one. Where the
      // boundary folds back on itself they cancel, and the line between the two neighbours
      // supplies the direction instead.
      Point nv = mul(add(mul(perp(ein), 1 / std::max(len(ein), 1e-9f)), mul(perp(eout), 1 / std::max(len(eout), 1e-9f))),
                     sigma);
      if (dot(nv, nv) < 1e-12f) {
        Point chord = sub(xn, xp);
        nv = mul(perp(chord), sigma / std::max(len(chord), 1e-9f));
      }
      float nl = len(nv);
      if (nl > 0) nv = mul(nv, 1 / nl);
      normals[k] = nv;
      // Casts a ray from the point along its normal and keeps the nearest hit on the piece's own
      // boundary, holes included. With no hit, v stays infinite and R alone is the limit.
      float v = kInf;
      for (const auto& sg : segs) {
        Point a = sg[0], b = sg[1];
        Point da = sub(a, xk), db = sub(b, xk);
        // Segments that start or end at this point would report a hit at distance zero.
        if (dot(da, da) < 1e-12f || dot(db, db) < 1e-12f) continue;
        Point g = sub(b, a);
        float D = cross(nv, g);
        if (std::fabs(D) < 1e-12f) continue;
        float t = cross(da, g) / D, u = cross(da, nv) / D;
        if (t > 1e-6f && u >= 0 && u <= 1 && t < v) v = t;
      }
      // Two points facing each other across a gap of 10 may each advance 3.2, which leaves 3.6
      // between them.
      d[k] = std::min(R, 0.32f * v);
    }
    std::vector<float> w = d, c;
    for (std::uint64_t it = 0; it < N; ++it) {
      c = w;
      // Evens out the reach along the loop so that a tight spot slows its neighbours too. The min
      // keeps w from rising above the gap limit d.
      for (std::size_t k = 0; k < n; ++k) w[k] = std::min(d[k], 0.5f * c[k] + 0.25f * (c[(k + n - 1) % n] + c[(k + 1) % n]));
    }
    auto q = offset_ring(run, l, normals, w, N, sigma);
    // Looks for crossings in the offset loop, cuts the reach around them to 60 percent and offsets
    // again, at most eight times.
    for (int pass = 0; pass < 8; ++pass) {
      std::vector<std::size_t> hit;
      for (std::size_t j = 0; j + 3 <= n; ++j) {
        for (std::size_t m = j + 2; m <= n - 1; ++m) {
          // The last edge and the first share a point, so they are neighbours and not a crossing.
          if ((m + 1) % n == j) continue;
          if (!properly_cross(q[j], q[j + 1], q[m], q[(m + 1) % n])) continue;
          // Takes the shorter way round between the two crossing edges, since that stretch forms
          // the knot. With n = 10, edges 1 and 4 mark points 1 to 5, while edges 1 and 8 mark 8,
          // 9, 0, 1 and 2.
          if (m - j <= n / 2) {
            for (std::size_t k = j; k <= m + 1; ++k) hit.push_back(k % n);
          } else {
            for (std::size_t k = m; k <= n + j + 1; ++k) hit.push_back(k % n);
          }
        }
      }
      std::sort(hit.begin(), hit.end());
      // A point found by several crossings must be reduced only once per pass.
      hit.erase(std::unique(hit.begin(), hit.end()), hit.end());
      if (hit.empty()) break;
      for (auto k : hit) w[k] *= 0.6f;
      q = offset_ring(run, l, normals, w, N, sigma);
    }
    for (std::size_t k = 0; k < n; ++k) {
      targets.at(l[k] - first) = q[k];
      flags.at(l[k] - first) = 1;
    }
  }
  // An edge shared by two elements is entered twice, so it weighs double against an edge that
  // belongs to one.
  std::vector<std::vector<std::size_t>> neighbours(count);
  for (auto e = range.first_element; e < range.end_element; ++e) {
    const auto& el = run.elements.at(e);
    std::uint64_t v[3] = {el.a - first, el.b - first, el.c - first};
    for (int i = 0; i < 3; ++i) {
      auto a = v[i], b = v[(i + 1) % 3];
      if (a >= count || b >= count) continue;
      neighbours[a].push_back(b);
      neighbours[b].push_back(a);
    }
  }
  std::vector<Point> delta(count, Point{0, 0});
  for (std::size_t k = 0; k < count; ++k)
    if (flags[k]) delta[k] = sub(targets[k], x[first + k]);
  std::vector<Point> c;
  // Boundary displacements stay fixed while inner points repeatedly take the mean of their
  // neighbours. The movement travels one edge further inward per sweep, and reading from c makes
  // the point order irrelevant.
  for (int pass = 0; pass < 200; ++pass) {
    c = delta;
    for (std::size_t k = 0; k < count; ++k) {
      if (flags[k] || neighbours[k].empty()) continue;
      Point sum{0, 0};
      for (auto j : neighbours[k]) sum = add(sum, c[j]);
      delta[k] = mul(sum, 1.0f / static_cast<float>(neighbours[k].size()));
    }
  }
  // One factor J scales the whole piece, which keeps the pattern of movement intact. It drops by a
  // fifth while some element would collapse or turn over.
  float J = 1;
  for (int pass = 0; pass < 8; ++pass) {
    bool ok = true;
    for (auto e = range.first_element; e < range.end_element && ok; ++e) {
      const auto& el = run.elements[e];
      Point ya = add(x[el.a], mul(delta[el.a - first], J));
      Point yb = add(x[el.b], mul(delta[el.b - first], J));
      Point yc = add(x[el.c], mul(delta[el.c - first], J));
      float rest = el.dm[0] * el.dm[3] - el.dm[1] * el.dm[2];
      // The product is positive only if the moved triangle has the same orientation as its rest
      // shape; the negation makes NaN fail as well.
      if (!(rest * cross(sub(yb, ya), sub(yc, ya)) > 0)) ok = false;
    }
    if (ok) break;
    J *= 0.8f;
  }
  for (std::size_t k = 0; k < count; ++k) points.at(first + k) = add(x[first + k], mul(delta[k], J));
}

// Builds the run with start, works out a grown copy of the points and stores the start and grown
// rest shapes in run->grow for ease_growth. The run's own positions stay as start left them.
std::expected<JellyRun, std::string> JellyRun::start_grow(const GrowRequest& req, const std::atomic<bool>* stop) {
  auto run = start(req.request, stop);
  if (!run) return run;
  // With this argument order a NaN setting becomes 0. If both settings are 0, the run is returned
  // without a grow state from here; if fill is above 0, inflate has no effect.
  float inflate = std::min(1.0f, std::max(0.0f, req.grow.inflate));
  float fill = std::min(1.0f, std::max(0.0f, req.grow.fill));
  if (!(inflate > 0) && !(fill > 0)) return run;
  std::size_t np = run->piece_ranges.size();
  std::vector<float> start_areas = rest_areas(*run, 0, np);
  Mould mould;
  float mould_area = 0;
  if (fill > 0) {
    for (const auto& shape : req.container)
      if (!coordinates_in_range(shape)) return std::unexpected(rigid::kOutOfRange);
    Rings rings = container_rings(req.container);
    // A container with a usable ring takes precedence; the board serves as mould only when there
    // is none.
    if (rings.empty()) {
      if (!req.request.board) return std::unexpected(kSelectMould);
      mould.kind = Mould::Kind::Board;
      mould.width = (*req.request.board)[0];
      mould.height = (*req.request.board)[1];
      mould_area = mould.width * mould.height;
    } else {
      cdt::Limits cl{kMaxPiecePoints, stop};
      auto polys = region::region_polygons(rings, cl);
      if (!polys) return std::unexpected(refusal_text(polys.error()));
      auto reg = region::compound_of(region::convex_pieces(*polys));
      auto outline = region::ring_polyline_shape(rings);
      if (!reg || !outline) return std::unexpected(kEmptyMould);
      mould.kind = Mould::Kind::Container;
      mould.region = std::move(*reg);
      mould.outline = std::make_shared<const region::PolylineShape>(std::move(*outline));
      for (const auto& p : *polys) mould_area += std::fabs(signed_area(p));
    }
  }
  float s = std::min(1.0f, std::max(0.0f, req.request.settings.softness));
  std::vector<Point> working = run->positions;
  if (fill > 0) {
    float total = 0;
    for (float a : start_areas) total += a;
    // The common area factor lies between 1 and 6. A mould of 300, fill 0.8 and pieces totalling
    // 100 give 2.4.
    float factor = std::min(6.0f, std::max(1.0f, mould_area * fill / total));
    for (std::size_t i = 0; i < np; ++i) {
      if (stop && stop->load(std::memory_order_relaxed)) return std::unexpected(rigid::kSetupStopped);
      grow_piece(*run, i, 1.0f, s, start_areas[i], working);
      float a = std::max(std::fabs(indexed_rings_area(*run, i, working)), 1e-6f);
      // Growth may already have supplied part of the factor, so only the rest is scaled. A piece
      // of 100 grown to 150 with factor 2.4 gets k = 240 / 150 = 1.6. The floor of 1 prevents
      // shrinking.
      float k = std::max(1.0f, start_areas[i] * factor / a);
      const auto& r = run->piece_ranges[i];
      if (r.first_point >= r.end_point) continue;
      Point c{0, 0};
      for (auto j = r.first_point; j < r.end_point; ++j) c = add(c, working[j]);
      const float count = static_cast<float>(r.end_point - r.first_point);
      c = {c[0] / count, c[1] / count};
      // Area goes with the square of length, so the points move away from their mean by the root
      // of k.
      float sk = std::sqrt(k);
      for (auto j = r.first_point; j < r.end_point; ++j) working[j] = add(mul(sub(working[j], c), sk), c);
    }
  } else {
    for (std::size_t i = 0; i < np; ++i) {
      if (stop && stop->load(std::memory_order_relaxed)) return std::unexpected(rigid::kSetupStopped);
      grow_piece(*run, i, inflate, s, start_areas[i], working);
    }
  }
  GrowState g;
  g.mould = std::move(mould);
  for (const auto& e : run->elements) g.start_rest_edges.push_back(e.dm);
  g.grown_rest_edges = grown_rest_edges(run->elements, working);
  // Grown offsets are measured from the mass-weighted centre of the grown points, the kind of
  // centre piece_centre computes. A piece with no mass uses the origin.
  g.grown_rest_offsets.assign(working.size(), Point{0, 0});
  for (const auto& r : run->piece_ranges) {
    if (r.first_point >= r.end_point) continue;
    float W = 0;
    Point c{0, 0};
    for (auto j = r.first_point; j < r.end_point; ++j) {
      float wk = mass_of(run->inverse_masses[j]);
      W += wk;
      c = add(c, mul(working[j], wk));
    }
    c = W > 0 ? Point{c[0] / W, c[1] / W} : Point{0, 0};
    for (auto j = r.first_point; j < r.end_point; ++j) g.grown_rest_offsets[j] = sub(working[j], c);
  }
  g.start_rest_offsets = run->rest_offsets;
  g.start_areas = std::move(start_areas);
  g.start_positions = run->positions;
  g.grow_frames = fill > 0 ? 60.0f : 30.0f;
  g.grow_progress = 0;
  g.grow_motion = kInf;
  g.grow_quiet_frame = 0;
  run->grow = std::move(g);
  return run;
}

// Moves the rest shape towards the grown one according to the frame number. It needs grow to be
// set. Every blend starts from the stored start shape, so rounding does not build up over frames.
void JellyRun::ease_growth() {
  auto& g = *grow;
  float t = std::min(static_cast<float>(frame) / g.grow_frames, 1.0f);
  // Zero divided by zero would give NaN, which min passes on; it counts as finished.
  if (t != t) t = 1;
  // Smooth start and stop: a quarter of the way in time gives 0.0625 * 2.5 = 0.156 of the change.
  float e = t * t * (3 - 2 * t);
  // Skips the work while the progress is unchanged, above all once it has reached 1.
  if (e == g.grow_progress) return;
  g.grow_progress = e;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    Mat M = blend(g.start_rest_edges.at(i), g.grown_rest_edges.at(i), e);
    float d = M[0] * M[3] - M[2] * M[1];
    // A blend with no area has no inverse, so the element keeps its previous rest values.
    if (d == 0) continue;
    elements[i].dm = M;
    elements[i].inverse = {M[3] / d, -M[1] / d, -M[2] / d, M[0] / d};
    elements[i].rest_area = std::fabs(d) * 0.5f;
  }
  // Offsets use the same e as the edges so that both describe the same stage of growth.
  for (std::size_t j = 0; j < rest_offsets.size(); ++j)
    rest_offsets[j] = add(mul(g.start_rest_offsets.at(j), 1 - e), mul(g.grown_rest_offsets.at(j), e));
}

}  // namespace ostrel_physics::jelly
