// Font and resource operators.
#include <algorithm>

#include "engine/eps/import/lookups.hpp"
#include "engine/eps/import/ops.hpp"
#include "engine/eps/import/text.hpp"
#include "engine/eps/import/try.hpp"

namespace tindrel_eps::import {
namespace {

// Runs the operators that find, scale, define and select fonts, along with the general resource
// operators. exec_font_operator receives an operator number, and numbers without a case of their
// own go on to exec_text_operator. Fonts are looked up in in.fontdir; find_font adds a substitute
// there when a key has no font, so later lookups get the same dictionary. Scaling builds a new
// dictionary with a changed FontMatrix and leaves the source font alone, and the selected font
// lives in in.gs.font. Resources of other categories are read and changed through their instance
// dictionaries.
constexpr Matrix6 kDefaultFontMatrix = {0.001, 0, 0, 0.001, 0, 0};

// The glyph names of the printable ASCII codes 32 to 126 in the standard Latin character set: the
// glyphs a substitute font claims to have.
constexpr std::string_view kAsciiGlyphs[] = {
    "space", "exclam", "quotedbl", "numbersign", "dollar", "percent", "ampersand", "quoteright", "parenleft",
    "parenright", "asterisk", "plus", "comma", "hyphen", "period", "slash", "zero", "one", "two", "three", "four",
    "five", "six", "seven", "eight", "nine", "colon", "semicolon", "less", "equal", "greater", "question", "at", "A",
    "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X",
    "Y", "Z", "bracketleft", "backslash", "bracketright", "asciicircum", "underscore", "quoteleft", "a", "b", "c",
    "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z",
    "braceleft", "bar", "braceright", "asciitilde"};

PsObject reals(PsInterp& in, std::initializer_list<double> v) {
  std::vector<PsObject> items;
  for (double x : v) items.push_back(PsObject::real(x));
  return make_array(std::move(items), &in.heap);
}

// Operands come off in reverse: the font is on top and its key below. The font goes back on the
// stack whether or not the key could be registered.
Status definefont_op(PsInterp& in) {
  PS_LET(font, pop_dict(in));
  PS_LET(k, pop_any(in));
  auto key = to_dict_key(k);
  // dvips defines its bitmap fonts under the font dictionary itself (`nn dup definefont`): a key
  // the directory can't hold leaves the font unregistered but usable.
  if (!key) return push_operand(in, PsObject::dict(font));
  // A name the program put in the font itself is kept; the key fills in only when FontName is
  // missing. A second definefont under the same key replaces the first entry.
  if (!font->find("FontName")) font->map.insert_or_assign(name_key("FontName"), key_to_object(*key));
  in.fontdir->map.insert_or_assign(*key, PsObject::dict(font));
  return push_operand(in, PsObject::dict(font));
}

// Takes a size or a whole matrix on top and the font's key below. A size of 12 becomes {12, 0, 0,
// 12, 0, 0}, so a FontMatrix scale of 0.001 ends up as 0.012.
Status selectfont_op(PsInterp& in) {
  PS_LET(top, pop_any(in));
  Matrix6 m;
  if (top.kind == Kind::Array) {
    auto mm = matrix_from_array(top);
    if (!mm) return ps_error("typecheck", "selectfont");
    m = *mm;
  } else if (top.is_number()) {
    double s = top.number();
    m = {s, 0, 0, s, 0, 0};
  } else {
    return ps_error("typecheck", "selectfont");
  }
  PS_LET(k, pop_any(in));
  PS_LET(font, find_font(in, k));
  // The scaled copy goes straight into the graphics state. The directory keeps the unscaled font,
  // so a later selectfont starts from the original size again.
  in.gs.font = text::font_with_matrix(in, font, m);
  return {};
}

// Fonts go through find_font and so get a substitute when missing; a missing instance of another
// category is an error.
Status findresource_op(PsInterp& in) {
  PS_LET(cat, pop_any(in));
  PS_LET(k, pop_any(in));
  if (auto t = as_name_text(cat); t && *t == "Font") {
    PS_LET(font, find_font(in, k));
    return push_operand(in, PsObject::dict(font));
  }
  std::string scratch;
  auto key = to_key_view(k, scratch);
  if (!key) return ps_error("typecheck", "findresource");
  PS_LET(inst, category_instances(in, cat));
  const PsObject* v = inst->find(*key);
  if (!v) return undefined_resource(k);
  return push_operand(in, *v);
}

Status defineresource_op(PsInterp& in) {
  PS_LET(cat, pop_any(in));
  PS_LET(inst, pop_any(in));
  PS_LET(k, pop_any(in));
  auto key = to_dict_key(k);
  if (!key) return ps_error("typecheck", "defineresource");
  // An instance of Category must itself be a dictionary. The check comes before resource_instances
  // is asked, so a refused definition stores nothing.
  if (auto t = as_name_text(cat); t && *t == "Category" && inst.kind != Kind::Dict)
    return ps_error("typecheck", "defineresource");
  PS_LET(d, resource_instances(in, cat));
  d->map.insert_or_assign(std::move(*key), inst);
  return push_operand(in, std::move(inst));
}

// Runs the procedure once for each instance name that matches the template, passing the name in
// the caller's scratch string.
Status resourceforall_op(PsInterp& in) {
  PS_LET(cat, pop_any(in));
  PS_LET(scratch, pop_string(in));
  PS_LET(proc, pop_procedure(in));
  PS_LET(tmpl, pop_string(in));
  // The template is copied because the procedure may write into the string it came from while the
  // walk is still matching.
  std::string tp(string_bytes(tmpl));
  PS_LET(d, resource_instances(in, cat));
  // Names are collected and sorted before a procedure runs, so one that defines or removes
  // instances can't disturb the walk, and the order doesn't depend on the table.
  std::vector<std::string> names;
  names.reserve(d->map.size());
  for (const auto& [k, v] : d->map) names.push_back(key_text(k));
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    PS_LET(match, match_template(in, tp, name));
    if (!match) continue;
    // A name longer than the scratch string is a rangecheck: 9 bytes don't fit in 8. Each match is
    // written from offset 0 over the one before.
    if (scratch.len < name.size() || !string_put_bytes(scratch, 0, name)) return ps_error("rangecheck", "resourceforall");
    PS_TRY(push_operand(in, sub_view(scratch, 0, name.size())));
    PS_LET(done, exec_counted(in, proc));
    // A false result ends the walk without an error; a failure has already returned through
    // PS_LET.
    if (!done) return {};
  }
  return {};
}

}  // namespace

