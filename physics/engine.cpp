#include "physics/engine.hpp"

#include <box2d/box2d.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ostrel_physics::engine {

Point Placement::apply(const Point& p) const {
  float c = std::cos(angle), s = std::sin(angle);
  return {c * p[0] - s * p[1] + x, s * p[0] + c * p[1] + y};
}

Point Placement::apply_inverse(const Point& p) const {
  float c = std::cos(angle), s = std::sin(angle);
  float dx = p[0] - x, dy = p[1] - y;
  return {c * dx + s * dy, -s * dx + c * dy};
}

namespace {

struct BodySlot {
  b2Body* body = nullptr;
  std::uint32_t generation = 0;
  std::optional<MassProps> mass;  // document units
  std::optional<Placement> next;
};

struct ColliderSlot {
  std::vector<b2Fixture*> fixtures;
  b2Body* owner = nullptr;  // the parent's engine body, or a fixed holder of our own
  bool holder = false;
  std::optional<BodyHandle> parent;
  region::CompoundShape shape;
  Material material;
  Placement rel;  // relative to `owner`
  std::uint32_t generation = 0;
};

// The smallest piece area the engine takes without tripping its own checks (engine units).
constexpr float kMinPieceArea = 1e-6f;

}  // namespace

struct World::Impl {
  float unit;
  Point gravity;
  Settings settings;
  b2World world;
  std::vector<BodySlot> bodies;
  std::vector<ColliderSlot> colliders;

  Impl(float u, Point g) : unit(u), gravity(g), world(b2Vec2(g[0] / u, g[1] / u)) {}

  BodySlot& body(BodyHandle h) {
    if (h.index >= bodies.size() || bodies[h.index].generation != h.generation || !bodies[h.index].body)
      throw InvalidHandle("No element at index");
    return bodies[h.index];
  }
  const BodySlot& body(BodyHandle h) const { return const_cast<Impl*>(this)->body(h); }
  ColliderSlot& collider(ColliderHandle h) {
    if (h.index >= colliders.size() || colliders[h.index].generation != h.generation)
      throw InvalidHandle("No element at index");
    return colliders[h.index];
  }
  const ColliderSlot& collider(ColliderHandle h) const { return const_cast<Impl*>(this)->collider(h); }

  b2Vec2 to_engine(Point p) const { return b2Vec2(p[0] / unit, p[1] / unit); }
  Point from_engine(b2Vec2 v) const { return {v.x * unit, v.y * unit}; }

  // Engine polygons for one piece placed by `rel`: refused when degenerate, split when longer than
  // the engine's vertex limit.
  std::vector<b2PolygonShape> polygons(const region::ConvexPiece& piece, const Placement& rel) const {
    std::vector<Point> pts;
    const float weld = 0.5f * b2_linearSlop;
    for (const auto& p : piece.points) {
      Point q = rel.apply(p);
      Point e{q[0] / unit, q[1] / unit};
      if (!std::isfinite(e[0]) || !std::isfinite(e[1])) return {};
      bool close = false;
      for (const auto& k : pts)
        if ((k[0] - e[0]) * (k[0] - e[0]) + (k[1] - e[1]) * (k[1] - e[1]) < weld * weld) close = true;
      if (!close) pts.push_back(e);
    }
    auto hull = convex_hull(pts);
    if (hull.size() < 3 || !(signed_area(hull) > kMinPieceArea)) return {};
    std::vector<b2PolygonShape> out;
    std::size_t start = 1;
    while (start + 1 < hull.size()) {
      std::size_t end = std::min(hull.size(), start + b2_maxPolygonVertices - 1);
      std::vector<b2Vec2> v{b2Vec2(hull[0][0], hull[0][1])};
      std::vector<Point> fan{hull[0]};
      for (std::size_t i = start; i < end; ++i) {
        v.emplace_back(hull[i][0], hull[i][1]);
        fan.push_back(hull[i]);
      }
      if (convex_hull(fan).size() == fan.size() && signed_area(fan) > kMinPieceArea) {
        b2PolygonShape s;
        s.Set(v.data(), static_cast<int32>(v.size()));
        out.push_back(s);
      }
      start = end - 1;
    }
    return out;
  }

  void build_fixtures(ColliderSlot& c, std::uint32_t index) {
    bool dynamic = c.owner->GetType() == b2_dynamicBody;
    for (const auto& piece : *c.shape) {
      for (auto& poly : polygons(piece, c.rel)) {
        b2FixtureDef fd;
        fd.shape = &poly;
        fd.friction = c.material.friction;
        fd.restitution = c.material.restitution;
        fd.density = dynamic ? 0.0f : 1.0f;
        fd.userData.pointer = index;
        c.fixtures.push_back(c.owner->CreateFixture(&fd));
      }
    }
  }

