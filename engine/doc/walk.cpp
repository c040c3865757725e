/*
 * Walks node trees to count nodes, to test them for blending, overprint and live content, and to
 * gather their outlines. The tests recurse through children_of and stop at the first match. The
 * backdrop tests share one rule for visible children, while collect_children flattens containers
 * that have no effect of their own. Outline collection is the heavier walk: it expands live nodes
 * under a budget shared by the whole call, turns text into shapes through a callback, and appends
 * to a caller's list that is cut back to its old length on failure.
 */
#include "engine/doc/walk.hpp"

#include <cmath>

#include "engine/geom/path.hpp"

namespace tindrel_doc::node {

namespace gp = tindrel_geom::path;

namespace {

// NaN counts as opaque; the comparison alone would call it transparent.
bool opaque(float v) { return std::isnan(v) || v >= 1.0f; }

template <class Fn>
void for_children(const Node& n, Fn&& fn) {
  if (const Children* ch = children_of(n.kind))
    for (const auto& c : *ch) fn(*c);
}

// Layer, Group, Blend, Envelope, Repeat: containers without Compound Path.
const Children* backdrop_children(const NodeKind& k) {
  if (std::holds_alternative<kind::CompoundPath>(k)) return nullptr;
  return children_of(k);
}

bool layers_blend(const Node& n) {
  for (const auto& item : n.appearance->items) {
    const bool vis = std::visit([](const auto& l) { return l.visible; }, item);
    const BlendMode b = std::visit([](const auto& l) { return l.blend; }, item);
    if (vis && b != BlendMode::Normal) return true;
  }
  return false;
}

// A child's own blend counts even when it is isolated; isolation only hides what lies inside it.
// The test therefore runs just for visible children with Normal blend and no isolation.
bool children_read_backdrop(const Children& ch, const ChildTest& test) {
  for (const auto& c : ch) {
    if (!c->visible) continue;
    if (c->blend != BlendMode::Normal) return true;
    if (!c->isolate && test(c)) return true;
  }
  return false;
}

// Replaces each plain container by its children, in place and at any depth, so the order holds: A,
// a group of B, hidden C and D, then E becomes A, B, D, E. Hidden nodes drop out with everything
// below them, and an empty plain group vanishes.
void collect_into(const Children& ch, Children& out) {
  for (const auto& c : ch) {
    if (!c->visible) continue;
    const Children* inner = nullptr;
    if (const auto* l = std::get_if<kind::Layer>(&c->kind); l && !l->template_ && !l->clip) inner = &l->children;
    if (const auto* g = std::get_if<kind::Group>(&c->kind); g && !g->clip) inner = &g->children;
    // Plain means that dissolving the container changes nothing in the result: full opacity,
    // Normal blend, and no isolation, knockout, mask, layer or effect. Any new container property
    // that affects painting belongs in this test, or it is lost when the container dissolves.
    // Clipping containers and template layers never get this far, as inner stays null.
    const bool plain = inner && c->opacity >= 1.0f && c->blend == BlendMode::Normal && !c->isolate &&
                       !c->knockout_shape && c->knockout == KnockoutMode::neutral &&
                       !(c->extras && (*c->extras)->mask) && c->appearance->items.empty() &&
                       c->appearance->effects.empty();
    if (plain) collect_into(*inner, out);
    else out.push_back(c);
  }
}

tindrel_geom::CurvePath rect_outline(double w, double h, const Affine& t) {
  return gp::path_data_to_curve_path(gp::path_data_transformed(gp::rect_path({0, 0}, {w, h}), t));
}

}  // namespace

// Counts the node itself, so a leaf gives 1; hidden nodes count too.
std::uint64_t count_nodes(const Node& n) {
  std::uint64_t c = 1;
  for_children(n, [&](const Node& ch) { c += count_nodes(ch); });
  return c;
}

std::uint64_t Node::count_nodes() const { return node::count_nodes(*this); }

// Only ever raises running, so one variable can be carried over several trees; the caller sets its
// starting value.
void max_id(const Node& n, std::uint64_t& running) {
  running = std::max(running, n.id);
  for_children(n, [&](const Node& ch) { max_id(ch, running); });
}

// flag is input and output: it must start as false, and once it is true the rest of the walk
// returns at once. It can be carried over several trees.
void mark_if_has_live(const Node& n, bool& flag) {
  if (flag) return;
  if (is_live(n.kind)) {
    flag = true;
    return;
  }
  for_children(n, [&](const Node& ch) { mark_if_has_live(ch, flag); });
}

bool has_overprint(const Node& n) {
  for (const auto& item : n.appearance->items)
    if (std::visit([](const auto& l) { return l.overprint; }, item)) return true;
  if (const Children* ch = children_of(n.kind))
    for (const auto& c : *ch)
      if (has_overprint(*c)) return true;
  return false;
}

// A hidden node ends the search for its whole subtree. Otherwise one visible effect, an enabled
// mask, a blend other than Normal or an opacity below 1 is enough, on the node, on a visible layer
// or further down.
bool needs_transparency(const Node& n) {
  if (!n.visible) return false;
  if (!opaque(n.opacity) || n.blend != BlendMode::Normal) return true;
  if (n.extras && (*n.extras)->mask && !(*(*n.extras)->mask)->disabled) return true;
  for (const auto& e : n.appearance->effects)
    if (e.visible) return true;
  for (const auto& item : n.appearance->items) {
    const bool stop = std::visit(
        [](const auto& l) {
          if (!l.visible) return false;
          if (!opaque(l.opacity) || l.blend != BlendMode::Normal) return true;
          // A fully opaque layer can still let the backdrop through at a single gradient stop,
          // such as one with opacity 0.5.
          if (const auto* g = std::get_if<tindrel_color::GradientPaint>(&l.paint))
            for (const auto& s : g->gradient.stops)
              if (!opaque(s.opacity)) return true;
          for (const auto& e : l.effects)
            if (e.visible) return true;
          return false;
        },
        item);
    if (stop) return true;
  }
  if (const Children* ch = children_of(n.kind))
    for (const auto& c : *ch)
      if (needs_transparency(*c)) return true;
  return false;
}

// The node's own blend is not looked at here; the loop over its parent's children does that. The
// loop repeats children_read_backdrop, so a change to one must be made in both. A compound path is
// judged by its own layers, like a leaf.
bool subtree_any(const Node& n) {
  // subtree_any_with(n, subtree_any) without a function object made at every node.
  if (const Children* ch = backdrop_children(n.kind)) {
    for (const auto& c : *ch) {
      if (!c->visible) continue;
      if (c->blend != BlendMode::Normal) return true;
      if (!c->isolate && subtree_any(*c)) return true;
    }
    return false;
  }
  return layers_blend(n);
}

bool subtree_any_with(const Node& n, const ChildTest& test) {
  if (const Children* ch = backdrop_children(n.kind)) return children_read_backdrop(*ch, test);
  return layers_blend(n);
}

bool any_visible_child_matches(const Children& children, const ChildTest& test) {
  return children_read_backdrop(children, test);
}

Children collect_children(const Children& children) {
  Children out;
  out.reserve(children.size());
  collect_into(children, out);
  return out;
}

// Gives a matrix only for Type and Symbol nodes whose attachment is enabled and has a projection;
// checked then has the last word on the matrix.
std::optional<tindrel_geom::Projective> perspective_matrix(const Node& n) {
  if (!std::holds_alternative<kind::Type>(n.kind) && !std::holds_alternative<kind::Symbol>(n.kind)) return std::nullopt;
  if (!n.extras || !(*n.extras)->perspective) return std::nullopt;
  const PerspectiveAttachment& p = **(*n.extras)->perspective;
  if (p.disabled || !p.projection) return std::nullopt;
  return tindrel_geom::Projective::checked(p.projection->h);
}

// Returns the position in the table, ignoring the case of ASCII letters, or 255 for an unknown
// name: "OUTLINES" gives 2. The order of the table fixes the numbers, and the loop bound must
// follow its length.
std::uint8_t trace_view_names(std::string_view name) {
  static constexpr std::string_view kNames[] = {"tracingResult", "tracingResultWithOutlines", "outlines",
                                                "outlinesWithSourceImage", "sourceImage"};
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  for (std::uint8_t i = 0; i < 5; ++i) {
    const std::string_view k = kNames[i];
    if (k.size() != name.size()) continue;
    bool eq = true;
    for (std::size_t j = 0; j < k.size() && eq; ++j) eq = lower(k[j]) == lower(name[j]);
    if (eq) return i;
  }
  return 255;
}

// A missing trace, a value of the wrong type and an unknown name all give 0, the number of
// "tracingResult".
std::uint8_t trace_view_mode(const Node& n) {
  if (!n.extras || !(*n.extras)->trace) return 0;
  const tl::json::Value& t = **(*n.extras)->trace;
  if (!t.is_object()) return 0;
  const tl::json::Value* v = t.find("view");
  if (!v || !v->is_string()) return 0;
  const std::uint8_t m = trace_view_names(*v->as_string());
  return m == 255 ? 0 : m;
}

namespace {

// One walk shares one expansion budget. Glyph outlines of text that an expansion made are
// charged to it as well: a repeat of a Type node outlines every copy.
struct Collector {
  const TextOutliner* text;
  const live::ExpandContext& expand;
  live::ExpandBudget& budget;
  std::vector<OutlineEntry>& out;

