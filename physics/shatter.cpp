/*
 * Breaks the selected shapes into fragments, launches them outward as rigid bodies and steps them
 * frame by frame. start() validates the request, cuts the fragments, builds the world and sets the
 * opening velocities, or returns a message and no run. After that step() advances one frame,
 * frame_bodies() reads centres and angles, and set_pointer() and set_obstacle_target() change the
 * same State between steps. Its per-body lists run in parallel, one entry for each fragment that
 * became a body, so they must be filled together.
 */
#include "physics/shatter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "physics/engine.hpp"
#include "physics/fragments.hpp"
#include "physics/moving_obstacles.hpp"
#include "physics/region.hpp"
#include "physics/rings.hpp"
#include "physics/shape_tests.hpp"

namespace ostrel_physics::shatter {

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kTwoPi = 6.2831855f;

// NaN coordinates pass this check, while infinities and values beyond the limit fail.
bool in_range(const Rings& rings) {
  for (const auto& r : rings)
    for (const auto& p : r)
      for (float v : p)
        if (v == v && !(std::fabs(v) <= rigid::kMaxCoordinate)) return false;
  return true;
}

// Largest distance along one axis from o to a side of the rings' box, not a diagonal: a box of x 0
// to 10 and y 0 to 4 seen from (2, 2) gives 8. Without a finite box it is 0, which passes the
// reach checks in start().
float reach(const Rings& rings, Point o) {
  Box b = rings_bounds(rings);
  if (!std::isfinite(b.min_x) || !std::isfinite(b.min_y)) return 0;
  float r = 0;
  for (float d : {b.min_x - o[0], b.max_x - o[0], b.min_y - o[1], b.max_y - o[1]}) r = nan_max(r, std::fabs(d));
  return r;
}

}  // namespace

Box sources_bounds(const std::vector<rigid::Source>& sources) {
  Box b;
  for (const auto& s : sources) b = rings_bounds(s.loops, b);
  return b;
}

struct ShatterRun::State {
  State(float unit, Point g, Point origin) : world(unit, g, origin) {}
  engine::World world;
  moving::MovingObstacles obstacles;
  // Last pointer received, kept so that set_pointer() can tell a new press from a held one.
  Pointer pointer;
  std::vector<engine::BodyHandle> bodies;
  std::vector<Point> starts;
  // Accumulated rotation, not wrapped to one turn; step() adds each frame's change.
  std::vector<float> angles;
  // Speed a press adds to a body right at the pointer; it fades to nothing at three pointer radii.
  float push = 0;
  std::uint32_t frame = 0, total = 240;
  // False when strength is 0: step() and set_pointer() then move nothing and is_at_rest() is true.
  bool moving = false;
  std::vector<Piece> pieces;
  Point origin{0, 0};
};

// With k = 1 an area of 10000 gives 50 pieces, and with k = 4 it gives 200, the cap. Tiny areas
// still give 1. The finite check comes before the cast, since converting NaN to an integer is
// undefined.
std::uint32_t density_piece_count(float area, float k) {
  const float q = std::round(area * k / 200.0f);
  return std::isfinite(q) ? static_cast<std::uint32_t>(std::clamp(q, 1.0f, 200.0f)) : 1;
}

// Side of the square with the same total area, so an area of 25 gives 5.
float shape_size(const Rings& shape) {
  float total = -0.0f;
  for (float a : ring_areas(shape)) total += a;
  return std::sqrt(total);
}

std::vector<float> shape_sizes(const std::vector<Rings>& shapes) {
  std::vector<float> out(shapes.size());
  for (std::size_t k = 0; k < shapes.size(); ++k) out[k] = shape_size(shapes[k]);
  return out;
}

std::vector<float> fragment_sizes(const std::vector<Fragment>& fragments) {
  std::vector<float> out(fragments.size());
  for (std::size_t k = 0; k < fragments.size(); ++k) out[k] = shape_size(fragments[k].pieces);
  return out;
}

