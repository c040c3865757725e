// The node recursion: visibility, culling, isolation dimming, template layers, and the choice
// between drawing a node straight into the target and drawing it as a compositing layer.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>

#include "engine/doc/walk.hpp"
#include "engine/render/live.hpp"
#include "engine/render/render.hpp"
#include "engine/render/text.hpp"

namespace tindrel_render {

// Decides for each node whether it is skipped, painted straight into the target or drawn into a
// compositing layer, and recurses through the tree. draw_document_content hands the top-level
// layers to draw_children, and children normally go through draw_shared_node, which culls and
// applies an opacity mask, then draw_shared_node_content, which paints simple leaves directly and
// sends ordinary nodes on through draw_node, draw_node_isolation and draw_node_composited.
// RenderState carries what a subtree inherits, such as knockout, isolation and leaf opacity, so
// code that changes one of these for a subtree puts it back afterwards. Long child lists may be
// recorded in parallel, but are appended in child order.
std::size_t simple_layer_count(const std::vector<AppearanceItem>& layers) {
  std::size_t count = 0;
  bool shaded = false;
  for (const auto& item : layers) {
    const auto& paint = std::visit([](const auto& l) -> const tindrel_color::Paint& { return l.paint; }, item);
    const bool visible = std::visit([](const auto& l) { return l.visible; }, item);
    if (!visible) continue;
    if (std::holds_alternative<tindrel_color::GradientPaint>(paint) ||
        std::holds_alternative<tindrel_color::PatternPaint>(paint))
      shaded = true;
    if (!std::holds_alternative<tindrel_color::SolidPaint>(paint)) continue;
    // Strokes with a width profile, and of width 0 (drawn as hairlines), are counted too: folding the
    // opacity into them and a fill beneath would show their overlap.
    if (const auto* s = std::get_if<tindrel_doc::StrokeLayer>(&item); s && !(s->width >= 0.0)) continue;
    // Strokes of negative or NaN width have been passed over by now, because the test above is
    // written as "not >= 0".
    ++count;
  }
  // A visible gradient or pattern lifts the result to at least 2. A single gradient fill has count
  // 0 and returns 2, so drawn_as_plain_path will not fold an opacity below 1 into it.
  return shaded ? std::max<std::size_t>(count, 2) : count;
}
namespace {

using namespace tindrel_doc;
namespace k = tindrel_doc::node::kind;

// These kinds are exempt from two tests: missing bounds do not skip them, and skip_shared_node
// does not drop them for being tiny, since their children are judged one by one.
bool is_container_kind(const Node& n) {
  return std::holds_alternative<k::Layer>(n.kind) || std::holds_alternative<k::Group>(n.kind) ||
         std::holds_alternative<k::CompoundPath>(n.kind) || std::holds_alternative<k::Blend>(n.kind) ||
         std::holds_alternative<k::Envelope>(n.kind) || std::holds_alternative<k::Repeat>(n.kind);
}

bool hidden(const DrawState& ds, std::uint64_t id) {
  const auto& h = ds.options->hidden;
  return std::find(h.begin(), h.end(), id) != h.end();
}

// The margin is two device pixels in the units of ds.area, so a node just outside the edge is
// still drawn. With pixel_size 0.5 the margin is 1, and a node ending at x = 9.5 survives against
// an area that starts at x = 10.
bool culled_by(const Rect& b, const DrawState& ds) {
  const double m = 2.0 * ds.pixel_size;
  const Rect& a = ds.area;
  // Written so that a NaN culls.
  return !(b.y1 + m >= a.y0) || !(b.x1 + m >= a.x0) || !(b.x0 - m <= a.x1) || !(b.y0 - m <= a.y1);
}

bool any_enabled_effect(const Node& n) { return appearance::has_visible_effect(*n.appearance); }

// Unlike simple_layer_count, this counts gradients and patterns as well. An item that is not a
// fill is taken to be a stroke, and std::get throws for anything else, so a further alternative in
// the variant needs a branch here.
bool active(const AppearanceItem& item) {
  if (const auto* f = std::get_if<FillLayer>(&item)) return f->visible && !std::holds_alternative<tindrel_color::NoPaint>(f->paint);
  const auto& s = std::get<StrokeLayer>(item);
  return s.visible && !std::holds_alternative<tindrel_color::NoPaint>(s.paint) && s.width >= 0.0;
}

// Answers true just for layers and non-clipping groups. A true result keeps the node off the
// draw_node route in draw_shared_node_content and sends it to draw_live_node instead.
bool has_pathfinder_effect(const Node& n) {
  const auto* g = std::get_if<k::Group>(&n.kind);
  if (!std::holds_alternative<k::Layer>(n.kind) && !(g && !g->clip)) return false;
  for (const auto& e : n.appearance->effects)
    if (e.visible && e.id.size() > 10 && e.id.starts_with("pathfinder.")) return true;
  return false;
}

// The cache is keyed by the node's address, and an entry counts only if the node it holds is this
// very object. On a miss the bounds are computed without being stored here.
std::optional<Rect> bounds_for_layer(RenderState& rs, const Node& n) {
  const CacheKey key{reinterpret_cast<std::uintptr_t>(&n), 0};
  if (auto it = rs.bounds_cache.entries.find(key);
      it != rs.bounds_cache.entries.end() && it->second.value.node.get() == &n)
    return it->second.value.bounds;
  return effect_bounds(n);
}

// blends_with_backdrop takes a NodeRef, while draw_node_composited holds a bare Node, so the
// question is put to the shared nodes found in the subtree walk.
bool blends_value(RenderState& rs, const Node& n) {
  return node::subtree_any_with(n, [&rs](const NodeRef& c) { return blends_with_backdrop(rs, c); });
}

// A path node drawn straight from its cached geometry, its opacity folded into its paint.
bool drawn_as_plain_path(const RenderState& rs, const Node& n) {
  if (n.isolate || any_enabled_effect(n)) return false;
  // The blend mode is set on the context for the paint operation itself, which equals blending the
  // whole node only if a single item paints. A Multiply path with a fill and a stroke has count 2,
  // so f is null and the answer is false.
  if (n.blend != BlendMode::Normal) {
    const AppearanceItem* only = nullptr;
    int count = 0;
    for (const auto& item : n.appearance->items)
      if (active(item)) {
        ++count;
        only = &item;
      }
    const auto* f = count == 1 ? std::get_if<FillLayer>(only) : nullptr;
    if (!(f && f->blend == BlendMode::Normal && f->opacity >= 1.0f &&
          !std::holds_alternative<tindrel_color::PatternPaint>(f->paint)))
      return false;
  }
  // Folding the opacity into the paint is exact for one solid item, but with two the lower one
  // would show through the upper. At opacity 0.5 a lone solid fill passes and a fill with a stroke
  // does not; at opacity 1 the count is irrelevant.
  return rs.opaque_node == &n || n.opacity >= 1.0f || simple_layer_count(n.appearance->items) <= 1;
}

// Children recorded on the workers, this many to a part. Fixed, so that the parts and the state
// each part keeps do not depend on the worker count.
constexpr std::size_t kPartChildren = 256;

// A child whose recording touches only its own part's state and context: a plain path in solid
// colours, without a mask or a brush, drawn as it is (or culled).
bool recorded_in_a_part(const RenderState& rs, const DrawState& ds, const Node& n) {
  const auto* p = std::get_if<k::Path>(&n.kind);
  if (!p || p->guide || ds.options->outline_view) return false;
  // Even a disabled mask refuses, although draw_shared_node would ignore it. The cost is only that
  // the child is drawn on the calling thread.
  if (n.extras && (*n.extras)->mask) return false;
  if (!drawn_as_plain_path(rs, n)) return false;
  // Inactive items are ignored, so a hidden gradient beside a solid fill does not stop the child
  // from being recorded in a part.
  for (const auto& item : n.appearance->items) {
    if (!active(item)) continue;
    if (const auto* f = std::get_if<FillLayer>(&item)) {
      if (!std::holds_alternative<tindrel_color::SolidPaint>(f->paint)) return false;
    } else {
      const auto& st = std::get<StrokeLayer>(item);
      if (st.brush || !std::holds_alternative<tindrel_color::SolidPaint>(st.paint)) return false;
    }
  }
  return true;
}

// Whether a part recorded from the list's start state can follow what is recorded so far: a plain path
// sets every drawing state it uses before each op but the blend, and leaves the renderer state as
// it found it at rest.
bool part_can_follow(const RenderState& rs, const RenderContext& ctx) {
  return ctx.blend() == raster::Blend{} && rs.leaf_opacity == 1.0f && !rs.current_path_node && !rs.current_path;
}

// The children in order. With workers, a long list is cut into parts of kPartChildren; each part
// records its children into a context forked from `ctx`, with a state of its own, on the workers,
// up to its first child that is not a plain path; the parts are then appended in order, each
// followed by the rest of its children drawn here. That is the recording of one thread.
void draw_child_list(RenderState& rs, RenderContext& ctx, const DrawState& ds, const Children& children) {
  const std::size_t n = children.size();
  // Splitting starts at 512 children (2 * 256), so there are at least two full parts. Shorter
  // lists, and lists met while a blend or a current path is set, are drawn one after another.
  if (!(ds.multi_threaded && ctx.workers() > 0 && n >= 2 * kPartChildren && part_can_follow(rs, ctx))) {
    for (const auto& c : children) draw_shared_node(rs, ctx, ds, c);
    return;
  }
  // Rounds up: 600 children make 3 parts, 0 to 255, 256 to 511 and 512 to 599. The part states are
  // created before the workers start, because growing rs.parts while they run would be a data
  // race. They stay in rs, so part k gets the same state in later calls.
  const std::size_t count = (n + kPartChildren - 1) / kPartChildren;
  while (rs.parts.size() < count) rs.parts.push_back(std::make_unique<RenderState>());
  // What a worker hands back for one part. The context is optional because the vector is sized
  // before anything has been recorded.
  struct Part {
    std::optional<RenderContext> ctx;
    std::size_t stop = 0;  // the first child not recorded
    std::uint64_t drawn = 0, culled = 0;
  };
  std::vector<Part> parts(count);
  // Runs on several threads at once. It writes through its own state, its own forked context and
  // its own slot of parts, and otherwise reads from rs, ctx, ds and children, so none of those may
  // change until the parallel loop has returned.
  auto record = [&](std::size_t k) {
    RenderState& st = *rs.parts[k];
    // The part state is reused from earlier lists, so the fields it shares with the calling state
    // are copied in afresh, and its counters start at 0 so that they can be added to rs later.
    st.frame = rs.frame;
    st.opaque_node = rs.opaque_node;
    st.node_depth = rs.node_depth;
    st.layer_depth = rs.layer_depth;
    st.drawn = st.culled = 0;
    RenderContext c = ctx.fork();
    std::size_t q = k * kPartChildren;
    // Stops at the first unsuitable child even if later ones would qualify, because the operations
    // must stay in child order. If child 300 is a group, part 1 records 256 to 299 and its stop is
    // 300.
    for (const std::size_t end = std::min(n, q + kPartChildren); q < end && recorded_in_a_part(st, ds, *children[q]); ++q)
      draw_shared_node(st, c, ds, children[q]);
    parts[k] = Part{std::move(c), q, st.drawn, st.culled};
  };
  // The second argument reserves one slot for the calling thread, which joins in the work, hence
  // the extra 1: four workers, if kMaxWorkers allows them, give a concurrency of 5.
  tbb::task_arena arena(static_cast<int>(std::min<std::uint16_t>(ctx.workers(), raster::kMaxWorkers)) + 1, 1);
  arena.execute([&] {
    // Grain size 1 with the simple partitioner splits the range down to single parts, so each part
    // is a task of its own.
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, count, 1),
        [&](const tbb::blocked_range<std::size_t>& r) {
          for (std::size_t k = r.begin(); k != r.end(); ++k) record(k);
        },
        tbb::simple_partitioner());
  });
  for (std::size_t k = 0; k < count; ++k) {
    std::size_t q = k * kPartChildren;
    // Asked again for each part, as children drawn here after the previous part may have left a
    // blend or path state behind. If so, the part's recording and its counts are dropped, q stays
    // at the part's first child and all its children are drawn on this thread, so nothing is drawn
    // or counted twice.
    if (part_can_follow(rs, ctx)) {
      ctx.append(std::move(*parts[k].ctx));
      rs.drawn += parts[k].drawn;
      rs.culled += parts[k].culled;
      q = parts[k].stop;
    }
    for (const std::size_t end = std::min(n, (k + 1) * kPartChildren); q < end; ++q)
      draw_shared_node(rs, ctx, ds, children[q]);
  }
}

}  // namespace

