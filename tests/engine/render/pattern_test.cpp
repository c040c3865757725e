/*
 * Checks pattern fills at two levels: whole documents drawn by area() and probed at single pixels,
 * and the helpers in pat called directly for tile scale, cache lookup and cell positions. A
 * shape's paint holds just a pattern name and a transform; the definition is looked up in the
 * document's patterns, so a test has to add it there under the same name. The tile counter is
 * shared between tests, which is why it is compared with a value read beforehand.
 */
#include <gtest/gtest.h>

#include "engine/render/pattern.hpp"
#include "fixtures.hpp"

using namespace render_test;
namespace pat = tindrel_render::pattern;

namespace {

// The paint refers to the pattern by name alone, so it can be made before the definition exists,
// or without one.
tindrel_color::Paint pattern(const std::string& name, tindrel_geom::Affine m = {}) {
  return tindrel_color::PatternPaint{name, m};
}

// The cell runs from (0, 0) to (w, h), and art may cover less of it. Kind 0 is the plain grid; the
// tests below use 1 for brick rows and 3 for hex.
PatternDef def(const std::string& name, Children art, double w, double h, std::uint32_t kind = 0) {
  PatternDef d;
  d.name = name;
  d.art = std::move(art);
  d.tile_min = {0, 0};
  d.tile_max = {w, h};
  d.tile_kind = kind;
  return d;
}

}  // namespace

TEST(PatternTiles, MissingDefinitionPaintsMidGrey) {
  Document d = doc_with({rect(10, 0, 0, 20, 20, pattern("nowhere"))}, 20, 20);
  EXPECT_EQ(px(area(d, 0, 0, 20, 20, 1.0, false), 10, 10), (std::array<int, 4>{128, 128, 128, 255}));
}

TEST(PatternTiles, EmptyDefinitionPaintsNothing) {
  Document d = doc_with({rect(10, 0, 0, 20, 20, pattern("empty"))}, 20, 20);
  d.patterns.push_back(def("empty", {}, 10, 10));
  EXPECT_EQ(px(area(d, 0, 0, 20, 20, 1.0, false), 10, 10), (std::array<int, 4>{0, 0, 0, 0}));
}

TEST(PatternTiles, TileRepeatsAcrossTheShape) {
  // A 10 x 10 cell whose top-left quarter is red.
  Document d = doc_with({rect(10, 0, 0, 40, 40, pattern("dots"))}, 40, 40);
  d.patterns.push_back(def("dots", {rect(1, 0, 0, 5, 5, solid(1, 0, 0))}, 10, 10));
  const auto im = area(d, 0, 0, 40, 40, 1.0, false);
  // Positions repeat modulo 10: (32, 22) falls on (2, 2) of its cell, inside the red quarter,
  // while (17, 2) falls on (7, 2), outside it.
  for (auto [x, y] : {std::pair{2u, 2u}, {12u, 2u}, {32u, 22u}})
    EXPECT_EQ(px(im, x, y), (std::array<int, 4>{255, 0, 0, 255})) << x << "," << y;
  for (auto [x, y] : {std::pair{7u, 7u}, {17u, 2u}, {2u, 37u}})
    EXPECT_EQ(px(im, x, y)[3], 0) << x << "," << y;
  // The pattern transform moves the tile: shifted by 5, the red squares sit at 5..10.
  Document moved = doc_with({rect(10, 0, 0, 40, 40, pattern("dots", tindrel_geom::Affine::translate(5, 5)))}, 40, 40);
  moved.patterns = d.patterns;
  const auto mi = area(moved, 0, 0, 40, 40, 1.0, false);
  EXPECT_EQ(px(mi, 7, 7), (std::array<int, 4>{255, 0, 0, 255}));
  // Shifted back by 5, (2, 2) is (-3, -3), which is (7, 7) of the cell before it and so empty.
  EXPECT_EQ(px(mi, 2, 2)[3], 0);
}

TEST(PatternTiles, ResolutionScale) {
  // The scale goes up to the next power of two, and an exact power stays as it is: 3 gives 4, 4
  // gives 4, 4.5 gives 8.
  EXPECT_EQ(pat::resolution_scale(3, 10, 10), 4);
  EXPECT_EQ(pat::resolution_scale(4, 10, 10), 4);
  EXPECT_EQ(pat::resolution_scale(4.5, 10, 10), 8);
  // A 3000 unit cell at scale 1 would need 3000 pixels, so the scale drops to fit 2048. The 10
  // unit side then takes 6.83 pixels, rounded up to 7.
  EXPECT_DOUBLE_EQ(pat::resolution_scale(1, 10, 3000), 2048.0 / 3000.0);
  EXPECT_EQ(std::ceil(10 * pat::resolution_scale(1, 10, 3000)), 7);
  EXPECT_EQ(pat::resolution_scale(0, 10, 10), 0.001953125);  // degenerate transform: smallest band
  EXPECT_EQ(pat::resolution_scale(1, 0.0001, 0.0001), 1);
}

