/*
 * Reads the PostScript-like text of a text document into a tree of TextDocValue, then answers
 * queries on that tree and turns its paths and style runs into engine types. parse_text_document
 * calls read_text_key and read_text_value in turn over one shared cursor, which moves forward as
 * tokens are taken and carries the number of values still allowed. A syntax error or an exceeded
 * limit yields no value, and that passes up through each level, so a caller gets the whole tree or
 * nothing. The lookups return pointers into the tree, which must outlive them unchanged.
 */
#include "engine/eps/import/ai_text.hpp"

#include <algorithm>
#include <cmath>

#include "common/numbers.hpp"
#include "engine/eps/import/obj.hpp"
#include "engine/eps/import/text.hpp"
#include "engine/pdf/clip_outline.hpp"
#include "engine/text/fontdb.hpp"
#include "engine/text/layout/utf8.hpp"

namespace tindrel_eps::import {
namespace {

bool white(unsigned char c) { return c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
// Braces and percent signs do not end a word, so they stay part of a name and make a number fail.
bool word_end(unsigned char c) {
  return white(c) || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' || c == '[' || c == ']';
}

void skip_white(TextDocCursor& c) {
  while (c.pos < c.bytes.size() && white(static_cast<unsigned char>(c.bytes[c.pos]))) ++c.pos;
}

// The returned view points into the cursor's bytes. On a delimiter or at the end it is empty and
// the cursor has not moved, so read_text_value has to reject an empty word.
std::string_view run(TextDocCursor& c) {
  std::size_t start = c.pos;
  while (c.pos < c.bytes.size() && !word_end(static_cast<unsigned char>(c.bytes[c.pos]))) ++c.pos;
  return c.bytes.substr(start, c.pos - start);
}

std::string string_text(const std::string& b) {
  std::string out;
  // FE FF marks big-endian UTF-16. An odd last byte is dropped.
  if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFE && static_cast<unsigned char>(b[1]) == 0xFF) {
    std::vector<char16_t> units;
    for (std::size_t i = 2; i + 1 < b.size(); i += 2)
      units.push_back(static_cast<char16_t>((static_cast<unsigned char>(b[i]) << 8) | static_cast<unsigned char>(b[i + 1])));
    for (std::size_t i = 0; i < units.size(); ++i) {
      char32_t u = units[i];
      if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The second unit is
        // used up here, hence the extra step of i.
        tindrel_text::utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
        ++i;
      } else if (u >= 0xD800 && u <= 0xDFFF) {
        // Half a pair on its own becomes the replacement character, since a surrogate has no valid
        // UTF-8 form.
        tindrel_text::utf8::append(out, 0xFFFD);
      } else {
        tindrel_text::utf8::append(out, u);
      }
    }
    return out;
  }
  // Without the mark each byte is its own code point: 0xE9 becomes U+00E9, which takes two bytes
  // in the result.
  for (unsigned char ch : b) tindrel_text::utf8::append(out, ch);
  return out;
}

// The cursor must stand on the opening parenthesis. Escapes are undone on the raw bytes before
// string_text decodes them, because one byte of a UTF-16 unit can itself be a parenthesis or a
// backslash that had to be escaped. Input that ends before the closing parenthesis gives nothing.
std::optional<std::string> read_string(TextDocCursor& c) {
  ++c.pos;  // (
  std::string bytes;
  const std::size_t n = c.bytes.size();
  for (;;) {
    if (c.pos >= n) return std::nullopt;
    auto ch = static_cast<unsigned char>(c.bytes[c.pos++]);
    if (ch == ')') break;
    if (ch == '\\') {
      if (c.pos >= n) return std::nullopt;
      auto e = static_cast<unsigned char>(c.bytes[c.pos++]);
      switch (e) {
        case 'b': ch = 8; break;
        case 'f': ch = 12; break;
        case 'n': ch = 10; break;
        case 'r': ch = 13; break;
        case 't': ch = 9; break;
        default:
          if (e >= '0' && e <= '7') {
            // Takes one to three octal digits and keeps the low byte: 101 gives 65, and 777 gives
            // 511, which is kept as 255.
            unsigned v = e - '0';
            for (int k = 0; k < 2 && c.pos < n && c.bytes[c.pos] >= '0' && c.bytes[c.pos] <= '7'; ++k)
              v = v * 8 + static_cast<unsigned>(c.bytes[c.pos++] - '0');
            ch = static_cast<unsigned char>(v & 0xFF);
          } else {
            ch = e;
          }
      }
    }
    // A string may fill the limit exactly; one byte more fails the whole read.
    if (bytes.size() >= text_doc::kMaxStringBytes) return std::nullopt;
    bytes.push_back(static_cast<char>(ch));
  }
  return string_text(bytes);
}

// The whole word has to match the number grammar, with at least one digit before any exponent:
// "5.", ".5" and "1e3" pass, while ".", "1e" and "12pt" give nothing.
std::optional<double> bare_number(std::string_view w) {
  std::string_view body = w;
  bool neg = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  std::string lower;
  for (char ch : body) lower.push_back(static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch));
  // Results can be infinite or NaN, so a caller that needs a finite number must test for it, as
  // text_color does for the colour type.
  if (lower == "inf" || lower == "infinity") return neg ? -HUGE_VAL : HUGE_VAL;
  if (lower == "nan") return std::nan("");
  std::size_t i = 0, digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  }
  if (!digits) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t e = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++e;
    if (!e) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  auto v = tl::num::parse_f64(body);
  // The word is known to be well formed here, so a failed conversion is taken as out of range, and
  // the sign of the exponent tells which way: "1e-999" would become 0 and "1e999" infinity.
  if (!v) {
    auto e = body.find_first_of("eE");
    v = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-' ? 0.0 : HUGE_VAL;
  }
  return neg ? -*v : *v;
}

