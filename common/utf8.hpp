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

// Every character, ill-formed bytes as U+FFFD each.
std::vector<char32_t> decode(std::string_view s);

// Each ill-formed sequence (maximal subpart) becomes U+FFFD; valid text comes back unchanged.
std::string lossy(std::string_view s);

inline bool is_boundary(std::string_view s, std::size_t i) {
  return i == 0 || i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

// UTF-16 code units of the text as `at` reads it (ill-formed bytes as U+FFFD).
std::u16string to_utf16(std::string_view s);
void append_utf16(std::u16string& out, char32_t c);

}  // namespace tl::utf8
