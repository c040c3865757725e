// The interpreter side's drawing half: a page's content run through our device into the sink
// (paths, colours, text and Type 3 glyphs, images, shadings, masks and groups, marked content);
// opening files and reading objects is pdfi_objects.cpp, and every MuPDF call lives in these two.
// Functions that call MuPDF are C-style frames (nothing on their stack with a destructor) because
// MuPDF errors unwind with longjmp; the C++ side (the sink, vectors) is reached only through the
// small `noexcept` helpers below, which catch everything, so no C++ exception crosses a MuPDF
// frame either.
#include "engine/pdf/pdfi.hpp"
#include "engine/pdf/pdfi_document.hpp"

#include <algorithm>
#include <array>
#include <tuple>
#include <cctype>
#include <map>
#include <memory>
#include <cmath>
#include <cstring>

#include "common/hash.hpp"
#include "common/image.hpp"
#include "engine/color/gradient.hpp"
#include "engine/color/ops.hpp"
#include "engine/doc/document.hpp"
#include "engine/pdf/clip_outline.hpp"
#include "engine/pdf/security.hpp"
#include "engine/text/layout/utf8.hpp"

namespace tindrel_pdf::pdfi {


namespace {

constexpr std::uint64_t kMaxPixels = 64ull << 20;
constexpr double kMaxShadePixels = 4.0e6;

struct Run {
  Document* d = nullptr;
  Sink* sink = nullptr;
  Rect page;
  int skip = 0;  // depth inside a mask capture the sink already holds
  bool failed = false;
  CurvePath path;
  CurvePath* walk_out = &path;  // where the path walker appends
  CurvePath glyph;              // one glyph's outline in glyph space
  std::vector<float> widths;    // advance widths of a text span's items
  std::vector<struct PlainColor> stop_colors;  // a shading's samples in its own colour space
  std::vector<std::optional<InkColor>> stop_inks;
  std::vector<Sink::MeshVertex> mesh_vertices;
  std::vector<Sink::Patch> patches;
  Affine walk_ctm;
  InkColor inks;
  // The text's colour while an uncoloured Type 3 glyph runs its content.
  const struct PlainColor* t3_color = nullptr;
  // While a Type 3 glyph of a text clip draws, what it paints adds to the clip's outlines.
  int t3_clip = 0;
  CurvePath clip_glyphs;
  std::vector<Rect> scissors;
  std::uint64_t smask_key = 0;
  bool smask_inverted = false;  // the mask's transfer function turns it upside down
  std::vector<std::pair<std::uint64_t, bool>> smask_stack;
  // The soft-mask captures open, innermost last: true for an alpha mask, whose content counts by
  // its coverage alone.
  std::vector<bool> mask_kinds;
  // The image a Do or inline image is showing: the interpreter clips by its soft mask before
  // drawing it, but the picture carries that mask as its own alpha already.
  fz_image* showing = nullptr;
  int swallowed_pops = 0;
  // The fill opacity of the text whose Type 3 glyph is running its content.
  float t3_alpha = 1.0f;
  // How many Type 3 glyphs are running their content, one inside another.
  int t3_depth = 0;
  // The Type 3 text whose characters went to the sink last: text filled and then stroked comes
  // twice, and its characters once.
  struct Offered {
    const fz_text* text = nullptr;
    fz_matrix ctm{};
    float x = 0, y = 0;
    int gid = 0, len = 0;
    bool operator==(const Offered& o) const {
      return text == o.text && std::memcmp(&ctm, &o.ctm, sizeof ctm) == 0 && x == o.x && y == o.y && gid == o.gid &&
             len == o.len;
    }
  } t3_offered;
  LayerSink* layers = nullptr;
  void (*orig_bdc)(fz_context*, pdf_processor*, const char*, pdf_obj*, pdf_obj*) = nullptr;
  void (*orig_bmc)(fz_context*, pdf_processor*, const char*) = nullptr;
  void (*orig_emc)(fz_context*, pdf_processor*) = nullptr;
  // The run processor's own operators that ours wrap.
  void (*orig_q)(fz_context*, pdf_processor*) = nullptr;
  void (*orig_Q)(fz_context*, pdf_processor*) = nullptr;
  void (*orig_smask)(fz_context*, pdf_processor*, pdf_obj*, pdf_obj*, float*, int) = nullptr;
  void (*orig_form)(fz_context*, pdf_processor*, const char*, pdf_obj*, pdf_obj*) = nullptr;
  void (*orig_image)(fz_context*, pdf_processor*, const char*, fz_image*) = nullptr;
  void (*orig_gs_begin)(fz_context*, pdf_processor*, const char*, pdf_obj*) = nullptr;
  pdf_obj* extgstate = nullptr;  // the graphics state dictionary being applied
  void (*orig_BI)(fz_context*, pdf_processor*, fz_image*, const char*) = nullptr;
  void (*orig_Tf)(fz_context*, pdf_processor*, const char*, pdf_font_desc*, float) = nullptr;
  // The page's font dictionaries with their keys, and the key found for each interpreter font
  // (none when it is none of them).
  const std::vector<std::pair<Obj, FontKey>>* font_dicts = nullptr;
  std::map<const fz_font*, FontKey> dict_keys;
  // The Type 3 glyphs being recorded, innermost last.
  std::vector<std::unique_ptr<struct GlyphRecorder>> recorders;
};

struct ImportDev {
  fz_device super;
  Run* run;
};

Run* run_of(fz_device* dev) { return reinterpret_cast<ImportDev*>(dev)->run; }
Affine affine(fz_matrix m) { return {m.a, m.b, m.c, m.d, m.e, m.f}; }

template <class Fn>
void guarded(Run* r, Fn&& fn) noexcept {
  try {
    fn();
  } catch (...) {
    r->failed = true;
  }
}

// ---- path walking (called by MuPDF; each callback only appends) ----
void w_move(fz_context*, void* arg, float x, float y) {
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
const fz_path_walker kWalker = {w_move, w_line, w_curve, w_close, w_quad, nullptr, nullptr, nullptr};

void begin_path(Run* r, fz_matrix ctm) noexcept {
  r->path.clear();
  r->walk_out = &r->path;
  r->walk_ctm = affine(ctm);
}

// ---- colours ----
struct PlainColor {
  int model;  // 0 rgb, 1 cmyk, 2 gray
  float v[4];
  // An ink space's colour: its components, ink names and each ink's alternate colour.
  int inks;  // 0 for other spaces
  float tint[FZ_MAX_COLORS];
  const char* name[FZ_MAX_COLORS];
  int alt_model[FZ_MAX_COLORS];  // 0 rgb, 1 cmyk, 2 gray, 3 lab, -1 none
  float alt[FZ_MAX_COLORS][4];
};

// C-style: the alternate colour of every ink of a Separation or DeviceN space.
void ink_alternates(fz_context* ctx, fz_colorspace* cs, const float* c, fz_color_params cp, PlainColor* out) {
  fz_colorspace* base = cs->u.separation.base;
  const int n = std::min(fz_colorspace_n(ctx, cs), int(FZ_MAX_COLORS));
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
    float v[FZ_MAX_COLORS] = {0};
    fz_convert_color(ctx, cs, one, base, v, nullptr, cp);
    for (int k = 0; k < 4; ++k) out->alt[i][k] = v[k];
  }
}

// C-style: may throw a MuPDF error.
PlainColor plain_color(fz_context* ctx, fz_colorspace* cs, const float* c, fz_color_params cp) {
  PlainColor out;
  out.model = 0;
  out.v[0] = out.v[1] = out.v[2] = out.v[3] = 0;
  out.inks = 0;
  if (!cs || !c) return out;
  if (fz_colorspace_type(ctx, cs) == FZ_COLORSPACE_SEPARATION) ink_alternates(ctx, cs, c, cp, &out);
  switch (fz_colorspace_type(ctx, cs)) {
    case FZ_COLORSPACE_GRAY: out.model = 2, out.v[0] = c[0]; break;
    case FZ_COLORSPACE_RGB: out.model = 0, out.v[0] = c[0], out.v[1] = c[1], out.v[2] = c[2]; break;
    case FZ_COLORSPACE_CMYK: out.model = 1, std::memcpy(out.v, c, 4 * sizeof(float)); break;
    default: fz_convert_color(ctx, cs, c, fz_device_rgb(ctx), out.v, nullptr, cp); break;
  }
  return out;
}

Color engine_color(const PlainColor& p) noexcept {
  auto q = [](float v) { return std::round(std::clamp(v, 0.0f, 1.0f) * 1000.0f) / 1000.0f; };
  if (p.model == 2) return Color::gray(q(1.0f - q(p.v[0])));  // the engine's grey is ink
  if (p.model == 1) return Color::cmyk(q(p.v[0]), q(p.v[1]), q(p.v[2]), q(p.v[3]));
  return Color::rgb(q(p.v[0]), q(p.v[1]), q(p.v[2]));
}

// The ink description of a colour of an ink space (the run keeps the one buffer).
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
  const double k = std::sqrt(std::fabs(double(ctm.a) * ctm.d - double(ctm.b) * ctm.c));
  out.width = std::max(double(s->linewidth) * k, 0.0);
  out.cap = std::uint8_t(std::min<int>(s->start_cap, 2));
  out.join = std::uint8_t(s->linejoin == FZ_LINEJOIN_MITER_XPS ? 0 : std::min<int>(s->linejoin, 2));
  out.miter = s->miterlimit;
  try {
    for (int i = 0; i < s->dash_len && i < 32; ++i) out.dash.push_back(double(s->dash_list[i]) * k);
  } catch (...) {
    out.dash.clear();
  }
  out.dash_phase = s->dash_phase * k;
  return out;
}

Rect bbox_of(const CurvePath& p) noexcept {
  Rect r{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (const auto& e : p)
    for (const auto& pt : e.points()) r = Rect{std::min(r.x0, pt.x), std::min(r.y0, pt.y), std::max(r.x1, pt.x), std::max(r.y1, pt.y)};
  return r;
}

CurvePath rect_curve(const Rect& r) {
  using E = tindrel_geom::CurveElement;
  return {E::move_to({r.x0, r.y0}), E::line_to({r.x1, r.y0}), E::line_to({r.x1, r.y1}), E::line_to({r.x0, r.y1}),
          E::close_path()};
}

// ---- sink calls (each noexcept) ----
// The run's path joins the outlines of the text clip whose Type 3 glyph is drawing.
void add_to_clip_glyphs(Run* r) noexcept {
  guarded(r, [&] { r->clip_glyphs.insert(r->clip_glyphs.end(), r->path.begin(), r->path.end()); });
}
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
  r->walk_out = &r->path;
  r->walk_ctm = Affine{};
}
void emit_fill(Run* r, bool eo, const PlainColor& c, float alpha, bool text) noexcept {
  if (r->t3_clip) return add_to_clip_glyphs(r);
  guarded(r, [&] { if (!r->path.empty()) r->sink->fill_path(r->path, eo, engine_color(c), ink_color(r->inks, c), alpha, text); });
}
void emit_stroke(Run* r, const fz_stroke_state* s, fz_matrix ctm, const PlainColor& c, float alpha, bool text) noexcept {
  if (r->t3_clip) {
    // The path was walked in device space: its stroke is outlined there.
    guarded(r, [&] { r->path = stroke_clip_outline(r->path, stroke_of(s, ctm), Affine{}); });
    return add_to_clip_glyphs(r);
  }
  guarded(r, [&] {
    if (!r->path.empty()) r->sink->stroke_path(r->path, stroke_of(s, ctm), engine_color(c), ink_color(r->inks, c), alpha, text);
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
// The run's path (in the stroke's own space) clips by the area its stroke covers.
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

// ---- device callbacks (C-style frames) ----
void d_fill_path(fz_context* ctx, fz_device* dev, const fz_path* path, int eo, fz_matrix ctm, fz_colorspace* cs,
                 const float* color, float alpha, fz_color_params cp) {
  Run* r = run_of(dev);
  if (r->skip) return;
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
  begin_path(r, fz_identity);
  fz_walk_path(ctx, path, &kWalker, r);
  emit_stroke_clip(r, st, ctm);
}

// The glyph's cached outline, moved by `trm`, appended to the run's path; false when not cached.
bool append_cached_glyph(Run* r, fz_font* font, int gid, fz_matrix trm) noexcept {
  bool found = false;
  guarded(r, [&] {
    const auto it = r->d->glyphs.find({font, gid});
    if (it == r->d->glyphs.end()) return;
    found = true;
    const Affine m = affine(trm);
    for (auto e : it->second.path) {
      for (auto& p : e.p) p = m.apply(p);
      r->path.push_back(e);
    }
  });
  return found;
}
void start_glyph(Run* r) noexcept {
  r->glyph.clear();
  r->walk_out = &r->glyph;
  r->walk_ctm = Affine{};
}
void keep_glyph(fz_context* ctx, Run* r, fz_font* font, int gid) noexcept {
  r->walk_out = &r->path;
  guarded(r, [&] {
    auto& d = *r->d;
    if (std::find(d.held_fonts.begin(), d.held_fonts.end(), font) == d.held_fonts.end()) {
      d.held_fonts.reserve(d.held_fonts.size() + 1);
      d.held_fonts.push_back(fz_keep_font(ctx, font));
    }
    d.glyphs.emplace(std::pair{font, gid}, Document::GlyphOutline{r->glyph, bbox_of(r->glyph)});
  });
}

// The glyph's outline in glyph space (one unit an em), cached; an empty path for a blank glyph.
const CurvePath* cached_glyph(Run* r, fz_font* font, int gid) noexcept {
  const auto it = r->d->glyphs.find({font, gid});
  return it == r->d->glyphs.end() ? nullptr : &it->second.path;
}
// C-style: may throw a MuPDF error.
const CurvePath* glyph_path(fz_context* ctx, Run* r, fz_font* font, int gid) {
  if (const CurvePath* p = cached_glyph(r, font, gid)) return p;
  fz_path* p = fz_outline_glyph(ctx, font, gid, fz_identity);
  start_glyph(r);
  if (p) {
    fz_try(ctx) fz_walk_path(ctx, p, &kWalker, r);
    fz_always(ctx) fz_drop_path(ctx, p);
    fz_catch(ctx) fz_rethrow(ctx);
  }
  keep_glyph(ctx, r, font, gid);
  return cached_glyph(r, font, gid);
}

// How a text object is painted: filled, stroked or clipped.
struct TextPaintOf {
  const PlainColor* color;  // none for a clip
  float alpha;
  const fz_stroke_state* stroke;  // stroked text
  fz_matrix ctm;
};

std::uint64_t font_key(fz_context* ctx, Document* d, fz_font* font) noexcept {
  try {
    for (std::size_t i = 0; i < d->held_fonts.size(); ++i)
      if (d->held_fonts[i] == font) return i + 1;
    d->held_fonts.reserve(d->held_fonts.size() + 1);
    d->held_fonts.push_back(fz_keep_font(ctx, font));
    return d->held_fonts.size();
  } catch (...) {
    return 0;
  }
}

// Offers one span to the sink as text; `widths` holds each item's advance width (em units).
// `invisible`: the characters of a Type 3 span, whose glyphs draw themselves, with no paint.
bool offer_span(fz_context* ctx, Run* r, const fz_text_span* span, const TextPaintOf& paint, const float* widths,
                bool invisible = false) noexcept {
  bool kept = false;
  guarded(r, [&] {
    TextSpan t;
    const char* name = fz_font_name(ctx, span->font);
    const auto dict = r->dict_keys.find(span->font);
    t.font.key = dict != r->dict_keys.end() && dict->second != FontKey{} ? dict->second
                                                                         : FontKey{0, font_key(ctx, r->d, span->font)};
    if (t.font.key.lo == 0) return;
    t.font.name = name ? name : "";
    t.font.bold = fz_font_is_bold(ctx, span->font) != 0;
    t.font.italic = fz_font_is_italic(ctx, span->font) != 0;
    t.font.embedded = !span->font->flags.ft_substitute;
    t.vertical = span->wmode != 0;
    const Affine ctm = affine(paint.ctm);
    // A Type 3 font's matrix may turn its glyphs (dvips' bitmap fonts run y down, and the text
    // matrix turns them back): the characters take its turn, not its scale.
    fz_matrix turn = fz_identity;
    if (invisible) {
      const fz_matrix f = span->font->t3matrix;
      const float scale = std::hypot(f.a, f.b);
      if (scale > 0 && std::isfinite(scale)) turn = fz_make_matrix(f.a / scale, f.b / scale, f.c / scale, f.d / scale, 0, 0);
    }
    for (int i = 0; i < span->len; ++i) {
      const fz_text_item& it = span->items[i];
      if (it.gid < 0) {
        if (t.glyphs.empty()) continue;
        if (it.ucs > 0 && it.ucs != 0xFFFD && it.ucs < 0x110000) tindrel_text::utf8::append(t.glyphs.back().text, it.ucs);
        if (it.ucs == 0xFFFD) t.glyphs.back().replacement = true;
        continue;
      }
      TextGlyph g;
      fz_matrix tm = span->trm;
      tm.e = it.x, tm.f = it.y;
      const Affine em = affine(fz_concat(turn, tm));
      const Affine m{em.a / 1000, em.b / 1000, em.c / 1000, em.d / 1000, em.e, em.f};
      g.trm = Affine{ctm.a * m.a + ctm.c * m.b, ctm.b * m.a + ctm.d * m.b, ctm.a * m.c + ctm.c * m.d,
                     ctm.b * m.c + ctm.d * m.d, ctm.a * m.e + ctm.c * m.f + ctm.e, ctm.b * m.e + ctm.d * m.f + ctm.f};
      if (it.ucs > 0 && it.ucs != 0xFFFD && it.ucs < 0x110000) tindrel_text::utf8::append(g.text, it.ucs);
      g.gid = std::uint32_t(it.gid);
      g.replacement = it.ucs == 0xFFFD;
      g.width = std::isfinite(widths[i]) ? double(widths[i]) * 1000.0 : NAN;
      if (const auto o = r->d->glyphs.find({span->font, it.gid}); o != r->d->glyphs.end() && !o->second.path.empty()) {
        const Rect& b = o->second.box;
        g.ink = Rect{b.x0 * 1000, b.y0 * 1000, b.x1 * 1000, b.y1 * 1000};
      }
      t.glyphs.push_back(std::move(g));
    }
    // Glyphs without a character get what the import needs to find one.
    for (auto& g : t.glyphs) {
      if (!g.text.empty()) continue;
      if (const CurvePath* p = cached_glyph(r, span->font, int(g.gid)); p && !p->empty()) {
        CurvePath scaled = *p;
        for (auto& e : scaled)
          for (auto& q : e.p) q = tindrel_geom::Point{q.x * 1000, q.y * 1000};
        g.outline = std::move(scaled);
      }
      if (span->font->buffer && span->font->buffer->data && t.font.program.empty())
        t.font.program = std::span<const std::uint8_t>(span->font->buffer->data, span->font->buffer->len);
    }
    if (invisible) {
    } else if (paint.stroke) {
      t.stroke = TextPaint{engine_color(*paint.color), ink_color(r->inks, *paint.color), paint.alpha};
      t.stroke_style = stroke_of(paint.stroke, paint.ctm);
    } else {
      t.fill = TextPaint{engine_color(*paint.color), ink_color(r->inks, *paint.color), paint.alpha};
    }
    kept = r->sink->text_span(t);
  });
  return kept;
}

bool size_widths(Run* r, int n) noexcept {
  try {
    r->widths.resize(std::size_t(std::max(n, 0)));
    return true;
  } catch (...) {
    return false;
  }
}

// The glyph outlines gathered so far, filled or stroked as the text is; the path is left empty.
void emit_text_outlines(Run* r, const TextPaintOf& paint) noexcept {
  if (!r->path.empty()) {
    if (paint.stroke) emit_stroke(r, paint.stroke, paint.ctm, *paint.color, paint.alpha, true);
    else emit_fill(r, false, *paint.color, paint.alpha, true);
  }
  begin_path(r, fz_identity);
}

// ---- Type 3 glyphs recorded once and replayed ----
// Passes every call on and keeps it; a call that can't be replayed by moving it (groups, masks,
// shadings, live text, tiles) spoils the recording, and so does a clip left open.
struct GlyphRecorder final : Sink {
  Sink* next = nullptr;
  GlyphKey key{};
  double x = 0, y = 0;  // the glyph's origin
  std::vector<GlyphOp> ops;
  bool ok = true;
  int clips = 0;
  GlyphOp& add(GlyphOp::Kind k) {
    ops.emplace_back();
    ops.back().kind = k;
    return ops.back();
  }
  CurvePath moved(const CurvePath& p) const {
    CurvePath out = p;
    for (auto& e : out)
      for (auto& q : e.p) q = tindrel_geom::Point{q.x - x, q.y - y};
    return out;
  }
  Affine moved(const Affine& m) const { return Affine{m.a, m.b, m.c, m.d, m.e - x, m.f - y}; }
  void fill_path(const CurvePath& path, bool even_odd, const Color& color, const InkColor* inks, float alpha, bool text) override {
    next->fill_path(path, even_odd, color, inks, alpha, text);
    auto& op = add(GlyphOp::Kind::Fill);
    op.path = moved(path), op.even_odd = even_odd, op.color = color, op.alpha = alpha, op.text = text;
    if (inks) op.inks = *inks;
  }
  void stroke_path(const CurvePath& path, const Stroke& stroke, const Color& color, const InkColor* inks, float alpha,
                   bool text) override {
    next->stroke_path(path, stroke, color, inks, alpha, text);
    auto& op = add(GlyphOp::Kind::Stroke);
    op.path = moved(path), op.stroke = stroke, op.color = color, op.alpha = alpha, op.text = text;
    if (inks) op.inks = *inks;
  }
  void clip_path(const CurvePath& path, bool even_odd) override {
    next->clip_path(path, even_odd);
    auto& op = add(GlyphOp::Kind::Clip);
    op.path = moved(path), op.even_odd = even_odd;
    ++clips;
  }
  void clip_mask(const Image& coverage, const Affine& xf) override {
    next->clip_mask(coverage, xf);
    auto& op = add(GlyphOp::Kind::ClipMask);
    op.image = coverage, op.xf = moved(xf);
    ++clips;
  }
  void pop_clip() override {
    next->pop_clip();
    add(GlyphOp::Kind::Pop);
    if (--clips < 0) ok = false;
  }
  void fill_image(const Image& image, const Affine& xf, float alpha) override {
    next->fill_image(image, xf, alpha);
    auto& op = add(GlyphOp::Kind::Image);
    op.image = image, op.xf = moved(xf), op.alpha = alpha;
  }
  void fill_gradient(const tindrel_color::GradientPaint& paint, const Rect& area, float alpha,
                     const std::vector<std::optional<InkColor>>& stop_inks, const CurvePath* outline) override {
    ok = false;
    next->fill_gradient(paint, area, alpha, stop_inks, outline);
  }
  bool fill_function_grid(std::uint32_t rows, std::uint32_t cols, const Affine& grid, const std::vector<Color>& colors,
                          const std::vector<std::optional<InkColor>>& inks, float alpha) override {
    ok = false;
    return next->fill_function_grid(rows, cols, grid, colors, inks, alpha);
  }
  bool fill_triangles(const std::vector<MeshVertex>& vertices, float alpha) override {
    ok = false;
    return next->fill_triangles(vertices, alpha);
  }
  bool fill_patches(const std::vector<Patch>& patches, float alpha) override {
    ok = false;
    return next->fill_patches(patches, alpha);
  }
  bool begin_mask(bool luminosity, const Color& backdrop, std::uint64_t key, bool inverted) override {
    ok = false;
    return next->begin_mask(luminosity, backdrop, key, inverted);
  }
  void end_mask() override {
    ok = false;
    next->end_mask();
  }
  void begin_group(bool isolated, bool knockout, Blend blend, float alpha) override {
    ok = false;
    next->begin_group(isolated, knockout, blend, alpha);
  }
  void end_group() override {
    ok = false;
    next->end_group();
  }
  void begin_tile(const Rect& area, const Rect& cell, double xstep, double ystep, const Affine& xf) override {
    ok = false;
    next->begin_tile(area, cell, xstep, ystep, xf);
  }
  void end_tile() override {
    ok = false;
    next->end_tile();
  }
  void warning(std::string_view text) override {
    next->warning(text);
    add(GlyphOp::Kind::Warning).message = std::string(text);
  }
  bool text_span(const TextSpan& span) override {
    ok = false;
    return next->text_span(span);
  }
};

std::uint64_t bits_pair(float hi, float lo) noexcept {
  std::uint32_t a, b;
  std::memcpy(&a, &hi, 4);
  std::memcpy(&b, &lo, 4);
  return (std::uint64_t(a) << 32) | b;
}

// What a glyph draws depends on the font, the glyph, the size and slant of its placement, the
// colour it takes from the text and the opacity; a colour of ink spaces is never keyed. False when
// the glyph can't be keyed.
bool glyph_key(fz_context* ctx, Run* r, fz_font* font, int gid, fz_matrix trm, const PlainColor* color, float alpha,
               GlyphKey* out) noexcept {
  if (color && color->inks) return false;
  const std::uint64_t f = font_key(ctx, r->d, font);
  if (f == 0) return false;
  const bool alpha_mask = !r->mask_kinds.empty() && r->mask_kinds.back();
  *out = GlyphKey{f,
                  std::uint64_t(std::uint32_t(gid)) | (std::uint64_t(color ? color->model + 1 : 0) << 32) |
                      (std::uint64_t(alpha_mask) << 40),
                  bits_pair(trm.a, trm.b),
                  bits_pair(trm.c, trm.d),
                  color ? bits_pair(color->v[0], color->v[1]) : 0,
                  color ? bits_pair(color->v[2], color->v[3]) : 0,
                  bits_pair(alpha, 0.0f),
                  0};
  return true;
}

// Draws a recorded glyph at its new origin; false when it was never recorded whole.
bool replay_glyph(Run* r, const GlyphKey& key, double x, double y) noexcept {
  const auto it = r->d->type3_glyphs.find(key);
  if (it == r->d->type3_glyphs.end()) return false;
  guarded(r, [&] {
    auto moved = [&](const CurvePath& p) {
      CurvePath out = p;
      for (auto& e : out)
        for (auto& q : e.p) q = tindrel_geom::Point{q.x + x, q.y + y};
      return out;
    };
    auto moved_xf = [&](const Affine& m) { return Affine{m.a, m.b, m.c, m.d, m.e + x, m.f + y}; };
    for (const auto& op : it->second) {
      const InkColor* inks = op.inks ? &*op.inks : nullptr;
      switch (op.kind) {
        case GlyphOp::Kind::Fill: r->sink->fill_path(moved(op.path), op.even_odd, op.color, inks, op.alpha, op.text); break;
        case GlyphOp::Kind::Stroke: r->sink->stroke_path(moved(op.path), op.stroke, op.color, inks, op.alpha, op.text); break;
        case GlyphOp::Kind::Clip: r->sink->clip_path(moved(op.path), op.even_odd); break;
        case GlyphOp::Kind::ClipMask: r->sink->clip_mask(op.image, moved_xf(op.xf)); break;
        case GlyphOp::Kind::Pop: r->sink->pop_clip(); break;
        case GlyphOp::Kind::Image: r->sink->fill_image(op.image, moved_xf(op.xf), op.alpha); break;
        case GlyphOp::Kind::Warning: r->sink->warning(op.message); break;
      }
    }
  });
  return true;
}

// Puts a recorder between the run and its sink; false when none could be made (the glyph then
// just runs).
bool start_recording(Run* r, const GlyphKey& key, double x, double y) noexcept {
  try {
    auto rec = std::make_unique<GlyphRecorder>();
    rec->next = r->sink, rec->key = key, rec->x = x, rec->y = y;
    r->recorders.reserve(r->recorders.size() + 1);
    r->sink = rec.get();
    r->recorders.push_back(std::move(rec));
    return true;
  } catch (...) {
    return false;
  }
}
// Takes the recorder out again; the recording is kept when the glyph ran to its end.
void stop_recording(Run* r, bool completed, bool failed_before) noexcept {
  if (r->recorders.empty()) return;
  std::unique_ptr<GlyphRecorder> rec = std::move(r->recorders.back());
  r->recorders.pop_back();
  r->sink = rec->next;
  if (!completed || !rec->ok || rec->clips != 0 || (r->failed && !failed_before)) return;
  try {
    r->d->type3_glyphs.emplace(rec->key, std::move(rec->ops));
  } catch (...) {
  }
}

// Collects the outlines of a text object's glyphs into the run's path (device space); spans the
// sink keeps as text are left out.
void text_outlines(fz_context* ctx, fz_device* dev, Run* r, const fz_text* text, const TextPaintOf& paint) {
  const fz_matrix ctm = paint.ctm;
  const PlainColor* color = paint.color;
  begin_path(r, fz_identity);
  // The same glyphs in the same place as the text just painted: filled and then stroked.
  Run::Offered offered;
  if (color && text->head && text->head->len > 0)
    offered = {text, ctm, text->head->items[0].x, text->head->items[0].y, text->head->items[0].gid, text->head->len};
  const bool again = offered.text && offered == r->t3_offered;
  for (fz_text_span* span = text->head; span; span = span->next) {
    fz_var(span);
    if (color && !r->t3_clip && !fz_font_t3_procs(ctx, span->font) && size_widths(r, span->len)) {
      for (int i = 0; i < span->len; ++i) {
        const int gid = span->items[i].gid;
        r->widths[std::size_t(i)] = gid >= 0 ? fz_advance_glyph(ctx, span->font, gid, 0) : 0.0f;
        if (gid >= 0) glyph_path(ctx, r, span->font, gid);
      }
      if (offer_span(ctx, r, span, paint, r->widths.data())) continue;
    }
    for (int i = 0; i < span->len; ++i) {
      fz_var(i);
      const fz_text_item* it = &span->items[i];
      if (it->gid < 0) continue;
      fz_matrix tm = span->trm;
      tm.e = it->x;
      tm.f = it->y;
      const fz_matrix trm = fz_concat(tm, ctm);
      if (append_cached_glyph(r, span->font, it->gid, trm)) continue;
      fz_path* p = fz_font_t3_procs(ctx, span->font) ? nullptr : fz_outline_glyph(ctx, span->font, it->gid, fz_identity);
      if (p) {
        start_glyph(r);
        fz_try(ctx) fz_walk_path(ctx, p, &kWalker, r);
        fz_always(ctx) fz_drop_path(ctx, p);
        fz_catch(ctx) fz_rethrow(ctx);
        keep_glyph(ctx, r, span->font, it->gid);
        append_cached_glyph(r, span->font, it->gid, trm);
      } else if (fz_font_t3_procs(ctx, span->font) && !color) {
        // In a clip, what the glyph draws adds to the clip's outlines.
        hold_clip_glyphs(r);
        ++r->t3_depth;
        fz_try(ctx) fz_render_t3_glyph_direct(ctx, dev, span->font, it->gid, trm, nullptr, nullptr);
        fz_always(ctx) release_clip_glyphs(r), --r->t3_depth;
        fz_catch(ctx) fz_rethrow(ctx);
      } else if (fz_font_t3_procs(ctx, span->font)) {
        // A Type 3 glyph runs its own content through this device, which starts paths afresh: the
        // outlines gathered so far are drawn first, in their place below the glyph.
        emit_text_outlines(r, paint);
        const PlainColor* saved = r->t3_color;
        const float saved_alpha = r->t3_alpha;
        const bool coloured = span->font->t3flags && it->gid < 256 && (span->font->t3flags[it->gid] & FZ_DEVFLAG_COLOR);
        if (color && !coloured) r->t3_color = color;
        // The glyph's content paints with its own opacities, under the text's.
        r->t3_alpha *= paint.alpha;
        GlyphKey key;
        const bool keyed = glyph_key(ctx, r, span->font, it->gid, trm, r->t3_color ? r->t3_color : color, r->t3_alpha, &key);
        if (keyed && replay_glyph(r, key, trm.e, trm.f)) {
          r->t3_color = saved, r->t3_alpha = saved_alpha;
          begin_path(r, fz_identity);
          continue;
        }
        const volatile bool recording = keyed && start_recording(r, key, trm.e, trm.f);
        const volatile bool failed_before = r->failed;
        volatile bool completed = false;
        ++r->t3_depth;
        fz_try(ctx) {
          fz_render_t3_glyph_direct(ctx, dev, span->font, it->gid, trm, nullptr, nullptr);
          completed = true;
        }
        fz_always(ctx) {
          if (recording) stop_recording(r, completed, failed_before);
          r->t3_color = saved, r->t3_alpha = saved_alpha;
          --r->t3_depth;
        }
        fz_catch(ctx) fz_rethrow(ctx);
        begin_path(r, fz_identity);
      }
    }
    // The glyphs of a Type 3 font draw themselves; their characters follow as invisible text, so
    // that the page still reads as words (not for text drawn inside another Type 3 glyph).
    if (color && !again && !r->t3_clip && !r->t3_depth && fz_font_t3_procs(ctx, span->font) && span->len > 0 &&
        size_widths(r, span->len)) {
      for (int i = 0; i < span->len; ++i) {
        const int gid = span->items[i].gid;
        r->widths[std::size_t(i)] = gid >= 0 ? fz_advance_glyph(ctx, span->font, gid, 0) : 0.0f;
      }
      offer_span(ctx, r, span, paint, r->widths.data(), true);
    }
  }
  if (offered.text) r->t3_offered = offered;
}
// Text outlines keep the glyphs' positions; the path is built in a scratch buffer so a Type 3
// glyph run in between cannot mix into it.
void d_fill_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* cs,
                 const float* color, float alpha, fz_color_params cp) {
  Run* r = run_of(dev);
  if (r->skip) return;
  const PlainColor c = plain_color(ctx, cs, color, cp);
  text_outlines(ctx, dev, r, text, TextPaintOf{&c, alpha, nullptr, ctm});
  emit_fill(r, false, c, alpha, true);
}
void d_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* st, fz_matrix ctm,
                   fz_colorspace* cs, const float* color, float alpha, fz_color_params cp) {
  Run* r = run_of(dev);
  if (r->skip) return;
  const PlainColor c = plain_color(ctx, cs, color, cp);
  text_outlines(ctx, dev, r, text, TextPaintOf{&c, alpha, st, ctm});
  emit_stroke(r, st, ctm, c, alpha, true);
}
void d_clip_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect) {
  Run* r = run_of(dev);
  if (r->skip) return;
  text_outlines(ctx, dev, r, text, TextPaintOf{nullptr, 1.0f, nullptr, ctm});
  emit_clip(r, false);
}
void d_clip_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* st, fz_matrix ctm,
                        fz_rect) {
  Run* r = run_of(dev);
  if (r->skip) return;
  text_outlines(ctx, dev, r, text, TextPaintOf{nullptr, 1.0f, nullptr, fz_identity});
  emit_stroke_clip(r, st, ctm);
}

