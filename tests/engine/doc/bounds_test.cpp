/*
 * Measures the boxes of small node trees and checks what an affine map does to strokes, gradients,
 * live corners, envelopes, repeats, masks and text. The helpers build a rectangle node, give it a
 * stroke, and compare a box within 1e-9. Nodes are changed in place, through make_mut() when held
 * by a NodeRef, and the results are read back from the kind variant and the appearance items.
 * Where doubles are compared with EXPECT_EQ, the result has to be exact, not just close.
 */
#include "engine/doc/bounds.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/geom/path.hpp"

using namespace tindrel_doc;
using namespace tindrel_doc::node;
namespace gp = tindrel_geom::path;

namespace {

NodeRef rect(std::uint64_t id, double x0, double y0, double x1, double y1, Appearance a = {}) {
  return NodeRef::make(Node::path_with_appearance(id, gp::rect_path({x0, y0}, {x1, y1}), std::move(a)));
}

Appearance stroked(double w, LineJoin join) {
  Appearance a;
  StrokeLayer s = appearance::new_stroke_layer(tindrel_color::SolidPaint{}, w);
  s.join = join;
  a.items.push_back(s);
  return a;
}

// ASSERT_TRUE leaves this helper but not the calling test, so a missing box is recorded as a
// failure without being dereferenced, and the test goes on.
void expect_rect(const std::optional<Rect>& r, double x0, double y0, double x1, double y1) {
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->x0, x0, 1e-9);
  EXPECT_NEAR(r->y0, y0, 1e-9);
  EXPECT_NEAR(r->x1, x1, 1e-9);
  EXPECT_NEAR(r->y1, y1, 1e-9);
}

}  // namespace

// Half the stroke lies outside the outline: width 4 adds 2 on each side, so 0..10 becomes -2..12.
TEST(NodeBounds, PaintedBoundsOfAStrokedPath) {
  expect_rect(rect(1, 0, 0, 10, 10, stroked(4, LineJoin::Round))->visual_bounds(), -2, -2, 12, 12);
  // A miter join is measured exactly: right-angle tips reach 2 * sqrt(2) along the diagonals.
  expect_rect(rect(1, 0, 0, 10, 10, stroked(4, LineJoin::Miter))->visual_bounds(), -2, -2, 12, 12);
  // A stroke layer that is switched off adds nothing, though its width is still 4, and the box
  // falls back to the outline.
  Appearance hidden = stroked(4, LineJoin::Round);
  std::get<StrokeLayer>(hidden.items[0]).visible = false;
  expect_rect(rect(1, 0, 0, 10, 10, hidden)->visual_bounds(), 0, 0, 10, 10);
  Appearance none = stroked(4, LineJoin::Round);
  // This layer stays visible but has no paint, which must count the same as hidden.
  std::get<StrokeLayer>(none.items[0]).paint = tindrel_color::NoPaint{};
  expect_rect(rect(1, 0, 0, 10, 10, none)->visual_bounds(), 0, 0, 10, 10);
}

TEST(NodeBounds, LayersClipsAndShapers) {
  NodeRef hidden = rect(2, 100, 100, 110, 110);
  hidden.make_mut().visible = false;
  Node layer = Node::layer(1, "L", LayerColor::preset(0));
  std::get<kind::Layer>(layer.kind).children = {hidden, rect(3, 0, 0, 10, 10)};
  expect_rect(layer.geometric_bounds(), 0, 0, 10, 10);
  // A hidden child is treated differently by the two boxes: the geometric one skips it and stays
  // at 0..10, the visual one still includes it and reaches 110.
  expect_rect(layer.visual_bounds(), 0, 0, 110, 110);

  // In a clipping group the first child alone sets both boxes, even when it is hidden. The larger
  // second child, -50..50, does not widen them.
  Node clip = Node::group(4, {hidden, rect(5, -50, -50, 50, 50)});
  std::get<kind::Group>(clip.kind).clip = true;
  expect_rect(clip.geometric_bounds(), 100, 100, 110, 110);
  expect_rect(clip.visual_bounds(), 100, 100, 110, 110);

  Node shaped = Node::group(6, {rect(7, -50, -50, 50, 50), rect(8, 0, 0, 1, 1)});
  {
    // The edit object lives just inside these braces, so it is destroyed before the bounds are
    // read.
    ExtrasEdit e(shaped);
    e->shaper = Box<ShaperSpec>(ShaperSpec{});
  }
  expect_rect(shaped.geometric_bounds(), 0, 0, 1, 1);
  expect_rect(shaped.visual_bounds(), 0, 0, 1, 1);
  // With two children the large first one did not widen the box beyond 0..1. Once it is the sole
  // child left, there is no box at all, rather than -50..50.
  std::get<kind::Group>(shaped.kind).children.pop_back();
  EXPECT_FALSE(shaped.geometric_bounds());
  EXPECT_FALSE(shaped.visual_bounds());

  expect_rect(Node::make(9, kind::Symbol{}).geometric_bounds(), -10, -10, 10, 10);
}

