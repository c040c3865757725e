// Divide: the arrangement cut into pieces of uniform coverage, each with the shapes covering it.
#include <algorithm>
#include <bit>
#include <set>
#include <unordered_map>

#include "common/hash.hpp"
#include "engine/pathops/pathfinder.hpp"

namespace tindrel_pathops::pathfinder {
namespace {

using boolean::Contour;
using boolean::ShapeWindings;

constexpr std::size_t kUncoloured = static_cast<std::size_t>(-1);

// Shapes missing from the winding pairs stay uncovered; for the others their own fill rule decides
// whether the winding counts.
Coverage coverage_of(const SweepInput& in, const ShapeWindings& w) {
  const std::size_t n = in.fill_rules.size();
  Coverage c(n, false);
  for (const auto& [s, v] : w.pairs)
    if (s < n) c[s] = boolean::covers(in.fill_rules[s], v);
  return c;
}

bool any(const Coverage& c) { return std::find(c.begin(), c.end(), true) != c.end(); }

// Keys compare exact bit patterns: there is no tolerance, and 0.0 and -0.0 differ. A contour's
// start is found only if it is an unchanged copy of a vertex.
VertexKey bits(Point p) { return {std::bit_cast<std::uint64_t>(p.x), std::bit_cast<std::uint64_t>(p.y)}; }

}  // namespace

std::size_t VertexKeyHash::operator()(VertexKey k) const {
  return static_cast<std::size_t>(k.x * 0x9E3779B97F4A7C15ull ^ (k.y + 0x632BE59BD9B4E019ull + (k.x << 7)));
}

// Names a contour by its first vertex. Labels that share a vertex have different colours, so at
// most one there has the current colour. With no match the result is empty and divide falls back
// to tracing label by label.
std::optional<std::size_t> contour_label(const Contour& c, const VertexMap& vm, const std::vector<std::size_t>& colour,
                                         std::size_t current) {
  if (c.path.empty() || c.path[0].kind != tindrel_geom::ElemKind::MoveTo) return std::nullopt;
  const auto it = vm.find(bits(c.path[0].p[0]));
  if (it == vm.end()) return std::nullopt;
  for (std::size_t l : it->second)
    if (colour[l] == current) return l;
  return std::nullopt;
}

std::size_t CoverageHash::operator()(const Coverage& c) const {
  tl::hash::Fnv1a64 h{tl::hash::kFnvShortBasis ^ c.size()};
  for (bool b : c) h.add(b ? 1u : 2u);
  return static_cast<std::size_t>(h.h);
}

// Collects the distinct coverages on both sides of the live segments, leaving out the one where no
// shape covers. The set fixes the order, and a coverage's position in the result is its label.
std::vector<Coverage> coverage_labels(const SweepInput& in) {
  std::set<Coverage> set;
  for (const auto& s : in.topology.segments) {
    if (s.deleted) continue;
    for (const auto* w : {&s.left, &s.right}) {
      Coverage c = coverage_of(in, *w);
      if (any(c)) set.insert(std::move(c));
    }
  }
  return {set.begin(), set.end()};
}

std::optional<std::size_t> label_of_winding(const LabelIndex& index, const SweepInput& in, const ShapeWindings& w) {
  const auto it = index.labels.find(coverage_of(in, w));
  if (it == index.labels.end()) return std::nullopt;
  return it->second;
}

// Labels that meet at a vertex get different colours, and one extraction per colour then traces
// many labels at once. Two crossing shapes give three labels, A, B and both, which meet at the
// crossing and need three colours; the label of a distant third shape has no neighbours and gets
// colour 0 again.
std::vector<DividePiece> divide(const SweepInput& in) {
  const auto& topo = in.topology;
  const std::vector<Coverage> table = coverage_labels(in);
  if (table.empty()) return {};
  LabelIndex index;
  for (std::size_t i = 0; i < table.size(); ++i) index.labels.emplace(table[i], i);

  VertexMap vm;
  for (const auto& s : topo.segments) {
    if (s.deleted) continue;
    const auto l = label_of_winding(index, in, s.left), r = label_of_winding(index, in, s.right);
    for (std::uint32_t v : {s.a, s.b}) {
      auto& list = vm[bits(topo.vertices[v])];
      for (const auto& lab : {l, r})
        if (lab && std::find(list.begin(), list.end(), *lab) == list.end()) list.push_back(*lab);
    }
  }
  std::vector<std::vector<std::size_t>> adj(table.size());
  for (const auto& [k, list] : vm)
    for (std::size_t a : list)
      for (std::size_t b : list)
        if (a != b) adj[a].push_back(b);
  std::vector<std::size_t> colour(table.size(), kUncoloured);
  std::size_t colours = 0;
  std::vector<char> marked;
  for (std::size_t i = 0; i < table.size(); ++i) {
    marked.assign(colours + 1, 0);
    for (std::size_t b : adj[i])
      if (colour[b] != kUncoloured) marked[colour[b]] = 1;
    // Takes the lowest colour no neighbour holds: 1 if 0 and 2 are taken, and a new one if all
    // are.
    std::size_t c = 0;
    while (c < colours && marked[c]) ++c;
    colour[i] = c;
    colours = std::max(colours, c + 1);
  }
  std::vector<std::vector<PathData>> pieces(table.size());
  for (std::size_t c = 0; c < colours; ++c) {
    const auto contours = boolean::extract(in, [&](const ShapeWindings& w) {
      const auto l = label_of_winding(index, in, w);
      return l && colour[*l] == c;
    });
    std::vector<std::size_t> label(contours.size());
    bool ok = true;
    for (std::size_t i = 0; i < contours.size() && ok; ++i) {
      const auto l = contour_label(contours[i], vm, colour, c);
      if (!l) ok = false;
      else label[i] = *l;
    }
    if (ok) {
      // Contours of one label nested in each other form one piece; other labels are passed over.
      const std::size_t nc = contours.size();
      std::vector<std::vector<std::size_t>> kids(nc);
      std::vector<std::size_t> roots;
      for (std::size_t i = 0; i < nc; ++i) {
        // The climb passes ancestors of other labels until it meets one of the same label. guard
        // ends it after nc steps should the parent links form a loop.
        std::optional<std::size_t> up = contours[i].parent;
        std::size_t guard = 0;
        while (up && *up < nc && label[*up] != label[i] && guard++ < nc) up = contours[*up].parent;
        if (up && *up < nc && label[*up] == label[i]) kids[*up].push_back(i);
        else roots.push_back(i);
      }
      for (std::size_t r : roots) {
        std::vector<std::size_t> group, stack{r};
        while (!stack.empty()) {
          const std::size_t k = stack.back();
          stack.pop_back();
          group.push_back(k);
          // Pushed in reverse so that the children pop in index order.
          for (auto it = kids[k].rbegin(); it != kids[k].rend(); ++it) stack.push_back(*it);
        }
        pieces[label[r]].push_back(boolean::contour_group_to_path_data(contours, group, in.source));
      }
      continue;
    }
    // Reached when some contour could not be labelled: each label of this colour gets its own
    // extraction, so no lookup by vertex is needed.
    for (std::size_t L = 0; L < table.size(); ++L) {
      if (colour[L] != c) continue;
      const auto per = boolean::extract(in, [&](const ShapeWindings& w) { return coverage_of(in, w) == table[L]; });
      for (const auto& g : sweep::group_contours(per))
        pieces[L].push_back(boolean::contour_group_to_path_data(per, g, in.source));
    }
  }
  std::vector<DividePiece> out;
  for (std::size_t L = 0; L < table.size(); ++L) {
    std::vector<std::size_t> owners;
    for (std::size_t s = 0; s < table[L].size(); ++s)
      if (table[L][s]) owners.push_back(s);
    // A piece whose contours were all dropped as slivers is empty and skipped. owners is copied,
    // as one label can have several separate pieces.
    for (auto& p : pieces[L])
      if (!tindrel_geom::path::path_data_is_empty(p)) out.push_back({std::move(p), owners});
  }
  return out;
}

}  // namespace tindrel_pathops::pathfinder
