// Replay of a display list over cairo, tile by tile. Each tile is rendered on its own surface with a
// margin wide enough for the blur of drop-shadow layers, then its inner rows are copied out; tiles
// are independent, so workers take them in any order.
#include <cairo.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <unordered_map>

#include "engine/render/raster.hpp"

namespace tindrel_render::raster {
namespace {

cairo_operator_t cairo_op(const Blend& b) {
  switch (b.compose) {
    case Compose::Copy: return CAIRO_OPERATOR_SOURCE;
    case Compose::DestOut: return CAIRO_OPERATOR_DEST_OUT;
    case Compose::DestIn: return CAIRO_OPERATOR_DEST_IN;
    case Compose::Plus: return CAIRO_OPERATOR_ADD;
    case Compose::SrcOver: break;
  }
  static constexpr cairo_operator_t kMix[16] = {
      CAIRO_OPERATOR_OVER,        CAIRO_OPERATOR_MULTIPLY,    CAIRO_OPERATOR_SCREEN,     CAIRO_OPERATOR_OVERLAY,
      CAIRO_OPERATOR_DARKEN,      CAIRO_OPERATOR_LIGHTEN,     CAIRO_OPERATOR_COLOR_DODGE, CAIRO_OPERATOR_COLOR_BURN,
      CAIRO_OPERATOR_HARD_LIGHT,  CAIRO_OPERATOR_SOFT_LIGHT,  CAIRO_OPERATOR_DIFFERENCE, CAIRO_OPERATOR_EXCLUSION,
      CAIRO_OPERATOR_HSL_HUE,     CAIRO_OPERATOR_HSL_SATURATION, CAIRO_OPERATOR_HSL_COLOR, CAIRO_OPERATOR_HSL_LUMINOSITY};
  return kMix[static_cast<std::size_t>(b.mix) & 15];
}

// Operators that leave pixels outside the drawn shape alone: their ops can be culled by bounds.
bool bounded(const Blend& b) { return b.compose != Compose::DestIn; }

cairo_extend_t cairo_extend(Extend e) {
  switch (e) {
    case Extend::Pad: return CAIRO_EXTEND_PAD;
    case Extend::Repeat: return CAIRO_EXTEND_REPEAT;
    case Extend::Reflect: return CAIRO_EXTEND_REFLECT;
    case Extend::None: break;
  }
  return CAIRO_EXTEND_NONE;
}

cairo_matrix_t cm(const Affine& t) {
  cairo_matrix_t m;
  cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.e, t.f);
  return m;
}

cairo_fill_rule_t cairo_rule(FillRule r) {
  return r == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING;
}

bool finite_affine(const Affine& t) {
  return std::isfinite(t.a) && std::isfinite(t.b) && std::isfinite(t.c) && std::isfinite(t.d) && std::isfinite(t.e) &&
         std::isfinite(t.f);
}

// A point as cairo_matrix_transform_point maps it, operation for operation (our build contracts no
// multiply-add), so that cairo is given the very doubles it would have made.
Point cairo_apply(const cairo_matrix_t& m, Point p) {
  const double x = m.xx * p.x + m.xy * p.y, y = m.yx * p.x + m.yy * p.y;
  return {x + m.x0, y + m.y0};
}

// Elements [first, last) of a path, `cur` the current point before them; with `to_device`, their
// points mapped by it (cairo's matrix then being the identity).
void add_elements(cairo_t* cr, const CurvePath& path, std::size_t first, std::size_t last, Point& cur,
                  const cairo_matrix_t* to_device = nullptr) {
  using tindrel_geom::ElemKind;
  auto d = [to_device](Point p) { return to_device ? cairo_apply(*to_device, p) : p; };
  for (std::size_t i = first; i < last; ++i) {
    const auto& e = path[i];
    switch (e.kind) {
      case ElemKind::MoveTo: {
        const Point a = d(e.p[0]);
        cairo_move_to(cr, a.x, a.y);
        cur = e.p[0];
        break;
      }
      case ElemKind::LineTo: {
        const Point a = d(e.p[0]);
        cairo_line_to(cr, a.x, a.y);
        cur = e.p[0];
        break;
      }
      case ElemKind::QuadTo: {
        const Point c1 = d(cur + (e.p[0] - cur) * (2.0 / 3.0));
        const Point c2 = d(e.p[1] + (e.p[0] - e.p[1]) * (2.0 / 3.0));
        const Point a = d(e.p[1]);
        cairo_curve_to(cr, c1.x, c1.y, c2.x, c2.y, a.x, a.y);
        cur = e.p[1];
        break;
      }
      case ElemKind::CubicTo: {
        const Point c1 = d(e.p[0]), c2 = d(e.p[1]), a = d(e.p[2]);
        cairo_curve_to(cr, c1.x, c1.y, c2.x, c2.y, a.x, a.y);
        cur = e.p[2];
        break;
      }
      case ElemKind::ClosePath: cairo_close_path(cr); break;
    }
  }
}

void add_path(cairo_t* cr, const CurvePath& path, const cairo_matrix_t* to_device = nullptr) {
  cairo_new_path(cr);
  Point cur{};
  add_elements(cr, path, 0, path.size(), cur, to_device);
}

// An op's path: its parts joined, or all of it.
void add_path(cairo_t* cr, const Op& op, const cairo_matrix_t* to_device = nullptr) {
  if (!op.parts) return add_path(cr, *op.path, to_device);
  cairo_new_path(cr);
  Point cur{};
  for (const auto& [first, last] : *op.parts) add_elements(cr, *op.path, first, last, cur, to_device);
}

void add_stops(cairo_pattern_t* p, const std::vector<ColorStop>& stops) {
  for (const auto& s : stops) cairo_pattern_add_color_stop_rgba(p, s.offset, s.rgba[0], s.rgba[1], s.rgba[2], s.rgba[3]);
}

struct Tile {
  int x0, y0, w, h;  // the tile in canvas pixels
  int margin;
};

struct Box {
  int x0, y0, x1, y1;  // surface pixels
};

// The ARGB words of the images a recording paints over more than one tile, each converted once a
// replay, by the first tile that draws it, and shared by the others (each tile converted them anew).
// Past a budget, images are converted by each tile again, so that a page of many large pictures
// does not hold a second copy of them all.
class ImageWords {
 public:
  static constexpr std::size_t kBudgetBytes = std::size_t{256} << 20;

