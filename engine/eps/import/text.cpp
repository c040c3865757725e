#include "engine/eps/import/text.hpp"

#include <algorithm>
#include <cmath>

#include "common/hex.hpp"
#include "engine/eps/import/encodings.hpp"
#include "engine/eps/import/graphics.hpp"
#include "engine/eps/import/ops.hpp"
#include "engine/geom/path.hpp"
#include "engine/eps/import/try.hpp"
#include "engine/eps/import/type1.hpp"
#include "engine/eps/import/type42.hpp"
#include "engine/text/fontdb.hpp"
#include "engine/text/fontdb/standard_fonts.hpp"
#include "engine/text/layout/utf8.hpp"

namespace tindrel_eps::import {
namespace {

using tindrel_doc::node::Node;

std::vector<char32_t> decode_utf8(std::string_view s) {
  std::vector<char32_t> out;
  std::string fixed = utf8_repair(s);
  const auto* p = reinterpret_cast<const unsigned char*>(fixed.data());
  std::size_t n = fixed.size(), i = 0;
  while (i < n) {
    unsigned char c = p[i];
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t v = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len && i + k < n; ++k) v = (v << 6) | (p[i + k] & 0x3F);
    out.push_back(v);
    i += len;
  }
  return out;
}

bool unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

constexpr std::string_view kType3Outlines = "text in Type 3 fonts came in as outlines: it can't be edited as text";

std::string font_name_of(const DictRef& font) {
  if (const PsObject* n = font->find("FontName"))
    if (auto t = as_name_text(*n)) return *t;
  return "Helvetica";
}

// TeX's Computer Modern fonts by PostScript name ("CMR7", "CMBX10", "CMSY10"): the Latin Modern
// face of the same design and size (fonts-lmodern, by PostScript name), the font's own characters
// read through Unicode. Math fonts map to Latin Modern Math, which also serves any CM font's
// characters that its text face lacks.
struct TexClone {
  std::string text_face;  // empty for the math fonts
  bool math = false;
};
std::optional<TexClone> tex_font_clone(std::string_view name) {
  // pdftops keeps the subset prefix of the fonts a PDF embeds ("RUCYEX+CMBX12").
  name = text::without_subset_prefix(name);
  std::size_t digits = name.size();
  while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
  if (digits == name.size() || !name.starts_with("CM")) return std::nullopt;
  const std::string_view kind = name.substr(2, digits - 2), size = name.substr(digits);
  static constexpr std::pair<std::string_view, std::string_view> kKinds[] = {
      {"R", "LMRoman%-Regular"}, {"BX", "LMRoman%-Bold"},   {"TI", "LMRoman%-Italic"},    {"MI", "LMRoman%-Italic"},
      {"SL", "LMRomanSlant%-Regular"}, {"TT", "LMMono%-Regular"}, {"SS", "LMSans%-Regular"}, {"SY", ""}, {"EX", ""}};
  for (const auto& [k, pattern] : kKinds)
    if (k == kind) {
      TexClone c;
      c.math = kind == "MI" || kind == "SY" || kind == "EX";
      if (!pattern.empty()) {
        const auto at = pattern.find('%');
        const std::string base = std::string(pattern.substr(0, at));
        const std::string rest = std::string(pattern.substr(at + 1));
        auto& db = tindrel_text::fontdb::shared();
        c.text_face = base + std::string(size) + rest;
        if (!tindrel_text::fontdb::face_by_name(db, c.text_face)) c.text_face = base + "10" + rest;
      }
      return c;
    }
  return std::nullopt;
}

void set_current_point_user(PsInterp& in, double x, double y) {
  in.gs.current_point = graphics::effective_ctm(in).apply({x, y});
}

// The style of text shown in `font` at `size` and its runs: each character in the face installed
// under the font's name where that face draws it as the font does, else in a stand-in. A TeX
// font's stand-ins are its Latin Modern text clone, then Latin Modern Math. `stand_ins`, when
// given, gets for each shown byte (with `codes` and an Encoding) whether a stand-in other than the
// text clone draws it.
struct StyledRuns {
  tindrel_doc::CharStyle style;
  std::vector<tindrel_doc::TextRun> runs;
};
// The family and style the font's text is set in: by the font's name, its TeX clone or the name
// its FontInfo gives; `installed` false when none is installed (the text then falls to the default
// family). A standard font that isn't installed keeps its own name: the text engine draws that
// name in the installed metric clone.
struct FontFace {
  std::string family, style;
  bool installed = false;
};
std::optional<FontFace> installed_face(tindrel_text::fontdb::FontDatabase& db, const std::string& family,
                                       const std::string& style) {
  if (auto m = tindrel_text::fontdb::match_family(db, family)) return FontFace{*m, style, true};
  if (text::family_draws_in_own_face(family, style)) return FontFace{family, style, true};
  return std::nullopt;
}
FontFace font_face(const DictRef& font) {
  auto& db = tindrel_text::fontdb::shared();
  const std::string ps_name = font_name_of(font);
  auto [family, style] = text::find_installed_font(ps_name);
  if (auto f = installed_face(db, family, style)) return *f;
  if (auto clone = tex_font_clone(ps_name); clone && !clone->text_face.empty())
    if (auto face = tindrel_text::fontdb::face_by_name(db, clone->text_face)) return {face->family, face->style, true};
  if (const PsObject* info = font->find("FontInfo"); info && info->kind == Kind::Dict) {
    // A copy made under a name of its own (enscript's "F-gs-font" of Courier) still says in its
    // FontInfo which font it is.
    for (const char* key : {"FullName", "FamilyName"})
      if (auto named = dict_get(info->dict(), key); named && named->is_string()) {
        auto [f, st] = text::find_installed_font(std::string(string_bytes(*named)));
        if (auto f2 = installed_face(db, f, st)) return *f2;
      }
  }
  return {family, style, false};
}

StyledRuns styled_runs(PsInterp& in, const DictRef& font, std::string_view txt, std::optional<std::string_view> codes,
                       double S, std::vector<bool>* stand_ins) {
  auto& db = tindrel_text::fontdb::shared();
  const std::string ps_name = font_name_of(font);
  auto [family, style, installed] = font_face(font);
  auto cs = tindrel_doc::CharStyle::default_style();
  cs.font_family = family;
  cs.font_style = style;
  cs.size = S;
  cs.fill = in.gs.paint;
  cs.stroke = tindrel_color::NoPaint{};
  // A face installed under the font's name may place other glyphs at the codes (TeX's math fonts
  // as some packages install them): a character is drawn in it only where the face's glyph is the
  // one the font's own encoding names, any other in a stand-in.
  std::vector<tindrel_doc::TextRun> runs;
  const auto face = installed ? tindrel_text::fontdb::resolve_face(db, family, style) : nullptr;
  const auto clone = tex_font_clone(ps_name);
  if (face || clone) {
    auto fallback = cs;
    fallback.font_family = std::string(tindrel_text::fontdb::kDefaultFamily);
    fallback.font_style = "Regular";
    // A TeX font's characters that its own face lacks come from its Latin Modern clone, then from
    // Latin Modern Math, before the default family.
    std::vector<std::pair<tindrel_text::fontdb::FaceRef, tindrel_doc::CharStyle>> clones;
    bool text_clone_first = false;
    if (clone) {
      for (const std::string& n : {clone->text_face, std::string("LatinModernMath-Regular")})
        if (auto f = n.empty() ? nullptr : tindrel_text::fontdb::face_by_name(db, n)) {
          auto st = cs;
          st.font_family = f->family;
          st.font_style = f->style;
          text_clone_first = text_clone_first || (clones.empty() && n == clone->text_face);
          clones.emplace_back(f, std::move(st));
        }
    }
    const tindrel_doc::CharStyle* text_clone = text_clone_first ? &clones.front().second : nullptr;
    auto fallback_for = [&](std::string_view t) -> const tindrel_doc::CharStyle& {
      for (const auto& [f, st] : clones) {
        bool all = true;
        for (char32_t c : decode_utf8(t)) all = all && (c == U' ' || tindrel_text::fontdb::glyph_for_char(*f, c) != 0);
        if (all) return st;
      }
      return fallback;
    };
    auto add = [&](const tindrel_doc::CharStyle& st, std::string_view t) {
      if (t.empty()) return;
      if (!runs.empty() && runs.back().style == st)
        runs.back().text += t;
      else runs.push_back(tindrel_doc::TextRun{std::string(t), st, std::nullopt});
    };
    auto has_all = [&](std::string_view t) {
      if (!face) return false;
      for (char32_t c : decode_utf8(t))
        if (c != U' ' && tindrel_text::fontdb::glyph_for_char(*face, c) == 0) return false;
      return true;
    };
    const PsObject* enc = font->find("Encoding");
    if (codes && enc && enc->kind == Kind::Array) {
      const bool by_code = face && text::face_holds_codes(in, *enc, *face);
      for (const auto& piece : text::encoded_pieces(font, *codes, &in)) {
        auto chars = decode_utf8(piece.text);
        const bool agrees = by_code ? chars.size() == 1 && (chars[0] == U' ' || (chars[0] == piece.code && has_all(piece.text)))
                                    : has_all(piece.text);
        const auto& st = agrees ? cs : fallback_for(piece.text);
        if (stand_ins) stand_ins->push_back(&st != &cs && &st != text_clone);
        add(st, piece.text);
      }
    } else {
      add(has_all(txt) ? cs : fallback_for(txt), txt);
    }
  }

  return StyledRuns{std::move(cs), std::move(runs)};
}

// The outline of each shown byte that the font draws from its own program, none for the bytes
// that stay live text.
// - A TeX font: a character its Latin Modern text clone lacks has no stand-in of the same shape
//   and place: Latin Modern Math holds the text-size forms at their characters, upright and on the
//   baseline, where CMEX's big operators, delimiters and radicals are larger and hang below it,
//   CMMI's Greek is italic and CMSY's radical hangs.
// - A font no installed face stands for (cairo names the Type 1 fonts it makes of a CFF font
//   "f-0-0"): every glyph, rather than the default family's of other shapes and widths.
// - A Type 42 glyph whose text nothing tells (in the subset fonts of pdftops and eps2write).
// Such characters are drawn from the Type 1 or TrueType program the file embeds, when it does.
Result<std::vector<std::optional<type1::Outline>>> own_glyphs(PsInterp& in, const DictRef& font, std::string_view bytes) {
  std::vector<std::optional<type1::Outline>> out;
  if (!font) return out;
  const bool installed = font_face(font).installed;
  if (const type42::Program* sfnt = text::type42_program(in, font)) {
    const PsObject* enc = font->find("Encoding");
    const auto pieces = text::encoded_pieces(font, bytes, &in);
    bool any = false;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      if (installed && !pieces[k].unread) continue;
      auto e = enc ? array_get(*enc, pieces[k].code) : std::nullopt;
      auto name = e ? as_name_text(*e) : std::nullopt;
      auto g = name && *name != ".notdef" ? type42::glyph_index(font, *name) : std::nullopt;
      auto outline = g ? sfnt->outline(*g) : std::nullopt;
      if (!outline) continue;
      PS_TRY(count_steps(in, outline->steps));
      out.resize(pieces.size());
      out[k] = std::move(outline);
      any = true;
    }
    if (!any) out.clear();
    return out;
  }
  const std::string ps_name = font_name_of(font);
  const auto clone = tex_font_clone(ps_name);
  if (!clone && installed) return out;
  const PsObject* glyphs = font->find("CharStrings");
  const PsObject* priv = font->find("Private");
  const PsObject* enc = font->find("Encoding");
  if (!glyphs || glyphs->kind != Kind::Dict || !priv || priv->kind != Kind::Dict || !enc || enc->kind != Kind::Array)
    return out;
  const auto program = [&](std::string_view name) -> std::span<const std::uint8_t> {
    auto code = dict_get(glyphs->dict(), name);
    if (!code || !code->is_string()) return {};
    const std::string_view b = string_bytes(*code);
    return {reinterpret_cast<const std::uint8_t*>(b.data()), b.size()};
  };
  const auto pieces = text::encoded_pieces(font, bytes, &in);
  std::vector<bool> stand_ins(pieces.size(), true);
  if (clone) {
    stand_ins.clear();
    styled_runs(in, font, text::encoded_text(font, bytes, &in), bytes, 12, &stand_ins);
  }
  std::vector<std::span<const std::uint8_t>> codes(pieces.size());
  bool any = false;
  for (std::size_t k = 0; k < pieces.size() && k < stand_ins.size(); ++k) {
    if (!stand_ins[k] && !pieces[k].text.empty()) continue;
    auto e = array_get(*enc, pieces[k].code);
    auto name = e ? as_name_text(*e) : std::nullopt;
    if (!name || *name == ".notdef") continue;
    codes[k] = program(*name);
    any = any || !codes[k].empty();
  }
  if (!any) return out;
  std::vector<PsObject> subr_objects;
  if (auto s = dict_get(priv->dict(), "Subrs"); s && s->kind == Kind::Array) subr_objects = array_to_vec(*s);
  std::vector<std::span<const std::uint8_t>> subrs;
  subrs.reserve(subr_objects.size());
  for (const auto& o : subr_objects) {
    const std::string_view b = o.is_string() ? string_bytes(o) : std::string_view();
    subrs.emplace_back(reinterpret_cast<const std::uint8_t*>(b.data()), b.size());
  }
  int len_iv = 4;
  if (auto l = dict_get(priv->dict(), "lenIV"); l && l->kind == Kind::Integer)
    len_iv = int(std::clamp<std::int64_t>(l->v.i, -1, 255));
  out.resize(pieces.size());
  any = false;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    if (codes[k].empty()) continue;
    auto outline = type1::glyph_outline(codes[k], subrs, len_iv, program);
    // A program that breaks the rules leaves its character to the live text.
    if (!outline) continue;
    PS_TRY(count_steps(in, outline->steps));
    out[k] = std::move(*outline);
    any = true;
  }
  if (!any) out.clear();
  return out;
}

