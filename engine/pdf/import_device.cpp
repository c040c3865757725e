#include "engine/pdf/import_device.hpp"

#include <algorithm>
#include <cmath>

#include "engine/color/ops.hpp"
#include "engine/doc/bounds.hpp"
#include "engine/doc/mesh.hpp"
#include "engine/doc/mesh_patch.hpp"
#include "engine/doc/point_map.hpp"
#include "engine/geom/path.hpp"
#include "engine/pdf/clip_outline.hpp"
#include "engine/text/fontdb/fallback.hpp"
#include "engine/text/fontdb/glyphs.hpp"
#include "engine/text/layout/utf8.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace tindrel_pdf::import {

namespace nd = tindrel_doc::node;
using tindrel_doc::Appearance;
using tindrel_doc::FillLayer;
using tindrel_doc::StrokeLayer;
using tindrel_geom::Affine;
using tindrel_geom::CurvePath;
using tindrel_geom::Rect;

namespace {

bool is_rect_path(const CurvePath& p, Rect* out) {
  if (p.size() > 6 || p.empty()) return false;
  const double area = std::fabs(tindrel_geom::signed_area(p));
  Rect b{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (const auto& e : p)
    for (const auto& pt : e.points()) b = Rect{std::min(b.x0, pt.x), std::min(b.y0, pt.y), std::max(b.x1, pt.x), std::max(b.y1, pt.y)};
  const double box = (b.x1 - b.x0) * (b.y1 - b.y0);
  if (!(box > 0) || std::fabs(area - box) > box * 0.001) return false;
  if (out) *out = b;
  return true;
}

Affine inverse(const Affine& m) {
  const double det = m.determinant();
  if (!(std::fabs(det) > 1e-300)) return Affine{};
  const double a = m.d / det, b = -m.b / det, c = -m.c / det, d = m.a / det;
  return {a, b, c, d, -(a * m.e + c * m.f), -(b * m.e + d * m.f)};
}

bool within(const Rect& inner, const Rect& outer, double slack) {
  return inner.x0 >= outer.x0 - slack && inner.y0 >= outer.y0 - slack && inner.x1 <= outer.x1 + slack &&
         inner.y1 <= outer.y1 + slack;
}

tindrel_doc::BlendMode blend_of(pdfi::Blend b) { return static_cast<tindrel_doc::BlendMode>(std::min<int>(b, 15)); }

tindrel_color::SolidPaint solid(const tindrel_color::Color& c) { return tindrel_color::SolidPaint{c, std::nullopt, 1.0f}; }

}  // namespace

// A box that surely holds a path node's painted area (control points grown by the widest stroke's
// reach), cheap next to its exact bounds; a picture's own box, which is its exact bounds when its
// appearance is empty (a Type 3 page has a picture a glyph); none for other nodes.
std::optional<Rect> loose_bounds(const Node& n) {
  if (const auto* im = std::get_if<nd::kind::Image>(&n.kind); im && n.appearance->items.empty())
    return nd::map_rect({0.0, 0.0, double(im->image->width), double(im->image->height)}, im->image->xf);
  const auto* p = std::get_if<nd::kind::Path>(&n.kind);
  if (!p || n.appearance->items.empty() || !n.appearance->effects.empty()) return std::nullopt;
  auto r = tindrel_geom::path::path_data_control_bounds(p->data);
  if (!r) return std::nullopt;
  double grow = 0;
  for (const auto& item : n.appearance->items) {
    if (const auto* st = std::get_if<tindrel_doc::StrokeLayer>(&item)) {
      if (!st->effects.empty() || st->profile || st->start_arrow != tindrel_doc::kNoArrow || st->end_arrow != tindrel_doc::kNoArrow)
        return std::nullopt;
      const double miter = st->join == tindrel_doc::LineJoin::Miter ? std::max(st->miter_limit, 1.0) : 1.0;
      grow = std::max(grow, st->width * 0.5 * std::max(miter, std::sqrt(2.0)));
    } else if (!std::get<tindrel_doc::FillLayer>(item).effects.empty()) {
      return std::nullopt;
    }
  }
  return Rect{r->x0 - grow, r->y0 - grow, r->x1 + grow, r->y1 + grow};
}

namespace {

void give_fresh_ids(Node& node, std::uint64_t& next_id) {
  node.id = next_id++;
  if (auto* kids = nd::children_of(node.kind))
    for (auto& k : *kids) give_fresh_ids(k.make_mut(), next_id);
}

}  // namespace

Node with_mask_owned(Node node, nd::OpacityMask mask) {
  {
    nd::ExtrasEdit edit(node);
    edit->mask = tindrel_doc::Box<nd::OpacityMask>(std::move(mask));
  }
  return node;
}

NodeRef with_mask_shared(NodeRef node, nd::OpacityMask mask) {
  Node& n = node.make_mut();
  {
    nd::ExtrasEdit edit(n);
    edit->mask = tindrel_doc::Box<nd::OpacityMask>(std::move(mask));
  }
  return node;
}

Node copy_with_fresh_ids(Node node, std::uint64_t& next_id) {
  give_fresh_ids(node, next_id);
  return node;
}
Node copy_with_fresh_ids(ImportDevice& dev, const Node& node) { return copy_with_fresh_ids(node, dev.next_id); }
NodeRef copy_shared_with_fresh_ids(ImportDevice& dev, const NodeRef& node) {
  return NodeRef::make(copy_with_fresh_ids(dev, *node));
}

void ImportDevice::reset_page(const Rect& page) {
  frames.clear();
  frames.emplace_back();
  root_tags.clear();
  current_layer.reset();
  open_sections.clear();
  page_clip_rect = page;
  last_fill.reset();
  last_text_outline.reset();
}


void ImportDevice::append_with_tag(GroupFrame& f, NodeRef n) {
  const std::optional<std::size_t> tag = closing_layer_ ? *closing_layer_ : current_layer;
  if (&f == &frames.front()) {
    root_tags.push_back(tag);
  } else {
    if (f.tags.size() == f.children.size()) f.tags.push_back(tag);
    if (!f.layer && tag) f.layer = tag;  // a frame's layer: the first its content names
  }
  f.children.push_back(std::move(n));
}

void ImportDevice::add_note(const std::string& text) {
  if (std::find(notes.begin(), notes.end(), text) == notes.end()) notes.push_back(text);
}

void ImportDevice::warning(std::string_view text) { add_note(std::string(text)); }

int ImportDevice::capture_depth() const {
  int n = 0;
  for (const auto& f : frames) n += f.kind == GroupFrame::Kind::MaskCapture || f.kind == GroupFrame::Kind::Tile;
  return n;
}

// Nodes drawn under one mask: a constant opacity goes into each node; a mask goes, as a copy of its
// own with fresh ids, onto the one node or onto a group of them.
void ImportDevice::flush_pending(GroupFrame& f) {
  if (f.pending_nodes.empty()) return;
  Children nodes = std::move(f.pending_nodes);
  f.pending_nodes.clear();
  SharedMask mask = std::move(f.pending_mask);
  f.pending_mask.reset();
  if (mask->opacity) {
    for (auto& n : nodes) {
      Node& m = n.make_mut();
      m.opacity = std::clamp(m.opacity * *mask->opacity, 0.0f, 1.0f);
      if (m.opacity >= 0.999f) m.opacity = 1.0f;
      append_with_tag(f, std::move(n));
    }
    return;
  }
  nd::OpacityMask m = mask->mask;
  if (m.art) m.art = copy_shared_with_fresh_ids(*this, m.art);
  if (nodes.size() == 1 && !nodes[0]->extras_or_default().mask) {
    if (auto folded = attach_mask(*nodes[0], m)) return append_with_tag(f, NodeRef::make(std::move(*folded)));
    return append_with_tag(f, with_mask_shared(std::move(nodes[0]), std::move(m)));
  }
  append_with_tag(f, NodeRef::make(with_mask_owned(Node::group(fresh_id(), std::move(nodes)), std::move(m))));
}

void ImportDevice::append_ref(NodeRef node) {
  flush_pending_text();
  GroupFrame& f = frames.back();
  flush_pending(f);
  append_with_tag(f, std::move(node));
}
void ImportDevice::append_drawn(Node node) { append_ref(NodeRef::make(std::move(node))); }

void ImportDevice::append_all_with_tags(GroupFrame& closing) {
  // Art of several layers inside one clip that makes no node (a page-covering one, or one its
  // content lies inside) goes back to each layer.
  const bool tagged = closing.tags.size() == closing.children.size();
  for (std::size_t i = 0; i < closing.children.size(); ++i) {
    closing_layer_ = tagged && closing.tags[i] ? closing.tags[i] : closing.layer;
    append_ref(std::move(closing.children[i]));
  }
  closing_layer_ = closing.layer;
}

void ImportDevice::count_color(const tindrel_color::Color& c) {
  if (c.model == tindrel_color::ColorModel::Cmyk) ++cmyk_count;
  else if (c.model == tindrel_color::ColorModel::Rgb) ++rgb_count;
}

std::size_t ImportDevice::find_or_add_ink(const std::string& name, const tindrel_color::Color& c) {
  for (std::size_t i = 0; i < inks.size(); ++i)
    if (inks[i].ink == name) return i;
  auto taken = [&](const std::string& s) {
    return std::find(swatch_names.begin(), swatch_names.end(), s) != swatch_names.end() ||
           std::any_of(inks.begin(), inks.end(), [&](const InkRecord& r) { return r.swatch == s; });
  };
  std::string swatch = name;
  for (std::uint64_t n = 2; taken(swatch); ++n) swatch = name + " " + std::to_string(n);
  inks.push_back({name, swatch, c, false});
  return inks.size() - 1;
}

// Grey, CMYK and spot colours stay what they are; a colour that mixes a spot ink with others
// comes as the interpreter's RGB.
tindrel_color::SolidPaint ImportDevice::convert_color(const tindrel_color::Color& c, const pdfi::InkColor* ic) {
  if (!ic) {
    count_color(c);
    return solid(c);
  }
  if (auto built = build_color(*ic)) return std::move(*built);
  return solid(c);
}

std::optional<tindrel_color::SolidPaint> ImportDevice::build_color(const pdfi::InkColor& ic) {
  using tindrel_color::Color;
  std::array<float, 4> process{0, 0, 0, 0};
  std::optional<std::size_t> first, active;  // ink positions in `ic`
  float tint = 0;
  int above = 0;
  const std::size_t n = std::min(ic.inks.size(), ic.tints.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& name = ic.inks[i].name;
    const float m = std::round(std::clamp(ic.tints[i], 0.0f, 1.0f) * 1000.0f) / 1000.0f;
    static const char* kProcess[] = {"Cyan", "Magenta", "Yellow", "Black"};
    const auto p = std::find(std::begin(kProcess), std::end(kProcess), name);
    if (p != std::end(kProcess)) {
      auto& v = process[std::size_t(p - std::begin(kProcess))];
      v = std::max(v, m);
      continue;
    }
    if (name == "None") continue;
    if (name != "All" && !ic.inks[i].alternate) return std::nullopt;  // an ink without a usable colour
    if (!first) first = i;
    if (m > 0) {
      if (active) ++above;
      active = i, tint = m, ++above;
    }
  }
  const bool any_process = std::any_of(process.begin(), process.end(), [](float v) { return v > 0; });
  if (any_process) {
    if (active) {
      mixed_inks = true;
      return std::nullopt;
    }
    return solid(Color::cmyk(process[0], process[1], process[2], process[3]));
  }
  if (!active) {
    if (!first) return solid(Color::cmyk(0, 0, 0, 0));
    active = first, tint = 0;
  }
  if (above > 1) {
    mixed_inks = true;
    return std::nullopt;
  }
  const auto& ink = ic.inks[*active];
  if (ink.name == "All")
    return tindrel_color::SolidPaint{tindrel_color::apply_tint(Color::cmyk(1, 1, 1, 1), tint), "[Registration]", tint};
  auto& rec = inks[find_or_add_ink(ink.name, *ink.alternate)];
  rec.used = true;
  return tindrel_color::SolidPaint{tindrel_color::apply_tint(rec.color, tint), rec.swatch, tint};
}

namespace {

// A run's font fields; the face's version is looked up once per font.
RunStyle font_style(FontMatching& fm, const FontKey& key, const ResolvedFont& font) {
  auto version = fm.font_versions.find(key);
  if (version == fm.font_versions.end()) version = fm.font_versions.emplace(key, face_font_version(font.face)).first;
  RunStyle style;
  style.font_key = key;
  style.font_family = font.family, style.font_style = font.style;
  style.font_version = version->second;
  return style;
}

// The run geometry of a glyph: none for a degenerate or mirrored glyph.
// A character below U+0020 or from U+007F to U+009F.
bool has_control_char(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (const auto b = static_cast<unsigned char>(text[i]); b < 0x80) {  // no call for ASCII
      if (b < 0x20 || b == 0x7F) return true;
      ++i;
      continue;
    }
    const auto [c, n] = tindrel_text::utf8::at(text, i);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    i += n;
  }
  return false;
}

std::optional<RunGeometry> run_geometry(const Affine& trm) {
  const tindrel_geom::Point x{trm.a * 1000, trm.b * 1000}, y{trm.c * 1000, trm.d * 1000};
  const double len = std::hypot(x.x, x.y);
  if (!(len > 0.01)) return std::nullopt;
  RunGeometry g;
  g.origin = {trm.e, trm.f};
  g.dir = {x.x / len, x.y / len};
  g.size = -(y.x * -g.dir.y + y.y * g.dir.x);
  if (!(g.size > 0.01 && g.size < 100000) || !std::isfinite(g.origin.x) || !std::isfinite(g.origin.y)) return std::nullopt;
  g.h_scale = len / g.size * 100.0;
  g.skew = (y.x * g.dir.x + y.y * g.dir.y) / g.size;
  return g;
}

// The combining form of an accent that a file sets as a glyph of its own (TeX does), or 0.
char32_t combining_accent(char32_t c) {
  switch (c) {
    case 0x60: return 0x300;
    case 0x5E: case 0x2C6: return 0x302;
    case 0x7E: case 0x2DC: return 0x303;
    case 0xA8: return 0x308;
    case 0xAF: case 0x2C9: return 0x304;
    case 0xB4: return 0x301;
    case 0xB8: return 0x327;
    case 0x2C7: return 0x30C;
    case 0x2D8: return 0x306;
    case 0x2D9: return 0x307;
    case 0x2DA: return 0x30A;
    case 0x2DB: return 0x328;
    case 0x2DD: return 0x30B;
    default: return c >= 0x300 && c <= 0x36F ? c : 0;
  }
}

// The one precomposed character of a base letter and a combining mark; none when there is none.
std::optional<std::string> composed(char32_t base, char32_t mark) {
  UErrorCode e = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(e);
  if (U_FAILURE(e) || !nfc) return std::nullopt;
  icu::UnicodeString u;
  u.append(UChar32(base)).append(UChar32(mark));
  const icu::UnicodeString out = nfc->normalize(u, e);
  if (U_FAILURE(e) || out.countChar32() != 1) return std::nullopt;
  std::string s;
  out.toUTF8String(s);
  return s;
}

// The middle of a glyph's ink (its advance when it has none) along the baseline.
double glyph_middle(const pdfi::TextGlyph& g, const RunGeometry& geo) {
  const auto ink = g.ink.get();
  const tindrel_geom::Point gp = ink ? tindrel_geom::Point{(ink->x0 + ink->x1) / 2, 0}
                                     : tindrel_geom::Point{std::isfinite(g.width) ? g.width / 2 : 250, 0};
  const auto p = g.trm.apply(gp);
  return p.x * geo.dir.x + p.y * geo.dir.y;
}

// Accents set as glyphs of their own over a letter (before or after it) join the letter as its
// precomposed character; the accents' glyphs are marked to be left out.
std::vector<bool> merge_accents(const pdfi::TextSpan& span, const std::vector<RunGeometry>& geo, GlyphTexts& texts) {
  std::vector<bool> skip(texts.of.size(), false);
  for (std::size_t i = 0; i < texts.of.size(); ++i) {
    // Of ASCII, only the grave, circumflex and tilde are accents.
    if (const std::string_view t = texts.of[i]; !t.empty() && static_cast<unsigned char>(t[0]) < 0x80 &&
                                                (t.size() > 1 || (t[0] != 0x60 && t[0] != 0x5E && t[0] != 0x7E)))
      continue;
    const auto a = single_char(texts.of[i], false);
    const char32_t mark = a ? combining_accent(*a) : 0;
    if (!mark) continue;
    const double mid = glyph_middle(span.glyphs[i], geo[i]);
    auto over = [&](std::size_t b) {
      if (skip[b] || std::fabs(geo[b].size - geo[i].size) > 0.01 * geo[b].size) return false;
      const auto& g = span.glyphs[b];
      const double w = std::isfinite(g.width) ? g.width / 1000.0 * geo[b].size * geo[b].h_scale / 100.0 : 0;
      const double s0 = geo[b].origin.x * geo[i].dir.x + geo[b].origin.y * geo[i].dir.y;
      return w > 0 && mid > s0 + 0.1 * w && mid < s0 + 0.9 * w;
    };
    for (const std::size_t b : {i + 1, i - 1}) {
      if (b >= texts.of.size() || !over(b)) continue;
      const auto base = single_char(texts.of[b], false);
      if (!base || combining_accent(*base)) continue;
      if (auto c = composed(*base, mark)) {
        texts.set(b, std::move(*c));
        skip[i] = true;
        break;
      }
    }
  }
  return skip;
}

// The lists of a line already finished, emptied, for the next line to fill without growing them anew.
void reuse_lists(PendingText& to, PendingText& from) {
  auto take = [](auto& list, auto& room) {
    list = std::move(room);
    list.clear();
  };
  take(to.origins, from.origins);
  take(to.spans, from.spans);
  take(to.boxes, from.boxes);
  take(to.gaps, from.gaps);
  take(to.advances, from.advances);
  take(to.origin_offsets, from.origin_offsets);
}

}  // namespace

