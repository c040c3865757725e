/*
 * Cuts a byte buffer into PDF tokens and builds values and object headers from them. A PdfLexer
 * carries the position: next_token skips whitespace and comments and reads one token, and
 * parse_value calls it and itself for nested values. Look-ahead works on a copy of the lexer,
 * assigned back once the tokens are accepted. Names, dictionary keys and regular tokens are views
 * into the buffer, which must outlive them, while strings own their decoded bytes. A failed parse
 * can leave the position advanced, so a caller that wants to retry must save it.
 */
#include "engine/pdf/syntax.hpp"

#include <limits>

#include "common/hex.hpp"

namespace tindrel_pdf {

namespace {


// A signed decimal: optional sign, one or more digits, nothing else, no overflow.
std::optional<std::int64_t> parse_i64(ByteView s) {
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i == s.size()) return std::nullopt;
  std::uint64_t v = 0;
  // The negative range reaches one further than the positive one, so the limit depends on the
  // sign.
  const std::uint64_t lim = neg ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                : std::uint64_t(std::numeric_limits<std::int64_t>::max());
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    const std::uint64_t d = s[i] - '0';
    // Tested before multiplying, so v never overflows. For a positive number at v =
    // 922337203685477580, a next digit 7 passes and 8 is refused.
    if (v > (lim - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  // The smallest value has no positive counterpart in 64 bits, so it is returned directly instead
  // of being negated.
  if (neg) return v == std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1 ? std::numeric_limits<std::int64_t>::min()
                                                                                    : -std::int64_t(v);
  return std::int64_t(v);
}

// Returns true with the position on a byte that starts a token, false when the data ends first. A
// comment stops before its line end, which the next pass skips as whitespace.
bool skip_space(PdfLexer& lx) {
  const auto& d = lx.data;
  while (lx.pos < d.size()) {
    const std::uint8_t c = d[lx.pos];
    if (is_pdf_whitespace(c)) {
      ++lx.pos;
    } else if (c == '%') {
      while (lx.pos < d.size() && d[lx.pos] != '\n' && d[lx.pos] != '\r') ++lx.pos;
      if (lx.pos >= d.size()) return false;
    } else {
      return true;
    }
  }
  return false;
}

// Balanced parentheses inside the string belong to it: (a(b)c) takes the depth to 2 and back, and
// yields a(b)c. The lexer moves just on success; a string with no closing parenthesis gives no
// token.
std::optional<PdfToken> literal_string(PdfLexer& lx, std::uint64_t start) {
  const auto& d = lx.data;
  PdfToken t;
  t.kind = TokenKind::String;
  t.start = start;
  std::uint64_t p = start + 1;
  int depth = 1;
  while (p < d.size()) {
    const std::uint8_t c = d[p++];
    if (c == '(') {
      ++depth;
      t.string.push_back(c);
    } else if (c == ')') {
      if (--depth == 0) {
        t.end = lx.pos = p;
        return t;
      }
      t.string.push_back(c);
    } else if (c == '\r') {
      // A bare CR and a CR LF pair both decode to a single LF.
      if (p < d.size() && d[p] == '\n') ++p;
      t.string.push_back('\n');
    } else if (c == '\\') {
      if (p >= d.size()) return std::nullopt;
      const std::uint8_t e = d[p++];
      switch (e) {
        case 'b': t.string.push_back(0x08); break;
        case 'f': t.string.push_back(0x0C); break;
        case 'n': t.string.push_back(0x0A); break;
        case 'r': t.string.push_back(0x0D); break;
        case 't': t.string.push_back(0x09); break;
        // A backslash at the end of a line joins it to the next, so neither byte enters the
        // string.
        case '\n': break;
        case '\r':
          if (p < d.size() && d[p] == '\n') ++p;
          break;
        default:
          if (e >= '0' && e <= '7') {
            unsigned v = e - '0';
            // Takes up to three octal digits: \053 gives 43, and \400 gives 256, which the mask
            // reduces to 0.
            for (int k = 1; k < 3 && p < d.size() && d[p] >= '0' && d[p] <= '7'; ++k) v = v * 8 + (d[p++] - '0');
            t.string.push_back(std::uint8_t(v & 0xFF));
          } else {
            // For any other byte the backslash is dropped, which also covers escaped parentheses
            // and the backslash itself.
            t.string.push_back(e);
          }
      }
    } else {
      t.string.push_back(c);
    }
  }
  return std::nullopt;
}

std::optional<PdfToken> hex_string(PdfLexer& lx, std::uint64_t start) {
  const auto& d = lx.data;
  PdfToken t;
  t.kind = TokenKind::String;
  t.start = start;
  std::uint64_t p = start + 1;
  auto skip = [&] {
    while (p < d.size() && is_pdf_whitespace(d[p])) ++p;
  };
  for (;;) {
    skip();
    if (p >= d.size()) return std::nullopt;
    if (d[p] == '>') break;
    const int hi = tl::hex_digit(d[p++]);
    if (hi < 0) return std::nullopt;
    skip();
    if (p >= d.size()) return std::nullopt;
    // A missing last digit counts as 0: <901FA> decodes to 90 1F A0.
    if (d[p] == '>') {
      t.string.push_back(std::uint8_t(hi << 4));
      break;
    }
    const int lo = tl::hex_digit(d[p++]);
    if (lo < 0) return std::nullopt;
    t.string.push_back(std::uint8_t(hi << 4 | lo));
  }
  t.end = lx.pos = p + 1;
  return t;
}

}  // namespace


// A string or name spelling the same text does not match, so (obj) is not taken for the keyword.
bool PdfToken::is(std::string_view text) const { return kind == TokenKind::Regular && as_text(slice) == text; }

std::optional<PdfToken> next_token(PdfLexer& lx) {
  if (!skip_space(lx)) return std::nullopt;
  const auto& d = lx.data;
  const std::uint64_t start = lx.pos;
  const std::uint8_t c = d[start];
  PdfToken t;
  t.start = start;
  auto simple = [&](TokenKind k, std::uint64_t len) {
    t.kind = k;
    t.slice = d.subspan(start, len);
    t.end = lx.pos = start + len;
    return t;
  };
  const bool has_next = start + 1 < d.size();
  switch (c) {
    case '(': return literal_string(lx, start);
    case '/': {
      std::uint64_t p = start + 1;
      while (p < d.size() && is_regular(d[p])) ++p;
      t.kind = TokenKind::Name;
      // The slice leaves out the slash and keeps any # escapes as written. A slash with nothing
      // regular after it gives an empty name.
      t.slice = d.subspan(start + 1, p - start - 1);
      t.end = lx.pos = p;
      return t;
    }
    case '<':
      if (has_next && d[start + 1] == '<') return simple(TokenKind::DictOpen, 2);
      return hex_string(lx, start);
    case '>':
      if (has_next && d[start + 1] == '>') return simple(TokenKind::DictClose, 2);
      return simple(TokenKind::Regular, 1);
    case '[': return simple(TokenKind::ArrayOpen, 1);
    case ']': return simple(TokenKind::ArrayClose, 1);
    default: break;
  }
  // A stray closing parenthesis or a brace becomes a one-byte token, so the lexer moves forward on
  // every byte it meets.
  if (!is_regular(c)) return simple(TokenKind::Regular, 1);
  std::uint64_t p = start;
  while (p < d.size() && is_regular(d[p])) ++p;
  return simple(TokenKind::Regular, p - start);
}

std::optional<PdfValue> parse_value(PdfLexer& lx, int depth) {
  // Each nested array or dictionary adds one to the depth, so this bounds the recursion on deeply
  // nested input.
  if (depth > kMaxValueDepth) return std::nullopt;
  auto tok = next_token(lx);
  if (!tok) return std::nullopt;
  switch (tok->kind) {
    case TokenKind::DictClose:
    case TokenKind::ArrayClose: return std::nullopt;
    case TokenKind::Name: return PdfValue{value::Name{tok->slice}};
    case TokenKind::String: return PdfValue{value::String{tok->start, tok->end, std::move(tok->string)}};
    case TokenKind::ArrayOpen: {
      value::Array a;
      for (;;) {
        // The copy looks for the closing bracket; if another token is there, the lexer has not
        // moved and parse_value reads that token again as the item.
        PdfLexer peek = lx;
        auto t = next_token(peek);
        if (!t) return std::nullopt;
        if (t->kind == TokenKind::ArrayClose) {
          lx = peek;
          return PdfValue{std::move(a)};
        }
        auto item = parse_value(lx, depth + 1);
        if (!item) return std::nullopt;
        a.items.push_back(std::move(*item));
      }
    }
    case TokenKind::DictOpen: {
      value::Dict dct;
      dct.start = tok->start;
      for (;;) {
        PdfLexer peek = lx;
        auto t = next_token(peek);
        if (!t) return std::nullopt;
        if (t->kind == TokenKind::DictClose) {
          lx = peek;
          dct.end = t->end;
          return PdfValue{std::move(dct)};
        }
        if (t->kind != TokenKind::Name) return std::nullopt;
        lx = peek;
        auto v = parse_value(lx, depth + 1);
        if (!v) return std::nullopt;
        // Repeated keys are all kept in file order, and dict_get returns the first.
        dct.entries.emplace_back(t->slice, std::move(*v));
      }
    }
    case TokenKind::Regular: break;
  }
  const auto n = parse_i64(tok->slice);
  // Reals, true, false, null and other keywords end up as Other, without their text.
  if (!n) return PdfValue{value::Other{}};
  // An integer may begin a reference, so two more tokens are read on a copy. For "12 0 R" the copy
  // is accepted; in "[1 2 3]" the third token is not R, so the lexer stays just after the 1.
  PdfLexer peek = lx;
  auto g = next_token(peek);
  auto r = g ? next_token(peek) : std::nullopt;
  if (g && r && g->kind == TokenKind::Regular && r->is("R") && *n >= 0 && *n <= 4294967295LL) {
    const auto gen = parse_i64(g->slice);
    if (gen && *gen >= 0 && *gen <= 65535) {
      lx = peek;
      return PdfValue{value::Reference{std::uint32_t(*n), std::uint16_t(*gen)}};
    }
  }
  return PdfValue{value::Integer{*n, tok->start, tok->end}};
}

// Accepts "12 0 obj" and leaves the position after the keyword, at the object's value. The number
// must fit 32 bits and the generation 16.
std::optional<ObjectHeader> read_object_header(PdfLexer& lx) {
  auto a = next_token(lx);
  if (!a) return std::nullopt;
  auto b = next_token(lx);
  if (!b) return std::nullopt;
  auto c = next_token(lx);
  if (!c) return std::nullopt;
  if (a->kind != TokenKind::Regular || b->kind != TokenKind::Regular || !c->is("obj")) return std::nullopt;
  const auto n = parse_i64(a->slice), g = parse_i64(b->slice);
  if (!n || !g || *n < 0 || *n > 4294967295LL || *g < 0 || *g > 65535) return std::nullopt;
  return ObjectHeader{std::uint32_t(*n), std::uint16_t(*g)};
}

// Null means either that the value is not a dictionary or that the key is absent. The pointer
// refers into `dict` and is valid while that stays alive and unchanged.
const PdfValue* dict_get(const PdfValue& dict, std::string_view key) {
  const auto* d = dict.as<value::Dict>();
  if (!d) return nullptr;
  for (const auto& [k, v] : d->entries)
    if (as_text(k) == key) return &v;
  return nullptr;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> read_uint_at(ByteView data, std::uint64_t limit,
                                                                     std::uint64_t pos) {
  limit = std::min<std::uint64_t>(limit, data.size());
  if (pos < limit) {
    while (pos < limit && (data[pos] == 0x09 || data[pos] == 0x0A || data[pos] == 0x0C || data[pos] == 0x0D ||
                           data[pos] == 0x20))
      ++pos;
    if (pos >= limit) return std::nullopt;
  }
  if (pos >= limit || data[pos] < '0' || data[pos] > '9') return std::nullopt;
  std::uint64_t v = 0;
  int digits = 0;
  while (pos < limit && data[pos] >= '0' && data[pos] <= '9') {
    // Ten digits is the width of an offset in a cross-reference entry, and such a number fits
    // easily in 64 bits. Leading zeros count: "0000000015 00000" read at 0 gives 15 and position
    // 10, from where the next call reads the generation.
    if (++digits > 10) return std::nullopt;
    v = v * 10 + (data[pos] - '0');
    ++pos;
  }
  return std::pair{v, pos};
}

}  // namespace tindrel_pdf