// A distance in glyph space (an advance), in user space.
Point font_distance(const Matrix6& fm, Point a) { return {fm[0] * a.x + fm[2] * a.y, fm[1] * a.x + fm[3] * a.y}; }

// Glyph space to output space for a glyph whose origin is the user-space point `p`.
Affine glyph_to_output(PsInterp& in, const Matrix6& fm, Point p) {
  return graphics::effective_ctm(in).after(Affine{fm[0], fm[1], fm[2], fm[3], p.x + fm[4], p.y + fm[5]});
}

// The displacements xshow, yshow and xyshow give, one per shown byte (user space); none past the
// list's end, where the glyph's own width counts.
using GivenAdvances = std::vector<std::optional<Point>>;

// Shows bytes of which some draw as outlines of the font's own glyphs: those as filled paths
// named by their characters, grouped with the same characters as invisible text so that they stay
// searchable (as the PDF import keeps glyphs drawn by other means); the others as live text
// between them. `given` places the glyphs drawn from outlines instead of their own widths.
Status show_with_own_glyphs(PsInterp& in, const std::string& bytes, std::vector<std::optional<type1::Outline>> own,
                            std::optional<ShowSpacing> spacing, const GivenAdvances* given = nullptr) {
  const DictRef font = in.gs.font;
  const Matrix6 fm = font_matrix(font);
  const auto pieces = text::encoded_pieces(font, bytes, &in);
  std::size_t k = 0;
  while (k < bytes.size()) {
    std::size_t end = k;
    if (!own[k]) {
      while (end < bytes.size() && !own[end]) ++end;
      const std::string_view seg = std::string_view(bytes).substr(k, end - k);
      PS_TRY(emit_text_object(in, text::encoded_text(font, seg, &in), seg.size(), seg, spacing));
      k = end;
      continue;
    }
    const std::size_t mark = in.import.output.size();
    PS_LET(start, current_point_user(in));
    std::string label;
    for (; end < bytes.size() && own[end]; ++end) {
      PS_TRY(count_steps(in, 64));
      PS_LET(p, current_point_user(in));
      const Affine m = glyph_to_output(in, fm, p);
      const type1::Outline& g = *own[end];
      std::vector<CurveElement> path;
      path.reserve(g.path.size());
      for (CurveElement e : g.path) {
        for (auto& pt : e.p) pt = m.apply(pt);
        path.push_back(e);
      }
      if (!in.gs.painting_suppressed && !path.empty() && !std::holds_alternative<tindrel_color::NoPaint>(in.gs.paint) &&
          emit_filled_path(in.import, std::move(path), false, in.gs.paint, in.gs.overprint, in.gs.clips))
        in.import.output.back().node.name = pieces[end].text;
      label += pieces[end].text;
      Point d = given && end < given->size() && (*given)[end] ? *(*given)[end] : font_distance(fm, g.advance);
      if (spacing) {
        d = d + Point{spacing->ax, spacing->ay};
        if (pieces[end].code == spacing->ch) d = d + Point{spacing->cx, spacing->cy};
      }
      set_current_point_user(in, p.x + d.x, p.y + d.y);
    }
    if (in.import.output.size() > mark && !label.empty()) {
      const std::string_view seg = std::string_view(bytes).substr(k, end - k);
      PS_LET(laid, layout_shown_text(in, label, seg.size(), start.x, start.y, seg));
      for (auto& r : laid.text.runs) r.style.fill = r.style.stroke = tindrel_color::NoPaint{};
      // As wide as the glyphs it stands for, so that each character is found over its own glyph
      // (the face the text is set in has other widths).
      PS_LET(stop, current_point_user(in));
      const Point along{fm[0], fm[1]};
      const double drawn = (stop - start).x * along.x + (stop - start).y * along.y;
      const double set = laid.dx * along.x + laid.dy * along.y;
      if (drawn > 0 && set > 0 && std::isfinite(drawn / set)) {
        for (auto& r : laid.text.runs) r.style.h_scale *= drawn / set;
        laid.text.layout_rect = tindrel_text::layout::layout_text(tindrel_text::fontdb::shared(), laid.text).bounds;
      }
      Node node = Node::make(0, tindrel_doc::node::kind::Type{tindrel_doc::Box<tindrel_doc::TextObject>(std::move(laid.text))});
      emit_object(in.import, std::move(node), in.gs.clips);
    }
    group_shown_objects(in, mark, label);
    k = end;
  }
  return {};
}

