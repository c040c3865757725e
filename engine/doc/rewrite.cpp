/*
 * Walks node trees depth first, handling a node before its mask art and its children. The
 * rewriting walks obtain nodes through make_mut, so a node shared with another tree is not changed
 * there; the collecting walks only read. The collectors append to a work list and use the seen set
 * to take a key once, so passing the same set to several calls removes duplicates across them.
 */
#include "engine/doc/rewrite.hpp"

#include "engine/doc/bounds.hpp"

namespace tindrel_doc::node {

namespace {

void prefix_pattern(Paint& p, const std::string& prefix) {
  if (auto* pp = std::get_if<tindrel_color::PatternPaint>(&p)) pp->name = prefix + pp->name;
}

// The mask art and the children, each made unique before `fn` changes it.
template <class Fn>
void rewrite_below(Node& n, Fn&& fn) {
  if (n.extras && (*n.extras)->mask && (*(*n.extras)->mask)->art) fn((*(*n.extras)->mask)->art.make_mut());
  if (Children* ch = children_of(n.kind))
    for (auto& c : *ch) fn(c.make_mut());
}

// Visits the same nodes in the same order as rewrite_below, without making any of them unique. The
// two must be kept in step.
template <class Fn>
void read_below(const Node& n, Fn&& fn) {
  if (n.extras && (*n.extras)->mask && (*(*n.extras)->mask)->art) fn(*(*(*n.extras)->mask)->art);
  if (const Children* ch = children_of(n.kind))
    for (const auto& c : *ch) fn(*c);
}

}  // namespace

// Patterns take one prefix, while image keys, placed document keys and symbol names take the
// other. Run it once per tree, as prefixes pile up: "a/" turns "dots" into "a/dots", and a second
// run into "a/a/dots".
void prefix_names(Node& n, const std::string& pattern_prefix, const std::string& resource_prefix) {
  for (auto& item : n.appearance.make_mut().items)
    prefix_pattern(item_paint(item), pattern_prefix);
  if (auto* t = std::get_if<kind::Type>(&n.kind)) {
    for (auto& run : t->text->runs) {
      prefix_pattern(run.style.fill, pattern_prefix);
      prefix_pattern(run.style.stroke, pattern_prefix);
    }
  } else if (auto* im = std::get_if<kind::Image>(&n.kind)) {
    im->image->key = resource_prefix + im->image->key;
  } else if (auto* pd = std::get_if<kind::Placed>(&n.kind)) {
    pd->doc->key = resource_prefix + pd->doc->key;
  } else if (auto* s = std::get_if<kind::Symbol>(&n.kind)) {
    s->symbol = resource_prefix + s->symbol;
  }
  rewrite_below(n, [&](Node& c) { prefix_names(c, pattern_prefix, resource_prefix); });
}

// Descendants receive the same t, not one combined with transforms of their parents.
void transform_paints(Node& n, const Affine& t) {
  transform_patterns(n, t);
  rewrite_below(n, [&](Node& c) { transform_paints(c, t); });
}

void collect_placed_documents(const Node& n, SeenKeys& seen, std::vector<PlacedWorkItem>& work) {
  if (const auto* pd = std::get_if<kind::Placed>(&n.kind))
    if (seen.insert(pd->doc->key).second) work.push_back({*pd->doc, 0});
  read_below(n, [&](const Node& c) { collect_placed_documents(c, seen, work); });
}

// The prefix is part of the key in both the seen set and the queued record, so equal keys found
// under different prefixes remain separate entries. The node itself keeps its old key. Depth
// counts document nesting and not tree levels: with parent_depth 0, whatever is found here gets 1.
void collect_nested_placed_documents(const Node& n, const std::string& key_prefix, SeenKeys& seen,
                                     std::vector<PlacedWorkItem>& work, std::uint64_t parent_depth) {
  if (const auto* pd = std::get_if<kind::Placed>(&n.kind)) {
    std::string k = key_prefix + pd->doc->key;
    if (seen.insert(k).second) {
      PlacedDocument rec = *pd->doc;
      rec.key = std::move(k);
      work.push_back({std::move(rec), parent_depth + 1});
    }
  }
  read_below(n, [&](const Node& c) { collect_nested_placed_documents(c, key_prefix, seen, work, parent_depth); });
}

}  // namespace tindrel_doc::node
