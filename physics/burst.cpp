/*
 * Simulates a burst of stamped pieces that fly out from an origin, fade or settle, and collide
 * with obstacles and the edges of a board. start checks the request, draws the pieces' properties
 * from seeded random streams and builds the obstacles' convex pieces, all into one State that the
 * run owns. Each step ages the pieces, then runs four substeps that first carry pieces along with
 * moving obstacles and then integrate and collide them. set_pointer changes velocities at once,
 * whereas set_obstacle only stores a target pose that the next step moves to. Collision tests take
 * piece outlines into an obstacle's own space, so its convex pieces stay fixed while it moves. The
 * free functions near the end turn the state into flat lists for the reader of a frame.
 */
#include "physics/burst.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "physics/moving.hpp"
#include "physics/moving_obstacles.hpp"
#include "physics/region.hpp"
#include "physics/rings.hpp"
#include "physics/rigid.hpp"
#include "physics/shape_tests.hpp"

namespace ostrel_physics::burst {

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
// One substep, 1/120 s. Four of them make the 1/30 s that step adds to elapsed, so this value, the
// substep count and that sum must change together.
constexpr float kDt = 0.008333334f;
constexpr std::uint64_t kMaxPieces = 2000;

// Gives each purpose its own random sequence from the one seed. Extra draws for spin, for example,
// leave sizes and positions as they were; a changed draw order inside one stream alters the result
// for a given seed.
shapes::SplitMix stream(std::uint32_t seed, std::uint64_t key) { return {static_cast<std::uint64_t>(seed) ^ key}; }

}  // namespace

// Takes points from the posed space back to the local one: undo the translation, rotate by the
// negative angle, then divide out the scale about c. With a quarter turn (cs 0, sn 1) and t = (10,
// 0), the point (10, 5) becomes (5, 0). This must remain the exact inverse of the order used in
// posed_box_corners and from_collider.
std::vector<Point> rotate_scale_points(const std::vector<Point>& points, float cs, float sn, Point t, Point c,
                                       Point scale) {
  std::vector<Point> out;
  out.reserve(points.size());
  for (const auto& q : points) {
    float dx = q[0] - t[0], dy = q[1] - t[1];
    Point r{cs * dx + sn * dy, -sn * dx + cs * dy};
    if (scale[0] != 1.0f || scale[1] != 1.0f) r = {(r[0] - c[0]) / scale[0] + c[0], (r[1] - c[1]) / scale[1] + c[1]};
    out.push_back(r);
  }
  return out;
}

// The forward mapping: scale about c, rotate, then translate. The corners keep their order around
// the box.
std::array<Point, 4> posed_box_corners(const Box& local, float cs, float sn, Point t, Point c, Point scale) {
  std::array<Point, 4> out{Point{local.min_x, local.min_y}, Point{local.max_x, local.min_y},
                           Point{local.max_x, local.max_y}, Point{local.min_x, local.max_y}};
  for (auto& q : out) {
    if (scale[0] != 1.0f || scale[1] != 1.0f) q = {(q[0] - c[0]) * scale[0] + c[0], (q[1] - c[1]) * scale[1] + c[1]};
    q = {cs * q[0] - sn * q[1] + t[0], sn * q[0] + cs * q[1] + t[1]};
  }
  return out;
}

// An obstacle that was never posed returns the point unchanged, free of rounding.
Point BurstObstacle::to_collider(Point q) const {
  if (!posed) return q;
  return rotate_scale_points({q}, cs, sn, {tx, ty}, {cx, cy}, {sx, sy})[0];
}

// Does not look at posed; step, its caller, runs pose_at on the obstacle first.
Point BurstObstacle::from_collider(Point q) const {
  if (sx != 1.0f || sy != 1.0f) q = {(q[0] - cx) * sx + cx, (q[1] - cy) * sy + cy};
  return {cs * q[0] - sn * q[1] + tx, sn * q[0] + cs * q[1] + ty};
}

// Turns the obstacle about its centre c and moves it by the pose's x and y. The translation is
// solved so that c lands on c + (x, y): for c = (10, 0), a quarter turn and x = 5, t is (15, -10)
// and c maps to (15, 0).
void BurstObstacle::pose_at(const moving::Pose& P, Point c) {
  cs = std::cos(P.angle);
  sn = std::sin(P.angle);
  tx = c[0] + P.x - (cs * c[0] - sn * c[1]);
  ty = c[1] + P.y - (sn * c[0] + cs * c[1]);
  cx = c[0];
  cy = c[1];
  // The scale is relative to the one the pieces were built at: built at 2 and posed at 3 gives
  // 1.5. Equal scales give exactly 1, which lets the mappings skip the scaling.
  sx = P.sx == built[0] ? 1.0f : P.sx / built[0];
  sy = P.sy == built[1] ? 1.0f : P.sy / built[1];
  if (P.sx == built[0] && P.sy == built[1]) sx = sy = 1.0f;
  posed = true;
  // The box around the four posed corners can be larger than the turned shape, never smaller,
  // which is enough for a first rejection.
  Box b;
  for (Point q : posed_box_corners(local, cs, sn, {tx, ty}, {cx, cy}, {sx, sy})) fold_point(b, q);
  world = b;
}

// The box test is written as a negated conjunction, so a NaN coordinate counts as outside.
bool BurstObstacle::contains_point(Point q) const {
  Point r = to_collider(q);
  if (!(r[0] >= local.min_x && r[0] <= local.max_x && r[1] >= local.min_y && r[1] <= local.max_y)) return false;
  return shapes::contains(pieces, r);
}

bool BurstObstacle::intersects_outline(const std::vector<Point>& pts) const {
  if (!posed) return shapes::polygon_overlaps(pts, pieces);
  auto local_pts = rotate_scale_points(pts, cs, sn, {tx, ty}, {cx, cy}, {sx, sy});
  // A scale that is negative on one axis mirrors the outline and flips its winding; reversing the
  // points restores it. Negative on both axes is a half turn and keeps the winding.
  if (sx * sy < 0) std::reverse(local_pts.begin(), local_pts.end());
  return shapes::polygon_overlaps(local_pts, pieces);
}