// The flag tests come before the bounds are asked for. Only the skips based on bounds add to
// rs.culled; hidden, invisible, guide and template nodes leave the counter alone.
bool skip_shared_node(RenderState& rs, const DrawState& ds, const NodeRef& ref) {
  const Node& n = *ref;
  if (ds.options->output_view) {
    if (const auto* l = std::get_if<k::Layer>(&n.kind); l && l->template_) return true;
    if (const auto* p = std::get_if<k::Path>(&n.kind); p && p->guide) return true;
  }
  if (!n.visible) return true;
  if (hidden(ds, n.id)) return true;
  const auto b = render_bounds(rs, ref);
  // A container without bounds is still entered, while a leaf without bounds is dropped and not
  // counted.
  if (!b) {
    if (is_container_kind(n)) return false;
    return true;
  }
  if (culled_by(*b, ds)) {
    ++rs.culled;
    return true;
  }
  // Both sides must be under a quarter of a pixel, so thin but long shapes stay. With pixel_size
  // 1, a leaf of 0.2 by 0.2 is culled and one of 0.2 by 50 is drawn.
  if (!is_container_kind(n) && 0.25 * ds.pixel_size > b->x1 - b->x0 && 0.25 * ds.pixel_size > b->y1 - b->y0) {
    ++rs.culled;
    return true;
  }
  return false;
}

