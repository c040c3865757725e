// Font subsetting and embedding for the export, with the static instances of variable faces and the
// CFF programs drawn from outlines.
#include "engine/pdf/export_fonts.hpp"

#include <hb-ot.h>
#include <hb-subset.h>

#include <algorithm>
#include <cmath>

#include "common/hash.hpp"
#include "common/numbers.hpp"
#include "common/opened_on_use.hpp"
#include "common/utf8.hpp"
#include "engine/text/fontdb/face.hpp"
#include "engine/text/fontdb/glyphs.hpp"

namespace tindrel_pdf::exporting {

namespace {

std::string display_name(const tindrel_text::fontdb::Face& f) { return f.family + " " + f.style; }
std::string quoted(const std::string& s) { return "\u201C" + s + "\u201D"; }

std::string ps_name(const tindrel_text::fontdb::Face& f) {
  std::string out;
  for (char c : f.family + "-" + f.style)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') out += c;
  return out.empty() ? "Font" : out;
}

// Six capital letters from the glyphs used, the same for the same subset.
std::string subset_tag(std::uint32_t face_id, const std::map<std::uint32_t, std::string>& glyphs) {
  tl::hash::Fnv1a64 f{tl::hash::kFnvShortBasis ^ face_id};
  for (const auto& [g, _] : glyphs) f.add(g);
  std::uint64_t h = f.h;
  std::string tag;
  for (int i = 0; i < 6; ++i, h /= 26) tag += char('A' + h % 26);
  return tag;
}

std::string hex4(std::uint32_t v) {
  static constexpr char d[] = "0123456789ABCDEF";
  std::string s(4, '0');
  for (int i = 3; i >= 0; --i, v >>= 4) s[std::size_t(i)] = d[v & 15];
  return s;
}

std::string utf16_hex(const std::string& utf8) {
  std::string out;
  for (const char16_t u : tl::utf8::to_utf16(utf8)) out += hex4(u);
  return out.empty() ? "FFFD" : out;
}

// The subsetter is opened on the first export that needs it: binding it at start-up cost every
// process. Without it no font is subset, as when the subsetter fails.
#define TL_SUBSET_FUNCTIONS(X)                                                                        \
  X(hb_subset_input_create_or_fail) X(hb_subset_input_destroy) X(hb_subset_input_glyph_set)          \
  X(hb_subset_input_pin_axis_location) X(hb_subset_input_pin_axis_to_default) X(hb_subset_input_set) \
  X(hb_subset_input_set_flags) X(hb_subset_or_fail)

struct SubsetApi {
  TL_SUBSET_FUNCTIONS(TL_ON_USE_FIELD)
  std::string error;
  bool usable() const { return error.empty(); }
};

const SubsetApi& subset_api() {
  static const SubsetApi api = [] {
    SubsetApi a;
    void* h = tl::on_use::open(TL_LIBHARFBUZZ_SUBSET_SONAME, a.error);
#define TL_SUBSET_LOAD(f) TL_ON_USE_LOAD(a, h, TL_LIBHARFBUZZ_SUBSET_SONAME, f)
    TL_SUBSET_FUNCTIONS(TL_SUBSET_LOAD)
#undef TL_SUBSET_LOAD
    return a;
  }();
  return api;
}

// The subset with glyph ids kept, so that the codes written are the original glyph ids.
std::optional<Bytes> subset(ByteView bytes, std::uint32_t index, const std::map<std::uint32_t, std::string>& glyphs) {
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()), unsigned(bytes.size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, index);
  hb_blob_destroy(blob);
  hb_subset_input_t* input = subset_api().usable() ? subset_api().hb_subset_input_create_or_fail() : nullptr;
  if (!input) {
    hb_face_destroy(face);
    return std::nullopt;
  }
  hb_set_t* set = subset_api().hb_subset_input_glyph_set(input);
  hb_set_add(set, 0);
  for (const auto& [g, _] : glyphs) hb_set_add(set, g);
  // Hinting is dropped too: readers draw the outlines at the resolution of the page.
  subset_api().hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NO_HINTING);
  // Glyphs are placed by the file, not shaped again: the layout tables and names have no use there.
  hb_set_t* drop = subset_api().hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
  for (const char* tag : {"GSUB", "GPOS", "GDEF", "BASE", "JSTF", "MATH", "kern", "name", "DSIG", "STAT", "meta"})
    hb_set_add(drop, hb_tag_from_string(tag, 4));
  hb_face_t* sub = subset_api().hb_subset_or_fail(face, input);
  subset_api().hb_subset_input_destroy(input);
  hb_face_destroy(face);
  if (!sub) return std::nullopt;
  hb_blob_t* out = hb_face_reference_blob(sub);
  unsigned len = 0;
  const char* data = hb_blob_get_data(out, &len);
  std::optional<Bytes> result;
  if (data && len > 12) result = Bytes(data, data + len);
  hb_blob_destroy(out);
  hb_face_destroy(sub);
  return result;
}

