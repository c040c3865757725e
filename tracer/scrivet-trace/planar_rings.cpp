/*
 * Turns a planar map's edge list into rings of directed edges for each face. One pass hands every
 * edge to the faces on its two sides, then each face chains its own entries, end node to start
 * node, until the walk returns to its first node.
 */
#include <unordered_map>

#include "tracer/scrivet-trace/planar.hpp"

namespace scrivet_trace::planar {

FaceRings face_rings(const PlanarMap& map) {
  struct Entry {
    std::uint64_t edge;
    bool reversed;
  };
  const std::uint64_t faces = map.face_count;
  std::vector<std::vector<Entry>> entries(faces);
  for (std::uint64_t i = 0; i < map.edges.size(); ++i) {
    const auto& e = map.edges[i];
    // The left face takes the edge forward and the right face reversed, so a face on both sides
    // gets it twice; ids from face_count up get no entry.
    if (e.left < faces) entries[e.left].push_back({i, false});
    if (e.right < faces) entries[e.right].push_back({i, true});
  }

  FaceRings rings(faces);
  for (std::uint64_t f = 0; f < faces; ++f) {
    const auto& list = entries[f];
    auto start_of = [&](const Entry& en) { return en.reversed ? map.edges[en.edge].end : map.edges[en.edge].start; };
    auto end_of = [&](const Entry& en) { return en.reversed ? map.edges[en.edge].start : map.edges[en.edge].end; };
    std::unordered_map<NodeId, std::vector<std::size_t>> by_start;
    for (std::size_t p = 0; p < list.size(); ++p) by_start[start_of(list[p])].push_back(p);

    std::vector<char> visited(list.size(), 0);
    for (std::size_t p = 0; p < list.size(); ++p) {
      if (visited[p]) continue;
      if (map.edges[list[p].edge].closed) {
        visited[p] = 1;
        rings[f].push_back(Ring{{list[p].edge, list[p].reversed}});
        continue;
      }
      Ring ring;
      // With edges 0 (A to B) and 2 (C to A) forward and 1 (C to B) reversed, the walk from A
      // gives 0, 1, 2.
      const NodeId s = start_of(list[p]);
      std::size_t cur = p;
      for (std::size_t steps = 0;; ++steps) {
        if (visited[cur] || steps > list.size() + 4) break;
        visited[cur] = 1;
        ring.push_back({list[cur].edge, list[cur].reversed});
        NodeId end = end_of(list[cur]);
        if (end == s) break;
        auto it = by_start.find(end);
        // A chain with no continuation is still stored below, so a ring can be open.
        if (it == by_start.end()) break;
        std::size_t next = list.size();
        for (std::size_t q : it->second)
          if (!visited[q]) {
            next = q;
            break;
          }
        if (next == list.size()) break;
        cur = next;
      }
      if (!ring.empty()) rings[f].push_back(std::move(ring));
    }
  }
  return rings;
}

}  // namespace scrivet_trace::planar
