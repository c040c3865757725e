/*
 * Turns a flat wire record into a node, and divides a drawable node into a fill-only and a
 * stroke-only copy. The division first asks whether the wanted side paints at all, then copies the
 * node and strips the other side from its layers and text runs.
 */
#include "engine/doc/convert.hpp"

#include <algorithm>

namespace tindrel_doc::node {

namespace {
bool is_none(const Paint& p) { return std::holds_alternative<tindrel_color::NoPaint>(p); }
}  // namespace

Node convert_wire_record(NodeWire w) {
  NodeExtras extras;
  extras.mask = std::move(w.mask);
  extras.trace = std::move(w.trace);
  extras.wrap = w.wrap;
  extras.graph = std::move(w.graph);
  extras.series_index = w.series_index;
  extras.shaper = std::move(w.shaper);
  extras.graphic_style = w.graphic_style;
  extras.attrs = std::move(w.attrs);
  extras.slice = std::move(w.slice);
  extras.perspective = std::move(w.perspective);
  Node n = Node::make(w.id, std::move(w.kind));
  copy_look(n, w);
  n.appearance = std::move(w.appearance);
  n.bbox_angle = w.bbox_angle;
  // Extras equal to the defaults are not stored, so a node without special settings carries no
  // extras block.
  if (!extras_eq(extras, default_extras())) n.extras = Box<NodeExtras>(std::move(extras));
  return n;
}

std::pair<std::optional<Node>, std::optional<Node>> split_fill_stroke(const Node& n) {
  const std::vector<TextRun>* runs = nullptr;
  if (const auto* p = std::get_if<kind::Path>(&n.kind)) {
    // Guides yield neither part, as do kinds other than path, compound path and type.
    if (p->guide) return {std::nullopt, std::nullopt};
  } else if (const auto* t = std::get_if<kind::Type>(&n.kind)) {
    runs = &t->text->runs;
  } else if (!std::holds_alternative<kind::CompoundPath>(n.kind)) {
    return {std::nullopt, std::nullopt};
  }
  auto fill = fill_or_stroke_part(n, runs, true);
  auto stroke = fill_or_stroke_part(n, runs, false);
  return {std::move(fill), std::move(stroke)};
}

std::optional<Node> fill_or_stroke_part(const Node& n, const std::vector<TextRun>* runs, bool fills) {
  bool paints = false;
  for (const auto& item : n.appearance->items) {
    if (fills) {
      const auto* f = std::get_if<FillLayer>(&item);
      paints = paints || (f && f->visible && !is_none(f->paint));
    } else {
      const auto* s = std::get_if<StrokeLayer>(&item);
      paints = paints || (s && s->visible && !is_none(s->paint) && s->width > 0.0);
    }
  }
  // Text can carry its paint in the runs alone, so they are consulted when no layer paints.
  if (!paints && runs)
    for (const auto& r : *runs)
      paints = paints || (fills ? !is_none(r.style.fill) : !is_none(r.style.stroke) && r.style.stroke_width > 0.0);
  if (!paints) return std::nullopt;

  Node copy = n;
  const auto wanted = [&](const AppearanceItem& item) {
    return fills ? std::holds_alternative<FillLayer>(item) : std::holds_alternative<StrokeLayer>(item);
  };
  // Walks from the back so that an erase never shifts an index still to be visited.
  for (std::size_t i = copy.appearance->items.size(); i-- > 0;) {
    if (wanted(copy.appearance->items[i])) continue;
    Appearance& a = copy.appearance.make_mut();
    const std::size_t count = a.items.size();
    const std::size_t b = a.contents_index ? std::min(*a.contents_index, count) : 0;
    a.items.erase(a.items.begin() + static_cast<std::ptrdiff_t>(i));
    // Erasing a layer below the contents position moves that position down by one. With stroke,
    // fill, stroke and contents_index 2, keeping fills erases item 2 without a change, then item
    // 0, which turns the index into 1. A result of 0 is stored as no index.
    if (i < b) {
      const std::size_t ci = std::min(b - 1, count - 1);
      if (ci == 0) a.contents_index.reset();
      else a.contents_index = ci;
    }
  }
  if (auto* t = std::get_if<kind::Type>(&copy.kind))
    for (auto& r : t->text->runs) (fills ? r.style.stroke : r.style.fill) = tindrel_color::NoPaint{};
  return copy;
}

}  // namespace tindrel_doc::node
