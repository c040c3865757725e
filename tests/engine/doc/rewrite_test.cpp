/*
 * Runs the subtree rewrites over small hand-built trees: prefixing resource names, moving pattern
 * paints with a transform, and gathering placed documents into a work list. The trees put names in
 * fills, symbols, images, text styles and mask art, because a walk that skips one of these places
 * would leave an old name behind. Nodes are shared by reference, so a rewrite has to copy what it
 * changes.
 */
#include "engine/doc/rewrite.hpp"

#include <gtest/gtest.h>

#include "engine/geom/path.hpp"

using namespace tindrel_doc;
using namespace tindrel_doc::node;
namespace gp = tindrel_geom::path;

namespace {
NodeRef filled(std::uint64_t id, Paint p) {
  Appearance a;
  a.items.push_back(appearance::new_fill_layer(std::move(p)));
  return NodeRef::make(Node::path_with_appearance(id, gp::rect_path({0, 0}, {1, 1}), a));
}
// Expects the first appearance item to be a fill layer; std::get throws for another alternative.
const Paint& fill_of(const Node& n) { return std::get<FillLayer>(n.appearance->items[0]).paint; }
NodeRef placed(std::uint64_t id, const char* key) {
  kind::Placed p;
  p.doc->key = key;
  return NodeRef::make(Node::make(id, std::move(p)));
}
}  // namespace

TEST(SubtreeRewrites, PrefixNames) {
  const NodeRef pattern = filled(2, tindrel_color::PatternPaint{"dots", {}});
  const NodeRef red = filled(3, tindrel_color::SolidPaint{tindrel_color::Color::rgb(1, 0, 0), "Red", 1.0f});
  kind::Symbol sym;
  sym.symbol = "star";
  kind::Image img;
  img.image->key = "img1";
  CharStyle style = CharStyle::default_style();
  style.fill = tindrel_color::PatternPaint{"stripes", {}};
  style.style_name = "Body";
  Node masked = *filled(7, tindrel_color::SolidPaint{});
  OpacityMask m;
  m.art = filled(8, tindrel_color::PatternPaint{"hidden", {}});
  masked = Node::with_mask(std::move(masked), Box<OpacityMask>(m));
  Node root = Node::group(1, {pattern, red, NodeRef::make(Node::make(4, std::move(sym))),
                              NodeRef::make(Node::make(5, std::move(img))),
                              NodeRef::make(Node::make(6, kind::Type{Box<TextObject>(text::new_point_text(0, 0, "a", style))})),
                              NodeRef::make(std::move(masked))});
  const Node other = root;  // shares every child
  prefix_names(root, "placed:a/", "placed:a/");
  const auto& ch = std::get<kind::Group>(root.kind).children;
  EXPECT_EQ(std::get<tindrel_color::PatternPaint>(fill_of(*ch[0])).name, "placed:a/dots");
  // The swatch name of a solid paint stays as it is, and so does the style name below. Pattern,
  // symbol and image names take the prefix.
  EXPECT_EQ(std::get<tindrel_color::SolidPaint>(fill_of(*ch[1])).swatch, "Red");
  EXPECT_EQ(std::get<kind::Symbol>(ch[2]->kind).symbol, "placed:a/star");
  EXPECT_EQ(std::get<kind::Image>(ch[3]->kind).image->key, "placed:a/img1");
  const auto& run = std::get<kind::Type>(ch[4]->kind).text->runs[0];
  EXPECT_EQ(std::get<tindrel_color::PatternPaint>(run.style.fill).name, "placed:a/stripes");
  EXPECT_EQ(run.style.style_name, "Body");
  // Mask art hangs off the node's extras and not off its children, so the walk has to visit it
  // separately.
  EXPECT_EQ(std::get<tindrel_color::PatternPaint>(fill_of(*(*ch[5]->extras)->mask.value()->art)).name,
            "placed:a/hidden");
  // The second root still reads the old name, which shows that the shared child was copied before
  // the write.
  EXPECT_EQ(std::get<tindrel_color::PatternPaint>(fill_of(*std::get<kind::Group>(other.kind).children[0])).name,
            "dots");
}

TEST(SubtreeRewrites, TransformPaints) {
  Node g = Node::group(1, {filled(2, tindrel_color::PatternPaint{"dots", {}})});
  transform_paints(g, Affine::translate(3, 4));
  const auto& m = std::get<tindrel_color::PatternPaint>(fill_of(*std::get<kind::Group>(g.kind).children[0])).matrix;
  EXPECT_EQ(m.e, 3.0);
  EXPECT_EQ(m.f, 4.0);
}

TEST(SubtreeRewrites, CollectPlacedDocuments) {
  Node masked = *filled(4, tindrel_color::SolidPaint{});
  OpacityMask m;
  m.art = placed(5, "c");
  masked = Node::with_mask(std::move(masked), Box<OpacityMask>(m));
  const Node root = Node::group(1, {placed(2, "b"), placed(3, "b"), NodeRef::make(std::move(masked))});
  SeenKeys seen;
  std::vector<PlacedWorkItem> work;
  collect_placed_documents(root, seen, work);
  // Two nodes share the key "b" and give one entry; "c" is found inside the mask art.
  ASSERT_EQ(work.size(), 2u);
  EXPECT_EQ(work[0].record.key, "b");
  EXPECT_EQ(work[1].record.key, "c");
  EXPECT_EQ(work[0].depth, 0u);

  std::vector<PlacedWorkItem> nested;
  // Seen keys are held in prefixed form, so "placed:a/c" is skipped and "b" is queued as
  // "placed:a/b". Work found at depth 2 is recorded at 2 + 1 = 3.
  SeenKeys seen2{"placed:a/c"};
  collect_nested_placed_documents(root, "placed:a/", seen2, nested, 2);
  ASSERT_EQ(nested.size(), 1u);
  EXPECT_EQ(nested[0].record.key, "placed:a/b");
  EXPECT_EQ(nested[0].depth, 3u);
}
