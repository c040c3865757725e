/*
 * Reduces font names to comparable keys and reads weight and slope from style words. KeyStream
 * decodes a name, drops what is neither letter nor number and lower-cases the rest;
 * normalize_name, normalized_name_chars and names_equal all draw on it and so agree on what a key
 * is. names_contain compares bytes, so its callers pass keys normalized on both sides. The two
 * ASCII functions leave other bytes alone, while unicode_lower treats a whole text in context.
 */
#include "engine/text/fontdb/names.hpp"
#include "engine/text/layout/utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <array>
#include <utility>

namespace tindrel_text::fontdb {
namespace {

// Decodes one code point at `i` (advancing it); invalid sequences give U+FFFD.
char32_t next_char(std::string_view s, std::size_t& i) {
  UChar32 c;
  // The ICU macro works with 32-bit offsets, so a name must be shorter than 2 GiB. It moves on by
  // at least one byte even in an invalid sequence, so loops over a name come to an end.
  auto len = static_cast<int32_t>(s.size());
  auto pos = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, len, c);
  i = static_cast<std::size_t>(pos);
  return c < 0 ? char32_t(0xFFFD) : char32_t(c);
}

bool is_key_char(char32_t c) {
  // ASCII is settled without asking ICU. Beyond it, letters of all scripts and numbers such as a
  // superscript two are kept.
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  auto uc = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(uc, UCHAR_ALPHABETIC)) return true;
  auto cat = u_charType(uc);
  return cat == U_DECIMAL_DIGIT_NUMBER || cat == U_LETTER_NUMBER || cat == U_OTHER_NUMBER;
}

// Full lower-case mapping of one character, without context.
void lower_of(char32_t c, std::u32string& out) {
  if (c < 0x80) {
    out.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return;
  }
  // Two units hold any code point, as a surrogate pair above U+FFFF. The result may be longer than
  // one character: U+0130 becomes "i" and U+0307.
  UChar src[2];
  int32_t n = 0;
  U16_APPEND_UNSAFE(src, n, static_cast<UChar32>(c));
  UChar dst[16];
  UErrorCode err = U_ZERO_ERROR;
  int32_t m = u_strToLower(dst, 16, src, n, "", &err);
  // If the full mapping fails, the simple one-to-one mapping stands in, so a key character isn't
  // lost.
  if (U_FAILURE(err) || m > 16) {
    out.push_back(static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
    return;
  }
  for (int32_t i = 0; i < m;) {
    UChar32 d;
    U16_NEXT(dst, i, m, d);
    out.push_back(static_cast<char32_t>(d));
  }
}

// Yields the key characters of `s` one at a time.
class KeyStream {
 public:
  explicit KeyStream(std::string_view s) : s_(s) {}
  bool next(char32_t& c) {
    // Runs until a kept character fills the buffer or the name ends. The lower-cased characters
    // are not filtered again, so the U+0307 that comes from U+0130 stays in the key.
    while (pending_pos_ >= pending_.size()) {
      if (i_ >= s_.size()) return false;
      char32_t ch = next_char(s_, i_);
      if (!is_key_char(ch)) continue;
      pending_.clear();
      pending_pos_ = 0;
      lower_of(ch, pending_);
    }
    c = pending_[pending_pos_++];
    return true;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  std::u32string pending_;
  std::size_t pending_pos_ = 0;
};

}  // namespace

void push_wide_char(std::string& out, char32_t c) {
  // Surrogates and values past U+10FFFF have no UTF-8 form.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  utf8::append(out, c);
}

std::u32string normalized_name_chars(std::string_view name) {
  std::u32string out;
  KeyStream ks(name);
  for (char32_t c; ks.next(c);) out.push_back(c);
  return out;
}

std::string normalize_name(std::string_view name) {
  std::string out;
  KeyStream ks(name);
  for (char32_t c; ks.next(c);) push_char(out, c);
  return out;
}

bool names_equal(std::string_view a, std::string_view b) {
  KeyStream x(a), y(b);
  for (;;) {
    char32_t ca = 0, cb = 0;
    bool ha = x.next(ca), hb = y.next(cb);
    // One name ended before the other. If both end together they are equal, so two names without
    // key characters, such as "-" and "--", match.
    if (ha != hb) return false;
    if (!ha) return true;
    if (ca != cb) return false;
  }
}

bool names_contain(const std::vector<std::string>& names, std::string_view name) {
  for (const auto& n : names)
    if (n == name) return true;
  return false;
}

bool ascii_ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// Lowers the text as a whole, so a capital sigma at the end of a word gets its final form. The
// name keys lower each character alone and give the ordinary sigma, so the two results must not be
// compared with each other.
std::string unicode_lower(std::string_view s) {
  std::u16string src;
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = next_char(s, i);
    if (c < 0x10000) {
      src.push_back(static_cast<char16_t>(c));
    } else {
      // Splits a code point above U+FFFF into a surrogate pair: U+1D400 less 0x10000 is 0xD400,
      // which gives 0xD835 and 0xDC00.
      src.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      src.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  // Lower-casing can lengthen a text, so there is room for three units per source unit. The extra
  // four keep the buffer from being empty for an empty name.
  std::u16string dst(src.size() * 3 + 4, u'\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t m = u_strToLower(reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()),
                           reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()), "", &err);
  if (U_FAILURE(err)) return ascii_lower(s);
  std::string out;
  for (int32_t i = 0; i < m;) {
    UChar32 d;
    U16_NEXT(reinterpret_cast<const UChar*>(dst.data()), i, m, d);
    push_char(out, static_cast<char32_t>(d));
  }
  return out;
}

float style_weight(std::string_view style) {
  // The first word found wins, so compound words must stand before the words they contain. "Semi
  // Bold Italic" has the key "semibolditalic" and gives 600; with "bold" listed first it would
  // give 700.
  static constexpr std::array<std::pair<std::string_view, float>, 13> kWords = {{{"extralight", 200},
                                                                                 {"ultralight", 200},
                                                                                 {"semibold", 600},
                                                                                 {"demibold", 600},
                                                                                 {"extrabold", 800},
                                                                                 {"ultrabold", 800},
                                                                                 {"hairline", 100},
                                                                                 {"thin", 100},
                                                                                 {"light", 300},
                                                                                 {"medium", 500},
                                                                                 {"bold", 700},
                                                                                 {"black", 900},
                                                                                 {"heavy", 900}}};
  std::string key = normalize_name(style);
  for (const auto& [word, weight] : kWords)
    if (key.find(word) != std::string::npos) return weight;
  return 400;
}

bool style_is_italic(std::string_view style) {
  std::string key = normalize_name(style);
  // "it" counts only as the whole key, because it also occurs inside other words, such as
  // "Titling".
  return key.find("italic") != std::string::npos || key.find("oblique") != std::string::npos || key == "it";
}

}  // namespace tindrel_text::fontdb
