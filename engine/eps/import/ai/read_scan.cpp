// The body scanner: an object stream cut into tokens, with structure comment lines, "%_" lines,
// skipped previews and embedded documents, and binary image data.
#include <algorithm>
#include <cstring>
#include <limits>

#include "common/numbers.hpp"
#include "engine/eps/import/ai/read.hpp"
#include "engine/eps/import/ai/read_util.hpp"
#include "engine/eps/import/obj.hpp"

namespace tindrel_eps::import::ai::read {

namespace {

using Kind = BodyToken::Kind;

// A zero byte counts as white space here, so it ends a word like a blank does.
bool is_space(unsigned char c) { return c == 0 || c == '\t' || c == '\f' || c == ' ' || c == '\r' || c == '\n'; }
bool is_break(unsigned char c) { return c == '\r' || c == '\n'; }
bool is_delim(unsigned char c) { return is_space(c) || (c != 0 && std::strchr("%()/<>[]{}", c) != nullptr); }

// Returns the index of the break itself, not the character after it, or the size of the text when
// no break follows. `BodyScanner::next` relies on this: it meets the break afterwards and ends the
// "%_" line there.
std::size_t line_end(std::string_view t, std::size_t from) {
  while (from < t.size() && !is_break(static_cast<unsigned char>(t[from]))) ++from;
  return from;
}

// Clamps at the largest value instead of wrapping, because a count taken from the stream can be as
// large as 64 bits allow.
std::size_t sat_add(std::size_t a, std::size_t b) {
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

// The count of a "%%BeginData:" line: its first word as an unsigned decimal.
std::optional<std::uint64_t> data_count(std::string_view rest) {
  // For " 1234 Binary Bytes" this gives 1234. An empty rest, a minus sign, any other non-digit in
  // the first word or a value over 64 bits gives nothing, and the caller then treats the line as a
  // plain comment.
  if (!valid_utf8(rest)) return std::nullopt;
  std::size_t k = 0;
  while (k < rest.size() && is_unicode_space_byte(rest, k)) ++k;
  std::size_t e = k;
  while (e < rest.size() && !is_unicode_space_byte(rest, e)) ++e;
  std::string_view w = rest.substr(k, e - k);
  if (!w.empty() && w[0] == '+') w.remove_prefix(1);
  if (w.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : w) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = std::uint64_t(c - '0');
    // Tested before the multiplication: `v * 10 + d` fits exactly when `v` is at most (max - d) /
    // 10.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// A well-formed decimal beyond the range of a double is still a number: infinite when it is too
// large, zero (with its sign) when too small. The parser refuses the former, takes the latter.
double out_of_range_value(std::string_view w) {
  // Expects a word that `read_decimal` has already checked, so the digits, point and exponent are
  // taken without further validation.
  const bool negative = w[0] == '-';
  std::size_t k = (w[0] == '+' || w[0] == '-') ? 1 : 0;
  std::int64_t integral = 0, leading_zeros = 0;
  bool seen = false;
  for (; k < w.size() && w[k] >= '0' && w[k] <= '9'; ++k) {
    ++integral;
    if (!seen && w[k] == '0') ++leading_zeros;
    else seen = true;
  }
  if (k < w.size() && w[k] == '.')
    for (++k; k < w.size() && w[k] >= '0' && w[k] <= '9'; ++k) {
      if (!seen && w[k] == '0') ++leading_zeros;
      else seen = true;
    }
  std::int64_t exponent = 0;
  if (k < w.size() && (w[k] == 'e' || w[k] == 'E')) {
    ++k;
    const bool down = k < w.size() && w[k] == '-';
    if (k < w.size() && (w[k] == '+' || w[k] == '-')) ++k;
    // The cap keeps a very long exponent from overflowing; at 1e9 its sign still decides the
    // outcome for any word of ordinary length.
    for (; k < w.size(); ++k) exponent = std::min<std::int64_t>(exponent * 10 + (w[k] - '0'), 1'000'000'000);
    if (down) exponent = -exponent;
  }
  // The power of ten of the first significant digit.
  const bool large = seen && integral - leading_zeros - 1 + exponent > 0;
  // For "0.001e400" there is 1 integral digit and 3 leading zeros, so the power is 1 - 3 - 1 + 400
  // = 397 and the result is infinite. "-1e-400" gives -0.0, and a word with only zero digits stays
  // zero.
  const double magnitude = large ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -magnitude : magnitude;
}

}  // namespace

// Checks the whole word against the grammar of optional sign, digits with an optional point, and
// optional exponent, then rewrites it into a form the parser accepts. The result may be infinite,
// so callers that need a finite value must test for it.
std::optional<double> read_decimal(std::string_view w) {
  if (w.empty()) return std::nullopt;
  const char f = w[0];
  if (!((f >= '0' && f <= '9') || f == '+' || f == '-' || f == '.')) return std::nullopt;
  std::size_t k = 0;
  if (w[k] == '+' || w[k] == '-') ++k;
  std::size_t digits = 0;
  while (k < w.size() && w[k] >= '0' && w[k] <= '9') ++k, ++digits;
  if (k < w.size() && w[k] == '.') {
    ++k;
    while (k < w.size() && w[k] >= '0' && w[k] <= '9') ++k, ++digits;
  }
  // Digits on either side of the point are enough: "5." and ".5" pass, while "." and "-" don't.
  if (digits == 0) return std::nullopt;
  if (k < w.size() && (w[k] == 'e' || w[k] == 'E')) {
    ++k;
    if (k < w.size() && (w[k] == '+' || w[k] == '-')) ++k;
    std::size_t ed = 0;
    while (k < w.size() && w[k] >= '0' && w[k] <= '9') ++k, ++ed;
    // An "e" must be followed by a digit, so "1e" and "1e+" are not numbers.
    if (ed == 0) return std::nullopt;
  }
  if (k != w.size()) return std::nullopt;
  // The plus sign goes first, so "+.5" becomes ".5" and then "0.5" in the next step.
  std::string s(w[0] == '+' ? w.substr(1) : w);
  // from_chars wants digits before an exponent and no lone point before it.
  if (!s.empty() && s[0] == '.') s.insert(0, "0");
  if (s.size() > 1 && s[0] == '-' && s[1] == '.') s.insert(1, "0");
  auto v = tl::num::parse_f64(s);
  if (!v) {
    // "5." and "-5.e3": a point with no digits after it.
    std::string t;
    for (std::size_t i = 0; i < s.size(); ++i) {
      t += s[i];
      if (s[i] == '.' && (i + 1 == s.size() || s[i + 1] == 'e' || s[i + 1] == 'E')) t += '0';
    }
    v = tl::num::parse_f64(t);
  }
  // Both spellings were refused although the grammar matched, so what remains is decided by
  // magnitude alone.
  if (!v) v = out_of_range_value(w);
  return v;
}

// Consumes and returns the text up to and including the marker. Without a marker it takes all that
// is left, and the next token is then the end of the stream. The result is a view into `text`.
std::string_view BodyScanner::take_through(std::string_view marker) {
  const std::size_t at = text.find(marker, position);
  const std::size_t end = at == std::string_view::npos ? text.size() : at + marker.size();
  std::string_view out = text.substr(position, end - position);
  position = end;
  return out;
}

// Each call moves `position` past one token. Strings and hex strings carry decoded content in
// `bytes`; words, names, comments and image data are views into the stream in `text`.
// `on_underscore_line` lives on between calls, so every token after a "%_" is marked until a line
// break is passed.
BodyToken BodyScanner::next() {
  const std::size_t n = text.size();
  while (position < n) {
    const auto c = static_cast<unsigned char>(text[position]);
    if (is_space(c)) {
      if (is_break(c)) on_underscore_line = false;
      ++position;
      continue;
    }
    if (c == '%') {
      const bool line_start = position == 0 || is_break(static_cast<unsigned char>(text[position - 1]));
      // Picture data inside editing data ("%_%%BeginData: N", an opacity mask's raster) is
      // binary all the same: its count holds there too.
      const bool editing_data = !line_start && on_underscore_line && position >= 2 && text[position - 1] == '_' &&
                                text[position - 2] == '%' &&
                                (position == 2 || is_break(static_cast<unsigned char>(text[position - 3]))) &&
                                text.substr(position).starts_with("%%BeginData:");
      // CorelDRAW ends a gradient stop's line with its operator, "… 1 50 100%_Bs": Illustrator takes
      // the stop; other text after a "%" inside a line is a comment.
      const bool stop_after_operands = !line_start && text.substr(position).starts_with("%_Bs") &&
                                       (position + 4 == n || is_delim(static_cast<unsigned char>(text[position + 4])));
      if (stop_after_operands) {
        // Only "%_" is passed over, so the next round reads "Bs" as an ordinary word.
        position += 2;
        on_underscore_line = true;
        continue;
      }
      if (!line_start && !editing_data) {
        // The rest of the line is dropped without a token.
        position = line_end(text, position);
        continue;
      }
      if (position + 1 < n && text[position + 1] == '_') {
        // The prefix only marks the line: what follows it is scanned as normal tokens with
        // `underscore` set.
        position += 2;
        on_underscore_line = true;
        continue;
      }
      // A comment line.
      const std::size_t start = position, e = line_end(text, position);
      const std::string_view line = text.substr(start, e - start);
      position = e;
      BodyToken tok;
      tok.kind = Kind::Comment;
      // Only the first "%" is removed, so "%%EndData" arrives as "%EndData" and "%AI5_EndPattern"
      // as "AI5_EndPattern".
      tok.text = line.substr(1);
      tok.underscore = editing_data;
      // Moves to the end of the line holding the marker, so neither the skipped content nor its
      // closing line yields a token; the opening line is still returned. A missing marker skips
      // the rest of the stream.
      auto skip_to_marker = [&](std::string_view marker) {
        const std::size_t m = text.find(marker, position);
        position = m == std::string_view::npos ? n : line_end(text, m);
      };
      if (line.size() > 29 && line.starts_with("%AI26_BeginPlacedObjectPreview")) {
        skip_to_marker("%AI26_EndPlacedObjectPreview");
      } else if (line.size() >= 15 && line.starts_with("%%BeginDocument")) {
        skip_to_marker("%%EndDocument");
      } else if (line.size() >= 12 && line.starts_with("%%BeginData:")) {
        const auto count = data_count(line.substr(12));
        if (count) {
          std::size_t p = e;
          if (p < n) ++p;
          // The count is measured from here, just after one break character, so it includes the
          // "XI" operator and its line break.
          const std::size_t after_break = p;
          while (p < n && is_space(static_cast<unsigned char>(text[p]))) ++p;
          // Without "XI" the data isn't taken as binary: the comment is returned and the following
          // lines are scanned as usual.
          if (p + 1 < n && text[p] == 'X' && text[p + 1] == 'I') {
            std::size_t ds = p + 2;
            // One break belongs to the operator, be it CR, LF or CR LF. Anything beyond that is
            // image data, even if it looks like white space.
            if (ds < n && text[ds] == '\r') {
              ++ds;
              if (ds < n && text[ds] == '\n') ++ds;
            } else if (ds < n && text[ds] == '\n') {
              ++ds;
            }
            const std::size_t count_n = *count > std::numeric_limits<std::size_t>::max()
                                            ? std::numeric_limits<std::size_t>::max()
                                            : static_cast<std::size_t>(*count);
            // The count is only a first estimate, held between the start of the data and the end
            // of the stream. With `after_break` 100, a count of 50 and `ds` 103, `expected` is 150
            // and "%%EndData" is sought from 146 up to 314, stream length permitting. A marker at
            // 151 makes the data run from 103 to 151; with none found it ends at 150.
            const std::size_t expected = std::max(std::min(sat_add(after_break, count_n), n), ds);
            const std::size_t w0 = std::max(expected >= 4 ? expected - 4 : 0, ds);
            const std::size_t w1 = std::min(sat_add(sat_add(expected, sat_add(count_n, count_n)), 64), n);
            std::size_t data_end = expected;
            if (w0 < w1) {
              const std::size_t at = text.substr(w0, w1 - w0).find("%%EndData");
              if (at != std::string_view::npos) data_end = w0 + at;
            }
            BodyToken data;
            data.kind = Kind::Data;
            data.underscore = editing_data;
            data.text = text.substr(ds, data_end - ds);
            // Stops in front of the marker, which the next call reads. The data token stands in
            // for the "%%BeginData:" comment, which isn't returned.
            position = data_end;
            return data;
          }
        }
      }
      return tok;
    }
    // Other tokens.
    BodyToken tok;
    tok.underscore = on_underscore_line;
    if (c == '(') {
      tok.kind = Kind::String;
      ++position;
      // Counts parentheses nested inside the string. Balanced inner pairs stay in the content and
      // the outer pair doesn't; a string that never closes keeps what was read up to the end.
      int depth = 0;
      while (position < n) {
        const char ch = text[position++];
        if (ch == '\\') {
          if (position >= n) break;
          const char e = text[position++];
          switch (e) {
            // A backslash before a line break joins the lines and adds nothing to the content.
            case '\n': break;
            case '\r':
              if (position < n && text[position] == '\n') ++position;
              break;
            case 'b': tok.bytes += '\b'; break;
            case 'f': tok.bytes += '\f'; break;
            case 'n': tok.bytes += '\n'; break;
            case 'r': tok.bytes += '\r'; break;
            case 't': tok.bytes += '\t'; break;
            default:
              if (e >= '0' && e <= '7') {
                unsigned v = unsigned(e - '0');
                // Up to three octal digits: "\101" gives 65, and "\777" is 511, of which the low
                // byte 255 is kept.
                for (int k = 0; k < 2 && position < n && text[position] >= '0' && text[position] <= '7'; ++k)
                  v = v * 8 + unsigned(text[position++] - '0');
                tok.bytes += static_cast<char>(v & 0xFF);
              } else {
                // An escaped parenthesis lands here, so it is added without changing `depth`.
                tok.bytes += e;
              }
          }
          continue;
        }
        if (ch == '(') {
          ++depth;
        } else if (ch == ')') {
          if (depth == 0) break;
          --depth;
        }
        tok.bytes += ch;
      }
      return tok;
    }
    if (c == ')' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}') {
      tok.kind = Kind::Word;
      tok.text = text.substr(position, 1);
      ++position;
      return tok;
    }
    if (c == '/') {
      ++position;
      const std::size_t s = position;
      while (position < n && !is_delim(static_cast<unsigned char>(text[position]))) ++position;
      tok.kind = Kind::Name;
      // Excludes the slash, and is empty when a delimiter follows it directly.
      tok.text = text.substr(s, position - s);
      return tok;
    }
    if (c == '<') {
      ++position;
      const std::size_t s = position;
      // An unclosed hex string runs to the end of the stream. If decoding fails, the token is
      // still a hex string, with empty `bytes`.
      std::size_t e = text.find('>', s);
      if (e == std::string_view::npos) e = n;
      tok.kind = Kind::HexString;
      if (auto bytes = tindrel_eps::import::decode_hex(text.substr(s, e - s)))
        tok.bytes.assign(bytes->begin(), bytes->end());
      position = e < n ? e + 1 : n;
      return tok;
    }
    // The first character is no delimiter, as those were handled above, so the word has at least
    // one byte and the scan moves on.
    const std::size_t s = position;
    while (position < n && !is_delim(static_cast<unsigned char>(text[position]))) ++position;
    const std::string_view w = text.substr(s, position - s);
    // A letter other than "e" rules out a number, which spares operators the parse.
    bool letters = false;
    for (char ch : w)
      if (((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) && ch != 'e' && ch != 'E') letters = true;
    if (!letters)
      if (auto v = read_decimal(w); v && std::isfinite(*v)) {
        // Finite values only: "1e999" reads as infinite and so goes on as a word.
        tok.kind = Kind::Number;
        tok.number = *v;
        return tok;
      }
    tok.kind = Kind::Word;
    tok.text = w;
    return tok;
  }
  return BodyToken{};
}

}  // namespace tindrel_eps::import::ai::read
