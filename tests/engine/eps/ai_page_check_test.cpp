/*
 * Tests the comparison of imported layers with the page they should look like. Both are drawn as
 * small rasters, and two shares are measured: pixels that changed, and changed pixels that are
 * solid, meaning surrounded by other changed ones. PageCheck holds the page's raster so that
 * several documents can be checked against it. The last test covers text made during import, whose
 * mark in the name must be taken off before the document is handed on, and the removal or hiding
 * of single nodes.
 */
#include "engine/eps/import/ai/page_check.hpp"

#include <gtest/gtest.h>

#include "engine/geom/path.hpp"

namespace {
using namespace tindrel_eps::import::ai;
using tindrel_doc::Document;
using tindrel_doc::NodeRef;
using tindrel_doc::node::Node;
namespace nk = tindrel_doc::node::kind;

// Four bytes a pixel, all zero, so the raster starts out fully transparent.
Raster blank(std::uint32_t w, std::uint32_t h) { return {std::vector<std::uint8_t>(std::size_t(w) * h * 4, 0), w, h}; }

void paint(Raster& r, std::uint32_t x, std::uint32_t y) {
  auto* p = &r.pixels[(std::size_t(y) * r.width + x) * 4];
  p[0] = p[1] = p[2] = 0, p[3] = 255;
}

NodeRef square(std::uint64_t id, double x, double y, double size) {
  tindrel_doc::Appearance a;
  a.items.emplace_back(tindrel_doc::appearance::new_fill_layer(tindrel_color::SolidPaint{.color = tindrel_color::Color::rgb(0, 0, 0), .swatch = {}}));
  return NodeRef::make(Node::path_with_appearance(id, tindrel_geom::path::rect_path({x, y}, {x + size, y + size}), a));
}

Document page_with(std::vector<NodeRef> art, bool printing = true) {
  Document d = Document::make(100, 100);
  auto& layer = std::get<nk::Layer>(d.layers[0].make_mut().kind);
  layer.children = std::move(art);
  layer.printable = printing;
  return d;
}

TEST(AiPageCheck, Scale) {
  // The longer side is scaled to 400 pixels, here 400 / 792. For a 50 x 20 page that would be 400
  // / 50 = 8, which is capped at 4.
  EXPECT_DOUBLE_EQ(check_scale({0, 0, 612, 792}), 400.0 / 792);
  EXPECT_DOUBLE_EQ(check_scale({0, 0, 50, 20}), 4.0);
}

TEST(AiPageCheck, CompareRasters) {
  Raster page = blank(100, 100);
  Raster layers = blank(100, 100);
  // Rasters of different sizes can't be matched pixel by pixel and count as wholly different.
  EXPECT_EQ(compare_rasters(page, blank(10, 10), {}), (std::pair{1.0, 1.0}));
  // Three per cent of scattered pixels: changed, but nothing solid.
  for (int i = 0; i < 300; ++i) paint(layers, std::uint32_t((i * 7) % 100), std::uint32_t((i * 7) / 100 * 2 + 1));
  // The loop paints 300 distinct pixels on odd rows, which is 300 / 10,000 = 0.03. The blank rows
  // between them keep any pixel from having all its neighbours changed.
  auto [c, s] = compare_rasters(page, layers, {});
  EXPECT_DOUBLE_EQ(c, 0.03);
  EXPECT_DOUBLE_EQ(s, 0.0);
  // A filled 3 x 3 patch counts its centre as solid, unless a text box covers it.
  Raster patch = blank(100, 100);
  for (std::uint32_t y = 10; y < 13; ++y)
    for (std::uint32_t x = 10; x < 13; ++x) paint(patch, x, y);
  // Only the pixel at (11, 11) has all eight neighbours changed, so the solid share is 1 / 10,000.
  EXPECT_DOUBLE_EQ(compare_rasters(page, patch, {}).second, 0.0001);
  // The text box takes away the solid centre, but all nine pixels still count as changed: 9 /
  // 10,000.
  const auto boxed = compare_rasters(page, patch, {{10.5, 10.5, 11.5, 11.5}});
  EXPECT_DOUBLE_EQ(boxed.first, 0.0009);
  EXPECT_DOUBLE_EQ(boxed.second, 0.0);
  // Two dark pixels of different hues do not differ.
  Raster red = blank(3, 3), blue = blank(3, 3);
  // The blue channel differs by 255 in each pixel, so a comparison channel by channel would report
  // all nine.
  for (std::size_t i = 0; i < 9; ++i) {
    red.pixels[i * 4] = 120, red.pixels[i * 4 + 3] = 255;
    blue.pixels[i * 4 + 2] = 255, blue.pixels[i * 4 + 1] = 40, blue.pixels[i * 4 + 3] = 255;
  }
  EXPECT_DOUBLE_EQ(compare_rasters(red, blue, {}).first, 0.0);
}

TEST(AiPageCheck, LayersAgainstPage) {
  auto page = std::make_shared<const Document>(page_with({square(10, 10, 10, 50)}));
  PageReference ref{page, {0, 0, 100, 100}, {0, 0, 100, 100}, true};
  PageCheck check = PageCheck::make(ref);
  // A side of 100 gives 400 / 100 = 4 pixels a unit, just at the cap.
  EXPECT_EQ(check.page_raster.width, 100u * 4);
  EXPECT_EQ(check_layers_against_page(ref, check, *page).kind, PageNote::Kind::None);
  // A different square: refused with the share of differing pixels.
  const Document other = page_with({square(10, 40, 40, 50)});
  // The page's square covers 10 to 60 on both axes and this one 40 to 90, so they share just a
  // corner and large solid areas differ.
  const PageNote refused = check_layers_against_page(ref, check, other);
  EXPECT_EQ(refused.kind, PageNote::Kind::Error);
  EXPECT_TRUE(refused.text.starts_with("the art on them differs from the page's in ")) << refused.text;
  // Art on a visible layer that doesn't print is not compared.
  Document extra = page_with({square(10, 10, 10, 50)});
  NodeRef guides = NodeRef::make(Node::layer(30, "Guides", tindrel_doc::node::LayerColor::preset(1)));
  auto& gl = std::get<nk::Layer>(guides.make_mut().kind);
  gl.printable = false;
  gl.children.push_back(square(31, 60, 60, 30));
  extra.layers.push_back(guides);
  // The guides layer holds a square at 60 to 90 that the page lacks; comparing it would give an
  // error like the one above.
  EXPECT_EQ(check_layers_against_page(ref, check, extra).kind, PageNote::Kind::None);
  // Art beyond the page is compared when asked.
  Document beyond = page_with({square(10, 10, 10, 50), square(11, 150, 150, 40)});
  // The second square starts at 150, outside the 100 x 100 page, so the page area alone looks the
  // same.
  EXPECT_EQ(check_layers_against_page(ref, check, beyond).kind, PageNote::Kind::Error);
  // The flag is read at the time of the check, so the same PageCheck serves both settings.
  ref.compare_beyond_page = false;
  EXPECT_EQ(check_layers_against_page(ref, check, beyond).kind, PageNote::Kind::None);
}

TEST(AiPageCheck, MadeText) {
  auto made = [](std::uint64_t id, bool visible) {
    Node n = Node::make(id, nk::Group{});
    // Odd ids get a real name after the mark and even ids the mark alone, which gives both cases
    // for taking it off.
    n.name = std::string(kMadeMark) + (id % 2 ? "Title" : "");
    n.visible = visible;
    return NodeRef::make(std::move(n));
  };
  Document doc = page_with({made(20, true), made(21, false)});
  NodeRef hidden = NodeRef::make(Node::layer(40, "Off", tindrel_doc::node::LayerColor::preset(0)));
  hidden.make_mut().visible = false;
  std::get<nk::Layer>(hidden.make_mut().kind).children.push_back(made(41, true));
  doc.layers.push_back(hidden);
  std::vector<MadeText> out;
  // Node 21 is hidden and node 41 sits on a hidden layer, so neither is collected; node 20
  // remains.
  take_made_text(doc.layers, true, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].id, 20u);
  const auto& kids = std::get<nk::Layer>(doc.layers[0]->kind).children;
  // A name that was nothing but the mark becomes no name at all, not an empty one. The hidden node
  // 21 loses its mark too, although it wasn't collected.
  EXPECT_FALSE(kids[0]->name);
  EXPECT_EQ(kids[1]->name, "Title");

