/*
 * Turns a stroked path into filled outline nodes. nib_outline does the geometry: it walks a
 * flattened track and, at each sample, takes the points of an elliptical nib lying furthest to the
 * left and right of the travel direction; joined up, they bound the swept area. calligraphic_brush
 * uses one fixed or pressure-driven nib and returns at most one node, while bristle_brush sweeps
 * small round nibs along offset copies of the track and returns a node per bristle kept. Both seed
 * their random draws from name and path, so adding or reordering draws changes existing strokes.
 */
#include "engine/brush/calli.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tindrel_brush::calli {

namespace {
Point rotate(Point d, double phi) {
  const double c = std::cos(phi), s = std::sin(phi);
  return {d.x * c - d.y * s, d.x * s + d.y * c};
}
Point add(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
}  // namespace

// u and v are perpendicular unit axes, with positive angles turning u towards negative y. a and b
// are half-axes: roundness 50, size 3 and w 2 give a = 3 and b = 1.5. The floors keep both above
// zero.
Nib Nib::make(double angle_deg, double roundness, double size, double w) {
  const double phi = angle_deg * 0.017453292519943295;
  Nib n;
  n.u = {std::cos(phi), -std::sin(phi)};
  n.v = {std::sin(phi), std::cos(phi)};
  n.a = std::max(0.5 * w * size, 1e-4);
  n.b = std::max(std::clamp(roundness / 100.0, 0.01, 1.0) * n.a, 1e-4);
  return n;
}

// Furthest point of the ellipse in direction n, relative to its centre; the length of n cancels
// out. With a = 3 and b = 1.5, n = u gives 3u and n = v gives 1.5v. The floor on s turns a zero n
// into (0, 0) instead of 0 / 0.
Point Nib::support(Point n) const {
  const double cu = n.x * u.x + n.y * u.y, cv = n.x * v.x + n.y * v.y;
  const double s = std::max(std::sqrt((a * cu) * (a * cu) + (b * cv) * (b * cv)), 1e-12);
  const double ku = a * a * cu / s, kv = b * b * cv / s;
  return {ku * u.x + kv * v.x, ku * u.y + kv * v.y};
}

NibSource constant_nib(Nib nib) {
  return [nib](double) { return nib; };
}

// Pressure 0, 0.5 and 1 map to s = -1, 0 and 1, so half pressure leaves the base value. Size 10
// with variation 4 at pressure 0.25 gives 8. Values not driven by pressure keep their randomised
// number, and a non-finite sum falls back to base.
NibValues nib_values_at_pressure(const Calligraphic& brush, const NibValues& r, double pressure) {
  const double s = 2.0 * std::clamp(pressure, 0.0, 1.0) - 1.0;
  auto modes = brush.modes.value_or(std::array<VariationMode, 3>{});
  auto drive = [&](int i, double base, double randomised, double lo, double hi) {
    if (modes[i] != VariationMode::pressure) return randomised;
    const double v = base + brush.variation[i] * s;
    return std::clamp(std::isfinite(v) ? v : base, lo, hi);
  };
  NibValues out{drive(0, brush.angle, r.angle, -180, 180), drive(1, brush.roundness, r.roundness, 0, 100),
                drive(2, brush.size, r.size, 0, 1296)};
  out.roundness = std::clamp(out.roundness, 1.0, 100.0);
  out.size = std::max(out.size, 0.05);
  return out;
}

NibSource pressure_nib(const Calligraphic& brush, const NibValues& randomised, double w,
                       const std::optional<tindrel_doc::PressureProfile>& pressure) {
  // The captures are copies, so the returned source may outlive the arguments. Without a profile,
  // 0.5 selects the base values.
  return [=](double t) {
    const double p = pressure ? tindrel_doc::appearance::pressure_at(pressure->points, t) : 0.5;
    const NibValues v = nib_values_at_pressure(brush, randomised, p);
    return Nib::make(v.angle, v.roundness, v.size, w);
  };
}

std::vector<SubPath> nib_outline(const track::Track& tr, const NibSource& nib, std::optional<double> step) {
  const double W = tr.length() > 1e-12 ? tr.length() : 1e-12;
  const std::size_t n = tr.points.size(), m = tr.segment_dirs.size();
  std::vector<NibSample> st;
  st.reserve(n * 2);
  for (std::size_t k = 0; k < n; ++k) {
    const double t = tr.cumulative[k] / W;
    if (tr.corners[k]) {
      const Point in = k == 0 ? tr.segment_dirs[m - 1] : tr.segment_dirs[k - 1];
      const Point out = k + 1 == n ? tr.segment_dirs[0] : tr.segment_dirs[k];
      const double theta = std::atan2(in.x * out.y - in.y * out.x, in.x * out.x + in.y * out.y);
      // The nib is turned through a corner in steps of about 10 degrees at most: a 45 degree turn
      // gives D = 5 and six samples, all at the same position and t.
      const int D = std::max(1, static_cast<int>(std::ceil(std::abs(theta) / 0.17453292519943295)));
      for (int e = 0; e <= D; ++e) st.push_back({tr.points[k], rotate(in, e * theta / D), t});
    } else {
      st.push_back({tr.points[k], tr.vertex_dirs[k], t});
    }
    if (step && k + 1 < n) {
      const double len = tr.cumulative[k + 1] - tr.cumulative[k];
      // Clamped as a double, before the cast, so a huge ratio can't overflow the int. len 10 with
      // step 3 gives 4 parts, hence 3 inner samples.
      const int count = static_cast<int>(std::clamp(std::ceil(len / *step), 1.0, 1024.0));
      const Point a = tr.points[k], b = tr.points[k + 1];
      for (int j = 1; j < count; ++j) {
        const double f = static_cast<double>(j) / count;
        st.push_back({{a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f}, tr.segment_dirs[k],
                      (tr.cumulative[k] + len * f) / W});
      }
    }
  }
  std::vector<Point> left, right;
  left.reserve(st.size());
  right.reserve(st.size());
  for (const NibSample& s : st) {
    const Nib nb = nib(s.t);
    left.push_back(add(s.position, nb.support({-s.direction.y, s.direction.x})));
    right.push_back(add(s.position, nb.support({s.direction.y, -s.direction.x})));
  }
  // Running the right side backwards lets an open outline continue from the end cap to the start,
  // and gives the two loops of a closed track opposite directions.
  std::reverse(right.begin(), right.end());
  std::vector<SubPath> out;
  if (tr.closed) {
    out.push_back(tindrel_geom::path::sub_path_from_points(left, true));
    out.push_back(tindrel_geom::path::sub_path_from_points(right, true));
    return out;
  }
  std::vector<Point> pts = std::move(left);
  constexpr double pi = std::numbers::pi;
  const NibSample& last = st.back();
  const Nib end_nib = nib(last.t);
  // Fifteen directions sweep the half turn from the left normal to the right one; k = 0 and 16 are
  // left out because left and right already hold those points.
  for (int k = 1; k <= 15; ++k) pts.push_back(add(last.position, end_nib.support(rotate(last.direction, pi / 2 - k * pi / 16))));
  pts.insert(pts.end(), right.begin(), right.end());
  const NibSample& first = st.front();
  const Nib start_nib = nib(first.t);
  for (int k = 1; k <= 15; ++k)
    pts.push_back(add(first.position, start_nib.support(rotate(first.direction, -pi / 2 - k * pi / 16))));
  out.push_back(tindrel_geom::path::sub_path_from_points(pts, true));
  return out;
}

std::vector<SubPath> outline_tracks(std::vector<track::Track> tracks, const NibSource& nib, bool stepped) {
  std::vector<SubPath> out;
  for (const auto& t : tracks) {
    std::optional<double> step;
    // A nib that varies with t needs samples within straight segments too: every 0.25 on a track
    // 100 long, every 1 on one 1024 long.
    if (stepped) step = std::max(t.length() / 1024.0, 0.25);
    for (auto& sp : nib_outline(t, nib, step)) out.push_back(std::move(sp));
  }
  return out;
}

Node filled_path_node(PathData data, const tindrel_doc::Paint& paint) {
  tindrel_doc::Appearance a;
  a.items.emplace_back(tindrel_doc::appearance::new_fill_layer(paint));
  return Node::path_with_appearance(0, std::move(data), std::move(a));
}

std::vector<Node> calligraphic_brush(const Calligraphic& brush, const tindrel_geom::CurvePath& path, double w,
                                     const tindrel_doc::StrokeLayer& stroke, std::string_view name) {
  track::StrokeRng rng(track::stroke_seed(name, path));
  std::array<VariationMode, 3> modes;
  if (brush.modes) {
    modes = *brush.modes;
  } else {
    // A variation of {0, 5, 0} randomises the roundness alone. pressure is never chosen here, so
    // pressured below implies that brush.modes is set.
    for (int i = 0; i < 3; ++i) modes[i] = brush.variation[i] != 0 ? VariationMode::random : VariationMode::fixed;
  }
  // All three are drawn whatever the modes, so switching one mode does not shift the numbers the
  // others get.
  const double da = rng.range(-brush.variation[0], brush.variation[0]);
  const double dr = rng.range(-brush.variation[1], brush.variation[1]);
  const double ds = rng.range(-brush.variation[2], brush.variation[2]);
  auto rnd = [&](int i, double v, double d) { return modes[i] == VariationMode::random ? v + d : v; };
  NibValues r{rnd(0, brush.angle, da), std::clamp(rnd(1, brush.roundness, dr), 1.0, 100.0),
              std::max(rnd(2, brush.size, ds), 0.05)};
  const bool pressured = std::ranges::any_of(modes, [](VariationMode m) { return m == VariationMode::pressure; });
  std::vector<SubPath> contours;
  if (!pressured) {
    const double tol = std::clamp(w * r.size * 0.02, 0.01, 0.25);
    contours = outline_tracks(track::track_path(path, tol), constant_nib(Nib::make(r.angle, r.roundness, r.size, w)), false);
  } else {
    // Size moves linearly with pressure between its limits, so its largest value is at one of the
    // two ends, whichever sign the variation has.
    const double big = std::max(nib_values_at_pressure(brush, r, 0).size, nib_values_at_pressure(brush, r, 1).size);
    const double tol = std::clamp(w * big * 0.02, 0.01, 0.25);
    contours = outline_tracks(track::track_path(path, tol), pressure_nib(brush, r, w, stroke.pressure), true);
  }
  if (contours.empty()) return {};
  PathData data;
  data.subpaths = std::move(contours);
  return {filled_path_node(std::move(data), stroke.paint)};
}

}  // namespace tindrel_brush::calli

