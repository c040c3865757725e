/*
 * Simulates filled 2D outlines as rigid bodies, frame by frame, among obstacles and optional board
 * walls. start() checks sizes and ranges, turns sources into convex compounds with area-based
 * mass, and hands back a run owning one State. Its per-body lists share one index, so they must
 * grow together. The caller sets pointer and obstacle targets between calls to step(); step()
 * picks the frame's settings, then in each substep applies growth, stirring, dragging and rolling
 * resistance before the engine moves the world. Contact depths measured after one substep steer
 * the growth in the next. body_frame() reads out positions, unwrapped angles and, in inflating
 * runs, scales.
 */
#include "physics/rigid.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>

#include "physics/engine.hpp"
#include "physics/moving_obstacles.hpp"
#include "physics/region.hpp"
#include "physics/rings.hpp"

namespace ostrel_physics::rigid {

using engine::BodyHandle;
using engine::ColliderHandle;

// Geometry and mass figures are kept at scale 1 for the whole run. Later sizes are derived from
// them, so they must not be overwritten with scaled values.
struct RigidBodyRecord {
  std::vector<region::RegionPolygon> polygons;
  ColliderHandle collider;
  Point centre{0, 0};
  float area = 0;
  float inertia = 0;
  float radius = 0;
};

// Offset from the body's centre at scale 1 and angle 0; stroke() scales and turns it. The weight
// is this sample's share of the body's area.
struct StirSample {
  float dx = 0, dy = 0, weight = 0;
};

// The sample lists run parallel to the bodies. The previous pointer position counts only while
// has_previous is 1.
struct StirState {
  std::vector<std::vector<StirSample>> samples;
  Point velocity{0, 0};
  std::uint32_t has_previous = 0;
  Point previous{0, 0};
  float radius = 1;
};

// The depths, keep flags and counters have one entry per body. They are written after an engine
// step and read at the start of the next substep.
struct InflateState {
  std::vector<float> depths;
  std::vector<std::uint8_t> keep;
  std::vector<std::uint32_t> overpressed;
  engine::Settings saved_settings;
  std::unordered_map<std::uint64_t, std::size_t> body_of_collider;
  float target_scale = 1, growth_step = 0, grow_depth = 0, early_depth = 0, late_depth = 0, speed_cap = 0;
};

// Packs the index into the high half and the generation into the low half: index 3, generation 2
// gives 3 * 2^32 + 2. The cast must come before the shift so that the index moves within 64 bits.
std::uint64_t collider_key(ColliderHandle h) { return (static_cast<std::uint64_t>(h.index) << 32) | h.generation; }

// Each body's collider (as collider_key) to the body's index.
std::unordered_map<std::uint64_t, std::size_t> collider_index_map(const std::vector<RigidBodyRecord>& bodies) {
  std::unordered_map<std::uint64_t, std::size_t> map;
  for (std::size_t i = 0; i < bodies.size(); ++i) map[collider_key(bodies[i].collider)] = i;
  return map;
}

// The stir grid samples with one weight each.
std::vector<StirSample> tag_entries(std::vector<StirSample> samples, float weight) {
  for (auto& smp : samples) smp.weight = weight;
  return samples;
}

// Bodies are numbered by acceptance, not by source: a source that yields no body takes no index.
// owners, body_handles, angles, roll_rates, scales, bodies and body_origins all use that
// numbering.
struct RigidRun::State {
  engine::World world;
  moving::MovingObstacles moving;
  std::optional<StirState> stir;
  std::optional<InflateState> inflate;
  std::vector<std::string> owners;
  std::vector<BodyHandle> body_handles;
  // Continuous angles: they count full turns instead of jumping at half a turn.
  std::vector<float> angles;
  std::vector<float> roll_rates;
  std::vector<float> scales;
  std::vector<RigidBodyRecord> bodies;
  std::uint32_t grabbing = 0;
  std::uint64_t grab_index = 0;
  // The grabbed point in the body's own frame at scale 1, so that it stays on the same spot of the
  // shape while the body grows.
  Point grab_anchor{0, 0};
  float size_unit = 1;
  Point origin{0, 0};  // the engine's origin, where the reach of obstacle moves is measured from
  float drag_speed_limit = 0;
  std::uint32_t frame = 0;
  std::uint32_t frame_total = 300;
  Pointer pointer;
  std::vector<BodyInfo> body_origins;

