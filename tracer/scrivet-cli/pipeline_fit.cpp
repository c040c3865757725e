// Per-edge fitting of a trace and the small shared pieces around it: the penalty pair, the detail
// scale, early stops, reflected paths and the fills stage.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>

#include <tbb/global_control.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "tracer/scrivet-cli/pipeline.hpp"
#include "tracer/scrivet-cli/progress_scopes.hpp"
#include "tracer/scrivet-cli/rings.hpp"
#include "tracer/scrivet-cli/seams.hpp"
#include "tracer/scrivet-fit/decimate.hpp"
#include "tracer/scrivet-fit/geometry.hpp"
#include "tracer/scrivet-fit/merge.hpp"
#include "tracer/scrivet-fit/multimodel.hpp"
#include "tracer/scrivet-fit/polygon.hpp"
#include "tracer/scrivet-trace/lib/planar_stages.hpp"
#include "tracer/scrivet-fit/primitives.hpp"
#include "tracer/scrivet-trace/color/science.hpp"
#include "tracer/scrivet-trace/fast/outline_helpers.hpp"
#include "tracer/scrivet-trace/parallel.hpp"

namespace scrivet_cli::pipeline {

namespace grad = scrivet_trace::gradient;

PenaltyPair penalty_pair(const RunSettings& settings, double larger_side, double detail_scale) {
  const double divisor = std::max(settings.precision * detail_scale, 2.2250738585072014e-308);
  const double ratio = std::max(larger_side / divisor, 2.718281828459045);
  return {settings.tau, std::log(ratio) * detail_scale};
}

std::string TraceStop::display() const {
  switch (kind) {
    case Kind::FlatInput: return "nothing to trace: the image is a single flat colour (--strict)";
    case Kind::MapDumped: return "planar map written to " + payload;
    case Kind::MapDumpFailed: return "could not write the planar map dump: " + payload;
  }
  return {};
}

namespace {

// A text's debug form: in double quotes, with quotes, backslashes and control characters escaped
// (a Windows dump path keeps its backslashes readable as such).
std::string debug_text(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 0x10) out += kHex[c >> 4];
          out += kHex[c & 0xf];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

}  // namespace

std::string TraceStop::debug() const {
  switch (kind) {
    case Kind::FlatInput: return "FlatInput";
    case Kind::MapDumped: return "MapDumped(" + debug_text(payload) + ")";
    case Kind::MapDumpFailed: return "MapDumpFailed(" + debug_text(payload) + ")";
  }
  return {};
}

std::pair<double, double> detail_scale(const FloatImage& image, const RunSettings& settings) {
  if (!settings.content_units) return {1.0, 0.0};
  const auto rgb = scrivet_trace::coverage::composite_image_over(image, {1.0f, 1.0f, 1.0f});
  const auto [p, q] = scrivet_trace::coverage::noise_estimate(rgb, image.width, image.height);
  const double d = static_cast<double>(
      scrivet_trace::coverage::detect_upscale_factor(rgb, image.width * image.height, image.width, image.height));
  return {std::max(std::max(p, d), 1.0), q};
}

namespace {

// Whether a closed outline is a stroke's, up to a pixel and a half wide: twice its area over its length.
bool stroke_outline(std::span<const Point> points) {
  double length = 0;
  for (std::size_t k = 0; k < points.size(); ++k) {
    const Point a = points[k], b = points[(k + 1) % points.size()];
    length += std::hypot(b.x - a.x, b.y - a.y);
  }
  return 2 * std::abs(scrivet_fit::signed_area(points)) < 1.5 * length;
}

// A closed outline whose fit encloses less than half its area loses its face (a single pixel of a
// one-pixel diagonal fits to a point or a sliver): when most of it is a sharp edge it keeps its
// measured polygon instead. So does a `line` piece's stroke outline in noise, whose sides the fit
// drew onto each other (a noisy cat's whisker lost its outer half).
void keep_enclosed_area(BoundaryFit& fit, std::span<const Point> points, std::span<const double> sigmas, bool closed,
                        bool line = false) {
  if (!closed || points.size() < 3) return;
  const auto sharp = std::count_if(sigmas.begin(), sigmas.end(), [](double s) { return s <= 0.1; });
  if (2 * static_cast<std::size_t>(sharp) < points.size() && !(line && stroke_outline(points))) return;
  const double measured = std::abs(scrivet_fit::signed_area(points));
  if (!(measured > 0.25)) return;
  const std::vector<TracedPath> one{fit.path};
  const std::vector<Point> flat = pathdata::flatten_ring(pathdata::Ring{{0, false}}, one);
  if (flat.size() >= 3 && std::abs(scrivet_fit::signed_area(flat)) > std::max(0.25, 0.5 * measured)) return;
  TracedPath polygon{points.front(), {}, true};
  for (std::size_t k = 1; k < points.size(); ++k) polygon.segments.push_back(pathdata::Line{points[k]});
  polygon.segments.push_back(pathdata::Line{points.front()});
  fit.path = std::move(polygon);
  fit.shape = {};
}

double segment_distance(Point p, Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y, l = dx * dx + dy * dy;
  const double t = l > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / l, 0.0, 1.0) : 0.0;
  return std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy);
}

// On a one-pixel stroke the fast fitter's curves leave sharp points (a crisp edge, known to a
// twentieth of a pixel) more than half a pixel behind, and the stroke's ends and corners fade: such a
// closed outline fitted that far off keeps its measured corners instead.
void keep_sharp_corners(BoundaryFit& fit, std::span<const Point> points, std::span<const double> sigmas, bool closed) {
  if (!closed || points.size() < 4 || points.size() > 200 || sigmas.size() != points.size()) return;
  if (!stroke_outline(points)) return;
  const std::vector<TracedPath> one{fit.path};
  const std::vector<Point> flat = pathdata::flatten_ring(pathdata::Ring{{0, false}}, one);
  if (flat.size() < 2) return;
  double worst = 0;
  for (std::size_t k = 0; k < points.size(); ++k) {
    if (sigmas[k] > 0.1) continue;
    double d = std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < flat.size(); ++j)
      d = std::min(d, segment_distance(points[k], flat[j], flat[(j + 1) % flat.size()]));
    worst = std::max(worst, d);
  }
  if (!(worst > 0.5)) return;
  // The measured ring without its straight-through points.
  TracedPath polygon{points.front(), {}, true};
  const std::size_t n = points.size();
  for (std::size_t k = 1; k <= n; ++k) {
    const Point a = points[k - 1], b = points[k % n], c = points[(k + 1) % n];
    const double cross = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
    if (k < n && std::abs(cross) < 1e-9) continue;
    polygon.segments.push_back(pathdata::Line{b});
  }
  fit.path = std::move(polygon);
  fit.shape = {};
}

}  // namespace

