/*
 * Simulates lines as ropes: chains of points joined by stretch and bend constraints, solved with
 * extended position-based dynamics (XPBD). start cleans the sources, resamples them into evenly
 * spaced points and stores rest shape, masses and compliances per strand. step then runs 20
 * substeps per frame, which move the points, solve the chains, push points out of obstacles and
 * back onto the board, and read velocities from the new positions. set_pointer grabs points by
 * setting their working inverse mass to 0, which the solver and the contacts treat as immovable.
 * Strands share flat point arrays and own the range from start up to, not including, end.
 */
#include "physics/rope.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "physics/shape_tests.hpp"

namespace ostrel_physics {

std::vector<Point> dedup_close_points(const std::vector<Point>& points, bool closed) {
  std::vector<Point> out;
  for (const auto& p : points) {
    if (!std::isfinite(p[0]) || !std::isfinite(p[1])) continue;
    if (!out.empty() && std::hypot(p[0] - out.back()[0], p[1] - out.back()[1]) <= 1e-4f) continue;
    out.push_back(p);
  }
  // Later code closes the loop itself with a modulo, so a repeated first point would add a segment
  // of almost no length.
  if (closed && out.size() > 1 && std::hypot(out.front()[0] - out.back()[0], out.front()[1] - out.back()[1]) <= 1e-4f)
    out.pop_back();
  return out;
}

std::vector<float> flat_coordinates(const std::vector<Point>& points) {
  std::vector<float> out;
  out.reserve(2 * points.size());
  for (const auto& p : points) out.insert(out.end(), {p[0], p[1]});
  return out;
}

}  // namespace ostrel_physics

namespace ostrel_physics::rope {

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
// One substep is 1/600 s, so the 20 substeps of a frame cover 1/30 s. kDt2 is the square of this
// value and must change with it.
constexpr float kDt = 0.0016666667f;
constexpr float kDt2 = 2.7777778e-6f;

float dist(Point a, Point b) { return std::hypot(b[0] - a[0], b[1] - a[1]); }
float cross(Point a, Point b) { return a[0] * b[1] - a[1] * b[0]; }
float dot(Point a, Point b) { return a[0] * b[0] + a[1] * b[1]; }
Point sub(Point a, Point b) { return {a[0] - b[0], a[1] - b[1]}; }

float polyline_length(const std::vector<Point>& p, bool closed) {
  float L = 0;
  for (std::size_t i = 0; i + 1 < p.size(); ++i) L += dist(p[i], p[i + 1]);
  if (closed && p.size() > 1) L += dist(p.back(), p.front());
  return L;
}

// NaN and values below 0.5 give 0. The cap comes before the cast, because casting a double beyond
// the integer's range is undefined.
std::uint64_t round_count(float v) {
  double r = std::round(double(v));
  if (!(r > 0)) return 0;
  return r >= 1e9 ? 1'000'000'000ull : static_cast<std::uint64_t>(r);
}

// The nearest point of the obstacle's polyline to p.
Point project_on_polyline(const RopeObstacle& o, Point p) {
  // Starting from p means that an obstacle without segments, or one whose distances are NaN,
  // leaves the point where it is.
  Point best = p;
  float bd = std::numeric_limits<float>::infinity();
  for (const auto& [i, j] : o.segments) {
    Point a = o.ring[i], b = o.ring[j];
    Point ab = sub(b, a);
    float l2 = dot(ab, ab);
    // t is the foot of the perpendicular as a fraction of the segment, clamped to its ends. A
    // zero-length segment uses its first point instead of dividing by 0.
    float t = l2 > 0 ? std::clamp(dot(sub(p, a), ab) / l2, 0.0f, 1.0f) : 0.0f;
    Point q{a[0] + ab[0] * t, a[1] + ab[1] * t};
    float d = dist(p, q);
    if (d < bd) {
      bd = d;
      best = q;
    }
  }
  return best;
}

}  // namespace

std::vector<Point> all_rope_points(const std::vector<RopeRecord>& records) {
  std::vector<Point> out;
  for (const auto& r : records) out.insert(out.end(), r.points.begin(), r.points.end());
  return out;
}

// next is the caller's cursor and moves past rejected sources too, so repeated calls walk the list
// once. The record points into sources, which must outlive it.
std::optional<RopeRecord> rope_source_next(const std::vector<RopeSource>& sources, std::size_t& next) {
  while (next < sources.size()) {
    const RopeSource& s = sources[next++];
    auto pts = dedup_close_points(s.points, s.closed);
    if (pts.size() < (s.closed ? 3u : 2u)) continue;
    float L = polyline_length(pts, s.closed);
    if (!(L > 0.001f)) continue;
    return RopeRecord{&s, std::move(pts), L};
  }
  return std::nullopt;
}