  State(float unit, Point gravity, Point origin) : world(unit, gravity, origin) {}
};

namespace {

float max_side(const Box& b) {
  float w = b.max_x - b.min_x, h = b.max_y - b.min_y;
  return nan_max(w, h);
}

// A float count made unsigned: negative or NaN gives 0, too large saturates.
std::uint64_t to_count(float c) {
  // Written as a negated comparison so that NaN takes this branch too.
  if (!(c > 0)) return 0;
  // As a float this limit is 2^64. Converting a value that large to the integer type would be
  // undefined, so it is caught first.
  if (c >= 18446744073709551615.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(c);
}

// The modulo joins the last point back to the first, so a ring need not repeat its starting point.
float perimeter(const Ring& r) {
  float sum = 0;
  for (std::size_t k = 0; k < r.size(); ++k) {
    const Point& a = r[k];
    const Point& b = r[(k + 1) % r.size()];
    sum += std::hypot(b[0] - a[0], b[1] - a[1]);
  }
  return sum;
}

// Twice the area over the outline length: how thick the thinnest part of a shape can be.
float thickness(const std::vector<region::RegionPolygon>& polygons, const Rings& rings) {
  float area = 0, length = 0;
  for (const auto& p : polygons) area += std::fabs(signed_area(p));
  for (const auto& r : rings) length += perimeter(r);
  // A 100 by 2 strip gives 2 * 200 / 204, about 1.96, close to its real width. The floor on the
  // length avoids a division by zero when there are no rings.
  return 2 * area / std::max(length, 1e-6f);
}

// Lays a grid of square cells over the bounding box, ten along the longer side, and keeps the cell
// centres with a non-zero winding number. A 100 by 40 shape gets 10 columns and 4 rows. The area
// is split evenly, so the weights add up to it.
std::vector<StirSample> stir_samples(const Rings& rings, float area, Point centre) {
  Box b = rings_bounds(rings);
  float width = b.max_x - b.min_x, height = b.max_y - b.min_y;
  float cell = nan_max(width, height) / 10;
  std::vector<StirSample> out;
  region::WindingIndex winding(rings);
  if (cell > 0) {
    std::uint64_t columns = to_count(std::ceil(width / cell)), rows = to_count(std::ceil(height / cell));
    for (std::uint64_t j = 0; j < rows; ++j)
      for (std::uint64_t k = 0; k < columns; ++k) {
        Point p{b.min_x + (static_cast<float>(k) + 0.5f) * cell, b.min_y + (static_cast<float>(j) + 0.5f) * cell};
        if (winding.winding(p) != 0) out.push_back({p[0] - centre[0], p[1] - centre[1], 0});
      }
  }
  // A thin shape can slip between all cell centres, and a box without extent has no cells. One
  // sample at the centre then carries the whole area, so the list is not empty.
  if (out.empty()) return {{0, 0, area}};
  const float w = area / static_cast<float>(out.size());
  return tag_entries(std::move(out), w);
}

}  // namespace

// The result points into `rings`, which must stay alive and unchanged while the list is in use.
std::vector<const Ring*> rings_passing_bbox_test(const Rings& rings, const Rings& reference) {
  region::WindingIndex winding(reference);
  std::vector<const Ring*> out;
  for (const auto& r : rings)
    if (r.size() > 2 && rings_bbox_test(winding, r)) out.push_back(&r);
  return out;
}

// Sources without an extent are left out, so the result can be shorter than the input and its
// indices need not match.
std::vector<float> shape_bounds(const std::vector<Source>& sources) {
  std::vector<float> out;
  for (const auto& s : sources)
    if (auto side = shape_extent(s.loops)) out.push_back(*side);
  return out;
}

// Each point moves to c + (p - c) * s. With c = (10, 0) and s = 1.5, the point (14, 2) goes to
// (16, 3).
std::vector<std::vector<Point>> scale_rings_uniform_about(const std::vector<std::vector<Point>>& polygons, Point c, float s) {
  std::vector<std::vector<Point>> out;
  out.reserve(polygons.size());
  for (const auto& poly : polygons) {
    region::RegionPolygon q;
    q.reserve(poly.size());
    for (const auto& p : poly) q.push_back({c[0] + (p[0] - c[0]) * s, c[1] + (p[1] - c[1]) * s});
    out.push_back(std::move(q));
  }
  return out;
}

// Tells whether ring `a` survives as an outline. It falls when another ring contains all its
// points and either reaches outside `a` or stands earlier in the list. Rings nested in larger ones
// are dropped by this, holes included.
bool ring_pair_test(const std::vector<const Ring*>& list, std::size_t a) {
  const Ring& A = *list.at(a);
  for (std::size_t b = 0; b < list.size(); ++b) {
    if (b == a) continue;
    const Ring& B = *list[b];
    Rings only_b{B}, only_a{A};
    bool a_in_b = std::all_of(A.begin(), A.end(), [&](const Point& p) { return region::winding_number(only_b, p) != 0; });
    if (!a_in_b) continue;
    bool b_out_a = std::any_of(B.begin(), B.end(), [&](const Point& p) { return region::winding_number(only_a, p) == 0; });
    // When two rings contain each other, the index breaks the tie: the earlier one stays and the
    // later one goes, so they don't eliminate one another.
    if (b_out_a || b < a) return false;
  }
  return true;
}

namespace {

// A point with a non-zero winding number against a ring lies in the ring's closed bounding box, so a
// ring can only contain another whose box its own box contains.
bool box_contains(const Box& outer, const Box& inner) {
  return outer.min_x <= inner.min_x && outer.max_x >= inner.max_x && outer.min_y <= inner.min_y &&
         outer.max_y >= inner.max_y;
}

// Rings by the lower x of their boxes under a max-tree of the upper x: the rings whose x range covers
// a given range, without looking at the others.
class BoxIndex {
 public:
  // Keeps a reference to `boxes`, which must outlive the index and must not change.
  explicit BoxIndex(const std::vector<Box>& boxes) : boxes_(boxes) {
    // Boxes without a finite lower x are left out, which also keeps NaN away from the sort, whose
    // ordering it would break.
    for (std::size_t i = 0; i < boxes.size(); ++i)
      if (std::isfinite(boxes[i].min_x)) order_.push_back(i);
    std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) { return boxes[a].min_x < boxes[b].min_x; });
    // A power of two gives node i the children 2i and 2i + 1. Five rings get 8 leaves and 16
    // entries, the first ring at entry 8; spare leaves stay at minus infinity.
    leaves_ = 1;
    while (leaves_ < order_.size()) leaves_ *= 2;
    tree_.assign(2 * leaves_, -std::numeric_limits<float>::infinity());
    for (std::size_t i = 0; i < order_.size(); ++i) tree_[leaves_ + i] = boxes[order_[i]].max_x;
    // Goes from the last inner node down to the root at 1, so both children are final before their
    // parent is computed. Entry 0 is unused.
    for (std::size_t i = leaves_; i-- > 1;) tree_[i] = std::max(tree_[2 * i], tree_[2 * i + 1]);
  }
  // Calls `f(b)` for every ring b whose box contains `inner`; stops when f answers true.
  template <class F>
  bool any_containing(const Box& inner, F&& f) const {
    // Boxes starting at or left of the inner box form a prefix of the sorted order; count is its
    // length.
    auto count = static_cast<std::size_t>(
        std::upper_bound(order_.begin(), order_.end(), inner.min_x,
                         [&](float x, std::size_t i) { return x < boxes_[i].min_x; }) -
        order_.begin());
    return visit(1, 0, leaves_, count, inner, f);
  }

 private:
  template <class F>
  bool visit(std::size_t node, std::size_t l, std::size_t r, std::size_t count, const Box& inner, F& f) const {
    // Drops a subtree that begins past the prefix or in which no box reaches far enough right. The
    // first test also guarantees that a visited leaf has a ring, since count never exceeds the
    // size of order_.
    if (l >= count || !(tree_[node] >= inner.max_x)) return false;
    // The tree covers only x, so the full box test is still needed before the costlier callback.
    if (r - l == 1) return box_contains(boxes_[order_[l]], inner) && f(order_[l]);
    std::size_t mid = (l + r) / 2;
    return visit(2 * node, l, mid, count, inner, f) || visit(2 * node + 1, mid, r, count, inner, f);
  }
  const std::vector<Box>& boxes_;
  std::vector<std::size_t> order_;
  std::vector<float> tree_;
  std::size_t leaves_ = 0;
};

}  // namespace

