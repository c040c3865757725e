// Soft masks in engine terms: what a captured mask's content becomes, and the fold of a grey
// gradient mask into the stops of the gradient it masks.
#include <algorithm>
#include <cmath>

#include "engine/color/gradient.hpp"
#include "engine/color/ops.hpp"
#include "engine/doc/blend_paint.hpp"
#include "engine/geom/path.hpp"
#include "engine/pdf/import_device.hpp"
#include "engine/pdf/import_mask.hpp"

namespace tindrel_pdf::import_mask {

namespace nd = tindrel_doc::node;
using tindrel_color::Color;
using tindrel_doc::Node;

// Compares the enclosed area with that of the bounding box: a 10 by 4 rectangle encloses the full
// 40, while a triangle in the same box encloses 20 and fails. The absolute value accepts either
// winding direction, and a path with a flat box is refused.
bool is_rect_path(const tindrel_geom::CurvePath& p) {
  if (p.size() > 6 || p.empty()) return false;
  tindrel_geom::Rect b{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (const auto& e : p)
    for (const auto& pt : e.points()) b = {std::min(b.x0, pt.x), std::min(b.y0, pt.y), std::max(b.x1, pt.x), std::max(b.y1, pt.y)};
  const double box = (b.x1 - b.x0) * (b.y1 - b.y0);
  return box > 0 && std::fabs(std::fabs(tindrel_geom::signed_area(p)) - box) <= box * 0.001;
}

std::optional<SolidRect> solid_rect_fill(const Node& n, const tindrel_geom::Rect& r) {
  const auto* p = std::get_if<nd::kind::Path>(&n.kind);
  // A clipping path paints nothing, whatever its appearance holds.
  if (!p || p->clipping || n.appearance->items.size() != 1) return std::nullopt;
  const auto* fill = std::get_if<tindrel_doc::FillLayer>(&n.appearance->items[0]);
  const auto* solid = fill ? std::get_if<tindrel_color::SolidPaint>(&fill->paint) : nullptr;
  // The negated comparison also refuses an area that works out as NaN.
  if (!solid || !((r.x1 - r.x0) * (r.y1 - r.y0) > 1)) return std::nullopt;
  const auto b = tindrel_geom::path::path_data_bounds(p->data);
  if (!b || b->x0 > std::min(r.x0, r.x1) + 0.5 || b->y0 > std::min(r.y0, r.y1) + 0.5 || b->x1 < std::max(r.x0, r.x1) - 0.5 ||
      b->y1 < std::max(r.y0, r.y1) - 0.5)
    return std::nullopt;
  // Bounds alone would accept an ellipse that reaches all four sides yet leaves the corners bare,
  // so the shape itself is tested too.
  if (!is_rect_path(tindrel_geom::path::path_data_to_curve_path(p->data)) || n.extras_or_default().mask) return std::nullopt;
  return SolidRect{solid->color, n.opacity * fill->opacity};
}

namespace {
float luminance(const Color& c) {
  const auto rgb = tindrel_color::color_to_rgb(c);
  return 0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2];
}
// A paint that is neither solid nor gradient is left as it is.
void paint_white(tindrel_doc::Paint& paint) {
  const Color white = Color::rgb(1, 1, 1);
  if (auto* s = std::get_if<tindrel_color::SolidPaint>(&paint)) *s = tindrel_color::SolidPaint{white, std::nullopt, 1.0f};
  if (auto* g = std::get_if<tindrel_color::GradientPaint>(&paint))
    for (auto& st : g->gradient.stops) st.color = white, st.swatch.reset(), st.tint = 1;
}
}  // namespace

bool is_white_cover(const Node& n, const tindrel_geom::Rect& area) {
  const auto c = solid_rect_fill(n, area);
  return c && c->opacity >= 0.999f && luminance(c->color) > 0.999f;
}

void paint_white(Node& n) {
  if (!n.appearance->items.empty()) {
    auto& ap = n.appearance.make_mut();
    for (auto& item : ap.items) paint_white(tindrel_doc::item_paint(item));
  }
  if (auto* t = std::get_if<nd::kind::Type>(&n.kind))
    for (auto& run : t->text->runs) paint_white(run.style.fill), paint_white(run.style.stroke);
  if (auto* mesh = std::get_if<nd::kind::Mesh>(&n.kind))
    for (auto& pt : mesh->points) pt.color = Color::rgb(1, 1, 1);
  if (auto* kids = nd::children_of(n.kind))
    for (auto& k : *kids) paint_white(k.make_mut());
}

}  // namespace tindrel_pdf::import_mask