  void clear_fixtures(ColliderSlot& c) {
    for (auto* f : c.fixtures) c.owner->DestroyFixture(f);
    c.fixtures.clear();
  }

  void restore_mass(b2Body* b) {
    auto idx = static_cast<std::size_t>(b->GetUserData().pointer);
    if (idx >= bodies.size() || bodies[idx].body != b || !bodies[idx].mass) return;
    const MassProps& m = *bodies[idx].mass;
    b2MassData md;
    md.mass = m.mass / (unit * unit);
    md.center = to_engine(m.centre);
    float i_c = m.inertia / (unit * unit * unit * unit);
    md.I = i_c + md.mass * b2Dot(md.center, md.center);
    b->SetMassData(&md);
  }

  Placement owner_placement(const ColliderSlot& c) const {
    b2Transform xf = c.owner->GetTransform();
    return {xf.q.GetAngle(), xf.p.x * unit, xf.p.y * unit};
  }

  // The collider's pieces in world coordinates with its owner at `owner`, each counter-clockwise.
  std::vector<std::vector<Point>> world_pieces(const ColliderSlot& c, const Placement& owner) const {
    std::vector<std::vector<Point>> out;
    if (!c.shape) return out;
    for (const auto& piece : *c.shape) {
      std::vector<Point> pts;
      pts.reserve(piece.points.size());
      for (const auto& p : piece.points) pts.push_back(owner.apply(c.rel.apply(p)));
      if (signed_area(pts) < 0) std::reverse(pts.begin(), pts.end());
      out.push_back(std::move(pts));
    }
    return out;
  }

  b2Body* holder_at(const b2Transform& xf) {
    b2BodyDef bd;
    bd.type = b2_staticBody;
    bd.position = xf.p;
    bd.angle = xf.q.GetAngle();
    bd.userData.pointer = static_cast<uintptr_t>(-1);
    return world.CreateBody(&bd);
  }
};

World::World(float length_unit, Point gravity) : impl_(std::make_unique<Impl>(length_unit, gravity)) {}
World::World(World&&) noexcept = default;
World& World::operator=(World&&) noexcept = default;
World::~World() = default;

float World::length_unit() const { return impl_->unit; }
Settings& World::settings() { return impl_->settings; }
Point World::gravity() const { return impl_->gravity; }
std::size_t World::body_count() const { return impl_->bodies.size(); }

BodyHandle World::add_body(const BodyDef& def) {
  b2BodyDef bd;
  bd.type = def.type == BodyType::Dynamic ? b2_dynamicBody
            : def.type == BodyType::Kinematic ? b2_kinematicBody
                                              : b2_staticBody;
  bd.linearDamping = def.linear_damping;
  bd.angularDamping = def.angular_damping;
  bd.bullet = def.bullet;
  bd.allowSleep = true;
  auto index = static_cast<std::uint32_t>(impl_->bodies.size());
  bd.userData.pointer = index;
  BodySlot slot;
  slot.body = impl_->world.CreateBody(&bd);
  slot.mass = def.mass;
  impl_->bodies.push_back(slot);
  impl_->restore_mass(slot.body);
  return {index, 0};
}

std::optional<ColliderHandle> World::add_collider(const region::CompoundShape& shape, const Material& m,
                                                  std::optional<BodyHandle> parent, Placement rel) {
  if (!shape || shape->empty()) return std::nullopt;
  ColliderSlot c;
  c.shape = shape;
  c.material = m;
  c.rel = rel;
  c.parent = parent;
  if (parent) {
    c.owner = impl_->body(*parent).body;
  } else {
    c.owner = impl_->holder_at(b2Transform(b2Vec2(0, 0), b2Rot(0)));
    c.holder = true;
  }
  auto index = static_cast<std::uint32_t>(impl_->colliders.size());
  impl_->build_fixtures(c, index);
  if (c.fixtures.empty()) {
    if (c.holder) impl_->world.DestroyBody(c.owner);
    return std::nullopt;
  }
  impl_->restore_mass(c.owner);
  impl_->colliders.push_back(std::move(c));
  return ColliderHandle{index, 0};
}

std::optional<ColliderHandle> World::add_box(Point centre, Point half, const Material& m) {
  float x0 = centre[0] - half[0], x1 = centre[0] + half[0];
  float y0 = centre[1] - half[1], y1 = centre[1] + half[1];
  auto shape = region::compound_of({region::ConvexPiece{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}});
  if (!shape) return std::nullopt;
  return add_collider(*shape, m, std::nullopt);
}

