/*
 * Computes the boxes of document nodes and applies affine transforms to them. Geometric bounds
 * cover the bare shape, while visual bounds start from them or from the children and add how far
 * strokes reach. Both recurse through child nodes and collect their results with union_into, where
 * a missing box means nothing to measure and leaves the sum alone. Node::transform runs in a fixed
 * order, since gradients may need the box from before the geometry moves. Shared data is changed
 * through make_mut, so other holders of the same children or appearance keep their state.
 */
#include "engine/doc/bounds.hpp"

#include <cmath>
#include <numbers>

#include "engine/color/gradient.hpp"
#include "engine/doc/reach.hpp"
#include "engine/doc/repeat.hpp"
#include "engine/geom/path.hpp"

namespace tindrel_doc::node {

namespace gp = tindrel_geom::path;

namespace {

// lo and hi ignore a NaN operand as long as the other is a number, so a single bad coordinate does
// not spoil a whole union. Only two NaNs yield NaN.
double lo(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : (b < a ? b : a); }
double hi(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : (b > a ? b : a); }

bool is_none(const Paint& p) { return std::holds_alternative<tindrel_color::NoPaint>(p); }

bool has_shaper(const Node& n) { return n.extras && (*n.extras)->shaper.has_value(); }

// Maps the box through the attached projection. If the attachment is absent or disabled, or its
// matrix fails the check or cannot map this box, the flat box is returned unchanged, so a node
// with bounds does not lose them here.
std::optional<Rect> perspective_step(const Node& n, std::optional<Rect> b) {
  if (!b || !n.extras || !(*n.extras)->perspective) return b;
  const PerspectiveAttachment& p = **(*n.extras)->perspective;
  if (p.disabled || !p.projection) return b;
  const auto m = tindrel_geom::Projective::checked(p.projection->h);
  if (!m) return b;
  if (auto r = m->map_rect_bounds(*b)) return r;
  return b;
}

// With a shaper present, child 0 is left out of the box and counting starts at 1. The result is
// empty when no remaining child has bounds.
std::optional<Rect> union_children(const Node& n, const Children& ch, bool visible_only) {
  std::optional<Rect> acc;
  const std::size_t first = has_shaper(n) ? 1 : 0;
  for (std::size_t i = first; i < ch.size(); ++i) {
    if (visible_only && !ch[i]->visible) continue;
    union_into(acc, ch[i]->geometric_bounds());
  }
  return acc;
}

// Measures the content once and maps that one box through each placement of the layout. The result
// can be larger than the tight box of rotated copies, because the corners of the content box are
// rotated and not the artwork itself.
std::optional<Rect> repeat_bounds(const kind::Repeat& r) {
  std::optional<Rect> content;
  for (const auto& c : r.children) union_into(content, c->geometric_bounds());
  if (!content) return std::nullopt;
  std::optional<Rect> acc;
  for (const Affine& t : live::repeat_layout(r.repeat, content)) union_into(acc, map_rect(*content, t));
  return acc;
}

double children_reach(const Children& ch) {
  double m = 0.0;
  for (const auto& c : ch) max_stroke_reach(*c, m);
  return m;
}

}  // namespace

// An empty r changes nothing and an empty acc takes over r as it is, so callers can begin with no
// box. Beginning with a zero rectangle would pull the origin into the result.
void union_into(std::optional<Rect>& acc, const std::optional<Rect>& r) {
  if (!r) return;
  if (!acc) {
    acc = r;
    return;
  }
  acc = Rect{lo(acc->x0, r->x0), lo(acc->y0, r->y0), hi(acc->x1, r->x1), hi(acc->y1, r->y1)};
}

Rect grown(const Rect& r, double by) { return {r.x0 - by, r.y0 - by, r.x1 + by, r.y1 + by}; }

// All four corners are needed once t rotates or skews. The square from 0,0 to 10,10 turned by 45
// degrees spans about -7.07 to 7.07 in x, yet its two opposite corners 0,0 and 10,10 both land on
// x = 0.
Rect map_rect(const Rect& r, const Affine& t) {
  const Point c[4] = {t.apply({r.x0, r.y0}), t.apply({r.x1, r.y0}), t.apply({r.x1, r.y1}), t.apply({r.x0, r.y1})};
  Rect out{c[0].x, c[0].y, c[0].x, c[0].y};
  for (int i = 1; i < 4; ++i) out = {lo(out.x0, c[i].x), lo(out.y0, c[i].y), hi(out.x1, c[i].x), hi(out.y1, c[i].y)};
  return out;
}

std::optional<Rect> Node::geometric_bounds() const {
  return std::visit(
      [&](const auto& k) -> std::optional<Rect> {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, kind::Layer> || std::is_same_v<K, kind::Group>) {
          // In a clipped container the first child is the clipping shape, so it alone sets the
          // box, whatever the other children cover.
          if (k.clip) return k.children.empty() ? std::nullopt : k.children.front()->geometric_bounds();
          // Hidden children are skipped in layers only; in a group they still count.
          return union_children(*this, k.children, std::is_same_v<K, kind::Layer>);
        } else if constexpr (std::is_same_v<K, kind::CompoundPath>) {
          return union_children(*this, k.children, false);
        } else if constexpr (std::is_same_v<K, kind::Path>) {
          return gp::path_data_bounds(k.data);
        } else if constexpr (std::is_same_v<K, kind::Type>) {
          return perspective_step(*this, text::text_bounds(*k.text));
        } else if constexpr (std::is_same_v<K, kind::Image>) {
          return map_rect({0.0, 0.0, double(k.image->width), double(k.image->height)}, k.image->xf);
        } else if constexpr (std::is_same_v<K, kind::Symbol>) {
          return perspective_step(*this, map_rect({-10.0, -10.0, 10.0, 10.0}, k.xf));
        } else if constexpr (std::is_same_v<K, kind::Blend>) {
          // The spine counts as geometry too, so a blend can have bounds even when no child has
          // any.
          std::optional<Rect> acc;
          for (const auto& c : k.children) union_into(acc, c->geometric_bounds());
          if (k.spec->spine) union_into(acc, gp::path_data_bounds(*k.spec->spine));
          return acc;
        } else if constexpr (std::is_same_v<K, kind::Envelope>) {
          return live::envelope_bounds(k.children, *k.deformation, *k.frame);
        } else if constexpr (std::is_same_v<K, kind::Mesh>) {
          return live::mesh_bounds(k.points);
        } else if constexpr (std::is_same_v<K, kind::Repeat>) {
          return repeat_bounds(k);
        } else {
          return map_rect({0.0, 0.0, k.doc->width, k.doc->height}, k.doc->xf);
        }
      },
      kind);
}