// The number list of xshow, yshow and xyshow.
std::vector<double> number_list(const PsObject& o) {
  std::vector<double> out;
  if (o.kind != Kind::Array) return out;
  for (const auto& e : array_to_vec(o))
    if (e.is_number()) out.push_back(e.number());
  return out;
}

struct ShowArgs {
  double ax = 0, ay = 0, cx = 0, cy = 0;
  std::int64_t ch = -1;
  std::vector<double> list;
  std::optional<PsObject> kproc;
};

GivenAdvances given_advances(std::uint16_t op, std::size_t n, const std::vector<double>& list) {
  GivenAdvances out(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (op == ops::xshow && i < list.size()) out[i] = Point{list[i], 0};
    if (op == ops::yshow && i < list.size()) out[i] = Point{0, list[i]};
    if (op == ops::xyshow && 2 * i + 1 < list.size()) out[i] = Point{list[2 * i], list[2 * i + 1]};
  }
  return out;
}

// Live text at the positions xshow, yshow or xyshow give: the bytes whose given displacement is
// the glyph's own width (within a hundredth of an em) stay one text object; a byte displaced
// otherwise (a justified line's word space, a letter spaced out) ends its object, and the next
// one starts where the list puts it.
Status show_positioned(PsInterp& in, const std::string& bytes, const GivenAdvances& given) {
  const DictRef font = in.gs.font;
  const Matrix6 fm = font ? font_matrix(font) : Matrix6{0.001, 0, 0, 0.001, 0, 0};
  const double em = (font ? glyph_units_per_em(font) : 1000) * std::hypot(fm[0], fm[1]);
  const double tolerance = 0.01 * em;
  std::size_t k = 0;
  while (k < bytes.size()) {
    PS_LET(start, current_point_user(in));
    Point to = start;
    std::size_t end = k;
    while (end < bytes.size()) {
      PS_LET(own_width, string_width(in, std::string_view(bytes).substr(end, 1)));
      const Point d = given[end] ? *given[end] : own_width;
      to = to + d;
      ++end;
      if (std::hypot(d.x - own_width.x, d.y - own_width.y) > tolerance) break;
    }
    const std::string_view seg = std::string_view(bytes).substr(k, end - k);
    PS_TRY(emit_text_object(in, text::encoded_text(font, seg, &in), seg.size(), seg));
    set_current_point_user(in, to.x, to.y);
    k = end;
  }
  return {};
}