// Null both when the value is no dictionary and when the key is missing, so callers need a single
// test.
const TextDocValue* dict_entry(const TextDocValue& v, const char* key) {
  const auto* d = std::get_if<TextDocDict>(&v.v);
  if (!d) return nullptr;
  auto it = d->find(key);
  return it == d->end() ? nullptr : &it->second;
}

// A dictionary's value, built in its optional (moving a temporary value in draws g++ 12's false
// maybe-uninitialised report).
std::optional<TextDocValue> dict_value(TextDocDict&& d) {
  std::optional<TextDocValue> out;
  out.emplace();
  out->v = std::move(d);
  return out;
}

}  // namespace

// On success the cursor stands right after the name. Without a slash it gives nothing, having
// skipped only white space.
std::optional<std::string> read_text_key(TextDocCursor& c) {
  skip_white(c);
  if (c.pos >= c.bytes.size() || c.bytes[c.pos] != '/') return std::nullopt;
  ++c.pos;
  return utf8_repair(run(c));
}

// Each value, containers included, costs one unit of the budget before it is read, which bounds
// the size of the tree. Containers are refused past kMaxDepth to bound the recursion: with the
// outermost at depth 0 and a limit of 64, 65 may be nested.
std::optional<TextDocValue> read_text_value(TextDocCursor& c, std::uint64_t depth) {
  skip_white(c);
  if (c.pos >= c.bytes.size() || c.budget == 0) return std::nullopt;
  --c.budget;
  const char ch = c.bytes[c.pos];
  if (ch == '(') {
    auto s = read_string(c);
    if (!s) return std::nullopt;
    return TextDocValue{std::move(*s)};
  }
  if (ch == '/') {
    auto k = read_text_key(c);
    if (!k) return std::nullopt;
    return TextDocValue{TextDocName{std::move(*k)}};
  }
  if (ch == '[') {
    if (depth > text_doc::kMaxDepth) return std::nullopt;
    ++c.pos;
    TextDocArray items;
    for (;;) {
      skip_white(c);
      if (c.pos >= c.bytes.size()) return std::nullopt;
      if (c.bytes[c.pos] == ']') {
        ++c.pos;
        return TextDocValue{std::move(items)};
      }
      auto v = read_text_value(c, depth + 1);
      if (!v) return std::nullopt;
      items.push_back(std::move(*v));
    }
  }
  if (ch == '<' && c.pos + 1 < c.bytes.size() && c.bytes[c.pos + 1] == '<') {
    if (depth > text_doc::kMaxDepth) return std::nullopt;
    c.pos += 2;
    TextDocDict d;
    for (;;) {
      skip_white(c);
      // At the end of the input substr gives an empty view instead of throwing, since the position
      // is never past the size; read_text_key then fails and ends the loop.
      if (c.bytes.substr(c.pos, 2) == ">>") {
        c.pos += 2;
        return dict_value(std::move(d));
      }
      auto k = read_text_key(c);
      if (!k) return std::nullopt;
      auto v = read_text_value(c, depth + 1);
      if (!v) return std::nullopt;
      // A repeated key keeps its last value.
      d.insert_or_assign(std::move(*k), std::move(*v));
    }
  }
  std::string_view w = run(c);
  // The word is empty on a stray delimiter, such as a single "<". Malformed UTF-8 is refused here,
  // whereas names are repaired.
  if (w.empty() || utf8_repair(w) != w) return std::nullopt;
  if (w == "true") return TextDocValue{true};
  if (w == "false") return TextDocValue{false};
  auto n = bare_number(w);
  if (!n) return std::nullopt;
  return TextDocValue{*n};
}

