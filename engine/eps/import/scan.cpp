/*
 * Turns PostScript text into objects, one token per call, moving the position in the caller's
 * ScanState forward. The next character after white space and comments picks the reader, and a
 * procedure body is read by recursion. A run of regular characters is tried as a number first and
 * becomes an executable name when no number form fits. Strings and procedures are tied to the heap
 * in the state when there is one. An empty result means the end of the text, while an unclosed or
 * stray bracket is an error.
 */
#include "engine/eps/import/scan.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

#include "common/numbers.hpp"

namespace tindrel_eps::import {
namespace {

// A string the text holds, counted as made for the run whose text it is.
PsObject counted_string(ScanState& s, std::vector<std::uint8_t> bytes) {
  // The size is counted before the bytes are moved away; without a heap the string is made
  // uncounted.
  if (s.heap) s.heap->made += string_bytes_held(bytes.size());
  return make_string(std::move(bytes));
}

unsigned char at(const ScanState& s, std::uint64_t i) { return static_cast<unsigned char>(s.text[i]); }
bool regular(unsigned char c) { return !is_ps_space(c) && !is_ps_delimiter(c); }

// Skips white space and comments; false at the end of the text.
bool skip(ScanState& s) {
  // A comment is skipped up to its line end, which the next round then takes as white space.
  const std::uint64_t n = s.text.size();
  while (s.pos < n) {
    unsigned char c = at(s, s.pos);
    if (is_ps_space(c)) {
      ++s.pos;
    } else if (c == '%') {
      while (s.pos < n && at(s, s.pos) != '\n' && at(s, s.pos) != '\r') ++s.pos;
    } else {
      return true;
    }
  }
  return false;
}

// May return an empty run, as for a slash followed by a space, which scan_token turns into an
// empty literal name.
std::string_view regular_run(ScanState& s) {
  std::uint64_t start = s.pos;
  while (s.pos < s.text.size() && regular(at(s, s.pos))) ++s.pos;
  return s.text.substr(start, s.pos - start);
}

bool all_digits(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t)
    if (c < '0' || c > '9') return false;
  return true;
}

// Accepts an optional sign and digits only. A leading plus is dropped before parsing; reading t[0]
// is fine because all_digits has refused an empty body.
std::optional<std::int64_t> decimal_integer(std::string_view t) {
  std::string_view body = t;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  if (!all_digits(body)) return std::nullopt;
  if (t[0] == '+') t.remove_prefix(1);
  return tl::num::parse_i64(t);
}

// Reads base#digits, as in 16#FF for 255. The caller must have found a # in t. A sign may follow
// the #, but a minus before the base gives none.
std::optional<std::int64_t> radix_integer(std::string_view t) {
  auto hash = t.find('#');
  std::string_view base_text = t.substr(0, hash), digits = t.substr(hash + 1);
  if (!base_text.empty() && base_text[0] == '+') base_text.remove_prefix(1);
  if (!all_digits(base_text)) return std::nullopt;
  int base = 0;
  // Capping at 100 keeps a long base from overflowing and still leaves it above the limit of 36.
  for (char c : base_text) base = std::min(base * 10 + (c - '0'), 100);
  if (base < 2 || base > 36) return std::nullopt;
  bool neg = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  // Accumulate negatively so the most negative value fits.
  std::int64_t v = 0;
  for (char c : digits) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'z' ? c - 'a' + 10 : c >= 'A' && c <= 'Z' ? c - 'A' + 10 : 99;
    if (d >= base) return std::nullopt;
    // Division rounds toward zero, so this is the exact limit below which v * base - d would pass
    // INT64_MIN. For 16#FF, v goes from 0 to -15 to -255.
    if (v < (INT64_MIN + d) / base) return std::nullopt;
    v = v * base - d;
  }
  if (!neg) {
    // The most negative value has no positive counterpart, so negating it would overflow.
    if (v == INT64_MIN) return std::nullopt;
    v = -v;
  }
  return v;
}

// Needs a digit before or after the point, and one after an e: 5., .5 and 1e3 pass, while a lone
// point and 1e don't.
bool real_form(std::string_view t) {
  std::size_t i = 0, n = t.size();
  if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < n && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  if (i < n && t[i] == '.') {
    ++i;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t e = 0;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i, ++e;
    if (e == 0) return false;
  }
  return i == n;
}

std::optional<double> decimal_real(std::string_view t) {
  if (!real_form(t)) return std::nullopt;
  if (t[0] == '+') t.remove_prefix(1);
  auto v = tl::num::parse_f64(t);
  if (!v) {
    // Out of range: an underflow reads as zero, an overflow is no number.
    auto e = t.find_first_of("eE");
    // The exponent's sign tells the two apart: 1e-400 becomes 0 and -1e-400 becomes -0, while
    // 1e400 gives none and classify makes it a name.
    if (e != std::string_view::npos && e + 1 < t.size() && t[e + 1] == '-') return t[0] == '-' ? -0.0 : 0.0;
    return std::nullopt;
  }
  if (!std::isfinite(*v)) return std::nullopt;
  return v;
}

