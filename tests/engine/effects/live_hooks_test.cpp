#include "engine/effects/live_hooks.hpp"

#include "engine/doc/pattern_expand.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace te = tindrel_effects;
namespace td = tindrel_doc;
namespace gp = tindrel_geom::path;
namespace nk = tindrel_doc::node::kind;

namespace {

// A document with the pattern "dots": one 2 x 2 square (id 77) in a 4 x 4 tile.
td::Document with_dots() {
  td::Document doc = td::Document::make(100, 100);
  td::PatternDef def;
  def.name = "dots";
  def.tile_min = {0, 0};
  def.tile_max = {4, 4};
  def.art.push_back(td::NodeRef::make(td::Node::path_with_appearance(77, gp::rect_path({0, 0}, {2, 2}), {})));
  doc.patterns.push_back(std::move(def));
  return doc;
}

// An arc envelope over a 20 x 10 rectangle filled with the pattern.
td::Node envelope(bool distort_patterns) {
  td::Appearance ap;
  ap.items.push_back(td::appearance::new_fill_layer(tindrel_color::PatternPaint{"dots", {}}));
  nk::Envelope e;
  e.fidelity = 100;
  e.options.distortAppearance = true;
  e.options.distortPatternFills = distort_patterns;
  td::node::envelope_kind::Warp w;
  w.style = 3;
  w.bend = 50;
  e.deformation = td::Box<td::node::EnvelopeKind>(td::node::EnvelopeKind{w});
  e.children.push_back(td::NodeRef::make(td::Node::path_with_appearance(5, gp::rect_path({0, 0}, {20, 10}), ap)));
  return td::Node::make(9, std::move(e));
}

// The pattern's squares found below the nodes, and whether any of them is no longer a square.
std::pair<int, bool> tiles_in(const std::vector<td::Node>& nodes) {
  int n = 0;
  bool bent = false;
  std::function<void(const td::Node&)> walk = [&](const td::Node& x) {
    if (const auto* p = std::get_if<nk::Path>(&x.kind); p && x.id == 77) {
      ++n;
      for (const auto& sp : p->data.subpaths) bent = bent || sp.anchors.size() > 4;
    }
    if (const auto* kids = td::node::children_of(x.kind))
      for (const auto& k : *kids) walk(*k);
  };
  for (const auto& x : nodes) walk(x);
  return {n, bent};
}

}  // namespace

TEST(LiveHooks, EnvelopesWarpPatternFills) {
  const auto doc = with_dots();
  const auto on_screen = te::expand_live_node(&doc, envelope(true));
  ASSERT_TRUE(on_screen);
  const auto [tiles, bent] = tiles_in(*on_screen);
  EXPECT_GE(tiles, 5 * 3);  // a 20 x 10 box holds at least 5 x 3 tiles of 4
  EXPECT_TRUE(bent);
  // The PDF export's entry does the same.
  const auto tree = te::expand_live_tree(&doc, envelope(true));
  ASSERT_TRUE(tree);
  EXPECT_EQ(tiles_in({*tree}).first, tiles);
  // Without the option, or without the pattern, the fill stays a fill.
  EXPECT_EQ(tiles_in(*te::expand_live_node(&doc, envelope(false))).first, 0);
  EXPECT_EQ(tiles_in(*te::expand_live_node(nullptr, envelope(true))).first, 0);
}

TEST(LiveHooks, PatternTilesCoverTheBox) {
  const auto doc = with_dots();
  const auto& def = doc.patterns[0];
  // A grid of 4 x 4 tiles over (0, 0)-(8, 8): every tile meeting the box, with a margin.
  const auto tiles = td::pattern_tiles(def, {}, {0, 0, 8, 8});
  ASSERT_FALSE(tiles.empty());
  bool origin = false, shifted = false;
  for (const auto& t : tiles) {
    const auto b = t.geometric_bounds();
    ASSERT_TRUE(b);
    origin = origin || (b->x0 == 0 && b->y0 == 0 && b->x1 == 2);
    shifted = shifted || (b->x0 == 4 && b->y0 == 4);
  }
  EXPECT_TRUE(origin);
  EXPECT_TRUE(shifted);
  // Scaled by 2, the tile at (1, 1) lands at (8, 8).
  bool scaled = false;
  for (const auto& t : td::pattern_tiles(def, tindrel_geom::Affine::scale(2, 2), {0, 0, 16, 16}))
    scaled = scaled || (t.geometric_bounds()->x0 == 8 && t.geometric_bounds()->x1 == 12);
  EXPECT_TRUE(scaled);
  EXPECT_TRUE(td::pattern_tiles(def, tindrel_geom::Affine::scale(0, 0), {0, 0, 8, 8}).empty());
  EXPECT_TRUE(td::pattern_tiles(def, tindrel_geom::Affine::scale(1e-3, 1e-3), {0, 0, 1000, 1000}).empty());
}
