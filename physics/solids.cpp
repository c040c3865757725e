/*
 * Builds and steps the rigid bodies that stay solid during a melt. build_solids turns shapes into
 * bodies, obstacle colliders and board walls in one engine world, all in simulation units, and
 * returns a SolidRun that the other functions change in place. exchange_and_step feeds the
 * liquid's records in as velocity changes, steps the world, caps speeds and refreshes poses.
 * apply_liquid_forces changes velocities without stepping, and move_obstacle sets the target an
 * obstacle is driven to. Liquid records are matched to solids by index, so their order must follow
 * run.solids.
 */
#include "physics/solids.hpp"

#include <algorithm>
#include <cmath>

#include "physics/rigid.hpp"
#include "physics/rings.hpp"

namespace ostrel_physics::solids {

namespace {

// An infinite or NaN value takes the fallback instead of being clamped: for density, 80 gives 50
// but infinity gives 1.5.
float bounded_or(std::optional<float> v, float fallback, float lo, float hi) {
  if (!v || !std::isfinite(*v)) return fallback;
  return std::clamp(*v, lo, hi);
}

// Largest distance per axis of the rings' box from `o` (NaN ignored; 0 for no point).
float reach(const Rings& rings, Point o) {
  const Box b = rings_bounds(rings);
  if (!std::isfinite(b.min_x)) return 0.0f;
  float r = 0.0f;
  for (float d : {b.min_x - o[0], b.max_x - o[0], b.min_y - o[1], b.max_y - o[1]}) r = nan_max(r, std::fabs(d));
  return r;
}

// Shortest signed turn from old to angle, above -pi and up to pi. From 3.1 to -3.1 the raw
// difference is -6.2; adding two pi gives about 0.083, a small step across the seam.
float wrap_delta(float angle, float old) {
  constexpr float kTwoPi = 6.2831855f, kPi = 3.1415927f;
  float d = std::fmod(angle - old, kTwoPi);
  if (d < 0.0f) d += kTwoPi;
  if (d > kPi) d -= kTwoPi;
  return d;
}

// Refreshes the velocities alone; positions and angles change in exchange_and_step after the world
// has stepped.
void read_back(SolidRun& run) {
  for (auto& s : run.solids) {
    s.velocity = run.world.linear_velocity(s.body);
    s.angular_velocity = run.world.angular_velocity(s.body);
  }
}

// Turns an impulse into a velocity change through the inverse mass: impulse 4 on mass 2 adds 2.
// Bodies that aren't dynamic are left alone, and a zero part leaves its velocity unset.
void add_impulse(engine::World& w, engine::BodyHandle b, Point l, float d) {
  if (w.body_type(b) != engine::BodyType::Dynamic) return;
  if (l[0] != 0.0f || l[1] != 0.0f) {
    const float im = w.inverse_mass(b);
    const Point v = w.linear_velocity(b);
    w.set_linear_velocity(b, {v[0] + l[0] * im, v[1] + l[1] * im}, true);
  }
  if (d != 0.0f) w.set_angular_velocity(b, w.angular_velocity(b) + d * w.inverse_inertia(b), true);
}

}  // namespace

// Sums one signed triangle per edge, taken about the coordinate origin and not the polygon's
// centre. The unit square with a corner at the origin gives area 1, first moments 0.5 and 0.5, and
// second moment 2/3.
std::array<double, 4> polygon_moments(const std::vector<Point>& poly) {
  const std::size_t n = poly.size();
  if (n == 0) return {0, 0, 0, 0};
  double A = 0, Sx = 0, Sy = 0, J = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double x0 = poly[i][0], y0 = poly[i][1];
    const double x1 = poly[(i + 1) % n][0], y1 = poly[(i + 1) % n][1];
    const double w = x0 * y1 - x1 * y0;
    A += w;
    Sx += (x0 + x1) * w;
    Sy += (y0 + y1) * w;
    J += (x0 * x0 + x0 * x1 + x1 * x1 + y0 * y0 + y0 * y1 + y1 * y1) * w;
  }
  A *= 0.5;
  Sx /= 6;
  Sy /= 6;
  J /= 12;
  // One sign, taken from the area, flips all four values together, so the centroid quotient stays
  // right for either winding. A NaN area makes them all NaN, which solid_from_shape then rejects.
  const double sign = A != A ? A : (std::signbit(A) ? -1.0 : 1.0);
  return {A * sign, Sx * sign, Sy * sign, J * sign};
}

