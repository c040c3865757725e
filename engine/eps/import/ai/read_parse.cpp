// The object stream parser: tokens pushed as operands, operators dispatched, containers opened and
// closed, records built, structure comments and pattern definitions read.
#include <algorithm>
#include <array>
#include <cmath>

#include "engine/eps/import/ai/read.hpp"
#include "engine/eps/import/ai/read_colour.hpp"
#include "engine/eps/import/ai/read_util.hpp"
#include "engine/eps/import/obj.hpp"

namespace tindrel_eps::import::ai::read {

namespace nk = tindrel_doc::node::kind;
using tindrel_geom::CurveElement;
using tindrel_geom::ElemKind;

namespace {

// Operators that are passed over without being reported as unlisted. Dispatch looks here last, so
// `Xm` is ignored only when no gradient instance is open.
constexpr std::array<std::string_view, 39> kIgnored = {
    "Ae", "AE", "Ap", "As", "Xd", "Xr", "XG", "Xh",  "XH",  "XF", "D",  "X=",   "X+",    "Bc",       "Xm",
    "XP", "Np", "i",  "TE", "TZ", "Xs", "Xt", "Xi",  "XI",  "`",  "LB2", "Lc",  "Xv",    "XV",       "Xq",
    "XQ", "Xg", "Xn", "Bn", "gsave", "grestore", "showpage", "annotatepage", "An"};

bool one_of(std::string_view op, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), op) != list.end();
}

// The last number must be exactly 1; no number at all means off.
bool flag_from(const std::vector<double>& n) { return !n.empty() && n.back() == 1.0; }

std::optional<Point> current_point(const tindrel_geom::CurvePath& path) {
  if (path.empty()) return std::nullopt;
  const auto& e = path.back();
  switch (e.kind) {
    case ElemKind::MoveTo:
    case ElemKind::LineTo: return e.p[0];
    case ElemKind::QuadTo: return e.p[1];
    case ElemKind::CubicTo: return e.p[2];
    // A closed path has no current point, so path_operator drops segments until the next `m`.
    case ElemKind::ClosePath: return std::nullopt;
  }
  return std::nullopt;
}

// The parts of a compound path: its children, with every group among them replaced by the parts
// inside it, depth first.
void add_compound_parts(Children& out, Children children) {
  for (auto& child : children) {
    if (std::holds_alternative<nk::Group>(child->kind)) {
      Node& g = child.make_mut();
      // Only the group's children survive; its own id, opacity and flags go with it.
      add_compound_parts(out, std::move(std::get<nk::Group>(g.kind).children));
    } else {
      out.push_back(std::move(child));
    }
  }
}

// The ids of a subtree, no longer editing data.
void unmark_fallback(const NodeRef& node, std::unordered_set<std::uint64_t>& ids) {
  ids.erase(node->id);
  if (const Children* kids = tindrel_doc::node::children_of(node->kind))
    for (const auto& k : *kids) unmark_fallback(k, ids);
}

constexpr std::string_view kLocalArtKey = "AI Local Art of Symbol Instance";
constexpr std::string_view kSymbolWithoutArt = "a symbol placed without its art in the file was left out";

Children compound_parts(Children children) {
  // Without a group among them the children go back untouched, which spares rebuilding the list.
  if (std::none_of(children.begin(), children.end(),
                   [](const NodeRef& c) { return std::holds_alternative<nk::Group>(c->kind); }))
    return children;
  Children out;
  add_compound_parts(out, std::move(children));
  return out;
}

// Each parse_body call makes its own Parser, so these flags start clear for a pattern's body and
// don't mix with those of the page around it.
struct Parser {
  Reader& r;
  bool header_examined = false;
  // `versioned` holds between the opening comment of versioned content and its alternate or end;
  // `symbol_in_versioned` notes that a symbol instance was met there, which makes `comment` keep
  // the alternate.
  bool versioned = false, symbol_in_versioned = false;
  // A symbol instance outside versioned content, waiting for the art dictionary that holds its art.
  bool symbol_pending = false;

  // Looks at every level, since a record's value may itself hold groups and paths.
  bool in_record() const {
    return std::any_of(r.containers.begin(), r.containers.end(),
                       [](const Container& c) { return c.kind == ContainerKind::Object; });
  }

  // The instance's art never came: it is left out with a warning.
  void end_pending_symbol() {
    if (!symbol_pending) return;
    symbol_pending = false;
    r.warn_once(kSymbolWithoutArt);
  }