bool World::set_collider_shape(ColliderHandle h, const region::CompoundShape& shape) {
  auto& c = impl_->collider(h);
  if (!shape || shape->empty()) return false;
  auto old = c.shape;
  impl_->clear_fixtures(c);
  c.shape = shape;
  impl_->build_fixtures(c, h.index);
  if (c.fixtures.empty()) {
    c.shape = old;
    impl_->build_fixtures(c, h.index);
    impl_->restore_mass(c.owner);
    return false;
  }
  impl_->restore_mass(c.owner);
  return true;
}

void World::set_collider_parent(ColliderHandle h, std::optional<BodyHandle> parent) {
  auto& c = impl_->collider(h);
  b2Transform world_of_rel = c.owner->GetTransform();
  // The collider's placement in the world: owner transform composed with `rel`.
  Placement owner_pl{world_of_rel.q.GetAngle(), world_of_rel.p.x * impl_->unit, world_of_rel.p.y * impl_->unit};
  Point o = owner_pl.apply({c.rel.x, c.rel.y});
  Placement world_pl{owner_pl.angle + c.rel.angle, o[0], o[1]};
  impl_->clear_fixtures(c);
  b2Body* old_owner = c.owner;
  if (c.holder) {
    impl_->world.DestroyBody(old_owner);
    old_owner = nullptr;
  }
  if (parent) {
    auto* b = impl_->body(*parent).body;
    b2Transform xf = b->GetTransform();
    Placement bp{xf.q.GetAngle(), xf.p.x * impl_->unit, xf.p.y * impl_->unit};
    Point r = bp.apply_inverse({world_pl.x, world_pl.y});
    c.rel = {world_pl.angle - bp.angle, r[0], r[1]};
    c.owner = b;
    c.holder = false;
  } else {
    c.owner = impl_->holder_at(b2Transform(b2Vec2(0, 0), b2Rot(0)));
    c.rel = world_pl;
    c.holder = true;
  }
  c.parent = parent;
  impl_->build_fixtures(c, h.index);
  impl_->restore_mass(c.owner);
  if (old_owner) impl_->restore_mass(old_owner);
}

std::optional<BodyHandle> World::collider_parent(ColliderHandle h) const { return impl_->collider(h).parent; }

bool World::collider_contains(ColliderHandle h, Point p) const {
  const auto& c = impl_->collider(h);
  b2Vec2 e = impl_->to_engine(p);
  for (auto* f : c.fixtures)
    if (f->TestPoint(e)) return true;
  return false;
}

Box World::collider_bounds(ColliderHandle h) const {
  const auto& c = impl_->collider(h);
  Box box;
  for (auto* f : c.fixtures) {
    b2AABB a;
    f->GetShape()->ComputeAABB(&a, c.owner->GetTransform(), 0);
    fold_point(box, impl_->from_engine(a.lowerBound));
    fold_point(box, impl_->from_engine(a.upperBound));
  }
  return box;
}

Placement World::collider_placement(ColliderHandle h) const {
  const auto& c = impl_->collider(h);
  Placement o = impl_->owner_placement(c);
  Point t = o.apply({c.rel.x, c.rel.y});
  return {o.angle + c.rel.angle, t[0], t[1]};
}

Box World::shape_bounds_at(ColliderHandle h, Placement owner) const {
  Box box;
  for (const auto& piece : impl_->world_pieces(impl_->collider(h), owner))
    for (const auto& p : piece) fold_point(box, p);
  return box;
}

namespace {

float dot(Point a, Point b) { return a[0] * b[0] + a[1] * b[1]; }

// Separating-axis test of two convex counter-clockwise polygons: the largest separation over the
// edge normals of both (negative: the smallest push that parts them).
std::optional<Contact> polygon_contact(const std::vector<Point>& a, const std::vector<Point>& b) {
  if (a.size() < 3 || b.size() < 3) return std::nullopt;
  std::optional<Contact> best;
  auto axes = [&](const std::vector<Point>& own, const std::vector<Point>& other, bool own_is_a) {
    for (std::size_t i = 0; i < own.size(); ++i) {
      const Point& p = own[i];
      const Point& q = own[(i + 1) % own.size()];
      float len = std::hypot(q[0] - p[0], q[1] - p[1]);
      if (!(len > 0) || !std::isfinite(len)) continue;
      Point n{(q[1] - p[1]) / len, -(q[0] - p[0]) / len};  // outward for a counter-clockwise ring
      float s = std::numeric_limits<float>::infinity();
      Point deepest{0, 0};
      for (const auto& v : other) {
        float d = dot(n, {v[0] - p[0], v[1] - p[1]});
        if (d < s) {
          s = d;
          deepest = v;
        }
      }
      if (!std::isfinite(s) || (best && !(s > best->distance))) continue;
      if (own_is_a) best = Contact{s, n, {deepest[0] - s * n[0], deepest[1] - s * n[1]}};
      else best = Contact{s, {-n[0], -n[1]}, deepest};
    }
  };
  axes(a, b, true);
  axes(b, a, false);
  return best;
}

}  // namespace