// Plain containers take the children's visual boxes and then grow by their own strokes. Paths and
// compound paths go through painted_rect, which looks at joins, caps and arrows; the kinds in the
// last branch are grown evenly by the extent of their stroke list.
std::optional<Rect> Node::visual_bounds() const {
  return std::visit(
      [&](const auto& k) -> std::optional<Rect> {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, kind::Layer> || std::is_same_v<K, kind::Group>) {
          if (k.clip) {
            if (k.children.empty()) return std::nullopt;
            const Node& first = *k.children.front();
            // A clipping path, compound path or text may carry its own stroke, so its visual box
            // is used; for other kinds of clip the geometric box is enough.
            const bool drawn = std::holds_alternative<kind::Path>(first.kind) ||
                               std::holds_alternative<kind::CompoundPath>(first.kind) ||
                               std::holds_alternative<kind::Type>(first.kind);
            return drawn ? first.visual_bounds() : first.geometric_bounds();
          }
          std::optional<Rect> acc;
          for (std::size_t i = has_shaper(*this) ? 1 : 0; i < k.children.size(); ++i)
            union_into(acc, k.children[i]->visual_bounds());
          if (!acc) return acc;
          return grown(*acc, appearance::stroke_list_extent(*appearance));
        } else if constexpr (std::is_same_v<K, kind::Path> || std::is_same_v<K, kind::CompoundPath>) {
          auto g = geometric_bounds();
          if (!g) return g;
          return painted_rect(appearance->items, *g, *this);
        } else if constexpr (std::is_same_v<K, kind::Blend>) {
          std::optional<Rect> acc;
          for (const auto& c : k.children) union_into(acc, c->visual_bounds());
          // Steps can lie along the spine, beyond the boxes of the children, so the spine's box is
          // widened by the largest stroke reach found among them.
          if (k.spec->spine)
            if (auto s = gp::path_data_bounds(*k.spec->spine)) union_into(acc, grown(*s, children_reach(k.children)));
          return acc;
        } else if constexpr (std::is_same_v<K, kind::Envelope> || std::is_same_v<K, kind::Repeat>) {
          auto g = geometric_bounds();
          if (!g) return g;
          return grown(*g, children_reach(k.children));
        } else {
          auto g = geometric_bounds();
          if (!g) return g;
          return grown(*g, appearance::stroke_list_extent(*appearance));
        }
      },
      kind);
}