namespace tindrel_pdf::import {

namespace nd = tindrel_doc::node;
using tindrel_color::Color;
using tindrel_color::GradientPaint;
using tindrel_geom::Rect;

namespace {

float luminance(const Color& c) {
  const auto rgb = tindrel_color::color_to_rgb(c);
  return 0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2];
}

using import_mask::paint_white;
using import_mask::solid_rect_fill;

}  // namespace

// Both paints must have their geom set, since it is dereferenced unchecked. A missing focal point
// counts as the start point, so a gradient that spells out a focal at its start still matches one
// that has none.
bool same_gradient_geometry(const GradientPaint& a, const GradientPaint& b) {
  const auto& ga = *a.geom;
  const auto& gb = *b.geom;
  auto near = [](tindrel_geom::Point p, tindrel_geom::Point q) { return std::hypot(p.x - q.x, p.y - q.y) < 0.5; };
  return near(ga.start, gb.start) && near(ga.end, gb.end) && near(ga.focal.value_or(ga.start), gb.focal.value_or(gb.start)) &&
         std::fabs(ga.aspect - gb.aspect) < 0.01;
}

namespace {

float round3(float v) { return std::round(v * 1000.0f) / 1000.0f; }

// The node gradient's stop at `t`: its own stop there, or one interpolated as the gradient draws.
tindrel_color::GradientStop stop_at_offset(const std::vector<tindrel_color::GradientStop>& stops, float t) {
  // An existing stop is returned whole, keeping its swatch, tint and midpoint. The cases below
  // fill in only offset, colour and opacity.
  for (const auto& s : stops)
    if (std::fabs(s.offset - t) <= 1e-4f) return s;
  tindrel_color::GradientStop out;
  out.offset = t;
  if (stops.empty()) {
    out.color = Color::rgb(0, 0, 0);
    return out;
  }
  if (t <= stops.front().offset) {
    out.color = stops.front().color, out.opacity = stops.front().opacity;
    return out;
  }
  if (t > stops.back().offset) {
    out.color = stops.back().color, out.opacity = stops.back().opacity;
    return out;
  }
  std::size_t k1 = 1;
  while (k1 < stops.size() && stops[k1].offset < t) ++k1;
  const auto& a = stops[k1 - 1];
  const auto& b = stops[std::min(k1, stops.size() - 1)];
  // Keeping the midpoint off 0 and 1 prevents a division by zero in either half of the weight
  // formula.
  const float u = std::clamp(a.midpoint, 0.01f, 0.99f);
  const float s = (t - a.offset) / std::max(b.offset - a.offset, 1e-6f);
  // The midpoint is where the blend reaches one half, with a straight ramp on each side. With u =
  // 0.25, s = 0.125 gives w = 0.25, s = 0.25 gives 0.5 and s = 0.625 gives 0.75.
  const float w = s < u ? s * 0.5f / u : (s - u) * 0.5f / (1 - u) + 0.5f;
  out.color = tindrel_doc::lerp_color(a.color, b.color, w);
  out.opacity = a.opacity + w * (b.opacity - a.opacity);
  return out;
}

}  // namespace

std::vector<float> merged_stop_offsets(const GradientPaint& a, const GradientPaint& b) {
  std::vector<float> out;
  for (const auto& s : a.gradient.stops) out.push_back(s.offset);
  for (const auto& s : b.gradient.stops) out.push_back(s.offset);
  return out;
}

// Each offset is compared only with the last one kept, so the input must be sorted: 0, 1, 0, 1
// would stay four entries, while 0, 0, 1, 1 becomes 0, 1.
void dedup_offsets(std::vector<float>& offsets) {
  std::vector<float> kept;
  for (const float t : offsets)
    if (kept.empty() || !(std::fabs(t - kept.back()) <= 1e-4f)) kept.push_back(t);
  offsets = std::move(kept);
}

// Multiplies the mask's value into the node's opacity at each offset. Where the mask has luminance
// 0.5 at alpha 1 and the node's stop has opacity 0.8, the new stop gets 0.4. The node's colour is
// kept.
std::vector<tindrel_color::GradientStop> masked_stops(const std::vector<float>& offsets, const GradientPaint& node,
                                                      const GradientPaint& mask) {
  std::vector<tindrel_color::GradientStop> stops;
  for (const float t : offsets) {
    const auto [c, a] = tindrel_color::gradient_color_at(mask.gradient.stops, t);
    const float v = round3(a * luminance(c));
    auto st = stop_at_offset(node.gradient.stops, t);
    st.opacity = round3(v * st.opacity);
    stops.push_back(std::move(st));
  }
  return stops;
}