Status show_bytes(PsInterp& in, std::uint16_t op, const std::string& bytes, const ShowArgs& a) {
  DictRef font = current_type3_font(in);
  if (!font) {
    std::optional<ShowSpacing> spacing;
    if (op == ops::ashow || op == ops::widthshow || op == ops::awidthshow) spacing = ShowSpacing{a.ax, a.ay, a.cx, a.cy, a.ch};
    const bool positioned = op == ops::xshow || op == ops::yshow || op == ops::xyshow;
    const GivenAdvances given = positioned ? given_advances(op, bytes.size(), a.list) : GivenAdvances{};
    PS_LET(own, own_glyphs(in, in.gs.font, bytes));
    if (!own.empty()) return show_with_own_glyphs(in, bytes, std::move(own), spacing, positioned ? &given : nullptr);
    if (positioned) return show_positioned(in, bytes, given);
    return emit_text_object(in, text::encoded_text(in.gs.font, bytes, &in), bytes.size(), bytes, spacing);
  }
  if (!bytes.empty()) warn_once(in.import, kType3Outlines);
  const std::size_t mark = in.import.output.size();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<std::uint8_t>(bytes[i]);
    PS_LET(p, current_point_user(in));
    PS_LET(w, run_type3_glyph(in, font, GlyphSelector{b}, p.x, p.y, true));
    Point d = w;
    switch (op) {
      case ops::ashow:
        d = d + Point{a.ax, a.ay};
        break;
      case ops::widthshow:
        if (b == a.ch) d = d + Point{a.cx, a.cy};
        break;
      case ops::awidthshow:
        d = d + Point{a.ax, a.ay};
        if (b == a.ch) d = d + Point{a.cx, a.cy};
        break;
      case ops::xshow:
        if (i < a.list.size()) d = {a.list[i], 0};
        break;
      case ops::yshow:
        if (i < a.list.size()) d = {0, a.list[i]};
        break;
      case ops::xyshow:
        if (2 * i + 1 < a.list.size()) d = {a.list[2 * i], a.list[2 * i + 1]};
        break;
      default:
        break;
    }
    set_current_point_user(in, p.x + d.x, p.y + d.y);
    if (op == ops::kshow && i + 1 < bytes.size()) {
      PS_TRY(push_int(in, b));
      PS_TRY(push_int(in, static_cast<std::uint8_t>(bytes[i + 1])));
      PS_TRY(exec_object(in, *a.kproc));
    }
  }
  group_shown_objects(in, mark, text::latin1_text(bytes));
  return {};
}

Status glyphshow_op(PsInterp& in) {
  PS_LET(o, pop_any(in));
  std::string g = as_name_text(o).value_or("");
  if (DictRef font = current_type3_font(in)) {
    warn_once(in.import, kType3Outlines);
    const std::size_t mark = in.import.output.size();
    PS_LET(p, current_point_user(in));
    PS_LET(w, run_type3_glyph(in, font, GlyphSelector{g}, p.x, p.y, true));
    set_current_point_user(in, p.x + w.x, p.y + w.y);
    group_shown_objects(in, mark, g);
    return {};
  }
  // A standard glyph name ("zero", "period", "endash") is its character, not a bullet: Matplotlib
  // shows every glyph of its Type 42 text by name.
  std::string c;
  const char32_t one = text::glyph_name_char(g);
  if (auto named = one == 0x2022 && g != "bullet" ? encodings::glyph_text(g) : std::nullopt) c = *named;
  else tindrel_text::utf8::append(c, one);
  return emit_text_object(in, c, c.size());
}

Status cshow_op(PsInterp& in) {
  PS_LET(s, pop_string(in));
  PS_LET(proc, pop_procedure(in));
  std::string bytes(string_bytes(s));
  for (char ch : bytes) {
    PS_LET(w, string_width(in, std::string_view(&ch, 1)));
    PS_TRY(push_int(in, static_cast<std::uint8_t>(ch)));
    PS_TRY(push_real(in, w.x));
    PS_TRY(push_real(in, w.y));
    PS_TRY(count_steps(in));
    Status r = exec_object(in, proc);
    if (!r) {
      if (r.error().kind == PsError::Kind::Exit) return {};
      return r;
    }
  }
  return {};
}

}  // namespace

namespace {

// A moveto followed by another replaces it: the current point the text starts from would
// otherwise stay behind as a subpath of one point.
void append_outline(std::vector<CurveElement>& path, const std::vector<CurveElement>& outline, const Affine& m) {
  for (const auto& e : outline) {
    CurveElement c = e;
    for (auto& pt : c.p) pt = m.apply(pt);
    if (c.kind == tindrel_geom::ElemKind::MoveTo && !path.empty() && path.back().kind == tindrel_geom::ElemKind::MoveTo)
      path.back() = c;
    else
      path.push_back(c);
  }
}

Status live_char_path(PsInterp& in, std::string_view bytes) {
  PS_LET(p, current_point_user(in));
  PS_LET(laid, layout_shown_text(in, text::encoded_text(in.gs.font, bytes, &in), bytes.size(), p.x, p.y, bytes));
  auto& db = tindrel_text::fontdb::shared();
  const Affine xf = laid.text.xf;
  for (const auto& g : laid.layout.glyphs) {
    if (g.is_inline || !g.face) continue;
    if (in.gs.path.size() >= limits::kPathElements) return limit_stop(msg::kPathTooLong);
    auto outline = tindrel_text::fontdb::glyph_outline(db, *g.face, g.glyph_id);
    if (!outline) continue;
    append_outline(in.gs.path.edit(), *outline, xf.after(g.matrix));
  }
  set_current_point_user(in, p.x + laid.dx, p.y + laid.dy);
  return {};
}

}  // namespace

