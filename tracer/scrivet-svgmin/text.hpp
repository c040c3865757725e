#pragma once
// UTF-8 helpers of the minifier: white space as Unicode defines it, trimming, decimal numbers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace scrivet_svgmin::text {

// Code point at `pos` and its byte length. A byte of an ill-formed sequence (an overlong form, a
// surrogate, a cut or stray byte) reads as U+FFFD with length 1: never as white space or markup, so
// its bytes are kept as they are.
struct Char {
  std::uint32_t cp = 0;
  std::size_t len = 1;
};
Char decode(std::string_view s, std::size_t pos);
// The code point that ends just before `pos` (pos > 0).
Char decode_before(std::string_view s, std::size_t pos);

bool is_space(std::uint32_t cp);
bool is_alnum(std::uint32_t cp);  // ASCII letters and digits, and every non-ASCII non-space character
std::string_view trim(std::string_view s);
std::string_view trim_end(std::string_view s);

// A decimal floating-point number of the whole text: optional sign, digits with an optional point,
// optional exponent; "inf" and "nan" as well.
std::optional<double> parse_decimal(std::string_view s);

}  // namespace scrivet_svgmin::text