  // The instance's own art, written (in page coordinates, as drawn) as the art of its dictionary on
  // `%_` lines: it is what Illustrator draws for it.
  Status take_local_art(Container c) {
    if (c.children.empty()) {
      r.warn_once(kSymbolWithoutArt);
      return {};
    }
    // Art on `%_` lines was marked as editing data when it was appended. Here it is the drawn
    // look, so the marks are taken off the whole subtree.
    for (const auto& k : c.children) unmark_fallback(k, r.fallback_ids);
    // A single object without a clip needs no group around it.
    if (c.children.size() == 1 && c.clip_indices.empty()) return r.append_node(Node(*c.children.front()), false);
    auto [children, clips] = clip_group_children(std::move(c.children), c.clip_indices, r);
    return r.append_node(Node::make(r.next_node_id(), nk::Group{clips, std::move(children)}), false);
  }

  std::vector<BodyValue> take_operands() {
    // Only operands above the innermost container's base are taken, so an operator inside a
    // record's value can't use up operands that belong to the record around it. The min covers a
    // stack that is already shorter than the base.
    const std::size_t base = std::min(r.containers.empty() ? std::size_t{0} : r.containers.back().operand_base,
                                      r.operand_stack.size());
    std::vector<BodyValue> ops(std::make_move_iterator(r.operand_stack.begin() + std::ptrdiff_t(base)),
                               std::make_move_iterator(r.operand_stack.end()));
    r.operand_stack.resize(base);
    return ops;
  }

  bool innermost_is(ContainerKind k) const { return !r.containers.empty() && r.containers.back().kind == k; }

  void note_unlisted(std::string_view op) {
    if (r.containers.empty()) return;
    // One hidden layer at any level is enough: what is lost there isn't visible, so it is listed
    // apart. Both sets stop growing at kMaxUnlisted.
    const bool hidden = std::any_of(r.containers.begin(), r.containers.end(), [](const Container& c) {
      return c.kind == ContainerKind::Layer && !c.layer.visible;
    });
    if (hidden) {
      std::string t = "`" + std::string(op) + "`";
      if (r.left_out_hidden.size() < kMaxUnlisted) r.left_out_hidden.insert(std::move(t));
    } else if (r.unlisted_operators.size() < kMaxUnlisted) {
      r.unlisted_operators.emplace(op);
    }
  }

  // A closed group whose every child is a clipping path, inside a clip group (through groups and
  // compound paths: a compound clipping path may hold its parts in groups).
  bool hands_on_clip(const Container& c) const {
    // The closed group must already be off the stack, so that `containers` holds only what
    // surrounds it.
    if (c.children.empty() || r.containers.empty()) return false;
    std::vector<bool> clip(c.children.size(), false);
    for (std::size_t i : c.clip_indices)
      if (i < clip.size()) clip[i] = true;
    if (!std::all_of(clip.begin(), clip.end(), [](bool b) { return b; })) return false;
    // Walks outwards to the nearest clip group; a layer or record on the way ends the search,
    // because the clip must not reach past it.
    for (auto it = r.containers.rbegin(); it != r.containers.rend(); ++it) {
      if (it->kind == ContainerKind::ClipGroup) return true;
      if (it->kind != ContainerKind::Group && it->kind != ContainerKind::CompoundPath) return false;
    }
    return false;
  }

  Status close_container(ContainerKind kind, std::string_view op, bool underscore) {
    // Containers must close in the reverse of the order they opened; a mismatch fails the whole
    // parse.
    if (!innermost_is(kind)) return std::unexpected("`" + std::string(op) + "` closes something it didn't open");
    // Taken off the stack before anything is appended, so that the finished node goes to the
    // parent and not into itself.
    Container c = std::move(r.containers.back());
    r.containers.pop_back();
    std::optional<Node> node;
    if (kind == ContainerKind::CompoundPath) {
      // Illustrator may wrap parts of a compound path in groups: they are parts all the same.
      c.children = compound_parts(std::move(c.children));
      if (c.children.empty()) return {};
      nk::CompoundPath cp;
      // Illustrator paints the whole compound path as its last part is painted (a gradient
      // instance is written with the last part only).
      const Node& last = *c.children.back();
      if (auto* p = std::get_if<nk::Path>(&last.kind)) cp.rule = p->rule;
      else if (auto* q = std::get_if<nk::CompoundPath>(&last.kind)) cp.rule = q->rule;
      auto appearance = last.appearance;
      const float opacity = last.opacity;
      for (auto& child : c.children) {
        // The compound path now carries the opacity and flags. Left on a part as well, an opacity
        // of 0.5 would apply twice. Parts with nothing to reset are not touched.
        if (child->opacity != 1.0f || !child->visible || child->locked) {
          Node& m = child.make_mut();
          m.opacity = 1.0f;
          m.visible = true;
          m.locked = false;
        }
      }
      cp.children = std::move(c.children);
      node = Node::make(r.next_node_id(), std::move(cp));
      node->appearance = std::move(appearance);
      node->opacity = opacity;
      if (!c.clip_indices.empty() && !r.containers.empty())
        r.containers.back().clip_indices.push_back(r.containers.back().children.size());
    } else if (kind == ContainerKind::Group && hands_on_clip(c)) {
      // A group of nothing but clipping paths inside a clip group: Illustrator clips the clip
      // group with them.
      Container& parent = r.containers.back();
      for (auto& clip : c.children) {
        // The index is noted before the push, so it points at the clip itself: with two children
        // already there, the first clip gets index 2.
        parent.clip_indices.push_back(parent.children.size());
        if (c.underscore || underscore) r.fallback_ids.insert(clip->id);
        parent.children.push_back(std::move(clip));
      }
      r.fresh_object = true;
      return {};
    } else {
      auto [children, clips] = clip_group_children(std::move(c.children), c.clip_indices, r);
      node = Node::make(r.next_node_id(), nk::Group{clips, std::move(children)});
    }
    // Uses the state saved with the container, not the current one, since `A` and `Xw` inside the
    // group may have changed that.
    node->visible = !c.saved.hidden;
    node->locked = c.saved.locked;
    return r.append_node(std::move(*node), c.underscore || underscore);
  }

