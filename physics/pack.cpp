/*
 * Fills a container with copies of stamps and lets them settle as bodies of a rigid-body world.
 * start() checks the request, turns its rings into convex pieces, sizes walls and gravity from the
 * container box and the stamps' mean radius, and draws the whole drop queue up front. step() takes
 * entries from the back of that queue through try_drop(), which looks for a free place, and then
 * runs the world's substeps. Queue and places draw from one random stream, so the order of draws
 * decides the layout for a seed. Obstacles belong to the wall collider until move_obstacle()
 * splits them out, after which try_drop() tests them one by one.
 */
#include "physics/pack.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "physics/engine.hpp"
#include "physics/moving_obstacles.hpp"
#include "physics/region.hpp"
#include "physics/rigid.hpp"
#include "physics/rings.hpp"
#include "physics/shape_tests.hpp"

namespace ostrel_physics::pack {

using engine::BodyHandle;
using engine::ColliderHandle;
using engine::Placement;
using region::ConvexPiece;

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kPi = 3.14159265f;

// `shape` is in the body's own frame at its final scale, so try_drop() can place it at whatever
// pose the world reports. `angle` is a running total kept by step(), which can grow past a full
// turn, and `radius` is the stamp's radius times `size`.
struct PackBody {
  region::CompoundShape shape;
  BodyHandle body;
  std::uint64_t stamp = 0;
  float size = 1.0f;
  float radius = 0.0f;
  float angle = 0.0f;
};

// Through the region's convex pieces rather than the raw points: two vertices that meet in f32 (or
// after the scale) would make a zero-length edge, and the raw polygon would drop the whole piece.
std::vector<ConvexPiece> scaled_convex_pieces(const region::StampShape& s, float k) {
  // A copy is scaled because the stamp's own polygons are used again for later copies at other
  // sizes.
  std::vector<region::RegionPolygon> polys = s.polygons;
  for (auto& poly : polys)
    for (auto& p : poly) p = {p[0] * k, p[1] * k};
  return region::convex_pieces(polys);
}

// A NaN passes, since v == v is false for it; the test refuses numbers beyond kMaxCoordinate,
// infinities included.
bool coordinates_in_range(const Rings& rings) {
  for (const auto& r : rings)
    for (const auto& p : r)
      for (float v : p)
        if (v == v && !(std::fabs(v) <= rigid::kMaxCoordinate)) return false;
  return true;
}

}  // namespace

// A missing value gives 240, while 5 becomes 10 and 5000 becomes 1800.
std::uint32_t frame_limit(std::optional<std::uint32_t> frames) {
  return frames ? std::clamp<std::uint32_t>(*frames, 10, 1800) : 240;
}

// A given count skips the estimate, but both ways end in the clamp to 1..1500. The estimate lets
// the copies cover 60% of the wanted fill: area 10000, fill 0.8, mean area 100 and no jitter give
// 10000 * 0.8 * 0.6 / 100 = 48 copies.
std::uint32_t copy_count(std::optional<std::uint32_t> count, float area, float fill, float jitter, float mean_area) {
  std::uint32_t n;
  if (count) {
    n = *count;
  } else {
    // std::clamp hands a NaN through, so it is replaced by 0 first; a NaN fill therefore ends as
    // one copy.
    float f = fill != fill ? 0.0f : std::clamp(fill, 0.0f, 1.0f);
    float j = jitter != jitter ? 0.0f : std::clamp(jitter, 0.0f, 1.0f);
    // 1 + j * j / 12 is the mean square of a size factor spread evenly over 1 - j/2 to 1 + j/2.
    // With j = 1 the 48 copies above become 44.
    float v = std::round(area * f * 0.6f / ((1 + j * j / 12) * mean_area));
    // Converting a float outside the integer's range is undefined, so both ends are caught first.
    // !(v > 0) also catches NaN, and an infinite v from a zero mean area takes the upper branch.
    n = !(v > 0) ? 0u : v >= 4294967295.0f ? 4294967295u : static_cast<std::uint32_t>(v);
  }
  return std::clamp<std::uint32_t>(n, 1, 1500);
}

