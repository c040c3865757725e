// Text objects as real text in embedded font subsets where the font and its licence allow it,
// else as outlines, with their fill and stroke layers and decorations.
#include "engine/pdf/export_context.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <span>
#include <tuple>
#include <utility>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <utility>
#include <map>
#include <span>
#include <tuple>
#include "common/image.hpp"
#include "common/numbers.hpp"
#include "common/utf8.hpp"
#include "engine/brush/brush.hpp"
#include "engine/brush/dispatch.hpp"
#include "engine/color/color.hpp"
#include "engine/color/freeform.hpp"
#include "engine/color/gradient.hpp"
#include "engine/color/ops.hpp"
#include "engine/color/profiles.hpp"
#include "engine/doc/bounds.hpp"
#include "engine/doc/expand.hpp"
#include "engine/doc/marks.hpp"
#include "engine/doc/read_document.hpp"
#include "engine/doc/walk.hpp"
#include "engine/effects/catalogue.hpp"
#include "engine/effects/effect_pass.hpp"
#include "engine/effects/live_hooks.hpp"
#include "engine/effects/stroke_export.hpp"
#include "engine/effects/stroke_gradient.hpp"
#include "engine/geom/path.hpp"
#include "engine/pathops/boolean.hpp"
#include "engine/pdf/edits.hpp"
#include "engine/pdf/export_colors.hpp"
#include "engine/pdf/export_writer.hpp"
#include "engine/pdf/lab_spot.hpp"
#include "engine/pdf/export_conformance.hpp"
#include "engine/pdf/export_fonts.hpp"
#include "engine/pdf/export_images.hpp"
#include "engine/pdf/export_linearize.hpp"
#include "engine/text/fontdb/glyphs.hpp"
#include "engine/pdf/security.hpp"
#include "engine/text/layout/outline.hpp"

