/*
 * Turns closed paths into a planar arrangement of chords whose sides carry windings per shape, and
 * extracts from it the contours of the regions a caller's test accepts. Builder flattens curves
 * into chords, snaps their ends to shared vertices, merges duplicates and splits chords at
 * crossings, round after round. A sweep over the finished arrangement then assigns the windings,
 * and crossings are moved onto the true curves. Chords keep their curve index and parameters
 * throughout, which lets extract_contours give back pieces of the source curves instead of chords.
 * Nesting is found last, and group_contours collects each outermost contour with its descendants.
 */
#include "engine/pathops/sweep.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_map>

#include "engine/geom/predicates.hpp"

namespace tindrel_pathops::sweep {
namespace {

using tindrel_geom::ElemKind;
using tindrel_geom::orient2d;

// Limits against hostile input: chords of the whole arrangement, chords of one curve piece and
// rounds of the intersection pass (each round only re-tests what the previous one changed).
constexpr std::size_t kMaxEdges = std::size_t{1} << 24;
constexpr int kMaxPieceChords = 1024;
constexpr int kMaxRounds = 24;
// The largest coordinate magnitude swept. Squared chord lengths and the products of coordinate
// differences (projections, crossings, orientations) must stay finite; past about 2^512 they
// overflow, chords that overlap are no longer split at each other's ends and every round cuts
// them at new crossings instead, so such input is refused rather than swept wrongly for minutes.
constexpr double kMaxCoordinate = 0x1p500;

// Every chord is stored with its smaller end first in this order, and the winding sweep visits
// vertices in the same order. Vertical chords therefore run upward in y.
bool lex_less(Point p, Point q) { return p.x < q.x || (p.x == q.x && p.y < q.y); }

// Chord tolerance of the curve approximation inside the sweep: fine against the curve's own size,
// never below a few epsilons.
double chord_tolerance(const CubicBez& c, double eps) {
  // An extent of 4 gives 0.002, while an extent of 100 would give 0.05 and is capped at 0.005. The
  // box of the control points is enough here, since the curve lies inside it.
  tindrel_geom::Rect r{c.p0.x, c.p0.y, c.p0.x, c.p0.y};
  for (Point p : {c.p1, c.p2, c.p3}) tindrel_geom::rect_add(r, p);
  const double extent = std::max(r.x1 - r.x0, r.y1 - r.y0);
  return std::max(std::min(extent * 5e-4, 5e-3), 8.0 * eps);
}

// With n equal steps a chord strays from the curve by at most 0.75 m / n², where m is the larger
// second difference of the control points. For m = 8 and a tolerance of 0.005 the root is about
// 34.6, so 35 chords.
int chord_count(const CubicBez& c, double tol) {
  const double m = std::max((c.p0 - 2.0 * c.p1 + c.p2).hypot(), (c.p1 - 2.0 * c.p2 + c.p3).hypot());
  const double n = std::ceil(std::sqrt(0.75 * m / tol));
  // Written as a negation so that NaN also ends up as one chord. The upper limit is compared as a
  // double, before a conversion that could overflow.
  if (!(n >= 1.0)) return 1;
  return n > kMaxPieceChords ? kMaxPieceChords : static_cast<int>(n);
}

// Keeps only roots strictly between 0 and 1. Dividing by the largest coefficient makes the 1e-12
// limit relative, so a tiny leading term is treated as linear at any scale.
void quadratic_roots(double a, double b, double c, std::vector<double>& out) {
  auto keep = [&](double t) {
    if (t > 0.0 && t < 1.0) out.push_back(t);
  };
  const double scale = std::max({std::fabs(a), std::fabs(b), std::fabs(c)});
  if (!(scale > 0.0)) return;
  a /= scale;
  b /= scale;
  c /= scale;
  if (std::fabs(a) < 1e-12) {
    if (std::fabs(b) > 1e-12) keep(-c / b);
    return;
  }
  const double disc = b * b - 4.0 * a * c;
  if (disc < 0.0) return;
  const double sq = std::sqrt(disc);
  // Adding the root with the sign of b avoids subtracting nearly equal numbers. For 1, -1, 0.1875
  // the discriminant root is 0.5 and q is 0.75, which gives the roots q / a = 0.75 and c / q =
  // 0.25.
  const double q = -0.5 * (b + (b >= 0.0 ? sq : -sq));
  keep(q / a);
  if (q != 0.0) keep(c / q);
}

// The end a comes before b in lex_less order, whatever way the path ran. ta and tb belong to a and
// b, so ta can be the larger one. A fresh chord has not yet been through an intersection round.
struct Edge {
  std::uint32_t a = 0, b = 0;
  ShapeWindings w;  // contribution for the direction a -> b
  std::uint32_t curve = kNoCurve;
  double ta = 0.0, tb = 0.0;
  bool fresh = true;
};

// Vertices merged within epsilon (per coordinate): a point near an existing vertex becomes it;
// existing vertices never move. A grid of cells four epsilons wide, each cell a list of vertices,
// in one open-addressing table.
class Snapper {
 public:
  // The table size must be a power of two, because slots are found by masking the hash.
  Snapper(std::vector<Point>& vertices, double eps) : v_(vertices), eps_(eps), inv_(0.25 / eps) { rehash(1 << 12); }

  std::uint32_t snap(Point p) {
    // Chained chords repeat their shared end point.
    if (have_last_ && p.x == last_.x && p.y == last_.y) return last_id_;
    last_ = p;
    have_last_ = true;
    return last_id_ = search(p);
  }
  // A crossing point.
  std::uint32_t snap_new(Point p) { return search(p); }

 private:
  struct Slot {
    std::int64_t x = 0, y = 0;
    std::uint32_t head = kNoCurve;  // kNoCurve: empty slot
  };

  std::int64_t cell(double v) const { return static_cast<std::int64_t>(std::floor(v * inv_)); }
  static std::size_t hash(std::int64_t x, std::int64_t y) {
    std::uint64_t h = static_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ull ^ (static_cast<std::uint64_t>(y) + 0x7F4A7C159E3779B9ull);
    // The shifts fold high bits into the low ones, which are the only bits the mask keeps.
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return static_cast<std::size_t>(h ^ (h >> 32));
  }
  // Probes linearly and returns either the slot of this cell or the empty slot where it belongs.
  // The loop ends only because the table always has empty slots, which the growth in search
  // maintains.
  std::size_t find(std::int64_t x, std::int64_t y) const {
    std::size_t i = hash(x, y) & (slots_.size() - 1);
    while (slots_[i].head != kNoCurve && (slots_[i].x != x || slots_[i].y != y)) i = (i + 1) & (slots_.size() - 1);
    return i;
  }
  void rehash(std::size_t n) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(n, Slot{});
    // Only the list heads move. The chains through next_ are indexed by vertex and stay valid.
    for (const Slot& s : old)
      if (s.head != kNoCurve) slots_[find(s.x, s.y)] = s;
  }

