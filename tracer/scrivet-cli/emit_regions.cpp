#include "tracer/scrivet-cli/emit_regions.hpp"

namespace scrivet_cli::emit {
namespace {

std::string with_id(std::string element, const std::string& id) {
  const auto blank = element.find(' ');
  element.insert(blank == std::string::npos ? element.size() : blank, " id=\"" + id + "\"");
  return element;
}

void append_ring(const Ring& ring, const RegionInputs& in, const EdgeOverride& over, std::string& d) {
  if (const Primitive* p = lone_primitive(ring, in.primitives))
    d += primitive_path_data(*p, in.decimals);
  else
    pathdata::write_ring(ring, in.edge_paths, over, in.decimals, d);
}

std::string path_element(const std::string& id, const std::string& d, const std::string& paint,
                         const std::string& attrs) {
  return "<path id=\"" + id + "\" d=\"" + d + "\" fill=\"" + paint + "\"" + attrs + " fill-rule=\"evenodd\"/>";
}

}  // namespace

std::string region_path_data(std::size_t face, const RegionInputs& in) {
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
    for (std::size_t k : in.outer.at(h)) append_ring(hole_rings.at(k), in, none, d);
  }
  return d;
}

std::optional<WrittenElement> write_region_element(std::size_t face, const RegionInputs& in) {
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
  return WrittenElement{path_element(id, d, paint, attrs), false};
}

void write_region_siblings(const std::vector<std::size_t>& faces, const RegionInputs& in, PaintOrder& order,
                           std::string& out) {
  // An explicit stack instead of recursion: the nesting depth follows the input.
  struct Frame {
    const std::vector<std::size_t>* list;
    std::vector<bool> done;
    std::size_t pos = 0;
    std::vector<std::size_t> group;  // members whose children are being written
    std::size_t member = 0;
    bool in_group = false;
    explicit Frame(const std::vector<std::size_t>* l) : list(l), done(l->size(), false) {}
  };
  std::vector<Frame> stack;
  stack.emplace_back(&faces);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.in_group) {
      if (f.member < f.group.size()) {
        const auto& kids = in.children.at(f.group[f.member++]);
        if (!kids.empty()) stack.emplace_back(&kids);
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
    auto e = write_region_element(i, in);
    if (!e) continue;
    std::vector<std::size_t> group{i};
    const std::string& paint = in.paints.at(i);
    const std::string& attrs = in.opacity_attrs.at(i);
    if (!e->shape && !paint.empty() && paint[0] == '#' && !in.reuse.contains(i)) {
      for (std::size_t q = p + 1; q < L.size(); ++q) {
        if (f.done[q]) continue;
        const std::size_t j = L[q];
        if (in.paints.at(j) != paint || in.opacity_attrs.at(j) != attrs || in.reuse.contains(j)) continue;
        auto ej = write_region_element(j, in);
        if (!ej) {
          f.done[q] = true;
        } else if (!ej->shape) {
          f.done[q] = true;
          group.push_back(j);
        }
      }
    }
    if (group.size() > 1) {
      std::string d;
      for (std::size_t m : group) d += region_path_data(m, in);
      e->text = path_element(in.ids.at(i), d, paint, attrs);
    }
    const std::size_t serial = order.empty() ? 0 : order.back().second + 1;
    for (std::size_t m : group) order.emplace_back(m, serial);
    bool has_children = false;
    for (std::size_t m : group) has_children = has_children || !in.children.at(m).empty();
    if (has_children) {
      out += "<g id=\"" + in.ids.at(i) + "-group\">";
      out += e->text;
      f.group = std::move(group);
      f.member = 0;
      f.in_group = true;
    } else {
      out += e->text;
    }
  }
}

}  // namespace scrivet_cli::emit