void draw_shared_node(RenderState& rs, RenderContext& ctx, const DrawState& ds, const NodeRef& ref) {
  if (skip_shared_node(rs, ds, ref)) return;
  const Node& n = *ref;
  // The mask wraps the finished node: its art goes into the layer request, and the node's own
  // opacity and blend are applied inside that layer by draw_shared_node_content. A node that is
  // rs.opaque_node skips its mask here just as it skips its opacity further down.
  if (n.extras && (*n.extras)->mask && !(*(*n.extras)->mask)->disabled && !ds.options->outline_view &&
      rs.opaque_node != &n) {
    const node::OpacityMask& mask = **(*n.extras)->mask;
    LayerRequest req;
    req.mask = opacity_mask_art(rs, ds, mask, ctx.width(), ctx.height());
    // The layer is told to blend if the node has a mode of its own or if something inside it
    // reaches the backdrop. The empty branch for isolated nodes is deliberate control flow:
    // isolation keeps inner blending within the node, so the backdrop question must not be asked.
    if (n.blend != BlendMode::Normal) {
      req.bounds = render_bounds(rs, ref);
      req.blends = true;
    } else if (n.isolate) {
    } else if (blends_with_backdrop(rs, ref)) {
      req.bounds = render_bounds(rs, ref);
      req.blends = true;
    }
    draw_layer(rs, ctx, ds, std::move(req),
               [ref](RenderState& r, RenderContext& c, const DrawState& d) { draw_shared_node_content(r, c, d, ref); });
    return;
  }
  draw_shared_node_content(rs, ctx, ds, ref);
}