std::vector<RopeRecord> rope_records(const std::vector<RopeSource>& sources) {
  std::vector<RopeRecord> usable;
  std::size_t next = 0;
  while (auto r = rope_source_next(sources, next)) usable.push_back(std::move(*r));
  return usable;
}

// For b 0, c 4 and n 4 the pairs are (0,1), (1,2), (2,3), (3,0). An empty range returns before the
// modulo, so n may be 0 there.
std::vector<std::array<std::uint32_t, 2>> segment_index_pairs(std::uint64_t b, std::uint64_t c, std::uint64_t n) {
  std::vector<std::array<std::uint32_t, 2>> out;
  if (c <= b) return out;
  out.reserve(c - b);
  for (std::uint64_t k = b; k < c; ++k)
    out.push_back({static_cast<std::uint32_t>(k), static_cast<std::uint32_t>((k + 1) % n)});
  return out;
}

// Keeps three views of one ring for the contacts in step: the box rejects distant points cheaply,
// the convex pieces decide whether a point is inside, and the segments give the nearest way out.
RopeObstacle build_rope(const Ring& ring) {
  RopeObstacle o;
  o.ring = ring;
  o.pieces = region::convex_pieces(region::region_polygons(Rings{ring}));
  o.segments = segment_index_pairs(0, ring.size(), ring.size());
  o.box = rings_bounds(Rings{ring});
  return o;
}

std::vector<RopeObstacle> build_ropes(const std::vector<Ring>& rings) {
  std::vector<RopeObstacle> out;
  for (const auto& ring : rings)
    if (ring.size() > 2) out.push_back(build_rope(ring));
  return out;
}

// Base masses tell pinned points, which have 0 and stay out of the grab, from those that a grab
// has zeroed. The offset keeps a point's place relative to the pointer, so a press does not make
// the rope jump.
std::vector<GrabbedPoint> grabbed_points(const std::vector<std::size_t>& candidates,
                                         const std::vector<float>& base_inverse_masses,
                                         const std::vector<Point>& positions, Point pointer) {
  std::vector<GrabbedPoint> out;
  for (auto i : candidates)
    if (base_inverse_masses.at(i) > 0) out.push_back({i, sub(positions.at(i), pointer)});
  return out;
}

std::vector<std::vector<float>> rope_point_lists(const std::vector<RopeStrand>& strands,
                                                 const std::vector<Point>& positions) {
  std::vector<std::vector<float>> out;
  out.reserve(strands.size());
  for (const auto& s : strands)
    out.push_back(flat_coordinates(std::vector<Point>(positions.begin() + static_cast<std::ptrdiff_t>(s.start),
                                                      positions.begin() + static_cast<std::ptrdiff_t>(s.end))));
  return out;
}

std::vector<float> segment_lengths(const std::vector<Point>& pts, bool closed) {
  // An empty open list needs its own case, since n - 1 on an unsigned 0 would wrap to a huge
  // count.
  const std::size_t n = pts.size(), segs = closed ? n : (n == 0 ? 0 : n - 1);
  std::vector<float> out;
  out.reserve(segs);
  for (std::size_t i = 0; i < segs; ++i) out.push_back(dist(pts[i], pts[(i + 1) % n]));
  return out;
}

// Signed turn from the incoming to the outgoing segment: (1,0) followed by (0,1) gives atan2(1,
// 0), about 1.57. The two ends of an open strand have no turn and stay 0.
std::vector<float> turn_angles(const std::vector<Point>& pts, bool closed) {
  const std::size_t n = pts.size();
  std::vector<float> out(n, 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    if (!closed && (i == 0 || i == n - 1)) continue;
    Point a = sub(pts[i], pts[(i + n - 1) % n]), b = sub(pts[(i + 1) % n], pts[i]);
    out[i] = std::atan2(cross(a, b), dot(a, b));
  }
  return out;
}

