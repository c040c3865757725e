/*
 * Runs a two-dimensional rigid-body world on Box2D while callers work in document units: positions
 * lose the world origin and are divided by the length unit on the way in, and results are scaled
 * back on the way out. Bodies and colliders live in two slot arrays, and a handle pairs a slot
 * index with a generation so that a reused slot rejects old handles. The user data of engine
 * bodies and fixtures holds the slot index, which leads from an engine contact back to its
 * collider. Changing a collider's fixtures is followed by restore_mass, because Box2D may
 * recompute a body's mass from them.
 */
#include "physics/engine.hpp"

#include <box2d/box2d.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "physics/polygon_rules.hpp"

namespace ostrel_physics::engine {

// Rotates about the origin first, then translates. With a quarter turn and x = 10, y = 0, the
// point (1, 0) turns to (0, 1) and lands on (10, 1).
Point Placement::apply(const Point& p) const {
  float c = std::cos(angle), s = std::sin(angle);
  return {c * p[0] - s * p[1] + x, s * p[0] + c * p[1] + y};
}

// Undoes apply in reverse order: the translation comes off first, then the transposed rotation is
// used. Carrying on the example above, (10, 1) becomes (0, 1) and then (1, 0).
Point Placement::apply_inverse(const Point& p) const {
  float c = std::cos(angle), s = std::sin(angle);
  float dx = p[0] - x, dy = p[1] - y;
  return {c * dx + s * dy, -s * dx + c * dy};
}

namespace {

// Slots are reused through free_bodies, so an index stays fixed for a body's whole life. The
// generation goes up on removal and outlives the reset of the other fields, which is what makes
// old handles fail.
struct BodySlot {
  b2Body* body = nullptr;  // none while the slot is free
  std::uint32_t generation = 0;
  std::optional<MassProps> mass;  // document units
  std::optional<Placement> next;
  // The document point the engine body's own frame sits on at the identity placement: its centre of
  // mass when it has one, so that the engine's mass data is about a point near the body.
  std::array<double, 2> offset{0, 0};
};

// The shape and `rel` stay in document units and are the source from which fixtures are rebuilt
// when the shape or the owner changes. `parent` is empty exactly when the owner is a holder, and a
// holder belongs to this one collider and is destroyed with it.
struct ColliderSlot {
  bool live = false;
  std::vector<b2Fixture*> fixtures;
  b2Body* owner = nullptr;  // the parent's engine body, or a fixed holder of our own
  bool holder = false;
  std::optional<BodyHandle> parent;
  region::CompoundShape shape;
  Material material;
  Placement rel;  // relative to `owner`
  std::uint32_t generation = 0;
};

// The narrowest side a piece is widened to when the engine would weld it away (engine units).
constexpr float kMendedSide = b2_linearSlop;

bool finite(Point p) { return std::isfinite(p[0]) && std::isfinite(p[1]); }
bool finite(const Placement& p) { return std::isfinite(p.angle) && std::isfinite(p.x) && std::isfinite(p.y); }

}  // namespace

// Must stay at one address once built, because the engine keeps a pointer to `restitution` and
// that keeps one to `colliders`. World holds it by unique_ptr, so moving a World moves just the
// pointer.
struct World::Impl {
  float unit;
  Point gravity;
  std::array<double, 2> origin;
  Settings settings;
  b2World world;
  std::vector<BodySlot> bodies;
  std::vector<ColliderSlot> colliders;
  std::vector<std::uint32_t> free_bodies, free_colliders;

  // The engine mixes restitution by the larger value; a collider may ask for the smaller instead.
  struct Restitution : b2ContactListener {
    // Points at the vector and not at its elements, so it stays good when the vector grows and
    // reallocates.
    const std::vector<ColliderSlot>* colliders = nullptr;
    bool least(b2Fixture* f) const {
      auto i = static_cast<std::size_t>(f->GetUserData().pointer);
      return i < colliders->size() && (*colliders)[i].live && (*colliders)[i].material.least_restitution;
    }
    // Box2D calls this before solving a touching contact. With restitutions 0.8 and 0.1 the
    // engine's mix is 0.8; if either collider asks for the smaller value, the contact uses 0.1.
    void PreSolve(b2Contact* c, const b2Manifold*) override {
      b2Fixture *a = c->GetFixtureA(), *b = c->GetFixtureB();
      if (least(a) || least(b)) c->SetRestitution(std::min(a->GetRestitution(), b->GetRestitution()));
    }
  } restitution;

