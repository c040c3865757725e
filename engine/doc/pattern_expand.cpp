/*
 * Turns a pattern fill into real artwork: it works out which tiles cover a box, copies the art
 * into each, and clips the result by the path. The expansion walks a node's appearance items in
 * order and asks a lookup for the art of each visible pattern fill. Other items are gathered into
 * plain copies of the node, so the stacking order survives. The group that comes out keeps the
 * node's own look, which is why the copies inside it are stripped of theirs.
 */
#include "engine/doc/pattern_expand.hpp"

#include <cmath>

#include "engine/doc/blend.hpp"
#include "engine/doc/bounds.hpp"



namespace tindrel_doc {

// Maps the box back into pattern space, finds the range of cells there, and emits the art once per
// cell. The range has a margin, so some copies may fall outside the box; the caller's clip hides
// them.
std::vector<Node> pattern_tiles(const PatternDef& def, const Affine& m, const Rect& box) {
  std::vector<Node> out;
  const double det = m.determinant();
  if (def.art.empty() || !std::isfinite(det) || std::fabs(det) < 1e-12) return out;
  // Closed-form inverse of the matrix; the determinant test above keeps these divisions finite for
  // ordinary input.
  const Affine inv{m.d / det, -m.b / det, -m.c / det, m.a / det, (m.c * m.f - m.d * m.e) / det, (m.b * m.e - m.a * m.f) / det};
  // Starts inverted, so the first corner replaces both extremes. All four corners are needed
  // because a rotated or skewed matrix can put any of them at an extreme.
  Rect pb{1e300, 1e300, -1e300, -1e300};
  for (Point p : {Point{box.x0, box.y0}, Point{box.x1, box.y0}, Point{box.x0, box.y1}, Point{box.x1, box.y1}}) {
    const Point q = inv.apply(p);
    pb = {std::min(pb.x0, q.x), std::min(pb.y0, q.y), std::max(pb.x1, q.x), std::max(pb.y1, q.y)};
  }
  // Written as negated comparisons so that NaN fails too; a box whose corners all map to NaN stays
  // inverted and ends here.
  if (!(pb.x1 >= pb.x0) || !(pb.y1 >= pb.y0)) return out;
  // The cells of the PDF export's tiling: brick rows or columns shift by the brick offset,
  // hexagonal columns (rows) step by three quarters of the tile, every other one shifted by half.
  const double cw = std::max(def.tile_max.x - def.tile_min.x, 0.001), ch = std::max(def.tile_max.y - def.tile_min.y, 0.001);
  const double sx = def.tile_kind == 3 ? 0.75 * cw : cw, sy = def.tile_kind == 4 ? 0.75 * ch : ch;
  // The extra cell on each side covers the brick and hexagon shifts, which stay below one tile.
  // With a tile from 0 to 10 and a box from 0 to 25, i runs from -2 to 4.
  const double i0 = std::floor((pb.x0 - def.tile_max.x) / sx) - 1, i1 = std::ceil((pb.x1 - def.tile_min.x) / sx) + 1;
  const double j0 = std::floor((pb.y0 - def.tile_max.y) / sy) - 1, j1 = std::ceil((pb.y1 - def.tile_min.y) / sy) + 1;
  // The limit counts cells, not nodes, and is computed in double so that a huge range cannot
  // overflow. Past it the result is empty rather than partial.
  if (!std::isfinite(i0) || !std::isfinite(i1) || !std::isfinite(j0) || !std::isfinite(j1) ||
      (i1 - i0 + 1) * (j1 - j0 + 1) > 20000)
    return out;
  for (double j = j0; j <= j1; ++j)
    for (double i = i0; i <= i1; ++i) {
      double dx = i * sx, dy = j * sy;
      // Keeps the fractional part of the accumulated offset, also for negative rows: with an
      // offset of 0.5, rows 3 and -1 both shift by half a tile.
      if (def.tile_kind == 1) dx += (def.brick_offset * j - std::floor(def.brick_offset * j)) * cw;
      if (def.tile_kind == 2) dy += (def.brick_offset * i - std::floor(def.brick_offset * i)) * ch;
      // fabs comes first because fmod keeps the sign: column -1 would otherwise give -1 and miss
      // its shift.
      if (def.tile_kind == 3 && std::fmod(std::fabs(i), 2.0) == 1.0) dy += ch / 2;
      if (def.tile_kind == 4 && std::fmod(std::fabs(j), 2.0) == 1.0) dx += cw / 2;
      // The tile offset is in pattern units, so it is applied before the paint's matrix.
      const Affine t = m.after(Affine::translate(dx, dy));
      for (const NodeRef& a : def.art) {
        Node copy = *a;
        copy.transform(t, node::TransformOptions{});
        out.push_back(std::move(copy));
      }
    }
  return out;
}

}  // namespace tindrel_doc

