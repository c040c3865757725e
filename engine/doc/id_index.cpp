/*
 * Builds a flat, depth-first index of a node tree and answers id lookups by walking parent links
 * back up. A finished index is shared by pointer and not modified, so the slot's lock covers just
 * the pointer and the poisoned flag, and a reader keeps its index alive across a rebuild.
 */
#include "engine/doc/id_index.hpp"

#include <algorithm>
#include <mutex>

namespace tindrel_doc::node {

IdIndexCache::IdIndexCache(const IdIndexCache& o) : index(o.read()) {}

IdIndexCache& IdIndexCache::operator=(const IdIndexCache& o) {
  if (this == &o) return *this;
  // Reading the source before locking this slot means the two locks are not held together, so
  // crosswise assignments cannot deadlock.
  SharedIdIndex shared = o.read();
  std::unique_lock guard(lock);
  poisoned = false;
  index = std::move(shared);
  misses.store(0);
  return *this;
}

SharedIdIndex IdIndexCache::read() const {
  std::shared_lock guard(lock);
  if (poisoned) return nullptr;
  return index;
}

void index_nodes(const Children& nodes, std::int32_t parent, NodeIdIndex& into) {
  for (std::size_t p = 0; p < nodes.size(); ++p) {
    const auto e = static_cast<std::uint32_t>(into.entries.size());
    into.entries.push_back({parent, static_cast<std::uint32_t>(p)});
    const Node& n = *nodes[p];
    auto [it, inserted] = into.table.try_emplace(n.id, NodeIdIndex::Slot{true, e});
    // A repeated id still gets its own entry, which its children need as parent, but lookup
    // reports the id as missing.
    if (!inserted) it->second.unique = false;
    if (const Children* ch = children_of(n.kind)) index_nodes(*ch, static_cast<std::int32_t>(e), into);
  }
}

SharedIdIndex build_id_index_cached(const IdIndexCache& slot, const Children& top) {
  auto built = std::make_shared<NodeIdIndex>();
  index_nodes(top, -1, *built);
  SharedIdIndex shared = std::move(built);
  SharedIdIndex old;
  {
    std::unique_lock guard(slot.lock);
    // A poisoned slot stores nothing; the caller still gets the new index.
    if (!slot.poisoned) {
      old = std::move(slot.index);
      slot.index = shared;
    }
  }
  // The old index goes outside the lock.
  old.reset();
  slot.misses.store(0);
  return shared;
}

IdLookup id_index_lookup(const NodeIdIndex& index, std::uint64_t id) {
  const auto it = index.table.find(id);
  if (it == index.table.end() || !it->second.unique) return IdMissing{};
  IndexPath path;
  const std::size_t n = index.entries.size();
  std::int64_t e = it->second.entry;
  while (true) {
    // The length test ends a cycle of parent links, which would otherwise loop forever.
    if (e < 0 || static_cast<std::uint64_t>(e) >= n || path.size() >= n + 1) return IdBroken{};
    const auto& entry = index.entries[static_cast<std::size_t>(e)];
    path.push_back(entry.position);
    if (entry.parent == -1) break;
    e = entry.parent;
  }
  // Positions were gathered from the node upward: 0 then 2 becomes {2, 0}, the first child of the
  // third top-level node.
  std::reverse(path.begin(), path.end());
  return path;
}

void poison_for_test(const IdIndexCache& slot) {
  std::unique_lock guard(slot.lock);
  slot.poisoned = true;
}

}  // namespace tindrel_doc::node

namespace tindrel_doc {
node::IdIndexCache shared_cache_read(const node::IdIndexCache& slot) { return node::IdIndexCache(slot); }
}  // namespace tindrel_doc