// ---- images ----
struct Raster {
  const unsigned char* samples;
  std::ptrdiff_t stride;
  int w, h, n, alpha;
};

const Image* cached_image(Document* d, fz_image* im) noexcept {
  const auto it = d->image_index.find(im);
  return it == d->image_index.end() ? nullptr : &d->images[it->second].second;
}

// A stencil's colour as the picture shows it.
std::uint64_t stencil_key(const PlainColor& c) noexcept {
  const Color e = engine_color(c);
  const auto rgb = tindrel_color::rgb_from_ps_record(e);
  std::uint64_t k = 0;
  for (int i = 0; i < 3; ++i) k = (k << 16) | std::uint64_t(std::lround(std::clamp(rgb[std::size_t(i)], 0.0f, 1.0f) * 65535.0f));
  return k;
}
const Image* cached_stencil(Document* d, fz_image* im, const PlainColor& c) noexcept {
  const auto it = d->stencil_index.find({im, stencil_key(c)});
  return it == d->stencil_index.end() ? nullptr : &d->images[it->second].second;
}
void index_stencil(Document* d, fz_image* im, const PlainColor& c, std::uint64_t content) noexcept {
  try {
    d->stencil_index.emplace(std::pair{im, stencil_key(c)}, d->images.size() - 1);
    if (content) d->stencil_content_index.emplace(std::pair{content, stencil_key(c)}, d->images.size() - 1);
  } catch (...) {
  }
}

