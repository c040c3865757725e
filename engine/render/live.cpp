// Live node drawing: cached expansions, mesh quads, placed documents (raster fast path, content in
// place with a nesting limit, preview picture).
#include "engine/render/live.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/render/boxes.hpp"
#include "engine/doc/bounds.hpp"
#include "engine/doc/expand.hpp"
#include "engine/doc/placed.hpp"
#include "engine/effects/live_hooks.hpp"
#include "engine/effects/pathfinder_effect.hpp"
#include "engine/render/hash.hpp"
#include "engine/render/placed.hpp"

namespace tindrel_render {
namespace {

using namespace tindrel_doc;
namespace k = tindrel_doc::node::kind;
using tindrel_doc::node::PlacedDocument;

// Returns null for kinds without a child list, which lets the recursive functions below treat them
// as leaves.
const Children* container_children(const Node& n) {
  if (const auto* l = std::get_if<k::Layer>(&n.kind)) return &l->children;
  if (const auto* g = std::get_if<k::Group>(&n.kind)) return &g->children;
  if (const auto* c = std::get_if<k::CompoundPath>(&n.kind)) return &c->children;
  if (const auto* b = std::get_if<k::Blend>(&n.kind)) return &b->children;
  if (const auto* e = std::get_if<k::Envelope>(&n.kind)) return &e->children;
  if (const auto* r = std::get_if<k::Repeat>(&n.kind)) return &r->children;
  return nullptr;
}

// Feeds in the addresses of the definitions' art, not its contents, so replacing a definition's
// art with another object changes the hash. A name the document does not hold writes nothing, and
// names_definitions relies on that.
void hash_dependencies(SipHasher13& h, const Document& doc, const Node& n) {
  if (const auto* s = std::get_if<k::Symbol>(&n.kind))
    for (const auto& d : doc.symbols)
      if (d.name == s->symbol) {
        h.write_u64(reinterpret_cast<std::uintptr_t>(d.art.get()));
        break;
      }
  for (const auto& item : n.appearance->items)
    if (const auto* p = std::get_if<tindrel_color::PatternPaint>(&item_paint(item)))
      if (const PatternDef* def = doc.find_named_entry(p->name))
        for (const auto& c : def->art) h.write_u64(reinterpret_cast<std::uintptr_t>(c.get()));
  if (const Children* kids = container_children(n))
    for (const auto& c : *kids) hash_dependencies(h, doc, *c);
}

using boxes::map_box;

// Gives nothing for a transform that flattens the plane or has a determinant that is not finite.
// For a scale of 2 with a shift of 10 in x, D is 4 and the result is a scale of 0.5 with a shift
// of -20 / 4 = -5.
std::optional<Affine> inverse(const Affine& t) {
  const double D = t.determinant();
  if (!std::isfinite(D) || D == 0.0) return std::nullopt;
  return Affine{t.d / D, -t.b / D, -t.c / D, t.a / D, (t.c * t.f - t.d * t.e) / D, (t.b * t.e - t.a * t.f) / D};
}

void draw_mesh(RenderState& rs, RenderContext& ctx, const DrawState& ds, const NodeRef& ref, bool caching) {
  const auto& m = std::get<k::Mesh>(ref->kind);
  if (m.rows == 0 || m.cols == 0 || !live::mesh_grid_consistent(m.rows, m.cols, m.points.size())) return;
  if (ds.options->outline_view) {
    stroke_hairline(ctx, ds, tindrel_geom::path::path_data_to_curve_path(live::mesh_grid_lines(m)), 0xFF000000u);
    return;
  }
  const auto b = ref->visual_bounds();
  if (!b) return;
  const double w = b->x1 - b->x0, h = b->y1 - b->y0;
  const double extent = std::isnan(w) ? w : std::max(w, h);
  const std::uint32_t n = mesh_subdivisions(extent, ds.pixel_size, m.rows, m.cols);
  std::shared_ptr<const MeshEntry> quads;
  // The subdivision count is part of the key, so the same mesh at different zoom levels keeps
  // separate quads.
  const CacheKey key{reinterpret_cast<std::uintptr_t>(ref.get()), n};
  if (caching) quads = rs.mesh_cache.lookup(key, ref, rs.frame);
  if (!quads) {
    auto made = std::make_shared<const MeshEntry>(MeshEntry{live::mesh_patches(m, n)});
    if (caching) rs.mesh_cache.insert(key, ref, made, 64 + made->quads.size() * sizeof(live::MeshQuad), rs.frame);
    quads = std::move(made);
  }
  ctx.set_transform(ds.transform);
  ctx.set_fill_rule(raster::FillRule::NonZero);
  ctx.set_paint_transform(Affine{});
  for (const auto& q : quads->quads) {
    // Written so that a NaN opacity is skipped too.
    if (!(q.opacity > 0.0f)) continue;
    // Neighbouring quads are filled one by one with soft edges, which would let the background
    // show through along shared edges; the growth makes them overlap. It depends on the pixel
    // size, so it is done here and not kept in the cache.
    const auto g = grown_quad(q.corners, ds.pixel_size);
    CurvePath p{tindrel_geom::CurveElement::move_to(g[0]), tindrel_geom::CurveElement::line_to(g[1]),
                tindrel_geom::CurveElement::line_to(g[2]), tindrel_geom::CurveElement::line_to(g[3]),
                tindrel_geom::CurveElement::close_path()};
    ctx.set_paint(raster::SolidPaint{tindrel_color::paint_rgba_for_render(ds.plate, q.color, q.opacity * rs.leaf_opacity)});
    ctx.fill_path(p);
  }
}

// Draws resolved content of a placed document under its placement; false when it cannot be placed.
bool draw_content(RenderState& rs, RenderContext& ctx, const DrawState& ds, const PlacedDocument& rec,
                  const placed_document::SharedContent& content) {
  if (!content || !content->root) return false;
  const auto M = placed_document::fit_transform(rec, content->bounds);
  // A placement that cannot be fitted, or is too small or flat to show, counts as dealt with.
  // Returning false here would make draw_placed go on to the preview picture.
  if (!M) return true;
  const double s = std::sqrt(std::abs(M->determinant()));
  if (!std::isfinite(s) || !(s > 1e-12)) return true;
  const auto inv = inverse(*M);
  if (!inv) return true;
  DrawState nested = ds;
  // The content is drawn in its own coordinates, so the visible area goes through the inverse
  // placement and the pixel size shrinks with the scale: placed at scale 2, a pixel size of 1
  // becomes 0.5.
  nested.area = map_box(ds.area, *inv);
  nested.transform = ds.transform.after(*M);
  nested.pixel_size = ds.pixel_size / s;
  // Names and image keys inside the content belong to its own document, so lookups must go there
  // while it is drawn.
  if (content->document) nested.document = content->document.get();
  // Must live until the content is drawn, since draw_placed reads the nesting depth to stop
  // documents that contain each other.
  placed::NestingGuard depth;
  draw_shared_node(rs, ctx, nested, content->root);
  return true;
}

void draw_placed(RenderState& rs, RenderContext& ctx, const DrawState& ds, const PlacedDocument& rec) {
  const RenderOptions& o = *ds.options;
  const std::uint64_t depth = placed::nesting_depth();
  // The raster cache serves only the plain composite view at the top level. Its call stands last
  // in the condition because it paints when it succeeds.
  if (ds.plate == 0 && !o.outline_view && !o.proof && o.placed_raster && !o.overprint_all && depth == 0 &&
      draw_placed_raster(ctx, ds, rec))
    return;
  const EmbeddedImage* entry = ds.document->find_image(rec.key);
  if (!entry) return;
  // At the nesting limit the content is no longer opened and only the preview picture, if there is
  // one, is drawn. The same fallback serves content that could not be resolved as imported.
  if (depth < placed_document::kNestingLimit) {
    placed_document::SharedContent content = depth == 0 ? placed_document::lookup_content(rec) : nullptr;
    if (!content || content->kind != placed_document::kImported)
      if (auto bytes = placed_document::prepare(rec, *entry)) content = placed_document::resolve(rec, bytes);
    if (content && content->kind == placed_document::kImported && draw_content(rs, ctx, ds, rec, content)) return;
  }
  if (entry->preview) draw_content(rs, ctx, ds, rec, placed_document::preview_content(rec, entry->preview));
}

}  // namespace

// A rough count: 280 for a node, 32 for a subpath and 56 for an anchor. A path with one subpath of
// 4 anchors comes to 280 + 32 + 224 = 536, and a group of two such paths to 1352.
std::uint64_t node_size_estimate(const Node& n) {
  std::uint64_t s = 280;
  if (const auto* p = std::get_if<k::Path>(&n.kind))
    for (const auto& sp : p->data.subpaths) s += 32 + 56 * std::uint64_t(sp.anchors.size());
  if (std::holds_alternative<k::Symbol>(n.kind) || std::holds_alternative<k::Type>(n.kind)) return s;
  if (const Children* kids = container_children(n))
    for (const auto& c : *kids) s += node_size_estimate(*c);
  return s;
}

std::uint64_t dependency_hash(const Document& doc, const Node& n) {
  SipHasher13 h;
  hash_dependencies(h, doc, n);
  return h.finish();
}

bool names_definitions(const Document& doc, const Node& n) {
  // A hasher that was given nothing finishes with a fixed value, so any other result means at
  // least one definition was written.
  return dependency_hash(doc, n) != SipHasher13{}.finish();
}

std::shared_ptr<const Children> expanded_children(RenderState& rs, const Document& doc, const NodeRef& node,
                                                  bool caching) {
  const std::uint64_t hash = dependency_hash(doc, *node);
  const CacheKey key{reinterpret_cast<std::uintptr_t>(node.get()), 0};
  // The node's identity does not change when a symbol or pattern it names is redefined, so a hit
  // also needs the same dependency hash. Otherwise the list is built again and stored under the
  // same key.
  if (caching)
    if (auto hit = rs.expansion_cache.lookup(key, node, rs.frame); hit && hit->hash == hash) return hit->children;
  Children list;
  // The pathfinder result is tried first because it replaces the children of a layer or group;
  // only without one are they listed as they are. If nothing can be expanded, the list stays
  // empty, and that is cached as well.
  if (auto pieces = tindrel_effects::apply_pathfinder_effect(*node, &tindrel_effects::pathfinder_text_conversion())) {
    list = std::move(*pieces);
  } else if (const auto* l = std::get_if<k::Layer>(&node->kind)) {
    list = l->children;
  } else if (const auto* g = std::get_if<k::Group>(&node->kind)) {
    list = g->children;
  } else if (auto nodes = tindrel_effects::expand_live_node(&doc, *node)) {
    for (auto& c : *nodes) list.push_back(NodeRef::make(std::move(c)));
  }
  auto value = std::make_shared<const Children>(std::move(list));
  if (caching) {
    std::uint64_t cost = 8;
    for (const auto& c : *value) cost += node_size_estimate(*c);
    rs.expansion_cache.insert(key, node, std::make_shared<const ExpansionEntry>(ExpansionEntry{value, hash}), cost,
                              rs.frame);
  }
  return value;
}

// Aims at about 5 pixels for each step across the longest side. An extent of 400 at pixel size 1
// with 4 rows and 2 columns gives 400 / 4 / 5 = 20; at pixel size 0.5 it would be 40 and is held
// to 32.
std::uint32_t mesh_subdivisions(double extent, double pixel_size, std::uint32_t rows, std::uint32_t cols) {
  const double p = std::max(pixel_size, 1e-12);
  const double n = std::ceil(extent / p / double(std::max({rows, cols, 1u})) / 5.0);
  std::uint32_t v = 0;
  // Converting a double beyond the integer's range is undefined, so large values are capped first.
  // NaN and negative values fail both tests, stay at 0 and end up as 2.
  if (n >= double(std::numeric_limits<std::uint32_t>::max())) v = std::numeric_limits<std::uint32_t>::max();
  else if (n > 0) v = static_cast<std::uint32_t>(n);
  return std::clamp<std::uint32_t>(v, 2, 32);
}

std::array<Point, 4> grown_quad(const std::array<Point, 4>& q, double pixel_size) {
  auto unit = [](Point v) {
    const double len = v.hypot();
    // Corners that coincide have no direction; a zero vector leaves them in place instead of
    // dividing by nothing.
    return len > 1e-12 ? Point{v.x / len, v.y / len} : Point{0, 0};
  };
  std::array<Point, 4> out{};
  for (int i = 0; i < 4; ++i) {
    const Point& prev = q[(i + 3) % 4];
    const Point& next = q[(i + 1) % 4];
    // Each corner moves away from both neighbours along the two edges that meet there. For a
    // square from 0 to 10 at pixel size 1, the corner 0,0 gets the direction -1,-1 and moves to
    // -0.5,-0.5.
    const Point d = unit(q[i] - prev) + unit(q[i] - next);
    out[i] = q[i] + d * (pixel_size * 0.5);
  }
  return out;
}

void draw_live_node(RenderState& rs, RenderContext& ctx, const DrawState& ds, const NodeRef& node, bool caching) {
  const Node& n = *node;
  if (std::holds_alternative<k::Mesh>(n.kind)) {
    draw_mesh(rs, ctx, ds, node, caching);
    return;
  }
  if (const auto* p = std::get_if<k::Placed>(&n.kind)) {
    draw_placed(rs, ctx, ds, *p->doc);
    return;
  }
  const bool listed = std::holds_alternative<k::Layer>(n.kind) || std::holds_alternative<k::Group>(n.kind) ||
                      std::holds_alternative<k::Blend>(n.kind) || std::holds_alternative<k::Envelope>(n.kind) ||
                      std::holds_alternative<k::Repeat>(n.kind);
  if (!listed) return;
  // The shared pointer keeps the list alive during the loop, even if drawing the children pushes
  // its entry out of the cache.
  const auto kids = expanded_children(rs, *ds.document, node, caching);
  // Inside a knockout group the steps of a blend must knock each other out as well, so they are
  // not simply painted one over another.
  if (rs.knockout_active && std::holds_alternative<k::Blend>(n.kind)) {
    draw_knockout_children(rs, ctx, ds, *kids);
    return;
  }
  for (const auto& c : *kids) draw_shared_node(rs, ctx, ds, c);
}

// Both false returns come before anything is painted, so the caller can still draw the content in
// place without doubling it.
bool draw_placed_raster(RenderContext& ctx, const DrawState& ds, const PlacedDocument& rec) {
  const Affine C = ds.transform.after(rec.xf);
  const double s = std::sqrt(std::abs(C.determinant()));
  if (!std::isnormal(s)) return false;
  // The raster scale is the next power of two at or above the drawn scale, so nearby zoom levels
  // share one image that is not enlarged: 1.5 gives 2, and so does exactly 2. It does not go below
  // 1/64.
  double k = std::ldexp(1.0, static_cast<int>(std::ceil(std::log2(s))));
  if (k <= 1.0 / 64.0) k = 1.0 / 64.0;
  // A raster side over 4096 pixels is refused: a width of 3000 at scale 2 would need 6000, so the
  // content is drawn in place.
  if (k * rec.width > 4096.0 || k * rec.height > 4096.0) return false;
  const EmbeddedImage* entry = ds.document->find_image(rec.key);
  if (!entry) return true;
  placed::Lookup found = placed::lookup_raster(rec.key, k);
  ImageRef image = found.exact ? found.exact : found.stand_by;
  if (!found.exact) {
    placed::request_raster(placed::PlacedRasterJob{rec, *entry, placed_document::lookup_content(rec), k});
    // The request may already have been met by the time it returns, so a second lookup can replace
    // the stand-by image in this same frame.
    if (auto now = placed::lookup_raster(rec.key, k).exact) image = std::move(now);
  }
  ctx.set_transform(C);
  const Rect r{0, 0, rec.width, rec.height};
  // With no raster at all yet, a translucent grey box marks the place.
  if (!image) {
    ctx.set_paint(raster::SolidPaint{{128.0f / 255.0f, 128.0f / 255.0f, 128.0f / 255.0f, 40.0f / 255.0f}});
    ctx.set_paint_transform(Affine{});
    ctx.fill_rect(r);
    return true;
  }
  const double iw = std::max<double>(image->width, 1), ih = std::max<double>(image->height, 1);
  ctx.set_paint(raster::ImagePaint{image, raster::Extend::Pad, raster::Extend::Pad, 1, 1.0f});
  // Stretches the image over the placed size whatever scale it was rendered at: 600 pixels for a
  // width of 300 gives 0.5. A stand-by of another resolution therefore still fits.
  ctx.set_paint_transform(Affine::scale(rec.width / iw, rec.height / ih));
  ctx.fill_rect(r);
  // The paint transform stays set in the context, so it is cleared to keep it from affecting later
  // paints.
  ctx.set_paint_transform(Affine{});
  return true;
}

}  // namespace tindrel_render