namespace {

// Below this many points the primitive fit takes too little time to be worth a task of its own.
constexpr std::size_t kPrimitiveBesidePoints = 256;

// The canvas frame: the pixel corners from -0.5 to width - 0.5 across, height - 0.5 down. Edges whose
// every point lies on it are straight runs between the canvas corners, which the curve fit spends a
// good share of a clean picture's time to find again.
struct Frame {
  double w = 0, h = 0;
  bool known() const { return w > 0 && h > 0; }
  bool has(Point p, double slack = 0) const {
    return std::abs(p.x + 0.5) <= slack || std::abs(p.y + 0.5) <= slack || std::abs(p.x - (w - 0.5)) <= slack ||
           std::abs(p.y - (h - 0.5)) <= slack;
  }
};

// How far off the frame an open edge's end may lie: a junction there is placed in arithmetic that
// rounds (359.50000000000006 for 359.5).
constexpr double kJunctionSlack = 1e-9;

// Where a list of points on the frame turns from one straight run to the next (an open list's ends
// are no turns). Nothing where a point is off the frame, or the list stops or doubles back.
std::optional<std::vector<std::size_t>> frame_turns(const std::vector<Point>& pts, bool closed, const Frame& frame) {
  const std::size_t n = pts.size();
  if (n < (closed ? 4u : 2u)) return std::nullopt;
  for (std::size_t k = 0; k < n; ++k)
    if (!frame.has(pts[k], !closed && (k == 0 || k + 1 == n) ? kJunctionSlack : 0)) return std::nullopt;
  std::vector<std::size_t> turns;
  for (std::size_t k = closed ? 0 : 1; k < (closed ? n : n - 1); ++k) {
    const Point a = pts[(k + n - 1) % n], b = pts[k], c = pts[(k + 1) % n];
    const double ux = b.x - a.x, uy = b.y - a.y, vx = c.x - b.x, vy = c.y - b.y;
    // Between two points on the frame the cross product is 0 or a good part of the steps' product; an
    // end's rounding leaves it a few units in the last place.
    if (std::abs(ux * vy - uy * vx) > kJunctionSlack * std::hypot(ux, uy) * std::hypot(vx, vy)) turns.push_back(k);
    else if (!(ux * vx + uy * vy > 0)) return std::nullopt;
  }
  return turns;
}

// The weighted misfit of the least-squares line through the points `keep` takes, as the polygon fit
// charges a line.
template <class Keep>
double line_misfit(const std::vector<Point>& pts, const std::vector<double>& sig, Keep keep) {
  double W = 0, mx = 0, my = 0;
  for (std::size_t k = 0; k < pts.size(); ++k) {
    if (!keep(pts[k])) continue;
    const double w = 1.0 / (sig[k] * sig[k]);
    W += w, mx += w * pts[k].x, my += w * pts[k].y;
  }
  if (!(W > 0)) return 0;
  mx /= W, my /= W;
  double cxx = 0, cyy = 0, cxy = 0;
  for (std::size_t k = 0; k < pts.size(); ++k) {
    if (!keep(pts[k])) continue;
    const double w = 1.0 / (sig[k] * sig[k]), dx = pts[k].x - mx, dy = pts[k].y - my;
    cxx += w * dx * dx, cyy += w * dy * dy, cxy += w * dx * dy;
  }
  return std::max(0.0, (cxx + cyy - std::sqrt(4 * cxy * cxy + (cxx - cyy) * (cxx - cyy))) / 2);
}

// The curve fit of an open edge along the frame, without its scan: its straight runs, a line each,
// with what follows the scan (corner snapping, merging, sharpening, the thinning of a long list before
// it and the shift to the points' centre round it) done as the fit does it. Where every run is long
// that is the scan's own segmentation, and the path comes out the same to the bit; where a leg at a
// canvas corner is a few points short the scan cut the corner, and the render missed it.
std::optional<TracedPath> open_frame_fit(const scrivet_core::SigmaPoints& input, const scrivet_fit::FitParams& params,
                                         const Frame& frame) {
  namespace mm = scrivet_fit::multimodel;
  if (input.closed || !frame.known() || input.size() < 2 || !frame_turns(input.points, false, frame))
    return std::nullopt;
  std::vector<Point> pts = input.points;
  std::vector<double> sig = input.sigmas;
  const std::size_t cap = mm::point_cap_override().value_or(768);
  const std::size_t x = cap == 0 ? pts.size() : (pts.size() + cap - 1) / cap;
  if (x > 1) {
    const auto kept = scrivet_fit::decimate::decimate(input, x, params);
    std::vector<Point> kp;
    kp.reserve(kept.size());
    for (const std::size_t k : kept) kp.push_back(pts[k]);
    sig = mm::scaled_sigmas_at(sig, kept, std::sqrt(static_cast<double>(x)));
    pts = std::move(kp);
  }
  const std::size_t n = pts.size();
  const auto turns = frame_turns(pts, false, frame);
  if (!turns) return std::nullopt;
  std::vector<std::uint64_t> breaks{0};
  for (const std::size_t t : *turns) breaks.push_back(t);
  breaks.push_back(n - 1);
  const auto [minx, maxx, miny, maxy] = scrivet_fit::point_bounds(pts);
  const Point m{(minx + maxx) / 2.0, (miny + maxy) / 2.0};
  std::vector<Point> work;
  work.reserve(n);
  for (const Point& p : pts) work.push_back(scrivet_fit::sub(p, m));
  const scrivet_core::SigmaPoints list(std::move(work), std::move(sig), false);
  double smax = 0.0;
  for (const double s : list.sigmas) smax = std::max(smax, s);
  const std::size_t lines = breaks.size() - 1;
  scrivet_fit::PolygonFit polygon;
  polygon.vertices.assign(breaks.begin(), breaks.end());
  const scrivet_fit::SnapMask mask{false, lines, lines + 1, std::vector<std::uint8_t>(lines, scrivet_fit::kLine)};
  const auto vertices = scrivet_fit::snap_corners_masked(list, polygon, 3.0 * std::max(smax, 0.25), mask);
  TracedPath path{vertices.front(), {}, false};
  for (std::size_t k = 1; k < vertices.size(); ++k) path.segments.push_back(pathdata::Line{vertices[k]});
  scrivet_fit::merge::merge_pieces(path, list, breaks, params);
  scrivet_fit::merge::sharpen_corners(path);
  path.start = scrivet_fit::add(path.start, m);
  for (auto& segment : path.segments) {
    if (auto* c = std::get_if<pathdata::Cubic>(&segment)) {
      c->c1 = scrivet_fit::add(c->c1, m);
      c->c2 = scrivet_fit::add(c->c2, m);
    }
    std::visit([&](auto& s) { s.end = scrivet_fit::add(s.end, m); }, segment);
  }
  return path;
}

// The least the polygon fit of a closed edge around the whole frame can cost: 2 size weights a side
// and half its misfit. Three sides or more cost 6 weights. Of two, the longer covers half the frame's
// length, and so a whole side and half of the side across one of its ends; one misses all the points.
double frame_polygon_least(const scrivet_core::SigmaPoints& input, const scrivet_fit::FitParams& params,
                           const Frame& frame) {
  const auto& pts = input.points;
  auto misfit = [&](auto keep) { return line_misfit(pts, input.sigmas, keep); };
  double two = std::numeric_limits<double>::infinity();
  for (const double side : {-0.5, frame.h - 0.5})
    for (const double end : {-0.5, frame.w - 0.5})
      two = std::min(two, misfit([&](Point p) {
                       return p.y == side || (p.x == end && std::abs(p.y - side) <= frame.h / 2);
                     }));
  for (const double side : {-0.5, frame.w - 0.5})
    for (const double end : {-0.5, frame.h - 0.5})
      two = std::min(two, misfit([&](Point p) {
                       return p.x == side || (p.y == end && std::abs(p.x - side) <= frame.w / 2);
                     }));
  const double one = misfit([](Point) { return true; });
  const double lam = params.weight;
  return std::min({6 * lam, 4 * lam + two / 2, 2 * lam + one / 2});
}

// Whether a closed list holds the four canvas corners.
bool holds_canvas_corners(const std::vector<Point>& pts, const Frame& frame) {
  const Point corners[] = {{-0.5, -0.5}, {frame.w - 0.5, -0.5}, {-0.5, frame.h - 0.5}, {frame.w - 0.5, frame.h - 0.5}};
  return std::all_of(std::begin(corners), std::end(corners),
                     [&](Point c) { return std::find(pts.begin(), pts.end(), c) != pts.end(); });
}

// What the primitive fit answers for a closed edge around the whole frame, without its ellipse and
// free-radius rectangle fits (most of its time): the square-cornered rectangle, whose start (the
// points' bounds) is the frame itself, fits it exactly at 4 size weights, and those two cost 5 and 6
// before their misfit. The circle is fitted as there, and so is the polygon it is weighed against
// unless the frame's is sure to cost more (below). Nothing where the rectangle does not come out under
// 5 weights, which the full fit then settles.
std::optional<std::optional<scrivet_fit::primitives::PrimitiveFit>> frame_primitive(
    const scrivet_core::SigmaPoints& input, const scrivet_fit::FitParams& params, const Frame& frame) {
  namespace pr = scrivet_fit::primitives;
  const auto& pts = input.points;
  const auto& sig = input.sigmas;
  const std::size_t n = pts.size();
  if (n < 8 || sig.size() != n) return std::nullopt;
  const double lam = params.weight;
  Point E = pts[0];
  if (std::hypot(pts[n - 1].x - pts[0].x, pts[n - 1].y - pts[0].y) <= 1e-9) E = pts[n - 1];
  const pr::AdmissionBox box = pr::admission_box(pts);
  const double budget = static_cast<double>(n) * params.tolerance * params.tolerance;
  std::optional<pr::PrimitiveFit> best;
  if (const auto run = pr::fit_arc_run(pts, sig, true))
    if (auto circle = pr::circle_candidate(pts, *run, lam, budget)) pr::offer_candidate(box, best, std::move(*circle));
  const auto r = pr::round_rect::fit_round_rect(pts, sig, pr::round_rect::RadiusMode::Fixed(0.0));
  if (!r) return std::nullopt;
  const double orientation = scrivet_fit::signed_area(pts) >= 0.0 ? 1.0 : -1.0;
  auto rect = pr::rect_candidate(pts, *r, 4.0, lam, budget, orientation, E);
  if (!rect || !(rect->cost < 5.0 * lam)) return std::nullopt;
  std::optional<pr::PrimitiveFit> admitted;
  pr::offer_candidate(box, admitted, *rect);
  if (!admitted) return std::nullopt;
  pr::offer_candidate(box, best, std::move(*rect));
  if (best->cost < 0.99 * frame_polygon_least(input, params, frame)) return best;
  if (scrivet_fit::polygon_costs_more(input, params, best->cost)) return best;
  return std::optional<pr::PrimitiveFit>{};
}

// Whether the primitive fit of a closed edge around the whole frame beats any curve fit of it. A curve
// of two segments or more costs at least 6 size weights; one of a single segment is a line (or costs
// 8 and up), which leaves a canvas corner at least half the canvas's smaller side off.
bool frame_primitive_wins(const scrivet_core::SigmaPoints& input, const scrivet_fit::FitParams& params,
                          const Frame& frame, const scrivet_fit::primitives::PrimitiveFit& prim) {
  if (!holds_canvas_corners(input.points, frame)) return false;
  const double sigma = std::max(0.001, *std::max_element(input.sigmas.begin(), input.sigmas.end()));
  const double off = std::min(frame.w, frame.h) / 2 / sigma;
  const double least = params.weight * 4 + std::min(params.weight * 2, 0.5 * off * off);
  return params.weight >= 0 && prim.cost < least;
}

}  // namespace

namespace {

// The least a curve fit of a closed list can cost as fit_boundary weighs it against a primitive
// (size weights for the subpath and its segments, and half the misfit). The subpath costs 2 and each
// segment at least 2 (a cubic the cubic cost, an arc 5 or 7): two segments or more cost 6 and up, and
// one that is not a line 7 or 2 plus the cubic cost. A single line, with the way back along it, leaves
// each point at least its distance from that line, and the least such misfit over every line is the
// points' weighted line residual. Minus infinity where no bound holds.
double curve_least(const scrivet_core::SigmaPoints& input, const scrivet_fit::FitParams& params) {
  const double lam = params.weight, cubic = scrivet_fit::effective_cubic_cost();
  if (!(lam > 0.0) || !(cubic >= 2.0) || !input.closed) return -std::numeric_limits<double>::infinity();
  const auto& pts = input.points;
  auto weight = [&](std::size_t k) {
    const double s = k < input.sigmas.size() ? std::max(input.sigmas[k], 0.001) : 0.5;
    return 1.0 / (s * s);
  };
  double W = 0.0, mx = 0.0, my = 0.0;
  for (std::size_t k = 0; k < pts.size(); ++k) {
    const double w = weight(k);
    W += w, mx += w * pts[k].x, my += w * pts[k].y;
  }
  double line = 0.0;
  if (W > 0.0) {
    mx /= W, my /= W;
    double cxx = 0.0, cyy = 0.0, cxy = 0.0;
    for (std::size_t k = 0; k < pts.size(); ++k) {
      const double w = weight(k), dx = pts[k].x - mx, dy = pts[k].y - my;
      cxx += w * dx * dx, cyy += w * dy * dy, cxy += w * dx * dy;
    }
    const double r = ((cxx + cyy) - std::sqrt((cxx - cyy) * (cxx - cyy) + 4.0 * cxy * cxy)) / 2.0;
    // Far more than the roundings of this sum and the misfit's.
    line = std::max(0.0, r - 1e-9 * (cxx + cyy));
  }
  if (!std::isfinite(line)) return -std::numeric_limits<double>::infinity();
  const double least = std::min({std::min(6.0, 2.0 + cubic) * lam, 4.0 * lam + 0.5 * line});
  return least * (1.0 - 1e-9);
}

}  // namespace