namespace {

// Has three outcomes: pieces, nothing with refused set (the region step gave no polygons, through
// its limits or the stop flag), or nothing with refused left alone (no convex piece came out).
// Callers treat the last one as an obstacle to leave out, not as an error.
std::optional<std::vector<region::ConvexPiece>> obstacle_pieces(const Rings& rings, const std::atomic<bool>* stop,
                                                                bool& refused) {
  auto polys = region::region_polygons(rings, cdt::Limits{rigid::SetupLimits{}.max_vertices, stop});
  if (!polys) {
    refused = true;
    return std::nullopt;
  }
  auto pieces = region::convex_pieces(*polys);
  if (pieces.empty()) return std::nullopt;
  return pieces;
}

// Exact comparison is enough, because step copies the target poses over the start poses once a
// move is done.
bool differs(const moving::Pose& a, const moving::Pose& b) {
  return !(a.x == b.x && a.y == b.y && a.angle == b.angle && a.sx == b.sx && a.sy == b.sy);
}

}  // namespace

// Per-piece arrays run in parallel and share the index k, so a new one has to be sized in start.
// Outlines and their radii are indexed by stamp_index[k] instead, and poses and centres in bounds
// by an obstacle's own index field.
struct BurstRun::State {
  std::vector<Point> positions, velocities;
  // base_sizes keeps the sizes before fading; sizes is recomputed from it. An opacity of 0 marks a
  // piece that has not started or has faded out, and takes it out of the simulation.
  std::vector<float> angles, spins, sizes, base_sizes, lives, opacity, starts;
  // landed is set on touching the board's bottom edge and ends the flutter sway. resting stops
  // integration altogether until the pointer or an obstacle wakes the piece.
  std::vector<std::uint8_t> landed, resting;
  std::vector<std::uint64_t> stamp_index;
  std::vector<std::array<float, 4>> matrix;  // by columns: m00, m10, m01, m11
  std::vector<std::array<float, 3>> flutter;
  std::vector<Ring> outlines;
  std::vector<float> outline_radii;
  std::vector<BurstObstacle> obstacles;
  ShapesBounds bounds;
  Pointer pointer;
  Point gravity{0, 0};
  std::optional<std::array<float, 2>> board;
  float elapsed = 0, swirl = 0, spin_amount = 1, push_speed = 0;
  std::uint32_t frame = 0, frame_total = 150;
  bool fade = true;
  Pattern pattern = Pattern::Burst;

  std::size_t n() const { return positions.size(); }
  const Ring& outline_of(std::size_t k) const {
    if (k >= stamp_index.size() || stamp_index[k] >= outlines.size()) throw std::out_of_range("burst piece index");
    return outlines[stamp_index[k]];
  }
  // Builds the placed outline for any position and angle, not just the current ones, so that moves
  // can be tried before they are stored. The matrix is stored by columns but L is passed by rows.
  // The last argument is true when the determinant is negative: a mirrored piece is then walked
  // backwards to keep its winding.
  std::vector<Point> piece_outline(std::size_t k, Point p, float phi) const {
    const Ring& o = outline_of(k);
    const auto& m = matrix.at(k);
    float c = std::cos(phi), s = std::sin(phi), z = sizes.at(k);
    // L = size R(phi) M
    float l00 = z * (c * m[0] - s * m[1]), l10 = z * (s * m[0] + c * m[1]);
    float l01 = z * (c * m[2] - s * m[3]), l11 = z * (s * m[2] + c * m[3]);
    return transformed_point_run(o, 0, o.size(), {l00, l01, l10, l11}, p, m[1] * m[2] > m[3] * m[0]);
  }
  // The root of the summed squares is an upper bound on how far the matrix can stretch a vector,
  // so the circle always covers the outline. It is generous: an identity matrix with outline
  // radius 10 and size 1 gives about 14.1.
  float piece_radius(std::size_t k) const {
    const auto& m = matrix.at(k);
    float F = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2] + m[3] * m[3]);
    return std::max(F, 1.0f) * outline_radii.at(stamp_index.at(k)) * sizes.at(k);
  }
  // Goes from cheap to costly: circle against box, centre inside, then the full outline. The
  // outline is made at first need and kept in the caller's optional for further obstacles, so that
  // optional must start empty for each new k, p or phi.
  bool overlaps(std::size_t k, Point p, float phi, const BurstObstacle& o, std::optional<std::vector<Point>>& outline) const {
    float r = piece_radius(k);
    const Box& b = o.box();
    if (!(p[0] + r >= b.min_x && p[0] - r <= b.max_x && p[1] + r >= b.min_y && p[1] - r <= b.max_y)) return false;
    if (o.contains_point(p)) return true;
    if (!outline) outline = piece_outline(k, p, phi);
    return o.intersects_outline(*outline);
  }
  bool overlaps_any(std::size_t k, Point p, float phi) const {
    std::optional<std::vector<Point>> outline;
    for (const auto& o : obstacles)
      if (overlaps(k, p, phi, o, outline)) return true;
    return false;
  }
  bool overlaps_one(std::size_t k, Point p, float phi, const BurstObstacle& o) const {
    std::optional<std::vector<Point>> outline;
    return overlaps(k, p, phi, o, outline);
  }
};

// A hull of fewer than three points has no area to collide with, so the stamp's size stands in: 20
// by 10 gives a rectangle from (-10, -5) to (10, 5).
std::vector<Ring> shape_outlines(const std::vector<Stamp>& stamps) {
  std::vector<Ring> out;
  out.reserve(stamps.size());
  for (const auto& s : stamps) {
    Ring o = convex_hull(s.outline);
    if (o.size() <= 2) {
      const float w = s.size[0] / 2, h = s.size[1] / 2;
      o = {{-w, -h}, {w, -h}, {w, h}, {-w, h}};
    }
    out.push_back(std::move(o));
  }
  return out;
}