// Fills the run strand by strand. positions_, arc_lengths_ and base_inverse_masses_ grow together,
// one entry per point, because later code uses the same index for them; previous_, velocities_ and
// inverse_masses_ get the same size at the end.
std::expected<RopeRun, std::string> start(const RopeRequest& req) {
  const auto& set = req.settings;
  RopeRun run;
  run.frame_limit_ = set.frames ? std::clamp<std::uint32_t>(*set.frames, 10, 1800) : 300;
  const std::vector<RopeRecord> usable = rope_records(req.sources);
  if (usable.empty()) return std::unexpected(kSelectLines);
  float scale;
  if (req.board) {
    float w = (*req.board)[0], h = (*req.board)[1];
    // An undefined side falls back to the width, and a NaN width then ends at the floor of 0.001,
    // because it fails the >= test below.
    scale = (w != w || h != h) ? w : std::max(w, h);
  } else {
    Box b;
    for (const auto& p : all_rope_points(usable)) fold_point(b, p);
    scale = std::max(b.max_x - b.min_x, b.max_y - b.min_y);
  }
  if (!(scale >= 0.001f)) scale = 0.001f;
  float total = 0;
  for (const auto& u : usable) total += u.length;
  // Aims at 120 segments over the ropes together: lengths 90 and 30 give a segment length of 1, so
  // 90 and 30 segments.
  run.segment_length_ = total / 120;
  // Least number of segments per rope, falling as ropes multiply: 1 rope gives 599, clamped to 12;
  // 100 ropes give 6 - 1 = 5; 600 ropes give 0, raised to 3. The check before the subtraction
  // keeps the unsigned value from wrapping.
  std::uint64_t q = usable.size() > 600 ? 0 : 600 / usable.size();
  if (q > 0) q -= 1;
  q = std::clamp<std::uint64_t>(q, 3, 12);
  float s = std::isfinite(set.stretch) ? std::clamp(set.stretch, 0.0f, 1.0f) : 0.0f;
  float k = std::isfinite(set.stiffness) ? std::clamp(set.stiffness, 0.0f, 1.0f) : 0.0f;
  // Stiffness 0.5 gives 0.6. Towards 1 the quotient climbs steeply and is cut at 2, with the 1e-6
  // floor preventing a division by 0.
  float f = std::min(k / std::max(1 - k, 1e-6f) * 0.6f, 2.0f);
  float c = s > 0.001f ? std::pow(s / 0.3f, 1.5f) * 0.45f : 1e-5f;
  // Gravity grows with the scene, so an undamped fall over the length scale takes sqrt(2 / 4),
  // about 0.71 s, at any size.
  float G = 4 * scale;
  for (const auto& u : usable) {
    bool closed = u.source->closed;
    std::uint64_t m = std::max<std::uint64_t>(round_count(u.length / run.segment_length_), q);
    std::size_t n = closed ? m : m + 1;
    std::vector<Point> poly = u.points;
    if (closed) poly.push_back(poly.front());
    std::vector<float> seg(poly.size() - 1);
    float P = 0;
    for (std::size_t i = 0; i + 1 < poly.size(); ++i) {
      seg[i] = dist(poly[i], poly[i + 1]);
      P += seg[i];
    }
    std::vector<Point> pts(n);
    std::size_t si = 0;
    float before = 0;
    for (std::size_t j = 0; j < n; ++j) {
      // The targets rise with j, so si and before carry over from point to point and the path is
      // walked once. With P 10 and m 4 the points lie at 0, 2.5, 5, 7.5 and, on an open rope, 10.
      float arc = P / static_cast<float>(m) * static_cast<float>(j);
      while (si + 1 < seg.size() && before + seg[si] < arc) {
        before += seg[si];
        ++si;
      }
      float t = seg[si] <= 1e-9f ? 0.0f : std::clamp((arc - before) / seg[si], 0.0f, 1.0f);
      pts[j] = {poly[si][0] + (poly[si + 1][0] - poly[si][0]) * t, poly[si][1] + (poly[si + 1][1] - poly[si][1]) * t};
    }
    // Rounding may leave the last target slightly off the end, so the exact end point is put back.
    if (!closed) pts.back() = u.points.back();
    RopeStrand st;
    st.closed = closed;
    std::size_t segs = closed ? n : n - 1;
    // Rest values are measured on the resampled points, not the input path, so the strand starts
    // without stretch or bend error even where a segment cuts a corner.
    st.rest_lengths = segment_lengths(pts, closed);
    st.rest_turns = turn_angles(pts, closed);
    st.start = run.positions_.size();
    float arc = 0;
    for (std::size_t i = 0; i < n; ++i) {
      run.arc_lengths_.push_back(arc);
      float li = i < segs ? st.rest_lengths[i] : 0.0f;
      float lp = (!closed && i == 0) ? 0.0f : st.rest_lengths[(i + segs - 1) % segs];
      // A point carries half the length of its neighbouring segments as mass. With segments of 2,
      // an inner point gets w = 1/2 and an open end, with one neighbour, w = 1.
      float w = 1 / std::max((li + lp) / 2, 1e-6f);
      if (!closed && set.pin_ends && (i == 0 || i == n - 1)) w = 0;
      run.base_inverse_masses_.push_back(w);
      run.positions_.push_back(pts[i]);
      if (i < segs) arc += st.rest_lengths[i];
    }
    st.end = run.positions_.size();
    run.outlines_.push_back({u.source->owner, flat_coordinates(pts), closed});
    Box sb;
    for (const auto& p : pts) fold_point(sb, p);
    float us = std::max(std::max(sb.max_x - sb.min_x, sb.max_y - sb.min_y), 0.001f);
    float R = 0;
    for (float l : st.rest_lengths) R += l;
    float Z = kPi / std::max(R, 0.001f);
    st.stiff = k > 0.001f;
    if (st.stiff) {
      // 1 / B acts as a bending stiffness that balances the rope's weight over the length f * us,
      // so ropes of different sizes droop alike.
      float B = 1 / (std::pow(f * us, 3.0f) * G);
      st.bend_compliance = B;
      st.stretch_compliance = std::min(c / (G * us), us * us * B);
      // Z * Z / sqrt(B) is the angular frequency of a bending half wave over the whole rope, so
      // damping follows the rope's own length and stiffness. The stretch damping below does the
      // same with its own frequency.
      st.bend_damping = 0.5f / (Z * Z / std::sqrt(B));
    } else {
      st.stretch_compliance = c / (G * us);
      st.bend_damping = 0;
    }
    st.stretch_damping = 1 / (Z / std::sqrt(st.stretch_compliance));
    // Stretch multipliers take the first segs places and bend multipliers the n after them;
    // stretch_row and bend_row index by this layout.
    st.multipliers.assign(segs + n, 0.0f);
    st.slack.assign(segs, 0);
    // keep_within_reach measures rope length from both ends, so it applies to open strands with
    // fixed ends and almost no stretch.
    st.taut = s <= 0.001f && set.pin_ends && !closed;
    run.strands_.push_back(std::move(st));
    run.owners_.push_back(u.source->owner);
  }
  run.obstacles_ = build_ropes(req.obstacles);
  run.previous_ = run.positions_;
  run.velocities_.assign(run.positions_.size(), {0, 0});
  run.inverse_masses_ = run.base_inverse_masses_;
  run.gravity_ = set.gravity ? Point{0, G} : Point{0, 0};
  run.board_ = req.board;
  // Makes chain_solve leave out the bend rows and narrow its band. A NaN stiffness counts as limp.
  run.limp_ = !(set.stiffness > 0.001f);
  return run;
}

