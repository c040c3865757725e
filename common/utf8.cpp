/*
 * Decodes, checks, repairs and converts UTF-8, with utfcpp judging whether a sequence is well
 * formed. Most walks over text go through at, which moves at least one byte on even for bad input,
 * so the loops end. lossy instead pairs sequence_at with maximal_subpart to replace a whole broken
 * sequence at once. The last two functions map arbitrary bytes to valid text and back by way of a
 * reserved range of 128 characters.
 */
#include "common/utf8.hpp"

#include <utf8/unchecked.h>

#include <utf8/core.h>

#include <iterator>

namespace tl::utf8 {

void append(std::string& out, char32_t c) { ::utf8::unchecked::append(static_cast<std::uint32_t>(c), std::back_inserter(out)); }

std::string encode(char32_t c) {
  std::string s;
  append(s, c);
  return s;
}

bool valid(std::string_view s) { return ::utf8::find_invalid(s.begin(), s.end()) == s.end(); }

std::size_t sequence_at(std::string_view s, std::size_t i) {
  if (i >= s.size()) return 0;
  auto it = s.begin() + static_cast<std::ptrdiff_t>(i);
  const auto start = it;
  std::uint32_t cp = 0;
  if (::utf8::internal::validate_next(it, s.end(), cp) != ::utf8::internal::UTF8_OK) return 0;
  return static_cast<std::size_t>(it - start);
}

// Precondition: i < s.size(), since the first byte is read without a check.
std::pair<char32_t, std::size_t> at(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {c, 1};
  auto it = s.begin() + static_cast<std::ptrdiff_t>(i);
  const auto start = it;
  std::uint32_t cp = 0;
  if (::utf8::internal::validate_next(it, s.end(), cp) != ::utf8::internal::UTF8_OK) return {kReplacement, 1};
  return {static_cast<char32_t>(cp), static_cast<std::size_t>(it - start)};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto [c, len] = at(s, i);
    if (!is_white_space(c)) break;
    i += len;
  }
  std::size_t j = s.size();
  while (j > i) {
    std::size_t k = j - 1;
    while (k > i && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    auto [c, len] = at(s, k);
    // The character must end exactly at j. For a space followed by a stray 0x80, k lands on the
    // space, but k + 1 is not j, so trimming stops and the stray byte stays.
    if (k + len != j || !is_white_space(c)) break;
    j = k;
  }
  return s.substr(i, j - i);
}

std::vector<char32_t> decode(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto [c, n] = at(s, i);
    out.push_back(c);
    i += n;
  }
  return out;
}

namespace {

// Length of the maximal subpart of an ill-formed sequence at i (at least 1).
std::size_t maximal_subpart(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t len;
  // Bounds for the second byte only; later ones take 0x80..0xBF. The narrowed cases exclude
  // overlong forms (E0, F0), surrogates (ED) and values past U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t k = 1;
  for (; k < len && i + k < s.size(); ++k) {
    const auto d = static_cast<unsigned char>(s[i + k]);
    if (k == 1 ? (d < lo || d > hi) : (d < 0x80 || d > 0xBF)) break;
  }
  // For E2 82 41 the loop stops at 41 and the answer is 2: lossy writes one U+FFFD and then reads
  // 41 as the letter A.
  return k;
}

}  // namespace

std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (const auto n = sequence_at(s, i)) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      i += maximal_subpart(s, i);
    }
  }
  return out;
}

void append_utf16(std::u16string& out, char32_t c) {
  if (c >= 0x10000) {
    // U+1F600 becomes 0xF600 here, whose upper ten bits give D83D and lower ten bits DE00.
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(c));
  }
}

std::u16string to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto [c, n] = at(s, i);
    append_utf16(out, c);
    i += n;
  }
  return out;
}

namespace {

constexpr char32_t kEscapeBase = 0xF700;  // byte b (0x80..0xFF) is U+F700 + b

// The character at byte i of valid text; i moves past it.
char32_t next_char(std::string_view s, std::size_t& i) {
  const auto [c, n] = at(s, i);
  i += n;
  return c;
}

bool is_escape(char32_t c) { return c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF; }

bool has_escape(std::string_view valid_text) {
  for (std::size_t i = 0; i < valid_text.size();)
    if (is_escape(next_char(valid_text, i))) return true;
  return false;
}

}  // namespace

std::string text_from_bytes(std::string_view raw) {
  // Valid text that already holds an escape character must take the long way too, or
  // bytes_from_text would turn that character into a single byte.
  if (valid(raw) && !has_escape(raw)) return std::string(raw);
  std::string out;
  // An escape character takes three bytes in UTF-8, so this is the worst case and the string does
  // not grow again.
  out.reserve(raw.size() * 3);
  for (std::size_t i = 0; i < raw.size();) {
    auto n = sequence_at(raw, i);
    bool escape_all = n == 0;
    if (n > 1) {
      std::size_t j = 0;
      escape_all = is_escape(next_char(raw.substr(i, n), j));
    }
    if (!escape_all) {
      out.append(raw.substr(i, n));
      i += n;
      continue;
    }
    // One byte at a time: the ill-formed byte, or each byte of a character of the escape range.
    std::size_t count = n == 0 ? 1 : n;
    // A lone FF becomes U+F7FF. A genuine U+F780, stored as EF 9E 80, becomes the three characters
    // U+F7EF, U+F79E and U+F780, which decode back to those three bytes.
    for (std::size_t k = 0; k < count; ++k) append(out, kEscapeBase + static_cast<unsigned char>(raw[i + k]));
    i += count;
  }
  return out;
}

std::string bytes_from_text(std::string_view text) {
  // text_from_bytes output without escapes is the raw bytes themselves; text that isn't valid
  // UTF-8 is also handed back as it is.
  if (!valid(text) || !has_escape(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    char32_t c = next_char(text, i);
    if (is_escape(c))
      out.push_back(static_cast<char>(c - kEscapeBase));
    else
      out.append(text.substr(start, i - start));
  }
  return out;
}

}  // namespace tl::utf8
