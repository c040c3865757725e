#include "tracer/scrivet-trace/planar.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <utility>

namespace scrivet_trace::planar {
namespace {

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

struct Lattice {
  std::uint64_t w = 0, h = 0;
  std::uint64_t stride = 0;  // W + 1
  std::uint64_t n = 0;       // (W + 1)(H + 1)
};

Point corner_point(std::uint64_t id, const Lattice& l) {
  std::uint64_t t = id % l.n;
  return Point{static_cast<double>(t % l.stride) - 0.5, static_cast<double>(t / l.stride) - 0.5};
}

NodeId other_end(const Crack& c, NodeId at) { return c.a == at ? c.b : c.a; }

// Whether four labels from a equal the four from b.
bool same_four(const std::uint16_t* a, const std::uint16_t* b) {
  std::uint64_t u, v;
  std::memcpy(&u, a, 8);
  std::memcpy(&v, b, 8);
  return u == v;
}

}  // namespace

NodeIndex NodeIndex::build(const std::vector<Crack>& cracks) {
  std::vector<std::pair<NodeId, std::uint64_t>> pairs;
  pairs.reserve(cracks.size() * 2);
  NodeId top = 0;
  for (std::uint64_t i = 0; i < cracks.size(); ++i) {
    pairs.emplace_back(cracks[i].a, i);
    pairs.emplace_back(cracks[i].b, i);
    top = std::max({top, cracks[i].a, cracks[i].b});
  }
  // Ordered by node, and within a node by crack as they were put in: a stable radix sort of the
  // nodes gives what sorting the pairs would, at less cost but for a few pairs. Two passes split the
  // ids' bits evenly, so that the table of counts stays small beside the pairs (any split sorts alike).
  const unsigned bits = static_cast<unsigned>(std::bit_width(top));
  const unsigned passes = bits > 8 ? 2 : 1;
  if (pairs.size() < 512) {
    std::sort(pairs.begin(), pairs.end());
  } else {
    const unsigned digit = (bits + passes - 1) / passes;
    const NodeId mask = static_cast<NodeId>((std::uint64_t{1} << digit) - 1);
    std::vector<std::pair<NodeId, std::uint64_t>> other(pairs.size());
    std::vector<std::size_t> at(std::size_t{1} << digit);
    for (unsigned pass = 0, shift = 0; pass < passes; ++pass, shift += digit) {
      if (pass > 0) std::fill(at.begin(), at.end(), 0);
      for (const auto& p : pairs) ++at[(p.first >> shift) & mask];
      std::size_t sum = 0;
      for (std::size_t& a : at) sum += std::exchange(a, sum);
      for (const auto& p : pairs) other[at[(p.first >> shift) & mask]++] = p;
      pairs.swap(other);
    }
  }
  NodeIndex idx;
  idx.cracks.reserve(pairs.size());
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    if (k == 0 || pairs[k].first != pairs[k - 1].first) {
      idx.nodes.push_back(pairs[k].first);
      idx.offsets.push_back(k);
    }
    idx.cracks.push_back(pairs[k].second);
  }
  idx.offsets.push_back(pairs.size());
  return idx;
}

NodeIndex NodeIndex::resplit(const NodeIndex& idx, const std::vector<Crack>& cracks, std::span<const std::size_t> split,
                             std::uint64_t lattice) {
  // The corners keep their places and the cracks that stay, in their order; each second corner lies past
  // every corner of the lattice, and they follow in the order of their firsts with the cracks that moved.
  auto moved = [&](std::uint64_t c, NodeId second) { return cracks[c].a == second || cracks[c].b == second; };
  NodeIndex next;
  next.cracks.reserve(idx.cracks.size());
  auto close = [&](NodeId node, std::size_t from) {
    if (next.cracks.size() == from) return;  // a corner left without cracks is none
    next.nodes.push_back(node);
    next.offsets.push_back(from);
  };
  std::size_t s = 0;
  for (std::size_t k = 0; k < idx.nodes.size(); ++k) {
    const std::size_t from = next.cracks.size();
    const bool at_split = s < split.size() && split[s] == k;
    const NodeId second = static_cast<NodeId>(idx.nodes[k] + lattice);
    for (std::uint64_t j = idx.offsets[k]; j < idx.offsets[k + 1]; ++j)
      if (!at_split || !moved(idx.cracks[j], second)) next.cracks.push_back(idx.cracks[j]);
    close(idx.nodes[k], from);
    s += at_split;
  }
  for (const std::size_t k : split) {
    const std::size_t from = next.cracks.size();
    const NodeId second = static_cast<NodeId>(idx.nodes[k] + lattice);
    for (std::uint64_t j = idx.offsets[k]; j < idx.offsets[k + 1]; ++j)
      if (moved(idx.cracks[j], second)) next.cracks.push_back(idx.cracks[j]);
    close(second, from);
  }
  next.offsets.push_back(next.cracks.size());
  return next;
}