namespace tindrel_pdf::exporting {

namespace {

// Spaces that are written as text when their glyph has no outline.
bool kept_blank(char32_t c) {
  return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

char32_t first_char(const std::string& s, std::size_t at) { return tl::utf8::at(s, at).first; }

bool char_boundary(const std::string& s, std::size_t at) {
  return at == s.size() || (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80);
}

std::string glyph_code(std::uint32_t g) {
  static constexpr char d[] = "0123456789ABCDEF";
  std::string h(4, '0');
  for (int i = 3; i >= 0; --i, g >>= 4) h[std::size_t(i)] = d[g & 15];
  return "<" + h + ">";
}

}  // namespace

std::string run_glyphs(FontEmbedder& embed, const std::vector<RunGlyph>& gl, int track) {
  std::string text_ops;
  std::string tj;
  bool hex = false;
  double pen = 0;  // where the reader stands, in text units
  for (std::size_t i = 0; i < gl.size(); ++i) {
    if (i > 0) {
      const double adjust = std::round((pen - gl[i].x) * 1000 * 100) / 100;
      if (adjust != 0) {
        if (hex) tj += ">", hex = false;
        tj += " " + n(adjust) + " ";
      }
      pen -= adjust / 1000;
    }
    if (track) (void)embed.widened(gl[i].face, gl[i].glyph, track);
    if (gl[i].actual) {
      // The glyph alone in a span of its own text, so that copied text reads as it was typed.
      std::string adjust;
      if (tj.ends_with(" ")) {
        const std::size_t at = tj.rfind(' ', tj.size() - 2);
        adjust = tj.substr(at);
        tj.erase(at);
      }
      if (hex) tj += ">", hex = false;
      if (!tj.empty()) text_ops += "[" + tj + "] TJ\n";
      tj.clear();
      text_ops += "/Span<</ActualText" + hex_string(pdf_text_string(*gl[i].actual)) + ">>BDC\n[" + adjust + "<" +
                  gl[i].code + ">] TJ\nEMC\n";
      pen += gl[i].width + track / 1000.0;
      continue;
    }
    if (!hex) tj += "<", hex = true;
    tj += gl[i].code;
    pen += gl[i].width + track / 1000.0;
  }
  if (hex) tj += ">";
  if (!tj.empty()) text_ops += "[" + tj + "] TJ\n";
  return text_ops;
}

void draw_glyph_run(ExportContext& w, GlyphRun& run, std::string& text_ops, std::string& current_font, bool hidden) {
  if (!run.open) return;
  const auto& gl = run.glyphs;
  // The line's tracking: the middle one of its spacings (where glyph i + 1 stands less where
  // glyph i ends), when that is wide enough to read as gaps; kerning then stays as numbers.
  std::vector<double> spacings;
  for (std::size_t i = 0; i + 1 < gl.size(); ++i) spacings.push_back(gl[i + 1].x - (gl[i].x + gl[i].width));
  int track = 0;  // thousandths of an em the glyphs are widened by
  if (!spacings.empty()) {
    std::nth_element(spacings.begin(), spacings.begin() + std::ptrdiff_t(spacings.size() / 2), spacings.end());
    const double middle = spacings[spacings.size() / 2];
    // Readers break words at gaps of a tenth of an em: tracking from half that on widens the
    // font, in steps of a fiftieth of an em (few fonts; what is left over stays far below a gap).
    constexpr double kWide = 0.05, kStep = 0.02;  // em
    // Tracking is steady, over two spacings at least: a lone gap between two glyphs is a word
    // gap where the characters are painted (producers that place each word apart leave their
    // words so), and tracking in invisible text, which is spaced after other glyphs' widths.
    if (middle >= kWide && middle < 10 && (spacings.size() >= 2 || hidden))
      track = int(std::lround(middle / kStep)) * int(kStep * 1000);
  }
  if (track) {
    // In place of the font the line chose, when it chose one.
    current_font = w.embed.widened(gl[0].face, gl[0].glyph, track);
    const std::string plain_tf = "/" + run.font + " 1 Tf\n";
    if (run.tf_at != std::string::npos) text_ops.replace(run.tf_at, plain_tf.size(), "/" + current_font + " 1 Tf\n");
    else text_ops += "/" + current_font + " 1 Tf\n";
  }
  text_ops += run_glyphs(w.embed, gl, track);
  run.open = false;
  run.glyphs.clear();
}

std::expected<void, PdfError> write_text(ExportContext& w, std::string& out, const Node& node,
                                         const tindrel_doc::TextObject& original, int depth) {
  const auto rendered = tindrel_doc::text::render_runs(w.doc, original);
  const tindrel_doc::TextObject& t = rendered ? *rendered : original;
  const auto layout = tindrel_text::layout::layout_document_text(w.fonts, w.doc, t);
  const std::string text = tindrel_doc::text::runs_plain_text(t);
  const auto decorations = tindrel_text::layout::decoration_rects(layout, w.fonts, t);
  // The text object's own appearance: its items beneath and above the characters, painted on
  // the outline of every glyph and decoration.
  const auto& look = *node.appearance;
  std::span<const tindrel_doc::AppearanceItem> beneath, above;
  if (look.contents_index) std::tie(beneath, above) = tindrel_doc::appearance::split_at_contents(look);
  else above = look.items;
  tindrel_geom::path::PathData whole;
  // Freeform fills of characters span the whole text, as the text's own outline does.
  const bool freeform_fill = std::any_of(t.runs.begin(), t.runs.end(), [](const auto& r) {
    const auto* g = std::get_if<tindrel_color::GradientPaint>(&r.style.fill);
    return g && g->gradient.kind == tindrel_color::GradientKind::Freeform;
  });
  if (!look.items.empty() || freeform_fill) {
    for (const auto& g : layout.glyphs) {
      if (!g.face || g.is_inline) continue;
      const auto o = tindrel_text::fontdb::glyph_outline(w.fonts, *g.face, g.glyph_id);
      if (!o || o->empty()) continue;
      auto d = tindrel_geom::path::path_data_from_curve_path(*o);
      tindrel_geom::path::path_data_apply_affine(d, t.xf.after(g.matrix));
      whole.subpaths.insert(whole.subpaths.end(), d.subpaths.begin(), d.subpaths.end());
    }
    for (const auto& [run, d] : decorations) {
      auto moved = d;
      tindrel_geom::path::path_data_apply_affine(moved, t.xf);
      whole.subpaths.insert(whole.subpaths.end(), moved.subpaths.begin(), moved.subpaths.end());
    }
  }
  auto paint_items = [&](std::span<const tindrel_doc::AppearanceItem> items) {
    if (items.empty() || whole.subpaths.empty()) return;
    tindrel_doc::Appearance part;
    part.items.assign(items.begin(), items.end());
    write_path_appearance(w, out, whole, false, part, Layers::All);
  };
  paint_items(beneath);
  const std::optional<Rect> text_bounds = freeform_fill ? tindrel_geom::path::path_data_bounds(whole) : std::nullopt;
  // Real-text glyphs go into text objects: those of solid colours together, those filled with
  // a gradient as a clip over its shading. Outlines and character strokes follow them.
  std::string text_ops, after, current_font, current_color, texts;
  std::optional<std::size_t> block_run;  // the run whose gradient fills the open text object
  bool block_hidden = false;             // the open text object holds characters with no paint
  std::optional<Rect> block_bounds;      // of the open text object's glyphs
  GlyphRun run;
  auto flush_run = [&] { draw_glyph_run(w, run, text_ops, current_font, block_hidden); };
  auto close_block = [&] {
    flush_run();
    if (!text_ops.empty()) {
      if (block_hidden) {
        texts += "q\nBT\n3 Tr\n" + text_ops + "ET\nQ\n";
      } else if (!block_run) {
        texts += "q\nBT\n" + text_ops + "ET\nQ\n";
      } else {
        const auto& g = std::get<tindrel_color::GradientPaint>(t.runs[*block_run].style.fill);
        if (auto paint = gradient_over_clip(w, g, block_bounds)) texts += "q\nBT\n7 Tr\n" + text_ops + "ET\n" + *paint + "Q\n";
        else if (!g.gradient.stops.empty())
          texts += "q\nBT\n" + writer_color(w, g.gradient.stops.front().color, false) + text_ops + "ET\nQ\n";
      }
    }
    text_ops.clear();
    current_font.clear();
    current_color.clear();
    block_bounds.reset();
  };
  // Run by run, in order: the run's characters (real text, then the outlines of those that can't
  // be), its decorations, then the stroke of all of them; each part in an overprinting state
  // where the run's style asks for one.
  // The open text object and the texts written before it are in one overprint state; a run in
  // another, or anything drawn between characters, closes it.
  bool block_op = false;
  auto op_state = [&] { return "q\n/" + w.gstate(overprint_state(w)) + " gs\n"; };
  auto emit_fills = [&] {
    close_block();
    if (!texts.empty() || !after.empty()) out += block_op ? op_state() + texts + after + "Q\n" : texts + after;
    texts.clear();
    after.clear();
  };
  for (std::size_t run_index = 0; run_index < t.runs.size(); ++run_index) {
    tindrel_geom::path::PathData run_outline;
    {
      const auto& style = t.runs[run_index].style;
      const bool op = overprints(w, style.overprint_fill, style.fill);
      if (op != block_op) emit_fills();
      block_op = op;
    }
    for (const auto& g : layout.glyphs) {
      if (!g.face || g.is_inline || g.run != run_index) continue;
      const auto& style = t.runs[g.run].style;
      const std::size_t start = g.text_offset, end = g.text_offset + g.cluster_len;
      const bool cluster_ok = g.inserted_hyphen || (g.cluster_len > 0 && end <= text.size() && char_boundary(text, start) &&
                                                    char_boundary(text, end));
      // What the glyph copies as.
      const std::string_view chars = g.inserted_hyphen ? std::string_view("-")
                                     : cluster_ok      ? std::string_view(text).substr(start, end - start)
                                                       : std::string_view();
      const auto outline = tindrel_text::fontdb::glyph_outline(w.fonts, *g.face, g.glyph_id);
      const bool blank = !outline || outline->empty();
      if (blank && (!cluster_ok || g.inserted_hyphen || !kept_blank(first_char(text, start)))) continue;
      const Affine m = t.xf.after(g.matrix);
      const double det = m.determinant();
      // Paints real text takes: solid colours, linear and radial gradients, and patterns the
      // document doesn't define (mid grey); defined patterns and freeform gradients are outlines.
      const auto* solid = std::get_if<tindrel_color::SolidPaint>(&style.fill);
      const auto* gradient = std::get_if<tindrel_color::GradientPaint>(&style.fill);
      if (gradient && gradient->gradient.kind == tindrel_color::GradientKind::Freeform) gradient = nullptr;
      const auto* pattern = std::get_if<tindrel_color::PatternPaint>(&style.fill);
      const bool missing_pattern = pattern && !w.doc.find_named_entry(pattern->name);
      // Characters with no paint (beside glyphs drawn by other means) stay as invisible text.
      const bool hidden = std::holds_alternative<tindrel_color::NoPaint>(style.fill) &&
                          (std::holds_alternative<tindrel_color::NoPaint>(style.stroke) || !(style.stroke_width > 0));
      std::optional<std::string> font;
      // Font sizes outside 0.001 to 100,000 points are drawn as outlines.
      const double font_size = (g.face->upem > 0 ? g.face->upem : 1000) * std::hypot(m.c, m.d);
      if (cluster_ok && g.glyph_id != 0 && (solid || gradient || missing_pattern || hidden) && std::isfinite(det) &&
          std::fabs(det) > 1e-9 && font_size >= 0.001 && font_size <= 100000 && !w.text_as_outlines)
        font = w.embed.font_for(w.file, g.face, w.notes);
      if (font && !w.embed.use(g.face->id, g.glyph_id, std::string(chars), outline)) font.reset();
      std::optional<std::string> actual;
      if (font)
        if (auto mapped = w.embed.text_of(g.face->id, g.glyph_id); mapped && *mapped != chars) actual = std::string(chars);
      tindrel_geom::path::PathData data;
      if (!blank) {
        data = tindrel_geom::path::path_data_from_curve_path(*outline);
        tindrel_geom::path::path_data_apply_affine(data, m);
      }
      if (font) {
        const std::optional<std::size_t> wanted = gradient ? std::optional<std::size_t>(g.run) : std::nullopt;
        if (wanted != block_run || hidden != block_hidden) {
          close_block();
          block_run = wanted;
          block_hidden = hidden;
        }
        if (const auto b = tindrel_geom::path::path_data_bounds(data)) {
          if (!block_bounds) block_bounds = *b;
          else block_bounds = Rect{std::min(block_bounds->x0, b->x0), std::min(block_bounds->y0, b->y0),
                                   std::max(block_bounds->x1, b->x1), std::max(block_bounds->y1, b->y1)};
        }
        const double upem = g.face->upem > 0 ? g.face->upem : 1000;
        const Affine tm = m.after(Affine::scale(upem, -upem));
        std::string color;
        if (solid) color = writer_paint(w, *solid, false);
        else if (missing_pattern) {
          add_note(w.notes, "missing patterns are exported as mid-grey");
          color = missing_pattern_color(w);
        }
        // The advance a reader takes for the glyph: the font's width as the font dictionary has it.
        const double width = std::round(tindrel_text::fontdb::glyph_advance_or_half_em(*g.face, g.glyph_id) / upem * 1000) / 1000;
        const std::string code = glyph_code(g.glyph_id).substr(1, 4);
        bool joined = false;
        if (run.open && color == current_color && *font == current_font) {
          // Glyphs on the run's baseline with its size and slant share one line.
          const Affine& r = run.tm;
          const double scale = std::max({std::fabs(r.a), std::fabs(r.b), std::fabs(r.c), std::fabs(r.d), 1e-9});
          const bool same = std::fabs(tm.a - r.a) < 1e-6 * scale && std::fabs(tm.b - r.b) < 1e-6 * scale &&
                            std::fabs(tm.c - r.c) < 1e-6 * scale && std::fabs(tm.d - r.d) < 1e-6 * scale;
          const double det = r.a * r.d - r.b * r.c;
          if (same && std::fabs(det) > 1e-12) {
            const double ex = tm.e - r.e, ey = tm.f - r.f;
            const double dx = (r.d * ex - r.c * ey) / det, dy = (-r.b * ex + r.a * ey) / det;
            if (std::fabs(dy) * std::hypot(r.c, r.d) < 1e-4 && std::isfinite(dx)) {
              run.glyphs.push_back({g.face->id, g.glyph_id, code, dx, width, actual});
              joined = true;
            }
          }
        }
        if (!joined) {
          flush_run();
          if (color != current_color) text_ops += color, current_color = color;
          run.tf_at = std::string::npos;
          if (*font != current_font) run.tf_at = text_ops.size(), text_ops += "/" + *font + " 1 Tf\n", current_font = *font;
          run.font = *font;
          text_ops += n(tm.a) + " " + n(tm.b) + " " + n(tm.c) + " " + n(tm.d) + " " + n(tm.e) + " " + n(tm.f) + " Tm\n";
          run.open = true;
          run.tm = tm;
          run.glyphs.push_back({g.face->id, g.glyph_id, code, 0, width, actual});
        }
      } else if (!blank) {
        write_fill(w, after, tindrel_geom::path::path_data_to_curve_path(data), false, style.fill, 1,
                   tindrel_doc::BlendMode::Normal, text_bounds);
      }
      if (!blank) run_outline.subpaths.insert(run_outline.subpaths.end(), data.subpaths.begin(), data.subpaths.end());
    }
    const auto& style = t.runs[run_index].style;
    for (const auto& [index, d] : decorations) {
      if (index != run_index) continue;
      auto moved = d;
      tindrel_geom::path::path_data_apply_affine(moved, t.xf);
      write_fill(w, after, tindrel_geom::path::path_data_to_curve_path(moved), false, style.fill, 1,
                 tindrel_doc::BlendMode::Normal);
      run_outline.subpaths.insert(run_outline.subpaths.end(), moved.subpaths.begin(), moved.subpaths.end());
    }
    const bool stroked_run = !run_outline.subpaths.empty() && style.stroke_width > 0 &&
                             !std::holds_alternative<tindrel_color::NoPaint>(style.stroke);
    // Runs of characters alone share the open text object.
    if (!after.empty() || stroked_run) emit_fills();
    if (stroked_run) {
      tindrel_doc::StrokeLayer stroke = tindrel_doc::appearance::new_stroke_layer(style.stroke, style.stroke_width);
      stroke.cap = style.stroke_cap;
      stroke.join = style.stroke_join;
      stroke.miter_limit = style.stroke_miter_limit;
      stroke.dash = style.stroke_dash;
      std::string stroked;
      write_stroke(w, stroked, run_outline, false, stroke, 1);
      if (!stroked.empty()) out += overprints(w, style.overprint_stroke, style.stroke) ? op_state() + stroked + "Q\n" : stroked;
    }
  }
  emit_fills();
  // Inline symbols, followed four levels deep.
  if (w.symbol_depth <= 3) {
    ++w.symbol_depth;
    const auto cull = std::exchange(w.cull, std::nullopt);
    for (const auto& ip : layout.inlines) {
      if (ip.run >= t.runs.size() || !t.runs[ip.run].inline_art) continue;
      const std::string& name = t.runs[ip.run].inline_art->symbol;
      const auto it = std::find_if(w.doc.symbols.begin(), w.doc.symbols.end(), [&](const auto& d) { return d.name == name; });
      if (it == w.doc.symbols.end() || !it->art) continue;
      Node copy = *it->art;
      // Drawn whatever the art's own visibility, as symbol art is.
      copy.visible = true;
      copy.transform(t.xf.after(ip.matrix).after(w.doc.symbol_size(name)), tindrel_doc::node::TransformOptions{});
      if (auto r = write_node(w, out, copy, depth + 1); !r) {
        w.cull = cull;
        --w.symbol_depth;
        return r;
      }
    }
    w.cull = cull;
    --w.symbol_depth;
  }
  paint_items(above);
  return {};
}

}  // namespace tindrel_pdf::exporting