std::optional<Contact> World::contact(ColliderHandle a, ColliderHandle b) const {
  const auto& ca = impl_->collider(a);
  const auto& cb = impl_->collider(b);
  auto pa = impl_->world_pieces(ca, impl_->owner_placement(ca));
  auto pb = impl_->world_pieces(cb, impl_->owner_placement(cb));
  std::optional<Contact> deepest;
  for (const auto& x : pa)
    for (const auto& y : pb)
      if (auto c = polygon_contact(x, y); c && (!deepest || c->distance < deepest->distance)) deepest = c;
  if (!deepest || deepest->distance > 0) return std::nullopt;
  return deepest;
}

std::vector<ColliderHandle> World::contact_partners(ColliderHandle h) const {
  const auto& c = impl_->collider(h);
  std::vector<ColliderHandle> out;
  auto own = [&](const b2Fixture* f) { return std::find(c.fixtures.begin(), c.fixtures.end(), f) != c.fixtures.end(); };
  for (auto* e = c.owner->GetContactList(); e; e = e->next) {
    b2Fixture* fa = e->contact->GetFixtureA();
    b2Fixture* fb = e->contact->GetFixtureB();
    b2Fixture* other = own(fa) ? fb : own(fb) ? fa : nullptr;
    if (!other) continue;
    auto idx = static_cast<std::uint32_t>(other->GetUserData().pointer);
    if (idx >= impl_->colliders.size() || idx == h.index) continue;
    ColliderHandle o{idx, impl_->colliders[idx].generation};
    if (std::find(out.begin(), out.end(), o) == out.end()) out.push_back(o);
  }
  return out;
}

std::vector<std::pair<ColliderHandle, BodyHandle>> World::dynamic_colliders_in_box(const Box& box) const {
  std::vector<std::pair<ColliderHandle, BodyHandle>> out;
  for (std::uint32_t i = 0; i < impl_->colliders.size(); ++i) {
    const auto& c = impl_->colliders[i];
    if (c.holder || !c.parent || c.owner->GetType() != b2_dynamicBody) continue;
    Box b = shape_bounds_at({i, c.generation}, impl_->owner_placement(c));
    if (b.min_x <= box.max_x && b.max_x >= box.min_x && b.min_y <= box.max_y && b.max_y >= box.min_y)
      out.emplace_back(ColliderHandle{i, c.generation}, *c.parent);
  }
  return out;
}

void World::set_placement(BodyHandle b, Placement p) {
  auto& s = impl_->body(b);
  s.body->SetTransform(impl_->to_engine({p.x, p.y}), p.angle);
  if (s.next) s.next = p;
  if (s.body->GetType() != b2_staticBody) s.body->SetAwake(true);
}

std::vector<ColliderHandle> World::body_colliders(BodyHandle b) const {
  auto* body = impl_->body(b).body;
  std::vector<ColliderHandle> out;
  for (std::uint32_t i = 0; i < impl_->colliders.size(); ++i)
    if (impl_->colliders[i].owner == body && !impl_->colliders[i].holder) out.push_back({i, impl_->colliders[i].generation});
  return out;
}

BodyType World::body_type(BodyHandle b) const {
  switch (impl_->body(b).body->GetType()) {
    case b2_dynamicBody: return BodyType::Dynamic;
    case b2_kinematicBody: return BodyType::Kinematic;
    default: return BodyType::Fixed;
  }
}

Placement World::placement(BodyHandle b) const {
  const auto* body = impl_->body(b).body;
  auto p = impl_->from_engine(body->GetPosition());
  return {body->GetAngle(), p[0], p[1]};
}

Point World::center_of_mass(BodyHandle b) const { return impl_->from_engine(impl_->body(b).body->GetWorldCenter()); }
Point World::linear_velocity(BodyHandle b) const { return impl_->from_engine(impl_->body(b).body->GetLinearVelocity()); }
float World::angular_velocity(BodyHandle b) const { return impl_->body(b).body->GetAngularVelocity(); }

