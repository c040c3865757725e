/*
 * Reflects traced outlines across a horizontal or vertical line and handles round shapes by
 * measuring fit to a circle and building an ellipse as cubics. Everything here is a pure function
 * with no shared state. Segments hold no start point, so a caller mirroring a whole path must pass
 * its start through mirror_point too.
 */
#include "tracer/scrivet-trace/fast/outline_helpers.hpp"

#include <cmath>
#include <numbers>
#include <variant>

namespace scrivet_trace {

using scrivet_cli::pathdata::Arc;
using scrivet_cli::pathdata::Cubic;
using scrivet_cli::pathdata::Line;

// The mirror line sits at sum / 2: with sum 9, 2 maps to 7 and 7 back to 2.
Point mirror_point(const Point& p, const MirrorAxis& axis) {
  double s = static_cast<double>(axis.sum);
  return axis.horizontal ? Point{p.x, s - p.y} : Point{s - p.x, p.y};
}

std::vector<Segment> mirror_segments(std::span<const Segment> segments, const MirrorAxis& axis) {
  std::vector<Segment> out;
  out.reserve(segments.size());
  for (const Segment& seg : segments) {
    if (const auto* l = std::get_if<Line>(&seg.base())) {
      out.push_back(Line{mirror_point(l->end, axis)});
    } else if (const auto* c = std::get_if<Cubic>(&seg.base())) {
      out.push_back(Cubic{mirror_point(c->c1, axis), mirror_point(c->c2, axis), mirror_point(c->end, axis)});
    } else {
      Arc a = std::get<Arc>(seg.base());
      a.end = mirror_point(a.end, axis);
      // A reflection reverses the sense of rotation, so tilt and sweep must both flip; the arc's
      // other fields carry over.
      a.phi = -a.phi;
      a.sweep = !a.sweep;
      out.push_back(a);
    }
  }
  return out;
}

double max_circle_deviation(std::span<const Point> points, double cx, double cy, double radius) {
  double best = 0;
  for (const Point& p : points) {
    double d = std::fabs(std::hypot(p.x - cx, p.y - cy) - radius);
    // A NaN distance fails this test and is skipped.
    if (d > best) best = d;
  }
  return best;
}

TracedPath ellipse_path(double cx, double cy, double rx, double ry, double rotation, double px, double py,
                        bool angle_increases) {
  double cf = std::cos(rotation), sf = std::sin(rotation);
  double dx = px - cx, dy = py - cy;
  double u = dx * cf + dy * sf;
  double v = dy * cf - dx * sf;
  // Scaling by the opposite radius gives the ellipse's parameter, not the plain polar angle. A
  // point off the ellipse starts the path where its ray from the centre crosses it.
  double theta0 = std::atan2(v * rx, u * ry);
  double delta = angle_increases ? std::numbers::pi / 2 : -std::numbers::pi / 2;
  // About 0.5523 for a quarter turn; negative when the angle decreases, which turns the handles
  // round.
  double k = 4.0 / 3.0 * std::tan(delta / 4);
  auto P = [&](double t) {
    double ex = rx * std::cos(t), ey = ry * std::sin(t);
    return Point{cx + cf * ex - sf * ey, cy + sf * ex + cf * ey};
  };
  auto T = [&](double t) {
    double ex = -rx * std::sin(t), ey = ry * std::cos(t);
    return Point{cf * ex - sf * ey, sf * ex + cf * ey};
  };
  TracedPath path;
  path.start = P(theta0);
  path.closed = true;
  for (int i = 0; i < 4; ++i) {
    double t0 = theta0 + i * delta, t1 = theta0 + (i + 1) * delta;
    // The last end reuses the start exactly, so rounding leaves no gap.
    Point p0 = P(t0), p1 = i == 3 ? path.start : P(t1);
    Point a = T(t0), b = T(t1);
    path.segments.push_back(Cubic{{p0.x + k * a.x, p0.y + k * a.y}, {P(t1).x - k * b.x, P(t1).y - k * b.y}, p1});
  }
  return path;
}

}  // namespace scrivet_trace