  // expanded tells that the node came out of an expansion, so its text outlines cost budget;
  // outline_text is false within outlines already made from text. Both are handed down the
  // recursion.
  void collect(const Node& start, bool expanded, bool outline_text) {
    const Node* n = &start;
    // A clipping group counts as its first child alone, the rest being ignored. The loop follows a
    // chain of such groups, and an empty one adds nothing.
    while (const auto* g = std::get_if<kind::Group>(&n->kind)) {
      if (!g->clip) break;
      if (g->children.empty()) return;
      n = g->children.front().get();
    }
    std::visit(
        [&](const auto& k) {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, kind::Layer> || std::is_same_v<K, kind::Group>) {
            // With a shaper set, the first child is left out and the walk starts at the second.
            const bool shaper = n->extras && (*n->extras)->shaper;
            for (std::size_t i = shaper ? 1 : 0; i < k.children.size(); ++i)
              if (k.children[i]->visible) collect(*k.children[i], expanded, outline_text);
          } else if constexpr (std::is_same_v<K, kind::Path>) {
            if (!k.guide) out.push_back({gp::path_data_to_curve_path(k.data), k.rule});
          } else if constexpr (std::is_same_v<K, kind::CompoundPath>) {
            // All parts go into one entry under the compound path's own rule; separate entries
            // would lose the holes they cut in each other. Children other than paths are passed
            // over.
            OutlineEntry e{{}, k.rule};
            for (const auto& c : k.children)
              if (const auto* p = std::get_if<kind::Path>(&c->kind)) {
                auto part = gp::path_data_to_curve_path(p->data);
                e.path.insert(e.path.end(), part.begin(), part.end());
              }
            out.push_back(std::move(e));
          } else if constexpr (std::is_same_v<K, kind::Type>) {
            // Without an outliner, text adds nothing. Passing false further down keeps a Type node
            // inside the outlines from being outlined again, which could go on without end.
            if (!outline_text || !text || !*text) return;
            if (auto outlined = (*text)(*n)) {
              // Charged before the outlines are walked. Text that stands in the tree itself is
              // free; only copies made by an expansion count.
              if (expanded) budget.charge(live::subtree_cost(*outlined));
              collect(*outlined, expanded, false);
            }
          } else if constexpr (std::is_same_v<K, kind::Image>) {
            out.push_back({rect_outline(k.image->width, k.image->height, k.image->xf), FillRule::NonZero});
          } else if constexpr (std::is_same_v<K, kind::Symbol>) {
          } else if constexpr (std::is_same_v<K, kind::Placed>) {
            out.push_back({rect_outline(k.doc->width, k.doc->height, k.doc->xf), FillRule::NonZero});
          } else {
            // Every kind not named above is expanded, and the result is walked in its place. The
            // expanded node lives only until this call returns, so entries must hold their own
            // curves and not refer to it.
            const Node e = live::detail::expand_recursive(*n, expand, budget);
            collect(e, true, outline_text);
          }
        },
        n->kind);
  }
};

}  // namespace

