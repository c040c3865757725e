/*
 * Picks the cheapest primitive outline for a run of points, or nothing when none beats the polygon
 * fit. An open run has the arc run as its sole candidate, while a closed one sets a circle, an
 * ellipse and two rectangles against each other. Closed shapes must first pass a misfit budget,
 * then every candidate goes through offer_candidate, which applies the size box and keeps the
 * least cost. Costs are comparable because each is a size charge times the weight plus half the
 * misfit.
 */
#include <tbb/global_control.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "tracer/scrivet-fit/multimodel.hpp"
#include "tracer/scrivet-fit/polygon.hpp"
#include "tracer/scrivet-fit/primitives.hpp"

namespace scrivet_fit::primitives {

using scrivet_cli::pathdata::Arc;
using scrivet_cli::pathdata::Cubic;
using scrivet_cli::pathdata::Line;

namespace {
// Below this count the closed fits run in sequence, where a cheap early shape can spare the later
// ones.
constexpr std::size_t kSideBySidePoints = 1024;
}  // namespace

// Sums the signed angle steps seen from (cx, cy), with k % n adding the closing step from the last
// point back to the first. One turn gives about 2 pi, positive or negative by direction, and a
// centre outside the outline gives about 0.
double winding_angle(const std::vector<Point>& pts, std::size_t n, double cx, double cy) {
  if (n == 0) return 0.0;
  auto ang = [&](std::size_t k) { return std::atan2(pts[k].y - cy, pts[k].x - cx); };
  double total = 0.0;
  double prev = ang(0);
  for (std::size_t k = 1; k <= n; ++k) {
    const double cur = ang(k % n);
    double d = cur - prev;
    // atan2 jumps by a full turn at its cut, so each step is brought back to the short way round:
    // from 3.0 to -3.0 is -6.0, which becomes about 0.28.
    if (d > std::numbers::pi) d -= 2.0 * std::numbers::pi;
    if (d < -std::numbers::pi) d += 2.0 * std::numbers::pi;
    total += d;
    prev = cur;
  }
  return total;
}

// Drops the candidate if a single end or control point leaves the grown box; otherwise it replaces
// best only when strictly cheaper, so the order of the offers decides ties.
void offer_candidate(const AdmissionBox& box, std::optional<PrimitiveFit>& best, PrimitiveFit cand) {
  auto inside = [&](Point p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && box.min_x - box.margin <= p.x && p.x <= box.max_x + box.margin &&
           box.min_y - box.margin <= p.y && p.y <= box.max_y + box.margin;
  };
  for (const auto& s : cand.segments) {
    if (const auto* l = std::get_if<Line>(&s)) {
      if (!inside(l->end)) return;
    } else if (const auto* c = std::get_if<Cubic>(&s)) {
      if (!inside(c->c1) || !inside(c->c2) || !inside(c->end)) return;
    } else {
      const auto& a = std::get<Arc>(s);
      // An arc has no control points to test, so its radii are held to the margin instead.
      if (!std::isfinite(a.rx) || !std::isfinite(a.ry) || std::max(a.rx, a.ry) > box.margin || !inside(a.end)) return;
    }
  }
  if (!best || cand.cost < best->cost) best = std::move(cand);
}

AdmissionBox admission_box(const std::vector<Point>& pts) {
  AdmissionBox box{pts[0].x, pts[0].x, pts[0].y, pts[0].y, 0.0};
  for (const auto& p : pts) {
    box.min_x = std::min(box.min_x, p.x);
    box.max_x = std::max(box.max_x, p.x);
    box.min_y = std::min(box.min_y, p.y);
    box.max_y = std::max(box.max_y, p.y);
  }
  // The floor of 1.0 keeps room around tiny outlines: a 10 by 4 box gets a margin of 80, a 0.2 by
  // 0.1 box gets 8.
  box.margin = 8.0 * std::max({box.max_x - box.min_x, box.max_y - box.min_y, 1.0});
  return box;
}

std::optional<PrimitiveFit> circle_candidate(const std::vector<Point>& pts, const ArcRunFit& run, double lam,
                                             double budget) {
  const double W = winding_angle(pts, pts.size(), run.cx, run.cy);
  // At least about 342 degrees must be covered, in either direction. The negated form also turns
  // away a NaN angle or cost.
  if (!(std::fabs(W) > 0.95 * 2.0 * std::numbers::pi && run.cost <= budget)) return std::nullopt;
  PrimitiveFit c;
  c.kind = PrimitiveKind::Circle;
  c.shape[0] = run.radius;
  c.shape[1] = run.cx;
  c.shape[2] = run.cy;
  c.shape_cost = run.cost;
  c.parameter_weight = 3.0;
  c.segments = run.segments;
  // Three parameters are charged: with lam 2 and a misfit of 5 the cost is 6 + 2.5 = 8.5.
  c.cost = 3.0 * lam + run.cost / 2.0;
  return c;
}

std::optional<PrimitiveFit> rect_candidate(const std::vector<Point>& pts, const round_rect::RoundRectFit& r, double k,
                                           double lam, double budget, double orientation, Point end) {
  // Written as negated tests so that NaN fails too; a rectangle without area is no candidate.
  if (!(r.cost <= budget) || !(r.width > 0.0) || !(r.height > 0.0)) return std::nullopt;
  PrimitiveFit c;
  c.kind = PrimitiveKind::RoundRect;
  c.shape[0] = r.left;
  c.shape[1] = r.top;
  c.shape[2] = r.width;
  c.shape[3] = r.height;
  c.shape[4] = r.radius;
  c.shape_cost = r.cost;
  c.parameter_weight = k;
  c.segments = round_rect::outline_path(r, pts[0], orientation, end);
  c.cost = k * lam + r.cost / 2.0;
  return c;
}

std::optional<PrimitiveFit> fit_primitive(const std::vector<Point>& all_points, std::size_t n,
                                          const std::vector<double>& all_sigmas, std::size_t sigma_count, bool closed,
                                          const FitParams& params) {
  // The counts may be smaller than the lists, and only the first n entries are used from here on.
  if (n < 4 || sigma_count < n || all_sigmas.size() < n || all_points.size() < n) return std::nullopt;
  const std::vector<Point> pts(all_points.begin(), all_points.begin() + static_cast<std::ptrdiff_t>(n));
  const std::vector<double> sig(all_sigmas.begin(), all_sigmas.begin() + static_cast<std::ptrdiff_t>(n));
  const double lam = params.weight;
  Point E = closed ? pts[0] : pts[n - 1];
  // When the last point repeats the first to within 1e-9, the path ends on the last point's own
  // coordinates.
  if (closed && std::hypot(pts[n - 1].x - pts[0].x, pts[n - 1].y - pts[0].y) <= 1e-9) E = pts[n - 1];
  const AdmissionBox box = admission_box(pts);
  // Allows a mean misfit of tolerance squared per point: 200 points at tolerance 0.5 give 50.
  const double budget = static_cast<double>(n) * params.tolerance * params.tolerance;
  std::optional<PrimitiveFit> best;
  // The arc run and the ellipse's starts take the same circle.
  const std::optional<CircleFit> circle = fit_circle(pts, sig);
  const auto run = fit_arc_run(pts, closed, circle);
  if (!closed) {
    if (!run) return std::nullopt;
    PrimitiveFit c;
    c.kind = PrimitiveKind::ArcRun;
    c.segments = run->segments;
    double par = 0.0;
    for (const auto& s : c.segments) par += segment_cost(s);
    // The misfit is measured on the drawn path with the sigmas, not taken from the run's own cost.
    c.cost = lam * par + curves::path_chi2(pts, sig, pts[0], c.segments) / 2.0;
    offer_candidate(box, best, std::move(c));
  } else {
    std::optional<PrimitiveFit> circle_c, ellipse_c, rect_c[2];
    if (run) circle_c = circle_candidate(pts, *run, lam, budget);
    const double A = signed_area(pts);
    // The sign of the area sets the drawing direction; zero area counts as positive.
    const double s = A >= 0.0 ? 1.0 : -1.0;
    // The index here is shared with rect_fits and rect_c. A free radius is charged 6 against 4 for
    // square corners, so rounding wins only if it lowers the misfit by more than 4 lam.
    const std::pair<round_rect::RadiusMode, double> modes[] = {{round_rect::RadiusMode::Free(), 6.0},
                                                              {round_rect::RadiusMode::Fixed(0.0), 4.0}};
    // Every start runs: one far off at first can still end within the budget and be the best.
    const double give_up = std::numeric_limits<double>::infinity();
    std::optional<ellipse::EllipseFit> ellipse_fit;
    std::optional<round_rect::RoundRectFit> rect_fits[2];
    // Each fit writes its own result and only reads the shared inputs, which is what lets them run
    // at once without a lock.
    auto fit_ellipse = [&] { ellipse_fit = ellipse::fit_ellipse(pts, sig, give_up, circle); };
    auto fit_rect = [&](int k) { rect_fits[k] = round_rect::fit_round_rect(pts, sig, modes[k].first, give_up); };
    auto ellipse_candidate = [&]() -> std::optional<PrimitiveFit> {
      const auto& el = ellipse_fit;
      // The finite checks come before the size and winding tests that use these values.
      if (!el || !std::isfinite(el->cx) || !std::isfinite(el->cy) || !std::isfinite(el->major) ||
          !std::isfinite(el->minor) || too_large(std::max(el->major, el->minor), pts) || !(el->cost <= budget) ||
          !(std::fabs(winding_angle(pts, n, el->cx, el->cy)) > 0.95 * 2.0 * std::numbers::pi))
        return std::nullopt;
      PrimitiveFit c;
      c.kind = PrimitiveKind::Ellipse;
      c.shape[0] = el->major;
      c.shape[1] = el->minor;
      c.shape[2] = el->rotation;
      c.shape[3] = el->cx;
      c.shape[4] = el->cy;
      c.shape_cost = el->cost;
      c.parameter_weight = 5.0;
      c.segments = ellipse_segments(*el, pts[0], s, E);
      c.cost = 5.0 * lam + el->cost / 2.0;
      return c;
    };
    auto rect_candidate_of = [&](int k) -> std::optional<PrimitiveFit> {
      if (!rect_fits[k]) return std::nullopt;
      return rect_candidate(pts, *rect_fits[k], modes[k].second, lam, budget, s, E);
    };
    // The ellipse and the two rounded-rectangle fits are independent searches, seconds apiece on a
    // long outline: on one of 1,024 points or more they run side by side where there are threads.
    const bool threads = tbb::this_task_arena::max_concurrency() > 1 &&
                         tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism) > 1;
    if (n >= kSideBySidePoints && threads) {
      // Helper threads take this thread's deadline.
      const auto deadline = multimodel::fit_deadline();
      // The deadline scope is opened inside the task, on whichever thread runs it. The captured
      // references stay valid because parallel_invoke returns only after all three tasks end.
      auto scoped = [deadline](auto&& f) {
        return [deadline, f] {
          const multimodel::FitDeadline scope(deadline);
          f();
        };
      };
      tbb::parallel_invoke(scoped(fit_ellipse), scoped([&] { fit_rect(0); }), scoped([&] { fit_rect(1); }));
      ellipse_c = ellipse_candidate();
      rect_c[0] = rect_candidate_of(0);
      rect_c[1] = rect_candidate_of(1);
    } else {
      // One after the other, those of fewer size weights first: a shape costs at least its size
      // weights (its misfit is never negative), and one that must cost more than an offered shape
      // already does can neither be the least nor change which of the rest is, so it is not fitted.
      double least = std::numeric_limits<double>::infinity();
      // Offers a copy to an empty slot, so the box test applies while best stays untouched. A
      // shape the box refuses must not lower least, or it could rule out one that would be
      // admitted.
      auto note = [&](const std::optional<PrimitiveFit>& c) {
        std::optional<PrimitiveFit> offered;
        if (c) offer_candidate(box, offered, *c);
        if (offered) least = std::min(least, offered->cost);
      };
      // With lam 2 and least 9, the ellipse's 5 weights cost 10 and it is skipped, while 4 weights
      // cost 8 and are still fitted. Equality still fits.
      auto wanted = [&](double weights) { return !(weights * lam > least); };
      note(circle_c);
      if (wanted(modes[1].second)) fit_rect(1), rect_c[1] = rect_candidate_of(1), note(rect_c[1]);
      if (wanted(5.0)) fit_ellipse(), ellipse_c = ellipse_candidate(), note(ellipse_c);
      if (wanted(modes[0].second)) fit_rect(0), rect_c[0] = rect_candidate_of(0), note(rect_c[0]);
    }
    // Offered in their order: of equal costs the first is kept.
    for (auto* c : {&circle_c, &ellipse_c, &rect_c[0], &rect_c[1]})
      if (*c) offer_candidate(box, best, std::move(**c));
  }
  if (!best) return std::nullopt;
  multimodel::check_deadline();
  // The comparison is strict, so at equal cost the polygon wins and nothing is returned.
  if (polygon_costs_more(make_sigma_points(pts, sig, closed), params, best->cost)) return best;
  return std::nullopt;
}

}  // namespace scrivet_fit::primitives