  // `spans(op)` tells whether the op may reach more than one tile.
  template <class Spans>
  ImageWords(const std::vector<Op>& ops, Spans&& spans) {
    std::size_t bytes = 0;
    for (const Op& op : ops) {
      if ((op.kind != OpKind::Fill && op.kind != OpKind::Stroke) || !op.paint) continue;
      const auto* im = std::get_if<ImagePaint>(&op.paint->paint);
      if (!im || !im->image || im->image->width == 0 || im->image->height == 0 || !spans(op)) continue;
      const std::size_t n = std::size_t{im->image->width} * im->image->height * 4;
      if (entries_.contains(im->image.get()) || bytes + n > kBudgetBytes) continue;
      bytes += n;
      entries_.try_emplace(im->image.get());
    }
  }

  // The image's words, or null when it is not kept here.
  const std::uint32_t* find(const Pixmap* px) const {
    const auto it = entries_.find(px);
    if (it == entries_.end()) return nullptr;
    Entry& e = it->second;
    std::call_once(e.once, [&] {
      e.words.resize(std::size_t{px->width} * px->height);
      rgba_to_argb(px->rgba.data(), e.words.data(), e.words.size());
    });
    return e.words.data();
  }

 private:
  struct Entry {
    std::once_flag once;
    std::vector<std::uint32_t> words;
  };
  // Made whole before the tiles start; they only look entries up.
  mutable std::unordered_map<const Pixmap*, Entry> entries_;
};

// Solid fills and strokes drawn normal source over: cairo treats red and blue alike in them (the
// same arithmetic on each channel), so they may be drawn with the two swapped.
bool solid_over_only(const std::vector<Op>& ops) {
  return std::all_of(ops.begin(), ops.end(), [](const Op& op) {
    return (op.kind == OpKind::Fill || op.kind == OpKind::Stroke) && op.path && op.paint && op.blend == Blend{} &&
           std::holds_alternative<SolidPaint>(op.paint->paint);
  });
}

// An opaque white fill of exactly the whole canvas (the paper), which leaves every byte 0xFF
// whatever was beneath.
bool white_paper(const Op& op, std::uint16_t width, std::uint16_t height) {
  using tindrel_geom::CurveElement;
  if (op.kind != OpKind::Fill || !op.path || !op.paint || !(op.blend == Blend{}) || !(op.transform == Affine{}))
    return false;
  const auto* s = std::get_if<SolidPaint>(&op.paint->paint);
  if (!s || !(s->rgba == std::array<float, 4>{1, 1, 1, 1})) return false;
  const double w = width, h = height;
  const CurvePath rect{CurveElement::move_to({0, 0}), CurveElement::line_to({w, 0}), CurveElement::line_to({w, h}),
                       CurveElement::line_to({0, h}), CurveElement::close_path()};
  return *op.path == rect;
}

class TileReplay {
 public:
  // `buf` holds the surface's rows `stride` bytes apart (0: one row after the other).
  TileReplay(const RenderContext& ctx, const Tile& t, void* buf, const ImageWords* words = nullptr, int stride = 0)
      : ctx_(ctx), words_(words), ox_(t.x0 - t.margin), oy_(t.y0 - t.margin), sw_(t.w + 2 * t.margin),
        sh_(t.h + 2 * t.margin) {
    surface_ = cairo_image_surface_create_for_data(static_cast<unsigned char*>(buf), CAIRO_FORMAT_ARGB32, sw_, sh_,
                                                   stride != 0 ? stride : sw_ * 4);
    cr_ = cairo_create(surface_);
    if (ctx.aliasing_threshold()) cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
    cairo_matrix_init_translate(&base_, -ox_, -oy_);
  }
  ~TileReplay() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }

  void run() {
    const auto& ops = ctx_.ops();
    for (std::size_t i = 0; i < ops.size(); ++i) {
      const Op& op = ops[i];
      switch (op.kind) {
        case OpKind::Fill:
        case OpKind::Stroke: draw(op); break;
        case OpKind::PushClip: push_clip(op); break;
        case OpKind::PushLayer:
          // A layer whose content stays off this surface leaves it as it is.
          if (!push_layer(op) && op.end > i && op.end < ops.size()) i = op.end;
          break;
        case OpKind::Pop: pop(); break;
      }
    }
    cairo_surface_flush(surface_);
  }

  // Solid colours are given to cairo with red and blue swapped, so that the surface's words come out
  // as RGBA bytes (little-endian); only for ops that treat the channels alike.
  void swap_red_blue() { swap_rb_ = true; }

  // The ops of [first, last) only, in that order: a recording without layers or clips, of which
  // these are the ops that may reach this surface.
  void run(const std::uint32_t* first, const std::uint32_t* last) {
    const auto& ops = ctx_.ops();
    flat_ = true;
    for (; first != last; ++first) draw(ops[*first]);
    cairo_surface_flush(surface_);
  }

 private:
  void set_ctm(const Affine& t) {
    cairo_matrix_t m = cm(t), r;
    cairo_matrix_multiply(&r, &m, &base_);
    cairo_set_matrix(cr_, &r);
  }
  // Narrows the clip to the op's path under its own transform and rule.
  void clip_to(const Op& op) {
    set_ctm(op.transform);
    add_path(cr_, *op.path);
    cairo_set_fill_rule(cr_, cairo_rule(op.rule));
    cairo_clip(cr_);
  }

  bool outside(const Rect& b) const {
    // NaN bounds compare false everywhere and are kept.
    return b.x1 < ox_ || b.y1 < oy_ || b.x0 > ox_ + sw_ || b.y0 > oy_ + sh_;
  }