Status char_path(PsInterp& in, std::string_view bytes) {
  PS_LET(own, own_glyphs(in, in.gs.font, bytes));
  if (own.empty()) return live_char_path(in, bytes);
  // The glyphs show draws from the font's own program, in the same outlines.
  const Matrix6 fm = font_matrix(in.gs.font);
  for (std::size_t k = 0; k < bytes.size();) {
    if (!own[k]) {
      std::size_t end = k;
      while (end < bytes.size() && !own[end]) ++end;
      PS_TRY(live_char_path(in, bytes.substr(k, end - k)));
      k = end;
      continue;
    }
    if (in.gs.path.size() >= limits::kPathElements) return limit_stop(msg::kPathTooLong);
    PS_LET(p, current_point_user(in));
    append_outline(in.gs.path.edit(), own[k]->path, glyph_to_output(in, fm, p));
    const Point d = font_distance(fm, own[k]->advance);
    set_current_point_user(in, p.x + d.x, p.y + d.y);
    ++k;
  }
  return {};
}

namespace text {

std::string latin1_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    if (b <= 0x1F || (b >= 0x7F && b <= 0x9F)) continue;
    tindrel_text::utf8::append(out, b);
  }
  return out;
}

const type42::Program* type42_program(PsInterp& in, const DictRef& font) {
  const PsObject* sfnts = font ? font->find("sfnts") : nullptr;
  if (!sfnts || sfnts->kind != Kind::Array) return nullptr;
  for (const auto& t : in.type42_programs)
    if (t.sfnts == sfnts->ref) return t.program.get();
  std::shared_ptr<const type42::Program> program;
  if (auto bytes = type42::sfnt_bytes(font)) program = type42::Program::read(std::move(*bytes));
  in.type42_programs.push_back({sfnts->ref, program});
  return program.get();
}

std::vector<EncodedPiece> encoded_pieces(const DictRef& font, std::string_view bytes, PsInterp* in) {
  const PsObject* enc = font ? font->find("Encoding") : nullptr;
  std::vector<EncodedPiece> out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    std::optional<std::string> named;
    if (enc && enc->kind == Kind::Array)
      if (auto e = array_get(*enc, b))
        if (auto name = as_name_text(*e); name && *name != ".notdef") {
          named = encodings::glyph_text(*name);
          // A name of the producer's own making: what the font's program says, else no text at
          // all (the code is no character either), the glyph drawn from its outline.
          if (const auto g = !named && in ? type42::glyph_index(font, *name) : std::nullopt)
            if (const type42::Program* p = type42_program(*in, font)) {
              const std::string* t = p->text(*g);
              out.push_back(EncodedPiece{b, t ? *t : std::string(), !t});
              continue;
            }
        }
    out.push_back(EncodedPiece{b, named ? std::move(*named) : latin1_text(std::string_view(&ch, 1))});
  }
  return out;
}

std::string encoded_text(const DictRef& font, std::string_view bytes, PsInterp* in) {
  std::string out;
  for (auto& p : encoded_pieces(font, bytes, in)) out += p.text;
  return out;
}

std::string spaced_font_name(std::string_view part) {
  if (part.ends_with("PSMT"))
    part.remove_suffix(4);
  else if (part.ends_with("MT") || part.ends_with("PS"))
    part.remove_suffix(2);
  std::string out;
  bool prev_small = false;
  for (char c : part) {
    if (c >= 'A' && c <= 'Z' && prev_small) out.push_back(' ');
    out.push_back(c);
    prev_small = c >= 'a' && c <= 'z';
  }
  return out;
}

std::string expand_style_word(std::string_view w) {
  static constexpr std::pair<std::string_view, std::string_view> kWords[] = {
      {"Bd", "Bold"},       {"Blk", "Black"},   {"Cn", "Condensed"}, {"Cond", "Condensed"}, {"Ex", "Extended"},
      {"Ext", "Extended"},  {"Hv", "Heavy"},    {"It", "Italic"},    {"Lt", "Light"},       {"Md", "Medium"},
      {"Med", "Medium"},    {"Obl", "Oblique"}, {"Rg", "Regular"},   {"Sb", "Semibold"},    {"Smbd", "Semibold"},
      {"Th", "Thin"},       {"XBd", "Extra Bold"}};
  for (const auto& [k, v] : kWords)
    if (k == w) return std::string(v);
  return std::string(w);
}

std::string_view without_subset_prefix(std::string_view name) {
  if (name.find('+') == 6 && std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; }))
    name.remove_prefix(7);
  return name;
}

std::string font_lookup_name(std::string_view name) {
  std::string n(without_subset_prefix(name));
  if (auto star = n.rfind('*'); star != std::string::npos && star > 0 && star + 1 < n.size() &&
                                std::all_of(n.begin() + static_cast<std::ptrdiff_t>(star) + 1, n.end(),
                                            [](char c) { return c >= '0' && c <= '9'; }))
    n.resize(star);
  // Windows' PostScript driver re-encodes a printer font under its name with an underscore in front
  // ("_Times-Bold").
  if (n.size() > 1 && n[0] == '_' && tindrel_text::fontdb::standard_font_clone(std::string_view(n).substr(1)))
    n.erase(0, 1);
  return n;
}

std::pair<std::string, std::string> find_installed_font(std::string_view name) {
  const std::string n = font_lookup_name(name);
  if (auto face = tindrel_text::fontdb::face_by_name(tindrel_text::fontdb::shared(), n)) return {face->family, face->style};
  auto dash = n.find('-');
  std::string_view fam = std::string_view(n).substr(0, dash);
  std::string_view sty = dash == std::string::npos ? std::string_view{} : std::string_view(n).substr(dash + 1);
  std::string style = spaced_font_name(sty);
  if (style.empty() || style == "Book" || style == "Roman" || style == "Normal" || style == "Regular") {
    style = "Regular";
  } else {
    std::string joined;
    std::size_t start = 0;
    for (;;) {
      auto sp = style.find(' ', start);
      if (!joined.empty() || start > 0) joined.push_back(' ');
      joined += expand_style_word(std::string_view(style).substr(start, sp == std::string::npos ? std::string::npos : sp - start));
      if (sp == std::string::npos) break;
      start = sp + 1;
    }
    style = joined;
  }
  return {spaced_font_name(fam), style};
}

bool family_draws_in_own_face(std::string_view family, std::string_view style) {
  auto& db = tindrel_text::fontdb::shared();
  if (tindrel_text::fontdb::match_family(db, family)) return true;
  const auto clone = tindrel_text::fontdb::standard_family_clone(family, style);
  return clone && tindrel_text::fontdb::match_family(db, clone->family);
}