TEST(PatternTiles, TilesAreCachedByKey) {
  PatternDef grid = def("g", {rect(1, 0, 0, 5, 5, solid(0, 0, 1))}, 10, 10);
  // An empty pixmap will do, as the lookups are judged by hit or miss and not by content.
  auto img = std::make_shared<const tindrel_render::raster::Pixmap>();
  pat::cache_insert(0, "g", grid, 4, 4, 4, img);
  ASSERT_TRUE(pat::cache_lookup(0, "g", 4, grid).has_value());
  EXPECT_FALSE(pat::cache_lookup(1, "g", 4, grid).has_value());  // another plate mode
  EXPECT_FALSE(pat::cache_lookup(0, "g", 8, grid).has_value());  // another scale
  grid.brick_offset = 0.5;  // ignored for a grid
  EXPECT_TRUE(pat::cache_lookup(0, "g", 4, grid).has_value());
  PatternDef b = grid;
  b.tile_kind = 1;
  pat::cache_insert(0, "g", b, 4, 4, 4, img);
  b.brick_offset = 0.25;
  EXPECT_FALSE(pat::cache_lookup(0, "g", 4, b).has_value());
  // Same name, other content nodes: never shared.
  PatternDef other = def("g", {rect(1, 0, 0, 5, 5, solid(0, 0, 1))}, 10, 10);
  // The grid is inserted again so that its entry is the latest under this name when other is
  // looked up.
  pat::cache_insert(0, "g", grid, 4, 4, 4, img);
  EXPECT_FALSE(pat::cache_lookup(0, "g", 4, other).has_value());

  // Zooming within one power-of-two band reuses the tile.
  Document d = doc_with({rect(10, 0, 0, 40, 40, pattern("dots"))}, 40, 40);
  d.patterns.push_back(def("dots", {rect(1, 0, 0, 5, 5, solid(1, 0, 0))}, 10, 10));
  // Scales 3 and 4 both use the tile made for 4, so together they add one; 4.5 needs the tile for
  // 8 and adds a second.
  const auto before = pat::tiles_rendered();
  area(d, 0, 0, 40, 40, 3.0, false);
  area(d, 0, 0, 40, 40, 4.0, false);
  EXPECT_EQ(pat::tiles_rendered(), before + 1);
  area(d, 0, 0, 40, 40, 4.5, false);
  EXPECT_EQ(pat::tiles_rendered(), before + 2);
}

TEST(PatternTiles, SelfReferenceEndsInGrey) {
  // The pattern's content is filled with the pattern itself: the fourth nesting shows grey.
  Document d = doc_with({rect(10, 0, 0, 20, 20, pattern("loop"))}, 20, 20);
  // The art fills the whole 10 x 10 cell, so the grey from the innermost level reaches the probed
  // pixel without gaps.
  d.patterns.push_back(def("loop", {rect(1, 0, 0, 10, 10, pattern("loop"))}, 10, 10));
  const auto im = area(d, 0, 0, 20, 20, 1.0, false);
  EXPECT_EQ(px(im, 5, 5), (std::array<int, 4>{128, 128, 128, 255}));
}

TEST(PatternTiles, CellPositionsOfBrickAndHex) {
  tindrel_render::RenderState rs = tindrel_render::new_renderer();
  PatternDef b = def("b", {}, 10, 10, 1);
  b.brick_offset = 0.5;
  // Half of the 10 wide cell is 5, so the second row has a cell at (5, 10).
  const auto cells = pat::cell_positions(rs, b, {0, 0, 10, 20});
  // Row 1 is shifted by half a cell.
  EXPECT_NE(std::find_if(cells.begin(), cells.end(), [](const Point& p) { return p.x == 5 && p.y == 10; }), cells.end());
  PatternDef hex = def("h", {}, 10, 10, 3);
  // The next hex column lies three quarters of a cell to the right and half a cell down: (7.5, 5).
  const auto hc = pat::cell_positions(rs, hex, {0, 0, 15, 10});
  EXPECT_NE(std::find_if(hc.begin(), hc.end(), [](const Point& p) { return p.x == 7.5 && p.y == 5; }), hc.end());
  // Far too many cells: none.
  EXPECT_TRUE(pat::cell_positions(rs, def("t", {}, 0.001, 0.001), {0, 0, 1000, 1000}).empty());
}