void ImportDevice::flush_pending_text() {
  if (!pending_text) return;
  auto done = import_text::finish_text_block(std::move(*pending_text), &layout_memo);
  spare_text = std::move(*pending_text);  // its lists' room serves the next line
  pending_text.reset();
  if (!done) return;
  Node n = Node::make(fresh_id(), nd::kind::Type{tindrel_doc::Box<tindrel_doc::TextObject>(std::move(done->text))});
  n.opacity = done->opacity >= 0.999f ? 1.0f : done->opacity;
  text_lines[n.id] = std::move(done->line);
  append_drawn(std::move(n));
}

bool ImportDevice::text_span(const pdfi::TextSpan& span) {
  const pdfi::TextFont& span_font = with_file_font(span.font);
  // Mask art and pattern cells are painted, not edited.
  if (text_as_outlines || span.glyphs.empty() || capture_depth() > 0) return false;
  if (!span.fill && !span.stroke) return invisible_span(span, span_font);
  std::vector<RunGeometry> geometry;
  geometry.reserve(span.glyphs.size());
  GlyphTexts texts;
  texts.of.reserve(span.glyphs.size());
  // Text a text object can't place (a mirrored or degenerate transform, control characters) is
  // drawn as outlines.
  auto to_outlines = [&] {
    add_note("text was converted to outlines");
    return false;
  };
  for (const auto& g : span.glyphs) {
    const auto geo = run_geometry(g.trm);
    if (!geo) return to_outlines();
    geometry.push_back(*geo);
    texts.of.push_back(g.text);
    if (has_control_char(texts.of.back())) return to_outlines();
    if (!texts.of.back().empty()) continue;
    // The file names no character: find one, else the span stays outlines.
    if (auto c = char_for_glyph(font_matching, span_font, g.gid, g.outline)) {
      texts.set(texts.of.size() - 1, c->from_collection ? unify_kangxi_radicals(c->text) : std::move(c->text));
      continue;
    }
    if (g.replacement)
      add_note("text in " + resolve_font(font_matching, span_font).family +
               " whose characters the file doesn't name (U+FFFD) was kept as outlines");
    return false;
  }
  ResolvedFont font = resolve_font(font_matching, span_font);
  if (font.face && span_font.embedded) {
    // Once a run of the font agrees with an installed face, the font is set in it; until then each
    // run's first comparable character decides for that run alone.
    tindrel_text::fontdb::FaceRef face = font.face;
    bool judged = false;
    if (const auto a = font_matching.agreed_faces.find(span_font.key); a != font_matching.agreed_faces.end()) {
      face = a->second;
    } else {
      for (std::size_t i = 0; i < span.glyphs.size() && !judged; ++i)
        if (single_char(texts.of[i], true)) {
          auto key = std::make_pair(span_font.key, std::string(texts.of[i]));
          auto it = font_matching.matched_faces.find(key);
          if (it == font_matching.matched_faces.end())
            it = font_matching.matched_faces.emplace(std::move(key), find_matching_face(font.face, texts.of[i], span.glyphs[i].ink.get(), true)).first;
          face = it->second;
          judged = true;
        }
    }
    if (!face) {
      add_note("text whose glyphs differ from the installed font of the same name was kept as outlines");
      return false;
    }
    if (judged) font_matching.agreed_faces[span_font.key] = face;
    font.face = face;
    font.family = face->family, font.style = face->style;
  }
  // A private-use character (Symbol's radical and brace extenders) means what its own font draws
  // and nothing else: when the face the text is set in has no glyph for it, no other face would
  // draw it, so the span stays outlines.
  if (font.face)
    for (const auto t : texts.of)
      for (std::size_t i = 0; i < t.size();) {
        if (static_cast<unsigned char>(t[i]) < 0x80) {  // ASCII holds no private use
          ++i;
          continue;
        }
        const auto [c, n] = tindrel_text::utf8::at(t, i);
        if (c >= 0xE000 && c <= 0xF8FF && tindrel_text::fontdb::glyph_for_char(*font.face, std::uint32_t(c)) == 0)
          return to_outlines();
        i += n;
      }
  // A character that no installed font draws would show as a box: where the file's own font draws
  // it, the span keeps that drawing as outlines.
  for (std::size_t g = 0; g < span.glyphs.size() && span_font.embedded; ++g) {
    if (!span.glyphs[g].ink.may_have_ink()) continue;
    const std::string_view t = texts.of[g];
    for (std::size_t i = 0; i < t.size();) {
      if (static_cast<unsigned char>(t[i]) < 0xEE) {  // a lead byte below U+E000's
        ++i;
        continue;
      }
      const auto [c, n] = tindrel_text::utf8::at(t, i);
      i += n;
      // Only from the private-use area on (private use, specials, the supplementary planes with
      // their symbols, emoji and script additions): the fallback search per character is dear,
      // and below that the installed fonts seldom lack a character.
      if (c < 0xE000) continue;
      if (font.face && tindrel_text::fontdb::glyph_for_char(*font.face, std::uint32_t(c)) != 0) continue;
      if (!span.glyphs[g].ink.get()) break;  // a blank glyph draws nothing to keep
      auto known = font_matching.drawable_chars.find(c);
      if (known == font_matching.drawable_chars.end())
        known = font_matching.drawable_chars
                    .emplace(c, tindrel_text::fontdb::fallback_face_for_char(tindrel_text::fontdb::shared(), c, 0) != nullptr)
                    .first;
      if (!known->second) {
        add_note("characters that no installed font has were kept as outlines, as the file's font draws them");
        return to_outlines();
      }
    }
  }
  const std::vector<bool> accent = merge_accents(span, geometry, texts);
  RunStyle style = font_style(font_matching, span_font.key, font);
  float opacity = 1.0f;
  if (span.fill) {
    style.fill = tindrel_doc::Paint(convert_color(span.fill->color, span.fill->inks));
    style.fill_overprint = span.fill->overprint;
    opacity = span.fill->alpha;
  }
  if (span.stroke) {
    style.stroke = RunStroke{tindrel_doc::Paint(convert_color(span.stroke->color, span.stroke->inks)), span.stroke_style.width,
                             span.stroke->overprint};
    if (!span.fill) opacity = span.stroke->alpha;
  }
  opacity = opacity >= 0.999f ? 1.0f : opacity;
  if (span.vertical)
    for (const auto t : texts.of)
      if (!upright_chars.all_upright(style, t)) return false;  // our layout would turn it: outlines

  // Text drawn filled and then stroked: the stroke joins the filled runs.
  if (span.stroke && !span.fill && pending_text && span.glyphs.size() == last_fill_glyphs &&
      restroke_last_span(*pending_text, span_font.key, geometry.back().origin, *style.stroke))
    return true;

  place_glyphs(span, geometry, texts, accent, style, opacity);
  last_fill_glyphs = span.fill ? span.glyphs.size() : 0;
  return true;
}