namespace tindrel_brush::calli {

std::vector<Node> bristle_brush(const Bristle& brush, const tindrel_geom::CurvePath& path, double w,
                                const tindrel_doc::Paint& paint, std::string_view name) {
  using tindrel_geom::CurveElement;
  const double h = std::max(brush.size, 0.1) * w;
  // Gives 3 to 16 bristles; density 50 comes to 9.5, rounded to 10.
  const int n = static_cast<int>(std::round(std::clamp(brush.density, 1.0, 100.0) / 100 * 13 + 3));
  const double t0 = std::max(std::clamp(brush.thickness, 1.0, 100.0) * h / 100 * 0.45, 0.15);
  const double loose = (100 - std::clamp(brush.stiffness, 1.0, 100.0)) / 100;
  const double L = std::clamp(brush.length, 25.0, 300.0) / 100;
  const float o = static_cast<float>(std::clamp(brush.opacity, 1.0, 100.0) / 100);
  // Depends on the numeric values of BristleShape: odd enumerators count as flat.
  const bool flat = static_cast<int>(brush.shape) % 2 == 1;

  track::StrokeRng rng(track::stroke_seed(name, path));
  std::vector<Node> out;
  for (const auto& tr : track::track_path(path, std::clamp(h * 0.02, 0.01, 0.25))) {
    const double T = tr.length();
    for (int k = 0; k < n; ++k) {
      // m is the place across the brush, from -0.9 to 0.9 for ten bristles. Non-flat shapes pull
      // bristles inwards, 0.5 to about 0.38; copysign is needed because pow of a negative base
      // with exponent 1.4 is NaN.
      const double m = (k + 0.5) / n * 2 - 1;
      const double e = flat ? m : std::copysign(std::pow(std::abs(m), 1.4), m);
      const double j = rng.range(-loose, loose);
      const double u2 = rng.next_unit(), u3 = rng.next_unit();
      const double g = 0.2 + std::abs(m);
      // Outer bristles have a larger g and tend to be cut shorter. Each trim is at most 30% of T,
      // so about 40% or more remains and the skip below concerns only tiny tracks.
      const double trim_s = std::min(g * u2 * L * h * 0.8, 0.3 * T);
      const double trim_e = std::min(g * u3 * L * h * 0.8, 0.3 * T);
      const double start = std::clamp(trim_s, 0.0, T), end = std::clamp(T - trim_e, 0.0, T);
      if (end - start < 1e-6) continue;
      const double d = e * h * 0.5 + j * h * 0.08;
      auto off = [&](Point p, Point v) { return Point{p.x - d * v.y, p.y + d * v.x}; };
      tindrel_geom::CurvePath centre;
      const auto s0 = tr.sample_at(start);
      centre.push_back(CurveElement::move_to(off(s0.position, s0.direction)));
      // The bounds are strict because the points at start and end are sampled separately; one
      // lying exactly there would be doubled.
      for (std::size_t i = 0; i < tr.points.size(); ++i)
        if (tr.cumulative[i] > start && tr.cumulative[i] < end)
          centre.push_back(CurveElement::line_to(off(tr.points[i], tr.vertex_dirs[i])));
      const auto s1 = tr.sample_at(end);
      centre.push_back(CurveElement::line_to(off(s1.position, s1.direction)));
      if (trim_s <= 0 && trim_e <= 0 && tr.closed) centre.push_back(CurveElement::close_path());
      // Full thickness in the middle and 64% of it at m = 0.9, before a random factor of up to 20%
      // either way.
      const double b = t0 * (0.6 + 0.4 * (1 - std::abs(m))) * rng.range(0.8, 1.2);
      Nib nib{{1, 0}, {0, 1}, std::max(b * 0.5, 1e-4), std::max(b * 0.5, 1e-4)};
      auto contours = outline_tracks(track::track_path(centre, std::clamp(b * 0.02, 0.01, 0.25)), constant_nib(nib), false);
      if (contours.empty()) continue;
      const float op = std::clamp(o * static_cast<float>(rng.range(0.7, 1.0)), 0.0f, 1.0f);
      PathData data;
      data.subpaths = std::move(contours);
      Node node = filled_path_node(std::move(data), paint);
      node.opacity = op;
      out.push_back(std::move(node));
    }
  }
  return out;
}

}  // namespace tindrel_brush::calli