// Applies the rule of ring_pair_test to the whole list, using the box index to skip pairs that
// cannot nest. Returns the surviving indices in ascending order, or a failure when the work limit
// is passed or a stop is requested.
std::expected<std::vector<std::size_t>, SetupFailure> rings_passing_pair_test(const std::vector<const Ring*>& list,
                                                                             const SetupLimits& limits) {
  std::vector<Box> boxes;
  boxes.reserve(list.size());
  for (const auto* r : list) boxes.push_back(rings_bounds(Rings{*r}));
  BoxIndex index(boxes);
  // A winding index is built the first time its ring is needed and then reused. Each sits behind
  // its own pointer, so a reference to one stays valid while another is built.
  std::vector<std::unique_ptr<region::WindingIndex>> windings(list.size());
  auto winding_of = [&](std::size_t i) -> const region::WindingIndex& {
    if (!windings[i]) windings[i] = std::make_unique<region::WindingIndex>(*list[i]);
    return *windings[i];
  };
  // Shared by all rings, so the limit bounds the whole call. A pair of rings with 100 and 50
  // points costs 151.
  std::uint64_t spent = 0;
  std::optional<SetupFailure> failure;
  std::vector<std::size_t> out;
  for (std::size_t a = 0; a < list.size() && !failure; ++a) {
    const Ring& A = *list[a];
    bool rejected = index.any_containing(boxes[a], [&](std::size_t b) {
      // A box contains itself, so the ring under test comes up as its own candidate and has to be
      // passed over.
      if (b == a || failure) return false;
      const Ring& B = *list[b];
      spent += A.size() + B.size() + 1;
      if (spent > limits.max_ring_tests) failure = SetupFailure::TooComplex;
      else if (limits.stop && limits.stop->load(std::memory_order_relaxed)) failure = SetupFailure::Stopped;
      // Answering true ends the tree search at once. The ring then counts as rejected, which does
      // no harm because the failure discards the list.
      if (failure) return true;
      const auto& wb = winding_of(b);
      if (!std::all_of(A.begin(), A.end(), [&](const Point& p) { return wb.winding(p) != 0; })) return false;
      const auto& wa = winding_of(a);
      bool b_out_a = std::any_of(B.begin(), B.end(), [&](const Point& p) { return wa.winding(p) == 0; });
      return b_out_a || b < a;
    });
    if (!rejected) out.push_back(a);
  }
  if (failure) return std::unexpected(*failure);
  return out;
}

namespace {

// Area, first moments and polar moment of the region polygons about `r`, in f64.
struct RegionMoments {
  double area = 0, mx = 0, my = 0, polar = 0;
};

// Sums signed triangles between the reference point and each edge, so the results are relative to
// (rx, ry). A unit square about its own corner gives area 1, first moments 0.5 and 0.5, and polar
// moment 2/3. An empty polygon adds nothing.
RegionMoments polygon_moments_about(const std::vector<region::RegionPolygon>& polygons, double rx, double ry) {
  RegionMoments m;
  for (const auto& poly : polygons) {
    std::size_t n = poly.size();
    double a = 0, mx = 0, my = 0, j = 0;
    for (std::size_t k = 0; k < n; ++k) {
      double x0 = poly[k][0] - rx, y0 = poly[k][1] - ry;
      double x1 = poly[(k + 1) % n][0] - rx, y1 = poly[(k + 1) % n][1] - ry;
      double w = x0 * y1 - x1 * y0;
      a += w;
      mx += w * (x0 + x1);
      my += w * (y0 + y1);
      j += w * (x0 * x0 + x0 * x1 + x1 * x1 + y0 * y0 + y0 * y1 + y1 * y1);
    }
    // Region polygons are counter-clockwise; the absolute value keeps a rounding-flipped sliver positive.
    double sign = a < 0 ? -1.0 : 1.0;
    m.area += sign * a / 2;
    m.mx += sign * mx / 6;
    m.my += sign * my / 6;
    m.polar += sign * j / 12;
  }
  return m;
}

std::string failure_text(SetupFailure f) {
  switch (f) {
    case SetupFailure::OutOfRange: return kOutOfRange;
    case SetupFailure::TooComplex: return kTooComplex;
    case SetupFailure::Stopped: return kSetupStopped;
  }
  // Reached only by a value outside the named cases.
  return kTooComplex;
}

// Apart from a stop request, every refusal is reported as too complex.
SetupFailure of(cdt::Refusal r) { return r == cdt::Refusal::Stopped ? SetupFailure::Stopped : SetupFailure::TooComplex; }

// Largest distance per axis of any finite point of `rings` from `o`, NaN ignored.
float reach(const Rings& rings, Point o) {
  Box b = rings_bounds(rings);
  // Rings without points have no finite bounds. They reach nowhere, so an empty obstacle passes
  // the reach check.
  if (!std::isfinite(b.min_x) && !std::isfinite(b.max_x) && !std::isfinite(b.min_y) && !std::isfinite(b.max_y)) return 0;
  float r = 0;
  for (float d : {b.min_x - o[0], b.max_x - o[0], b.min_y - o[1], b.max_y - o[1]}) r = nan_max(r, std::fabs(d));
  return r;
}

// NaN is let through here; any other coordinate must have a magnitude of at most kMaxCoordinate.
bool coordinates_in_range(const Rings& rings) {
  for (const auto& r : rings)
    for (const auto& p : r)
      for (float v : p)
        if (v == v && !(std::fabs(v) <= kMaxCoordinate)) return false;
  return true;
}

}  // namespace

std::expected<RigidRun, std::string> start(const RigidRequest& req) { return start(req, SetupLimits{}); }

