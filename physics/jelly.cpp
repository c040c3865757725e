// The jelly run's controls (mould, pointer, obstacle targets), its queries, the element solve,
// damping and the pulls of the pointer and brush, and the step that orders the passes.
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

// Lets a moulded, weightless piece take on the shape it is held in: more than 60 frames after
// growth ends, each step moves the rest shape a tenth of the way towards the current one. Both the
// element rest edges and the rest offsets have to follow, because solve_element pulls towards the
// first and pull_shapes towards the second.
void JellyRun::set_mould() {
  if (!grow || grow->mould.kind == Mould::Kind::None || !weightless ||
      !(static_cast<float>(frame) > grow->grow_frames + 60))
    return;
  for (auto& e : elements) {
    Mat Ds = current_edges(e);
    Mat M = blend(e.dm, Ds, 0.1f);
    float d = det(M);
    // A flat element has no inverse, and one whose sign differs from its rest edges is turned
    // over; both keep their old rest shape. The determinant of two edges is twice the triangle's
    // area, hence the half below.
    if (d == 0 || !(det(e.dm) * d > 0)) continue;
    e.dm = M;
    e.inverse = inverse_of(M);
    e.rest_area = std::fabs(d) * 0.5f;
  }
  for (const auto& r : piece_ranges) {
    auto centre = piece_centre(r, positions, inverse_masses);
    if (!centre) continue;
    Point c = centre->centre;
    float th = piece_rotation(r, positions, inverse_masses, rest_offsets, c);
    float co = std::cos(th), si = std::sin(th);
    for (auto i = r.first_point; i < r.end_point; ++i) {
      Point d = sub(positions[i], c);
      // Turns the current offset back by th into the frame of the rest offsets, the reverse of the
      // rotation in pull_shapes. With th at a quarter turn, d = (0,1) becomes (1,0).
      Point target{co * d[0] + si * d[1], co * d[1] - si * d[0]};
      rest_offsets[i] = add(rest_offsets[i], mul(sub(target, rest_offsets[i]), 0.1f));
    }
  }
}

// The kind of hold is chosen at the moment of pressing and kept until release; calls while the
// pointer stays down just move it. Pressing inside a piece grabs points, pressing outside them all
// pushes, and stir mode overrides both.
void JellyRun::set_pointer(const Pointer& p) {
  bool was_down = pointer.down;
  pointer = p;
  if (!p.down) {
    grab = {};
    return;
  }
  if (was_down) return;
  // Without this the first stir stroke would run from wherever the pointer was before the press.
  last_pointer = {p.x, p.y};
  if (stir) {
    grab = {};
    grab.kind = PointerHold::Kind::Stir;
    return;
  }
  float radius = nan_max(p.r, 0.001f);
  if (radius < 0.001f) radius = 0.001f;
  for (std::size_t k = 0; k < piece_ranges.size(); ++k) {
    auto rings = loop_point_lists(piece_loops.at(k), piece_ranges[k].first_point, positions);
    if (inside_even_odd(rings, {p.x, p.y})) {
      // The search covers the points of all pieces, so a neighbour within the radius is caught
      // too. If no point is near enough, the press is dropped and does not turn into a push.
      auto list = points_near_pointer(positions, 0, positions.size(), {p.x, p.y}, radius);
      grab = {};
      if (!list.empty()) {
        grab.kind = PointerHold::Kind::Grab;
        grab.grab = std::move(list);
      }
      return;
    }
  }
  grab = {};
  grab.kind = PointerHold::Kind::Push;
  grab.press = {p.x, p.y};
}

bool JellyRun::set_obstacle_target(std::size_t index, const moving::Pose& pose) {
  auto checked = moving::checked_pose(pose);
  if (!checked || index >= obstacle_bounds.target_poses.size()) return false;
  // Written as a negated <= so that a NaN is refused along with values out of range. Nothing is
  // stored unless the whole pose passes.
  if (!(std::fabs(checked->x) <= rigid::kMaxCoordinate && std::fabs(checked->y) <= rigid::kMaxCoordinate &&
        std::fabs(checked->angle) <= rigid::kMaxPoseAngle))
    return false;
  obstacle_bounds.target_poses[index] = *checked;
  obstacle_bounds.moved.at(index) = 1;
  return true;
}

