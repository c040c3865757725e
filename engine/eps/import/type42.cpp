// Type 42 fonts by their own TrueType programs. A PDF's subset TrueType fonts come out of pdftops
// with glyph names of its own making ("c01") and a character map from the PDF's codes, which are
// no characters either: only the program's own tables say what a glyph writes, and when they
// don't, its outline still draws it.
#include "engine/eps/import/type42.hpp"

#include <hb.h>

#include "common/utf8.hpp"
#include "engine/eps/import/encodings.hpp"
#include "engine/eps/import/interp.hpp"
#include "engine/text/fontdb/glyphs.hpp"

namespace tindrel_eps::import::type42 {

namespace {

// Characters that are no text: controls, and the private use areas where symbolic fonts put the
// codes they are shown by (U+F020 for code 0x20).
bool is_text(hb_codepoint_t u) { return u >= 0x20 && !(u >= 0x7F && u < 0xA0) && !(u >= 0xE000 && u <= 0xF8FF) && u < 0xF0000; }

}  // namespace

struct Program::Face {
  hb_blob_t* blob = nullptr;
  hb_face_t* face = nullptr;
  hb_font_t* font = nullptr;
  unsigned upem = 1000;
  unsigned glyphs = 0;
  ~Face() {
    hb_font_destroy(font);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
  }
};

Program::~Program() = default;

std::shared_ptr<const Program> Program::read(std::string bytes) {
  std::shared_ptr<Program> p(new Program());
  p->bytes_ = std::move(bytes);
  p->face_ = std::make_unique<Face>();
  Face& f = *p->face_;
  f.blob = hb_blob_create(p->bytes_.data(), static_cast<unsigned>(p->bytes_.size()), HB_MEMORY_MODE_READONLY, nullptr,
                          nullptr);
  f.face = hb_face_create(f.blob, 0);
  f.glyphs = hb_face_get_glyph_count(f.face);
  if (f.glyphs == 0) return nullptr;
  f.upem = std::max(1u, hb_face_get_upem(f.face));
  f.font = hb_font_create(f.face);
  hb_set_t* chars = hb_set_create();
  hb_face_collect_unicodes(f.face, chars);
  // Each glyph takes the first character that maps to it: the lowest, so a glyph mapped from a
  // letter and from a compatibility form reads as the letter.
  for (hb_codepoint_t u = HB_SET_VALUE_INVALID; hb_set_next(chars, &u);) {
    hb_codepoint_t g = 0;
    if (!is_text(u) || !hb_font_get_nominal_glyph(f.font, u, &g) || g == 0 || p->texts_.contains(g)) continue;
    std::string t;
    tl::utf8::append(t, static_cast<char32_t>(u));
    p->texts_.emplace(g, std::move(t));
  }
  hb_set_destroy(chars);
  // Glyphs no character reaches may still carry names of their own (the post table).
  for (unsigned g = 1; g < f.glyphs && g < 65536; ++g) {
    if (p->texts_.contains(g)) continue;
    char name[64];
    if (!hb_font_get_glyph_name(f.font, g, name, sizeof name)) continue;
    if (auto t = encodings::glyph_text(name)) p->texts_.emplace(g, std::move(*t));
  }
  return p;
}

const std::string* Program::text(std::uint32_t glyph) const {
  auto it = texts_.find(glyph);
  return it == texts_.end() ? nullptr : &it->second;
}

std::optional<type1::Outline> Program::outline(std::uint32_t glyph) const {
  if (glyph >= face_->glyphs) return std::nullopt;
  // Font units with y down, as the text engine draws its glyphs; the Type 42 glyph space is ems
  // with y up.
  const double scale = 1.0 / face_->upem;
  type1::Outline out;
  out.path = tindrel_text::fontdb::font_glyph_shape(face_->font, glyph);
  for (auto& e : out.path)
    for (auto& p : e.p) p = {p.x * scale, -p.y * scale};
  out.steps = out.path.size();
  out.advance = {hb_font_get_glyph_h_advance(face_->font, glyph) * scale, 0.0};
  return out;
}

std::optional<std::string> sfnt_bytes(const DictRef& font) {
  if (!font) return std::nullopt;
  const PsObject* type = font->find("FontType");
  if (!type || !type->is_number() || type->number() != 42) return std::nullopt;
  const PsObject* sfnts = font->find("sfnts");
  if (!sfnts || sfnts->kind != Kind::Array) return std::nullopt;
  std::string out;
  for (const auto& s : array_to_vec(*sfnts)) {
    if (!s.is_string()) return std::nullopt;
    std::string_view b = string_bytes(s);
    if (b.size() % 2 == 1) b.remove_suffix(1);
    out += b;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::uint32_t> glyph_index(const DictRef& font, std::string_view name) {
  if (!font) return std::nullopt;
  const PsObject* glyphs = font->find("CharStrings");
  if (!glyphs || glyphs->kind != Kind::Dict) return std::nullopt;
  auto g = dict_get(glyphs->dict(), name);
  if (!g || !g->is_number() || !(g->number() >= 0 && g->number() < 65536)) return std::nullopt;
  return static_cast<std::uint32_t>(g->number());
}

}  // namespace tindrel_eps::import::type42