// Builds a run or returns the text of the first failure. The cheap checks come before any
// triangulation. A source that gives no usable body is skipped, and only when none is left does
// the call fail with the same text as an empty selection.
std::expected<RigidRun, std::string> start(const RigidRequest& req, const SetupLimits& limits) {
  const auto& set = req.settings;
  // A request for 5 frames becomes 10 and one for 5000 becomes 1800.
  std::uint32_t frame_total = set.frames ? std::clamp<std::uint32_t>(*set.frames, 10, 1800) : 300;
  if (req.sources.empty()) return std::unexpected(kSelectShapes);

  // Size and range before any work: the engine keeps f32 within a bounded reach of its origin.
  std::uint64_t points = 0;
  for (const auto& s : req.sources) {
    if (!coordinates_in_range(s.loops)) return std::unexpected(kOutOfRange);
    for (const auto& r : s.loops) points += r.size();
  }
  for (const auto& ob : req.obstacles) {
    if (!coordinates_in_range(ob)) return std::unexpected(kOutOfRange);
    for (const auto& r : ob) points += r.size();
  }
  if (points > limits.max_points) return std::unexpected(kTooComplex);
  if (req.board)
    for (float v : *req.board)
      if (v == v && !(std::fabs(v) <= kMaxCoordinate)) return std::unexpected(kOutOfRange);

  // Each call receives the box so far, so this ends up spanning all sources. A lower x that is
  // still not finite means there was nothing to bound.
  Box all;
  for (const auto& s : req.sources) all = rings_bounds(s.loops, all);
  if (!std::isfinite(all.min_x)) return std::unexpected(kSelectShapes);

  float sum = 0;
  const auto sides = shape_bounds(req.sources);
  for (float side : sides) sum += side;
  // The run's length unit: the mean extent of the shapes, but at least 1. Extents of 30 and 50
  // give 40. Gravity, tolerances and reach are scaled by it.
  float S = sides.empty() ? 1.0f : std::max(sum / static_cast<float>(sides.size()), 1.0f);
  float Hs = all.max_y - all.min_y;
  if (req.board) Hs = nan_max((*req.board)[1], Hs);
  float H = nan_max(Hs, S);
  // Gravity follows the shape size unless the scene is tall. With S = 40 and H = 100 the first
  // term wins at 392.4; with H = 800 the second gives 2000.
  float g = nan_max(9.81f * S, 2.5f * H);

  // The engine's origin sits in the middle of the shapes; everything must lie within its reach.
  Point origin{0.5f * all.min_x + 0.5f * all.max_x,
               std::isfinite(all.min_y) ? 0.5f * all.min_y + 0.5f * all.max_y : 0.0f};
  const float max_reach = kMaxReach * S;
  for (const auto& s : req.sources)
    if (!(reach(s.loops, origin) <= max_reach)) return std::unexpected(kOutOfRange);
  for (const auto& ob : req.obstacles)
    if (!(reach(ob, origin) <= max_reach)) return std::unexpected(kOutOfRange);
  if (req.board) {
    float w = (*req.board)[0], h = (*req.board)[1], T = nan_max(w, h);
    // Two opposite corners of the box around the three board walls added further down. They are
    // enough because reach() looks only at bounds, but they must be kept in step with the walls'
    // sizes.
    Rings walls{{{-T, -5 * T}, {w + T, h + T}}};
    if (!(reach(walls, origin) <= max_reach)) return std::unexpected(kOutOfRange);
  }

  auto st = std::make_unique<RigidRun::State>(S, Point{0, set.gravity ? g : 0.0f}, origin);
  auto& world = st->world;
  auto& ws = world.settings();
  engine::use_rigid_steps(ws);
  // NaN is replaced first because clamping would hand it back unchanged.
  auto unit_range = [](float v) { return v != v ? 0.0f : std::clamp(v, 0.0f, 1.0f); };
  float b = unit_range(set.bounce);
  float f = unit_range(set.friction);
  float inflate = unit_range(set.inflate);
  // Without gravity the bodies are damped, as a free one would otherwise drift on unslowed.
  float damping = set.gravity ? 0.0f : 0.8f;
  // Smallest thickness among bodies and obstacles, gathered only for an inflating run; it sets the
  // growth step. NaN is ignored.
  float t_min = std::numeric_limits<float>::infinity();
  auto fold_thickness = [&](float t) {
    if (t == t) t_min = std::min(t_min, t);
  };

  // A triangulation adds a vertex at every crossing, which is where the cost of a shape lies.
  auto polygons_of = [&](const Rings& rings) -> std::expected<std::vector<region::RegionPolygon>, SetupFailure> {
    auto p = region::region_polygons(rings, cdt::Limits{limits.max_vertices, limits.stop});
    if (!p) return std::unexpected(of(p.error()));
    return std::move(*p);
  };
  auto stopped = [&] { return limits.stop && limits.stop->load(std::memory_order_relaxed); };

  std::vector<std::vector<StirSample>> stir_lists;
  for (const auto& src : req.sources) {
    if (stopped()) return std::unexpected(kSetupStopped);
    // Points into src.loops, and the indices in `passing` refer to this list, not to the loops.
    const std::vector<const Ring*> filled = rings_passing_bbox_test(src.loops, src.loops);
    auto passing = rings_passing_pair_test(filled, limits);
    if (!passing) return std::unexpected(failure_text(passing.error()));
    Rings outline_rings;
    for (auto i : *passing) outline_rings.push_back(*filled[i]);
    Rings shape = rings_with_area(outline_rings);
    auto polygons = polygons_of(shape);
    if (!polygons) return std::unexpected(failure_text(polygons.error()));
    auto compound = region::compound_of(region::convex_pieces(*polygons));
    // Skipping is still harmless here because no per-body list has been touched for this source.
    if (!compound) continue;

    // The mass follows the filled area itself (holes cut out, overlaps and self-crossing lobes counted
    // once), taken about the source's middle in f64 so that nothing cancels far from the origin.
    Rings usable;
    for (const auto& r : src.loops)
      if (r.size() > 2) usable.push_back(r);
    std::optional<std::vector<region::RegionPolygon>> mass_region;
    // With equal ring counts the outline polygons also serve for the mass. An outer ring with a
    // hole has two usable rings but one outline ring, so a second triangulation runs: the collider
    // fills the hole while the mass leaves it out.
    if (usable.size() != shape.size()) {
      auto p = polygons_of(usable);
      if (!p) return std::unexpected(failure_text(p.error()));
      mass_region = std::move(*p);
    }
    Box sb = rings_bounds(usable);
    double rx = 0.5 * double(sb.min_x) + 0.5 * double(sb.max_x), ry = 0.5 * double(sb.min_y) + 0.5 * double(sb.max_y);
    auto mom = polygon_moments_about(mass_region ? *mass_region : *polygons, rx, ry);
    // The negated test also skips an area that came out as NaN, and it keeps the divisions below
    // away from zero.
    if (!(mom.area > 0.001)) continue;
    double cx = mom.mx / mom.area, cy = mom.my / mom.area;
    float A = static_cast<float>(mom.area);
    Point c{static_cast<float>(rx + cx), static_cast<float>(ry + cy)};
    // Parallel-axis step from the reference point to the centre of mass: for a unit square taken
    // about its corner, 2/3 - 1 * 0.5 = 1/6. The floor keeps rounding from giving zero or a
    // negative inertia.
    float Ic = static_cast<float>(std::max(mom.polar - mom.area * (cx * cx + cy * cy), 1e-6));

    engine::BodyDef def;
    def.type = engine::BodyType::Dynamic;
    // The area itself is used as the mass, so all bodies have density 1.
    def.mass = engine::MassProps{c, A, Ic};
    def.linear_damping = damping;
    def.angular_damping = damping;
    def.bullet = true;
    if (!world.mass_fits(*def.mass)) continue;  // the engine's f32 cannot hold this body's mass
    auto body = world.add_body(def);
    auto collider = world.add_collider(*compound, {f, b}, body);
    if (!collider) {
      world.remove_body(body);  // every piece was refused; nothing of it stays in the world
      continue;
    }
    // Read back from the engine, so that the samples, the radius and later rescaling measure from
    // the centre the engine uses.
    Point centre = world.center_of_mass(body);

    // From here on the source is accepted. No step below may skip it, or the per-body lists would
    // fall out of line.
    st->body_origins.push_back({src.owner, {centre[0], centre[1]}});
    st->owners.push_back(src.owner);
    st->body_handles.push_back(body);
    float size = std::max(nan_max(max_side(rings_bounds(outline_rings)), 0.001f), 0.001f);
    // Spin lost per second while touching something, smaller for larger bodies. With gravity 400
    // and size 40 it is 3.
    st->roll_rates.push_back(0.3f * g / size);
    if (inflate > 0) fold_thickness(thickness(*polygons, shape));
    if (set.stir) stir_lists.push_back(stir_samples(src.loops, A, centre));
    float radius = 0;
    // Distance from the centre to the farthest vertex at scale 1. It bounds the body when strokes
    // are culled and turns growth in length into growth in scale.
    for (const auto& poly : *polygons)
      for (const auto& p : poly) radius = nan_max(radius, std::hypot(p[0] - centre[0], p[1] - centre[1]));
    // The polygons are moved away here, so every use of them has to come before this line.
    st->bodies.push_back({std::move(*polygons), *collider, centre, A, Ic, radius});
  }
  if (st->bodies.empty()) return std::unexpected(kSelectShapes);

  std::vector<std::optional<ColliderHandle>> obstacle_colliders;
  for (const auto& ob : req.obstacles) {
    if (stopped()) return std::unexpected(kSetupStopped);
    Rings usable = rings_with_area(ob);
    auto polygons = polygons_of(usable);
    if (!polygons) return std::unexpected(failure_text(polygons.error()));
    auto shape = region::compound_of(region::convex_pieces(*polygons));
    if (shape && inflate > 0) fold_thickness(thickness(*polygons, usable));
    // An obstacle without a shape still gets an empty entry, which keeps this list aligned with
    // the request's obstacles.
    obstacle_colliders.push_back(shape ? world.add_collider(*shape, {f, 0.0f}, std::nullopt) : std::nullopt);
  }
  if (req.board) {
    float w = (*req.board)[0], h = (*req.board)[1];
    float T = nan_max(w, h);
    // Floor, left wall and right wall, each T thick, with inner faces on the board's edges. The
    // side walls start 5 * T above the board's top edge, and there is no ceiling.
    world.add_box({w / 2, h + T / 2}, {w / 2 + T, T / 2}, {f, 0.0f});
    world.add_box({-T / 2, h / 2 - 2 * T}, {T / 2, h / 2 + 3 * T}, {f, 0.0f});
    world.add_box({w + T / 2, h / 2 - 2 * T}, {T / 2, h / 2 + 3 * T}, {f, 0.0f});
  }

  if (inflate > 0) {
    InflateState in;
    // The distance a body's farthest vertex may move outward in one substep, tied to the thinnest
    // shape. With S = 100 and a thickness of 1 it is 0.2, inside the limits 0.1 and 0.3;
    // grow_depth then becomes 0.25, early_depth 0.5 and late_depth 0.2.
    in.growth_step = std::clamp(0.2f * t_min, 0.001f * S, 0.003f * S);
    float r_max = 0;
    for (const auto& body : st->bodies) r_max = nan_max(r_max, body.radius);
    in.target_scale = 1 + inflate;
    in.grow_depth = 0.25f * in.growth_step + 0.002f * S;
    in.early_depth = 2 * in.grow_depth;
    in.late_depth = 0.002f * S;
    in.speed_cap = 12 * r_max * inflate;
    in.depths.assign(st->bodies.size(), 0.0f);
    in.keep.assign(st->bodies.size(), 0);
    in.overpressed.assign(st->bodies.size(), 0);
    // Must be taken after the rigid settings are in place, since this copy is what the world
    // returns to once growth ends.
    in.saved_settings = world.settings();
    // Stays usable through the run because rescale() changes a collider's shape under the same
    // handle.
    in.body_of_collider = collider_index_map(st->bodies);
    st->inflate = std::move(in);
  }
  if (set.stir) {
    StirState stir;
    stir.samples = std::move(stir_lists);
    stir.radius = S;
    st->stir = std::move(stir);
  }
  st->angles.assign(st->bodies.size(), 0.0f);
  st->scales.assign(st->bodies.size(), 1.0f);
  st->moving = moving::MovingObstacles::make(req.obstacles, std::move(obstacle_colliders));
  st->size_unit = S;
  st->origin = origin;
  st->drag_speed_limit = 6 * H;
  st->frame_total = frame_total;
  return RigidRun(std::move(st));
}