// Stamps without a region are left out, so DropEntry::stamp and stamp_indices() count the kept
// stamps and not the request's. A stop returns a partial list, which is why start() tests the flag
// again right after the call.
std::vector<region::StampShape> container_regions(const std::vector<PackStamp>& stamps, const std::atomic<bool>* stop) {
  std::vector<region::StampShape> out;
  for (const auto& s : stamps) {
    if (stop && stop->load(std::memory_order_relaxed)) break;
    if (auto shape = region::shape_region(s.outline, s.size)) out.push_back(std::move(*shape));
  }
  return out;
}

std::vector<ConvexPiece> container_pieces(std::vector<region::RegionPolygon> polygons) {
  // Through the region's cleaned convex pieces, as the stamps' pieces are (see scaled_convex_pieces).
  return region::convex_pieces(polygons);
}

// The refusal is passed on as it is, because start() gives a stopped run and a too complex one
// different messages.
std::expected<std::vector<ConvexPiece>, cdt::Refusal> container_polygons(const Rings& rings, const cdt::Limits& limits) {
  auto polys = region::region_polygons(rings, limits);
  if (!polys) return std::unexpected(polys.error());
  return container_pieces(std::move(*polys));
}

std::vector<ConvexPiece> joined_pieces(const std::vector<ConvexPiece>& first,
                                       const std::vector<std::vector<ConvexPiece>>& lists) {
  std::vector<ConvexPiece> out = first;
  for (const auto& l : lists) out.insert(out.end(), l.begin(), l.end());
  return out;
}

// Spreads the queue over about 45 frames if places are found: 45 copies give 1 per frame, 100 give
// 3 and 1500 give 34.
std::uint64_t drops_per_frame(std::uint32_t count) {
  return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::ceil(static_cast<float>(count) / 45.0f)));
}

// Held through a pointer, so moving a PackRun leaves the world and its bodies where they are in
// memory.
struct PackRun::State {
  State(float unit, Point g, Point origin) : world(unit, g, origin) {}
  engine::World world;
  moving::MovingObstacles moving;
  Pointer pointer;
  Box container_box;
  std::vector<region::StampShape> stamps;
  std::vector<PackBody> bodies;
  std::vector<DropEntry> queue;
  Rings container_rings;
  // Kept apart from the obstacles' pieces so that the split can rebuild the wall collider without
  // them.
  std::vector<ConvexPiece> wall_pieces;
  std::vector<std::vector<ConvexPiece>> obstacle_pieces;
  std::vector<std::optional<shapes::PlacedPieces>> obstacle_shapes;  // empty until split
  bool split = false;
  // These stay in their starting pose; for a moved obstacle try_drop() carries the tested point
  // back instead of moving the rings.
  std::vector<Rings> obstacle_rings;
  // Has to match the shape of `walls_collider`: walls and obstacles before the split, the walls
  // alone after it.
  shapes::PlacedPieces walls_placed;
  ColliderHandle walls_collider;
  std::uint64_t drops = 1;
  shapes::SplitMix rng;
  // Frames in a row in which the queue was waiting and no copy was made.
  std::uint32_t idle_frames = 0;
  float kick_speed = 0;
  std::uint32_t frame = 0;
  std::uint32_t frame_total = 240;
  std::uint32_t count = 1;
  bool gravity = true;

  // The speed limit scales with the world's length unit, the stamps' mean radius: at a radius of
  // 50 a body counts as slow below a speed of 1. The turning limit does not scale.
  bool slow(BodyHandle b) const {
    if (world.sleeping(b)) return true;
    Point v = world.linear_velocity(b);
    float speed = std::hypot(v[0], v[1]);
    return speed < 0.02f * world.length_unit() && std::fabs(world.angular_velocity(b)) < 0.02f;
  }
  // True when there are no bodies yet, so callers also look at the queue.
  bool all_slow() const {
    for (const auto& b : bodies)
      if (!slow(b.body)) return false;
    return true;
  }
  bool try_drop();
};

