#pragma once
// The one UTF-8 codec (over utfcpp): encoding, strict decoding, validity, lossy repair and UTF-16.
// Ill-formed input (overlongs, surrogates, values past U+10FFFF, cut or stray bytes) never decodes
// to a character: `at` reads it as U+FFFD one byte at a time, `lossy` one U+FFFD per maximal subpart.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tl::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Appends the bytes of c; callers pass scalar values (other values below 2^21 keep the bit layout).
void append(std::string& out, char32_t c);
std::string encode(char32_t c);

bool valid(std::string_view s);

// Length of the well-formed sequence at byte i, or 0 when it is ill-formed (or i is past the end).
std::size_t sequence_at(std::string_view s, std::size_t i);

// The character at byte i and its length in bytes; an ill-formed sequence reads as U+FFFD, 1 byte.
std::pair<char32_t, std::size_t> at(std::string_view s, std::size_t i);

// Whether c has the Unicode White_Space property.
bool is_white_space(char32_t c);
// The text without the White_Space characters at either end (ill-formed bytes are not white space).
std::string_view trim_white_space(std::string_view s);

// Every character, ill-formed bytes as U+FFFD each.
std::vector<char32_t> decode(std::string_view s);

// Each ill-formed sequence (maximal subpart) becomes U+FFFD; valid text comes back unchanged.
std::string lossy(std::string_view s);

inline bool is_boundary(std::string_view s, std::size_t i) {
  return i == 0 || i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

// Bytes as text without loss: bytes that are UTF-8 holding no character of U+F780..U+F7FF are their
// own text; otherwise each byte 0x80..0xFF of an ill-formed sequence or of such a character becomes
// the character U+F700 + byte. `bytes_from_text` leads back to exactly the same bytes.
std::string text_from_bytes(std::string_view raw);
std::string bytes_from_text(std::string_view text);

// UTF-16 code units of the text as `at` reads it (ill-formed bytes as U+FFFD).
std::u16string to_utf16(std::string_view s);
void append_utf16(std::u16string& out, char32_t c);

}  // namespace tl::utf8