// Starts from r itself, so the result is never smaller than the geometry, even with no stroke at
// all. Hidden strokes and strokes without paint add nothing.
Rect painted_rect(std::span<const AppearanceItem> layers, const Rect& r, const Node& n) {
  std::optional<Rect> acc = r;
  std::optional<tindrel_geom::CurvePath> outline;
  bool outline_done = false;
  for (const auto& item : layers) {
    const auto* s = std::get_if<StrokeLayer>(&item);
    if (!s || !s->visible || is_none(s->paint)) continue;
    // A centred stroke with no miter, square cap or arrowhead stays within half its widest width
    // of the outline: width 4 with a profile factor of 1.5 grows the box by 3. Miter tips, square
    // caps, arrows and off-centre strokes can reach further and need the real outline.
    const bool simple = s->join != LineJoin::Miter && s->cap != LineCap::Square && s->start_arrow == kNoArrow &&
                        s->end_arrow == kNoArrow && s->align == StrokeAlign::Center;
    if (simple) {
      union_into(acc, grown(r, s->width / 2.0 * appearance::stroke_profile_max_factor(*s)));
      continue;
    }
    // Building the outline is costly, so it waits for the first stroke that needs it and is then
    // reused for the rest.
    if (!outline_done) {
      outline = outline_for_reach(n);
      outline_done = true;
    }
    static const tindrel_geom::CurvePath kEmpty;
    union_into(acc, reach::stroke_bounds(*s, outline ? *outline : kEmpty, r));
  }
  return *acc;
}

// For a compound path the curves of its direct path children are joined into one list; children of
// other kinds are passed over. Nodes that are neither kind have no outline.
std::optional<tindrel_geom::CurvePath> outline_for_reach(const Node& n) {
  if (const auto* p = std::get_if<kind::Path>(&n.kind)) return gp::path_data_to_curve_path(p->data);
  if (const auto* c = std::get_if<kind::CompoundPath>(&n.kind)) {
    tindrel_geom::CurvePath out;
    for (const auto& ch : c->children)
      if (const auto* p = std::get_if<kind::Path>(&ch->kind)) {
        auto part = gp::path_data_to_curve_path(p->data);
        out.insert(out.end(), part.begin(), part.end());
      }
    return out;
  }
  return std::nullopt;
}

// Raises m to the largest stroke reach in the whole subtree, the node itself included, and never
// lowers it. The caller sets the starting value, so one m can gather results over several
// siblings.
void max_stroke_reach(const Node& n, double& m) {
  for (const auto& item : n.appearance->items) {
    const auto* s = std::get_if<StrokeLayer>(&item);
    if (!s || !s->visible || is_none(s->paint)) continue;
    const double r = appearance::stroke_reach(*s);
    if (r > m) m = r;
  }
  if (const Children* ch = children_of(n.kind))
    for (const auto& c : *ch) max_stroke_reach(*c, m);
}

namespace {
// True for a gradient with no geometry set yet, or for a freeform one without points.
bool lacks_geometry(const Paint& p) {
  const auto* g = std::get_if<tindrel_color::GradientPaint>(&p);
  if (!g) return false;
  if (!g->geom) return true;
  return g->gradient.kind == tindrel_color::GradientKind::Freeform && (!g->freeform || g->freeform->points.empty());
}
}  // namespace

// The paints are tested before make_mut, so an appearance that needs nothing stays shared. A node
// without bounds is left as it is, because there is no box to place the gradient in.
void init_gradient_geometry(Node& n) {
  bool needed = false;
  for (const auto& item : n.appearance->items) needed = needed || lacks_geometry(item_paint(item));
  if (!needed) return;
  const auto b = n.geometric_bounds();
  if (!b) return;
  appearance::gradients_from_angle(n.appearance.make_mut(), *b);
}

// Lengths can only follow one factor, so they use the square root of the area change: scaling by 2
// and 8 has determinant 16 and multiplies radius or spacing by 4. The return value tells which
// kind of repeat was handled: 0 radial, 1 grid, 2 mirror.
std::uint8_t transform_repeat(kind::Repeat& r, const Affine& t, const TransformOptions& o) {
  for (auto& c : r.children) c.make_mut().transform(t, o);
  const double k = std::sqrt(std::abs(t.determinant()));
  if (auto* rad = std::get_if<repeat_kind::Radial>(&r.repeat)) {
    rad->center = t.apply(rad->center);
    rad->radius *= k;
    return 0;
  }
  if (auto* g = std::get_if<repeat_kind::Grid>(&r.repeat)) {
    g->hSpacing *= k;
    g->vSpacing *= k;
    return 1;
  }
  auto& m = std::get<repeat_kind::Mirror>(r.repeat);
  m.center = t.apply(m.center);
  // The axis angle is turned into a direction, sent through the linear part and read back, so that
  // rotation, skew and flips all act on it. Translation must stay out, as a direction has no
  // position.
  const double a = m.angle * (std::numbers::pi / 180.0);
  const Point v = t.apply_linear({std::cos(a), std::sin(a)});
  m.angle = std::atan2(v.y, v.x) * (180.0 / std::numbers::pi);
  return 2;
}