bool JellyRun::is_at_rest() const {
  if (jump) return false;
  if (grab.kind != PointerHold::Kind::None) return false;
  // A grown run is judged by how far its points moved over the last step, not by their velocities:
  // with a rest_speed of 5 the largest move must be below 0.5.
  if (grow) return static_cast<float>(frame) > grow->grow_frames + 15 && rest_speed * 3 / 30 > grow->grow_motion;
  for (const auto& v : velocities)
    if (!(len(v) < rest_speed)) return false;
  return true;
}

std::optional<std::vector<moving::Pose>> JellyRun::flagged_poses() const {
  return moving::copy_poses_if_any_flagged(obstacle_bounds);
}

std::vector<std::vector<Point>> JellyRun::shapes() const { return piece_point_lists(piece_ranges, positions); }

// Moves the three corners to satisfy two constraints on F, the current edges times the inverse
// rest edges: its norm should be sqrt(2) and its determinant 1. An undeformed or merely rotated
// element meets both, so rigid motion is not resisted. A corner with inverse mass 0 stays put. No
// multiplier is carried between calls, so repeated calls stiffen the element further.
void JellyRun::solve_element(std::uint64_t ei) {
  const JellyElement& e = elements.at(ei);
  Point& xa = positions.at(e.a);
  Point& xb = positions.at(e.b);
  Point& xc = positions.at(e.c);
  float wa = inverse_masses[e.a], wb = inverse_masses[e.b], wc = inverse_masses[e.c];
  Mat P = e.inverse;  // columns: (P0, P1), (P2, P3)
  std::size_t piece = point_piece.at(e.a);
  if (piece < cartoon_shapes.size() && cartoon_shapes[piece].active) P = mat_mul(P, cartoon_shapes[piece].Q_inverse);
  auto deformation = [&](float F[4]) {
    Point d1 = sub(xb, xa), d2 = sub(xc, xa);
    // F row-major: [[f00, f01], [f10, f11]]
    F[0] = d1[0] * P[0] + d2[0] * P[1];
    F[1] = d1[0] * P[2] + d2[0] * P[3];
    F[2] = d1[1] * P[0] + d2[1] * P[1];
    F[3] = d1[1] * P[2] + d2[1] * P[3];
  };
  // Gradients for b and c are the columns of G P^T; for a minus their sum.
  auto project = [&](const float G[4], float C, float alpha) {
    Point gb{G[0] * P[0] + G[1] * P[2], G[2] * P[0] + G[3] * P[2]};
    Point gc{G[0] * P[1] + G[1] * P[3], G[2] * P[1] + G[3] * P[3]};
    Point ga{-gb[0] - gc[0], -gb[1] - gc[1]};
    float den = wa * dot(ga, ga) + wb * dot(gb, gb) + wc * dot(gc, gc) + alpha;
    // Gives up when nothing can move or the gradients vanish, and on NaN, instead of dividing by
    // almost zero.
    if (!(den >= 1e-12f)) return;
    float lambda = -C / den;
    xa = add(xa, mul(ga, wa * lambda));
    xb = add(xb, mul(gb, wb * lambda));
    xc = add(xc, mul(gc, wc * lambda));
  };
  float k = e.stiffness, A = e.rest_area;
  float F[4];
  deformation(F);
  float n = std::sqrt(F[0] * F[0] + F[1] * F[1] + F[2] * F[2] + F[3] * F[3]);
  if (n >= 1e-9f) {
    float C = n - 1.4142135f;
    if (std::isfinite(C)) {
      float G[4] = {F[0] / n, F[1] / n, F[2] / n, F[3] / n};
      project(G, C, 1.0f / (k * A * kDt * kDt));
    }
  }
  // The first projection has moved the corners, so F must be computed again before the area
  // constraint reads it.
  deformation(F);
  float C = F[0] * F[3] - F[1] * F[2] - 1;
  if (!std::isfinite(C)) return;
  // The derivative of the determinant by each entry of F. The compliance below has an extra factor
  // of 8, so area is held more stiffly than shape.
  float G[4] = {F[3], -F[2], -F[1], F[0]};
  project(G, C, 1.0f / (k * 8 * A * kDt * kDt));
}

