// Least forms of the brush and effect services the renderer calls, and a plain stroke outliner:
// every piece of the stroke (segment bands, joins, caps) is added as its own positively wound
// contour, so that the union comes out under the non-zero rule.
#include "engine/render/seams.hpp"

#include <algorithm>
#include <cmath>

namespace tindrel_render::seams {

using tindrel_geom::CurveElement;
using tindrel_geom::CurvePath;
using tindrel_geom::ElemKind;
using tindrel_geom::Point;
using tindrel_doc::LineCap;
using tindrel_doc::LineJoin;

bool is_color_adjustment(std::string_view id) {
  static constexpr std::string_view kIds[] = {"adjust.curves",         "adjust.levels",          "adjust.shiftToColor",
                                              "adjust.hueSaturation",  "adjust.temperatureTint", "adjust.brightnessContrast"};
  return std::find(std::begin(kIds), std::end(kIds), id) != std::end(kIds);
}

bool is_vector_effect(std::string_view) { return false; }

Arrowheads arrowheads(const CurvePath& path, const tindrel_doc::StrokeLayer&) { return {path, {}}; }

namespace {

struct Vertex {
  Point p;
  bool corner;  // an anchor of the path (joins drawn in full); else a point inside a flattened curve
};
struct Line {
  std::vector<Vertex> v;
  bool closed = false;
};

void flatten_into(const CurvePath& path, double tol, std::vector<Line>& out) {
  Point cur{}, start{};
  Line* line = nullptr;
  auto begin = [&](Point p) {
    out.push_back({});
    line = &out.back();
    line->v.push_back({p, true});
    cur = start = p;
  };
  auto steps = [&](double d, double k) {
    const double n = std::ceil(std::sqrt(k * d / std::max(tol, 1e-9)));
    return static_cast<int>(std::clamp(std::isfinite(n) ? n : 1.0, 1.0, 1000.0));
  };
  for (const auto& e : path) {
    switch (e.kind) {
      case ElemKind::MoveTo: begin(e.p[0]); break;
      case ElemKind::LineTo:
        if (!line) begin(cur);
        line->v.push_back({e.p[0], true});
        cur = e.p[0];
        break;
      case ElemKind::QuadTo: {
        if (!line) begin(cur);
        const Point p0 = cur, p1 = e.p[0], p2 = e.p[1];
        const int n = steps((p0 - p1 * 2.0 + p2).hypot(), 0.25);
        for (int i = 1; i <= n; ++i) {
          const double t = double(i) / n, u = 1 - t;
          line->v.push_back({p0 * (u * u) + p1 * (2 * u * t) + p2 * (t * t), i == n});
        }
        cur = p2;
        break;
      }
      case ElemKind::CubicTo: {
        if (!line) begin(cur);
        const Point p0 = cur, p1 = e.p[0], p2 = e.p[1], p3 = e.p[2];
        const double d = std::max((p0 - p1 * 2.0 + p2).hypot(), (p1 - p2 * 2.0 + p3).hypot());
        const int n = steps(d, 0.75);
        for (int i = 1; i <= n; ++i) {
          const double t = double(i) / n, u = 1 - t;
          line->v.push_back({p0 * (u * u * u) + p1 * (3 * u * u * t) + p2 * (3 * u * t * t) + p3 * (t * t * t), i == n});
        }
        cur = p3;
        break;
      }
      case ElemKind::ClosePath:
        if (line) {
          line->closed = true;
          line = nullptr;
        }
        cur = start;
        break;
    }
  }
}

// Consecutive equal points dropped; a closed line's repeated start dropped too.
void tidy(Line& l) {
  std::vector<Vertex> v;
  for (const auto& x : l.v)
    if (v.empty() || x.p != v.back().p) v.push_back(x);
    else v.back().corner = v.back().corner || x.corner;
  if (l.closed && v.size() > 1 && v.front().p == v.back().p) v.pop_back();
  l.v = std::move(v);
}

std::vector<Line> dashed(const std::vector<Line>& lines, const std::vector<double>& pattern, double offset) {
  double total = 0.0;
  for (double d : pattern) {
    if (!(d >= 0.0) || !std::isfinite(d)) return lines;
    total += d;
  }
  if (!(total > 0.0)) return lines;
  std::vector<double> pat = pattern;
  if (pat.size() % 2 == 1) pat.insert(pat.end(), pattern.begin(), pattern.end());
  std::vector<Line> out;
  for (const Line& l : lines) {
    std::vector<Vertex> pts = l.v;
    if (l.closed && !pts.empty()) pts.push_back(pts.front());
    std::size_t idx = 0;
    double left = 0.0;
    {
      double o = std::fmod(offset, total);
      if (o < 0) o += total;
      while (o >= pat[idx]) {
        o -= pat[idx];
        idx = (idx + 1) % pat.size();
      }
      left = pat[idx] - o;
    }
    bool on = idx % 2 == 0;
    Line cur;
    if (on && !pts.empty()) cur.v.push_back(pts.front());
    for (std::size_t i = 1; i < pts.size(); ++i) {
      Point a = pts[i - 1].p;
      const Point b = pts[i].p;
      double seg = distance(a, b);
      while (seg > left) {
        const Point m = a.lerp(b, left / seg);
        if (on) {
          cur.v.push_back({m, true});
          out.push_back(std::move(cur));
          cur = {};
        } else {
          cur.v.push_back({m, true});
        }
        on = !on;
        seg -= left;
        a = m;
        idx = (idx + 1) % pat.size();
        left = pat[idx];
      }
      left -= seg;
      if (on) cur.v.push_back(pts[i]);
    }
    if (on && cur.v.size() > 1) out.push_back(std::move(cur));
  }
  return out;
}

class Outline {
 public:
  CurvePath path;