// A variable font as the static font of the face's instance: every axis pinned at the face's
// value (its default where the face names none), every glyph kept. None when the subsetter
// can't make it.
std::optional<Bytes> static_instance(const tindrel_text::fontdb::Face& f) {
  hb_face_t* face = f.shaper_data();
  hb_subset_input_t* input = subset_api().usable() ? subset_api().hb_subset_input_create_or_fail() : nullptr;
  if (!input) return std::nullopt;
  const unsigned glyph_count = hb_face_get_glyph_count(face);
  if (glyph_count > 0) hb_set_add_range(subset_api().hb_subset_input_glyph_set(input), 0, glyph_count - 1);
  subset_api().hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS);
  std::vector<hb_ot_var_axis_info_t> axes(hb_ot_var_get_axis_count(face));
  unsigned count = unsigned(axes.size());
  hb_ot_var_get_axis_infos(face, 0, &count, axes.data());
  bool pinned = true;
  for (unsigned i = 0; i < count; ++i) {
    const auto it = std::find_if(f.coords.begin(), f.coords.end(), [&](const auto& c) { return c.first == axes[i].tag; });
    pinned = pinned && (it == f.coords.end() ? subset_api().hb_subset_input_pin_axis_to_default(input, face, axes[i].tag)
                                             : subset_api().hb_subset_input_pin_axis_location(input, face, axes[i].tag, it->second));
  }
  hb_face_t* sub = pinned ? subset_api().hb_subset_or_fail(face, input) : nullptr;
  subset_api().hb_subset_input_destroy(input);
  if (!sub) return std::nullopt;
  std::optional<Bytes> result;
  if (!hb_ot_var_has_data(sub)) {
    hb_blob_t* out = hb_face_reference_blob(sub);
    unsigned len = 0;
    const char* data = hb_blob_get_data(out, &len);
    if (data && len > 12) result = Bytes(data, data + len);
    hb_blob_destroy(out);
  }
  hb_face_destroy(sub);
  return result;
}