// Appends to out, keeping what is there. If the expansion fails, the entries added so far are
// removed: with 3 entries before and 2 added, out goes back to 3.
std::expected<void, live::ExpandError> collect_paths(const Node& n, const TextOutliner* text,
                                                     const live::ExpandContext& expand,
                                                     std::vector<OutlineEntry>& out) {
  const std::size_t before = out.size();
  auto r = live::detail::run_budgeted<bool>(expand, [&](live::ExpandBudget& budget) {
    Collector{text, expand, budget, out}.collect(n, false, true);
    return true;
  });
  if (r) return {};
  out.resize(before);
  return std::unexpected(r.error());
}

// No outlines give an empty result, not an error. A single entry is returned as it is and keeps
// its fill rule; merge is called only for two or more, and its result is taken as NonZero.
std::expected<std::optional<OutlineEntry>, live::ExpandError> collect_paths_joined(
    const Node& n, const TextOutliner* text, const live::ExpandContext& expand, const OutlineMerge& merge) {
  std::vector<OutlineEntry> entries;
  if (auto r = collect_paths(n, text, expand, entries); !r) return std::unexpected(r.error());
  if (entries.empty()) return std::nullopt;
  if (entries.size() == 1) return std::move(entries.front());
  return OutlineEntry{merge(entries), FillRule::NonZero};
}

}  // namespace tindrel_doc::node

namespace tindrel_doc::appearance {

bool has_visible_stroke(const Node& n) {
  for (const auto& item : n.appearance->items)
    if (std::visit([](const auto& l) { return l.visible; }, item)) return true;
  namespace k = node::kind;
  const bool container = std::holds_alternative<k::Layer>(n.kind) || std::holds_alternative<k::Group>(n.kind) ||
                         std::holds_alternative<k::CompoundPath>(n.kind) || std::holds_alternative<k::Blend>(n.kind) ||
                         std::holds_alternative<k::Envelope>(n.kind) || std::holds_alternative<k::Repeat>(n.kind);
  if (container)
    if (const auto* ch = node::children_of(n.kind))
      for (const auto& c : *ch)
        if (has_visible_stroke(*c)) return true;
  return false;
}

}  // namespace tindrel_doc::appearance
