// One small document per node kind and paint feature, drawn by the engine and by pdftoppm from its
// export at the same size: what prints is what the screen shows.
#include <gtest/gtest.h>

#include <functional>

#include "engine/brush/brush.hpp"
#include "engine/doc/bounds.hpp"
#include "export_checks.hpp"

namespace {

using namespace export_checks;
using tindrel_color::Color;
using tindrel_doc::Appearance;
using tindrel_doc::NodeRef;
using tindrel_geom::Affine;
using tindrel_pdf::exporting::export_document;
namespace nk = tindrel_doc::node::kind;
namespace gp = tindrel_geom::path;

// Channels run from 0 to 1, so solid(0, 0.7f, 0) is a medium green. The result is already a Paint,
// which lets rows pass it straight to filled, stroked or text.
tindrel_color::Paint solid(float r, float g, float b) { return tindrel_color::SolidPaint{Color::rgb(r, g, b), {}, 1.0f}; }
// Fills the slot a helper doesn't use: the stroke in filled, the fill in stroked.
const tindrel_color::Paint kNone = tindrel_color::NoPaint{};

// The fill has to stay the first item of the appearance: the fill_opacity_blend row reads items[0]
// of this result as a FillLayer, and std::get throws on any other alternative.
Appearance filled(tindrel_color::Paint p) { return tindrel_doc::appearance::fill_and_stroke(std::move(p), kNone, 0); }
// With no fill paint the inside of the shape stays open, so a row shows the stroke alone.
Appearance stroked(tindrel_color::Paint p, double width) { return tindrel_doc::appearance::fill_and_stroke(kNone, std::move(p), width); }
// Builds the plain stroke first, then lets edit change that one layer in place before the look is
// returned and shared. The layer pointer is dereferenced directly, so fill_and_stroke must have
// made a stroke layer, and edit must hold a callable.
Appearance stroked(tindrel_color::Paint p, double width, const std::function<void(tindrel_doc::StrokeLayer&)>& edit) {
  auto look = stroked(std::move(p), width);
  edit(*tindrel_doc::appearance::last_stroke(look));
  return look;
}

// 60 by 50, from (20, 15) to (80, 65) on the 120 by 80 page. Rows that shift a second one by (20,
// 10) get (40, 25) to (100, 75): still on the page, overlapping the first and also reaching past
// it.
Node square(std::uint64_t id, Appearance look) { return Node::path_with_appearance(id, gp::rect_path({20, 15}, {80, 65}), std::move(look)); }
// Runs at half the page height with 20 free at either end, room for round caps and arrowheads to
// show whole.
Node line(std::uint64_t id, Appearance look) { return Node::path_with_appearance(id, gp::line_path({20, 40}, {100, 40}), std::move(look)); }

// Uses three ids: id, id + 1 and id + 2. Callers leave the next two free, which is why
// clip_compound pairs compound 2 with square 5. Under the even-odd rule the inner rectangle, (35,
// 30) to (65, 50), is a hole in the outer one.
Node compound(std::uint64_t id, Appearance own, Appearance first_child) {
  Node c = Node::make(id, nk::CompoundPath{tindrel_doc::node::FillRule::EvenOdd,
                                           {NodeRef::make(Node::path_with_appearance(id + 1, gp::rect_path({20, 15}, {80, 65}), first_child)),
                                            NodeRef::make(Node::path_with_appearance(id + 2, gp::rect_path({35, 30}, {65, 50}), {}))}});
  // Set after the node is made, so the compound's own look is independent of the one given to its
  // first member.
  c.appearance = tl::Arc<Appearance>::make(std::move(own));
  return c;
}

// Takes the node by value and returns it edited, so that a row can adjust a node inside a single
// expression and nest such edits. The callable must not be empty, as it is called without a check.
Node with(Node n, const std::function<void(Node&)>& edit) {
  edit(n);
  return n;
}

// Setup runs before any node is added, so the images, patterns and symbols that nodes refer to by
// name are already in the document. Nodes are added in list order, and rows rely on that to place
// one shape over another.
Document page(std::vector<Node> nodes, const std::function<void(Document&)>& setup = {}) {
  Document doc = Document::make(120, 80);
  // Rows without resources pass no setup, and calling an empty std::function throws.
  if (setup) setup(doc);
  for (auto& n : nodes) add(doc, std::move(n));
  return doc;
}

// The paint goes into the character style, not the node's appearance. Rows that vary the lettering
// therefore edit the style of a run, as text_stroked does.
Node text(std::uint64_t id, const std::string& s, tindrel_color::Paint fill) {
  tindrel_doc::CharStyle cs;
  cs.font_family = "DejaVu Sans";
  cs.font_style = "Bold";
  cs.size = 36;
  cs.fill = std::move(fill);
  return Node::make(id, nk::Type{tindrel_doc::text::new_point_text(10, 55, s, cs)});
}

// Sets only the kind and the stops; rows that need explicit geometry or an angle add it to the
// returned value. The order of stops matters to callers: gradient_faded changes stops[1], the blue
// end.
tindrel_color::GradientPaint red_to_blue(tindrel_color::GradientKind kind) {
  tindrel_color::GradientPaint g;
  g.gradient.kind = kind;
  g.gradient.stops = {{.offset = 0.0f, .color = Color::rgb(1, 0, 0), .swatch = {}},
                      {.offset = 1.0f, .color = Color::rgb(0, 0, 1), .swatch = {}}};
  return g;
}

// Red grows by 16 per column and green by 32 per row, so a flipped or transposed picture has
// visibly different colours. Pixel 37 is column 5, row 2, giving red 80 and green 64. The largest
// values are 240 and 224, so the casts to a byte don't wrap.
void picture(Document& doc) {
  std::vector<std::uint8_t> rgba(16 * 8 * 4);
  for (std::size_t i = 0; i < 16 * 8; ++i)
    rgba[i * 4] = std::uint8_t(i % 16 * 16), rgba[i * 4 + 1] = std::uint8_t(i / 16 * 32), rgba[i * 4 + 2] = 200, rgba[i * 4 + 3] = 255;
  // The key is the one image() puts in its record; the two have to change together.
  doc.images.insert_or_assign(
      "pic", tindrel_doc::EmbeddedImage::png(*tl::image::encode_png({16, 8, tl::image::Layout::Rgba8, rgba})));
}

// Width and height repeat the 16 by 8 pixels that picture() encodes. At 5 units a pixel the image
// covers (20, 20) to (100, 60). Rows using it pass picture as the setup, or call for the same key
// some other way.
Node image(std::uint64_t id) {
  tindrel_doc::node::ImageRecord rec;
  rec.key = "pic";
  rec.width = 16;
  rec.height = 8;
  rec.xf = Affine{5, 0, 0, 5, 20, 20};
  return Node::make(id, nk::Image{rec});
}

// The dot is 10 across in a 20 by 20 tile and sits off centre, so a shifted or mirrored tile gives
// a different picture. Id 100 keeps the art clear of the small ids the rows use.
void dots(Document& doc) {
  tindrel_doc::PatternDef def;
  def.name = "Dots";
  def.tile_min = {0, 0};
  def.tile_max = {20, 20};
  def.art.push_back(NodeRef::make(Node::path_with_appearance(100, gp::ellipse_path({2, 2}, {12, 12}), filled(solid(0.8f, 0, 0.3f)))));
  doc.patterns.push_back(def);
}

// Holds just the name, which must equal the one dots() registers; rows that paint with it pass
// dots as the page setup.
tindrel_color::Paint dots_paint() {
  tindrel_color::PatternPaint p;
  p.name = "Dots";
  return p;
}

// A two-colour symbol: a green square with a black border.
void symbol(Document& doc) {
  Node art = Node::path_with_appearance(90, gp::rect_path({0, 0}, {20, 20}), tindrel_doc::appearance::fill_and_stroke(solid(0, 0.6f, 0), solid(0, 0, 0), 2));
  doc.symbols.push_back({"sq", NodeRef::make(std::move(art))});
}

// "sq" must match the name symbol() registers. An empty look leaves the art its own colours.
Node instance(std::uint64_t id, Affine xf, Appearance look = {}) {
  Node n = Node::make(id, nk::Symbol{xf, "sq"});
  n.appearance = tl::Arc<Appearance>::make(std::move(look));
  return n;
}

// The appearance is held through a shared pointer, so it is copied, extended and put back in a new
// one instead of being changed in place. The node must already have an appearance, and params must
// be valid JSON, because both are dereferenced without a check.
Node effect(Node n, const std::string& id, const std::string& params) {
  Appearance look = *n.appearance;
  look.effects.push_back({id, *tl::json::parse(params), true});
  n.appearance = tl::Arc<Appearance>::make(std::move(look));
  return n;
}

// Children keep the order given; the rows list the clipping shape first and the content after it.
// The flag is set through std::get, which throws if the node's kind is not a Group.
Node clip_group(std::uint64_t id, std::vector<Node> kids) {
  tindrel_doc::Children c;
  for (auto& k : kids) c.push_back(NodeRef::make(std::move(k)));
  Node g = Node::group(id, std::move(c));
  std::get<nk::Group>(g.kind).clip = true;
  return g;
}

Node group(std::uint64_t id, std::vector<Node> kids) {
  tindrel_doc::Children c;
  for (auto& k : kids) c.push_back(NodeRef::make(std::move(k)));
  return Node::group(id, std::move(c));
}

// The name labels failures and becomes part of temporary file names and of a quoted shell command,
// so it should be unique and free of quotes and slashes.
struct Row {
  const char* name;
  Document doc;
  // An exclusive upper limit. Being a mean over the page, it dilutes small faults: a 10 by 10
  // patch is 100 of 9600 square units, so it adds only about 1% of its own difference. Keep a
  // row's shapes large, or lower its limit, when a small detail is what it checks.
  double max_difference = 2.0;  // mean per channel over the page
};

// Builds every document up front and renders nothing. Each row is judged by whether two drawings
// of its document agree, not against a stored picture. Lambdas here may capture the local colours
// by reference because page and with call them before they return. To add a case, push one more
// row with an unused name.
std::vector<Row> rows() {
  const auto red = solid(1, 0, 0), blue = solid(0, 0, 1), green = solid(0, 0.7f, 0);
  std::vector<Row> r;
  r.push_back({"path_fill", page({square(1, filled(red))})});
  r.push_back({"path_stroke", page({square(1, stroked(blue, 6))})});
  // The compound path's own appearance paints it, even when it is empty and a member has one.
  r.push_back({"compound_own_empty", page({compound(1, {}, filled(red))})});
  // The two looks differ in colour, so painting with the member's red in place of the compound's
  // blue shows up.
  r.push_back({"compound_own_look", page({compound(1, filled(blue), filled(red))})});
  r.push_back({"text", page({text(1, "Hg", red)})});
  r.push_back({"group", page({group(1, {square(2, filled(red)), line(3, stroked(blue, 4))})})});
  r.push_back({"clip_group", page({clip_group(1, {Node::path_with_appearance(2, gp::ellipse_path({10, 10}, {90, 70}), {}),
                                                   square(3, filled(red))})})});
  r.push_back({"symbol", page({instance(1, Affine::translate(30, 20))}, symbol)});
  // Placed by moving a copy: the border keeps its width.
  r.push_back({"symbol_scaled", page({instance(1, Affine{3, 0, 0, 2, 20, 10})}, symbol)});
  // The instance's fill tints the copy.
  r.push_back({"symbol_tinted", page({instance(1, Affine::translate(30, 20), filled(red))}, symbol)});
  r.push_back({"picture", page({image(1)}, picture), 6.0});
  r.push_back({"linear_gradient", page({square(1, filled(red_to_blue(tindrel_color::GradientKind::Linear)))})});
  r.push_back({"radial_gradient", page({square(1, filled(red_to_blue(tindrel_color::GradientKind::Radial)))})});
  r.push_back({"pattern", page({square(1, filled(dots_paint()))}, dots), 4.0});
  // Dash and gap repeat every 12 units. The line is 80 long, which is six repeats and a last full
  // dash of 8, so it ends inked.
  r.push_back({"dashed", page({line(1, stroked(blue, 4, [](auto& s) { s.dash = tindrel_doc::Dash{{8, 4}, 0, false}; }))})});
  r.push_back({"arrowheads", page({line(1, stroked(blue, 3, [](auto& s) { s.start_arrow = 1, s.end_arrow = 2; }))})});
  // Width factors at the start, middle and end of the line: a stroke of 8 begins at 1.6, swells to
  // 8 halfway and narrows to 1.6 again.
  r.push_back({"variable_width", page({line(1, stroked(blue, 8, [](auto& s) {
                 s.profile = tindrel_doc::WidthProfile{{{0, 0.2, 0.2}, {0.5, 1, 1}, {1, 0.2, 0.2}}};
               }))})});
  r.push_back({"opacity", page({square(1, filled(red)), with(square(2, filled(blue)), [](Node& n) {
                                  n.opacity = 0.5f;
                                  n.transform(Affine::translate(20, 10), {});
                                })})});
  // Cyan multiplied with red gives black where the squares overlap, while over the white page it
  // stays cyan. Without the blend mode the overlap would be cyan too.
  r.push_back({"multiply", page({square(1, filled(red)), with(square(2, filled(solid(0, 1, 1))), [](Node& n) {
                                   n.blend = tindrel_doc::BlendMode::Multiply;
                                   n.transform(Affine::translate(20, 10), {});
                                 })})});
  r.push_back({"mask", page({with(square(1, filled(red)), [&](Node& n) {
                 tindrel_doc::node::OpacityMask m;
                 m.art = NodeRef::make(Node::path_with_appearance(5, gp::ellipse_path({30, 20}, {70, 60}), filled(solid(1, 1, 1))));
                 // with_mask hands back the masked node, so its result is assigned to the node
                 // being edited.
                 n = Node::with_mask(n, tindrel_doc::Box<tindrel_doc::node::OpacityMask>(std::move(m)));
               })})});
  r.push_back({"offset_effect", page({effect(square(1, filled(green)), "path.offsetPath", R"({"offset": 5})")})});
  // The hidden blue square lies exactly over the red one, so if either side drew it the colour of
  // the whole shape would change.
  r.push_back({"hidden", page({square(1, filled(red)), with(square(2, filled(blue)), [](Node& n) { n.visible = false; })})});
  r.push_back({"locked", page({with(square(1, filled(red)), [](Node& n) { n.locked = true; })})});
  r.push_back({"guide", page({with(square(1, stroked(blue, 2)), [](Node& n) { std::get<nk::Path>(n.kind).guide = true; })})});
  r.push_back({"empty_appearance", page({square(1, {})})});
  // The thinnest line on both sides; pdftoppm draws it without smoothing.
  r.push_back({"zero_width_stroke", page({square(1, tindrel_doc::appearance::fill_and_stroke(red, blue, 0))}), 5.0});
  {
    // Brush names are read from a document, so the page is made empty first and the line that uses
    // a brush is added afterwards. The at(5) lookup is checked, so a shorter list throws rather
    // than reading past its end.
    Document doc = page({});
    const auto brushes = tindrel_brush::document_brushes(doc);
    add(doc, line(1, stroked(blue, 4, [&](auto& s) { s.brush = brushes.at(5).name; })));
    r.push_back({"brush", std::move(doc), 4.0});
  }
  {
    // The stroke's opacity and blend mode over the brush art as one group.
    Document doc = page({square(2, filled(red))});
    const auto brushes = tindrel_brush::document_brushes(doc);
    // Added after the red square so that the stroke has something to multiply with. The line runs
    // on from x = 80 to 100 over bare page, which covers both backdrops in one row.
    add(doc, line(1, stroked(blue, 8, [&](auto& s) {
          s.brush = brushes.at(5).name;
          s.opacity = 0.5f;
          s.blend = tindrel_doc::BlendMode::Multiply;
        })));
    r.push_back({"brush_faded_multiply", std::move(doc), 4.0});
  }
  r.push_back({"stroke_gradient", page({square(1, stroked(red_to_blue(tindrel_color::GradientKind::Linear), 8))})});
  // Inside alignment keeps all 8 units within the square's edges. The outside row that follows
  // reaches from (12, 7) to (88, 73), still on the page.
  r.push_back({"stroke_inside", page({square(1, stroked(blue, 8, [](auto& s) { s.align = tindrel_doc::StrokeAlign::Inside; }))})});
  // Clipped to all but the path: the clip's rectangle in numbers a content stream can hold.
  r.push_back({"stroke_outside", page({square(1, stroked(blue, 8, [](auto& s) { s.align = tindrel_doc::StrokeAlign::Outside; }))})});
  // Each cap adds half the width, 5, so ink runs from x = 15 to 105.
  r.push_back({"round_caps", page({line(1, stroked(blue, 10, [](auto& s) { s.cap = tindrel_doc::LineCap::Round; }))})});
  r.push_back({"stroke_opacity", page({square(1, stroked(blue, 8, [](auto& s) { s.opacity = 0.4f; }))})});
  // Blend mode and opacity sit on the fill layer here, not on the node as in the opacity and
  // multiply rows. Over red, cyan multiplies to black, and at 0.7 that leaves 0.3 of the red.
  r.push_back({"fill_opacity_blend", page({square(1, filled(red)), with(square(2, filled(solid(0, 1, 1))), [](Node& n) {
                 auto look = *n.appearance;
                 std::get<tindrel_doc::FillLayer>(look.items[0]).blend = tindrel_doc::BlendMode::Multiply;
                 std::get<tindrel_doc::FillLayer>(look.items[0]).opacity = 0.7f;
                 n.appearance = tl::Arc<Appearance>::make(look);
                 n.transform(Affine::translate(20, 10), {});
               })})});
  // The children are painted together first and then faded once, so green hides blue fully where
  // they overlap. Fading each child separately would let the blue show through.
  r.push_back({"group_opacity", page({square(1, filled(red)), with(group(2, {square(3, filled(blue)), with(square(4, filled(green)), [](Node& n) { n.transform(Affine::translate(15, 10), {}); })}), [](Node& n) {
                 n.opacity = 0.5f;
                 n.transform(Affine::translate(20, 5), {});
               })})});
  // In the overlap the red replaces the blue instead of blending with it. On white that gives (1,
  // 0.5, 0.5); without the knockout it would be (0.75, 0.25, 0.5).
  r.push_back({"knockout", page({with(group(2, {with(square(3, filled(blue)), [](Node& n) { n.opacity = 0.5f; }),
                                                with(square(4, filled(red)), [](Node& n) { n.opacity = 0.5f; n.transform(Affine::translate(20, 10), {}); })}),
                                      [](Node& n) { n.knockout = tindrel_doc::node::KnockoutMode::on; })})});
  // A faded group left neutral inside a knockout group is itself a knockout group.
  r.push_back({"knockout_nested_faded", page({with(group(2, {with(group(5, {with(square(3, filled(blue)), [](Node& n) { n.opacity = 0.5f; }),
                                                                        with(square(4, filled(red)), [](Node& n) { n.opacity = 0.5f; n.transform(Affine::translate(20, 10), {}); })}),
                                                             [](Node& n) { n.opacity = 0.99f; })}),
                                                 [](Node& n) { n.knockout = tindrel_doc::node::KnockoutMode::on; })})});
  // Dark grey art of 0.2 becomes 0.8 once inverted, so a mask whose inversion was dropped would
  // leave the square far fainter under the ellipse.
  r.push_back({"mask_inverted", page({with(square(1, filled(red)), [&](Node& n) {
                 tindrel_doc::node::OpacityMask m;
                 m.art = NodeRef::make(Node::path_with_appearance(5, gp::ellipse_path({30, 20}, {70, 60}), filled(solid(0.2f, 0.2f, 0.2f))));
                 m.invert = true;
                 n = Node::with_mask(n, tindrel_doc::Box<tindrel_doc::node::OpacityMask>(std::move(m)));
               })})});
  // Mid grey art lets the square through at part strength, and clip hides it where there is no
  // art. The ellipse runs on to x = 100, past the square's edge at 80.
  r.push_back({"mask_clip", page({with(square(1, filled(red)), [&](Node& n) {
                 tindrel_doc::node::OpacityMask m;
                 m.art = NodeRef::make(Node::path_with_appearance(5, gp::ellipse_path({30, 20}, {100, 60}), filled(solid(0.5f, 0.5f, 0.5f))));
                 m.clip = true;
                 n = Node::with_mask(n, tindrel_doc::Box<tindrel_doc::node::OpacityMask>(std::move(m)));
               })})});
  r.push_back({"picture_opacity", page({square(2, filled(red)), with(image(1), [](Node& n) { n.opacity = 0.5f; })}, picture), 6.0});
  // The circle is centred on the square with a radius of 30. Its focal point is about 11 from the
  // centre, well within the circle, so the rings are lopsided. The lambda is called on the spot,
  // since a paint has to be built in steps but passed as one value.
  r.push_back({"radial_focal", page({square(1, filled([&] {
                 auto g = red_to_blue(tindrel_color::GradientKind::Radial);
                 g.geom = tindrel_color::GradientGeom{.start = {50, 40}, .end = {80, 40}, .focal = tindrel_geom::Point{60, 35}};
                 return g;
               }()))})});
  r.push_back({"gradient_angle", page({square(1, filled([&] {
                 auto g = red_to_blue(tindrel_color::GradientKind::Linear);
                 g.angle = 90;
                 return g;
               }()))})});
  // The green square has the same box and lies beneath, so it shows through more and more towards
  // the stop whose opacity is 0.
  r.push_back({"gradient_faded", page({square(2, filled(green)), square(1, filled([&] {
                 auto g = red_to_blue(tindrel_color::GradientKind::Linear);
                 g.gradient.stops[1].opacity = 0;
                 return g;
               }()))})});
  r.push_back({"pattern_stroke", page({square(1, stroked(dots_paint(), 10))}, dots), 4.0});
  // The matrix scales the tile to 30 by 30 and moves it by (5, 3), so the dot at (2, 2) to (12,
  // 12) lands at (8, 6) to (23, 21).
  r.push_back({"pattern_moved", page({square(1, filled([] {
                 tindrel_color::PatternPaint p;
                 p.name = "Dots";
                 p.matrix = Affine{1.5, 0, 0, 1.5, 5, 3};
                 return tindrel_color::Paint(p);
               }()))}, dots), 4.0});
  r.push_back({"text_stroked", page({with(text(1, "Hg", red), [](Node& n) {
                 auto& run = std::get<nk::Type>(n.kind).text->runs.front();
                 run.style.stroke = solid(0, 0, 1);
                 run.style.stroke_width = 2;
               })})});
  r.push_back({"text_gradient", page({text(1, "Hg", red_to_blue(tindrel_color::GradientKind::Linear))})});
  r.push_back({"text_opacity", page({square(2, filled(green)), with(text(1, "Hg", red), [](Node& n) { n.opacity = 0.5f; })})});
  r.push_back({"compound_stroke", page({compound(1, tindrel_doc::appearance::fill_and_stroke(blue, red, 4), {})})});
  // The clip has a hole, so the red shows as a frame. The square's id is 5 because the compound
  // takes 2, 3 and 4.
  r.push_back({"clip_compound", page({clip_group(1, {compound(2, {}, {}), square(5, filled(red))})})});
  r.push_back({"hidden_layer_child_group", page({group(1, {with(group(2, {square(3, filled(red))}), [](Node& n) { n.visible = false; })})})});
  // The path is left open, but filling joins its last point (50, 70) to its first (20, 20), so a
  // whole triangle is painted.
  r.push_back({"open_path_fill", page({Node::path_with_appearance(1, gp::path_data_from_sub_path(gp::sub_path_from_points({{20, 20}, {90, 20}, {50, 70}}, false)), filled(red))})});
  r.push_back({"symbol_with_effect", page({effect(instance(1, Affine::translate(30, 20)), "path.offsetPath", R"({"offset": 4})")}, symbol)});
  // A 15 by 15 square at height 20, returned as a NodeRef because Repeat and Blend take their
  // children that way.
  auto small = [&](std::uint64_t id, double x, tindrel_color::Paint p) {
    return NodeRef::make(Node::path_with_appearance(id, gp::rect_path({x, 20}, {x + 15, 35}), filled(std::move(p))));
  };
  {
    tindrel_doc::node::repeat_kind::Grid g;
    // With gaps of 5 the 15 wide square repeats every 20: columns at x = 10, 30 and 50, rows at y
    // = 20 and 40.
    g.rows = 2, g.cols = 3, g.hSpacing = g.vSpacing = 5;
    r.push_back({"repeat", page({Node::make(1, nk::Repeat{{small(2, 10, red)}, g})})});
  }
  {
    tindrel_doc::node::BlendSpec spec;
    // Three steps between x = 10 and x = 90 fall at 30, 50 and 70, leaving a gap of 5 between
    // neighbours.
    spec.spacing = tindrel_doc::blend_spacing::Steps{3};
    r.push_back({"blend", page({Node::make(1, nk::Blend{spec, {small(2, 10, red), small(3, 90, blue)}})})});
  }
  {
    nk::Mesh m;
    m.rows = 1, m.cols = 1;
    // All four handles sit on the point itself, which makes the edges of the mesh straight.
    auto pt = [](double x, double y, Color c) { tindrel_doc::node::MeshPoint p; p.pos = {x, y}; p.handles = {p.pos, p.pos, p.pos, p.pos}; p.color = c; return p; };
    // One row and one column of cells need two by two points, listed left to right, the top pair
    // first. Changing rows or cols means changing the number of points as well.
    m.points = {pt(20, 15, Color::rgb(1, 0, 0)), pt(100, 15, Color::rgb(0, 0, 1)), pt(20, 65, Color::rgb(0, 1, 0)), pt(100, 65, Color::rgb(1, 1, 0))};
    // pdftoppm smooths the edges between the patches, where they meet.
    r.push_back({"mesh", page({Node::make(1, m)}), 6.0});
  }
  {
    Document doc = page({square(1, filled(red))});
    // Changed on the layer after its content is in place; make_mut gives write access to the
    // shared layer node.
    doc.layers.front().make_mut().opacity = 0.5f;
    r.push_back({"layer_opacity", std::move(doc)});
  }
  {
    Document doc = page({Node::path_with_appearance(1, gp::ellipse_path({10, 10}, {90, 70}), {}), square(2, filled(red))});
    // The ellipse was added before the square, the same clip-shape-first order that clip_group
    // callers use, but here the children belong directly to the layer.
    std::get<nk::Layer>(doc.layers.front().make_mut().kind).clip = true;
    r.push_back({"layer_clip", std::move(doc)});
  }
  {
    Document doc = page({square(1, filled(red))});
    std::get<nk::Layer>(doc.layers.front().make_mut().kind).template_ = true;
    r.push_back({"layer_template", std::move(doc)});
  }
  r.push_back({"image_rotated", page({with(image(1), [](Node& n) {
                 // Turned by 45 degrees at about 4.95 units a pixel. The far corner lands at (88,
                 // 89), below the page's edge at 80, so the picture is also cut off by the page.
                 std::get<nk::Image>(n.kind).image->xf = Affine{3.5, 3.5, -3.5, 3.5, 60, 5};
               })}, picture), 4.0});
  r.push_back({"freeform", page({square(1, filled([&] {
                 auto g = red_to_blue(tindrel_color::GradientKind::Freeform);
                 // Appended after the stop at 1, so this list is not in offset order.
                 g.gradient.stops.push_back({.offset = 0.5f, .color = Color::rgb(1, 1, 0), .swatch = {}});
                 return g;
               }()))}), 4.0});
  // Dashes of length 0 have no body; the round caps turn each into a dot 6 across. Starting at x =
  // 20 and repeating every 12, the last of the seven is at 92.
  r.push_back({"dash_round", page({line(1, stroked(blue, 6, [](auto& s) { s.dash = tindrel_doc::Dash{{0, 12}, 0, false}; s.cap = tindrel_doc::LineCap::Round; }))})});
  // A symbol's art reaches past the instance's nominal box: nothing bounds it to that box.
  r.push_back({"symbol_in_faded_group", page({with(group(1, {instance(2, Affine::translate(30, 20))}), [](Node& n) { n.opacity = 0.5f; })}, symbol), 1.0});
  // Its nominal box off the page, its art on it: culled by that box on both sides.
  r.push_back({"symbol_art_past_its_box", page({instance(1, Affine{3, 0, 0, 3, -35, 10})}, symbol), 1.0});
  // Symbol art and mask art are drawn whatever their visibility.
  r.push_back({"symbol_hidden_art", page({instance(1, Affine::translate(30, 20))}, [](Document& doc) {
                 // The symbol has to be registered first: front() on the next line needs an entry
                 // to hide.
                 symbol(doc);
                 doc.symbols.front().art.make_mut().visible = false;
               })});
  r.push_back({"mask_hidden_art", page({with(square(1, filled(red)), [&](Node& n) {
                 tindrel_doc::node::OpacityMask m;
                 m.art = NodeRef::make(with(Node::path_with_appearance(5, gp::ellipse_path({30, 20}, {70, 60}), filled(solid(1, 1, 1))),
                                            [](Node& a) { a.visible = false; }));
                 n = Node::with_mask(n, tindrel_doc::Box<tindrel_doc::node::OpacityMask>(std::move(m)));
               })})});
  // Clipped, so that the hidden art is what lets the square show.
  r.push_back({"mask_hidden_art_clipped", page({with(square(1, filled(red)), [&](Node& n) {
                 tindrel_doc::node::OpacityMask m;
                 m.art = NodeRef::make(with(Node::path_with_appearance(5, gp::ellipse_path({30, 20}, {70, 60}), filled(solid(1, 1, 1))),
                                            [](Node& a) { a.visible = false; }));
                 m.clip = true;
                 n = Node::with_mask(n, tindrel_doc::Box<tindrel_doc::node::OpacityMask>(std::move(m)));
               })})});
  r.push_back({"inline_symbol_hidden_art", page({with(text(1, "H", red), [](Node& n) {
                 auto& t = *std::get<nk::Type>(n.kind).text;
                 tindrel_doc::TextRun art;
                 // U+FFFC is Unicode's object replacement character, which holds the art's place
                 // in the text. The art itself is named in inline_art.
                 art.text = "\uFFFC";
                 art.style = t.runs[0].style;
                 art.inline_art = tindrel_doc::InlineArt{"sq", 1.0, 0.0, tindrel_geom::Rect{0, 0, 20, 20}};
                 t.runs.push_back(art);
               })}, [](Document& doc) {
                 symbol(doc);
                 doc.symbols.front().art.make_mut().visible = false;
               })});
  r.push_back({"mask_symbol_art", page({with(square(1, filled(red)), [&](Node& n) {
                 tindrel_doc::node::OpacityMask m;
                 // Scaled by 2, the 20 by 20 art covers (30, 20) to (70, 60), the same box as the
                 // ellipse in the other mask rows.
                 m.art = NodeRef::make(instance(5, Affine{2, 0, 0, 2, 30, 20}, filled(solid(1, 1, 1))));
                 n = Node::with_mask(n, tindrel_doc::Box<tindrel_doc::node::OpacityMask>(std::move(m)));
               })}, symbol)});
  // Point text reduced from 36 to 14 so that longer strings fit. The size is set before edit runs,
  // so edit sees the final size and may override it.
  auto small_text = [&](std::uint64_t id, const std::string& str, const std::function<void(tindrel_doc::TextObject&)>& edit) {
    Node n = text(id, str, red);
    auto& t = *std::get<nk::Type>(n.kind).text;
    for (auto& run : t.runs) run.style.size = 14;
    edit(t);
    return n;
  };
  r.push_back({"text_underline", page({small_text(1, "Hug me", [](auto& t) { t.runs.front().style.underline = true; t.runs.front().style.strikethrough = true; })})});
  // Small type: the two rasterisers put glyph edges on different pixels at 72 ppi (at 288 ppi the
  // ink's centres lie within 0.2 pt of each other).
  r.push_back({"text_area", page({small_text(1, "Words in a frame that wrap onto lines", [](auto& t) {
                 t.kind = tindrel_doc::text_kind::Area{gp::rect_path({10, 10}, {100, 70})};
                 // The frame is given in page coordinates, so the placement the point text came
                 // with is reset; left in, it would shift the frame. The text_on_path row does the
                 // same for its curve.
                 t.xf = Affine{};
               })}), 10.0});
  r.push_back({"text_on_path", page({small_text(1, "Along a curve", [](auto& t) {
                 t.kind = tindrel_doc::text_kind::OnPath{gp::ellipse_path({10, 10}, {110, 70}), 0, std::nullopt};
                 t.xf = Affine{};
               })}), 5.0});
  r.push_back({"text_vertical", page({small_text(1, "Up", [](auto& t) { t.vertical = true; })})});
  // Right-aligned point text runs left of its anchor, past the bounds a text's estimate gives: a
  // faded one is drawn whole all the same.
  r.push_back({"text_right_aligned_faded", page({with(text(1, "Hg", red), [](Node& n) {
                 auto& t = *std::get<nk::Type>(n.kind).text;
                 t.para.justify = 3;
                 // The anchor is 10 from the right edge, so the letters have room to run left from
                 // it.
                 t.xf = Affine::translate(110, 55);
                 n.opacity = 0.5f;
               })})});
  r.push_back({"arrow_closed", page({square(1, stroked(blue, 3, [](auto& s) { s.start_arrow = 3, s.end_arrow = 4; }))})});
  r.push_back({"dashed_compound", page({compound(1, stroked(blue, 4, [](auto& s) { s.dash = tindrel_doc::Dash{{6, 3}, 0, false}; }), {})})});
  // The ring between the two outlines is 15 thick on all sides, so a stroke of 6 inside each edge
  // leaves 3 clear between them.
  r.push_back({"inside_compound", page({compound(1, stroked(blue, 6, [](auto& s) { s.align = tindrel_doc::StrokeAlign::Inside; }), {})})});
  r.push_back({"outside_compound", page({compound(1, stroked(blue, 6, [](auto& s) { s.align = tindrel_doc::StrokeAlign::Outside; }), {})})});
  r.push_back({"clip_stroked_faded", page({with(clip_group(1, {Node::path_with_appearance(2, gp::ellipse_path({10, 10}, {90, 70}), stroked(blue, 4)),
                                                               square(3, filled(red))}), [](Node& n) { n.opacity = 0.6f; })})});
  return r;
}

}  // namespace

