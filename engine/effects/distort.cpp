/*
 * Reshapes paths by moving, resampling or copying their anchors. Free distort and twist pass a
 * point map to map_subdivided, which cuts curves finely enough for the map to show; roughen and
 * zig-zag turn the outline into a list of points and rebuild anchors from it; the others work on
 * the existing anchors and handles. Nothing is kept between calls: random values are hashes of a
 * seed or node id mixed with indices, so equal input gives equal output. Counts that drive loops
 * are clamped, with NaN caught before the cast to an integer.
 */
#include "engine/effects/distort.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/effects/params.hpp"
#include "engine/geom/curve.hpp"
#include "engine/geom/projective.hpp"

namespace tindrel_effects::distort {

using tindrel_geom::CubicBez;
using tindrel_geom::path::Anchor;
using tl::json::Value;

namespace {

// The SplitMix64 increment and its two multipliers. The effects also multiply indices by them, to
// spread neighbouring indices over distant keys.
constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ull;
constexpr std::uint64_t kMix1 = 0xbf58476d1ce4e5b9ull;
constexpr std::uint64_t kMix2 = 0x94d049bb133111ebull;

const Value* member(const Value& params, std::string_view name) {
  return params.is_object() ? params.find(name) : nullptr;
}
// False only for false or a number equal to 0; a missing value reads true.
bool clear_only(const Value& params, std::string_view name) {
  // Null, strings and arrays read true as well, so an option tested this way stays on unless it is
  // plainly switched off.
  const Value* v = member(params, name);
  if (!v) return true;
  if (v->is_bool()) return *v->as_bool();
  if (v->is_number()) return !(*v->as_f64() == 0.0);
  return true;
}
// True only for true or a number not equal to 0.
bool set_only(const Value& params, std::string_view name) {
  // The opposite default to clear_only: an option tested this way stays off unless it is plainly
  // switched on.
  const Value* v = member(params, name);
  if (!v) return false;
  if (v->is_bool()) return *v->as_bool();
  if (v->is_number()) return !(*v->as_f64() == 0.0);
  return false;
}
// NaN becomes the lower bound, because std::clamp would return it unchanged and several callers
// cast the result to an integer. A "ridges" value of 250 comes back as 100.
double clamped(const Value& params, std::string_view name, double def, double lo, double hi) {
  const double v = param_f64(params, name, def);
  return std::isnan(v) ? lo : std::clamp(v, lo, hi);
}

Point cubic_at(const CubicBez& c, double t) { return tindrel_geom::eval(c, t); }
// Segment i runs from anchor i to the next, wrapping to anchor 0 for the closing one. It is
// straight when neither handle facing into it is present.
bool straight_segment(const SubPath& sp, std::size_t i) {
  const std::size_t n = sp.anchors.size();
  const Anchor& a = sp.anchors[i];
  const Anchor& b = sp.anchors[(i + 1) % n];
  return !tindrel_geom::path::handle_present(a.point, a.out) && !tindrel_geom::path::handle_present(b.point, b.in);
}
// Tells whether a segment starts at anchor i. With 3 anchors, an open sub-path has them at 0 and
// 1, a closed one also at 2.
bool has_segment(const SubPath& sp, std::size_t i) {
  const std::size_t n = sp.anchors.size();
  return n >= 2 && (sp.closed || i + 1 < n);
}
std::size_t segment_count(const SubPath& sp) {
  const std::size_t n = sp.anchors.size();
  return n < 2 ? 0 : sp.closed ? n : n - 1;
}
double rect_w(const Rect& r) { return r.x1 - r.x0; }
double rect_h(const Rect& r) { return r.y1 - r.y0; }
Point centre(const Rect& r) { return {(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2}; }

}  // namespace

// The increment is added before mixing because the mixing steps alone would turn key 0 into 0.
// Dropping 11 bits leaves 53, which a double holds exactly, so the result cannot round up to 1.
double random_unit(std::uint64_t k) {
  std::uint64_t z = k + kGolden;
  z = (z ^ (z >> 30)) * kMix1;
  z = (z ^ (z >> 27)) * kMix2;
  z = z ^ (z >> 31);
  return static_cast<double>(z >> 11) * 0x1p-53;
}

std::uint64_t seed_from(double s) {
  if (std::isnan(s)) return 0;
  const double a = std::fabs(s);
  // The bound is 2^64. Casting a double that large to a 64-bit integer is undefined, so it
  // saturates first. Below it the fraction is cut: -7.9 gives 7.
  if (!(a < 18446744073709551616.0)) return ~std::uint64_t{0};
  return static_cast<std::uint64_t>(a);
}

PathData map_subdivided(const PathData& paths, const std::function<Point(Point)>& M, double L) {
  PathData out;
  for (const SubPath& sp : paths.subpaths) {
    const std::size_t n = sp.anchors.size();
    if (n == 0) continue;
    SubPath r;
    r.closed = sp.closed;
    // Holds the mapped in handle for the next source anchor. It is found while cutting the segment
    // that ends there, before that anchor has been pushed.
    std::optional<Point> carried;
    for (std::size_t i = 0; i < n; ++i) {
      const Anchor& a = sp.anchors[i];
      r.anchors.push_back({M(a.point), carried ? *carried : M(a.in), M(a.out), false});
      carried.reset();
      if (!has_segment(sp, i)) continue;
      CubicBez c = tindrel_geom::path::sub_path_segment(sp, i);
      // Control points at the thirds leave the line's shape alone but let it bend once mapped, and
      // they make equal steps of t cut equal lengths.
      if (straight_segment(sp, i)) {
        c.p1 = c.p0 + (c.p3 - c.p0) / 3.0;
        c.p2 = c.p0 + (c.p3 - c.p0) * 2.0 / 3.0;
      }
      const double poly = (c.p1 - c.p0).hypot() + (c.p2 - c.p1).hypot() + (c.p3 - c.p2).hypot();
      const double raw = std::ceil(poly / L);
      // A polygon length of 10 with L = 3 gives ceil(3.33) = 4 pieces. NaN is replaced before the
      // cast, which would be undefined for it.
      const int N = std::isnan(raw) ? 1 : static_cast<int>(std::clamp(raw, 1.0, 64.0));
      for (int j = 0; j < N; ++j) {
        const CubicBez q = tindrel_geom::subsegment(c, double(j) / N, double(j + 1) / N);
        // Each piece first sets the out handle of the anchor it starts from. An inner end pushed
        // below gets its own out handle replaced in the next round.
        r.anchors.back().out = M(q.p1);
        if (j < N - 1) r.anchors.push_back({M(q.p3), M(q.p2), M(q.p3), false});
        else carried = M(q.p2);
      }
    }
    // The closing segment ends at the first anchor, which was pushed before its final in handle
    // was known.
    if (sp.closed && n >= 2 && carried) r.anchors.front().in = *carried;
    // Handles have changed since the anchors were pushed, so each anchor is made again from its
    // final values.
    for (Anchor& a : r.anchors) a = Anchor::make(a.point, a.in, a.out);
    out.subpaths.push_back(std::move(r));
  }
  return out;
}

SubPath rebuild_from_points(const std::vector<Point>& points, bool closed, bool smooth) {
  // Fewer than 3 points give corners even when smooth is asked for.
  if (smooth && points.size() >= 3) return smooth_sub_path_through_points(points, closed, 1.0);
  SubPath sp;
  sp.closed = closed;
  for (Point p : points) sp.anchors.push_back(Anchor::corner(p));
  return sp;
}

PathData free_distort(const PathData& paths, const Rect& r, const Value& params) {
  // Corners are fractions of the rectangle in the order (0,0), (1,0), (1,1), (0,1). A missing or
  // malformed entry keeps its own default, so the other corners still apply.
  std::array<Point, 4> unit{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
  if (const Value* v = member(params, "corners"); v && v->is_array()) {
    const auto& arr = *v->as_array();
    for (std::size_t k = 0; k < 4 && k < arr.size(); ++k) {
      const auto* e = arr[k].as_array();
      if (!e || e->size() < 2 || !(*e)[0].is_number() || !(*e)[1].is_number()) continue;
      const double x = *(*e)[0].as_f64(), y = *(*e)[1].as_f64();
      if (std::isfinite(x) && std::isfinite(y)) unit[k] = {x, y};
    }
  }
  const double w = rect_w(r), h = rect_h(r);
  const double d = std::hypot(w, h);
  // A flat rectangle gets a tiny size to avoid dividing by zero. The same w2 and h2 build C and
  // scale the points in M, so default corners map a point back onto itself.
  const double w2 = w >= 1e-9 ? w : 1e-9, h2 = h >= 1e-9 ? h : 1e-9;
  std::array<Point, 4> C;
  for (std::size_t k = 0; k < 4; ++k) C[k] = {r.x0 + unit[k].x * w2, r.y0 + unit[k].y * h2};
  // Bilinear map: u runs along the top and bottom edges, v between them. On a 100 by 100 rectangle
  // at the origin with the second corner at (2, 0), the point (50, 0) goes to (100, 0) while (50,
  // 100) stays put.
  auto M = [&](Point p) {
    const double u = (p.x - r.x0) / w2, v = (p.y - r.y0) / h2;
    const Point top = C[0] + (C[1] - C[0]) * u, bottom = C[3] + (C[2] - C[3]) * u;
    return top + (bottom - top) * v;
  };
  const double dd = d > 1e-6 ? d : 1e-6;
  // The step is a sixteenth of the diagonal: a diagonal of 160 gives pieces of at most 10, as long
  // as the limit of 64 is not reached.
  return map_subdivided(paths, M, std::max(dd * 0.0625, 0.001));
}

PathData twist(const PathData& paths, const Rect& r, double angle) {
  const double theta = (std::isnan(angle) ? 0.0 : std::clamp(angle, -3600.0, 3600.0)) * 0.017453292519943295;
  if (theta == 0) return paths;
  const double diag = std::hypot(rect_w(r), rect_h(r));
  const double R = (diag > 1e-6 ? diag : 1e-6) * 0.5;
  const Point c = centre(r);
  // The turn is full at the centre and fades linearly to none at R, half the diagonal. With R =
  // 100 and an angle of 90, a point 50 from the centre turns by 45 degrees.
  auto M = [&](Point p) {
    const Point d = p - c;
    double k = std::max(1 - d.hypot() / R, 0.0);
    // std::max returns its first argument when that is NaN, so NaN has to be caught separately.
    if (std::isnan(k)) k = 0;
    const double phi = -theta * k, cs = std::cos(phi), sn = std::sin(phi);
    return c + Point{d.x * cs - d.y * sn, d.y * cs + d.x * sn};
  };
  // Stronger twists need shorter pieces. With R = 100 and theta = 10, the step is 100 / 21, about
  // 4.8, instead of 12.5.
  const double step = std::max(std::min(R * 0.125, R / (2 * std::abs(theta) + 1)), 0.001);
  return map_subdivided(paths, M, step);
}

PathData pucker_bloat(const PathData& paths, const Rect& r, double amount) {
  const double a = (std::isnan(amount) ? 0.0 : std::clamp(amount, -200.0, 200.0)) / 100.0;
  if (a == 0) return paths;
  PathData out = paths;
  const Point c = centre(r);
  for (std::size_t s = 0; s < out.subpaths.size(); ++s) {
    const SubPath& in = paths.subpaths[s];
    SubPath& sp = out.subpaths[s];
    const std::size_t n = sp.anchors.size();
    for (std::size_t i = 0; i < n; ++i) {
      // Straight edges get handles at their thirds, because the loop below moves handles against
      // the anchors and the edge bends through them. The test reads the source while the copy is
      // being written.
      if (!has_segment(in, i) || !straight_segment(in, i)) continue;
      const Point p0 = in.anchors[i].point, p3 = in.anchors[(i + 1) % n].point;
      sp.anchors[i].out = p0 + (p3 - p0) / 3.0;
      sp.anchors[(i + 1) % n].in = p0 + (p3 - p0) * 2.0 / 3.0;
    }
    // Anchors and handles move in opposite directions along the line to the centre. An amount of
    // 50 gives a / 2 = 0.25: anchors go a quarter of the way in, handles move out by a quarter of
    // their distance. At 200 the anchors land on the centre.
    for (Anchor& an : sp.anchors)
      an = Anchor::make(an.point + (c - an.point) * (a / 2), an.in + (c - an.in) * (-a / 2),
                        an.out + (c - an.out) * (-a / 2));
  }
  return out;
}

PathData tweak(const PathData& paths, const Rect& r, const Value& params) {
  double ax = param_f64(params, "h", 10.0), ay = param_f64(params, "v", 10.0);
  // Relative amounts are percentages of the rectangle: "h" at 10 on a width of 200 shifts by up to
  // 20. Otherwise they are plain distances.
  if (clear_only(params, "relative")) {
    ax = ax / 100 * std::abs(rect_w(r));
    ay = ay / 100 * std::abs(rect_h(r));
  }
  const bool anchors = clear_only(params, "anchors"), ins = clear_only(params, "in"), outs = clear_only(params, "out");
  const std::uint64_t base = seed_from(param_f64(params, "seed", 0.0)) * kGolden;
  PathData out = paths;
  for (std::size_t t = 0; t < out.subpaths.size(); ++t) {
    auto& as = out.subpaths[t].anchors;
    for (std::size_t i = 0; i < as.size(); ++i) {
      // The sub-path index fills the upper 32 bits and the anchor index the lower, so anchor 0 of
      // sub-path 1 and anchor 1 of sub-path 0 get different keys.
      const std::uint64_t A = base ^ (((std::uint64_t(t) << 32) | std::uint64_t(i)) * kMix1);
      // s picks the point being moved (0 anchor, 1 in, 2 out) and the final 1 or 2 picks the axis,
      // so the shifts are drawn separately. 2u - 1 spreads [0, 1) over [-1, 1).
      auto off = [&](std::uint64_t s) {
        return Point{(2 * random_unit(A ^ ((s * kMix2) ^ 1)) - 1) * ax, (2 * random_unit(A ^ ((s * kMix2) ^ 2)) - 1) * ay};
      };
      Anchor a = as[i];
      if (anchors) {
        // The handles travel with the anchor, which keeps the curve's shape around it; their own
        // shifts are added afterwards.
        const Point d = off(0);
        a.point = a.point + d, a.in = a.in + d, a.out = a.out + d;
      }
      if (ins) a.in = a.in + off(1);
      if (outs) a.out = a.out + off(2);
      as[i] = Anchor::make(a.point, a.in, a.out);
    }
  }
  return out;
}

PathData roughen(const PathData& paths, const Rect& r, const Value& params) {
  double s = clamped(params, "size", 5.0, 0.0, 10000.0);
  // The percentage is taken of the mean of width and height: size 5 on 300 by 100 gives 10.
  if (clear_only(params, "relative")) s = s / 100 * (std::abs(rect_w(r)) + std::abs(rect_h(r))) / 2;
  const double detail = clamped(params, "detail", 10.0, 0.0, 100.0);
  // Detail 10 puts points at most 7.2 apart, so a segment of length 72 gets 10. Detail 0 gives an
  // infinite spacing and a single point per segment.
  const double spacing = detail == 0 ? INFINITY : 72 / detail;
  const bool smooth = param_points_smooth(params);
  const std::uint64_t base = seed_from(param_f64(params, "seed", 0.0)) * kGolden;
  PathData out;
  for (std::size_t t = 0; t < paths.subpaths.size(); ++t) {
    const SubPath& sp = paths.subpaths[t];
    std::vector<Point> pts;
    for (std::size_t i = 0, m = segment_count(sp); i < m; ++i) {
      const CubicBez c = tindrel_geom::path::sub_path_segment(sp, i);
      const double len = tindrel_geom::arclen(c, 0.1);
      int N = 1;
      if (std::isfinite(spacing)) {
        const double raw = std::ceil(len / spacing);
        N = std::isnan(raw) ? 1 : static_cast<int>(std::clamp(raw, 1.0, 2000.0));
      }
      // The segment's end is left out because the next segment starts there. Just below, an open
      // sub-path adds its last anchor, which no segment starts from.
      for (int j = 0; j < N; ++j) pts.push_back(cubic_at(c, double(j) / N));
    }
    if (!sp.closed && !sp.anchors.empty() && !pts.empty()) pts.push_back(sp.anchors.back().point);
    // A sub-path without segments, such as a single anchor, keeps its points and still has them
    // shifted.
    if (pts.empty())
      for (const Anchor& a : sp.anchors) pts.push_back(a.point);
    const std::uint64_t S = (std::uint64_t(t) * kMix1) ^ base;
    for (std::size_t k = 0; k < pts.size(); ++k) {
      // The key uses the index of the sampled point, so changing the detail also changes which
      // offset falls where.
      const std::uint64_t key = S ^ (std::uint64_t(k) * kMix2);
      pts[k] = pts[k] + Point{(2 * random_unit(key ^ 1) - 1) * s, (2 * random_unit(key ^ 2) - 1) * s};
    }
    // The source handles are gone by now; the curve is carried by the sampled points alone.
    out.subpaths.push_back(rebuild_from_points(pts, sp.closed, smooth));
  }
  return out;
}

PathData zig_zag(const PathData& paths, const Rect& r, const Value& params) {
  double s = clamped(params, "size", 10.0, -10000.0, 10000.0);
  if (set_only(params, "relative")) s = s / 100 * (std::abs(rect_w(r)) + std::abs(rect_h(r))) / 2;
  const int ridges = static_cast<int>(clamped(params, "ridges", 4.0, 0.0, 100.0));
  const bool smooth = param_points_smooth(params);
  // Turns the direction a quarter turn and scales it to length 1: (1, 0) becomes (0, -1). A
  // vanishing direction falls back to the chord, and a vanishing chord gives a zero normal, so the
  // point is not displaced.
  auto normal = [](Point v, const CubicBez& b) {
    if (v.hypot() < 1e-12) v = b.p3 - b.p0;
    const double l = v.hypot();
    if (l < 1e-12) return Point{0, 0};
    return Point{v.y / l, -v.x / l};
  };
  auto end_normal = [&](const CubicBez& b) { return normal(cubic_at(b, 1) - cubic_at(b, 0.9999), b); };
  PathData out;
  for (const SubPath& sp : paths.subpaths) {
    std::vector<Point> pts;
    std::size_t c = 0;
    // c runs on through the whole sub-path and is not reset per segment, so peaks keep alternating
    // across anchors.
    auto side = [&] { return c % 2 == 0 ? s : -s; };
    const std::size_t m = segment_count(sp);
    std::vector<CubicBez> segs;
    for (std::size_t i = 0; i < m; ++i) segs.push_back(tindrel_geom::path::sub_path_segment(sp, i));
    for (std::size_t i = 0; i < m; ++i) {
      const CubicBez& B = segs[i];
      const Point start_n = normal(cubic_at(B, 1e-4) - cubic_at(B, 0), B);
      for (int F = 0; F <= ridges; ++F) {
        // With 4 ridges, points fall at t = 0, 0.2, 0.4, 0.6 and 0.8; t = 1 belongs to the next
        // segment.
        const double t = double(F) / (ridges + 1);
        Point n;
        if (F > 0) {
          n = normal(cubic_at(B, std::min(t + 1e-4, 1.0)) - cubic_at(B, std::max(t - 1e-4, 0.0)), B);
        } else {
          // At a joint the peak points along the mean of the two meeting normals. When they cancel
          // out, as where a path doubles back, the starting segment's normal is used.
          const CubicBez* prev = i > 0 ? &segs[i - 1] : sp.closed ? &segs[m - 1] : nullptr;
          n = start_n;
          if (prev) {
            const Point sum = end_normal(*prev) + start_n;
            if (sum.hypot() > 1e-9) n = sum / sum.hypot();
          }
        }
        pts.push_back(cubic_at(B, t) + n * side());
        ++c;
      }
    }
    if (!sp.closed && m > 0) {
      // An open sub-path needs its end point added, still taking its turn in the alternation.
      pts.push_back(segs.back().p3 + end_normal(segs.back()) * side());
    } else if (!sp.closed) {
      for (const Anchor& a : sp.anchors) pts.push_back(a.point);
    }
    out.subpaths.push_back(rebuild_from_points(pts, sp.closed, smooth));
  }
  return out;
}

PathData transform(const PathData& paths, const Rect& r, const Value& params, std::uint64_t node_id) {
  const double scale_h = clamped(params, "scaleH", 100.0, -100000.0, 100000.0);
  const double scale_v = clamped(params, "scaleV", 100.0, -100000.0, 100000.0);
  const double move_h = clamped(params, "moveH", 0.0, -10000000.0, 10000000.0);
  const double move_v = clamped(params, "moveV", 0.0, -10000000.0, 10000000.0);
  const double rotate = param_f64(params, "rotate", 0.0);
  const auto reference = static_cast<std::size_t>(clamped(params, "reference", 4.0, 0.0, 8.0));
  const auto copies = static_cast<int>(clamped(params, "copies", 0.0, 0.0, 1000.0));
  // Factors of 1 apply the settings in full. With "random", each setting is cut to a fraction
  // fixed by the node id: a scale of 150 with a factor of 0.5 becomes 1.25.
  std::array<double, 5> f{1, 1, 1, 1, 1};
  if (set_only(params, "random")) {
    const std::uint64_t base = node_id * kGolden;
    for (std::uint64_t j = 0; j < 5; ++j) f[j] = random_unit(base ^ (j * kMix1));
  }
  double sx = (scale_h / 100 - 1) * f[0] + 1, sy = (scale_v / 100 - 1) * f[1] + 1;
  if (set_only(params, "reflectX")) sx = -sx;
  if (set_only(params, "reflectY")) sy = -sy;
  const Point move{move_h * f[2], move_v * f[3]};
  const double phi = -rotate * f[4] * 0.017453292519943295;
  const Point R = tindrel_geom::rect_reference_point(r, reference);
  const double a = sx * std::cos(phi), b = sx * std::sin(phi), c = -sy * std::sin(phi), d = sy * std::cos(phi);
  // The translation is chosen so that the reference point R lands on R plus the move, whatever the
  // scale and rotation.
  const tindrel_geom::Affine T{a, b, c, d, R.x + move.x - R.x * a - R.y * c, R.y + move.y - R.x * b - R.y * d};
  // Without copies the path itself is transformed. With copies the original stays and T is applied
  // to the previous copy, so moves add up: 10 with 3 copies gives 10, 20 and 30.
  if (copies == 0) return tindrel_geom::path::path_data_transformed(paths, T);
  PathData out = paths, W = paths;
  for (int i = 0; i < copies; ++i) {
    W = tindrel_geom::path::path_data_transformed(W, T);
    const auto bb = tindrel_geom::path::path_data_bounds(W);
    if (!bb) break;
    // Written as a negated test so that NaN also counts as too big. Growing copies stop here,
    // before the oversized one is added.
    auto big = [](double v) { return !(std::abs(v) <= 1e9); };
    if (big(bb->x0) || big(bb->y0) || big(bb->x1) || big(bb->y1)) break;
    out.subpaths.insert(out.subpaths.end(), W.subpaths.begin(), W.subpaths.end());
  }
  return out;
}

}  // namespace tindrel_effects::distort

namespace tindrel_effects {

tindrel_geom::path::SubPath smooth_sub_path_through_points(std::span<const tindrel_geom::Point> points, bool closed,
                                                           double tension) {
  using tindrel_geom::Point;
  tindrel_geom::path::SubPath sp;
  sp.closed = closed;
  const std::size_t n = points.size();
  sp.anchors.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // For the closed points (0,0), (6,0), (6,6) at tension 1, the middle one has next - previous =
    // (6, 6), so its handles are (5, -1) and (7, 1). An empty list never enters the loop, so no
    // index is read.
    const Point prev = i > 0 ? points[i - 1] : (closed ? points[n - 1] : points[0]);
    const Point next = i + 1 < n ? points[i + 1] : (closed ? points[0] : points[i]);
    // tension x (next - previous) / 6, in that order.
    const Point t{tension * (next.x - prev.x) / 6.0, tension * (next.y - prev.y) / 6.0};
    sp.anchors.push_back(tindrel_geom::path::Anchor::make(points[i], {points[i].x - t.x, points[i].y - t.y},
                                                          {points[i].x + t.x, points[i].y + t.y}));
  }
  return sp;
}

}  // namespace tindrel_effects