// The determinant of F is the current area over the rest area: 1 at rest, 0.7 when squashed to 70
// percent, negative when turned over. An empty range gives kInf, and a NaN ratio never becomes the
// minimum.
float JellyRun::min_area_ratio(std::uint64_t first, std::uint64_t last) const {
  if (last > elements.size() || first > last) throw std::out_of_range("element range");
  float best = kInf;
  for (auto i = first; i < last; ++i) {
    const auto& e = elements[i];
    Point d1 = sub(positions.at(e.b), positions.at(e.a)), d2 = sub(positions.at(e.c), positions.at(e.a));
    const auto& P = e.inverse;
    float f00 = d1[0] * P[0] + d2[0] * P[1], f01 = d1[0] * P[2] + d2[0] * P[3];
    float f10 = d1[1] * P[0] + d2[1] * P[1], f11 = d1[1] * P[2] + d2[1] * P[3];
    float det = f00 * f11 - f01 * f10;
    if (det < best) best = det;
  }
  return best;
}

namespace {

// A piece moving as one body: its mass centre, the velocity of that centre and its spin about it.
struct RigidMotion {
  Point centre, velocity;
  float spin = 0;
};

std::optional<RigidMotion> rigid_motion(const PieceSpan& r, const std::vector<Point>& positions,
                                        const std::vector<Point>& velocities, const std::vector<float>& inverse_masses) {
  float M = 0;
  Point c{0, 0}, P{0, 0};
  for (auto i = r.first_point; i < r.end_point; ++i) {
    float m = mass_of(inverse_masses.at(i));
    M += m;
    c = add(c, mul(positions[i], m));
    P = add(P, mul(velocities[i], m));
  }
  if (!(M > 0)) return std::nullopt;
  c = mul(c, 1 / M);
  float I = 0, L = 0;
  for (auto i = r.first_point; i < r.end_point; ++i) {
    float m = mass_of(inverse_masses[i]);
    Point d = sub(positions[i], c);
    I += m * dot(d, d);
    // The centre's own velocity need not be subtracted: the offsets d weighted by mass sum to
    // zero, so its share cancels.
    L += m * cross(d, velocities[i]);
  }
  // A single point, or points all in one place, have no moment of inertia and get spin 0.
  return RigidMotion{c, mul(P, 1 / M), I > 0 ? L / I : 0};
}

}  // namespace

// Splits each velocity into the rigid motion of the piece and the rest, and shrinks the rest
// alone. Flight and spin are therefore kept while wobble dies out.
void JellyRun::damp_deformation() {
  for (const auto& r : piece_ranges) {
    const auto motion = rigid_motion(r, positions, velocities, inverse_masses);
    if (!motion) continue;
    const Point c = motion->centre, V = motion->velocity;
    const float w = motion->spin;
    for (auto i = r.first_point; i < r.end_point; ++i) {
      Point t{V[0] - w * (positions[i][1] - c[1]), V[1] + w * (positions[i][0] - c[0])};
      velocities[i] = add(t, mul(sub(velocities[i], t), 0.998f));
    }
  }
}