BoundaryFit fit_boundary(const FitContext& ctx, const scrivet_core::SigmaPoints& input, double m) {
  if (ctx.progress) ctx.progress->check_cancelled();
  // A task this thread takes up while another ring's curve waits must not end on that ring's flag.
  const scrivet_fit::multimodel::FitAbandon none(nullptr);
  const scrivet_core::SigmaPoints points = input;
  const scrivet_fit::FitParams params{ctx.pair.tau, m * ctx.pair.size_penalty};
  std::optional<scrivet_fit::primitives::PrimitiveFit> prim;
  auto fit_prim = [&] {
    if (points.points.empty()) return;
    prim = scrivet_fit::primitives::fit_primitive(points.points, points.points.size(), points.sigmas,
                                                  points.sigmas.size(), points.closed, params);
  };
  auto finish = [&](BoundaryFit out) {
    if (ctx.progress) ctx.progress->add_done();
    return out;
  };
  auto take_prim = [&](BoundaryFit& out) {
    out.path = TracedPath{points.points.front(), prim->segments, points.closed};
    const auto kind = static_cast<std::int64_t>(prim->kind);
    out.shape.kind = kind >= 0 ? kind : -1;
    if (kind >= 0) std::copy(std::begin(prim->shape), std::end(prim->shape), std::begin(out.shape.params));
  };
  // Edges along the canvas frame need no curve scan: a closed one around it all is the rectangle, an
  // open one its straight runs.
  const Frame frame{static_cast<double>(ctx.width), static_cast<double>(ctx.height)};
  bool prim_done = false;
  if (points.closed && frame.known() && frame_turns(points.points, true, frame) &&
      holds_canvas_corners(points.points, frame)) {
    if (auto known = frame_primitive(points, params, frame)) prim = std::move(*known);
    else fit_prim();
    prim_done = true;
    if (prim && frame_primitive_wins(points, params, frame, *prim)) {
      BoundaryFit out;
      take_prim(out);
      return finish(std::move(out));
    }
  }
  std::optional<TracedPath> frame_curve = open_frame_fit(points, params, frame);
  // A primitive that costs less than any curve could is the answer without the curve: on one thread,
  // or on a short ring, the primitive is fitted first and the curve only where it may win.
  const double least = points.closed ? curve_least(points, params) : -std::numeric_limits<double>::infinity();
  const bool one_thread = tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism) <= 1 ||
                          tbb::this_task_arena::max_concurrency() <= 1;
  if (!prim_done && !frame_curve && points.closed && (one_thread || points.size() < kPrimitiveBesidePoints)) {
    fit_prim();
    prim_done = true;
    if (prim && prim->cost < least) {
      BoundaryFit out;
      take_prim(out);
      return finish(std::move(out));
    }
  }
  // The primitive fit does not need the curve: on a long ring it runs beside it, which shortens the
  // ring's fit by up to a second, the slowest ring's fit being what the whole stage waits for. Where
  // the primitive costs less than any curve could, the curve is abandoned.
  tbb::task_group beside;
  std::atomic<bool> prim_wins{false};
  const bool apart = !prim_done && !frame_curve && points.size() >= kPrimitiveBesidePoints;
  if (apart) {
    beside.run([&fit_prim, &prim, &prim_wins, least, deadline = scrivet_fit::multimodel::fit_deadline()] {
      const scrivet_fit::multimodel::FitDeadline scope(deadline);
      const scrivet_fit::multimodel::FitAbandon own(nullptr);
      fit_prim();
      if (prim && prim->cost < least) prim_wins.store(true, std::memory_order_relaxed);
    });
  }
  const auto t0 = std::chrono::steady_clock::now();
  TracedPath curve;
  std::optional<scrivet_fit::tangents::PointTangents> tangents;
  bool abandoned = false;
  if (frame_curve) {
    curve = std::move(*frame_curve);
  } else {
    try {
      const scrivet_fit::multimodel::FitAbandon scope(apart ? &prim_wins : nullptr);
      curve = fit_path_with_progress(ctx.progress, points, params, &tangents);
    } catch (const scrivet_fit::multimodel::FitAbandoned&) {
      abandoned = true;
    } catch (...) {
      // The task holds references into this frame; what it throws after this one does not matter.
      try {
        beside.wait();
      } catch (...) {
      }
      throw;
    }
    // Only scanned rings are timed: the list is of where the scan's time goes.
    if (ctx.timing && ctx.ring_work && !abandoned) {
      const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
      auto guard = ctx.ring_work->lock_or_panic("ring-work list");
      guard->push_back({dt.count() * 1000.0, static_cast<std::uint64_t>(points.size())});
    }
  }
  if (apart) beside.wait();
  else if (!prim_done) fit_prim();
  if (abandoned) {
    BoundaryFit out;
    take_prim(out);
    return finish(std::move(out));
  }
  BoundaryFit out{std::move(curve), {}, std::move(tangents)};
  if (!points.points.empty()) {
    if (prim) {
      const double size_cost = params.weight * scrivet_fit::subpath_cost(out.path);
      // The curve's cost only grows with its misfit: past a misfit sum whose cost already passes the
      // primitive's, the sum need not be finished.
      auto costs_more = [&](double chi2) { return size_cost + 0.5 * chi2 > prim->cost; };
      double stop = std::max(0.0, 2.0 * (prim->cost - size_cost)) * (1.0 + 1e-9);
      if (!costs_more(stop)) stop = std::numeric_limits<double>::infinity();
      if (costs_more(scrivet_fit::curves::path_chi2(points.points, points.sigmas, out.path.start, out.path.segments,
                                                    stop)))
        take_prim(out);
    }
  }
  return finish(std::move(out));
}

namespace {

grad::Rgb fill_mean(const grad::RegionFill& f) {
  if (const auto* flat = f.as_flat()) return flat->colour;
  const auto colours = f.colour_list();
  const grad::Rgb& a = colours.front();
  const grad::Rgb& b = colours.back();
  return {(a[0] + b[0]) * 0.5f, (a[1] + b[1]) * 0.5f, (a[2] + b[2]) * 0.5f};
}

// clamp(0.12 / max(c, 1e-6), 1, 3), c the OKLab distance of the two sides (at most 0.075 beside a gradient).
double contrast_factor(const scrivet_trace::planar::PlanarEdge& e, std::span<const scrivet_trace::RegionFit> fills) {
  if (e.left >= fills.size() || e.right >= fills.size()) return 1.0;
  const auto& a = fills[e.left].fill;
  const auto& b = fills[e.right].fill;
  double c = scrivet_trace::color::oklab_distance(scrivet_trace::color::srgb_to_oklab(fill_mean(a)),
                                                  scrivet_trace::color::srgb_to_oklab(fill_mean(b)));
  if (!a.is_flat() || !b.is_flat()) c = std::min(c, 0.075);
  return std::clamp(0.12 / std::max(c, 1e-6), 1.0, 3.0);
}

// OKLab distance from which two flat fills are a line and its ground.
constexpr double kLineContrast = 0.25;

// A closed edge between two flat fills far apart: a piece of a line on its ground, not a patch of
// grain or a step between shades.
bool line_piece(const scrivet_trace::planar::PlanarEdge& e, std::span<const scrivet_trace::RegionFit> fills) {
  if (!e.closed || e.left >= fills.size() || e.right >= fills.size()) return false;
  const auto* a = fills[e.left].fill.as_flat();
  const auto* b = fills[e.right].fill.as_flat();
  return a && b && scrivet_trace::color::oklab_distance(scrivet_trace::color::srgb_to_oklab(a->colour),
                                                        scrivet_trace::color::srgb_to_oklab(b->colour)) >= kLineContrast;
}

}  // namespace

std::uint64_t keep_line_pieces(const std::vector<scrivet_trace::planar::PlanarEdge>& edges,
                               std::span<const scrivet_trace::RegionFit> fills, std::vector<BoundaryFit>& fits) {
  std::uint64_t kept = 0;
  for (std::size_t i = 0; i < edges.size() && i < fits.size(); ++i) {
    if (!line_piece(edges[i], fills)) continue;
    const TracedPath before = fits[i].path;
    keep_enclosed_area(fits[i], edges[i].points, edges[i].sigmas, true, true);
    kept += fits[i].path != before;
  }
  return kept;
}

std::vector<BoundaryFit> fit_boundaries_fast(const std::vector<scrivet_trace::planar::PlanarEdge>& edges,
                                             std::span<const scrivet_trace::RegionFit> fills,
                                             const scrivet_trace::fast::FastFitSettings& params,
                                             std::span<const std::uint8_t> hairline) {
  std::vector<BoundaryFit> out(edges.size());
  const auto progress = scrivet_core::progress::current();
  // The two sides of a closed hairline are two edges fitted apart: where each strays its half pixel
  // towards the other, the line pinches to nothing and the render breaks it. Half the polygon and corner
  // tolerances keep them apart; the merge tolerance only joins pieces already placed, and tightening it
  // as well cost a fifth more bytes on the outline maps for one piece.
  const scrivet_trace::fast::FastFitSettings line_params = scaled_fit(params, 0.5, 1.0);
  scrivet_trace::par_for(edges.size(), 8, [&](std::size_t i) {
    if (progress) progress->check_cancelled();
    out[i] = scrivet_trace::fast::fit_edge(edges[i], i < hairline.size() && hairline[i] ? line_params : params, fills);
    if (progress) progress->add_done();
  });
  return out;
}

scrivet_trace::fast::FastFitSettings scaled_fit(scrivet_trace::fast::FastFitSettings s, double k, double merge_k) {
  s.polygon_tolerance *= k;
  s.corner_shift *= k;
  s.corner_tolerance *= k;
  s.merge_tolerance *= merge_k;
  return s;
}

bool past(const Deadline& deadline) { return deadline && std::chrono::steady_clock::now() >= *deadline; }

std::vector<BoundaryFit> fit_boundaries(const FitContext& ctx, const std::vector<scrivet_trace::planar::PlanarEdge>& edges,
                                        const std::vector<scrivet_core::SigmaPoints>& inputs,
                                        std::span<const double> multiplier,
                                        std::span<const scrivet_trace::RegionFit> fills, const Deadline& deadline,
                                        std::span<const std::uint8_t> hairline) {
  std::vector<BoundaryFit> out(edges.size());
  // Longest first: a long fit can take seconds, so it must not start behind the many short ones (and the
  // fits still running at a deadline are short). Spawned in that order, idle threads steal the oldest
  // task, so the longest fits start at once. Each fit writes its own slot.
  std::vector<std::size_t> order(edges.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return edges[a].points.size() > edges[b].points.size(); });
  auto one = [&](std::size_t i) {
    if (i < hairline.size() && hairline[i]) {
      if (ctx.progress) ctx.progress->check_cancelled();
      // Where the lines keep the width their coverage sums to (under a pixel for a faint one), each side
      // strays less: the two sides of a closed line are fitted apart, and where both stray 0.5 px towards
      // each other the line pinches to nothing.
      const scrivet_trace::fast::FastFitSettings hs =
          ctx.line_widths ? scaled_fit(kFastFitSettings, 0.6, 0.6) : kFastFitSettings;
      out[i] = scrivet_trace::fast::fit_edge(edges[i], hs, fills);
      if (ctx.progress) ctx.progress->add_done();
      return;
    }
    if (!deadline) {
      // A worker that stole this task may still hold another trace's deadline.
      const scrivet_fit::multimodel::FitDeadline none(std::nullopt);
      out[i] = fit_boundary(ctx, inputs[i], multiplier[i]);
      return;
    }
    if (!past(deadline)) {
      try {
        // A long fit that the deadline overtakes ends at its next scan row.
        const scrivet_fit::multimodel::FitDeadline scope(*deadline);
        out[i] = fit_boundary(ctx, inputs[i], multiplier[i]);
        return;
      } catch (const scrivet_fit::multimodel::DeadlinePassed&) {
      }
    }
    if (ctx.progress) ctx.progress->check_cancelled();
    out[i] = scrivet_trace::fast::fit_edge(edges[i], kFastFitSettings, fills);
    if (ctx.progress) ctx.progress->add_done();
  };
  tbb::task_group group;
  for (const std::size_t i : order) group.run([&one, i] { one(i); });
  group.wait();
  return out;
}

