#pragma once
// Ill-formed UTF-8 that a careless decoder reads as some other character: overlong forms of white
// space, markup and separators, surrogates, values past U+10FFFF, five-byte forms, stray and cut
// bytes. The one codec reads none of them as a character; the readers keep their bytes as they are.
#include <string_view>

namespace tl_test {

struct IllFormed {
  std::string_view bytes;
  const char* what;
};

inline constexpr IllFormed kIllFormedUtf8[] = {
    {"\xC0\x89", "overlong tab"},
    {"\xC0\xA0", "overlong space"},
    {"\xC0\x80", "overlong NUL"},
    {"\xC0\xBE", "overlong '>'"},
    {"\xC0\xA2", "overlong '\"'"},
    {"\xC0\xBB", "overlong ';'"},
    {"\xC1\x8A", "overlong line feed (C1)"},
    {"\xE0\x80\x89", "three-byte overlong tab"},
    {"\xE0\x80\xAC", "three-byte overlong ','"},
    {"\xF0\x80\x80\xA0", "four-byte overlong space"},
    {"\xF8\x88\x80\x80\x80", "five-byte form"},
    {"\xED\xA0\x80", "surrogate U+D800"},
    {"\xF4\x90\x80\x80", "past U+10FFFF"},
    {"\x85", "stray 0x85 (NEL in Latin-1)"},
    {"\xA0", "stray 0xA0 (no-break space in Latin-1)"},
    {"\xE2\x80", "U+2028 cut short"},
    {"\xFE", "byte FE"},
};

}  // namespace tl_test