  std::uint32_t search(Point p) {
    // The search box is two epsilons wide and a cell four, so it normally touches at most two
    // cells along each axis.
    const std::int64_t x0 = cell(p.x - eps_), x1 = cell(p.x + eps_), y0 = cell(p.y - eps_), y1 = cell(p.y + eps_);
    std::uint32_t best = kNoCurve;
    double best_d = 0.0;
    for (std::int64_t cx = x0; cx <= x1; ++cx)
      for (std::int64_t cy = y0; cy <= y1; ++cy) {
        const Slot& s = slots_[find(cx, cy)];
        for (std::uint32_t id = s.head; id != kNoCurve; id = next_[id]) {
          const Point q = v_[id];
          const double ex = std::fabs(q.x - p.x), ey = std::fabs(q.y - p.y);
          if (ex > eps_ || ey > eps_) continue;
          const double d = std::max(ex, ey);
          // Distance is the larger coordinate difference, and a tie goes to the lower id, so the
          // choice does not depend on the order of cells.
          if (best == kNoCurve || d < best_d || (d == best_d && id < best)) best = id, best_d = d;
        }
      }
    if (best != kNoCurve) return best;
    const auto id = static_cast<std::uint32_t>(v_.size());
    v_.push_back(p);
    // The new cell is counted and the table grown before the slot reference is taken, since
    // growing replaces the slots. Staying at most half full keeps probing short and finite.
    if (2 * (++used_) > slots_.size()) rehash(2 * slots_.size());
    Slot& s = slots_[find(cell(p.x), cell(p.y))];
    if (s.head == kNoCurve) s = {cell(p.x), cell(p.y), kNoCurve};
    else --used_;  // the cell was in use already
    // next_ grows by one entry with each vertex, so vertices must be appended to v_ here and
    // nowhere else, or ids and chain entries drift apart.
    next_.push_back(s.head);
    s.head = id;
    return id;
  }

  std::vector<Point>& v_;
  double eps_, inv_;
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> next_;
  std::size_t used_ = 0;
  Point last_{};
  std::uint32_t last_id_ = 0;
  bool have_last_ = false;
};

// Used once: add_path for every path, then finish, which moves the vertices and curves out and
// leaves the builder spent.
class Builder {
 public:
  Builder(double eps) : eps_(eps), snap_(v_, eps) {}

  bool add_path(const CurvePath& path, std::uint64_t shape) {
    Point start{}, cur{};
    bool have = false;
    // Every sub-path is closed, explicitly or not, because windings are defined only for closed
    // loops. The current point returns to the start, so a line after a close continues from there.
    auto close = [&] {
      if (have && (cur.x != start.x || cur.y != start.y)) add_line(cur, start, shape);
      cur = start;
    };
    for (const auto& e : path) {
      switch (e.kind) {
        case ElemKind::MoveTo:
          close();
          start = cur = e.p[0];
          have = true;
          break;
        case ElemKind::LineTo:
          add_line(cur, e.p[0], shape);
          cur = e.p[0];
          break;
        case ElemKind::QuadTo: {
          // Raises the quadratic to the same curve as a cubic by putting each control two thirds
          // of the way to the old one: 0, 3, 6 becomes 0, 2, 4, 6.
          const CubicBez c{cur, cur + (2.0 / 3.0) * (e.p[0] - cur), e.p[1] + (2.0 / 3.0) * (e.p[0] - e.p[1]), e.p[1]};
          add_curve(c, shape, 1e-9);
          cur = e.p[1];
          break;
        }
        case ElemKind::CubicTo: {
          const CubicBez c{cur, e.p[0], e.p[1], e.p[2]};
          // The straightness tolerance grows with the distance between the ends: 99 gives 1e-7.
          add_curve(c, shape, (1.0 + (c.p3 - c.p0).hypot()) * 1e-9);
          cur = e.p[2];
          break;
        }
        case ElemKind::ClosePath: close(); break;
      }
      // Copies of one outline merge as they come, so that memory follows the distinct chords.
      if (edges_.size() >= next_merge_) {
        merge_edges();
        // The next merge waits until the list has doubled, with a minimum of 65536, so repeated
        // sorting stays cheap compared with adding chords.
        next_merge_ = std::max<std::size_t>(2 * edges_.size(), 1 << 16);
      }
      if (edges_.size() > kMaxEdges) return false;
    }
    close();
    return edges_.size() <= kMaxEdges;
  }

  // The order of steps matters: duplicates are merged before each round, windings need the split
  // chords, and the vertices move only after the windings are known.
  std::expected<Topology, BuildError> finish() {
    merge_edges();
    for (int round = 0; round < kMaxRounds; ++round) {
      // A round without splits means that no tested pair still crosses or touches, so the loop can
      // stop early.
      if (!intersect_round()) break;
      if (edges_.size() > kMaxEdges) return std::unexpected(BuildError{"the arrangement is too large"});
      merge_edges();
    }
    for (auto& e : edges_) e.fresh = false;
    Topology t;
    t.vertices = std::move(v_);
    t.curves = std::move(curves_);
    t.segments.reserve(edges_.size() + dead_.size());
    for (auto& e : edges_) t.segments.push_back({e.a, e.b, false, {}, {}, e.curve, e.ta, e.tb});
    // Runs while segment i still matches edges_[i], because the windings are read from there. The
    // cancelled chords are appended only afterwards for that reason.
    compute_windings(t);
    // The same pair of vertices can cancel in several merges, so one copy is kept for each pair
    // and added as a deleted segment.
    std::stable_sort(dead_.begin(), dead_.end(), [](const Edge& x, const Edge& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; });
    dead_.erase(std::unique(dead_.begin(), dead_.end(), [](const Edge& x, const Edge& y) { return x.a == y.a && x.b == y.b; }),
                dead_.end());
    for (auto& e : dead_) t.segments.push_back({e.a, e.b, true, {}, {}, e.curve, e.ta, e.tb});
    // Copied before refine_crossings moves vertices, so extraction can sort directions by the
    // positions the sweep itself used.
    t.sweep_positions = t.vertices;
    refine_crossings(t);
    return t;
  }

