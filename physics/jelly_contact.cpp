// Contacts: collision with obstacles and the board, edges pushed off corners, and pieces kept
// apart from each other.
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
// floor(v) as a cell count: negative or NaN gives 0, large values are held at 1e9.
std::uint64_t cells_of(float v) {
  float f = std::floor(v);
  if (!(f >= 0)) return 0;
  // The cap is tested before the cast because converting an infinite or out-of-range float to an
  // integer is undefined.
  return f >= 1e9f ? 1'000'000'000ull : static_cast<std::uint64_t>(f);
}
}  // namespace

// The passes run in a fixed order and write straight into positions, so each one works on what the
// pass before left behind. Velocities are only read here: bounces go to contact_velocities, and
// only while ball_motion is set, and wall hits go to impact_speeds.
void JellyRun::collide() {
  float t = substep_fraction;
  // 1. Push capsule.
  if (grab.kind == PointerHold::Kind::Push) {
    Point A = grab.press;
    // The capsule's far end slides from last_pointer to the pointer with the substep fraction, so
    // at t = 0.5 it is halfway. A fast pointer thus sweeps across the frame instead of jumping.
    Point B = add(last_pointer, mul(sub(Point{pointer.x, pointer.y}, last_pointer), t));
    Point v = sub(B, A);
    float q2 = dot(v, v);
    float r = pointer.r;
    // Fallback push direction for a point within 1e-6 of the axis, where d has no usable
    // direction: the perpendicular of the axis, or (1, 0) when the capsule has shrunk to a disc.
    Point n = q2 > 1e-12f ? mul(Point{-v[1], v[0]}, 1 / std::sqrt(q2)) : Point{1, 0};
    for (auto& p : positions) {
      float s = q2 > 1e-12f ? std::clamp(dot(sub(p, A), v) / q2, 0.0f, 1.0f) : 0.0f;
      Point Q = add(A, mul(v, s));
      Point d = sub(p, Q);
      float D = len(d);
      if (D < r) p = D > 1e-6f ? add(Q, mul(d, r / D)) : add(Q, mul(n, r));
    }
  }
  // 2. Obstacles.
  bool any_corners = false;
  for (const auto& o : obstacle_meshes) {
    any_corners = any_corners || !o.corners.empty();
    const auto& region = *o.region;
    const auto& outline = *o.outline;
    bool moved = obstacle_bounds.moved.at(o.body) != 0;
    if (!moved) {
      for (std::size_t i = 0; i < positions.size(); ++i) {
        Point& p = positions[i];
        if (!in_box(p, o.bounds_min, o.bounds_max) || !shapes::contains(region, p)) continue;
        Point q = project_outline(outline, p);
        if (ball_motion) {
          Point dl = sub(q, p);
          float dlen = len(dl);
          if (dlen > 1e-9f) {
            Point n = mul(dl, 1 / dlen);
            // A negative vn means the point is moving against the push-out direction, into the
            // obstacle. With velocity (0, 3) and n = (0, -1), vn is -3 and the recorded contact
            // velocity is (0, -3).
            float vn = dot(velocities[i], n);
            if (vn < 0) contact_velocities[i] = mul(n, -vn);
          }
        }
        p = q;
      }
      continue;
    }
    Placement now = placement_at(obstacle_bounds, o, t);
    // 0.025 is one of the frame's 40 substeps, so this is the obstacle's placement one substep
    // earlier, held at the start of the frame.
    Placement before = placement_at(obstacle_bounds, o, std::max(t - 0.025f, 0.0f));
    bool in_motion = differs(obstacle_bounds.start_poses.at(o.body), obstacle_bounds.target_poses.at(o.body));
    for (std::size_t i = 0; i < positions.size(); ++i) {
      Point& p = positions[i];
      Point l = now.to_local(p);
      std::optional<Point> k;
      if (in_motion) {
        // The old position is read in the obstacle's old placement and the new one in its current
        // placement. Their difference is the travel relative to the obstacle, which also catches
        // an obstacle sweeping over a resting point.
        Point l0 = before.to_local(previous[i]);
        Point dl = sub(l, l0);
        float m = len(dl);
        if (m > 1e-6f) {
          // The ray starts 0.05 behind the old position, so a point that was resting on the
          // outline still crosses it.
          Point a = sub(l0, mul(dl, 0.05f / m));
          float lo_x = std::min(a[0], l[0]), hi_x = std::max(a[0], l[0]);
          float lo_y = std::min(a[1], l[1]), hi_y = std::max(a[1], l[1]);
          bool misses = hi_x < o.bounds_min[0] || hi_y < o.bounds_min[1] || lo_x > o.bounds_max[0] ||
                        lo_y > o.bounds_max[1];
          bool inside_a = in_box(a, o.bounds_min, o.bounds_max) && shapes::contains(region, a);
          // A start already inside would only meet the outline on its way out, so that case is
          // left to the projection below.
          if (!misses && !inside_a) {
            // The hit is a fraction of the way from a to l. The point is placed 0.01 short of it,
            // on the side it came from.
            if (auto hit = cast_outline(outline, a, sub(l, a))) k = sub(add(a, mul(sub(l, a), *hit)), mul(dl, 0.01f / m));
          }
        }
      }
      if (!k) {
        if (!(in_box(l, o.bounds_min, o.bounds_max) && shapes::contains(region, l))) continue;
        k = project_outline(outline, l);
      }
      Point np = now.to_world(*k);
      if (ball_motion) {
        Point dw = sub(np, p);
        float dlen = len(dw);
        if (dlen > 1e-9f) {
          Point n = mul(dw, 1 / dlen);
          // The same outline spot one substep earlier gives the surface velocity u, so only speed
          // relative to the surface counts. A resting point hit by a surface moving at 2 along n
          // has vn = -2 and receives 2n.
          Point k0 = before.to_world(*k);
          Point u = mul(sub(np, k0), 1 / kDt);
          float vn = dot(sub(velocities[i], u), n);
          if (vn < 0) contact_velocities[i] = mul(n, -vn);
        }
      }
      p = np;
    }
  }
  // 3. Corners.
  if (any_corners) push_edges_off_corners();
  // 4. Board.
  std::vector<std::uint8_t> touched(piece_ranges.size(), 0);
  if (has_board) {
    float W = board_width, Hb = board_height;
    for (std::size_t i = 0; i < positions.size(); ++i) {
      Point& p = positions[i];
      auto g = point_piece[i];
      Point v = velocities[i];
      float cy = 0, cx = 0;
      if (p[1] > Hb) {
        p[1] = Hb;
        // Floor friction: only 30% of the sideways step survives. A point going from x = 10 to x =
        // 12 ends at 10.6.
        p[0] = previous[i][0] + 0.3f * (p[0] - previous[i][0]);
        touched.at(g) = 1;
        cy = -std::max(v[1], 0.0f);
      }
      if (!(W >= 0)) {
        // A board of negative or undefined width has no side walls.
      } else if (p[0] < 0) {
        p[0] = 0;
        touched.at(g) = 1;
        cx = std::max(-v[0], 0.0f);
      } else if (p[0] > W) {
        p[0] = W;
        touched.at(g) = 1;
        cx = -std::max(v[0], 0.0f);
      }
      // This replaces the whole vector, so a board hit overrides an obstacle bounce recorded
      // earlier in the same call.
      if (ball_motion && (cx != 0 || cy != 0)) contact_velocities[i] = {cx, cy};
    }
  }
  // 5. Impact speeds.
  for (std::size_t k = 0; k < piece_ranges.size(); ++k) {
    // Pieces that touched neither floor nor wall keep 0. For the others the maximum runs over the
    // piece's whole point range, not just the touching points, and upward speed does not count:
    // (-4, 3) gives 4, (0, -5) gives 0.
    float best = 0;
    if (touched[k])
      for (auto i = piece_ranges[k].first_point; i < piece_ranges[k].end_point; ++i)
        best = nan_max(best, nan_max(velocities[i][1], std::fabs(velocities[i][0])));
    impact_speeds.at(k) = best;
  }
  // 6. Pieces.
  if (piece_ranges.size() >= 2) separate_pieces();
}