// `position` starts at 1 and `n` must not be 0. The two draws are made in this order, size before
// angle; swapping them would change the layout of every seed. With j = 0.4 the size factor stays
// within 0.8 to 1.2.
DropEntry draw_item(std::uint64_t position, std::uint64_t n, float j, shapes::SplitMix& state) {
  const float u1 = state.uniform(), u2 = state.uniform();
  return {(position - 1) % n, std::max(1 + j * (u1 - 0.5f), 0.05f), u2 * 0.7f - 0.35f};
}

// Positions walk from the end of the range down to its start.
std::vector<DropEntry> stamp_picks(std::uint64_t a, std::uint64_t b, std::uint64_t n, float j, shapes::SplitMix& state) {
  std::vector<DropEntry> out;
  // Without this, b - a would wrap to a huge unsigned number in the reserve below.
  if (a >= b) return out;
  out.reserve(b - a);
  // try_drop() takes from the back, so the entry drawn last is dropped first. For a = 0, b = 5, n
  // = 3 the list holds stamps 1, 0, 2, 1, 0 and they drop as 0, 1, 2, 0, 1.
  for (std::uint64_t p = b; p > a; --p) out.push_back(draw_item(p, n, j, state));
  return out;
}

// Failures come back as the message to show. The cheap range and size checks run before any
// triangulation, and `stop` is polled between the costly stages as well as handed down to them.
std::expected<PackRun, std::string> start(const PackRequest& req, const std::atomic<bool>* stop) {
  const auto& set = req.settings;
  const rigid::SetupLimits limits;
  auto stopped = [&] { return stop && stop->load(std::memory_order_relaxed); };
  // Size and range before any work.
  std::uint64_t points = 0;
  auto count_points = [&](const Rings& rings) {
    for (const auto& r : rings) points += r.size();
    return coordinates_in_range(rings);
  };
  for (const auto& s : req.stamps) {
    if (!count_points(s.outline)) return std::unexpected(rigid::kOutOfRange);
    for (float v : s.size)
      if (v == v && !(std::fabs(v) <= rigid::kMaxCoordinate)) return std::unexpected(rigid::kOutOfRange);
  }
  if (req.container && !count_points(*req.container)) return std::unexpected(rigid::kOutOfRange);
  // Obstacles without a ring of three or more points are dropped; indexes count the kept ones.
  std::vector<Rings> obstacles;
  for (const auto& ob : req.obstacles) {
    if (!count_points(ob)) return std::unexpected(rigid::kOutOfRange);
    if (std::any_of(ob.begin(), ob.end(), [](const Ring& r) { return r.size() > 2; })) obstacles.push_back(ob);
  }
  if (req.board)
    for (float v : *req.board)
      if (v == v && !(std::fabs(v) <= rigid::kMaxCoordinate)) return std::unexpected(rigid::kOutOfRange);
  if (points > limits.max_points) return std::unexpected(rigid::kTooComplex);

  // 1. Stamps.
  std::vector<region::StampShape> stamps = container_regions(req.stamps, stop);
  if (stopped()) return std::unexpected(rigid::kSetupStopped);
  if (stamps.empty()) return std::unexpected(kSelectStamps);

  // 2. Container rings.
  Rings container = req.container ? region::rings_with_three_or_more_points(*req.container) : Rings{};
  if (container.empty()) {
    if (req.board && (*req.board)[0] > 0 && (*req.board)[1] > 0) {
      float w = (*req.board)[0], h = (*req.board)[1];
      container.push_back({{0, 0}, {w, 0}, {w, h}, {0, h}});
    } else {
      return std::unexpected(kSelectContainer);
    }
  }
  // 3, 4. Box and area.
  Box box = rings_bounds(container);
  region::WindingIndex container_winding(container);
  std::vector<char> outline(container.size(), 0);
  // Negative zero is the exact neutral element of float addition, so the first ring's area enters
  // the sum unchanged.
  float area = -0.0f;
  for (std::size_t i = 0; i < container.size(); ++i) {
    // Rings that enclose fill add their area and holes take theirs away: a 100 by 100 outline with
    // a 20 by 20 hole gives 9600.
    outline[i] = region::ring_encloses_fill(container_winding, container[i]) ? 1 : 0;
    float a = std::fabs(signed_area(container[i]));
    area += outline[i] ? a : -a;
  }
  if (!(area > 0) || !std::isfinite(box.min_x)) return std::unexpected(kClosedContainer);

  // 5 - 7.
  float j = set.size_jitter != set.size_jitter ? 0.0f : std::clamp(set.size_jitter, 0.0f, 1.0f);
  float sum_r = 0, sum_a = 0;
  for (const auto& s : stamps) {
    sum_r += s.radius;
    sum_a += s.area;
  }
  float r_mean = sum_r / static_cast<float>(stamps.size());
  float a_mean = sum_a / static_cast<float>(stamps.size());
  std::uint32_t count = copy_count(set.count, area, set.fill, set.size_jitter, a_mean);
  std::uint32_t frame_total = frame_limit(set.frames);

  // 8. Walls: the band between a grown box and the container, plus the insides of its holes.
  float W = box.max_x - box.min_x, H = box.max_y - box.min_y;
  // The wall band is this thick on each side. For a box of 800 by 600 and a mean radius of 20, M =
  // 80 + 400 = 480 and the reach below is 400 + 480 = 880.
  float M = 4 * r_mean + 0.5f * nan_max(W, H);
  if (!std::isfinite(M)) return std::unexpected(rigid::kOutOfRange);
  // Halving before adding keeps the sum of two large coordinates from overflowing. move_obstacle()
  // repeats this formula for its own reach test, so the two must stay the same.
  Point origin{0.5f * box.min_x + 0.5f * box.max_x, 0.5f * box.min_y + 0.5f * box.max_y};
  // The engine keeps f32 within a bounded reach of its origin, measured in its length unit.
  float reach = 0.5f * nan_max(W, H) + M;
  if (!(reach <= rigid::kMaxReach * r_mean)) return std::unexpected(rigid::kOutOfRange);
  for (const auto& ob : obstacles) {
    Box b = rings_bounds(ob);
    if (!std::isfinite(b.min_x)) continue;
    for (float d : {b.min_x - origin[0], b.max_x - origin[0], b.min_y - origin[1], b.max_y - origin[1]})
      if (!(std::fabs(d) <= rigid::kMaxReach * r_mean)) return std::unexpected(rigid::kOutOfRange);
  }
  Rings wall_rings{{{box.min_x - M, box.min_y - M},
                    {box.max_x + M, box.min_y - M},
                    {box.max_x + M, box.max_y + M},
                    {box.min_x - M, box.max_y + M}}};
  for (std::size_t i = 0; i < container.size(); ++i) {
    // A copy is turned, because `container` goes into the state as given and try_drop() tests
    // points against it.
    Ring r = container[i];
    float sa = signed_area(r);
    // Outlines are wound against the outer box and holes along with it. The winding is then
    // non-zero in the band, zero in the container and non-zero again inside a hole, which makes
    // the hole solid.
    bool reverse = outline[i] ? sa > 0 : !(sa > 0);
    if (r.size() >= 2 && reverse) std::reverse(r.begin(), r.end());
    wall_rings.push_back(std::move(r));
  }
  cdt::Limits cl{limits.max_vertices, stop};
  auto wall_pieces = container_polygons(wall_rings, cl);
  if (!wall_pieces)
    return std::unexpected(wall_pieces.error() == cdt::Refusal::Stopped ? rigid::kSetupStopped : rigid::kTooComplex);

  // 10. World, gravity down the page.
  float g = nan_max(9.81f * r_mean, 2.5f * H);
  auto st = std::make_unique<PackRun::State>(r_mean, Point{0, set.gravity ? g : 0.0f}, origin);
  st->wall_pieces = std::move(*wall_pieces);
  // 9. Obstacles.
  for (const auto& ob : obstacles) {
    if (stopped()) return std::unexpected(rigid::kSetupStopped);
    auto pieces = container_polygons(ob, cl);
    if (!pieces)
      return std::unexpected(pieces.error() == cdt::Refusal::Stopped ? rigid::kSetupStopped : rigid::kTooComplex);
    st->obstacle_pieces.push_back(std::move(*pieces));
  }
  auto& ws = st->world.settings();
  ws.dt = 1.0f / 120.0f;
  ws.min_ccd_dt = 1.0f / 6000.0f;
  ws.contact = {120.0f, 5.0f};
  ws.fixed_contact = {120.0f, 5.0f};
  ws.velocity_iterations = 12;
  ws.position_iterations = 4;
  ws.warm_start = 1.0f;
  ws.allowed_linear_error = 0.002f;
  ws.max_corrective_velocity = 3.0f;
  ws.prediction_distance = 0.02f;
  // 11. The fixed collider: walls and obstacles together until an obstacle is first moved.
  std::vector<ConvexPiece> fixed = joined_pieces(st->wall_pieces, st->obstacle_pieces);
  auto walls_shape = region::compound_of(fixed);
  if (!walls_shape) return std::unexpected(kClosedContainer);
  auto walls = st->world.add_collider(*walls_shape, {0.5f, 0.0f}, std::nullopt);
  if (!walls) return std::unexpected(kClosedContainer);
  st->walls_collider = *walls;
  // The same pieces as the collider, so that the overlap test in try_drop() agrees with what the
  // world collides with.
  st->walls_placed = shapes::place(fixed, {});
  // 12, 13. Random numbers and the queue.
  st->rng.state = static_cast<std::uint64_t>(set.seed) ^ 0x7061636B00005EEDull;
  std::size_t n = stamps.size();
  st->queue = stamp_picks(0, count, n, j, st->rng);
  st->drops = drops_per_frame(count);
  // One empty handle per obstacle; move_obstacle() fills them by index when it splits the walls.
  st->moving = moving::MovingObstacles::make(obstacles, std::vector<std::optional<ColliderHandle>>(obstacles.size()));
  st->obstacle_rings = obstacles;
  st->bodies.reserve(count);
  st->kick_speed = 1.5f * H;
  st->frame_total = frame_total;
  st->count = count;
  st->gravity = set.gravity;
  st->container_box = box;
  st->container_rings = std::move(container);
  st->stamps = std::move(stamps);
  return PackRun(std::move(st));
}