void RopeRun::set_pointer(const Pointer& p) {
  bool was_down = pointer_.down;
  pointer_ = p;
  // While held, a move just stores the new target. previous_pointer_ stays behind so that step can
  // glide from the old place to the new one.
  if (p.down && was_down) return;
  Point at{p.x, p.y};
  if (!p.down) {
    grabbed_.clear();
    // Copying the base masses frees the held points and leaves pins pinned. Velocities are
    // untouched, so a released point keeps the speed step derived while the pointer carried it.
    inverse_masses_ = base_inverse_masses_;
    previous_pointer_ = at;
    return;
  }
  previous_pointer_ = at;
  std::size_t h = 0;
  float best = std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < positions_.size(); ++i) {
    float d = dist(positions_[i], at);
    if (d < best) {
      best = d;
      h = i;
    }
  }
  if (!(best <= std::max(p.r, 2 * segment_length_))) return;
  const RopeStrand* strand = nullptr;
  for (const auto& s : strands_)
    if (h >= s.start && h < s.end) strand = &s;
  if (!strand) throw std::out_of_range("rope point index");
  std::size_t n = strand->end - strand->start, j = h - strand->start;
  // Number of neighbours to take on either side of h, at most half the strand: radius 10 with
  // segment length 1 gives 5.
  std::uint64_t D = std::min<std::uint64_t>(n / 2, round_count(p.r * 0.5f / segment_length_));
  std::vector<std::size_t> cand{h};
  for (std::uint64_t c = 1; c <= D; ++c) {
    if (strand->closed) {
      cand.push_back(strand->start + (j + c) % n);
      // On an even loop, n / 2 steps either way reach the same point: with n 8 and c 4 both give j
      // + 4. The test keeps it from being grabbed twice.
      if (2 * c < n) cand.push_back(strand->start + (j + n - c) % n);
    } else {
      if (j + c < n) cand.push_back(h + c);
      if (j >= c) cand.push_back(h - c);
    }
  }
  grabbed_ = grabbed_points(cand, base_inverse_masses_, positions_, at);
  for (const auto& g : grabbed_) inverse_masses_[g.index] = 0;
}

std::vector<std::vector<float>> RopeRun::shapes() const { return rope_point_lists(strands_, positions_); }