bool ImportDevice::invisible_span(const pdfi::TextSpan& drawn, const pdfi::TextFont& font_of_file) {
  // Glyphs the text can't place or name are left out: what they draw is there already.
  pdfi::TextSpan span;
  span.font = font_of_file;
  std::vector<RunGeometry> geometry;
  GlyphTexts texts;
  span.glyphs.reserve(drawn.glyphs.size());
  geometry.reserve(drawn.glyphs.size());
  texts.of.reserve(drawn.glyphs.size());
  for (const auto& g : drawn.glyphs) {
    const auto geo = run_geometry(g.trm);
    if (!geo || g.text.empty() || has_control_char(g.text)) continue;
    geometry.push_back(*geo);
    texts.of.push_back(g.text);  // the drawn span outlives this call
    span.glyphs.push_back(g);
    span.glyphs.back().ink.clear();  // no glyph boxes: no outlines are strokes of this text
  }
  if (span.glyphs.empty() || drawn.vertical) return false;
  const ResolvedFont font = invisible_font(font_matching, span.font);
  const std::vector<bool> accent = merge_accents(span, geometry, texts);
  const RunStyle style = font_style(font_matching, span.font.key, font);
  place_glyphs(span, geometry, texts, accent, style, 1.0f);
  last_fill_glyphs = 0;
  return true;
}