  Impl(float u, Point g, Point o)
      : unit(u), gravity(g), origin{o[0], o[1]}, world(b2Vec2(g[0] / u, g[1] / u)) {
    restitution.colliders = &colliders;
    world.SetContactListener(&restitution);
  }

  BodySlot& body(BodyHandle h) {
    // The index is tested first so that the generation is not read out of range. A free slot fails
    // as well, since its body pointer is null.
    if (h.index >= bodies.size() || bodies[h.index].generation != h.generation || !bodies[h.index].body)
      throw InvalidHandle("No element at index");
    return bodies[h.index];
  }
  const BodySlot& body(BodyHandle h) const { return const_cast<Impl*>(this)->body(h); }
  ColliderSlot& collider(ColliderHandle h) {
    if (h.index >= colliders.size() || colliders[h.index].generation != h.generation || !colliders[h.index].live)
      throw InvalidHandle("No element at index");
    return colliders[h.index];
  }
  const ColliderSlot& collider(ColliderHandle h) const { return const_cast<Impl*>(this)->collider(h); }

  // Points go through the world origin, vectors only through the unit; both in f64 before rounding.
  b2Vec2 to_engine(Point p) const {
    // With unit 10 and origin x = 1000, a document x of 1050 becomes 5. Subtracting in double
    // keeps small distances exact when the coordinates are large.
    return b2Vec2(static_cast<float>((p[0] - origin[0]) / unit), static_cast<float>((p[1] - origin[1]) / unit));
  }
  Point from_engine(b2Vec2 v) const {
    return {static_cast<float>(double(v.x) * unit + origin[0]), static_cast<float>(double(v.y) * unit + origin[1])};
  }
  b2Vec2 vec_to_engine(Point v) const { return b2Vec2(v[0] / unit, v[1] / unit); }
  Point vec_from_engine(b2Vec2 v) const { return {v.x * unit, v.y * unit}; }

  std::array<double, 2> offset_of(const b2Body* b) const {
    // A holder's user data is the largest index value, so it fails the range test and falls
    // through to the world origin. Comparing the body pointer also rules out a slot that belongs
    // to another body.
    auto idx = static_cast<std::size_t>(const_cast<b2Body*>(b)->GetUserData().pointer);
    if (idx < bodies.size() && bodies[idx].body == b) return bodies[idx].offset;
    return origin;  // a holder sits on the world origin
  }

  // The document placement of an engine body: its shape coordinates map to the world by it.
  Placement public_placement(const b2Body* b) const {
    b2Transform xf = b->GetTransform();
    auto off = offset_of(b);
    double c = std::cos(double(xf.q.GetAngle())), s = std::sin(double(xf.q.GetAngle()));
    // The engine position is where the offset point lies now, so the rotated offset is taken off
    // to get the translation. With origin 0, offset (100, 0), a quarter turn and the engine body
    // at document point (100, 0), the translation is (100, -100), and applying that placement to
    // (100, 0) gives (100, 0) again.
    double tx = double(xf.p.x) * unit + origin[0] - (c * off[0] - s * off[1]);
    double ty = double(xf.p.y) * unit + origin[1] - (s * off[0] + c * off[1]);
    return {xf.q.GetAngle(), static_cast<float>(tx), static_cast<float>(ty)};
  }
  // The inverse of public_placement: finds where the placement carries the offset point and
  // converts that to engine units. Both must use the same offset, or setting a placement and
  // reading it back would shift the body.
  b2Vec2 engine_position(const b2Body* b, const Placement& p) const {
    auto off = offset_of(b);
    double c = std::cos(double(p.angle)), s = std::sin(double(p.angle));
    double x = p.x + (c * off[0] - s * off[1]) - origin[0], y = p.y + (s * off[0] + c * off[1]) - origin[1];
    return b2Vec2(static_cast<float>(x / unit), static_cast<float>(y / unit));
  }

  // A point of the owner's shape coordinates in the owner's engine frame.
  Point local(const b2Body* owner, Point q) const {
    auto off = offset_of(owner);
    return {static_cast<float>((q[0] - off[0]) / unit), static_cast<float>((q[1] - off[1]) / unit)};
  }