// An error means the triangulation was refused or stopped; an empty optional means the shape left
// nothing to collide with. The collider is attached to no body.
std::expected<std::optional<engine::ColliderHandle>, cdt::Refusal> insert_shape_collider(const Rings& shape,
                                                                                        engine::World& world,
                                                                                        const cdt::Limits& limits) {
  auto polys = region::region_polygons(region::rings_with_three_or_more_points(shape), limits);
  if (!polys) return std::unexpected(polys.error());
  auto collider = region::compound_of(region::convex_pieces(*polys));
  if (!collider) return std::optional<engine::ColliderHandle>{};
  return world.add_collider(*collider, {0.6f, 0.0f}, std::nullopt);
}

// Empty slots are kept, so slot i stays shape i. On an error the colliders already added remain in
// the world, so the caller should discard that world.
std::expected<std::vector<std::optional<engine::ColliderHandle>>, cdt::Refusal> shape_colliders(
    const std::vector<Rings>& shapes, engine::World& world, const cdt::Limits& limits) {
  std::vector<std::optional<engine::ColliderHandle>> out;
  out.reserve(shapes.size());
  for (const auto& shape : shapes) {
    if (limits.stop && limits.stop->load(std::memory_order_relaxed)) return std::unexpected(cdt::Refusal::Stopped);
    auto inserted = insert_shape_collider(shape, world, limits);
    if (!inserted) return std::unexpected(inserted.error());
    out.push_back(*inserted);
  }
  return out;
}