// The stencil's encoded bytes and layout hashed; 0 when it has none to hash.
std::uint64_t content_key(fz_context* ctx, fz_image* im) noexcept {
  fz_compressed_buffer* cb = fz_compressed_image_buffer(ctx, im);
  if (!cb || !cb->buffer) return 0;
  unsigned char* data = nullptr;
  const std::size_t len = fz_buffer_storage(ctx, cb->buffer, &data);
  tl::hash::Fnv1a64 f;
  const int layout[] = {im->w, im->h, im->bpc, int(im->imagemask), int(im->use_decode), cb->params.type};
  f.add_value(layout);
  if (im->use_decode) f.add_value(im->decode);
  f.add_bytes(data, len);
  return f.h == 0 ? 1 : f.h;
}

// Keeps the encoded image under a fresh key; the image stays held by the document.
const Image* store_image(fz_context* ctx, Document* d, fz_image* im, Image&& made, bool index = true) noexcept {
  try {
    made.key = d->next_image_key++;
    d->images.emplace_back(fz_keep_image(ctx, im), std::move(made));
    if (index) d->image_index.emplace(im, d->images.size() - 1);
    return &d->images.back().second;
  } catch (...) {
    return nullptr;
  }
}

const Image* store_jpeg(fz_context* ctx, Document* d, fz_image* im, const unsigned char* data, std::size_t len) noexcept {
  try {
    Image made;
    made.media_type = "image/jpeg";
    made.bytes = std::make_shared<const Bytes>(data, data + len);
    made.width = std::uint32_t(im->w), made.height = std::uint32_t(im->h);
    return store_image(ctx, d, im, std::move(made));
  } catch (...) {
    return nullptr;
  }
}