RigidRun::RigidRun(std::unique_ptr<State> state) : state_(std::move(state)) {}
// A moved-from run holds no state, so it may only be destroyed or assigned to.
RigidRun::RigidRun(RigidRun&&) noexcept = default;
RigidRun& RigidRun::operator=(RigidRun&&) noexcept = default;
RigidRun::~RigidRun() = default;

std::uint32_t RigidRun::frame() const { return state_->frame; }
std::uint32_t RigidRun::total_frames() const { return state_->frame_total; }
const std::vector<BodyInfo>& RigidRun::body_origins() const { return state_->body_origins; }

long RigidRun::state_grabbing_for_test() const {
  return state_->grabbing ? static_cast<long>(state_->grab_index) : -1;
}

// Stores the pointer on each call, but picks a body only when the button goes from up to down.
// Moving onto a body with the button held grabs nothing.
void RigidRun::set_pointer(const Pointer& p) {
  auto& s = *state_;
  bool was_down = s.pointer.down;
  s.pointer = p;
  if (!p.down) {
    s.grabbing = 0;
    return;
  }
  if (was_down || s.stir) return;  // a drag starts on a press only, and never in stir mode
  // Goes backwards, so where bodies overlap the one added last is grabbed.
  for (std::size_t i = s.bodies.size(); i-- > 0;) {
    auto body = s.body_handles.at(i);
    if (!s.world.collider_contains(s.bodies[i].collider, {p.x, p.y})) continue;
    Point a = s.world.placement(body).apply_inverse({p.x, p.y});
    float sc = s.scales.at(i);
    if (sc != 1.0f) {
      const auto& c = s.bodies[i].centre;
      // Undoes the current scale about the centre: at scale 2 with centre 10, a hit at 14 is
      // stored as 12. drag() applies the inverse.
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
  auto& s = *state_;
  // A pose that would carry the obstacle beyond the engine's reach is refused like a non-finite one.
  if (index < s.moving.centres.size() && index < s.moving.radii.size()) {
    const Point& c = s.moving.centres[index];
    // Uses the bounding radius times the larger scale factor, so the check holds whatever the
    // angle.
    float grown = s.moving.radii[index] * std::max(std::fabs(moving::bounded_scale(pose.sx)),
                                                   std::fabs(moving::bounded_scale(pose.sy)));
    float limit = kMaxReach * s.size_unit;
    float dx = std::fabs(c[0] + pose.x - s.origin[0]) + grown, dy = std::fabs(c[1] + pose.y - s.origin[1]) + grown;
    // Written as a negated conjunction so that a NaN in the position or angle is refused as well.
    if (!(dx <= limit && dy <= limit && std::fabs(pose.angle) <= kMaxPoseAngle)) return false;
  }
  return moving::move_obstacle(s.world, s.moving, index, pose);
}

namespace {

// Computes the impulse at the grabbed point that would bring that point to a velocity toward the
// pointer. Acting at the anchor instead of the centre, it also turns the body.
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
  // The matrix that maps an impulse at the anchor to the change of the anchor's velocity. The
  // rotational terms grow with the distance from the centre.
  float k11 = mi + ii * ry * ry, k22 = mi + ii * rx * rx, k12 = -ii * rx * ry;
  float det = k11 * k22 - k12 * k12;
  // Near zero the matrix cannot be inverted, as when inverse mass and inverse inertia are both
  // zero.
  if (std::fabs(det) < 1e-12f) return;
  // Aims to close the gap over at least 0.06 s rather than in one substep. A pointer 6 units away
  // asks for a speed of 100, which keeps the pull soft.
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
  // Wanted velocity minus the anchor's present one, which is the body's velocity plus its spin
  // times the arm.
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
    // Larger scales lose spin more slowly. The floor at zero lets a body come to a stop but not
    // reverse: with rate 3, scale 1 and dt 0.02, a spin of -1 becomes -0.94.
    float mag = std::max(std::fabs(om) - (s.roll_rates.at(i) / s.scales.at(i)) * dt, 0.0f);
    float next = om != om ? om : std::copysign(mag, om);
    if (next != om && w.body_type(body) == engine::BodyType::Dynamic) w.set_angular_velocity(body, next, false);
  }
}

}  // namespace