  Status path_operator(std::string_view op, const std::vector<double>& n) {
    // Every path operator counts, even one that adds nothing for lack of operands, so a flood of
    // them still meets the limit.
    if (++r.path_element_count > kMaxPathElements) return std::unexpected(Failure("a path has too many points"));
    const std::size_t c = n.size();
    if (op == "m") {
      // Coordinates are taken from the end of the numbers, so stray operands in front do no harm.
      if (c >= 2) r.path.push_back(CurveElement::move_to({n[c - 2], n[c - 1]}));
      return {};
    }
    const auto cur = current_point(r.path);
    // A segment without a starting point is dropped and parsing goes on.
    if (!cur) return {};
    if (op == "l" || op == "L") {
      if (c >= 2) r.path.push_back(CurveElement::line_to({n[c - 2], n[c - 1]}));
    } else if (op == "c" || op == "C") {
      if (c >= 6)
        r.path.push_back(CurveElement::cubic_to({n[c - 6], n[c - 5]}, {n[c - 4], n[c - 3]}, {n[c - 2], n[c - 1]}));
    } else if (op == "v" || op == "V") {
      // `v` has no first control point of its own: the current point stands in for it.
      if (c >= 4) r.path.push_back(CurveElement::cubic_to(*cur, {n[c - 4], n[c - 3]}, {n[c - 2], n[c - 1]}));
    } else if (c >= 4) {  // y Y
      // `y` lets the second control point fall on the end point.
      r.path.push_back(CurveElement::cubic_to({n[c - 4], n[c - 3]}, {n[c - 2], n[c - 1]}, {n[c - 2], n[c - 1]}));
    }
    return {};
  }