// The obstacle pass moves single points, so a sharp corner can still poke through an edge whose
// two ends are both outside. Here each corner found inside a piece pushes the nearest boundary
// edge back over itself.
void JellyRun::push_edges_off_corners() {
  float t = substep_fraction;
  for (std::size_t k = 0; k < piece_ranges.size(); ++k) {
    const auto& r = piece_ranges[k];
    Box pb = points_box(positions, r.first_point, r.end_point);
    std::optional<std::vector<std::vector<Point>>> rings;
    for (const auto& o : obstacle_meshes) {
      bool moved = obstacle_bounds.moved.at(o.body) != 0;
      std::optional<Placement> pl;
      Point lo = o.bounds_min, hi = o.bounds_max;
      if (moved) {
        pl = placement_at(obstacle_bounds, o, t);
        Box wb;
        // All four box corners are transformed, because after a rotation any of them can be the
        // extreme one.
        for (Point c : {o.bounds_min, o.bounds_max, Point{o.bounds_min[0], o.bounds_max[1]},
                        Point{o.bounds_max[0], o.bounds_min[1]}})
          fold_point(wb, pl->to_world(c));
        lo = {wb.min_x, wb.min_y};
        hi = {wb.max_x, wb.max_y};
      }
      if (pb.min_x > hi[0] || lo[0] > pb.max_x || pb.min_y > hi[1] || lo[1] > pb.max_y || o.corners.empty()) continue;
      for (Point v : o.corners) {
        Point wpt = pl ? pl->to_world(v) : v;
        if (!in_box(wpt, {pb.min_x, pb.min_y}, {pb.max_x, pb.max_y})) continue;
        // Built only once a corner falls inside the piece's box, then reused for later corners and
        // obstacles until a push changes the outline.
        if (!rings) rings = loop_point_lists(piece_loops.at(k), r.first_point, positions);
        if (!inside_even_odd(*rings, wpt)) continue;
        const std::array<std::uint64_t, 2>* best = nullptr;
        float best_d = kInf, best_s = 0;
        Point best_c{0, 0};
        for (const auto& e : piece_boundary_edges.at(k)) {
          Point A = positions.at(e[0]), B = positions.at(e[1]);
          Point ed = sub(B, A);
          float q = dot(ed, ed);
          // An edge shorter than 1e-6 is treated as its first end point, which avoids dividing by
          // almost zero.
          float s = q > 1e-12f ? std::clamp(dot(sub(wpt, A), ed) / q, 0.0f, 1.0f) : 0.0f;
          Point C = add(A, mul(ed, s));
          Point dd = sub(wpt, C);
          float d2 = dot(dd, dd);
          if (d2 < best_d) {
            best_d = d2;
            best = &e;
            best_s = s;
            best_c = C;
          }
        }
        if (!best) continue;
        Point dd = sub(wpt, best_c);
        float D = len(dd);
        if (!(D >= 1e-9f)) continue;
        // P leads from the edge to the corner and is 0.01 longer than the gap, so the edge ends up
        // just past the corner.
        Point P = mul(dd, (D + 0.01f) / D);
        // Dividing by m makes the edge's nearest point move by exactly P. At s = 0.25 the weights
        // are 0.75 and 0.25 and m = 0.625, so the ends move 1.2P and 0.4P, and 0.75 * 1.2 + 0.25 *
        // 0.4 = 1.
        float wa = 1 - best_s, wb = best_s, m = wa * wa + wb * wb;
        positions[(*best)[0]] = add(positions[(*best)[0]], mul(P, wa / m));
        positions[(*best)[1]] = add(positions[(*best)[1]], mul(P, wb / m));
        // The next corner must be tested against the moved outline.
        rings = loop_point_lists(piece_loops.at(k), r.first_point, positions);
      }
    }
  }
}