namespace {

float length(Point v) { return std::hypot(v[0], v[1]); }

Point rotated(float angle, Point v) {
  float c = std::cos(angle), sn = std::sin(angle);
  return {c * v[0] - sn * v[1], sn * v[0] + c * v[1]};
}

// Solves m * x = r by LU decomposition with partial pivoting; none when the matrix is singular.
std::optional<std::array<float, 3>> solve3(std::array<std::array<float, 3>, 3> m, std::array<float, 3> r) {
  for (int col = 0; col < 3; ++col) {
    int pivot = col;
    for (int row = col + 1; row < 3; ++row)
      if (std::fabs(m[row][col]) > std::fabs(m[pivot][col])) pivot = row;
    // The pivot is the largest entry left in its column, so a zero here means that the whole rest
    // of the column is zero.
    if (m[pivot][col] == 0.0f || !std::isfinite(m[pivot][col])) return std::nullopt;
    std::swap(m[pivot], m[col]);
    std::swap(r[pivot], r[col]);
    for (int row = col + 1; row < 3; ++row) {
      float factor = m[row][col] / m[col][col];
      for (int k = col; k < 3; ++k) m[row][k] -= factor * m[col][k];
      r[row] -= factor * r[col];
    }
  }
  // Back substitution from the last row, using the components already found.
  std::array<float, 3> x{};
  for (int row = 2; row >= 0; --row) {
    float sum = r[row];
    for (int k = row + 1; k < 3; ++k) sum -= m[row][k] * x[k];
    x[row] = sum / m[row][row];
  }
  return x;
}

// Grows or shrinks body i about its centre; a scale that gives no shape keeps the old one.
void rescale(RigidRun::State& s, std::size_t i, float scale) {
  const auto& rec = s.bodies.at(i);
  // Starts from the polygons at scale 1 each time, so rounding does not build up over many small
  // steps.
  auto shape = region::compound_of(region::convex_pieces(scale_rings_uniform_about(rec.polygons, rec.centre, scale)));
  // Leaves before mass and scale are touched, so the three keep describing the same size.
  if (!shape || !s.world.set_collider_shape(rec.collider, *shape)) return;
  // Area grows with the square of the scale and inertia with its fourth power: at 1.5 they are
  // 2.25 and 5.0625 times the originals.
  s.world.set_mass(s.body_handles.at(i),
                   {rec.centre, rec.area * scale * scale, rec.inertia * scale * scale * scale * scale});
  s.scales.at(i) = scale;
}

// Moves each body's scale toward a shared target curve, holding back or shrinking those that press
// too deep. It uses the depths left by the previous substep, so it must run before the engine
// step.
void inflate_substep(RigidRun::State& s, std::uint32_t f, std::uint64_t k, std::uint64_t n) {
  auto& in = *s.inflate;
  // Progress over the first 30 frames, smoothed at both ends. At the last substep of frame 15 u is
  // 0.5, so a final scale of 1.4 gives a target of 1.2. Afterwards the target stays at its end,
  // and bodies that were held back can catch up until frame 45.
  float u = (static_cast<float>(f - 1) + static_cast<float>(k + 1) / static_cast<float>(n)) / 30.0f;
  u = std::clamp(u, 0.0f, 1.0f);
  float target = (3 - 2 * u) * u * u * (in.target_scale - 1) + 1;
  for (std::size_t i = 0; i < s.bodies.size(); ++i) {
    float sc = s.scales.at(i);
    float r = std::max(s.bodies[i].radius, 1e-6f);
    float e = in.depths.at(i);
    float next = sc;
    if (in.overpressed.at(i) < 6) {
      if (f < 45 && sc < target && e <= in.grow_depth) {
        // Dividing by the radius makes the farthest vertex advance by growth_step: a step of 0.2
        // on a radius of 40 adds 0.005.
        float grown = sc + in.growth_step / r;
        next = grown != grown ? target : std::min(grown, target);
      }
    } else if (!in.keep.at(i)) {
      // After six substeps in a row over the threshold the body gives back the excess depth, but
      // it never falls below its original size. Bodies marked keep are exempt.
      next = std::max(sc - (e - in.late_depth) / r, 1.0f);
    }
    if (next != sc) rescale(s, i, next);
  }
}

// Drags bodies along with a swirling flow around the moving pointer. Each sample under the
// Gaussian brush adds its pull, and the body's new motion is then solved in one go from all
// samples.
void stroke(RigidRun::State& s, Point p_prev, Point p_now, std::uint64_t k, std::uint64_t n, float dt) {
  auto& st = *s.stir;
  auto& w = s.world;
  float m = std::min(length(st.velocity) / (2 * s.size_unit), 1.0f);
  if (!(m > 0)) return;
  float c = m * dt / 0.03f;
  float t = static_cast<float>(k + 1) / static_cast<float>(n);
  // Spreads the pointer's move over the substeps, so a fast stroke leaves no gaps. With four
  // substeps the first sits a quarter of the way along, and the last reaches p_now.
  Point p{t * p_now[0] + (1 - t) * p_prev[0], t * p_now[1] + (1 - t) * p_prev[1]};
  float R = st.radius, R2 = R * R;
  Point v = st.velocity;
  for (std::size_t i = 0; i < s.body_handles.size(); ++i) {
    auto body = s.body_handles[i];
    Point q = w.center_of_mass(body);
    float sc = s.scales.at(i);
    // Skips bodies whose nearest edge is more than three brush radii away, where the brush weight
    // has fallen to e^-9, about 0.0001.
    if (!(length({q[0] - p[0], q[1] - p[1]}) <= s.bodies.at(i).radius * sc + 3 * R)) continue;
    float theta = w.placement(body).angle;
    float W = 0, Wrr = 0, L = 0;
    Point Wr{0, 0}, P{0, 0};
    for (const auto& smp : st.samples.at(i)) {
      Point r = rotated(theta, {sc * smp.dx, sc * smp.dy});
      Point d{q[0] + r[0] - p[0], q[1] + r[1] - p[1]};
      float G = std::exp(-(d[0] * d[0] + d[1] * d[1]) / R2);
      if (G < 1e-6f) continue;
      float mk = smp.weight * c * sc * sc;
      float Wk = G * mk;
      W += Wk;
      Wr = {Wr[0] + Wk * r[0], Wr[1] + Wk * r[1]};
      Wrr += Wk * (r[0] * r[0] + r[1] * r[1]);
      float o = (v[0] * d[1] - v[1] * d[0]) / R2;
      // The flow at the sample: the pointer's velocity plus a rotation about the pointer, both
      // faded by the Gaussian. G is already included, so the sums below multiply by mk and not by
      // Wk.
      Point us{G * (v[0] - o * d[1]), G * (v[1] + o * d[0])};
      P = {P[0] + mk * us[0], P[1] + mk * us[1]};
      L += mk * (r[0] * us[1] - r[1] * us[0]);
    }
    float inv = w.inverse_mass(body);
    float mass = inv > 0 ? 1 / inv : 0;
    // Leaves a body alone when the brush touches a negligible part of its mass.
    if (!(W > 1e-6f * mass)) continue;
    const auto& rec = s.bodies[i];
    float M = rec.area * sc * sc, J = rec.inertia * sc * sc * sc * sc;
    Point vb = w.linear_velocity(body);
    float wb = w.angular_velocity(body);
    // Balances linear and angular momentum for the velocity after the stroke, so strong coupling
    // approaches the flow instead of overshooting it. Without spin and with W equal to M, the
    // result is midway between the old velocity and the flow's weighted mean.
    auto x = solve3({{{W + M, 0, -Wr[1]}, {0, W + M, Wr[0]}, {-Wr[1], Wr[0], Wrr + J}}},
                    {P[0] + M * vb[0], P[1] + M * vb[1], L + J * wb});
    if (!x) continue;
    Point nv{(*x)[0], (*x)[1]};
    if (!(nv == vb)) w.set_linear_velocity(body, nv, true);
    if ((*x)[2] != wb) w.set_angular_velocity(body, (*x)[2], true);
  }
}

struct Velocity {
  Point linear;
  float angular;
};

// The rigid step's reading of every body's velocities before an engine step.
std::vector<Velocity> body_poses(const engine::World& world, const std::vector<BodyHandle>& handles) {
  std::vector<Velocity> out;
  out.reserve(handles.size());
  for (auto h : handles) out.push_back({world.linear_velocity(h), world.angular_velocity(h)});
  return out;
}

// After an inflating engine step: keeps growing bodies from being thrown, then measures how deep each
// body presses into the others.
void inflation_bookkeeping(RigidRun::State& s, std::uint32_t f, float dt, const std::vector<Velocity>& before) {
  auto& in = *s.inflate;
  auto& w = s.world;
  std::size_t count = s.body_handles.size();
  if (f < 45) {
    Point g = w.gravity();
    for (std::size_t i = 0; i < count; ++i) {
      auto body = s.body_handles[i];
      const auto& old = before.at(i);
      Point v = w.linear_velocity(body);
      // Allows the speed the body had plus one step of gravity, or the general cap if that is
      // larger. Only speed gained from being pushed apart is cut, and motion that was already fast
      // survives.
      float cap = nan_max(length({old.linear[0] + g[0] * dt, old.linear[1] + g[1] * dt}), in.speed_cap);
      float speed = length(v);
      if (speed > cap) w.set_linear_velocity(body, {v[0] * cap / speed, v[1] * cap / speed}, false);
      float om = w.angular_velocity(body);
      float cap_w = nan_max(std::fabs(old.angular), in.speed_cap / std::max(s.bodies[i].radius * s.scales[i], 1e-6f));
      if (std::fabs(om) > cap_w) w.set_angular_velocity(body, std::copysign(cap_w, om), false);
    }
  }
  std::vector<float> D(count, 0.0f);
  std::vector<std::uint8_t> K(count, 0);
  struct Pair {
    std::size_t i, j;
    float depth;
  };
  std::vector<Pair> pairs;
  for (std::size_t i = 0; i < count; ++i) {
    if (w.sleeping(s.body_handles[i])) {
      // A sleeping body keeps its last depth and flag instead of having its contacts read again.
      D[i] = std::max(D[i], in.depths.at(i));
      K[i] = K[i] || in.keep.at(i);
      continue;
    }
    auto own = s.bodies[i].collider;
    for (auto other : w.contact_partners(own)) {
      auto c = w.contact(own, other);
      if (!c) continue;
      // A negative distance means overlap: -0.3 counts as a depth of 0.3, while a gap counts as 0.
      float depth = std::max(-c->distance, 0.0f);
      D[i] = std::max(D[i], depth);
      auto it = in.body_of_collider.find(collider_key(other));
      // Obstacles and walls are not in the map. They add to this body's depth but form no pair, as
      // they have no scale to compare.
      if (it == in.body_of_collider.end()) continue;
      // The partner gets the depth as well, so a sleeping body also notices an awake one pressing
      // into it.
      D.at(it->second) = std::max(D[it->second], depth);
      pairs.push_back({i, it->second, depth});
    }
  }
  for (const auto& pr : pairs) {
    float si = s.scales.at(pr.i), sj = s.scales.at(pr.j);
    // Of two bodies pressing too deep, the less grown one is told to keep its size, so that the
    // other gives way. Between scales 1.2 and 1.1 the second is kept; equal scales mark neither.
    if (pr.depth > in.grow_depth && si != sj) K[sj < si ? pr.j : pr.i] = 1;
  }
  float threshold = f < 45 ? in.early_depth : in.late_depth;
  // Counts consecutive substeps over the threshold; a single one at or below it starts the count
  // again.
  for (std::size_t i = 0; i < count; ++i) in.overpressed.at(i) = D[i] > threshold ? in.overpressed[i] + 1 : 0;
  in.depths = std::move(D);
  in.keep = std::move(K);
}

// Chooses the frame's base substep count and integration settings while bodies inflate.
std::uint64_t inflation_settings(RigidRun::State& s, std::uint32_t f, bool& inflating) {
  inflating = false;
  if (!s.inflate) return 2;
  auto& in = *s.inflate;
  auto& w = s.world;
  bool below = std::any_of(s.scales.begin(), s.scales.end(), [&](float sc) { return sc < in.target_scale; });
  // Covers frames up to 59 although growth ends before frame 45, which leaves time for overlaps to
  // be pushed out and for shrinking.
  inflating = f < 60 && below;
  if (!inflating) {
    engine::Settings restored = in.saved_settings;
    // In the first frame after growth the contact settings still differ from the saved ones, so
    // warm starting is off and impulses found under the other settings are not reused. In the next
    // frame they match and the saved value returns.
    if (!(w.settings().contact == in.saved_settings.contact)) restored.warm_start = 0.0f;
    w.settings() = restored;
    return 2;
  }
  float d_max = 0;
  if (f < 45) {
    float u = std::min(static_cast<float>(f) / 30.0f, 1.0f);
    float target = (3 - 2 * u) * u * u * (in.target_scale - 1) + 1;
    std::size_t m = std::min(s.scales.size(), s.bodies.size());
    // The largest outward distance a body still has to cover to reach the frame's target.
    for (std::size_t i = 0; i < m; ++i) d_max = nan_max(d_max, std::max(target - s.scales[i], 0.0f) * s.bodies[i].radius);
  }
  // Enough substeps to cover that distance in growth steps: 1.3 at 0.2 each gives 7. The upper
  // limit caps the cost, and bodies that fall short catch up in later frames.
  std::uint64_t n_base = std::clamp<std::uint64_t>(to_count(std::ceil(d_max / in.growth_step)), 2, 16);
  engine::Settings grown = in.saved_settings;
  grown.contact = {2000.0f, 1.0f};
  grown.fixed_contact = {2000.0f, 1.0f};
  // Makes n_base substeps add up to one frame of 1/30 s.
  grown.dt = 1.0f / (30.0f * static_cast<float>(n_base));
  grown.allowed_linear_error = 0.001f;
  grown.max_corrective_velocity = 20.0f;
  w.settings() = grown;
  return n_base;
}

}  // namespace