grad::RegionFill flatten_near_flat_gradient(grad::RegionFill fill) {
  if (fill.is_flat()) return fill;
  const auto colours = fill.colour_list();
  const grad::Rgb& a = colours.front();
  const grad::Rgb& b = colours.back();
  const grad::Rgb la = scrivet_trace::color::srgb_to_oklab(a), lb = scrivet_trace::color::srgb_to_oklab(b);
  const double d = std::sqrt(std::pow(double(la[0]) - lb[0], 2) + std::pow(double(la[1]) - lb[1], 2) +
                             std::pow(double(la[2]) - lb[2], 2));
  if (!(d < 0.02)) return fill;
  return grad::RegionFill::flat({(a[0] + b[0]) / 2.0f, (a[1] + b[1]) / 2.0f, (a[2] + b[2]) / 2.0f});
}

grad::RegionFill finalize_fill(const grad::RegionFill& fill, std::size_t region, const RunSettings& settings,
                               std::span<const std::uint64_t> palette_index, const scrivet_trace::InkPalette& palette) {
  if (settings.flat_fills) {
    if (region < palette_index.size() && palette_index[region] < palette.srgb.size())
      return grad::RegionFill::flat(palette.srgb[palette_index[region]]);
    return grad::RegionFill::flat({0.0f, 0.0f, 0.0f});
  }
  return flatten_near_flat_gradient(fill);
}

namespace {

// The faces' sizes as counted, or counted here into `own`.
const scrivet_trace::FaceSizes& face_sizes(std::span<const std::uint16_t> labels, std::uint64_t width,
                                           std::uint64_t height, std::uint64_t face_count,
                                           const scrivet_trace::FaceSizes* counted,
                                           std::optional<scrivet_trace::FaceSizes>& own) {
  if (counted && counted->area.size() == face_count && counted->cracks.size() == face_count) return *counted;
  return own.emplace(scrivet_trace::face_area_and_cracks(labels, width, height, face_count));
}

}  // namespace

std::vector<std::uint8_t> hairline_edges(const std::vector<scrivet_trace::planar::PlanarEdge>& edges,
                                         std::span<const std::uint16_t> labels, std::uint64_t width,
                                         std::uint64_t height, std::uint64_t face_count,
                                         const scrivet_trace::FaceSizes* counted) {
  if (labels.size() < width * height) return {};
  std::optional<scrivet_trace::FaceSizes> own_sizes;
  const scrivet_trace::FaceSizes& sizes = face_sizes(labels, width, height, face_count, counted, own_sizes);
  const auto& area = sizes.area;
  const auto& cracks = sizes.cracks;
  auto thin = [&](std::uint64_t f) { return f < face_count && area[f] > 0 && 4 * area[f] < 5 * cracks[f]; };
  std::vector<std::uint8_t> out(edges.size(), 0);
  for (std::size_t i = 0; i < edges.size(); ++i) out[i] = thin(edges[i].left) || thin(edges[i].right);
  return out;
}

namespace {

// Net coverage of each pixel of a window (pixel centres at integers) by closed polygons: signed
// areas accumulated along each row, the nonzero sum of outer rings and holes. Sides are added one by
// one, in the polygons' order, so that every pixel's sum is taken in that order.
class WindowCover {
 public:
  WindowCover(std::int64_t wx, std::int64_t wy, std::size_t w, std::size_t h)
      : wx_(wx), wy_(wy), w_(w), h_(h), stride_(w + 2), acc_(stride_ * h, 0.0) {}

  // Whether no side between points in [lo, hi] adds to a pixel read: all above or below the rows, or
  // right of the window (those add to the columns past it). Sides left of it add to the first column.
  bool adds_nothing(Point lo, Point hi) const {
    return hi.y + 0.5 - double(wy_) <= 0 || lo.y + 0.5 - double(wy_) >= double(h_) ||
           lo.x + 0.5 - double(wx_) >= double(w_);
  }

  void side(Point p, Point q) {
    const std::size_t w = w_, h = h_;
    double x0 = std::clamp(p.x + 0.5 - double(wx_), 0.0, double(w)), y0 = p.y + 0.5 - double(wy_);
    double x1 = std::clamp(q.x + 0.5 - double(wx_), 0.0, double(w)), y1 = q.y + 0.5 - double(wy_);
    if (!(y0 != y1)) return;
    // Right of the window a side adds only to the two columns past it, which no pixel reads.
    if (x0 == double(w) && x1 == double(w)) return;
    double dir = 1;
    if (y0 > y1) {
      std::swap(x0, x1);
      std::swap(y0, y1);
      dir = -1;
    }
    if (x0 == 0 && x1 == 0) {
      // Left of it, each row's part of the side goes to the first column whole, as below (d - d * 0),
      // and a zero to the second, left out: no sum there is -0, so adding a zero changes none.
      const std::int64_t last = std::min<std::int64_t>(std::int64_t(h), std::int64_t(std::ceil(y1)));
      for (std::int64_t y = std::max<std::int64_t>(0, std::int64_t(std::floor(y0))); y < last; ++y) {
        const double dy = std::min(double(y + 1), y1) - std::max(double(y), y0);
        add(static_cast<std::size_t>(y), 0, dy * dir);
      }
      return;
    }
    const double dxdy = (x1 - x0) / (y1 - y0);
    double x = x0;
    if (y0 < 0) x -= y0 * dxdy;
    const std::int64_t last = std::min<std::int64_t>(std::int64_t(h), std::int64_t(std::ceil(y1)));
    for (std::int64_t y = std::max<std::int64_t>(0, std::int64_t(std::floor(y0))); y < last; ++y) {
      const std::size_t row = static_cast<std::size_t>(y);
      const double dy = std::min(double(y + 1), y1) - std::max(double(y), y0);
      const double xnext = x + dxdy * dy, d = dy * dir;
      const double a = std::min(x, xnext), b = std::max(x, xnext);
      const double af = std::floor(a), bc = std::ceil(b);
      const std::int64_t ai = std::int64_t(af), bi = std::int64_t(bc);
      if (bi <= ai + 1) {
        const double mid = 0.5 * (x + xnext) - af;
        add(row, ai, d - d * mid);
        add(row, ai + 1, d * mid);
      } else {
        const double inv = 1.0 / (b - a), a_f = a - af, b_f = b - bc + 1.0;
        const double first = 0.5 * inv * (1 - a_f) * (1 - a_f), end = 0.5 * inv * b_f * b_f;
        add(row, ai, d * first);
        if (bi == ai + 2) {
          add(row, ai + 1, d * (1 - first - end));
        } else {
          const double second = inv * (1.5 - a_f);
          add(row, ai + 1, d * (second - first));
          for (std::int64_t c = ai + 2; c < bi - 1; ++c) add(row, c, d * inv);
          const double before = second + double(bi - ai - 3) * inv;
          add(row, bi - 1, d * (1 - before - end));
        }
        add(row, bi, d * end);
      }
      x = xnext;
    }
  }

  // Each row's running sums written over the sides' sums in place, the window's pixels one row after
  // another: pixel (x, y) goes to y * w + x, which is never past y * stride + x, the entry just read.
  std::vector<double> cover() && {
    for (std::size_t y = 0; y < h_; ++y) {
      double run = 0;
      for (std::size_t x = 0; x < w_; ++x) {
        run += acc_[y * stride_ + x];
        acc_[y * w_ + x] = std::min(1.0, std::abs(run));
      }
    }
    acc_.resize(w_ * h_);
    return std::move(acc_);
  }

 private:
  void add(std::size_t row, std::int64_t col, double v) {
    acc_[row * stride_ + static_cast<std::size_t>(std::clamp<std::int64_t>(col, 0, std::int64_t(stride_) - 1))] += v;
  }
  std::int64_t wx_, wy_;
  std::size_t w_, h_, stride_;
  std::vector<double> acc_;
};

std::vector<double> polygon_coverage(const std::vector<std::vector<Point>>& polys, std::int64_t wx, std::int64_t wy,
                                     std::size_t w, std::size_t h) {
  WindowCover cover(wx, wy, w, h);
  for (const auto& poly : polys)
    for (std::size_t k = 0; k < poly.size(); ++k) cover.side(poly[k], poly[(k + 1) % poly.size()]);
  return std::move(cover).cover();
}

// Whether face f drawn with `redraws` in place of its fitted edges covers the pixels round it closer
// to its ink share in the picture than the fit does.
bool corners_closer(const InkImage& im, std::span<const std::uint16_t> labels, std::uint16_t f,
                    const std::vector<Ring>& face_rings, std::vector<std::pair<std::size_t, TracedPath>>& redraws,
                    std::vector<TracedPath>& paths) {
  const FloatImage& image = *im.image;
  const std::size_t W = image.width, H = image.height;
  if (W == 0 || H == 0 || labels.size() < W * H || image.data.size() < 4 * W * H) return true;
  auto flatten = [&] {
    std::vector<std::vector<Point>> polys;
    for (const Ring& ring : face_rings) polys.push_back(pathdata::flatten_ring(ring, paths));
    return polys;
  };
  const auto fitted = flatten();
  for (auto& [e, line] : redraws) std::swap(paths[e], line);
  const auto steps = flatten();
  for (auto& [e, line] : redraws) std::swap(paths[e], line);
  double lo_x = INFINITY, lo_y = INFINITY, hi_x = -INFINITY, hi_y = -INFINITY;
  for (const auto* set : {&fitted, &steps})
    for (const auto& poly : *set)
      for (const Point& q : poly) {
        lo_x = std::min(lo_x, q.x), lo_y = std::min(lo_y, q.y);
        hi_x = std::max(hi_x, q.x), hi_y = std::max(hi_y, q.y);
      }
  if (!(lo_x <= hi_x && lo_y <= hi_y)) return true;
  const std::int64_t x0 = std::clamp<std::int64_t>(std::int64_t(std::floor(lo_x)) - 1, 0, std::int64_t(W) - 1);
  const std::int64_t y0 = std::clamp<std::int64_t>(std::int64_t(std::floor(lo_y)) - 1, 0, std::int64_t(H) - 1);
  const std::int64_t x1 = std::clamp<std::int64_t>(std::int64_t(std::ceil(hi_x)) + 1, 0, std::int64_t(W) - 1);
  const std::int64_t y1 = std::clamp<std::int64_t>(std::int64_t(std::ceil(hi_y)) + 1, 0, std::int64_t(H) - 1);
  const std::size_t w = std::size_t(x1 - x0 + 1), h = std::size_t(y1 - y0 + 1);
  const std::vector<double> a = polygon_coverage(fitted, x0, y0, w, h), b = polygon_coverage(steps, x0, y0, w, h);
  double off_fit = 0, off_steps = 0;
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t i = (std::size_t(y0) + y) * W + std::size_t(x0) + x;
      const double share = ink_share(image, labels, im.fills, i, f);
      off_fit += std::abs(a[y * w + x] - share);
      off_steps += std::abs(b[y * w + x] - share);
    }
  return off_steps < off_fit;
}

}  // namespace