// Two passes over the boxes: the first counts entries per cell, the second fills them in. Both
// must compute the same cell ranges, or entries would land in a neighbour's slots.
PieceGrid PieceGrid::build(const std::vector<Box>& boxes) {
  PieceGrid grid;
  Box all;
  float mean_sum = 0;
  std::size_t valid = 0;
  // A box without points (+inf to -inf) or with NaN bounds fails these comparisons and stays out
  // of the grid.
  auto ok = [](const Box& b) { return b.max_x >= b.min_x && b.max_y >= b.min_y; };
  for (const auto& b : boxes)
    if (ok(b)) {
      ++valid;
      all.min_x = std::min(all.min_x, b.min_x);
      all.min_y = std::min(all.min_y, b.min_y);
      all.max_x = std::max(all.max_x, b.max_x);
      all.max_y = std::max(all.max_y, b.max_y);
      float side = nan_max(b.max_x - b.min_x, b.max_y - b.min_y);
      if (side == side) mean_sum += side;
    }
  if (valid == 0) return grid;
  Point origin{all.min_x, all.min_y};
  Point E{all.max_x - all.min_x, all.max_y - all.min_y};
  // The mean side over the valid boxes (their count at least 1); small pieces keep small cells.
  float mean = mean_sum / static_cast<float>(std::max<std::size_t>(valid, 1));
  // The square root keeps a wide spread of tiny pieces from producing a huge grid. For an extent
  // of 640 by 640 the cell is at least 10, giving at most 65 by 65 cells.
  float cell = std::max(mean, std::sqrt(E[0] * E[1] / 4096.0f));
  if (cell != cell) cell = mean;
  cell = std::max(cell, 0.001f);
  std::uint64_t nx = cells_of(E[0] / cell) + 1, ny = cells_of(E[1] / cell) + 1;
  auto col = [&](float v, std::uint64_t n) { return std::min(cells_of(v / cell), n - 1); };
  // Counts are stored one slot to the right, so the running sum turns them into start offsets:
  // counts 2, 0, 1 become 0, 2, 2, 3, and cell c owns offsets[c] up to offsets[c + 1].
  std::vector<std::uint32_t> offsets(nx * ny + 1, 0);
  for (const auto& b : boxes) {
    if (!ok(b)) continue;
    auto x0 = col(b.min_x - origin[0], nx), x1 = col(b.max_x - origin[0], nx);
    auto y0 = col(b.min_y - origin[1], ny), y1 = col(b.max_y - origin[1], ny);
    for (auto y = y0; y <= y1; ++y)
      for (auto x = x0; x <= x1; ++x) ++offsets[y * nx + x + 1];
  }
  for (std::size_t c = 0; c + 1 < offsets.size(); ++c) offsets[c + 1] += offsets[c];
  std::vector<std::uint32_t> entries(offsets.back());
  auto cursor = offsets;
  // Filling in piece order leaves every cell's list ascending, which the binary search in
  // separate_pieces relies on.
  for (std::size_t k = 0; k < boxes.size(); ++k) {
    const auto& b = boxes[k];
    if (!ok(b)) continue;
    auto x0 = col(b.min_x - origin[0], nx), x1 = col(b.max_x - origin[0], nx);
    auto y0 = col(b.min_y - origin[1], ny), y1 = col(b.max_y - origin[1], ny);
    for (auto y = y0; y <= y1; ++y)
      for (auto x = x0; x <= x1; ++x) entries[cursor[y * nx + x]++] = static_cast<std::uint32_t>(k);
  }
  grid.origin = origin;
  grid.cell = cell;
  grid.nx = nx;
  grid.ny = ny;
  grid.offsets = std::move(offsets);
  grid.entries = std::move(entries);
  return grid;
}