void JellyRun::pull_shapes() {
  for (const auto& r : piece_ranges) {
    auto centre = piece_centre(r, positions, inverse_masses);
    if (!centre) continue;
    Point c = centre->centre;
    float th = piece_rotation(r, positions, inverse_masses, rest_offsets, c);
    float co = std::cos(th), si = std::sin(th);
    const CartoonShape* cs = nullptr;
    // The index is worked out from the address, so r has to stay a reference into piece_ranges; a
    // copy would give a meaningless index.
    std::size_t k = static_cast<std::size_t>(&r - piece_ranges.data());
    if (k < cartoon_shapes.size() && cartoon_shapes[k].active) cs = &cartoon_shapes[k];
    for (auto i = r.first_point; i < r.end_point; ++i) {
      Point o = rest_offsets[i];
      Point q{co * o[0] - si * o[1], si * o[0] + co * o[1]};
      // E is applied after the rotation, so the stretch follows the world axes and does not turn
      // with the piece.
      if (cs) q = {cs->E[0] * q[0] + cs->E[1] * q[1], cs->E[2] * q[0] + cs->E[3] * q[1]};
      Point target = add(c, q);
      positions[i] = add(positions[i], mul(sub(target, positions[i]), shape_pull));
    }
  }
}

void JellyRun::grab_pull() {
  Point at{pointer.x, pointer.y};
  for (const auto& g : grab.grab) {
    Point& p = positions.at(g.point);
    // Closes part of the gap to the pointer plus the stored offset: a weight of 1 closes 70
    // percent per substep, 0.5 closes 35 percent.
    p = add(p, mul(sub(add(at, g.offset), p), g.weight * 0.7f));
  }
}

// Drags points along the stretch of pointer path that belongs to this substep. The stretch is
// walked in strides of at most a quarter of R, unless the cap applies: with pointer.r = 2, R is 5,
// and a stretch of 3 takes ceil(3 / 1.25) = 3 strides.
void JellyRun::stir_brush() {
  float R = nan_max(pointer.r, 0.5f);
  if (R < 0.5f) R = 0.5f;
  R *= 2.5f;
  Point L = last_pointer, C{pointer.x, pointer.y};
  Point a = add(L, mul(sub(C, L), substep_fraction - 0.025f));
  Point bpt = add(L, mul(sub(C, L), substep_fraction));
  Point d = sub(bpt, a);
  float nf = std::ceil(len(d) / (0.25f * R));
  // A pointer that jumps across thousands of brush widths in one substep takes longer strides.
  std::uint64_t n = nf >= 1 ? static_cast<std::uint64_t>(std::min(nf, 4096.0f)) : 1;
  Point st = mul(d, 1.0f / static_cast<float>(n));
  float R2 = R * R;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    Point p = positions[i];
    Point pa = sub(p, a);
    // Beyond 3 R the weight is under exp(-9), so the point is left alone.
    if (!(dot(pa, pa) <= 9 * R2)) continue;
    Point q = p;
    for (std::uint64_t k = 0; k < n; ++k) {
      Point e = sub(q, add(a, mul(st, static_cast<float>(k))));
      float w = std::exp(-dot(e, e) / R2);
      float sv = 2 * (e[1] * st[0] - e[0] * st[1]);
      // The second term makes this flow free of divergence: material ahead of the brush is led
      // round its sides instead of being compressed.
      q = add(q, add(mul(st, w), mul(Point{-e[1], e[0]}, w * sv / R2)));
    }
    float f = 0.85f * std::exp(-dot(pa, pa) / R2);
    // Replaces part of the move made so far in this substep by the brush's move; f = 1 would
    // replace it fully, and the centre of the brush has 0.85. A brush held still therefore slows
    // what lies under it.
    positions[i] = add(p, mul(sub(sub(q, p), sub(p, previous[i])), f));
  }
}

// The counterpart of damp_deformation: takes 15 percent off the rigid part of the velocity per
// substep and leaves the deformation as it is.
void JellyRun::weightless_drag() {
  for (const auto& r : piece_ranges) {
    const auto motion = rigid_motion(r, positions, velocities, inverse_masses);
    if (!motion) continue;
    const Point c = motion->centre, V = motion->velocity;
    const float w = motion->spin;
    for (auto i = r.first_point; i < r.end_point; ++i) {
      Point d = sub(positions[i], c);
      velocities[i] = sub(velocities[i], mul(Point{V[0] - w * d[1], V[1] + w * d[0]}, 0.15f));
    }
  }
}