// Routes are tried in a fixed order: plain path, render-time effects, opaque text, ordinary node,
// and last live nodes and pathfinder containers. The later ones rely on the earlier ones having
// returned.
void draw_shared_node_content(RenderState& rs, RenderContext& ctx, const DrawState& ds, const NodeRef& ref) {
  const Node& n = *ref;
  const bool outline = ds.options->outline_view;
  if (const auto* p = std::get_if<k::Path>(&n.kind); p && !p->guide && !outline) {
    const bool opaque = rs.opaque_node == &n;
    // A null path, whether the node does not qualify or the cache yields none, falls through to
    // the general routes below.
    PathRef path = drawn_as_plain_path(rs, n) ? node_path_cached(rs, ref) : nullptr;
    if (path) {
      // NaN is turned into 0 first, because std::clamp does not bound it. The three fields set
      // here hold for this path alone and must be back at rest before returning, since
      // part_can_follow tests them.
      rs.leaf_opacity = opaque ? 1.0f : std::clamp(std::isnan(n.opacity) ? 0.0f : n.opacity, 0.0f, 1.0f);
      rs.current_path_node = ref;
      rs.current_path = path;
      if (n.blend != BlendMode::Normal) ctx.set_blend({raster::Compose::SrcOver, rasteriser_blend_mode(n.blend)});
      draw_path_appearance(rs, ctx, ds, n, *path, p->rule);
      // Without this the operations that follow would inherit the mode, and no further part could
      // be appended.
      if (n.blend != BlendMode::Normal) ctx.set_blend({});
      rs.current_path_node.reset();
      rs.current_path.reset();
      rs.leaf_opacity = 1.0f;
      ++rs.drawn;
      return;
    }
  }
  if (needs_render_time_effects(n)) {
    draw_with_effects(rs, ctx, ds, ref, true);
    return;
  }
  // Direct text: an opaque, normally blended text needs no layer and is not a node value.
  if (std::holds_alternative<k::Type>(n.kind) && (rs.opaque_node == &n || n.opacity >= 1.0f) &&
      n.blend == BlendMode::Normal) {
    draw_text_node(rs, ctx, ds, n, &ref);
    ++rs.drawn;
    return;
  }
  const bool live = node::is_live(n.kind);
  if (!live && !has_pathfinder_effect(n)) {
    // draw_node takes a bare Node, so the shared reference is kept in rs.enclosing_node for the
    // length of the call. The previous value is put back for the siblings.
    std::optional<NodeRef> saved = std::move(rs.enclosing_node);
    rs.enclosing_node = ref;
    draw_node(rs, ctx, ds, n, true);
    rs.enclosing_node = std::move(saved);
    return;
  }
  const float opacity = rs.opaque_node == &n ? 1.0f : n.opacity;
  bool knockout = false;
  if (const auto* b = std::get_if<k::Blend>(&n.kind); b && !outline) {
    // Neutral inherits the enclosing knockout. Even when it is in effect, the flag is raised only
    // if some expanded child is not fully opaque, so a blend of opaque steps may do without a
    // layer.
    const bool in_effect = n.knockout == node::KnockoutMode::on ||
                           (n.knockout == node::KnockoutMode::neutral && rs.knockout_active);
    if (in_effect) knockout = node::any_not_fully_opaque(*expanded_children(rs, *ds.document, ref, true));
  }
  const bool saved_ko = rs.knockout_active;
  // Set before either branch draws. For a live node that is not a blend it is false, so an outer
  // knockout does not pass into it.
  rs.knockout_active = knockout;
  if (!outline && (opacity < 1.0f || n.blend != BlendMode::Normal || knockout || n.isolate)) {
    draw_layer(rs, ctx, ds, node_layer_request(rs, ref, opacity),
               [&ref](RenderState& r, RenderContext& c, const DrawState& d) { draw_live_node(r, c, d, ref, true); });
  } else {
    draw_live_node(rs, ctx, ds, ref, true);
  }
  rs.knockout_active = saved_ko;
  ++rs.drawn;
}