// The top level is a dictionary written without its angle brackets, so it ends with the input, and
// an empty input is an empty dictionary.
std::optional<TextDocValue> parse_text_document(std::string_view bytes) {
  TextDocCursor c{bytes, 0, text_doc::kValueBudget};
  TextDocDict d;
  for (;;) {
    skip_white(c);
    if (c.pos >= bytes.size()) return dict_value(std::move(d));
    auto k = read_text_key(c);
    if (!k) return std::nullopt;
    auto v = read_text_value(c, 0);
    if (!v) return std::nullopt;
    d.insert_or_assign(std::move(*k), std::move(*v));
  }
}

// Appends every dictionary whose entry "99" is the one-letter name asked for, parents before the
// objects inside them. Children are visited in the map's string order, in which "10" comes before
// "2". The vector is not cleared first.
void find_text_objects(const TextDocValue& v, char letter, std::vector<const TextDocValue*>& out) {
  if (const auto* a = std::get_if<TextDocArray>(&v.v)) {
    for (const auto& e : *a) find_text_objects(e, letter, out);
  } else if (const auto* d = std::get_if<TextDocDict>(&v.v)) {
    if (auto it = d->find("99"); it != d->end())
      if (const auto* n = std::get_if<TextDocName>(&it->second.v); n && n->text.size() == 1 && n->text[0] == letter)
        out.push_back(&v);
    for (const auto& [k, e] : *d) find_text_objects(e, letter, out);
  }
}

const TextDocValue* first_text_object(const TextDocValue& v) {
  std::vector<const TextDocValue*> found;
  find_text_objects(v, 'F', found);
  return found.empty() ? nullptr : found.front();
}

// Entry "0" of the value holds the colour: its own "0" is the type and its "1" the component
// array. Whatever is missing or of the wrong kind gives a colour of kind kNone.
TextColor text_color(const TextDocValue& v) {
  const TextDocValue* D = dict_entry(v, "0");
  if (!D || !std::holds_alternative<TextDocDict>(D->v)) return {};
  const TextDocValue* comps = dict_entry(*D, "1");
  if (!comps) return {};
  std::vector<float> c;
  if (const auto* a = std::get_if<TextDocArray>(&comps->v)) {
    for (const auto& e : *a) {
      const auto* n = std::get_if<double>(&e.v);
      if (!n) return {};
      c.push_back(static_cast<float>(std::clamp(*n, 0.0, 1.0)));
    }
  }
  const TextDocValue* type = dict_entry(*D, "0");
  const double* t = type ? std::get_if<double>(&type->v) : nullptr;
  if (!t || !std::isfinite(*t)) return {};
  double kind = std::trunc(*t);
  TextColor out;
  // The first component is skipped, so each type needs one more than its channels. Gray is
  // inverted: components 1 and 0.25 give 0.75.
  if (kind == 0 && c.size() >= 2) {
    out.kind = TextColor::kGray;
    out.c = {1.0f - c[1], 0, 0, 0};
  } else if (kind == 1 && c.size() >= 4) {
    out.kind = TextColor::kRgb;
    out.c = {c[1], c[2], c[3], 0};
  } else if (kind == 2 && c.size() >= 5) {
    out.kind = TextColor::kCmyk;
    out.c = {c[1], c[2], c[3], c[4]};
  }
  return out;
}