// Advances one frame, or returns false at the last one. The lists are checked before frame or any
// position changes, since the loops below index many of them without a check. Each substep
// predicts positions, corrects them, and then derives velocities from the distance covered.
bool JellyRun::step() {
  std::uint32_t next = frame + 1;
  if (next >= frames) return false;
  // Every per-point and per-piece list is the start's; a mismatch stops the run before anything moves.
  std::size_t n = positions.size();
  if (previous.size() != n || velocities.size() != n || inverse_masses.size() != n || contacts.size() != n ||
      contact_velocities.size() != n || point_piece.size() != n || on_boundary.size() != n ||
      rest_offsets.size() != n || impact_speeds.size() != piece_ranges.size() ||
      piece_loops.size() != piece_ranges.size() || piece_boundary_edges.size() != piece_ranges.size() ||
      piece_elements.size() != piece_ranges.size() || crossing_frames.size() != piece_ranges.size() ||
      bounce_states.size() != piece_ranges.size() || cartoon_shapes.size() != piece_ranges.size() ||
      cartoon_states.size() > piece_ranges.size() ||
      (hang_weights && hang_weights->size() != elements.size()) ||
      (grow && (grow->start_rest_edges.size() != elements.size() || grow->grown_rest_edges.size() != elements.size() ||
                grow->start_rest_offsets.size() != n || grow->grown_rest_offsets.size() != n ||
                grow->start_positions.size() != n)) ||
      obstacle_bounds.start_poses.size() != obstacle_bounds.target_poses.size())
    throw std::out_of_range("jelly lists");
  for (const auto& r : piece_ranges)
    if (r.first_point > r.end_point || r.end_point > n) throw std::out_of_range("piece range");
  for (const auto& e : elements)
    if (e.a >= n || e.b >= n || e.c >= n) throw std::out_of_range("element");
  for (auto k : point_piece)
    if (k >= piece_ranges.size()) throw std::out_of_range("point piece");
  for (const auto& o : obstacle_meshes)
    if (o.body >= obstacle_bounds.start_poses.size() || o.body >= obstacle_bounds.centres.size() ||
        o.body >= obstacle_bounds.moved.size())
      throw std::out_of_range("obstacle body");
  frame = next;

  obstacles_moving = false;
  for (std::size_t i = 0; i < obstacle_bounds.start_poses.size(); ++i)
    if (differs(obstacle_bounds.start_poses[i], obstacle_bounds.target_poses[i])) obstacles_moving = true;
  if (grow) ease_growth();
  float t0 = 0;
  if (grow) {
    t0 = std::max(grow->grow_frames, grow->grow_quiet_frame);
    if (t0 != t0) t0 = grow->grow_frames;
  }
  const bool settling = grow && grab.kind == PointerHold::Kind::None && !obstacles_moving &&
                        static_cast<float>(frame) >= t0 + 15;
  // With t0 = 100 the ramp is 0 at frame 115, 0.5 at 130 and 1 from 145 on. The velocity factor
  // further down falls with it from 0.998 to 0.8.
  const float ramp = settling ? std::min((static_cast<float>(frame) - t0 - 15) / 30, 1.0f) : 0.0f;

  for (int k = 0; k < kSubsteps; ++k) {
    substep_fraction = static_cast<float>(k + 1) / kSubsteps;
    // Must be stored before the prediction: velocities are later taken as the move from here, so
    // every correction in between also changes the velocity.
    previous = positions;
    for (std::size_t i = 0; i < n; ++i) {
      if (!(inverse_masses[i] > 0)) continue;
      velocities[i] = add(velocities[i], mul(gravity, kDt));
      positions[i] = add(positions[i], mul(velocities[i], kDt));
    }
    if (!cartoon_states.empty()) update_cartoon_shapes();
    for (std::uint64_t e = 0; e < elements.size(); ++e) solve_element(e);
    if (shape_pull > 0) pull_shapes();
    for (const auto& t : smoothing) {
      Point& a = positions.at(t[0]);
      a = add(a, mul(sub(mul(add(positions.at(t[1]), positions.at(t[2])), 0.5f), a), 0.05f));
    }
    if (grab.kind == PointerHold::Kind::Grab) grab_pull();
    else if (grab.kind == PointerHold::Kind::Stir) stir_brush();
    // Taken just before collide, so that the burst damping can tell which pieces were moved
    // afterwards.
    if (burst_positions) *burst_positions = positions;
    collide();
    // Helps pieces squashed by an impact when there is little plasticity: one below 70 percent of
    // its area gets up to 24 more element passes, tested at every fourth.
    if (plasticity <= 0.06f) {
      float g = std::max(len(gravity), 1.0f);
      bool any = false;
      for (std::size_t p = 0; p < piece_ranges.size(); ++p) {
        auto [e0, e1] = piece_elements[p];
        if (e0 >= e1 || !(impact_speeds[p] >= 0.02f * g)) continue;
        float r0 = min_area_ratio(e0, e1);
        if (!(r0 < 0.7f)) continue;
        any = true;
        const auto& r = piece_ranges[p];
        std::vector<Point> saved(positions.begin() + r.first_point, positions.begin() + r.end_point);
        for (int pass = 1; pass <= 24; ++pass) {
          for (auto e = e0; e < e1; ++e) solve_element(e);
          // The extra passes push outwards, so the board limits are applied again after each one.
          // A negative board_width means there are no side limits.
          if (has_board)
            for (auto i = r.first_point; i < r.end_point; ++i) {
              if (board_width >= 0) positions[i][0] = std::clamp(positions[i][0], 0.0f, board_width);
              positions[i][1] = std::min(positions[i][1], board_height);
            }
          if (pass % 4 == 0 && min_area_ratio(e0, e1) >= 0.7f) break;
        }
        // If the extra passes left the worst element smaller than before, the piece goes back to
        // its saved points.
        if (min_area_ratio(e0, e1) < r0) std::copy(saved.begin(), saved.end(), positions.begin() + r.first_point);
      }
      if (any) collide();
    }
    if (grow && grow->mould.kind == Mould::Kind::Container) {
      for (auto& p : positions)
        if (!shapes::contains(*grow->mould.region, p)) p = project_outline(*grow->mould.outline, p);
    } else if (grow && grow->mould.kind == Mould::Kind::Board && grow->mould.width >= 0 && grow->mould.height >= 0) {
      for (auto& p : positions) p = {std::clamp(p[0], 0.0f, grow->mould.width), std::clamp(p[1], 0.0f, grow->mould.height)};
    }
    // Once the ramp is full and the last step moved no point by 1 or more, the substep is undone.
    // The move from previous is then zero, and so are the velocities derived from it.
    if (settling && 0.998f - 0.198f * ramp <= 0.8f && grow->grow_motion < 1.0f) positions = previous;
    if (burst_positions && !obstacles_moving) {
      float f = std::clamp((burst_calm_frames - 15) / 30, 0.0f, 1.0f);
      if (f >= 1 && burst_motion < 1.0f) positions = previous;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const Point d = sub(positions[i], previous[i]);
      Point v{d[0] / kDt, d[1] / kDt};
      if (!burst_positions) v[1] = std::min(v[1], max_fall_speed);
      Point c = contacts[i];
      if (!(c[0] == 0 && c[1] == 0)) {
        contacts[i] = {0, 0};
        Point nrm = mul(c, 1 / std::max(len(c), 1e-9f));
        float vn = dot(v, nrm);
        Point vt = sub(v, mul(nrm, vn));
        // Contact keeps 70 percent of the sliding speed and 40 percent of the speed into the
        // surface; speed away from it is unchanged. For a normal of (0,-1), v = (10,5) has vn = -5
        // and becomes (7,2).
        v = add(mul(vt, 0.7f), mul(nrm, vn < 0 ? 0.4f * vn : vn));
      }
      velocities[i] = v;
    }
    if (ball_motion) {
      damp_deformation();
      bounce_and_spring();
    } else if (burst_positions) {
      damp_deformation();
      if (!piece_ranges.empty()) {
        float f = std::clamp((burst_calm_frames - 15) / 30, 0.0f, 1.0f);
        float s = (1 - 0.2f * f) * burst_damping;
        for (const auto& r : piece_ranges) {
          float k2 = s;
          // From frame 7 on, one point displaced by more than 1e-6 since before collide is enough
          // to slow its whole piece by a further 2 percent.
          if (frame >= 7)
            for (auto i = r.first_point; i < r.end_point; ++i) {
              Point d = sub(positions[i], (*burst_positions)[i]);
              if (dot(d, d) > 1e-12f) {
                k2 = s * 0.98f;
                break;
              }
            }
          for (auto i = r.first_point; i < r.end_point; ++i) velocities[i] = mul(velocities[i], k2);
        }
      }
    } else {
      float s = 0.998f;
      if (settling) s = 0.998f - 0.198f * ramp;
      if (hang_weights) s = std::min(s, 0.98f);
      for (auto& v : velocities) v = mul(v, s);
    }
    if (weightless && !burst_positions) weightless_drag();
  }
  reshape_plastically();
  flow_hanging();
  set_mould();
  repair_outlines();
  // Updated after the substeps, because stir_brush interpolates from the old pointer position to
  // the new one throughout the step.
  last_pointer = {pointer.x, pointer.y};
  if (grow) {
    float motion = 0;
    // start_positions holds the points as the previous step left them, so this is the largest move
    // of one whole step. The next step's freeze and is_at_rest both read it.
    for (std::size_t i = 0; i < n; ++i) motion = nan_max(motion, len(sub(positions[i], grow->start_positions.at(i))));
    grow->grow_motion = motion;
    bool busy = grab.kind != PointerHold::Kind::None || obstacles_moving;
    for (const auto& r : piece_ranges) {
      Point sv{0, 0};
      for (auto i = r.first_point; i < r.end_point; ++i) sv = add(sv, velocities[i]);
      float cnt = std::max<float>(static_cast<float>(r.end_point - r.first_point), 1.0f);
      if (len(mul(sv, 1 / cnt)) > 10.0f) busy = true;
    }
    // A hold, a moving obstacle or a piece drifting faster than 10 on average restarts the wait
    // before settling.
    if (busy) grow->grow_quiet_frame = static_cast<float>(frame);
    grow->start_positions = positions;
  }
  if (burst_positions) {
    float motion = 0;
    for (std::size_t i = 0; i < n; ++i) motion = nan_max(motion, len(sub(positions[i], burst_start_positions.at(i))));
    burst_motion = motion;
    bool calm = true;
    for (const auto& r : piece_ranges) {
      Point s{0, 0};
      for (auto i = r.first_point; i < r.end_point; ++i) s = add(s, velocities[i]);
      float cnt = std::max<float>(static_cast<float>(r.end_point - r.first_point), 1.0f);
      if (!(len(mul(s, 1 / cnt)) < burst_rest_speed)) calm = false;
    }
    // Counts calm steps in a row, and one disturbance resets it to 0. The burst freeze needs 45 of
    // them, since (45 - 15) / 30 = 1.
    burst_calm_frames = calm && grab.kind == PointerHold::Kind::None && !obstacles_moving ? burst_calm_frames + 1 : 0;
    burst_start_positions = positions;
  }
  // The targets become the new starts, so an obstacle that gets no new target counts as still in
  // the next step.
  obstacle_bounds.start_poses = obstacle_bounds.target_poses;
  for (auto& o : obstacle_meshes) {
    moving::Pose p = moving::interpolated_pose(obstacle_bounds, o.body, 1.0f);
    if (p.sx == o.scale[0] && p.sy == o.scale[1]) continue;
    Rings rings = p.sx == 1 && p.sy == 1 ? o.rings : scale_rings_about(o.rings, obstacle_bounds.centres.at(o.body), {p.sx, p.sy});
    // If no mesh can be made, the old one stays with its old scale, so the comparison above fails
    // again next step and the meshing is retried.
    if (auto m = mesh_obstacle(o.body, rings, o.rings, {p.sx, p.sy})) o = std::move(*m);
  }
  return true;
}

}  // namespace ostrel_physics::jelly