  // Sets the source; returns the image opacity to paint with (1 for the other paints), or a negative
  // value when the paint cannot be used.
  double set_source(const PaintState& ps, std::vector<cairo_surface_t*>& keep) {
    cairo_pattern_t* pat = nullptr;
    double alpha = 1.0;
    if (const auto* s = std::get_if<SolidPaint>(&ps.paint)) {
      if (swap_rb_) cairo_set_source_rgba(cr_, s->rgba[2], s->rgba[1], s->rgba[0], s->rgba[3]);
      else cairo_set_source_rgba(cr_, s->rgba[0], s->rgba[1], s->rgba[2], s->rgba[3]);
      return 1.0;
    }
    if (const auto* g = std::get_if<LinearGradient>(&ps.paint)) {
      pat = cairo_pattern_create_linear(g->start.x, g->start.y, g->end.x, g->end.y);
      add_stops(pat, g->stops);
      cairo_pattern_set_extend(pat, cairo_extend(g->extend));
    } else if (const auto* r = std::get_if<RadialGradient>(&ps.paint)) {
      pat = cairo_pattern_create_radial(r->start_center.x, r->start_center.y, r->start_radius, r->end_center.x,
                                        r->end_center.y, r->end_radius);
      add_stops(pat, r->stops);
      cairo_pattern_set_extend(pat, cairo_extend(r->extend));
    } else if (const auto* im = std::get_if<ImagePaint>(&ps.paint)) {
      if (!im->image || im->image->width == 0 || im->image->height == 0) return -1.0;
      const Pixmap& px = *im->image;
      const std::uint32_t* words = words_ ? words_->find(&px) : nullptr;
      if (!words) {
        auto& own = images_.emplace_back(std::size_t{px.width} * px.height);
        rgba_to_argb(px.rgba.data(), own.data(), own.size());
        words = own.data();
      }
      // A source surface: cairo only reads the shared words.
      cairo_surface_t* s = cairo_image_surface_create_for_data(
          reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(words)), CAIRO_FORMAT_ARGB32, px.width,
          px.height, px.width * 4);
      keep.push_back(s);
      pat = cairo_pattern_create_for_surface(s);
      cairo_pattern_set_extend(pat, cairo_extend(im->extend_x));
      // GOOD is bilinear when enlarging and averages every covered pixel when reducing, where
      // bilinear reads only two per axis and drops the thin stems of a fine bitmap.
      cairo_pattern_set_filter(pat, im->quality == 0 ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
      alpha = std::clamp(static_cast<double>(im->opacity), 0.0, 1.0);
    }
    if (!pat) return -1.0;
    cairo_matrix_t m = cm(ps.paint_transform);
    if (cairo_matrix_invert(&m) != CAIRO_STATUS_SUCCESS) {
      cairo_pattern_destroy(pat);
      return -1.0;
    }
    cairo_pattern_set_matrix(pat, &m);
    cairo_set_source(cr_, pat);
    cairo_pattern_destroy(pat);
    return alpha;
  }

  void draw(const Op& op) {
    if (bounded(op.blend) && outside(op.device_bounds)) return;
    if (!finite_affine(op.transform)) return;
    std::vector<cairo_surface_t*> keep;
    const bool plain = flat_ && op.kind == OpKind::Fill && std::holds_alternative<SolidPaint>(op.paint->paint);
    if (!plain) cairo_save(cr_);
    // A solid fill's points are mapped here, not by cairo: the same doubles, without a library call
    // for each point. Other paints and strokes read cairo's matrix.
    cairo_matrix_t to_device;
    const bool mapped = op.kind == OpKind::Fill && std::holds_alternative<SolidPaint>(op.paint->paint);
    if (mapped) {
      const cairo_matrix_t m = cm(op.transform);
      cairo_matrix_multiply(&to_device, &m, &base_);
      cairo_identity_matrix(cr_);
    } else {
      set_ctm(op.transform);
    }
    const cairo_matrix_t* pre = mapped ? &to_device : nullptr;
    cairo_set_operator(cr_, cairo_op(op.blend));
    const double alpha = set_source(*op.paint, keep);
    if (alpha >= 0.0) {
      const bool own_rows = op.kind == OpKind::Fill && alpha >= 1.0 && !ctx_.aliasing_threshold() &&
                            std::holds_alternative<SolidPaint>(op.paint->paint);
      if (!own_rows) add_path(cr_, op, pre);
      else if (!add_fill_rows(op, pre)) {
        if (!plain) cairo_restore(cr_);
        return;
      }
      if (op.kind == OpKind::Stroke) {
        const StrokeStyle& s = *op.stroke;
        cairo_set_line_width(cr_, s.width);
        cairo_set_miter_limit(cr_, s.miter_limit);
        cairo_set_line_join(cr_, s.join == Join::Round   ? CAIRO_LINE_JOIN_ROUND
                                 : s.join == Join::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                         : CAIRO_LINE_JOIN_MITER);
        cairo_set_line_cap(cr_, s.start_cap == Cap::Round    ? CAIRO_LINE_CAP_ROUND
                                : s.start_cap == Cap::Square ? CAIRO_LINE_CAP_SQUARE
                                                             : CAIRO_LINE_CAP_BUTT);
        if (!s.dash.empty()) cairo_set_dash(cr_, s.dash.data(), static_cast<int>(s.dash.size()), s.dash_offset);
        if (alpha >= 1.0) {
          cairo_stroke(cr_);
        } else {
          cairo_push_group(cr_);
          cairo_stroke(cr_);
          cairo_pop_group_to_source(cr_);
          cairo_paint_with_alpha(cr_, alpha);
        }
      } else {
        cairo_set_fill_rule(cr_, cairo_rule(op.rule));
        if (alpha >= 1.0) {
          cairo_fill(cr_);
        } else {
          cairo_clip(cr_);
          cairo_paint_with_alpha(cr_, alpha);
        }
      }
    }
    if (!plain) cairo_restore(cr_);
    for (auto* s : keep) cairo_surface_destroy(s);
    images_.clear();
  }

