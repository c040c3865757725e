/*
 * Steps through UTF-8 text one code point at a time, forwards with decode and backwards with
 * decode_before, and builds the trimming functions on that pair. An ill-formed byte decodes to the
 * replacement character, which is_space rejects, so trimming stops there.
 */
#include "tracer/scrivet-svgmin/text.hpp"

#include "common/numbers.hpp"
#include "common/utf8.hpp"

namespace scrivet_svgmin::text {

Char decode(std::string_view s, std::size_t pos) {
  const auto [cp, len] = tl::utf8::at(s, pos);
  return {static_cast<std::uint32_t>(cp), len};
}

Char decode_before(std::string_view s, std::size_t pos) {
  // Steps back over continuation bytes, at most four bytes in all, to a possible lead byte. For C2
  // A0 with pos 2, b goes from 1 to 0 and the decoded length 2 ends at pos, so U+00A0 is returned.
  // A pos of 0 would wrap.
  std::size_t b = pos - 1;
  while (b > 0 && pos - b < 4 && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
  const Char c = decode(s, b);
  if (b + c.len == pos) return c;
  return {tl::utf8::kReplacement, 1};  // a byte of an ill-formed sequence
}

bool is_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

bool is_alnum(std::uint32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
  return !is_space(cp);
}

std::string_view trim_end(std::string_view s) {
  std::size_t e = s.size();
  while (e > 0) {
    const Char c = decode_before(s, e);
    if (!is_space(c.cp)) break;
    e -= c.len;
  }
  return s.substr(0, e);
}

std::string_view trim(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    const Char c = decode(s, b);
    if (!is_space(c.cp)) break;
    b += c.len;
  }
  return trim_end(s.substr(b));
}

std::optional<double> parse_decimal(std::string_view s) {
  // A plus goes only when no second sign follows, so "+-5" is not turned into "-5".
  if (s.size() > 1 && s[0] == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
  const std::string_view body = (!s.empty() && s[0] == '-') ? s.substr(1) : s;
  if (body == "inf" || body == "infinity" || body == "nan" || body == "NaN" || body == "Infinity")
    return tl::num::parse_f64(s);
  // from_chars also takes hexadecimal floats and such; keep to the decimal form.
  for (char c : body)
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return std::nullopt;
  return tl::num::parse_f64(s);
}

}  // namespace scrivet_svgmin::text