Rings normalized_rings(const Rings& rings, Point origin, float scale) {
  return melt::rings_in_lattice_units(rings, origin, scale);
}

Rings rings_minus_point(const Rings& rings, Point p) { return shift_rings(rings, p); }

std::optional<SolidShape> solid_from_shape(const Transform& t, const MeltSolid& solid) {
  SolidShape s;
  s.owner = solid.owner;
  s.rings = normalized_rings(solid.loops, t.origin, t.scale);
  s.rings_copy = s.rings;
  s.polygons = region::region_polygons(s.rings);
  // Moments of separate polygons can be added because they share the same origin; the shift to the
  // centroid comes after the sum.
  double A = 0, Sx = 0, Sy = 0, J = 0;
  for (const auto& p : s.polygons) {
    const auto m = polygon_moments(p);
    A += m[0];
    Sx += m[1];
    Sy += m[2];
    J += m[3];
  }
  // Written as a negation so that a NaN area is refused too; it also keeps the divisions below
  // away from zero.
  if (!(A > 0.001)) return std::nullopt;
  const double cx = Sx / A, cy = Sy / A;
  s.centroid = {static_cast<float>(cx), static_cast<float>(cy)};
  // Parallel axis shift to the centroid, still per unit of density: the unit square gives 2/3 -
  // (0.25 + 0.25) = 1/6. The floor keeps rounding from leaving a zero or negative inertia.
  s.inertia = static_cast<float>(std::max(J - A * (cx * cx + cy * cy), 1e-6));
  s.area = static_cast<float>(A);
  s.density = bounded_or(solid.density, 1.5f, 0.05f, 50.0f);
  s.bounce = bounded_or(solid.bounce, 0.2f, 0.0f, 1.0f);
  return s;
}

// Rejected solids leave no gap, so an index here may differ from the input's; the owner ties a
// record to its source.
std::vector<SolidShape> solid_records(const std::vector<MeltSolid>& solids, const Transform& t) {
  std::vector<SolidShape> out;
  for (const auto& s : solids)
    if (auto shape = solid_from_shape(t, s)) out.push_back(std::move(*shape));
  return out;
}

std::vector<std::optional<engine::ColliderHandle>> solid_colliders(const std::vector<Rings>& shapes, engine::World& world,
                                                                   Point middle, float max_reach) {
  // Each shape gets a slot, empty or not, so that move_obstacle can use the obstacle's input
  // index.
  std::vector<std::optional<engine::ColliderHandle>> out;
  out.reserve(shapes.size());
  for (const auto& shape : shapes) {
    std::optional<engine::ColliderHandle> c;
    if (reach(shape, middle) <= max_reach) {
      const Rings rings = shape;
      if (auto collider = region::compound_collider_shape(rings)) c = world.add_collider(*collider, {0.5f, 0.0f}, std::nullopt);
    }
    out.push_back(c);
  }
  return out;
}

