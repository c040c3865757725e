#pragma once
// Our adapter over the rigid-body engine (Box2D 2.4.1). Everything at this boundary is in document
// units; inside, the world is moved to the run's origin and scaled by its length unit, so that the
// engine's fixed tolerances fit shapes of any size anywhere on the board, and each body's engine frame
// sits on its own centre of mass. Everything handed to the engine is first checked against the
// engine's own rules (its assertions end the program). Bodies and colliders are named by generational
// handles of our own: a removal bumps the slot's generation, so a stale handle is refused.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "physics/geometry.hpp"
#include "physics/region.hpp"

namespace ostrel_physics::engine {

struct Handle {
  std::uint32_t index = 0;
  std::uint32_t generation = 0;
  bool operator==(const Handle&) const = default;
};
using BodyHandle = Handle;
using ColliderHandle = Handle;

// A broken handle or index is a programming error of the run's own records.
struct InvalidHandle : std::logic_error {
  using std::logic_error::logic_error;
};

enum class BodyType { Dynamic, Fixed, Kinematic };

// A rigid transform: rotation by `angle`, then translation.
struct Placement {
  float angle = 0.0f;
  float x = 0.0f;
  float y = 0.0f;
  bool operator==(const Placement&) const = default;
  Point apply(const Point& p) const;
  Point apply_inverse(const Point& p) const;
};

struct Material {
  float friction = 0.5f;
  float restitution = 0.0f;
  // A contact with this collider takes the smaller restitution of the two, not the larger.
  bool least_restitution = false;
};

struct MassProps {
  Point centre{0, 0};  // local centre of mass
  float mass = 0.0f;
  float inertia = 0.0f;  // about the centre
};

struct BodyDef {
  BodyType type = BodyType::Dynamic;
  std::optional<MassProps> mass;
  float linear_damping = 0.0f;
  float angular_damping = 0.0f;
  bool bullet = false;
};

// A contact spring: natural frequency (Hz) and damping ratio.
struct Spring {
  float frequency = 30.0f;
  float damping = 10.0f;
  bool operator==(const Spring&) const = default;
};

// The world's integration settings as one block. Box2D 2.4 fixes its slop, corrective speed, margin
// and contact softness at compile time; those values are kept here so a run can save, compare and
// restore them, and only the time step, the iteration counts and warm starting reach the engine.
struct Settings {
  float dt = 1.0f / 60.0f;
  float min_ccd_dt = 1.0f / 6000.0f;
  Spring contact{30.0f, 10.0f};        // between two dynamic bodies
  Spring fixed_contact{60.0f, 10.0f};  // against fixed or kinematic bodies
  int velocity_iterations = 8;
  int position_iterations = 3;
  float warm_start = 1.0f;             // 0 starts the solver without remembered impulses
  float allowed_linear_error = 0.005f;     // length units
  float max_corrective_velocity = 3.0f;    // length units per second
  float prediction_distance = 0.02f;       // length units
  bool operator==(const Settings&) const = default;
};

// The step of the rigid-body runs (rigid, shatter): 60 Hz, the contact springs and solver limits above;
// the position iterations are left as they are.
inline void use_rigid_steps(Settings& s) {
  const Settings d{};
  s.dt = d.dt;
  s.min_ccd_dt = d.min_ccd_dt;
  s.contact = d.contact;
  s.fixed_contact = d.fixed_contact;
  s.velocity_iterations = d.velocity_iterations;
  s.warm_start = d.warm_start;
  s.allowed_linear_error = d.allowed_linear_error;
  s.max_corrective_velocity = d.max_corrective_velocity;
  s.prediction_distance = d.prediction_distance;
}

// The deepest touch of two placed colliders: signed distance (negative when overlapping), the normal
// pointing from the first collider towards the second, and the touching point on the first.
struct Contact {
  float distance = 0.0f;
  Point normal{0, 0};
  Point point{0, 0};
};

class World {
 public:
  // `origin`: the document point the engine's origin stands for (the middle of the run's shapes).
  World(float length_unit, Point gravity, Point origin = {0, 0});
  World(World&&) noexcept;
  World& operator=(World&&) noexcept;
  ~World();

  float length_unit() const;
  Settings& settings();
  Point gravity() const;

