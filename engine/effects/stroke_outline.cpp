/*
 * Builds the filled outline of a stroke. outline_stroke dashes the path first, then expands it
 * either at constant width or through the width profile, and finally appends dots that the
 * expansion is not relied on to draw: zero-length dashes and, for undashed strokes without a
 * profile under round caps, sub-paths that never move. The pieces are simply appended and may
 * overlap, so the result must be filled with the non-zero rule.
 */
#include "engine/effects/stroke_outline.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include "engine/effects/width.hpp"

namespace tindrel_effects::stroke {

using tindrel_doc::LineCap;
using tindrel_geom::CurveElement;
using tindrel_geom::Point;

CurvePath dot_caps(std::span<const dash::DashDot> dots, double width, LineCap cap, double tolerance) {
  CurvePath out;
  const double h = width / 2;
  if (!(h > 0) || dots.empty()) return out;
  tolerance = tolerance > 1e-4 ? tolerance : 1e-4;
  // A quarter-turn cubic strays 2.7e-4 of the radius; the error falls with the sixth power of the
  // number of pieces.
  const double per_quarter = std::clamp(std::ceil(std::pow(2.7e-4 * h / tolerance, 1.0 / 6.0)), 1.0, 64.0);
  // With a radius of 100 and a tolerance of 0.01 the root is about 1.18, so each quarter takes 2
  // cubics and the circle 8; a radius of 10 needs only 4.
  const int pieces = 4 * static_cast<int>(per_quarter);
  for (const auto& d : dots) {
    const Point p{d.x, d.y}, t{d.dx, d.dy}, n{-d.dy, d.dx};
    if (cap == LineCap::Round) {
      // The circle starts at angle 0, where the first arc begins, and ignores the dash direction.
      // The square below is turned to follow it.
      out.push_back(CurveElement::move_to(p + Point{h, 0.0}));
      for (int i = 0; i < pieces; ++i)
        for (const auto& c : tindrel_geom::arc_to_cubics(p, h, h, 0.0, 2 * std::numbers::pi * i / pieces,
                                                         2 * std::numbers::pi / pieces))
          out.push_back(CurveElement::cubic_to(c.p1, c.p2, c.p3));
      out.push_back(CurveElement::close_path());
    } else if (cap == LineCap::Square) {
      out.push_back(CurveElement::move_to(p - t * h - n * h));
      out.push_back(CurveElement::line_to(p + t * h - n * h));
      out.push_back(CurveElement::line_to(p + t * h + n * h));
      out.push_back(CurveElement::line_to(p - t * h + n * h));
      out.push_back(CurveElement::close_path());
    }
  }
  return out;
}

namespace {

// The sub-paths that draw but never leave their first point (a line to the same point, a closed
// point): under round caps PostScript and PDF paint each as a disc, and users draw dots so.
std::vector<dash::DashDot> still_sub_paths(const CurvePath& path) {
  // A sub-path is judged when the next one starts or the path ends, which is why finish also runs
  // after the loop. A lone move_to draws nothing and gives no dot. Points are compared exactly, so
  // the slightest movement rules a sub-path out.
  std::vector<dash::DashDot> out;
  std::optional<Point> start;
  bool draws = false, still = true;
  const auto finish = [&] {
    if (start && draws && still) out.push_back({start->x, start->y, 1.0, 0.0, 0.0});
  };
  for (const auto& e : path) {
    if (e.kind == tindrel_geom::ElemKind::MoveTo) {
      finish();
      start = e.p[0];
      draws = false;
      still = true;
      continue;
    }
    if (!start) continue;
    draws = true;
    for (const Point& q : e.points()) still = still && q == *start;
  }
  finish();
  return out;
}

}  // namespace

CurvePath outline_stroke(const CurvePath& path, const tindrel_doc::StrokeLayer& stroke, double width,
                         double tolerance) {
  // The positive test also rejects a zero width, for which there is no area to fill.
  if (!std::isfinite(width) || !(width > 0) || path.empty()) return {};
  const double tol = tolerance > 1e-4 ? tolerance : 1e-4;
  std::optional<dash::DashedPath> dashed;
  if (stroke.dash) dashed = dash::dash_path(path, *stroke.dash);
  if (stroke.profile) {
    if (!dashed) return width::outline_with_profile(path, {}, width, *stroke.profile, stroke, tol);
    CurvePath out = width::outline_with_profile(dashed->path, dashed->ranges, width, *stroke.profile, stroke, tol);
    for (const auto& d : dashed->dots) {
      auto [f1, f2] = tindrel_doc::appearance::width_factors_at(stroke.profile->points, d.position);
      f1 = f1 > 0 ? f1 : 0.0;
      f2 = f2 > 0 ? f2 : 0.0;
      // With unequal factors the dot is no longer centred on the path. For width 8 and factors 1
      // and 0.5 the sides reach 4 and 2, so the dot is 6 wide and moves 1 towards side 1, the (dy,
      // -dx) side. Factors clamped to 0 on both sides give no dot, as dot_caps rejects a zero
      // width.
      const double off = (f1 - f2) * width / 4;
      dash::DashDot moved = d;
      moved.x = d.x + d.dy * off;
      moved.y = d.y - d.dx * off;
      const CurvePath cap = dot_caps({&moved, 1}, (f1 + f2) * width / 2, stroke.cap, tol);
      out.insert(out.end(), cap.begin(), cap.end());
    }
    return out;
  }
  if (!dashed) {
    CurvePath out = width::expand_stroke(path, width, stroke.cap, stroke.join, stroke.miter_limit, tol);
    if (stroke.cap == LineCap::Round) {
      const CurvePath dots = dot_caps(still_sub_paths(path), width, stroke.cap, tol);
      out.insert(out.end(), dots.begin(), dots.end());
    }
    return out;
  }
  CurvePath out = width::expand_stroke(dashed->path, width, stroke.cap, stroke.join, stroke.miter_limit, tol);
  const CurvePath caps = dot_caps(dashed->dots, width, stroke.cap, tol);
  out.insert(out.end(), caps.begin(), caps.end());
  return out;
}

namespace arrow {
// Callers can use the result the same way in both cases; an empty list of heads simply adds no
// shapes.
ArrowheadResult arrowheads(const CurvePath& path, const tindrel_doc::StrokeLayer& stroke) {
  if (stroke.start_arrow == tindrel_doc::kNoArrow && stroke.end_arrow == tindrel_doc::kNoArrow) return {};
  return apply_arrowheads(path, stroke);
}
}  // namespace arrow

}  // namespace tindrel_effects::stroke
