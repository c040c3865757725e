// The device's text: glyph outlines cached per font, spans offered to the sink as live text, and
// Type 3 glyphs run once and replayed (their characters follow as invisible text); which font
// dictionary a font set by Tf came from.
#include "engine/pdf/pdfi_device.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/text/layout/utf8.hpp"

namespace tindrel_pdf::pdfi::dev {

namespace {

struct FtPath {
  fz_context* ctx;
  fz_path* path;
  float scale;
};
int ft_move(const FT_Vector* p, void* u) {
  auto* o = static_cast<FtPath*>(u);
  fz_moveto(o->ctx, o->path, float(p->x) * o->scale, float(p->y) * o->scale);
  return 0;
}
int ft_line(const FT_Vector* p, void* u) {
  auto* o = static_cast<FtPath*>(u);
  fz_lineto(o->ctx, o->path, float(p->x) * o->scale, float(p->y) * o->scale);
  return 0;
}
int ft_conic(const FT_Vector* c, const FT_Vector* p, void* u) {
  auto* o = static_cast<FtPath*>(u);
  const float s = o->scale;
  fz_quadto(o->ctx, o->path, float(c->x) * s, float(c->y) * s, float(p->x) * s, float(p->y) * s);
  return 0;
}
int ft_cubic(const FT_Vector* a, const FT_Vector* b, const FT_Vector* p, void* u) {
  auto* o = static_cast<FtPath*>(u);
  const float s = o->scale;
  fz_curveto(o->ctx, o->path, float(a->x) * s, float(a->y) * s, float(b->x) * s, float(b->y) * s, float(p->x) * s,
             float(p->y) * s);
  return 0;
}
constexpr FT_Outline_Funcs kFtPath{ft_move, ft_line, ft_conic, ft_cubic, 0, 0};

// MuPDF's FreeType lock, taken as fz_lock takes it (whose debug form is not in the library).
void lock_freetype(fz_context* ctx) { ctx->locks.lock(ctx->locks.user, FZ_LOCK_FREETYPE); }
void unlock_freetype(fz_context* ctx) { ctx->locks.unlock(ctx->locks.user, FZ_LOCK_FREETYPE); }

// The glyph's outline in glyph space (one unit an em) as the font designs it. MuPDF's own outline
// is grid-fitted, which moves points (a composite glyph's part by more than 1 % of the em) and runs
// the font's hinting program for every glyph; it is kept where MuPDF makes a bold, italic or width
// of its own. C-style: may throw a MuPDF error; the caller drops the path.
fz_path* font_glyph_path(fz_context* ctx, fz_font* font, int gid) {
  const fz_font_flags_t* flags = fz_font_flags(font);
  auto* face = static_cast<FT_Face>(fz_font_ft_face(ctx, font));
  if (!face || !flags || flags->fake_bold || flags->fake_italic || (flags->ft_stretch && font->width_table) ||
      !FT_IS_SCALABLE(face) || face->units_per_EM == 0)
    return fz_outline_glyph(ctx, font, gid, fz_identity);
  fz_path* volatile path = nullptr;
  volatile bool loaded = false;
  lock_freetype(ctx);
  fz_try(ctx) {
    // The size at which the outline's units are the font's (as MuPDF reads it, so that fonts
    // with their own matrix come out the same).
    const FT_F26Dot6 em = face->units_per_EM;
    if (FT_Set_Char_Size(face, em, em, 72, 72) == 0 &&
        FT_Load_Glyph(face, FT_UInt(gid), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM) == 0 &&
        face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
      loaded = true;
      path = fz_new_path(ctx);
      FtPath out{ctx, path, 1.0f / float(face->units_per_EM)};
      fz_moveto(ctx, path, 0, 0);
      FT_Outline_Decompose(&face->glyph->outline, &kFtPath, &out);
      fz_closepath(ctx, path);
    }
  }
  fz_always(ctx) unlock_freetype(ctx);
  fz_catch(ctx) {
    fz_drop_path(ctx, path);
    fz_rethrow(ctx);
  }
  return loaded ? path : fz_outline_glyph(ctx, font, gid, fz_identity);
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

// Keeps `font` alive with the document, so that its address stays its own. May throw bad_alloc.
void hold_font(fz_context* ctx, Document& d, fz_font* font) {
  if (std::find(d.held_fonts.begin(), d.held_fonts.end(), font) != d.held_fonts.end()) return;
  d.held_fonts.reserve(d.held_fonts.size() + 1);
  d.held_fonts.push_back(fz_keep_font(ctx, font));
}

void keep_glyph(fz_context* ctx, Run* r, fz_font* font, int gid) noexcept {
  r->walk_out = &r->path;
  guarded(r, [&] {
    auto& d = *r->d;
    hold_font(ctx, d, font);
    d.glyphs.emplace(std::pair{font, gid}, Document::GlyphOutline{r->glyph, bbox_of(r->glyph)});
  });
}

// The glyph's cached outline and its box, or none.
const Document::GlyphOutline* cached_outline(Run* r, fz_font* font, int gid) noexcept {
  const auto it = r->d->glyphs.find({font, gid});
  return it == r->d->glyphs.end() ? nullptr : &it->second;
}

// The glyph's outline in glyph space (one unit an em), cached; an empty path for a blank glyph.
const CurvePath* cached_glyph(Run* r, fz_font* font, int gid) noexcept {
  const Document::GlyphOutline* o = cached_outline(r, font, gid);
  return o ? &o->path : nullptr;
}

// The glyph's outline, cached on first use (none when it couldn't be kept). C-style: may throw a
// MuPDF error.
const Document::GlyphOutline* glyph_outline(fz_context* ctx, Run* r, fz_font* font, int gid) {
  if (const Document::GlyphOutline* o = cached_outline(r, font, gid)) return o;
  fz_path* p = font_glyph_path(ctx, font, gid);
  start_glyph(r);
  if (p) {
    fz_try(ctx) fz_walk_path(ctx, p, &kWalker, r);
    fz_always(ctx) fz_drop_path(ctx, p);
    fz_catch(ctx) fz_rethrow(ctx);
  }
  keep_glyph(ctx, r, font, gid);
  return cached_outline(r, font, gid);
}

// The glyph's cached outline, made now when it isn't cached; none when it can't be made.
const Document::GlyphOutline* outline_now(Document& d, fz_font* font, int gid) noexcept {
  if (const auto it = d.glyphs.find({font, gid}); it != d.glyphs.end()) return &it->second;
  Run r;
  r.d = &d;
  const Document::GlyphOutline* volatile o = nullptr;
  fz_try(d.ctx) o = glyph_outline(d.ctx, &r, font, gid);
  fz_catch(d.ctx) o = nullptr;
  return o;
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

// A glyph's character onto its text: ASCII, nearly every character of most files, without a call.
void append_char(std::string& text, int ucs) {
  if (ucs < 0x80) text.push_back(char(ucs));
  else tindrel_text::utf8::append(text, char32_t(ucs));
}

// A glyph's advance as it places the glyph: the file's width where it gives one, else the font's.
float glyph_advance(fz_context* ctx, Run* r, fz_font* font, int gid) {
  if (const auto it = r->file_widths.find(font); it != r->file_widths.end() && std::size_t(gid) < it->second.size())
    if (const float w = it->second[std::size_t(gid)]; std::isfinite(w)) return w;
  return fz_advance_glyph(ctx, font, gid, 0);
}

// Offers one span to the sink as text; `widths` holds each item's advance width (em units). The
// outlines of glyphs without a character are cached already.
// `invisible`: the characters of a Type 3 span, whose glyphs draw themselves, with no paint.
bool offer_span(fz_context* ctx, Run* r, const fz_text_span* span, const TextPaintOf& paint, const float* widths,
                bool invisible = false) noexcept {
  bool kept = false;
  guarded(r, [&] {
    if (!invisible) hold_font(ctx, *r->d, span->font);  // for the glyphs' inks
    TextSpan t;
    const char* name = fz_font_name(ctx, span->font);
    const auto dict = r->dict_keys.find(span->font);
    t.font.key = dict != r->dict_keys.end() && dict->second != FontKey{} ? dict->second
                                                                         : FontKey{0, font_key(ctx, r->d, span->font)};
    if (t.font.key.lo == 0) return;
    t.font.name = name ? name : "";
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
      // A font that mirrors y is turned back by the text matrix (dvips) or by the page as well
      // (Chromium's fonts drawn y down, under a text matrix and a page that both turn): its turn
      // is taken only where it sets the characters the right way round on the page (y down there).
      const fz_matrix page = fz_concat(fz_concat(turn, span->trm), paint.ctm);
      if (turn.a * turn.d - turn.b * turn.c < 0 && page.a * page.d - page.b * page.c > 0) turn = fz_identity;
    }
    t.glyphs.reserve(std::size_t(std::max(span->len, 0)));
    for (int i = 0; i < span->len; ++i) {
      const fz_text_item& it = span->items[i];
      if (it.gid < 0) {
        if (t.glyphs.empty()) continue;
        if (it.ucs > 0 && it.ucs != 0xFFFD && it.ucs < 0x110000) append_char(t.glyphs.back().text, it.ucs);
        if (it.ucs == 0xFFFD) t.glyphs.back().replacement = true;
        continue;
      }
      TextGlyph& g = t.glyphs.emplace_back();  // filled in place: reserved above
      fz_matrix tm = span->trm;
      tm.e = it.x, tm.f = it.y;
      const Affine em = affine(fz_concat(turn, tm));
      const Affine m{em.a / 1000, em.b / 1000, em.c / 1000, em.d / 1000, em.e, em.f};
      g.trm = Affine{ctm.a * m.a + ctm.c * m.b, ctm.b * m.a + ctm.d * m.b, ctm.a * m.c + ctm.c * m.d,
                     ctm.b * m.c + ctm.d * m.d, ctm.a * m.e + ctm.c * m.f + ctm.e, ctm.b * m.e + ctm.d * m.f + ctm.f};
      if (it.ucs > 0 && it.ucs != 0xFFFD && it.ucs < 0x110000) append_char(g.text, it.ucs);
      g.gid = std::uint32_t(it.gid);
      g.replacement = it.ucs == 0xFFFD;
      g.width = std::isfinite(widths[i]) ? double(widths[i]) * 1000.0 : NAN;
      // Characters laid over glyphs that draw themselves carry no ink box.
      if (!invisible) g.ink = glyph_ink(*r->d, span->font, it.gid);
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
      t.stroke = TextPaint{engine_color(*paint.color), ink_color(r->inks, *paint.color), paint.alpha, paint.color->overprint};
      t.stroke_style = stroke_of(paint.stroke, paint.ctm);
    } else {
      t.fill = TextPaint{engine_color(*paint.color), ink_color(r->inks, *paint.color), paint.alpha, paint.color->overprint};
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

}  // namespace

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
  void fill_path(const CurvePath& path, bool even_odd, const Color& color, const InkColor* inks, float alpha, bool text,
                 bool overprint) override {
    next->fill_path(path, even_odd, color, inks, alpha, text, overprint);
    auto& op = add(GlyphOp::Kind::Fill);
    op.path = moved(path), op.even_odd = even_odd, op.color = color, op.alpha = alpha, op.text = text;
    op.overprint = overprint;
    if (inks) op.inks = *inks;
  }
  void stroke_path(const CurvePath& path, const Stroke& stroke, const Color& color, const InkColor* inks, float alpha,
                   bool text, bool overprint) override {
    next->stroke_path(path, stroke, color, inks, alpha, text, overprint);
    auto& op = add(GlyphOp::Kind::Stroke);
    op.path = moved(path), op.stroke = stroke, op.color = color, op.alpha = alpha, op.text = text;
    op.overprint = overprint;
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
  bool begin_mask(bool luminosity, const Color& backdrop, MaskKey key, bool inverted) override {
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
  bool begin_tile(const Rect& area, const Rect& cell, double xstep, double ystep, const Affine& xf) override {
    ok = false;
    return next->begin_tile(area, cell, xstep, ystep, xf);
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

Run::Run() = default;
Run::~Run() = default;

namespace {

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
        case GlyphOp::Kind::Fill: r->sink->fill_path(moved(op.path), op.even_odd, op.color, inks, op.alpha, op.text, op.overprint); break;
        case GlyphOp::Kind::Stroke: r->sink->stroke_path(moved(op.path), op.stroke, op.color, inks, op.alpha, op.text, op.overprint);
          break;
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

// Runs a Type 3 glyph's content through the device: from the display list the interpreter made
// of it when it loaded the font, which saves reading the content again (and decoding its inline
// pictures a second time); from its content stream when there is no list. C-style: may throw a
// MuPDF error.
void run_t3_glyph(fz_context* ctx, fz_device* dev, fz_font* font, int gid, fz_matrix trm) {
  if (gid < 0 || gid > 255 || !font->t3procs || !font->t3procs[gid]) return;
  fz_display_list* list = font->t3lists ? font->t3lists[gid] : nullptr;
  if (!list || !font->t3flags) return fz_render_t3_glyph_direct(ctx, dev, font, gid, trm, nullptr, nullptr);
  // What the direct run warns of, as it does.
  const unsigned short flags = font->t3flags[gid];
  if ((flags & FZ_DEVFLAG_MASK) && (flags & FZ_DEVFLAG_COLOR)) fz_warn(ctx, "type3 glyph claims to be both masked and colored");
  else if (!(flags & (FZ_DEVFLAG_MASK | FZ_DEVFLAG_COLOR))) fz_warn(ctx, "type3 glyph doesn't specify masked or colored");
  fz_run_display_list(ctx, list, dev, fz_concat(font->t3matrix, trm), fz_infinite_rect, &run_of(dev)->cookie);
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
    // Text inside a Type 3 glyph is part of the glyph's drawing: outlines.
    if (color && !r->t3_clip && !r->t3_depth && !fz_font_t3_procs(ctx, span->font) && size_widths(r, span->len)) {
      for (int i = 0; i < span->len; ++i) {
        const fz_text_item& it = span->items[i];
        r->widths[std::size_t(i)] = it.gid >= 0 ? glyph_advance(ctx, r, span->font, it.gid) : 0.0f;
        // A glyph the file names no character for goes with its outline; the others' boxes are
        // made when asked for.
        if (it.gid >= 0 && !(it.ucs > 0 && it.ucs != 0xFFFD && it.ucs < 0x110000)) glyph_outline(ctx, r, span->font, it.gid);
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
      // A Type 3 glyph's outline is never cached: it draws itself.
      const bool type3 = fz_font_t3_procs(ctx, span->font) != nullptr;
      if (!type3 && append_cached_glyph(r, span->font, it->gid, trm)) continue;
      fz_path* p = type3 ? nullptr : font_glyph_path(ctx, span->font, it->gid);
      if (p) {
        start_glyph(r);
        fz_try(ctx) fz_walk_path(ctx, p, &kWalker, r);
        fz_always(ctx) fz_drop_path(ctx, p);
        fz_catch(ctx) fz_rethrow(ctx);
        keep_glyph(ctx, r, span->font, it->gid);
        append_cached_glyph(r, span->font, it->gid, trm);
      } else if (fz_font_t3_procs(ctx, span->font) && !color) {
        if (!spend_draw(r)) continue;
        // In a clip, what the glyph draws adds to the clip's outlines.
        hold_clip_glyphs(r);
        ++r->t3_depth;
        fz_try(ctx) run_t3_glyph(ctx, dev, span->font, it->gid, trm);
        fz_always(ctx) release_clip_glyphs(r), --r->t3_depth;
        fz_catch(ctx) fz_rethrow(ctx);
      } else if (fz_font_t3_procs(ctx, span->font)) {
        if (!spend_draw(r)) continue;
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
          run_t3_glyph(ctx, dev, span->font, it->gid, trm);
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
        r->widths[std::size_t(i)] = gid >= 0 ? glyph_advance(ctx, r, span->font, gid) : 0.0f;
      }
      offer_span(ctx, r, span, paint, r->widths.data(), true);
    }
  }
  if (offered.text) r->t3_offered = offered;
}

}  // namespace

void d_fill_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* cs,
                 const float* color, float alpha, fz_color_params cp) {
  Run* r = run_of(dev);
  if (r->skip || !spend_draw(r)) return;
  const PlainColor c = plain_color(ctx, cs, color, cp);
  text_outlines(ctx, dev, r, text, TextPaintOf{&c, alpha, nullptr, ctm});
  emit_fill(r, false, c, alpha, true);
}

void d_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* st, fz_matrix ctm,
                   fz_colorspace* cs, const float* color, float alpha, fz_color_params cp) {
  Run* r = run_of(dev);
  if (r->skip || !spend_draw(r)) return;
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

namespace {

// ---- which font dictionary a font set by Tf came from: the one the interpreter's font cache holds it for ----
void note_dict_key(Run* r, const fz_font* font, FontKey key) noexcept {
  try {
    r->dict_keys.emplace(font, key);
  } catch (...) {
  }
}

// Sets one glyph's width, the list grown to hold it (unset ones NaN); false when it can't grow. No
// exception leaves it: it is called inside the interpreter's frame.
bool put_width(std::vector<float>& widths, std::size_t gid, float w) noexcept {
  try {
    if (gid >= widths.size()) widths.resize(gid + 1, NAN);
    widths[gid] = w;
    return true;
  } catch (...) {
    return false;
  }
}

// The file's width of each glyph of a font: its width entries (by code or CID) carried to the glyph
// each code draws. Left out for fonts of more than 65,536 codes or glyphs. The list grows to the
// highest glyph given: one of all 65,536 glyphs for every font touched 256 KB of fresh pages.
void note_file_widths(fz_context* ctx, Run* r, pdf_font_desc* font) noexcept {
  if (!font || !font->font || r->file_widths.contains(font->font)) return;
  try {
    std::vector<float> widths;
    std::vector<float>* const out = &widths;
    volatile bool ok = true;
    fz_try(ctx) {
      std::size_t visited = 0;
      for (int i = 0; i < font->hmtx_len && ok; ++i) {
        const pdf_hmtx& h = font->hmtx[i];
        for (int code = h.lo; code <= h.hi && ok; ++code) {
          if (++visited > 65536) {
            ok = false;
            break;
          }
          const int cid = font->encoding ? pdf_lookup_cmap(font->encoding, code) : code;
          const int gid = cid >= 0 ? pdf_font_cid_to_gid(ctx, font, cid) : -1;
          if (gid < 0 || gid > 65535) continue;
          if (!put_width(*out, std::size_t(gid), float(h.w) / 1000.0f)) ok = false;
        }
      }
    }
    fz_catch(ctx) ok = false;
    if (!ok) widths.clear();
    widths.shrink_to_fit();
    r->file_widths.emplace(font->font, std::move(widths));
  } catch (...) {
  }
}

}  // namespace

void p_Tf(fz_context* ctx, pdf_processor* proc, const char* name, pdf_font_desc* font, float size) {
  Run* r = static_cast<Run*>(fz_user_context(ctx));
  if (font && font->wmode == 0) note_file_widths(ctx, r, font);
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

}  // namespace tindrel_pdf::pdfi::dev

namespace tindrel_pdf::pdfi {

GlyphInk glyph_ink(Document& doc, const void* font, int gid) noexcept {
  GlyphInk ink;
  ink.doc_ = &doc, ink.font_ = font, ink.gid_ = gid;
  return ink;
}

std::optional<Rect> GlyphInk::get() const noexcept {
  if (!doc_ || gid_ < 0) return std::nullopt;
  auto* font = static_cast<fz_font*>(const_cast<void*>(font_));
  const Document::GlyphOutline* o = dev::outline_now(*doc_, font, gid_);
  if (!o || o->path.empty()) return std::nullopt;
  const Rect& b = o->box;
  return Rect{b.x0 * 1000, b.y0 * 1000, b.x1 * 1000, b.y1 * 1000};
}

}  // namespace tindrel_pdf::pdfi