std::optional<SolidRun> build_solids(const std::vector<MeltSolid>& input, const Transform& t,
                                     const std::vector<Rings>& obstacles, std::optional<Board> board, Point gravity,
                                     float speed_limit, Point origin, float scale) {
  auto shapes = solid_records(input, t);
  if (shapes.empty()) return std::nullopt;
  float sum = 0.0f;
  for (const auto& s : shapes) {
    const Box b = rings_bounds(s.rings);
    const float w = b.max_x - b.min_x, h = b.max_y - b.min_y;
    sum += (h > w) ? h : w;  // a NaN comparison takes the width
  }
  // The world's length unit is the mean longer side of the solids, at least 1: boxes of 10 x 4 and
  // 2 x 6 give 8. The negated test also turns NaN into 1.
  float L = sum / static_cast<float>(shapes.size());
  if (!(L >= 1.0f)) L = 1.0f;
  // The world's middle is the middle of the solids; the engine holds f32 within a bounded reach of it.
  Box all;
  for (const auto& s : shapes) all = rings_bounds(s.rings, all);
  // Halving before adding keeps the sum of two very large coordinates from overflowing.
  const Point middle{0.5f * all.min_x + 0.5f * all.max_x, 0.5f * all.min_y + 0.5f * all.max_y};
  const float max_reach = rigid::kMaxReach * L;
  SolidRun run{engine::World(L, gravity, middle), {}, {}, {}, {}, {}, origin, speed_limit, scale, middle};
  auto& ws = run.world.settings();
  ws.dt = 1.0f / 60.0f;
  ws.min_ccd_dt = 1.0f / 6000.0f;
  ws.contact = {30.0f, 10.0f};
  ws.fixed_contact = {60.0f, 10.0f};
  ws.velocity_iterations = 8;
  ws.warm_start = 1.0f;
  ws.allowed_linear_error = 0.005f;
  ws.max_corrective_velocity = 3.0f;
  ws.prediction_distance = 0.02f;

  run.obstacle_colliders = solid_colliders(obstacles, run.world, middle, max_reach);
  if (board) {
    const float x = board->x, y = board->y, w = board->width, h = board->height;
    const float T = (h > w) ? h : w;
    // Outer box of the floor and both side walls, each T thick. For a 100 x 50 board at (0, 0), T
    // is 100, the floor fills y 50 to 150, and the walls run from y -500 to 150. There is no
    // ceiling. The three boxes go in together or not at all.
    const Rings span{{{x - T, y - 5 * T}, {x + w + T, y + h + T}}};
    if (std::isfinite(T) && reach(span, middle) <= max_reach) {
      run.world.add_box({x + w / 2, y + h + T / 2}, {w / 2 + T, T / 2}, {0.5f, 0.0f});
      run.world.add_box({x - T / 2, y + h / 2 - 2 * T}, {T / 2, h / 2 + 3 * T}, {0.5f, 0.0f});
      run.world.add_box({x + w + T / 2, y + h / 2 - 2 * T}, {T / 2, h / 2 + 3 * T}, {0.5f, 0.0f});
    }
  }
  for (auto& s : shapes) {
    if (!(reach(s.rings, middle) <= max_reach)) continue;
    auto pieces = region::convex_pieces(s.polygons);
    if (pieces.empty()) continue;
    auto compound = region::compound_of(std::move(pieces));
    if (!compound) continue;
    const engine::MassProps mp{s.centroid, 1000.0f * s.density * s.area, 1000.0f * s.density * s.inertia};
    if (!run.world.mass_fits(mp)) continue;
    engine::BodyDef def;
    def.type = engine::BodyType::Dynamic;
    def.mass = mp;
    def.bullet = true;
    const auto body = run.world.add_body(def);
    if (!run.world.add_collider(*compound, {0.5f, s.bounce}, body)) {
      // The body exists before its collider is accepted, so a refusal must take it out again or an
      // empty body would stay in the world.
      run.world.remove_body(body);
      continue;
    }
    run.world.set_mass(body, mp);
    SolidState st;
    st.body = body;
    st.samples = melt::ring_sample_points(s.rings, 1.0f, 2.0f);
    // Samples, field, bounds and radius are all kept relative to the centroid, the point whose
    // position the run tracks.
    for (auto& p : st.samples) p = {p[0] - s.centroid[0], p[1] - s.centroid[1]};
    const Rings local = rings_minus_point(s.rings_copy, s.centroid);
    constexpr float inf = std::numeric_limits<float>::infinity();
    st.field = melt::shape_fields({local}, {}, {-inf, -inf, inf, inf});
    for (const auto& r : local)
      for (const auto& p : r) st.radius = nan_max(st.radius, std::hypot(p[0], p[1]));
    const Box lb = rings_bounds(local);
    st.bounds = {lb.min_x, lb.min_y, lb.max_x, lb.max_y};
    st.mass = mp.mass;
    st.angular_mass = mp.inertia;
    st.position = st.previous_position = s.centroid;
    // origins and solids are pushed together, past the last skip, so the same index names the same
    // solid in both.
    run.origins.push_back({s.owner, {s.centroid[0] * scale + origin[0], s.centroid[1] * scale + origin[1]}});
    run.solids.push_back(std::move(st));
  }
  if (run.solids.empty()) return std::nullopt;
  run.obstacle_bodies.assign(run.obstacle_colliders.size(), std::nullopt);
  // Frame 0 is the starting pose, so frame_at has an answer before the first step.
  run.frames.push_back(frame_poses(run));
  return run;
}

