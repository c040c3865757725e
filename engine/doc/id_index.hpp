#pragma once
// The node-id index: for every id, the child-index path from the top-level list down to the node.
// It is a cache over a tree that changes without it; every answer is checked against the tree.
#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <unordered_map>
#include <variant>
#include <vector>

#include "engine/doc/node.hpp"

namespace tindrel_doc::node {

struct IdHash {
  std::size_t operator()(std::uint64_t id) const {
    const std::uint64_t h = id * 0x9e3779b97f4a7c15ull;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

struct NodeIdIndex {
  struct Entry {
    std::int32_t parent = -1;    // entry of the parent, -1 at the top level
    std::uint32_t position = 0;  // position among the parent's children
  };
  struct Slot {
    bool unique = true;
    std::uint32_t entry = 0;
  };
  std::vector<Entry> entries;
  std::unordered_map<std::uint64_t, Slot, IdHash> table;
};

using SharedIdIndex = std::shared_ptr<const NodeIdIndex>;
using IndexPath = std::vector<std::size_t>;

// The document's cache slot. Copying a slot gives a fresh lock and counter sharing the index.
struct IdIndexCache {
  mutable std::shared_mutex lock;
  mutable bool poisoned = false;  // read and written under the lock
  mutable SharedIdIndex index;
  mutable std::atomic<std::uint32_t> misses{0};

  IdIndexCache() = default;
  IdIndexCache(const IdIndexCache& o);
  IdIndexCache& operator=(const IdIndexCache& o);
  // The stored index, or none when there is none or the lock is poisoned.
  SharedIdIndex read() const;
};

void index_nodes(const Children& nodes, std::int32_t parent, NodeIdIndex& into);
SharedIdIndex build_id_index_cached(const IdIndexCache& slot, const Children& top);

struct IdMissing {};
struct IdBroken {};
using IdLookup = std::variant<IndexPath, IdMissing, IdBroken>;
IdLookup id_index_lookup(const NodeIdIndex& index, std::uint64_t id);

// Marks the slot as if a writer had failed; for tests of the poisoned path.
void poison_for_test(const IdIndexCache& slot);

}  // namespace tindrel_doc::node

namespace tindrel_doc {
node::IdIndexCache shared_cache_read(const node::IdIndexCache& slot);
}
