/*
 * Turns paths into polylines that can be sampled by distance, and supplies repeatable random
 * numbers for a stroke. track_path flattens the elements and Track::from_polyline builds the
 * length, direction and corner tables that sample_at reads, so those tables must stay in step with
 * the points. stroke_seed hashes a name and the path's coordinates into a value that can start a
 * StrokeRng.
 */
#include "engine/brush/track.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/hash.hpp"

namespace tindrel_brush::track {

namespace {

double dist(Point a, Point b) { return std::hypot(b.x - a.x, b.y - a.y); }
// A vector too short to have a direction becomes +x, which avoids dividing by zero.
Point normalized_or_x(Point v) {
  const double n = std::hypot(v.x, v.y);
  return n < 1e-12 ? Point{1, 0} : Point{v.x / n, v.y / n};
}
double dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }
constexpr double kCos30 = 0.8660254037844387;

}  // namespace

// Entry i belongs to the segment from point i to i + 1, so the result is one shorter than the
// input, or empty below two points.
std::vector<Point> segment_directions(const std::vector<Point>& points) {
  std::vector<Point> out;
  if (points.size() < 2) return out;
  out.reserve(points.size() - 1);
  for (std::size_t i = 0; i + 1 < points.size(); ++i) out.push_back(normalized_or_x(
      {points[i + 1].x - points[i].x, points[i + 1].y - points[i].y}));
  return out;
}

// Points closer than 1e-9 to the last one kept are dropped, and fewer than two survivors give
// nullopt. Closed input A, B, C, A keeps four points and three segments, while closed A, B, A has
// only two distinct points and becomes the open track A, B.
std::optional<Track> Track::from_polyline(std::vector<Point> points, bool closed) {
  std::vector<Point> kept;
  kept.reserve(points.size() + 1);
  for (const Point& p : points)
    if (kept.empty() || dist(kept.back(), p) >= 1e-9) kept.push_back(p);
  if (kept.size() < 2) return std::nullopt;
  bool is_closed = false;
  if (closed && kept.size() >= 3) {
    if (dist(kept.back(), kept.front()) < 1e-9) kept.pop_back();
    if (kept.size() > 2) {
      kept.push_back(kept.front());
      is_closed = true;
    }
  }
  Track t;
  t.points = std::move(kept);
  t.closed = is_closed;
  const std::size_t n = t.points.size();
  t.cumulative.resize(n);
  t.cumulative[0] = 0.0;
  for (std::size_t i = 1; i < n; ++i) t.cumulative[i] = t.cumulative[i - 1] + dist(t.points[i - 1], t.points[i]);
  t.segment_dirs = segment_directions(t.points);
  const std::size_t m = t.segment_dirs.size();
  t.vertex_dirs.resize(n);
  t.corners.assign(n, false);
  for (std::size_t k = 0; k < n; ++k) {
    const bool first = k == 0, last = k + 1 == n;
    // The ends of an open track have one neighbouring segment, so they take its direction and are
    // never corners.
    if (!t.closed && (first || last)) {
      t.vertex_dirs[k] = first ? t.segment_dirs.front() : t.segment_dirs.back();
      continue;
    }
    // On a closed track the first and last entries are the same vertex, so both join the last
    // segment to the first.
    const Point in = first ? t.segment_dirs[m - 1] : t.segment_dirs[k - 1];
    const Point out = last ? t.segment_dirs[0] : t.segment_dirs[k];
    t.corners[k] = dot(in, out) < kCos30;
    // An exact reversal sums to zero and gets +x, but it is also flagged as a corner, so sample_at
    // does not read this value.
    t.vertex_dirs[k] = normalized_or_x({in.x + out.x, in.y + out.y});
  }
  return t;
}