// Takes each row through export, a structural check, a comparison of the two drawings and a last
// pass that reads pdftoppm's messages. A missed limit is recorded and the loop goes on, but a
// failed ASSERT leaves the test, so the rows after it don't run.
TEST(PdfExportScreen, EachKindPrintsAsTheScreenShowsIt) {
  // Made before rows() and kept until the loop ends, so building, exporting and drawing text all
  // happen while it is in force.
  PinnedFonts pinned;
  for (auto& row : rows()) {
    SCOPED_TRACE(row.name);
    const std::string name = std::string("screen_") + row.name;
    const auto r = export_document(row.doc, fixed_date());
    // Everything below reads the exported bytes, so there is nothing to go on with if this fails.
    ASSERT_TRUE(r) << r.error().text();
    qpdf_check(r->bytes, name);
    EXPECT_LT(render_difference(row.doc, r->bytes, name), row.max_difference);
    // Content pdftoppm can't parse draws nothing where it stands.
    const auto said = run("pdftoppm -r 18 -singlefile '" + write_temp(r->bytes, name) + "' '" + testing::TempDir() + "/said_" + name + "'");
    ASSERT_TRUE(said);
    // Only the messages matter here, which is why 18 ppi is enough: the page comes out at 30 by 20
    // pixels. The search is case-sensitive, and the whole output is printed on failure.
    EXPECT_EQ(said->find("Error"), std::string::npos) << *said;
  }
}
