// Colour, number and markup compaction of the document pass.
#include <array>
#include <cmath>

#include "tracer/scrivet-svgmin/document.hpp"
#include "tracer/scrivet-svgmin/text.hpp"

namespace scrivet_svgmin::document {
namespace {

// The hex form must be lower case and already shortened ("#f00", not "#ff0000"), because
// minify_color compares it with a candidate in that form.
struct NamedColor {
  std::string_view name;
  std::string_view hex;
};

// Searched in this order; on a shared hex form the earlier name wins.
constexpr std::array<NamedColor, 51> COLOR_NAMES{{
    {"red", "#f00"},          {"tan", "#d2b48c"},       {"grey", "#808080"},     {"gray", "#808080"},
    {"cyan", "#0ff"},         {"gold", "#ffd700"},      {"lime", "#0f0"},        {"navy", "#000080"},
    {"blue", "#00f"},         {"teal", "#008080"},      {"aqua", "#0ff"},        {"snow", "#fffafa"},
    {"pink", "#ffc0cb"},      {"plum", "#dda0dd"},      {"peru", "#cd853f"},     {"linen", "#faf0e6"},
    {"ivory", "#fffff0"},     {"wheat", "#f5deb3"},     {"beige", "#f5f5dc"},    {"white", "#fff"},
    {"black", "#000"},        {"azure", "#f0ffff"},     {"coral", "#ff7f50"},    {"brown", "#a52a2a"},
    {"green", "#008000"},     {"khaki", "#f0e68c"},     {"olive", "#808000"},    {"orange", "#ffa500"},
    {"orchid", "#da70d6"},    {"purple", "#800080"},    {"salmon", "#fa8072"},   {"sienna", "#a0522d"},
    {"silver", "#c0c0c0"},    {"tomato", "#ff6347"},    {"violet", "#ee82ee"},   {"indigo", "#4b0082"},
    {"maroon", "#800000"},    {"yellow", "#ff0"},       {"bisque", "#ffe4c4"},   {"magenta", "#f0f"},
    {"fuchsia", "#f0f"},      {"crimson", "#dc143c"},   {"darkred", "#8b0000"},  {"dimgray", "#696969"},
    {"hotpink", "#ff69b4"},   {"skyblue", "#87ceeb"},   {"thistle", "#d8bfd8"},  {"seagreen", "#2e8b57"},
    {"steelblue", "#4682b4"}, {"whitesmoke", "#f5f5f5"}, {"transparent", "#0000"},
}};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Turns a lower-case "rgb(...)" into six hex digits, or nothing when it is not three plain
// channels in range. The caller must have checked the "rgb(" start, the ")" end and a length of at
// least 5, since the slice below counts on them. "rgb(255, 0, 0)" gives "#ff0000"; shortening is
// left to minify_color.
std::optional<std::string> rgb_candidate(std::string_view c) {
  const std::string_view inner = c.substr(4, c.size() - 5);
  std::vector<std::string_view> pieces;
  std::size_t b = 0;
  for (std::size_t i = 0; i <= inner.size(); ++i) {
    if (i == inner.size() || inner[i] == ',' || inner[i] == ' ') {
      // Empty pieces are dropped, so ", " acts as a single separator.
      if (i > b) pieces.push_back(inner.substr(b, i - b));
      b = i + 1;
    }
  }
  if (pieces.size() != 3) return std::nullopt;
  std::string out = "#";
  constexpr char kDigits[] = "0123456789abcdef";
  for (std::string_view p : pieces) {
    double v;
    if (p.ends_with('%')) {
      const auto n = text::parse_decimal(p.substr(0, p.size() - 1));
      if (!n) return std::nullopt;
      // A percentage is a share of 255: 50% gives 127.5, which rounds to 128 and is written as
      // "80".
      v = *n / 100.0 * 255.0;
    } else {
      const auto n = text::parse_decimal(p);
      if (!n) return std::nullopt;
      v = *n;
    }
    const double r = std::round(v);
    // Written as a negated range test so that NaN fails it too, before the cast to int.
    if (!(r >= 0.0 && r <= 255.0)) return std::nullopt;
    const int ch = static_cast<int>(r);
    out += kDigits[ch >> 4];
    out += kDigits[ch & 15];
  }
  return out;
}

// Elements inside which compact_markup keeps white space between tags.
bool text_bearing(std::string_view name) {
  return name == "pre" || name == "text" || name == "tspan" || name == "title" || name == "style" ||
         name == "textPath";
}

// Inside a tag only XML's own white space separates names; U+00A0, U+0085 or a stray byte read as
// such is part of a name or value there and must stay.
bool is_xml_space(std::uint32_t cp) { return cp == ' ' || cp == '\t' || cp == '\n' || cp == '\r'; }

}  // namespace

// Tells whether a digit string cannot be halved: "ff0000" is made of doubled digits and gives
// false, "d2b48c" gives true at its first pair. A last odd digit is not looked at; the caller
// passes 6 or 8 digits.
bool has_undoubled_pair(std::string_view d) {
  for (std::size_t i = 0; i + 1 < d.size(); i += 2)
    if (d[i] != d[i + 1]) return true;
  return false;
}

// Brings a colour to one hex form, then picks the shorter of that and a name. No value means the
// text should stay as it is, be it unknown, a reference or already shortest. "rgb(255,0,0)"
// becomes "#ff0000", then "#f00", then "red"; "white" becomes "#fff".
std::optional<std::string> minify_color(std::string_view value) {
  const std::string_view trimmed = text::trim(value);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.starts_with("url(") || trimmed.find("var(") != std::string_view::npos) return std::nullopt;
  std::string c(trimmed);
  // The name table and the hex comparison know lower case only.
  for (char& ch : c)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  std::string cand;
  if (c.size() >= 5 && c.starts_with("rgb(") && c.ends_with(')')) {
    auto r = rgb_candidate(c);
    if (!r) return std::nullopt;
    cand = std::move(*r);
  } else if (c.starts_with('#')) {
    cand = c;
  } else {
    bool found = false;
    for (const NamedColor& n : COLOR_NAMES)
      if (n.name == c) {
        cand = std::string(n.hex);
        found = true;
        break;
      }
    if (!found) return std::nullopt;
  }
  for (std::size_t i = 1; i < cand.size(); ++i)
    if (!is_hex(cand[i])) return std::nullopt;
  // Lengths 7 and 9 are "#" with 6 or 8 digits. "#ff000080" keeps its length because its last pair
  // is not doubled.
  if ((cand.size() == 7 || cand.size() == 9) && !has_undoubled_pair(std::string_view(cand).substr(1))) {
    std::string s = "#";
    for (std::size_t i = 1; i < cand.size(); i += 2) s += cand[i];
    cand = std::move(s);
  }
  const NamedColor* best = nullptr;
  for (const NamedColor& n : COLOR_NAMES)
    if (n.hex == cand && (best == nullptr || n.name.size() < best->name.size())) best = &n;
  // A name must be strictly shorter: "#f00" turns into "red", while "#00f" stays because "blue" is
  // just as long.
  if (best != nullptr && best->name.size() < cand.size()) cand = std::string(best->name);
  if (cand == trimmed) return std::nullopt;
  return cand;
}