  // Adds the contours of a solid fill's path (each from its move-to to the next) that may reach this
  // surface's rows. Cairo drops every edge of a contour wholly above or below its surface, so the fill
  // comes out the same without them, and a fill that spans tiles is built and flattened in each only
  // where it reaches. The whole path is added when nothing would be left out, or when what is kept
  // has no curve: a path of straight lines alone may be filled by cairo as boxes, not as the
  // polygon the whole path is. False when no contour reaches the surface.
  bool add_fill_rows(const Op& op, const cairo_matrix_t* to_device) {
    using tindrel_geom::ElemKind;
    const CurvePath& path = *op.path;
    // Two pixels to spare for the rounding of our transform against cairo's.
    const double top = oy_ - 2.0, bottom = oy_ + sh_ + 2.0;
    const Rect& b = op.device_bounds;
    // Within the rows, or NaN; or parts that do not each start a contour.
    if (!(b.y0 < top || b.y1 > bottom) ||
        (op.parts && std::any_of(op.parts->begin(), op.parts->end(), [&](const auto& r) {
           return path[r.first].kind != ElemKind::MoveTo;
         }))) {
      add_path(cr_, op, to_device);
      return true;
    }
    const PathParts whole{{0, static_cast<std::uint32_t>(path.size())}};
    const Affine& t = op.transform;
    kept_.clear();
    bool curve = false, all = true;
    // cairo's current point (a close-path goes back to the contour's start), for telling a curve
    // that bends from one cairo would take as a point: a control point a pixel or more from it.
    Point start{}, prev{};
    auto bends = [&](std::span<const Point> pts) {
      const Point from = t.apply(prev);
      return std::any_of(pts.begin(), pts.end(), [&](const Point& p) {
        const Point q = t.apply(p);
        return std::abs(q.x - from.x) >= 1.0 || std::abs(q.y - from.y) >= 1.0;
      });
    };
    for (const auto& [from, to] : op.parts ? *op.parts : whole) {
      for (std::size_t first = from; first < to;) {
        std::size_t last = first + 1;
        while (last < to && path[last].kind != ElemKind::MoveTo) ++last;
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        bool bent = false;
        for (std::size_t i = first; i < last; ++i) {
          const auto& e = path[i];
          const auto pts = e.points();
          for (const Point& p : pts) {
            const double y = t.b * p.x + t.d * p.y + t.f;
            // A NaN coordinate keeps the contour.
            if (!(y >= lo)) lo = std::isnan(y) ? -std::numeric_limits<double>::infinity() : y;
            if (!(y <= hi)) hi = std::isnan(y) ? std::numeric_limits<double>::infinity() : y;
          }
          if ((e.kind == ElemKind::QuadTo || e.kind == ElemKind::CubicTo) && bends(pts)) bent = true;
          if (e.kind == ElemKind::MoveTo) start = e.p[0];
          prev = e.kind == ElemKind::ClosePath ? start : pts.back();
        }
        if (hi < top || lo > bottom) {
          all = false;
        } else {
          kept_.emplace_back(first, last);
          curve = curve || bent;
        }
        first = last;
      }
    }
    if (kept_.empty()) return false;
    if (all || !curve) {
      add_path(cr_, op, to_device);
      return true;
    }
    cairo_new_path(cr_);
    Point cur{};
    for (const auto& [first, last] : kept_) add_elements(cr_, path, first, last, cur, to_device);
    return true;
  }

  void push_clip(const Op& op) {
    frames_.push_back(Frame{false, nullptr, false, {}});
    cairo_save(cr_);
    if (!finite_affine(op.transform)) {
      cairo_reset_clip(cr_);
      cairo_rectangle(cr_, 0, 0, 0, 0);
      cairo_clip(cr_);
      return;
    }
    clip_to(op);
    cairo_set_matrix(cr_, &base_);
  }

  // Whole surface pixels (surface coordinates) that the layer's content may reach; false when none.
  bool content_box(const Op& op, Box& box) const {
    box = Box{0, 0, sw_, sh_};
    const Rect& b = op.device_bounds;
    if (!(b.x0 <= b.x1 && b.y0 <= b.y1)) return false;  // nothing drawn (NaN bounds never come here)
    auto lo = [](double v, int o) { return static_cast<int>(std::clamp(std::floor(v) - 1.0 - o, -1.0, 65536.0)); };
    auto hi = [](double v, int o) { return static_cast<int>(std::clamp(std::ceil(v) + 1.0 - o, -1.0, 65536.0)); };
    box.x0 = std::max(lo(b.x0, ox_), 0);
    box.y0 = std::max(lo(b.y0, oy_), 0);
    box.x1 = std::min(hi(b.x1, ox_), sw_);
    box.y1 = std::min(hi(b.y1, oy_), sh_);
    return box.x0 < box.x1 && box.y0 < box.y1;
  }

  // False when the layer was skipped: its content cannot reach this surface and its compositing
  // leaves what it does not cover alone.
  bool push_layer(const Op& op) {
    Frame f{true, &op, false, Box{0, 0, sw_, sh_}};
    const Compose c = op.layer->blend.compose;
    if (c == Compose::SrcOver || c == Compose::DestOut || c == Compose::Plus) {
      if (!content_box(op, f.box)) return false;
      if (f.box.x0 > 0 || f.box.y0 > 0 || f.box.x1 < sw_ || f.box.y1 < sh_) {
        // The layer's group and composite cover only the content's pixels.
        f.clipped = true;
        cairo_save(cr_);
        cairo_set_matrix(cr_, &cairo_identity_);
        cairo_rectangle(cr_, f.box.x0, f.box.y0, f.box.x1 - f.box.x0, f.box.y1 - f.box.y0);
        cairo_clip(cr_);
      }
    }
    frames_.push_back(f);
    cairo_set_matrix(cr_, &base_);
    cairo_push_group(cr_);
    return true;
  }