  Status record_syntax(char op, bool underscore) {
    switch (op) {
      case '[':
        // The index is noted before the push, so it is the slot of the mark itself.
        r.mark_stack.push_back(r.operand_stack.size());
        return r.push_operand(BodyValue{BodyMark{}});
      case ']': {
        // An operator may have used up the operands after a `[`, so marks whose slot no longer
        // holds one are skipped. With a mark at 2 and items at 3 and 4, the items become an array
        // that takes slot 2.
        while (!r.mark_stack.empty()) {
          const std::size_t at = r.mark_stack.back();
          r.mark_stack.pop_back();
          if (at < r.operand_stack.size() && r.operand_stack[at].is_mark()) {
            BodyArray items(std::make_move_iterator(r.operand_stack.begin() + std::ptrdiff_t(at) + 1),
                            std::make_move_iterator(r.operand_stack.end()));
            r.operand_stack.resize(at);
            return r.push_operand(BodyValue{std::move(items)});
          }
        }
        // A `]` without a mark gives an empty array, so that the entry still has a value.
        return r.push_operand(BodyValue{BodyArray{}});
      }
      case ':': {
        auto record = std::make_shared<ObjectRecord>();
        // The class name is the name directly before the colon. Without one the record has no
        // class and no branch at `;` acts on it.
        if (!r.operand_stack.empty() && r.operand_stack.back().name()) {
          record->class_name = r.operand_stack.back().name()->text;
          r.operand_stack.pop_back();
        }
        if (auto s = r.open_scope(ContainerKind::Object, {}, std::move(record), underscore); !s) return s;
        // Done after open_scope, whose container keeps the outer state for `;` to put back. Values
        // inside the record start from the default state.
        r.gs = GraphicsState{};
        return {};
      }
      case ',': {
        if (!innermost_is(ContainerKind::Object)) return {};
        Container& c = r.containers.back();
        c.record->add_entry(r.operand_stack, c.operand_base);
        const auto& key = c.record->entries.back().key;
        // What follows these keys is encoded data, not tokens, so it must be taken whole up to its
        // `~>` mark before the scanner goes on. Only the foreign object's data is kept.
        if (c.record->class_name == "ForeignObject" && key == "Data") {
          r.foreign_data = std::string(r.scanner.take_through("~>"));
        } else if (c.record->class_name == "Binary" && key == "ASCII85Decode") {
          r.scanner.take_through("~>");
        }
        return {};
      }
      case ';': {
        if (!innermost_is(ContainerKind::Object)) return {};
        Container c = std::move(r.containers.back());
        r.containers.pop_back();
        c.record->close(r.operand_stack, c.operand_base);
        r.record_on_underscore_line = c.underscore;
        r.fresh_object = c.saved_fresh_object;
        {
          // An `Xy` inside a record (its confining path's, say) sets the transparency that the
          // objects after it are written against.
          const GraphicsState inner = r.gs;
          // The outer state comes back as a whole; then, if the transparency count shows an `Xy`
          // inside, just the transparency fields are carried out.
          r.gs = c.saved;
          if (r.transparency_count != c.saved_transparency_count) {
            r.gs.opacity = inner.opacity;
            r.gs.blend_mode = inner.blend_mode;
            r.gs.isolated = inner.isolated;
            r.gs.knockout = inner.knockout;
            r.gs.xy_fifth_flag = inner.xy_fifth_flag;
          }
        }
        // A nested record becomes a value of the record around it. Only a record outside any other
        // is acted on below.
        if (innermost_is(ContainerKind::Object)) return r.push_operand(BodyValue{std::move(c.record)});
        const ObjectRecord& rec = *c.record;
        if (rec.class_name == "ArtDictionary" && symbol_pending && !in_record()) {
          symbol_pending = false;
          // With the art entry, the dictionary's children stand for the symbol and its other
          // entries aren't applied. Without it, the dictionary is treated below like any other.
          if (find_entry(rec.entries, kLocalArtKey)) return take_local_art(std::move(c));
          r.warn_once(kSymbolWithoutArt);
        }
        if (rec.class_name == "Document") r.read_artboards(rec);
        else if (rec.class_name == "AI11Text") return r.add_text_placeholder(rec.entries);
        else if (rec.class_name == "ArtDictionary") r.apply_art_dictionary(rec.entries);
        else if (rec.class_name == "ForeignObject") return import_placed_pdf(r, rec.entries);
        else if (rec.class_name == "SymbolInstance") {
          // In versioned content its alternate holds its art; elsewhere its dictionary does.
          if (versioned) {
            symbol_in_versioned = true;
          } else {
            // A symbol still waiting is settled with its warning before this one takes its place.
            end_pending_symbol();
            symbol_pending = true;
          }
        }
        return {};
      }
    }
    return {};
  }

  // The name and tile of a pattern body from the operands of its first operator.
  void take_pattern_header(std::vector<BodyValue>& ops) {
    // Set whether or not a header is found, so only the first operator of the body is tried.
    header_examined = true;
    for (std::size_t i = 0; i + 4 < ops.size(); ++i) {
      if (!ops[i].string()) continue;
      // The header is a string with four numbers right after it, which are the tile's corners.
      if (!(ops[i + 1].number() && ops[i + 2].number() && ops[i + 3].number() && ops[i + 4].number())) continue;
      r.pattern_header.mode = PatternHeader::Mode::Headed;
      r.pattern_header.name = *value_text(ops[i]);
      r.pattern_header.tile = {*ops[i + 1].number(), *ops[i + 2].number(), *ops[i + 3].number(), *ops[i + 4].number()};
      // Removes everything through the tile, so that the operator sees its own operands: `(Dots) 0
      // 0 10 10 0.5 g` leaves 0.5 for `g`.
      ops.erase(ops.begin(), ops.begin() + std::ptrdiff_t(i) + 5);
      return;
    }
  }