// The index records the shape's position in the request's kept list. Shapes without pieces are
// skipped, so an obstacle's place in the built list can be lower than its index. Until the first
// pose the world box equals the local one.
std::optional<BurstObstacle> piece_from_shape(std::uint64_t position, const Rings& rings, const std::atomic<bool>* stop,
                                             bool& refused) {
  auto pieces = obstacle_pieces(rings, stop, refused);
  if (!pieces) return std::nullopt;
  BurstObstacle o;
  o.rings = rings;
  o.pieces = std::move(*pieces);
  o.local = rings_bounds(rings);
  o.world = o.local;
  o.index = position;
  return o;
}

std::expected<std::vector<BurstObstacle>, std::string> build_pieces(const std::vector<Rings>& shapes, std::uint64_t first,
                                                                   const std::atomic<bool>* stop) {
  std::vector<BurstObstacle> out;
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    if (stop && stop->load(std::memory_order_relaxed)) return std::unexpected(rigid::kSetupStopped);
    bool refused = false;
    auto o = piece_from_shape(first + i, shapes[i], stop, refused);
    // A refusal can come from the stop flag or from the size limits, and only the flag tells which
    // message fits.
    if (refused) return std::unexpected(stop && stop->load() ? rigid::kSetupStopped : rigid::kTooComplex);
    if (o) out.push_back(std::move(*o));
  }
  return out;
}

// Each matrix stretches one axis by t and the other by 1/t, adds shear and sets this in a random
// direction. The determinant is 1, or -1 when mirrored, so a piece's area does not change. At full
// jitter t runs from about 0.5 to 2 and half of the draws mirror. No jitter, or NaN, leaves
// identities.
std::vector<std::array<float, 4>> shape_matrices(std::uint32_t seed, std::uint64_t n, float shape_jitter) {
  std::vector<std::array<float, 4>> out(n, {1, 0, 0, 1});
  const float jm = shape_jitter != shape_jitter ? 0.0f : std::clamp(shape_jitter, 0.0f, 1.0f);
  if (!(jm > 0)) return out;
  auto mx = stream(seed, 0x6275727374000473ull);
  for (std::uint64_t k = 0; k < n; ++k) {
    float t = std::exp((mx.uniform() * 2 - 1) * (jm * 0.7f));
    float sh = (mx.uniform() * 2 - 1) * (jm * 0.6f);
    float th = mx.uniform() * kTwoPi - kPi;
    bool mirror = mx.uniform() < jm * 0.5f;
    float T = mirror ? -t : t;
    float c = std::cos(th), sn = std::sin(th);
    // Rot(th) * [[T, sh], [0, 1/t]] * Rot(-th)
    float a00 = c * T, a01 = c * sh - sn / t, a10 = sn * T, a11 = sn * sh + c / t;
    float m00 = a00 * c - a01 * sn, m01 = a00 * sn + a01 * c;
    float m10 = a10 * c - a11 * sn, m11 = a10 * sn + a11 * c;
    out[k] = {m00, m10, m01, m11};
  }
  return out;
}

