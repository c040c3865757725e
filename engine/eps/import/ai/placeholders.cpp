/*
 * Finds the nodes that stand for text objects in a layer tree, by their names, and swaps them for
 * the text that placement chose. collect_placeholders lists them depth first; replace_placeholders
 * walks the tree the same way and takes one result after another, so the results must keep that
 * order. Both pass over compound paths and don't search inside a placeholder. Apart from the tree,
 * read_confining_paths scans a raw object stream for text objects and tables their paths by story
 * and frame.
 */
#include "engine/eps/import/ai/placeholders.hpp"

#include <cmath>
#include <string_view>

#include "common/numbers.hpp"
#include "engine/eps/import/ai/read_util.hpp"

namespace tindrel_eps::import::ai {
namespace {

namespace kind = tindrel_doc::node::kind;

// Layers, groups, blends, envelopes and repeats hold placeholders; compound paths don't.
Children* placeholder_container(Node& n) {
  if (std::holds_alternative<kind::CompoundPath>(n.kind)) return nullptr;
  return tindrel_doc::node::children_of(n.kind);
}
const Children* placeholder_container(const Node& n) {
  if (std::holds_alternative<kind::CompoundPath>(n.kind)) return nullptr;
  return tindrel_doc::node::children_of(n.kind);
}

bool is_separator(char c) { return c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

std::vector<std::string_view> words(std::string_view t) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < t.size()) {
    while (i < t.size() && is_separator(t[i])) ++i;
    std::size_t s = i;
    while (i < t.size() && !is_separator(t[i])) ++i;
    std::string_view w = t.substr(s, i - s);
    // A "%_" in front of a word is cut off, so "%_2" reads as 2 and a lone "%_" is no word.
    if (w.starts_with("%_")) w.remove_prefix(2);
    if (!w.empty()) out.push_back(w);
  }
  return out;
}

std::optional<double> number_word(std::string_view w) {
  if (w.empty()) return std::nullopt;
  const char c0 = w[0];
  if (!((c0 >= '0' && c0 <= '9') || c0 == '+' || c0 == '-' || c0 == '.')) return std::nullopt;
  // Letters other than e are refused, so "12pt" and "+inf" aren't taken for numbers.
  for (char c : w)
    if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && c != 'e' && c != 'E') return std::nullopt;
  auto v = read::read_decimal(w);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

// The word standing last before `key` in the object's text up to `limit`.
std::optional<double> value_before(std::string_view object, std::string_view key, std::size_t limit) {
  // A value stands in front of its key: "2 /StoryIndex" gives 2. The first such key counts, and if
  // it ends past `limit` there is no value.
  const std::size_t k = object.find(key);
  if (k == std::string_view::npos || k + key.size() > limit) return std::nullopt;
  auto ws = words(object.substr(0, k));
  if (ws.empty()) return std::nullopt;
  return number_word(ws.back());
}

// Operands come before their operator: numbers pile up in `ops`, an operator takes its points from
// the end, and a word that isn't a number empties the list. For "1 2 3 4 5 6 c", pt(6) is (1, 2),
// pt(4) is (3, 4) and pt(2) is (5, 6). An operator with too few numbers adds nothing.
tindrel_geom::CurvePath read_path(std::string_view text, bool& dropped) {
  using tindrel_geom::CurveElement;
  tindrel_geom::CurvePath path;
  std::vector<double> ops;
  bool started = false;
  tindrel_geom::Point current{};
  auto pt = [&](std::size_t back) { return tindrel_geom::Point{ops[ops.size() - back], ops[ops.size() - back + 1]}; };
  for (std::string_view w : words(text)) {
    if (auto v = number_word(w)) {
      ops.push_back(*v);
      continue;
    }
    if (w.size() == 1) {
      const char op = w[0];
      if (op == 'm' && ops.size() >= 2) {
        current = pt(2);
        path.push_back(CurveElement::move_to(current));
        started = true;
      } else if ((op == 'L' || op == 'l') && ops.size() >= 2 && started) {
        current = pt(2);
        path.push_back(CurveElement::line_to(current));
      } else if ((op == 'C' || op == 'c') && ops.size() >= 6 && started) {
        path.push_back(CurveElement::cubic_to(pt(6), pt(4), pt(2)));
        current = pt(2);
      } else if ((op == 'V' || op == 'v') && ops.size() >= 4) {
        // This curve takes the current point as its first control point, so without an earlier m
        // the whole path is dropped. The other drawing operators are just skipped in that case.
        if (!started) {
          dropped = true;
          return {};
        }
        path.push_back(CurveElement::cubic_to(current, pt(4), pt(2)));
        current = pt(2);
      } else if ((op == 'Y' || op == 'y') && ops.size() >= 4 && started) {
        path.push_back(CurveElement::cubic_to(pt(4), pt(2), pt(2)));
        current = pt(2);
      }
    }
    ops.clear();
  }
  return path;
}

// Whether a drawn look holds art besides its type's placeholders (a glow drawn as a picture).
bool holds_drawn_art(const Children& nodes) {
  // An empty group, or one with nothing but placeholders at any depth, isn't drawn art.
  for (const auto& n : nodes) {
    if (parse_placeholder_name(n->name).is_placeholder) continue;
    const auto* g = std::get_if<kind::Group>(&n->kind);
    if (!g || holds_drawn_art(g->children)) return true;
  }
  return false;
}

// The look's placeholders go; what took the type's place stands where the first of them was.
void put_in_look(Children& nodes, Children& with, bool& put) {
  for (std::size_t i = 0; i < nodes.size();) {
    if (parse_placeholder_name(nodes[i]->name).is_placeholder) {
      nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(i));
      // `put` is shared by all levels of the look, so the text goes in once and further
      // placeholders just vanish. Stepping over the inserted nodes keeps them from being examined
      // again.
      if (!put) {
        nodes.insert(nodes.begin() + static_cast<std::ptrdiff_t>(i), with.begin(), with.end());
        i += with.size();
        put = true;
      }
      continue;
    }
    if (std::holds_alternative<kind::Group>(nodes[i]->kind))
      put_in_look(std::get<kind::Group>(nodes[i].make_mut().kind).children, with, put);
    ++i;
  }
}

}  // namespace