std::optional<std::string> standard_font_stand_in(std::string_view family, std::string_view style) {
  auto& db = tindrel_text::fontdb::shared();
  if (tindrel_text::fontdb::match_family(db, family)) return std::nullopt;
  const auto clone = tindrel_text::fontdb::standard_family_clone(family, style);
  if (!clone || !tindrel_text::fontdb::match_family(db, clone->family)) return std::nullopt;
  std::string key;
  for (char c : family)
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) key.push_back(c);
    else if (c >= 'A' && c <= 'Z') key.push_back(static_cast<char>(c - 'A' + 'a'));
  for (std::string_view base : {"times", "helvetica", "courier", "avantgarde", "bookman", "newcenturyschlbk", "palatino",
                                "symbol", "zapfchancery", "zapfdingbats"})
    if (key == base) return std::nullopt;
  const auto face = tindrel_text::fontdb::resolve_face(db, family, style);
  return face ? face->family : std::string(clone->family);
}

bool face_holds_codes(PsInterp& in, const PsObject& encoding, const tindrel_text::fontdb::Face& face) {
  const auto* store = &encoding.array_store();
  for (const auto& k : in.code_indexed_faces)
    if (&k.encoding.array_store() == store && k.encoding.off == encoding.off && k.face == &face) return k.by_code;
  // Where the encoding names a glyph whose character is not its code, a face laid out by character
  // has that character; one laid out by code has only the code. A face laid out by code also fills
  // the Latin-1 codes, so only characters beyond them tell for the character.
  int by_code = 0, by_char = 0;
  for (std::uint32_t b = 0x21; b < 256; ++b) {
    auto e = array_get(encoding, b);
    if (!e) break;
    auto name = as_name_text(*e);
    if (!name || *name == ".notdef") continue;
    auto t = encodings::glyph_text(*name);
    if (!t) continue;
    auto chars = decode_utf8(*t);
    if (chars.size() != 1 || chars[0] == b) continue;
    const bool has_char = tindrel_text::fontdb::glyph_for_char(face, chars[0]) != 0;
    if (has_char && chars[0] > 0xFF) ++by_char;
    else if (!has_char && tindrel_text::fontdb::glyph_for_char(face, b) != 0) ++by_code;
  }
  const bool by = by_code > by_char;
  if (in.code_indexed_faces.size() < 64) in.code_indexed_faces.push_back({encoding, &face, by});
  return by;
}

char32_t glyph_name_char(std::string_view name) {
  if (name.empty()) return 0x2022;
  auto chars = decode_utf8(name);
  if (chars.size() == 1 && utf8_repair(name) == name) return chars[0];
  std::string_view rest;
  if (name.starts_with("uni") && name.size() > 3)
    rest = name.substr(3);
  else if (name.starts_with("u") && name.size() > 1)
    rest = name.substr(1);
  if (!rest.empty()) {
    if (rest[0] == '+') rest.remove_prefix(1);
    bool ok = !rest.empty();
    std::uint64_t v = 0;
    for (char c : rest) {
      int d = tl::hex_digit(c);
      if (d < 0 || v > 0xFFFFFFFULL) {
        ok = false;
        break;
      }
      v = v * 16 + static_cast<std::uint64_t>(d);
    }
    if (ok && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) return static_cast<char32_t>(v);
  }
  if (name == "space") return 0x20;
  return 0x2022;
}

}  // namespace text

std::vector<ClipRef> merge_clip_lists(const PsImportState& im, const std::vector<ClipRef>& clips) {
  std::vector<ClipRef> out;
  out.reserve(im.clips.size() + clips.size());
  std::merge(im.clips.begin(), im.clips.end(), clips.begin(), clips.end(), std::back_inserter(out),
             [](const ClipRef& a, const ClipRef& b) { return a->id < b->id; });
  return out;
}

bool emit_object(PsImportState& im, Node node, const std::vector<ClipRef>& clips) {
  im.last_filled_path.reset();
  auto chain = merge_clip_lists(im, clips);
  auto warn = [&](std::string_view w) {
    if (std::find(im.warnings.begin(), im.warnings.end(), w) == im.warnings.end()) im.warnings.emplace_back(w);
  };
  std::uint64_t points = 1;
  if (const auto* p = std::get_if<tindrel_doc::node::kind::Path>(&node.kind)) {
    points = tindrel_geom::path::path_data_anchor_count(p->data);
  }
  points += chain.size();
  im.point_budget = points > UINT64_MAX - im.point_budget ? UINT64_MAX : im.point_budget + points;
  if (im.point_budget > 16'777'216 || im.output.size() >= 1'048'576) {
    warn("the file draws more than Tindrel reads: the rest was left out");
    return false;
  }
  if (auto b = node.visual_bounds()) {
    for (double v : {b->x0, b->y0, b->x1, b->y1})
      if (!std::isfinite(v) || std::fabs(v) > 1'000'000) {
        warn("objects far outside the page were left out");
        return false;
      }
  }
  // What one more object holds, as measured with many small fills side by side: its slot in the
  // output list (twice, for the list's growth), the node's appearance and path, its anchors and
  // its clip chain, and what the allocator keeps around them.
  const std::uint64_t bytes = 3 * sizeof(OutputEntry) + 1024 + 96 * points;
  if (im.budget) {
    if (im.budget_spent || !im.budget->charge(bytes)) {
      im.budget_spent = true;
      return false;
    }
    im.budget_charged += bytes;
  }
  node.id = im.next_id++;
  im.output.push_back(OutputEntry{std::move(chain), std::move(node)});
  return true;
}

DictRef current_type3_font(const PsInterp& in) {
  const DictRef& f = in.gs.font;
  if (!f) return nullptr;
  if (!f->find("BuildGlyph") && !f->find("BuildChar")) return nullptr;
  const PsObject* t = f->find("FontType");
  if (!t) return nullptr;
  if ((t->kind == Kind::Integer && t->v.i == 3) || (t->kind == Kind::Real && t->v.r == 3.0)) return f;
  return nullptr;
}