std::uint64_t keep_thin_face_areas(const std::vector<scrivet_trace::planar::PlanarEdge>& edges,
                                   const std::vector<std::vector<Ring>>& rings, std::span<const std::uint16_t> labels,
                                   std::uint64_t width, std::uint64_t height, std::span<const std::uint64_t> face_ink,
                                   std::span<const std::uint8_t> whole, std::span<const double> ink_area,
                                   const InkImage* ink_image, std::vector<TracedPath>& paths,
                                   const scrivet_trace::FaceSizes* counted) {
  if (labels.size() < width * height || paths.size() != edges.size()) return 0;
  std::optional<scrivet_trace::FaceSizes> own_sizes;
  const scrivet_trace::FaceSizes& sizes = face_sizes(labels, width, height, rings.size(), counted, own_sizes);
  // Faces that meet another face of their ink only at a pixel corner, between two pixels of other
  // inks, all four whole pixels: the steps of a crisp staircase line, which a fit that rounds their
  // ends pulls apart. (Anti-aliased art keeps its fit: its staircases would show.)
  std::vector<std::uint8_t> corner(rings.size(), 0);
  auto ink = [&](std::uint16_t f) { return f < face_ink.size() ? face_ink[f] : std::uint64_t{f}; };
  for (std::uint64_t y = 0; y + 1 < height; ++y)
    for (std::uint64_t x = 0; x + 1 < width; ++x) {
      const std::uint64_t i = y * width + x;
      const std::uint16_t tl = labels[i], tr = labels[i + 1], bl = labels[i + width], br = labels[i + width + 1];
      // Both diagonals of one face mark nothing: told before the flags are read (whole_pixels may
      // measure no other blocks).
      if (tl == br && tr == bl) continue;
      if (whole.size() < width * height || !whole[i] || !whole[i + 1] || !whole[i + width] || !whole[i + width + 1])
        continue;
      auto mark = [&](std::uint16_t a, std::uint16_t b, std::uint16_t p, std::uint16_t q) {
        if (a == b || ink(a) != ink(b) || ink(p) == ink(a) || ink(q) == ink(a)) return;
        if (a < corner.size()) corner[a] = 1;
        if (b < corner.size()) corner[b] = 1;
      };
      mark(tl, br, tr, bl);
      mark(tr, bl, tl, br);
    }
  std::vector<std::uint8_t> measured(edges.size(), 0);
  std::uint64_t redrawn = 0;
  for (std::size_t f = 0; f < rings.size(); ++f) {
    const std::uint64_t area = sizes.area[f];
    if (area == 0 || !(4 * area < 5 * sizes.cracks[f])) continue;
    // Outer ring and holes wind opposite ways: the sum is what the face covers.
    double fitted = 0;
    for (const Ring& ring : rings[f]) fitted += scrivet_fit::signed_area(pathdata::flatten_ring(ring, paths));
    // A line lighter than its fill is drawn narrower than its pixels: its ink is what it must keep.
    const double ink = f < ink_area.size() ? ink_area[f] : static_cast<double>(area);
    if (!corner[f] && std::abs(fitted) >= 0.5 * ink) continue;
    std::vector<std::pair<std::size_t, TracedPath>> redraws;
    for (const Ring& ring : rings[f])
      for (const pathdata::RingPiece& piece : ring) {
        const std::size_t e = piece.edge;
        if (e >= edges.size() || measured[e] || edges[e].points.size() < 2) continue;
        if (std::any_of(redraws.begin(), redraws.end(), [&](const auto& r) { return r.first == e; })) continue;
        // The pixel corners themselves: the subpixel step moves the inner corners of a crisp staircase
        // into its pixels, which the face drawn over the line then covers.
        std::vector<Point> pts = edges[e].points;
        for (Point& q : pts) q = {std::round(q.x + 0.5) - 0.5, std::round(q.y + 0.5) - 0.5};
        TracedPath line{pts.front(), {}, edges[e].closed};
        const std::size_t n = pts.size();
        for (std::size_t k = 1; k < n; ++k) {
          // Points straight between their neighbours add nothing.
          if (k + 1 < n) {
            const Point a = pts[k - 1], b = pts[k], c = pts[k + 1];
            if (std::abs((b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x)) < 1e-9) continue;
          }
          line.segments.push_back(pathdata::Line{pts[k]});
        }
        if (edges[e].closed) line.segments.push_back(pathdata::Line{pts.front()});
        redraws.emplace_back(e, std::move(line));
      }
    if (redraws.empty()) continue;
    // The corners are drawn only where they lie closer to the picture than the fit does: a fit within
    // that bound keeps its curves (a fringe of steps would show, and costs bytes).
    if (ink_image && !corners_closer(*ink_image, labels, static_cast<std::uint16_t>(f), rings[f], redraws, paths))
      continue;
    for (auto& [e, line] : redraws) {
      paths[e] = std::move(line);
      measured[e] = 1;
      ++redrawn;
    }
  }
  return redrawn;
}

std::vector<std::uint8_t> whole_pixels(const FloatImage& image, std::span<const std::uint16_t> labels,
                                       std::span<const grad::RegionFill> fills, float tolerance, bool crossed_only) {
  const std::size_t W = image.width, H = image.height, n = W * H;
  std::vector<std::uint8_t> out(n, 0);
  if (labels.size() < n || image.data.size() < 4 * n) return out;
  std::vector<std::uint8_t> at;
  if (crossed_only) {
    at.assign(n, 0);
    for (std::size_t y = 0; y + 1 < H; ++y)
      for (std::size_t x = 0; x + 1 < W; ++x) {
        const std::size_t i = y * W + x;
        if (labels[i] == labels[i + W + 1] && labels[i + 1] == labels[i + W]) continue;
        at[i] = at[i + 1] = at[i + W] = at[i + W + 1] = 1;
      }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (crossed_only && !at[i]) continue;
    const std::uint16_t f = labels[i];
    if (f >= fills.size()) continue;
    const auto* flat = fills[f].as_flat();
    if (!flat) continue;
    const float* p = &image.data[4 * i];
    bool near = true;
    for (int k = 0; k < 3 && near; ++k) near = std::abs(p[k] * p[3] + (1.0f - p[3]) - flat->colour[k]) <= tolerance;
    out[i] = near;
  }
  return out;
}

double ink_share(const FloatImage& image, std::span<const std::uint16_t> labels, std::span<const grad::RegionFill> fills,
                 std::size_t i, std::uint16_t f) {
  const std::size_t W = image.width, H = image.height, x = i % W, y = i / W;
  const std::uint16_t own_face = labels[i];
  const auto* own = f < fills.size() ? fills[f].as_flat() : nullptr;
  if (!own) return own_face == f ? 1.0 : 0.0;
  // A pixel of the face is measured against the neighbouring face it contrasts with most (inside its
  // face it is whole); a pixel of another face against that face's own fill.
  const grad::FlatFill* ground = nullptr;
  double contrast = 0.0;
  auto consider = [&](std::uint16_t g) {
    const auto* other = g < fills.size() ? fills[g].as_flat() : nullptr;
    if (!other) return;
    double d2 = 0;
    for (int k = 0; k < 3; ++k) d2 += std::pow(double(own->colour[k]) - other->colour[k], 2);
    if (d2 > contrast && d2 >= 1e-4) contrast = d2, ground = other;
  };
  if (own_face == f) {
    const std::size_t nb[4] = {x > 0 ? i - 1 : i, x + 1 < W ? i + 1 : i, y > 0 ? i - W : i, y + 1 < H ? i + W : i};
    for (const std::size_t j : nb)
      if (labels[j] != f) consider(labels[j]);
  } else {
    consider(own_face);
  }
  if (!ground) return own_face == f ? 1.0 : 0.0;
  const float* p = &image.data[4 * i];
  double dot = 0;
  for (int k = 0; k < 3; ++k)
    dot += (p[k] * p[3] + (1.0f - p[3]) - ground->colour[k]) * (double(own->colour[k]) - ground->colour[k]);
  return std::clamp(dot / contrast, 0.0, 1.0);
}

std::vector<double> face_ink_areas(const FloatImage& image, std::span<const std::uint16_t> labels,
                                   std::span<const grad::RegionFill> fills, std::size_t face_count,
                                   std::span<const std::uint8_t> wanted) {
  const std::size_t n = image.width * image.height;
  std::vector<double> out(face_count, 0.0);
  if (labels.size() < n || image.data.size() < 4 * n) return out;
  // Each face's sum takes its pixels in raster order whichever faces are asked for.
  for (std::size_t i = 0; i < n; ++i)
    if (const std::uint16_t f = labels[i]; f < face_count && (wanted.empty() || (f < wanted.size() && wanted[f])))
      out[f] += ink_share(image, labels, fills, i, f);
  return out;
}