// Refusals that depend only on the request's numbers come before any costly work; obstacles, which
// may be refused or stopped, are built later and the run is handed out only once complete. The
// order of the numbered steps matters, since later ones overwrite or read what earlier ones
// stored.
std::expected<BurstRun, std::string> start(const BurstRequest& req, const std::atomic<bool>* stop) {
  const auto& set = req.settings;
  // 1, 2. Stamps and checks.
  std::vector<Stamp> stamps = req.stamps;
  if (stamps.empty()) stamps.push_back({req.stamp_size, req.stamp});
  for (const auto& s : stamps)
    if (!std::isfinite(s.size[0]) || !std::isfinite(s.size[1]) || !(std::max(s.size[0], s.size[1]) > 0))
      return std::unexpected(kSelectStamp);
  if (!std::isfinite(req.origin[0]) || !std::isfinite(req.origin[1])) return std::unexpected(kSelectStamp);
  // Range and size before any work: everything stays where f32 still resolves the pieces.
  std::uint64_t points = 0;
  // NaN passes this test and infinities do not. Where NaN can still arrive, the code below handles
  // it itself.
  auto in_range = [](float v) { return v != v || std::fabs(v) <= rigid::kMaxCoordinate; };
  for (const auto& s : stamps) {
    points += s.outline.size();
    for (const auto& p : s.outline)
      if (!in_range(p[0]) || !in_range(p[1])) return std::unexpected(rigid::kOutOfRange);
    if (!in_range(s.size[0]) || !in_range(s.size[1])) return std::unexpected(rigid::kOutOfRange);
  }
  std::vector<Rings> kept;
  for (const auto& ob : req.obstacles) {
    for (const auto& r : ob) {
      points += r.size();
      for (const auto& p : r)
        if (!in_range(p[0]) || !in_range(p[1])) return std::unexpected(rigid::kOutOfRange);
    }
    // Obstacles without a ring of three or more points are dropped here, so indices given to
    // set_obstacle count the kept ones. Their points still count towards the limit.
    if (std::any_of(ob.begin(), ob.end(), [](const Ring& r) { return r.size() > 2; })) kept.push_back(ob);
  }
  if (!in_range(req.origin[0]) || !in_range(req.origin[1])) return std::unexpected(rigid::kOutOfRange);
  if (req.board && (!in_range((*req.board)[0]) || !in_range((*req.board)[1]))) return std::unexpected(rigid::kOutOfRange);
  if (points > rigid::SetupLimits{}.max_points) return std::unexpected(rigid::kTooComplex);

  // std::clamp hands NaN back unchanged, hence the separate test.
  auto clamp01 = [](float v) { return v != v ? 0.0f : std::clamp(v, 0.0f, 1.0f); };
  // 3.
  float strength = clamp01(set.strength), jitter = clamp01(set.size_jitter);
  float hd = std::hypot(stamps[0].size[0], stamps[0].size[1]) / 2;
  auto st = std::make_unique<BurstRun::State>();
  // 4. Outlines: hull of the finite points, or the size rectangle.
  st->outlines = shape_outlines(stamps);
  // 5.
  float scene = req.board ? nan_max((*req.board)[0], (*req.board)[1]) : 40 * hd;
  // The reach of the burst, at least three half-diagonals of the first stamp. For a 30 by 40 stamp
  // (hd 25), a board 1000 on its longer side and strength 0.5 it is max(75, 0.28 * 1000) = 280.
  float Rr = nan_max(3 * hd, (0.44f * strength + 0.06f) * scene);
  if ((0.44f * strength + 0.06f) * scene != (0.44f * strength + 0.06f) * scene) Rr = 3 * hd;
  // 6. Count.
  bool has_range = set.size_min || set.size_max;
  float lo = std::clamp(set.size_min.value_or(1.0f), 0.05f, 20.0f);
  float hi = std::clamp(set.size_max.value_or(1.0f), 0.05f, 20.0f);
  if (lo != lo) lo = 0.05f;
  if (hi != hi) hi = 0.05f;
  std::uint64_t n;
  if (set.density && std::isfinite(*set.density)) {
    float area_sum = 0;
    for (const auto& o : st->outlines) area_sum += std::fabs(signed_area(o));
    float mean_area = area_sum / static_cast<float>(std::max<std::size_t>(st->outlines.size(), 1));
    // The mean of the squared size factor, since area grows with its square. Sizes spread evenly
    // from 1 to 2 give 7/3; jitter around 1 gives 1 + jitter²/12.
    float E = has_range ? (lo * lo + lo * hi + hi * hi) / 3 : 1 + jitter * jitter / 12;
    float A = kPi * Rr * Rr;
    if (req.board) {
      float ba = (*req.board)[0] * (*req.board)[1];
      if (std::isfinite((*req.board)[0]) && std::isfinite((*req.board)[1]) && ba > 0 && ba < A) A = ba;
    }
    // Density scales the count by powers of two: 0 gives an eighth, 0.5 gives 1 and 1 gives 8
    // times the middle amount. The small floor keeps outlines without area from dividing by zero,
    // and a result that is not finite becomes the maximum.
    float q = std::exp2((clamp01(*set.density) * 2 - 1) * 3) * 3.74f * A / std::max(mean_area * E, 0.000001f);
    n = !std::isfinite(q) ? kMaxPieces : std::clamp<double>(std::round(double(q)), 1.0, double(kMaxPieces));
  } else {
    n = std::clamp<std::uint64_t>(set.count, 1, kMaxPieces);
  }
  // 7, 8.
  float gs = set.gravity_strength ? clamp01(*set.gravity_strength) : 1.0f;
  // Fountain and flutter need some gravity to have a shape, so they use this floored value, while
  // plain gravity uses gs and may be 0.
  float gF = std::max(gs, 0.3f);
  float direction = set.direction.value_or(-1.5707964f);
  const Pattern pat = set.pattern;
  // Seconds over which the starts are staggered. A fountain of 90 pieces releases one every 0.01
  // s; burst and ring release theirs together.
  float spread = pat == Pattern::Fountain ? 0.9f
                 : pat == Pattern::Jet    ? 0.7f
                 : pat == Pattern::Spiral ? 1.0f
                 : pat == Pattern::Flutter ? 0.6f
                                           : 0.0f;
  // The jet's largest deviation from its direction, in radians: 21 degrees at strength 0,
  // narrowing to 4.8 at strength 1.
  float w = (35 - 27 * strength) * 0.017453292f * 0.6f;
  auto& s = *st;
  s.positions.resize(n);
  s.velocities.resize(n);
  s.angles.resize(n);
  s.spins.resize(n);
  s.sizes.resize(n);
  s.lives.resize(n);
  s.starts.resize(n);
  s.stamp_index.assign(n, 0);
  s.matrix.assign(n, {1, 0, 0, 1});
  s.flutter.resize(n);
  float nf = static_cast<float>(n);
  for (std::uint64_t k = 0; k < n; ++k) s.starts[k] = static_cast<float>(k) * spread / nf;
  // 9. Emission.
  auto em = stream(set.seed, 0x6275727374005EEDull);
  // Six numbers are drawn per piece whatever the pattern, and later overrides use other streams,
  // so changing a pattern or override does not shift the draws of the pieces after it.
  for (std::uint64_t k = 0; k < n; ++k) {
    float a = em.uniform() * kTwoPi - kPi;
    float e = a / kPi;
    // The square root spreads distances evenly over a disc's area instead of crowding them at the
    // centre.
    float r = std::max(std::sqrt(em.uniform()), 0.05f) * Rr;
    float sp = r, h = 0;
    switch (pat) {
      case Pattern::Burst: break;
      case Pattern::Fountain:
        a = e * 0.35f - kPi / 2;
        h = (r * 0.5f / Rr + 1) * Rr;
        break;
      case Pattern::Jet:
        a = e * w + direction;
        sp = (r * 0.6f / Rr + 0.4f) * Rr;
        break;
      case Pattern::Ring:
        // Each piece gets its own slot of the circle and strays by up to 0.3 of a slot. With 8
        // pieces, piece 0 sits at -157.5 degrees, give or take 13.5.
        a = (e * 0.3f + (static_cast<float>(k) + 0.5f)) * kTwoPi / nf - kPi;
        sp = (r * 0.08f / Rr + 0.92f) * Rr;
        break;
      case Pattern::Spiral:
        // Five arms, 72 degrees apart, taken in turn by k; a piece that starts a second later is
        // turned 3 radians further.
        a = (e * 0.05f + static_cast<float>(k % 5)) * kTwoPi / 5 + 3 * s.starts[k];
        sp = (r * 0.15f / Rr + 0.85f) * Rr;
        break;
      case Pattern::Flutter:
        a = e * 1.4f - kPi / 2;
        sp = r * 0.6f;
        break;
    }
    float c = std::cos(a), sn = std::sin(a);
    s.sizes[k] = std::max((em.uniform() - 0.5f) * jitter + 1, 0.05f);
    float off = em.uniform() * (0.3f * hd);
    s.positions[k] = {req.origin[0] + off * c, req.origin[1] + off * sn};
    if (pat == Pattern::Fountain) {
      // The speed that rises to height h under constant gravity, the root of 2gh. The 0.875 *
      // scene * gF in it has to match the gravity set for this pattern below. Up is negative y.
      float v = std::sqrt(h * (2 * 0.875f * scene * gF));
      s.velocities[k] = {(a + kPi / 2) * 1.7f * v, -1.15f * v};
    } else if (pat == Pattern::Jet) {
      s.velocities[k] = {1.17f * sp * c, 1.17f * sp * sn};
    } else {
      s.velocities[k] = {2.5f * sp * c, 2.5f * sp * sn};
    }
    s.angles[k] = (em.uniform() * 1.2f - 0.6f) + a;
    s.spins[k] = (em.uniform() * 2 - 1) * kTwoPi * (strength + 0.5f);
  }
  // 10. Lives.
  float L = set.life ? std::clamp(*set.life, 0.1f, 40.0f)
            : pat == Pattern::Ring                           ? 2.6f
            : pat == Pattern::Flutter                        ? 4.0f
            : (pat == Pattern::Fountain || set.gravity)      ? 3.0f
                                                             : 1.8f;
  if (L != L) L = 0.1f;
  auto lives = stream(set.seed, 0x6275727374004F13ull);
  // Lives vary from 0.55 to 1.45 times L, so L = 2 gives 1.1 to 2.9 seconds.
  for (std::uint64_t k = 0; k < n; ++k) s.lives[k] = (lives.uniform() * 0.90000004f + 0.55f) * L;
  // 11. Frame limit.
  if (set.frames) {
    s.frame_total = std::clamp<std::uint32_t>(*set.frames, 10, 1800);
  } else if (set.fade) {
    float T = 0;
    for (std::uint64_t k = 0; k < n; ++k) T = std::max(T, s.starts[k] + s.lives[k]);
    // Thirty frames per second up to the end of the last life, plus two: 6 seconds give 182
    // frames, while 2.5 seconds give 77 and are raised to 150.
    s.frame_total = static_cast<std::uint32_t>(std::clamp(std::ceil(30 * T) + 2, 150.0f, 1800.0f));
  } else {
    s.frame_total = 1800;
  }
  // 12. Spin override.
  if (set.spin) {
    float sp = clamp01(*set.spin);
    auto spin = stream(set.seed, 0x62757273740007FAull);
    // Replaces the emission's angles and spins but not the flight directions. At spin 0 the pieces
    // start upright and unturned, and spin_amount also takes the turning out of the flutter sway.
    for (std::uint64_t k = 0; k < n; ++k) {
      s.angles[k] = (spin.uniform() * kTwoPi - kPi) * sp;
      s.spins[k] = (spin.uniform() * 2 - 1) * sp * kTwoPi * (strength + 0.5f);
    }
    s.spin_amount = sp;
  }
  // 13. Size override.
  if (has_range) {
    float m = std::min(lo, hi), M = std::max(lo, hi);
    auto sz = stream(set.seed, 0x6275727374000FC3ull);
    for (std::uint64_t k = 0; k < n; ++k) s.sizes[k] = sz.uniform() * (M - m) + m;
  }
  // 14. Shape matrices.
  s.matrix = shape_matrices(set.seed, n, set.shape_jitter);
  // 15. Stamp choice.
  {
    auto pick = stream(set.seed, 0x6275727374000949ull);
    s.stamp_index = random_indices(0, n, s.outlines.size(), pick);
  }
  // 16. Flutter parameters.
  auto fl = stream(set.seed, 0x62757273740004F3ull);
  s.flutter = random_angles(0, n, fl);
  for (auto& f : s.flutter) f[1] = f[1] * 0.4f * scene;
  // 17. Flutter start band.
  if (pat == Pattern::Flutter) {
    // Replaces the emission's positions with a band up to 0.6 Rr to either side of the origin and
    // up to 0.4 Rr above it; the velocities stay.
    auto band = stream(set.seed, 0x6275727374000560ull);
    for (std::uint64_t k = 0; k < n; ++k) {
      float ux = band.uniform(), uy = band.uniform();
      s.positions[k] = {req.origin[0] + (ux * 1.2f - 0.6f) * Rr, req.origin[1] + uy * (-0.4f) * Rr};
    }
  }
  // 18. Outline radii.
  for (const auto& o : s.outlines) {
    float r = 0.001f;
    for (const auto& p : o) r = nan_max(r, std::hypot(p[0], p[1]));
    s.outline_radii.push_back(r);
  }
  // 19. Obstacles.
  auto records = build_pieces(kept, 0, stop);
  if (!records) return std::unexpected(records.error());
  s.obstacles = std::move(*records);
  // Made from the same kept list as the obstacles, so that an obstacle's index finds its own
  // centre and poses.
  s.bounds = shapes_bounds(kept);
  // 20 - 22.
  s.landed.assign(n, 0);
  s.resting.assign(n, 0);
  s.base_sizes = s.sizes;
  s.opacity.resize(n);
  for (std::uint64_t k = 0; k < n; ++k) s.opacity[k] = s.starts[k] <= 0 ? 1.0f : 0.0f;
  float gy = pat == Pattern::Fountain ? 0.875f * scene * gF
             : pat == Pattern::Flutter ? 0.29999998f * scene * gF
             : set.gravity           ? 0.875f * scene * gs
                                     : 0.0f;
  s.gravity = {0, gy};
  s.swirl = pat == Pattern::Spiral ? 1.0f : 0.0f;
  s.push_speed = 0.625f * scene;
  s.board = req.board;
  s.fade = set.fade;
  s.pattern = pat;
  // 23. Flutter placement.
  if (pat == Pattern::Flutter) {
    // Comes last because the overlap test needs the obstacles, matrices, stamp choice and outline
    // radii. A piece that would start over the board's edge or on an obstacle starts at the origin
    // instead.
    for (std::uint64_t k = 0; k < n; ++k) {
      bool out = false;
      if (s.board) {
        for (const auto& p : s.piece_outline(k, s.positions[k], s.angles[k]))
          if (p[0] < 0 || p[1] < 0 || p[0] > (*s.board)[0] || p[1] > (*s.board)[1]) out = true;
      }
      if (out || s.overlaps_any(k, s.positions[k], s.angles[k]))
        s.positions[k] = req.origin;
    }
  }
  return BurstRun(std::move(st));
}

