// Fixture documents rendered by the renderer and, written as SVG by the test, by librsvg: the mean
// difference must stay small, and a wrong fill rule or transform must not.
#include <gtest/gtest.h>

#include <string>

#include "fixtures.hpp"
#include "oracle.hpp"

namespace {

using namespace render_test;
using tindrel_doc::node::FillRule;
using tindrel_geom::CurveElement;
using tindrel_geom::path::Anchor;
using tindrel_geom::path::SubPath;

// One drawing in two forms that have to be edited together: compare renders doc from its first
// argument and body from its second, so a change to one alone shows up as a pixel difference.
struct Fixture {
  Document doc;
  std::string body;  // SVG content in document units
};

// Pass false for a line that must stay open, otherwise the stroke would also run from the last
// point back to the first.
PathData polygon(std::initializer_list<Point> pts, bool closed = true) {
  return tindrel_geom::path::path_data_from_sub_path(tindrel_geom::path::sub_path_from_points(pts, closed));
}

// The outline crosses itself and winds twice around its middle, so nonzero fills the centre while
// even-odd leaves a hole. The fill rule tests depend on that difference.
const PathData kStar = polygon({{50, 5}, {78, 90}, {5, 36}, {95, 36}, {22, 90}});

// The argument sets the rule on the node and in the SVG text alike, so a mismatch arises only when
// compare is given two fixtures built with different rules.
Fixture shapes(FillRule star_rule) {
  Fixture f;
  NodeRef star = path_node(2, kStar, fill_only(solid(0.8f, 0.2f, 0.1f)));
  std::get<node::kind::Path>(star.make_mut().kind).rule = star_rule;
  const PathData ell = tindrel_geom::path::ellipse_path({55, 45}, {98, 70});
  f.doc = doc_with({rect(1, 0, 0, 100, 100, solid(0.95f, 0.95f, 0.8f)), star,
                    path_node(3, ell, fill_only(solid(0.1f, 0.3f, 0.9f)))});
  // The colours are the float channels times 255, rounded: 0.95 gives 242.25 and so 242, 0.1 gives
  // 25.5 and so 26. Elements stand in the document's child order, because later ones cover earlier
  // ones.
  f.body = "<rect x='0' y='0' width='100' height='100' fill='rgb(242,242,204)'/>"
           "<path d='" + svg_d(kStar) + "' fill='rgb(204,51,26)' fill-rule='" +
           (star_rule == FillRule::EvenOdd ? "evenodd" : "nonzero") + "'/>"
           "<path d='" + svg_d(ell) + "' fill='rgb(26,77,230)'/>";
  return f;
}

Fixture strokes() {
  Fixture f;
  auto stroke = [](double w, LineJoin j, LineCap c, std::optional<Dash> dash) {
    Appearance a;
    auto s = appearance::new_stroke_layer(solid(0.1f, 0.5f, 0.2f), w);
    s.join = j;
    s.cap = c;
    s.dash = std::move(dash);
    // The stroke layer is the only item, so the paths have no fill, as fill='none' says on the SVG
    // side.
    a.items.push_back(s);
    return a;
  };
  const PathData zig = polygon({{10, 80}, {30, 20}, {50, 70}, {70, 15}, {90, 60}}, false);
  const PathData box = polygon({{15, 15}, {45, 15}, {45, 45}, {15, 45}});
  const PathData line = polygon({{10, 92}, {90, 92}}, false);
  // With square caps each dash grows by half the width at both ends: 8 units become 11, which
  // leaves 1 unit of the 4-unit gap open.
  f.doc = doc_with({path_node(2, zig, stroke(6, LineJoin::Round, LineCap::Round, std::nullopt)),
                    path_node(3, box, stroke(4, LineJoin::Miter, LineCap::Butt, std::nullopt)),
                    path_node(4, line, stroke(3, LineJoin::Miter, LineCap::Square, Dash{{8, 4}, 0, false}))});
  // Attributes left out rely on SVG defaults, butt caps and miter joins. The miter limit is
  // written out because SVG's default is 4; the box's right angles need only about 1.41, so they
  // stay pointed under either value.
  f.body = "<g fill='none' stroke='rgb(26,128,51)'>"
           "<path d='" + svg_d(zig) + "' stroke-width='6' stroke-linejoin='round' stroke-linecap='round'/>"
           "<path d='" + svg_d(box) + "' stroke-width='4' stroke-linejoin='miter' stroke-miterlimit='10'/>"
           "<path d='" + svg_d(line) + "' stroke-width='3' stroke-linecap='square' stroke-dasharray='8 4'/></g>";
  return f;
}

Fixture compositing() {
  Fixture f;
  tindrel_color::GradientPaint lg;
  lg.gradient.kind = tindrel_color::GradientKind::Linear;
  lg.gradient.stops = {{0.0f, Color::rgb(1, 0, 0), 1.0f, 0.5f, {}, 1.0f}, {1.0f, Color::rgb(0, 0, 1), 1.0f, 0.5f, {}, 1.0f}};
  // The two points are the ends of the gradient axis, in document units, matching x1 to x2 under
  // userSpaceOnUse.
  lg.geom = tindrel_color::GradientGeom{{0, 0}, {100, 0}, 1.0, std::nullopt};
  tindrel_color::GradientPaint rg;
  rg.gradient.kind = tindrel_color::GradientKind::Radial;
  rg.gradient.stops = {{0.0f, Color::rgb(1, 1, 0), 1.0f, 0.5f, {}, 1.0f}, {1.0f, Color::rgb(0, 0.5f, 0), 1.0f, 0.5f, {}, 1.0f}};
  // For the radial kind the first point is the centre and the distance to the second is the
  // radius: 95 - 70 = 25, the r of the SVG. The square's corners lie about 35 away, so they show
  // the last stop's colour.
  rg.geom = tindrel_color::GradientGeom{{70, 70}, {95, 70}, 1.0, std::nullopt};
  NodeRef g = group(10, {rect(11, 10, 50, 50, 90, solid(0, 0, 0)), rect(12, 30, 60, 70, 95, solid(0, 0, 0))});
  // The two black rectangles overlap from (30, 60) to (50, 90). Opacity applied to the group as a
  // whole keeps that overlap at 50% black; applied to each rectangle it would darken it to 75%.
  g.make_mut().opacity = 0.5f;
  NodeRef mult = rect(13, 60, 5, 95, 40, solid(0.2f, 0.9f, 0.9f));
  mult.make_mut().blend = BlendMode::Multiply;
  // A clip group: a circle clipping a rectangle.
  const PathData circle = tindrel_geom::path::ellipse_path({5, 5}, {45, 45});
  // The circle has an empty appearance and, in the SVG, stands only inside clipPath, so it shapes
  // the rectangle without being painted itself.
  NodeRef clip = group(20, {path_node(21, circle, Appearance{}), rect(22, 0, 20, 50, 50, solid(0.6f, 0.1f, 0.6f))});
  std::get<node::kind::Group>(clip.make_mut().kind).clip = true;
  // The gradient must come before the multiply rectangle, which needs it as the backdrop to blend
  // with.
  f.doc = doc_with({rect(2, 0, 0, 100, 45, lg), rect(3, 45, 45, 95, 95, rg), g, mult, clip});
  f.body = "<defs><linearGradient id='lg' gradientUnits='userSpaceOnUse' x1='0' y1='0' x2='100' y2='0'>"
           "<stop offset='0' stop-color='rgb(255,0,0)'/><stop offset='1' stop-color='rgb(0,0,255)'/></linearGradient>"
           "<radialGradient id='rg' gradientUnits='userSpaceOnUse' cx='70' cy='70' r='25' fx='70' fy='70'>"
           "<stop offset='0' stop-color='rgb(255,255,0)'/><stop offset='1' stop-color='rgb(0,128,0)'/></radialGradient>"
           "<clipPath id='c'><path d='" + svg_d(circle) + "'/></clipPath></defs>"
           "<rect x='0' y='0' width='100' height='45' fill='url(#lg)'/>"
           "<rect x='45' y='45' width='50' height='50' fill='url(#rg)'/>"
           "<g opacity='0.5'><rect x='10' y='50' width='40' height='40'/><rect x='30' y='60' width='40' height='35'/></g>"
           "<rect x='60' y='5' width='35' height='35' fill='rgb(51,230,230)' style='mix-blend-mode:multiply'/>"
           "<g clip-path='url(#c)'><rect x='0' y='20' width='50' height='30' fill='rgb(153,26,153)'/></g>";
  return f;
}

// The area (x0, y0) .. (x0 + 80, y0 + 60) at `scale`.
double compare(const Fixture& ours, const Fixture& theirs, double x0, double y0, double scale) {
  const auto im = area(ours.doc, x0, y0, x0 + 80, y0 + 60, scale, false);
  // The size is taken from the rendered image so that both pixel buffers match, and the viewBox is
  // the same 80 by 60 area. At scale 2.5 that is 200 by 150, the same 4:3 shape, so the SVG is
  // scaled evenly with no margins.
  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='" + n(im.width) + "' height='" + n(im.height) +
                          "' viewBox='" + n(x0) + " " + n(y0) + " 80 60'>" + theirs.body + "</svg>";
  return mean_diff(im.pixels, rsvg_pixels(svg, int(im.width), int(im.height)));
}

// Each fixture is compared with itself, at different offsets and scales, so edges fall on pixels
// in different ways. Both fill rules are run because each fills the star's centre differently.
TEST(Rsvg, FixturesMatchLibrsvg) {
  EXPECT_LT(compare(shapes(FillRule::EvenOdd), shapes(FillRule::EvenOdd), 10, 20, 2.5), 0.25);
  EXPECT_LT(compare(shapes(FillRule::NonZero), shapes(FillRule::NonZero), 15, 30, 4), 0.25);
  EXPECT_LT(compare(strokes(), strokes(), 5, 10, 3), 0.25);
  EXPECT_LT(compare(compositing(), compositing(), 15, 35, 3), 0.25);
}

// The counterpart of the match test: it shows that the mean difference rises above 3.0 for a real
// error, so the 0.25 limit is not met merely because the measure is blind to one.
TEST(Rsvg, WrongFillRuleOrTransformIsCaught) {
  // Only the star's centre differs between the two sides here.
  EXPECT_GT(compare(shapes(FillRule::EvenOdd), shapes(FillRule::NonZero), 10, 20, 2.5), 3.0);
  const auto ours = shapes(FillRule::EvenOdd);
  const auto im = area(ours.doc, 10, 20, 90, 80, 2.5, false);
  // The viewBox starts at x = 12 instead of 10, which moves the SVG content 2 units, or 5 pixels
  // at scale 2.5, to the left. Width and height are those of the 80 by 60 area at that scale.
  const std::string moved = "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='150' viewBox='12 20 80 60'>" +
                            ours.body + "</svg>";
  EXPECT_GT(mean_diff(im.pixels, rsvg_pixels(moved, 200, 150)), 3.0);
}

}  // namespace