namespace {

// Rings as polygons fine enough for coverage at the pixel: each curve in chords of about half a pixel
// (flatten_ring's five chords a curve stray a pixel and more from a long one). Each edge is flattened
// once, and again only after its path changed; walked backwards, a piece takes its points in reverse.
class FineEdges {
 public:
  explicit FineEdges(const std::vector<TracedPath>& paths)
      : paths_(paths), points_(paths.size()), starts_(paths.size()), boxes_(paths.size()) {}
  // The `was` segments from j on of e's path as last flattened have given way to the path's segments from
  // j on, as many more as the path has gained. A segment's points depend on its start and itself alone,
  // so only the new ones are flattened (to the points a flattening of the whole path gives), and the
  // boxes made again from the first that holds one of them.
  void replaced(std::size_t e, std::size_t j, std::size_t was) {
    std::vector<Point>& pts = points_[e];
    if (pts.empty()) return;
    std::vector<std::size_t>& starts = starts_[e];
    const TracedPath& path = paths_[e];
    const std::size_t now = path.segments.size() + was + 1 - starts.size();
    std::vector<Point> fresh;
    std::vector<std::size_t> fresh_starts;
    Point cur = j == 0 ? path.start : path.segments[j - 1].end();
    std::size_t at = starts[j];
    for (std::size_t s = j; s < j + now; ++s) {
      fresh_starts.push_back(at);
      at += flatten_segment(path.segments[s], cur, fresh);
    }
    const std::size_t from = starts[j] + 1, to = starts[j + was] + 1;
    const std::ptrdiff_t shift = std::ptrdiff_t(fresh.size()) - std::ptrdiff_t(to - from);
    pts.erase(pts.begin() + std::ptrdiff_t(from), pts.begin() + std::ptrdiff_t(to));
    pts.insert(pts.begin() + std::ptrdiff_t(from), fresh.begin(), fresh.end());
    for (std::size_t s = j + was; s < starts.size(); ++s) starts[s] = std::size_t(std::ptrdiff_t(starts[s]) + shift);
    starts.erase(starts.begin() + std::ptrdiff_t(j), starts.begin() + std::ptrdiff_t(j + was));
    starts.insert(starts.begin() + std::ptrdiff_t(j), fresh_starts.begin(), fresh_starts.end());
    make_boxes(e, (from - 1) / kRun);
  }
  // An edge's flattening set aside, to be put back with the path it was made from.
  struct Kept {
    std::vector<Point> points;
    std::vector<std::size_t> starts;
    std::vector<std::pair<Point, Point>> boxes;
  };
  Kept keep(std::size_t e) {
    of(e);
    return {points_[e], starts_[e], boxes_[e]};
  }
  void put_back(std::size_t e, const Kept& kept) {
    points_[e] = kept.points, starts_[e] = kept.starts, boxes_[e] = kept.boxes;
  }
  std::vector<Point> ring(const Ring& ring) {
    std::vector<Point> out;
    for (const pathdata::RingPiece& piece : ring) {
      if (piece.edge >= paths_.size()) continue;
      const std::vector<Point>& pts = of(piece.edge);
      if (out.empty()) out.push_back(piece.reversed ? pts.back() : pts.front());
      if (piece.reversed) out.insert(out.end(), pts.rbegin() + 1, pts.rend());
      else out.insert(out.end(), pts.begin() + 1, pts.end());
    }
    return out;
  }
  // The ring's polygon added to `cover` side by side as ring() lists them; a run of an edge's own
  // sides is passed over where its points all lie where they add nothing.
  void cover_ring(const Ring& ring, WindowCover& cover) {
    bool started = false;
    Point first{}, prev{};
    for (const pathdata::RingPiece& piece : ring) {
      if (piece.edge >= paths_.size()) continue;
      const std::vector<Point>& pts = of(piece.edge);
      const std::size_t m = pts.size();
      if (!started) first = prev = piece.reversed ? pts.back() : pts.front(), started = true;
      if (m < 2) continue;
      const Point head = piece.reversed ? pts[m - 2] : pts[1], tail = piece.reversed ? pts.front() : pts.back();
      cover.side(prev, head);
      // The sides between points j and j + 1: from 1 up walked forwards, from m - 3 down backwards.
      const std::vector<std::pair<Point, Point>>& boxes = boxes_[piece.edge];
      for (std::size_t n = 0; n < boxes.size(); ++n) {
        const std::size_t b = piece.reversed ? boxes.size() - 1 - n : n;
        if (cover.adds_nothing(boxes[b].first, boxes[b].second)) continue;
        const std::size_t lo = std::max<std::size_t>(b * kRun, piece.reversed ? 0 : 1);
        const std::size_t hi = std::min(b * kRun + kRun, piece.reversed ? m - 2 : m - 1);
        if (piece.reversed)
          for (std::size_t j = hi; j-- > lo;) cover.side(pts[j + 1], pts[j]);
        else
          for (std::size_t j = lo; j < hi; ++j) cover.side(pts[j], pts[j + 1]);
      }
      prev = tail;
    }
    if (started) cover.side(prev, first);
  }

 private:
  // The segment's points after its start, appended to `out`; `cur` moves to its end. Returns how many.
  static std::size_t flatten_segment(const pathdata::Segment& seg, Point& cur, std::vector<Point>& out) {
    double reach = 0;
    if (const auto* c = std::get_if<pathdata::Cubic>(&seg))
      reach = std::hypot(c->c1.x - cur.x, c->c1.y - cur.y) + std::hypot(c->c2.x - c->c1.x, c->c2.y - c->c1.y) +
              std::hypot(c->end.x - c->c2.x, c->end.y - c->c2.y);
    else if (std::holds_alternative<pathdata::Arc>(seg))
      reach = 4 * std::hypot(seg.end().x - cur.x, seg.end().y - cur.y) + 8;
    const int k = std::holds_alternative<pathdata::Line>(seg) ? 1 : std::clamp(int(std::ceil(reach * 2)), 5, 400);
    for (int q = 1; q < k; ++q) out.push_back(seg.point_at(cur, double(q) / k));
    cur = seg.end();
    out.push_back(cur);
    return std::size_t(k);
  }
  const std::vector<Point>& of(std::size_t e) {
    std::vector<Point>& out = points_[e];
    if (!out.empty()) return out;
    const TracedPath& path = paths_[e];
    std::vector<std::size_t>& starts = starts_[e];
    starts.clear();
    out.push_back(path.start);
    Point cur = path.start;
    for (const pathdata::Segment& seg : path.segments) {
      starts.push_back(out.size() - 1);
      flatten_segment(seg, cur, out);
    }
    starts.push_back(out.size() - 1);
    make_boxes(e, 0);
    return out;
  }
  // The boxes from run `from` on, made again.
  void make_boxes(std::size_t e, std::size_t from) {
    const std::vector<Point>& out = points_[e];
    std::vector<std::pair<Point, Point>>& boxes = boxes_[e];
    boxes.resize(std::min(boxes.size(), from));
    for (std::size_t b = boxes.size(); b * kRun + 1 < out.size(); ++b) {
      Point lo{INFINITY, INFINITY}, hi{-INFINITY, -INFINITY};
      for (std::size_t j = b * kRun; j <= std::min(b * kRun + kRun, out.size() - 1); ++j) {
        lo.x = std::min(lo.x, out[j].x), lo.y = std::min(lo.y, out[j].y);
        hi.x = std::max(hi.x, out[j].x), hi.y = std::max(hi.y, out[j].y);
      }
      boxes.push_back({lo, hi});
    }
  }
  static constexpr std::size_t kRun = 16;  // sides to a box
  const std::vector<TracedPath>& paths_;
  std::vector<std::vector<Point>> points_;
  // Per edge, where each segment's points begin (its start point's index), and the last point's index.
  std::vector<std::vector<std::size_t>> starts_;
  // Each flattened edge's runs of sides, as the boxes of their points: run b holds the sides from
  // point b * kRun on.
  std::vector<std::vector<std::pair<Point, Point>>> boxes_;
};

// The point of the edge's path nearest `c`: segment index, parameter and point. Sampled, then refined.
struct NearPoint {
  std::size_t segment = 0;
  double t = 0, d2 = INFINITY;
  Point at{};
};

// The squared distance from `c` to the box round a segment's points and controls, a little short of
// it (a curve lies within its controls' hull; the margin covers point_at's rounding); 0 for an arc.
double hull_gap2(const pathdata::Segment& seg, Point start, Point c) {
  if (std::holds_alternative<pathdata::Arc>(seg)) return 0;
  Point lo = start, hi = start;
  auto take = [&](Point q) {
    lo.x = std::min(lo.x, q.x), lo.y = std::min(lo.y, q.y);
    hi.x = std::max(hi.x, q.x), hi.y = std::max(hi.y, q.y);
  };
  if (const auto* cubic = std::get_if<pathdata::Cubic>(&seg)) take(cubic->c1), take(cubic->c2);
  take(seg.end());
  constexpr double kMargin = 1e-6;
  const double dx = std::max({lo.x - kMargin - c.x, c.x - hi.x - kMargin, 0.0});
  const double dy = std::max({lo.y - kMargin - c.y, c.y - hi.y - kMargin, 0.0});
  return dx * dx + dy * dy;
}

// A segment that cannot come nearer than the best so far is passed over; and the whole path where it
// cannot come nearer than `bound` (its nearest point is then left at infinity).
NearPoint nearest_on_path(const TracedPath& path, Point c, double bound = INFINITY) {
  NearPoint best;
  if (bound < INFINITY) {
    double gap = INFINITY;
    Point start = path.start;
    for (const pathdata::Segment& seg : path.segments) gap = std::min(gap, hull_gap2(seg, start, c)), start = seg.end();
    if (!(gap < bound)) return best;
  }
  Point start = path.start;
  for (std::size_t j = 0; j < path.segments.size(); ++j) {
    const pathdata::Segment& seg = path.segments[j];
    if (best.d2 < INFINITY && !(hull_gap2(seg, start, c) < best.d2)) {
      start = seg.end();
      continue;
    }
    auto consider = [&](double t) {
      const Point q = seg.point_at(start, t);
      const double d2 = (q.x - c.x) * (q.x - c.x) + (q.y - c.y) * (q.y - c.y);
      if (d2 < best.d2) best = {j, t, d2, q};
    };
    const NearPoint before = best;
    for (int k = 0; k <= 16; ++k) consider(k / 16.0);
    if (best.segment == j && best.d2 < before.d2) {
      const double t0 = best.t;
      for (int k = -8; k <= 8; ++k) consider(std::clamp(t0 + k / 128.0, 0.0, 1.0));
    }
    start = seg.end();
  }
  return best;
}

// Segment j of `path` split at t, the new vertex moved by `d` (a cubic's controls beside it with it,
// so that the curve keeps its tangent there).
void split_moved(TracedPath& path, std::size_t j, double t, Point d) {
  const Point p0 = j == 0 ? path.start : path.segments[j - 1].end();
  auto lerp = [](Point a, Point b, double u) { return Point{a.x + (b.x - a.x) * u, a.y + (b.y - a.y) * u}; };
  auto moved = [&](Point a) { return Point{a.x + d.x, a.y + d.y}; };
  pathdata::Segment& seg = path.segments[j];
  if (const auto* line = std::get_if<pathdata::Line>(&seg)) {
    const Point end = line->end;
    seg = pathdata::Line{moved(lerp(p0, end, t))};
    path.segments.insert(path.segments.begin() + std::ptrdiff_t(j) + 1, pathdata::Line{end});
  } else if (const auto* cubic = std::get_if<pathdata::Cubic>(&seg)) {
    const pathdata::Cubic c = *cubic;
    const Point a = lerp(p0, c.c1, t), b = lerp(c.c1, c.c2, t), e = lerp(c.c2, c.end, t);
    const Point ab = lerp(a, b, t), be = lerp(b, e, t), mid = lerp(ab, be, t);
    seg = pathdata::Cubic{a, moved(ab), moved(mid)};
    path.segments.insert(path.segments.begin() + std::ptrdiff_t(j) + 1, pathdata::Cubic{moved(be), e, c.end});
  }
}

// The vertex between segments j and j + 1 moved by `d`, with the controls beside it.
void move_vertex(TracedPath& path, std::size_t j, Point d) {
  auto moved = [&](Point a) { return Point{a.x + d.x, a.y + d.y}; };
  std::visit(
      [&](auto& s) {
        s.end = moved(s.end);
        if constexpr (std::is_same_v<std::decay_t<decltype(s)>, pathdata::Cubic>) s.c2 = moved(s.c2);
      },
      path.segments[j].base());
  if (auto* next = std::get_if<pathdata::Cubic>(&path.segments[j + 1])) next->c1 = moved(next->c1);
}

// A window of whole pixels round some points, a pixel wider on each side, clipped to the picture.
struct Window {
  double lo_x = INFINITY, lo_y = INFINITY, hi_x = -INFINITY, hi_y = -INFINITY;
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  void take(Point p) {
    lo_x = std::min(lo_x, p.x), lo_y = std::min(lo_y, p.y);
    hi_x = std::max(hi_x, p.x), hi_y = std::max(hi_y, p.y);
  }
  void clip(std::size_t width, std::size_t height) {
    if (!(lo_x <= hi_x && lo_y <= hi_y)) return;
    x0 = std::clamp<std::int64_t>(std::int64_t(std::floor(lo_x)) - 1, 0, std::int64_t(width) - 1);
    y0 = std::clamp<std::int64_t>(std::int64_t(std::floor(lo_y)) - 1, 0, std::int64_t(height) - 1);
    x1 = std::clamp<std::int64_t>(std::int64_t(std::ceil(hi_x)) + 1, 0, std::int64_t(width) - 1);
    y1 = std::clamp<std::int64_t>(std::int64_t(std::ceil(hi_y)) + 1, 0, std::int64_t(height) - 1);
  }
  std::size_t w() const { return std::size_t(x1 - x0 + 1); }
  std::size_t h() const { return std::size_t(y1 - y0 + 1); }
};

// The face's drawing's cover of each pixel of the window.
std::vector<double> face_coverage(const std::vector<Ring>& face_rings, FineEdges& fine, const Window& box) {
  WindowCover cover(box.x0, box.y0, box.w(), box.h());
  for (const Ring& ring : face_rings) fine.cover_ring(ring, cover);
  return std::move(cover).cover();
}

// One face's ink share of each pixel, measured once: the repair asks for the same pixels again and
// again as it tries moves round them.
class FaceShares {
 public:
  FaceShares(const FloatImage& image, std::span<const std::uint16_t> labels, std::span<const grad::RegionFill> fills)
      : image_(image), labels_(labels), fills_(fills), share_(new double[image.width * image.height]),
        face_(image.width * image.height, 0) {}
  void take(std::uint16_t f) { f_ = f; }
  double operator()(std::size_t i) {
    if (face_[i] != std::uint32_t(f_) + 1) share_[i] = ink_share(image_, labels_, fills_, i, f_), face_[i] = f_ + 1u;
    return share_[i];
  }