std::expected<ShatterRun, std::string> start(const ShatterRequest& req, const std::atomic<bool>* stop) {
  const auto& set = req.settings;
  const rigid::SetupLimits limits;
  auto stopped = [&] { return stop && stop->load(std::memory_order_relaxed); };
  // 1. Settings.
  std::uint32_t total = set.frames ? std::clamp<std::uint32_t>(*set.frames, 10, 1800) : 240;
  // Non-finite strength counts as 0, which still yields a run, but one that stays still.
  float w = std::isfinite(set.strength) ? std::clamp(set.strength, 0.0f, 1.0f) : 0.0f;
  float crack = std::isfinite(set.crack) && set.crack > 0 ? set.crack : 0.0f;
  // Density 0, 0.5 and 1 give factors of 0.25, 1 and 4. When k is set, it replaces the fixed piece
  // count with one based on each source's area.
  std::optional<float> k;
  if (set.density && std::isfinite(*set.density))
    k = std::exp2((2 * std::clamp(*set.density, 0.0f, 1.0f) - 1) * 2);
  std::optional<Point> impact;
  if (req.impact && std::isfinite((*req.impact)[0]) && std::isfinite((*req.impact)[1])) impact = req.impact;
  // Range and size before any work.
  std::uint64_t points = 0;
  // Source and obstacle points share one budget, checked before any triangulation starts.
  for (const auto& s : req.sources) {
    if (!in_range(s.loops)) return std::unexpected(rigid::kOutOfRange);
    for (const auto& r : s.loops) points += r.size();
  }
  for (const auto& ob : req.obstacles) {
    if (!in_range(ob)) return std::unexpected(rigid::kOutOfRange);
    for (const auto& r : ob) points += r.size();
  }
  if (points > limits.max_points) return std::unexpected(rigid::kTooComplex);
  if (req.board)
    for (float v : *req.board)
      if (v == v && !(std::fabs(v) <= rigid::kMaxCoordinate)) return std::unexpected(rigid::kOutOfRange);
  if (impact && !(std::fabs((*impact)[0]) <= rigid::kMaxCoordinate && std::fabs((*impact)[1]) <= rigid::kMaxCoordinate))
    return std::unexpected(rigid::kOutOfRange);
  // 2.
  Box B = sources_bounds(req.sources);
  if (!std::isfinite(B.min_x)) return std::unexpected(kSelectShapes);
  // 3. Fragments.
  struct Remembered {
    Fragment fragment;
    // Index into req.sources; a source may give no fragment or several, so position in the list
    // can't identify it.
    std::size_t source;
  };
  std::vector<Remembered> all;
  cdt::Limits cl{limits.max_vertices, stop};
  for (std::size_t i = 0; i < req.sources.size(); ++i) {
    if (stopped()) return std::unexpected(rigid::kSetupStopped);
    Rings rings = region::rings_with_three_or_more_points(req.sources[i].loops);
    auto P = region::region_polygons(rings, cl);
    if (!P) return std::unexpected(P.error() == cdt::Refusal::Stopped ? rigid::kSetupStopped : rigid::kTooComplex);
    auto centroid = region::region_centroid(rings);
    // A source without a centroid gives no fragments, even when an impact point is set.
    if (!centroid) continue;
    Point focus = impact ? *impact : *centroid;
    std::uint32_t count = set.pieces;
    if (k) count = density_piece_count(region::region_area(rings), *k);
    // Gives each source its own seed: with seed 5, source 2 gets 2 * 7919 + 5 = 15843. The
    // arithmetic is unsigned, so overflow wraps.
    std::uint32_t seed_i = static_cast<std::uint32_t>(i) * 7919u + set.seed;
    for (auto& f : fragments_of_polygons(*P, rings, focus, count, crack, seed_i)) all.push_back({std::move(f), i});
  }
  if (all.empty()) return std::unexpected(kSelectShapes);
  // 5. Typical size.
  std::vector<Fragment> fragments;
  fragments.reserve(all.size());
  for (const auto& r : all) fragments.push_back(r.fragment);
  std::vector<float> sizes = fragment_sizes(fragments);
  // Sorts by bit pattern, because plain < is no valid ordering once a NaN is present. Negative
  // floats have their bits flipped and the others get the top bit set, so unsigned comparison
  // follows numeric order and positive NaNs land last.
  std::sort(sizes.begin(), sizes.end(), [](float a, float b) {
    auto key = [](float f) {
      std::int32_t i;
      std::memcpy(&i, &f, 4);
      return i < 0 ? ~i : i | std::numeric_limits<std::int32_t>::min();
    };
    return static_cast<std::uint32_t>(key(a)) < static_cast<std::uint32_t>(key(b));
  });
  // The upper median: of four sizes, the third. S becomes the world's length unit and also scales
  // gravity and the allowed reach.
  float S = nan_max(sizes[sizes.size() / 2], 0.5f);
  // Written as a negation so that NaN is replaced too.
  if (!(S >= 0.5f)) S = 0.5f;
  // 7, 8.
  float bw = B.max_x - B.min_x, bh = B.max_y - B.min_y;
  // Basis of the launch and pointer speeds: the longer board side or, without a board, four times
  // the larger side of the sources' box, so 300 by 200 gives 1200.
  float v = req.board ? ((*req.board)[0] != (*req.board)[0] || (*req.board)[1] != (*req.board)[1]
                             ? (*req.board)[0]
                             : std::max((*req.board)[0], (*req.board)[1]))
                      : 4 * nan_max(bw, bh);
  float H = (req.board && (*req.board)[1] > bh) ? (*req.board)[1] : bh;
  // The larger of two pulls, one from fragment size and one from scene height. S = 20 and H = 600
  // give 196.2 and 1500, so 1500 is used.
  float g = nan_max(9.81f * S, 2.5f * nan_max(H, S));
  // The engine keeps f32 within a bounded reach of its origin, in its length unit.
  Point origin{0.5f * B.min_x + 0.5f * B.max_x, 0.5f * B.min_y + 0.5f * B.max_y};
  const float max_reach = rigid::kMaxReach * S;
  for (const auto& s : req.sources)
    if (!(reach(s.loops, origin) <= max_reach)) return std::unexpected(rigid::kOutOfRange);
  for (const auto& ob : req.obstacles)
    if (!(reach(ob, origin) <= max_reach)) return std::unexpected(rigid::kOutOfRange);
  if (req.board) {
    // These corners enclose the floor and side walls added in step 13; change both places
    // together.
    float W = (*req.board)[0], Hb = (*req.board)[1], m = nan_max(W, Hb);
    Rings walls{{{-m, -5 * m}, {W + m, Hb + m}}};
    if (!(reach(walls, origin) <= max_reach)) return std::unexpected(rigid::kOutOfRange);
  }
  if (!std::isfinite(v) || !(std::fabs(v) <= rigid::kMaxCoordinate)) v = 4 * nan_max(bw, bh);

  auto st = std::make_unique<ShatterRun::State>(S, Point{0, set.gravity ? g : 0.0f}, origin);
  auto& world = st->world;
  auto& ws = world.settings();
  engine::use_rigid_steps(ws);
  // 9, 10.
  float U = 0.9f * v * w, L = 0.35f * U;
  // Without gravity, stronger damping slows the drifting pieces.
  float damping = set.gravity ? 0.05f : 2.0f;
  shapes::SplitMix rng{static_cast<std::uint64_t>(set.seed) ^ 0x73686174000D2C82ull};
  // 11. Bodies.
  std::vector<std::optional<Point>> anchors(req.sources.size());
  std::vector<float> halves(req.sources.size(), 0.0005f);
  for (std::size_t i = 0; i < req.sources.size(); ++i) {
    Rings rings = region::rings_with_three_or_more_points(req.sources[i].loops);
    // Pieces fly away from this point: the impact if given, otherwise the source's own centroid.
    anchors[i] = impact ? impact : region::region_centroid(rings);
    Box rb = rings_bounds(rings);
    // The 0.001 floor keeps the later division by half away from zero.
    halves[i] = 0.5f * nan_max(nan_max(rb.max_x - rb.min_x, rb.max_y - rb.min_y), 0.001f);
  }
  // The random draws happen in fragment order, and some are conditional. Adding, removing or
  // moving a draw changes the launch of the pieces after it for the same seed.
  for (auto& r : all) {
    if (stopped()) return std::unexpected(rigid::kSetupStopped);
    std::vector<region::RegionPolygon> polys(r.fragment.pieces.begin(), r.fragment.pieces.end());
    auto shape = region::compound_of(region::convex_pieces(polys));
    if (!shape) continue;
    engine::BodyDef def;
    def.type = engine::BodyType::Dynamic;
    def.mass = shapes::polygons_mass(polys);
    def.linear_damping = damping;
    def.angular_damping = damping;
    def.bullet = true;
    if (!(def.mass->mass > 0) || !world.mass_fits(*def.mass)) continue;
    auto body = world.add_body(def);
    auto collider = world.add_collider(*shape, {0.6f, 0.15f}, body);
    if (!collider) {
      // The body exists before its collider is tried, so a refused collider must take the body
      // with it; the lists below never see it.
      world.remove_body(body);
      continue;
    }
    Point c = world.center_of_mass(body);
    const auto& anchor = anchors[r.source];
    float half = halves[r.source];
    Point delta = anchor ? Point{c[0] - (*anchor)[0], c[1] - (*anchor)[1]} : Point{0, 0};
    float dist = std::hypot(delta[0], delta[1]);
    Point dir;
    // Too close to the anchor the offset gives no dependable direction, so a random one is drawn.
    if (dist > 0.001f * half) {
      dir = {delta[0] / dist, delta[1] / dist};
    } else {
      float a = rng.uniform() * kTwoPi;
      dir = {std::cos(a), std::sin(a)};
    }
    // Full speed at the anchor, about 0.57 of it at distance half, and toward 0.35 far away.
    float falloff = 0.65f / (dist / (0.5f * half) + 1) + 0.35f;
    float jitter = 0.8f + rng.uniform() * 0.40000004f;
    // Between 0.6 and 1 times L. It is subtracted from y below because y grows downward, the way
    // gravity pulls.
    float lift = set.gravity ? (0.6f + rng.uniform() * 0.39999998f) * L : 0.0f;
    if (w > 0) {
      float s = falloff * U * jitter;
      Point lv{dir[0] * s, dir[1] * s - lift};
      if (std::isfinite(lv[0]) && std::isfinite(lv[1])) world.set_linear_velocity(body, lv, true);
      // Spin either way, up to 2 pi * (1.5 w + 0.5), about 12.57 at full strength.
      float av = (2 * rng.uniform() - 1) * kTwoPi * (1.5f * w + 0.5f);
      world.set_angular_velocity(body, av, true);
    }
    // The three lists grow together, only after each check has passed, which keeps their indices
    // aligned.
    st->bodies.push_back(body);
    st->starts.push_back(c);
    st->pieces.push_back({req.sources[r.source].owner, r.fragment.cell, c});
  }
  if (st->bodies.empty()) return std::unexpected(kSelectShapes);
  // 12. Obstacles.
  auto slots = obstacle_colliders(req.obstacles, world, cl);
  if (!slots) return std::unexpected(slots.error() == cdt::Refusal::Stopped ? rigid::kSetupStopped : rigid::kTooComplex);
  st->obstacles = moving::MovingObstacles::make(req.obstacles, std::move(*slots));
  // 13. Walls.
  if (req.board) {
    // An 800 by 600 board has m = 800: the floor fills y 600 to 1400 and the sides reach from y
    // -4000 to 1400. There is no ceiling, so lifted pieces can leave through the top and fall back
    // between the sides.
    float W = (*req.board)[0], Hb = (*req.board)[1], m = nan_max(W, Hb);
    world.add_box({W / 2, Hb + m / 2}, {W / 2 + m, m / 2}, {0.6f, 0.0f});
    world.add_box({-m / 2, Hb / 2 - 2 * m}, {m / 2, Hb / 2 + 3 * m}, {0.6f, 0.0f});
    world.add_box({W + m / 2, Hb / 2 - 2 * m}, {m / 2, Hb / 2 + 3 * m}, {0.6f, 0.0f});
  }
  st->angles.assign(st->bodies.size(), 0.0f);
  st->push = 0.8f * v;
  st->total = total;
  st->moving = w > 0;
  st->origin = origin;
  return ShatterRun(std::move(st));
}