void collect_placeholders(const Children& nodes, bool v, std::vector<TextPlaceholder>& out) {
  for (const auto& ref : nodes) {
    const Node& n = *ref;
    // A placeholder is visible when it and all its parents are.
    const bool visible = v && n.visible;
    if (auto p = parse_placeholder_name(n.name); p.is_placeholder) {
      out.push_back({std::nullopt, p.story.has_value(), p.story.value_or(0), parse_placeholder_frame(n.name), visible});
    } else if (const Children* kids = placeholder_container(n)) {
      collect_placeholders(*kids, visible, out);
    }
  }
}

NodeRef copy_with_new_ids(tindrel_doc::Document& doc, const NodeRef& node) {
  // The copy goes through the whole subtree, so one source node can be used several times without
  // repeated ids.
  Node copy = *node;
  copy.id = doc.next_id++;
  if (Children* kids = tindrel_doc::node::children_of(copy.kind))
    for (auto& child : *kids) child = copy_with_new_ids(doc, child);
  return NodeRef::make(std::move(copy));
}

void replace_placeholders(tindrel_doc::Document& doc, Children& nodes, std::vector<PlacedText>& placed,
                          std::size_t& next, const std::unordered_map<std::uint64_t, std::string>& names,
                          std::uint64_t& left_out, std::vector<ThreadRecord>& threads) {
  std::size_t i = 0;
  while (i < nodes.size()) {
    auto key = parse_placeholder_name(nodes[i]->name);
    if (!key.is_placeholder) {
      if (placeholder_container(*nodes[i])) {
        Node& own = nodes[i].make_mut();
        replace_placeholders(doc, *placeholder_container(own), placed, next, names, left_out, threads);
      }
      ++i;
      continue;
    }
    const Node& ph = *nodes[i];
    const std::uint64_t frame = parse_placeholder_frame(ph.name);
    const bool visible = ph.visible;
    const auto it = names.find(ph.id);
    const std::optional<std::string> entry = it == names.end() ? std::nullopt : std::optional<std::string>(it->second);
    // A text object drawn with an effect is written as its drawn look, the text's record after it:
    // the look's other art stays around the text, which carries the look's transparency as a group.
    const auto* look = std::get_if<kind::Group>(&ph.kind);
    const bool keeps_look = look && holds_drawn_art(look->children);
    Children with;
    bool counted = false;
    // With no results left the placeholder still goes, and its text counts as left out.
    if (next >= placed.size()) {
      counted = true;
    } else {
      PlacedText& r = placed[next++];
      if (auto* b = std::get_if<placed::Built>(&r)) {
        Node node = std::move(b->node);
        node.id = doc.next_id++;
        if (key.story) threads.push_back({frame, *key.story, node.id});
        // In a kept look the surrounding group carries the placeholder's visibility, opacity and
        // blend mode, so the text must not apply them a second time. Otherwise the text takes them
        // over: opacity 1 under a placeholder of 0.4 becomes 0.4.
        node.visible = keeps_look || visible;
        // The text object's transparency is the placeholder's (the text document has none).
        if (!keeps_look) {
          node.opacity *= ph.opacity;
          if (ph.blend != tindrel_doc::BlendMode::Normal) node.blend = ph.blend;
        }
        // Text not seen on the page gets the mark that take_made_text looks for and removes, which
        // makes it a candidate for drop_undrawn_text.
        node.name = b->seen_on_page ? entry : std::optional<std::string>(std::string(kMadeMark) + entry.value_or(""));
        with.push_back(NodeRef::make(std::move(node)));
        for (const auto& a : b->attached) with.push_back(copy_with_new_ids(doc, a));
      } else if (auto* p = std::get_if<placed::PageType>(&r); p && !p->nodes.empty()) {
        for (const auto& n : p->nodes) {
          NodeRef copy = copy_with_new_ids(doc, n);
          // The file's name for the text goes to type nodes; other art taken from the page keeps
          // its own name.
          if (!visible || (entry && std::holds_alternative<kind::Type>(copy->kind))) {
            Node& own = copy.make_mut();
            if (!visible) own.visible = false;
            if (entry && std::holds_alternative<kind::Type>(own.kind)) own.name = entry;
          }
          with.push_back(std::move(copy));
        }
      } else if (!std::holds_alternative<placed::Vacant>(r)) {
        // A page result without nodes ends here. A vacant one leaves nothing behind either, but
        // isn't counted as left out.
        counted = true;
      }
    }
    if (counted) ++left_out;
    if (keeps_look) {
      Node kept = ph;
      kept.id = doc.next_id++;
      // The name made this group a placeholder, so without it the look stays as ordinary art.
      kept.name.reset();
      bool put = false;
      auto& kids = std::get<kind::Group>(kept.kind).children;
      put_in_look(kids, with, put);
      if (!put) kids.insert(kids.end(), with.begin(), with.end());
      with = {NodeRef::make(std::move(kept))};
    }
    nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(i));
    nodes.insert(nodes.begin() + static_cast<std::ptrdiff_t>(i), with.begin(), with.end());
    // Steps over what was put in, so it isn't searched. If nothing was, `i` already stands at the
    // next node.
    i += with.size();
  }
}