Result<Point> run_type3_glyph(PsInterp& in, const DictRef& font, GlyphSelector selector, double ox, double oy, bool draw) {
  const Matrix6 F = font_matrix(font);
  std::optional<PsObject> build_glyph, build_char, encoding;
  if (const PsObject* v = font->find("BuildGlyph")) build_glyph = *v;
  if (const PsObject* v = font->find("BuildChar")) build_char = *v;
  if (const PsObject* v = font->find("Encoding")) encoding = *v;

  std::string glyph = ".notdef";
  std::optional<std::uint8_t> code;
  if (const auto* c = std::get_if<std::uint8_t>(&selector)) {
    code = *c;
    if (encoding && encoding->kind == Kind::Array)
      if (auto e = array_get(*encoding, *c))
        if (auto t = e->is_name() || e->is_string() ? as_name_text(*e) : std::nullopt) glyph = *t;
  } else {
    glyph = std::get<std::string>(std::move(selector));
    if (encoding && encoding->kind == Kind::Array) {
      auto items = array_to_vec(*encoding);
      for (std::size_t k = 0; k < items.size(); ++k) {
        auto t = as_name_text(items[k]);
        if (t && *t == glyph) {
          if (k < 256) code = static_cast<std::uint8_t>(k);
          break;
        }
      }
    }
  }

  PsObject proc, operand;
  if (build_glyph) {
    proc = *build_glyph;
    operand = make_name(glyph);
  } else if (build_char && code) {
    proc = *build_char;
    operand = PsObject::integer(*code);
  } else {
    return Point{0, 0};
  }

  if (in.paint_depth >= limits::kPaintProcs) return ps_error("limitcheck", "a Type 3 glyph");
  PS_TRY(graphics::gsave(in));
  const std::size_t saved_at = in.gstack.size();

  in.gs.ctm = in.gs.ctm.after(Affine::translate(ox, oy).after(to_affine(F)));
  in.gs.current_point.reset();
  in.gs.subpath_start.reset();
  in.gs.path.clear();
  if (!draw) in.gs.painting_suppressed = true;
  in.glyph_width.reset();
  ++in.paint_depth;

  Status r = push_operand(in, PsObject::dict(font));
  if (r) r = push_operand(in, operand);
  if (r) r = exec_object(in, proc);

  --in.paint_depth;
  auto width = in.glyph_width;
  in.glyph_width.reset();
  if (in.gstack.size() > saved_at) in.gstack.resize(saved_at);
  graphics::grestore(in);
  if (!r) return std::unexpected(std::move(r.error()));
  auto [wx, wy] = width.value_or(std::pair<double, double>{0, 0});
  return Point{F[0] * wx + F[2] * wy, F[1] * wx + F[3] * wy};
}

void group_shown_objects(PsInterp& in, std::size_t mark, std::string_view label) {
  auto chain = merge_clip_lists(in.import, in.gs.clips);
  auto& out = in.import.output;
  if (out.size() < mark) return;
  for (std::size_t k = mark; k < out.size(); ++k) {
    const auto& c = out[k].clip_chain;
    if (c.size() != chain.size()) return;
    for (std::size_t j = 0; j < c.size(); ++j)
      if (c[j]->id != chain[j]->id) return;
  }
  if (out.size() - mark < 2) return;
  tindrel_doc::node::Children children;
  for (std::size_t k = mark; k < out.size(); ++k) children.push_back(tl::Arc<Node>::make(std::move(out[k].node)));
  out.resize(mark);
  Node g = Node::group(0, std::move(children));
  auto chars = decode_utf8(label);
  std::string name;
  for (std::size_t k = 0; k < chars.size() && k < 64; ++k) tindrel_text::utf8::append(name, chars[k]);
  g.name = std::move(name);
  emit_object(in.import, std::move(g), in.gs.clips);
}

Result<LaidOutString> layout_shown_text(PsInterp& in, std::string_view txt, std::uint64_t n, double x, double y,
                                        std::optional<std::string_view> codes, std::optional<ShowSpacing> spacing) {
  std::uint64_t charge = n > (UINT64_MAX - 300) / 64 ? UINT64_MAX : 300 + 64 * n;
  PS_TRY(count_steps(in, charge));
  DictRef font = in.gs.font;
  if (!font) {
    PS_LET(f, find_font(in, make_name("Helvetica")));
    font = f;
  }
  const Matrix6 fm = font_matrix(font);
  const Affine P = graphics::effective_ctm(in);
  const double em = glyph_units_per_em(font);
  Point u0 = P.apply_linear({em * fm[0], em * fm[1]});
  Point u1 = P.apply_linear({em * fm[2], em * fm[3]});
  double S = std::sqrt(std::fabs(u0.x * u1.y - u0.y * u1.x));
  if (!(std::isfinite(S) && S > 0.001 && S < 100000)) return ps_error("undefinedresult", "a font size");

  auto& db = tindrel_text::fontdb::shared();
  auto [cs, runs] = styled_runs(in, font, txt, codes, S, nullptr);

  // ashow's and widthshow's added widths, along the font's own x axis, as tracking of the characters
  // they follow: the words of a justified line (groff's) keep their spaces.
  if (spacing && fm[1] == 0 && spacing->ay == 0 && spacing->cy == 0 && em * fm[0] != 0 &&
      (spacing->ax != 0 || spacing->cx != 0)) {
    if (runs.empty()) runs.push_back(tindrel_doc::TextRun{std::string(txt), cs, std::nullopt});
    const double per_em = 1000 / (em * fm[0]);
    std::string marked;
    if (spacing->cx != 0 && spacing->ch >= 0 && spacing->ch < 256)
      marked = text::encoded_pieces(font, std::string(1, char(spacing->ch)), &in)[0].text;
    std::vector<tindrel_doc::TextRun> spaced;
    for (auto& r : runs) {
      std::string_view rest = r.text;
      while (!rest.empty()) {
        const std::size_t at = marked.empty() ? std::string_view::npos : rest.find(marked);
        const std::size_t plain = at == std::string_view::npos ? rest.size() : at;
        if (plain > 0) {
          spaced.push_back(tindrel_doc::TextRun{std::string(rest.substr(0, plain)), r.style, std::nullopt});
          spaced.back().style.tracking = spacing->ax * per_em;
        }
        if (at == std::string_view::npos) break;
        spaced.push_back(tindrel_doc::TextRun{marked, r.style, std::nullopt});
        spaced.back().style.tracking = (spacing->ax + spacing->cx) * per_em;
        rest.remove_prefix(at + marked.size());
      }
    }
    runs = std::move(spaced);
  }

  LaidOutString out;
  out.text = tindrel_doc::text::new_point_text(0, 0, std::string(txt), std::move(cs));
  if (!runs.empty()) out.text.runs = std::move(runs);
  out.layout = tindrel_text::layout::layout_text(db, out.text);
  out.text.layout_rect = out.layout.bounds;
  Point o = P.apply({x + fm[4], y + fm[5]});
  out.text.xf = Affine{u0.x / S, u0.y / S, -u1.x / S, -u1.y / S, o.x, o.y};
  double W = 0;
  for (const auto& g : out.layout.glyphs) W += g.advance;
  out.dx = W / S * em * fm[0];
  out.dy = W / S * em * fm[1];
  return out;
}

