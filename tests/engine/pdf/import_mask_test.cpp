// The soft-mask art tests: covering solid rectangles, the opaque white cover, and the white repaint.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/geom/path.hpp"
#include "engine/pdf/import_device.hpp"
#include "engine/pdf/import_mask.hpp"

namespace {

using namespace tindrel_pdf;
using tindrel_color::Color;
using tindrel_doc::Node;
using tindrel_geom::Rect;
namespace nd = tindrel_doc::node;
namespace gp = tindrel_geom::path;

// Builds a path node with id 1 whose fill is the appearance's first item; the tests below read it
// as items[0]. `opacity` goes on the fill layer, while the paint's tint and the node's own opacity
// are left alone, so a test can set layer and node opacity apart.
Node filled(gp::PathData data, const Color& c, float opacity = 1.0f, bool stroke_too = false) {
  tindrel_doc::Appearance ap;
  tindrel_doc::FillLayer fill;
  fill.paint = tindrel_color::SolidPaint{c, std::nullopt, 1.0f};
  fill.opacity = opacity;
  ap.items.emplace_back(fill);
  // The stroke takes the fill's colour, so a node that is turned down for having one is turned
  // down for the extra item, not for a second colour.
  if (stroke_too) {
    tindrel_doc::StrokeLayer st;
    st.paint = tindrel_color::SolidPaint{c, std::nullopt, 1.0f};
    ap.items.emplace_back(st);
  }
  return Node::path_with_appearance(1, std::move(data), std::move(ap));
}

// Each case changes one thing about a rectangle that would otherwise cover the area: its outline,
// its size, the size of the area or the number of paints.
TEST(PdfImportMask, SolidRectanglesThatCover) {
  const Rect area{0, 0, 100, 100};
  const Color red = Color::rgb(1, 0, 0);
  struct Case {
    const char* what;
    Node node;
    Rect area;
    bool solid;
  };
  // A side may fall short by less than a limit between 0.4 and 0.6: a right edge at 99.6 still
  // covers an area ending at 100, one at 99.4 doesn't. The 1 x 1 case matches its area exactly and
  // still gives no result, so an exact fit isn't enough when the area is that small.
  const Case cases[] = {
      {"square of 5 elements", filled(gp::rect_path({0, 0}, {100, 100}), red), area, true},
      {"quarter circles", filled(gp::ellipse_path({0, 0}, {100, 100}), red), area, false},
      {"0.4 short on one side", filled(gp::rect_path({0, 0}, {99.6, 100}), red), area, true},
      {"0.6 short on one side", filled(gp::rect_path({0, 0}, {99.4, 100}), red), area, false},
      {"area of 1 x 1", filled(gp::rect_path({0, 0}, {1, 1}), red), Rect{0, 0, 1, 1}, false},
      {"fill and stroke", filled(gp::rect_path({0, 0}, {100, 100}), red, 1.0f, true), area, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(import_mask::solid_rect_fill(c.node, c.area).has_value(), c.solid);
  }
  // Layer and node opacity multiply into the one value reported: 0.5 * 0.5 = 0.25.
  Node half = filled(gp::rect_path({0, 0}, {100, 100}), red, 0.5f);
  half.opacity = 0.5f;
  const auto got = import_mask::solid_rect_fill(half, area);
  ASSERT_TRUE(got);
  EXPECT_FLOAT_EQ(got->opacity, 0.25f);
}

TEST(PdfImportMask, OpaqueWhiteCovers) {
  const Rect area{0, 0, 100, 100};
  struct Case {
    const char* what;
    Color color;
    float opacity;
    bool white;
  };
  // Colour is held more tightly than opacity: 0.999 in the channels is no longer white, while a
  // layer opacity of 0.999 still counts as opaque.
  const Case cases[] = {
      {"opaque white", Color::rgb(1, 1, 1), 1.0f, true},
      {"half opaque white", Color::rgb(1, 1, 1), 0.5f, false},
      {"0.999 grey", Color::rgb(0.999f, 0.999f, 0.999f), 1.0f, false},
      {"0.999 opaque", Color::rgb(1, 1, 1), 0.999f, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(import_mask::is_white_cover(filled(gp::rect_path({0, 0}, {100, 100}), c.color, c.opacity), area), c.white);
  }
}

// A group of a red path and a blue text comes out white, opacities kept; a pattern fill keeps its pattern.
TEST(PdfImportMask, PaintWhiteReachesTextAndKeepsPatterns) {
  Node path = filled(gp::rect_path({0, 0}, {10, 10}), Color::rgb(1, 0, 0), 0.4f);
  tindrel_doc::TextObject text;
  tindrel_doc::TextRun run;
  run.text = "A";
  // The fill starts with a swatch name and a tint of 0.5, so the checks below also show that both
  // are reset along with the colour.
  run.style.fill = tindrel_color::SolidPaint{Color::rgb(0, 0, 1), std::string("Blue"), 0.5f};
  run.style.stroke = tindrel_color::SolidPaint{Color::rgb(0, 1, 0), std::nullopt, 1.0f};
  text.runs.push_back(run);
  Node type = Node::make(2, nd::kind::Type{tindrel_doc::Box<tindrel_doc::TextObject>(std::move(text))});
  type.opacity = 0.7f;
  Node patterned = filled(gp::rect_path({0, 0}, {10, 10}), Color::rgb(1, 0, 0));
  // The appearance is copied out, changed and put back under a new pointer, which leaves the
  // path's outline as `filled` made it.
  tindrel_doc::Appearance ap = *patterned.appearance;
  std::get<tindrel_doc::FillLayer>(ap.items[0]).paint = tindrel_color::PatternPaint{"Pattern 1", {}};
  patterned.appearance = tl::Arc<tindrel_doc::Appearance>::make(std::move(ap));
  tindrel_doc::Children kids;
  // The order here fixes the indices used below: 0 is the path, 1 the text, 2 the patterned path.
  kids.push_back(tindrel_doc::NodeRef::make(path));
  kids.push_back(tindrel_doc::NodeRef::make(type));
  kids.push_back(tindrel_doc::NodeRef::make(patterned));
  Node group = Node::group(3, std::move(kids));
  import_mask::paint_white(group);
  const auto& out = std::get<nd::kind::Group>(group.kind).children;
  // White here means a solid paint of exactly (1, 1, 1) with no swatch and full tint; a leftover
  // swatch or tint fails even if the colour is right.
  const auto is_white = [](const tindrel_doc::Paint& p) {
    const auto* s = std::get_if<tindrel_color::SolidPaint>(&p);
    return s && s->color == Color::rgb(1, 1, 1) && !s->swatch && s->tint == 1.0f;
  };
  const auto& fill = std::get<tindrel_doc::FillLayer>(out[0]->appearance->items[0]);
  EXPECT_TRUE(is_white(fill.paint));
  EXPECT_FLOAT_EQ(fill.opacity, 0.4f);
  const auto& style = std::get<nd::kind::Type>(out[1]->kind).text->runs[0].style;
  EXPECT_TRUE(is_white(style.fill));
  EXPECT_TRUE(is_white(style.stroke));
  EXPECT_FLOAT_EQ(out[1]->opacity, 0.7f);
  EXPECT_TRUE(std::holds_alternative<tindrel_color::PatternPaint>(
      std::get<tindrel_doc::FillLayer>(out[2]->appearance->items[0]).paint));
}

}  // namespace

namespace {

using tindrel_color::GradientPaint;
using tindrel_color::GradientStop;

// The axis always ends at (100, 0), so two ramps can differ in geometry only by their start.
GradientPaint ramp(std::vector<GradientStop> stops, tindrel_geom::Point start = {0, 0}) {
  GradientPaint g;
  g.gradient.kind = tindrel_color::GradientKind::Linear;
  g.gradient.stops = std::move(stops);
  tindrel_color::GradientGeom geom;
  geom.start = start;
  geom.end = {100, 0};
  g.geom = geom;
  return g;
}

GradientStop stop(float offset, Color c, float opacity = 1.0f) {
  GradientStop s;
  s.offset = offset, s.color = c, s.opacity = opacity;
  return s;
}

// The fold's named steps: merged and deduplicated offsets, stops carrying the mask's brightness,
// geometry compared within half a unit.
// An alpha mask whose content is one covering sheet is a constant opacity: the sheet's alpha, or
// one less it when the transfer function inverts the mask, as PDF draws it.
TEST(PdfImportMask, MaskFromCaptureOfOneAlphaSheet) {
  const Rect page{0, 0, 100, 100};
  struct Case {
    float alpha;
    bool inverted;
    float opacity;
  };
  // The sheet is black, so the 0.4 can't come from its brightness, only from its alpha. Inverted,
  // 0.4 gives 1 - 0.4 = 0.6, and a fully opaque sheet gives 0.
  const Case cases[] = {{0.4f, false, 0.4f}, {0.4f, true, 0.6f}, {1.0f, true, 0.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inverted);
    tindrel_doc::Children nodes;
    nodes.push_back(
        tindrel_doc::NodeRef::make(filled(gp::rect_path({0, 0}, {100, 100}), Color::rgb(0, 0, 0), c.alpha)));
    const auto got = import::mask_from_capture(std::move(nodes), false, 0.0f, c.inverted, page, 9);
    // This checks that an opacity is present, not that it is above zero, so the last case passes
    // with 0.
    ASSERT_TRUE(got.opacity);
    EXPECT_FLOAT_EQ(*got.opacity, c.opacity);
  }
}

TEST(PdfImportMask, GradientFoldSteps) {
  const auto red = Color::rgb(1, 0, 0), blue = Color::rgb(0, 0, 1), white = Color::rgb(1, 1, 1), black = Color::rgb(0, 0, 0);
  const auto node = ramp({stop(0, red), stop(1, blue)});
  // The two grey stops lie 0.00005 apart, close enough to be merged into one further down.
  const auto mask = ramp({stop(0, white), stop(0.30000f, Color::rgb(0.5f, 0.5f, 0.5f)), stop(0.30005f, Color::rgb(0.5f, 0.5f, 0.5f)), stop(1, black)});
  // Merging only appends the mask's offsets to the node's, so the list comes back unsorted and
  // with 0 and 1 twice.
  auto offsets = import::merged_stop_offsets(node, mask);
  EXPECT_EQ(offsets, (std::vector<float>{0, 1, 0, 0.30000f, 0.30005f, 1}));
  // Sorting puts equal and nearly equal offsets side by side: 0, 0, 0.3, 0.30005, 1, 1. Of each
  // such pair one stays, and 0.3 is kept over 0.30005.
  std::sort(offsets.begin(), offsets.end());
  import::dedup_offsets(offsets);
  EXPECT_EQ(offsets, (std::vector<float>{0, 0.30000f, 1}));
  // Each offset gives one stop whose opacity is the mask's brightness there. At 0.3 that is the
  // grey stop's 0.5, not the 0.7 that a straight run from white to black would give.
  const auto stops = import::masked_stops(offsets, node, mask);
  ASSERT_EQ(stops.size(), 3u);
  EXPECT_FLOAT_EQ(stops[0].opacity, 1.0f);
  EXPECT_FLOAT_EQ(stops[1].opacity, 0.5f);
  EXPECT_FLOAT_EQ(stops[2].opacity, 0.0f);
  // The node has no stop of its own at 0.3, so this one is newly made and must carry neutral
  // values: a centred midpoint, full tint and no swatch.
  EXPECT_FLOAT_EQ(stops[1].midpoint, 0.5f);
  EXPECT_FLOAT_EQ(stops[1].tint, 1.0f);
  EXPECT_FALSE(stops[1].swatch);
  // The empty stop lists show that only geometry is compared: a start moved by 0.4 still matches,
  // one moved by 0.6 doesn't.
  EXPECT_TRUE(import::same_gradient_geometry(node, ramp({}, {0.4, 0})));
  EXPECT_FALSE(import::same_gradient_geometry(node, ramp({}, {0.6, 0})));
}

}  // namespace