  // The mask's values times the opacity over `box` of this surface (A8 rows of `stride`).
  void mask_values(const Mask& mk, double opacity, const Box& box, std::vector<unsigned char>& m, int stride) {
    const int bh = box.y1 - box.y0;
    m.assign(static_cast<std::size_t>(stride) * static_cast<std::size_t>(bh), 0);
    auto put = [&](int x, int y, double v) {
      // std::lround of a value in [0, 255], without the library call.
      const double w = v * opacity;
      const int r = static_cast<int>(w);
      m[static_cast<std::size_t>(y - box.y0) * static_cast<std::size_t>(stride) + static_cast<std::size_t>(x - box.x0)] =
          static_cast<unsigned char>(r + (w - r >= 0.5 ? 1 : 0));
    };
    // The canvas part of the box, in surface coordinates.
    const int cx0 = std::max(box.x0, -ox_), cy0 = std::max(box.y0, -oy_);
    const int cx1 = std::min(box.x1, int(mk.width) - ox_), cy1 = std::min(box.y1, int(mk.height) - oy_);
    if (cx0 >= cx1 || cy0 >= cy1) return;
    if (!mk.art) {
      for (int y = cy0; y < cy1; ++y)
        for (int x = cx0; x < cx1; ++x)
          put(x, y, mk.values[static_cast<std::size_t>(oy_ + y) * mk.width + static_cast<std::size_t>(ox_ + x)]);
      return;
    }
    const MaskArt& ma = *mk.art;
    // Off the art, the mask has the value of a transparent pixel.
    const double outside = ma.art ? luminosity_mask_value(0, 0, 0, 0, ma.clip, ma.invert) : 0.0;
    for (int y = cy0; y < cy1; ++y)
      for (int x = cx0; x < cx1; ++x) put(x, y, outside);
    if (!ma.art || ma.art->ops().empty()) return;
    // The art's pixels where it may paint within the box.
    const Rect pb = ma.art->paint_bounds();
    Box a{cx0, cy0, cx1, cy1};
    if (!std::isnan(pb.x0) && !std::isnan(pb.y0) && !std::isnan(pb.x1) && !std::isnan(pb.y1)) {
      a.x0 = std::max(a.x0, static_cast<int>(std::clamp(std::floor(pb.x0) - 1.0 - ox_, -1.0, 65536.0)));
      a.y0 = std::max(a.y0, static_cast<int>(std::clamp(std::floor(pb.y0) - 1.0 - oy_, -1.0, 65536.0)));
      a.x1 = std::min(a.x1, static_cast<int>(std::clamp(std::ceil(pb.x1) + 1.0 - ox_, -1.0, 65536.0)));
      a.y1 = std::min(a.y1, static_cast<int>(std::clamp(std::ceil(pb.y1) + 1.0 - oy_, -1.0, 65536.0)));
    }
    if (a.x0 >= a.x1 || a.y0 >= a.y1) return;
    const Tile t{ox_ + a.x0, oy_ + a.y0, a.x1 - a.x0, a.y1 - a.y0, ma.art->tile_margin()};
    const std::size_t sw = static_cast<std::size_t>(t.w + 2 * t.margin), sh = static_cast<std::size_t>(t.h + 2 * t.margin);
    std::vector<std::uint32_t> px(sw * sh, 0);
    {
      TileReplay r(*ma.art, t, px.data());
      r.run();
    }
    for (int y = a.y0; y < a.y1; ++y) {
      const std::uint32_t* row = px.data() + static_cast<std::size_t>(y - a.y0 + t.margin) * sw + static_cast<std::size_t>(t.margin);
      for (int x = a.x0; x < a.x1; ++x) {
        const std::uint32_t v = row[x - a.x0];
        put(x, y,
            luminosity_mask_value(static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                                  static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 24), ma.clip, ma.invert));
      }
    }
  }

  // The layer content as a tile-sized image with its drop shadow beneath.
  cairo_pattern_t* shadowed(cairo_pattern_t* content, const DropShadow& f) {
    std::vector<std::uint32_t> src(static_cast<std::size_t>(sw_) * static_cast<std::size_t>(sh_), 0);
    cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(src.data()),
                                                             CAIRO_FORMAT_ARGB32, sw_, sh_, sw_ * 4);
    cairo_t* c = cairo_create(s);
    cairo_set_matrix(c, &base_);
    cairo_set_source(c, content);
    cairo_set_operator(c, CAIRO_OPERATOR_SOURCE);
    cairo_paint(c);
    cairo_destroy(c);
    cairo_surface_flush(s);
    cairo_surface_destroy(s);

    std::vector<float> alpha(src.size());
    for (std::size_t i = 0; i < src.size(); ++i) alpha[i] = static_cast<float>(src[i] >> 24) / 255.0f;
    blur_plane(alpha, sw_, sh_, f.std_dev);
    const int dx = static_cast<int>(std::lround(std::isfinite(f.dx) ? std::clamp(f.dx, -1e6, 1e6) : 0.0));
    const int dy = static_cast<int>(std::lround(std::isfinite(f.dy) ? std::clamp(f.dy, -1e6, 1e6) : 0.0));
    auto& out = images_keep_.emplace_back(src.size(), 0);
    const float ca = std::clamp(f.rgba[3], 0.0f, 1.0f);
    for (int y = 0; y < sh_; ++y)
      for (int x = 0; x < sw_; ++x) {
        const int sx = x - dx, sy = y - dy;
        float a = 0.0f;
        if (sx >= 0 && sy >= 0 && sx < sw_ && sy < sh_)
          a = alpha[static_cast<std::size_t>(sy) * static_cast<std::size_t>(sw_) + static_cast<std::size_t>(sx)];
        a = std::clamp(a * ca, 0.0f, 1.0f);
        // Shadow, premultiplied, then the content over it.
        float sh[4] = {std::clamp(f.rgba[0], 0.0f, 1.0f) * a, std::clamp(f.rgba[1], 0.0f, 1.0f) * a,
                       std::clamp(f.rgba[2], 0.0f, 1.0f) * a, a};
        const std::uint32_t v = src[static_cast<std::size_t>(y) * static_cast<std::size_t>(sw_) + static_cast<std::size_t>(x)];
        const float ka = static_cast<float>(v >> 24) / 255.0f;
        const float kc[3] = {static_cast<float>((v >> 16) & 255) / 255.0f, static_cast<float>((v >> 8) & 255) / 255.0f,
                             static_cast<float>(v & 255) / 255.0f};
        std::uint32_t word = 0;
        const float oa = ka + sh[3] * (1.0f - ka);
        word |= static_cast<std::uint32_t>(std::lround(oa * 255.0f)) << 24;
        for (int ch = 0; ch < 3; ++ch) {
          const float o = std::min(kc[ch] + sh[ch] * (1.0f - ka), oa);
          word |= static_cast<std::uint32_t>(std::lround(o * 255.0f)) << (16 - 8 * ch);
        }
        out[static_cast<std::size_t>(y) * static_cast<std::size_t>(sw_) + static_cast<std::size_t>(x)] = word;
      }
    cairo_surface_t* os = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(out.data()),
                                                              CAIRO_FORMAT_ARGB32, sw_, sh_, sw_ * 4);
    cairo_pattern_t* p = cairo_pattern_create_for_surface(os);
    cairo_surface_destroy(os);
    cairo_matrix_t m;
    cairo_matrix_init_translate(&m, -ox_, -oy_);
    cairo_pattern_set_matrix(p, &m);
    return p;
  }

  void pop() {
    if (frames_.empty()) throw std::logic_error("render context: pop without a pushed layer");
    const Frame f = frames_.back();
    frames_.pop_back();
    if (!f.layer) {
      cairo_restore(cr_);
      return;
    }
    const Op& op = *f.op;
    const LayerSpec& spec = *op.layer;
    cairo_set_matrix(cr_, &base_);
    cairo_pattern_t* content = cairo_pop_group(cr_);
    if (spec.filter) {
      cairo_pattern_t* p = shadowed(content, *spec.filter);
      cairo_pattern_destroy(content);
      content = p;
    }
    cairo_save(cr_);
    if (op.path) {
      if (!finite_affine(op.transform)) {
        cairo_restore(cr_);
        cairo_pattern_destroy(content);
        if (f.clipped) cairo_restore(cr_);
        return;
      }
      clip_to(op);
    }
    cairo_set_matrix(cr_, &base_);
    cairo_set_source(cr_, content);
    cairo_set_operator(cr_, cairo_op(spec.blend));
    const double opacity = std::isnan(spec.opacity) ? 0.0 : std::clamp(static_cast<double>(spec.opacity), 0.0, 1.0);
    if (spec.mask) {
      // The mask times the opacity, over the layer's pixels of this surface.
      const Box& b = f.box;
      const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, b.x1 - b.x0);
      std::vector<unsigned char> m;
      mask_values(*spec.mask, opacity, b, m, stride);
      cairo_surface_t* ms =
          cairo_image_surface_create_for_data(m.data(), CAIRO_FORMAT_A8, b.x1 - b.x0, b.y1 - b.y0, stride);
      cairo_mask_surface(cr_, ms, ox_ + b.x0, oy_ + b.y0);
      cairo_surface_destroy(ms);
    } else {
      cairo_paint_with_alpha(cr_, opacity);
    }
    cairo_restore(cr_);
    cairo_pattern_destroy(content);
    images_keep_.clear();
    if (f.clipped) cairo_restore(cr_);
  }

  struct Frame {
    bool layer;
    const Op* op;
    bool clipped;  // a save with the content's box as clip is open beneath the group
    Box box;
  };

  const RenderContext& ctx_;
  const ImageWords* words_;
  int ox_, oy_, sw_, sh_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  cairo_matrix_t base_;
  const cairo_matrix_t cairo_identity_{1, 0, 0, 1, 0, 0};
  std::vector<Frame> frames_;
  bool flat_ = false;
  bool swap_rb_ = false;
  std::vector<std::pair<std::size_t, std::size_t>> kept_;  // contours of add_fill_rows
  std::vector<std::vector<std::uint32_t>> images_;
  std::vector<std::vector<std::uint32_t>> images_keep_;
};

}  // namespace