  // Engine polygons for one piece placed by `rel`: split into fans within the engine's point limit,
  // each handed over only as the engine's own hull routine keeps it. A piece the engine would weld
  // away (too small or too thin at this length unit) becomes a box of the engine's narrowest side.
  std::vector<b2PolygonShape> polygons(const b2Body* owner, const region::ConvexPiece& piece, const Placement& rel) const {
    std::vector<Point> pts;
    pts.reserve(piece.points.size());
    for (const auto& p : piece.points) {
      Point e = local(owner, rel.apply(p));
      // One coordinate that overflows or is NaN drops the whole piece, before the hull code sees
      // it.
      if (!finite(e)) return {};
      pts.push_back(e);
    }
    auto hull = convex_hull(pts);
    if (hull.empty()) return {};
    auto shape_of = [](const std::vector<Point>& v) {
      std::vector<b2Vec2> b;
      for (const auto& p : v) b.emplace_back(p[0], p[1]);
      b2PolygonShape s;
      s.Set(b.data(), static_cast<int32>(b.size()));
      return s;
    };
    std::vector<b2PolygonShape> out;
    bool whole = hull.size() >= 3;
    std::size_t start = 1;
    // Each fan starts at hull[0] and shares its last point with the next one, so the fans cover
    // the hull without gaps. If the limit were 8, a hull of 12 points would give points 0 to 7,
    // then 0 with 7 to 11, and stop as start reaches 11.
    while (whole && start + 1 < hull.size()) {
      std::size_t end = std::min(hull.size(), start + kEngineMaxPolygonPoints - 1);
      std::vector<Point> fan{hull[0]};
      fan.insert(fan.end(), hull.begin() + static_cast<std::ptrdiff_t>(start), hull.begin() + static_cast<std::ptrdiff_t>(end));
      if (engine_keeps(fan)) {
        out.push_back(shape_of(fan));
      } else if (auto own = engine_hull(fan); own && engine_keeps(*own)) {
        out.push_back(shape_of(*own));
      } else {
        // One fan that cannot be kept gives up the split for the whole piece: the fans already in
        // `out` are dropped and the box below replaces them all, so nothing overlaps.
        whole = false;
      }
      start = end - 1;
    }
    if (whole && !out.empty()) return out;
    auto box = widened_box(hull, kMendedSide);
    if (box.empty() || !engine_keeps(box)) return {};
    return {shape_of(box)};
  }

  // Makes fixtures from the stored shape and appends them, so the caller clears old ones first.
  // `c` need not be in its slot yet: `index` is passed separately and written into each fixture.
  void build_fixtures(ColliderSlot& c, std::uint32_t index) {
    bool dynamic = c.owner->GetType() == b2_dynamicBody;
    for (const auto& piece : *c.shape) {
      for (auto& poly : polygons(c.owner, piece, c.rel)) {
        b2FixtureDef fd;
        // CreateFixture clones the shape, so pointing at the loop's temporary polygon is enough.
        fd.shape = &poly;
        fd.friction = c.material.friction;
        fd.restitution = c.material.restitution;
        // Fixtures on a dynamic body have no density and so add nothing to its mass; its own mass
        // comes from restore_mass.
        fd.density = dynamic ? 0.0f : 1.0f;
        fd.userData.pointer = index;
        c.fixtures.push_back(c.owner->CreateFixture(&fd));
      }
    }
  }

  void clear_fixtures(ColliderSlot& c) {
    // The fixtures must be destroyed through the body that made them, so this has to run before
    // c.owner changes or is destroyed.
    for (auto* f : c.fixtures) c.owner->DestroyFixture(f);
    c.fixtures.clear();
  }

  // Hands the body's own mass properties to the engine about its own frame, in f64 until the end.
  // Properties the engine cannot take (its mass data must give a positive, finite inertia about the
  // centre after its own f32 subtraction) are not handed over: the body keeps the engine's.
  void restore_mass(b2Body* b) {
    auto idx = static_cast<std::size_t>(b->GetUserData().pointer);
    // Holders, and bodies without mass properties of their own, are left as the engine has them.
    if (idx >= bodies.size() || bodies[idx].body != b || !bodies[idx].mass) return;
    if (b->GetType() != b2_dynamicBody) return;
    const BodySlot& slot = bodies[idx];
    const MassProps& m = *slot.mass;
    double u2 = double(unit) * unit;
    double mass = m.mass / u2;
    double cx = (m.centre[0] - slot.offset[0]) / unit, cy = (m.centre[1] - slot.offset[1]) / unit;
    double i_c = double(m.inertia) / (u2 * u2);
    b2MassData md;
    md.mass = static_cast<float>(mass);
    md.center = b2Vec2(static_cast<float>(cx), static_cast<float>(cy));
    // Box2D wants the inertia about the body's frame, not about the centre of mass, hence the
    // added mass times squared distance. With unit 10, mass 500, inertia 20000 and a centre 20
    // away from the offset: mass 5, distance 2, central inertia 2, so I = 2 + 5 x 4 = 22.
    md.I = static_cast<float>(i_c + mass * (cx * cx + cy * cy));
    if (!engine_mass_ok(md)) return;
    b->SetMassData(&md);
  }