// Describes the segment after point c at the current positions: value is its length minus its rest
// length, and the gradients point along it. The third point is a filler that count 2 hides. A
// segment of almost no length has no direction, so its gradients are zero.
RopeRow RopeRun::stretch_row(const RopeStrand& s, std::size_t c) const {
  std::size_t n = s.end - s.start;
  RopeRow r;
  std::size_t i = s.start + c, j = s.start + (c + 1) % n;
  r.points = {i, j, j};
  r.count = 2;
  float d = s.rest_lengths.at(c);
  Point dx = sub(positions_[j], positions_[i]);
  float h = std::hypot(dx[0], dx[1]);
  Point u{0, 0};
  if (h > 1e-9f) {
    u = {dx[0] / h, dx[1] / h};
    r.value = h - d;
  }
  r.gradients = {Point{-u[0], -u[1]}, u, Point{0, 0}};
  // A segment that is shorter than its rest length, or was slack before the passes began, gets
  // zero compliance and is solved as a rigid link. A stretched one yields in proportion to its
  // rest length.
  float alpha = (d > h || s.slack.at(c)) ? 0.0f : s.stretch_compliance * d;
  r.compliance = alpha / kDt2;
  r.damping = alpha > 0 ? s.stretch_damping / kDt : 0.0f;
  r.motion = dot(sub(sub(positions_[j], previous_[j]), sub(positions_[i], previous_[i])), u);
  r.multiplier = c;
  return r;
}

RopeRow RopeRun::bend_row(const RopeStrand& s, std::size_t c) const {
  std::size_t n = s.end - s.start, segs = s.rest_lengths.size();
  RopeRow r;
  std::size_t a = s.start + (c + n - 1) % n, m = s.start + c, e = s.start + (c + 1) % n;
  r.points = {a, m, e};
  r.count = 3;
  r.multiplier = segs + c;
  float g = (s.rest_lengths.at(c % segs) + s.rest_lengths.at((c + segs - 1) % segs)) / 2;
  Point p = sub(positions_[m], positions_[a]), q = sub(positions_[e], positions_[m]);
  float lim = 0.05f * g;
  // The gradients divide by squared segment lengths, so a neighbour shorter than 5 percent of the
  // mean rest length ends the row before they are formed.
  if (dot(p, p) < lim * lim || dot(q, q) < lim * lim) {
    r.compliance = 1;
    return r;
  }
  float theta = std::atan2(cross(p, q), dot(p, q));
  // Wraps the difference into (-pi, pi], so a turn across the seam of atan2 stays small: a turn of
  // 3 against a rest of -3 differs by 6 and becomes about -0.28.
  float d = std::fmod(theta - s.rest_turns.at(c) + kPi, kTwoPi);
  if (d < 0) d += kTwoPi;
  d -= kPi;
  if (d <= -kPi) d += kTwoPi;
  r.value = std::clamp(d, -1.0f, 1.0f);
  Point ga{-p[1] / dot(p, p), p[0] / dot(p, p)}, ge{-q[1] / dot(q, q), q[0] / dot(q, q)};
  // The middle gradient is minus the sum of the outer two, since moving the three points together
  // leaves the angle unchanged.
  r.gradients = {ga, Point{-ga[0] - ge[0], -ga[1] - ge[1]}, ge};
  float alpha = s.stiff ? s.bend_compliance * g : 0.0f;
  r.compliance = alpha / kDt2;
  r.damping = alpha > 0 ? s.bend_damping / kDt : 0.0f;
  float M = 0;
  for (int t = 0; t < 3; ++t) M += dot(r.gradients[t], sub(positions_[r.points[t]], previous_[r.points[t]]));
  r.motion = M;
  return r;
}

