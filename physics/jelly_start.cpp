// Starting a jelly run: outlines from the chosen shapes, the burst split into pieces, their meshes
// and first velocities, within the run's point limits.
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

// Every point of every ring of every source, in source, ring and point order.
std::vector<Point> source_points(const std::vector<rigid::Source>& sources) {
  // Used by start for the bounding box and to notice a selection without points.
  std::vector<Point> out;
  for (const auto& s : sources)
    for (const auto& r : s.loops) out.insert(out.end(), r.begin(), r.end());
  return out;
}

// Holes add to the area: every ring counts with its absolute area.
double total_ring_area(const std::vector<rigid::Source>& sources) {
  double a = 0;
  for (const auto& s : sources)
    for (const auto& r : s.loops) a += std::fabs(double(signed_area(r)));
  return a;
}

std::vector<ObstacleMesh> obstacle_meshes(const std::vector<Rings>& obstacles) {
  std::vector<ObstacleMesh> out;
  for (std::size_t i = 0; i < obstacles.size(); ++i)
    if (auto mesh = piece_from_shape(obstacles[i], i)) out.push_back(std::move(*mesh));
  return out;
}

std::vector<std::uint32_t> flatten_triangles(const std::vector<std::array<std::uint64_t, 3>>& triangles) {
  std::vector<std::uint32_t> out;
  out.reserve(3 * triangles.size());
  for (const auto& t : triangles)
    for (auto v : t) out.push_back(static_cast<std::uint32_t>(v));
  return out;
}

// One future piece before meshing. Just burst_split fills cell, and start takes its presence as
// the sign to drop slivers and choose the mesh spacing by the piece's own area.
struct PieceSource {
  Rings rings;
  std::uint32_t source = 0;
  std::optional<std::vector<Point>> cell;
};

// One piece source per source, numbered from `first`: all its rings (also those under three points),
// no cell.
std::vector<PieceSource> source_records(const std::vector<rigid::Source>& sources, std::uint32_t first) {
  std::vector<PieceSource> out;
  out.reserve(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i)
    out.push_back({sources[i].loops, first + static_cast<std::uint32_t>(i), std::nullopt});
  return out;
}

// Turns indexes local to one piece's mesh into indexes of the run's shared point list.
std::vector<std::array<std::uint64_t, 2>> offset_index_pairs(const std::vector<std::array<std::uint64_t, 2>>& pairs,
                                                             std::uint64_t base) {
  std::vector<std::array<std::uint64_t, 2>> out;
  out.reserve(pairs.size());
  for (const auto& e : pairs) out.push_back({e[0] + base, e[1] + base});
  return out;
}

// Each index truncated to 32 bits.
std::vector<std::vector<std::uint32_t>> loops_to_u32(const std::vector<std::vector<std::uint64_t>>& loops) {
  std::vector<std::vector<std::uint32_t>> out;
  out.reserve(loops.size());
  for (const auto& l : loops) {
    std::vector<std::uint32_t> l32;
    l32.reserve(l.size());
    for (auto v : l) l32.push_back(static_cast<std::uint32_t>(v));
    out.push_back(std::move(l32));
  }
  return out;
}

// The cartoon state of every piece, in piece order, from its rest offsets and the clamped softness.
std::vector<CartoonState> cartoon_state_list(const std::vector<Point>& rest_offsets,
                                             const std::vector<PieceSpan>& ranges, float softness, std::size_t count) {
  std::vector<PieceRange> spans;
  spans.reserve(count);
  for (std::size_t k = 0; k < count; ++k) spans.push_back({ranges.at(k).first_point, ranges.at(k).end_point});
  return piece_values(spans, rest_offsets, softness);
}

struct ShapeOutline {
  Rings rings;
  Point origin{0, 0};
  float size = 0.001f;
};

// Settles where a shape bursts from and how large it is. A finite burst origin serves all shapes;
// otherwise each uses its centroid, or the middle of its box when it has no centroid. Gives
// nothing when no ring has three points or the box is not finite.
std::optional<ShapeOutline> shape_outline(const rigid::Source& src, const JellyBurst& b) {
  ShapeOutline o;
  o.rings = region::rings_with_three_or_more_points(src.loops);
  if (o.rings.empty()) return std::nullopt;
  Box box = rings_bounds(o.rings);
  if (!std::isfinite(box.min_x)) return std::nullopt;
  if (std::isfinite(b.origin[0]) && std::isfinite(b.origin[1])) {
    o.origin = b.origin;
  } else if (auto c = region::region_centroid(o.rings)) {
    o.origin = *c;
  } else {
    o.origin = {0.5f * box.min_x + 0.5f * box.max_x, 0.5f * box.min_y + 0.5f * box.max_y};
  }
  // The floor of 0.001 keeps the merge distance and the burst distances derived from size above
  // zero.
  o.size = std::max(nan_max(box.max_x - box.min_x, box.max_y - box.min_y), 0.001f);
  return o;
}