// The font's own name, kept in a note where its text is drawn in another face.
// The 35 base fonts of PostScript printers are drawn in URW's faces of the same design and
// metrics, as Ghostscript draws them: that is no stand-in.
bool base_font(std::string_view name) {
  if (!tindrel_text::fontdb::standard_font_clone(name)) return false;
  name = text::without_subset_prefix(name);
  for (std::string_view family : {"Times-", "Helvetica", "Courier", "AvantGarde-", "Bookman-", "NewCenturySchlbk-",
                                  "Palatino-", "Symbol", "ZapfChancery-", "ZapfDingbats"})
    if (name.starts_with(family)) return true;
  return false;
}

void note_font_stand_in(PsInterp& in, const DictRef& font) {
  if (!font) return;
  const std::string ps_name = font_name_of(font);
  const std::string lookup = text::font_lookup_name(ps_name);
  if (base_font(lookup) || tindrel_text::fontdb::face_by_name(tindrel_text::fontdb::shared(), lookup)) return;
  const FontFace face = font_face(font);
  // The family the text engine draws the text's name in.
  const auto drawn_face =
      face.installed ? tindrel_text::fontdb::resolve_face(tindrel_text::fontdb::shared(), face.family, face.style) : nullptr;
  const std::string drawn = drawn_face ? drawn_face->family : std::string(tindrel_text::fontdb::kDefaultFamily);
  warn_once(in.import, "the font " + ps_name + " isn't installed: its text is set in " + drawn);
}

Status emit_text_object(PsInterp& in, std::string_view txt, std::uint64_t n, std::optional<std::string_view> codes,
                        std::optional<ShowSpacing> spacing) {
  PS_LET(p, current_point_user(in));
  PS_LET(laid, layout_shown_text(in, txt, n, p.x, p.y, codes, spacing));
  if (!std::holds_alternative<tindrel_color::NoPaint>(in.gs.paint)) {
    auto chars = decode_utf8(tindrel_doc::text::runs_plain_text(laid.text));
    if (std::any_of(chars.begin(), chars.end(), [](char32_t c) { return !unicode_space(c); })) {
      Node node = Node::make(0, tindrel_doc::node::kind::Type{tindrel_doc::Box<tindrel_doc::TextObject>(std::move(laid.text))});
      if (emit_object(in.import, std::move(node), in.gs.clips)) note_font_stand_in(in, in.gs.font);
    }
  }
  set_current_point_user(in, p.x + laid.dx, p.y + laid.dy);
  return {};
}

Result<Point> string_width(PsInterp& in, std::string_view bytes) {
  if (DictRef font = current_type3_font(in)) {
    Point sum{0, 0};
    for (char ch : bytes) {
      PS_LET(w, run_type3_glyph(in, font, GlyphSelector{static_cast<std::uint8_t>(ch)}, sum.x, sum.y, false));
      sum = sum + w;
    }
    return sum;
  }
  PS_LET(own, own_glyphs(in, in.gs.font, bytes));
  if (own.empty()) {
    PS_LET(laid, layout_shown_text(in, text::encoded_text(in.gs.font, bytes, &in), bytes.size(), 0, 0, bytes));
    return Point{laid.dx, laid.dy};
  }
  // What show advances: the own glyphs by their widths, the live text between them as laid out.
  const Matrix6 fm = font_matrix(in.gs.font);
  Point sum{0, 0};
  for (std::size_t k = 0; k < bytes.size();) {
    if (own[k]) {
      sum = sum + font_distance(fm, own[k]->advance);
      ++k;
      continue;
    }
    std::size_t end = k;
    while (end < bytes.size() && !own[end]) ++end;
    const std::string_view seg = bytes.substr(k, end - k);
    PS_LET(laid, layout_shown_text(in, text::encoded_text(in.gs.font, seg, &in), seg.size(), 0, 0, seg));
    sum = sum + Point{laid.dx, laid.dy};
    k = end;
  }
  return sum;
}

Status exec_text_operator(PsInterp& in, std::uint16_t n) {
  using namespace ops;
  ShowArgs a;
  switch (n) {
    case show: {
      PS_LET(s, pop_string(in));
      return show_bytes(in, n, std::string(string_bytes(s)), a);
    }
    case ashow: {
      PS_LET(s, pop_string(in));
      PS_LET(ay, pop_number(in));
      PS_LET(ax, pop_number(in));
      a.ax = ax, a.ay = ay;
      return show_bytes(in, n, std::string(string_bytes(s)), a);
    }
    case widthshow: {
      PS_LET(s, pop_string(in));
      PS_LET(ch, pop_int(in));
      PS_LET(cy, pop_number(in));
      PS_LET(cx, pop_number(in));
      a.cx = cx, a.cy = cy, a.ch = ch;
      return show_bytes(in, n, std::string(string_bytes(s)), a);
    }
    case awidthshow: {
      PS_LET(s, pop_string(in));
      PS_LET(ay, pop_number(in));
      PS_LET(ax, pop_number(in));
      PS_LET(ch, pop_int(in));
      PS_LET(cy, pop_number(in));
      PS_LET(cx, pop_number(in));
      a.ax = ax, a.ay = ay, a.cx = cx, a.cy = cy, a.ch = ch;
      return show_bytes(in, n, std::string(string_bytes(s)), a);
    }
    case xshow:
    case yshow:
    case xyshow: {
      PS_LET(nums, pop_any(in));
      PS_LET(s, pop_string(in));
      a.list = number_list(nums);
      return show_bytes(in, n, std::string(string_bytes(s)), a);
    }
    case kshow: {
      PS_LET(s, pop_string(in));
      PS_LET(proc, pop_procedure(in));
      a.kproc = proc;
      return show_bytes(in, n, std::string(string_bytes(s)), a);
    }
    case cshow:
      return cshow_op(in);
    case glyphshow:
      return glyphshow_op(in);
    case stringwidth: {
      PS_LET(s, pop_string(in));
      PS_LET(w, string_width(in, std::string(string_bytes(s))));
      PS_TRY(push_real(in, w.x));
      return push_real(in, w.y);
    }
    case charpath: {
      PS_LET(flag, pop_bool(in));
      PS_LET(s, pop_string(in));
      return char_path(in, std::string(string_bytes(s)));
    }
    case setcachedevice: {
      PS_LET(v, pop_numbers<6>(in));
      in.glyph_width = {v[0], v[1]};
      return {};
    }
    case setcharwidth: {
      PS_LET(v, pop_numbers<2>(in));
      in.glyph_width = {v[0], v[1]};
      return {};
    }
    case setcachedevice2: {
      PS_LET(v, pop_numbers<10>(in));
      in.glyph_width = {v[0], v[1]};
      return {};
    }
    default:
      return ps_error("undefined", builtin_name(n));
  }
}

}  // namespace tindrel_eps::import