// Solves the strand's constraints together as one banded linear system in double precision, then
// applies the result to multipliers and positions. Rows are built from the positions at entry, so
// nothing may move before the system is solved.
void RopeRun::chain_solve(RopeStrand& s) {
  std::size_t n = s.end - s.start;
  // A loop must be cut to become a chain. step flips cut_half_ after each pass, so the seam moves
  // half way round and its error does not gather in one place.
  std::size_t o = (s.closed && cut_half_) ? n / 2 : 0;
  // Rows run stretch 0, bend 1, stretch 1, bend 2 and so on. Rows couple through shared points,
  // and bends c and c + 2 share point c + 1 four rows apart, which sets the band width. Without
  // bends, a stretch row couples with its direct neighbours.
  std::size_t b = limp_ ? 1 : 4;
  rows_.clear();
  for (std::size_t k = 0; k + 1 < n; ++k) {
    std::size_t c = (k + o) % n;
    if (k > 0 && !limp_) rows_.push_back(bend_row(s, c));
    rows_.push_back(stretch_row(s, c));
  }
  std::size_t R = rows_.size();
  band_.assign(R, {0, 0, 0, 0, 0});
  factor_.assign(R, {0, 0, 0, 0});
  pivots_.assign(R, 0);
  solution_.assign(R, 0);
  for (std::size_t l = 0; l < R; ++l) {
    for (std::size_t d = 0; d <= std::min(R - 1 - l, b); ++d) {
      const RopeRow& x = rows_[l];
      const RopeRow& y = rows_[l + d];
      double sum = 0;
      for (std::size_t i = 0; i < x.count; ++i)
        for (std::size_t j = 0; j < y.count; ++j)
          if (x.points[i] == y.points[j]) sum += double(inverse_masses_[x.points[i]] * dot(x.gradients[i], y.gradients[j]));
      band_[l][d] = sum;
    }
    const RopeRow& r = rows_[l];
    float lambda = s.multipliers.at(r.multiplier);
    // Adds the compliance, or at least a millionth of the diagonal, so that the system stays
    // solvable when compliance is 0 and rows nearly depend on one another.
    band_[l][0] += std::max(double(r.compliance / (1 + r.damping)), 1e-6 * band_[l][0]);
    // A row without compliance whose points are immovable has a zero diagonal. A diagonal of 1
    // with solution 0 turns it into a row that does nothing.
    if (band_[l][0] < 1e-12) {
      band_[l][0] = 1;
      solution_[l] = 0;
    } else {
      solution_[l] = -(double(r.value) + double(r.compliance) * lambda + double(r.damping) * r.motion) / (1 + double(r.damping));
    }
  }
  // L D L^T of the band: factor_[j][j - k - 1] holds L(j, k) for k within the band below j.
  auto A = [&](std::size_t i, std::size_t j) { return j - i <= b ? band_[i][j - i] : 0.0; };
  auto L = [&](std::size_t j, std::size_t k) { return j > k && j - k <= b ? factor_[j][j - k - 1] : 0.0; };
  // Row i reads factors and pivots of earlier columns, so i must rise. The floor on the pivot
  // keeps the division below from meeting zero or a negative value left by rounding.
  for (std::size_t i = 0; i < R; ++i) {
    double d = A(i, i);
    for (std::size_t k = i >= b ? i - b : 0; k < i; ++k) d -= L(i, k) * L(i, k) * pivots_[k];
    pivots_[i] = d < 1e-15 ? 1e-15 : d;
    for (std::size_t j = i + 1; j <= std::min(R - 1, i + b); ++j) {
      double v = A(i, j);
      for (std::size_t k = j >= b ? j - b : 0; k < i; ++k) v -= L(j, k) * L(i, k) * pivots_[k];
      factor_[j][j - i - 1] = v / pivots_[i];
    }
  }
  // Forward substitution, division by the pivots, then back substitution from the last row. The
  // order matters, as each stage overwrites solution_ with the input of the next.
  for (std::size_t i = 0; i < R; ++i)
    for (std::size_t k = i >= b ? i - b : 0; k < i; ++k) solution_[i] -= L(i, k) * solution_[k];
  for (std::size_t i = 0; i < R; ++i) solution_[i] /= pivots_[i];
  for (std::size_t i = R; i-- > 0;)
    for (std::size_t j = i + 1; j <= std::min(R - 1, i + b); ++j) solution_[i] -= L(j, i) * solution_[j];
  // Sums the moves per point as a trial first, because the largest one decides how far the whole
  // solution is scaled back.
  corrections_.assign(n, {0, 0});
  for (std::size_t l = 0; l < R; ++l) {
    const RopeRow& r = rows_[l];
    float dl = static_cast<float>(solution_[l]);
    for (std::size_t t = 0; t < r.count; ++t) {
      auto& cc = corrections_.at(r.points[t] - s.start);
      float w = inverse_masses_[r.points[t]];
      cc[0] += w * dl * r.gradients[t][0];
      cc[1] += w * dl * r.gradients[t][1];
    }
  }
  float mlen = 0;
  for (const auto& cc : corrections_) mlen = nan_max(mlen, std::hypot(cc[0], cc[1]));
  float rest = 0;
  for (float l : s.rest_lengths) rest += l;
  float cap = 0.5f * rest / static_cast<float>(s.rest_lengths.size());
  // One factor for the whole strand keeps the solution's direction and the multipliers in step
  // with the moves. A mean rest length of 2 gives a cap of 1, so a largest move of 4 scales
  // everything by 0.25.
  float fct = mlen > cap ? cap / mlen : 1.0f;
  for (std::size_t l = 0; l < R; ++l) {
    const RopeRow& r = rows_[l];
    float dl = static_cast<float>(solution_[l]) * fct;
    s.multipliers.at(r.multiplier) += dl;
    for (std::size_t t = 0; t < r.count; ++t) {
      float w = inverse_masses_[r.points[t]];
      positions_[r.points[t]][0] += w * dl * r.gradients[t][0];
      positions_[r.points[t]][1] += w * dl * r.gradients[t][1];
    }
  }
  if (s.closed) {
    std::size_t last = (o + n - 1) % n;
    // The chain leaves out the closing segment and the bends at its two ends. They are solved one
    // at a time, each row built after the previous one has moved the points.
    solve_alone(s, stretch_row(s, last));
    if (!limp_) {
      solve_alone(s, bend_row(s, o));
      solve_alone(s, bend_row(s, last));
    }
  }
}