// RGB (or grey) samples, with an optional separate coverage raster, or a stencil in one colour;
// `white`: the picture's coverage alone, white where it paints (not indexed as the picture).
// `palette`: the source picture is indexed, and stays a palette picture when it can.
const Image* store_raster(fz_context* ctx, Document* d, fz_image* im, const Raster& px, const Raster* mask,
                          const PlainColor* stencil, bool white = false, bool palette = false) noexcept {
  try {
    tl::image::Pixels out;
    out.width = std::uint32_t(px.w), out.height = std::uint32_t(px.h);
    out.layout = tl::image::Layout::Rgba8;
    out.data.resize(std::size_t(px.w) * px.h * 4);
    Color sc = stencil ? engine_color(*stencil) : Color{};
    const auto rgb = stencil ? tindrel_color::rgb_from_ps_record(sc) : tindrel_color::Rgb3{};
    for (int y = 0; y < px.h; ++y) {
      const unsigned char* row = px.samples + y * px.stride;
      for (int x = 0; x < px.w; ++x) {
        const unsigned char* s = row + x * px.n;
        std::uint8_t* o = &out.data[(std::size_t(y) * px.w + x) * 4];
        if (stencil) {
          o[0] = std::uint8_t(std::lround(rgb[0] * 255)), o[1] = std::uint8_t(std::lround(rgb[1] * 255));
          o[2] = std::uint8_t(std::lround(rgb[2] * 255)), o[3] = s[px.n - 1];
          continue;
        }
        const int colors = px.n - px.alpha;
        const unsigned a = px.alpha ? s[px.n - 1] : 255;
        for (int k = 0; k < 3 && white; ++k) o[k] = 255;
        for (int k = 0; k < 3 && !white; ++k) {
          unsigned v = colors >= 3 ? s[k] : s[0];
          if (px.alpha && a > 0) v = std::min(255u, (v * 255 + a / 2) / a);  // straight alpha
          o[k] = std::uint8_t(v);
        }
        o[3] = std::uint8_t(a);
        if (mask) {
          const int mx = int(std::int64_t(x) * mask->w / px.w), my = int(std::int64_t(y) * mask->h / px.h);
          const unsigned m = mask->samples[my * mask->stride + mx * mask->n];
          o[3] = std::uint8_t((o[3] * m + 127) / 255);
        }
      }
    }
    std::optional<Bytes> indexed;
    if (palette && !stencil && !white) indexed = tl::image::encode_palette_png(out);
    auto png = indexed ? std::expected<Bytes, tl::image::ImageError>(std::move(*indexed)) : tl::image::encode_png(out);
    if (!png) return nullptr;
    Image made;
    made.media_type = "image/png";
    made.bytes = std::make_shared<const Bytes>(std::move(*png));
    made.width = out.width, made.height = out.height;
    return store_image(ctx, d, im, std::move(made), !white);
  } catch (...) {
    return nullptr;
  }
}

Raster raster_of(fz_pixmap* p) {
  return Raster{p->samples, p->stride, p->w, p->h, p->n, p->alpha};
}

// The number of colour components a JPEG's frame header declares; 0 when none is found.
int jpeg_components(const unsigned char* p, std::size_t n) noexcept {
  if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return 0;
  std::size_t i = 2;
  while (i + 4 <= n) {
    if (p[i] != 0xFF) return 0;
    const unsigned m = p[i + 1];
    if (m == 0xFF) {
      ++i;
      continue;
    }
    if (m == 0xD8 || (m >= 0xD0 && m <= 0xD7) || m == 0x01) {
      i += 2;
      continue;
    }
    const std::size_t len = (std::size_t(p[i + 2]) << 8) | p[i + 3];
    const bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (sof) return i + 9 < n ? p[i + 9] : 0;
    if (m == 0xDA || m == 0xD9 || len < 2) return 0;
    i += 2 + len;
  }
  return 0;
}

// A soft mask that lets something through unevenly as a grey PNG of its own size; none when it is
// opaque throughout.
std::shared_ptr<const Image> grey_mask(Document* d, const Raster& mask) {
  if (mask.w <= 0 || mask.h <= 0) return nullptr;
  tl::image::Pixels m;
  m.width = std::uint32_t(mask.w), m.height = std::uint32_t(mask.h);
  m.layout = tl::image::Layout::Gray8;
  m.data.resize(std::size_t(mask.w) * mask.h);
  bool opaque = true;
  for (int y = 0; y < mask.h; ++y)
    for (int x = 0; x < mask.w; ++x) {
      const unsigned char v = mask.samples[y * mask.stride + x * mask.n];
      m.data[std::size_t(y) * mask.w + x] = v;
      opaque = opaque && v == 255;
    }
  if (opaque) return nullptr;
  auto png = tl::image::encode_png(m);
  if (!png) return nullptr;
  auto mi = std::make_shared<Image>();
  mi->media_type = "image/png";
  mi->bytes = std::make_shared<const Bytes>(std::move(*png));
  mi->width = m.width, mi->height = m.height;
  mi->key = d->next_image_key++;
  return mi;
}

const Image* store_masked_jpeg(fz_context* ctx, Document* d, fz_image* im, const unsigned char* data, std::size_t len,
                               const Raster& mask) noexcept {
  try {
    Image made;
    made.media_type = "image/jpeg";
    made.bytes = std::make_shared<const Bytes>(data, data + len);
    made.width = std::uint32_t(im->w), made.height = std::uint32_t(im->h);
    made.mask = grey_mask(d, mask);
    return store_image(ctx, d, im, std::move(made));
  } catch (...) {
    return nullptr;
  }
}

// The decoder reports damage only on its console: a JPEG whose coded data holds a marker that has no
// place there (a restart marker without a restart interval or out of turn) or that ends without its
// end marker is damaged.
bool jpeg_damaged(const unsigned char* p, std::size_t n) noexcept {
  if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return false;  // not ours to judge
  std::size_t i = 2;
  bool restarts = false;
  while (i + 2 <= n) {
    if (p[i] != 0xFF) return true;
    const unsigned m = p[i + 1];
    if (m == 0xFF) {
      ++i;
      continue;
    }
    if (m == 0xD9) return false;
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7) || i + 4 > n) return true;
    const std::size_t len = (std::size_t(p[i + 2]) << 8) | p[i + 3];
    if (len < 2) return true;
    if (m == 0xDD && i + 6 <= n) restarts = ((std::size_t(p[i + 4]) << 8) | p[i + 5]) != 0;
    i += 2 + len;
    if (m != 0xDA) continue;
    // Coded data up to the next marker that isn't a stuffed byte or a restart.
    unsigned next_rst = 0;
    for (;;) {
      if (i + 1 >= n) return true;  // cut short
      if (p[i] != 0xFF) {
        ++i;
        continue;
      }
      const unsigned c = p[i + 1];
      if (c == 0x00 || c == 0xFF) {
        i += c == 0x00 ? 2 : 1;
        continue;
      }
      if (c >= 0xD0 && c <= 0xD7) {
        if (!restarts || c - 0xD0 != next_rst) return true;
        next_rst = (next_rst + 1) % 8;
        i += 2;
        continue;
      }
      break;
    }
  }
  return true;
}

// CMYK samples (ink amounts) as an 8-bit CMYK TIFF; a soft mask that lets something through
// unevenly as a grey PNG of its own size.
const Image* store_cmyk(fz_context* ctx, Document* d, fz_image* im, const Raster& px, const Raster* mask) noexcept {
  try {
    tl::image::Pixels out;
    out.width = std::uint32_t(px.w), out.height = std::uint32_t(px.h);
    out.layout = tl::image::Layout::Cmyk8;
    out.data.resize(std::size_t(px.w) * px.h * 4);
    for (int y = 0; y < px.h; ++y) {
      const unsigned char* row = px.samples + y * px.stride;
      for (int x = 0; x < px.w; ++x) {
        const unsigned char* s = row + x * px.n;
        std::uint8_t* o = &out.data[(std::size_t(y) * px.w + x) * 4];
        const unsigned a = px.alpha ? s[px.n - 1] : 255;
        for (int k = 0; k < 4; ++k) o[k] = std::uint8_t(px.alpha && a > 0 ? std::min(255u, (s[k] * 255u + a / 2) / a) : s[k]);
      }
    }
    auto tiff = tindrel_doc::image::encode_tiff(out);
    if (!tiff) return nullptr;
    Image made;
    made.media_type = tiff->media_type;
    made.bytes = tiff->data;
    made.width = out.width, made.height = out.height;
    if (mask) made.mask = grey_mask(d, *mask);
    return store_image(ctx, d, im, std::move(made));
  } catch (...) {
    return nullptr;
  }
}

// A CMYK JPEG kept as it is, with its soft mask beside it as a grey picture. May throw a MuPDF error.
const Image* store_cmyk_jpeg(fz_context* ctx, Document* d, fz_image* im, const unsigned char* data, std::size_t len) {
  fz_pixmap* mask = nullptr;
  const Image* out = nullptr;
  fz_var(mask);
  fz_var(out);
  fz_try(ctx) {
    mask = fz_get_pixmap_from_image(ctx, im->mask, nullptr, nullptr, nullptr, nullptr);
    out = store_masked_jpeg(ctx, d, im, data, len, raster_of(mask));
  }
  fz_always(ctx) fz_drop_pixmap(ctx, mask);
  fz_catch(ctx) fz_rethrow(ctx);
  return out;
}

bool inverted_cmyk_decode(const fz_image* im) noexcept {
  if (!im->use_decode) return false;
  for (int i = 0; i < 8; ++i)
    if (im->decode[i] != (i % 2 == 0 ? 1.0f : 0.0f)) return false;
  return true;
}

// C-style: a CMYK picture kept in CMYK, the JPEG unchanged where it can stand alone; null when its
// samples can't be had in CMYK. May throw a MuPDF error.
const Image* cmyk_image_for(fz_context* ctx, Run* r, fz_image* im) {
  Document* d = r->d;
  if (im->use_colorkey) return nullptr;
  fz_compressed_buffer* cb = fz_compressed_image_buffer(ctx, im);
  if (cb && cb->params.type == FZ_IMAGE_JPEG && cb->buffer && inverted_cmyk_decode(im)) {
    unsigned char* data = nullptr;
    const std::size_t len = fz_buffer_storage(ctx, cb->buffer, &data);
    if (jpeg_components(data, len) == 4) {
      if (!im->mask) return store_jpeg(ctx, d, im, data, len);
      if (const Image* kept = store_cmyk_jpeg(ctx, d, im, data, len)) return kept;
    }
  }
  fz_pixmap* pix = nullptr;
  fz_pixmap* mask = nullptr;
  const Image* out = nullptr;
  fz_var(pix);
  fz_var(mask);
  fz_var(out);
  fz_try(ctx) {
    pix = fz_get_pixmap_from_image(ctx, im, nullptr, nullptr, nullptr, nullptr);
    if (pix->colorspace && fz_colorspace_type(ctx, pix->colorspace) == FZ_COLORSPACE_CMYK && pix->n - pix->alpha == 4) {
      if (im->mask) mask = fz_get_pixmap_from_image(ctx, im->mask, nullptr, nullptr, nullptr, nullptr);
      Raster mr{};
      if (mask) mr = raster_of(mask);
      out = store_cmyk(ctx, d, im, raster_of(pix), mask && mask->n >= 1 ? &mr : nullptr);
    }
  }
  fz_always(ctx) {
    fz_drop_pixmap(ctx, mask);
    fz_drop_pixmap(ctx, pix);
  }
  fz_catch(ctx) out = nullptr;
  return out;
}

