/*
 * Places artwork along tracks, either bent to follow them or as rigid copies. prepare_art orients
 * and measures a tile; warp_along_track derives flattening limits from the wanted stretch and
 * sends the tile through warp_node, which recurses to the paths and moves their points with
 * TrackWarp::map_point. art_brush bends one copy over each track, scatter_brush places rigid
 * copies at varying stations, and pattern_brush puts rigid tiles on corners and bends the others
 * between them.
 */
#include "engine/brush/warp.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/doc/bounds.hpp"

namespace tindrel_brush::warp {

namespace nd = tindrel_doc::node;
namespace gp = tindrel_geom::path;
using tindrel_geom::Affine;

// Returns the art turned so that its x axis runs along the track, or nullopt when it has no usable
// width.
std::optional<ArtTile> prepare_art(const Node& art, int direction, bool flip_along, bool flip_across) {
  constexpr double z = 6.123233995736766e-17;  // cos(pi/2) in doubles
  // x' = a x + c y, y' = b x + d y
  double a = 1, b = 0, c = 0, d = 1;
  switch (direction) {
    case 1: a = -1; break;
    // Here the art's +y becomes the along direction: (0, 1) maps to (1, 0). The next case sends it
    // to (-1, 0).
    case 2: a = z, c = 1, b = -1, d = z; break;
    case 3: a = z, c = -1, b = 1, d = z; break;
    default: break;
  }
  // The flips negate whole output rows, so they act after the turn. Direction 1 with flip_along
  // cancels out to the identity, and the transform is skipped.
  if (flip_along) a = -a, c = -c;
  if (flip_across) b = -b, d = -d;
  ArtTile tile{art, {}};
  if (!(a == 1 && b == 0 && c == 0 && d == 1)) tile.node.transform(Affine{a, b, c, d, 0, 0}, {});
  const auto bounds = tile.node.geometric_bounds();
  // Written as a negation so that a NaN width is rejected too; callers divide by this width.
  if (!bounds || !(bounds->x1 - bounds->x0 > 1e-9)) return std::nullopt;
  tile.bounds = *bounds;
  return tile;
}

// Sends art x through the three-piece map to a distance, then offsets sideways by the scaled
// height above the middle line. With s = {0, 20, 80, 100} and t = {0, 10, 190, 200}, e = 50 gives
// 10 + 180 * 30 / 60 = 100. Beyond either end the outer piece's slope carries on.
Point TrackWarp::map_point(double x, double y) const {
  const auto& s = map.s;
  const auto& t = map.t;
  auto slope = [&](int i) { return s[i + 1] - s[i] > 1e-12 ? (t[i + 1] - t[i]) / (s[i + 1] - s[i]) : 1.0; };
  auto piece = [&](int i, double e) {
    return s[i + 1] - s[i] > 1e-12 ? t[i] + (t[i + 1] - t[i]) * (e - s[i]) / (s[i + 1] - s[i]) : t[i + 1];
  };
  const double e = x - x0;
  double dist;
  if (e <= s[0]) dist = t[0] + (e - s[0]) * slope(0);
  else if (e <= s[1]) dist = piece(0, e);
  else if (e <= s[2]) dist = piece(1, e);
  else if (e <= s[3]) dist = piece(2, e);
  else dist = t[3] + (e - s[3]) * slope(2);
  const double v = (y - y_mid) * cross;
  const auto smp = track->sample_at(dist);
  // (-y, x) is the direction turned a quarter, so on a track running along +x a positive v adds to
  // y.
  return {smp.position.x - v * smp.direction.y, smp.position.y + v * smp.direction.x};
}

// Splits edges before mapping them, since mapping only the end points would leave long edges
// straight across a bend. Leaves the polyline empty; fewer than two points emit nothing.
void emit_polyline(std::vector<Point>& polyline, bool closed, const TrackWarp& warp, double step,
                   std::vector<SubPath>& out) {
  std::vector<Point> pts = std::move(polyline);
  polyline.clear();
  if (pts.size() < 2) return;
  std::vector<Point> list{pts[0]};
  const std::size_t segs = closed ? pts.size() : pts.size() - 1;
  for (std::size_t i = 0; i < segs; ++i) {
    const Point a = pts[i], b = pts[(i + 1) % pts.size()];
    // Only the x extent counts: an edge with constant x uses a single station and stays straight
    // after the warp. An extent of 10 with step 3 gives 4 pieces.
    const double q = std::ceil(std::abs(b.x - a.x) / step);
    // NaN and values too large for the cast are settled first, then the clamp keeps between 1 and
    // 4000 pieces per edge.
    std::uint64_t n = std::isnan(q) ? 0 : q >= 1.8446744073709552e19 ? ~std::uint64_t{0} : static_cast<std::uint64_t>(q);
    n = std::clamp<std::uint64_t>(n, 1, 4000);
    const bool closing = closed && i + 1 == segs;
    for (std::uint64_t j = 1; j <= n; ++j) {
      // The last point of the closing edge is pts[0], which already heads the list.
      if (closing && j == n) break;
      const double f = static_cast<double>(j) / static_cast<double>(n);
      list.push_back({a.x + f * (b.x - a.x), a.y + f * (b.y - a.y)});
    }
  }
  for (Point& p : list) p = warp.map_point(p.x, p.y);
  out.push_back(gp::sub_path_from_points(list, closed));
}

namespace {

bool warp_path(nd::kind::Path& p, const TrackWarp& warp, const WarpParams& prm) {
  p.live.reset();
  const auto curve = gp::path_data_to_curve_path(p.data);
  std::vector<SubPath> out;
  for (auto& pl : tindrel_geom::flatten(curve, std::max(prm.tolerance, 1e-4))) {
    if (pl.closed && pl.points.size() > 1) {
      const Point f = pl.points.front(), l = pl.points.back();
      // emit_polyline adds the closing edge itself, so a repeated first point would give it an
      // extra edge of no length.
      if (std::hypot(l.x - f.x, l.y - f.y) < 1e-9) pl.points.pop_back();
    }
    emit_polyline(pl.points, pl.closed, warp, prm.step, out);
  }
  p.data.subpaths = std::move(out);
  return !gp::path_data_is_empty(p.data);
}

}  // namespace

// Children that warp to nothing are left out, so the result can be shorter than the input or
// empty.
nd::Children warp_children(const nd::Children& children, const TrackWarp& warp, const WarpParams& prm) {
  nd::Children out;
  for (const auto& c : children)
    if (auto w = warp_node(*c, warp, prm)) out.push_back(nd::NodeRef::make(std::move(*w)));
  return out;
}

// Works on a copy of src. Containers left without children vanish, and kinds other than layers,
// groups, compound paths and paths are dropped, so such art does not appear in warped output.
std::optional<Node> warp_node(const Node& src, const TrackWarp& warp, const WarpParams& prm) {
  Node node = src;
  tindrel_doc::appearance::scale_strokes(node.appearance.make_mut(), prm.stroke_scale);
  auto children = [&](nd::Children& kids) {
    kids = warp_children(kids, warp, prm);
    return !kids.empty();
  };
  if (auto* l = std::get_if<nd::kind::Layer>(&node.kind)) return children(l->children) ? std::optional(node) : std::nullopt;
  if (auto* g = std::get_if<nd::kind::Group>(&node.kind)) return children(g->children) ? std::optional(node) : std::nullopt;
  if (auto* c = std::get_if<nd::kind::CompoundPath>(&node.kind))
    return children(c->children) ? std::optional(node) : std::nullopt;
  if (auto* p = std::get_if<nd::kind::Path>(&node.kind)) return warp_path(*p, warp, prm) ? std::optional(node) : std::nullopt;
  return std::nullopt;
}

std::optional<Node> warp_along_track(const track::Track& t, const ArtTile& tile, const AlongMap& map, double cross) {
  const auto& s = map.s;
  const auto& tt = map.t;
  // The floor on k1 keeps kmax above zero, so the step 1.5 / kmax stays finite even if the map
  // squeezes everything to a point.
  const double k1 = s[1] - s[0] > 1e-12 ? std::max(std::abs((tt[1] - tt[0]) / (s[1] - s[0])), 1e-6) : 1.0;
  const double k2 = s[2] - s[1] > 1e-12 ? std::abs((tt[2] - tt[1]) / (s[2] - s[1])) : 1.0;
  const double k3 = s[3] - s[2] > 1e-12 ? std::abs((tt[3] - tt[2]) / (s[3] - s[2])) : 1.0;
  const double kmax = std::max({k1, k2, k3});
  const double k = std::max(std::max(kmax, std::abs(cross)), 1e-6);
  // The tolerance is bounded in drawn units, then divided by k to apply to the art. A 100 by 50
  // tile stretched 2 times with cross 1 has k = 2: 0.02 * 100 * 2 = 4 is capped at 0.25 and
  // becomes 0.125. The step is 0.75, so stations lie at most 1.5 apart along the track.
  WarpParams prm{std::clamp(0.02 * std::max(tile.width(), tile.height()) * k, 0.01, 0.25) / k, 1.5 / kmax,
                 std::abs(cross)};
  TrackWarp warp{&t, map, tile.bounds.x0, (tile.bounds.y0 + tile.bounds.y1) * 0.5, cross};
  return warp_node(tile.node, warp, prm);
}

std::vector<Node> art_brush(const ArtBrush& brush, const tindrel_geom::CurvePath& path, double w) {
  const auto tile = prepare_art(brush.art, static_cast<int>(brush.direction), brush.flip_along, brush.flip_across);
  if (!tile) return {};
  const double W = tile->width(), x = w * brush.width / 100;
  std::vector<Node> out;
  for (const auto& tr : track::track_path(path, 0.05)) {
    const double D = tr.length();
    if (!(D > 1e-9)) continue;
    AlongMap map = AlongMap::stretch(W, 0, D);
    double cross = x;
    switch (brush.scale.mode) {
      // Uses the lengthwise stretch for the height too, so the stroke width plays no part: D =
      // 300, W = 100 and width 50 give 1.5.
      case ArtScale::Mode::Proportional: cross = D / W * brush.width / 100; break;
      case ArtScale::Mode::Stretch: break;
      case ArtScale::Mode::BetweenGuides: {
        const double a = std::clamp(brush.scale.start, 0.0, 1.0), b = std::clamp(brush.scale.end, 0.0, 1.0);
        // Guides are fractions of the art's width and may come in either order.
        const double g1 = std::min(a, b) * W, g2 = std::max(a, b) * W;
        // The parts outside the guides keep scale x and the middle absorbs the rest. With W = 100,
        // guides 0.2 and 0.8, x = 0.5 and D = 200, the stops {0, 20, 80, 100} go to {0, 10, 190,
        // 200}. If the guides meet or the end parts would fill the track, the plain stretch stays.
        if (g2 - g1 >= 1e-9 && x * (g1 + W - g2) < D) map = {{0, g1, g2, W}, {0, x * g1, D - x * (W - g2), D}};
        break;
      }
    }
    if (auto n = warp_along_track(tr, *tile, map, cross)) out.push_back(std::move(*n));
  }
  return out;
}

std::vector<Node> scatter_brush(const Scatter& brush, const tindrel_geom::CurvePath& path, double w,
                                const std::optional<tindrel_doc::PressureProfile>& pressure, std::string_view name) {
  const auto bounds = brush.art.geometric_bounds();
  if (!bounds) return {};
  const double Wa = std::max(bounds->x1 - bounds->x0, 0.001), Ha = std::max(bounds->y1 - bounds->y0, 0.001);
  const Point c{(bounds->x0 + bounds->x1) * 0.5, (bounds->y0 + bounds->y1) * 0.5};
  // Seeded from name and path, so redrawing the same stroke repeats the same layout.
  track::StrokeRng rng(track::stroke_seed(name, path));
  const std::array<const Range*, 4> pairs{&brush.size, &brush.spacing, &brush.scatter, &brush.rotation};
  std::array<VariationMode, 4> modes;
  // Without explicit modes, a pair of two different values varies at random and an equal pair is
  // fixed.
  for (int i = 0; i < 4; ++i)
    modes[i] = brush.modes ? (*brush.modes)[i]
                           : ((*pairs[i])[0] != (*pairs[i])[1] ? VariationMode::random : VariationMode::fixed);
  auto value = [&](int i, double p) {
    // Draws even when the mode ignores it, so changing one property's mode does not shift the
    // random values of the others.
    const double u = rng.next_unit();
    const double lo = (*pairs[i])[0], hi = (*pairs[i])[1];
    switch (modes[i]) {
      case VariationMode::fixed: return lo;
      case VariationMode::random: return std::abs(hi - lo) < 1e-12 ? lo : lo + u * (hi - lo);
      default: return lo + std::clamp(p, 0.0, 1.0) * (hi - lo);
    }
  };
  auto pressure_at = [&](double d, double I) {
    const double s = I > 1e-9 ? d / I : 0.0;
    return pressure ? tindrel_doc::appearance::pressure_at(pressure->points, s) : 0.5;
  };
  nd::TransformOptions opts;
  opts.scale_strokes = true;
  std::vector<Node> out;
  for (const auto& tr : track::track_path(path, 0.05)) {
    const double I = tr.length();
    double prev = 0;
    for (std::size_t item = 0; item < kMaxScatterCopies; ++item) {
      // Size and spacing decide where this copy goes, so their pressure is read at the previous
      // copy's station; scatter and rotation use the new one.
      const double pp = pressure_at(item == 0 ? 0.0 : prev, I);
      const double s = value(0, pp), q = value(1, pp);
      // The floors on size, spacing and art width keep the pitch above zero for a positive w, so
      // each copy moves forward.
      const double L = std::max(s, 1.0) / 100 * w;
      const double pitch = Wa * L * std::max(q, 1.0) / 100;
      // The first copy sits half a pitch in. With a constant pitch of 10 on a track of length 45,
      // stations are 5, 15, 25, 35 and 45; a closed track drops the one at 45, which would land on
      // the seam.
      const double M = item == 0 ? pitch / 2 : prev + pitch;
      if (M > I + 1e-9 || (tr.closed && item > 0 && M >= I - 1e-9)) break;
      const double p = pressure_at(M, I);
      const double e = value(2, p), r = value(3, p);
      const auto smp = tr.sample_at(M);
      const Point T = smp.direction;
      const double theta = (brush.rotation_relative_to_path ? std::atan2(T.y, T.x) : 0.0) - r * 0.017453292519943295;
      // Scatter is a percentage of the drawn art height: e = 50, Ha = 20 and L = 2 move the copy
      // 20 units sideways.
      const double off = e / 100 * Ha * L;
      const Point Q{smp.position.x - off * T.y, smp.position.y + off * T.x};
      const double cs = std::cos(theta) * L, sn = std::sin(theta) * L;
      // a -> Q + R(theta) * L * (a - c)
      const Affine xf{cs, sn, -sn, cs, Q.x - (cs * c.x - sn * c.y), Q.y - (sn * c.x + cs * c.y)};
      Node copy = brush.art;
      copy.transform(xf, opts);
      out.push_back(std::move(copy));
      prev = M;
    }
  }
  return out;
}

}  // namespace tindrel_brush::warp