void ImportDevice::place_glyphs(const pdfi::TextSpan& span, const std::vector<RunGeometry>& geometry,
                                const GlyphTexts& texts, const std::vector<bool>& accent,
                                const RunStyle& style, float opacity) {
  RunStyle rs = style;  // each glyph's: the span's with the glyph's size and width
  // The paint is the same for every glyph of the span: compared once, with itself.
  const std::uint64_t paint_id = paints_match(rs, rs) ? ++last_paint_id : 0;
  for (std::size_t i = 0; i < span.glyphs.size(); ++i) {
    if (accent[i]) continue;
    const auto& glyph = span.glyphs[i];
    const RunGeometry& g = geometry[i];
    rs.size = g.size, rs.h_scale = g.h_scale;
    const std::string_view text = texts.of[i];
    const bool known = std::isfinite(glyph.width);
    const double advance = known ? glyph.width / 1000.0 * g.size * g.h_scale / 100.0 : g.size / 2;
    // The interpreter tells the writing mode: a glyph of a vertical font advances down its column.
    const bool still = span.vertical;
    auto offer_run_to_pending_text = [&](PendingText& t) {
      if (!still) return append_line_run(t, rs, g, opacity, advance, text, paint_id);
      const tindrel_geom::Point anchor =
          glyph.trm.apply(known && glyph.width > 1 ? tindrel_geom::Point{glyph.width / 2, 880} : tindrel_geom::Point{500, 880});
      return append_column_run(t, rs, g, opacity, anchor, text);
    };
    if (!pending_text || !offer_run_to_pending_text(*pending_text)) {
      flush_pending_text();
      pending_text = PendingText::start(g, opacity);
      reuse_lists(*pending_text, spare_text);
      offer_run_to_pending_text(*pending_text);
    }
    if (glyph.ink.may_have_ink()) pending_text->boxes.emplace_back(glyph.ink, glyph.trm);
  }
}

std::optional<Rect> GlyphBox::get() const {
  if (const Rect* known = std::get_if<Rect>(&v_)) return *known;
  const Placed& g = std::get<Placed>(v_);
  const auto k = g.ink.get();
  if (!k) return std::nullopt;
  Rect box{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (const auto p : {tindrel_geom::Point{k->x0, k->y0}, {k->x1, k->y0}, {k->x1, k->y1}, {k->x0, k->y1}})
    tindrel_geom::rect_add(box, g.trm.apply(p));
  return box;
}

void ImportDevice::fill_path(const CurvePath& path, bool even_odd, const tindrel_color::Color& color,
                             const pdfi::InkColor* ic, float alpha, bool text, bool overprint) {
  draw_path(path, DrawMode{std::nullopt, even_odd}, color, ic, alpha, text, overprint);
}

ConvertedPaint ImportDevice::convert_paint(const tindrel_color::Color& color, const pdfi::InkColor* ic, float alpha) {
  return {convert_color(color, ic), alpha >= 0.999f ? 1.0f : alpha};
}

namespace {

tindrel_geom::CurvePath closed_subpaths(const CurvePath& p) {
  using tindrel_geom::ElemKind;
  CurvePath out;
  out.reserve(p.size() + 4);
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (i > 0 && p[i].kind == ElemKind::MoveTo && p[i - 1].kind != ElemKind::ClosePath)
      out.push_back(tindrel_geom::CurveElement::close_path());
    out.push_back(p[i]);
  }
  if (!out.empty() && out.back().kind != ElemKind::ClosePath) out.push_back(tindrel_geom::CurveElement::close_path());
  return out;
}

}  // namespace