// With force set, the visibility and bounds tests are skipped, for callers that have already made
// them or want the node regardless, as with mask art. Beyond kMaxNodeDepth a node is silently left
// out, which bounds the recursion on deeply nested documents.
void draw_node(RenderState& rs, RenderContext& ctx, const DrawState& ds, const Node& n, bool force) {
  if (rs.node_depth >= kMaxNodeDepth) return;
  // Counts down in its destructor, so each early return and any exception below leaves node_depth
  // balanced.
  struct Depth {
    std::uint32_t& d;
    explicit Depth(std::uint32_t& v) : d(v) { ++d; }
    ~Depth() { --d; }
  } depth(rs.node_depth);
  if (!force) {
    if (!n.visible || hidden(ds, n.id)) return;
    const auto b = effect_bounds(n);
    if (b) {
      if (culled_by(*b, ds)) {
        // Adds the whole subtree to the counter, whereas skip_shared_node adds 1 for a culled
        // node.
        rs.culled += node::count_nodes(n);
        return;
      }
    } else if (!is_container_kind(n)) {
      return;
    }
  }
  const RenderOptions& o = *ds.options;
  if (const auto* l = std::get_if<k::Layer>(&n.kind); l && o.editor_view && !o.output_view) {
    // A layer with preview off is entered a second time with outline_view switched on. That makes
    // this condition false, so it happens once per layer, at the cost of one more level of
    // node_depth. The options copy is a local, so d is good only during this call.
    if (!l->preview && !o.outline_view) {
      RenderOptions copy = o;
      copy.outline_view = true;
      DrawState d = ds;
      d.options = &copy;
      draw_node(rs, ctx, d, n, force);
      return;
    }
    if (l->dim_images && !l->template_) {
      const std::optional<float> saved = rs.image_dim;
      // A percentage becomes a fraction of at most 1, and the smaller value wins when layers nest:
      // 50 inside a layer at 30 stays at 0.3. If the value is NaN, an enclosing layer's value is
      // kept.
      float dim = std::min<float>(*l->dim_images, 100.0f) / 100.0f;
      if (saved) {
        const float m = std::min(dim, *saved);
        dim = std::isnan(m) ? *saved : m;
      }
      rs.image_dim = dim;
      draw_node_isolation(rs, ctx, ds, n);
      rs.image_dim = saved;
      return;
    }
  }
  draw_node_isolation(rs, ctx, ds, n);
}