void RenderContext::render(Pixmap& out, Scratch& scratch) const {
  if (open_ != 0) throw std::logic_error("render context: rendered with a layer still pushed");
  if (out.width != width_ || out.height != height_ || out.rgba.size() != std::size_t{width_} * height_ * 4)
    throw std::logic_error("render context: target size differs from the context");
  if (width_ == 0 || height_ == 0 || ops_.empty()) {
    std::fill(out.rgba.begin(), out.rgba.end(), std::uint8_t{0});
    return;
  }
  replay([&out](std::uint8_t) { return out.rgba.data(); }, scratch);
}

std::expected<Pixmap, RasterError> RenderContext::render_new(Scratch& scratch) const {
  if (open_ != 0) throw std::logic_error("render context: rendered with a layer still pushed");
  if (width_ == 0 || height_ == 0 || ops_.empty()) return Pixmap::make(width_, height_);
  if (auto ok = check_size(width_, height_); !ok) return std::unexpected(ok.error());
  // The page is made (and zeroed) by one worker before its first tile, while the others draw into
  // their own buffers; a tile done before it waits, and tiles started after it draw on it in place.
  std::optional<Pixmap> page;
  std::once_flag made;
  std::atomic<bool> cleared{false};
  replay(
      [&](std::uint8_t fill) {
        std::call_once(made, [&] {
          page = Pixmap::make(width_, height_, fill).value();
          cleared.store(true, std::memory_order_release);
        });
        return page->rgba.data();
      },
      scratch, &cleared);
  return std::move(*page);
}