// The constructor, moves and destructor are defined here because the owning pointer needs the
// complete State to destroy it. A moved-from run holds no state and must not be used until it is
// assigned again.
BurstRun::BurstRun(std::unique_ptr<State> s) : s_(std::move(s)) {}
BurstRun::BurstRun(BurstRun&&) noexcept = default;
BurstRun& BurstRun::operator=(BurstRun&&) noexcept = default;
BurstRun::~BurstRun() = default;

std::uint32_t BurstRun::frame() const { return s_->frame; }
std::uint32_t BurstRun::total_frames() const { return s_->frame_total; }
std::size_t BurstRun::count() const { return s_->n(); }

// A piece still waiting for its start keeps the run going. With fading the end is full
// transparency; without it, each piece must be resting or nearly still.
bool BurstRun::is_at_rest() const {
  const auto& s = *s_;
  for (std::size_t k = 0; k < s.n(); ++k)
    if (s.elapsed < s.starts[k]) return false;
  if (s.fade) {
    for (float o : s.opacity)
      if (o > 0) return false;
    return true;
  }
  for (std::size_t k = 0; k < s.n(); ++k) {
    if (s.resting[k]) continue;
    if (!(std::hypot(s.velocities[k][0], s.velocities[k][1]) < 0.5f && std::fabs(s.spins[k]) < 0.05f)) return false;
  }
  return true;
}