ImportedMask mask_from_capture(Children nodes, bool luminosity, float backdrop_luminance, bool inverted, const Rect& page,
                               std::uint64_t id) {
  ImportedMask out;
  bool invert = inverted, clip = true;
  if (!luminosity) {
    if (nodes.size() == 1)
      if (const auto c = solid_rect_fill(*nodes[0], page)) {
        // One solid covering the whole page masks everything equally, so a plain opacity replaces
        // the mask art: an inverted mask of opacity 0.3 gives 0.7.
        out.opacity = std::clamp(inverted ? 1.0f - c->opacity : c->opacity, 0.0f, 1.0f);
        return out;
      }
    // White has luminance 1, so once repainted the art's luminosity follows its alpha alone. Here
    // clip stays true, the same value a dark backdrop gets in the other branch.
    for (auto& n : nodes) paint_white(n.make_mut());
  } else {
    clip = backdrop_luminance < 0.5f;
    if (nodes.size() >= 2) {
      const Node& top = *nodes.back();
      // Difference blending with white turns each value x into 1 - x, so a white cover on top
      // inverts everything beneath it. It is dropped and the flag toggled instead, which cancels
      // out if the mask was already inverted.
      if (top.blend == tindrel_doc::BlendMode::Difference)
        if (import_mask::is_white_cover(top, page)) {
          nodes.pop_back();
          invert = !invert;
        }
    }
    // The size is tested again because the step above may have removed a node; the last remaining
    // one must stay as the art.
    if (nodes.size() >= 2) {
      const Node& bottom = *nodes.front();
      // An opaque rectangle under everything hides the captured backdrop, so its own luminance
      // decides clip in place of backdrop_luminance.
      if (bottom.blend == tindrel_doc::BlendMode::Normal)
        if (const auto c = solid_rect_fill(bottom, page); c && c->opacity >= 0.999f) {
          nodes.erase(nodes.begin());
          clip = luminance(c->color) < 0.5f;
        }
    }
  }
  // An empty capture also takes the group route and becomes a group with no children.
  Node art = nodes.size() == 1 ? Node(*nodes[0]) : Node::group(id, std::move(nodes));
  out.mask = nd::wrap_node(std::move(art), clip);
  out.mask.invert = invert;
  return out;
}

// Folds a gradient mask into the stops of the gradient it covers, so no separate mask is needed.
// Each test guards a case where multiplying stop opacities would not apply, and nullopt means the
// fold was refused. The input node is never changed, as the edits go to a copy.
std::optional<Node> attach_mask(const Node& node, const nd::OpacityMask& mask) {
  if (!mask.clip || mask.invert || mask.disabled || !mask.art) return std::nullopt;
  if (nd::children_of(node.kind) || node.appearance->items.size() != 1) return std::nullopt;
  const auto* g = std::get_if<GradientPaint>(&tindrel_doc::item_paint(node.appearance->items[0]));
  if (!g || !g->geom || g->freeform) return std::nullopt;
  const Node* m = &*mask.art;
  // Unwraps nested groups down to the one piece of art inside. In a clipping group child 0 is
  // passed over and child 1 followed. A group with reduced opacity or its own mask would alter the
  // mask's values, so it ends the attempt.
  for (int depth = 0; const auto* group = std::get_if<nd::kind::Group>(&m->kind); ++depth) {
    const std::size_t skip = group->clip ? 1 : 0;
    if (depth > 64 || group->children.size() != skip + 1 || !(m->opacity >= 0.999f) || m->extras_or_default().mask)
      return std::nullopt;
    m = &*group->children[skip];
  }
  if (!std::holds_alternative<nd::kind::Path>(m->kind) || m->appearance->items.size() != 1) return std::nullopt;
  const auto& item = m->appearance->items[0];
  const auto* mg = std::get_if<GradientPaint>(&tindrel_doc::item_paint(item));
  const float item_opacity = std::visit([](const auto& layer) { return layer.opacity; }, item);
  if (!mg || !mg->geom || mg->gradient.kind != g->gradient.kind || !(m->opacity >= 0.999f) || !(item_opacity >= 0.999f))
    return std::nullopt;
  if (!same_gradient_geometry(*g, *mg)) return std::nullopt;
  // Stops from both gradients are needed, since either can change slope where the other has none.
  // Sorting has to come before dedup_offsets, which only looks at neighbours.
  auto offsets = merged_stop_offsets(*g, *mg);
  std::sort(offsets.begin(), offsets.end());
  dedup_offsets(offsets);
  auto stops = masked_stops(offsets, *g, *mg);
  Node out = node;
  auto& ap = out.appearance.make_mut();
  // The paint is looked up again because g points into the input node, not the copy. It can't be
  // null here: the same item already passed this test through g.
  auto* paint = std::get_if<GradientPaint>(&tindrel_doc::item_paint(ap.items[0]));
  paint->gradient.stops = std::move(stops);
  return out;
}

}  // namespace tindrel_pdf::import