Status exec_font_operator(PsInterp& in, std::uint16_t n) {
  using namespace ops;
  switch (n) {
    case findfont: {
      PS_LET(k, pop_any(in));
      PS_LET(font, find_font(in, k));
      return push_operand(in, PsObject::dict(font));
    }
    case scalefont: {
      PS_LET(s, pop_number(in));
      PS_LET(font, pop_dict(in));
      return push_operand(in, PsObject::dict(text::font_with_matrix(in, font, {s, 0, 0, s, 0, 0})));
    }
    case makefont: {
      PS_LET(m, pop_matrix(in));
      PS_LET(font, pop_dict(in));
      return push_operand(in, PsObject::dict(text::font_with_matrix(in, font, m)));
    }
    case setfont: {
      PS_LET(font, pop_dict(in));
      in.gs.font = std::move(font);
      return {};
    }
    case selectfont:
      return selectfont_op(in);
    case currentfont:
    case rootfont: {
      if (in.gs.font) return push_operand(in, PsObject::dict(in.gs.font));
      // With no font set, the query answers with Helvetica but leaves in.gs.font unset. The lookup
      // may add that substitute to the directory.
      PS_LET(font, find_font(in, make_name("Helvetica")));
      return push_operand(in, PsObject::dict(font));
    }
    case definefont:
      return definefont_op(in);
    case undefinefont: {
      PS_LET(k, pop_any(in));
      auto key = to_dict_key(k);
      if (!key) return ps_error("typecheck", "undefinefont");
      in.fontdir->map.erase(*key);
      return {};
    }
    case findresource:
      return findresource_op(in);
    case defineresource:
      return defineresource_op(in);
    case undefineresource: {
      PS_LET(cat, pop_any(in));
      PS_LET(k, pop_any(in));
      auto key = to_dict_key(k);
      if (!key) return ps_error("typecheck", "undefineresource");
      PS_LET(d, resource_instances(in, cat));
      d->map.erase(*key);
      return {};
    }
    case resourcestatus: {
      PS_LET(cat, pop_any(in));
      PS_LET(k, pop_any(in));
      auto key = to_dict_key(k);
      if (!key) return ps_error("typecheck", "resourcestatus");
      PS_LET(d, resource_instances(in, cat));
      // A missing instance answers with false alone; a found one pushes 1, 0 and then true, so the
      // caller must test the boolean before popping more. Fonts aren't routed through find_font
      // here, so this code makes no substitute for them.
      if (!d->find(KeyEq::view(*key))) return push_bool(in, false);
      PS_TRY(push_int(in, 1));
      PS_TRY(push_int(in, 0));
      return push_bool(in, true);
    }
    case resourceforall:
      return resourceforall_op(in);
    default:
      return exec_text_operator(in, n);
  }
}