  // Tells whether the mass and the central inertia are normal positive floats with finite
  // inverses. The tests are written as negated conditions so that NaN is refused too.
  static bool engine_mass_ok(const b2MassData& md) {
    const float tiny = std::numeric_limits<float>::min();
    if (!(std::isfinite(md.mass) && md.mass >= tiny && std::isfinite(1.0f / md.mass))) return false;
    if (!finite(Point{md.center.x, md.center.y}) || !(std::isfinite(md.I) && md.I > 0.0f)) return false;
    // Redone in float on purpose: when the centre is far from the frame, the two terms can be
    // nearly equal and rounding can leave zero or less, although the exact value is positive.
    float i = md.I - md.mass * b2Dot(md.center, md.center);  // the engine's own subtraction
    return i >= tiny && std::isfinite(1.0f / i);
  }

  Placement owner_placement(const ColliderSlot& c) const { return public_placement(c.owner); }

  // The collider's pieces in world coordinates with its owner at `owner`, each counter-clockwise.
  std::vector<std::vector<Point>> world_pieces(const ColliderSlot& c, const Placement& owner) const {
    std::vector<std::vector<Point>> out;
    if (!c.shape) return out;
    for (const auto& piece : *c.shape) {
      std::vector<Point> pts;
      pts.reserve(piece.points.size());
      for (const auto& p : piece.points) pts.push_back(owner.apply(c.rel.apply(p)));
      // A ring listed clockwise is turned round, because polygon_contact takes its outward normals
      // from counter-clockwise order.
      if (signed_area(pts) < 0) std::reverse(pts.begin(), pts.end());
      out.push_back(std::move(pts));
    }
    return out;
  }

  // A fixed holder on the world origin, so that its shape coordinates are document coordinates.
  b2Body* holder() {
    b2BodyDef bd;
    bd.type = b2_staticBody;
    // The largest index value matches no slot, which is how offset_of and restore_mass tell a
    // holder from a body.
    bd.userData.pointer = static_cast<uintptr_t>(-1);
    return world.CreateBody(&bd);
  }

  // Gives a free slot's index, growing the vector if there is none. Growth may move the elements,
  // so references into `colliders` must not be held across this call.
  std::uint32_t take_collider_slot() {
    if (!free_colliders.empty()) {
      auto i = free_colliders.back();
      free_colliders.pop_back();
      return i;
    }
    colliders.emplace_back();
    return static_cast<std::uint32_t>(colliders.size() - 1);
  }