  Status dispatch(std::string_view word, bool underscore) {
    // A word that isn't valid UTF-8 can't be listed as text, so "?" stands for it and it ends up
    // among the unknown operators.
    const std::string_view op = valid_utf8(word) ? word : std::string_view("?");
    // Must come before take_operands: these marks build arrays and records from operands that have
    // to stay on the stack.
    if (op.size() == 1 && (op[0] == ',' || op[0] == ':' || op[0] == ';' || op[0] == '[' || op[0] == ']'))
      return record_syntax(op[0], underscore);
    if (symbol_pending && !in_record()) end_pending_symbol();
    // These operators may follow an object and still refer to it; any other one ends its time as
    // the fresh object.
    if (!one_of(op, {"Xy", "Xd", "XW", "BB"})) r.fresh_object = false;
    // Operands are taken for every operator, known or not, so leftovers don't reach the next one.
    std::vector<BodyValue> ops = take_operands();
    if (r.pattern_header.mode == PatternHeader::Mode::Unheaded && !header_examined) take_pattern_header(ops);
    // Inside a gradient definition only stops and its end count. Everything else is swallowed,
    // even painting operators.
    if (r.gradient_definition) {
      if (op == "Bs") r.add_gradient_stop(ops);
      else if (op == "BD") gradient_operator(r, op, ops);
      return {};
    }
    const auto n = numbers_of(ops);
    if (one_of(op, {"m", "l", "L", "c", "C", "v", "V", "y", "Y"})) return path_operator(op, n);
    if (op == "h") {
      // An empty or already closed path gets no second close.
      if (!r.path.empty() && r.path.back().kind != ElemKind::ClosePath) r.path.push_back(CurveElement::close_path());
      return {};
    }
    if (op == "H") return {};
    if (op == "W") {
      // Only noted here; the painting operator that follows turns the path into a clip.
      r.clip_next = true;
      return {};
    }
    if (one_of(op, {"n", "N", "f", "F", "s", "S", "b", "B"})) return r.paint_path(op, underscore, false);
    // The operand holds the painting operator to use; without one the path counts as unpainted,
    // `N`.
    if (op == "*") {
      const auto text = last_text_operand(ops);
      return r.paint_path(text ? std::string_view(*text) : std::string_view("N"), underscore, true);
    }
    if (op == "u" || op == "q" || op == "*u") {
      // A path begun before the container was never painted, and it must not run into the first
      // path inside.
      r.path.clear();
      r.path_element_count = 0;
      r.clip_next = false;
      const auto kind = op == "u" ? ContainerKind::Group : op == "q" ? ContainerKind::ClipGroup : ContainerKind::CompoundPath;
      return r.open_scope(kind, {}, nullptr, underscore);
    }
    if (op == "U") return close_container(ContainerKind::Group, op, underscore);
    if (op == "Q") return close_container(ContainerKind::ClipGroup, op, underscore);
    if (op == "*U") return close_container(ContainerKind::CompoundPath, op, underscore);
    if (op == "A") r.gs.locked = flag_from(n);
    else if (op == "O") r.gs.overprint_fill = flag_from(n);
    else if (op == "R") r.gs.overprint_stroke = flag_from(n);
    else if (op == "Xw") r.gs.hidden = flag_from(n);
    else if (op == "XR") r.gs.even_odd = flag_from(n);
    else if (op == "J" || op == "j") {
      std::uint8_t v = 0;
      if (!n.empty()) {
        // Only 1 and 2 are other styles; NaN and any other value fall back to 0, while 1.9 is cut
        // to 1.
        const double t = std::isnan(n.back()) ? 0.0 : std::trunc(n.back());
        v = t == 1 ? 1 : t == 2 ? 2 : 0;
      }
      (op == "J" ? r.gs.line_cap : r.gs.line_join) = v;
    } else if (op == "M") {
      // Limits below 1 are ignored and leave the old one, and anything over 500 is held at 500.
      if (!n.empty() && std::isfinite(n.back()) && n.back() >= 1) r.gs.miter_limit = std::min(n.back(), 500.0);
    } else if (op == "w") {
      if (!n.empty() && std::isfinite(n.back()) && n.back() >= 0) r.gs.stroke_width = n.back();
    } else if (op == "d") {
      r.set_dash(ops);
    } else if (one_of(op, {"g", "G", "k", "K", "x", "X", "Xa", "XA", "Xx", "XX", "Xk", "XK"})) {
      colour_operator(r, op, ops);
    } else if (op == "XZ") {
      // The stroke in a named colour as `XX` writes it (Illustrator's registration colour).
      colour_operator(r, "XX", ops);
    } else if (op == "p" || op == "P") {
      r.set_pattern_paint(op == "P", ops);
    } else if (one_of(op, {"Bb", "Bg", "Bm", "Bh", "Bd", "BD"}) || (op == "Xm" && r.gradient_instance)) {
      gradient_operator(r, op, ops);
    } else if (op == "BB") {
      if (r.gradient_instance) {
        GradientInstance inst = std::move(*r.gradient_instance);
        // Closed before its paint is built, so that no operator after it can still change it.
        r.gradient_instance.reset();
        r.end_gradient_instance(std::move(inst));
      }
    } else if (op == "Bs") {
    } else if (op == "Xy") {
      r.set_transparency(ops);
    } else if (op == "XW") {
      r.merge_into_previous_group(ops, underscore);
    } else if (op == "XN") {
      // The colour space name counts only between the raster comments; elsewhere the mode is
      // Outside and `XN` does nothing.
      if (r.raster_colour_space.mode != RasterColourSpace::Mode::Outside) {
        auto t = last_text_operand(ops);
        r.raster_colour_space = t ? RasterColourSpace{RasterColourSpace::Mode::Named, *t}
                                  : RasterColourSpace{RasterColourSpace::Mode::Unnamed, {}};
      }
    } else if (op == "Lb") {
      layer_settings(r, ops);
    } else if (op == "Ln") {
      layer_name(r, ops);
    } else if (op == "LB") {
      return r.end_layer();
    } else if (one_of(op, {"To", "TO", "Tp", "TP", "Tx", "TX", "Tj", "Tk"})) {
      r.note_left_out("type in the legacy format");
    } else if (op == "E") {
      // In page art `E` is just an unknown operator; elsewhere it ends this body.
      if (r.page_art()) note_unlisted(op);
      else r.stop = true;
    } else if (std::find(kIgnored.begin(), kIgnored.end(), op) == kIgnored.end()) {
      // A `%_` line is editing data (brush, effect or style records) whose drawn look the file
      // writes in front of it: an operator of its own there costs nothing of the picture.
      if (underscore) {
        if (r.skipped_editing_operators.size() < kMaxUnlisted) r.skipped_editing_operators.emplace(op);
      } else {
        note_unlisted(op);
      }
    }
    return {};
  }