std::int64_t saturated_cell(float v) {
  float f = std::floor(v);
  if (f != f) return 0;
  if (f >= 9.2e18f) return std::numeric_limits<std::int64_t>::max();
  if (f <= -9.2e18f) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(f);
}

// Points merged so far, with a lookup from grid cell to indexes into points. One grid serves all
// rings of a fragment, so corners shared by its pieces get one index.
struct MergeGrid {
  std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::size_t>> cells;
  std::vector<Point> points;
};

// Replaces each ring point by the index of an earlier point within t on both axes, or adds it as a
// new one. The result has one index per input point, so a short edge can come out with the same
// index twice; burst_split drops those.
std::vector<std::size_t> dedup_points(const std::vector<Point>& ring, float t, MergeGrid& g) {
  std::vector<std::size_t> out;
  for (const auto& v : ring) {
    std::int64_t cx = saturated_cell(v[0] / t), cy = saturated_cell(v[1] / t);
    std::optional<std::size_t> found;
    // Cells are t wide, so a point within t can lie no further than one cell away and nine cells
    // are enough.
    for (int dx = -1; dx <= 1 && !found; ++dx)
      for (int dy = -1; dy <= 1 && !found; ++dy) {
        auto it = g.cells.find({cx + dx, cy + dy});
        if (it == g.cells.end()) continue;
        for (auto m : it->second)
          if (std::fabs(g.points[m][0] - v[0]) <= t && std::fabs(g.points[m][1] - v[1]) <= t) {
            found = m;
            break;
          }
      }
    if (!found) {
      found = g.points.size();
      g.points.push_back(v);
      g.cells[{cx, cy}].push_back(*found);
    }
    out.push_back(*found);
  }
  return out;
}

// Breaks each shape into fragments and joins the polygons of each fragment into its outline. Inner
// edges are run once in each direction by the two polygons beside them and cancel; what is left is
// chained into loops. A shape without an outline gives no pieces.
std::expected<std::vector<PieceSource>, std::string> burst_split(const std::vector<rigid::Source>& sources,
                                                                  const JellyBurst& b, const std::atomic<bool>* stop) {
  std::vector<PieceSource> out;
  float f = std::isfinite(b.density) ? b.density : 0.5f;
  float c = std::clamp(f, 0.0f, 1.0f);
  // Factor for the number of fragments: 0.25 at density 0, 1 at 0.5 and 4 at 1.
  float w = std::pow(2.0f, 2 * (2 * c - 1));
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (stop && stop->load(std::memory_order_relaxed)) return std::unexpected(rigid::kSetupStopped);
    auto o = shape_outline(sources[i], b);
    if (!o) continue;
    cdt::Limits cl{kMaxPiecePoints, stop};
    auto polys = region::region_polygons(o->rings, cl);
    if (!polys) return std::unexpected(refusal_text(polys.error()));
    float a = 0;
    for (const auto& p : *polys) a += std::fabs(signed_area(p));
    float n = a / (200 / w);
    std::uint32_t count = 1;
    // About one fragment per 200 units of area at density 0.5: area 10000 gives 50, and at density
    // 1 the 200 are cut to 150. An area that is not finite gives one.
    if (std::isfinite(n)) count = static_cast<std::uint32_t>(std::min(std::clamp(std::round(n), 1.0f, 200.0f), 150.0f));
    // The index counts skipped shapes too, so one shape without an outline does not change how the
    // others break.
    std::uint32_t seed = b.seed + 7919u * static_cast<std::uint32_t>(i);
    float t = o->size * 0.0001f;
    for (auto& frag : shatter::fragments_of_polygons(*polys, o->rings, o->origin, count, 0.0f, seed)) {
      MergeGrid g;
      std::vector<std::vector<std::size_t>> rings;
      for (const auto& r : frag.pieces) rings.push_back(dedup_points(r, t, g));
      std::map<std::pair<std::size_t, std::size_t>, std::int32_t> counts;
      for (const auto& r : rings)
        for (std::size_t j = 0; j < r.size(); ++j) {
          auto p = r[j], q = r[(j + 1) % r.size()];
          if (p != q) ++counts[{p, q}];
        }
      std::map<std::size_t, std::vector<std::size_t>> successors;
      std::size_t E = 0;
      for (const auto& [k, v] : counts) {
        auto back = counts.find({k.second, k.first});
        // Surplus of one direction over the other. If (3, 7) and (7, 3) each occur once, both give
        // 0; an outline edge seen once gives 1.
        std::int32_t d = v - (back == counts.end() ? 0 : back->second);
        for (std::int32_t m = 0; m < d; ++m) {
          successors[k.first].push_back(k.second);
          ++E;
        }
      }
      Rings loops;
      for (;;) {
        // The map is ordered, so each loop starts at the lowest index with an edge left, which
        // makes the result repeatable.
        auto start = std::find_if(successors.begin(), successors.end(), [](const auto& e) { return !e.second.empty(); });
        if (start == successors.end()) break;
        std::size_t first = start->first, cur = first;
        std::vector<std::size_t> loop{first};
        for (;;) {
          auto it = successors.find(cur);
          if (it == successors.end() || it->second.empty()) break;
          std::size_t next = it->second.back();
          it->second.pop_back();
          // A loop closes on its first point. The length test against the number of edges is a
          // second stop for chains that never come back.
          if (next == first || loop.size() > E) break;
          loop.push_back(next);
          cur = next;
        }
        // The edges of a chain too short to enclose area are already used up, so the search moves
        // on.
        if (loop.size() < 3) continue;
        Ring ring;
        for (auto k : loop) ring.push_back(g.points[k]);
        loops.push_back(std::move(ring));
      }
      if (!loops.empty()) out.push_back({std::move(loops), static_cast<std::uint32_t>(i), std::move(frag.cell)});
    }
  }
  return out;
}

