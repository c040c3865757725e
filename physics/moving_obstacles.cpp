/*
 * Spreads each obstacle's pose change over the substeps of a frame and makes the world's bodies
 * react to it. set_target stores where an obstacle should go; prepare_frame then picks the substep
 * count and shortens the world's time step, apply_substep runs for k from 0 to n - 1, and
 * finish_frame restores the settings and makes the target the new start. The lists run in
 * parallel, one entry per obstacle.
 */
#include "physics/moving_obstacles.hpp"

#include <algorithm>
#include <cmath>

namespace ostrel_physics {

ShapesBounds shapes_bounds(const std::vector<Rings>& shapes) {
  ShapesBounds b;
  for (const auto& shape : shapes) {
    Box box = rings_bounds(shape);
    Point c{0, 0}, h{0, 0};
    // A shape without points has no finite box; it keeps a zero centre, extent and radius, so the
    // lists stay aligned.
    if (std::isfinite(box.min_x)) {
      c = {(box.min_x + box.max_x) * 0.5f, (box.min_y + box.max_y) * 0.5f};
      h = {(box.max_x - box.min_x) * 0.5f, (box.max_y - box.min_y) * 0.5f};
    }
    float r = 0;
    for (const auto& ring : shape)
      for (const auto& p : ring) {
        float d = std::hypot(p[0] - c[0], p[1] - c[1]);
        if (d > r) r = d;
      }
    b.centres.push_back(c);
    b.half_extents.push_back(h);
    b.radii.push_back(r);
    b.start_poses.push_back({});
    b.target_poses.push_back({});
    b.moved.push_back(0);
  }
  return b;
}

}  // namespace ostrel_physics