// Returns false and changes nothing at the end. The starting state counts as a frame, so a total
// of 150 allows at most 149 steps.
bool BurstRun::step() {
  auto& s = *s_;
  if (s.frame + 1 >= s.frame_total || is_at_rest()) return false;
  s.frame += 1;
  s.elapsed += 0.033333335f;
  std::size_t n = s.n();
  // 3. Life.
  for (std::size_t k = 0; k < n; ++k) {
    if (s.starts[k] > s.elapsed) continue;
    if (s.fade) {
      // The share of life left. At one half the size is about 0.59 of the base and the opacity
      // about 0.42. Working from base_sizes keeps the shrinking from compounding over frames.
      float f = std::max(1 - (s.elapsed - s.starts[k]) / s.lives[k], 0.0f);
      s.sizes[k] = std::pow(f, 0.75f) * s.base_sizes[k];
      s.opacity[k] = std::pow(f, 1.25f);
      if (f <= 0) {
        s.velocities[k] = {0, 0};
        s.spins[k] = 0;
      }
    } else {
      s.opacity[k] = 1;
    }
  }
  // 4.
  auto& B = s.bounds;
  bool moving = false;
  for (std::size_t i = 0; i < B.start_poses.size(); ++i)
    if (differs(B.start_poses[i], B.target_poses.at(i))) moving = true;
  // Damping per substep, about e^-0.9 per second for fountain and jet and e^-2.5 for the others.
  // It is tied to kDt and would need new values with another substep length.
  float D = (s.pattern == Pattern::Fountain || s.pattern == Pattern::Jet) ? 0.99252808f : 0.97938216f;
  auto active = [&](std::size_t k) { return s.opacity[k] > 0 && s.starts[k] <= s.elapsed; };
  auto pose_of = [&](std::size_t i, float t) {
    moving::MovingObstacles m;
    m.start_poses = {B.start_poses.at(i)};
    m.target_poses = {B.target_poses.at(i)};
    return moving::interpolated_pose(m, 0, t);
  };
  for (int sub = 0; sub < 4; ++sub) {
    // 5.1 Obstacle carry.
    if (moving && !s.obstacles.empty()) {
      for (auto& o : s.obstacles) {
        std::size_t i = o.index;
        if (!differs(B.start_poses.at(i), B.target_poses.at(i))) continue;
        Point c = B.centres.at(i);
        // The copy holds the pose at the start of the substep and o the one at its end; the
        // difference between them carries the pieces.
        BurstObstacle o0 = o;
        o0.pose_at(pose_of(i, sub * 0.25f), c);
        o.pose_at(pose_of(i, (sub + 1) * 0.25f), c);
        // A box over both poses, to pass over pieces that the move cannot have touched.
        Box sw = o0.world;
        fold_point(sw, {o.world.min_x, o.world.min_y});
        fold_point(sw, {o.world.max_x, o.world.max_y});
        for (std::size_t k = 0; k < n; ++k) {
          if (!active(k)) continue;
          float r = s.piece_radius(k);
          Point p = s.positions[k];
          if (!(p[0] + r >= sw.min_x && p[0] - r <= sw.max_x && p[1] + r >= sw.min_y && p[1] - r <= sw.max_y)) continue;
          // Where the piece would be if it were fixed to the obstacle. If it overlaps even there,
          // it was already inside and is left alone.
          Point carried = o.from_collider(o0.to_collider(p));
          if (s.overlaps_one(k, carried, s.angles[k], o)) continue;
          float dist = std::hypot(p[0] - carried[0], p[1] - carried[1]);
          float mf = std::ceil(dist / std::max(0.5f * r, 0.2f));
          int m = mf != mf ? 1 : static_cast<int>(std::clamp(mf, 1.0f, 12.0f));
          auto q = [&](int j) {
            float t = static_cast<float>(j) / static_cast<float>(m);
            return Point{carried[0] + t * (p[0] - carried[0]), carried[1] + t * (p[1] - carried[1])};
          };
          std::optional<Point> np;
          // Walks from the carried place back towards the old one and stops just before the first
          // overlap, so the piece is pushed no further than needed. The old place itself is tested
          // last; if nothing overlaps, the piece stays.
          for (int j = 1; j < m && !np; ++j)
            if (s.overlaps_one(k, q(j), s.angles[k], o)) np = q(j - 1);
          if (!np && s.overlaps_one(k, p, s.angles[k], o)) np = q(m - 1);
          if (!np) continue;
          s.positions[k] = *np;
          s.velocities[k] = {(carried[0] - p[0]) / kDt, (carried[1] - p[1]) / kDt};
          s.resting[k] = 0;
          s.landed[k] = 0;
        }
      }
    }
    // 5.2 Integration.
    for (std::size_t k = 0; k < n; ++k) {
      if (s.resting[k] || !active(k)) continue;
      Point v = s.velocities[k];
      float om = s.spins[k];
      // Velocity is updated before the position that uses it, with gravity added before damping.
      v = {(v[0] + s.gravity[0] * kDt) * D, (v[1] + s.gravity[1] * kDt) * D};
      if (s.pattern == Pattern::Spiral) {
        // Turns the velocity by one radian per second without changing its speed, which bends the
        // paths into arms.
        float b = s.swirl * kDt, cb = std::cos(b), sb = std::sin(b);
        v = {cb * v[0] - sb * v[1], sb * v[0] + cb * v[1]};
      } else if (s.pattern == Pattern::Flutter && !s.landed[k]) {
        const auto& f = s.flutter[k];
        float wv = std::cos(f[2] * kTwoPi * s.elapsed + f[0]);
        v[0] += f[1] * 2.5f * wv * kDt;
        om += wv * (s.spin_amount * 9) * kDt;
      }
      om *= D;
      Point p = s.positions[k];
      float phi = s.angles[k];
      Point p2{p[0] + v[0] * kDt, p[1] + v[1] * kDt};
      float phi2 = phi + om * kDt;
      if (s.board) {
        float W = (*s.board)[0], H = (*s.board)[1];
        // The outline's box around its own position at the new angle gives the allowed range: a
        // box from -10 to 10 on a board 100 wide keeps x within 10 to 90. A piece larger than the
        // board has lo above hi and is not held on that axis.
        Box ob;
        for (const auto& q : s.piece_outline(k, {0, 0}, phi2)) fold_point(ob, q);
        if (std::isfinite(ob.min_x)) {
          float lo = -ob.min_x, hi = W - ob.max_x;
          if (lo <= hi && (p2[0] < lo || p2[0] > hi)) {
            v[0] = 0;
            p2[0] = std::min(hi, std::max(lo, p2[0]));
          }
          lo = -ob.min_y;
          hi = H - ob.max_y;
          if (lo <= hi) {
            if (p2[1] < lo) {
              v[1] = 0;
              p2[1] = lo;
            } else if (p2[1] > hi) {
              s.landed[k] = 1;
              v[1] = 0;
              // Sliding loses half its speed in each substep that presses the piece against the
              // bottom.
              v[0] *= 0.5f;
              p2[1] = hi;
            }
          }
        }
      }
      // Only a piece that begins the substep free is stopped, so one already overlapping an
      // obstacle can still move out of it.
      if (!s.obstacles.empty() && !s.overlaps_any(k, p, phi)) {
        float r = s.piece_radius(k);
        // Samples the path at about half the piece's radius: a move of 10 with radius 4 takes 5
        // samples. The cap of 12 bounds the work for fast pieces.
        float mf = std::ceil(std::hypot(p2[0] - p[0], p2[1] - p[1]) / std::max(0.5f * r, 0.2f));
        int m = mf != mf ? 1 : static_cast<int>(std::clamp(mf, 1.0f, 12.0f));
        for (int j = 1; j <= m; ++j) {
          float t = static_cast<float>(j) / static_cast<float>(m);
          Point q{p[0] + t * (p2[0] - p[0]), p[1] + t * (p2[1] - p[1])};
          if (!s.overlaps_any(k, q, phi + t * (phi2 - phi))) continue;
          // Goes back to the last free sample; a hit at the first one leaves the piece where it
          // was.
          float g = static_cast<float>(j - 1) / static_cast<float>(m);
          v = {0, 0};
          om = 0;
          p2 = {p[0] + g * (p2[0] - p[0]), p[1] + g * (p2[1] - p[1])};
          phi2 = phi + g * (phi2 - phi);
          // Without gravity a hit piece sticks at once. With gravity it rests only if an obstacle
          // lies within one unit below; otherwise it falls again from standstill.
          s.resting[k] = (s.gravity[0] == 0 && s.gravity[1] == 0) ? 1 : s.overlaps_any(k, {p2[0], p2[1] + 1}, phi2);
          break;
        }
      }
      s.velocities[k] = v;
      s.spins[k] = om;
      s.positions[k] = p2;
      s.angles[k] = phi2;
    }
  }
  // 6.
  if (moving) {
    // Pieces whose support moved away are released. Without gravity there is no support to lose.
    if (s.gravity[0] != 0 || s.gravity[1] != 0)
      for (std::size_t k = 0; k < n; ++k)
        if (s.resting[k] && !s.overlaps_any(k, {s.positions[k][0], s.positions[k][1] + 1}, s.angles[k]))
          s.resting[k] = 0;
    // Must follow the substeps, which interpolate between the two. From here the obstacles count
    // as still until set_obstacle gives a new target.
    B.start_poses = B.target_poses;
    for (auto& o : s.obstacles) {
      moving::Pose P = B.target_poses.at(o.index);
      if (P.sx == o.built[0] && P.sy == o.built[1]) continue;
      Point c = B.centres.at(o.index);
      // Back at scale (1, 1) the request's own rings, not c + (p - c), which can miss p by a bit.
      Rings scaled = P.sx == 1.0f && P.sy == 1.0f ? o.rings : scale_rings_about(o.rings, c, {P.sx, P.sy});
      bool refused = false;
      auto pieces = obstacle_pieces(scaled, nullptr, refused);
      if (!pieces) continue;
      // Rebuilt pieces, box and built scale change together, and the pose is then taken again so
      // that its relative scale becomes 1. If rebuilding fails, the old pieces stay in use with
      // their relative scale.
      o.pieces = std::move(*pieces);
      o.local = rings_bounds(scaled);
      o.built = {P.sx, P.sy};
      o.pose_at(P, c);
    }
  }
  return true;
}