bool same_outline(const CurvePath& a, const CurvePath& b) { return a == b || closed_subpaths(a) == closed_subpaths(b); }

StrokeLayer stroke_layer(const tindrel_color::Paint& paint, float opacity, const pdfi::Stroke& s) {
  StrokeLayer st;
  st.paint = paint;
  st.width = s.width;
  st.cap = static_cast<tindrel_doc::LineCap>(s.cap);
  st.join = static_cast<tindrel_doc::LineJoin>(s.join);
  // As the file gives it: below 1 every join bevels, and the writers raise it to 1 themselves.
  st.miter_limit = s.miter;
  st.opacity = opacity;
  if (pdfi::dash_is_valid(s.dash)) st.dash = tindrel_doc::Dash{s.dash, s.dash_phase, false};
  return st;
}

void ImportDevice::stroke_path(const CurvePath& path, const pdfi::Stroke& s, const tindrel_color::Color& color,
                               const pdfi::InkColor* ic, float alpha, bool text, bool overprint) {
  draw_path(path, DrawMode{s, false}, color, ic, alpha, text, overprint);
}

// Of a fill the paint, opacity and fill rule are compared; of a stroke the paint, opacity and
// width (its dashes, caps and joins are the first glyphs').
bool ImportDevice::join_text_outline(const CurvePath& path, const DrawMode& mode, const tindrel_color::Paint& paint,
                                     float opacity, bool overprint) {
  GroupFrame& f = frames.back();
  if (!last_text_outline || !f.pending_nodes.empty() || f.children.empty() ||
      f.children.back()->id != *last_text_outline)
    return false;
  NodeRef& last = f.children.back();
  const auto* p = std::get_if<nd::kind::Path>(&last->kind);
  if (!p || last->appearance->items.size() != 1 ||
      p->rule != (mode.even_odd ? nd::FillRule::EvenOdd : nd::FillRule::NonZero))
    return false;
  const auto& item = last->appearance->items[0];
  if (mode.stroke) {
    const auto* l = std::get_if<StrokeLayer>(&item);
    if (!l || !tindrel_doc::paint_eq(l->paint, paint) || l->opacity != opacity || l->overprint != overprint ||
        float(l->width) != float(mode.stroke->width))
      return false;
  } else {
    const auto* l = std::get_if<FillLayer>(&item);
    if (!l || !tindrel_doc::paint_eq(l->paint, paint) || l->opacity != opacity || l->overprint != overprint)
      return false;
  }
  auto more = tindrel_geom::path::path_data_from_curve_path(path);
  auto& subpaths = std::get<nd::kind::Path>(last.make_mut().kind).data.subpaths;
  subpaths.insert(subpaths.end(), std::make_move_iterator(more.subpaths.begin()),
                  std::make_move_iterator(more.subpaths.end()));
  return true;
}

void ImportDevice::draw_path(const CurvePath& path, const DrawMode& mode, const tindrel_color::Color& color,
                             const pdfi::InkColor* ic, float alpha, bool text, bool overprint) {
  // Text held back is drawn first, and takes its id before the path's.
  flush_pending_text();
  auto [paint, opacity] = convert_paint(color, ic, alpha);
  if (text && join_text_outline(path, mode, paint, opacity, overprint)) {
    last_fill.reset();  // a stroke of the last glyphs alone no longer matches the joined outline
    return;
  }
  last_text_outline.reset();
  if (!mode.stroke) {
    FillLayer fill;
    fill.paint = std::move(paint);
    fill.opacity = opacity;
    fill.overprint = overprint;
    Appearance ap;
    ap.items.emplace_back(std::move(fill));
    Node n = Node::path_with_appearance(fresh_id(), tindrel_geom::path::path_data_from_curve_path(path), std::move(ap));
    std::get<nd::kind::Path>(n.kind).rule = mode.even_odd ? nd::FillRule::EvenOdd : nd::FillRule::NonZero;
    if (text) {
      n.name = "<Text Outlines>";
      add_note("text was converted to outlines");
      last_text_outline = n.id;
    }
    last_fill.emplace(n.id, path);
    append_drawn(std::move(n));
    return;
  }
  StrokeLayer st = stroke_layer(paint, opacity, *mode.stroke);
  st.overprint = overprint;
  auto data = tindrel_geom::path::path_data_from_curve_path(path);
  // A path filled and then stroked (the B operators, or the outline given again) becomes one node
  // with both layers; text drawn in between went first, so the stroke stays above it.
  const auto fill = std::move(last_fill);
  last_fill.reset();
  GroupFrame& f = frames.back();
  // The candidate: the top frame's last child; under a soft mask the interpreter brackets each
  // object in a masked frame of its own, so there the last node held back under the same mask.
  NodeRef* candidate = nullptr;
  if (f.pending_nodes.empty() && !f.children.empty()) {
    candidate = &f.children.back();
  } else if (f.kind == GroupFrame::Kind::Masked && f.children.empty() && f.pending_nodes.empty() && frames.size() >= 2) {
    GroupFrame& below = frames[frames.size() - 2];
    if (below.pending_mask && below.pending_mask == f.mask && !below.pending_nodes.empty()) candidate = &below.pending_nodes.back();
  }
  if (fill && candidate) {
    NodeRef& last = *candidate;
    const auto* p = std::get_if<nd::kind::Path>(&last->kind);
    const auto stroked = [](const auto& item) {
      const auto* l = std::get_if<StrokeLayer>(&item);
      return l && !std::holds_alternative<tindrel_color::NoPaint>(l->paint);
    };
    if (p && !p->clipping && last->id == fill->first && std::none_of(last->appearance->items.begin(), last->appearance->items.end(), stroked) &&
        same_outline(path, fill->second)) {
      Node& m = last.make_mut();
      std::get<nd::kind::Path>(m.kind).data = std::move(data);
      m.appearance.make_mut().items.emplace_back(std::move(st));
      return;
    }
  }
  Appearance ap;
  ap.items.emplace_back(std::move(st));
  Node n = Node::path_with_appearance(fresh_id(), std::move(data), std::move(ap));
  if (text) {
    n.name = "<Text Outlines>";
    add_note("text was converted to outlines");
    last_text_outline = n.id;
  }
  append_drawn(std::move(n));
}

void ImportDevice::clip_path(const CurvePath& path, bool even_odd) {
  flush_pending_text();
  flush_pending(frames.back());
  GroupFrame f;
  f.kind = GroupFrame::Kind::Clip;
  Rect r;
  const Rect& page = page_clip_rect;
  const bool page_has_area = (page.x1 - page.x0) * (page.y1 - page.y0) > 0;
  // A clip opens with no layer: it takes the first its content names (append_with_tag).
  if (page_has_area && is_rect_path(path, &r) && within(page, r, 0.01)) {
    frames.push_back(std::move(f));  // covers the page: no clip node
    return;
  }
  f.clip = clip_path_node(*this, tindrel_geom::path::path_data_from_curve_path(path),
                          even_odd ? nd::FillRule::EvenOdd : nd::FillRule::NonZero);
  frames.push_back(std::move(f));
}

Node clip_path_node(ImportDevice& dev, tindrel_geom::path::PathData data, nd::FillRule rule) {
  nd::kind::Path p;
  p.clipping = true;
  p.rule = rule;
  p.data = std::move(data);
  Node n = Node::make(dev.fresh_id(), std::move(p));
  n.name = "<Clipping Path>";
  return n;
}