// Advances one frame, or returns false without changing anything once the end is reached. With a
// total of 300 it succeeds 299 times, since frame 0 is the starting state.
bool RigidRun::step() {
  auto& s = *state_;
  std::uint32_t f = s.frame + 1;
  if (f >= s.frame_total) return false;
  s.frame = f;
  bool inflating = false;
  // Has to run before prepare_frame, which takes its substep count and works on the world whose
  // settings it may replace.
  std::uint64_t n_base = inflation_settings(s, f, inflating);
  std::uint64_t n = s.moving.prepare_frame(s.world, n_base);

  bool stirring = false;
  Point p_now{s.pointer.x, s.pointer.y}, p_prev = p_now;
  if (s.stir) {
    auto& st = *s.stir;
    if (s.pointer.down) {
      // On the first frame of a stroke the previous point equals the current one, so the stroke
      // does not jump from where the last one ended.
      if (st.has_previous == 1) p_prev = st.previous;
      // Averages the pointer's velocity at 30 frames per second with the last value. A move of 10
      // units after a velocity of 100 gives (300 + 100) / 2 = 200.
      Point v{((p_now[0] - p_prev[0]) * 30 + st.velocity[0]) * 0.5f, ((p_now[1] - p_prev[1]) * 30 + st.velocity[1]) * 0.5f};
      float len = length(v);
      if (len > s.drag_speed_limit) v = {v[0] * s.drag_speed_limit / len, v[1] * s.drag_speed_limit / len};
      st.velocity = v;
      st.has_previous = 1;
      st.previous = p_now;
      stirring = true;
    } else {
      st.velocity = {0, 0};
      st.has_previous = 0;
    }
  }

  for (std::uint64_t k = 0; k < n; ++k) {
    float dt = s.world.settings().dt;
    if (inflating) inflate_substep(s, f, k, n);
    if (stirring) stroke(s, p_prev, p_now, k, n, dt);
    if (s.grabbing == 1) drag(s, dt);
    rolling_resistance(s, dt);
    s.moving.apply_substep(s.world, k, n);
    if (inflating) {
      // Taken after stirring and dragging, so the speed cap judges only what the engine step adds.
      auto before = body_poses(s.world, s.body_handles);
      s.world.step();
      inflation_bookkeeping(s, f, dt, before);
    } else {
      s.world.step();
    }
  }
  s.moving.finish_frame(s.world);
  const float two_pi = 6.2831855f, pi = 3.1415927f;
  for (std::size_t i = 0; i < s.body_handles.size(); ++i) {
    float theta = s.world.placement(s.body_handles[i]).angle;
    theta = std::atan2(std::sin(theta), std::cos(theta));
    // Adds the shorter turn from the stored angle: from 3.1 to an engine angle of -3.1 it adds
    // about 0.083 instead of subtracting 6.2. A turn of more than half a circle within one frame
    // would be read as one the other way.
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
  // Matches the frame limit in inflation_settings: until then a body short of its final scale
  // keeps the run active even if all bodies sleep.
  if (s.inflate && s.frame <= 59)
    for (float sc : s.scales)
      if (sc < s.inflate->target_scale) return false;
  for (auto h : s.body_handles)
    if (!s.world.sleeping(h)) return false;
  return true;
}

// Each body's world centre of mass and its angle, up to the shorter of the two lists.
std::vector<std::array<float, 3>> body_positions(const engine::World& world, const std::vector<BodyHandle>& handles,
                                                 const std::vector<float>& angles) {
  std::vector<std::array<float, 3>> out;
  const std::size_t n = std::min(handles.size(), angles.size());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Point c = world.center_of_mass(handles[i]);
    out.push_back({c[0], c[1], angles[i]});
  }
  return out;
}