std::optional<std::pair<std::uint64_t, std::vector<std::uint64_t>>> isolation_path(RenderState& rs, const Document& doc,
                                                                                     std::optional<std::uint64_t> id) {
  if (!id) return std::nullopt;
  auto& c = rs.isolation;
  // The path is looked up once per frame, document and id, since it is asked for at many nodes.
  // The document is compared by address, so an edit shows up only after rs.frame has moved on. An
  // id that is not found is stored as an empty list, so a failed search is not repeated either.
  if (!(c.ids && c.frame == rs.frame && c.document == &doc && c.node_id == *id)) {
    c.frame = rs.frame;
    c.document = &doc;
    c.node_id = *id;
    c.ids = doc.node_path(*id).value_or(std::vector<std::uint64_t>{});
  }
  if (c.ids->empty()) return std::nullopt;
  return std::pair{*id, *c.ids};
}

namespace {

LayerRequest dimmed() {
  LayerRequest r;
  r.opacity = 0.5f;
  return r;
}

}  // namespace

void draw_node_isolation(RenderState& rs, RenderContext& ctx, const DrawState& ds, const Node& n) {
  std::optional<std::pair<std::uint64_t, std::vector<std::uint64_t>>> anc;
  if (ds.options->isolated && !rs.isolation_suspended) anc = isolation_path(rs, *ds.document, ds.options->isolated);
  if (!anc) {
    draw_node_composited(rs, ctx, ds, n);
    return;
  }
  // The isolated node suspends the dimming for its whole subtree, so its contents are drawn at
  // full strength.
  if (n.id == anc->first) {
    rs.isolation_suspended = true;
    draw_node_composited(rs, ctx, ds, n);
    rs.isolation_suspended = false;
    return;
  }
  // A node on the way to the isolated one is drawn normally, and the choice is left to its
  // children.
  if (std::find(anc->second.begin(), anc->second.end(), n.id) != anc->second.end()) {
    draw_node_composited(rs, ctx, ds, n);
    return;
  }
  // Everything else goes into a half-opaque layer. Suspending isolation inside it keeps
  // descendants from being dimmed again, which would give 0.5 * 0.5 = 0.25.
  draw_layer(rs, ctx, ds, dimmed(), [&n](RenderState& r, RenderContext& c, const DrawState& d) {
    r.isolation_suspended = true;
    draw_node_composited(r, c, d, n);
  });
  rs.isolation_suspended = false;
}