void exchange_and_step(SolidRun& run, const std::vector<ExchangeRecord>& records, float dt) {
  auto& w = run.world;
  for (std::size_t i = 0; i < records.size() && i < run.solids.size(); ++i) {
    const auto& r = records[i];
    const auto& s = run.solids[i];
    // E acts in full, while F is scaled by the solid's share of the combined mass. With a = 1 and
    // mass 3 the share is 0.75, so E 1 and F 4 give an impulse of 4. A negative a counts as 0.
    const float r_lin = s.mass / (std::max(r.a, 0.0f) + s.mass);
    const Point l{r.E[0] + r_lin * r.F[0], r.E[1] + r_lin * r.F[1]};
    const float r_ang = s.angular_mass / (std::max(r.b, 0.0f) + s.angular_mass);
    const float d = r_ang * r.g + r.h;
    // One non-finite part drops the whole record, linear and angular, so NaN can't enter the world
    // through it.
    if (std::isfinite(l[0]) && std::isfinite(l[1]) && std::isfinite(d)) add_impulse(w, s.body, l, d);
  }
  w.settings().dt = dt;
  w.step();
  const float V = run.speed_limit;
  for (auto& s : run.solids) {
    if (w.body_type(s.body) == engine::BodyType::Dynamic) {
      const Point v = w.linear_velocity(s.body);
      const float speed = std::hypot(v[0], v[1]);
      // Scales both components so the direction stays: (6, 8) under a limit of 5 becomes (3, 4).
      if (speed > V) w.set_linear_velocity(s.body, {v[0] * (V / speed), v[1] * (V / speed)}, false);
      const float av = w.angular_velocity(s.body);
      // Limits the speed of the farthest point from the centroid: with radius 2 and limit 5, a
      // spin of -4 becomes -2.5.
      if (std::fabs(av) * s.radius > V)
        w.set_angular_velocity(s.body, std::copysign(V / std::max(s.radius, 1e-6f), av), false);
    }
    s.previous_position = s.position;
    s.previous_angle = s.angle;
    s.position = w.center_of_mass(s.body);
    const float a = w.placement(s.body).angle;
    // The angle is wrapped, while turn adds up the shortest steps and so counts full rotations.
    // This holds as long as a body turns less than half a revolution per step.
    const float angle = std::atan2(std::sin(a), std::cos(a));
    s.turn += wrap_delta(angle, s.angle);
    s.angle = angle;
  }
  read_back(run);
}