  Status pattern_definition() {
    auto block = r.read_block("EndPattern");
    if (!block) return std::unexpected(block.error());
    // The block has been read by now, so a pattern over the limit is passed over with the scanner
    // standing behind it.
    if (r.patterns.size() > kMaxPatterns - 1) return {};
    Reader body(*block);
    body.process_colours = r.process_colours;
    body.pattern_header.mode = PatternHeader::Mode::Unheaded;
    // Lent to the body, which may use or add gradients, and taken back below even when the body
    // fails, or the page would lose them.
    body.gradients = std::move(r.gradients);
    // The object count and the next id run on through the body, so that the object limit covers
    // both and ids don't clash.
    body.object_count = r.object_count;
    body.document.next_id = r.document.next_id;
    // The pattern's art needs a container to land in. This group is never closed by the body, so a
    // single container left at the end shows that the body's own are balanced.
    Status ok = body.open_scope(ContainerKind::Group, {}, nullptr, false);
    if (ok) ok = parse_body(body);
    r.gradients = std::move(body.gradients);
    r.object_count = body.object_count;
    r.document.next_id = std::max(r.document.next_id, body.document.next_id);
    const auto& tile = body.pattern_header.tile;
    // A body that failed, lost content or lacks a proper tile isn't defined, but the page goes on:
    // the result is still success.
    const bool defined = ok && body.left_out.empty() && body.unlisted_operators.empty() && body.containers.size() == 1 &&
                         body.pattern_header.mode == PatternHeader::Mode::Headed && rect_in_range(tile) &&
                         tile.x0 < tile.x1 && tile.y0 < tile.y1 && !body.containers.front().children.empty();
    if (!defined) return {};
    const std::string name = body.pattern_header.name;
    tindrel_doc::PatternDef def;
    def.name = name;
    def.art = std::move(body.containers.front().children);
    // The y axis turns over, so top and bottom swap: a tile 0 0 10 20 gets the corners (0, -20)
    // and (10, 0).
    def.tile_min = {tile.x0, -tile.y1};
    def.tile_max = {tile.x1, -tile.y0};
    // A later pattern of the same name replaces the earlier one.
    std::erase_if(r.document.patterns, [&](const tindrel_doc::PatternDef& p) { return p.name == name; });
    r.document.patterns.push_back(std::move(def));
    r.patterns.insert_or_assign(name, Point{tile.x0, -tile.y1});
    // Images, named colours, counts and warnings are handed over only here, so a rejected pattern
    // leaves none behind.
    for (auto& [key, image] : body.document.images) r.store_image(key, std::move(image));
    for (auto& c : body.named_colours) r.named_colours.push_back(std::move(c));
    r.cmyk_colour_count += body.cmyk_colour_count;
    r.rgb_colour_count += body.rgb_colour_count;
    r.rgb_set_aside += body.rgb_set_aside;
    for (const auto& w : body.warnings) r.warn_once(w);
    for (const auto& op : body.skipped_editing_operators)
      if (r.skipped_editing_operators.size() < kMaxUnlisted) r.skipped_editing_operators.insert(op);
    return {};
  }