void BurstRun::set_pointer(const Pointer& p) {
  auto& s = *s_;
  // Only the change from up to down pushes pieces; holding, dragging and releasing just record the
  // pointer.
  bool press = p.down && !s.pointer.down;
  s.pointer = p;
  if (!press || !(p.r > 0)) return;
  float Q = 3 * p.r;
  for (std::size_t k = 0; k < s.n(); ++k) {
    float dx = s.positions[k][0] - p.x, dy = s.positions[k][1] - p.y;
    float d = std::hypot(dx, dy);
    if (!(d < Q)) continue;
    Point dir = d > 0.000001f ? Point{dx / d, dy / d} : Point{1, 0};
    // The push falls off linearly, from full at the pointer to half at Q / 2 and none at Q. A
    // piece exactly under the pointer has no direction of its own and goes right.
    float f = 1 - d / Q;
    s.velocities[k][0] += dir[0] * s.push_speed * f;
    s.velocities[k][1] += dir[1] * s.push_speed * f;
    s.spins[k] += (k % 2 ? -1.0f : 1.0f) * f * kTwoPi;
    s.resting[k] = 0;
    s.landed[k] = 0;
  }
}

// Several calls before a step leave only the last target in effect. A refused pose or index
// returns false and keeps the earlier target.
bool BurstRun::set_obstacle(std::size_t index, const moving::Pose& pose) {
  auto& B = s_->bounds;
  auto checked = moving::checked_pose(pose);
  if (!checked || index >= B.target_poses.size()) return false;
  // Poses beyond the coordinate range would only lose every digit of the obstacle's place.
  if (!(std::fabs(checked->x) <= rigid::kMaxCoordinate && std::fabs(checked->y) <= rigid::kMaxCoordinate &&
        std::fabs(checked->angle) <= rigid::kMaxPoseAngle))
    return false;
  B.target_poses[index] = *checked;
  B.moved.at(index) = 1;
  return true;
}