  void release_collider(std::uint32_t i) {
    auto& c = colliders[i];
    clear_fixtures(c);
    if (c.holder) world.DestroyBody(c.owner);
    // The generation is saved across the reset and raised by one, so handles to the released
    // collider throw even after the slot is reused. Fixtures go before the holder, as their
    // destruction needs a living owner.
    std::uint32_t gen = c.generation + 1;
    c = ColliderSlot{};
    c.generation = gen;
    free_colliders.push_back(i);
  }
};

World::World(float length_unit, Point gravity, Point origin)
    : impl_(std::make_unique<Impl>(length_unit, gravity, origin)) {}
World::World(World&&) noexcept = default;
World& World::operator=(World&&) noexcept = default;
World::~World() = default;

float World::length_unit() const { return impl_->unit; }
Settings& World::settings() { return impl_->settings; }
Point World::gravity() const { return impl_->gravity; }
std::size_t World::body_count() const { return impl_->bodies.size() - impl_->free_bodies.size(); }

BodyHandle World::add_body(const BodyDef& def) {
  auto& im = *impl_;
  b2BodyDef bd;
  bd.type = def.type == BodyType::Dynamic ? b2_dynamicBody
            : def.type == BodyType::Kinematic ? b2_kinematicBody
                                              : b2_staticBody;
  bd.linearDamping = std::isfinite(def.linear_damping) ? def.linear_damping : 0.0f;
  bd.angularDamping = std::isfinite(def.angular_damping) ? def.angular_damping : 0.0f;
  bd.bullet = def.bullet;
  bd.allowSleep = true;
  std::uint32_t index;
  if (!im.free_bodies.empty()) {
    index = im.free_bodies.back();
    im.free_bodies.pop_back();
  } else {
    index = static_cast<std::uint32_t>(im.bodies.size());
    im.bodies.emplace_back();
  }
  BodySlot& slot = im.bodies[index];
  slot.mass = def.mass;
  slot.next.reset();
  // The body's frame sits on its centre of mass when that is known and finite, otherwise on the
  // world origin. This keeps the centre term in restore_mass at zero, so its float subtraction
  // loses nothing.
  slot.offset = im.origin;
  if (def.mass && finite(def.mass->centre)) slot.offset = {def.mass->centre[0], def.mass->centre[1]};
  bd.userData.pointer = index;
  // Puts the new body at the identity placement. With unit 10, origin (0, 0) and centre (50, 20)
  // the engine body stands at (5, 2), while placement() reports angle 0 and translation (0, 0).
  bd.position = b2Vec2(static_cast<float>((slot.offset[0] - im.origin[0]) / im.unit),
                       static_cast<float>((slot.offset[1] - im.origin[1]) / im.unit));
  slot.body = im.world.CreateBody(&bd);
  im.restore_mass(slot.body);
  return {index, slot.generation};
}

void World::remove_body(BodyHandle b) {
  auto& im = *impl_;
  b2Body* body = im.body(b).body;
  // The body's colliders are released while it is still alive, because clearing fixtures goes
  // through it. Their handles become stale together with the body's.
  for (std::uint32_t i = 0; i < im.colliders.size(); ++i)
    if (im.colliders[i].live && im.colliders[i].owner == body && !im.colliders[i].holder) im.release_collider(i);
  im.world.DestroyBody(body);
  auto& slot = im.bodies[b.index];
  std::uint32_t gen = slot.generation + 1;
  slot = BodySlot{};
  slot.generation = gen;
  im.free_bodies.push_back(b.index);
}

void World::remove_collider(ColliderHandle c) {
  auto& im = *impl_;
  auto& slot = im.collider(c);
  // Read before the release, which resets the slot. A holder is destroyed by the release, so it
  // must not reach restore_mass afterwards.
  b2Body* owner = slot.holder ? nullptr : slot.owner;
  im.release_collider(c.index);
  if (owner) im.restore_mass(owner);
}

// Builds the collider in a local and stores it once fixtures exist. An empty shape, a placement
// that isn't finite or a shape that yields no engine polygon gives none, while a stale parent
// handle throws before a slot is taken.
std::optional<ColliderHandle> World::add_collider(const region::CompoundShape& shape, const Material& m,
                                                  std::optional<BodyHandle> parent, Placement rel) {
  auto& im = *impl_;
  if (!shape || shape->empty() || !finite(rel)) return std::nullopt;
  ColliderSlot c;
  c.live = true;
  c.shape = shape;
  c.material = m;
  c.rel = rel;
  c.parent = parent;
  if (parent) {
    c.owner = im.body(*parent).body;
  } else {
    c.owner = im.holder();
    c.holder = true;
  }
  auto index = im.take_collider_slot();
  im.build_fixtures(c, index);
  if (c.fixtures.empty()) {
    if (c.holder) im.world.DestroyBody(c.owner);
    // The slot goes back with its generation unchanged, since no handle to it was given out.
    im.free_colliders.push_back(index);
    return std::nullopt;
  }
  // The local starts at generation 0, so a reused slot's count has to be copied in before the move
  // overwrites it; otherwise old handles could match again.
  c.generation = im.colliders[index].generation;
  im.restore_mass(c.owner);
  im.colliders[index] = std::move(c);
  return ColliderHandle{index, im.colliders[index].generation};
}

std::optional<ColliderHandle> World::add_box(Point centre, Point half, const Material& m) {
  float x0 = centre[0] - half[0], x1 = centre[0] + half[0];
  float y0 = centre[1] - half[1], y1 = centre[1] + half[1];
  auto shape = region::compound_of({region::ConvexPiece{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}});
  if (!shape) return std::nullopt;
  return add_collider(*shape, m, std::nullopt);
}

// Swaps the shape and keeps the handle, parent and placement. If the new shape gives no fixtures,
// the old one is built again and the result is false.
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

// Moves a collider to another body, or to a holder of its own, without moving it in the world.
void World::set_collider_parent(ColliderHandle h, std::optional<BodyHandle> parent) {
  auto& im = *impl_;
  auto& c = im.collider(h);
  // Looked up before anything changes, so a stale parent handle throws and leaves the collider as
  // it was.
  b2Body* target = parent ? im.body(*parent).body : nullptr;
  // The collider's placement in the world: its owner's placement composed with `rel`.
  Placement owner_pl = im.owner_placement(c);
  Point o = owner_pl.apply({c.rel.x, c.rel.y});
  Placement world_pl{owner_pl.angle + c.rel.angle, o[0], o[1]};
  // Comes after the world placement is read, as that needs the old owner, and before the owner is
  // replaced, as the fixtures belong to it.
  im.clear_fixtures(c);
  b2Body* old_owner = c.owner;
  if (c.holder) {
    im.world.DestroyBody(old_owner);
    old_owner = nullptr;
  }
  if (target) {
    Placement bp = im.public_placement(target);
    // Expresses the world position in the new body's coordinates. For a collider at (15, 5) and a
    // body at (10, 0) turned a quarter, the difference (5, 5) becomes (5, -5).
    Point r = bp.apply_inverse({world_pl.x, world_pl.y});
    c.rel = {world_pl.angle - bp.angle, r[0], r[1]};
    c.owner = target;
    c.holder = false;
  } else {
    c.owner = im.holder();
    c.rel = world_pl;
    c.holder = true;
  }
  c.parent = parent;
  im.build_fixtures(c, h.index);
  im.restore_mass(c.owner);
  if (old_owner) im.restore_mass(old_owner);
}

std::optional<BodyHandle> World::collider_parent(ColliderHandle h) const { return impl_->collider(h).parent; }

bool World::collider_contains(ColliderHandle h, Point p) const {
  const auto& c = impl_->collider(h);
  if (!finite(p)) return false;
  b2Vec2 e = impl_->to_engine(p);
  for (auto* f : c.fixtures)
    if (f->TestPoint(e)) return true;
  return false;
}

// Taken from the engine's fixtures where the body stands now. Box2D widens polygon bounds by a
// small skin, so the box is slightly larger than the one shape_bounds_at computes from the points.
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

// Answers for an owner placement that need not be the current one; nothing in the world moves.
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
      // Repeated points give an edge without a direction, so it is skipped.
      if (!(len > 0) || !std::isfinite(len)) continue;
      Point n{(q[1] - p[1]) / len, -(q[0] - p[0]) / len};  // outward for a counter-clockwise ring
      float s = std::numeric_limits<float>::infinity();
      Point deepest{0, 0};
      // The smallest projection belongs to the vertex of the other polygon that lies deepest
      // behind this edge, and that is the separation along the normal.
      for (const auto& v : other) {
        float d = dot(n, {v[0] - p[0], v[1] - p[1]});
        if (d < s) {
          s = d;
          deepest = v;
        }
      }
      if (!std::isfinite(s) || (best && !(s > best->distance))) continue;
      // Either way the normal points from a to b and the point lies on a's side. For unit squares
      // with b shifted right by 0.9, the right edge of a gives s = -0.1 and deepest (0.9, 0), so
      // the point is (0.9 + 0.1, 0) = (1, 0).
      if (own_is_a) best = Contact{s, n, {deepest[0] - s * n[0], deepest[1] - s * n[1]}};
      else best = Contact{s, {-n[0], -n[1]}, deepest};
    }
  };
  axes(a, b, true);
  axes(b, a, false);
  return best;
}

}  // namespace

