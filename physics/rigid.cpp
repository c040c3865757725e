#include "physics/rigid.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "physics/engine.hpp"
#include "physics/moving_obstacles.hpp"
#include "physics/region.hpp"

namespace ostrel_physics::rigid {

using engine::BodyHandle;
using engine::ColliderHandle;

struct RigidBodyRecord {
  std::vector<region::RegionPolygon> polygons;
  ColliderHandle collider;
  Point centre{0, 0};
  float area = 0;
  float inertia = 0;
  float radius = 0;
};

struct RigidRun::State {
  engine::World world;
  moving::MovingObstacles moving;
  bool stir = false;
  std::vector<std::string> owners;
  std::vector<BodyHandle> body_handles;
  std::vector<float> angles;
  std::vector<float> roll_rates;
  std::vector<float> scales;
  std::vector<RigidBodyRecord> bodies;
  std::uint32_t grabbing = 0;
  std::uint64_t grab_index = 0;
  Point grab_anchor{0, 0};
  float size_unit = 1;
  float drag_speed_limit = 0;
  std::uint32_t frame = 0;
  std::uint32_t frame_total = 300;
  Pointer pointer;
  std::vector<BodyInfo> body_origins;

  State(float unit, Point gravity) : world(unit, gravity) {}
};

namespace {

struct Moments {
  double area = 0, mx = 0, my = 0, polar = 0;
};

// Area, first moments and polar moment about the origin, signed so that the ring counts positive.
std::array<float, 4> ring_moments(const Ring& r) {
  Moments m;
  std::size_t n = r.size();
  for (std::size_t k = 0; k < n && n > 1; ++k) {
    double x0 = r[k][0], y0 = r[k][1], x1 = r[(k + 1) % n][0], y1 = r[(k + 1) % n][1];
    double w = x0 * y1 - x1 * y0;
    m.area += w;
    m.mx += w * (x0 + x1);
    m.my += w * (y0 + y1);
    m.polar += w * (x0 * x0 + x0 * x1 + x1 * x1 + y0 * y0 + y0 * y1 + y1 * y1);
  }
  m.area *= 0.5;
  m.mx /= 6.0;
  m.my /= 6.0;
  m.polar /= 12.0;
  double sign = m.area != m.area ? m.area : std::signbit(m.area) ? -1.0 : 1.0;
  return {static_cast<float>(m.area * sign), static_cast<float>(m.mx * sign), static_cast<float>(m.my * sign),
          static_cast<float>(m.polar * sign)};
}

float max_side(const Box& b) {
  float w = b.max_x - b.min_x, h = b.max_y - b.min_y;
  return nan_max(w, h);
}

}  // namespace

bool ring_pair_test(const std::vector<const Ring*>& list, std::size_t a) {
  const Ring& A = *list.at(a);
  for (std::size_t b = 0; b < list.size(); ++b) {
    if (b == a) continue;
    const Ring& B = *list[b];
    Rings only_b{B}, only_a{A};
    bool a_in_b = std::all_of(A.begin(), A.end(), [&](const Point& p) { return region::winding_number(only_b, p) != 0; });
    if (!a_in_b) continue;
    bool b_out_a = std::any_of(B.begin(), B.end(), [&](const Point& p) { return region::winding_number(only_a, p) == 0; });
    if (b_out_a || b < a) return false;
  }
  return true;
}

std::expected<RigidRun, std::string> start(const RigidRequest& req) {
  const auto& set = req.settings;
  std::uint32_t frame_total = set.frames ? std::clamp<std::uint32_t>(*set.frames, 10, 1800) : 300;
  if (req.sources.empty()) return std::unexpected(kSelectShapes);
  Box all;
  for (const auto& s : req.sources) all = rings_bounds(s.loops, all);
  if (!std::isfinite(all.min_x)) return std::unexpected(kSelectShapes);

  float sum = 0;
  std::size_t counted = 0;
  for (const auto& s : req.sources) {
    float side = max_side(rings_bounds(s.loops));
    if (std::isfinite(side) && side > 0) {
      sum += side;
      ++counted;
    }
  }
  float S = counted ? std::max(sum / static_cast<float>(counted), 1.0f) : 1.0f;
  float Hs = all.max_y - all.min_y;
  if (req.board) Hs = nan_max((*req.board)[1], Hs);
  float H = nan_max(Hs, S);
  float g = nan_max(9.81f * S, 2.5f * H);

  auto st = std::make_unique<RigidRun::State>(S, Point{0, set.gravity ? g : 0.0f});
  auto& world = st->world;
  world.settings().dt = 1.0f / 60.0f;
  world.settings().velocity_iterations = 8;
  float b = std::clamp(set.bounce, 0.0f, 1.0f);
  float f = std::clamp(set.friction, 0.0f, 1.0f);
  if (b != b) b = 0;
  if (f != f) f = 0;
  float damping = set.gravity ? 0.0f : 0.8f;

  for (const auto& src : req.sources) {
    std::vector<const Ring*> filled;
    for (const auto& r : src.loops)
      if (r.size() > 2 && region::ring_encloses_fill(src.loops, r)) filled.push_back(&r);
    std::vector<const Ring*> outlines;
    for (std::size_t i = 0; i < filled.size(); ++i)
      if (ring_pair_test(filled, i)) outlines.push_back(filled[i]);
    Rings shape;
    for (const auto* r : outlines)
      if (r->size() > 2 && std::fabs(signed_area(*r)) >= 0.001f) shape.push_back(*r);
    auto polygons = region::region_polygons(shape);
    auto compound = region::compound_of(region::convex_pieces(polygons));
    if (!compound) continue;

    float A = 0, Mx = 0, My = 0, I = 0;
    for (const auto* r : outlines) {
      auto m = ring_moments(*r);
      A += m[0], Mx += m[1], My += m[2], I += m[3];
    }
    for (const auto& r : src.loops) {
      if (r.size() <= 2 || region::ring_encloses_fill(src.loops, r)) continue;
      auto m = ring_moments(r);
      A -= m[0], Mx -= m[1], My -= m[2], I -= m[3];
    }
    if (!(A > 0.001f)) continue;
    Point c{Mx / A, My / A};
    float Ic = std::max(I - A * (c[0] * c[0] + c[1] * c[1]), 1e-6f);

    engine::BodyDef def;
    def.type = engine::BodyType::Dynamic;
    def.mass = engine::MassProps{c, A, Ic};
    def.linear_damping = damping;
    def.angular_damping = damping;
    def.bullet = true;
    auto body = world.add_body(def);
    auto collider = world.add_collider(*compound, {f, b}, body);
    if (!collider) continue;  // every piece was too thin for the engine; the body stays inert
    Point centre = world.center_of_mass(body);

    st->body_origins.push_back({src.owner, {centre[0], centre[1]}});
    st->owners.push_back(src.owner);
    st->body_handles.push_back(body);
    Rings outline_rings;
    for (const auto* r : outlines) outline_rings.push_back(*r);
    float size = std::max(nan_max(max_side(rings_bounds(outline_rings)), 0.001f), 0.001f);
    st->roll_rates.push_back(0.3f * g / size);
    float radius = 0;
    for (const auto& poly : polygons)
      for (const auto& p : poly) radius = nan_max(radius, std::hypot(p[0] - centre[0], p[1] - centre[1]));
    st->bodies.push_back({polygons, *collider, centre, A, Ic, radius});
  }
  if (st->bodies.empty()) return std::unexpected(kSelectShapes);

  std::vector<std::optional<ColliderHandle>> obstacle_colliders;
  for (const auto& ob : req.obstacles) {
    Rings usable;
    for (const auto& r : ob)
      if (r.size() > 2 && std::fabs(signed_area(r)) >= 0.001f) usable.push_back(r);
    auto shape = region::compound_of(region::convex_pieces(region::region_polygons(usable)));
    obstacle_colliders.push_back(shape ? world.add_collider(*shape, {f, 0.0f}, std::nullopt) : std::nullopt);
  }

  if (req.board) {
    float w = (*req.board)[0], h = (*req.board)[1];
    float T = nan_max(w, h);
    world.add_box({w / 2, h + T / 2}, {w / 2 + T, T / 2}, {f, 0.0f});
    world.add_box({-T / 2, h / 2 - 2 * T}, {T / 2, h / 2 + 3 * T}, {f, 0.0f});
    world.add_box({w + T / 2, h / 2 - 2 * T}, {T / 2, h / 2 + 3 * T}, {f, 0.0f});
  }

  st->stir = set.stir;
  st->angles.assign(st->bodies.size(), 0.0f);
  st->scales.assign(st->bodies.size(), 1.0f);
  st->moving = moving::MovingObstacles::make(req.obstacles, std::move(obstacle_colliders));
  st->size_unit = S;
  st->drag_speed_limit = 6 * H;
  st->frame_total = frame_total;
  return RigidRun(std::move(st));
}

RigidRun::RigidRun(std::unique_ptr<State> state) : state_(std::move(state)) {}
RigidRun::RigidRun(RigidRun&&) noexcept = default;
RigidRun& RigidRun::operator=(RigidRun&&) noexcept = default;
RigidRun::~RigidRun() = default;

std::uint32_t RigidRun::frame() const { return state_->frame; }
std::uint32_t RigidRun::total_frames() const { return state_->frame_total; }
const std::vector<BodyInfo>& RigidRun::body_origins() const { return state_->body_origins; }

long RigidRun::state_grabbing_for_test() const {
  return state_->grabbing ? static_cast<long>(state_->grab_index) : -1;
}

void RigidRun::set_pointer(const Pointer& p) {
  auto& s = *state_;
  bool was_down = s.pointer.down;
  s.pointer = p;
  if (!p.down) {
    s.grabbing = 0;
    return;
  }
  if (was_down || s.stir) return;
  for (std::size_t i = s.bodies.size(); i-- > 0;) {
    auto body = s.body_handles.at(i);
    if (!s.world.collider_contains(s.bodies[i].collider, {p.x, p.y})) continue;
    Point a = s.world.placement(body).apply_inverse({p.x, p.y});
    float sc = s.scales.at(i);
    if (sc != 1.0f) {
      const auto& c = s.bodies[i].centre;
      a = {(a[0] - c[0]) / sc + c[0], (a[1] - c[1]) / sc + c[1]};
    }
    s.grabbing = 1;
    s.grab_index = i;
    s.grab_anchor = a;
    s.world.wake(body);
    return;
  }
  s.grabbing = 0;
}

bool RigidRun::set_obstacle_target(std::size_t index, const moving::Pose& pose) {
  return state_->moving.set_target(state_->world, index, pose);
}

namespace {

void drag(RigidRun::State& s, float dt) {
  std::size_t i = s.grab_index;
  auto body = s.body_handles.at(i);
  auto& w = s.world;
  Point a = s.grab_anchor;
  float sc = s.scales.at(i);
  if (sc != 1.0f) {
    const auto& c = s.bodies.at(i).centre;
    a = {sc * (a[0] - c[0]) + c[0], sc * (a[1] - c[1]) + c[1]};
  }
  Point A = w.placement(body).apply(a);
  Point q = w.center_of_mass(body);
  float rx = A[0] - q[0], ry = A[1] - q[1];
  float mi = w.inverse_mass(body), ii = w.inverse_inertia(body);
  float k11 = mi + ii * ry * ry, k22 = mi + ii * rx * rx, k12 = -ii * rx * ry;
  float det = k11 * k22 - k12 * k12;
  if (std::fabs(det) < 1e-12f) return;
  float h = std::max(dt, 0.06f);
  Point vt{(s.pointer.x - A[0]) / h, (s.pointer.y - A[1]) / h};
  float len = std::hypot(vt[0], vt[1]);
  if (len > s.drag_speed_limit) {
    vt[0] *= s.drag_speed_limit / len;
    vt[1] *= s.drag_speed_limit / len;
  }
  Point v = w.linear_velocity(body);
  float om = w.angular_velocity(body);
  float damped = 0.9f * om;
  if (damped != om && w.body_type(body) == engine::BodyType::Dynamic) w.set_angular_velocity(body, damped, true);
  float ex = vt[0] - (v[0] - om * ry), ey = vt[1] - (v[1] + om * rx);
  Point j{(k22 * ex - k12 * ey) / det, (k11 * ey - k12 * ex) / det};
  if (std::isfinite(j[0]) && std::isfinite(j[1])) w.apply_impulse_at(body, j, A);
}

void rolling_resistance(RigidRun::State& s, float dt) {
  auto& w = s.world;
  for (std::size_t i = 0; i < s.body_handles.size(); ++i) {
    if (s.grabbing == 1 && i == s.grab_index) continue;
    auto body = s.body_handles[i];
    if (w.sleeping(body) || !w.has_touching_contact(body)) continue;
    float om = w.angular_velocity(body);
    float mag = std::max(std::fabs(om) - (s.roll_rates.at(i) / s.scales.at(i)) * dt, 0.0f);
    float next = om != om ? om : std::copysign(mag, om);
    if (next != om && w.body_type(body) == engine::BodyType::Dynamic) w.set_angular_velocity(body, next, false);
  }
}

}  // namespace

bool RigidRun::step() {
  auto& s = *state_;
  std::uint32_t f = s.frame + 1;
  if (f >= s.frame_total) return false;
  s.frame = f;
  std::uint64_t n = s.moving.prepare_frame(s.world, 2);
  for (std::uint64_t k = 0; k < n; ++k) {
    float dt = s.world.settings().dt;
    if (s.grabbing == 1) drag(s, dt);
    rolling_resistance(s, dt);
    s.moving.apply_substep(s.world, k, n);
    s.world.step();
  }
  s.moving.finish_frame(s.world);
  const float two_pi = 6.2831855f, pi = 3.1415927f;
  for (std::size_t i = 0; i < s.body_handles.size(); ++i) {
    float theta = s.world.placement(s.body_handles[i]).angle;
    theta = std::atan2(std::sin(theta), std::cos(theta));
    float d = std::fmod(theta - s.angles[i], two_pi);
    if (d < 0) d += two_pi;
    if (d > pi) d -= two_pi;
    s.angles[i] += d;
  }
  return true;
}

bool RigidRun::is_at_rest() const {
  const auto& s = *state_;
  if (s.grabbing == 1) return false;
  if (s.stir && s.pointer.down) return false;
  for (auto h : s.body_handles)
    if (!s.world.sleeping(h)) return false;
  return true;
}

std::vector<std::vector<float>> RigidRun::body_frame() const {
  const auto& s = *state_;
  std::vector<std::vector<float>> out;
  std::size_t n = std::min(s.body_handles.size(), s.angles.size());
  for (std::size_t i = 0; i < n; ++i) {
    Point c = s.world.center_of_mass(s.body_handles[i]);
    out.push_back({c[0], c[1], s.angles[i]});
  }
  return out;
}

std::optional<std::vector<moving::Pose>> RigidRun::flagged_poses() const {
  return moving::copy_poses_if_any_flagged(state_->moving);
}

}  // namespace ostrel_physics::rigid