namespace tindrel_brush::warp {

std::vector<PatternRun> closed_runs(const std::vector<double>& l) {
  std::vector<PatternRun> out;
  for (std::size_t i = 0; i + 1 < l.size(); ++i) out.push_back({l[i], l[i + 1], true, true});
  return out;
}

// The outer ends of the first and last run are path ends, not corners: {0, 10, 30} gives 0 to 10
// with a corner at its end and 10 to 30 with one at its start.
std::vector<PatternRun> open_runs(const std::vector<double>& l) {
  std::vector<PatternRun> out;
  for (std::size_t i = 0; i + 1 < l.size(); ++i) out.push_back({l[i], l[i + 1], i > 0, i + 2 < l.size()});
  return out;
}

// Only the side tile is required; without a usable one nothing is drawn, not even corners.
std::vector<Node> pattern_brush(const PatternBrush& brush, const tindrel_geom::CurvePath& path, double w) {
  auto prep = [&](const Node& n) { return prepare_art(n, 0, brush.flip_along, brush.flip_across); };
  auto prep_opt = [&](const std::optional<Node>& n) { return n ? prep(*n) : std::nullopt; };
  const auto side = prep(brush.side);
  if (!side) return {};
  const auto outer = prep_opt(brush.outer_corner), inner = prep_opt(brush.inner_corner);
  const auto start_tile = prep_opt(brush.start), end_tile = prep_opt(brush.end);
  const double x = w * std::max(brush.scale, 1.0) / 100;
  const double Ws = side->width(), v = Ws * x;
  const double gap0 = std::max(brush.spacing, 0.0) / 100 * v, pitch0 = v + gap0;
  nd::TransformOptions opts;
  opts.scale_strokes = true;
  std::vector<Node> out;
  auto warp_tile = [&](const track::Track& tr, const ArtTile& tile, double from, double len) {
    if (auto n = warp_along_track(tr, tile, AlongMap::stretch(tile.width(), from, from + len), x))
      out.push_back(std::move(*n));
  };
  for (const auto& tr : track::track_path(path, 0.05)) {
    const double D = tr.length();
    if (!(D > 1e-9)) continue;
    const std::size_t segs = tr.segment_dirs.size();
    // A closed track repeats its first vertex at the end, so the range stops before it to avoid
    // placing that corner twice.
    const auto stations = track::corner_stations(tr, 0, tr.closed ? segs : segs + 1);
    double halfmax = 0;
    for (const auto& st : stations) {
      const std::size_t k = st.index;
      const Point g = k == 0 ? tr.segment_dirs[segs - 1] : tr.segment_dirs[k - 1];
      const Point f = k < segs ? tr.segment_dirs[k] : tr.segment_dirs[segs - 1];
      // The sign of the cross product tells which way the track turns. If the preferred tile is
      // absent the other one stands in.
      const bool prefer_inner = g.x * f.y - g.y * f.x > 0;
      const ArtTile* tile = prefer_inner ? (inner ? &*inner : outer ? &*outer : nullptr)
                                         : (outer ? &*outer : inner ? &*inner : nullptr);
      // The corner still splits the track into runs even though no tile is placed on it.
      if (!tile) continue;
      Point b{g.x + f.x, g.y + f.y};
      const double bl = std::hypot(b.x, b.y);
      // An exact reversal has no bisector, so the incoming direction is used.
      b = bl < 1e-9 ? g : Point{b.x / bl, b.y / bl};
      const double th = std::atan2(b.y, b.x), cs = std::cos(th) * x, sn = std::sin(th) * x;
      const Point c{(tile->bounds.x0 + tile->bounds.x1) * 0.5, (tile->bounds.y0 + tile->bounds.y1) * 0.5};
      const Point V = tr.points[k];
      Node copy = tile->node;
      copy.transform(Affine{cs, sn, -sn, cs, V.x - (cs * c.x - sn * c.y), V.y - (sn * c.x + cs * c.y)}, opts);
      out.push_back(std::move(copy));
      // The widest corner tile sets one clearance for all corners of this track.
      halfmax = std::max(halfmax, x * tile->width() / 2);
    }
    std::vector<PatternRun> runs;
    if (stations.empty()) {
      runs.push_back({0, D, false, false});
    } else {
      std::vector<double> l;
      if (!tr.closed) l.push_back(0);
      for (const auto& st : stations) l.push_back(st.length);
      // A closed track's last run passes the seam back to the first corner: corners at 30 and 70
      // with D = 100 give runs 30 to 70 and 70 to 130, and sample_at wraps the excess.
      l.push_back(tr.closed ? stations.front().length + D : D);
      runs = tr.closed ? closed_runs(l) : open_runs(l);
    }
    for (std::size_t r = 0; r < runs.size(); ++r) {
      const auto& run = runs[r];
      double G = run.at_corner_start ? run.start + halfmax : run.start;
      const double H = run.at_corner_end ? run.end - halfmax : run.end;
      // The start tile goes in only if room is left after it, and it shortens the run before the
      // end tile is tested.
      if (!tr.closed && r == 0 && start_tile && H - G > x * start_tile->width()) {
        warp_tile(tr, *start_tile, G, x * start_tile->width());
        G += x * start_tile->width();
      }
      double L = H - G;
      if (!tr.closed && r + 1 == runs.size() && end_tile && H - G > x * end_tile->width()) {
        const double we = x * end_tile->width();
        warp_tile(tr, *end_tile, H - we, we);
        L = H - we - G;
      }
      // Corner clearance can use up a short run or make its length negative.
      if (!(L > 1e-6)) continue;
      // Solves n * v + (n - 1) * gap0 = L for n. With v = 20, gap0 = 5 and L = 100 this is 105 /
      // 25 = 4.2.
      const double N = (L + gap0) / pitch0;
      const double nearest = std::round(N);
      double len = v, step = pitch0;
      double n = 1;
      switch (brush.fit) {
        case PatternFit::stretch: {
          n = std::max(nearest, 1.0);
          // Tiles and gaps scale together to fill the run: four tiles naturally take 95, so k =
          // 100 / 95 and each becomes about 21.05 long.
          const double k = L / (std::max(n - 1, 0.0) * gap0 + n * v);
          len = k * v;
          step = k * pitch0;
          break;
        }
        case PatternFit::addSpace: {
          n = std::max(std::floor(N), 1.0);
          if (n >= 2) {
            // Tiles keep their size and the gaps take the slack: (100 - 80) / 3 is about 6.67. A
            // single tile is centred instead.
            step = v + std::max((L - n * v) / (n - 1), 0.0);
          } else {
            G += (L - v) / 2;
          }
          break;
        }
        case PatternFit::approximate:
          n = std::max(nearest, 1.0);
          // Nothing is resized; the difference is split between both ends, here (100 - 95) / 2 =
          // 2.5. A row longer than the run overhangs equally.
          G += (L - ((n - 1) * gap0 + n * v)) / 2;
          break;
      }
      // The limit applies per run, and taking the minimum before the cast keeps the value in
      // range.
      const auto count = static_cast<std::size_t>(std::min(n, static_cast<double>(kMaxSideTiles)));
      for (std::size_t i = 0; i < count; ++i) warp_tile(tr, *side, G + static_cast<double>(i) * step, len);
    }
  }
  return out;
}

}  // namespace tindrel_brush::warp