std::vector<std::size_t> NodeIndex::junctions() const {
  std::vector<std::size_t> out;
  for (std::size_t k = 0; k < nodes.size(); ++k)
    if (degree(k) != 2) out.push_back(k);
  return out;
}

std::size_t NodeIndex::find(NodeId node) const {
  auto it = std::lower_bound(nodes.begin(), nodes.end(), node);
  if (it == nodes.end() || *it != node) return nodes.size();
  return static_cast<std::size_t>(it - nodes.begin());
}

namespace junctions {
std::vector<Point> node_points(std::span<const NodeId> nodes, std::uint64_t width, std::uint64_t height) {
  Lattice l{width, height, width + 1, (width + 1) * (height + 1)};
  std::vector<Point> out;
  out.reserve(nodes.size());
  for (NodeId id : nodes) out.push_back(corner_point(id, l));
  return out;
}
}  // namespace junctions

PlanarMap build_map(std::span<const std::uint16_t> labels, std::uint64_t width, std::uint64_t height,
                    std::uint64_t face_count) {
  PlanarMap map;
  map.width = width;
  map.height = height;
  map.face_count = face_count;

  // The largest id of a crack is the bottom-right corner, N - 1, and border cracks always exist, so
  // both limits are decided by N alone; checking first keeps huge rasters from allocating anything.
  const unsigned __int128 n128 = static_cast<unsigned __int128>(width + 1) * (height + 1);
  if (width > 0 && height > 0 && n128 - 1 > kU32Max) throw RasterTooLarge(kNodeIdTooLarge);
  if (n128 > kU32Max) throw RasterTooLarge(kNodeCountTooLarge);
  if (width == 0 || height == 0) return map;
  if (labels.size() / width < height) throw std::logic_error("build_map: label map smaller than width x height");

  const Lattice l{width, height, width + 1, static_cast<std::uint64_t>(n128)};
  auto label = [&](std::int64_t x, std::int64_t y) -> FaceId {
    if (x < 0 || y < 0 || static_cast<std::uint64_t>(x) >= width || static_cast<std::uint64_t>(y) >= height)
      return OUTSIDE_FACE;
    return labels[static_cast<std::uint64_t>(y) * width + static_cast<std::uint64_t>(x)];
  };

  // Labels come in long runs, and rows mostly repeat the one above: four labels are compared with
  // their neighbours at a time, and only where one differs are they looked at one by one.
  std::vector<Crack> cracks;
  for (std::uint64_t y = 0; y < height; ++y) {
    const std::uint16_t* row = labels.data() + y * width;
    auto vertical = [&](std::uint64_t x) {
      FaceId L = x > 0 ? row[x - 1] : OUTSIDE_FACE;
      FaceId R = x < width ? row[x] : OUTSIDE_FACE;
      if (L != R)
        cracks.push_back(Crack{static_cast<NodeId>(y * l.stride + x), static_cast<NodeId>((y + 1) * l.stride + x), R, L});
    };
    vertical(0);
    std::uint64_t x = 1;
    for (; x + 4 <= width; x += 4) {
      if (same_four(row + x - 1, row + x)) continue;
      for (std::uint64_t k = x; k < x + 4; ++k) vertical(k);
    }
    for (; x <= width; ++x) vertical(x);
  }
  for (std::uint64_t y = 0; y <= height; ++y) {
    const std::uint16_t* above = y > 0 ? labels.data() + (y - 1) * width : nullptr;
    const std::uint16_t* row = y < height ? labels.data() + y * width : nullptr;
    auto horizontal = [&](std::uint64_t x) {
      FaceId U = above ? above[x] : OUTSIDE_FACE;
      FaceId D = row ? row[x] : OUTSIDE_FACE;
      if (U != D) {
        auto a = static_cast<NodeId>(y * l.stride + x);
        cracks.push_back(Crack{a, a + 1, U, D});
      }
    };
    std::uint64_t x = 0;
    if (above && row)
      for (; x + 4 <= width; x += 4) {
        if (same_four(above + x, row + x)) continue;
        for (std::uint64_t k = x; k < x + 4; ++k) horizontal(k);
      }
    for (; x < width; ++x) horizontal(x);
  }

  // Saddles: a corner where one diagonal pair shares a label is two corners of degree 2.
  NodeIndex idx = NodeIndex::build(cracks);
  std::vector<std::size_t> split;  // positions of the corners split, ascending
  for (std::size_t k = 0; k < idx.nodes.size(); ++k) {
    if (idx.degree(k) != 4) continue;
    const NodeId t = idx.nodes[k];
    const std::int64_t x = static_cast<std::int64_t>(t % l.stride), y = static_cast<std::int64_t>(t / l.stride);
    const FaceId tl = label(x - 1, y - 1), tr = label(x, y - 1), bl = label(x - 1, y), br = label(x, y);
    const bool main_diag = tl == br, anti_diag = tr == bl;
    if (main_diag == anti_diag) continue;
    if (static_cast<std::uint64_t>(t) + l.n > kU32Max) throw RasterTooLarge(kNodeIdTooLarge);
    const NodeId second = static_cast<NodeId>(t + l.n);
    split.push_back(k);
    for (std::uint64_t j = idx.offsets[k]; j < idx.offsets[k + 1]; ++j) {
      Crack& c = cracks[idx.cracks[j]];
      const std::uint64_t o = other_end(c, t) % l.n;
      const bool east = o == t + 1ull, west = o + 1ull == t, south = o == t + l.stride;
      const bool moves = anti_diag ? (east || south) : (west || south);
      if (!moves) continue;
      if (c.a == t)
        c.a = second;
      else
        c.b = second;
    }
  }
  if (!split.empty()) idx = NodeIndex::resplit(idx, cracks, split, l.n);

  // Each crack's ends' places in the index, in place of a search for every step along a chain.
  std::vector<std::uint32_t> place_a(cracks.size()), place_b(cracks.size());
  for (std::size_t k = 0; k < idx.nodes.size(); ++k)
    for (std::uint64_t j = idx.offsets[k]; j < idx.offsets[k + 1]; ++j) {
      const std::uint64_t c = idx.cracks[j];
      (cracks[c].a == idx.nodes[k] ? place_a : place_b)[c] = static_cast<std::uint32_t>(k);
    }
  // The place of the end of crack c other than `at`.
  auto place_of_other = [&](std::uint64_t c, NodeId at) -> std::size_t {
    return cracks[c].a == at ? place_b[c] : place_a[c];
  };
  std::vector<char> visited(cracks.size(), 0);
  auto emit = [&](const std::vector<NodeId>& nodes, FaceId left, FaceId right, bool closed) {
    PlanarEdge e;
    e.points.reserve(nodes.size());
    for (NodeId id : nodes) e.points.push_back(corner_point(id, l));
    e.sigmas.assign(nodes.size(), 0.5);
    e.start = nodes.front();
    e.end = closed ? nodes.front() : nodes.back();
    e.left = left;
    e.right = right;
    e.closed = closed;
    map.edges.push_back(std::move(e));
  };
  // The other crack of a degree-2 node at position k.
  auto other_crack = [&](std::size_t k, std::uint64_t c) {
    std::uint64_t first = idx.cracks[idx.offsets[k]];
    return first == c ? idx.cracks[idx.offsets[k] + 1] : first;
  };

  // One list of a chain's corners for all chains: each is copied into its edge's points.
  std::vector<NodeId> nodes;
  for (std::size_t k : idx.junctions()) {
    const NodeId s = idx.nodes[k];
    for (std::uint64_t j = idx.offsets[k]; j < idx.offsets[k + 1]; ++j) {
      std::uint64_t c = idx.cracks[j];
      if (visited[c]) continue;
      nodes.assign(1, s);
      const Crack& first = cracks[c];
      const FaceId left = s == first.a ? first.left : first.right;
      const FaceId right = s == first.a ? first.right : first.left;
      NodeId at = s;
      for (;;) {
        visited[c] = 1;
        NodeId m = other_end(cracks[c], at);
        nodes.push_back(m);
        std::size_t mk = place_of_other(c, at);
        if (mk == idx.nodes.size() || idx.degree(mk) != 2) break;
        std::uint64_t next = other_crack(mk, c);
        if (visited[next]) break;
        c = next;
        at = m;
      }
      emit(nodes, left, right, false);
    }
  }

  for (std::uint64_t i = 0; i < cracks.size(); ++i) {
    if (visited[i]) continue;
    const NodeId h = cracks[i].a;
    nodes.assign(1, h);
    std::uint64_t c = i;
    NodeId at = h;
    for (;;) {
      visited[c] = 1;
      NodeId m = other_end(cracks[c], at);
      if (m == h) break;
      nodes.push_back(m);
      std::size_t mk = place_of_other(c, at);
      if (mk == idx.nodes.size() || idx.degree(mk) != 2) break;
      std::uint64_t next = other_crack(mk, c);
      if (visited[next]) break;
      c = next;
      at = m;
    }
    if (nodes.size() > 2) emit(nodes, cracks[i].left, cracks[i].right, true);
  }
  return map;
}

}  // namespace scrivet_trace::planar