  void polygon(std::initializer_list<Point> pts) {
    std::vector<Point> v(pts);
    double area = 0.0;
    for (std::size_t i = 0; i < v.size(); ++i) area += v[i].cross(v[(i + 1) % v.size()]);
    if (!(std::abs(area) > 0.0)) return;
    if (area < 0) std::reverse(v.begin(), v.end());
    path.push_back(CurveElement::move_to(v[0]));
    for (std::size_t i = 1; i < v.size(); ++i) path.push_back(CurveElement::line_to(v[i]));
    path.push_back(CurveElement::close_path());
  }

  void circle(Point c, double r) {
    if (!(r > 0.0)) return;
    auto cubics = tindrel_geom::circle_to_cubics(c, r);
    // Positive winding in the same sense as `polygon`.
    double area = 0.0;
    for (const auto& q : cubics) area += q.p0.cross(q.p3);
    if (area < 0) {
      std::reverse(cubics.begin(), cubics.end());
      for (auto& q : cubics) q = {q.p3, q.p2, q.p1, q.p0};
    }
    path.push_back(CurveElement::move_to(cubics.front().p0));
    for (const auto& q : cubics) path.push_back(CurveElement::cubic_to(q.p1, q.p2, q.p3));
    path.push_back(CurveElement::close_path());
  }
};

Point normal(Point a, Point b, double h) {
  const Point d = b - a;
  const double len = d.hypot();
  return Point{-d.y / len * h, d.x / len * h};
}

}  // namespace

CurvePath outline_stroke(const CurvePath& path, const tindrel_doc::StrokeLayer& stroke, double width,
                         double tolerance) {
  const double h = width * 0.5;
  if (!(h > 0.0) || !std::isfinite(h)) return {};
  std::vector<Line> lines;
  flatten_into(path, tolerance > 0.0 && std::isfinite(tolerance) ? tolerance : 0.1, lines);
  for (auto& l : lines) tidy(l);
  if (stroke.dash && !stroke.dash->pattern.empty()) lines = dashed(lines, stroke.dash->pattern, stroke.dash->offset);
  Outline o;
  for (const Line& l : lines) {
    const auto& v = l.v;
    if (v.empty()) continue;
    if (v.size() == 1) {
      if (!l.closed && stroke.cap == LineCap::Round) o.circle(v[0].p, h);
      if (!l.closed && stroke.cap == LineCap::Square)
        o.polygon({v[0].p + Point{-h, -h}, v[0].p + Point{h, -h}, v[0].p + Point{h, h}, v[0].p + Point{-h, h}});
      continue;
    }
    const std::size_t n = v.size();
    const std::size_t segs = l.closed ? n : n - 1;
    for (std::size_t i = 0; i < segs; ++i) {
      const Point a = v[i].p, b = v[(i + 1) % n].p;
      const Point nn = normal(a, b, h);
      o.polygon({a + nn, b + nn, b - nn, a - nn});
    }
    // Joins at every vertex with a segment on both sides.
    for (std::size_t i = 0; i < n; ++i) {
      if (!l.closed && (i == 0 || i == n - 1)) continue;
      const Point p = v[i].p, prev = v[(i + n - 1) % n].p, next = v[(i + 1) % n].p;
      const Point n1 = normal(prev, p, h), n2 = normal(p, next, h);
      const double turn = (p - prev).cross(next - p);
      const Point a = turn > 0 ? p - n1 : p + n1, b = turn > 0 ? p - n2 : p + n2;  // the outer side
      const LineJoin join = v[i].corner ? stroke.join : LineJoin::Bevel;
      if (join == LineJoin::Round) {
        o.circle(p, h);
        continue;
      }
      o.polygon({p, a, b});
      if (join == LineJoin::Miter) {
        const Point d1 = (p - prev) / (p - prev).hypot(), d2 = (next - p) / (next - p).hypot();
        const double cos_theta = std::clamp(d1.dot(d2), -1.0, 1.0);
        const double half = std::sqrt(std::max((1.0 + cos_theta) / 2.0, 0.0));  // cos of half the turn
        if (half > 1e-12 && 1.0 / half <= std::max(stroke.miter_limit, 1.0)) {
          // The outer edges meet at the miter tip.
          const Point bis = (a - p) + (b - p);
          const double bl = bis.hypot();
          if (bl > 0) {
            const Point tip = p + bis / bl * (h / half);
            o.polygon({p, a, tip, b});
          }
        }
      }
    }
    if (!l.closed) {
      for (int end = 0; end < 2; ++end) {
        const Point p = end == 0 ? v[0].p : v[n - 1].p;
        const Point q = end == 0 ? v[1].p : v[n - 2].p;
        if (stroke.cap == LineCap::Round) {
          o.circle(p, h);
        } else if (stroke.cap == LineCap::Square) {
          const Point d = (p - q) / (p - q).hypot() * h;
          const Point nn = normal(q, p, h);
          o.polygon({p + nn, p + d + nn, p + d - nn, p - nn});
        }
      }
    }
  }
  return std::move(o.path);
}

}  // namespace tindrel_render::seams