 private:
  void push_edge(Point p, Point q, std::uint64_t shape, std::uint32_t curve, double tp, double tq) {
    std::uint32_t a = snap_.snap(p), b = snap_.snap(q);
    // A chord shorter than the snapping distance can collapse to one vertex. It bounds nothing and
    // is dropped, and the chain stays connected through that vertex.
    if (a == b) return;
    bool forward = true;
    // The ends are put in lexicographic order. The parameters swap with them, and the forward flag
    // keeps the path's direction in the winding contribution.
    if (lex_less(v_[b], v_[a])) {
      std::swap(a, b);
      std::swap(tp, tq);
      forward = false;
    }
    edges_.push_back({a, b, ShapeWindings::single(shape, forward), curve, tp, tq, true});
  }

  void add_line(Point p, Point q, std::uint64_t shape) { push_edge(p, q, shape, kNoCurve, 0.0, 1.0); }

  void add_curve(const CubicBez& c, std::uint64_t shape, double tau) {
    // A cubic that is straight in effect becomes a plain line, which leaves no curve record and so
    // no curve piece in the output.
    if (straight_cubic(c, tau)) {
      add_line(c.p0, c.p3, shape);
      return;
    }
    const auto ci = static_cast<std::uint32_t>(curves_.size());
    curves_.push_back(c);
    std::vector<double> ts{0.0};
    // Cutting at the extremes puts chord ends on them, so the chords reach the curve's full width
    // and height.
    for (double t : cubic_extrema(c))
      if (t > ts.back()) ts.push_back(t);
    ts.push_back(1.0);
    const double tol = chord_tolerance(c, eps_);
    // Kept in step with curves_, since refine_crossings looks tolerances up by curve index.
    tol_.push_back(tol);
    Point prev = c.p0;
    double tprev = 0.0;
    for (std::size_t i = 0; i + 1 < ts.size(); ++i) {
      const double t0 = ts[i], t1 = ts[i + 1];
      const int n = chord_count(tindrel_geom::subsegment(c, t0, t1), tol);
      for (int k = 1; k <= n; ++k) {
        // The last step takes t1 itself instead of a computed value, so the parameters 0 and 1
        // come out exact. Later code recognises curve ends and whole curves with ==.
        const double t = k == n ? t1 : t0 + (t1 - t0) * k / n;
        const Point p = t == 1.0 ? c.p3 : tindrel_geom::eval(c, t);
        push_edge(prev, p, shape, ci, tprev, t);
        prev = p;
        tprev = t;
      }
      if (edges_.size() > kMaxEdges) return;
    }
  }

  // Identical chords become one with summed windings; those summing to nothing are set aside.
  void merge_edges() {
    // Sorted by (a, b), ties in input order: the keys sit beside the numbers, no lookups.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed(edges_.size());
    // Puts a in the upper 32 bits and b in the lower, so one integer comparison sorts by a and
    // then b. The index beside it keeps equal chords in input order.
    for (std::uint32_t i = 0; i < edges_.size(); ++i) keyed[i] = {std::uint64_t{edges_[i].a} << 32 | edges_[i].b, i};
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::uint32_t> idx(keyed.size());
    for (std::size_t k = 0; k < keyed.size(); ++k) idx[k] = keyed[k].second;
    std::vector<Edge> out;
    out.reserve(edges_.size());
    for (std::size_t k = 0; k < idx.size();) {
      Edge e = std::move(edges_[idx[k]]);
      std::size_t m = k + 1;
      // Chords along the same vertices in opposite directions carry opposite contributions, so the
      // sum can come out empty, as for a border that one shape traces forth and back.
      for (; m < idx.size() && edges_[idx[m]].a == e.a && edges_[idx[m]].b == e.b; ++m) {
        Edge& f = edges_[idx[m]];
        ShapeWindings::add(e.w, std::move(f.w));
        // One fresh copy is enough to make the merged chord fresh, or its new pairs would not be
        // tested.
        e.fresh = e.fresh || f.fresh;
      }
      k = m;
      if (e.w.empty()) dead_.push_back(std::move(e));
      else out.push_back(std::move(e));
    }
    edges_ = std::move(out);
  }

  // True when the point projects strictly between the ends and lies within epsilon of its foot in
  // both coordinates, the same measure the snapper uses.
  bool near_interior(const Edge& e, std::uint32_t c) const {
    if (c == e.a || c == e.b) return false;
    const Point a = v_[e.a], b = v_[e.b], p = v_[c];
    const Point d = b - a;
    const double len2 = d.dot(d);
    // Rejects a zero length and also NaN, before the division below.
    if (!(len2 > 0.0)) return false;
    const double s = (p - a).dot(d) / len2;
    if (!(s > 0.0 && s < 1.0)) return false;
    const Point foot = a + s * d;
    return std::fabs(foot.x - p.x) <= eps_ && std::fabs(foot.y - p.y) <= eps_;
  }

  // Looks first for an end lying on the other chord, then for a proper crossing. Chords are not
  // changed here, only noted with the vertex to split them at, so indices stay valid during the
  // round.
  void test_pair(std::uint32_t i, std::uint32_t j, std::vector<std::pair<std::uint32_t, std::uint32_t>>& splits) {
    const Edge &e = edges_[i], &f = edges_[j];
    bool touched = false;
    for (std::uint32_t c : {f.a, f.b})
      if (near_interior(e, c)) splits.push_back({i, c}), touched = true;
    for (std::uint32_t c : {e.a, e.b})
      if (near_interior(f, c)) splits.push_back({j, c}), touched = true;
    // Splitting at a touched vertex creates fresh pieces, and the next round tests those for what
    // remains.
    if (touched) return;
    // Two straight chords with a common end can meet again only by overlapping, and the tests
    // above have caught that.
    if (e.a == f.a || e.a == f.b || e.b == f.a || e.b == f.b) return;
    const Point ea = v_[e.a], eb = v_[e.b], fa = v_[f.a], fb = v_[f.b];
    const double o1 = orient2d(ea, eb, fa), o2 = orient2d(ea, eb, fb);
    // Each chord must have its ends strictly on opposite sides of the other, so both pairs of
    // signs are needed. One pair alone would accept chords whose extended lines cross outside
    // them.
    if (!((o1 > 0 && o2 < 0) || (o1 < 0 && o2 > 0))) return;
    const double o3 = orient2d(fa, fb, ea), o4 = orient2d(fa, fb, eb);
    if (!((o3 > 0 && o4 < 0) || (o3 < 0 && o4 > 0))) return;
    const Point d1 = eb - ea, d2 = fb - fa;
    const double den = d1.cross(d2);
    // For (0,0) to (4,4) against (0,4) to (4,0) the two cross products are -16 and -32, so t is
    // 0.5 and the crossing is (2,2).
    double t = (fa - ea).cross(d2) / den;
    // For nearly parallel chords the denominator can round to zero although the signs show a
    // crossing, so the middle is taken.
    if (!std::isfinite(t)) t = 0.5;
    t = std::clamp(t, 0.0, 1.0);
    // The crossing may snap to an existing vertex. If that is an end of one chord, only the other
    // is split.
    const std::uint32_t v = snap_.snap_new(ea + t * d1);
    if (v != e.a && v != e.b) splits.push_back({i, v});
    if (v != f.a && v != f.b) splits.push_back({j, v});
  }