void transform_patterns(Node& n, const Affine& t) {
  bool any = false;
  for (const auto& item : n.appearance->items)
    any = any || std::holds_alternative<tindrel_color::PatternPaint>(item_paint(item));
  if (!any) return;
  for (auto& item : n.appearance.make_mut().items) {
    Paint& p = item_paint(item);
    if (auto* pp = std::get_if<tindrel_color::PatternPaint>(&p)) {
      // The pattern's own matrix applies first and t after it; the reverse order would move the
      // pattern in its own space.
      pp->matrix = t.after(pp->matrix);
    }
  }
}

namespace {

void divide_dash(std::optional<Dash>& d, double k) {
  if (!d) return;
  for (double& v : d->pattern) v /= k;
  d->offset /= k;
}

// Returns a pointer into the shape for editing in place, or null for shapes without a radius list.
// Rectangles are handled by the caller.
std::vector<double>* corner_radii(LiveShape& s) {
  if (auto* p = std::get_if<shape::Polygon>(&s.v)) return &p->radii;
  if (auto* p = std::get_if<shape::Path>(&s.v)) return &p->radii;
  return nullptr;
}

void transform_children(Children& ch, const Affine& t, const TransformOptions& o) {
  for (auto& c : ch) c.make_mut().transform(t, o);
}

// Handles are offsets from their point, so they take only the linear part of t; applying the
// translation as well would shift them twice.
void transform_mesh_points(std::vector<MeshPoint>& pts, const Affine& t) {
  for (auto& p : pts) {
    p.pos = t.apply(p.pos);
    for (auto& h : p.handles) h = t.apply_linear(h);
  }
}

}  // namespace