// Order matters: integers come before reals, so 12 stays an integer, and a decimal integer that
// can't be parsed as one may still become a real. A run with a # never reaches the real form.
PsObject classify(std::string_view run) {
  unsigned char c0 = run.empty() ? 0 : static_cast<unsigned char>(run[0]);
  if ((c0 >= '0' && c0 <= '9') || c0 == '+' || c0 == '-' || c0 == '.') {
    if (auto i = decimal_integer(run)) return PsObject::integer(*i);
    if (run.find('#') != std::string_view::npos) {
      if (auto i = radix_integer(run)) return PsObject::integer(*i);
      return make_name(utf8_repair(run), true);
    }
    bool letter = false;
    for (char c : run)
      if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && c != 'e' && c != 'E') letter = true;
    if (!letter)
      if (auto r = decimal_real(run)) return PsObject::real(*r);
  }
  return make_name(utf8_repair(run), true);
}

// Starts just after the opening parenthesis. Balanced inner parentheses belong to the string, and
// nest counts them so that only the matching one ends it.
Result<std::optional<PsObject>> literal_string(ScanState& s) {
  std::vector<std::uint8_t> out;
  int nest = 0;
  const std::uint64_t n = s.text.size();
  for (;;) {
    if (s.pos >= n) return ps_error("syntaxerror", "(");
    unsigned char c = at(s, s.pos++);
    if (c == '(') {
      out.push_back(c);
      ++nest;
    } else if (c == ')') {
      if (nest == 0) break;
      out.push_back(c);
      --nest;
    } else if (c == '\\') {
      if (s.pos >= n) return ps_error("syntaxerror", "(");
      unsigned char e = at(s, s.pos++);
      switch (e) {
        case 'b': out.push_back(8); break;
        case 'f': out.push_back(12); break;
        case 'n': out.push_back(10); break;
        case 'r': out.push_back(13); break;
        case 't': out.push_back(9); break;
        case '\n': break;
        case '\r':
          // A backslash at a line end joins the lines and adds nothing; CR LF counts as one line
          // end, so both bytes are consumed.
          if (s.pos < n && at(s, s.pos) == '\n') ++s.pos;
          break;
        default:
          if (e >= '0' && e <= '7') {
            unsigned v = e - '0';
            // Takes up to two more octal digits and keeps the low byte: \53 gives 43, and \777 is
            // 511 and gives 255.
            for (int k = 0; k < 2 && s.pos < n && at(s, s.pos) >= '0' && at(s, s.pos) <= '7'; ++k)
              v = v * 8 + (at(s, s.pos++) - '0');
            out.push_back(static_cast<std::uint8_t>(v & 0xFF));
          } else {
            out.push_back(e);
          }
      }
    } else {
      out.push_back(c);
    }
  }
  return counted_string(s, std::move(out));
}

}  // namespace

Result<std::optional<PsObject>> scan_token(ScanState& s, std::uint64_t depth) {
  if (!skip(s)) return std::nullopt;
  const std::uint64_t n = s.text.size();
  unsigned char c = at(s, s.pos++);
  switch (c) {
    case '(':
      return literal_string(s);
    case ')':
      return ps_error("syntaxerror", ")");
    case '}':
      return ps_error("syntaxerror", "}");
    case '/': {
      if (s.pos < n && at(s, s.pos) == '/') {
        ++s.pos;
        // The slashes stay in the name, and the flag tells the caller. The scanner only sets it,
        // also for such a name inside a procedure, and doesn't clear it.
        s.immediate_name = true;
        return make_name("//" + utf8_repair(regular_run(s)), true);
      }
      return make_name(utf8_repair(regular_run(s)), false);
    }
    case '<': {
      if (s.pos < n && at(s, s.pos) == '<') {
        ++s.pos;
        return make_name("<<", true);
      }
      if (s.pos < n && at(s, s.pos) == '~') {
        ++s.pos;
        auto end = s.text.find("~>", s.pos);
        if (end == std::string_view::npos) return ps_error("syntaxerror", "<~");
        // The closing ~> is passed to the decoder along with the data.
        std::string body = utf8_repair(s.text.substr(s.pos, end + 2 - s.pos));
        auto bytes = decode_ascii85(body);
        if (!bytes) return ps_error("syntaxerror", "<~");
        s.pos = end + 2;
        return counted_string(s, std::move(*bytes));
      }
      auto end = s.text.find('>', s.pos);
      if (end == std::string_view::npos) return ps_error("syntaxerror", "<");
      auto bytes = decode_hex(s.text.substr(s.pos, end - s.pos));
      if (!bytes) return ps_error("syntaxerror", "<");
      s.pos = end + 1;
      return counted_string(s, std::move(*bytes));
    }
    case '>':
      if (s.pos < n && at(s, s.pos) == '>') {
        ++s.pos;
        return make_name(">>", true);
      }
      return ps_error("syntaxerror", ">");
    case '[':
      return make_name("[", true);
    case ']':
      return make_name("]", true);
    case '{': {
      // Each nested brace is one more recursive call, so this limit bounds the use of the stack.
      if (depth + 1 > limits::kScanDepth) return limit_stop(msg::kScanTooDeep);
      std::vector<PsObject> items;
      for (;;) {
        if (!skip(s)) return ps_error("syntaxerror", "{");
        // The closing brace must be taken here, since scan_token reports one as an error.
        if (at(s, s.pos) == '}') {
          ++s.pos;
          break;
        }
        auto t = scan_token(s, depth + 1);
        if (!t) return std::unexpected(std::move(t.error()));
        if (!*t) return ps_error("syntaxerror", "{");
        items.push_back(std::move(**t));
      }
      return make_procedure(std::move(items), s.heap);
    }
    default:
      // Puts the first character back, as it belongs to the run; the run therefore has at least
      // one character.
      --s.pos;
      return classify(regular_run(s));
  }
}

}  // namespace tindrel_eps::import