  // One pass over the pairs of chords whose boxes meet, at least one of them new since the last
  // pass; splits every chord at the crossings and near vertices found. Returns whether any split.
  bool intersect_round() {
    // By the left end's x, ties in input order.
    std::vector<std::pair<double, std::uint32_t>> keyed(edges_.size());
    for (std::uint32_t i = 0; i < edges_.size(); ++i) keyed[i] = {v_[edges_[i].a].x, i};
    std::sort(keyed.begin(), keyed.end(), [](const auto& p, const auto& q) {
      return p.first < q.first || (!(q.first < p.first) && p.second < q.second);
    });
    std::vector<std::uint32_t> order(keyed.size());
    for (std::size_t k = 0; k < keyed.size(); ++k) order[k] = keyed[k].second;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> splits;
    // Active chords as compact records in horizontal bands (the hot loop reads only these): a
    // chord sits in every band its y range meets, and a pair is tested only in the band holding
    // the bottom of their common y range, so once; candidates are tested in the order the chords
    // came in (their sequence numbers), as a single list would.
    struct Active {
      double xmax, ylo, yhi;
      std::uint32_t idx, seq;
    };
    double band_lo = std::numeric_limits<double>::infinity(), band_hi = -band_lo;
    for (const Edge& e : edges_)
      for (std::uint32_t v : {e.a, e.b}) band_lo = std::min(band_lo, v_[v].y), band_hi = std::max(band_hi, v_[v].y);
    // One band for every 512 chords, up to 256: 5120 chords give 10 bands. If all heights are
    // equal there is nothing to divide.
    int n_bands = band_hi > band_lo ? static_cast<int>(std::clamp<std::size_t>(edges_.size() / 512, 1, 256)) : 1;
    double band_scale = n_bands > 1 ? n_bands / (band_hi - band_lo) : 0.0;
    // Heights too close together for the reciprocal of their range (below about 1e-306) share one
    // band: an infinite scale would make the band of the lowest height 0 * inf.
    if (!std::isfinite(band_scale)) n_bands = 1, band_scale = 0.0;
    auto band = [&](double y) {
      const double f = (y - band_lo) * band_scale;
      return f <= 0.0 ? 0 : f >= n_bands - 1 ? n_bands - 1 : static_cast<int>(f);
    };
    // New chords are tested against every chord in reach, old ones only against new ones. Bands
    // are pruned now and then (the scan skips chords out of reach anyway).
    struct Bands {
      std::vector<std::vector<Active>> lists;
      std::vector<std::size_t> pruned;
    };
    Bands fresh{std::vector<std::vector<Active>>(n_bands), std::vector<std::size_t>(n_bands, 0)};
    Bands stale = fresh;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> found;  // (sequence, chord)
    std::uint32_t seq = 0;
    for (std::uint32_t i : order) {
      const Edge& e = edges_[i];
      // Chords come in order of their left ends, so an earlier chord cannot start to the right of
      // this one. Comparing its right end with x0 is all the x test needed.
      const double x0 = v_[e.a].x - eps_;
      const double ya = v_[e.a].y, yb = v_[e.b].y;
      const double ylo = std::min(ya, yb) - eps_, yhi = std::max(ya, yb) + eps_;
      const int b0 = band(ylo), b1 = band(yhi);
      auto scan = [&](Bands& bs) {
        found.clear();
        for (int k = b0; k <= b1; ++k) {
          auto& list = bs.lists[k];
          // A list is pruned only after it has more than doubled, so the cost of pruning spreads
          // over the insertions.
          if (list.size() > 2 * bs.pruned[k] + 8) {
            std::erase_if(list, [&](const Active& r) { return r.xmax < x0; });
            bs.pruned[k] = list.size();
          }
          for (const Active& r : list) {
            if (r.yhi < ylo || r.ylo > yhi || r.xmax < x0) continue;
            if (band(std::max(ylo, r.ylo)) != k) continue;
            found.push_back({r.seq, r.idx});
          }
        }
        // Within one band the chords are already in sequence order, since pruning keeps it. Only
        // chords gathered from several bands need sorting.
        if (b1 > b0) std::sort(found.begin(), found.end());
        for (const auto& [q, j] : found) test_pair(i, j, splits);
      };
      scan(fresh);
      if (e.fresh) scan(stale);
      // Recorded after the scans, so a chord is not paired with itself. Its range is stored
      // without epsilon, because the scanning chord's range is already widened.
      const Active rec{v_[e.b].x, std::min(ya, yb), std::max(ya, yb), i, seq++};
      Bands& into = e.fresh ? fresh : stale;
      for (int k = band(rec.ylo), k1 = band(rec.yhi); k <= k1; ++k) into.lists[k].push_back(rec);
      if (splits.size() > kMaxEdges) break;
    }
    // The chords present now count as tested. The pieces added below are fresh and carry the work
    // into the next round.
    for (auto& e : edges_) e.fresh = false;
    if (splits.empty()) return false;
    std::stable_sort(splits.begin(), splits.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<Edge> added;
    for (std::size_t k = 0; k < splits.size();) {
      const std::uint32_t ei = splits[k].first;
      std::size_t m = k;
      std::vector<std::pair<double, std::uint32_t>> at;
      // A copy, because the winding of the stored chord is cleared once its pieces exist.
      const Edge e = edges_[ei];
      const Point a = v_[e.a], d = v_[e.b] - a;
      const double len2 = d.dot(d);
      for (; m < splits.size() && splits[m].first == ei; ++m) {
        // Orders the split vertices along the chord. Clamping holds a vertex that snapped slightly
        // past an end to the chord's range.
        const double s = std::clamp((v_[splits[m].second] - a).dot(d) / len2, 0.0, 1.0);
        at.push_back({s, splits[m].second});
      }
      k = m;
      std::stable_sort(at.begin(), at.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
      std::uint32_t prev = e.a;
      double tprev = e.ta;
      // Emits the chord from the last vertex to the next. A snapped vertex can lie a little off
      // the chord and turn a piece around in lexicographic order; then ends and parameters swap
      // and the contribution is negated.
      auto piece = [&](std::uint32_t to, double tto) {
        if (to == prev) return;
        std::uint32_t p = prev, q = to;
        double tp = tprev, tq = tto;
        ShapeWindings w = e.w;
        if (lex_less(v_[q], v_[p])) {
          std::swap(p, q);
          std::swap(tp, tq);
          ShapeWindings neg;
          ShapeWindings::subtract(neg, w);
          w = std::move(neg);
        }
        added.push_back({p, q, std::move(w), e.curve, tp, tq, true});
        prev = to;
        tprev = tto;
      };
      for (const auto& [s, v] : at) {
        if (v == e.a || v == e.b) continue;
        // The parameter is interpolated along the chord: from 0.2 to 0.6, a split a quarter of the
        // way gets 0.3. This is an estimate that refine_crossings can sharpen.
        piece(v, e.ta + (e.tb - e.ta) * s);
      }
      piece(e.b, e.tb);
      edges_[ei].w = {};  // replaced by its pieces
    }
    // An empty winding serves as the mark for removal. That works because merge_edges has already
    // set aside every chord that summed to nothing.
    std::erase_if(edges_, [](const Edge& e) { return e.w.empty(); });
    for (auto& e : added) edges_.push_back(std::move(e));
    return true;
  }

  // Left and right windings of every segment by a sweep in (x, y) order over the planar
  // arrangement: the region below a vertex is the one above the nearest segment under it.
  void compute_windings(Topology& t) const {
    const auto& V = t.vertices;
    auto& S = t.segments;
    const std::size_t nv = V.size();
    std::vector<std::uint32_t> in_count(nv + 1, 0), out_start(nv + 1, 0);
    for (const auto& s : S) ++in_count[s.b], ++out_start[s.a];
    std::vector<std::uint32_t> out_first(nv + 1, 0);
    // Running totals of the outgoing counts give each vertex its own range in out_list, without a
    // vector per vertex.
    for (std::size_t v = 0; v < nv; ++v) out_first[v + 1] = out_first[v] + out_start[v];
    std::vector<std::uint32_t> out_list(S.size());
    {
      std::vector<std::uint32_t> fill(out_first.begin(), out_first.end() - 1);
      for (std::uint32_t i = 0; i < S.size(); ++i) out_list[fill[S[i].a]++] = i;
    }
    std::vector<std::uint32_t> order(nv);
    std::iota(order.begin(), order.end(), 0u);
    // The same order that placed a before b in each chord, so a segment enters the status before
    // it has to leave.
    std::sort(order.begin(), order.end(), [&](std::uint32_t i, std::uint32_t j) {
      return lex_less(V[i], V[j]) || (V[i] == V[j] && i < j);
    });
    // The segments that the sweep line currently crosses, from bottom to top. The binary searches
    // rely on this order.
    std::vector<std::uint32_t> status;
    std::vector<std::uint32_t> outs;
    for (std::uint32_t v : order) {
      const Point p = V[v];
      auto below = [&](std::uint32_t s) { return orient2d(V[S[s].a], V[S[s].b], p) > 0; };
      if (in_count[v] > 0) {
        // Segments ending here pass through the point, so they are not strictly below it and
        // should start at this position. If the run found does not hold all of them, the whole
        // status is searched.
        auto pos = std::partition_point(status.begin(), status.end(), below);
        auto end = pos;
        while (end != status.end() && S[*end].b == v) ++end;
        if (static_cast<std::uint32_t>(end - pos) == in_count[v]) status.erase(pos, end);
        else std::erase_if(status, [&](std::uint32_t s) { return S[s].b == v; });
      }
      const std::uint32_t n_out = out_first[v + 1] - out_first[v];
      if (n_out == 0) continue;
      const auto pos = std::partition_point(status.begin(), status.end(), below) - status.begin();
      // The region under the vertex is the left side of the nearest segment beneath it. With none
      // beneath, the windings are empty: the outside.
      ShapeWindings w = pos > 0 ? S[status[pos - 1]].left : ShapeWindings{};
      outs.assign(out_list.begin() + out_first[v], out_list.begin() + out_first[v + 1]);
      // All outgoing segments head forward in the sweep order, within half a turn, so the
      // orientation sign alone sorts them from lowest to highest.
      std::sort(outs.begin(), outs.end(), [&](std::uint32_t i, std::uint32_t j) {
        const double o = orient2d(p, V[S[i].b], V[S[j].b]);
        return o > 0 || (o == 0 && i < j);
      });
      for (std::uint32_t s : outs) {
        // Climbs through the fan: each segment takes the region below as its right side, and
        // adding its contribution gives the region above, which is the next one's right side. From
        // an empty region, a contribution of 1 for one shape leaves 1 above.
        S[s].right = w;
        ShapeWindings::add(w, edges_[s].w);
        S[s].left = w;
      }
      status.insert(status.begin() + pos, outs.begin(), outs.end());
    }
  }

  // Moves every vertex where two curves (or a curve and a line) meet away from the input's own
  // vertices onto the meeting point of the curves themselves, and the curve parameters of the
  // segments there with it.
  void refine_crossings(Topology& t) const {
    struct Inc {
      std::uint32_t seg;
      int end;
    };
    const std::size_t nv = t.vertices.size();
    std::vector<std::uint32_t> first(nv + 1, 0);
    for (const auto& sg : t.segments)
      if (!sg.deleted) ++first[sg.a + 1], ++first[sg.b + 1];
    // The counts were stored one place ahead, so after the running sum first[v] to first[v + 1] is
    // the range of segment ends at v.
    for (std::size_t v = 0; v < nv; ++v) first[v + 1] += first[v];
    std::vector<Inc> inc(first.back());
    {
      std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
      for (std::uint32_t i = 0; i < t.segments.size(); ++i) {
        const auto& sg = t.segments[i];
        if (sg.deleted) continue;
        inc[fill[sg.a]++] = {i, 0};
        inc[fill[sg.b]++] = {i, 1};
      }
    }
    auto param = [&](const Inc& k) { return k.end == 0 ? t.segments[k.seg].ta : t.segments[k.seg].tb; };
    for (std::size_t v = 0; v < nv; ++v) {
      const Inc* x = nullptr;
      const Inc* y = nullptr;
      bool input_vertex = false;
      for (std::uint32_t k = first[v]; k < first[v + 1]; ++k) {
        const auto& sg = t.segments[inc[k].seg];
        // A curve parameter of exactly 0 or 1 marks an end of a source curve, and such a vertex
        // must stay where the input put it.
        if (sg.curve != kNoCurve && (param(inc[k]) == 0.0 || param(inc[k]) == 1.0)) input_vertex = true;
        if (!x) {
          x = &inc[k];
          continue;
        }
        const auto& sx = t.segments[x->seg];
        // The second partner lies on another curve, or on the same curve at a different parameter,
        // which is where a curve crosses itself. Two chords that merely continue one curve do not
        // qualify.
        if (!y && (sg.curve != sx.curve || (sg.curve != kNoCurve && std::fabs(param(inc[k]) - param(*x)) > 1e-9)))
          y = &inc[k];
      }
      if (input_vertex || !x || !y) continue;
      const auto &sx = t.segments[x->seg], &sy = t.segments[y->seg];
      if (sx.curve == kNoCurve && sy.curve == kNoCurve) continue;
      const Point here = t.vertices[v];
      // A line is parameterised along its segment.
      auto cubic = [&](const Segment& sg) {
        if (sg.curve != kNoCurve) return t.curves[sg.curve];
        const Point p = t.vertices[sg.a], q = t.vertices[sg.b];
        return CubicBez{p, p.lerp(q, 1.0 / 3.0), p.lerp(q, 2.0 / 3.0), q};
      };
      auto start = [&](const Segment& sg, const Inc& k) {
        if (sg.curve != kNoCurve) return param(k);
        return k.end == 0 ? 0.0 : 1.0;
      };
      const CubicBez A = cubic(sx), B = cubic(sy);
      double s = start(sx, *x), u = start(sy, *y);
      bool conv = false;
      const double scale = 1.0 + std::fabs(here.x) + std::fabs(here.y);
      // Newton's method on A(s) = B(u), started from the parameters of the chords. Parallel
      // tangents make the determinant zero and end it, and clamping keeps both parameters on their
      // curves.
      for (int it = 0; it < 24; ++it) {
        const Point r = tindrel_geom::eval(A, s) - tindrel_geom::eval(B, u);
        if (r.hypot() <= 1e-13 * scale) {
          conv = true;
          break;
        }
        const Point da = tindrel_geom::deriv(A, s), db = tindrel_geom::deriv(B, u);
        const double det = -da.cross(db);
        if (!(std::fabs(det) > 0.0)) break;
        const double ds = (-r).cross(-db) / det, du = da.cross(-r) / det;
        if (!std::isfinite(ds) || !std::isfinite(du)) break;
        s = std::clamp(s + ds, 0.0, 1.0);
        u = std::clamp(u + du, 0.0, 1.0);
      }
      // Rounding may keep the gap above the strict limit, so a gap a hundred times wider is still
      // accepted. Otherwise the vertex stays put.
      if (!conv) {
        const Point r = tindrel_geom::eval(A, s) - tindrel_geom::eval(B, u);
        conv = r.hypot() <= 1e-11 * scale;
      }
      if (!conv) continue;
      const Point p = tindrel_geom::eval(A, s).lerp(tindrel_geom::eval(B, u), 0.5);
      // Curves crossing at a shallow angle meet farther from the chords' crossing (by the chord
      // error over the sine of the angle).
      const double reach = 64.0 * std::max(sx.curve != kNoCurve ? tol_[sx.curve] : 0.0, sy.curve != kNoCurve ? tol_[sy.curve] : 0.0);
      // With a tolerance of 0.005 the vertex may move 0.32 at most. A solution farther away
      // belongs to some other meeting point and is ignored.
      if (!((p - here).hypot() <= reach)) continue;
      t.vertices[v] = p;
      // All segments at this vertex on either curve get the same new parameter, so neighbouring
      // chords still agree exactly and extract_contours can join them. Where a curve crosses
      // itself, each end takes the nearer of the two values.
      for (std::uint32_t k = first[v]; k < first[v + 1]; ++k) {
        auto& sg = t.segments[inc[k].seg];
        if (sg.curve == kNoCurve) continue;
        double& tp = inc[k].end == 0 ? sg.ta : sg.tb;
        const bool on_a = sg.curve == sx.curve, on_b = sg.curve == sy.curve;
        if (on_a && on_b) tp = std::fabs(s - tp) <= std::fabs(u - tp) ? s : u;
        else if (on_a) tp = s;
        else if (on_b) tp = u;
      }
    }
  }

  double eps_;
  std::size_t next_merge_ = 1 << 16;
  // snap_ refers to this vector, so copying or moving a Builder would leave the snapper tied to
  // the old one.
  std::vector<Point> v_;
  std::vector<double> tol_;
  Snapper snap_;
  std::vector<Edge> edges_;
  std::vector<Edge> dead_;
  std::vector<CubicBez> curves_;
};

// ---- contour extraction ----

double poly_area(const std::vector<Point>& pts) {
  // The shoelace sum: positive for a counter-clockwise polygon with y pointing up, so a unit
  // square gives 1 or -1 depending on its direction.
  double a = 0.0;
  for (std::size_t i = 0, n = pts.size(); i < n; ++i) {
    const Point p = pts[i], q = pts[(i + 1) % n];
    a += p.x * q.y - q.x * p.y;
  }
  return 0.5 * a;
}

int winding_of_point(const std::vector<Point>& poly, Point q) {
  int wn = 0;
  for (std::size_t i = 0, n = poly.size(); i < n; ++i) {
    const Point p1 = poly[i], p2 = poly[(i + 1) % n];
    // Each edge includes its lower end and excludes its upper one, so a ray through a shared
    // corner counts it once and horizontal edges do not count.
    if (p1.y <= q.y) {
      if (p2.y > q.y && orient2d(p1, p2, q) > 0) ++wn;
    } else if (p2.y <= q.y && orient2d(p1, p2, q) < 0) {
      --wn;
    }
  }
  return wn;
}

CubicBez reversed(const CubicBez& c) { return {c.p3, c.p2, c.p1, c.p0}; }

}  // namespace

bool straight_cubic(const CubicBez& c, double tau) {
  const Point d = c.p3 - c.p0;
  const double len = d.hypot();
  // With the ends together there is no direction to measure against, so the controls must be close
  // as well. Otherwise a loop that returns to its start would pass as a point.
  if (len < 1e-12) return (c.p1 - c.p0).hypot() <= tau && (c.p2 - c.p0).hypot() <= tau;
  const Point u = d / len;
  for (Point ctl : {c.p1, c.p2}) {
    const Point r = ctl - c.p0;
    const double s = r.dot(u), dist = std::fabs(r.cross(u));
    // The controls must stay near the line and also between the ends. A control beyond an end
    // could make the curve overshoot, which a plain line would lose.
    if (!(s >= -tau && s <= len + tau && dist <= tau)) return false;
  }
  return true;
}

// The coefficients are those of the derivative, solved for x and y separately. Heights 0, 1, 1, 0
// give 0, -6, 3 and so the single extreme at 0.5. The result is sorted, without duplicates or the
// ends 0 and 1.
std::vector<double> cubic_extrema(const CubicBez& c) {
  std::vector<double> out;
  const Point a = 3.0 * (c.p3 - c.p0 + 3.0 * (c.p1 - c.p2));
  const Point b = 6.0 * (c.p0 - 2.0 * c.p1 + c.p2);
  const Point k = 3.0 * (c.p1 - c.p0);
  quadratic_roots(a.x, b.x, k.x, out);
  quadratic_roots(a.y, b.y, k.y, out);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::expected<Topology, BuildError> build(const std::vector<SweepPath>& paths, double epsilon) {
  // The negated comparison also refuses NaN. The snapper divides by epsilon, so zero must not get
  // through.
  if (!(epsilon > 0.0) || !std::isfinite(epsilon)) return std::unexpected(BuildError{"bad epsilon"});
  bool too_large = false;
  for (const auto& sp : paths)
    for (const auto& e : *sp.path) {
      for (const Point& q : e.points()) {
        if (!std::isfinite(q.x) || !std::isfinite(q.y))
          return std::unexpected(BuildError{"a coordinate is not finite"});
        // Only noted here, so a coordinate that is not finite anywhere in the input takes
        // precedence over one that is too large.
        too_large = too_large || std::fabs(q.x) > kMaxCoordinate || std::fabs(q.y) > kMaxCoordinate;
      }
    }
  if (too_large) return std::unexpected(BuildError{"a coordinate is too large"});
  Builder b(epsilon);
  for (const auto& sp : paths)
    if (!b.add_path(*sp.path, sp.shape)) return std::unexpected(BuildError{"the arrangement is too large"});
  return b.finish();
}

// Keeps the segments with the accepted region on exactly one side, walks them into closed chains,
// rebuilds curves from the chords and finally looks for each contour's parent.
std::vector<Contour> extract_contours(const Topology& topo, const InsideTest& inside) {
  // Directions, areas and nesting use the positions from before refinement, where the left and
  // right sides were computed. The emitted path uses the refined vertices.
  const auto& V = topo.sweep_positions.size() == topo.vertices.size() ? topo.sweep_positions : topo.vertices;
  const auto& P = topo.vertices;
  const auto& S = topo.segments;
  const std::size_t ns = S.size();
  std::vector<std::int8_t> dir(ns, 0);
  for (std::size_t i = 0; i < ns; ++i) {
    if (S[i].deleted) continue;
    const bool l = inside(S[i].left), r = inside(S[i].right);
    // The sign makes each walk keep the inside on its left: a segment runs from a to b if its left
    // side is inside, otherwise from b to a.
    if (l != r) dir[i] = l ? 1 : -1;
  }
  // Boundary segments around each vertex, counter-clockwise.
  std::vector<std::uint32_t> first(V.size() + 1, 0);
  for (std::size_t i = 0; i < ns; ++i)
    if (dir[i]) ++first[S[i].a + 1], ++first[S[i].b + 1];
  for (std::size_t v = 0; v < V.size(); ++v) first[v + 1] += first[v];
  std::vector<std::uint32_t> around(first.back());
  {
    std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
    for (std::uint32_t i = 0; i < ns; ++i)
      if (dir[i]) around[fill[S[i].a]++] = i, around[fill[S[i].b]++] = i;
  }
  auto other = [&](std::uint32_t s, std::uint32_t v) { return S[s].a == v ? S[s].b : S[s].a; };
  for (std::size_t v = 0; v < V.size(); ++v) {
    const Point c = V[v];
    // An orientation sign can only order directions within half a turn, so the circle is split in
    // two: the half from the positive x axis upward comes first, then the rest.
    auto half = [&](Point u) { return u.y < c.y || (u.y == c.y && u.x < c.x); };
    std::sort(around.begin() + first[v], around.begin() + first[v + 1], [&](std::uint32_t i, std::uint32_t j) {
      const Point u = V[other(i, static_cast<std::uint32_t>(v))], w = V[other(j, static_cast<std::uint32_t>(v))];
      const bool hu = half(u), hw = half(w);
      if (hu != hw) return hw;
      const double o = orient2d(c, u, w);
      return o > 0 || (o == 0 && i < j);
    });
  }
  auto from_of = [&](std::uint32_t s) { return dir[s] > 0 ? S[s].a : S[s].b; };
  auto to_of = [&](std::uint32_t s) { return dir[s] > 0 ? S[s].b : S[s].a; };

  std::vector<char> used(ns, 0);
  std::vector<Contour> out;
  std::vector<std::vector<Point>> polys;
  std::vector<std::uint32_t> chain;
  for (std::uint32_t start = 0; start < ns; ++start) {
    if (!dir[start] || used[start]) continue;
    chain.clear();
    std::uint32_t cur = start;
    for (;;) {
      used[cur] = 1;
      chain.push_back(cur);
      const std::uint32_t v = to_of(cur);
      const std::uint32_t f = first[v], n = first[v + 1] - first[v];
      std::uint32_t k = 0;
      while (k < n && around[f + k] != cur) ++k;
      std::uint32_t next = kNoCurve;
      // Steps clockwise from the segment just walked and takes the first one that leaves, which is
      // the sharpest left turn. Two squares that touch at a corner therefore come out as two
      // contours, not one.
      for (std::uint32_t step = 1; step < n && k < n; ++step) {
        const std::uint32_t g = around[f + (k + n - step) % n];
        // The start segment is allowed although used, so that reaching it again ends the chain.
        if (from_of(g) == v && (!used[g] || g == start)) {
          next = g;
          break;
        }
      }
      if (next == kNoCurve || next == start) break;
      cur = next;
    }
    // The path: runs of chords along one source curve become that curve's piece.
    Contour c;
    std::vector<Point> poly;
    poly.reserve(chain.size());
    c.path.push_back(tindrel_geom::CurveElement::move_to(P[from_of(chain[0])]));
    for (std::size_t i = 0; i < chain.size();) {
      const Segment& s = S[chain[i]];
      poly.push_back(V[from_of(chain[i])]);
      if (s.curve == kNoCurve) {
        c.path.push_back(tindrel_geom::CurveElement::line_to(P[to_of(chain[i])]));
        ++i;
        continue;
      }
      auto t_from = [&](std::uint32_t h) { return dir[h] > 0 ? S[h].ta : S[h].tb; };
      auto t_to = [&](std::uint32_t h) { return dir[h] > 0 ? S[h].tb : S[h].ta; };
      const double t0 = t_from(chain[i]);
      std::size_t j = i + 1;
      // Chords join only if they follow the same curve and one begins at exactly the parameter
      // where the last ended: 0 to 0.25 and 0.25 to 0.5 become one piece from 0 to 0.5.
      while (j < chain.size() && S[chain[j]].curve == s.curve && t_from(chain[j]) == t_to(chain[j - 1])) {
        poly.push_back(V[from_of(chain[j])]);
        ++j;
      }
      const double t1 = t_to(chain[j - 1]);
      const CubicBez& src = topo.curves[s.curve];
      // A complete curve is copied or reversed instead of subdivided, so its control points come
      // through unchanged.
      CubicBez piece = t0 == 0.0 && t1 == 1.0   ? src
                       : t0 == 1.0 && t1 == 0.0 ? reversed(src)
                                                : tindrel_geom::subsegment(src, t0, t1);
      // Pins the end to the vertex, so the next piece starts exactly where this one stops even if
      // the evaluated curve differs slightly.
      piece.p3 = P[to_of(chain[j - 1])];
      c.path.push_back(tindrel_geom::CurveElement::cubic_to(piece.p1, piece.p2, piece.p3));
      i = j;
    }
    c.path.push_back(tindrel_geom::CurveElement::close_path());
    // Since the inside is on the left, outer boundaries run counter-clockwise with a positive area
    // and holes run clockwise.
    c.outer = poly_area(poly) > 0.0;
    out.push_back(std::move(c));
    polys.push_back(std::move(poly));
  }

  // Nesting: the parent is the smallest contour around a point of the contour's first edge.
  const std::size_t nc = out.size();
  std::vector<double> area(nc);
  std::vector<tindrel_geom::Rect> box(nc);
  for (std::size_t i = 0; i < nc; ++i) {
    area[i] = std::fabs(poly_area(polys[i]));
    tindrel_geom::Rect r{polys[i][0].x, polys[i][0].y, polys[i][0].x, polys[i][0].y};
    for (Point p : polys[i]) tindrel_geom::rect_add(r, p);
    box[i] = r;
  }
  std::vector<std::size_t> by_area(nc);
  std::iota(by_area.begin(), by_area.end(), std::size_t{0});
  std::stable_sort(by_area.begin(), by_area.end(), [&](std::size_t i, std::size_t j) { return area[i] < area[j]; });
  for (std::size_t k = 0; k < nc; ++k) {
    const std::size_t i = by_area[k];
    const auto& pi = polys[i];
    // The middle of an edge is used because contours can touch at vertices, where a containment
    // test would be undecided.
    const Point q = pi.size() > 1 ? pi[0].lerp(pi[1], 0.5) : pi[0];
    for (std::size_t m = k + 1; m < nc; ++m) {
      const std::size_t j = by_area[m];
      // Only a strictly larger contour can be a parent. Candidates come in order of area, so the
      // first one that contains the point is the smallest.
      if (!(area[j] > area[i])) continue;
      const auto &bi = box[i], &bj = box[j];
      if (bj.x0 > bi.x0 || bj.y0 > bi.y0 || bj.x1 < bi.x1 || bj.y1 < bi.y1) continue;
      if (winding_of_point(polys[j], q) != 0) {
        out[i].parent = j;
        break;
      }
    }
  }
  return out;
}

// Walks each tree of parents depth first, so a group holds an outermost contour, its holes and any
// islands in them, with every parent ahead of its children.
std::vector<std::vector<std::size_t>> group_contours(const std::vector<Contour>& contours) {
  const std::size_t n = contours.size();
  std::vector<std::vector<std::size_t>> children(n);
  for (std::size_t i = 0; i < n; ++i)
    if (contours[i].parent && *contours[i].parent < n && *contours[i].parent != i) children[*contours[i].parent].push_back(i);
  std::vector<std::vector<std::size_t>> groups;
  std::vector<std::size_t> stack;
  std::vector<char> seen(n, 0);
  for (std::size_t r = 0; r < n; ++r) {
    // A parent index that is out of range or points to the contour itself is ignored, and the
    // contour counts as a root, as in the loop above.
    if (contours[r].parent && *contours[r].parent < n && *contours[r].parent != r) continue;
    std::vector<std::size_t> g;
    stack.assign(1, r);
    while (!stack.empty()) {
      const std::size_t c = stack.back();
      stack.pop_back();
      if (seen[c]) continue;
      seen[c] = 1;
      g.push_back(c);
      // Pushed in reverse so that they are popped in index order: root 0 with children 1 and 2
      // gives 0, 1, 2.
      for (auto it = children[c].rbegin(); it != children[c].rend(); ++it) stack.push_back(*it);
    }
    groups.push_back(std::move(g));
  }
  return groups;
}

}  // namespace tindrel_pathops::sweep