void emit_image(Run* r, const Image* im, fz_matrix ctm, float alpha) noexcept {
  guarded(r, [&] {
    const Affine xf = affine(ctm).after(Affine::scale(1.0 / im->width, 1.0 / im->height));
    r->sink->fill_image(*im, xf, alpha);
  });
}

// Decodes (or passes through) an image; null when it can't be had. May throw a MuPDF error.
const Image* image_for(fz_context* ctx, Run* r, fz_image* im, const PlainColor* stencil, fz_color_params cp) {
  Document* d = r->d;
  if (!stencil)
    if (const Image* c = cached_image(d, im)) return c;
  std::uint64_t content = 0;
  fz_var(content);
  if (stencil) {
    if (const Image* c = cached_stencil(d, im, *stencil)) return c;
    content = im->imagemask ? content_key(ctx, im) : 0;
    if (content)
      if (const auto it = d->stencil_content_index.find({content, stencil_key(*stencil)}); it != d->stencil_content_index.end())
        return &d->images[it->second].second;
  }
  if (im->w <= 0 || im->h <= 0 || std::uint64_t(im->w) * std::uint64_t(im->h) > kMaxPixels) {
    note(r, "an image too large to import was left out");
    return nullptr;
  }
  if (!stencil && im->colorspace && fz_colorspace_type(ctx, im->colorspace) == FZ_COLORSPACE_CMYK) {
    if (const Image* c = cmyk_image_for(ctx, r, im)) return c;
    note(r, "CMYK images whose samples couldn't be read in CMYK were imported in RGB");
  }
  fz_compressed_buffer* cb = fz_compressed_image_buffer(ctx, im);
  if (cb && cb->params.type == FZ_IMAGE_JPEG && cb->buffer) {
    unsigned char* data = nullptr;
    const std::size_t len = fz_buffer_storage(ctx, cb->buffer, &data);
    if (jpeg_damaged(data, len))
      note(r, "an image's data was damaged (imported as far as it could be decoded: it may show garbled or cut short)");
  }
  if (!stencil && cb && cb->params.type == FZ_IMAGE_JPEG && !im->mask && !im->use_decode && !im->use_colorkey &&
      !im->invert_cmyk_jpeg && im->colorspace &&
      (fz_colorspace_type(ctx, im->colorspace) == FZ_COLORSPACE_GRAY ||
       fz_colorspace_type(ctx, im->colorspace) == FZ_COLORSPACE_RGB) && cb->buffer) {
    unsigned char* data = nullptr;
    const std::size_t len = fz_buffer_storage(ctx, cb->buffer, &data);
    return store_jpeg(ctx, d, im, data, len);
  }
  fz_pixmap* pix = nullptr;
  fz_pixmap* rgb = nullptr;
  fz_pixmap* mask = nullptr;
  const Image* out = nullptr;
  fz_var(pix);
  fz_var(rgb);
  fz_var(mask);
  fz_var(out);
  fz_try(ctx) {
    pix = fz_get_pixmap_from_image(ctx, im, nullptr, nullptr, nullptr, nullptr);
    if (!stencil && pix->colorspace && fz_colorspace_type(ctx, pix->colorspace) != FZ_COLORSPACE_RGB &&
        fz_colorspace_type(ctx, pix->colorspace) != FZ_COLORSPACE_GRAY)
      rgb = fz_convert_pixmap(ctx, pix, fz_device_rgb(ctx), nullptr, nullptr, cp, 1);
    if (!stencil && im->mask) mask = fz_get_pixmap_from_image(ctx, im->mask, nullptr, nullptr, nullptr, nullptr);
    const Raster px = raster_of(rgb ? rgb : pix);
    Raster mr{};
    if (mask) mr = raster_of(mask);
    const bool palette = im->colorspace && fz_colorspace_type(ctx, im->colorspace) == FZ_COLORSPACE_INDEXED;
    out = store_raster(ctx, d, im, px, mask ? &mr : nullptr, stencil, false, palette);
    if (out && stencil) index_stencil(d, im, *stencil, content);
  }
  fz_always(ctx) {
    fz_drop_pixmap(ctx, mask);
    fz_drop_pixmap(ctx, rgb);
    fz_drop_pixmap(ctx, pix);
  }
  fz_catch(ctx) fz_rethrow(ctx);
  return out;
}

constexpr std::uint64_t kWhiteKey = ~0ull;  // no stencil colour has it

bool in_alpha_mask(const Run* r) noexcept { return !r->mask_kinds.empty() && r->mask_kinds.back(); }

// An alpha mask counts only where a picture paints and how opaquely: the picture as white with its
// own (and its soft mask's) alpha. Null when it can't be had. May throw a MuPDF error.
const Image* white_image_for(fz_context* ctx, Run* r, fz_image* im) {
  Document* d = r->d;
  if (const auto it = d->stencil_index.find({im, kWhiteKey}); it != d->stencil_index.end()) return &d->images[it->second].second;
  if (im->w <= 0 || im->h <= 0 || std::uint64_t(im->w) * std::uint64_t(im->h) > kMaxPixels) {
    note(r, "an image too large to import was left out");
    return nullptr;
  }
  fz_pixmap* pix = nullptr;
  fz_pixmap* mask = nullptr;
  const Image* out = nullptr;
  fz_var(pix);
  fz_var(mask);
  fz_var(out);
  fz_try(ctx) {
    pix = fz_get_pixmap_from_image(ctx, im, nullptr, nullptr, nullptr, nullptr);
    if (im->mask) mask = fz_get_pixmap_from_image(ctx, im->mask, nullptr, nullptr, nullptr, nullptr);
    Raster mr{};
    if (mask) mr = raster_of(mask);
    out = store_raster(ctx, d, im, raster_of(pix), mask ? &mr : nullptr, nullptr, true);
    if (out) {
      try {
        d->stencil_index.emplace(std::pair{im, kWhiteKey}, d->images.size() - 1);
      } catch (...) {
      }
    }
  }
  fz_always(ctx) {
    fz_drop_pixmap(ctx, mask);
    fz_drop_pixmap(ctx, pix);
  }
  fz_catch(ctx) fz_rethrow(ctx);
  return out;
}

// A picture drawn by a Type 3 glyph of a text clip clips by its box.
void add_image_box_to_clip(Run* r, fz_matrix ctm) noexcept {
  guarded(r, [&] {
    using E = tindrel_geom::CurveElement;
    const Affine m = affine(ctm);
    r->path = {E::move_to(m.apply({0, 0})), E::line_to(m.apply({1, 0})), E::line_to(m.apply({1, 1})),
               E::line_to(m.apply({0, 1})), E::close_path()};
  });
  add_to_clip_glyphs(r);
}

void d_fill_image(fz_context* ctx, fz_device* dev, fz_image* im, fz_matrix ctm, float alpha, fz_color_params cp) {
  Run* r = run_of(dev);
  if (r->skip) return;
  if (r->t3_clip) return add_image_box_to_clip(r, ctm);
  const Image* made = in_alpha_mask(r) ? white_image_for(ctx, r, im) : image_for(ctx, r, im, nullptr, cp);
  if (made) emit_image(r, made, ctm, alpha * r->t3_alpha);
}
void d_fill_image_mask(fz_context* ctx, fz_device* dev, fz_image* im, fz_matrix ctm, fz_colorspace* cs,
                       const float* color, float alpha, fz_color_params cp) {
  Run* r = run_of(dev);
  if (r->skip) return;
  if (r->t3_clip) return add_image_box_to_clip(r, ctm);
  PlainColor c = r->t3_color ? *r->t3_color : plain_color(ctx, cs, color, cp);
  if (in_alpha_mask(r)) c = plain_color(ctx, fz_device_gray(ctx), std::array<float, 1>{1.0f}.data(), cp);
  const Image* made = image_for(ctx, r, im, &c, cp);
  if (made) emit_image(r, made, ctm, alpha * r->t3_alpha);
}
const Image* cached_coverage(Document* d, fz_image* im) noexcept {
  for (const auto& [image, index] : d->coverages)
    if (image == im) return &d->images[index].second;
  return nullptr;
}

// A stencil's coverage as an opaque grey picture (white where it paints), kept per image.
const Image* store_coverage(fz_context* ctx, Document* d, fz_image* im, const Raster& px) noexcept {
  try {
    tl::image::Pixels out;
    out.width = std::uint32_t(px.w), out.height = std::uint32_t(px.h);
    out.layout = tl::image::Layout::Gray8;
    out.data.resize(std::size_t(px.w) * px.h);
    for (int y = 0; y < px.h; ++y)
      for (int x = 0; x < px.w; ++x) out.data[std::size_t(y) * px.w + x] = px.samples[y * px.stride + x * px.n + px.n - 1];
    auto png = tl::image::encode_png(out);
    if (!png) return nullptr;
    Image made;
    made.media_type = "image/png";
    made.bytes = std::make_shared<const Bytes>(std::move(*png));
    made.width = out.width, made.height = out.height;
    d->coverages.reserve(d->coverages.size() + 1);
    const Image* kept = store_image(ctx, d, im, std::move(made));
    if (kept) d->coverages.emplace_back(im, d->images.size() - 1);
    return kept;
  } catch (...) {
    return nullptr;
  }
}

// C-style: may throw a MuPDF error. Null when the mask can't be had.
const Image* coverage_for(fz_context* ctx, Run* r, fz_image* im) {
  if (const Image* c = cached_coverage(r->d, im)) return c;
  if (im->w <= 0 || im->h <= 0 || std::uint64_t(im->w) * std::uint64_t(im->h) > kMaxPixels) return nullptr;
  fz_pixmap* pix = nullptr;
  const Image* out = nullptr;
  fz_var(pix);
  fz_var(out);
  fz_try(ctx) {
    pix = fz_get_pixmap_from_image(ctx, im, nullptr, nullptr, nullptr, nullptr);
    if (pix->n >= 1) out = store_coverage(ctx, r->d, im, raster_of(pix));
  }
  fz_always(ctx) fz_drop_pixmap(ctx, pix);
  fz_catch(ctx) fz_rethrow(ctx);
  return out;
}

void emit_mask_clip(Run* r, const Image* im, fz_matrix ctm) noexcept {
  guarded(r, [&] {
    const fz_rect b = fz_transform_rect(fz_unit_rect, ctm);
    const Rect top = r->scissors.empty() ? r->page : r->scissors.back();
    r->scissors.push_back(Rect{std::max(top.x0, double(b.x0)), std::max(top.y0, double(b.y0)),
                               std::min(top.x1, double(b.x1)), std::min(top.y1, double(b.y1))});
    r->sink->clip_mask(*im, affine(ctm).after(Affine::scale(1.0 / im->width, 1.0 / im->height)));
  });
}

// An image mask used as a clip: what is drawn inside shows through the mask's coverage. A mask
// that can't be decoded clips to the image's box.
void d_clip_image_mask(fz_context* ctx, fz_device* dev, fz_image* im, fz_matrix ctm, fz_rect) {
  Run* r = run_of(dev);
  if (r->skip) return;
  // The soft mask of the picture about to be drawn: the picture carries it as its alpha.
  if (r->showing && !r->showing->imagemask && r->showing->mask == im && !r->t3_clip) {
    ++r->swallowed_pops;
    return;
  }
  const Image* made = nullptr;
  fz_var(made);
  fz_try(ctx) made = coverage_for(ctx, r, im);
  fz_catch(ctx) made = nullptr;
  if (made) {
    emit_mask_clip(r, made, ctm);
    return;
  }
  const fz_rect b = fz_transform_rect(fz_unit_rect, ctm);
  emit_clip_rect(r, Rect{b.x0, b.y0, b.x1, b.y1});
}

// ---- shadings ----
struct GradientSamples {
  bool radial;
  bool extend[2];
  float coords[2][3];
  fz_matrix m;         // shading space to the sink's
  float rgb[65][3];
  PlainColor* native;  // 65 samples in the shading's own colour space (the run's buffer)
};

// A circle of four cubic arcs, mapped by `m`.
void add_circle(CurvePath& out, const Affine& m, double cx, double cy, double r) {
  using E = tindrel_geom::CurveElement;
  const double k = 0.5522847498307936 * r;
  auto p = [&](double x, double y) { return m.apply({cx + x, cy + y}); };
  out.push_back(E::move_to(p(r, 0)));
  out.push_back(E::cubic_to(p(r, k), p(k, r), p(0, r)));
  out.push_back(E::cubic_to(p(-k, r), p(-r, k), p(-r, 0)));
  out.push_back(E::cubic_to(p(-r, -k), p(-k, -r), p(0, -r)));
  out.push_back(E::cubic_to(p(k, -r), p(r, -k), p(r, 0)));
  out.push_back(E::close_path());
}