// Works from the stored shapes and current placements, so it needs no step first. Among the piece
// pairs the most negative distance wins; exact touching, distance 0, still counts as contact.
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

// Lists the colliders paired with this one in Box2D's contact list. The pairs are not tested for
// touching, so neighbours whose bounds merely overlap are included; the list is kept up by
// stepping.
std::vector<ColliderHandle> World::contact_partners(ColliderHandle h) const {
  const auto& c = impl_->collider(h);
  std::vector<ColliderHandle> out;
  auto own = [&](const b2Fixture* f) { return std::find(c.fixtures.begin(), c.fixtures.end(), f) != c.fixtures.end(); };
  for (auto* e = c.owner->GetContactList(); e; e = e->next) {
    b2Fixture* fa = e->contact->GetFixtureA();
    b2Fixture* fb = e->contact->GetFixtureB();
    // The owner's list also holds contacts of its other colliders; those have no fixture of this
    // one and are skipped.
    b2Fixture* other = own(fa) ? fb : own(fb) ? fa : nullptr;
    if (!other) continue;
    auto idx = static_cast<std::uint32_t>(other->GetUserData().pointer);
    if (idx >= impl_->colliders.size() || idx == h.index) continue;
    if (!impl_->colliders[idx].live) continue;
    ColliderHandle o{idx, impl_->colliders[idx].generation};
    // Two colliders of several pieces can share several contacts, but the partner is listed once.
    if (std::find(out.begin(), out.end(), o) == out.end()) out.push_back(o);
  }
  return out;
}

