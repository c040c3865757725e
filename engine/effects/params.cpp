/*
 * Turns loosely typed JSON parameters into numbers, flags, join kinds, colours and curve points.
 * Numbers given as text are cut to a numeric prefix, checked against a grammar and only then
 * parsed, so that a range failure can be told from bad text. Colour objects are written out as
 * JSON text and read again by the document reader; its errors travel as std::expected until
 * param_color replaces them with the default. Curve points pass through doubles, a filter, a cap
 * and a scaling to unit floats before they are sorted and thinned. No state is kept between calls.
 */
#include "engine/effects/params.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "common/numbers.hpp"
#include "common/utf8.hpp"
#include "engine/doc/read_frame.hpp"
#include "engine/doc/records_paint.hpp"
#include "engine/pathops/offset.hpp"

namespace tindrel_effects {

namespace {

using tl::json::Value;
namespace jr = tindrel_doc::json_read;

const Value* lookup(const Value& params, std::string_view name) { return params.find(name); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Checks the grammar; on success gives the decimal exponent of the first significant digit
// (or nothing for a zero mantissa), so that a range failure can be told apart as under- or overflow.
struct Scan {
  bool ok = false;
  bool zero = true;
  long long magnitude = 0;
};

// Walks sign, integer digits, fraction and exponent once, and leaves `ok` false on any mismatch.
// The magnitude is the power of ten of the first non-zero digit: "1200e3" has four integer digits
// with the first one significant, so 4 - 1 - 0 + 3 = 6; "0.0025e1" has its first one at the third
// decimal, so -3 + 1 = -2.
Scan scan_decimal(std::string_view s) {
  Scan r;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool sig_in_int = false, sig_in_frac = false;
  long long int_digits = 0, sig_index = 0, frac_sig = 0;
  while (i < s.size() && is_digit(s[i])) {
    // Taken before the count goes up, so `sig_index` is the number of leading zeros: 2 for "007".
    if (!sig_in_int && s[i] != '0') { sig_in_int = true; sig_index = int_digits; }
    ++int_digits;
    ++i;
  }
  long long frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) {
      ++frac_digits;
      if (!sig_in_int && !sig_in_frac && s[i] != '0') { sig_in_frac = true; frac_sig = frac_digits; }
      ++i;
    }
  }
  if (int_digits + frac_digits == 0) return r;
  long long exp = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) { neg = s[i] == '-'; ++i; }
    std::size_t ed = 0;
    while (i < s.size() && is_digit(s[i])) {
      // Growth stops once the value reaches a billion, which keeps a long run of digits from
      // overflowing, while the loop still consumes them all.
      if (exp < 1'000'000'000) exp = exp * 10 + (s[i] - '0');
      ++ed;
      ++i;
    }
    if (ed == 0) return r;
    if (neg) exp = -exp;
  }
  // Leftover characters reject the whole text; "12px" fails here unless the caller has cut it
  // first.
  if (i != s.size()) return r;
  r.ok = true;
  r.zero = !sig_in_int && !sig_in_frac;
  // Decimal exponent of the first significant digit.
  r.magnitude = (sig_in_int ? int_digits - 1 - sig_index : -frac_sig) + exp;
  return r;
}

// Unicode White_Space.
bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// One UTF-8 scalar at i: (value, byte length); a byte of an ill-formed sequence reads as U+FFFD.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) { return tl::utf8::at(s, i); }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A float with the plain grammar or the words inf, infinity and nan in any case, each signed.
std::optional<double> parse_float_word(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  std::string_view body = s;
  if (body.front() == '+' || body.front() == '-') {
    neg = body.front() == '-';
    body.remove_prefix(1);
  }
  const std::string word = ascii_lower(body);
  if (word == "inf" || word == "infinity") return neg ? -HUGE_VAL : HUGE_VAL;
  if (word == "nan") return std::nan("");
  // Passes the full text with its sign, since parse_decimal reads the sign itself.
  return parse_decimal(s);
}

}  // namespace

