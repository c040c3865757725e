// The reader state and its object operations: the page transform, appending with the object limit,
// left-out notes, warnings, the operand and container stacks, transparency, folded objects, pattern
// paints, gradient instances and object names.
#include <algorithm>
#include <cmath>

#include "common/hex.hpp"
#include "engine/eps/import/ai/read.hpp"
#include "engine/eps/import/ai/read_util.hpp"
#include "engine/text/layout/utf8.hpp"
#include "engine/eps/import/obj.hpp"

namespace tindrel_eps::import::ai::read {

using tindrel_doc::BlendMode;
namespace nk = tindrel_doc::node::kind;

namespace {

// Comparisons with NaN are false and infinity fails isfinite, so what passes is a finite value of
// at most a million either way.
bool in_range(double v) { return std::isfinite(v) && std::fabs(v) <= 1'000'000.0; }

}  // namespace

// Turns an escaped object name into plain text: "_x41_B_C" becomes "AB C". A numeric suffix is cut
// off first so that its underscores don't turn into spaces.
std::string unescape_name(std::string_view name) {
  if (name.size() >= 2 && name.back() == '_') {
    const std::size_t prev = name.substr(0, name.size() - 1).rfind('_');
    if (prev != std::string_view::npos) {
      // The suffix is an underscore, at least 20 decimal digits and a closing underscore. A
      // shorter run such as "Row_12_" is kept as part of the name and reads "Row 12 ".
      const std::string_view mid = name.substr(prev + 1, name.size() - 2 - prev);
      if (mid.size() >= 20 && std::all_of(mid.begin(), mid.end(), [](char c) { return c >= '0' && c <= '9'; }))
        name = name.substr(0, prev);
    }
  }
  // "_x" escapes hold one to six hexadecimal digits (a "+" before them is skipped); every other
  // underscore stands for a space.
  std::string out;
  std::size_t k = 0;
  while (k < name.size()) {
    if (name[k] == '_' && k + 1 < name.size() && name[k + 1] == 'x') {
      std::size_t j = k + 2;
      if (j < name.size() && name[j] == '+') ++j;
      const std::size_t digits = j;
      std::uint32_t code = 0;
      while (j < name.size() && j - digits < 6 && tl::hex_digit(name[j]) >= 0)
        code = code * 16 + std::uint32_t(tl::hex_digit(name[j++]));
      // An escape counts only with at least one digit, a closing underscore and a valid code point
      // outside the surrogates. Otherwise k hasn't moved and the text is copied as it stands:
      // "_xZZ_" gives " xZZ ".
      if (j > digits && j < name.size() && name[j] == '_' && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
        tindrel_text::utf8::append(out, static_cast<char32_t>(code));
        k = j + 1;
        continue;
      }
    }
    out += name[k] == '_' ? ' ' : name[k];
    ++k;
  }
  return out;
}

Reader::Reader(std::string_view body) : document(tindrel_doc::Document::make(1.0, 1.0)), scanner(body) {
  document.layers.clear();
}

// Maps art space, where y runs up, to the page, where y runs down from the top left corner. With
// left 100 and top 500, the point (150, 450) lands at (50, 50). The first call fixes the result:
// artboards, crop marks or boxes set after it have no effect, so they must be read before anything
// asks for the transform.
Affine Reader::page_transform() {
  if (cached_page_transform) return *cached_page_transform;
  double left = 0.0, top = 792.0;
  auto box_rule = [&](const Rect& r) {
    if (r.x1 > r.x0 && r.y1 > r.y0) left = r.x0, top = r.y1;
  };
  bool art_rule = false;
  if (art_size && template_centre) {
    const auto [w, h] = *art_size;
    // The corner is half the art size away from the template centre, rounded outward to whole
    // units: 612 x 792 around (306, 396) gives left 0 and top 792.
    const double l = std::floor(template_centre->x - w * 0.5), t = std::ceil(0.5 * h + template_centre->y);
    if (w > 0 && h > 0 && in_range(l) && in_range(t - h) && in_range(l + w) && in_range(t)) {
      left = l, top = t;
      // The flag leads to the empty branch below, which keeps the corner just set from being
      // replaced by a bounding box. Artboards and crop marks still win over it.
      art_rule = true;
    }
  }
  if (!artboards.empty()) {
    left = artboards.front().x0, top = artboards.front().y1;
  } else if (crop_marks) {
    left = crop_marks->x0, top = crop_marks->y1;
  } else if (art_rule) {
  } else if (hires_bounding_box) {
    box_rule(*hires_bounding_box);
  } else if (bounding_box) {
    box_rule(*bounding_box);
  }
  cached_page_transform = Affine{1, 0, 0, -1, -left, top};
  return *cached_page_transform;
}

// Art that isn't page art is only flipped, not shifted, so its coordinates stay relative to its
// own origin.
Affine Reader::art_transform() { return page_art() ? page_transform() : Affine{1, 0, 0, -1, 0, 0}; }

// An image stored again under the same key replaces the earlier entry, so nodes that share a key
// share one image.
void Reader::store_image(std::string key, tindrel_doc::EmbeddedImage image) {
  document.images.insert_or_assign(std::move(key), std::move(image));
}

// Adds a finished node to the innermost open container. Setting fresh_object lets the operators
// that follow, such as set_transparency and apply_art_dictionary, act on this node as the last
// child.
Status Reader::append_node(Node node, bool underscore) {
  ++object_count;
  if (object_count > kMaxObjects) return std::unexpected("it has more than " + std::to_string(kMaxObjects) + " objects");
  // The id is noted while the node is still whole, before the move below.
  // merge_into_previous_group and remove_fallback_nodes later find fallback art through this set.
  if (underscore) fallback_ids.insert(node.id);
  if (containers.empty()) return std::unexpected(Failure("it has art outside its layers"));
  containers.back().children.push_back(NodeRef::make(std::move(node)));
  fresh_object = true;
  return {};
}

// One hidden layer anywhere among the open containers is enough to file the note under hidden art,
// even if the innermost layer is visible.
void Reader::note_left_out(std::string_view subject) {
  const bool hidden_layer = std::any_of(containers.begin(), containers.end(), [](const Container& c) {
    return c.kind == ContainerKind::Layer && !c.layer.visible;
  });
  (hidden_layer ? left_out_hidden : left_out).emplace(subject);
}

// Texts are compared whole, so messages that differ only in a pattern's name count separately.
// Past kMaxWarnings new texts are dropped silently, which also keeps this linear search short.
void Reader::warn_once(std::string_view text) {
  if (std::find(warnings.begin(), warnings.end(), text) != warnings.end()) return;
  if (warnings.size() >= kMaxWarnings) return;
  warnings.emplace_back(text);
}

Status Reader::push_operand(BodyValue v) {
  if (operand_stack.size() >= kMaxOperands) return std::unexpected(Failure("it has too many values in a row"));
  operand_stack.push_back(std::move(v));
  return {};
}

// Opens a container and keeps a copy of the graphics state, the fresh flag and the transparency
// count as they were outside it. The depth limit is checked before anything changes.
Status Reader::open_scope(ContainerKind kind, LayerRecord layer, std::shared_ptr<ObjectRecord> record,
                          bool underscore) {
  if (containers.size() >= kMaxContainers) return std::unexpected(Failure("its objects are nested too deeply"));
  // Called for its side effect: opening a layer fixes the page transform, so all layers share one
  // origin.
  if (kind == ContainerKind::Layer) page_transform();
  Container c;
  c.kind = kind;
  c.layer = std::move(layer);
  c.record = std::move(record);
  c.saved = gs;
  // An object's operands start at the current top of the stack; other containers take over the
  // base of the one around them. With three values waiting, an object gets base 3, and a group
  // opened inside it gets 3 too.
  c.operand_base = kind == ContainerKind::Object ? operand_stack.size()
                   : containers.empty()          ? 0
                                                 : containers.back().operand_base;
  c.underscore = underscore;
  c.saved_fresh_object = fresh_object;
  c.saved_transparency_count = transparency_count;
  containers.push_back(std::move(c));
  // Nothing has been drawn in the new scope yet, so an operator that acts on the last object must
  // find none.
  fresh_object = false;
  return {};
}

// Both searches run from the end, so the last array and the last number win: [4 2] 1 gives dashes
// 4 and 2 with offset 1. Without a number the offset is 0.
void Reader::set_dash(std::span<const BodyValue> operands) {
  std::vector<double> pattern;
  for (auto it = operands.rbegin(); it != operands.rend(); ++it)
    if (auto* a = it->array()) {
      pattern = numbers_of(*a);
      break;
    }
  double offset = 0.0;
  for (auto it = operands.rbegin(); it != operands.rend(); ++it)
    if (auto* d = it->number()) {
      offset = std::isfinite(*d) ? *d : 0.0;
      break;
    }
  // An empty array is the ordinary way to a solid line; a negative or non-finite length or more
  // than 64 entries ends in a solid line as well.
  const bool ok = !pattern.empty() && pattern.size() <= 64 &&
                  std::all_of(pattern.begin(), pattern.end(), [](double v) { return std::isfinite(v) && v >= 0.0; });
  if (ok) gs.dash = tindrel_doc::Dash{std::move(pattern), offset, false};
  else gs.dash.reset();
}

// Turns the collected path into a Path node. The path, the clip flag and the pending gradients are
// all used up before the test for an empty path, so none of them can leak into the next path.
Status Reader::paint_path(std::string_view op, bool underscore, bool guide) {
  tindrel_geom::CurvePath taken = std::move(path);
  path.clear();
  path_element_count = 0;
  const bool clipping = clip_next;
  clip_next = false;
  // An instance still open has to end here: end_gradient_instance fills the pending gradients that
  // are taken just below.
  if (gradient_instance) {
    GradientInstance inst = std::move(*gradient_instance);
    gradient_instance.reset();
    end_gradient_instance(std::move(inst));
  }
  auto fill_gradient = std::move(pending_fill_gradient);
  auto stroke_gradient = std::move(pending_stroke_gradient);
  pending_fill_gradient.reset();
  pending_stroke_gradient.reset();
  if (taken.empty()) return {};
  // A lower-case operator closes the path before painting: "s" closes and strokes, "S" strokes it
  // as it is. A path that already ends closed doesn't get a second close.
  if (!op.empty() && op[0] >= 'a' && op[0] <= 'z' && taken.back().kind != tindrel_geom::ElemKind::ClosePath)
    taken.push_back(tindrel_geom::CurveElement::close_path());
  const Affine t = art_transform();
  for (auto& e : taken)
    for (auto& p : e.p) p = t.apply(p);
  std::string lower(op);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  // A clipping path gets no fill or stroke, whatever the operator. Operators other than f, s and b
  // also paint nothing, but the node is still appended.
  const bool fill = (lower == "f" || lower == "b") && !clipping;
  const bool stroke = (lower == "s" || lower == "b") && !clipping;

  tindrel_doc::Appearance appearance;
  if (fill) {
    tindrel_doc::FillLayer layer;
    // A pending gradient paints this one path; gs.fill is left unchanged for the paths after it.
    layer.paint = fill_gradient ? std::move(*fill_gradient) : gs.fill;
    layer.overprint = gs.overprint_fill;
    appearance.items.emplace_back(std::move(layer));
  }
  if (stroke) {
    tindrel_doc::StrokeLayer layer;
    layer.paint = stroke_gradient ? std::move(*stroke_gradient) : gs.stroke;
    layer.width = gs.stroke_width;
    layer.miter_limit = gs.miter_limit;
    layer.cap = static_cast<tindrel_doc::LineCap>(gs.line_cap);
    layer.join = static_cast<tindrel_doc::LineJoin>(gs.line_join);
    layer.dash = gs.dash;
    layer.overprint = gs.overprint_stroke;
    appearance.items.emplace_back(std::move(layer));
  }
  nk::Path kind;
  kind.rule = gs.even_odd ? tindrel_doc::node::FillRule::EvenOdd : tindrel_doc::node::FillRule::NonZero;
  kind.clipping = clipping;
  kind.guide = guide;
  kind.data = tindrel_geom::path::path_data_from_curve_path(taken);
  Node node = Node::make(next_node_id(), std::move(kind));
  node.appearance = tl::Arc<tindrel_doc::Appearance>::make(std::move(appearance));
  node.opacity = gs.opacity;
  node.visible = !gs.hidden;
  node.locked = gs.locked;
  node.knockout_shape = gs.xy_fifth_flag;
  node.blend = gs.blend_mode;
  // Taken before the append, the child count is the index the node is about to get.
  // clip_group_children uses these indices to pick out the clips.
  if (clipping && !containers.empty()) containers.back().clip_indices.push_back(containers.back().children.size());
  return append_node(std::move(node), underscore);
}

// Gives a copied subtree ids of its own, so that the same art can stand in the document more than
// once. Links to swatches are dropped along the way while the colours themselves stay. make_mut
// keeps the edits away from other holders of a shared node.
void Reader::renumber_subtree(NodeRef& ref) {
  Node& n = ref.make_mut();
  n.id = next_node_id();
  auto& a = n.appearance.make_mut();
  for (auto& item : a.items) {
    auto& paint = tindrel_doc::item_paint(item);
    if (auto* g = std::get_if<tindrel_color::GradientPaint>(&paint)) g->swatch.reset();
    tindrel_color::paint_map_colors(paint, [](tindrel_color::Color&, std::optional<std::string>& swatch, float&) {
      const bool had = swatch.has_value();
      swatch.reset();
      return had;
    });
  }
  // Mask art hangs off the extras and not the children, so it needs its own descent; otherwise its
  // ids would stay duplicated.
  if (n.extras && (*n.extras)->mask) {
    tindrel_doc::node::ExtrasEdit edit(n);
    if (edit->mask) renumber_subtree((*edit->mask)->art);
  }
  if (auto* kids = tindrel_doc::node::children_of(n.kind))
    for (auto& c : *kids) renumber_subtree(c);
}

// Moves the clipping children to the front and keeps the order within both sets: A, B, C with clip
// index 1 becomes B, A, C. The flag says whether there was a clip at all, and without one the
// children come back as they were.
std::pair<Children, bool> clip_group_children(Children children, const std::vector<std::size_t>& clip_indices,
                                              Reader& reader) {
  std::vector<bool> is_clip(children.size(), false);
  // Indices past the end are ignored, and a repeated index just sets the same mark again.
  for (std::size_t i : clip_indices)
    if (i < children.size()) is_clip[i] = true;
  Children clips, content;
  for (std::size_t i = 0; i < children.size(); ++i) (is_clip[i] ? clips : content).push_back(std::move(children[i]));
  if (clips.empty()) return {std::move(content), false};
  Children out;
  if (clips.size() == 1) {
    out.push_back(std::move(clips.front()));
  } else {
    // Several clips are joined into one compound path so that the group has a single clip in first
    // place. Its fill rule comes from the first clip, which must be read before the clips are
    // moved.
    nk::CompoundPath cp;
    const Node& first = *clips.front();
    if (auto* p = std::get_if<nk::Path>(&first.kind)) cp.rule = p->rule;
    else if (auto* q = std::get_if<nk::CompoundPath>(&first.kind)) cp.rule = q->rule;
    cp.children = std::move(clips);
    out.push_back(NodeRef::make(Node::make(reader.next_node_id(), std::move(cp))));
  }
  for (auto& c : content) out.push_back(std::move(c));
  return {std::move(out), true};
}

// The operands are blend mode, opacity, isolation, knockout and one more flag. Fewer than two
// numbers change nothing; missing later ones reset their settings to the default instead of
// keeping the old value.
void Reader::set_transparency(std::span<const BodyValue> operands) {
  const auto n = numbers_of(operands);
  if (n.size() < 2) return;
  ++transparency_count;
  static constexpr BlendMode kModes[16] = {
      BlendMode::Normal,     BlendMode::Multiply,  BlendMode::Screen,     BlendMode::Overlay,
      BlendMode::SoftLight,  BlendMode::HardLight, BlendMode::ColorDodge, BlendMode::ColorBurn,
      BlendMode::Darken,     BlendMode::Lighten,   BlendMode::Difference, BlendMode::Exclusion,
      BlendMode::Hue,        BlendMode::Saturation, BlendMode::Color,     BlendMode::Luminosity};
  const double m = std::trunc(n[0]);
  // The mode is cut to a whole number, so 1.9 gives Multiply. NaN, negative values and anything
  // from 16 up give Normal, which keeps the index inside the table.
  gs.blend_mode = n[0] >= 0 && m < 16 ? kModes[static_cast<int>(m)] : BlendMode::Normal;
  gs.opacity = std::isfinite(n[1]) ? static_cast<float>(std::clamp(n[1], 0.0, 1.0)) : 1.0f;
  gs.isolated = n.size() > 2 && n[2] != 0.0;
  if (n.size() > 3) {
    const double k = std::isnan(n[3]) ? 0.0 : std::trunc(n[3]);
    // The file's 0, 1 and 2 become 1, 2 and 0 in the numbering that is cast to KnockoutMode below.
    // Any other value, like a missing one, gives 1.
    gs.knockout = k == 0 ? 1 : k == 1 ? 2 : k == 2 ? 0 : 1;
  } else {
    gs.knockout = 1;
  }
  gs.xy_fifth_flag = n.size() > 4 && n[4] != 0.0;
  // A path takes its opacity and blend mode from the state when it is painted, but a group or
  // compound path may already be finished when this operator arrives, so the values are written
  // onto it afterwards.
  if (fresh_object && !containers.empty() && !containers.back().children.empty()) {
    NodeRef& last = containers.back().children.back();
    if (std::holds_alternative<nk::Group>(last->kind) || std::holds_alternative<nk::CompoundPath>(last->kind)) {
      Node& node = last.make_mut();
      node.opacity = gs.opacity;
      node.blend = gs.blend_mode;
      node.isolate = gs.isolated;
      node.knockout = static_cast<tindrel_doc::node::KnockoutMode>(gs.knockout);
    }
  }
}

// Fallback nodes are erased at one level before the next is entered, so no time goes into subtrees
// that are dropped. Only children that hold children themselves are made mutable, which spares
// shared leaves a needless copy.
void remove_fallback_nodes(Node& node, const std::unordered_set<std::uint64_t>& fallback_ids) {
  auto* kids = tindrel_doc::node::children_of(node.kind);
  if (!kids) return;
  std::erase_if(*kids, [&](const NodeRef& c) { return fallback_ids.contains(c->id); });
  for (auto& c : *kids)
    if (tindrel_doc::node::children_of(c->kind)) remove_fallback_nodes(c.make_mut(), fallback_ids);
}

// Folds a fallback object into the group just before it: a group followed by a fallback named
// "Star" ends as that group alone, now named "Star". The fresh flag is cleared even when the fold
// is refused, so later operators don't act on the object.
void Reader::merge_into_previous_group(std::span<const BodyValue> operands, bool underscore) {
  const auto n = numbers_of(operands);
  const auto text = last_text_operand(operands);
  const bool was_fresh = fresh_object;
  fresh_object = false;
  if (underscore || n.empty() || n.back() != 1.0 || !text || text->empty() || !was_fresh) return;
  if (containers.empty() || containers.back().children.size() < 2) return;
  auto& kids = containers.back().children;
  const NodeRef& last = kids.back();
  const NodeRef& before = kids[kids.size() - 2];
  // The last child must be a fallback and the one before it must not be, or real art would be
  // thrown away.
  if (fallback_ids.empty() || !fallback_ids.contains(last->id) || fallback_ids.contains(before->id)) return;
  const auto* g = std::get_if<nk::Group>(&before->kind);
  if (!g || g->clip) return;
  // The node is moved out first because its name, visibility and lock are still needed after it
  // leaves the list. The references last and before must not be used from here on.
  NodeRef removed = std::move(kids.back());
  kids.pop_back();
  Node& group = kids.back().make_mut();
  // A closed group gains no children, so once cleared it stays clear.
  if (folded_groups.insert(group.id).second) remove_fallback_nodes(group, fallback_ids);
  if (removed->name) group.name = removed->name;
  group.visible = removed->visible;
  group.locked = removed->locked;
  ++drawn_look_count;
}

// Sets a pattern as the current fill or stroke. The first string among the operands names it, and
// the last usable matrix places it.
void Reader::set_pattern_paint(bool stroke, std::span<const BodyValue> operands) {
  if (containers.empty()) return;
  std::optional<std::string> name;
  for (const auto& v : operands)
    if (auto* s = v.string()) {
      name = bytes_to_text(s->bytes);
      break;
    }
  // A pattern that can't be drawn leaves the paint as it was, with a warning: the rest of the file
  // still comes in.
  auto it = name && !patterns.empty() ? patterns.find(*name) : patterns.end();
  if (it == patterns.end()) {
    warn_once("pattern \u201C" + name.value_or("") + "\u201D isn't defined in the file: a plain colour stands in for it");
    return;
  }
  const Point w = it->second;
  Affine m;
  for (auto v = operands.rbegin(); v != operands.rend(); ++v)
    if (auto* a = v->array()) {
      const auto nums = numbers_of(*a);
      // An array that isn't six finite numbers is passed over and the search goes on towards the
      // front. If none fits, m keeps its default value.
      if (nums.size() == 6 && std::all_of(nums.begin(), nums.end(), [](double x) { return std::isfinite(x); })) {
        m = Affine{nums[0], nums[1], nums[2], nums[3], nums[4], nums[5]};
        break;
      }
    }
  // Flips the pattern and shifts it by the point stored with it: for a stored point (10, 20), (5,
  // 5) goes to (15, -25). The file's matrix and then the art transform follow.
  const Affine f{1, 0, 0, -1, w.x, -w.y};
  const Affine z = art_transform().after(m.after(f));
  const bool ok = std::isfinite(z.a) && std::isfinite(z.b) && std::isfinite(z.c) && std::isfinite(z.d) &&
                  std::fabs(z.determinant()) >= 1e-12 && std::isfinite(z.e) && std::isfinite(z.f);
  if (!ok) {
    warn_once("pattern \u201C" + *name + "\u201D is placed by a matrix that can't be drawn: a plain colour stands in for it");
    return;
  }
  (stroke ? gs.stroke : gs.fill) = tindrel_color::PatternPaint{*name, z};
}

// The paint isn't applied here but waits in the pending slot for the fill or stroke until
// paint_path takes it. If it can't be built, the slot is left as it was and the path falls back to
// the colour in the graphics state.
void Reader::end_gradient_instance(GradientInstance instance) {
  auto paint = build_gradient_paint(instance, gradients, art_transform());
  if (!paint) {
    warn_once("gradient \u201C" + instance.name.value_or("") +
              "\u201D isn't defined in the file: a plain colour stands in for it");
    return;
  }
  (instance.flag ? pending_stroke_gradient : pending_fill_gradient) = std::move(*paint);
}

// Names the object drawn last. AIArtName is taken as written and comes first; the text in
// AI10_ArtUID is a substitute and is the only one that goes through unescape_name.
void Reader::apply_art_dictionary(std::span<const ObjectEntry> entries) {
  std::optional<std::string> name;
  if (const auto* e = find_entry(entries, "AIArtName"))
    for (const auto& v : e->values)
      if (auto* s = v.string()) {
        name = bytes_to_text(s->bytes);
        break;
      }
  if (!name)
    if (const auto* e = find_entry(entries, "AI10_ArtUID"))
      for (const auto& v : e->values)
        if (const auto* rec = v.object()) {
          for (const auto& item : rec->items)
            if (auto t = value_text(item)) {
              name = unescape_name(*t);
              break;
            }
          // Only the first record is searched, whether or not it held any text.
          break;
        }
  // Without a fresh object the last child may be unrelated older art, so the name is dropped
  // instead of being put on the wrong node.
  if (!name || !fresh_object || containers.empty() || containers.back().children.empty() || name->empty()) return;
  NodeRef& child = containers.back().children.back();
  if (std::holds_alternative<nk::Layer>(child->kind)) return;
  if (!parse_placeholder_name(child->name).is_placeholder) {
    child.make_mut().name = std::move(*name);
  } else {
    // A placeholder name stays on the node, and the real name is kept aside under the node's id.
    placeholder_names[child->id] = std::move(*name);
  }
}

}  // namespace tindrel_eps::import::ai::read