std::optional<std::pair<ColliderHandle, BodyHandle>> World::collider_in_box(ColliderHandle h, const Box& box) const {
  const auto& c = impl_->collider(h);
  if (c.holder || !c.parent || c.owner->GetType() != b2_dynamicBody) return std::nullopt;
  Box b = shape_bounds_at(h, impl_->owner_placement(c));
  // The comparisons include equality, so boxes that share just an edge overlap.
  if (b.min_x <= box.max_x && b.max_x >= box.min_x && b.min_y <= box.max_y && b.max_y >= box.min_y)
    return std::pair{h, *c.parent};
  return std::nullopt;
}

std::vector<std::pair<ColliderHandle, BodyHandle>> World::dynamic_colliders_in_box(const Box& box) const {
  std::vector<std::pair<ColliderHandle, BodyHandle>> out;
  for (std::uint32_t i = 0; i < impl_->colliders.size(); ++i) {
    const auto& c = impl_->colliders[i];
    if (!c.live) continue;
    if (auto hit = collider_in_box({i, c.generation}, box)) out.push_back(*hit);
  }
  return out;
}

void World::set_placement(BodyHandle b, Placement p) {
  auto& s = impl_->body(b);
  if (!finite(p)) return;
  s.body->SetTransform(impl_->engine_position(s.body, p), p.angle);
  // A target still waiting is replaced as well, or the next step would carry a kinematic body back
  // to the old one.
  if (s.next) s.next = p;
  if (s.body->GetType() != b2_staticBody) s.body->SetAwake(true);
}

std::vector<ColliderHandle> World::body_colliders(BodyHandle b) const {
  auto* body = impl_->body(b).body;
  std::vector<ColliderHandle> out;
  for (std::uint32_t i = 0; i < impl_->colliders.size(); ++i)
    if (impl_->colliders[i].live && impl_->colliders[i].owner == body && !impl_->colliders[i].holder) out.push_back({i, impl_->colliders[i].generation});
  return out;
}

BodyType World::body_type(BodyHandle b) const {
  switch (impl_->body(b).body->GetType()) {
    case b2_dynamicBody: return BodyType::Dynamic;
    case b2_kinematicBody: return BodyType::Kinematic;
    default: return BodyType::Fixed;
  }
}

Placement World::placement(BodyHandle b) const { return impl_->public_placement(impl_->body(b).body); }

Point World::center_of_mass(BodyHandle b) const { return impl_->from_engine(impl_->body(b).body->GetWorldCenter()); }
Point World::linear_velocity(BodyHandle b) const { return impl_->vec_from_engine(impl_->body(b).body->GetLinearVelocity()); }
float World::angular_velocity(BodyHandle b) const { return impl_->body(b).body->GetAngularVelocity(); }

void World::set_linear_velocity(BodyHandle b, Point v, bool wake) {
  auto* body = impl_->body(b).body;
  if (!finite(v)) return;
  bool awake = body->IsAwake();
  body->SetLinearVelocity(impl_->vec_to_engine(v));
  if (!wake && !awake) body->SetAwake(false);
}

void World::set_angular_velocity(BodyHandle b, float w, bool wake) {
  auto* body = impl_->body(b).body;
  if (!std::isfinite(w)) return;
  bool awake = body->IsAwake();
  body->SetAngularVelocity(w);
  if (!wake && !awake) body->SetAwake(false);
}

void World::apply_impulse_at(BodyHandle b, Point impulse, Point at) {
  auto* body = impl_->body(b).body;
  // An impulse is mass times velocity, and mass scales with the unit squared and velocity with the
  // unit. With unit 10, an impulse of 3000 becomes 3.
  double u3 = double(impl_->unit) * impl_->unit * impl_->unit;
  b2Vec2 j(static_cast<float>(impulse[0] / u3), static_cast<float>(impulse[1] / u3));
  if (!finite(impulse) || !finite(at) || !finite(Point{j.x, j.y})) return;
  body->ApplyLinearImpulse(j, impl_->to_engine(at), true);
}

// In document units. Zero stands for a body that impulses cannot move: one that is fixed or
// kinematic, or whose given mass is not positive.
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
  // GetInertia is about the body's frame, so the centre's share is taken off to get the inertia
  // about the centre of mass.
  float i = s.body->GetInertia() - s.body->GetMass() * b2Dot(s.body->GetLocalCenter(), s.body->GetLocalCenter());
  return i > 0 ? 1.0f / (i * u4) : 0.0f;
}

// The slot's offset stays where add_body put it, so a new centre changes the engine's local centre
// but not the body's placement.
void World::set_mass(BodyHandle b, const MassProps& m) {
  auto& s = impl_->body(b);
  s.mass = m;
  impl_->restore_mass(s.body);
  s.body->SetAwake(true);
}