PackRun::PackRun(std::unique_ptr<State> s) : s_(std::move(s)) {}
// Defaulted here, where State is a complete type, as the unique_ptr needs for deletion. A
// moved-from PackRun holds null and can be destroyed or assigned to, nothing else.
PackRun::PackRun(PackRun&&) noexcept = default;
PackRun& PackRun::operator=(PackRun&&) noexcept = default;
PackRun::~PackRun() = default;

std::uint32_t PackRun::frame() const { return s_->frame; }
std::uint32_t PackRun::total_frames() const { return s_->frame_total; }
std::uint32_t PackRun::count() const { return s_->count; }
std::uint64_t PackRun::drops_per_frame() const { return s_->drops; }
const std::vector<DropEntry>& PackRun::queue() const { return s_->queue; }

// Returns true when the entry was used up, with or without a new body, and false when no place was
// found and the entry stays for a later frame. step() compares the number of bodies to tell the
// first two apart.
bool PackRun::State::try_drop() {
  const DropEntry e = queue.back();
  if (e.stamp >= stamps.size()) throw engine::InvalidHandle("pack stamp index");
  const auto& S = stamps[e.stamp];
  auto pieces = scaled_convex_pieces(S, e.size);
  auto shape = region::compound_of(pieces);
  // An entry that scales down to nothing usable is removed, otherwise it would block the back of
  // the queue for good.
  if (pieces.empty() || !shape) {
    queue.pop_back();
    return true;  // not a drop; the caller goes on
  }
  // Places are tested with a copy 4% larger than the body that is made, which leaves a small gap
  // to its neighbours at the start.
  auto clear_pieces = scaled_convex_pieces(S, 1.04f * e.size);
  if (clear_pieces.empty()) return false;
  float rho = e.size * S.radius;
  const Box& b = container_box;
  float W = b.max_x - b.min_x, H = b.max_y - b.min_y;
  for (int attempt = 0; attempt < 30; ++attempt) {
    float u1 = rng.uniform(), u2 = rng.uniform();
    // With gravity the square favours small y, the top of the page, so copies have room to fall: a
    // draw of 0.5 lands a quarter of the way down. Without gravity the heights are spread evenly.
    float v = gravity ? u1 * u1 : u1;
    Point p{b.min_x + W * u2, b.min_y + H * v};
    if (region::winding_number(container_rings, p) == 0) continue;
    bool in_obstacle = false;
    for (std::size_t i = 0; i < obstacle_rings.size() && !in_obstacle; ++i) {
      Point q = p;
      // Undoes the obstacle's pose on the point: first the rigid placement, then the scale about
      // the obstacle's centre. With centre x 100 and sx 2, a point at 140 goes back to 100 + 40 /
      // 2 = 120.
      if (i < moving.moved.size() && moving.moved[i]) {
        auto P = moving::interpolated_pose(moving, i, 0);
        auto rp = moving::rigid_placement(P, moving.centres.at(i));
        q = rp.apply_inverse(p);
        if (P.sx != 1.0f || P.sy != 1.0f) {
          const Point& c = moving.centres.at(i);
          q = {c[0] + (q[0] - c[0]) / P.sx, c[1] + (q[1] - c[1]) / P.sy};
        }
      }
      in_obstacle = region::winding_number(obstacle_rings[i], q) != 0;
    }
    if (in_obstacle) continue;
    Placement at{e.angle, p[0], p[1]};
    auto candidate = shapes::place(clear_pieces, at);
    if (shapes::overlap(candidate, walls_placed)) continue;
    bool hit = false;
    // Before the split the obstacles are part of walls_placed and the test above has covered them.
    if (split) {
      for (std::size_t i = 0; i < obstacle_shapes.size() && !hit; ++i) {
        if (!obstacle_shapes[i]) continue;
        auto ch = moving.collider_handles.at(i);
        if (ch && moving.moved.at(i)) {
          Placement op = world.collider_placement(*ch);
          hit = shapes::overlap(candidate, shapes::place(obstacle_pieces[i], op));
        } else {
          hit = shapes::overlap(candidate, *obstacle_shapes[i]);
        }
      }
    }
    if (hit) continue;
    for (const auto& body : bodies) {
      Placement bp = world.placement(body.body);
      // A cheap circle test spares the piece by piece overlap. With both radii 10 the limit is 10
      // + 10.4 = 20.4, so a body 21 away is passed over.
      if (!(body.radius + 1.04f * rho > std::hypot(bp.x - p[0], bp.y - p[1]))) continue;
      if (shapes::overlap(candidate, shapes::place(*body.shape, bp))) {
        hit = true;
        break;
      }
    }
    if (hit) continue;
    // A free place: the copy is made here.
    std::vector<region::RegionPolygon> polys;
    // The mass comes from the true-size pieces, not from the enlarged ones used for the test.
    for (const auto& pc : pieces) polys.push_back(pc.points);
    engine::BodyDef def;
    def.type = engine::BodyType::Dynamic;
    def.mass = shapes::polygons_mass(polys);
    def.linear_damping = 2.0f;
    def.angular_damping = gravity ? 0.5f : 2.0f;
    def.bullet = true;
    if (!world.mass_fits(*def.mass)) {
      queue.pop_back();
      return true;
    }
    auto handle = world.add_body(def);
    auto collider = world.add_collider(*shape, {0.5f, 0.1f, true}, handle);
    // The body was added first to give the collider an owner, so it has to be taken out again here
    // or the world would keep a body that `bodies` does not know.
    if (!collider) {
      world.remove_body(handle);
      queue.pop_back();
      return true;
    }
    world.set_placement(handle, at);
    bodies.push_back({*shape, handle, e.stamp, e.size, rho, e.angle});
    queue.pop_back();
    return true;
  }
  return false;
}