// Per source its burst point and half its size; a source without an outline gives ((0, 0), 1).
std::vector<std::pair<Point, float>> burst_origins(const std::vector<rigid::Source>& sources, const JellyBurst& b) {
  std::vector<std::pair<Point, float>> origins;
  origins.reserve(sources.size());
  for (const auto& src : sources) {
    auto o = shape_outline(src, b);
    origins.push_back(o ? std::pair{o->origin, o->size / 2} : std::pair{Point{0, 0}, 1.0f});
  }
  return origins;
}

// Throws the pieces outwards from their shape's burst point, with a lift against gravity, a random
// spin and a slight swelling. Each piece takes its draws in turn from one generator, so the same
// seed and the same pieces give the same burst.
void burst_velocities(JellyRun& run, const std::vector<rigid::Source>& sources, const JellyBurst& b,
                      const std::vector<std::uint32_t>& piece_sources, float S) {
  float k = std::clamp(b.strength, 0.0f, 1.0f);
  const auto origins = burst_origins(sources, b);
  float gl2 = dot(run.gravity, run.gravity);
  Point up = gl2 > 0 ? mul(run.gravity, -1 / std::sqrt(gl2)) : Point{0, 0};
  float V = 3 * S * k, U = V / 2;
  shapes::SplitMix rng{0x736861741E003281ull ^ static_cast<std::uint64_t>(b.seed)};
  auto centres = piece_mass_centres(run.piece_ranges, run.positions, run.inverse_masses);
  for (std::size_t p = 0; p < run.piece_ranges.size(); ++p) {
    // r is half the shape's size, and R, half of that, is the distance over which the blast
    // weakens.
    auto [o, r] = origins.at(piece_sources.at(p));
    float R = r / 2, e = 0.001f * r;
    Point c = centres[p];
    Point d = sub(c, o);
    float L = len(d);
    Point B{0, 0}, A{0, 0};
    if (L > e) {
      // The speed falls from V at the burst point towards 0.35 V far away; at distance R it is
      // 0.675 V.
      float speed = (0.65f / (L / R + 1) + 0.35f) * V;
      B = A = mul(d, speed / L);
    } else {
      // A piece on the burst point has no outward direction, so it gets a random one. A stays 0
      // there, which lets its points spread from the burst point itself.
      float ang = rng.uniform() * 2 * 3.14159265f;
      B = mul(Point{std::cos(ang), std::sin(ang)}, V);
    }
    // Separate declarators fix the order of the three draws, which would be left open if they were
    // arguments of one call.
    float u1 = rng.uniform(), u2 = rng.uniform(), u3 = rng.uniform();
    float lift = (0.6f + 0.39999998f * u2) * U;
    float jitter = 0.8f + 0.40000004f * u1;
    float spin = (2 * u3 - 1) * 3.14159265f * (k + 0.5f);
    Point P = add(mul(up, lift), mul(B, jitter));
    const auto& rg = run.piece_ranges[p];
    for (auto i = rg.first_point; i < rg.end_point; ++i) {
      Point pt = run.positions[i];
      Point q = sub(pt, o);
      float l = len(q);
      Point radial{0, 0};
      // Three tenths of the difference between the blast at this point and at the piece's centre:
      // the far side is driven differently from the near side, which deforms the piece from the
      // start.
      if (l > e) radial = mul(sub(mul(q, (0.65f / (l / R + 1) + 0.35f) * V / l), A), 0.3f);
      // The spin adds a velocity at right angles to the arm from the centre, proportional to its
      // length.
      run.velocities[i] = add(radial, Point{P[0] - (pt[1] - c[1]) * spin, P[1] + (pt[0] - c[0]) * spin});
    }
  }
}

}  // namespace