void apply_liquid_forces(SolidRun& run, const std::vector<LiquidImpulse>& records) {
  for (std::size_t i = 0; i < records.size() && i < run.solids.size(); ++i) {
    const auto& r = records[i];
    const auto& s = run.solids[i];
    if (!(r.mass > 0.0f) || r.mass == std::numeric_limits<float>::infinity()) continue;
    if (!std::isfinite(r.fx) || !std::isfinite(r.fy) || !std::isfinite(r.torque)) continue;
    const float k = s.mass / (r.mass + s.mass);
    // Treats the liquid as mass sitting at the solid's radius: mass 1 at radius 2 against angular
    // mass 12 passes on 12 / 16 of the torque.
    const float d = r.torque * s.angular_mass / (r.mass * s.radius * s.radius + s.angular_mass);
    if (std::isfinite(k) && std::isfinite(d)) add_impulse(run.world, s.body, {k * r.fx, k * r.fy}, d);
  }
  read_back(run);
}

void move_obstacle(SolidRun& run, std::size_t k, Point c, Point t, float a) {
  if (k >= run.obstacle_colliders.size() || !run.obstacle_colliders[k]) return;
  auto& w = run.world;
  const float cs = std::cos(a), sn = std::sin(a);
  // The translation is the target minus the turned pivot. Pivot (1, 0) turned a quarter lands on
  // (0, 1), so target (5, 5) needs (5, 4). Poses are measured from the obstacle's starting shape,
  // so successive moves don't add up.
  const engine::Placement next{a, t[0] - (cs * c[0] - sn * c[1]), t[1] - (sn * c[0] + cs * c[1])};
  // A move the engine cannot hold (not finite, out of its reach, turned too far) is refused.
  if (!(std::fabs(a) <= rigid::kMaxPoseAngle)) return;
  const Box cb = w.shape_bounds_at(*run.obstacle_colliders[k], {});
  const float limit = rigid::kMaxReach * w.length_unit();
  for (Point q : {Point{cb.min_x, cb.min_y}, Point{cb.max_x, cb.min_y}, Point{cb.max_x, cb.max_y}, Point{cb.min_x, cb.max_y}}) {
    const Point m = next.apply(q);
    // Checking the corners of the turned box is enough, since the shape lies inside it. The
    // negated test refuses NaN, and refusal comes before any body is created or changed.
    if (!(std::fabs(m[0] - run.middle[0]) <= limit && std::fabs(m[1] - run.middle[1]) <= limit)) return;
  }
  if (!run.obstacle_bodies[k]) {
    engine::BodyDef def;
    def.type = engine::BodyType::Kinematic;
    const auto body = w.add_body(def);
    w.set_collider_parent(*run.obstacle_colliders[k], body);
    run.obstacle_bodies[k] = body;
  }
  const auto body = *run.obstacle_bodies[k];
  if (w.body_type(body) == engine::BodyType::Kinematic) {
    // Compares with the pending target if there is one, so repeating the same move doesn't wake
    // the obstacle again.
    const auto current = w.next_placement(body).value_or(w.placement(body));
    w.set_next_placement(body, next);
    if (!(current == next)) w.wake(body);
  }
  // Resting solids are woken on each accepted move, so that one leaning on the obstacle reacts
  // when it shifts.
  for (const auto& s : run.solids) w.wake(s.body);
}

std::vector<Pose3> frame_poses(const SolidRun& run) { return melt::solid_world_poses(run.solids, run.scale, run.origin); }

Box sources_bounds(const std::vector<Rings>& source_loops) {
  Box b;
  for (const auto& r : source_loops) b = rings_bounds(r, b);
  return b;
}

}  // namespace ostrel_physics::solids

namespace ostrel_physics::melt {

// Undoes the document to simulation transform: position 3 with scale 2 and origin 10 gives 16. The
// angle is the unwrapped turn, so one and a half rotations read about 9.42.
std::vector<solids::Pose3> solid_world_poses(const std::vector<solids::SolidState>& solids, float s, Point o) {
  std::vector<solids::Pose3> out;
  out.reserve(solids.size());
  for (const auto& d : solids) out.push_back({d.position[0] * s + o[0], d.position[1] * s + o[1], d.turn});
  return out;
}

}  // namespace ostrel_physics::melt