// Same equation as a row of chain_solve, multiplied through by 1 + damping and solved without its
// neighbours. The first test skips a row with nothing to move and no compliance, which would
// divide by 0.
void RopeRun::solve_alone(RopeStrand& s, const RopeRow& r) {
  float S = 0;
  for (std::size_t t = 0; t < r.count; ++t) S += inverse_masses_[r.points[t]] * dot(r.gradients[t], r.gradients[t]);
  if (!(S + r.compliance >= 1e-12f)) return;
  float& lambda = s.multipliers.at(r.multiplier);
  float dl = -(r.motion * r.damping + r.compliance * lambda + r.value) / (S * (1 + r.damping) + r.compliance);
  lambda += dl;
  for (std::size_t t = 0; t < r.count; ++t) {
    float w = inverse_masses_[r.points[t]];
    positions_[r.points[t]][0] += w * dl * r.gradients[t][0];
    positions_[r.points[t]][1] += w * dl * r.gradients[t][1];
  }
}

// Keeps points of taut strands no farther from either end than the rope between them allows. m and
// k are those rope lengths, and the small surplus in rF and rE absorbs rounding.
void RopeRun::keep_within_reach(bool include_grabbed) {
  for (const auto& s : strands_) {
    if (!s.taut) continue;
    Point F = positions_[s.start], E = positions_[s.end - 1];
    float aF = arc_lengths_[s.start], aE = arc_lengths_[s.end - 1];
    for (std::size_t i = s.start; i < s.end; ++i) {
      // With include_grabbed, points held by the pointer are pulled back as well, so a drag cannot
      // stretch the rope. Pinned ends have base mass 0 and stay put.
      if (!(inverse_masses_[i] > 0 || (include_grabbed && base_inverse_masses_[i] > 0))) continue;
      Point P = positions_[i];
      float m = arc_lengths_[i] - aF, k = aE - arc_lengths_[i];
      float rF = m * 1.00001f + 1e-6f, rE = k * 1.00001f + 1e-6f;
      float dF = dist(P, F), dE = dist(P, E);
      if (dF <= rF && dE <= rE) continue;
      // B pulls the point straight back towards F, and C towards E. The first of them that also
      // respects the other end's limit wins.
      Point B = (dF > 1e-9f && m < dF) ? Point{F[0] + (P[0] - F[0]) * m / dF, F[1] + (P[1] - F[1]) * m / dF} : P;
      Point C = (dE > 1e-9f && k < dE) ? Point{E[0] + (P[0] - E[0]) * k / dE, E[1] + (P[1] - E[1]) * k / dE} : P;
      if (dist(B, E) <= rE) {
        positions_[i] = B;
        continue;
      }
      if (dist(C, F) <= rF) {
        positions_[i] = C;
        continue;
      }
      float Gd = dist(F, E);
      // Ends at the same place give no axis to build on, and the smaller of the two radii then
      // satisfies both limits.
      if (Gd < 1e-9f) {
        float r = std::min(m, k);
        if (dF > r && dF > 1e-9f) positions_[i] = {F[0] + (P[0] - F[0]) * r / dF, F[1] + (P[1] - F[1]) * r / dF};
        continue;
      }
      // Neither pull was enough, so the point goes where the two circles cross, on the side nearer
      // to P. With ends 6 apart and m = k = 5, t is 36 / 12 = 3 and c is 4.
      float t = std::clamp((Gd * Gd + m * m - k * k) / (2 * Gd), -m, m);
      Point H{F[0] + t / Gd * (E[0] - F[0]), F[1] + t / Gd * (E[1] - F[1])};
      float c = std::sqrt(std::max(m * m - t * t, 0.0f));
      Point v{-(E[1] - F[1]) / Gd, (E[0] - F[0]) / Gd};
      Point a{H[0] - c * v[0], H[1] - c * v[1]}, bb{H[0] + c * v[0], H[1] + c * v[1]};
      positions_[i] = dist(a, P) < dist(bb, P) ? a : bb;
    }
  }
}