namespace tindrel_doc::live {

using namespace node;

namespace {

// The returned pointer refers into the item, so it is valid only while the item stays in place.
const tindrel_color::PatternPaint* expandable(const AppearanceItem& item) {
  const auto* fill = std::get_if<FillLayer>(&item);
  if (!fill || !fill->visible) return nullptr;
  return std::get_if<tindrel_color::PatternPaint>(&fill->paint);
}

}  // namespace

// Opacity, blend, knockout and mask are reset because the group built around this copy carries
// them; left here they would apply twice. Effects go the same way, since the new appearance
// receives just the layers.
NodeRef node_with_layers(const Node& n, std::vector<AppearanceItem> layers) {
  Node c = n;
  c.name.reset();
  c.opacity = 1.0f;
  c.isolate = false;
  c.knockout_shape = false;
  c.knockout = KnockoutMode::neutral;
  c.blend = BlendMode::Normal;
  if (c.extras) {
    NodeExtras extras = **c.extras;
    extras.mask.reset();
    c.extras.reset();
    set_extras(c.extras, extras);
  }
  Appearance a;
  a.items = std::move(layers);
  c.appearance = tl::Arc<Appearance>::make(std::move(a));
  return NodeRef::make(std::move(c));
}

// Layers solid, pattern, stroke become three children: a copy with the solid, a clipped group of
// tiles, and a copy with the stroke.
std::optional<Node> expand_pattern_fills(const Node& n, const PatternLookup& lookup) {
  const auto contours = blend::node_contours(n);
  if (!contours) return std::nullopt;
  const auto& items = n.appearance->items;
  if (std::none_of(items.begin(), items.end(), [](const AppearanceItem& i) { return expandable(i) != nullptr; }))
    return std::nullopt;
  const auto box = tindrel_geom::path::path_data_bounds(contours->data);
  if (!box) return std::nullopt;
  Children children;
  std::vector<AppearanceItem> pending;
  for (const AppearanceItem& item : items) {
    const auto* pattern = expandable(item);
    std::optional<std::vector<Node>> art;
    if (pattern && lookup) {
      const auto& m = pattern->matrix;
      art = lookup(pattern->name, Affine{m.a, m.b, m.c, m.d, m.e, m.f}, *box);
    }
    // No art from the lookup leaves the fill as an ordinary layer. An empty vector is different:
    // the fill is then replaced by a group holding nothing but its clip.
    if (!art) {
      pending.push_back(item);
      continue;
    }
    // Flushes the layers below the pattern first, so that they stay beneath its tiles.
    if (!pending.empty()) {
      children.push_back(node_with_layers(n, std::move(pending)));
      pending.clear();
    }
    // The clip has an empty appearance, so it adds no paint of its own, and takes the fill rule of
    // the contours so that holes stay holes.
    Node clip = Node::path_with_appearance(n.id, contours->data, Appearance{});
    auto& path = std::get<kind::Path>(clip.kind);
    path.rule = contours->rule;
    path.clipping = true;
    Children members{NodeRef::make(std::move(clip))};
    for (Node& a : *art) members.push_back(NodeRef::make(std::move(a)));
    Node group = Node::make(n.id, kind::Group{true, std::move(members)});
    const auto& fill = std::get<FillLayer>(item);
    // The fill's opacity and blend move to the group, so they act on the tiles as a whole and not
    // on each copy.
    group.opacity = fill.opacity;
    group.blend = fill.blend;
    children.push_back(NodeRef::make(std::move(group)));
  }
  if (!pending.empty()) children.push_back(node_with_layers(n, std::move(pending)));
  // Copying the node keeps its id, name, opacity and mask on the outer group; the fills and
  // strokes now live in the children, so just the effects remain in its appearance.
  Node out = n;
  out.kind = kind::Group{false, std::move(children)};
  Appearance a;
  a.effects = n.appearance->effects;
  out.appearance = tl::Arc<Appearance>::make(std::move(a));
  return out;
}

}  // namespace tindrel_doc::live
