// Text objects: layout into glyph geometry (with the font-status marks), the per-renderer text
// cache, and the drawing of runs, appearance layers, highlights and inline symbols.
#include "engine/render/text.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "common/log.hpp"
#include "engine/doc/bounds.hpp"
#include "engine/geom/path.hpp"
#include "engine/text/fontdb.hpp"
#include "engine/text/layout/outline.hpp"
#include "engine/text/layout/utf8.hpp"

namespace tindrel_render {
namespace {

using namespace tindrel_doc;
namespace fdb = tindrel_text::fontdb;
namespace lay = tindrel_text::layout;
using tindrel_geom::CurveElement;

// Lays a text object out into one outline in the text's own space, with spans that tell which
// slices belong to which run, and paints from that. prepare_text builds the result,
// cached_prepared_text keeps it per node until the font generation changes, and draw_text_node
// chooses between a kept and a fresh one. draw_prepared_text then paints in a fixed order: lower
// appearance layers, font marks, runs, inline symbols, upper layers. Spans count outline elements,
// so the outline must not change after they are recorded.
struct RunStatus {
  bool missing = false;
  bool found = false;
  std::uint32_t face_id = 0;
};

// Ranges are half-open. Touching ranges of one run merge: run 0 with [0, 12) and then [12, 20)
// leaves one span [0, 20). An empty range, as a space gives, is dropped and so doesn't break the
// merge.
void record_span(std::vector<TextSpan>& spans, std::uint64_t run, std::uint64_t first, std::uint64_t end) {
  if (end <= first) return;
  if (!spans.empty() && spans.back().run == run && spans.back().end == first) {
    spans.back().end = end;
    return;
  }
  spans.push_back({run, first, end});
}

// Adds exactly in.size() elements, which prepare_text counts on when it reserves. Elements are
// taken by value, so the shared glyph outline stays untouched.
void append_transformed(CurvePath& out, const CurvePath& in, const Affine& m) {
  for (CurveElement e : in) {
    for (auto& p : e.p) p = m.apply(p);
    out.push_back(e);
  }
}

// The corners turn about `origin` by `angle` in radians. With y growing downwards, a quarter turn
// takes a point one unit right of the origin to one unit below it.
void append_rect_mark(CurvePath& out, double x, double top, double right, double bottom, double angle, Point origin) {
  const double c = std::cos(angle), s = std::sin(angle);
  auto rot = [&](Point p) {
    const Point d = p - origin;
    return Point{origin.x + d.x * c - d.y * s, origin.y + d.x * s + d.y * c};
  };
  out.push_back(CurveElement::move_to(rot({x, top})));
  out.push_back(CurveElement::line_to(rot({right, top})));
  out.push_back(CurveElement::line_to(rot({right, bottom})));
  out.push_back(CurveElement::line_to(rot({x, bottom})));
  out.push_back(CurveElement::close_path());
}

// Characters that lay out but draw nothing: soft hyphens and control characters.
bool invisible_char(char32_t c) { return c == 0xAD || c < 0x20 || (c >= 0x7F && c <= 0x9F); }

raster::FillRule nonzero() { return raster::FillRule::NonZero; }

// Leaves the context's transform at identity, so the caller must set its own before drawing, and
// must match the push with a pop_layer.
void push_blend_layer(RenderContext& ctx, BlendMode blend, float opacity) {
  ctx.set_transform(Affine{});
  ctx.push_layer(raster::LayerSpec{std::nullopt, {raster::Compose::SrcOver, rasteriser_blend_mode(blend)}, opacity, nullptr, std::nullopt});
}

// All four corners are mapped, since a rotation can make any of them the extreme one: a unit
// square turned by 45° needs a box about 1.41 wide. Starting from the first corner, not from an
// empty rectangle at zero, keeps the origin out of the result.
Rect mapped_rect(const Rect& r, const Affine& m) {
  const Point c[4] = {m.apply({r.x0, r.y0}), m.apply({r.x1, r.y0}), m.apply({r.x1, r.y1}), m.apply({r.x0, r.y1})};
  Rect out{c[0].x, c[0].y, c[0].x, c[0].y};
  for (const auto& p : c) tindrel_geom::rect_add(out, p);
  return out;
}

}  // namespace

// Paints items [from, to) in list order, later ones on top. The outline is already in document
// space, so strokes get an identity transform of their own and paints are measured against
// document-space bounds.
void draw_text_appearance_layers(RenderState& rs, RenderContext& ctx, const DrawState& ds, const Node& node, std::size_t from,
                      std::size_t to, const CurvePath& doc_outline, const Rect& paint_bounds) {
  const auto& items = node.appearance->items;
  for (std::size_t i = from; i < to && i < items.size(); ++i) {
    if (const auto* f = std::get_if<FillLayer>(&items[i])) {
      if (!f->visible || std::holds_alternative<tindrel_color::NoPaint>(f->paint)) continue;
      // An opaque, normally blended fill paints straight into the context; only the others need a
      // layer. Hidden and unpainted fills have left by now, so no layer is pushed for them.
      const bool layer = f->opacity < 1.0f || f->blend != BlendMode::Normal;
      if (layer) push_blend_layer(ctx, f->blend, f->opacity);
      ctx.set_transform(ds.transform);
      if (apply_paint(ctx, f->paint, paint_bounds, ds)) {
        ctx.set_fill_rule(nonzero());
        ctx.fill_path(doc_outline);
      }
      // Outside the paint check on purpose: the layer was pushed before it, and must be popped
      // even when apply_paint declines.
      if (layer) ctx.pop_layer();
      continue;
    }
    const auto& s = std::get<StrokeLayer>(items[i]);
    // The negated comparison also turns away a NaN width, which `width < 0` would let through. A
    // width of zero passes, but skips the brush and goes to the plain stroke.
    if (!s.visible || std::holds_alternative<tindrel_color::NoPaint>(s.paint) || !(s.width >= 0.0)) continue;
    if (s.brush && s.width > 0.0 && draw_brush_stroke(rs, ctx, ds, node, s, doc_outline)) continue;
    draw_stroke_layer(rs, ctx, ds, Affine{}, doc_outline, FillRule::NonZero, s, paint_bounds);
  }
}

namespace {

// One flag for the whole process, shared by all renderers and threads. exchange returns the old
// value, so just one caller logs, and later missing symbols stay silent.
std::atomic<bool> g_missing_symbol_reported{false};

// The first symbol of that name decides: if it has no art the answer is null, and a later one of
// the same name isn't tried.
const SymbolDef* find_symbol(const Document& doc, const std::string& name) {
  for (const auto& s : doc.symbols)
    if (s.name == name) return s.art ? &s : nullptr;
  return nullptr;
}

void draw_inline_symbols(RenderState& rs, RenderContext& ctx, const DrawState& ds, const TextObject& t,
                         const PreparedText& p) {
  // The runs are checked as well as the placed inlines, so that a missing symbol is still reported
  // when the layout placed nothing.
  const bool any_inline_run =
      std::any_of(t.runs.begin(), t.runs.end(), [](const TextRun& r) { return r.inline_art.has_value(); });
  if (p.inlines.empty() && !any_inline_run) return;
  // A symbol's art may hold text with inline symbols, even itself. Depths 0 to 3 draw, so four
  // levels nest and the fifth draws nothing.
  if (rs.inline_symbol_depth > 3) return;
  const Document& doc = *ds.document;
  for (const auto& r : t.runs)
    if (r.inline_art && !find_symbol(doc, r.inline_art->symbol) && !g_missing_symbol_reported.exchange(true))
      tl::log::warn("tindrel_render", "inline graphic shows symbol " + r.inline_art->symbol +
                                          ", which the document doesn't have: it draws nothing");
  ++rs.inline_symbol_depth;
  for (const auto& ip : p.inlines) {
    // The layout may come from the runs render_runs returned instead of t.runs, so the index is
    // checked before use.
    if (ip.run >= t.runs.size() || !t.runs[ip.run].inline_art) continue;
    const std::string& name = t.runs[ip.run].inline_art->symbol;
    const SymbolDef* def = find_symbol(doc, name);
    if (!def) continue;
    // The art belongs to the document, so a copy is moved into place. `after` applies its argument
    // first: the symbol's size, then the inline's matrix, then the text's transform.
    Node copy = *def->art;
    copy.transform(t.xf.after(ip.matrix).after(doc.symbol_size(name)), node::TransformOptions{});
    draw_node(rs, ctx, ds, copy, true);
  }
  --rs.inline_symbol_depth;
}

}  // namespace

// With `device` the layout is snapped to that transform's pixels and fits no other view, which is
// why draw_text_node never caches such a result.
PreparedText prepare_text(const TextObject& t, const Document* doc, const std::optional<Affine>& device) {
  fdb::FontDatabase& db = fdb::shared();
  std::optional<TextObject> current = doc ? text::render_runs(*doc, t) : std::nullopt;
  const TextObject& src = current ? *current : t;
  lay::TextLayout l = lay::layout_text(db, src);
  if (device) lay::snap_to_device_pixels(l, *device);

  std::vector<RunStatus> status(src.runs.size());
  struct Looked {
    std::size_t run;
    std::uint64_t generation;  // the catalogue's before the run's lookup
  };
  std::vector<Looked> looked;
  for (std::size_t i = 0; i < src.runs.size(); ++i) {
    const CharStyle& st = src.runs[i].style;
    // A run of the same family, style and version as one looked up before (most runs of a text are)
    // takes its answer, while no font has been added since: the catalogue answers alike within a
    // generation.
    const auto same_face = [&](const Looked& k) {
      const CharStyle& o = src.runs[k.run].style;
      return o.font_family == st.font_family && o.font_style == st.font_style && o.font_version == st.font_version;
    };
    // Read before the lookup: should the lookup itself move the generation on, the entry counts as
    // stale and the next run of this face asks again.
    const std::uint64_t generation = db.generation();
    const auto it = std::find_if(looked.begin(), looked.end(), same_face);
    if (it != looked.end() && it->generation == generation) {
      status[i] = status[it->run];
      continue;
    }
    // A stale entry is replaced in place. At most eight are kept, so the search stays short; a
    // ninth face is simply resolved anew for each of its runs.
    if (it != looked.end()) *it = {i, generation};
    else if (looked.size() < 8) looked.push_back({i, generation});
    const auto [face, quality] = fdb::resolve_face_data(db, st.font_family, st.font_style);
    RunStatus& s = status[i];
    s.found = face != nullptr && quality != fdb::MatchQuality::NoFace;
    // A run can be both found and missing: a face of another family then draws it, and it is still
    // marked as missing.
    s.missing = !s.found || quality == fdb::MatchQuality::OtherFamily;
    if (s.found) {
      const std::optional<std::string_view> version =
          st.font_version ? std::optional<std::string_view>(*st.font_version) : std::nullopt;
      const fdb::FaceRef used = fdb::face_data_for_style(db, st.font_family, st.font_style, version);
      s.face_id = used ? used->id : face->id;
    }
  }

  PreparedText out;
  // Taken from `src`, the text that was laid out, because the glyphs' offsets index into it.
  const std::string plain = text::runs_plain_text(src);
  // The glyphs' outlines and the decorations are found first, so that the outline is made at its
  // size at once: grown push by push, a page of text touched about twice its final size in fresh
  // memory.
  std::vector<fdb::GlyphPathRef> paths(l.glyphs.size());
  std::size_t elements = 0;
  for (std::size_t k = 0; k < l.glyphs.size(); ++k) {
    const auto& g = l.glyphs[k];
    if (!g.face || g.is_inline) continue;
    // An offset past the end reads as a space, which isn't invisible, so that glyph keeps its
    // outline.
    const char32_t c = g.text_offset < plain.size() ? tindrel_text::utf8::at(plain, g.text_offset).first : U' ';
    if (invisible_char(c)) continue;
    if (fdb::GlyphPathRef path = fdb::glyph_outline(db, *g.face, g.glyph_id); path && !path->empty()) {
      elements += path->size();
      paths[k] = std::move(path);
    }
  }
  std::vector<std::pair<std::uint64_t, CurvePath>> decorations;
  for (const auto& [run, data] : lay::decoration_rects(l, db, src)) {
    decorations.emplace_back(run, tindrel_geom::path::path_data_to_curve_path(data));
    elements += decorations.back().second.size();
  }
  out.outline.reserve(elements);
  for (std::size_t gi = 0; gi < l.glyphs.size(); ++gi) {
    const auto& g = l.glyphs[gi];
    const std::uint64_t first = out.outline.size();
    // A glyph whose run is out of range stays in the outline but gets no span, so the run loop
    // never paints it.
    if (paths[gi]) append_transformed(out.outline, *paths[gi], g.matrix);
    if (g.run >= src.runs.size()) continue;
    record_span(out.spans, g.run, first, out.outline.size());
    const RunStatus& s = status[g.run];
    // Missing wins over fallback. If a run resolves to face 7 and one glyph comes from face 9,
    // that glyph alone is marked as a fallback. Glyphs without an outline, such as spaces, are
    // marked too.
    CurvePath* marks = s.missing ? &out.missing_marks
                       : (s.found && g.face_id != s.face_id) ? &out.fallback_marks
                                                             : nullptr;
    if (!marks || !g.face || g.is_inline) continue;
    // The face's ascent and descent at the glyph's size (its matrix scales font units).
    const double k = std::hypot(g.matrix.c, g.matrix.d);
    // At a scale of 0.012, an ascender of 800 reaches 9.6 above the baseline; hypot gives the same
    // scale for a rotated or flipped matrix.
    const double ascent = g.face->ascender * k, descent = g.face->descender * k;
    append_rect_mark(*marks, g.x, g.y - ascent, g.x + g.advance, g.y + descent, g.angle, {g.x, g.y});
  }
  // Decorations follow all the glyphs, so an underlined run may own two spans. In a text of one
  // run they touch and merge, which lets run_glyph_path take its short way.
  for (const auto& [run, c] : decorations) {
    const std::uint64_t first = out.outline.size();
    out.outline.insert(out.outline.end(), c.begin(), c.end());
    if (run < src.runs.size()) record_span(out.spans, run, first, out.outline.size());
  }
  out.inlines = std::move(l.inlines);
  out.bounds = l.bounds;
  return out;
}

// The cost charged to the text cache, from sizes and not capacities: 1,000 elements in 2 spans
// without marks or inlines cost 56,000 + 48 + 152 = 56,200.
std::uint64_t prepared_text_cost(const PreparedText& p) {
  return 56 * (p.outline.size() + p.missing_marks.size() + p.fallback_marks.size()) + 24 * p.spans.size() +
         104 * p.inlines.size() + 152;
}

PreparedTextRef cached_prepared_text(RenderState& rs, const Document* doc, const NodeRef& node) {
  const std::uint64_t generation = tindrel_text::fontdb::shared().generation();
  // A new font can change the face chosen for any text, so the whole cache goes, not single
  // entries.
  if (generation != rs.font_generation) {
    rs.text_cache.clear();
    rs.font_generation = generation;
  }
  const CacheKey key{reinterpret_cast<std::uintptr_t>(node.get()), 0};
  if (auto hit = rs.text_cache.lookup(key, node, rs.frame)) return hit;
  const auto* type = std::get_if<node::kind::Type>(&node->kind);
  // A node that isn't text gets an empty result, cached like the others, so callers always receive
  // a valid pointer.
  auto value = std::make_shared<const PreparedText>(type ? prepare_text(*type->text, doc) : PreparedText{});
  rs.text_cache.insert(key, node, value, prepared_text_cost(*value), rs.frame);
  return value;
}

CurvePath run_glyph_path(const PreparedText& p, std::uint64_t run) {
  const std::uint64_t n = p.outline.size();
  // One span over everything gives the same path as the loop below, in a single copy.
  if (p.spans.size() == 1 && p.spans[0].run == run && p.spans[0].first == 0 && p.spans[0].end == n) return p.outline;
  CurvePath out;
  for (const auto& s : p.spans) {
    if (s.run != run || s.end < s.first || s.end > n) continue;
    out.insert(out.end(), p.outline.begin() + static_cast<std::ptrdiff_t>(s.first),
               p.outline.begin() + static_cast<std::ptrdiff_t>(s.end));
  }
  return out;
}

void draw_text_node(RenderState& rs, RenderContext& ctx, const DrawState& ds, const Node& node, const NodeRef* shared) {
  const auto* type = std::get_if<node::kind::Type>(&node.kind);
  if (!type) return;
  const TextObject& t = *type->text;
  const RenderOptions& o = *ds.options;
  const Affine to_device = ds.transform.after(t.xf);
  PreparedTextRef prepared;
  // Quality 2 lays out afresh at each draw, because the snapping depends on the current transform.
  // Otherwise a shared node uses the cache, and a node without a reference gets a layout for this
  // draw alone.
  if (o.quality == 2) prepared = std::make_shared<const PreparedText>(prepare_text(t, ds.document, to_device));
  else if (shared) prepared = cached_prepared_text(rs, ds.document, *shared);
  else prepared = std::make_shared<const PreparedText>(prepare_text(t, ds.document));
  draw_prepared_text(rs, ctx, ds, node, t, *prepared, &prepared);
}

// Without an owner nothing can keep `p` alive for the recording, so the runs' glyphs are copied.
void draw_text_object(RenderState& rs, RenderContext& ctx, const DrawState& ds, const Node& node, const TextObject& t,
                      const PreparedText& p) {
  draw_prepared_text(rs, ctx, ds, node, t, p, nullptr);
}

namespace {

// The spans of run `run`, as run_glyph_path takes them.
raster::PathParts run_parts(const PreparedText& p, std::uint64_t run) {
  const std::uint64_t n = p.outline.size();
  raster::PathParts parts;
  for (const auto& s : p.spans)
    if (s.run == run && s.first < s.end && s.end <= n && s.end <= UINT32_MAX)
      parts.emplace_back(static_cast<std::uint32_t>(s.first), static_cast<std::uint32_t>(s.end));
  return parts;
}

}  // namespace

void draw_prepared_text(RenderState& rs, RenderContext& ctx, const DrawState& ds, const Node& node, const TextObject& t,
                        const PreparedText& p, const PreparedTextRef* owner) {
  const RenderOptions& o = *ds.options;
  const Affine to_device = ds.transform.after(t.xf);

  if (o.outline_view) {
    // Works on a copy of the draw state, as the inline symbols still need the original: they apply
    // the text's transform themselves.
    DrawState d = ds;
    d.transform = to_device;
    stroke_hairline(ctx, d, p.outline, 0xFF000000u);
    draw_inline_symbols(rs, ctx, ds, t, p);
    return;
  }

  // Two spaces are in play: layers paint in document space with these mapped bounds, while runs
  // paint in text space with p.bounds.
  const Rect paint_bounds = mapped_rect(p.bounds, t.xf);
  const bool run_blending = (o.proof && o.inks) || o.overprint_all;
  const auto& items = node.appearance->items;
  // With three items and an index of 1, item 0 goes beneath the runs and items 1 and 2 above. No
  // index puts all of them above; one past the end puts all beneath.
  const std::size_t split = std::min(node.appearance->contents_index.value_or(0), items.size());
  CurvePath doc_outline;
  if (!items.empty()) {
    append_transformed(doc_outline, p.outline, t.xf);
    draw_text_appearance_layers(rs, ctx, ds, node, 0, split, doc_outline, paint_bounds);
  }

  // Drawn before the runs, so the marks lie behind the glyphs.
  if (o.text_highlights)
    for (const auto& [marks, wanted] : {std::pair{&p.missing_marks, ds.document->highlight_missing_fonts != 0},
                                        std::pair{&p.fallback_marks, ds.document->highlight_fallback_glyphs != 0}}) {
      if (!wanted || marks->empty()) continue;
      ctx.set_transform(to_device);
      ctx.set_fill_rule(nonzero());
      ctx.set_paint(raster::SolidPaint{{1.0f, 0.4705883f, 0.7450981f, 0.4313726f}});
      ctx.set_paint_transform(Affine{});
      ctx.fill_path(*marks);
    }

  for (std::size_t i = 0; i < t.runs.size(); ++i) {
    // With the shared layout, the run's fill points into its outline: a page of text was copied
    // twice for each draw.
    const bool shared = owner && *owner && p.outline.size() <= UINT32_MAX;
    const raster::PathParts parts = shared ? run_parts(p, i) : raster::PathParts{};
    if (shared && parts.empty()) continue;
    std::optional<CurvePath> copied;
    // Copies the run's glyphs on first use and at most once: with a shared layout, only a stroked
    // run pays for it.
    auto glyphs = [&]() -> const CurvePath& {
      if (!copied) copied = run_glyph_path(p, i);
      return *copied;
    };
    if (!shared && glyphs().empty()) continue;
    const CharStyle& st = t.runs[i].style;
    ctx.set_transform(to_device);
    ctx.set_fill_rule(nonzero());
    if (apply_paint(ctx, st.fill, p.bounds, ds)) {
      // Must follow apply_paint, since it replaces the paint just set with the same colour at the
      // leaf's opacity. Paints other than solid ones aren't changed here.
      if (rs.leaf_opacity < 1.0f)
        if (const auto* s = std::get_if<tindrel_color::SolidPaint>(&st.fill))
          ctx.set_paint(raster::SolidPaint{tindrel_color::paint_rgba_for_render(ds.plate, s->color, rs.leaf_opacity)});
      // Runs carry no blend modes of their own: with run blending they draw normal, source over.
      if (run_blending) ctx.set_blend({raster::Compose::SrcOver, raster::Mix::Normal});
      // The reference points at the outline but shares ownership of the whole PreparedText, so the
      // outline outlives this call for as long as the context holds it.
      if (shared) ctx.fill_path_parts(raster::PathRef(*owner, &p.outline), parts);
      else ctx.fill_path(glyphs());
    }
    // Drawn over the run's own fill. The glyphs are in text space, hence t.xf; unlike an
    // appearance layer, a run with zero stroke width draws no stroke.
    if (!std::holds_alternative<tindrel_color::NoPaint>(st.stroke) && st.stroke_width > 0.0)
      draw_stroke_layer(rs, ctx, ds, t.xf, glyphs(), FillRule::NonZero, appearance::stroke_layer_from_char_style(st),
                        p.bounds);
  }
  // Undoes the blend set in the loop before the symbols and upper layers draw.
  if (run_blending) ctx.set_blend({});

  draw_inline_symbols(rs, ctx, ds, t, p);
  if (!items.empty()) draw_text_appearance_layers(rs, ctx, ds, node, split, items.size(), doc_outline, paint_bounds);
}

}  // namespace tindrel_render