namespace ostrel_physics::moving {

namespace {
bool same_pose(const Pose& a, const Pose& b) {
  return a.x == b.x && a.y == b.y && a.angle == b.angle && a.sx == b.sx && a.sy == b.sy;
}

Box widened(const Box& b, float m) { return {b.min_x - m, b.min_y - m, b.max_x + m, b.max_y + m}; }
}  // namespace

// Turns about c instead of the origin. With c = (10, 0), no shift and a quarter turn, c rotates to
// (0, 10) and the translation (10, -10) brings it back to (10, 0). Scale is left out, since it
// changes the collider's shape.
engine::Placement rigid_placement(const Pose& p, const Point& c) {
  float cs = std::cos(p.angle), sn = std::sin(p.angle);
  float rx = cs * c[0] - sn * c[1], ry = sn * c[0] + cs * c[1];
  return {p.angle, p.x + c[0] - rx, p.y + c[1] - ry};
}

MovingObstacles MovingObstacles::make(const std::vector<Rings>& shapes,
                                      std::vector<std::optional<engine::ColliderHandle>> colliders) {
  auto b = shapes_bounds(shapes);
  MovingObstacles m;
  m.centres = std::move(b.centres);
  m.radii = std::move(b.radii);
  m.half_extents = std::move(b.half_extents);
  m.start_poses = std::move(b.start_poses);
  m.target_poses = std::move(b.target_poses);
  m.moved = std::move(b.moved);
  std::size_t n = colliders.size();
  m.collider_handles = std::move(colliders);
  // The handle lists take their length from the colliders, and rings is resized to match.
  m.body_handles.assign(n, std::nullopt);
  m.attached.assign(n, 0);
  m.still_frames.assign(n, 0);
  m.rings = shapes;
  m.rings.resize(n);
  m.polygon_cache.assign(n, std::nullopt);
  m.applied_scale.assign(n, Point{1, 1});
  return m;
}

// A rejected pose changes nothing. An obstacle without a collider still records its target, while
// the kinematic body is made just once, on the first accepted target.
bool MovingObstacles::set_target(engine::World& world, std::size_t index, const Pose& pose) {
  auto checked = checked_pose(pose);
  if (!checked || index >= target_poses.size()) return false;
  target_poses[index] = *checked;
  moved[index] = 1;
  if (index < collider_handles.size() && collider_handles[index] && !body_handles[index]) {
    engine::BodyDef def;
    def.type = engine::BodyType::Kinematic;
    auto body = world.add_body(def);
    world.set_collider_parent(*collider_handles[index], body);
    body_handles[index] = body;
    attached[index] = 1;
  }
  return true;
}

Pose interpolated_pose(const MovingObstacles& m, std::size_t i, float t) {
  if (i >= m.start_poses.size() || i >= m.target_poses.size()) throw engine::InvalidHandle("obstacle index");
  const Pose& a = m.start_poses[i];
  const Pose& b = m.target_poses[i];
  // Returns the target itself, because blending at t = 1 could miss it by a rounding error.
  if (t >= 1.0f) return b;
  Pose p{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.angle + (b.angle - a.angle) * t, a.sx + (b.sx - a.sx) * t,
         a.sy + (b.sy - a.sy) * t};
  // A scale going from 1 to -1 would be 0 halfway; bounding makes it 0.01, so the shape never
  // collapses.
  p.sx = bounded_scale(p.sx);
  p.sy = bounded_scale(p.sy);
  return p;
}

// Estimates from above how far a point travels this frame: growth, shift and turning arc added up.
// Half extents (3, 4) with sx going from 1 to 2 give 3, a shift of (3, 4) gives 5, together 8.
float MovingObstacles::motion_extent(std::size_t i) const {
  const Pose& a = start_poses.at(i);
  const Pose& b = target_poses.at(i);
  const Point& h = half_extents.at(i);
  float m = nan_max(nan_max(std::fabs(a.sx), std::fabs(a.sy)), nan_max(std::fabs(b.sx), std::fabs(b.sy)));
  return std::hypot(std::fabs(b.sx - a.sx) * h[0], std::fabs(b.sy - a.sy) * h[1]) + std::hypot(b.x - a.x, b.y - a.y) +
         std::fabs(b.angle - a.angle) * radii.at(i) * m;
}

bool MovingObstacles::is_moving() const {
  for (std::size_t i = 0; i < start_poses.size() && i < target_poses.size(); ++i)
    if (!same_pose(start_poses[i], target_poses[i])) return true;
  return false;
}

std::uint64_t MovingObstacles::prepare_frame(engine::World& world, std::uint64_t d) {
  for (std::size_t i = 0; i < body_handles.size(); ++i) {
    if (!body_handles[i] || !collider_handles[i]) continue;
    if (same_pose(start_poses[i], target_poses[i])) {
      // After 15 still frames the collider is detached from its body; the next motion attaches it
      // again.
      if (attached[i] && ++still_frames[i] >= 15) {
        world.set_collider_parent(*collider_handles[i], std::nullopt);
        attached[i] = 0;
      }
    } else {
      still_frames[i] = 0;
      if (!attached[i]) {
        world.set_collider_parent(*collider_handles[i], *body_handles[i]);
        attached[i] = 1;
      }
    }
  }
  if (!is_moving()) return d;
  float g = 0;
  for (std::size_t i = 0; i < start_poses.size(); ++i) g = nan_max(g, motion_extent(i));
  float u = std::max(world.length_unit(), 1e-6f);
  // Aims at no more than 0.2 length units per substep: g = 2 with unit 1 gives 10. Zero or NaN
  // becomes 0, and huge values are caught before the cast could overflow; the result is then held
  // between d and the larger of d and 24.
  float c = std::ceil(g / (0.2f * u));
  std::uint64_t n = !(c > 0) ? 0 : c >= 1.8e19f ? UINT64_MAX : static_cast<std::uint64_t>(c);
  n = std::clamp<std::uint64_t>(n, d, std::max<std::uint64_t>(d, 24));
  // Copied before the changes below, so that finish_frame can undo them.
  saved_settings = world.settings();
  auto& set = world.settings();
  // Keeps the frame's total time: going from 4 to 10 substeps makes each 0.4 times as long.
  set.dt = static_cast<float>(d) * set.dt / static_cast<float>(n);
  // Widens the prediction distance to 1.5 times one substep's motion so that contacts are found
  // ahead of the obstacle; it is never reduced.
  float reach = 1.5f * g / static_cast<float>(n) / u;
  if (reach > set.prediction_distance) set.prediction_distance = reach;
  return n;
}

void MovingObstacles::apply_substep(engine::World& world, std::uint64_t k, std::uint64_t n) {
  float t0 = static_cast<float>(k) / static_cast<float>(n);
  float t1 = static_cast<float>(k + 1) / static_cast<float>(n);
  for (std::size_t i = 0; i < body_handles.size(); ++i) {
    if (!body_handles[i] || !collider_handles[i] || same_pose(start_poses[i], target_poses[i])) continue;
    Pose p0 = interpolated_pose(*this, i, t0);
    Pose p1 = interpolated_pose(*this, i, t1);
    auto body = *body_handles[i];
    auto start_pl = rigid_placement(p0, centres[i]);
    auto end_pl = rigid_placement(p1, centres[i]);
    if (world.body_type(body) == engine::BodyType::Kinematic) {
      world.set_next_placement(body, end_pl);
      if (!(world.placement(body) == end_pl)) world.wake(body);
    }
    const Pose& a = start_poses[i];
    const Pose& b = target_poses[i];
    auto collider = *collider_handles[i];
    bool scale_changes = a.sx != b.sx || a.sy != b.sy;
    bool reshaped = false;
    // Read before applied_scale is overwritten, since push_out needs both scales to work out how
    // fast the surface grew.
    Point old_scale = applied_scale[i];
    if (scale_changes && (p1.sx != applied_scale[i][0] || p1.sy != applied_scale[i][1])) {
      // Each scaling starts from the cached unscaled polygons, so rounding does not build up over
      // the substeps.
      if (!polygon_cache[i]) polygon_cache[i] = region::region_polygons(rings[i]);
      auto polys = (p1.sx == 1.0f && p1.sy == 1.0f) ? *polygon_cache[i]
                                                    : scale_rings_keep_orientation(*polygon_cache[i], centres[i], {p1.sx, p1.sy});
      if (auto shape = region::compound_of(region::convex_pieces(polys))) {
        // If the new shape is not accepted, applied_scale keeps describing the one still in place.
        if (world.set_collider_shape(collider, *shape)) {
          applied_scale[i] = {p1.sx, p1.sy};
          reshaped = true;
        }
      }
    }
    // Wake the sleeping bodies in the swept box so they feel the obstacle coming.
    float margin = world.settings().prediction_distance * world.length_unit();
    Box swept = world.shape_bounds_at(collider, start_pl);
    Box end_box = world.shape_bounds_at(collider, end_pl);
    fold_point(swept, {end_box.min_x, end_box.min_y});
    fold_point(swept, {end_box.max_x, end_box.max_y});
    for (auto h : sleeping_bodies_in_box(world, widened(swept, margin))) world.wake(h);
    if (reshaped) push_out(world, i, old_scale, margin);
  }
}

void MovingObstacles::push_out(engine::World& world, std::size_t i, Point old_scale, float margin) {
  auto collider = *collider_handles.at(i);
  float unit = world.length_unit();
  Box here = widened(world.collider_bounds(collider), margin);
  for (auto [other, body] : colliders_in_box(world, here)) {
    // Moving the body changes the contact, so it is measured again, up to four times, until the
    // overlap is gone.
    for (int round = 0; round < 4; ++round) {
      auto c = world.contact(collider, other);
      if (!c || !(c->distance < 0)) break;
      // The distance is negative in an overlap: -0.02 with unit 1 gives a move of 0.0201, leaving
      // a thin gap.
      float move = 1e-4f * unit - c->distance;
      auto pl = world.placement(body);
      engine::Placement next{pl.angle, pl.x + move * c->normal[0], pl.y + move * c->normal[1]};
      if (!(next == pl)) world.set_placement(body, next);
      // The growing surface carries the body along at least at its own speed.
      auto ob = world.collider_placement(collider);
      Point centre = ob.apply(centres.at(i));
      float cs = std::cos(ob.angle), sn = std::sin(ob.angle);
      float qx = c->point[0] - centre[0], qy = c->point[1] - centre[1];
      // Scaling acts along the obstacle's own axes, so the contact point is turned into them
      // first.
      float lx = cs * qx + sn * qy, ly = -sn * qx + cs * qy;
      const Point& now = applied_scale.at(i);
      float dt = std::max(world.settings().dt, 1e-9f);
      // Speed of the surface at that point: growing from 1 to 1.1 within 0.01, a point now at 11
      // was at 10, which gives 100.
      float vx = (now[0] - old_scale[0]) / now[0] * lx / dt;
      float vy = (now[1] - old_scale[1]) / now[1] * ly / dt;
      Point surface{cs * vx - sn * vy, sn * vx + cs * vy};
      float along = surface[0] * c->normal[0] + surface[1] * c->normal[1];
      Point v = world.linear_velocity(body);
      float body_along = v[0] * c->normal[0] + v[1] * c->normal[1];
      // Only the part along the normal is raised, so sliding motion is kept and a faster body is
      // not slowed.
      if (along > body_along) {
        Point nv{v[0] + (along - body_along) * c->normal[0], v[1] + (along - body_along) * c->normal[1]};
        if (!(nv == v) && world.body_type(body) == engine::BodyType::Dynamic) world.set_linear_velocity(body, nv, true);
      }
    }
  }
}

void MovingObstacles::finish_frame(engine::World& world) {
  if (saved_settings) {
    world.settings() = *saved_settings;
    saved_settings.reset();
  }
  if (start_poses.size() != target_poses.size()) throw engine::InvalidHandle("pose lists differ in length");
  // With start equal to target the obstacle counts as still until a new target arrives.
  start_poses = target_poses;
}

// Once finish_frame has run, the start poses are those the obstacles have reached; nothing is
// returned while no moved flag is set.
std::optional<std::vector<Pose>> copy_poses_if_any_flagged(const MovingObstacles& m) {
  for (auto f : m.moved)
    if (f) return m.start_poses;
  return std::nullopt;
}

}  // namespace ostrel_physics::moving