  // A linked file's placement (`%AI5_BeginPlace` ... `%AI5_EndPlace`): the file itself isn't
  // inside, so an unpainted frame named after it stands where it is placed.
  Status linked_file() {
    auto block = r.read_block("EndPlace");
    if (!block) return std::unexpected(block.error());
    BodyScanner scan(*block);
    // `matrix` takes the numbers inside the brackets, `numbers` those after them, which start with
    // the two corners of the box.
    std::vector<double> matrix, numbers;
    bool in_array = false, after_array = false;
    std::string name;
    for (BodyToken t = scan.next(); t.kind != BodyToken::Kind::End; t = scan.next()) {
      if (t.kind == BodyToken::Kind::Word && t.text == "[") {
        in_array = true;
      } else if (t.kind == BodyToken::Kind::Word && t.text == "]") {
        in_array = false;
        after_array = true;
      } else if (t.kind == BodyToken::Kind::Number) {
        (in_array ? matrix : numbers).push_back(t.number);
      } else if ((t.kind == BodyToken::Kind::String) && name.empty()) {
        name = bytes_to_text(t.bytes);
      } else if (t.kind == BodyToken::Kind::Comment && t.text.starts_with("%IncludeFile:") && name.empty()) {
        name = tindrel_eps::import::utf8_repair(trim_unicode(t.text.substr(13)));
      }
      // Numbers before the array are neither matrix nor box, so they are thrown away as they come.
      if (!after_array && !in_array) numbers.clear();
    }
    const std::string shown = name.empty() ? std::string("a linked file") : name;
    r.warn_once("linked files aren't inside the file, so an empty frame stands where each is placed: " + shown);
    // The warning has been given already, so a placement that can't be read leaves no frame but is
    // still reported.
    if (matrix.size() != 6 || numbers.size() < 4 || r.containers.empty()) return {};
    const Affine m{matrix[0], matrix[1], matrix[2], matrix[3], matrix[4], matrix[5]};
    const Affine t = r.art_transform().after(m);
    const double x0 = numbers[0], y0 = numbers[1], x1 = numbers[2], y1 = numbers[3];
    tindrel_geom::CurvePath frame;
    frame.push_back(CurveElement::move_to(t.apply({x0, y0})));
    // All four corners are mapped one by one, so that a rotated or sheared placement keeps its
    // shape.
    for (Point q : {Point{x1, y0}, Point{x1, y1}, Point{x0, y1}}) frame.push_back(CurveElement::line_to(t.apply(q)));
    frame.push_back(CurveElement::close_path());
    for (const auto& e : frame)
      for (const auto& q : e.p)
        if (!std::isfinite(q.x) || !std::isfinite(q.y)) return {};
    nk::Path kind;
    kind.data = tindrel_geom::path::path_data_from_curve_path(frame);
    Node node = Node::make(r.next_node_id(), std::move(kind));
    node.appearance = tl::Arc<tindrel_doc::Appearance>::make(tindrel_doc::Appearance{});
    const std::size_t slash = shown.find_last_of("/\\:");
    // Keeps the last part of a path in any of the three styles: "art:pics/logo.eps" becomes
    // "logo.eps".
    node.name = slash == std::string::npos ? shown : shown.substr(slash + 1);
    node.visible = !r.gs.hidden;
    node.locked = r.gs.locked;
    return r.append_node(std::move(node), false);
  }