// Shortens a plain decimal without changing its value; anything else, such as "1e3" or "10px",
// comes back trimmed but otherwise unchanged. "+0.50" gives ".5", "007" gives "7" and "-0.0" gives
// "0".
std::string minify_number(std::string_view input) {
  const std::string_view t = text::trim(input);
  if (t.empty()) return {};
  std::string_view body = t;
  bool negative = false;
  if (body.starts_with('+')) {
    body.remove_prefix(1);
  } else if (body.starts_with('-')) {
    negative = true;
    body.remove_prefix(1);
  }
  if (body.empty()) return std::string(t);
  std::size_t dots = 0;
  for (char c : body) {
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return std::string(t);
  }
  if (dots > 1) return std::string(t);
  std::string b(body);
  // Trailing zeros go only when there is a point; without this test "100" would become "1".
  if (dots == 1) {
    while (!b.empty() && b.back() == '0') b.pop_back();
    while (!b.empty() && b.back() == '.') b.pop_back();
  }
  if (b.size() >= 2 && b.starts_with("0.")) b.erase(0, 1);
  const std::size_t nz = b.find_first_not_of('0');
  b.erase(0, nz == std::string::npos ? b.size() : nz);
  // Zeros alone have been stripped down to nothing by now, so one digit is put back.
  if (b.empty() || b == ".") b = "0";
  std::string out = negative ? "-" + b : b;
  if (out == "-0") out = "0";
  return out;
}

// Copies the markup while dropping white space that only separates things. Each turn handles the
// text before a tag, then the tag itself. `<path  d="a  b" />` becomes `<path d="a  b"/>`: the gap
// inside the quotes survives.
std::string compact_markup(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t depth = 0;
  std::size_t p = 0;
  while (p < s.size()) {
    const std::size_t lt = s.find('<', p);
    if (lt == std::string_view::npos) {
      out.append(s.substr(p));
      break;
    }
    const std::string_view between = s.substr(p, lt - p);
    // Blank text between tags is dropped only outside text-bearing elements, where it could show;
    // text with other content keeps its own white space.
    if (depth > 0 || !text::trim(between).empty()) out.append(between);
    const std::size_t gt = s.find('>', lt + 1);
    if (gt == std::string_view::npos) {
      out.append(s.substr(lt));
      break;
    }
    const std::string_view tag = s.substr(lt, gt - lt + 1);
    std::size_t n = 0;
    while (n < tag.size() && tag[n] == '<') ++n;
    while (n < tag.size() && tag[n] == '/') ++n;
    std::size_t ne = n;
    while (ne < tag.size()) {
      const text::Char c = text::decode(tag, ne);
      if (!(text::is_alnum(c.cp) || c.cp == '-' || c.cp == ':')) break;
      ne += c.len;
    }
    if (text_bearing(tag.substr(n, ne - n))) {
      if (tag.starts_with("</")) {
        // A stray end tag must not take the unsigned depth below zero, which would wrap and keep
        // blank text to the end of the document.
        if (depth > 0) --depth;
      } else if (!tag.ends_with("/>")) {
        ++depth;
      }
    }
    char quote = 0;
    // White space seen but not yet written. It becomes one space if a name or value follows, and
    // nothing before "/" or ">".
    bool pending = false;
    for (std::size_t i = 0; i < tag.size();) {
      const text::Char c = text::decode(tag, i);
      const std::string_view bytes = tag.substr(i, c.len);
      i += c.len;
      if (quote != 0) {
        out.append(bytes);
        // Only the quote that opened the value closes it, so the other kind may occur inside.
        if (c.cp == static_cast<unsigned char>(quote)) quote = 0;
      } else if (is_xml_space(c.cp)) {
        pending = true;
      } else if (c.cp == '"' || c.cp == '\'') {
        if (pending) out += ' ';
        out.append(bytes);
        quote = static_cast<char>(c.cp);
        pending = false;
      } else if (c.cp == '/' || c.cp == '>') {
        out.append(bytes);
        pending = false;
      } else {
        if (pending) out += ' ';
        out.append(bytes);
        pending = false;
      }
    }
    p = gt + 1;
  }
  return out;
}

}  // namespace scrivet_svgmin::document