std::span<const std::uint32_t> PieceGrid::candidates(Point p) const {
  float rx = p[0] - origin[0], ry = p[1] - origin[1];
  // The negated test also turns away NaN. The far border is accepted, and the clamping below puts
  // it in the last cell.
  if (nx == 0 || !(rx >= 0 && rx <= static_cast<float>(nx) * cell && ry >= 0 && ry <= static_cast<float>(ny) * cell))
    return {};
  auto c = std::min(cells_of(ry / cell), ny - 1) * nx + std::min(cells_of(rx / cell), nx - 1);
  return std::span<const std::uint32_t>(entries).subspan(offsets[c], offsets[c + 1] - offsets[c]);
}

// Rings, boxes, centres and grid are a snapshot from the start of the call, while the edge search
// reads positions already moved by earlier points.
void JellyRun::separate_pieces() {
  std::size_t np = piece_ranges.size();
  const auto rings = piece_ring_points(piece_ranges, positions, piece_loops, 0, np);
  const auto boxes = piece_bounds(rings);
  auto centres = piece_mass_centres(piece_ranges, positions, inverse_masses);
  const auto grid = PieceGrid::build(boxes);
  if (grid.nx == 0) return;
  bool record_contacts = !burst_positions && grab.kind == PointerHold::Kind::None;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (!on_boundary[i]) continue;
    std::size_t g = point_piece[i];
    long long prev = -1;
    // A push can carry the point into another cell, so candidates are fetched anew each round.
    // Continuing above prev visits each piece at most once and ends the loop: after piece 2, a
    // cell listing 1 and 4 goes on with 4.
    for (;;) {
      Point p = positions[i];
      const auto cands = grid.candidates(p);
      auto first = cands.begin(), last = cands.end();
      auto it = prev < 0 ? first : std::upper_bound(first, last, static_cast<std::uint32_t>(prev));
      if (it == last) break;
      std::size_t j = *it;
      prev = static_cast<long long>(j);
      if (j == g || rings[j].empty()) continue;
      const Box& bj = boxes[j];
      if (!in_box(p, {bj.min_x, bj.min_y}, {bj.max_x, bj.max_y})) continue;
      if (!inside_even_odd(rings[j], p)) continue;
      Point q = previous[i];
      // The first choice is to leave the other piece the way the point came in, back toward its
      // previous position.
      Point d = sub(q, p);
      if (inside_even_odd(rings[j], q) || !(dot(d, d) > 1e-12f)) {
        Point dir{1, 0};
        for (Point cand : {sub(centres[g], centres[j]), sub(p, centres[j])})
          if (dot(cand, cand) >= 1e-12f) {
            dir = mul(cand, 1 / len(cand));
            break;
          }
        // Width plus height exceeds the box diagonal, so the segment reaches past the piece from
        // any point inside its box: 3 by 4 gives 7 against a diagonal of 5.
        d = mul(dir, (bj.max_x - bj.min_x) + (bj.max_y - bj.min_y));
      }
      const std::array<std::uint64_t, 2>* best = nullptr;
      float best_t = kInf, best_u = 0;
      for (const auto& e : piece_boundary_edges.at(j)) {
        Point A = positions.at(e[0]), B = positions.at(e[1]);
        Point ed = sub(B, A), rr = sub(A, p);
        // Solves p + tau * d = A + u * ed with cross products; a den near zero means parallel
        // lines. The smallest tau is the first edge on the way out.
        float den = d[0] * ed[1] - d[1] * ed[0];
        if (std::fabs(den) < 1e-12f) continue;
        float tau = (rr[0] * ed[1] - rr[1] * ed[0]) / den;
        float u = (rr[0] * d[1] - rr[1] * d[0]) / den;
        if (tau > 1e-6f && tau <= 1 && u >= 0 && u <= 1 && tau < best_t) {
          best_t = tau;
          best_u = u;
          best = &e;
        }
      }
      if (!best) continue;
      Point H = add(p, mul(d, best_t));
      Point delta = sub(H, p);
      float D = len(delta);
      if (D < 1e-9f) continue;
      Point dp = mul(delta, (D + 0.01f) / D);
      auto a = (*best)[0], b = (*best)[1];
      if (record_contacts) {
        Point n = mul(dp, 1 / std::max(len(dp), 1e-9f));
        contacts[i] = add(contacts[i], n);
        contacts[a] = sub(contacts[a], n);
        contacts[b] = sub(contacts[b], n);
      }
      positions[i] = add(positions[i], mul(dp, 0.6f));
      // The point takes 0.6 of the push and the edge ends share 0.4 by closeness to the hit. At
      // best_u = 0.5 each end moves 0.2 of dp, closing 0.8 of it in this pass.
      positions[a] = sub(positions[a], mul(dp, 0.4f * (1 - best_u)));
      positions[b] = sub(positions[b], mul(dp, 0.4f * best_u));
    }
  }
}

}  // namespace ostrel_physics::jelly