// Returns the registered font, or builds a Type 1 style substitute under the same key. An entry
// that isn't a dictionary counts as missing and is replaced.
Result<DictRef> find_font(PsInterp& in, const PsObject& key_object) {
  auto key = to_dict_key(key_object);
  if (!key) return ps_error("typecheck", "findfont");
  if (const PsObject* v = in.fontdir->find(KeyEq::view(*key)); v && v->kind == Kind::Dict) return v->dict();
  DictRef font = in.new_dict();
  auto put = [&](std::string_view k, PsObject v) { font->map.insert_or_assign(name_key(k), std::move(v)); };
  put("FontName", key_to_object(*key));
  put("FontType", PsObject::integer(1));
  put("FontMatrix", reals(in, {0.001, 0, 0, 0.001, 0, 0}));
  put("FontBBox", make_array({PsObject::integer(0), PsObject::integer(-250), PsObject::integer(1000), PsObject::integer(1000)}, &in.heap));
  put("Encoding", make_array(std::vector<PsObject>(256, make_name(".notdef")), &in.heap));
  // What programs that copy or re-encode a font read besides (dvips' ReEncodeFont tests its
  // CharStrings); no glyph program stands behind the names.
  put("PaintType", PsObject::integer(0));
  DictRef glyphs = in.new_dict();
  glyphs->map.insert_or_assign(name_key(".notdef"), make_string(std::string_view()));
  for (auto g : kAsciiGlyphs) glyphs->map.insert_or_assign(name_key(g), make_string(std::string_view()));
  put("CharStrings", PsObject::dict(glyphs));
  put("Private", PsObject::dict(in.new_dict()));
  DictRef info = in.new_dict();
  info->map.insert_or_assign(name_key("FamilyName"), make_string(key_text(*key)));
  put("FontInfo", PsObject::dict(info));
  // Registered last because the move gives the key away, and FontName and FamilyName above still
  // read it.
  in.fontdir->map.insert_or_assign(std::move(*key), PsObject::dict(font));
  return font;
}

// A missing or malformed FontMatrix falls back to thousandths of an em, so callers get a usable
// matrix whatever the program stored.
Matrix6 font_matrix(const DictRef& font) {
  if (const PsObject* fm = font->find("FontMatrix"))
    if (auto m = matrix_from_array(*fm)) return *m;
  return kDefaultFontMatrix;
}

double glyph_units_per_em(const DictRef& font) {
  // A Type 42 font's glyph space is already in ems (its own matrix is the identity); every other
  // font's is in thousandths of an em.
  if (const PsObject* t = font->find("FontType"); t && t->is_number() && t->number() == 42) return 1;
  return 1000;
}

// With a moving x by 1 and b scaling by 2, x = 0 goes to 1 and then to 2; the other order would
// give 1.
Matrix6 concat_matrix(const Matrix6& a, const Matrix6& b) {
  // a first, then b.
  Affine r = to_affine(b).after(to_affine(a));
  return {r.a, r.b, r.c, r.d, r.e, r.f};
}

DictRef text::font_with_matrix(PsInterp& in, const DictRef& font, const Matrix6& m) {
  DictRef out = in.new_dict();
  out->map = font->map;
  // The copied table is added to the heap's count here and its later growth is counted there too,
  // so a program that scales fonts in a loop is seen to use memory.
  out->map.count_growth_in(&in.heap.made);
  in.heap.made += table_bytes(out->map.capacity());
  // The new matrix is applied after the font's own, so repeated scaling multiplies: 0.001 scaled
  // by 10 and then by 2 gives 0.02.
  Matrix6 fm = concat_matrix(font_matrix(font), m);
  out->map.insert_or_assign(name_key("FontMatrix"), reals(in, {fm[0], fm[1], fm[2], fm[3], fm[4], fm[5]}));
  return out;
}

void add_font_operators(OperatorTable& t) {
  // Relies on the operator numbers from findfont to rootfont being one unbroken run, text
  // operators among them.
  for (std::uint16_t n = ops::findfont; n <= ops::rootfont; ++n) t.set(n, exec_font_operator);
}

}  // namespace tindrel_eps::import