// Builds a complete run or returns a message. Cheap checks come first, then meshing, which can be
// stopped between pieces. Masses must precede the hang pins, since pinning overwrites inverse
// masses while the rest offsets still need the real ones; the bursts' velocities come last because
// they read positions, masses and gravity.
std::expected<JellyRun, std::string> JellyRun::start(const JellyRequest& req, const std::atomic<bool>* stop) {
  const auto& set = req.settings;
  // Range and size before any work.
  std::uint64_t total = 0;
  for (const auto& s : req.sources) {
    if (!coordinates_in_range(s.loops)) return std::unexpected(rigid::kOutOfRange);
    for (const auto& r : s.loops) total += r.size();
  }
  for (const auto& ob : req.obstacles) {
    if (!coordinates_in_range(ob)) return std::unexpected(rigid::kOutOfRange);
    for (const auto& r : ob) total += r.size();
  }
  if (req.board)
    for (float v : *req.board)
      if (v == v && !(std::fabs(v) <= rigid::kMaxCoordinate)) return std::unexpected(rigid::kOutOfRange);
  if (total > kMaxRunPoints) return std::unexpected(rigid::kTooComplex);

  // 1 - 3. Points, frames, box.
  auto all_points = source_points(req.sources);
  if (all_points.empty()) return std::unexpected(kSelectShapes);
  Box box;
  for (const auto& p : all_points) fold_point(box, p);
  JellyRun run;
  // 300 frames when none are given, otherwise held between 10 and 1800.
  run.frames = set.frames ? std::clamp<std::uint32_t>(*set.frames, 10, 1800) : 300;
  float w = nan_max(box.max_x - box.min_x, 0.001f);
  float H = nan_max(box.max_y - box.min_y, 0.001f);
  float S = std::max(w, H);
  // Everything within a bounded reach of the middle, where f32 still resolves the mesh.
  if (std::isfinite(box.min_x) && std::isfinite(box.min_y)) {
    Point mid{0.5f * box.min_x + 0.5f * box.max_x, 0.5f * box.min_y + 0.5f * box.max_y};
    float limit = rigid::kMaxReach * S;
    for (const auto& ob : req.obstacles)
      if (!(reach(ob, mid) <= limit)) return std::unexpected(rigid::kOutOfRange);
    // The board is treated as the box from (0, 0) to its far corner.
    if (req.board && !(reach(Rings{{{0, 0}, *req.board}}, mid) <= limit)) return std::unexpected(rigid::kOutOfRange);
  }
  // 4 - 8.
  double A = total_ring_area(req.sources);
  float D = 1.0f;
  if (set.density && std::isfinite(*set.density)) {
    float d = std::clamp(*set.density, 0.0f, 1.0f);
    // Factor on the mesh spacing: 1.6 at density 0, 1 at 0.5 and 0.6 at 1, so denser means smaller
    // triangles.
    D = d < 0.5f ? std::pow(1.6f, 1 - 2 * d) : std::pow(0.6f, 2 * d - 1);
  }
  float s = std::clamp(set.softness, 0.0f, 1.0f);
  float b = std::clamp(set.springback, 0.0f, 1.0f);
  // std::clamp lets NaN through, so it is replaced here before it can reach the stiffness and the
  // shape pull.
  if (s != s) s = 0;
  if (b != b) b = 0;
  std::vector<PieceSource> sources;
  if (set.burst) {
    auto split = burst_split(req.sources, *set.burst, stop);
    if (!split) return std::unexpected(split.error());
    sources = std::move(*split);
  } else {
    sources = source_records(req.sources, 0);
  }
  // Spacing from the total area, held between 1/150 and 1/12 of the larger side. A 100 by 100
  // square gives sqrt(10000 / 630), about 4, within 0.67 and 8.3.
  float h = std::min(S / 12, std::max(S / 150, static_cast<float>(std::sqrt(std::max(A, 0.001) / 630)))) * D;

  // 9. Pieces.
  std::vector<Point> points;
  std::vector<std::uint32_t> piece_sources;
  for (const auto& ps : sources) {
    if (stop && stop->load(std::memory_order_relaxed)) return std::unexpected(rigid::kSetupStopped);
    float sp = h;
    if (ps.cell) {
      double a = 0;
      // Signed areas, so a hole that runs the other way is subtracted.
      for (const auto& r : ps.rings) a += signed_area(r);
      a = std::fabs(a);
      // Fragments under a quarter of a spacing square are dropped. With h 4 the limit is 4 units
      // of area.
      if (a < 0.25 * double(h) * h) continue;
      // Small fragments get a finer mesh so that they can still bend: with h 4, area 25 gives a
      // spacing of 2 instead of 5.2.
      sp = std::min(1.3f * h, static_cast<float>(std::sqrt(a) / 2.5));
      if (sp != sp) sp = 1.3f * h;
    }
    auto mesh = mesh_piece(ps.rings, sp, stop);
    if (!mesh) return std::unexpected(refusal_text(mesh.error()));
    if (mesh->triangles.empty()) continue;
    // Piece numbers are stored in 16 bits, so 65536 is the most that can be told apart.
    if (run.pieces.size() >= 65536 || points.size() + mesh->points.size() > kMaxRunPoints)
      return std::unexpected(rigid::kTooComplex);
    auto k = static_cast<std::uint16_t>(run.pieces.size());
    std::uint64_t base = points.size(), ebase = run.elements.size();
    Box pb;
    for (const auto& p : mesh->points) fold_point(pb, p);
    float L = nan_max(pb.max_x - pb.min_x, pb.max_y - pb.min_y);
    // Squared below, so stiffness grows with the square of the piece's size and falls from (10 *
    // L)^2 at softness 0 to (2 * L)^2 at 1, a factor of 25.
    float stiff = 2 * L * (5 - 4 * s);
    stiff *= stiff;
    for (const auto& t : mesh->triangles) {
      Point e1 = sub(mesh->points[t[1]], mesh->points[t[0]]);
      Point e2 = sub(mesh->points[t[2]], mesh->points[t[0]]);
      float det = e1[0] * e2[1] - e1[1] * e2[0];
      // A flat triangle has no inverse and is left out, so element numbers need not match the
      // triangle numbers of the piece.
      if (det == 0) continue;
      JellyElement el;
      el.dm = {e1[0], e1[1], e2[0], e2[1]};
      el.inverse = {e2[1] / det, -e1[1] / det, -e2[0] / det, e1[0] / det};
      el.initial = el.dm;
      el.a = base + t[0];
      el.b = base + t[1];
      el.c = base + t[2];
      el.rest_area = std::fabs(det) / 2;
      el.stiffness = stiff;
      run.elements.push_back(el);
    }
    run.on_boundary.resize(base + mesh->points.size(), 0);
    // Marking the first end is enough when the edges form closed loops, as each point then starts
    // one.
    for (const auto& e : mesh->boundary_edges) run.on_boundary[base + e[0]] = 1;
    run.piece_boundary_edges.push_back(offset_index_pairs(mesh->boundary_edges, base));
    auto loops = loops_to_u32(mesh->loops);
    JellyPiece piece;
    piece.owner = req.sources[ps.source].owner;
    for (const auto& p : mesh->points) {
      piece.rest.push_back(p[0]);
      piece.rest.push_back(p[1]);
    }
    piece.triangles = flatten_triangles(mesh->triangles);
    piece.boundary = loops;
    if (ps.cell) piece.piece = PieceCell{*ps.cell, ps.source};
    // Kept in step with run.pieces. Sources can be skipped above, so a piece's number does not
    // tell its source.
    piece_sources.push_back(ps.source);
    run.piece_loops.push_back(std::move(loops));
    run.pieces.push_back(std::move(piece));
    run.point_piece.insert(run.point_piece.end(), mesh->points.size(), k);
    points.insert(points.end(), mesh->points.begin(), mesh->points.end());
    // Half-open ranges: the next piece starts where this one ends.
    run.piece_ranges.push_back({base, points.size(), ebase, run.elements.size()});
    run.piece_owners.push_back(req.sources[ps.source].owner);
  }
  // 10.
  if (run.pieces.empty()) return std::unexpected(kSelectShapes);
  // 11. Lumped masses.
  std::vector<float> m(points.size(), 0.0f);
  // Each corner takes a third of its triangle's area, so mass equals area.
  for (const auto& e : run.elements)
    for (auto i : {e.a, e.b, e.c}) m[i] += e.rest_area / 3;
  run.inverse_masses.resize(points.size());
  // A point that belongs to no element has no mass and is held still.
  for (std::size_t i = 0; i < points.size(); ++i) run.inverse_masses[i] = m[i] > 0 ? 1.0f / m[i] : 0.0f;
  // 12. Hang pins: the top of every piece above a wavy line holds still.
  if (set.gravity && set.hang) {
    const Hang& hg = *set.hang;
    float fr = hg.free != hg.free ? 0.0f : std::clamp(hg.free, 0.0f, 1.0f);
    shapes::SplitMix rng{static_cast<std::uint64_t>(hg.seed + 5u) ^ 0x7368617474655EEDull};
    // The seeds set the wave of the line apart from the finer streaks in the flow. Cells scale
    // with S, so the pattern looks alike at any size.
    HangNoise n1{0.05f * S, 77u + hg.seed * 2654435761u}, n2{0.025f * S, hg.seed * 7919u + 31u};
    std::vector<HangLine> lines;
    for (const auto& r : run.piece_ranges) {
      float y0 = kInf, y1 = -kInf;
      for (auto i = r.first_point; i < r.end_point; ++i) {
        float y = points[i][1];
        if (y < y0) y0 = y;
        if (y > y1) y1 = y;
      }
      float height = y1 - y0;
      // The free share varies by up to a fifth from piece to piece and is at least 5%.
      float q = std::max((0.8f + 0.4f * rng.uniform()) * fr, 0.05f);
      // Measured from the top, as y grows downwards: height 100 with y0 0 and q 0.3 puts the line
      // at 70, and the part below it hangs free.
      float level = (1 - std::min(q, 0.95f)) * height + y0;
      lines.push_back({level, height});
      for (auto i = r.first_point; i < r.end_point; ++i)
        if (points[i][1] <= level + (noise_at(points[i][0], n1.cell, n1.seed) - 0.5f) * 0.16f * height)
          run.inverse_masses[i] = 0;
    }
    // A second generator, so the number of pieces does not shift the draws for the element
    // weights.
    shapes::SplitMix rng2{static_cast<std::uint64_t>(hg.seed + 1u) ^ 0x7368617474655EEDull};
    run.hang_weights = element_hang_weights(run.elements, points, run.piece_ranges,
                                            range_bounds(run.piece_ranges, points), lines, n1, n2, rng2);
    float fl = hg.flow != hg.flow ? 0.0f : std::clamp(hg.flow, 0.0f, 1.0f);
    run.hang_flow = 0.01f + 0.2f * fl;
  }
  // 13. Obstacles: meshes for the shapes that give one, numbered by their place in the request, so
  // the obstacle command's indexes are the request's.
  run.obstacle_meshes = jelly::obstacle_meshes(req.obstacles);
  // 14. Rest offsets about the mass centres of the lumped masses.
  run.rest_offsets.resize(points.size());
  for (const auto& r : run.piece_ranges) {
    float M = 0, x = 0, y = 0;
    for (auto i = r.first_point; i < r.end_point; ++i) {
      M += m[i];
      x += m[i] * points[i][0];
      y += m[i] * points[i][1];
    }
    // Uses m rather than the inverse masses, which have lost the mass of pinned points by now.
    Point c = M > 0 ? Point{x / M, y / M} : Point{0, 0};
    for (auto i = r.first_point; i < r.end_point; ++i) run.rest_offsets[i] = sub(points[i], c);
  }
  // 16. Element ranges by the piece of each element's first point.
  run.piece_elements.assign(run.pieces.size(), {0, 0});
  for (std::uint64_t j = 0; j < run.elements.size(); ++j) {
    auto& r = run.piece_elements.at(run.point_piece.at(run.elements[j].a));
    // The start (0, 0) means empty. If a piece's first element is 12, its range becomes (12, 13),
    // then (12, 14), and so on; this relies on a piece's elements standing together.
    r = {r[0] < r[1] ? r[0] : j, j + 1};
  }
  // 17.
  run.positions = points;
  // The copy to positions has to come first, because points is empty after the move.
  run.previous = std::move(points);
  run.velocities.assign(run.positions.size(), {0, 0});
  run.contacts.assign(run.positions.size(), {0, 0});
  run.contact_velocities.assign(run.positions.size(), {0, 0});
  run.impact_speeds.assign(run.pieces.size(), 0.0f);
  run.crossing_frames.assign(run.pieces.size(), 0);
  run.bounce_states.assign(run.pieces.size(), BounceState{});
  run.cartoon_shapes.assign(run.pieces.size(), CartoonShape{});
  // Left empty otherwise, which makes bounce_and_spring skip its second pass.
  if (set.cartoon && (set.ball || set.jump))
    run.cartoon_states = cartoon_state_list(run.rest_offsets, run.piece_ranges, s, run.piece_ranges.size());
  {
    auto sb = shapes_bounds(req.obstacles);
    run.obstacle_bounds.centres = std::move(sb.centres);
    run.obstacle_bounds.radii = std::move(sb.radii);
    run.obstacle_bounds.half_extents = std::move(sb.half_extents);
    run.obstacle_bounds.start_poses = std::move(sb.start_poses);
    run.obstacle_bounds.target_poses = std::move(sb.target_poses);
    run.obstacle_bounds.moved = std::move(sb.moved);
  }
  // 18, 19. Scalars.
  float tall = std::max(H, 0.25f * S);
  // Positive y is down. Gravity grows with the height of the selection, so small and large shapes
  // fall in the same time relative to their size.
  run.gravity = set.gravity ? Point{0, 4 * tall} : Point{0, 0};
  run.max_fall_speed = 5 * tall;
  run.bounce = std::clamp(set.bounce, 0.0f, 1.0f);
  if (run.bounce != run.bounce) run.bounce = 0;
  // Full springback gives 0, which turns reshape_plastically off; none gives 0.15 per call.
  run.plasticity = (1 - b) * 0.15f;
  run.rest_speed = 0.01f * S;
  run.ball_motion = set.ball || set.jump;
  run.jump = set.jump && set.gravity && set.cartoon;
  run.weightless = !set.gravity;
  run.stir = set.stir;
  run.has_board = req.board.has_value();
  if (req.board) {
    run.board_width = (*req.board)[0];
    run.board_height = (*req.board)[1];
  }
  run.burst_motion = kInf;
  // 20. Burst bookkeeping and the first velocities.
  if (set.burst) {
    run.burst_positions = std::vector<Point>(run.positions.size(), Point{0, 0});
    run.burst_start_positions.assign(run.positions.size(), {0, 0});
    run.burst_damping = set.gravity ? 0.99983335f : 0.9983347f;
    run.burst_rest_speed = 0.15f * S;
    const auto& bs = *set.burst;
    // A strength that is zero or not finite leaves the pieces at rest, though the burst split
    // still stands.
    if (std::isfinite(bs.strength) && std::clamp(bs.strength, 0.0f, 1.0f) > 0)
      burst_velocities(run, req.sources, bs, piece_sources, S);
  }
  bool hanging = set.gravity && set.hang;
  if (hanging) {
    // Without a pull towards the old outline, hanging parts can sag and stay that way.
    run.shape_pull = 0;
  } else {
    float mp = 0.1f * b * b + 0.45f * std::pow(1 - s, 6.0f);
    if (set.cartoon && (set.ball || set.jump)) mp = std::max(mp, 0.05f);
    mp = std::min(mp, 0.6f);
    // Spreads the pull mp over 40 substeps, 0.025 being 1/40. For mp 0.45 each takes about 1.5%,
    // and after 40 of them 55% of the deviation is left.
    run.shape_pull = 1 - std::pow(1 - mp, 0.025f);
  }
  return run;
}

}  // namespace ostrel_physics::jelly