// Distances off an open track continue straight along its end segment: d = -3 lies 3 units before
// the start. On a closed track they wrap round.
TrackSample Track::sample_at(double d) const {
  const double L = length();
  if (!closed) {
    if (d <= 0) {
      const Point dir = segment_dirs.front();
      return {{points.front().x + d * dir.x, points.front().y + d * dir.y}, dir};
    }
    if (d >= L) {
      const Point dir = segment_dirs.back();
      return {{points.back().x + (d - L) * dir.x, points.back().y + (d - L) * dir.y}, dir};
    }
  } else if (L > 0) {
    d = std::fmod(d, L);
    // fmod keeps the sign of d, so -1 must be shifted to L - 1.
    if (d < 0) d += L;
  }
  // Last point at or below d, capped at the last segment.
  std::size_t i = static_cast<std::size_t>(std::upper_bound(cumulative.begin(), cumulative.end(), d) -
                                           cumulative.begin());
  // With lengths {0, 10, 25} and d = 12, upper_bound gives index 2, so the segment is 1 and h =
  // 2/15.
  i = i == 0 ? 0 : i - 1;
  i = std::min(i, segment_dirs.size() - 1);
  const double s0 = cumulative[i], s1 = cumulative[i + 1];
  const double h = s1 - s0 > 1e-12 ? std::clamp((d - s0) / (s1 - s0), 0.0, 1.0) : 0.0;
  const Point a = points[i], b = points[i + 1];
  // At a corner the segment's own direction is used, so the direction jumps there; elsewhere it
  // blends smoothly between vertices.
  const Point da = corners[i] ? segment_dirs[i] : vertex_dirs[i];
  const Point db = corners[i + 1] ? segment_dirs[i] : vertex_dirs[i + 1];
  return {{a.x + (b.x - a.x) * h, a.y + (b.y - a.y) * h},
          normalized_or_x({da.x + (db.x - da.x) * h, da.y + (db.y - da.y) * h})};
}

std::vector<CornerStation> corner_stations(const Track& t, std::size_t first, std::size_t end) {
  std::vector<CornerStation> out;
  for (std::size_t i = first; i < std::min(end, t.points.size()); ++i)
    if (t.corners[i]) out.push_back({i, t.cumulative[i]});
  return out;
}

std::vector<Track> track_path(const CurvePath& path, double tolerance) {
  using tindrel_geom::CurveElement;
  using tindrel_geom::ElemKind;
  const double tol = std::max(tolerance, 1e-4);
  std::vector<Track> out;
  std::vector<Point> current;
  auto finish = [&](bool closed) {
    if (auto t = Track::from_polyline(std::move(current), closed)) out.push_back(std::move(*t));
    // The moved-from vector must be cleared before it collects the next track, also when no track
    // came out.
    current.clear();
  };
  // The geometry's current point runs on for curves; a polyline itself starts empty after a
  // close-path, so a line-to there starts the next track at its own point.
  Point start{}, cur{};
  for (const CurveElement& e : path) {
    switch (e.kind) {
      case ElemKind::MoveTo:
        finish(false);
        start = cur = e.p[0];
        current.push_back(cur);
        break;
      case ElemKind::LineTo:
        cur = e.p[0];
        current.push_back(cur);
        break;
      case ElemKind::ClosePath:
        finish(true);
        cur = start;
        break;
      default: {
        // The curve is flattened alone, starting from cur. Its first point repeats cur, so it is
        // skipped.
        const auto chords = tindrel_geom::flatten(CurvePath{CurveElement::move_to(cur), e}, tol);
        if (!chords.empty()) current.insert(current.end(), chords.front().points.begin() + 1, chords.front().points.end());
        cur = e.kind == ElemKind::QuadTo ? e.p[1] : e.p[2];
        break;
      }
    }
  }
  finish(false);
  return out;
}

namespace {
// Rounds to steps of 1/64, so 1.01 and 1.015 both give 65. NaN and huge values are handled first
// because casting them to an integer is undefined.
std::int64_t quantise(double v) {
  if (std::isnan(v)) return 0;
  const double q = std::round(v * 64);
  if (q >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (q <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(q);
}
}  // namespace

// Element kinds are not hashed and a close-path adds nothing, so an open and a closed path with
// equal points share a seed.
std::uint64_t stroke_seed(std::string_view name, const CurvePath& path) {
  tl::hash::Fnv1a64 h;
  h.add_bytes(name.data(), name.size());
  auto mix = [&](Point p) {
    h.add(static_cast<std::uint64_t>(quantise(p.x)));
    h.add(static_cast<std::uint64_t>(quantise(p.y)));
  };
  using tindrel_geom::ElemKind;
  for (const auto& e : path) {
    const int n = e.kind == ElemKind::MoveTo || e.kind == ElemKind::LineTo ? 1
                  : e.kind == ElemKind::QuadTo                             ? 2
                  : e.kind == ElemKind::CubicTo                            ? 3
                                                                           : 0;
    for (int i = 0; i < n; ++i) mix(e.p[i]);
  }
  return h.h;
}

std::uint64_t StrokeRng::next() {
  state_ += 0x9e3779b97f4a7c15ull;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}
// The top 53 bits fit a double exactly, giving values in [0, 1).
double StrokeRng::next_unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
double StrokeRng::range(double lo, double hi) {
  const double u = next_unit();
  return std::abs(hi - lo) < 1e-12 ? lo : lo + u * (hi - lo);
}

}  // namespace tindrel_brush::track