Node clip_group(ImportDevice& dev, Node clip, NodeRef node) {
  Children kids;
  kids.push_back(NodeRef::make(std::move(clip)));
  kids.push_back(std::move(node));
  return Node::make(dev.fresh_id(), nd::kind::Group{true, std::move(kids)});
}

namespace {
// A visible node whose blending reaches what lies beneath its group: a blend mode of its own, or an
// overprinting fill or stroke, or such a child of a group that doesn't isolate it.
bool needs_isolation(const Node& n) {
  if (!n.visible) return false;
  if (n.blend != tindrel_doc::BlendMode::Normal) return true;
  if (n.isolate) return false;
  if (const auto* kids = nd::children_of(n.kind))
    return std::any_of(kids->begin(), kids->end(), [](const NodeRef& c) { return needs_isolation(*c); });
  return std::any_of(n.appearance->items.begin(), n.appearance->items.end(), [](const auto& item) {
    return std::visit([](const auto& layer) { return layer.visible && layer.overprint; }, item);
  });
}
}  // namespace

void ImportDevice::close_frame() {
  flush_pending_text();
  if (frames.size() <= 1) return;
  GroupFrame f = std::move(frames.back());
  frames.pop_back();
  flush_pending(f);
  struct Restore {
    std::optional<std::optional<std::size_t>>& slot;
    std::optional<std::optional<std::size_t>> saved;
    ~Restore() { slot = saved; }
  } restore{closing_layer_, closing_layer_};
  closing_layer_ = f.layer;
  switch (f.kind) {
    case GroupFrame::Kind::Root: break;
    case GroupFrame::Kind::Clip: {
      if (f.children.empty()) return;
      bool inside = !f.clip.has_value();
      if (!inside) {
        const auto& cp = std::get<nd::kind::Path>(f.clip->kind);
        Rect r;
        if (is_rect_path(tindrel_geom::path::path_data_to_curve_path(cp.data), &r)) {
          inside = true;
          for (const auto& c : f.children) {
            // The exact bounds walk every curve (a line of text as outlines is thousands): a
            // child whose loose box is inside needs none.
            if (const auto loose = loose_bounds(*c); loose && within(*loose, r, 0.01)) continue;
            const auto b = c->visual_bounds();
            if (!b || !within(*b, r, 0.01)) {
              inside = false;
              break;
            }
          }
        }
      }
      if (inside) {
        append_all_with_tags(f);
        return;
      }
      Children kids;
      kids.push_back(NodeRef::make(std::move(*f.clip)));
      for (auto& c : f.children) kids.push_back(std::move(c));
      Node g = Node::make(fresh_id(), nd::kind::Group{true, std::move(kids)});
      append_drawn(std::move(g));
      return;
    }
    case GroupFrame::Kind::Group: {
      if (f.children.empty()) return;
      // An isolated group keeps its isolation only where a child's blending would reach through it:
      // not as the first content of a soft mask (the interpreter isolates every mask group), which
      // has nothing beneath it, so that the mask's own sheets stay in view of its conversion.
      const GroupFrame& below = frames.back();
      const bool first_in_mask = below.kind == GroupFrame::Kind::MaskCapture && below.children.empty() && below.pending_nodes.empty();
      const bool isolate = f.isolated && !first_in_mask && std::any_of(f.children.begin(), f.children.end(),
                                                                       [](const NodeRef& c) { return needs_isolation(*c); });
      // Knocking out needs two children to knock out of each other.
      const bool knockout = f.knockout && f.children.size() >= 2;
      const bool plain = f.blend == tindrel_doc::BlendMode::Normal && f.opacity >= 0.999f && !knockout && !isolate;
      if (plain) {
        append_all_with_tags(f);
        return;
      }
      // A lone container takes the group's opacity and blend mode itself instead of a wrapper.
      if (f.children.size() == 1 && !isolate) {
        const Node& only = *f.children.front();
        if (std::holds_alternative<nd::kind::Layer>(only.kind) || std::holds_alternative<nd::kind::Group>(only.kind) ||
            std::holds_alternative<nd::kind::CompoundPath>(only.kind) || std::holds_alternative<nd::kind::Blend>(only.kind) ||
            std::holds_alternative<nd::kind::Envelope>(only.kind) || std::holds_alternative<nd::kind::Repeat>(only.kind)) {
          Node x = only;
          x.opacity *= f.opacity >= 0.999f ? 1.0f : f.opacity;
          if (f.blend != tindrel_doc::BlendMode::Normal) x.blend = f.blend;
          append_drawn(std::move(x));
          return;
        }
        // A leaf drawn in a blend mode (the interpreter brackets it in a group of its own) takes the
        // mode itself: alone and opaque, the group draws as its child would in that mode.
        if (f.opacity >= 0.999f && only.blend == tindrel_doc::BlendMode::Normal) {
          NodeRef x = std::move(f.children.front());
          x.make_mut().blend = f.blend;
          append_ref(std::move(x));
          return;
        }
      }
      Node g = Node::group(fresh_id(), std::move(f.children));
      g.blend = f.blend;
      g.opacity = f.opacity >= 0.999f ? 1.0f : f.opacity;
      g.isolate = isolate;
      g.knockout = knockout ? nd::KnockoutMode::on : nd::KnockoutMode::neutral;
      append_drawn(std::move(g));
      return;
    }
    case GroupFrame::Kind::Masked: {
      if (f.children.empty()) return;
      if (!f.mask) {
        append_all_with_tags(f);
        return;
      }
      GroupFrame& parent = frames.back();
      if (parent.pending_mask != f.mask) {
        flush_pending(parent);
        parent.pending_mask = f.mask;
      }
      for (auto& c : f.children) parent.pending_nodes.push_back(std::move(c));
      return;
    }
    case GroupFrame::Kind::MaskCapture: return;  // closed by end_mask
    case GroupFrame::Kind::Tile: {
      page_clip_rect = f.outer_page;
      // The area to cover is in the pattern's space.
      const Rect& r = f.area;
      if (!(r.x1 > r.x0 && r.y1 > r.y0)) return;
      const Affine& m = f.cell_xf;
      const CurvePath box = {tindrel_geom::CurveElement::move_to(m.apply({r.x0, r.y0})),
                             tindrel_geom::CurveElement::line_to(m.apply({r.x1, r.y0})),
                             tindrel_geom::CurveElement::line_to(m.apply({r.x1, r.y1})),
                             tindrel_geom::CurveElement::line_to(m.apply({r.x0, r.y1})), tindrel_geom::CurveElement::close_path()};
      FillLayer fill;
      if (f.too_deep) {
        add_note("tiling patterns nested too deeply are imported as a flat grey");
        fill.paint = solid(tindrel_color::Color::rgb(0.5f, 0.5f, 0.5f));
      } else {
        fill.paint = pattern_paint(f);
      }
      Appearance ap;
      ap.items.emplace_back(std::move(fill));
      append_drawn(Node::path_with_appearance(fresh_id(), tindrel_geom::path::path_data_from_curve_path(box), std::move(ap)));
      return;
    }
  }
}