ShatterRun::ShatterRun(std::unique_ptr<State> s) : s_(std::move(s)) {}
ShatterRun::ShatterRun(ShatterRun&&) noexcept = default;
ShatterRun& ShatterRun::operator=(ShatterRun&&) noexcept = default;
// The destructor and moves are defaulted here, where State is complete, as unique_ptr needs the
// full type to delete it.
ShatterRun::~ShatterRun() = default;

std::uint32_t ShatterRun::frame() const { return s_->frame; }
std::uint32_t ShatterRun::total_frames() const { return s_->total; }
const std::vector<Piece>& ShatterRun::pieces() const { return s_->pieces; }

bool ShatterRun::step() {
  auto& s = *s_;
  if (!s.moving) return false;
  // Frame 0 is the starting state, so a total of 240 allows 239 steps, after which this returns
  // false.
  if (s.frame + 1 >= s.total) return false;
  s.frame += 1;
  std::uint64_t n = s.obstacles.prepare_frame(s.world, 2);
  for (std::uint64_t k = 0; k < n; ++k) {
    // Obstacles take their share of the frame's motion before each world step, so bodies meet them
    // along the way; finish_frame() must follow the last substep.
    s.obstacles.apply_substep(s.world, k, n);
    s.world.step();
  }
  s.obstacles.finish_frame(s.world);
  for (std::size_t i = 0; i < s.bodies.size(); ++i) {
    float a = s.world.placement(s.bodies[i]).angle;
    a = std::atan2(std::sin(a), std::cos(a));
    // Takes the shortest turn from the accumulated angle. From 3.1 to a reading of -3.1 the
    // difference is -6.2, which becomes about 0.083, and the total goes on to 3.183. This holds
    // while a body turns less than half a turn per frame; NaN changes are dropped.
    float d = std::fmod(a - s.angles.at(i), kTwoPi);
    if (d < 0) d += kTwoPi;
    if (d > kPi) d -= kTwoPi;
    if (d == d) s.angles[i] += d;
  }
  return true;
}