  Status comment(std::string_view raw) {
    // Must be a named string: `text` and `kw` point into it for the rest of the function.
    std::string repaired = tindrel_eps::import::utf8_repair(raw);
    const std::string_view text = trim_end_unicode(repaired);
    const std::string_view kw = comment_keyword(text);
    // Any comment outside a record ends the wait too, since the art dictionary must follow its
    // symbol directly.
    if (symbol_pending && !in_record()) end_pending_symbol();
    if (kw == "%Trailer" || kw == "%PageTrailer") {
      r.stop = true;
      return {};
    }
    auto skip = [&](std::string_view end) -> Status {
      auto b = r.read_block(end);
      if (!b) return std::unexpected(b.error());
      return {};
    };
    if (kw == "%BeginProlog") return skip("%EndProlog");
    if (kw == "%BeginResource") return skip("%EndResource");
    // Patterns are read only from page art; elsewhere the block is skipped.
    if (kw == "BeginPattern") return r.page_art() ? pattern_definition() : skip("EndPattern");
    if (one_of(kw, {"BeginBrushPattern", "BeginSVGFilter", "BeginSymbol", "BeginPluginObject", "BeginArtStyles",
                    "BeginArtStyleList", "BeginPalette", "BeginSymbolList", "BeginTextDocument", "BeginEncoding"}))
      return skip("End" + std::string(kw.substr(5)));
    // Content for newer versions, then its alternate for older ones. A symbol instance there
    // (which this reader doesn't expand) comes in as its alternate: the symbol's art, expanded.
    if (kw == "Begin_Content_if_version_gt") {
      versioned = true;
      return {};
    }
    if (kw == "Alternate_Content") {
      // Decided before both flags are cleared. Without a symbol instance the newer content has
      // been read already, and taking the alternate too would draw it twice.
      const bool take = versioned && symbol_in_versioned;
      versioned = symbol_in_versioned = false;
      if (take) return {};
      return skip("End_Versioned_Content");
    }
    if (kw == "End_Versioned_Content") {
      versioned = symbol_in_versioned = false;
      return {};
    }

    auto after_colon = [&](std::size_t len) { return text.substr(len); };
    if (text.size() >= 14 && text.starts_with("AI5_BeginLayer"))
      return r.open_scope(ContainerKind::Layer, LayerRecord{}, nullptr, false);
    if (text.size() >= 15 && text.starts_with("AI5_BeginRaster")) {
      r.raster_colour_space = {RasterColourSpace::Mode::Unnamed, {}};
      return {};
    }
    if (text.starts_with("AI5_EndRaster")) {
      r.raster_colour_space = {};
      return {};
    }
    if (text.size() >= 14 && text.starts_with("AI5_BeginPlace")) return linked_file();
    // The bounding boxes belong to the header, so they are read only while no container is open.
    if (r.containers.empty()) {
      if (text.size() >= 18 && text.starts_with("%HiResBoundingBox:")) {
        if (auto b = header_rect(after_colon(18))) r.hires_bounding_box = b;
        return {};
      }
      if (text.starts_with("%BoundingBox:")) {
        if (auto b = header_rect(after_colon(13))) r.bounding_box = b;
        return {};
      }
    }
    if (text.size() >= 14 && text.starts_with("AI3_Cropmarks:")) {
      if (auto b = header_rect(after_colon(14)); b && rect_in_range(*b)) r.crop_marks = b;
    } else if (text.size() >= 12 && text.starts_with("AI5_ArtSize:")) {
      r.art_size = header_pair(after_colon(12));
    } else if (text.size() >= 16 && text.starts_with("AI3_TemplateBox:")) {
      // Cleared first, so a comment that can't be read leaves no centre, while the box keeps its
      // last value.
      r.template_centre.reset();
      if (auto p = header_pair(after_colon(16))) r.template_centre = Point{p->first, p->second};
      if (auto b = header_rect(after_colon(16))) r.template_box = b;
    } else if (text.size() >= 15 && text.starts_with("AI9_ColorModel:")) {
      r.cmyk_document = trim_unicode(after_colon(15)) == "2";
    }
    return {};
  }
};

}  // namespace

Status parse_body(Reader& r) {
  Parser p{r};
  while (true) {
    BodyToken t = r.scanner.next();
    // Tested after the next token is read, so the token after a stop is dropped. A symbol still
    // waiting gets its warning here, as nothing can follow it.
    if (t.kind == BodyToken::Kind::End || r.stop) {
      p.end_pending_symbol();
      break;
    }
    Status s;
    switch (t.kind) {
      case BodyToken::Kind::Number: s = r.push_operand(BodyValue{t.number}); break;
      case BodyToken::Kind::String:
      case BodyToken::Kind::HexString: s = r.push_operand(BodyValue{BodyString{std::move(t.bytes)}}); break;
      case BodyToken::Kind::Name: s = r.push_operand(BodyValue{BodyName{name_from_bytes(t.text)}}); break;
      case BodyToken::Kind::Word: s = p.dispatch(t.text, t.underscore); break;
      case BodyToken::Kind::Comment:
        // The data comment of editing data only skips its data; nothing else of it is read.
        if (!t.underscore) s = p.comment(t.text);
        break;
      case BodyToken::Kind::Data: {
        // The operands are taken even when the data is passed over, or they would be left for the
        // next operator.
        auto ops = p.take_operands();
        if (!t.underscore) s = read_raster_image(r, ops, t.text);
        break;
      }
      case BodyToken::Kind::End: break;
    }
    if (!s) return s;
  }
  // Only an open layer is an error. Other open containers are allowed, and pattern_definition
  // needs that for the group it opens around the body.
  for (const auto& c : r.containers)
    if (c.kind == ContainerKind::Layer) return std::unexpected(Failure("it ends inside a layer"));
  return {};
}

}  // namespace tindrel_eps::import::ai::read