// The cell's art as a pattern swatch ("Pattern N"), reused when the same art was made one before;
// the paint places the cell's corner by the pattern's matrix.
tindrel_color::PatternPaint ImportDevice::pattern_paint(GroupFrame& f) {
  // The steps are the file's single-precision numbers: the smallest cell is 0.001 in that precision too.
  const double sx = double(std::max(std::fabs(float(f.xstep)), 0.001f)),
               sy = double(std::max(std::fabs(float(f.ystep)), 0.001f));
  const tindrel_geom::Point corner{f.cell.x0, f.cell.y0};
  const Affine& m = f.cell_xf;
  const Affine xf{m.a, m.b, m.c, m.d, m.a * corner.x + m.c * corner.y + m.e, m.b * corner.x + m.d * corner.y + m.f};
  // The art, drawn in the sink's space, back into the cell's.
  const auto inv = inverse(m);
  Children art, key;
  std::uint64_t key_id = 1;
  for (const auto& c : f.children) {
    Node copy = *c;
    tindrel_doc::node::TransformOptions opts;
    opts.scale_strokes = true;
    copy.transform(inv, opts);
    key.push_back(NodeRef::make(copy_with_fresh_ids(copy, key_id)));
    art.push_back(NodeRef::make(std::move(copy)));
  }
  const tindrel_geom::Point tmin = corner, tmax{corner.x + sx, corner.y + sy};
  for (std::size_t i = 0; i < pattern_swatches.size(); ++i) {
    const auto& d = pattern_swatches[i];
    if (d.tile_min == tmin && d.tile_max == tmax && pattern_art_keys[i].size() == key.size() &&
        std::equal(key.begin(), key.end(), pattern_art_keys[i].begin(), [](const NodeRef& a, const NodeRef& b) { return *a == *b; }))
      return tindrel_color::PatternPaint{d.name, xf};
  }
  std::uint64_t n = pattern_swatches.size() + 1;
  auto name_of = [&] { return "Pattern " + std::to_string(n); };
  while (std::find(swatch_names.begin(), swatch_names.end(), name_of()) != swatch_names.end()) ++n;
  tindrel_doc::PatternDef def;
  def.name = name_of();
  swatch_names.push_back(def.name);
  def.art = std::move(art);
  def.tile_min = tmin, def.tile_max = tmax;
  pattern_swatches.push_back(std::move(def));
  pattern_art_keys.push_back(std::move(key));
  return tindrel_color::PatternPaint{pattern_swatches.back().name, xf};
}

void ImportDevice::pop_clip() {
  const auto k = frames.back().kind;
  if (k == GroupFrame::Kind::Clip || k == GroupFrame::Kind::Masked) close_frame();
}

Node ImportDevice::image_node(const pdfi::Image& image, const Affine& xf) {
  // A CMYK picture's soft mask is a grey picture of its own under it, made first.
  std::optional<Node> mask;
  if (image.mask && image.mask->width > 0 && image.mask->height > 0)
    mask = image_node(*image.mask, xf.after(Affine::scale(double(image.width) / image.mask->width,
                                                          double(image.height) / image.mask->height)));
  auto it = image_cache.find(image.key);
  if (it == image_cache.end()) {
    tindrel_doc::EmbeddedImage asset;
    asset.media_type = image.media_type;
    asset.data = image.bytes;
    const std::string key = tindrel_doc::image_key(asset);
    if (std::none_of(image_assets.begin(), image_assets.end(), [&](const auto& a) { return a.first == key; }))
      image_assets.emplace_back(key, std::move(asset));
    it = image_cache.emplace(image.key, key).first;
  }
  // The record is filled where it is kept: a Type 3 page makes one for every glyph.
  tindrel_doc::Box<nd::ImageRecord> rec;
  rec->key = it->second;
  rec->width = image.width, rec->height = image.height;
  rec->xf = xf;
  Node n{.id = fresh_id(), .name = {}, .appearance = no_appearance, .kind = nd::kind::Image{std::move(rec)}, .extras = {}};
  if (mask) return with_mask_owned(std::move(n), nd::wrap_node(std::move(*mask), true));
  return n;
}

void ImportDevice::fill_image(const pdfi::Image& image, const Affine& xf, float alpha) {
  if (image.media_type == "image/jpeg") return place_jpeg(image, xf, alpha);
  append_ref(NodeRef::make(MadeBy{[&] {
    Node n = image_node(image, xf);
    n.opacity = alpha >= 0.999f ? 1.0f : alpha;
    return n;
  }}));
}

void ImportDevice::place_jpeg(const pdfi::Image& jpeg, const Affine& xf, float alpha) {
  append_ref(NodeRef::make(MadeBy{[&] {
    Node n = image_node(jpeg, xf);
    n.opacity = alpha >= 0.999f ? 1.0f : alpha;
    return n;
  }}));
}

void ImportDevice::fill_gradient(const tindrel_color::GradientPaint& given, const Rect& area, float alpha,
                                 const std::vector<std::optional<pdfi::InkColor>>& stop_inks, const CurvePath* outline) {
  if (outline && outline->empty()) return;
  // Stops keep their grey, CMYK or spot colours as fills do.
  tindrel_color::GradientPaint paint = given;
  for (std::size_t i = 0; i < paint.gradient.stops.size(); ++i) {
    auto& st = paint.gradient.stops[i];
    const pdfi::InkColor* ic = i < stop_inks.size() && stop_inks[i] ? &*stop_inks[i] : nullptr;
    auto solid = convert_color(st.color, ic);
    st.color = solid.color;
    st.swatch = solid.swatch;
    st.tint = solid.tint;
  }
  // A shading fills its clip; unclipped, it fills the page (in a tiling cell, its area).
  const Rect& p = page_clip_rect;
  const bool page_has_area = (p.x1 - p.x0) * (p.y1 - p.y0) > 0;
  const Rect r = page_has_area ? Rect{std::max(area.x0, p.x0), std::max(area.y0, p.y0), std::min(area.x1, p.x1), std::min(area.y1, p.y1)}
                               : area;
  if (!(r.x1 > r.x0 && r.y1 > r.y0)) return;
  const CurvePath box = {tindrel_geom::CurveElement::move_to({r.x0, r.y0}), tindrel_geom::CurveElement::line_to({r.x1, r.y0}),
                         tindrel_geom::CurveElement::line_to({r.x1, r.y1}), tindrel_geom::CurveElement::line_to({r.x0, r.y1}),
                         tindrel_geom::CurveElement::close_path()};
  FillLayer fill;
  fill.paint = paint;
  Appearance ap;
  ap.items.emplace_back(std::move(fill));
  Node n = Node::path_with_appearance(fresh_id(), tindrel_geom::path::path_data_from_curve_path(box), std::move(ap));
  n.opacity = alpha >= 0.999f ? 1.0f : alpha;
  if (!outline) return append_drawn(std::move(n));
  // A shading not extended at both ends paints only its outline's part of the area.
  Node clip = clip_path_node(*this, tindrel_geom::path::path_data_from_curve_path(*outline), nd::FillRule::EvenOdd);
  append_drawn(clip_group(*this, std::move(clip), NodeRef::make(std::move(n))));
}