// A CID-keyed CFF font program (PDF's CIDFontType0C) drawing the given outlines (font units, y
// down, as the engine lays them out) at 1000 units to the em: glyph 0 is .notdef and the others
// follow in the order given, each under its original glyph id as CID.
namespace cff {

void number(Bytes& out, std::int32_t v) {
  if (v >= -107 && v <= 107) {
    out.push_back(std::uint8_t(v + 139));
  } else if (v >= 108 && v <= 1131) {
    out.push_back(std::uint8_t(((v - 108) >> 8) + 247)), out.push_back(std::uint8_t((v - 108) & 0xFF));
  } else if (v >= -1131 && v <= -108) {
    out.push_back(std::uint8_t(((-v - 108) >> 8) + 251)), out.push_back(std::uint8_t((-v - 108) & 0xFF));
  } else {
    v = std::clamp(v, -32768, 32767);
    out.push_back(28), out.push_back(std::uint8_t((v >> 8) & 0xFF)), out.push_back(std::uint8_t(v & 0xFF));
  }
}

// A DICT operand of fixed size, so that offsets can be written before they are known.
void long_int(Bytes& out, std::uint32_t v) {
  out.push_back(29);
  for (int i = 3; i >= 0; --i) out.push_back(std::uint8_t(v >> (8 * i)));
}

void dict_int(Bytes& out, std::int32_t v) {
  if (v >= -107 && v <= 107) out.push_back(std::uint8_t(v + 139));
  else if (v >= -32768 && v <= 32767) out.push_back(28), out.push_back(std::uint8_t((v >> 8) & 0xFF)), out.push_back(std::uint8_t(v & 0xFF));
  else long_int(out, std::uint32_t(v));
}

Bytes index(const std::vector<Bytes>& items) {
  Bytes out{std::uint8_t(items.size() >> 8), std::uint8_t(items.size())};
  if (items.empty()) return out;
  out.push_back(4);  // offset size
  std::uint32_t at = 1;
  auto offset = [&](std::uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(std::uint8_t(v >> (8 * i)));
  };
  offset(at);
  for (const auto& item : items) offset(at += std::uint32_t(item.size()));
  for (const auto& item : items) out.insert(out.end(), item.begin(), item.end());
  return out;
}

// Type 2 charstring: the outline's contours as moves, lines and curves (quadratic ones raised to
// cubic), coordinates rounded to whole units.
Bytes charstring(const tindrel_geom::CurvePath* path, double scale) {
  Bytes out;
  std::int32_t x = 0, y = 0;
  auto pt = [&](tindrel_geom::Point p) {
    return std::pair<std::int32_t, std::int32_t>(std::int32_t(std::lround(p.x * scale)), std::int32_t(std::lround(-p.y * scale)));
  };
  auto to = [&](std::pair<std::int32_t, std::int32_t> p) {
    number(out, p.first - x), number(out, p.second - y);
    x = p.first, y = p.second;
  };
  if (path) {
    tindrel_geom::Point cur{};
    for (const auto& e : *path) {
      switch (e.kind) {
        case tindrel_geom::ElemKind::MoveTo: to(pt(e.p[0])), out.push_back(21), cur = e.p[0]; break;
        case tindrel_geom::ElemKind::LineTo: to(pt(e.p[0])), out.push_back(5), cur = e.p[0]; break;
        case tindrel_geom::ElemKind::QuadTo: {
          const tindrel_geom::Point c1{cur.x + (e.p[0].x - cur.x) * 2 / 3, cur.y + (e.p[0].y - cur.y) * 2 / 3};
          const tindrel_geom::Point c2{e.p[1].x + (e.p[0].x - e.p[1].x) * 2 / 3, e.p[1].y + (e.p[0].y - e.p[1].y) * 2 / 3};
          to(pt(c1)), to(pt(c2)), to(pt(e.p[1])), out.push_back(8), cur = e.p[1];
          break;
        }
        case tindrel_geom::ElemKind::CubicTo: to(pt(e.p[0])), to(pt(e.p[1])), to(pt(e.p[2])), out.push_back(8), cur = e.p[2]; break;
        case tindrel_geom::ElemKind::ClosePath: break;  // contours close themselves
      }
    }
  }
  out.push_back(14);  // endchar
  return out;
}

Bytes font_program(const std::string& name, double upem,
                   const std::map<std::uint32_t, tindrel_text::fontdb::GlyphPathRef>& glyphs) {
  const double scale = 1000 / upem;
  std::vector<Bytes> strings{charstring(nullptr, scale)};
  std::uint32_t last = 0;
  for (const auto& [g, path] : glyphs)
    if (g != 0) strings.push_back(charstring(path.get(), scale)), last = g;
  const Bytes header{1, 0, 4, 4};
  const Bytes names = index({Bytes(name.begin(), name.end())});
  const std::string_view adobe = "Adobe", identity = "Identity";
  const Bytes string_index = index({Bytes(adobe.begin(), adobe.end()), Bytes(identity.begin(), identity.end())});  // SIDs 391, 392
  const Bytes globals = index({});
  Bytes charset{0};  // format 0: the CID of every glyph after .notdef
  for (const auto& [g, _] : glyphs)
    if (g != 0) charset.push_back(std::uint8_t(g >> 8)), charset.push_back(std::uint8_t(g));
  const std::uint16_t count = std::uint16_t(strings.size());
  const Bytes fd_select{3, 0, 1, 0, 0, 0, std::uint8_t(count >> 8), std::uint8_t(count)};  // one range, font 0
  const Bytes charstrings = index(strings);
  Bytes private_dict;
  dict_int(private_dict, 0), private_dict.push_back(20);  // defaultWidthX: widths come from the PDF
  // The top DICT with offsets of fixed size, laid out once to learn its length.
  auto top = [&](std::uint32_t charset_at, std::uint32_t fd_select_at, std::uint32_t strings_at, std::uint32_t fd_array_at) {
    Bytes d;
    dict_int(d, 391), dict_int(d, 392), dict_int(d, 0), d.push_back(12), d.push_back(30);  // ROS Adobe-Identity-0
    dict_int(d, std::int32_t(last + 1)), d.push_back(12), d.push_back(34);                  // CIDCount
    for (int v : {-1000, -1000, 2000, 2000}) dict_int(d, v);
    d.push_back(5);  // FontBBox
    // FontMatrix: a thousandth of an em here and the identity in the font dictionary, whose
    // default readers (Ghostscript) would otherwise apply once more.
    for (std::uint8_t b : {30, 0x0A, 0x00, 0x1F, 139, 139, 30, 0x0A, 0x00, 0x1F, 139, 139, 12, 7}) d.push_back(b);
    long_int(d, charset_at), d.push_back(15);
    long_int(d, strings_at), d.push_back(17);
    long_int(d, fd_array_at), d.push_back(12), d.push_back(36);
    long_int(d, fd_select_at), d.push_back(12), d.push_back(37);
    return d;
  };
  const std::size_t top_size = index({top(0, 0, 0, 0)}).size();
  const std::uint32_t charset_at = std::uint32_t(header.size() + names.size() + top_size + string_index.size() + globals.size());
  const std::uint32_t fd_select_at = charset_at + std::uint32_t(charset.size());
  const std::uint32_t strings_at = fd_select_at + std::uint32_t(fd_select.size());
  const std::uint32_t fd_array_at = strings_at + std::uint32_t(charstrings.size());
  auto font_dict = [&](std::uint32_t private_at) {
    Bytes d;
    for (std::int32_t v : {1, 0, 0, 1, 0, 0}) dict_int(d, v);
    d.push_back(12), d.push_back(7);
    dict_int(d, std::int32_t(private_dict.size())), long_int(d, private_at), d.push_back(18);
    return d;
  };
  const std::size_t fd_array_size = index({font_dict(0)}).size();
  const Bytes fd_array = index({font_dict(fd_array_at + std::uint32_t(fd_array_size))});
  const Bytes top_index = index({top(charset_at, fd_select_at, strings_at, fd_array_at)});
  Bytes out;
  for (const Bytes* part : std::initializer_list<const Bytes*>{&header, &names, &top_index, &string_index, &globals, &charset,
                                                                &fd_select, &charstrings, &fd_array, &private_dict})
    out.insert(out.end(), part->begin(), part->end());
  return out;
}

}  // namespace cff

}  // namespace