void Node::transform(const Affine& t, const TransformOptions& o) {
  // 1. bounding-box angle
  if (!std::holds_alternative<kind::Layer>(kind)) bbox_angle = rotated_bbox_angle(bbox_angle, t.a, t.b, t.c, t.d);
  // 2. perspective
  if (extras && (*extras)->perspective && (**(*extras)->perspective).projection) {
    auto& proj = *(**(*extras)->perspective).projection;
    if (const auto ok = tindrel_geom::Projective::checked(proj.h))
      if (auto m = ok->transformed_by(t)) proj = *m;
  }
  // 3. gradients defined by an angle are fixed to the untransformed box first
  const double tol = 1e-12 * std::max(std::abs(t.a), 1.0);
  // Only a positive, equal scale with optional translation counts as uniform; a rotation, skew,
  // flip or stretch does not. The tolerance grows with the scale, so rounding in large factors
  // does not matter.
  const bool uniform = std::abs(t.c) <= tol && t.a > 0.0 && std::abs(t.b) <= tol && std::abs(t.a - t.d) <= tol;
  if (!uniform) init_gradient_geometry(*this);
  // 4. strokes and effects
  const double k = std::sqrt(std::abs(t.determinant()));
  // A rotation, a flip, or a stretch by 2 and 0.5 keeps the area, giving k = 1, so stroke widths
  // and corner radii stay as they are.
  const bool changes_area = std::abs(k - 1.0) > 1e-9;
  if (changes_area && o.scale_strokes) {
    Appearance& a = appearance.make_mut();
    appearance::scale_strokes(a, k);
    if (o.effect_scaler) {
      for (auto& e : a.effects) o.effect_scaler(e, k);
      for (auto& item : a.items)
        for (auto& e : std::visit([](auto& l) -> std::vector<Effect>& { return l.effects; }, item))
          o.effect_scaler(e, k);
    }
  }
  // 5. gradients
  bool gradients = false;
  // Looks for a gradient first, because make_mut would otherwise copy a shared appearance for
  // nothing.
  for (const auto& item : appearance->items)
    gradients = gradients || std::holds_alternative<tindrel_color::GradientPaint>(item_paint(item));
  if (gradients)
    for (auto& item : appearance.make_mut().items) {
      Paint& p = item_paint(item);
      if (auto* g = std::get_if<tindrel_color::GradientPaint>(&p)) tindrel_color::paint_apply_affine(*g, t);
    }
  // 6. patterns
  if (o.transform_patterns) transform_patterns(*this, t);
  // 7. the kind
  std::visit(
      [&](auto& kd) {
        using K = std::decay_t<decltype(kd)>;
        if constexpr (std::is_same_v<K, kind::Layer> || std::is_same_v<K, kind::Group> ||
                      std::is_same_v<K, kind::CompoundPath>) {
          transform_children(kd.children, t, o);
        } else if constexpr (std::is_same_v<K, kind::Path>) {
          gp::path_data_apply_affine(kd.data, t);
          if (kd.live) {
            LiveShape& s = **kd.live;
            bool regenerate = s.transform(t);
            // Dividing by k takes the scale back out of the radii, after s.transform has run. The
            // lower limit on k avoids dividing by nearly zero when t collapses the shape. Any
            // positive radius forces a rebuild, since the path data transformed above still shows
            // the scaled corners.
            if (changes_area && o.keep_corners && k > 1e-12) {
              bool any = false;
              if (auto* r = std::get_if<shape::Rectangle>(&s.v)) {
                for (double v : r->radii) any = any || v > 0.0;
                if (any)
                  for (double& v : r->radii) v /= k;
              } else if (auto* rs = corner_radii(s)) {
                for (double v : *rs) any = any || v > 0.0;
                if (any)
                  for (double& v : *rs) v /= k;
              }
              regenerate = regenerate || any;
            }
            if (regenerate) kd.data = s.to_path_data();
          }
        } else if constexpr (std::is_same_v<K, kind::Type>) {
          TextObject& tx = *kd.text;
          tx.xf = t.after(tx.xf);
          // The stroke width is held in the text's own units, which xf has just scaled. At k = 2 a
          // width of 3 is stored as 1.5, and 1.5 * 2 is 3 again; dashes are divided the same way.
          if (changes_area && o.keep_text_strokes && k > 1e-12)
            for (auto& run : tx.runs) {
              run.style.stroke_width /= k;
              divide_dash(run.style.stroke_dash, k);
            }
        } else if constexpr (std::is_same_v<K, kind::Image>) {
          kd.image->xf = t.after(kd.image->xf);
        } else if constexpr (std::is_same_v<K, kind::Symbol>) {
          kd.xf = t.after(kd.xf);
        } else if constexpr (std::is_same_v<K, kind::Blend>) {
          transform_children(kd.children, t, o);
          if (kd.spec->spine) gp::path_data_apply_affine(*kd.spec->spine, t);
        } else if constexpr (std::is_same_v<K, kind::Envelope>) {
          transform_children(kd.children, t, o);
          Affine f = t.after(*kd.frame);
          // Children and outline have already been moved, so a frame with positive scales and
          // neither rotation nor skew is set back to identity, its translation included. Rotated,
          // skewed or flipped frames are kept and build up over successive transforms.
          if (std::abs(f.b) < 1e-12 && f.d > 0.0 && f.a > 0.0 && std::abs(f.c) < 1e-12) f = Affine::identity();
          *kd.frame = f;
          if (auto* top = std::get_if<envelope_kind::TopObject>(&*kd.deformation))
            gp::path_data_apply_affine(top->outline, t);
          else if (auto* mesh = std::get_if<envelope_kind::Mesh>(&*kd.deformation)) {
            transform_mesh_points(mesh->points, t);
            // Handle entries kept beside the points when they are not one per point.
            for (auto& entry : mesh->handles)
              for (auto& h : entry) h = t.apply_linear(h);
          }
        } else if constexpr (std::is_same_v<K, kind::Mesh>) {
          transform_mesh_points(kd.points, t);
        } else if constexpr (std::is_same_v<K, kind::Repeat>) {
          transform_repeat(kd, t, o);
        } else {
          kd.doc->xf = t.after(kd.doc->xf);
        }
      },
      kind);
  // 8. a linked mask moves with its artwork
  if (extras && (*extras)->mask && (*(*extras)->mask)->linked && (*(*extras)->mask)->art)
    (*(*extras)->mask)->art.make_mut().transform(t, o);
}

}  // namespace tindrel_doc::node

namespace tindrel_doc::live {

// Handle ends count as well as the points, each taken as its point plus the stored offset. The
// first point seeds the box, so the origin is not drawn in, and an empty mesh has no bounds.
std::optional<Rect> mesh_bounds(const std::vector<node::MeshPoint>& points) {
  if (points.empty()) return std::nullopt;
  Rect r{points[0].pos.x, points[0].pos.y, points[0].pos.x, points[0].pos.y};
  for (const auto& p : points) {
    tindrel_geom::rect_add(r, p.pos);
    for (const auto& h : p.handles) tindrel_geom::rect_add(r, p.pos + h);
  }
  return r;
}

}  // namespace tindrel_doc::live