namespace ai {
namespace {

using tindrel_geom::CubicBez;
using tindrel_geom::Point;

CubicBez cubic(const AiCubic& s) { return {s.p0, s.p1, s.p2, s.p3}; }

// Callers test is_none first; a colour of kind kNone would come out here as gray 0.
tindrel_color::Paint solid(const TextColor& c) {
  tindrel_color::Color col = c.kind == TextColor::kRgb    ? tindrel_color::Color::rgb(c.c[0], c.c[1], c.c[2])
                             : c.kind == TextColor::kCmyk ? tindrel_color::Color::cmyk(c.c[0], c.c[1], c.c[2], c.c[3])
                                                          : tindrel_color::Color::gray(c.c[0]);
  return tindrel_color::SolidPaint{col, std::nullopt, 1.0f};
}

}  // namespace

// Moves the canvas centre to (dx, dy) and turns y upwards before applying the matrix: with dx 100
// and dy 200, the point (8201.5, 8181.5) becomes (110, 210). Only the first segment's p0 is used,
// so each segment has to start where the one before it ended.
tindrel_geom::path::PathData points_to_path_data(const std::vector<AiCubic>& s, double dx, double dy,
                                                 const tindrel_geom::Affine& m) {
  if (s.empty()) return {};
  auto map = [&](Point p) { return m.apply({p.x - 8191.5 + dx, (dy + 8191.5) - p.y}); };
  tindrel_geom::CurvePath path;
  path.push_back(tindrel_geom::CurveElement::move_to(map(s[0].p0)));
  for (const auto& seg : s) path.push_back(tindrel_geom::CurveElement::cubic_to(map(seg.p1), map(seg.p2), map(seg.p3)));
  // Closeness is measured in the document's units, before the matrix, so scaling does not change
  // which paths close.
  if (std::fabs(s[0].p0.x - s.back().p3.x) < 0.001 && std::fabs(s[0].p0.y - s.back().p3.y) < 0.001)
    path.push_back(tindrel_geom::CurveElement::close_path());
  return tindrel_geom::path::path_data_from_curve_path(path);
}

// The whole part of the position picks a segment and the rest is the curve parameter within it;
// the result is the share of the total arc length. With segments 30 and 10 long, position 1 gives
// 30 / 40 = 0.75.
double path_position_fraction(const std::vector<AiCubic>& s, double p) {
  std::vector<double> lengths;
  double total = 0;
  for (const auto& seg : s) {
    lengths.push_back(tindrel_geom::arclen(cubic(seg), 0.01));
    total += lengths.back();
  }
  // Written as a negated comparison so that a NaN total is caught too. No segments, or only
  // points, also give 0.
  if (!(total > 1e-9) || !std::isfinite(total)) return 0;
  double fk = std::floor(p);
  // Converting a double beyond the integer's range is undefined, hence the cap. A position past
  // the last segment adds up every length and gives 1.
  std::uint64_t k = !(fk > 0) ? 0 : fk >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(fk);
  double done = 0;
  for (std::uint64_t i = 0; i < std::min<std::uint64_t>(k, s.size()); ++i) done += lengths[i];
  double partial = 0;
  if (k < s.size()) {
    double t = std::clamp(p - std::trunc(p), 0.0, 1.0);
    partial = tindrel_geom::arclen(tindrel_geom::subsegment(cubic(s[k]), 0.0, t), 0.01);
  }
  return std::clamp((done + partial) / total, 0.0, 1.0);
}

// Lengths are multiplied by the scale, but tracking is passed on as it is and the two factors
// become percentages: 0.8 is stored as 80.
tindrel_doc::CharStyle run_char_style(const TextStyleRun& r, double scale, std::optional<double> fallback_leading) {
  auto cs = tindrel_doc::CharStyle::default_style();
  std::string family = cs.font_family, style = "Regular";
  // A standard font that isn't installed keeps the file's name: the text engine draws it in the
  // installed metric clone.
  if (r.font_name) std::tie(family, style) = text::find_installed_font(*r.font_name);
  if (auto m = tindrel_text::fontdb::match_family(tindrel_text::fontdb::shared(), family)) family = *m;
  cs.font_family = family;
  cs.font_style = style;
  // The fallback is used unscaled, so it must already be in the scaled units.
  cs.leading = r.has_leading ? std::optional<double>(r.leading * scale) : fallback_leading;
  cs.size = r.size * scale;
  cs.tracking = r.tracking;
  cs.baseline_shift = r.baseline_shift * scale;
  cs.h_scale = r.h_factor * 100;
  cs.v_scale = r.v_factor * 100;
  cs.fill = r.fill_color.is_none() ? tindrel_color::Paint{tindrel_color::NoPaint{}} : solid(r.fill_color);
  if (!r.stroke_color.is_none()) {
    cs.stroke = solid(r.stroke_color);
    // A stroke of width 0 is PostScript's thinnest line, as on paths; the character style's 0 means
    // no outline, so it takes a hairline of 0.1 point.
    cs.stroke_width = r.stroke_width > 0 ? r.stroke_width * scale : tindrel_pdf::pdfi::kHairline;
  } else {
    cs.stroke = tindrel_color::NoPaint{};
    cs.stroke_width = 0;
  }
  return cs;
}

}  // namespace ai
}  // namespace tindrel_eps::import