// Returns false once the run is over or at rest. Frame 0 counts towards the total, so a limit of
// 240 allows 239 steps.
bool PackRun::step() {
  auto& s = *s_;
  if (s.frame + 1 >= s.frame_total) return false;
  if (s.queue.empty() && s.all_slow() && !s.moving.is_moving()) return false;
  s.frame += 1;
  std::uint64_t dropped = 0;
  while (dropped < s.drops && !s.queue.empty()) {
    std::size_t before = s.bodies.size();
    // When one entry finds no place the frame stops dropping; the same entry is tried again next
    // frame with new random places. Entries removed without a body do not count as drops.
    if (!s.try_drop()) break;
    if (s.bodies.size() > before) ++dropped;
  }
  if (dropped == 0 && !s.queue.empty()) {
    s.idle_frames += 1;
    // On the 20th idle frame in a row, or later once the pile is slow, the rest of the queue is
    // given up. A full container could not come to rest otherwise.
    if (s.idle_frames > 19 && s.all_slow()) s.queue.clear();
  } else {
    s.idle_frames = 0;
  }
  std::uint64_t n = s.moving.prepare_frame(s.world, 4);
  // The obstacles are set for the substep before the world advances, so the bodies meet them at
  // their new pose.
  for (std::uint64_t k = 0; k < n; ++k) {
    s.moving.apply_substep(s.world, k, n);
    s.world.step();
  }
  s.moving.finish_frame(s.world);
  for (auto& b : s.bodies) {
    float a = s.world.placement(b.body).angle;
    // Adds the shortest turn since the last frame, so the drawn angle does not jump at half a
    // turn. From a stored 3.1 and a new angle of -3.1 the difference is -6.2, which becomes 0.083,
    // and the total goes on to 3.183.
    a = std::atan2(std::sin(a), std::cos(a));
    float d = std::fmod(a - b.angle, kTwoPi);
    if (d < 0) d += kTwoPi;
    if (d > kPi) d -= kTwoPi;
    // A NaN difference is skipped, so the last good angle stays.
    if (d == d) b.angle += d;
  }
  return true;
}

