/*
 * Writes the tree of faces as nested SVG markup and records the order in which they were painted.
 * Elements are first built in parallel into a sorted table, then one sequential walk merges
 * siblings of equal flat paint, opens groups for children and appends the text. Only the walk
 * touches the output and the paint order, so both are independent of thread timing. A table kept
 * from an earlier pass can supply the faces that have no seam changes.
 */
#include "tracer/scrivet-cli/emit_regions.hpp"

#include <algorithm>
#include <unordered_map>

#include <tbb/parallel_for.h>

namespace scrivet_cli::emit {
namespace {

constexpr std::size_t kEnd = static_cast<std::size_t>(-1);

// Inserts the id right after the tag name, before the first attribute.
std::string with_id(std::string element, const std::string& id) {
  const auto blank = element.find(' ');
  element.insert(blank == std::string::npos ? element.size() : blank, " id=\"" + id + "\"");
  return element;
}

// A ring that is one fitted primitive ignores the override, so seam edges affect only rings
// written from traced paths.
void append_ring(const Ring& ring, const RegionInputs& in, const EdgeOverride& over, std::string& d) {
  if (const Primitive* p = lone_primitive(ring, in.primitives))
    d += primitive_path_data(*p, in.decimals);
  else
    pathdata::write_ring(ring, in.edge_paths, over, in.decimals, d);
}

// The even-odd rule lets hole rings appended to the same data cut through the shape whatever their
// direction.
std::string path_element(const std::string& id, const std::string& d, const std::string& paint,
                         const std::string& attrs) {
  return "<path id=\"" + id + "\" d=\"" + d + "\" fill=\"" + paint + "\"" + attrs + " fill-rule=\"evenodd\"/>";
}

}  // namespace

std::string region_path_data(std::size_t face, const RegionInputs& in) {
  // Settled data is returned whole: neither seam overrides nor extra holes are added to it.
  if (auto it = in.settled.find(face); it != in.settled.end()) return it->second;
  std::string d;
  const EdgeOverride none = pathdata::no_override();
  EdgeOverride seam = none;
  if (!in.seams.empty()) {
    seam = [&in, face](std::size_t edge) -> std::optional<TracedPath> {
      auto it = in.seams.find({face, edge});
      if (it == in.seams.end()) return std::nullopt;
      return it->second;
    };
  }
  const auto& rings = in.region_rings.at(face);
  for (std::size_t k : in.outer.at(face)) append_ring(rings.at(k), in, seam, d);
  for (std::size_t h : in.extra_holes.at(face)) {
    const auto& hole_rings = in.region_rings.at(h);
    // Holes are drawn with their ordinary edges, because a seam entry belongs to the face being
    // written and not to the faces cut out of it.
    for (std::size_t k : in.outer.at(h)) append_ring(hole_rings.at(k), in, none, d);
  }
  return d;
}

// Tries a shared mark, then a stroke outline, then a native shape, then a path. Only the path case
// fills d_out, which is enough for merging because the other kinds are never merged. Nothing is
// returned when the face has no path data.
std::optional<WrittenElement> write_region_element(std::size_t face, const RegionInputs& in, std::string* d_out) {
  const std::string& id = in.ids.at(face);
  const std::string& paint = in.paints.at(face);
  const std::string& attrs = in.opacity_attrs.at(face);
  if (auto it = in.reuse.find(face); it != in.reuse.end())
    return WrittenElement{"<use id=\"" + id + "\" href=\"#" + it->second.target + "\" transform=\"" +
                              it->second.transform + "\" fill=\"" + paint + "\"" + attrs + " fill-rule=\"evenodd\"/>",
                          false};
  if (auto it = in.strokes.find(face); it != in.strokes.end()) return WrittenElement{with_id(it->second, id), true};
  const auto& outer = in.outer.at(face);
  if (outer.size() == 1 && in.extra_holes.at(face).empty()) {
    if (const Primitive* p = lone_primitive(in.region_rings.at(face).at(outer[0]), in.primitives))
      return WrittenElement{with_id(primitive_element(*p, paint, attrs, in.decimals), id), true};
  }
  std::string d = region_path_data(face, in);
  if (d.empty()) return std::nullopt;
  WrittenElement element{path_element(id, d, paint, attrs), false};
  if (d_out) *d_out = std::move(d);
  return element;
}

void write_region_siblings(const std::vector<std::size_t>& faces, const RegionInputs& in, PaintOrder& order,
                           std::string& out, WrittenFaces* earlier) {
  // Every face the tree can reach is written once, on all threads, before the walk: a face's element
  // and path data depend on the face alone, and a paint's siblings need both.
  WrittenFaces now;
  std::vector<std::size_t>& reach = now.faces;
  {
    // Collects each face below the list with a worklist, then sorts and deduplicates, so each face
    // has one slot and can be found by binary search.
    std::vector<const std::vector<std::size_t>*> todo{&faces};
    while (!todo.empty()) {
      const auto* list = todo.back();
      todo.pop_back();
      for (std::size_t f : *list) {
        reach.push_back(f);
        if (f < in.children.size() && !in.children[f].empty()) todo.push_back(&in.children[f]);
      }
    }
    std::sort(reach.begin(), reach.end());
    reach.erase(std::unique(reach.begin(), reach.end()), reach.end());
  }
  // Skipping only adjacent repeats, and the later binary search, both rely on the seams being
  // iterated in ascending face order.
  std::vector<std::size_t> seamed;
  for (const auto& [key, path] : in.seams)
    if (seamed.empty() || seamed.back() != key.first) seamed.push_back(key.first);
  auto& written = now.written;
  written.resize(reach.size());
  tbb::parallel_for(std::size_t{0}, reach.size(), [&](std::size_t k) {
    const std::size_t f = reach[k];
    // A face without seams takes its earlier result, which is right only if its other inputs have
    // not changed since that pass. The result is moved out, and this needs no lock because each
    // face occurs once in reach.
    if (earlier && !std::binary_search(seamed.begin(), seamed.end(), f)) {
      const auto at = std::lower_bound(earlier->faces.begin(), earlier->faces.end(), f);
      if (at != earlier->faces.end() && *at == f) {
        written[k] = std::move(earlier->written[static_cast<std::size_t>(at - earlier->faces.begin())]);
        return;
      }
    }
    written[k].element = write_region_element(f, in, &written[k].d);
  });
  // The search result is not checked, so f must be in reach; the walk visits only lists that were
  // collected above.
  auto cached = [&](std::size_t f) -> const WrittenFaces::Written& {
    return written[static_cast<std::size_t>(std::lower_bound(reach.begin(), reach.end(), f) - reach.begin())];
  };

  // An explicit stack instead of recursion: the nesting depth follows the input.
  struct Frame {
    const std::vector<std::size_t>* list;
    std::vector<bool> done;
    std::vector<std::size_t> next_alike;  // the next sibling of the same flat paint and opacity
    std::size_t pos = 0;
    std::vector<std::size_t> group;  // members whose children are being written
    std::size_t member = 0;
    bool in_group = false;
    Frame(const std::vector<std::size_t>* l, const RegionInputs& in)
        : list(l), done(l->size(), false), next_alike(l->size(), kEnd) {
      std::unordered_map<std::string, std::size_t> last;
      // Scanning backwards links each position to the next one with the same key. Paints A, B, A,
      // A give 0 to 2 and 2 to 3, while 1 and 3 end with kEnd. Gradients and shared marks get no
      // link.
      for (std::size_t q = l->size(); q-- > 0;) {
        const std::size_t j = (*l)[q];
        const std::string& paint = in.paints.at(j);
        if (paint.empty() || paint[0] != '#' || in.reuse.contains(j)) continue;
        std::string key = paint + '\n' + in.opacity_attrs.at(j);
        auto [it, fresh] = last.try_emplace(std::move(key), q);
        if (!fresh) {
          next_alike[q] = it->second;
          it->second = q;
        }
      }
    }
  };
  std::vector<Frame> stack;
  stack.emplace_back(&faces, in);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.in_group) {
      if (f.member < f.group.size()) {
        const auto& kids = in.children.at(f.group[f.member++]);
        // Adding a frame may move the stack's storage and leave f dangling, so the loop restarts
        // at once; member has already been advanced.
        if (!kids.empty()) stack.emplace_back(&kids, in);
        continue;
      }
      out += "</g>";
      f.in_group = false;
      continue;
    }
    const std::vector<std::size_t>& L = *f.list;
    while (f.pos < L.size() && f.done[f.pos]) ++f.pos;
    if (f.pos >= L.size()) {
      stack.pop_back();
      continue;
    }
    const std::size_t p = f.pos;
    f.done[p] = true;
    const std::size_t i = L[p];
    const WrittenFaces::Written& wi = cached(i);
    // A face without an element gets no serial, and its children are not visited.
    if (!wi.element) continue;
    const WrittenElement* e = &*wi.element;
    std::vector<std::size_t> group{i};
    const std::string& paint = in.paints.at(i);
    const std::string& attrs = in.opacity_attrs.at(i);
    if (!e->shape && !paint.empty() && paint[0] == '#' && !in.reuse.contains(i)) {
      // Later siblings with the same paint and opacity join this path and are marked done. Those
      // without an element are only marked, while native shapes stay for their own turn. Members
      // are painted at the first one's position, and overlapping areas would cancel under the
      // even-odd rule, so merging relies on siblings not overlapping.
      for (std::size_t q = f.next_alike[p]; q != kEnd; q = f.next_alike[q]) {
        if (f.done[q]) continue;
        const std::size_t j = L[q];
        const auto& ej = cached(j).element;
        if (!ej) {
          f.done[q] = true;
        } else if (!ej->shape) {
          f.done[q] = true;
          group.push_back(j);
        }
      }
    }
    std::string merged;
    if (group.size() > 1) {
      std::string d;
      for (std::size_t m : group) d += cached(m).d;
      // The merged path carries only the first member's id.
      merged = path_element(in.ids.at(i), d, paint, attrs);
    }
    const std::string& text = group.size() > 1 ? merged : e->text;
    // Members of one merged path share a serial. If faces 3 and 8 merge and 5 lies between them,
    // an empty order becomes (3, 0), (8, 0), (5, 1). A list that already has entries continues
    // from its last serial.
    const std::size_t serial = order.empty() ? 0 : order.back().second + 1;
    for (std::size_t m : group) order.emplace_back(m, serial);
    bool has_children = false;
    for (std::size_t m : group) has_children = has_children || !in.children.at(m).empty();
    if (has_children) {
      // The group's own element comes before its children, so they paint on top of it; the closing
      // tag follows once the last member's children are written.
      out += "<g id=\"" + in.ids.at(i) + "-group\">";
      out += text;
      f.group = std::move(group);
      f.member = 0;
      f.in_group = true;
    } else {
      out += text;
    }
  }
  // Hands this pass's table to the caller so that a later pass can reuse it.
  if (earlier) *earlier = std::move(now);
}

}  // namespace scrivet_cli::emit