  BodyHandle add_body(const BodyDef& def);
  // Removes the body with its colliders; their handles are refused from then on.
  void remove_body(BodyHandle b);
  void remove_collider(ColliderHandle c);
  // A collider of convex pieces at `rel` relative to its parent (or to the world without one). None
  // when no piece survives the engine's limits: non-finite pieces are refused, and a piece the engine
  // would weld away (smaller or thinner than its slop at this length unit) is widened to a box of the
  // engine's narrowest side.
  std::optional<ColliderHandle> add_collider(const region::CompoundShape& shape, const Material& m,
                                             std::optional<BodyHandle> parent, Placement rel = {});
  // An axis-aligned box collider without parent, placed at its centre.
  std::optional<ColliderHandle> add_box(Point centre, Point half_extents, const Material& m);
  bool set_collider_shape(ColliderHandle c, const region::CompoundShape& shape);
  // Moves the collider to another parent (or to none), leaving it where it is in the world.
  void set_collider_parent(ColliderHandle c, std::optional<BodyHandle> parent);
  std::optional<BodyHandle> collider_parent(ColliderHandle c) const;
  bool collider_contains(ColliderHandle c, Point p) const;
  Box collider_bounds(ColliderHandle c) const;
  // The collider's world placement (its owner's placement composed with its relative one).
  Placement collider_placement(ColliderHandle c) const;
  // Bounds of the collider's current shape when its owner sits at `owner` (the collider keeps its
  // placement relative to the owner).
  Box shape_bounds_at(ColliderHandle c, Placement owner) const;
  // Contact of two colliders as placed now, with prediction 0: none while they are apart.
  std::optional<Contact> contact(ColliderHandle a, ColliderHandle b) const;
  // The colliders sharing a narrow-phase pair with `c`, each once, in pair order.
  std::vector<ColliderHandle> contact_partners(ColliderHandle c) const;
  // The collider of an occupied slot with its body, when the body is dynamic and the collider's box at
  // the body's placement overlaps `box` (touching counts).
  std::optional<std::pair<ColliderHandle, BodyHandle>> collider_in_box(ColliderHandle c, const Box& box) const;
  // collider_in_box over the occupied slots, in slot order.
  std::vector<std::pair<ColliderHandle, BodyHandle>> dynamic_colliders_in_box(const Box& box) const;
  std::vector<ColliderHandle> body_colliders(BodyHandle b) const;

  BodyType body_type(BodyHandle b) const;
  Placement placement(BodyHandle b) const;
  Point center_of_mass(BodyHandle b) const;
  Point linear_velocity(BodyHandle b) const;
  float angular_velocity(BodyHandle b) const;
  void set_linear_velocity(BodyHandle b, Point v, bool wake);
  void set_angular_velocity(BodyHandle b, float w, bool wake);
  void apply_impulse_at(BodyHandle b, Point impulse, Point at);
  float inverse_mass(BodyHandle b) const;
  // Moves the body at once (placement and next placement), waking it unless it is fixed.
  void set_placement(BodyHandle b, Placement p);
  float inverse_inertia(BodyHandle b) const;
  // Mass properties the engine cannot take in its f32 (no positive finite mass or inertia) are kept
  // in our records only; the engine body keeps its previous ones.
  void set_mass(BodyHandle b, const MassProps& m);
  // Whether the engine can take these mass properties for a body centred on them.
  bool mass_fits(const MassProps& m) const;
  bool sleeping(BodyHandle b) const;
  void wake(BodyHandle b);
  bool has_touching_contact(BodyHandle b) const;
  // Position-driven kinematic bodies: the next step moves the body exactly onto `next`.
  void set_next_placement(BodyHandle b, Placement next);
  std::optional<Placement> next_placement(BodyHandle b) const;
  // From collider slot `slot` on, the body of the next collider that is attached to a sleeping dynamic
  // body and has a piece whose box overlaps `box` (touching counts); `slot` moves past it.
  std::optional<BodyHandle> sleeping_bodies_in_box_next(const Box& box, std::uint32_t& slot) const;
  // Every such body, once per collider, in slot order.
  std::vector<BodyHandle> sleeping_bodies_in_box(const Box& box) const;

  std::size_t body_count() const;
  void step();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel_physics::engine