// A move has scale 1, so the width stays 2 even with scale_strokes on. A gradient that has just an
// angle is laid over the node's box and moves along with it, so no fixed geometry may be stored.
TEST(NodeTransform, TranslationKeepsStrokesAndGradientsAngleOnly) {
  Appearance a = stroked(2, LineJoin::Round);
  tindrel_color::GradientPaint g;
  g.angle = 0;
  a.items.push_back(appearance::new_fill_layer(g));
  NodeRef n = rect(1, 0, 0, 10, 10, a);
  TransformOptions o;
  o.scale_strokes = true;
  n.make_mut().transform(Affine::translate(5, 5), o);
  EXPECT_EQ(n->bbox_angle, 0.0);
  EXPECT_EQ(std::get<StrokeLayer>(n->appearance->items[0]).width, 2.0);
  EXPECT_FALSE(std::get<tindrel_color::GradientPaint>(std::get<FillLayer>(n->appearance->items[1]).paint).geom);
  expect_rect(n->geometric_bounds(), 5, 5, 15, 15);
}

TEST(NodeTransform, RotationFixesGradientFirst) {
  Appearance a;
  tindrel_color::GradientPaint g;
  a.items.push_back(appearance::new_fill_layer(g));
  NodeRef n = rect(1, 0, 0, 10, 10, a);
  // This matrix sends (x, y) to (-y, x). The gradient line has to be taken from the box before the
  // turn: laid over the turned box, -10..0 by 0..10, at angle 0 it would run from (-10, 5) to (0,
  // 5) and no longer follow the art.
  n.make_mut().transform(Affine{0, 1, -1, 0, 0, 0}, {});
  const auto& geom = std::get<tindrel_color::GradientPaint>(std::get<FillLayer>(n->appearance->items[0]).paint).geom;
  ASSERT_TRUE(geom);
  // Laid over (0, 0)-(10, 10) at angle 0 from (0, 5) to (10, 5), then rotated by 90 degrees.
  EXPECT_NEAR(geom->start.x, -5, 1e-9);
  EXPECT_NEAR(geom->start.y, 0, 1e-9);
  EXPECT_NEAR(geom->end.x, -5, 1e-9);
  EXPECT_NEAR(geom->end.y, 10, 1e-9);
}

TEST(NodeTransform, ScaleStrokesDashesAndKeepCorners) {
  Appearance a = stroked(2, LineJoin::Round);
  std::get<StrokeLayer>(a.items[0]).dash = Dash{{3, 1}, 0.5, false};
  kind::Path p;
  shape::Rectangle r;
  r.w = 10;
  r.h = 10;
  r.radii = {1, 1, 1, 1};
  // The rectangle is held twice, as a live shape and as path data made from it, and both must
  // describe the same outline. The checks below read the live width and the node's box, so a
  // transform that updated one alone would show.
  p.live = Box<LiveShape>(LiveShape{r});
  p.data = LiveShape{r}.to_path_data();
  Node n = Node::make(1, std::move(p));
  n.appearance = tl::Arc<Appearance>::make(a);
  TransformOptions o;
  o.scale_strokes = true;
  // Keeping corners holds the radii at 1 while the sides grow from 10 to 20; the stroke, its
  // dashes and their offset still double.
  o.keep_corners = true;
  int effects_scaled = 0;
  // The counter rises just for a factor of exactly 2, so a call with another factor would leave it
  // at 0 and fail the check below.
  o.effect_scaler = [&](Effect&, double k) { effects_scaled += k == 2.0; };
  n.appearance.make_mut().effects.push_back(Effect{"blur", tl::json::Value::object(), true});
  n.transform(Affine::scale(2, 2), o);
  const auto& s = std::get<StrokeLayer>(n.appearance->items[0]);
  EXPECT_EQ(s.width, 4.0);
  EXPECT_EQ(s.dash->pattern, (std::vector<double>{6, 2}));
  EXPECT_EQ(s.dash->offset, 1.0);
  EXPECT_EQ(effects_scaled, 1);
  const auto& live = std::get<shape::Rectangle>((*std::get<kind::Path>(n.kind).live)->v);
  EXPECT_EQ(live.w, 20.0);
  EXPECT_EQ(live.radii, (std::array<double, 4>{1, 1, 1, 1}));
  expect_rect(n.geometric_bounds(), 0, 0, 20, 20);
}