bool RopeRun::step() {
  if (!(frame_ + 1 < frame_limit_)) return false;
  frame_ += 1;
  frame_start_ = positions_;
  std::size_t N = positions_.size();
  for (int y = 0; y < 20; ++y) {
    previous_ = positions_;
    for (std::size_t i = 0; i < N; ++i) {
      if (!(inverse_masses_[i] > 0)) continue;
      // Velocity is updated before position, so the move already uses the new velocity
      // (semi-implicit Euler).
      velocities_[i][0] += gravity_[0] * kDt;
      velocities_[i][1] += gravity_[1] * kDt;
      positions_[i][0] += velocities_[i][0] * kDt;
      positions_[i][1] += velocities_[i][1] * kDt;
    }
    // The pointer's move times (y + 1), then over 20, in that order.
    const float share = static_cast<float>(y + 1);
    // A pointer move of 40 carries held points 2 further per substep and reaches the target in the
    // last one, so the solver never faces the whole jump at once.
    for (const auto& g : grabbed_)
      positions_.at(g.index) = {g.offset[0] + previous_pointer_[0] + (pointer_.x - previous_pointer_[0]) * share / 20.0f,
                                g.offset[1] + previous_pointer_[1] + (pointer_.y - previous_pointer_[1]) * share / 20.0f};
    keep_within_reach(true);
    for (auto& s : strands_) {
      // Multipliers accumulate over one substep and must restart at 0. Slack is judged here, after
      // the points have moved, and then holds for both passes.
      std::fill(s.multipliers.begin(), s.multipliers.end(), 0.0f);
      std::size_t n = s.end - s.start;
      for (std::size_t i = 0; i < s.slack.size(); ++i)
        s.slack[i] = s.rest_lengths[i] > dist(positions_[s.start + i], positions_[s.start + (i + 1) % n]) ? 1 : 0;
    }
    for (int pass = 0; pass < 2; ++pass) {
      for (auto& s : strands_) chain_solve(s);
      cut_half_ = !cut_half_;
      keep_within_reach(false);
    }
    for (const auto& o : obstacles_) {
      for (std::size_t i = 0; i < N; ++i) {
        if (!(inverse_masses_[i] > 0)) continue;
        Point x = positions_[i];
        if (!(x[0] >= o.box.min_x && x[0] <= o.box.max_x && x[1] >= o.box.min_y && x[1] <= o.box.max_y)) continue;
        if (!shapes::contains(o.pieces, x)) continue;
        Point q = project_on_polyline(o, x);
        float d = dist(x, q);
        if (d > 1e-9f) {
          Point nn{(q[0] - x[0]) / d, (q[1] - x[1]) / d};
          Point v = sub(q, previous_[i]);
          // Splits the move since the substep began into a part along the exit direction and a
          // part along the surface, then keeps 0.3 of the latter: a slide of 1 ends 0.3 along.
          // Velocities are read from positions later, so this acts as friction.
          float vn = dot(v, nn);
          Point t{v[0] - nn[0] * vn, v[1] - nn[1] * vn};
          positions_[i] = {q[0] - 0.7f * t[0], q[1] - 0.7f * t[1]};
        } else {
          positions_[i] = q;
        }
      }
    }
    // Runs after the obstacles, so a point they push off the board is brought back. y grows
    // downwards and has no upper limit here, so ropes may rise above the board.
    if (board_) {
      float W = (*board_)[0], H = (*board_)[1];
      for (std::size_t i = 0; i < N; ++i) {
        if (!(inverse_masses_[i] > 0)) continue;
        auto& x = positions_[i];
        if (x[1] > H) {
          x[1] = H;
          x[0] = previous_[i][0] + (x[0] - previous_[i][0]) * 0.3f;
        }
        if (W >= 0) x[0] = std::clamp(x[0], 0.0f, W);  // a negative or undefined width takes no clamp
      }
    }
    // Reading velocity from the actual displacement lets constraints, contacts and dragging shape
    // it without extra code. The factor compounds over 600 substeps to about 0.30, the share of
    // speed left after one simulated second.
    for (std::size_t i = 0; i < N; ++i)
      velocities_[i] = {(positions_[i][0] - previous_[i][0]) / kDt * 0.9979954f,
                        (positions_[i][1] - previous_[i][1]) / kDt * 0.9979954f};
  }
  // One non-finite point would spread through its strand in the next solve, so the whole strand
  // returns to its place at the start of the frame, at rest. Other strands keep their progress.
  for (const auto& s : strands_) {
    bool bad = false;
    for (std::size_t i = s.start; i < s.end && !bad; ++i)
      bad = !std::isfinite(positions_[i][0]) || !std::isfinite(positions_[i][1]);
    if (!bad) continue;
    for (std::size_t i = s.start; i < s.end; ++i) {
      positions_[i] = previous_[i] = frame_start_[i];
      velocities_[i] = {0, 0};
    }
  }
  // Set after the last substep, so the next frame glides on from where the held points now are.
  previous_pointer_ = {pointer_.x, pointer_.y};
  return true;
}

}  // namespace ostrel_physics::rope