void ShatterRun::set_pointer(const Pointer& p) {
  auto& s = *s_;
  bool was_down = s.pointer.down;
  // Stored before the early return, so releases are noticed and a held pointer pushes only once.
  s.pointer = p;
  if (!p.down || was_down || !s.moving || !(p.r > 0)) return;
  for (auto b : s.bodies) {
    Point c = s.world.center_of_mass(b);
    float dx = c[0] - p.x, dy = c[1] - p.y, dist = std::hypot(dx, dy);
    if (!(dist < 3 * p.r)) continue;
    Point u = dist > 1e-6f ? Point{dx / dist, dy / dist} : Point{0, -1};
    // Linear fade: with r = 40 and dist = 60 the factor is 1 - 60 / 120, half the push. A body
    // exactly under the pointer is sent straight up.
    float f = (1 - dist / (3 * p.r)) * s.push;
    Point lv = s.world.linear_velocity(b);
    Point nv{lv[0] + f * u[0], lv[1] + f * u[1]};
    if (std::isfinite(nv[0]) && std::isfinite(nv[1])) s.world.set_linear_velocity(b, nv, true);
  }
}

bool ShatterRun::is_at_rest() const {
  if (!s_->moving) return true;
  for (auto b : s_->bodies)
    if (!s_->world.sleeping(b)) return false;
  return true;
}