// The part of `area` (the sink's space) that a shading not extended at both ends paints: for an
// axial one the band across the axis, for a radial one its end circle less its start circle. None
// when it paints all of the area or its geometry is degenerate.
std::optional<CurvePath> shading_outline(const GradientSamples& g, const Rect& area) {
  using E = tindrel_geom::CurveElement;
  if (g.extend[0] && g.extend[1]) return std::nullopt;
  const Affine m = affine(g.m);
  const double det = m.a * m.d - m.b * m.c;
  if (!(std::fabs(det) >= 1e-12)) return std::nullopt;
  const Affine inv{m.d / det, -m.b / det, -m.c / det, m.a / det, (m.c * m.f - m.d * m.e) / det, (m.b * m.e - m.a * m.f) / det};
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const auto c : {tindrel_geom::Point{area.x0, area.y0}, {area.x1, area.y0}, {area.x1, area.y1}, {area.x0, area.y1}}) {
    const auto q = inv.apply(c);
    x0 = std::min(x0, q.x), y0 = std::min(y0, q.y), x1 = std::max(x1, q.x), y1 = std::max(y1, q.y);
  }
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return std::nullopt;
  CurvePath out;
  if (!g.radial) {
    const tindrel_geom::Point p0{g.coords[0][0], g.coords[0][1]}, p1{g.coords[1][0], g.coords[1][1]};
    const double ax = p1.x - p0.x, ay = p1.y - p0.y, len = std::hypot(ax, ay);
    if (!(len >= 1e-9)) return std::nullopt;
    const double ux = ax / len, uy = ay / len, nx = -uy, ny = ux;
    double s_lo = INFINITY, s_hi = -INFINITY, t_lo = INFINITY, t_hi = -INFINITY;
    for (const auto c : {tindrel_geom::Point{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}) {
      const double s = (c.x - p0.x) * ux + (c.y - p0.y) * uy, t = (c.x - p0.x) * nx + (c.y - p0.y) * ny;
      s_lo = std::min(s_lo, s), s_hi = std::max(s_hi, s), t_lo = std::min(t_lo, t), t_hi = std::max(t_hi, t);
    }
    if (!g.extend[0]) s_lo = std::max(s_lo, 0.0);
    if (!g.extend[1]) s_hi = std::min(s_hi, len);
    if (!(s_lo < s_hi)) return out;
    auto at = [&](double s, double t) { return m.apply({p0.x + s * ux + t * nx, p0.y + s * uy + t * ny}); };
    out = {E::move_to(at(s_lo, t_lo)), E::line_to(at(s_hi, t_lo)), E::line_to(at(s_hi, t_hi)), E::line_to(at(s_lo, t_hi)),
           E::close_path()};
    return out;
  }
  const double r0 = std::max(double(g.coords[0][2]), 0.0), r1 = std::max(double(g.coords[1][2]), 0.0);
  if (g.extend[1]) {
    out = {E::move_to(m.apply({x0 - 1, y0 - 1})), E::line_to(m.apply({x1 + 1, y0 - 1})), E::line_to(m.apply({x1 + 1, y1 + 1})),
           E::line_to(m.apply({x0 - 1, y1 + 1})), E::close_path()};
  } else {
    add_circle(out, m, g.coords[1][0], g.coords[1][1], r1);
  }
  if (!g.extend[0] && r0 > 1e-9) add_circle(out, m, g.coords[0][0], g.coords[0][1], r0);
  return out;
}

// The ramp of 65 samples thinned to the stops a piecewise-linear ramp needs, and the geometry.
void emit_gradient(Run* r, const GradientSamples& g, const Rect& area, float alpha) noexcept {
  guarded(r, [&] {
    using tindrel_color::Color;
    auto rgb_at = [&](int j) {
      const auto c = tindrel_color::color_to_rgb(Color::rgb(g.rgb[j][0], g.rgb[j][1], g.rgb[j][2]));
      return std::array<float, 3>{c[0], c[1], c[2]};
    };
    std::array<std::array<float, 3>, 65> c{};
    for (int j = 0; j <= 64; ++j) c[j] = rgb_at(j);
    std::vector<int> kept{0};
    for (int b = 1; b <= 63; ++b) {
      const int h = kept.back();
      const double th = h / 64.0, tb = b / 64.0, tn = (b + 1) / 64.0;
      const double f = (tb - th) / std::max(tn - th, 0.000001);
      double err = 0;
      for (int k = 0; k < 3; ++k) err = std::max(err, std::fabs(c[h][k] + f * (c[b + 1][k] - c[h][k]) - c[b][k]));
      if (err > 0.005882353) kept.push_back(b);
    }
    kept.push_back(64);
    tindrel_color::GradientPaint paint;
    r->stop_inks.clear();
    paint.gradient.kind = g.radial ? tindrel_color::GradientKind::Radial : tindrel_color::GradientKind::Linear;
    const Affine m = affine(g.m);
    const float r0 = std::max(g.coords[0][2], 0.0f), r1 = std::max(g.coords[1][2], 0.000001f);
    for (int j : kept) {
      tindrel_color::GradientStop st;
      const float t = float(j) / 64.0f;
      st.offset = g.radial ? (r0 + t * (r1 - r0)) / r1 : t;
      st.color = engine_color(g.native[j]);
      paint.gradient.stops.push_back(st);
      InkColor inks;
      const InkColor* ic = ink_color(inks, g.native[j]);
      r->stop_inks.push_back(ic ? std::optional<InkColor>(std::move(inks)) : std::nullopt);
    }
    tindrel_color::GradientGeom geom;
    if (g.radial) {
      geom.start = {g.coords[1][0], g.coords[1][1]};
      geom.end = {g.coords[1][0] + r1, g.coords[1][1]};
      tindrel_color::gradient_set_focal(geom, tindrel_geom::Point{g.coords[0][0], g.coords[0][1]});
      tindrel_color::gradient_apply_affine(geom, m, true);
    } else {
      geom.start = m.apply({g.coords[0][0], g.coords[0][1]});
      geom.end = m.apply({g.coords[1][0], g.coords[1][1]});
    }
    paint.geom = geom;
    const auto outline = shading_outline(g, area);
    r->sink->fill_gradient(paint, area, alpha, r->stop_inks, outline ? &*outline : nullptr);
  });
}

PlainColor* stop_buffer(Run* r) noexcept {
  try {
    r->stop_colors.resize(65);
    return r->stop_colors.data();
  } catch (...) {
    return nullptr;
  }
}

// C-style: samples an axial or radial shading; 0 for every other shading.
int gradient_samples(fz_context* ctx, fz_shade* shade, fz_matrix ctm, fz_color_params cp, GradientSamples* out) {
  if ((shade->type != FZ_LINEAR && shade->type != FZ_RADIAL) || !shade->use_function || !shade->colorspace) return 0;
  out->radial = shade->type == FZ_RADIAL;
  out->extend[0] = shade->u.l_or_r.extend[0] != 0, out->extend[1] = shade->u.l_or_r.extend[1] != 0;
  std::memcpy(out->coords, shade->u.l_or_r.coords, sizeof out->coords);
  out->m = fz_concat(shade->matrix, ctm);
  for (int j = 0; j <= 64; ++j) {
    const int i = int(std::lround(j / 64.0 * 255.0));
    float rgb[3] = {0, 0, 0};
    fz_convert_color(ctx, shade->colorspace, shade->function[i], fz_device_rgb(ctx), rgb, nullptr, cp);
    for (int k = 0; k < 3; ++k) out->rgb[j][k] = std::round(std::clamp(rgb[k], 0.0f, 1.0f) * 1000.0f) / 1000.0f;
    out->native[j] = plain_color(ctx, shade->colorspace, shade->function[i], cp);
  }
  return 1;
}

// ---- function-based shadings: their sampled grid as a gradient mesh ----
constexpr int kMaxFunctionGrid = 200;

bool size_grid(Run* r, std::size_t n) noexcept {
  try {
    r->stop_colors.resize(n);
    return true;
  } catch (...) {
    return false;
  }
}

bool emit_function_grid(Run* r, int xdivs, int ydivs, fz_matrix m, float alpha) noexcept {
  bool kept = false;
  guarded(r, [&] {
    std::vector<Color> colors;
    std::vector<std::optional<InkColor>> inks;
    colors.reserve(r->stop_colors.size());
    for (const auto& p : r->stop_colors) {
      colors.push_back(engine_color(p));
      InkColor ic;
      inks.push_back(ink_color(ic, p) ? std::optional<InkColor>(std::move(ic)) : std::nullopt);
    }
    kept = r->sink->fill_function_grid(std::uint32_t(ydivs), std::uint32_t(xdivs), affine(m), colors, inks, alpha);
  });
  return kept;
}

// C-style: 1 when the sink took the shading's grid.
int function_grid(fz_context* ctx, Run* r, fz_shade* shade, fz_matrix ctm, float alpha, fz_color_params cp) {
  if (shade->type != FZ_FUNCTION_BASED || !shade->u.f.fn_vals || !shade->colorspace) return 0;
  const int xd = shade->u.f.xdivs, yd = shade->u.f.ydivs;
  if (xd < 1 || yd < 1 || xd > kMaxFunctionGrid || yd > kMaxFunctionGrid) return 0;
  const int n = fz_colorspace_n(ctx, shade->colorspace);
  if (!size_grid(r, std::size_t(xd + 1) * std::size_t(yd + 1))) return 0;
  for (int y = 0; y <= yd; ++y)
    for (int x = 0; x <= xd; ++x) {
      const std::size_t i = std::size_t(y) * std::size_t(xd + 1) + std::size_t(x);
      r->stop_colors[i] = plain_color(ctx, shade->colorspace, shade->u.f.fn_vals + i * std::size_t(n), cp);
    }
  // The unit square onto the domain, then the shading's matrices.
  const float x0 = shade->u.f.domain[0][0], y0 = shade->u.f.domain[0][1];
  const float x1 = shade->u.f.domain[1][0], y1 = shade->u.f.domain[1][1];
  const fz_matrix unit = {x1 - x0, 0, 0, y1 - y0, x0, y0};
  const fz_matrix m = fz_concat(fz_concat(fz_concat(unit, shade->u.f.matrix), shade->matrix), ctm);
  return emit_function_grid(r, xd, yd, m, alpha) ? 1 : 0;
}

// ---- mesh shadings: their triangles as gradient meshes ----
constexpr std::size_t kMaxMeshTriangles = 4096;

struct MeshRun {
  Run* r;
  fz_shade* shade;
  fz_color_params cp;
  int n;
};

void keep_mesh_vertex(Run* r, fz_point p, const PlainColor& c) noexcept {
  guarded(r, [&] {
    Sink::MeshVertex v;
    v.point = {p.x, p.y};
    v.color = engine_color(c);
    InkColor ic;
    if (ink_color(ic, c)) v.inks = std::move(ic);
    r->mesh_vertices.push_back(std::move(v));
  });
}
std::size_t mesh_vertex_count(Run* r) noexcept { return r->mesh_vertices.size(); }
void clear_mesh(Run* r) noexcept { r->mesh_vertices.clear(); }
bool emit_triangles(Run* r, float alpha) noexcept {
  bool kept = false;
  guarded(r, [&] { kept = r->sink->fill_triangles(r->mesh_vertices, alpha); });
  r->mesh_vertices.clear();
  return kept;
}

// C-style: a vertex's colour in the shading's own space (a function's input looked up in its samples).
void mesh_prepare(fz_context*, void* arg, fz_vertex* v, const float* c) {
  auto* m = static_cast<MeshRun*>(arg);
  if (m->shade->use_function) {
    const float t0 = m->shade->u.m.c0[0], t1 = m->shade->u.m.c1[0];
    const float t = t1 != t0 ? (c[0] - t0) / (t1 - t0) : 0.0f;
    const int i = int(std::lround(std::clamp(std::isfinite(t) ? t : 0.0f, 0.0f, 1.0f) * 255.0f));
    for (int k = 0; k < m->n; ++k) v->c[k] = m->shade->function[i][k];
  } else {
    for (int k = 0; k < m->n; ++k) v->c[k] = c[k];
  }
}
void mesh_process(fz_context* ctx, void* arg, fz_vertex* a, fz_vertex* b, fz_vertex* c) {
  auto* m = static_cast<MeshRun*>(arg);
  if (mesh_vertex_count(m->r) >= 3 * kMaxMeshTriangles) fz_throw(ctx, FZ_ERROR_GENERIC, "mesh too large");
  for (fz_vertex* v : {a, b, c}) keep_mesh_vertex(m->r, v->p, plain_color(ctx, m->shade->colorspace, v->c, m->cp));
}