void World::set_linear_velocity(BodyHandle b, Point v, bool wake) {
  auto* body = impl_->body(b).body;
  bool awake = body->IsAwake();
  body->SetLinearVelocity(impl_->to_engine(v));
  if (!wake && !awake) body->SetAwake(false);
}

void World::set_angular_velocity(BodyHandle b, float w, bool wake) {
  auto* body = impl_->body(b).body;
  bool awake = body->IsAwake();
  body->SetAngularVelocity(w);
  if (!wake && !awake) body->SetAwake(false);
}

void World::apply_impulse_at(BodyHandle b, Point impulse, Point at) {
  float u3 = impl_->unit * impl_->unit * impl_->unit;
  impl_->body(b).body->ApplyLinearImpulse(b2Vec2(impulse[0] / u3, impulse[1] / u3), impl_->to_engine(at), true);
}

float World::inverse_mass(BodyHandle b) const {
  const auto& s = impl_->body(b);
  if (s.body->GetType() != b2_dynamicBody) return 0.0f;
  return s.mass ? (s.mass->mass > 0 ? 1.0f / s.mass->mass : 0.0f) : 1.0f / (s.body->GetMass() * impl_->unit * impl_->unit);
}

float World::inverse_inertia(BodyHandle b) const {
  const auto& s = impl_->body(b);
  if (s.body->GetType() != b2_dynamicBody) return 0.0f;
  if (s.mass) return s.mass->inertia > 0 ? 1.0f / s.mass->inertia : 0.0f;
  float u4 = impl_->unit * impl_->unit * impl_->unit * impl_->unit;
  float i = s.body->GetInertia() - s.body->GetMass() * b2Dot(s.body->GetLocalCenter(), s.body->GetLocalCenter());
  return i > 0 ? 1.0f / (i * u4) : 0.0f;
}

void World::set_mass(BodyHandle b, const MassProps& m) {
  auto& s = impl_->body(b);
  s.mass = m;
  impl_->restore_mass(s.body);
  s.body->SetAwake(true);
}

bool World::sleeping(BodyHandle b) const { return !impl_->body(b).body->IsAwake(); }
void World::wake(BodyHandle b) { impl_->body(b).body->SetAwake(true); }

bool World::has_touching_contact(BodyHandle b) const {
  for (auto* e = impl_->body(b).body->GetContactList(); e; e = e->next)
    if (e->contact->IsTouching()) return true;
  return false;
}

void World::set_next_placement(BodyHandle b, Placement next) { impl_->body(b).next = next; }
std::optional<Placement> World::next_placement(BodyHandle b) const { return impl_->body(b).next; }

std::vector<BodyHandle> World::sleeping_bodies_in_box(const Box& box) const {
  std::vector<BodyHandle> out;
  for (const auto& c : impl_->colliders) {
    if (c.holder || !c.parent) continue;
    auto* body = c.owner;
    if (body->GetType() != b2_dynamicBody || body->IsAwake()) continue;
    for (auto* f : c.fixtures) {
      b2AABB a;
      f->GetShape()->ComputeAABB(&a, body->GetTransform(), 0);
      Point lo = impl_->from_engine(a.lowerBound), hi = impl_->from_engine(a.upperBound);
      if (lo[0] <= box.max_x && hi[0] >= box.min_x && lo[1] <= box.max_y && hi[1] >= box.min_y) {
        out.push_back(*c.parent);
        break;
      }
    }
  }
  return out;
}

void World::step() {
  auto& im = *impl_;
  float dt = im.settings.dt;
  std::vector<std::pair<b2Body*, Placement>> driven;
  for (auto& s : im.bodies) {
    if (!s.next || s.body->GetType() != b2_kinematicBody) continue;
    b2Vec2 target = im.to_engine({s.next->x, s.next->y});
    b2Vec2 pos = s.body->GetPosition();
    if (dt > 0) {
      s.body->SetLinearVelocity(b2Vec2((target.x - pos.x) / dt, (target.y - pos.y) / dt));
      s.body->SetAngularVelocity((s.next->angle - s.body->GetAngle()) / dt);
    }
    driven.emplace_back(s.body, *s.next);
    s.next.reset();
  }
  im.world.SetAllowSleeping(true);
  im.world.SetWarmStarting(im.settings.warm_start > 0.0f);
  im.world.Step(dt, im.settings.velocity_iterations, im.settings.position_iterations);
  for (auto& [body, pl] : driven) {
    body->SetTransform(im.to_engine({pl.x, pl.y}), pl.angle);
    body->SetLinearVelocity(b2Vec2(0, 0));
    body->SetAngularVelocity(0);
  }
}

}  // namespace ostrel_physics::engine