// Gives nothing until some obstacle has been given a target, then the poses of the whole list,
// moved or not. They are the poses reached by the last step, not targets still pending.
std::optional<std::vector<moving::Pose>> BurstRun::flagged_poses() const {
  const auto& B = s_->bounds;
  if (std::none_of(B.moved.begin(), B.moved.end(), [](std::uint8_t m) { return m != 0; })) return std::nullopt;
  return B.start_poses;
}

std::vector<StartEntry> body_entries(const BurstRun& run, std::size_t first, std::size_t last) {
  const auto& s = run.state();
  last = std::min(last, s.n());
  std::vector<StartEntry> out;
  if (first >= last) return out;
  out.reserve(last - first);
  for (std::size_t k = first; k < last; ++k) {
    const auto& m = s.matrix.at(k);
    // Reorders the matrix from columns to rows.
    out.push_back({s.stamp_index.at(k), {m[0], m[2], m[1], m[3]}});
  }
  return out;
}

// Per piece a phase, an amplitude of 0.6 to 1.4 and a frequency of 0.35 to 0.9 cycles per second;
// start then scales the amplitude by the scene.
std::vector<std::array<float, 3>> random_angles(std::size_t first, std::size_t last, shapes::SplitMix& state) {
  std::vector<std::array<float, 3>> out;
  if (first >= last) return out;
  out.reserve(last - first);
  for (std::size_t k = first; k < last; ++k) {
    const float ph = state.uniform() * kTwoPi;
    const float amp = state.uniform() * 0.79999995f + 0.6f;
    const float fq = state.uniform() * 0.54999995f + 0.35f;
    out.push_back({ph, amp, fq});
  }
  return out;
}

std::vector<std::uint64_t> random_indices(std::size_t first, std::size_t last, std::size_t n, shapes::SplitMix& state) {
  std::vector<std::uint64_t> out(last > first ? last - first : 0, 0);
  if (n < 2) return out;
  for (auto& index : out)
    index = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::floor(static_cast<float>(n) * state.uniform())), n - 1);
  return out;
}

Point map_points_affine(Point q, const std::array<float, 4>& L, Point p) {
  return {L[0] * q[0] + L[1] * q[1] + p[0], L[2] * q[0] + L[3] * q[1] + p[1]};
}

// The range counts in output order: for a ring of four points, reversed, 0 to 2 gives points 3 and
// 2.
std::vector<Point> transformed_point_run(const Ring& ring, std::size_t first, std::size_t last,
                                         const std::array<float, 4>& L, Point p, bool reverse) {
  last = std::min(last, ring.size());
  std::vector<Point> out;
  if (first >= last) return out;
  out.reserve(last - first);
  for (std::size_t i = first; i < last; ++i) out.push_back(map_points_affine(ring[reverse ? ring.size() - 1 - i : i], L, p));
  return out;
}

std::array<float, 4> body_ids(const BurstRun& run, std::size_t k) {
  const auto& s = run.state();
  return {s.positions.at(k)[0], s.positions[k][1], s.angles.at(k), s.sizes.at(k)};
}

// Four numbers per piece (x, y, angle, size), so piece k begins at 4 * (k - first). Faded and
// waiting pieces are included, which keeps the positions in the list stable.
std::vector<float> piece_states(const BurstRun& run, std::size_t first, std::size_t last) {
  const auto& s = run.state();
  last = std::min(last, s.n());
  std::vector<float> out;
  if (first >= last) return out;
  out.reserve(4 * (last - first));
  for (std::size_t k = first; k < last; ++k) {
    const auto e = body_ids(run, k);
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

std::vector<float> body_data(const BurstRun& run) { return piece_states(run, 0, run.count()); }

std::vector<float> BurstRun::body_data() const { return burst::body_data(*this); }

float BurstRun::piece_radius(std::size_t k) const { return s_->piece_radius(k); }

std::vector<Point> BurstRun::piece_outline(std::size_t k, Point p, float phi) const {
  return s_->piece_outline(k, p, phi);
}

// Here j counts the built obstacles, which can differ from the index set_obstacle takes when a
// shape gave no pieces. A j past the end is no overlap.
bool BurstRun::overlaps_obstacle(std::size_t k, Point p, float phi, std::size_t j) const {
  return j < s_->obstacles.size() && s_->overlaps_one(k, p, phi, s_->obstacles[j]);
}

bool BurstRun::overlaps_any(std::size_t k, Point p, float phi) const { return s_->overlaps_any(k, p, phi); }

std::vector<float> BurstRun::opacities() const { return s_->opacity; }

std::vector<StartEntry> BurstRun::start_entries() const { return body_entries(*this, 0, count()); }

}  // namespace ostrel_physics::burst
