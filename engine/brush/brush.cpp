// Default artworks, the built-in library, the working ranges of a read brush and a document's
// brush list.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>

#include "engine/brush/brush.hpp"
#include "engine/color/ops.hpp"
#include "engine/color/paint.hpp"

namespace tindrel_brush {

namespace nd = tindrel_doc::node;
namespace gp = tindrel_geom::path;
using tindrel_geom::Point;

namespace defaults {

tindrel_doc::Appearance solid_fill_appearance(Color color) {
  tindrel_doc::FillLayer fill;
  fill.paint = tindrel_color::SolidPaint{color, std::nullopt, 1.0f};
  tindrel_doc::Appearance a;
  a.items.emplace_back(std::move(fill));
  return a;
}

Node group_of(std::vector<Node> nodes) {
  nd::Children children;
  children.reserve(nodes.size());
  for (auto& n : nodes) children.push_back(nd::NodeRef::make(std::move(n)));
  return Node::group(0, std::move(children));
}

// Each handle is a sixth of the vector from the previous point to the next, laid off both ways, so
// the curve passes through the points without corners. For the leaf points (0,0), (6,-3), (12,0),
// (6,3) the first has neighbours (6,3) and (6,-3), which gives d = (0,-1) and handles at (0,1) and
// (0,-1).
std::vector<gp::Anchor> smooth_closed_anchors(const std::vector<Point>& p) {
  std::vector<gp::Anchor> out;
  const std::size_t n = p.size();
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Point a = p[(i + 1) % n], b = p[(i + n - 1) % n];
    const Point d{(a.x - b.x) * 0.16666666666666666, (a.y - b.y) * 0.16666666666666666};
    out.push_back(gp::Anchor::make(p[i], {p[i].x - d.x, p[i].y - d.y}, {p[i].x + d.x, p[i].y + d.y}));
  }
  return out;
}

namespace {

const Color kBlack = Color::rgb(0, 0, 0);

Node filled(PathData p, Color c) { return Node::path_with_appearance(0, std::move(p), solid_fill_appearance(c)); }
PathData polygon(std::vector<Point> points) {
  return gp::path_data_from_sub_path(gp::sub_path_from_points(points, true));
}

PathData smooth_closed(const std::vector<Point>& p) {
  gp::SubPath sp;
  sp.closed = true;
  sp.anchors = smooth_closed_anchors(p);
  return gp::path_data_from_sub_path(std::move(sp));
}

// Draws a rough stroke 100 long as one closed outline: 25 points along the negative-y edge, then
// 23 back along the other, leaving out both ends because the first edge already has them. The sine
// narrows it towards the ends and T roughens it; at x = 50 the edges lie at -2.64 and 2.79. The
// streaks are white ellipses painted over the grey, not holes.
Node charcoal() {
  static constexpr double T[24] = {0.82, 1.0, 0.9,  0.7,  0.95, 0.85, 1.0, 0.75, 0.92, 0.8, 0.98, 0.72,
                                   0.88, 1.0, 0.78, 0.93, 0.86, 0.7,  0.97, 0.83, 0.9, 0.76, 1.0,  0.85};
  std::vector<Point> pts;
  for (int i = 0; i <= 24; ++i) {
    const double x = i * 100.0 / 24;
    const double s = std::pow(std::sin(x * std::numbers::pi / 100), 0.6);
    pts.push_back({x, s * -3.0 * T[i % 24]});
  }
  for (int k = 23; k >= 1; --k) {
    const double x = k * 100.0 / 24;
    const double s = std::pow(std::sin(x * std::numbers::pi / 100), 0.6);
    // Stepping through T by 7 reads it in another order than the first edge, so the two edges do
    // not mirror each other.
    pts.push_back({x, s * 3.0 * T[(7 * k + 3) % 24]});
  }
  const Color white = Color::rgb(1, 1, 1);
  std::vector<Node> parts;
  parts.push_back(filled(polygon(pts), Color::gray(0.85f)));
  parts.push_back(filled(gp::ellipse_path({20, -1.55}, {45, -0.85}), white));
  parts.push_back(filled(gp::ellipse_path({55, 0.55}, {85, 1.25}), white));
  parts.push_back(filled(gp::ellipse_path({8, -0.25}, {22, 0.45}), white));
  return group_of(std::move(parts));
}

}  // namespace

Node dot_art() { return filled(gp::ellipse_path({-2, -2}, {2, 2}), kBlack); }

// Two anchors whose handles lie on opposite sides of the axis make a shape pointed at both ends. A
// cubic with both handles at 2.7 reaches three quarters of that, so the lens is 4.05 thick in the
// middle.
Node lens_art() {
  gp::SubPath sp;
  sp.closed = true;
  sp.anchors.push_back(gp::Anchor::make({0, 0}, {30, 2.7}, {30, -2.7}));
  sp.anchors.push_back(gp::Anchor::make({100, 0}, {70, -2.7}, {70, 2.7}));
  return filled(gp::path_data_from_sub_path(std::move(sp)), kBlack);
}

Node dash_tile() {
  std::vector<Node> parts;
  parts.push_back(Node::path_with_appearance(0, gp::rect_path({0, -0.75}, {10, 0.75}), {}));
  parts.push_back(filled(gp::uniform_rounded_rect_path({1.5, -0.75}, {8.5, 0.75}, 0.75), kBlack));
  return group_of(std::move(parts));
}

std::vector<nd::NodeRef> path_nodes_from_paths(std::vector<PathData> paths) {
  std::vector<nd::NodeRef> out;
  out.reserve(paths.size());
  for (auto& p : paths) out.push_back(nd::NodeRef::make(Node::path_with_appearance(0, std::move(p), {})));
  return out;
}

// The children carry no appearance of their own; the black fill sits on the compound. Even-odd
// turns overlaps into holes: in ring_art a point inside the small ellipse lies in both, so it
// stays empty, leaving a ring 1.8 thick.
Node compound_node(std::vector<PathData> paths) {
  nd::kind::CompoundPath c;
  c.rule = nd::FillRule::EvenOdd;
  c.children = path_nodes_from_paths(std::move(paths));
  Node n = Node::make(0, std::move(c));
  n.appearance = tl::Arc<tindrel_doc::Appearance>::make(solid_fill_appearance(kBlack));
  return n;
}

Node ring_art() {
  return compound_node({gp::ellipse_path({-4, -4}, {4, 4}), gp::ellipse_path({-2.2, -2.2}, {2.2, 2.2})});
}

// Built once, on the first call, and then shared by reference; document_brushes returns a copy.
// These brushes do not pass through sanitize_brush here, so new entries must be written within its
// ranges.
const std::vector<Brush>& default_brushes() {
  static const std::vector<Brush> library = [] {
    std::vector<Brush> b;
    auto calli = [](double angle, double roundness, double size) {
      Calligraphic c;
      c.angle = angle;
      c.roundness = roundness;
      c.size = size;
      return c;
    };
    b.push_back({"3 pt. Round", {calli(0, 100, 3)}});
    b.push_back({"6 pt. Flat", {calli(45, 15, 6)}});
    b.push_back({"10 pt. Oval", {calli(30, 45, 10)}});
    ArtBrush charcoal_brush;
    charcoal_brush.art = charcoal();
    b.push_back({"Charcoal", {std::move(charcoal_brush)}});
    ArtBrush tapered;
    tapered.art = lens_art();
    b.push_back({"Tapered Stroke", {std::move(tapered)}});
    ArtBrush arrow;
    {
      std::vector<Node> parts;
      parts.push_back(filled(gp::rect_path({0, -1}, {84, 1}), kBlack));
      parts.push_back(filled(polygon({{80, -4}, {100, 0}, {80, 4}}), kBlack));
      arrow.art = group_of(std::move(parts));
      // The art runs from 0 to 100, so an end guide of 0.78 falls at 78, before the head begins at
      // 80. The shaft runs on to 84, into the head, leaving no seam.
      arrow.scale = {ArtScale::Mode::BetweenGuides, 0.0, 0.78};
    }
    b.push_back({"Arrow", {std::move(arrow)}});
    auto scatter = [](Node art, Range size, Range spacing, Range sc, Range rot, bool rel, Colorization col) {
      Scatter s;
      s.art = std::move(art);
      s.size = size;
      s.spacing = spacing;
      s.scatter = sc;
      s.rotation = rot;
      s.rotation_relative_to_path = rel;
      s.colorization = col;
      return s;
    };
    b.push_back({"Dots", {scatter(dot_art(), {100, 100}, {160, 160}, {0, 0}, {0, 0}, false, Colorization::tints())}});
    {
      std::vector<Node> parts;
      parts.push_back(filled(gp::rect_path({-1.5, -1.5}, {1.5, 1.5}), kBlack));
      parts.push_back(filled(gp::rect_path({0.5, 0.5}, {2.5, 2.5}), Color::gray(0.45f)));
      b.push_back({"Confetti", {scatter(group_of(std::move(parts)), {60, 140}, {120, 220}, {-150, 150}, {-180, 180},
                                        false, Colorization::tints())}});
    }
    {
      std::vector<Node> parts;
      parts.push_back(filled(smooth_closed({{0, 0}, {6, -3}, {12, 0}, {6, 3}}),
                             Color::rgb(63.0f / 255, 143.0f / 255, 74.0f / 255)));
      parts.push_back(filled(gp::rect_path({1, -0.2}, {11, 0.2}), Color::rgb(201.0f / 255, 232.0f / 255, 181.0f / 255)));
      b.push_back({"Leaves", {scatter(group_of(std::move(parts)), {80, 120}, {90, 130}, {-60, 60}, {-35, 35}, true,
                                      Colorization::none())}});
    }
    {
      PatternBrush chain;
      std::vector<Node> parts;
      // The link spans 1 to 13 and the two bars fill 0 to 1.5 and 12.5 to 14, overlapping it by
      // 0.5 and reaching both tile edges, so tiles set end to end join up.
      parts.push_back(compound_node({gp::ellipse_path({1, -3}, {13, 3}), gp::ellipse_path({3, -1.4}, {11, 1.4})}));
      parts.push_back(filled(gp::rect_path({0, -0.6}, {1.5, 0.6}), kBlack));
      parts.push_back(filled(gp::rect_path({12.5, -0.6}, {14, 0.6}), kBlack));
      chain.side = group_of(std::move(parts));
      chain.outer_corner = ring_art();
      chain.inner_corner = ring_art();
      b.push_back({"Chain", {std::move(chain)}});
    }
    PatternBrush stitches;
    stitches.side = dash_tile();
    b.push_back({"Stitches", {std::move(stitches)}});
    PatternBrush diamonds;
    diamonds.side = filled(polygon({{0, 0}, {4, -3}, {8, 0}, {4, 3}}), kBlack);
    diamonds.spacing = 25;
    diamonds.fit = PatternFit::addSpace;
    b.push_back({"Diamonds", {std::move(diamonds)}});
    b.push_back({"Bristle Round", {Bristle{}}});
    b.push_back({"Bristle Flat Fan", {Bristle{BristleShape::flatFan, 9, 100, 80, 25, 55, 50}}});
    return b;
  }();
  return library;
}

}  // namespace defaults

