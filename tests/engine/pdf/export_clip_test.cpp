// Clip groups and pathfinder groups holding text or overlapping paths, exported and drawn by
// pdftoppm beside the engine's picture of the same shapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "export_checks.hpp"

namespace {

using namespace export_checks;
using tindrel_color::Color;
using tindrel_doc::NodeRef;
using tindrel_pdf::exporting::export_document;
namespace nk = tindrel_doc::node::kind;

tindrel_color::Paint solid(float r, float g, float b) { return tindrel_color::SolidPaint{Color::rgb(r, g, b), {}, 1.0f}; }

NodeRef text(std::uint64_t id, const std::string& s, double x, double baseline, tindrel_color::Paint fill) {
  tindrel_doc::CharStyle cs;
  cs.font_family = "DejaVu Sans";
  cs.font_style = "Bold";
  cs.size = 40;
  cs.fill = std::move(fill);
  return NodeRef::make(Node::make(id, nk::Type{tindrel_doc::text::new_point_text(x, baseline, s, cs)}));
}

Document page(tindrel_doc::Children kids) {
  Document doc = Document::make(120, 60);
  for (auto& k : kids) add(doc, *k);
  return doc;
}

NodeRef clip_group(tindrel_doc::Children kids) {
  Node g = Node::group(9, std::move(kids));
  std::get<nk::Group>(g.kind).clip = true;
  return NodeRef::make(std::move(g));
}

NodeRef effect_group(const std::string& effect, tindrel_doc::Children kids) {
  Node g = Node::group(9, std::move(kids));
  tindrel_doc::Appearance ap;
  ap.effects.push_back({effect, tl::json::Value::object(), true});
  g.appearance = tl::Arc<tindrel_doc::Appearance>::make(std::move(ap));
  return NodeRef::make(std::move(g));
}

// Two squares, the second drawn the other way round: under the nonzero rule their overlap winds to zero.
std::pair<NodeRef, NodeRef> opposite_squares(const tindrel_doc::Appearance& look) {
  auto a = tindrel_geom::path::rect_path({10, 5}, {50, 45});
  auto b = tindrel_geom::path::rect_path({30, 15}, {70, 55});
  std::reverse(b.subpaths[0].anchors.begin(), b.subpaths[0].anchors.end());
  return {NodeRef::make(Node::path_with_appearance(1, a, look)), NodeRef::make(Node::path_with_appearance(2, b, look))};
}

std::size_t pixels_of(const PagePixels& p, std::array<int, 3> rgb) {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 2 < p.rgb.size(); i += 3)
    n += std::abs(p.rgb[i] - rgb[0]) < 40 && std::abs(p.rgb[i + 1] - rgb[1]) < 40 && std::abs(p.rgb[i + 2] - rgb[2]) < 40;
  return n;
}

}  // namespace