 private:
  const FloatImage& image_;
  std::span<const std::uint16_t> labels_;
  std::span<const grad::RegionFill> fills_;
  std::unique_ptr<double[]> share_;   // left unset until measured: only entries face_ marks are read
  std::vector<std::uint32_t> face_;  // whose share each entry holds, plus one
  std::uint16_t f_ = 0;
};

// How far face f's drawing lies from its ink share of the window's pixels, summed, and how many of
// them it covers to `half` though they hold under `need` of its ink.
struct InkMisfit {
  double off = 0;
  std::size_t grounds = 0;
};
InkMisfit ink_misfit(const FloatImage& image, FaceShares& share, const std::vector<Ring>& face_rings, FineEdges& fine,
                     const Window& box, double need, double half) {
  const std::size_t w = box.w(), h = box.h();
  const std::vector<double> cov = face_coverage(face_rings, fine, box);
  InkMisfit out;
  for (std::size_t y = 0, k = 0; y < h; ++y)
    for (std::size_t x = 0, row = (std::size_t(box.y0) + y) * image.width + std::size_t(box.x0); x < w; ++x, ++k) {
      const double s = share(row + x);
      out.off += std::abs(cov[k] - s);
      out.grounds += cov[k] >= half && s < need;
    }
  return out;
}

}  // namespace