// C-style: 1 when the sink took the mesh's triangles.
int mesh_triangles(fz_context* ctx, Run* r, fz_shade* shade, fz_matrix ctm, float alpha, fz_color_params cp) {
  if (shade->type < FZ_MESH_TYPE4 || shade->type > FZ_MESH_TYPE7 || !shade->colorspace) return 0;
  MeshRun m{r, shade, cp, fz_colorspace_n(ctx, shade->colorspace)};
  int ok = 1;
  clear_mesh(r);
  fz_try(ctx) fz_process_shade(ctx, shade, ctm, fz_infinite_rect, mesh_prepare, mesh_process, &m);
  fz_catch(ctx) ok = 0;
  if (!ok) {
    clear_mesh(r);
    return 0;
  }
  return emit_triangles(r, alpha) ? 1 : 0;
}

// ---- patch meshes: one gradient mesh per patch ----
struct PatchRun {
  Run* r;
  fz_shade* shade;
  fz_color_params cp;
  int n;
  fz_matrix ctm;
  std::vector<Sink::Patch>* out;
};

bool keep_patch(Run* r, std::vector<Sink::Patch>& out, const fz_point* v, const PlainColor* c) noexcept {
  bool ok = true;
  guarded(r, [&] {
    Sink::Patch p;
    for (int i = 0; i < 12; ++i) p.points[std::size_t(i)] = {v[i].x, v[i].y};
    for (int k = 0; k < 4; ++k) {
      auto& m = p.corners[std::size_t(k)];
      m.point = p.points[std::size_t(k) * 3];
      m.color = engine_color(c[k]);
      InkColor ic;
      if (ink_color(ic, c[k])) m.inks = std::move(ic);
    }
    out.push_back(std::move(p));
  });
  return ok && !r->failed;
}

float read_sample(fz_context* ctx, fz_stream* stm, int bits, float lo, float hi) {
  const double scale = bits >= 32 ? 1.0 / 4294967295.0 : 1.0 / double((1ull << bits) - 1);
  return float(lo + double(fz_read_bits(ctx, stm, bits)) * (hi - lo) * scale);
}

// C-style: a component list read from the file as a colour of the shading's space (a function's input
// looked up in its samples).
PlainColor patch_color(fz_context* ctx, const PatchRun& m, const float* c) {
  float v[FZ_MAX_COLORS] = {0};
  if (m.shade->use_function) {
    const float t0 = m.shade->u.m.c0[0], t1 = m.shade->u.m.c1[0];
    const float t = t1 != t0 ? (c[0] - t0) / (t1 - t0) : 0.0f;
    const int i = int(std::lround(std::clamp(std::isfinite(t) ? t : 0.0f, 0.0f, 1.0f) * 255.0f));
    for (int k = 0; k < m.n; ++k) v[k] = m.shade->function[i][k];
  } else {
    for (int k = 0; k < m.n; ++k) v[k] = c[k];
  }
  return plain_color(ctx, m.shade->colorspace, v, m.cp);
}

// C-style: reads the patches of a type 6 or 7 shading as the file gives them, a shared edge taken
// from the patch before; 0 when there are more than 4096 or they can't be read. May throw.
int read_patches(fz_context* ctx, PatchRun* m) {
  fz_shade* shade = m->shade;
  const bool tensor = shade->type == FZ_MESH_TYPE7;
  const int points = tensor ? 16 : 12;
  const int ncomp = shade->use_function ? 1 : m->n;
  const int bpflag = shade->u.m.bpflag, bpcoord = shade->u.m.bpcoord, bpcomp = shade->u.m.bpcomp;
  if (bpflag < 1 || bpflag > 8 || bpcoord < 1 || bpcoord > 32 || bpcomp < 1 || bpcomp > 16 || ncomp > FZ_MAX_COLORS) return 0;
  fz_point v[16], prev[16];
  float c[4][FZ_MAX_COLORS], prevc[4][FZ_MAX_COLORS];
  PlainColor pc[4];
  volatile int have_prev = 0, ok = 1, count = 0;
  fz_stream* stm = fz_open_compressed_buffer(ctx, shade->buffer);
  fz_try(ctx) {
    while (!fz_is_eof_bits(ctx, stm)) {
      const unsigned flag = fz_read_bits(ctx, stm, bpflag);
      const int first_pt = flag == 0 ? 0 : 4, first_c = flag == 0 ? 0 : 2;
      for (int i = first_pt; i < points; ++i) {
        v[i].x = read_sample(ctx, stm, bpcoord, shade->u.m.x0, shade->u.m.x1);
        v[i].y = read_sample(ctx, stm, bpcoord, shade->u.m.y0, shade->u.m.y1);
        v[i] = fz_transform_point(v[i], m->ctm);
      }
      for (int i = first_c; i < 4; ++i)
        for (int k = 0; k < ncomp; ++k) c[i][k] = read_sample(ctx, stm, bpcomp, shade->u.m.c0[k], shade->u.m.c1[k]);
      if (flag != 0) {
        if (!have_prev || flag > 3) continue;
        static const int kEdge[4][4] = {{0, 0, 0, 0}, {3, 4, 5, 6}, {6, 7, 8, 9}, {9, 10, 11, 0}};
        for (int i = 0; i < 4; ++i) v[i] = prev[kEdge[flag][i]];
        std::memcpy(c[0], prevc[flag], sizeof c[0]);
        std::memcpy(c[1], prevc[(flag + 1) % 4], sizeof c[1]);
      }
      count = count + 1;
      if (count > int(kMaxMeshTriangles)) {
        ok = 0;
        break;
      }
      for (int k = 0; k < 4; ++k) pc[k] = patch_color(ctx, *m, c[k]);
      if (!keep_patch(m->r, *m->out, v, pc)) {
        ok = 0;
        break;
      }
      std::memcpy(prev, v, sizeof prev);
      std::memcpy(prevc, c, sizeof prevc);
      have_prev = 1;
    }
  }
  fz_always(ctx) fz_drop_stream(ctx, stm);
  fz_catch(ctx) ok = 0;
  return ok;
}

bool emit_patches(Run* r, const std::vector<Sink::Patch>& patches, float alpha) noexcept {
  bool kept = false;
  guarded(r, [&] { kept = r->sink->fill_patches(patches, alpha); });
  return kept;
}

std::vector<Sink::Patch>* patch_buffer(Run* r) noexcept {
  try {
    r->patches.clear();
    return &r->patches;
  } catch (...) {
    return nullptr;
  }
}

// C-style: 1 when the sink took the mesh's patches.
int mesh_patches(fz_context* ctx, Run* r, fz_shade* shade, fz_matrix ctm, float alpha, fz_color_params cp) {
  if ((shade->type != FZ_MESH_TYPE6 && shade->type != FZ_MESH_TYPE7) || !shade->colorspace || !shade->buffer) return 0;
  std::vector<Sink::Patch>* out = patch_buffer(r);
  if (!out) return 0;
  PatchRun m{r, shade, cp, fz_colorspace_n(ctx, shade->colorspace), fz_concat(shade->matrix, ctm), out};
  if (!read_patches(ctx, &m)) return 0;
  return emit_patches(r, *out, alpha) ? 1 : 0;
}

// ---- other shadings: painted by the interpreter into an image over the area they cover ----
void d_fill_shade(fz_context* ctx, fz_device* dev, fz_shade* shade, fz_matrix ctm, float alpha, fz_color_params cp) {
  Run* r = run_of(dev);
  if (r->skip || r->t3_clip) return;
  const fz_rect sb = fz_bound_shade(ctx, shade, ctm);
  const Rect top = r->scissors.empty() ? r->page : r->scissors.back();
  const double x0 = std::max<double>(sb.x0, top.x0), y0 = std::max<double>(sb.y0, top.y0);
  const double x1 = std::min<double>(sb.x1, top.x1), y1 = std::min<double>(sb.y1, top.y1);
  if (!(x1 > x0 && y1 > y0)) return;
  GradientSamples g;
  g.native = stop_buffer(r);
  if (g.native && gradient_samples(ctx, shade, ctm, cp, &g)) {
    emit_gradient(r, g, Rect{x0, y0, x1, y1}, alpha * r->t3_alpha);
    return;
  }
  // A function-based shading has no gradient of its own: its samples are kept, and the note says so.
  if (function_grid(ctx, r, shade, ctm, alpha, cp)) {
    note(r, "function-based shadings were imported as gradient meshes sampled from their function");
    return;
  }
  if (mesh_patches(ctx, r, shade, ctm, alpha, cp)) return;
  if (mesh_triangles(ctx, r, shade, ctm, alpha, cp)) return;
  if (shade->type >= FZ_MESH_TYPE4 && shade->type <= FZ_MESH_TYPE7)
    note(r, "a mesh shading too large to keep as a gradient mesh was imported as a picture");
  if (shade->type == FZ_FUNCTION_BASED) note(r, "function-based shadings were imported as pictures sampled from their function");
  double s = 2.0;
  if ((x1 - x0) * (y1 - y0) * s * s > kMaxShadePixels) s = std::sqrt(kMaxShadePixels / ((x1 - x0) * (y1 - y0)));
  const fz_irect ib = {int(std::floor(x0 * s)), int(std::floor(y0 * s)), int(std::ceil(x1 * s)), int(std::ceil(y1 * s))};
  if (ib.x1 <= ib.x0 || ib.y1 <= ib.y0) return;
  fz_pixmap* pix = nullptr;
  fz_var(pix);
  fz_try(ctx) {
    pix = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), ib, nullptr, 1);
    fz_clear_pixmap(ctx, pix);
    fz_paint_shade(ctx, shade, nullptr, fz_concat(ctm, fz_scale(float(s), float(s))), pix, cp, ib, nullptr, nullptr);
    const Raster px = raster_of(pix);
    // Each painted shading is its own image: no cache entry by object.
    const Image* made = store_raster(ctx, r->d, reinterpret_cast<fz_image*>(0), px, nullptr, nullptr);
    if (made) {
      const fz_matrix place = {float(1.0 / s), 0, 0, float(1.0 / s), float(ib.x0 / s), float(ib.y0 / s)};
      guarded(r, [&] { r->sink->fill_image(*made, affine(place), alpha); });
    }
  }
  fz_always(ctx) fz_drop_pixmap(ctx, pix);
  fz_catch(ctx) fz_rethrow(ctx);
}

void d_pop_clip(fz_context*, fz_device* dev) {
  Run* r = run_of(dev);
  if (r->skip) return;
  if (r->swallowed_pops > 0) {
    --r->swallowed_pops;
    return;
  }
  emit_pop(r);
}

// The mask's key: its form's object and the area it covers (which follows the transform it was
// set under), so one mask set once and used many times is captured once.
std::uint64_t mask_key(std::uint64_t object, fz_rect area) noexcept {
  if (object == 0) return 0;
  tl::hash::Fnv1a64 f;
  f.add_value(object);
  f.add_value(area);
  return f.h == 0 ? 1 : f.h;
}