TEST(PdfExportClip, TextAndOverlapsDrawnAsOnScreen) {
  PinnedFonts pinned;
  const auto red = solid(1, 0, 0), blue = solid(0, 0, 1);
  const auto filled = tindrel_doc::appearance::fill_and_stroke(blue, tindrel_color::NoPaint{}, 0);
  const auto [clip_a, clip_b] = opposite_squares(tindrel_doc::Appearance{});
  const auto [blue_a, blue_b] = opposite_squares(filled);
  struct Case {
    const char* name;
    Document doc;
    std::optional<Document> same;  // the same picture made without the construct, drawn by the engine; none: the document
    std::array<int, 3> colour;
    std::size_t at_least;  // pixels of the colour in pdftoppm's render
    std::size_t at_most;
  };
  const Case cases[] = {
      // Text as the clipping path: the red square shows through the glyphs, as red text.
      {"clip_text", page({clip_group({text(3, "HH", 10, 45, tindrel_color::NoPaint{}), NodeRef::make(rect(4, 0, 0, 120, 60, red))})}),
       page({text(3, "HH", 10, 45, red)}), {255, 0, 0}, 800, 3000},
      // Clip paths of opposite directions: the blue square shows through both, overlap included.
      {"clip_overlap", page({clip_group({NodeRef::make(Node::group(3, {clip_a, clip_b})), NodeRef::make(rect(4, 0, 0, 120, 60, blue))})}),
       page({blue_a, blue_b}), {0, 0, 255}, 2500, 2750},
      // Pathfinder groups: the glyphs are shapes in the text's blue.
      {"pathfinder_add", page({effect_group("pathfinder.add", {NodeRef::make(rect(2, 0, 0, 50, 50, red)), text(3, "HH", 30, 40, blue)})}),
       std::nullopt, {0, 0, 255}, 2500 + 300, 6000},
      {"pathfinder_subtract",
       page({effect_group("pathfinder.subtract", {NodeRef::make(rect(2, 0, 0, 50, 50, red)), text(3, "HH", 30, 40, blue)})}),
       std::nullopt, {255, 0, 0}, 1000, 2500 - 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = export_document(c.doc, fixed_date());
    ASSERT_TRUE(r) << r.error().text();
    qpdf_check(r->bytes, c.name);
    const auto pixels = page_pixels(r->bytes, c.name);
    ASSERT_TRUE(pixels);
    const std::size_t n = pixels_of(*pixels, c.colour);
    EXPECT_GE(n, c.at_least);
    EXPECT_LE(n, c.at_most);
    EXPECT_LT(render_difference(c.same ? *c.same : c.doc, r->bytes, c.name), 2.0);
  }
}

// The clipping node's own fill is painted under the content and its stroke over it, for a path, a
// compound path and text alike, as the engine draws them.
TEST(PdfExportClip, ClipNodeOfEveryPaintedKindPaintsItsFillAndStroke) {
  PinnedFonts pinned;
  const auto red = solid(1, 0, 0), green = solid(0, 1, 0), blue = solid(0, 0, 1);
  const auto look = tindrel_doc::appearance::fill_and_stroke(blue, red, 2);
  Node compound = Node::make(3, nk::CompoundPath{tindrel_doc::node::FillRule::NonZero,
                                                 {NodeRef::make(Node::path_with_appearance(4, tindrel_geom::path::rect_path({10, 10}, {45, 50}), {})),
                                                  NodeRef::make(Node::path_with_appearance(5, tindrel_geom::path::rect_path({55, 10}, {90, 50}), {}))}});
  compound.appearance = tl::Arc<tindrel_doc::Appearance>::make(look);
  NodeRef type = text(3, "HH", 10, 45, blue);
  {
    auto& run = std::get<nk::Type>(type.make_mut().kind).text->runs.front();
    run.style.stroke = red;
    run.style.stroke_width = 2;
  }
  // The engine's picture of stroked text differs from pdftoppm's by the editor's font marks: the
  // clipped text may differ by as much, and little more.
  const Document plain = page({type});
  const auto plain_pdf = export_document(plain, fixed_date());
  ASSERT_TRUE(plain_pdf);
  const double text_difference = render_difference(plain, plain_pdf->bytes, "clip_paint_plain");
  struct Row {
    const char* name;
    NodeRef clip;
    double max_difference;
  } rows[] = {
      {"clip_paint_path", NodeRef::make(Node::path_with_appearance(3, tindrel_geom::path::rect_path({10, 10}, {90, 50}), look)), 2.0},
      {"clip_paint_compound", NodeRef::make(std::move(compound)), 2.0},
      {"clip_paint_type", type, text_difference + 0.25},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Document doc = page({clip_group({row.clip, NodeRef::make(rect(6, 0, 0, 30, 60, green))})});
    const auto r = export_document(doc, fixed_date());
    ASSERT_TRUE(r) << r.error().text();
    qpdf_check(r->bytes, row.name);
    const auto pixels = page_pixels(r->bytes, row.name);
    ASSERT_TRUE(pixels);
    EXPECT_GT(pixels_of(*pixels, {255, 0, 0}), 100u);  // the stroke
    EXPECT_GT(pixels_of(*pixels, {0, 255, 0}), 100u);  // the content
    EXPECT_GT(pixels_of(*pixels, {0, 0, 255}), 300u);  // the fill
    EXPECT_LT(render_difference(doc, r->bytes, row.name), row.max_difference);
  }
}