void draw_node_composited(RenderState& rs, RenderContext& ctx, const DrawState& ds, const Node& n) {
  if (needs_render_time_effects(n)) {
    // draw_with_effects takes a shared node and only a value is at hand here, so it gets a copy,
    // whose address differs from that of n.
    draw_with_effects(rs, ctx, ds, NodeRef::make(Node(n)), false);
    return;
  }
  const RenderOptions& o = *ds.options;
  // Outlines ignore opacity, blending and knockout, so no layer is requested and knockout is off
  // for the subtree.
  if (o.outline_view) {
    const bool saved = rs.knockout_active;
    rs.knockout_active = false;
    draw_node_kind(rs, ctx, ds, n, false);
    rs.knockout_active = saved;
    return;
  }
  // A template layer in the editor view is shown at half strength: opacity 0.8 becomes 0.4, or 0.5
  // if the layer is the opaque node.
  float opacity = rs.opaque_node == &n ? 1.0f : n.opacity;
  if (const auto* l = std::get_if<k::Layer>(&n.kind); l && l->template_ && o.editor_view)
    opacity = rs.opaque_node == &n ? 0.5f : 0.5f * opacity;
  // Only layers and groups can knock out: neutral takes over the enclosing value, and an explicit
  // setting replaces it. For other kinds the flag is false below this node.
  bool knockout = false;
  if (std::holds_alternative<k::Layer>(n.kind) || std::holds_alternative<k::Group>(n.kind))
    knockout = n.knockout == node::KnockoutMode::neutral ? rs.knockout_active : n.knockout == node::KnockoutMode::on;
  const bool saved = rs.knockout_active;
  rs.knockout_active = knockout;
  if (opacity < 1.0f || n.blend != BlendMode::Normal || n.isolate || knockout) {
    LayerRequest req;
    // The bounds are worked out only when something in the subtree blends; otherwise the request
    // goes without them.
    const bool blends = blends_value(rs, n);
    if (blends) req.bounds = bounds_for_layer(rs, n);
    req.opacity = opacity;
    req.isolate = n.isolate;
    req.blends = blends;
    req.blend = n.blend;
    draw_layer(rs, ctx, ds, std::move(req), [&n, knockout](RenderState& r, RenderContext& c, const DrawState& d) {
      draw_node_kind(r, c, d, n, knockout);
    });
  } else {
    draw_node_kind(rs, ctx, ds, n, false);
  }
  rs.knockout_active = saved;
  ++rs.drawn;
}