void call_begin_mask(Run* r, bool lum, const PlainColor& bc, fz_rect area) noexcept {
  guarded(r, [&] {
    if (r->sink->begin_mask(lum, engine_color(bc), mask_key(r->smask_key, area), r->smask_inverted)) r->skip = 1;
    else r->mask_kinds.push_back(!lum);
  });
}
void d_begin_mask(fz_context* ctx, fz_device* dev, fz_rect area, int luminosity, fz_colorspace* cs, const float* bc,
                  fz_color_params cp) {
  Run* r = run_of(dev);
  if (r->skip) {
    ++r->skip;
    return;
  }
  const PlainColor c = plain_color(ctx, cs, bc, cp);
  call_begin_mask(r, luminosity != 0, c, area);
}
void d_end_mask(fz_context*, fz_device* dev) {
  Run* r = run_of(dev);
  if (r->skip > 1) {
    --r->skip;
    return;
  }
  const bool captured = r->skip == 0;
  r->skip = 0;
  if (captured && !r->mask_kinds.empty()) r->mask_kinds.pop_back();
  guarded(r, [&] { r->sink->end_mask(); });
}
void d_begin_group(fz_context*, fz_device* dev, fz_rect, fz_colorspace*, int isolated, int knockout, int blend,
                   float alpha) {
  Run* r = run_of(dev);
  if (r->skip) return;
  static constexpr Blend kMap[16] = {0, 2, 5, 7, 1, 4, 6, 3, 9, 8, 10, 11, 12, 13, 14, 15};
  const Blend b = kMap[blend & FZ_BLEND_MODEMASK];
  guarded(r, [&] { r->sink->begin_group(isolated != 0, knockout != 0, b, alpha); });
}
void d_end_group(fz_context*, fz_device* dev) {
  Run* r = run_of(dev);
  if (r->skip) return;
  guarded(r, [&] { r->sink->end_group(); });
}
int d_begin_tile(fz_context*, fz_device* dev, fz_rect area, fz_rect view, float xstep, float ystep, fz_matrix ctm, int) {
  Run* r = run_of(dev);
  if (r->skip) return 0;
  guarded(r, [&] {
    r->sink->begin_tile(Rect{area.x0, area.y0, area.x1, area.y1}, Rect{view.x0, view.y0, view.x1, view.y1}, xstep,
                        ystep, affine(ctm));
  });
  return 0;
}
void d_end_tile(fz_context*, fz_device* dev) {
  Run* r = run_of(dev);
  if (r->skip) return;
  guarded(r, [&] { r->sink->end_tile(); });
}

// ---- the run processor's operators that we wrap: the soft mask in force, for the mask cache ----
void push_key(Run* r) noexcept {
  try {
    r->smask_stack.emplace_back(r->smask_key, r->smask_inverted);
  } catch (...) {
    r->failed = true;
  }
}
void pop_key(Run* r) noexcept {
  if (r->smask_stack.empty()) return;
  std::tie(r->smask_key, r->smask_inverted) = r->smask_stack.back();
  r->smask_stack.pop_back();
}

// C-style: whether the mask's transfer function /TR turns it upside down (0 to 1 and 1 to 0, as
// `{1 exch sub}` does). The interpreter leaves it to us.
int inverting_transfer(fz_context* ctx, pdf_obj* smask) {
  pdf_obj* tr = pdf_dict_gets(ctx, smask, "TR");
  if (!tr || pdf_is_name(ctx, tr)) return 0;
  pdf_function* fn = nullptr;
  int out = 0;
  fz_var(fn);
  fz_var(out);
  fz_try(ctx) {
    fn = pdf_load_function(ctx, tr, 1, 1);
    float in = 0.0f, lo = 0.0f, hi = 0.0f;
    pdf_eval_function(ctx, fn, &in, 1, &lo, 1);
    in = 1.0f;
    pdf_eval_function(ctx, fn, &in, 1, &hi, 1);
    out = lo > 0.999f && hi < 0.001f;
  }
  fz_always(ctx) pdf_drop_function(ctx, fn);
  fz_catch(ctx) out = 0;
  return out;
}
void p_q(fz_context* ctx, pdf_processor* proc) {
  Run* r = static_cast<Run*>(fz_user_context(ctx));
  push_key(r);
  r->orig_q(ctx, proc);
}
void p_Q(fz_context* ctx, pdf_processor* proc) {
  Run* r = static_cast<Run*>(fz_user_context(ctx));
  pop_key(r);
  r->orig_Q(ctx, proc);
}
void p_smask(fz_context* ctx, pdf_processor* proc, pdf_obj* smask, pdf_obj* res, float* bc, int lum) {
  Run* r = static_cast<Run*>(fz_user_context(ctx));
  // Each setting of a mask places it by the transform of that moment, which the interpreter keeps
  // to itself (the mask's area comes as the whole plane): the key names the setting, so the
  // drawings under one setting share its capture and another setting of the same mask elsewhere
  // captures its own.
  r->smask_key = smask ? (++r->d->mask_settings << 32) | std::uint32_t(pdf_to_num(ctx, smask)) : 0;
  // The interpreter hands over the mask's group; its transfer function is in the mask dictionary.
  r->smask_inverted = smask && r->extgstate && inverting_transfer(ctx, pdf_dict_gets(ctx, r->extgstate, "SMask"));
  r->orig_smask(ctx, proc, smask, res, bc, lum);
}
void p_gs_begin(fz_context* ctx, pdf_processor* proc, const char* name, pdf_obj* extgstate) {
  Run* r = static_cast<Run*>(fz_user_context(ctx));
  r->extgstate = extgstate;
  if (r->orig_gs_begin) r->orig_gs_begin(ctx, proc, name, extgstate);
}
// An image shown: its own soft mask comes first as a clip, which the picture makes needless.
void showing_image(Run* r, fz_image* im, int* pops) noexcept { r->showing = im, *pops = r->swallowed_pops; }
void shown_image(Run* r, int pops) noexcept { r->showing = nullptr, r->swallowed_pops = pops; }
void p_image(fz_context* ctx, pdf_processor* proc, const char* name, fz_image* image) {
  Run* r = static_cast<Run*>(fz_user_context(ctx));
  int pops = 0;
  showing_image(r, image, &pops);
  fz_try(ctx) r->orig_image(ctx, proc, name, image);
  fz_always(ctx) shown_image(r, pops);
  fz_catch(ctx) fz_rethrow(ctx);
}
void p_BI(fz_context* ctx, pdf_processor* proc, fz_image* image, const char* cs) {
  Run* r = static_cast<Run*>(fz_user_context(ctx));
  int pops = 0;
  showing_image(r, image, &pops);
  fz_try(ctx) r->orig_BI(ctx, proc, image, cs);
  fz_always(ctx) shown_image(r, pops);
  fz_catch(ctx) fz_rethrow(ctx);
}
void p_form(fz_context* ctx, pdf_processor* proc, const char* name, pdf_obj* form, pdf_obj* res) {
  Run* r = static_cast<Run*>(fz_user_context(ctx));
  push_key(r);
  fz_try(ctx) r->orig_form(ctx, proc, name, form, res);
  fz_always(ctx) pop_key(r);
  fz_catch(ctx) fz_rethrow(ctx);
}

// ---- which font dictionary a font set by Tf came from: the one the interpreter's font cache holds it for ----
void note_dict_key(Run* r, const fz_font* font, FontKey key) noexcept {
  try {
    r->dict_keys.emplace(font, key);
  } catch (...) {
  }
}
void p_Tf(fz_context* ctx, pdf_processor* proc, const char* name, pdf_font_desc* font, float size) {
  Run* r = static_cast<Run*>(fz_user_context(ctx));
  if (font && font->font && r->font_dicts && !r->dict_keys.contains(font->font)) {
    FontKey found{};
    for (const auto& [dict, key] : *r->font_dicts) {
      void* volatile cached = nullptr;
      fz_try(ctx) cached = pdf_find_item(ctx, font->storable.drop, static_cast<pdf_obj*>(const_cast<void*>(dict.p)));
      fz_catch(ctx) cached = nullptr;
      if (cached) pdf_drop_font(ctx, static_cast<pdf_font_desc*>(cached));
      if (cached == font) {
        found = key;
        break;
      }
    }
    note_dict_key(r, font->font, found);
  }
  r->orig_Tf(ctx, proc, name, font, size);
}

// ---- marked content ----
void p_bdc(fz_context* ctx, pdf_processor* proc, const char* tag, pdf_obj* raw, pdf_obj* cooked) {
  Run* r = static_cast<Run*>(fz_user_context(ctx));
  if (r->layers) guarded(r, [&] { r->layers->begin_marked(tag ? tag : ""); });
  r->orig_bdc(ctx, proc, tag, raw, cooked);
}
void p_bmc(fz_context* ctx, pdf_processor* proc, const char* tag) {
  Run* r = static_cast<Run*>(fz_user_context(ctx));
  if (r->layers) guarded(r, [&] { r->layers->begin_marked(tag ? tag : ""); });
  r->orig_bmc(ctx, proc, tag);
}
void p_emc(fz_context* ctx, pdf_processor* proc) {
  Run* r = static_cast<Run*>(fz_user_context(ctx));
  if (r->layers) guarded(r, [&] { r->layers->end_marked(); });
  r->orig_emc(ctx, proc);
}

fz_device* new_device(fz_context* ctx, Run* run) {
  ImportDev* dev = fz_new_derived_device(ctx, ImportDev);
  dev->run = run;
  dev->super.fill_path = d_fill_path;
  dev->super.stroke_path = d_stroke_path;
  dev->super.clip_path = d_clip_path;
  dev->super.clip_stroke_path = d_clip_stroke_path;
  dev->super.fill_text = d_fill_text;
  dev->super.stroke_text = d_stroke_text;
  dev->super.clip_text = d_clip_text;
  dev->super.clip_stroke_text = d_clip_stroke_text;
  dev->super.fill_shade = d_fill_shade;
  dev->super.fill_image = d_fill_image;
  dev->super.fill_image_mask = d_fill_image_mask;
  dev->super.clip_image_mask = d_clip_image_mask;
  dev->super.pop_clip = d_pop_clip;
  dev->super.begin_mask = d_begin_mask;
  dev->super.end_mask = d_end_mask;
  dev->super.begin_group = d_begin_group;
  dev->super.end_group = d_end_group;
  dev->super.begin_tile = d_begin_tile;
  dev->super.end_tile = d_end_tile;
  return &dev->super;
}

int run_c(fz_context* ctx, pdf_document* doc, int index, fz_matrix ctm, Run* run, char* err, std::size_t errlen) {
  pdf_page* page = nullptr;
  fz_device* dev = nullptr;
  pdf_processor* proc = nullptr;
  int rc = 0;
  fz_var(page);
  fz_var(dev);
  fz_var(proc);
  fz_try(ctx) {
    page = pdf_load_page(ctx, doc, index);
    dev = new_device(ctx, run);
    proc = pdf_new_run_processor(ctx, dev, ctm, "View", nullptr, nullptr, nullptr);
    run->orig_q = proc->op_q, run->orig_Q = proc->op_Q;
    run->orig_smask = proc->op_gs_SMask, run->orig_form = proc->op_Do_form;
    proc->op_q = p_q, proc->op_Q = p_Q, proc->op_gs_SMask = p_smask, proc->op_Do_form = p_form;
    run->orig_bdc = proc->op_BDC, run->orig_bmc = proc->op_BMC, run->orig_emc = proc->op_EMC;
    proc->op_BDC = p_bdc, proc->op_BMC = p_bmc, proc->op_EMC = p_emc;
    run->orig_Tf = proc->op_Tf, proc->op_Tf = p_Tf;
    run->orig_image = proc->op_Do_image, proc->op_Do_image = p_image;
    run->orig_BI = proc->op_BI, proc->op_BI = p_BI;
    run->orig_gs_begin = proc->op_gs_begin, proc->op_gs_begin = p_gs_begin;
    pdf_process_contents(ctx, proc, doc, pdf_page_resources(ctx, page), pdf_page_contents(ctx, page), nullptr);
    pdf_close_processor(ctx, proc);
    fz_close_device(ctx, dev);
  }
  fz_always(ctx) {
    pdf_drop_processor(ctx, proc);
    fz_drop_device(ctx, dev);
    fz_drop_page(ctx, reinterpret_cast<fz_page*>(page));
  }
  fz_catch(ctx) {
    std::snprintf(err, errlen, "%s", fz_caught_message(ctx));
    rc = 1;
  }
  return rc;
}

}  // namespace

RunResult run_page(Document& d, std::size_t index, const Affine& t, const Rect& area, Sink& sink, LayerSink* layers,
                   const std::vector<std::pair<Obj, FontKey>>* font_dicts) {
  Run run;
  run.font_dicts = font_dicts;
  run.d = &d;
  run.sink = &sink;
  run.layers = layers;
  run.page = area;
  char err[512] = {0};
  fz_set_user_context(d.ctx, &run);
  const fz_matrix ctm = {float(t.a), float(t.b), float(t.c), float(t.d), float(t.e), float(t.f)};
  const int rc = index > std::size_t(INT32_MAX) ? 1 : run_c(d.ctx, d.doc, int(index), ctm, &run, err, sizeof err);
  fz_set_user_context(d.ctx, nullptr);
  RunResult out;
  if (rc != 0) out.ok = false, out.message = err;
  if (run.failed) out.ok = false, out.message = out.message.empty() ? "out of memory" : out.message;
  return out;
}

std::vector<std::string> take_warnings(Document& d) { return std::exchange(d.warnings, {}); }

}  // namespace tindrel_pdf::pdfi