bool ShatterRun::set_obstacle_target(std::size_t index, const moving::Pose& pose) {
  auto& s = *s_;
  // Obstacles without a known centre and radius skip the reach check and go straight to
  // move_obstacle().
  if (index < s.obstacles.centres.size() && index < s.obstacles.radii.size()) {
    const Point& c = s.obstacles.centres[index];
    float grown = s.obstacles.radii[index] * std::max(std::fabs(moving::bounded_scale(pose.sx)),
                                                      std::fabs(moving::bounded_scale(pose.sy)));
    float limit = rigid::kMaxReach * s.world.length_unit();
    float dx = std::fabs(c[0] + pose.x - s.origin[0]) + grown, dy = std::fabs(c[1] + pose.y - s.origin[1]) + grown;
    // The scaled radius is added to the offset on each axis: centre 100, shift 50, radius 10 and
    // scale 2 from origin 0 give 170. The negated test also refuses NaN, and a refused pose leaves
    // the obstacle's target unchanged.
    if (!(dx <= limit && dy <= limit && std::fabs(pose.angle) <= rigid::kMaxPoseAngle)) return false;
  }
  return moving::move_obstacle(s.world, s.obstacles, index, pose);
}

std::optional<std::vector<moving::Pose>> ShatterRun::flagged_poses() const {
  return moving::copy_poses_if_any_flagged(s_->obstacles);
}

std::vector<std::vector<float>> body_positions(const engine::World& world, const std::vector<engine::BodyHandle>& bodies,
                                               const std::vector<float>& angles) {
  std::vector<std::vector<float>> out;
  // Stops at the shorter list, so each row has both a body and an angle.
  std::size_t n = std::min(bodies.size(), angles.size());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    Point c = world.center_of_mass(bodies[i]);
    out.push_back({c[0], c[1], angles[i]});
  }
  return out;
}

std::vector<std::vector<float>> ShatterRun::frame_bodies() const { return body_positions(s_->world, s_->bodies, s_->angles); }

}  // namespace ostrel_physics::shatter