TEST(NodeTransform, EnvelopeMirrorRepeatAndMasks) {
  kind::Envelope env;
  env.children = {rect(2, 0, 0, 10, 10)};
  Node e = Node::make(1, std::move(env));
  e.transform(Affine::translate(5, 5), {});
  const auto& ek = std::get<kind::Envelope>(e.kind);
  // The move goes into the children, whose box becomes 5..15, and the frame still reads as
  // identity afterwards.
  EXPECT_EQ(*ek.frame, Affine::identity());
  expect_rect(ek.children[0]->geometric_bounds(), 5, 5, 15, 15);

  kind::Repeat rep;
  rep.repeat = repeat_kind::Mirror{0.0, {0, 0}};
  Node rn = Node::make(3, std::move(rep));
  rn.transform(Affine{0, 1, -1, 0, 0, 0}, {});
  EXPECT_NEAR(std::get<repeat_kind::Mirror>(std::get<kind::Repeat>(rn.kind).repeat).angle, 90.0, 1e-9);

  // The masked node moves by 10 in both rounds; its mask art follows when linked and otherwise
  // stays at 0..1.
  for (bool linked : {false, true}) {
    OpacityMask m;
    m.art = rect(5, 0, 0, 1, 1);
    m.linked = linked;
    Node masked = Node::with_mask(*rect(4, 0, 0, 1, 1), Box<OpacityMask>(m));
    masked.transform(Affine::translate(10, 0), {});
    expect_rect(masked.geometric_bounds(), 10, 0, 11, 1);
    expect_rect((*masked.extras)->mask.value()->art->geometric_bounds(), linked ? 10 : 0, 0, linked ? 11 : 1, 1);
  }
}

TEST(NodeTransform, KeepTextStrokesDividesByTheAreaScale) {
  // 49 * (1 / 49) is not 1 in doubles: the width, dashes and offset are divided, not multiplied.
  CharStyle style = CharStyle::default_style();
  style.stroke_width = 49;
  style.stroke_dash = Dash{{49, 98}, 49, false};
  Node t = Node::make(1, kind::Type{Box<TextObject>(text::new_point_text(0, 0, "a", style))});
  TransformOptions o;
  // The area scale of this map is 49, so width 49 becomes 1, dashes {49, 98} become {1, 2} and the
  // offset becomes 1.
  o.keep_text_strokes = true;
  t.transform(Affine::scale(49, 49), o);
  const CharStyle& got = std::get<kind::Type>(t.kind).text->runs[0].style;
  EXPECT_EQ(got.stroke_width, 1.0);
  EXPECT_EQ(got.stroke_dash->pattern, (std::vector<double>{1, 2}));
  EXPECT_EQ(got.stroke_dash->offset, 1.0);
}

TEST(NodeTransform, MirrorRepeatAngleInDegrees) {
  // Degrees to radians times pi / 180, back times 180 / pi: exact where the rounded constants give it.
  struct Row {
    double angle;
    Affine t;
    double want;
  };
  // A quarter turn takes the axis from 0 to 90. Flipping x turns the direction (cos 30, sin 30)
  // into (-cos 30, sin 30), which lies at 150 degrees.
  const Row rows[] = {
      {0, Affine{0, 1, -1, 0, 0, 0}, 90},
      {30, Affine::scale(-1, 1), 150},
  };
  for (const Row& r : rows) {
    kind::Repeat rep;
    rep.repeat = repeat_kind::Mirror{r.angle, {0, 0}};
    Node n = Node::make(1, std::move(rep));
    n.transform(r.t, {});
    EXPECT_EQ(std::get<repeat_kind::Mirror>(std::get<kind::Repeat>(n.kind).repeat).angle, r.want) << r.angle;
  }
}

TEST(NodeTransform, EnvelopeMeshHandleEntriesTurnWithTheGrid) {
  // Handle entries kept beside the points (not one per point) turn with the linear part too.
  envelope_kind::Mesh mesh;
  mesh.rows = 1;
  mesh.cols = 1;
  // One row and one column make a grid of four corners, listed row by row, so points[1] is (10,
  // 0).
  for (Point p : {Point{0, 0}, Point{10, 0}, Point{0, 10}, Point{10, 10}}) mesh.points.push_back(MeshPoint{p, {}, {}, 1.0f});
  mesh.handle_count = 1;
  mesh.handles = {{Point{1, 0}, Point{0, 2}, Point{-3, 0}, Point{0, -4}}};
  kind::Envelope env;
  *env.deformation = mesh;
  Node e = Node::make(1, std::move(env));
  e.transform(Affine{0, 1, -1, 0, 5, 5}, {});
  const auto& got = std::get<envelope_kind::Mesh>(*std::get<kind::Envelope>(e.kind).deformation);
  // Positions take the whole map: (10, 0) turns to (0, 10) and then shifts by (5, 5). Handles are
  // offsets and must not take the shift: (0, 2) becomes (-2, 0), not (3, 5).
  EXPECT_EQ(got.points[1].pos, (Point{5, 15}));
  ASSERT_EQ(got.handles.size(), 1u);
  EXPECT_EQ(got.handles[0], (std::array<Point, 4>{Point{0, 1}, Point{-2, 0}, Point{0, -3}, Point{4, 0}}));
}