// Only the character set is checked, not the order: "12px" gives "12", but "1-2px" gives "1-2",
// which parse_decimal then refuses.
std::string numeric_prefix(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size()) {
    const char c = text[n];
    if (!(is_digit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E')) break;
    ++n;
  }
  return std::string(text.substr(0, n));
}

std::optional<double> parse_decimal(std::string_view text) {
  const Scan sc = scan_decimal(text);
  if (!sc.ok) return std::nullopt;
  std::string_view body = text;
  // The grammar allows a leading plus, but the number parser gets the text without it.
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  if (auto v = tl::num::parse_f64(body)) return v;
  // The grammar holds, so the parse failed on range: tiny values are a signed zero, huge ones
  // infinite.
  const bool neg = text.front() == '-';
  // "1e-400" has magnitude -400 and becomes zero, while "-1e400" has magnitude 400 and becomes
  // minus infinity. A successful scan has seen at least one digit, so reading the first character
  // above is valid.
  if (sc.zero || sc.magnitude < 0) return neg ? -0.0 : 0.0;
  return neg ? -HUGE_VAL : HUGE_VAL;
}

double param_f64(const Value& params, std::string_view name, double def) {
  const Value* v = lookup(params, name);
  if (!v) return def;
  double out = def;
  switch (v->kind()) {
    case tl::json::Kind::Bool: out = *v->as_bool() ? 1.0 : 0.0; break;
    case tl::json::Kind::Int:
    case tl::json::Kind::UInt:
    case tl::json::Kind::Float: out = *v->as_f64(); break;
    case tl::json::Kind::String: {
      const std::string prefix = numeric_prefix(jr::trim_white_space(*v->as_string()));
      const auto parsed = parse_decimal(prefix);
      // Text without a usable number, such as "px" with its empty prefix, gives the default, not
      // zero.
      if (!parsed) return def;
      out = *parsed;
      break;
    }
    default: return def;
  }
  // Text beyond the range of a double, such as "1e400", arrives here as infinity and gives the
  // default too.
  return std::isfinite(out) ? out : def;
}

// Text is not interpreted: the string "true" gives the default, as do null, arrays and objects.
bool param_bool(const Value& params, std::string_view name, bool def) {
  const Value* v = lookup(params, name);
  if (!v) return def;
  if (v->is_bool()) return *v->as_bool();
  if (v->is_number()) return *v->as_f64() != 0.0;
  return def;
}

bool param_points_smooth(const Value& params) {
  const Value* v = lookup(params, "points");
  // The length test runs on the untrimmed text, so " corner" with its seven bytes counts as
  // smooth.
  if (!v || !v->is_string() || v->as_string()->size() != 6) return true;
  return ascii_lower(*v->as_string()) != "corner";
}

JoinKind param_join(const Value& params, std::string_view name) {
  const Value* v = lookup(params, name);
  // A missing or non-text value is looked up as "miter" and so takes the same route as a given
  // name.
  const std::string_view word = v && v->is_string() ? std::string_view(*v->as_string()) : std::string_view("miter");
  // The offset operation's own name rule; only its numbering differs.
  switch (tindrel_pathops::offset::join_of_name(word)) {
    case tindrel_pathops::offset::JoinKind::Round: return JoinKind::Round;
    case tindrel_pathops::offset::JoinKind::Bevel: return JoinKind::Bevel;
    default: return JoinKind::Miter;
  }
}

namespace {

// The document reader works on its own tree; a parameter value goes there through its exact text.
std::expected<jr::BufferedValue, std::string> to_tree(const Value& v) {
  auto tree = jr::parse_tree(tl::json::write(v));
  if (!tree) return std::unexpected(tree.error().message);
  return std::move(*tree);
}

}  // namespace

std::expected<std::uint8_t, std::string> color_model_from_value(const Value& v) {
  auto tree = to_tree(v);
  if (!tree) return std::unexpected(tree.error());
  // The variant reader reports failure by throwing jr::Fail, which is turned into an error value
  // here. The returned tag is the position in kColorTags.names, so the order of that list fixes
  // the numbers.
  try {
    const auto& names = tindrel_doc::json_read::kColorTags.names;
    const std::vector<std::string_view> list(names.begin(), names.end());
    return static_cast<std::uint8_t>(jr::read_variant_identifier(*tree, list, jr::Form::Tree));
  } catch (jr::Fail& f) {
    return std::unexpected(std::move(f.message));
  }
}

std::expected<tindrel_color::Color, std::string> read_color_object(const Value& v) {
  // The tag is checked first, by the colour tag lookup; the body then by the document reader.
  if (const Value* model = v.find("model")) {
    if (auto tag = color_model_from_value(*model); !tag) return std::unexpected(std::move(tag.error()));
  }
  auto tree = to_tree(v);
  if (!tree) return std::unexpected(tree.error());
  auto c = jr::read_tree<tindrel_color::Color>(*tree);
  if (!c) return std::unexpected(std::move(c.error().message));
  return *c;
}

tindrel_color::Color param_color(const Value& params, tindrel_color::Color def) {
  const Value* v = lookup(params, "color");
  if (!v) return def;
  if (const auto* s = v->as_string()) return tindrel_color::parse_color(*s).value_or(def);
  if (const auto* a = v->as_array()) {
    if (a->size() < 3) return def;
    // An entry that is not a number counts as 0 instead of spoiling the colour: [1, "x", 0.5]
    // gives (1, 0, 0.5). Entries after the third are ignored.
    auto comp = [&](std::size_t i) { return (*a)[i].is_number() ? static_cast<float>(*(*a)[i].as_f64()) : 0.0f; };
    return tindrel_color::Color::rgb(comp(0), comp(1), comp(2));
  }
  if (v->is_object()) return read_color_object(*v).value_or(def);
  return def;
}

std::optional<CurvePointF64> parse_point_pair(std::string_view piece) {
  const auto comma = piece.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  // With the split at the first comma, "1,2,3" leaves "2,3" for y, which does not parse, so the
  // pair is refused.
  const auto x = parse_float_word(jr::trim_white_space(piece.substr(0, comma)));
  const auto y = parse_float_word(jr::trim_white_space(piece.substr(comma + 1)));
  if (!x || !y) return std::nullopt;
  return CurvePointF64{*x, *y};
}

// Semicolons and white space both end a piece, so "0,0;128,140 255,255" gives three points and a
// pair must not contain blanks. Empty pieces between neighbouring separators fail to parse and
// vanish.
std::vector<CurvePointF64> curve_points_from_text(std::string_view text) {
  std::vector<CurvePointF64> out;
  std::size_t start = 0, i = 0;
  auto piece = [&](std::size_t end) {
    if (auto p = parse_point_pair(text.substr(start, end - start))) out.push_back(*p);
  };
  while (i < text.size()) {
    const auto [c, len] = decode_at(text, i);
    if (c == ';' || white_space(c)) {
      piece(i);
      // Skips the separator by its byte length, as white space outside ASCII takes several bytes.
      start = i + len;
    }
    i += len;
  }
  // The last piece has no separator behind it and must be added here.
  piece(text.size());
  return out;
}

std::vector<CurvePointF64> curve_points_from_array(const tl::json::Array& items) {
  std::vector<CurvePointF64> out;
  for (const auto& e : items) {
    const auto* pair = e.as_array();
    // Bad entries are skipped one by one; elements after the second are ignored.
    if (!pair || pair->size() < 2 || !(*pair)[0].is_number() || !(*pair)[1].is_number()) continue;
    out.push_back({*(*pair)[0].as_f64(), *(*pair)[1].as_f64()});
  }
  return out;
}

std::vector<CurvePoint> curve_points_to_unit(std::vector<CurvePointF64> points) {
  std::vector<CurvePoint> out;
  out.reserve(points.size());
  // std::clamp passes NaN through, so callers must filter first, as read_curve_points does.
  auto unit = [](double v) { return static_cast<float>(std::clamp(v, 0.0, 255.0) / 255.0); };
  for (const auto& p : points) out.push_back({unit(p.x), unit(p.y)});
  points.clear();
  points.shrink_to_fit();
  return out;
}

std::vector<CurvePoint> read_curve_points(const Value& params) {
  const Value* v = lookup(params, "points");
  std::vector<CurvePointF64> raw;
  if (v && v->is_string()) raw = curve_points_from_text(*v->as_string());
  else if (v && v->is_array()) raw = curve_points_from_array(*v->as_array());
  // Runs before the cap, so that dropped points use up none of the 256 places, and before the
  // scaling, which would turn infinity into 1. The cap keeps the first points as given, not those
  // with the lowest x.
  std::erase_if(raw, [](const CurvePointF64& p) { return !std::isfinite(p.x) || !std::isfinite(p.y); });
  if (raw.size() > kMaxCurvePoints) raw.resize(kMaxCurvePoints);
  auto pts = curve_points_to_unit(std::move(raw));
  // Total order of 32-bit floats (all finite here).
  auto key = [](float f) {
    // Integer order of the bits matches float order for positive values; negative ones are
    // flipped. Minus zero gets -1 and sorts just before zero, which gets 0.
    const auto b = std::bit_cast<std::int32_t>(f);
    return b < 0 ? ~(b & 0x7FFFFFFF) : b;
  };
  // Stability matters: among points with the same x the one listed first stays first, and the loop
  // below keeps that one.
  std::stable_sort(pts.begin(), pts.end(), [&](const CurvePoint& a, const CurvePoint& b) { return key(a.x) < key(b.x); });
  std::vector<CurvePoint> kept;
  // Compares with the last kept point, not the previous one, so a chain of tiny steps cannot slip
  // through.
  for (const auto& p : pts)
    if (kept.empty() || std::fabs(p.x - kept.back().x) >= 1e-6) kept.push_back(p);
  if (kept.size() < 2) return {{0.0f, 0.0f}, {1.0f, 1.0f}};
  return kept;
}

}  // namespace tindrel_effects