void RenderContext::replay(const std::function<std::uint8_t*(std::uint8_t)>& target, Scratch& scratch,
                           const std::atomic<bool>* cleared) const {
  // More workers than the pool holds would only queue.
  const int pool = std::max(tbb::info::default_concurrency() - 1, 1);
  const int margin = static_cast<int>(std::ceil(filter_margin_));
  const int columns = (width_ + kTileWidth - 1) / kTileWidth, bands = (height_ + kTileHeight - 1) / kTileHeight;
  const std::size_t cells = static_cast<std::size_t>(bands) * static_cast<std::size_t>(columns);
  // Two tiles a lane at least: below that, waking and waiting for workers costs more than they save
  // (small pages drew slower, at more CPU, on many threads than on one).
  const auto by_cells = static_cast<std::uint16_t>(std::min<std::size_t>(cells / 2, kMaxWorkers + 1));
  const std::uint16_t workers = std::min<std::uint16_t>(
      {workers_, kMaxWorkers, static_cast<std::uint16_t>(pool), static_cast<std::uint16_t>(std::max<int>(by_cells - 1, 0))});
  auto index = [](double v, int size, int count) {
    if (!(v > 0.0)) return 0;  // and NaN
    if (v >= 65535.0) return count - 1;
    return std::min(static_cast<int>(v) / size, count - 1);
  };
  auto nan_box = [](const Rect& b) { return std::isnan(b.x0) || std::isnan(b.y0) || std::isnan(b.x1) || std::isnan(b.y1); };
  // Calls f(cell) for each tile cell (kTileWidth × kTileHeight) whose surfaces `b` may reach, with a
  // pixel to spare.
  auto for_cells = [&](const Rect& b, auto&& f) {
    const int r0 = index(b.y0 - margin - 2, kTileHeight, bands), r1 = index(b.y1 + margin + 2, kTileHeight, bands);
    const int c0 = index(b.x0 - margin - 2, kTileWidth, columns), c1 = index(b.x1 + margin + 2, kTileWidth, columns);
    for (int r = r0; r <= r1; ++r)
      for (int c = c0; c <= c1; ++c) f(static_cast<std::uint32_t>(r * columns + c));
  };
  const bool many = workers > 0;
  std::optional<tbb::task_arena> arena;
  if (many) arena.emplace(static_cast<int>(workers) + 1, 1);

  // Antialiased solid fills come out the same on surfaces cut at any pixel row (cairo's coverage of a
  // row depends on that row alone; tests hold it to the pixel). So with workers, a cell that only
  // such fills reach, outside any clip or layer, may be replayed in pieces of fewer rows.
  std::vector<char> cut(cells, many && !aliasing_ ? 1 : 0);
  // Without layers or clips (a flat recording), each cell is given the ops that may reach its
  // surfaces, in order, so that its tiles need not look at all of them (the replay's own test still
  // decides which are drawn): `entries` from `offsets[cell]` to `offsets[cell + 1]`. They are found
  // on the workers, a chunk of ops each, as (cell, op) pairs; the high bit of the cell marks an op
  // that is not a plain solid fill.
  std::vector<std::uint32_t> offsets, entries;
  std::vector<std::uint32_t> cost(cells, 0);  // drawing ops that may reach the cell
  if (many) {
    constexpr std::size_t kChunk = 2048;
    constexpr std::uint32_t kSpoils = 0x80000000u;
    struct Chunk {
      std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
      bool flat = true;  // and no op reaches everywhere
    };
    std::vector<Chunk> chunks((ops_.size() + kChunk - 1) / kChunk);
    auto scan = [&](std::size_t k) {
      Chunk& ch = chunks[k];
      for (std::size_t i = k * kChunk, end = std::min(ops_.size(), i + kChunk); i < end; ++i) {
        const Op& op = ops_[i];
        if ((op.kind != OpKind::Fill && op.kind != OpKind::Stroke) || !bounded(op.blend) || nan_box(op.device_bounds)) {
          ch.flat = false;
          return;
        }
        const bool solid = op.kind == OpKind::Fill && op.blend == Blend{} && std::holds_alternative<SolidPaint>(op.paint->paint);
        const auto i32 = static_cast<std::uint32_t>(i);
        for_cells(op.device_bounds, [&](std::uint32_t c) { ch.pairs.emplace_back(solid ? c : c | kSpoils, i32); });
      }
    };
    // One chunk is scanned here, without waking the workers.
    if (chunks.size() > 1) arena->execute([&] { tbb::parallel_for(std::size_t{0}, chunks.size(), scan); });
    else if (!chunks.empty()) scan(0);
    if (std::all_of(chunks.begin(), chunks.end(), [](const Chunk& ch) { return ch.flat; })) {
      offsets.assign(cells + 1, 0);
      for (const Chunk& ch : chunks)
        for (const auto& [c, i] : ch.pairs) {
          ++offsets[(c & ~kSpoils) + 1];
          if (c & kSpoils) cut[c & ~kSpoils] = 0;
        }
      for (std::size_t c = 0; c < cells; ++c) {
        cost[c] = offsets[c + 1];
        offsets[c + 1] += offsets[c];
      }
      entries.resize(offsets.back());
      std::vector<std::uint32_t> at(offsets.begin(), offsets.end() - 1);
      for (const Chunk& ch : chunks)
        for (const auto& [c, i] : ch.pairs) entries[at[c & ~kSpoils]++] = i;
    } else {
      if (!aliasing_) {
        auto spoil = [&](const Rect& b) {
          if (nan_box(b)) {
            std::fill(cut.begin(), cut.end(), 0);
            return;
          }
          for_cells(b, [&](std::uint32_t c) { cut[c] = 0; });
        };
        int clips = 0;
        for (std::size_t i = 0; i < ops_.size(); ++i) {
          const Op& op = ops_[i];
          switch (op.kind) {
            case OpKind::Fill:
            case OpKind::Stroke:
              if (!bounded(op.blend)) std::fill(cut.begin(), cut.end(), 0);
              else if (op.kind != OpKind::Fill || clips > 0 || !(op.blend == Blend{}) ||
                       !std::holds_alternative<SolidPaint>(op.paint->paint))
                spoil(op.device_bounds);
              break;
            case OpKind::PushClip: ++clips; break;
            case OpKind::PushLayer: {
              const Compose c = op.layer->blend.compose;
              if (c != Compose::SrcOver && c != Compose::DestOut && c != Compose::Plus) {
                std::fill(cut.begin(), cut.end(), 0);
                break;
              }
              // Its content lies within its bounds, and off them the replay skips it.
              spoil(op.device_bounds);
              if (op.end > i && op.end < ops_.size()) i = op.end;
              else std::fill(cut.begin(), cut.end(), 0);
              break;
            }
            case OpKind::Pop: --clips; break;
          }
        }
      }
      for (const Op& op : ops_)
        if ((op.kind == OpKind::Fill || op.kind == OpKind::Stroke) && !nan_box(op.device_bounds))
          for_cells(op.device_bounds, [&](std::uint32_t c) { ++cost[c]; });
    }
  }

  // The cells in the order their tiles start: the busiest first, so that the last ones to start are
  // short. Of the cells that may be cut, the last `lanes` / 2 are replayed in quarters and the
  // `lanes` before them in halves, so that the last round is short too; the others whole. Neither
  // the order nor the cuts change a pixel.
  const std::size_t lanes = std::size_t{workers} + 1;
  std::vector<std::uint32_t> order(cells);
  for (std::size_t i = 0; i < cells; ++i) order[i] = static_cast<std::uint32_t>(i);
  std::vector<int> parts(cells, 1);
  if (many) {
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return cost[a] > cost[b]; });
    std::size_t seen = 0;
    for (std::size_t k = cells; k-- > 0;) {
      const std::uint32_t c = order[k];
      if (!cut[c]) continue;
      parts[c] = seen < lanes / 2 ? 4 : seen < lanes / 2 + lanes ? 2 : 1;
      ++seen;
    }
  }
  struct Job {
    Tile tile;
    std::uint32_t cell;
  };
  std::vector<Job> jobs;
  jobs.reserve(cells + 3 * (lanes / 2) + lanes);
  for (const std::uint32_t cell : order) {
    const int r = static_cast<int>(cell) / columns, c = static_cast<int>(cell) % columns;
    const int x = c * kTileWidth, y = r * kTileHeight, w = std::min(kTileWidth, width_ - x);
    const int h = std::min(kTileHeight, height_ - y);
    // Pieces of kTileHeight / parts rows, the last one shorter.
    const int step = kTileHeight / parts[cell];
    for (int p = 0; p < h; p += step) jobs.push_back(Job{Tile{x, y + p, w, std::min(step, h - p), margin}, cell});
  }

  const ImageWords words(ops_, [&](const Op& op) {
    if (jobs.size() < 2) return false;
    if (nan_box(op.device_bounds) || !bounded(op.blend)) return true;
    int reached = 0;
    for_cells(op.device_bounds, [&](std::uint32_t c) { reached += parts[c]; });
    return reached > 1;
  });

  auto draw_tile = [&](const Job& job, void* surface, int stride) {
    TileReplay r(*this, job.tile, surface, &words, stride);
    if (offsets.empty()) r.run();
    else r.run(entries.data() + offsets[job.cell], entries.data() + offsets[job.cell + 1]);
  };
  auto run_tile = [&](const Job& job, std::vector<std::uint32_t>& buf) {
    const Tile& t = job.tile;
    const std::size_t page_stride = static_cast<std::size_t>(width_) * 4;
    if (t.margin == 0 && cleared && cleared->load(std::memory_order_acquire)) {
      // Drawn on the zeroed canvas itself: no buffer to clear, the bytes turned into RGBA where they lie.
      std::uint8_t* const at =
          target(0) + static_cast<std::size_t>(t.y0) * page_stride + static_cast<std::size_t>(t.x0) * 4;
      draw_tile(job, at, static_cast<int>(page_stride));
      for (int row = 0; row < t.h; ++row)
        argb_to_rgba_in_place(at + static_cast<std::size_t>(row) * page_stride, static_cast<std::size_t>(t.w));
      return;
    }
    const std::size_t sw = static_cast<std::size_t>(t.w + 2 * t.margin), sh = static_cast<std::size_t>(t.h + 2 * t.margin);
    buf.assign(sw * sh, 0);
    draw_tile(job, buf.data(), 0);
    std::uint8_t* const page = target(0);
    for (int row = 0; row < t.h; ++row) {
      const std::uint32_t* src = buf.data() + (static_cast<std::size_t>(row + t.margin) * sw) + static_cast<std::size_t>(t.margin);
      std::uint8_t* dst = page + (static_cast<std::size_t>(t.y0 + row) * width_ + static_cast<std::size_t>(t.x0)) * 4;
      argb_to_rgba(src, dst, static_cast<std::size_t>(t.w));
    }
  };

  if (!many || jobs.size() == 1) {
    // Only solid colours drawn normal, each tile on the canvas: cairo is given them with red and blue
    // swapped and draws RGBA bytes where they lie, with no pass to turn them. Paper that covers the
    // canvas is where the canvas is made white instead of zero, and is not drawn.
    if constexpr (std::endian::native == std::endian::little) {
      if (cleared && margin == 0 && solid_over_only(ops_)) {
        const bool paper = white_paper(ops_.front(), width_, height_);
        std::uint8_t* const canvas = target(paper ? 0xFF : 0);
        std::vector<std::uint32_t> drawn;
        drawn.reserve(ops_.size());
        for (std::size_t i = paper ? 1 : 0; i < ops_.size(); ++i) drawn.push_back(static_cast<std::uint32_t>(i));
        const std::size_t page_stride = static_cast<std::size_t>(width_) * 4;
        for (const Job& j : jobs) {
          const Tile& t = j.tile;
          TileReplay r(*this, t, canvas + static_cast<std::size_t>(t.y0) * page_stride + static_cast<std::size_t>(t.x0) * 4,
                       &words, static_cast<int>(page_stride));
          r.swap_red_blue();
          r.run(drawn.data(), drawn.data() + drawn.size());
        }
        return;
      }
    }
    // Alone, nothing is drawn meanwhile: the canvas is made first so that every tile can use it.
    if (cleared) target(0);
    for (const Job& j : jobs) run_tile(j, scratch.tile);
    return;
  }
  // Each lane keeps its tile buffer from tile to tile (and the renderer from render to render).
  std::atomic<std::size_t> next{0};
  const std::size_t used = std::min(jobs.size(), lanes);
  if (scratch.lanes.size() < used) scratch.lanes.resize(used);
  arena->execute([&] {
    tbb::parallel_for(std::size_t{0}, used, [&](std::size_t lane) {
      if (lane == used - 1) target(0);
      auto& buf = scratch.lanes[lane];
      for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < jobs.size();) run_tile(jobs[i], buf);
    });
  });
  // Buffers grown past a plain tile (wide drop-shadow margins) are not kept for the next render.
  constexpr std::size_t kKeepWords = std::size_t{2} * kTileWidth * kTileHeight;
  for (auto& b : scratch.lanes)
    if (b.capacity() > kKeepWords) std::vector<std::uint32_t>().swap(b);
}

}  // namespace tindrel_render::raster