void PackRun::set_pointer(const Pointer& p) {
  auto& s = *s_;
  if (!p.down) {
    s.pointer = p;
    return;
  }
  bool was_down = s.pointer.down;
  s.pointer = p;
  // The kick comes on the change from up to down; holding or dragging just updates the stored
  // pointer.
  if (was_down || !(p.r > 0)) return;
  for (const auto& b : s.bodies) {
    Placement bp = s.world.placement(b.body);
    float dx = bp.x - p.x, dy = bp.y - p.y;
    float d = std::hypot(dx, dy);
    if (!(d < 3 * p.r)) continue;
    // A body right under the pointer has no direction of its own and is sent up the page, which
    // also avoids dividing by almost zero.
    Point dir = d > 1e-6f ? Point{dx / d, dy / d} : Point{0, -1};
    // Falls off in a straight line to zero at three pointer radii: with r = 20, a body 30 away
    // gets half of kick_speed.
    float speed = (1 - d / (3 * p.r)) * s.kick_speed;
    Point v = s.world.linear_velocity(b.body);
    Point nv{v[0] + speed * dir[0], v[1] + speed * dir[1]};
    if (!std::isfinite(nv[0]) || !std::isfinite(nv[1]) || nv == v) continue;
    s.world.set_linear_velocity(b.body, nv, true);
  }
}