std::uint64_t widen_grain_lines(const std::vector<std::vector<Ring>>& rings, const FloatImage& image,
                                std::span<const std::uint16_t> labels, std::span<const std::uint64_t> face_ink,
                                std::span<const grad::RegionFill> fills, std::vector<TracedPath>& paths,
                                GrainLineShares shares, const scrivet_trace::FaceSizes* counted) {
  const std::size_t W = image.width, H = image.height, n = W * H, faces = rings.size();
  if (W == 0 || H == 0 || labels.size() < n || image.data.size() < 4 * n || face_ink.size() < faces ||
      fills.size() < faces)
    return 0;
  std::optional<scrivet_trace::FaceSizes> own_sizes;
  const scrivet_trace::FaceSizes& sizes = face_sizes(labels, W, H, faces, counted, own_sizes);
  // The commonest ink is the paper; the thin faces of the others are its lines, and so are those of the
  // paper's ink that lie darker on a ground of another (a flag's lettering in the field's green on a white
  // band). A thin face of it lighter than its ground is a gap between lines.
  std::vector<std::uint64_t> per_ink;
  for (std::size_t f = 0; f < faces; ++f) {
    if (face_ink[f] >= per_ink.size()) per_ink.resize(face_ink[f] + 1, 0);
    per_ink[face_ink[f]] += sizes.area[f];
  }
  if (per_ink.empty()) return 0;
  const std::uint64_t paper = std::uint64_t(std::max_element(per_ink.begin(), per_ink.end()) - per_ink.begin());
  // Thin flat faces, told once a face rather than once a pixel.
  std::vector<std::uint8_t> thin(faces, 0);
  for (std::size_t f = 0; f < faces; ++f) thin[f] = fills[f].is_flat() && 4 * sizes.area[f] < 5 * sizes.cracks[f];
  std::vector<std::vector<std::size_t>> pixels(faces);
  for (std::size_t i = 0; i < n; ++i)
    if (const std::uint16_t f = labels[i]; f < faces && thin[f]) pixels[f].push_back(i);
  // A face's ground: the flat face of another ink it meets most across its pixel sides.
  constexpr std::uint16_t kNone = std::numeric_limits<std::uint16_t>::max();
  std::vector<std::uint16_t> ground(faces, kNone);
  for (std::size_t f = 0; f < faces; ++f) {
    std::vector<std::pair<std::uint16_t, std::uint64_t>> met;
    for (const std::size_t i : pixels[f]) {
      const std::size_t x = i % W, y = i / W;
      const std::size_t nb[4] = {x > 0 ? i - 1 : i, x + 1 < W ? i + 1 : i, y > 0 ? i - W : i, y + 1 < H ? i + W : i};
      for (const std::size_t j : nb) {
        const std::uint16_t g = labels[j];
        if (g >= faces || face_ink[g] == face_ink[f] || !fills[g].is_flat()) continue;
        auto it = std::find_if(met.begin(), met.end(), [&](const auto& m) { return m.first == g; });
        if (it == met.end()) met.push_back({g, 1});
        else ++it->second;
      }
    }
    std::uint64_t most = 0;
    for (const auto& [g, c] : met)
      if (c > most) most = c, ground[f] = g;
    if (face_ink[f] == paper && ground[f] != kNone) {
      const auto& own = fills[f].as_flat()->colour;
      const auto& under = fills[ground[f]].as_flat()->colour;
      if (own[0] + own[1] + own[2] >= under[0] + under[1] + under[2]) ground[f] = kNone;
    }
  }
  // A pixel holding under the needed share of a face's ink is the noise's; one drawn within a twentieth
  // of its share (or of half) is drawn.
  const double kNeed = shares.need, kHalf = shares.half, kSlack = 0.05;
  FineEdges fine(paths);
  FaceShares share(image, labels, fills);
  std::uint64_t moves = 0;
  for (std::size_t f = 0; f < faces; ++f) {
    if (pixels[f].empty() || ground[f] == kNone) continue;
    const auto face = static_cast<std::uint16_t>(f);
    share.take(face);
    const auto& own = fills[f].as_flat()->colour;
    const auto& paper_fill = fills[ground[f]].as_flat()->colour;
    // Other faces drawn nearer this face's fill than its ground's count as its ink where they touch it.
    std::vector<std::uint8_t> inky(faces, 0);
    for (std::size_t l = 0; l < faces; ++l) {
      const auto* o = fills[l].as_flat();
      if (l == f || !o) continue;
      double to_own = 0, to_ground = 0;
      for (int q = 0; q < 3; ++q)
        to_own += std::pow(double(o->colour[q]) - own[q], 2), to_ground += std::pow(double(o->colour[q]) - paper_fill[q], 2);
      inky[l] = to_own < to_ground;
    }
    for (int pass = 0; pass < 4; ++pass) {
      std::vector<std::vector<Point>> polys;
      for (const Ring& ring : rings[f]) polys.push_back(fine.ring(ring));
      Window box;
      for (const auto& poly : polys)
        for (const Point& q : poly) box.take(q);
      for (const std::size_t i : pixels[f]) box.take({double(i % W), double(i / W)});
      box.clip(W, H);
      const std::size_t w = box.w(), h = box.h();
      const std::vector<double> cov = polygon_coverage(polys, box.x0, box.y0, w, h);
      auto global = [&](std::size_t k) { return (std::size_t(box.y0) + k / w) * W + std::size_t(box.x0) + k % w; };
      auto around = [&](std::size_t k, auto&& visit) {
        const std::size_t kx = k % w, ky = k / w;
        for (std::size_t yy = ky > 0 ? ky - 1 : ky; yy <= std::min(ky + 1, h - 1); ++yy)
          for (std::size_t xx = kx > 0 ? kx - 1 : kx; xx <= std::min(kx + 1, w - 1); ++xx) visit(yy * w + xx);
      };
      // The face's pixels, and the ground's beside them, are drawn as ink when covered to their share of
      // it (or to half); short of that, a pixel with some share is short of its ink.
      std::vector<std::uint8_t> inked(w * h, 0), short_of(w * h, 0);
      // The window's pixels beside the face's (all of which lie inside it).
      std::vector<std::uint8_t> beside(w * h, 0);
      for (const std::size_t i : pixels[f])
        around((i / W - std::size_t(box.y0)) * w + i % W - std::size_t(box.x0), [&](std::size_t v) { beside[v] = 1; });
      // Both in raster order, which every walk below keeps: the pieces are numbered, and the moves made,
      // in it.
      std::vector<std::size_t> inked_at, short_at;
      std::vector<double> want;  // the share a short pixel's cover is measured against, as short_at lists them
      // Off the line, where a need can be met only with some share, a pixel holds none and lies between
      // no sides of the face: the tests below with a share of 0 and the plain need, worked out once.
      const bool off_line_plain = std::min(kNeed, shares.between) > 0;
      const bool off_short = 0.0 >= kNeed;
      const double off_want = std::min(0.0, kHalf) - kSlack;
      for (std::size_t y = 0, k = 0; y < h; ++y)
        for (std::size_t x = 0, g = (std::size_t(box.y0) + y) * W + std::size_t(box.x0); x < w; ++x, ++k, ++g) {
          const std::uint16_t l = labels[g];
          if (l != f && l < faces && inky[l]) {
            inked[k] = 1;
            inked_at.push_back(k);
            continue;
          }
          const bool line = l == f || (l == ground[f] && beside[k]);
          if (!line && off_line_plain) {
            inked[k] = cov[k] >= kHalf || (off_short && cov[k] >= off_want);
            short_of[k] = !inked[k] && off_short;
            if (inked[k]) inked_at.push_back(k);
            if (short_of[k]) short_at.push_back(k), want.push_back(off_want);
            continue;
          }
          const double share_k = line ? share(g) : 0.0;
          // A ground pixel with the face's ink on two opposite sides lies between two close sides of it
          // (which matters only where it holds some share, or a need can be met with none).
          const std::size_t gx = std::size_t(box.x0) + x, gy = std::size_t(box.y0) + y;
          auto drawn = [&](std::size_t j) { return labels[j] < faces && face_ink[labels[j]] == face_ink[f]; };
          const bool between = l == ground[f] && (line || std::min(kNeed, shares.between) <= 0) &&
                               ((gx > 0 && gx + 1 < W && drawn(g - 1) && drawn(g + 1)) ||
                                (gy > 0 && gy + 1 < H && drawn(g - W) && drawn(g + W)));
          const double need = between ? shares.between : kNeed;
          const double want_k = std::min(share_k, kHalf) - kSlack;
          inked[k] = cov[k] >= kHalf || (share_k >= need && cov[k] >= want_k);
          short_of[k] = !inked[k] && share_k >= need;
          if (inked[k]) inked_at.push_back(k);
          if (short_of[k]) short_at.push_back(k), want.push_back(want_k);
        }
      // No pixel short of its ink, no run to cut the line.
      if (short_at.empty()) break;
      // The pieces the drawing's ink falls into, and the runs of short pixels: a run that touches two
      // pieces cuts the line there.
      // One array numbers both, the pieces on inked pixels and the runs on short ones: no pixel is both, so
      // neither walk meets the other's numbers.
      std::vector<std::uint32_t> id(w * h, 0);
      auto pieces_of = [&](const std::vector<std::uint8_t>& mask, const std::vector<std::size_t>& on) {
        std::uint32_t next = 0;
        std::vector<std::size_t> stack;
        for (const std::size_t k : on) {
          if (id[k]) continue;
          id[k] = ++next;
          stack.push_back(k);
          while (!stack.empty()) {
            const std::size_t u = stack.back();
            stack.pop_back();
            around(u, [&](std::size_t v) {
              if (mask[v] && !id[v]) id[v] = next, stack.push_back(v);
            });
          }
        }
        return next;
      };
      const std::uint32_t ink_pieces = pieces_of(inked, inked_at);
      // One piece of ink: no run can cut it.
      if (ink_pieces < 2) break;
      const std::uint32_t runs = pieces_of(short_of, short_at);
      std::vector<std::uint32_t> first(runs + 1, 0);
      std::vector<std::uint8_t> cuts(runs + 1, 0);
      for (const std::size_t k : short_at) {
        const std::uint32_t r = id[k];
        if (cuts[r]) continue;
        around(k, [&](std::size_t v) {
          const std::uint32_t p = inked[v] ? id[v] : 0;
          if (p == 0) return;
          if (first[r] == 0) first[r] = p;
          else if (first[r] != p) cuts[r] = 1;
        });
      }
      std::vector<Point> moved;
      // The pass's polygons indexed by rows from its sixth inside test on: the index costs a few tests to
      // build, and a test on it reads only the sides across the point's row (the same crossings, whose
      // parity is the same in any order).
      std::vector<rings::PolygonIndex> indexed;
      std::size_t inside_tests = 0;
      for (std::size_t at = 0; at < short_at.size(); ++at) {
        const std::size_t k = short_at[at];
        if (!cuts[id[k]]) continue;
        const std::size_t i = global(k);
        const Point c{double(i % W), double(i / W)};
        // One move a pass in each neighbourhood: the one before has changed the coverage round it.
        if (std::any_of(moved.begin(), moved.end(),
                        [&](Point q) { return std::abs(q.x - c.x) < 1.5 && std::abs(q.y - c.y) < 1.5; }))
          continue;
        std::size_t edge = paths.size();
        NearPoint best;
        for (const Ring& ring : rings[f])
          for (const pathdata::RingPiece& piece : ring) {
            if (piece.edge >= paths.size()) continue;
            const NearPoint q = nearest_on_path(paths[piece.edge], c, best.d2);
            if (q.d2 < best.d2) best = q, edge = piece.edge;
          }
        if (edge == paths.size()) continue;
        TracedPath& path = paths[edge];
        const std::size_t j = best.segment;
        const pathdata::Segment& seg = path.segments[j];
        const Point s0 = j == 0 ? path.start : path.segments[j - 1].end();
        const double dx = c.x - best.at.x, dy = c.y - best.at.y, len = std::hypot(dx, dy);
        bool inside = false;
        if (++inside_tests == 6)
          for (const auto& poly : polys) indexed.push_back(rings::index_polygon(poly));
        for (std::size_t q = 0; q < polys.size(); ++q)
          inside ^= indexed.empty() ? rings::point_in_polygon(c, polys[q]) : rings::point_in_polygon(c, polys[q], indexed[q]);
        // Outside, the side moves a little past the pixel's centre; inside, away from it by what the
        // cover lacks.
        const double step = inside ? -(want[at] + 0.2 - cov[k]) : len + 0.1;
        if (len < 1e-6 || std::abs(step) > (labels[i] == f ? 1.5 : 1.0)) continue;
        const Point d{dx / len * step, dy / len * step};
        // A vertex inside the path near the point moves, which costs no bytes; failing that the segment
        // is split there. The path's ends are shared with the edges that meet there and stay.
        auto gap = [&](Point v) { return std::hypot(v.x - best.at.x, v.y - best.at.y); };
        auto arc = [&](std::size_t s) { return std::holds_alternative<pathdata::Arc>(path.segments[s]); };
        const bool end_inside = j + 1 < path.segments.size() && !arc(j) && !arc(j + 1);
        const bool start_inside = j > 0 && !arc(j) && !arc(j - 1);
        std::optional<std::size_t> vertex;
        if (end_inside && gap(seg.end()) < 0.75 && (!start_inside || gap(seg.end()) <= gap(s0))) vertex = j;
        else if (start_inside && gap(s0) < 0.75) vertex = j - 1;
        const bool at_vertex = vertex && gap(path.segments[*vertex].end()) < 0.25;
        Window near_box;
        near_box.take({c.x - 2, c.y - 2});
        near_box.take({c.x + 2, c.y + 2});
        for (std::size_t s2 = j >= 2 ? j - 2 : 0; s2 < std::min(j + 2, path.segments.size()); ++s2)
          near_box.take(path.segments[s2].end());
        near_box.take(s0);
        near_box.clip(W, H);
        const InkMisfit was = ink_misfit(image, share, rings[f], fine, near_box, kNeed, kHalf);
        // Kept only where the face's drawing then lies closer to its ink share of the pixels round it (and,
        // where asked, inks no more of the pixels short of the line's share).
        auto closer = [&] {
          const InkMisfit now = ink_misfit(image, share, rings[f], fine, near_box, kNeed, kHalf);
          return now.off < was.off && (!shares.keep_off_ground || now.grounds <= was.grounds);
        };
        const TracedPath before_path = path;
        const FineEdges::Kept before_points = fine.keep(edge);
        auto undo = [&](TracedPath& p) {
          p = before_path;
          fine.put_back(edge, before_points);
        };
        bool kept = false;
        if (vertex) {
          move_vertex(path, *vertex, d);
          fine.replaced(edge, *vertex, 2);
          kept = closer();
          if (!kept) undo(path);
        }
        if (!kept && !at_vertex && !arc(j)) {
          split_moved(path, j, std::clamp(best.t, 0.02, 0.98), d);
          fine.replaced(edge, j, 1);
          kept = closer();
          if (!kept) undo(path);
        }
        if (!kept) continue;
        moved.push_back(c);
        ++moves;
      }
      if (moved.empty()) break;
    }
  }
  return moves;
}

}  // namespace scrivet_cli::pipeline

namespace scrivet_cli {

TracedPath reflect_path(const TracedPath& path, std::uint8_t axis_kind, std::uint64_t position) {
  const scrivet_trace::MirrorAxis axis{axis_kind != 0, position};
  return {scrivet_trace::mirror_point(path.start, axis), scrivet_trace::mirror_segments(path.segments, axis),
          path.closed};
}

}  // namespace scrivet_cli

namespace scrivet_trace::fast {

scrivet_cli::pipeline::BoundaryFit fit_edge(const planar::PlanarEdge& edge, const FastFitSettings& params,
                                            std::span<const RegionFit> fills) {
  // Low-contrast boundaries may stray further: their misplacement is hard to see.
  const double k = scrivet_cli::pipeline::contrast_factor(edge, fills);
  auto fit = fit_ring(edge.points, edge.closed, scrivet_cli::pipeline::scaled_fit(params, k, k));
  scrivet_cli::pipeline::BoundaryFit out;
  out.path = std::move(fit.path);
  out.shape.kind = fit.kind;
  if (fit.kind >= 0) std::copy(std::begin(fit.shape), std::end(fit.shape), std::begin(out.shape.params));
  scrivet_cli::pipeline::keep_enclosed_area(out, edge.points, edge.sigmas, edge.closed);
  scrivet_cli::pipeline::keep_sharp_corners(out, edge.points, edge.sigmas, edge.closed);
  return out;
}

}  // namespace scrivet_trace::fast

namespace scrivet_trace::coverage {

std::pair<double, double> noise_estimate(std::span<const Rgb> rgb, std::size_t width, std::size_t height) {
  if (width < 3 || height < 3) return {1.0, 0.0};
  const std::size_t n = std::min(rgb.size(), width * height);
  return {edge_width(rgb, n, width, height), ringing(rgb, n, width, height)};
}

}  // namespace scrivet_trace::coverage