// The grid's samples become the points of a gradient mesh, each colour kept as fills keep theirs.
bool ImportDevice::fill_function_grid(std::uint32_t rows, std::uint32_t cols, const Affine& grid,
                                      const std::vector<tindrel_color::Color>& colors,
                                      const std::vector<std::optional<pdfi::InkColor>>& inks, float alpha) {
  const std::size_t n = std::size_t(rows + 1) * std::size_t(cols + 1);
  if (colors.size() != n || inks.size() != n || !(std::fabs(grid.determinant()) > 1e-12)) return false;
  std::vector<double> us, vs;
  for (std::uint32_t c = 0; c <= cols; ++c) us.push_back(double(c) / cols);
  for (std::uint32_t r = 0; r <= rows; ++r) vs.push_back(double(r) / rows);
  const auto geometry = [&](double u, double v) { return grid.apply({u, v}); };
  const auto sample = [&](double u, double v) {
    const std::size_t col = std::size_t(std::lround(u * cols)), row = std::size_t(std::lround(v * rows));
    const std::size_t i = std::min(row, std::size_t(rows)) * (cols + 1) + std::min(col, std::size_t(cols));
    tindrel_doc::live::MeshPoint p;
    p.pos = grid.apply({u, v});
    p.color = convert_color(colors[i], inks[i] ? &*inks[i] : nullptr).color;
    return p;
  };
  auto mesh = tindrel_doc::live::mesh_points_from_samples(
      us, vs, geometry, [&](std::size_t row, std::size_t col, tindrel_geom::Point) {
        const auto p = tindrel_doc::live::mesh_sample(sample, us, vs, row, col);
        return std::pair{p.color, p.opacity};
      });
  if (!tindrel_doc::live::mesh_is_valid(mesh)) return false;
  Node node = Node::make(fresh_id(), std::move(mesh));
  node.opacity = alpha >= 0.999f ? 1.0f : alpha;
  append_drawn(std::move(node));
  return true;
}

// One gradient mesh per triangle, gathered in a group; triangles with a point that isn't finite are left out.
bool ImportDevice::fill_triangles(const std::vector<pdfi::Sink::MeshVertex>& vertices, float alpha) {
  Children meshes;
  for (std::size_t i = 0; i + 2 < vertices.size(); i += 3) {
    std::array<tindrel_doc::live::MeshVertex, 3> t;
    for (std::size_t k = 0; k < 3; ++k) {
      const auto& v = vertices[i + k];
      t[k] = {v.point, convert_color(v.color, v.inks ? &*v.inks : nullptr).color};
    }
    if (auto m = tindrel_doc::live::mesh_from_triangle(t[0], t[1], t[2]))
      meshes.push_back(NodeRef::make(Node::make(fresh_id(), std::move(*m))));
  }
  if (meshes.empty()) return vertices.empty();
  Node g = meshes.size() == 1 ? Node(*meshes[0]) : Node::group(fresh_id(), std::move(meshes));
  g.opacity = alpha >= 0.999f ? 1.0f : alpha;
  append_drawn(std::move(g));
  return true;
}

// One gradient mesh of one cell per patch, its edges the patch's boundary curves; patches with a point
// that isn't finite are left out.
bool ImportDevice::fill_patches(const std::vector<pdfi::Sink::Patch>& patches, float alpha) {
  Children meshes;
  for (const auto& patch : patches) {
    std::array<tindrel_color::Color, 4> colors;
    for (std::size_t k = 0; k < 4; ++k) {
      const auto& c = patch.corners[k];
      colors[k] = convert_color(c.color, c.inks ? &*c.inks : nullptr).color;
    }
    // A patch with a point that is not finite is left out.
    auto m = tindrel_doc::live::mesh_from_coons_patch(patch.points, colors);
    if (!m) continue;
    meshes.push_back(NodeRef::make(Node::make(fresh_id(), std::move(*m))));
  }
  if (meshes.empty()) return patches.empty();
  Node g = meshes.size() == 1 ? Node(*meshes[0]) : Node::group(fresh_id(), std::move(meshes));
  g.opacity = alpha >= 0.999f ? 1.0f : alpha;
  append_drawn(std::move(g));
  return true;
}

// Nothing is flushed here: masked content under the same mask joins the held-back nodes.
bool ImportDevice::begin_mask(bool luminosity, const tindrel_color::Color& backdrop, pdfi::MaskKey key, bool inverted) {
  flush_pending_text();
  if (key && mask_cache.contains(key)) {
    GroupFrame f;
    f.kind = GroupFrame::Kind::MaskCapture;
    f.mask = mask_cache[key];
    f.mask_key = key;
    f.layer = current_layer;
    frames.push_back(std::move(f));
    return true;
  }
  GroupFrame f;
  f.kind = GroupFrame::Kind::MaskCapture;
  f.luminosity = luminosity;
  f.inverted = inverted;
  f.backdrop = backdrop;
  f.mask_key = key;
  if (capture_depth() >= kMaxCaptureDepth) {
    // Refused: the masked content is drawn unmasked, and so it stays wherever the mask comes again.
    add_note("soft masks nested too deeply were left out (content drawn unmasked)");
    auto refused = std::make_shared<ImportedMask>();
    refused->opacity = 1.0f;
    if (key) mask_cache[key] = refused;
    f.mask = std::move(refused);
    f.layer = current_layer;
    frames.push_back(std::move(f));
    return true;
  }
  f.layer = current_layer;
  frames.push_back(std::move(f));
  return false;
}

SharedMask ImportDevice::convert_soft_mask(GroupFrame& c) {
  ++masks_converted;
  const auto rgb = tindrel_color::color_to_rgb(c.backdrop);
  const float backdrop = 0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2];
  const std::uint64_t id = fresh_id();
  return std::make_shared<ImportedMask>(mask_from_capture(std::move(c.children), c.luminosity, backdrop, c.inverted, page_clip_rect, id));
}

void ImportDevice::end_mask() {
  flush_pending_text();
  if (frames.back().kind != GroupFrame::Kind::MaskCapture) return;
  GroupFrame c = std::move(frames.back());
  frames.pop_back();
  flush_pending(c);
  SharedMask mask = c.mask;
  if (!mask) {
    mask = convert_soft_mask(c);
    if (c.mask_key) mask_cache[c.mask_key] = mask;
  }
  GroupFrame f;
  f.kind = GroupFrame::Kind::Masked;
  f.mask = std::move(mask);
  f.layer = current_layer;
  frames.push_back(std::move(f));
}

void ImportDevice::begin_group(bool isolated, bool knockout, pdfi::Blend blend, float alpha) {
  flush_pending_text();
  flush_pending(frames.back());
  GroupFrame f;
  f.kind = GroupFrame::Kind::Group;
  f.isolated = isolated, f.knockout = knockout;
  f.blend = blend_of(blend);
  f.opacity = alpha;
  frames.push_back(std::move(f));  // with no layer, as a clip
}

void ImportDevice::end_group() {
  if (frames.back().kind == GroupFrame::Kind::Group) close_frame();
}

bool ImportDevice::begin_tile(const Rect& area, const Rect& cell, double xstep, double ystep, const Affine& xf) {
  flush_pending_text();
  flush_pending(frames.back());
  GroupFrame f;
  f.kind = GroupFrame::Kind::Tile;
  f.area = area, f.cell = cell, f.xstep = xstep, f.ystep = ystep, f.cell_xf = xf;
  f.too_deep = capture_depth() >= kMaxCaptureDepth;
  f.layer = current_layer;
  // A cell is art of its own, not of this page: no clip in it covers the page.
  f.outer_page = page_clip_rect;
  page_clip_rect = Rect{0, 0, 0, 0};
  const bool too_deep = f.too_deep;
  frames.push_back(std::move(f));
  return too_deep;
}

void ImportDevice::end_tile() {
  if (frames.back().kind == GroupFrame::Kind::Tile) close_frame();
}

Children ImportDevice::finish_frames() {
  flush_pending_text();
  while (frames.size() > 1) {
    if (frames.back().kind == GroupFrame::Kind::MaskCapture) frames.pop_back();
    else close_frame();
  }
  flush_pending(frames.back());
  Children out = std::move(frames.back().children);
  frames.back().children.clear();
  return out;
}

}  // namespace tindrel_pdf::import
