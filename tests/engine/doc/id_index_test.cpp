/*
 * Checks how a document turns a node id into an index path, first on a bare index, then through a
 * Document that caches one. index_nodes flattens a tree into entries that hold a parent entry and
 * a position, and id_index_lookup climbs the parents to give a path, or reports the id missing or
 * the index broken. The Document tests change the tree behind the cached index, so the order of
 * lookups and edits matters: the first lookup fills the slot, and later ones show what happens
 * once its paths are stale.
 */
#include "engine/doc/id_index.hpp"

#include <gtest/gtest.h>

#include "engine/doc/document.hpp"
#include "engine/geom/path.hpp"

using namespace tindrel_doc;
using namespace tindrel_doc::node;
namespace gp = tindrel_geom::path;

namespace {

NodeRef leaf(std::uint64_t id) {
  return NodeRef::make(Node::path_with_appearance(id, gp::rect_path({0, 0}, {1, 1}), Appearance{}));
}
NodeRef group(std::uint64_t id, Children ch) { return NodeRef::make(Node::group(id, std::move(ch))); }

Node* first_layer(Document& d) { return &d.layers[0].make_mut(); }
// The result of children_of is dereferenced unchecked, so the node must be a container.
Children& kids(Node* n) { return *children_of(n->kind); }

}  // namespace

TEST(NodeIdIndex, EntriesOfNestedGroupsAndDuplicates) {
  NodeIdIndex idx;
  // [A, G[B, C]] with a symbol and an envelope holding D; C and D share an id.
  kind::Envelope env;
  env.children = {leaf(7)};
  const Children top = {leaf(1), group(2, {leaf(3), leaf(7)}), NodeRef::make(Node::make(5, std::move(env))),
                        NodeRef::make(Node::make(6, kind::Symbol{}))};
  index_nodes(top, -1, idx);
  ASSERT_EQ(idx.entries.size(), 7u);
  // Pre-order, as pairs of parent entry and place among siblings, with -1 for the top level. D is
  // entry 5: its parent is entry 4, the envelope, at place 0.
  const std::pair<std::int32_t, std::uint32_t> want[] = {{-1, 0}, {-1, 1}, {1, 0}, {1, 1}, {-1, 2}, {4, 0}, {-1, 3}};
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(idx.entries[i].parent, want[i].first) << i;
    EXPECT_EQ(idx.entries[i].position, want[i].second) << i;
  }
  EXPECT_EQ(std::get<IndexPath>(id_index_lookup(idx, 3)), (IndexPath{1, 0}));
  EXPECT_EQ(std::get<IndexPath>(id_index_lookup(idx, 6)), (IndexPath{3}));
  EXPECT_TRUE(std::holds_alternative<IdMissing>(id_index_lookup(idx, 7)));  // ambiguous
  EXPECT_TRUE(std::holds_alternative<IdMissing>(id_index_lookup(idx, 99)));
  NodeIdIndex broken = idx;
  // There are 7 entries, so parent 40 lies outside the index; that counts as broken, not as
  // missing.
  broken.entries[2].parent = 40;
  EXPECT_TRUE(std::holds_alternative<IdBroken>(id_index_lookup(broken, 3)));
  NodeIdIndex cycle = idx;
  // Entry 1 now names its own child as parent, so climbing from id 3 goes 2, 1, 2 and would not
  // reach -1.
  cycle.entries[1].parent = 2;
  EXPECT_TRUE(std::holds_alternative<IdBroken>(id_index_lookup(cycle, 3)));
}

TEST(DocumentIds, NewDocumentBuildsOnFirstLookup) {
  Document d = Document::make(10, 10);
  EXPECT_FALSE(d.id_index.read());
  EXPECT_EQ(d.index_path(1), (IndexPath{0}));
  EXPECT_TRUE(d.id_index.read());
  EXPECT_FALSE(d.index_path(2));
  EXPECT_EQ(d.id_index.misses.load(), 0u);  // an unknown id is no miss
}