// One body's frame numbers: [x, y, angle], and the scale when the run inflates.
std::vector<float> body_numbers(const std::array<float, 3>& position, std::optional<float> scale) {
  if (scale) return {position[0], position[1], position[2], *scale};
  return {position[0], position[1], position[2]};
}

// The frame numbers [x, y, angle] of the bodies [a, b) of a position list.
std::vector<std::vector<float>> body_triples(const std::vector<std::array<float, 3>>& positions, std::size_t a,
                                             std::size_t b) {
  std::vector<std::vector<float>> out;
  b = std::min(b, positions.size());
  if (a < b) out.reserve(b - a);
  for (std::size_t i = a; i < b; ++i) out.push_back(body_numbers(positions[i], std::nullopt));
  return out;
}

std::vector<std::vector<float>> RigidRun::body_frame() const {
  const auto& s = *state_;
  const auto positions = body_positions(s.world, s.body_handles, s.angles);
  // Whether rows hold three or four numbers depends on the run, not on the frame: an inflating run
  // reports the scale even after growth has ended.
  if (!s.inflate) return body_triples(positions, 0, positions.size());
  std::vector<std::vector<float>> out;
  out.reserve(positions.size());
  for (std::size_t i = 0; i < positions.size(); ++i)
    out.push_back(body_numbers(positions[i], s.inflate ? std::optional<float>(s.scales.at(i)) : std::nullopt));
  return out;
}

std::optional<std::vector<moving::Pose>> RigidRun::flagged_poses() const {
  return moving::copy_poses_if_any_flagged(state_->moving);
}

}  // namespace ostrel_physics::rigid