void draw_children(RenderState& rs, RenderContext& ctx, const DrawState& ds, const Children& children, bool knockout) {
  if (knockout) {
    draw_knockout_children(rs, ctx, ds, children);
    return;
  }
  std::optional<std::pair<std::uint64_t, std::vector<std::uint64_t>>> anc;
  if (ds.options->isolated && !rs.isolation_suspended) anc = isolation_path(rs, *ds.document, ds.options->isolated);
  if (!anc) {
    draw_child_list(rs, ctx, ds, children);
    return;
  }
  const auto in_anc = [&](const NodeRef& c) {
    return std::find(anc->second.begin(), anc->second.end(), c->id) != anc->second.end();
  };
  std::size_t i = 0;
  // Neighbours off the isolation path share one dimmed layer, so that where they overlap they fade
  // as a unit. For A, B, P, C with P on the path, A and B share a layer, P is drawn normally and C
  // gets a second layer, which preserves the stacking order.
  while (i < children.size()) {
    std::size_t j = i;
    while (j < children.size() && !in_anc(children[j])) ++j;
    if (j > i) {
      const bool saved = rs.isolation_suspended;
      draw_layer(rs, ctx, ds, dimmed(), [&, i, j](RenderState& r, RenderContext& c, const DrawState& d) {
        r.isolation_suspended = true;
        for (std::size_t q = i; q < j; ++q) draw_shared_node(r, c, d, children[q]);
      });
      rs.isolation_suspended = saved;
    }
    if (j < children.size()) draw_shared_node(rs, ctx, ds, children[j]);
    i = j + 1;
  }
}

void draw_at_copy_offsets(const std::vector<Point>& offsets, const Children& children, RenderState& rs,
                          RenderContext& ctx, const DrawState& ds) {
  const Affine& t = ds.transform;
  for (const Point& o : offsets) {
    DrawState d = ds;
    // The culling area moves against the offset because the children's bounds are unshifted, while
    // the transform gets the offset through its linear part. At scale 2, an offset of (10, 0) adds
    // 20 to e and moves the area 10 to the left.
    d.area = {ds.area.x0 - o.x, ds.area.y0 - o.y, ds.area.x1 - o.x, ds.area.y1 - o.y};
    d.transform.e = t.a * o.x + t.c * o.y + t.e;
    d.transform.f = t.b * o.x + t.d * o.y + t.f;
    for (const auto& c : children) draw_shared_node(rs, ctx, d, c);
  }
}

void draw_document_content(RenderState& rs, RenderContext& ctx, const DrawState& ds) {
  const Document& doc = *ds.document;
  // The top-level layers without the one the document excludes.
  Children kept;
  if (doc.excluded_layer)
    for (const auto& l : doc.layers)
      if (l->id != *doc.excluded_layer) kept.push_back(l);
  const Children& layers = doc.excluded_layer ? kept : doc.layers;
  // A layer for the whole page is needed only if the page is isolated or knocks out, and outline
  // view uses neither.
  if (ds.options->outline_view || (!doc.page_isolated && !doc.page_knockout)) {
    rs.knockout_active = false;
    draw_children(rs, ctx, ds, layers, false);
    rs.knockout_active = false;
    return;
  }
  // Past the test above, a page that is not isolated must have knockout set, hence the plain true.
  const bool knockout = doc.page_isolated ? doc.page_knockout : true;
  LayerRequest req;
  req.isolate = doc.page_isolated;
  req.blends = node::any_visible_child_matches(layers, [&rs](const NodeRef& c) { return blends_with_backdrop(rs, c); });
  draw_layer(rs, ctx, ds, std::move(req), [&layers, knockout](RenderState& r, RenderContext& c, const DrawState& d) {
    r.knockout_active = knockout;
    draw_children(r, c, d, layers, knockout);
    r.knockout_active = false;
  });
}

}  // namespace tindrel_render