TEST(DocumentIds, StalePathsCountMissesAndTheFourthRebuilds) {
  Document d = Document::make(10, 10);
  kids(first_layer(d)) = {leaf(10), leaf(11), leaf(12)};
  ASSERT_EQ(d.index_path(12), (IndexPath{0, 2}));
  const SharedIdIndex before = d.id_index.read();
  // Leaf 12 moves from place 2 to place 3, while the cached index still says 0, 2.
  ASSERT_TRUE(d.insert_node(1, 0, *leaf(20)));
  // Three stale answers are corrected and counted, and the same index object stays in the slot.
  for (std::uint32_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(d.index_path(12), (IndexPath{0, 3}));
    EXPECT_EQ(d.id_index.misses.load(), i);
    EXPECT_EQ(d.id_index.read(), before);
  }
  EXPECT_EQ(d.index_path(12), (IndexPath{0, 3}));
  EXPECT_NE(d.id_index.read(), before);
  EXPECT_EQ(d.id_index.misses.load(), 0u);
  EXPECT_EQ(d.index_path(12), (IndexPath{0, 3}));  // answered from the new index
  EXPECT_EQ(d.id_index.misses.load(), 0u);
}

TEST(DocumentIds, DuplicatesResolveToTheFirstInPreOrder) {
  Document d = Document::make(10, 10);
  kids(first_layer(d)) = {group(30, {leaf(31)}), leaf(31)};
  // Six lookups run past the four that rebuild a stale index, and the answer must not change on
  // the way.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(d.index_path(31), (IndexPath{0, 0, 0}));
}

TEST(DocumentIds, InsertPathsAndCopyOnWrite) {
  Document d = Document::make(10, 10);
  kids(first_layer(d)) = {leaf(10), group(11, {leaf(12)}), leaf(13)};
  // Position 1000 is past the three children, so the leaf goes to the end and keeps its id.
  auto id = d.insert_node(1, 1000, *leaf(14));
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, 14u);
  EXPECT_EQ(kids(first_layer(d)).back()->id, 14u);
  const auto not_container = d.insert_node(10, 0, *leaf(15));
  ASSERT_FALSE(not_container);
  EXPECT_EQ(not_container.error().kind, InsertErrorKind::NotAContainer);
  EXPECT_EQ(not_container.error().parent, 10u);
  const auto missing = d.insert_node(99, 0, *leaf(15));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, InsertErrorKind::ParentNotFound);
  EXPECT_EQ(missing.error().message(), "parent node 99 not found");
  EXPECT_EQ(d.node_path(12), (std::vector<std::uint64_t>{1, 11, 12}));
  EXPECT_EQ((*d.find_node(12))->id, 12u);
  EXPECT_FALSE(d.find_node(77));

  Document copy = d;
  // The copy shares nodes with d, so the way down to node 12 must be unshared before the name is
  // written.
  Node* n = copy.node_by_id_mut(12);
  ASSERT_TRUE(n);
  n->name = "changed";
  EXPECT_EQ((*copy.find_node(12))->name, "changed");
  EXPECT_FALSE((*d.find_node(12))->name);

  PatternDef p;
  p.name = "Dots";
  d.patterns.push_back(p);
  EXPECT_TRUE(d.find_named_entry("Dots"));
  EXPECT_FALSE(d.find_named_entry("dots"));
}

TEST(DocumentIds, PoisonedCacheSearchesAndNeverStores) {
  Document d = Document::make(10, 10);
  poison_for_test(d.id_index);
  EXPECT_EQ(d.index_path(1), (IndexPath{0}));
  EXPECT_FALSE(d.id_index.read());
  Document copy = d;  // a copy gets a fresh slot
  EXPECT_EQ(copy.index_path(1), (IndexPath{0}));
  EXPECT_TRUE(copy.id_index.read());
}