namespace {

// Not finite: the default; then within [lo, hi].
void fit(double& v, double lo, double hi, double fallback) {
  // Tested first because clamp hands NaN straight back. Infinity takes the fallback as well and
  // not the nearer bound: an infinite Calligraphic size becomes 3, while 5000 becomes 1296.
  if (!std::isfinite(v)) v = fallback;
  v = std::clamp(v, lo, hi);
}
void fit(Range& r, double lo, double hi, double fallback) {
  fit(r[0], lo, hi, fallback);
  fit(r[1], lo, hi, fallback);
}
// A key is judged by its RGB conversion, whatever form it is held in; one non-finite channel
// replaces the whole key with black. Methods other than HueShift keep their key untouched.
void fit_key(Colorization& c) {
  if (c.method != Colorization::Method::HueShift) return;
  const auto rgb = tindrel_color::color_to_rgb(c.key);
  if (!std::isfinite(rgb[0]) || !std::isfinite(rgb[1]) || !std::isfinite(rgb[2])) c.key = Color::rgb(0, 0, 0);
}

// std::visit needs a match for every alternative, so a new brush kind does not compile until its
// ranges are set down here.
struct Sanitizer {
  void operator()(Calligraphic& c) const {
    fit(c.angle, -180, 180, 0);
    fit(c.roundness, 0, 100, 100);
    fit(c.size, 0, 1296, 3);
    fit(c.variation[0], 0, 180, 0);
    fit(c.variation[1], 0, 100, 0);
    fit(c.variation[2], 0, 1296, 0);
  }
  void operator()(Scatter& s) const {
    fit(s.size, 1, 10000, 100);
    fit(s.spacing, 1, 10000, 100);
    fit(s.scatter, -1000, 1000, 0);
    fit(s.rotation, -180, 180, 0);
    fit_key(s.colorization);
  }
  void operator()(ArtBrush& a) const {
    fit(a.width, 1, 1000, 100);
    // Outside this mode the guides stay as they were read, so a brush switched to it later needs
    // sanitizing again. The fallbacks 0 and 1 take in the whole art.
    if (a.scale.mode == ArtScale::Mode::BetweenGuides) {
      fit(a.scale.start, 0, 1, 0);
      fit(a.scale.end, 0, 1, 1);
    }
    fit_key(a.colorization);
  }
  void operator()(PatternBrush& p) const {
    fit(p.scale, 1, 10000, 100);
    fit(p.spacing, 0, 10000, 0);
    fit_key(p.colorization);
  }
  void operator()(Bristle& b) const {
    fit(b.size, 0.1, 1296, 6);
    fit(b.length, 25, 300, 100);
    fit(b.density, 1, 100, 50);
    fit(b.thickness, 1, 100, 40);
    fit(b.opacity, 1, 100, 75);
    fit(b.stiffness, 1, 100, 50);
  }
};

}  // namespace

void sanitize_brush(Brush& brush) { std::visit(Sanitizer{}, brush.kind.v); }
void Brush::sanitize() { sanitize_brush(*this); }

// An entry that does not read is skipped without a word: a document's brush list is never
// reported on.
std::optional<Brush> read_brush_entry(const tl::json::Value& v) {
  if (!v.is_object()) return std::nullopt;
  auto b = Brush::from_json(v);
  if (!b) return std::nullopt;
  // Runs after parsing, so a number out of range is corrected and does not cost the entry.
  sanitize_brush(*b);
  return std::move(*b);
}

// Without a brushes entry the document gets the built-in library. An entry that is present wins
// even if it yields nothing: an empty array, or a value that is no array, gives an empty list.
// Readable entries keep their order.
std::vector<Brush> document_brushes(const tindrel_doc::Document& doc) {
  const tl::json::Value* entry = doc.metadata->find("brushes");
  if (!entry) return defaults::default_brushes();
  const auto* list = entry->as_array();
  if (!list) return {};
  std::vector<Brush> out;
  for (const auto& v : *list)
    if (auto b = read_brush_entry(v)) out.push_back(std::move(*b));
  return out;
}

}  // namespace tindrel_brush