bool PackRun::is_at_rest() const { return s_->queue.empty() && s_->all_slow() && !s_->moving.is_moving(); }

// The index counts the obstacles start() kept. The split happens before the pose is tested, so it
// stays in place even if this pose is refused.
bool PackRun::move_obstacle(std::size_t index, const moving::Pose& pose) {
  auto& s = *s_;
  if (index >= s.obstacle_pieces.size()) return false;
  if (!s.split) {
    s.split = true;
    auto walls = region::compound_of(s.wall_pieces);
    // The shape is swapped on the existing collider, so `walls_collider` stays the handle to use.
    if (walls) s.world.set_collider_shape(s.walls_collider, *walls);
    s.walls_placed = shapes::place(s.wall_pieces, {});
    for (std::size_t i = 0; i < s.obstacle_pieces.size(); ++i) {
      auto shape = region::compound_of(s.obstacle_pieces[i]);
      std::optional<ColliderHandle> c;
      if (shape) c = s.world.add_collider(*shape, {0.5f, 0.0f}, std::nullopt);
      s.moving.collider_handles.at(i) = c;
      // An entry is pushed even when no collider was made, to keep this list in step with the
      // obstacle indexes.
      s.obstacle_shapes.push_back(c ? std::optional(shapes::place(s.obstacle_pieces[i], {})) : std::nullopt);
    }
  }
  // A pose carrying the obstacle beyond the engine's reach is refused like a non-finite one.
  const Point& c = s.moving.centres.at(index);
  // A circle of this radius holds the obstacle at whatever angle: radius 30 with scales 2 and 0.5
  // gives 60.
  float grown = s.moving.radii.at(index) *
                std::max(std::fabs(moving::bounded_scale(pose.sx)), std::fabs(moving::bounded_scale(pose.sy)));
  const Box& b = s.container_box;
  Point origin{0.5f * b.min_x + 0.5f * b.max_x, 0.5f * b.min_y + 0.5f * b.max_y};
  float limit = rigid::kMaxReach * s.world.length_unit();
  float dx = std::fabs(c[0] + pose.x - origin[0]) + grown, dy = std::fabs(c[1] + pose.y - origin[1]) + grown;
  // Written as a negated <= so that a NaN in the pose is refused too.
  if (!(dx <= limit && dy <= limit && std::fabs(pose.angle) <= rigid::kMaxPoseAngle)) return false;
  return moving::move_obstacle(s.world, s.moving, index, pose);
}

std::vector<float> PackRun::body_entries() const {
  std::vector<float> out;
  out.reserve(s_->bodies.size() * 4);
  for (const auto& b : s_->bodies) {
    Placement p = s_->world.placement(b.body);
    // Gives the running angle from step(), not the placement's own.
    out.insert(out.end(), {p.x, p.y, b.angle, b.size});
  }
  return out;
}

std::vector<std::uint32_t> PackRun::stamp_indices() const {
  std::vector<std::uint32_t> out;
  for (const auto& b : s_->bodies) out.push_back(static_cast<std::uint32_t>(b.stamp));
  return out;
}

std::optional<std::vector<moving::Pose>> PackRun::flagged_poses() const {
  return moving::copy_poses_if_any_flagged(s_->moving);
}

}  // namespace ostrel_physics::pack