  // Thirteen candidates: nothing is removed, the marks still go.
  std::vector<NodeRef> many;
  // The ids are even, so these names hold just the mark and must be gone afterwards.
  for (std::uint64_t i = 0; i < 13; ++i) many.push_back(made(100 + 2 * i, true));
  Document crowded = page_with(many);
  auto page = std::make_shared<const Document>(page_with({}));
  PageReference ref{page, {0, 0, 100, 100}, {0, 0, 100, 100}, false};
  PageCheck check = PageCheck::make(ref);
  EXPECT_EQ(drop_undrawn_text(ref, check, crowded), 0u);
  const auto& ck = std::get<nk::Layer>(crowded.layers[0]->kind).children;
  EXPECT_EQ(ck.size(), 13u);
  EXPECT_FALSE(ck[0]->name);

  tindrel_doc::node::Children list{square(1, 0, 0, 1), NodeRef::make(Node::make(2, nk::Group{false, {square(3, 0, 0, 1)}}))};
  // False removes the node and true hides it in place. The search goes into groups, so node 3 is
  // found inside group 2, and the group stays even when it ends up empty.
  EXPECT_TRUE(hide_or_remove_node(list, 3, false));
  EXPECT_TRUE(std::get<nk::Group>(list[1]->kind).children.empty());
  EXPECT_TRUE(hide_or_remove_node(list, 1, true));
  EXPECT_FALSE(list[0]->visible);
  // An id that isn't in the tree returns false.
  EXPECT_FALSE(hide_or_remove_node(list, 9, true));
}

}  // namespace