struct FontEmbedder::Instance {
  std::shared_ptr<const Bytes> bytes;
  std::shared_ptr<hb_font_t> font;  // over `bytes`, in font units
};

namespace {

std::shared_ptr<const FontEmbedder::Instance> make_instance(const tindrel_text::fontdb::Face& f) {
  auto made = static_instance(f);
  if (!made) return nullptr;
  auto inst = std::make_shared<FontEmbedder::Instance>();
  inst->bytes = std::make_shared<const Bytes>(std::move(*made));
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(inst->bytes->data()), unsigned(inst->bytes->size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_blob_destroy(blob);
  inst->font = std::shared_ptr<hb_font_t>(hb_font_create(face), hb_font_destroy);
  hb_face_destroy(face);
  const int upem = int(hb_face_get_upem(hb_font_get_face(inst->font.get())));
  hb_font_set_scale(inst->font.get(), upem, upem);
  return inst;
}

}  // namespace

std::optional<std::string> FontEmbedder::font_for(PdfFileWriter& file, const tindrel_text::fontdb::FaceRef& face,
                                                  std::vector<std::string>& notes) {
  if (!face) return std::nullopt;
  auto note = [&](std::string text) {
    if (std::find(notes.begin(), notes.end(), text) == notes.end()) notes.push_back(std::move(text));
  };
  auto it = faces_.find(face->id);
  if (it != faces_.end()) return it->second.name;
  Entry e;
  e.face = face;
  const std::string shown = quoted(display_name(*face));
  const auto permission = tindrel_text::fontdb::embedding_permission(*face);
  const auto bytes = face->data.bytes();
  const bool cff = bytes.size() > 12 && bytes[0] == 'O' && bytes[1] == 'T' && bytes[2] == 'T' && bytes[3] == 'O';
  const bool truetype = bytes.size() > 12 && !cff;
  if (permission == 1) {
    note("the font " + shown + " may only be embedded whole, and fonts are embedded as subsets: its text is exported as outlines");
  } else if (permission == 2) {
    note("the licence of the font " + shown + " doesn't allow embedding: its text is exported as outlines");
  } else if (!(truetype || cff) || !face->shaper_data() ||
             (hb_ot_var_has_data(face->shaper_data()) && !cff && !(e.instance = make_instance(*face)))) {
    // TrueType outlines (variable ones as the face's static instance) and CFF ones are embedded;
    // other faces are drawn.
    note("the font " + shown + " can't be embedded: its text is exported as outlines");
  } else {
    e.object = file.reserve();
    // CFF outlines go in as a CID-keyed CFF program drawn from the face's outlines at its
    // location, which every version takes: the subsetter here can't cut or instance CFF2 ones,
    // and its CFF is name-keyed (a CID font's bare program must be CID-keyed) or wrapped in an
    // OpenType font whose other tables readers don't use.
    e.drawn = cff;
    e.name = "F" + tl::num::integer(std::uint64_t(faces_.size()));
  }
  auto name = e.name;
  faces_.emplace(face->id, std::move(e));
  return name;
}

bool FontEmbedder::use(std::uint32_t face_id, std::uint32_t glyph, const std::string& text,
                       const tindrel_text::fontdb::GlyphPathRef& outline) {
  auto it = faces_.find(face_id);
  if (it == faces_.end() || !it->second.name) return false;
  auto& e = it->second;
  if (e.drawn) e.outlines.try_emplace(glyph, outline);
  if (e.instance && !e.glyphs.contains(glyph)) {
    // The instance must place and draw the glyph as the face does at its location.
    hb_font_t* inst = e.instance->font.get();
    hb_font_t* at = e.face->shaper_instance();
    hb_glyph_extents_t a{}, b{};
    const bool ea = hb_font_get_glyph_extents(inst, glyph, &a), eb = hb_font_get_glyph_extents(at, glyph, &b);
    auto near = [](hb_position_t x, hb_position_t y) { return std::abs(x - y) <= 1; };
    if (!near(hb_font_get_glyph_h_advance(inst, glyph), hb_font_get_glyph_h_advance(at, glyph)) || ea != eb ||
        (ea && !(near(a.x_bearing, b.x_bearing) && near(a.y_bearing, b.y_bearing) && near(a.width, b.width) &&
                 near(a.height, b.height))))
      return false;
  }
  auto& chars = e.glyphs[glyph];
  if (chars.empty()) chars = text;
  return true;
}

std::optional<std::string> FontEmbedder::text_of(std::uint32_t face_id, std::uint32_t glyph) const {
  const auto face = faces_.find(face_id);
  if (face == faces_.end()) return std::nullopt;
  const auto it = face->second.glyphs.find(glyph);
  if (it == face->second.glyphs.end()) return std::nullopt;
  return it->second;
}

std::string FontEmbedder::widened(std::uint32_t face_id, std::uint32_t glyph, int extra) {
  auto& e = faces_.at(face_id);
  auto [it, made] = e.widened.try_emplace(extra);
  if (made) it->second.first = *e.name + "w" + tl::num::integer(std::int64_t(extra < 0 ? 1000000 - extra : extra));
  it->second.second.insert(glyph);
  return it->second.first;
}

std::expected<std::vector<std::pair<std::string, std::uint32_t>>, EngineError> FontEmbedder::finish(PdfFileWriter& file) {
  std::vector<std::pair<std::string, std::uint32_t>> out;
  for (auto& [id, e] : faces_) {
    if (!e.name) continue;
    const auto& f = *e.face;
    const double upem = f.upem > 0 ? f.upem : 1000;
    auto em = [&](double v) { return pdf_number(std::round(v / upem * 1000)); };
    const std::string base = subset_tag(id, e.glyphs) + "+" + ps_name(f);
    const ByteView source = e.instance ? ByteView(*e.instance->bytes) : ByteView(f.data.bytes());
    const std::uint32_t index = e.instance ? 0 : f.index;
    auto data = e.drawn ? std::optional<Bytes>(cff::font_program(base, upem, e.outlines)) : subset(source, index, e.glyphs);
    if (!data) {
      // A face the subsetter refuses still has its glyphs drawn by a font the file can show.
      data = Bytes(source.begin(), source.end());
      if (index != 0) return std::unexpected(EngineError::write("the font " + display_name(f) + " can't be subset"));
    }
    const std::string file_dict =
        e.drawn ? "<</Subtype/CIDFontType0C>>" : "<</Length1 " + tl::num::integer(std::uint64_t(data->size())) + ">>";
    auto file_obj = file.add_stream(ObjectBody{}.raw(file_dict), *data, true);
    if (!file_obj) return std::unexpected(file_obj.error());
    const double asc = f.ascender, desc = -std::fabs(f.descender);
    const std::string descriptor =
        "<</Type/FontDescriptor/FontName" + pdf_name(base) + "/Flags " + (f.italic ? "68" : "4") + "/FontBBox[" +
        em(-upem) + " " + em(desc - upem * 0.1) + " " + em(upem * 2) + " " + em(asc + upem * 0.1) + "]/ItalicAngle " +
        (f.italic ? "-12" : "0") + "/Ascent " + em(asc) + "/Descent " + em(desc) + "/CapHeight " +
        em(f.cap_height > 0 ? f.cap_height : asc) + "/StemV " + (f.weight >= 600 ? "140" : "80") + (e.drawn ? "/FontFile3 " : "/FontFile2 ") +
        tl::num::integer(std::uint64_t(*file_obj)) + " 0 R>>";
    const auto desc_obj = file.add(ObjectBody{}.raw(descriptor));
    const bool cff = e.drawn;  // a lambda may not name a structured binding (clang)
    auto cid_font = [&](const std::string& widths) {
      return file.add(ObjectBody{}.raw(
          std::string(cff ? "<</Type/Font/Subtype/CIDFontType0/BaseFont" : "<</Type/Font/Subtype/CIDFontType2/BaseFont") +
          pdf_name(base) + "/CIDSystemInfo<</Registry(Adobe)/Ordering(Identity)/Supplement 0>>/FontDescriptor " +
          tl::num::integer(std::uint64_t(desc_obj)) + " 0 R" + (cff ? "" : "/CIDToGIDMap/Identity") + "/DW 1000/W[" + widths + "]>>"));
    };
    auto width_of = [&](std::uint32_t g, int extra) {
      return em(tindrel_text::fontdb::glyph_advance_or_half_em(f, g) + extra * upem / 1000);
    };
    // Widths of consecutive glyphs share one list.
    auto width_list = [&](auto begin, auto end, auto glyph_of, int extra) {
      std::string out;
      std::optional<std::uint32_t> last;
      for (auto it = begin; it != end; ++it) {
        const std::uint32_t g = glyph_of(*it);
        if (last && g == *last + 1) out.pop_back(), out += " ";
        else out += tl::num::integer(std::uint64_t(g)) + "[";
        out += width_of(g, extra) + "]";
        last = g;
      }
      return out;
    };
    const auto cid_obj = cid_font(width_list(e.glyphs.begin(), e.glyphs.end(), [](const auto& p) { return p.first; }, 0));
    std::string cmap =
        "/CIDInit/ProcSet findresource begin\n12 dict begin\nbegincmap\n/CIDSystemInfo<</Registry(Adobe)/Ordering(UCS)/"
        "Supplement 0>>def\n/CMapName/Adobe-Identity-UCS def\n/CMapType 2 def\n1 begincodespacerange\n<0000><FFFF>\n"
        "endcodespacerange\n";
    std::vector<std::pair<std::uint32_t, std::string>> list(e.glyphs.begin(), e.glyphs.end());
    for (std::size_t i = 0; i < list.size(); i += 100) {
      const std::size_t n = std::min<std::size_t>(100, list.size() - i);
      cmap += tl::num::integer(std::uint64_t(n)) + " beginbfchar\n";
      for (std::size_t j = i; j < i + n; ++j) cmap += "<" + hex4(list[j].first) + "><" + utf16_hex(list[j].second) + ">\n";
      cmap += "endbfchar\n";
    }
    cmap += "endcmap\nCMapName currentdict/CMap defineresource pop\nend\nend\n";
    auto cmap_obj = file.add_stream(ObjectBody{}.raw("<<>>"), as_bytes(cmap), true);
    if (!cmap_obj) return std::unexpected(cmap_obj.error());
    auto type0 = [&](std::uint32_t cid) {
      return ObjectBody{}.raw("<</Type/Font/Subtype/Type0/BaseFont" + pdf_name(base) + "/Encoding/Identity-H/DescendantFonts[" +
                              tl::num::integer(std::uint64_t(cid)) + " 0 R]/ToUnicode " +
                              tl::num::integer(std::uint64_t(*cmap_obj)) + " 0 R>>");
    };
    file.set(e.object, type0(cid_obj));
    out.emplace_back(*e.name, e.object);
    // The widened fonts share the program, its descriptor and its character map.
    for (const auto& [extra, variant] : e.widened) {
      const auto& used = variant.second;
      out.emplace_back(variant.first,
                       file.add(type0(cid_font(width_list(used.begin(), used.end(), [](std::uint32_t g) { return g; }, extra)))));
    }
  }
  return out;
}

}  // namespace tindrel_pdf::exporting