namespace read {

ConfiningPaths read_confining_paths(std::span<const std::uint8_t> stream) {
  constexpr std::string_view kText = "/AI11Text :";
  constexpr std::size_t kWindow = 262'144;
  const std::string_view s(reinterpret_cast<const char*>(stream.data()), stream.size());
  ConfiningPaths table;
  std::size_t from = 0;
  for (;;) {
    if (table.size() >= kMaxConfiningPaths) break;
    const std::size_t p = s.find(kText, from);
    if (p == std::string_view::npos) break;
    from = p + kText.size();
    // An object runs to the next marker, or for 262,144 bytes at most, so the keys of a following
    // text aren't taken for this one's.
    const std::string_view window = s.substr(p, kWindow);
    const std::size_t q = window.find(kText, kText.size());
    const std::string_view object = q == std::string_view::npos ? window : window.substr(0, q);
    const std::size_t A = object.find("/Art :");
    const std::size_t C = object.find("/ConfiningPath");
    if (A == std::string_view::npos || C == std::string_view::npos || A < 11 || C < A) continue;
    auto S = value_before(object, "/StoryIndex", A);
    if (!S || !(*S >= 0 && *S < 4294967295.0)) continue;
    // A missing frame index means frame 0, while a negative or too large one skips the object.
    double F = value_before(object, "/FrameIndex", A).value_or(0);
    if (!(F >= 0 && F < 1'000'000)) continue;
    // The length passed to substr is unsigned and must not wrap below zero.
    if (C < A + 6) continue;
    bool dropped = false;
    auto path = read_path(object.substr(A + 6, C - (A + 6)), dropped);
    if (dropped || path.size() < 2) continue;
    // The first path for a story and frame stays, and later ones with the same key are ignored.
    table.try_emplace(StoryFrameKey{static_cast<std::uint32_t>(*S), static_cast<std::uint64_t>(F)}, std::move(path));
  }
  return table;
}

}  // namespace read
}  // namespace tindrel_eps::import::ai
