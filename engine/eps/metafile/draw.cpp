// Clips, the path bracket, shapes, and paths painted with the current pen and brush.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/eps/metafile/playback.hpp"
#include "engine/geom/path.hpp"

namespace tindrel_eps::metafile {

using tindrel_doc::node::Node;
using tindrel_geom::ElemKind;

namespace {

constexpr const char* kFarOutside = "objects far outside the picture were left out";

CurvePath mapped(CurvePath path, const Affine& t) {
  for (auto& e : path) {
    const std::size_t n = e.points().size();
    for (std::size_t k = 0; k < n; ++k) e.p[k] = t.apply(e.p[k]);
  }
  return path;
}

std::array<double, 4> min_first(const std::array<double, 4>& b) {
  return {std::min(b[0], b[2]), std::min(b[1], b[3]), std::max(b[0], b[2]), std::max(b[1], b[3])};
}

CurvePath rect_curve(const std::array<double, 4>& box) {
  const auto b = min_first(box);
  return tindrel_geom::path::path_data_to_curve_path(tindrel_geom::path::rect_path({b[0], b[1]}, {b[2], b[3]}));
}

tindrel_color::SolidPaint solid(const Rgb& c) {
  return tindrel_color::SolidPaint{tindrel_color::Color::rgb(c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f), std::nullopt, 1.0f};
}

// The square root of the area scale gives one width factor for uneven transforms: 2 by 8 gives 4.
// A non-finite determinant gives 0, which draw_path turns into its default pen width.
double scale_of(const Affine& t) {
  const double s = std::sqrt(std::fabs(t.determinant()));
  return std::isfinite(s) ? s : 0.0;
}

}  // namespace

// Adds a clip already in page coordinates to the current list. With `replace` the old clips go
// first, even if the new one is then rejected or not stored. An empty path keeps the infinite box,
// fails the limit test and is reported as far outside.
void PlaybackState::add_clip(CurvePath clip, bool even_odd, bool replace) {
  if (replace) dc.clips.clear();
  Rect box{INFINITY, INFINITY, -INFINITY, -INFINITY};
  bool curved = false, finite = true;
  for (const auto& e : clip) {
    curved = curved || e.kind == ElemKind::QuadTo || e.kind == ElemKind::CubicTo;
    for (const Point& p : e.points()) {
      finite = finite && std::isfinite(p.x) && std::isfinite(p.y);
      box.x0 = std::min(box.x0, p.x), box.y0 = std::min(box.y0, p.y);
      box.x1 = std::max(box.x1, p.x), box.y1 = std::max(box.y1, p.y);
    }
  }
  const double lim = 1'000'000;
  if (!finite || !(std::fabs(box.x0) <= lim && std::fabs(box.y0) <= lim && std::fabs(box.x1) <= lim && std::fabs(box.y1) <= lim)) {
    warn(kFarOutside);
    return;
  }
  if (!curved && clip.size() < 7 && box.x0 - 0.5 <= page_rect.x0 && box.y0 - 0.5 <= page_rect.y0 &&
      page_rect.x1 < box.x1 + 0.5 && page_rect.y1 < box.y1 + 0.5)
    return;
  if (dc.clips.size() >= kMaxClips) {
    warn("clips nested more than 128 deep were left out: what they clip is clipped by the clips around them");
    return;
  }
  ++clip_counter;
  dc.clips.push_back(std::make_shared<const Clip>(Clip{clip_counter, std::move(clip), even_odd}));
}

void PlaybackState::intersect_clip_rect(double x0, double y0, double x1, double y1) {
  add_clip(mapped(rect_curve({x0, y0, x1, y1}), current_transform()), false, false);
}

// Uses up the path whatever the mode, so a second call without a new bracket does nothing. Its
// points were transformed when they were recorded and must not be mapped again.
void PlaybackState::select_clip_path(std::uint32_t mode) {
  if (!path) return;
  CurvePath p = std::move(*path);
  path.reset();
  if (mode == 1 || mode == 5) add_clip(std::move(p), dc.even_odd, mode == 5);
  else warn(kCutClips);
}

// The rectangles are in device units, hence base_transform and not the current one. An empty list
// with mode 5 removes the clips; with another mode it changes nothing.
void PlaybackState::select_clip_region(const std::vector<std::array<double, 4>>& rects, std::uint32_t mode) {
  if (rects.empty()) {
    if (mode == 5) dc.clips.clear();
    return;
  }
  // rect_curve builds the rectangles the same way round, so one path with the non-zero rule covers
  // their union, overlaps included.
  CurvePath joined;
  for (const auto& r : rects) {
    CurvePath one = rect_curve(r);
    joined.insert(joined.end(), one.begin(), one.end());
  }
  if (mode == 1 || mode == 5) add_clip(mapped(std::move(joined), base_transform), false, mode == 5);
  else warn(kCutClips);
}

// Sends a shape to one of two places: painted now when no bracket is open, or appended to the
// path, where `fill` is ignored and paint_path decides later.
void PlaybackState::draw_logical_path(CurvePath logical, bool fill) {
  CurvePath p = mapped(std::move(logical), current_transform());
  if (!path) {
    draw_path(std::move(p), fill, true);
    return;
  }
  path->insert(path->end(), p.begin(), p.end());
  // Makes the next line_to start with its own move_to instead of continuing from the shape's last
  // point.
  figure_open = false;
}

// Moves the path out and ends the bracket before drawing. Filling closes an open last figure, so
// when stroking too the closing edge is drawn as well; stroke alone leaves it open.
void PlaybackState::paint_path(bool fill, bool stroke) {
  if (!path) return;
  CurvePath p = std::move(*path);
  path.reset();
  if (fill && figure_open) p.push_back(CurveElement::close_path());
  draw_path(std::move(p), fill, stroke);
}

void PlaybackState::close_figure() {
  if (!path || !figure_open) return;
  path->push_back(CurveElement::close_path());
  figure_open = false;
  current_position = figure_start;
}

// Strokes the lines that line_to joined outside a bracket. It uses the pen and transform of the
// moment, so it has to run before a record changes either; read_emf does this for records that
// don't extend or move the line.
void PlaybackState::flush_figure() {
  if (figure.empty()) return;
  CurvePath f = std::move(figure);
  figure.clear();
  draw_path(std::move(f), false, true);
}

void PlaybackState::begin_path() {
  path = CurvePath{};
  figure_open = false;
}

// `w` and `h` are the full size of the corner ellipse. The path helper takes one radius, so x is
// scaled by ry / rx to make the corners circular and scaled back after: w 40 and h 20 give radii
// 20 and 10, l = 0.5, and a 200-wide box is built 100 wide with radius 10.
CurvePath round_rect_path(const std::array<double, 4>& box, double w, double h) {
  const auto b = min_first(box);
  const double rx = std::min(std::fabs(w / 2), (b[2] - b[0]) / 2), ry = std::min(std::fabs(h / 2), (b[3] - b[1]) / 2);
  if (!(rx > 0) || !(ry > 0)) return rect_curve(b);
  const double l = ry / rx;
  CurvePath p = tindrel_geom::path::path_data_to_curve_path(
      tindrel_geom::path::uniform_rounded_rect_path({b[0] * l, b[1]}, {b[2] * l, b[3]}, ry));
  for (auto& e : p)
    for (std::size_t k = 0; k < e.points().size(); ++k) e.p[k].x /= l;
  return p;
}

void PlaybackState::draw_ellipse(const std::array<double, 4>& box) {
  const auto b = min_first(box);
  draw_logical_path(tindrel_geom::path::path_data_to_curve_path(tindrel_geom::path::ellipse_path({b[0], b[1]}, {b[2], b[3]})), true);
}

void PlaybackState::draw_rectangle(const std::array<double, 4>& box) { draw_logical_path(rect_curve(box), true); }

void PlaybackState::draw_round_rect(const std::array<double, 4>& box, double w, double h) {
  draw_logical_path(round_rect_path(box, w, h), true);
}

// Draws an open arc (kind 0), a chord closed by a straight edge (1) or a pie slice through the
// centre (2). `start` and `end` give directions from the centre and need not lie on the ellipse.
void PlaybackState::draw_arc(const std::array<double, 4>& box, Point start, Point end, int kind) {
  const auto b = min_first(box);
  const double rx = (b[2] - b[0]) / 2, ry = (b[3] - b[1]) / 2;
  if (!(rx > 0) || !(ry > 0)) {
    draw_logical_path({}, kind != 0);
    return;
  }
  const Point c{(b[0] + b[2]) / 2, (b[1] + b[3]) / 2};
  // Dividing by the radii gives the ellipse's parameter angle, which p and d take, not the
  // geometric angle.
  const double a1 = std::atan2((start.y - c.y) / ry, (start.x - c.x) / rx);
  const double a2 = std::atan2((end.y - c.y) / ry, (end.x - c.x) / rx);
  constexpr double kTau = 2 * std::numbers::pi;
  double sweep;
  if (dc.counter_clockwise) {
    double v = std::fmod(a1 - a2, kTau);
    if (v < 0) v += kTau;
    // Equal angles mean a full turn, not an empty arc. From 0 to a quarter turn, the other
    // direction sweeps +90 degrees and this one -270.
    sweep = v == 0 ? -kTau : -v;
  } else {
    double v = std::fmod(a2 - a1, kTau);
    if (v < 0) v += kTau;
    sweep = v == 0 ? kTau : v;
  }
  // One cubic per quarter turn or part of it. The factor just under 4 keeps rounding from adding a
  // piece: a full sweep gives ceil(3.999999) = 4, a quarter gives 1.
  const int n = static_cast<int>(std::ceil(3.999999 * std::fabs(sweep) / kTau));
  // k is the control arm length for a piece of angle s: about 0.5523 for a quarter turn, and
  // negative with s, so the arms follow the sweep.
  const double s = sweep / n, k = 4.0 / 3.0 * std::tan(s / 4);
  auto p = [&](double t) { return Point{c.x + rx * std::cos(t), c.y + ry * std::sin(t)}; };
  auto d = [&](double t) { return Point{-rx * std::sin(t), ry * std::cos(t)}; };
  CurvePath out;
  if (kind == 2) {
    out.push_back(CurveElement::move_to(c));
    out.push_back(CurveElement::line_to(p(a1)));
  } else {
    out.push_back(CurveElement::move_to(p(a1)));
  }
  for (int i = 0; i < n; ++i) {
    const double t0 = a1 + i * s, t1 = t0 + s;
    const Point p0 = p(t0), p1 = p(t1), d0 = d(t0), d1 = d(t1);
    out.push_back(CurveElement::cubic_to({p0.x + k * d0.x, p0.y + k * d0.y}, {p1.x - k * d1.x, p1.y - k * d1.y}, p1));
  }
  if (kind != 0) out.push_back(CurveElement::close_path());
  draw_logical_path(std::move(out), kind != 0);
}

void PlaybackState::draw_poly_polygon(const std::vector<std::vector<Point>>& lists, bool closed) {
  CurvePath out;
  for (const auto& l : lists) {
    if (l.empty()) continue;
    out.push_back(CurveElement::move_to(l[0]));
    for (std::size_t k = 1; k < l.size(); ++k) out.push_back(CurveElement::line_to(l[k]));
    if (closed) out.push_back(CurveElement::close_path());
  }
  draw_logical_path(std::move(out), closed);
}

void PlaybackState::pattern_blit(const std::array<double, 4>& box, std::uint32_t rop) {
  // Keeps the destination as it is: read, and nothing to draw.
  if (rop == kDstCopy) return;
  if (rop != 0x00000042 && rop != 0x00F00021 && rop != 0x00FF0062) {
    ++skipped;
    return;
  }
  const GdiObject::Pen pen = dc.pen;
  // The brush is swapped just for this fill and restored below, since later records paint with
  // dc.brush.
  const GdiObject::Brush brush = dc.brush;
  dc.pen = GdiObject::Pen{{}, 0.0, kNullPen, pen.color};
  if (rop == 0x00000042) dc.brush = GdiObject::Brush{1, {0, 0, 0}};
  if (rop == 0x00FF0062) dc.brush = GdiObject::Brush{1, {255, 255, 255}};
  draw_path(mapped(rect_curve(box), current_transform()), true, false);
  dc.pen = pen;
  dc.brush = brush;
}

void PlaybackState::draw_path(CurvePath p, bool fill, bool stroke) {
  if (p.empty()) return;
  tindrel_doc::Appearance a;
  if (fill) {
    std::optional<Rgb> color;
    switch (dc.brush.kind) {
      case 0: break;
      case 1: color = dc.brush.color; break;
      case 2:
        warn("hatched brushes are filled with their colour");
        color = dc.brush.color;
        break;
      default:
        warn("pattern brushes are filled grey");
        color = Rgb{128, 128, 128};
        break;
    }
    if (color) {
      tindrel_doc::FillLayer f;
      f.paint = solid(*color);
      a.items.push_back(std::move(f));
    }
  }
  const std::uint32_t style = dc.pen.style;
  if (stroke && (style & 0xF) != kNullPen) {
    const double s = scale_of(current_transform());
    double w = dc.pen.width * s;
    const bool cosmetic = (style & 0x00010000u) == 0;
    // Widths that are zero, negative or not finite become 0.75, as do cosmetic pens of width 1 or
    // less at whatever scale. A width of 3 at scale 0.5 gives 1.5.
    if (!std::isfinite(w) || !(w > 0)) w = 0.75;
    else if (cosmetic && !(dc.pen.width > 1)) w = 0.75;
    tindrel_doc::StrokeLayer st;
    st.paint = solid(dc.pen.color);
    st.width = w;
    const std::uint32_t cap = style & 0x0F00, join = style & 0xF000;
    st.cap = cap == 0x0100 ? tindrel_doc::LineCap::Square : cap == 0x0200 ? tindrel_doc::LineCap::Butt : tindrel_doc::LineCap::Round;
    st.join = join == 0x1000 ? tindrel_doc::LineJoin::Bevel : join == 0x2000 ? tindrel_doc::LineJoin::Miter : tindrel_doc::LineJoin::Round;
    st.miter_limit = dc.miter_limit;
    // Dash lengths follow the pen width but no less than 0.75: style 1 at width 2 gives 6 on, 2
    // off. Style 7 lengths are scaled by the transform instead.
    const double u = std::max(w, 0.75);
    std::vector<double> dashes;
    switch (style & 0xF) {
      case 1: dashes = {3 * u, u}; break;
      case 2: dashes = {u, u}; break;
      case 3: dashes = {3 * u, u, u, u}; break;
      case 4: dashes = {3 * u, u, u, u, u, u}; break;
      case 7:
        for (double v : dc.pen.dashes) dashes.push_back(v * s);
        break;
      default: break;
    }
    const bool valid = !dashes.empty() && std::all_of(dashes.begin(), dashes.end(), [](double v) { return std::isfinite(v) && v >= 0; }) &&
                       std::any_of(dashes.begin(), dashes.end(), [](double v) { return v > 0; });
    if (valid) st.dash = tindrel_doc::Dash{std::move(dashes), 0.0, false};
    a.items.push_back(std::move(st));
  }
  if (a.items.empty()) return;
  Node n = Node::path_with_appearance(0, tindrel_geom::path::path_data_from_curve_path(p), std::move(a));
  if (auto* k = std::get_if<tindrel_doc::node::kind::Path>(&n.kind))
    k->rule = dc.even_odd ? tindrel_doc::node::FillRule::EvenOdd : tindrel_doc::node::FillRule::NonZero;
  emit_node(std::move(n));
}

void PlaybackState::draw_poly(const std::vector<Point>& points, bool closed, bool bezier) {
  if (points.empty()) return;
  CurvePath out{CurveElement::move_to(points[0])};
  if (bezier) {
    // Three points per curve after the start point: 7 points give 2 curves, and a leftover one or
    // two are ignored.
    for (std::size_t k = 1; k + 2 < points.size(); k += 3)
      out.push_back(CurveElement::cubic_to(points[k], points[k + 1], points[k + 2]));
  } else {
    for (std::size_t k = 1; k < points.size(); ++k) out.push_back(CurveElement::line_to(points[k]));
  }
  if (closed) out.push_back(CurveElement::close_path());
  draw_logical_path(std::move(out), closed);
}

// Extends the open line from the current position. Outside a bracket the pieces gather in
// `figure`, so lines from separate records get joins and unbroken dashes; a new move_to is added
// when the transformed position no longer equals the last point.
void PlaybackState::line_to(const std::vector<Point>& points, bool bezier) {
  if (points.empty()) return;
  const Affine t = current_transform();
  const Point p = t.apply(current_position);
  CurvePath* target;
  if (!path) {
    target = &figure;
    bool start = figure.empty() || figure.back().kind == ElemKind::ClosePath;
    if (!start) {
      const auto pts = figure.back().points();
      const Point e = pts.back();
      start = !(e.x == p.x && e.y == p.y);
    }
    if (start) figure.push_back(CurveElement::move_to(p));
  } else {
    target = &*path;
    if (!figure_open) {
      path->push_back(CurveElement::move_to(p));
      figure_open = true;
      figure_start = current_position;
    }
  }
  if (bezier) {
    for (std::size_t k = 0; k + 2 < points.size(); k += 3)
      target->push_back(CurveElement::cubic_to(t.apply(points[k]), t.apply(points[k + 1]), t.apply(points[k + 2])));
  } else {
    for (const Point& q : points) target->push_back(CurveElement::line_to(t.apply(q)));
  }
  current_position = points.back();
}

void PlaybackState::emit_node(Node node) {
  if (items.size() >= kMaxItems) return;
  if (auto b = node.visual_bounds()) {
    auto bad = [](double v) { return !std::isfinite(v) || std::fabs(v) > 1'000'000; };
    if (bad(b->x0) || bad(b->y0) || bad(b->x1) || bad(b->y1)) {
      warn(kFarOutside);
      return;
    }
  }
  node.id = document.next_id++;
  // The item keeps the clip list as it is now, whatever later records do to it.
  items.push_back(PendingItem{dc.clips, std::move(node)});
}

}  // namespace tindrel_eps::metafile