bool World::mass_fits(const MassProps& m) const {
  double u2 = double(impl_->unit) * impl_->unit;
  b2MassData md;
  md.mass = static_cast<float>(m.mass / u2);
  // Tested with the centre on the body's frame, which is how add_body sets up a body with a finite
  // centre.
  md.center = b2Vec2(0, 0);
  md.I = static_cast<float>(double(m.inertia) / (u2 * u2));
  return finite(m.centre) && Impl::engine_mass_ok(md);
}

bool World::sleeping(BodyHandle b) const { return !impl_->body(b).body->IsAwake(); }
void World::wake(BodyHandle b) { impl_->body(b).body->SetAwake(true); }

bool World::has_touching_contact(BodyHandle b) const {
  for (auto* e = impl_->body(b).body->GetContactList(); e; e = e->next)
    if (e->contact->IsTouching()) return true;
  return false;
}

// Stores the target; the body does not move until step() uses it, which it does for kinematic
// bodies. A target that isn't finite leaves the earlier one in place.
void World::set_next_placement(BodyHandle b, Placement next) {
  auto& s = impl_->body(b);
  if (finite(next)) s.next = next;
}
std::optional<Placement> World::next_placement(BodyHandle b) const { return impl_->body(b).next; }

std::optional<BodyHandle> World::sleeping_bodies_in_box_next(const Box& box, std::uint32_t& slot) const {
  while (slot < impl_->colliders.size()) {
    // The cursor moves on before any test, so the next call resumes after the collider that gave a
    // result. Start it at 0 and pass the same variable until the call returns none.
    const auto& c = impl_->colliders[slot++];
    if (!c.live || c.holder || !c.parent) continue;
    auto* body = c.owner;
    if (body->GetType() != b2_dynamicBody || body->IsAwake()) continue;
    // The collider's whole box, not each piece's: a query between two pieces of one collider counts.
    Box b;
    for (auto* f : c.fixtures) {
      b2AABB a;
      f->GetShape()->ComputeAABB(&a, body->GetTransform(), 0);
      fold_point(b, impl_->from_engine(a.lowerBound));
      fold_point(b, impl_->from_engine(a.upperBound));
    }
    if (!c.fixtures.empty() && b.min_x <= box.max_x && b.max_x >= box.min_x && b.min_y <= box.max_y &&
        b.max_y >= box.min_y)
      return *c.parent;
  }
  return std::nullopt;
}

// Goes collider by collider, so a sleeping body with two colliders in the box appears twice.
std::vector<BodyHandle> World::sleeping_bodies_in_box(const Box& box) const {
  std::vector<BodyHandle> out;
  std::uint32_t slot = 0;
  while (auto b = sleeping_bodies_in_box_next(box, slot)) out.push_back(*b);
  return out;
}

void World::step() {
  auto& im = *impl_;
  float dt = im.settings.dt;
  std::vector<std::pair<b2Body*, Placement>> driven;
  for (auto& s : im.bodies) {
    if (!s.body || !s.next || s.body->GetType() != b2_kinematicBody) continue;
    b2Vec2 target = im.engine_position(s.body, *s.next);
    b2Vec2 pos = s.body->GetPosition();
    if (dt > 0) {
      // The velocity that covers the gap in one step, so that bodies in contact feel the motion.
      // From x = 1.5 to 2.0 in engine units with dt = 0.02 it is 25. With dt zero this is skipped
      // and the body is still put on its target below.
      s.body->SetLinearVelocity(b2Vec2((target.x - pos.x) / dt, (target.y - pos.y) / dt));
      s.body->SetAngularVelocity((s.next->angle - s.body->GetAngle()) / dt);
    }
    // The target is copied before the reset; it serves one step, and a new one must be set for the
    // next.
    driven.emplace_back(s.body, *s.next);
    s.next.reset();
  }
  im.world.SetAllowSleeping(true);
  // The engine can just switch warm starting on or off, so any positive setting has the same
  // effect.
  im.world.SetWarmStarting(im.settings.warm_start > 0.0f);
  im.world.Step(dt, im.settings.velocity_iterations, im.settings.position_iterations);
  for (auto& [body, pl] : driven) {
    // Puts the body exactly on its target, whatever rounding or speed limits did during the step.
    // The velocity is then cleared so that the body rests until it gets another target.
    body->SetTransform(im.engine_position(body, pl), pl.angle);
    body->SetLinearVelocity(b2Vec2(0, 0));
    body->SetAngularVelocity(0);
  }
}

}  // namespace ostrel_physics::engine
