// The device's paths: MuPDF's paths walked into ours, colours in their own models and inks, strokes,
// and the sink calls that paths, text and pictures share (fills, strokes, clips and their scissors).
#include "engine/pdf/pdfi_device.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/numbers.hpp"
#include "engine/pdf/clip_outline.hpp"

namespace tindrel_pdf::pdfi::dev {

namespace {

// ---- path walking (called by MuPDF; each callback only appends) ----
void w_move(fz_context*, void* arg, float x, float y) {
  // The point goes through walk_ctm as it is appended, so the collected path is already in the
  // space begin_path chose. The append can allocate and therefore throw, and the caller is MuPDF's
  // C code, so it runs inside guarded like the other callbacks.
  auto* r = static_cast<Run*>(arg);
  guarded(r, [&] { r->walk_out->push_back(tindrel_geom::CurveElement::move_to(r->walk_ctm.apply({x, y}))); });
}

void w_line(fz_context*, void* arg, float x, float y) {
  auto* r = static_cast<Run*>(arg);
  guarded(r, [&] { r->walk_out->push_back(tindrel_geom::CurveElement::line_to(r->walk_ctm.apply({x, y}))); });
}

void w_curve(fz_context*, void* arg, float x1, float y1, float x2, float y2, float x3, float y3) {
  auto* r = static_cast<Run*>(arg);
  guarded(r, [&] {
    const auto& m = r->walk_ctm;
    r->walk_out->push_back(tindrel_geom::CurveElement::cubic_to(m.apply({x1, y1}), m.apply({x2, y2}), m.apply({x3, y3})));
  });
}

void w_close(fz_context*, void* arg) {
  auto* r = static_cast<Run*>(arg);
  guarded(r, [&] { r->walk_out->push_back(tindrel_geom::CurveElement::close_path()); });
}

void w_quad(fz_context*, void* arg, float x1, float y1, float x2, float y2) {
  auto* r = static_cast<Run*>(arg);
  guarded(r, [&] { r->walk_out->push_back(tindrel_geom::CurveElement::quad_to(r->walk_ctm.apply({x1, y1}), r->walk_ctm.apply({x2, y2}))); });
}

}  // namespace

// The three null slots are MuPDF's optional shorthands for two curve forms and rectangles. For a
// null slot the walker falls back to the basic callbacks, so a rectangle arrives as a move, lines
// and a close.
const fz_path_walker kWalker = {w_move, w_line, w_curve, w_close, w_quad, nullptr, nullptr, nullptr};

// Must run before fz_walk_path: it empties the path left by the previous call and sets the target
// and matrix that the callbacks read. Without it the new points would be added to the old shape.
void begin_path(Run* r, fz_matrix ctm) noexcept {
  r->mask_group_next = false;
  r->path.clear();
  r->walk_out = &r->path;
  r->walk_ctm = affine(ctm);
}

namespace {

// C-style: the alternate colour of every ink of a Separation or DeviceN space.
void ink_alternates(fz_context* ctx, fz_colorspace* cs, const float* c, fz_color_params cp, PlainColor* out) {
  fz_colorspace* base = cs->u.separation.base;
  const int n = std::min(fz_colorspace_n(ctx, cs), int(FZ_MAX_COLORS));
  // -1 means no usable alternate: the ink keeps its name and tint, but its alt values are not
  // written and must not be read. The other codes are 0 RGB, 1 CMYK, 2 grey and 3 Lab.
  int model = -1;
  if (base) switch (fz_colorspace_type(ctx, base)) {
      case FZ_COLORSPACE_GRAY: model = 2; break;
      case FZ_COLORSPACE_RGB: model = 0; break;
      case FZ_COLORSPACE_CMYK: model = 1; break;
      case FZ_COLORSPACE_LAB: model = 3; break;
      default: break;
    }
  out->inks = n;
  for (int i = 0; i < n; ++i) {
    out->tint[i] = std::isfinite(c[i]) ? c[i] : 0.0f;
    out->name[i] = fz_colorspace_colorant(ctx, cs, i);
    out->alt_model[i] = model;
    if (model < 0) continue;
    float one[FZ_MAX_COLORS] = {0};
    one[i] = 1.0f;
    // Zero-filled because four values are copied out below whatever the base's component count; a
    // grey base fills v[0] and leaves the rest 0.
    float v[FZ_MAX_COLORS] = {0};
    // The tint transform itself: there is no converter into a Lab alternate.
    if (cs->u.separation.eval) cs->u.separation.eval(ctx, cs->u.separation.tint, one, n, v, fz_colorspace_n(ctx, base));
    else fz_convert_color(ctx, cs, one, base, v, nullptr, cp);
    for (int k = 0; k < 4; ++k) out->alt[i][k] = v[k];
  }
}

}  // namespace

ColorClass classify_color_space(fz_context* ctx, fz_colorspace* cs) noexcept {
  switch (fz_colorspace_type(ctx, cs)) {
    case FZ_COLORSPACE_GRAY: return ColorClass::Gray;
    case FZ_COLORSPACE_RGB: return ColorClass::Rgb;
    case FZ_COLORSPACE_CMYK: return ColorClass::Cmyk;
    case FZ_COLORSPACE_SEPARATION: return ColorClass::Inks;
    default: return ColorClass::Other;
  }
}

// An ink space yields two answers: the list of inks with their tints, and an RGB equivalent in v
// for use without inks. With no space or no components the result is RGB black without inks,
// though the overprint flag is still carried.
PlainColor plain_color(fz_context* ctx, fz_colorspace* cs, const float* c, fz_color_params cp) {
  PlainColor out;
  out.model = 0;
  out.v[0] = out.v[1] = out.v[2] = out.v[3] = 0;
  out.inks = 0;
  out.overprint = cp.op != 0;
  if (!cs || !c) return out;
  const ColorClass kind = classify_color_space(ctx, cs);
  if (kind == ColorClass::Inks) ink_alternates(ctx, cs, c, cp, &out);
  switch (kind) {
    case ColorClass::Gray: out.model = 2, out.v[0] = c[0]; break;
    case ColorClass::Rgb: out.model = 0, out.v[0] = c[0], out.v[1] = c[1], out.v[2] = c[2]; break;
    case ColorClass::Cmyk: out.model = 1, std::memcpy(out.v, c, 4 * sizeof(float)); break;
    case ColorClass::Inks:
    case ColorClass::Other: fz_convert_color(ctx, cs, c, fz_device_rgb(ctx), out.v, nullptr, cp); break;
  }
  return out;
}

// Components are clamped to 0..1 and rounded to thousandths. Grey is inverted and rounded again,
// since the subtraction can bring back float noise: 0.3333 becomes 0.333, then 0.667 of ink.
Color engine_color(const PlainColor& p) noexcept {
  auto q = [](float v) { return std::round(std::clamp(v, 0.0f, 1.0f) * 1000.0f) / 1000.0f; };
  if (p.model == 2) return Color::gray(q(1.0f - q(p.v[0])));  // the engine's grey is ink
  if (p.model == 1) return Color::cmyk(q(p.v[0]), q(p.v[1]), q(p.v[2]), q(p.v[3]));
  return Color::rgb(q(p.v[0]), q(p.v[1]), q(p.v[2]));
}

// Fills the caller's out and returns its address, or null when there are no inks or an allocation
// fails. The emitters pass r->inks, so the result holds until the next call overwrites it. inks
// and tints stay parallel, one entry each per ink.
const InkColor* ink_color(InkColor& out, const PlainColor& p) noexcept {
  if (p.inks == 0) return nullptr;
  try {
    out.inks.clear();
    out.tints.clear();
    auto q = [](float v) { return std::round(v * 1000.0f) / 1000.0f; };
    for (int i = 0; i < p.inks; ++i) {
      Ink ink;
      ink.name = p.name[i] ? p.name[i] : "";
      const float* a = p.alt[i];
      auto c01 = [&](float v) { return q(std::clamp(v, 0.0f, 1.0f)); };
      switch (p.alt_model[i]) {
        case 0: ink.alternate = Color::rgb(c01(a[0]), c01(a[1]), c01(a[2])); break;
        case 1: ink.alternate = Color::cmyk(c01(a[0]), c01(a[1]), c01(a[2]), c01(a[3])); break;
        case 2: ink.alternate = Color::gray(q(1.0f - c01(a[0]))); break;
        case 3:
          ink.alternate = Color::lab(q(std::clamp(a[0], 0.0f, 100.0f)), q(std::clamp(a[1], -128.0f, 127.0f)),
                                     q(std::clamp(a[2], -128.0f, 127.0f)));
          break;
        default: break;
      }
      // Looks at the raw values, because clamping would already have turned an infinity into a
      // plausible bound. The test for an alternate comes first, as with model -1 the alt values
      // were not set.
      if (ink.alternate && !std::all_of(a, a + 4, [](float v) { return std::isfinite(v); })) ink.alternate.reset();
      out.inks.push_back(std::move(ink));
      out.tints.push_back(p.tint[i]);
    }
    return &out;
  } catch (...) {
    return nullptr;
  }
}

Stroke stroke_of(const fz_stroke_state* s, fz_matrix ctm) noexcept {
  Stroke out;
  // The square root of the determinant's size is the matrix's mean scale, which turns widths and
  // dashes into device lengths. With a = 2, d = 8 and no skew, k is 4, so a width of 1 becomes 4.
  // The miter limit is a ratio and stays unscaled.
  const double k = std::sqrt(std::fabs(double(ctm.a) * ctm.d - double(ctm.b) * ctm.c));
  out.width = std::max(double(s->linewidth) * k, 0.0);
  out.cap = std::uint8_t(std::min<int>(s->start_cap, 2));
  out.join = std::uint8_t(s->linejoin == FZ_LINEJOIN_MITER_XPS ? 0 : std::min<int>(s->linejoin, 2));
  out.miter = s->miterlimit;
  try {
    for (int i = 0; i < s->dash_len && i < 32; ++i) out.dash.push_back(double(s->dash_list[i]) * k);
  } catch (...) {
    // A half-copied dash list would draw a different pattern, so a failed allocation falls back to
    // a solid line.
    out.dash.clear();
  }
  out.dash_phase = s->dash_phase * k;
  return out;
}

// An empty path gives an inverted infinite box. Intersected with any scissor in emit_clip, it
// stays inverted, which stands for an empty area.
Rect bbox_of(const CurvePath& p) noexcept {
  Rect r{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (const auto& e : p)
    for (const auto& pt : e.points()) r = Rect{std::min(r.x0, pt.x), std::min(r.y0, pt.y), std::max(r.x1, pt.x), std::max(r.y1, pt.y)};
  return r;
}

namespace {

CurvePath rect_curve(const Rect& r) {
  using E = tindrel_geom::CurveElement;
  return {E::move_to({r.x0, r.y0}), E::line_to({r.x1, r.y0}), E::line_to({r.x1, r.y1}), E::line_to({r.x0, r.y1}),
          E::close_path()};
}

}  // namespace

void add_to_clip_glyphs(Run* r) noexcept {
  guarded(r, [&] { r->clip_glyphs.insert(r->clip_glyphs.end(), r->path.begin(), r->path.end()); });
}

// t3_clip counts nesting, and the outermost hold alone moves the path gathered so far into
// clip_glyphs. While the count is above zero, emit_fill and emit_stroke append their shapes there
// instead of painting. Each hold needs one release_clip_glyphs.
void hold_clip_glyphs(Run* r) noexcept {
  if (r->t3_clip++ == 0) {
    r->clip_glyphs = std::move(r->path);
    r->path.clear();
  }
}

void release_clip_glyphs(Run* r) noexcept {
  if (--r->t3_clip == 0) {
    r->path = std::move(r->clip_glyphs);
    r->clip_glyphs.clear();
  }
  // Drawing a glyph may have called begin_path with its own matrix. Target and matrix are reset so
  // that later points are appended to the restored path without a further transform.
  r->walk_out = &r->path;
  r->walk_ctm = Affine{};
}

// During a held clip the colour, alpha and fill rule are dropped, since just the shape counts. An
// empty path is not sent to the sink.
void emit_fill(Run* r, bool eo, const PlainColor& c, float alpha, bool text) noexcept {
  if (r->t3_clip) return add_to_clip_glyphs(r);
  guarded(r, [&] { if (!r->path.empty()) r->sink->fill_path(r->path, eo, engine_color(c), ink_color(r->inks, c), alpha, text, c.overprint); });
}

void emit_stroke(Run* r, const fz_stroke_state* s, fz_matrix ctm, const PlainColor& c, float alpha, bool text) noexcept {
  if (r->t3_clip) {
    // The path was walked in device space: its stroke is outlined there.
    guarded(r, [&] { r->path = stroke_clip_outline(r->path, stroke_of(s, ctm), Affine{}); });
    return add_to_clip_glyphs(r);
  }
  guarded(r, [&] {
    if (!r->path.empty()) r->sink->stroke_path(r->path, stroke_of(s, ctm), engine_color(c), ink_color(r->inks, c), alpha, text,
                                            c.overprint);
  });
}

void emit_clip(Run* r, bool eo) noexcept {
  guarded(r, [&] {
    const Rect b = bbox_of(r->path);
    Rect top = r->scissors.empty() ? r->page : r->scissors.back();
    r->scissors.push_back(Rect{std::max(top.x0, b.x0), std::max(top.y0, b.y0), std::min(top.x1, b.x1), std::min(top.y1, b.y1)});
    r->sink->clip_path(r->path, eo);
  });
}

void emit_clip_rect(Run* r, const Rect& b) noexcept {
  guarded(r, [&] {
    r->path = rect_curve(b);
    Rect top = r->scissors.empty() ? r->page : r->scissors.back();
    r->scissors.push_back(Rect{std::max(top.x0, b.x0), std::max(top.y0, b.y0), std::min(top.x1, b.x1), std::min(top.y1, b.y1)});
    r->sink->clip_path(r->path, false);
  });
}

// Here the path is still in its own space, so the pen keeps its unscaled width and the matrix is
// handed to stroke_clip_outline. emit_stroke does the reverse, with a device-space path and a
// scaled pen.
void emit_stroke_clip(Run* r, const fz_stroke_state* s, fz_matrix ctm) noexcept {
  guarded(r, [&] { r->path = stroke_clip_outline(r->path, stroke_of(s, fz_identity), affine(ctm)); });
  emit_clip(r, false);
}

void emit_pop(Run* r) noexcept {
  guarded(r, [&] {
    if (!r->scissors.empty()) r->scissors.pop_back();
    r->sink->pop_clip();
  });
}

void note(Run* r, const char* text) noexcept {
  guarded(r, [&] { r->sink->warning(text); });
}

bool spend_draw(Run* r) noexcept {
  // The clock's own note tells of what is left out then.
  if (out_of_time(r)) return false;
  if (r->draws < r->draw_limit) return ++r->draws, true;
  // The increment past the limit makes the warning appear once. With a limit of 3, the fourth call
  // warns and leaves draws at 4, so the fifth no longer matches.
  if (r->draws++ == r->draw_limit)
    guarded(r, [&] {
      r->sink->warning("what a page draws past its first " + tl::num::integer(r->draw_limit) + " objects was left out");
    });
  return false;
}

void d_fill_path(fz_context* ctx, fz_device* dev, const fz_path* path, int eo, fz_matrix ctm, fz_colorspace* cs,
                 const float* color, float alpha, fz_color_params cp) {
  Run* r = run_of(dev);
  if (r->skip) return;
  // A colour set in t3_color replaces the one MuPDF passes, and t3_alpha multiplies the alpha
  // below. The colour is worked out before begin_path touches the shared path.
  const PlainColor c = r->t3_color ? *r->t3_color : plain_color(ctx, cs, color, cp);
  begin_path(r, ctm);
  fz_walk_path(ctx, path, &kWalker, r);
  emit_fill(r, eo != 0, c, alpha * r->t3_alpha, false);
}

void d_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* st, fz_matrix ctm,
                   fz_colorspace* cs, const float* color, float alpha, fz_color_params cp) {
  Run* r = run_of(dev);
  if (r->skip) return;
  const PlainColor c = r->t3_color ? *r->t3_color : plain_color(ctx, cs, color, cp);
  begin_path(r, ctm);
  fz_walk_path(ctx, path, &kWalker, r);
  emit_stroke(r, st, ctm, c, alpha * r->t3_alpha, false);
}

// MuPDF's own scissor argument is ignored; emit_clip derives the box from the walked path.
void d_clip_path(fz_context* ctx, fz_device* dev, const fz_path* path, int eo, fz_matrix ctm, fz_rect) {
  Run* r = run_of(dev);
  if (r->skip) return;
  begin_path(r, ctm);
  fz_walk_path(ctx, path, &kWalker, r);
  emit_clip(r, eo != 0);
}

void d_clip_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* st, fz_matrix ctm,
                        fz_rect) {
  Run* r = run_of(dev);
  if (r->skip) return;
  // Walked with the identity because emit_stroke_clip applies ctm itself; passing ctm here would
  // transform the shape twice.
  begin_path(r, fz_identity);
  fz_walk_path(ctx, path, &kWalker, r);
  emit_stroke_clip(r, st, ctm);
}

}  // namespace tindrel_pdf::pdfi::dev
